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
// longer than k_maxFileName is refused.
#include <atomic>
#include <cstdint>
#include <string>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "CaliJointTest.h"
#include "CmdTrackingCrossCorrelation.h"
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

  /// The job "RunAnalysisAndWriteToProtoFile".
  QzvSt runAnalysisAndWriteCaliFile();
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
  StepResponse m_stepResponse;
  CmdTrackingCrossCorrelation m_tracking{k_recordingLength, k_resampling};
  Eigen::VectorXd m_savedKp, m_savedKv, m_savedKi;
  Eigen::VectorXd m_testKp, m_testKv, m_testKi;  // the saved gains with the tested joint's at zero
  bool m_gainsSaved = false;
  bool m_analysisQueued = false;
  std::atomic<bool> m_analysisDone{false};
  bool m_testPassed = true;
  double m_settlingTimeThreshold = 0.25, m_overshootThreshold = 25.0;
  CaliIOPerformanceTest m_record;

  Eigen::VectorXd m_zero, m_work;
  PerfJobTracker m_jobs;  // last: destroyed first, it waits for the job
};

}  // namespace qzv
