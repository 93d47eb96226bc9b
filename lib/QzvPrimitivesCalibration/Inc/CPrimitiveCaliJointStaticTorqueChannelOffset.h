#pragma once
// Averages, at a held posture, 60 samples (one every 176 cycles, so that each
// joint's raw channels have been refreshed) of the two raw channels of every
// joint torque sensor, of the model's gravity torque and of the measured
// torque minus gravity. A task-pool job computes means and population
// standard deviations (channels rounded to whole counts, torque offsets to 2
// decimals) and posts them as "CALI_TORQUE_CHANNEL_OFFSET" to the application
// core, which stores the record and derives new channel offsets. The
// collection and the job end with an error after their time-outs.
// execute allocates nothing.
#include <atomic>
#include <memory>
#include <string>

#include <Eigen/Core>

#include "CPrimitiveBase.h"

namespace qzv {

class QzvEventQueue;

class CPrimitiveCaliJointStaticTorqueChannelOffset : public CPrimitiveBase {
public:
  static constexpr int k_numSamples = 60;
  static constexpr unsigned k_samplePeriod = 175;  // counter above 174 samples
  /// Threshold of the torque offset per joint 0..6, fraction of the joint's maximum torque.
  static constexpr double k_trqOffsetThresScale[7] = {0.0325, 0.0325, 0.025, 0.025, 0.021, 0.021, 0.021};
  /// Longest analysis job, s of primitive time.
  static constexpr double k_jobTimeout = 10.0;

  CPrimitiveCaliJointStaticTorqueChannelOffset();
  ~CPrimitiveCaliJointStaticTorqueChannelOffset() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;

  QzvSt updateCalibrationData(const QzvStateSet& states);

  /// What the analysis job shares with the cycle (a new one per run).
  struct JobData {
    Eigen::MatrixXd channelA, channelB, torqueCmd, torqueOffset;  // n x 60, one column per sample
    int count = 0;
    Eigen::VectorXd channelAMean, channelAStd, channelBMean, channelBStd;
    Eigen::VectorXd torqueCmdMean, torqueCmdStd, torqueOffsetMean, torqueOffsetStd;
    Eigen::VectorXd maxTorque;  // per joint, Nm
    std::string prefix;
    std::atomic<bool> testPassed{true};
    std::atomic<bool> eventPosted{false};
    std::atomic<bool> failed{false};
  };
  /// Mean and population standard deviation over the 60 columns.
  static QzvSt calcMeanAndStd(const Eigen::MatrixXd& samples, Eigen::VectorXd* mean, Eigen::VectorXd* stdDev);
  /// Statistics, rounding, logs and threshold checks.
  static QzvSt runAnalysis(JobData& d);
  /// Job body: the analysis, then the event on the queue.
  static QzvSt writeToCaliFile(JobData& d, QzvEventQueue& queue);

  /// The queue the result goes to (the process queue unless a test sets another).
  QzvEventQueue* m_eventQueue = nullptr;

  unsigned m_numDofs = 0;
  Eigen::VectorXd m_prevChannelA, m_prevChannelB;
  bool m_isCollectionDone = false;
  bool m_isAnalysisQueued = false;
  std::string m_caliFilePrefix;
  unsigned m_sampleCounter = 0;
  double m_waitTime = 0.0;
  bool m_testPassed = true;
  std::shared_ptr<JobData> m_job;

  bool isEventPosted() const { return m_job && m_job->eventPosted.load(std::memory_order_acquire); }

private:
  double m_queuedAt = 0.0;
};

}  // namespace qzv
