#pragma once
// Sensor noise report: while the arm is held, records every cycle (after
// "waitTime", for "durationTime") the joint and motor positions, joint
// torques, the wrist wrench, the observer's external joint torques and the
// motor temperatures; a task-pool job computes the means and population
// standard deviations, checks them against fixed thresholds (any violation is
// shown to the operator and clears "testPassed") and writes the sensor
// analysis record. The samples are stored in storage sized at entry, so the
// cycle allocates nothing.
#include <atomic>
#include <memory>

#include <Eigen/Core>

#include "CPrimitiveHold.h"
#include "SensorAnalysisData.h"

namespace qzv {

class CPrimitiveCaliSensorAnalysis : public CPrimitiveHold {
public:
  /// Longest "durationTime", s (the samples are stored for the whole run).
  static constexpr double k_maxDuration = 600.0;
  /// Longest analysis job, s of primitive time.
  static constexpr double k_jobTimeout = 10.0;

  CPrimitiveCaliSensorAnalysis();
  ~CPrimitiveCaliSensorAnalysis() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;
  /// Writes no state parameter.
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  QzvSt updateCollectionData(const QzvStateSet& states);

  /// Samples and results shared with the analysis job (a new one per run).
  struct JobData {
    int n = 0;                 // joints
    Eigen::MatrixXd samples;   // rows: jointPos n, motorPos n, jointTorque n, wrench 6, extTorque n, motorTemp n
    int count = 0;
    SensorAnalysisData mean, stdDev;
    std::atomic<bool> testPassed{true};
    std::atomic<bool> fileWritten{false};
    std::atomic<bool> failed{false};
  };
  /// Mean and population standard deviation of the rows [row, row + len) over the samples.
  static void calcMeanStd(const JobData& d, int row, int len, Eigen::VectorXd* mean, Eigen::VectorXd* stdDev);
  static QzvSt runAnalysis(JobData& d);
  static QzvSt writeToCaliFile(JobData& d);

  double m_waitTime = 0.0;
  double m_durationTime = 0.0;
  bool m_isCollectionDone = false;
  bool m_testPassed = false;
  std::shared_ptr<JobData> m_job;

  bool isFileWritten() const { return m_job && m_job->fileWritten.load(std::memory_order_acquire); }

private:
  double m_queuedAt = 0.0;
};

}  // namespace qzv
