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
// k_maxFileName is refused.
#include <atomic>
#include <cstdint>
#include <string>

#include "CPrimitiveBase.h"
#include "CTaskPosOri.h"
#include "CaliJointTest.h"
#include "CmdTrackingCrossCorrelation.h"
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

  /// The job "RunAnalysisAndWriteToProtoFile".
  QzvSt runAnalysisAndWriteCaliFile();

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;

public:

  std::uint32_t m_testType = 0, m_testDOF = 0;
  double m_tau = 0.0;
  QzvFrame m_startFrame, m_goalFrame;
  Eigen::Vector3d m_startAngles = Eigen::Vector3d::Zero();  // (z, y, x) of the start frame
  double m_sigFreq = 0.0, m_sigAmp = 0.0;
  CTaskPosOri* m_poseTask = nullptr;
  StepResponse m_stepResponse;
  CmdTrackingCrossCorrelation m_tracking{10.0, 0.001};
  bool m_appendData = false;
  std::string m_fileName;
  bool m_torqueControlMode = false;
  bool m_firstCycleDone = false, m_stepDirectionTaken = false;
  double m_stepDirection = 1.0;
  bool m_jobQueued = false;
  std::atomic<bool> m_jobDone{false};
  CaliIOPerformanceTest m_record;
  PerfJobTracker m_jobs;  // last: destroyed first, it waits for the job
};

}  // namespace qzv
