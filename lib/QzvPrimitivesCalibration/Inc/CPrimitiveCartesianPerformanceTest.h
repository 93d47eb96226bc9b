#pragma once
// Cartesian performance test: one axis of the TCP (x, y, z, or the Z-Y-X Euler
// angle about x, y or z) follows a sine (CMD_TRACKING: lag and amplitude ratio
// by cross-correlation) or makes one step (STEP_RESPONSE: rise and settling
// time, overshoot, peak, steady-state error) on the Cartesian pose task; the
// result is written as a performance test record. Registered as
// "CartesianPerformanceTest". Axes above 5 are refused, a record file to append
// to must be a plain name in the result folder, and a step on an angle moves
// the goal by the amplitude once. Recording and name storage is made at load,
// so entry, execute and exit allocate nothing; a file name longer than
// k_maxFileName is refused. The analysis job works on recordings and settings
// handed to it (PerfAnalysisSlot): an entry never waits for the analysis of an
// earlier run, and the cycle takes only its own run's result.
#include <atomic>
#include <cstdint>
#include <string>

#include "CPrimitiveBase.h"
#include "CTaskPosOri.h"
#include "CaliJointTest.h"
#include "CmdTrackingCrossCorrelation.h"
#include "PerfAnalysisSlot.h"
#include "PerfTestSupport.h"
#include "QzvFrame.h"
#include "StepResponse.h"

namespace qzv {

/// Index into QzvFrame::getEulerAngleZYX() (z, y, x) of the angle about axis k (3: x, 4: y, 5: z).
inline int cartesianAngleIndex(std::uint32_t k) { return 5 - static_cast<int>(k); }

class CPrimitiveCartesianPerformanceTest : public CPrimitiveBase {
public:
  static constexpr char k_cartesianPerformanceTestPrefix[] = "Cartesian";
  static constexpr double k_defaultMaxAngularVel = 3.0;  // rad/s
  static constexpr std::size_t k_maxFileName = 255;      // characters of "filename" (a folder entry's longest name)

  CPrimitiveCartesianPerformanceTest();
  ~CPrimitiveCartesianPerformanceTest() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;

  /// The job "RunAnalysisAndWriteToProtoFile": the slot's recordings analysed, the record written.
  QzvSt runAnalysisAndWriteCaliFile(PerfAnalysisSlot& a);

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;

public:

  std::uint32_t m_testType = 0, m_testDOF = 0;
  double m_tau = 0.0;
  QzvFrame m_startFrame, m_goalFrame;
  Eigen::Vector3d m_startAngles = Eigen::Vector3d::Zero();  // (z, y, x) of the start frame
  double m_sigFreq = 0.0, m_sigAmp = 0.0;
  CTaskPosOri* m_poseTask = nullptr;
  // The run's recordings: one of two pairs made at load (the other may be an earlier run's, still analysed).
  StepResponse m_stepRecordings[2];
  CmdTrackingCrossCorrelation m_trackingRecordings[2] = {{10.0, 0.001}, {10.0, 0.001}};
  StepResponse* m_stepResponse = &m_stepRecordings[0];
  CmdTrackingCrossCorrelation* m_tracking = &m_trackingRecordings[0];
  bool m_appendData = false;
  std::string m_fileName;
  bool m_torqueControlMode = false;
  bool m_firstCycleDone = false, m_stepDirectionTaken = false;
  double m_stepDirection = 1.0;
  bool m_jobQueued = false;
  std::atomic<bool> m_jobDone{false};  // this run's analysis is done (set by the cycle)
  CaliIOPerformanceTest m_record;      // the analysis jobs' only

private:
  /// At the end of the recording: the pair and the settings to the slot, its job queued.
  [[nodiscard]] QzvSt handOverAnalysis();
  PerfAnalysisSlot m_analysis{k_maxFileName};
  std::uint64_t m_run = 0;  // the present entry's number
  int m_recordings = 0;     // the pair this run records into

public:
  PerfJobTracker m_jobs;  // last: destroyed first, it waits for the job
};

}  // namespace qzv
