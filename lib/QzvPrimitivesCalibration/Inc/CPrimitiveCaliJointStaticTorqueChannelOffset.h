#pragma once
// Averages, at a held posture, 60 samples (one every 176 cycles, so that each
// joint's raw channels have been refreshed) of the two raw channels of every
// joint torque sensor, of the model's gravity torque and of the measured
// torque minus gravity. A task-pool job computes means and population
// standard deviations (channels rounded to whole counts, torque offsets to 2
// decimals) and posts them as "CALI_TORQUE_CHANNEL_OFFSET" to the application
// core, which stores the record and derives new channel offsets. The
// collection and the job end with an error after their time-outs.
//
// Nothing on the cycle allocates: each run samples into a record of its own made
// with the primitive (sized at init for the robot's joints), which the analysis job
// then works on, queued in place. A record's outcome names the run (entry) that
// queued it, so a late job of an earlier run never ends or judges a later run; a job
// the pool drops fails its run.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "QzvCaliSensorCommon.h"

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

  /// Records that may be held by pending analyses at once (earlier runs' included).
  static constexpr std::size_t k_records = 4;
  /// What a run samples into and its analysis job ("RunAnalysisAndWriteToProtoFile")
  /// then works on: filled by the cycle while not busy.
  struct JobData {
    std::atomic<bool> busy{false};
    std::uint64_t run = 0;
    bool ran = false;
    Eigen::MatrixXd channelA, channelB, torqueCmd, torqueOffset;  // n x 60, one column per sample
    int count = 0;
    Eigen::VectorXd channelAMean, channelAStd, channelBMean, channelBStd;  // set by the job
    Eigen::VectorXd torqueCmdMean, torqueCmdStd, torqueOffsetMean, torqueOffsetStd;
    Eigen::VectorXd maxTorque;  // per joint, Nm
    calisensor::PrefixText prefix;
    QzvEventQueue* queue = nullptr;  // where the result goes
    std::atomic<bool> testPassed{true};
    std::atomic<std::uint64_t> posted{0}, failed{0}, dropped{0};
  };
  /// Mean and population standard deviation over the 60 columns.
  static QzvSt calcMeanAndStd(const Eigen::MatrixXd& samples, Eigen::VectorXd* mean, Eigen::VectorXd* stdDev);
  /// Statistics, rounding, logs and threshold checks.
  static QzvSt runAnalysis(JobData& d);
  /// Job body: the analysis, then the event on the record's queue.
  static QzvSt writeToCaliFile(JobData& d);

  /// The queue the result goes to (the process queue unless a test sets another).
  QzvEventQueue* m_eventQueue = nullptr;

  unsigned m_numDofs = 0;
  Eigen::VectorXd m_prevChannelA, m_prevChannelB;
  bool m_isCollectionDone = false;
  bool m_isAnalysisQueued = false;
  calisensor::PrefixText m_caliFilePrefix;
  unsigned m_sampleCounter = 0;
  double m_waitTime = 0.0;
  bool m_testPassed = true;
  JobData* m_job = nullptr;  // this run's record

  bool isEventPosted() const { return m_job != nullptr && m_job->posted.load(std::memory_order_acquire) == m_run; }
  /// Valid samples taken in this run.
  int sampleCount() const { return m_job != nullptr ? m_job->count : 0; }

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;

private:
  struct MarkDropped {
    void operator()(JobData& r) const noexcept;
  };
  double m_queuedAt = 0.0;
  std::uint64_t m_run = 0;  // the present entry's number
  std::shared_ptr<std::array<JobData, k_records>> m_records;
};

}  // namespace qzv
