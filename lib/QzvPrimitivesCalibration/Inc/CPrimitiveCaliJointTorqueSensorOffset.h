#pragma once
// Zeroes the joint torque sensors at a held posture: after the observer has
// reset its offsets, the measured joint torque minus the model's gravity
// torque is sampled once per cycle for "dataSize" cycles (after "waitTime");
// a task-pool job computes the mean and the population standard deviation.
// The means, rounded to 2 decimals, go to the observer ("Set offset to joint
// torque sensors") and into the joint torque sensor offset record; the prefix
// "Static_" also installs the applied copy in the calibration folder.
// Waits on the observer and on the jobs end with an error after 10 s.
// execute and checkTermination allocate nothing in steady state.
#include <atomic>
#include <memory>
#include <string>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"

namespace qzv {

class CPrimitiveCaliJointTorqueSensorOffset : public CPrimitiveBase {
public:
  /// Largest "dataSize": ten minutes of samples at 1 kHz.
  static constexpr int k_maxDataSize = 600000;

  CPrimitiveCaliJointTorqueSensorOffset();
  ~CPrimitiveCaliJointTorqueSensorOffset() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  QzvSt runCalibration(const QzvStateSet& states);

  /// What the jobs share with the cycle; a new run gets a new one, so a job of
  /// an earlier run never touches the data of the current one.
  struct JobData {
    Eigen::MatrixXd samples;  // one column per sample, Nm
    int count = 0;
    Eigen::VectorXd mean;     // Nm
    Eigen::VectorXd stdDev;   // Nm
    std::atomic<bool> statisticsReady{false};
    std::atomic<bool> fileWritten{false};
    std::atomic<bool> fileFailed{false};
  };
  /// Job bodies.
  static QzvSt calcMeanAndStd(JobData& d);
  static QzvSt writeToCaliFile(JobData& d, const std::string& dir, const std::string& prefix);

  Eigen::VectorXd m_offsetMean;  // Nm, rounded to 2 decimals once applied
  Eigen::VectorXd m_offsetStd;
  bool m_isPostureReached = false;
  bool m_isResultApplied = false;
  std::string m_caliFilePrefix;
  double m_waitTime = 0.0;
  int m_dataSize = 0;
  bool m_isCollectionDone = false;
  std::shared_ptr<JobData> m_job;

  bool isStatisticsReady() const { return m_job && m_job->statisticsReady.load(std::memory_order_acquire); }
  bool isFileWritten() const { return m_job && m_job->fileWritten.load(std::memory_order_acquire); }

private:
  CTaskPosture* postureTask() const { return dynamic_cast<CTaskPosture*>(getControlTask("PostureControl")); }
  double m_stageStart = 0.0;  // primitive time at which the current wait began
};

}  // namespace qzv
