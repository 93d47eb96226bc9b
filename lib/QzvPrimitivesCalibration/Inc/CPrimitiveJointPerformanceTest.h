#pragma once
// Joint performance test: one joint follows a sine position command
// (CMD_TRACKING: lag and amplitude ratio by cross-correlation), makes one
// position step (STEP_RESPONSE: rise and settling time, overshoot, ...), or
// receives a sine torque while the posture task no longer controls it
// (CMD_TRACKING_TORQUE_MODE: lag and amplitude ratio of the measured torque).
// The result goes into the performance test record. Registered as
// "jointPerformanceTest", "jointPerformanceTestTorqueMode" and
// "jointPerformanceTestTorqueModeCloseLoop". Recording, joint and name storage
// is made at load, so entry, execute and exit allocate nothing; a file name
// longer than k_maxFileName is refused. The analysis job works on recordings
// and settings handed to it (PerfAnalysisSlot): an entry never waits for the
// analysis of an earlier run, and the cycle takes only its own run's result.
#include <atomic>
#include <cstdint>
#include <string>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "CaliJointTest.h"
#include "CmdTrackingCrossCorrelation.h"
#include "PerfAnalysisSlot.h"
#include "PerfTestSupport.h"
#include "StepResponse.h"

namespace qzv {

class CPrimitiveJointPerformanceTest : public CPrimitiveBase {
public:
  static constexpr double k_recordingLength = 10.0;  // s of the cross-correlation
  static constexpr double k_resampling = 0.001;      // s
  static constexpr std::size_t k_maxFileName = 255;  // characters of "filename" (a folder entry's longest name)

  CPrimitiveJointPerformanceTest();
  ~CPrimitiveJointPerformanceTest() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// The job "RunAnalysisAndWriteToProtoFile": the slot's recordings analysed, the record written.
  QzvSt runAnalysisAndWriteCaliFile(PerfAnalysisSlot& a);
  /// Normal control back: goals at the current positions, injection off, saved gains.
  QzvSt restoreControl(const QzvStateSet& states);

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;

public:

  std::int32_t m_testType = 0;
  std::uint32_t m_testDOF = 0;
  double m_sigAmp = 0.0, m_sigFreq = 0.0, m_testTime = 0.0;
  bool m_appendData = false;
  std::string m_fileName;
  bool m_torqueControlMode = false;
  CTaskPosture* m_postureTask = nullptr;
  Eigen::VectorXd m_initJntPos, m_cmdJntPos;
  // The run's recordings: one of two pairs made at load (the other may be an earlier run's, still analysed).
  StepResponse m_stepRecordings[2];
  CmdTrackingCrossCorrelation m_trackingRecordings[2] = {{k_recordingLength, k_resampling},
                                                         {k_recordingLength, k_resampling}};
  StepResponse* m_stepResponse = &m_stepRecordings[0];
  CmdTrackingCrossCorrelation* m_tracking = &m_trackingRecordings[0];
  Eigen::VectorXd m_savedKp, m_savedKv, m_savedKi;
  Eigen::VectorXd m_testKp, m_testKv, m_testKi;  // the saved gains with the tested joint's at zero
  bool m_gainsSaved = false;
  bool m_analysisQueued = false;
  std::atomic<bool> m_analysisDone{false};  // this run's analysis is done (set by the cycle)
  bool m_testPassed = true;
  double m_settlingTimeThreshold = 0.25, m_overshootThreshold = 25.0;
  CaliIOPerformanceTest m_record;

  Eigen::VectorXd m_zero, m_work;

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
