#pragma once
// Zeroes the joint torque sensors at a held posture: after the observer has
// reset its offsets, the measured joint torque minus the model's gravity
// torque is sampled once per cycle for "dataSize" cycles (after "waitTime");
// a task-pool job computes the mean and the population standard deviation.
// The means, rounded to 2 decimals, go to the observer ("Set offset to joint
// torque sensors") and into the joint torque sensor offset record; the prefix
// "Static_" also installs the applied copy in the calibration folder.
// Waits on the observer and on the jobs end with an error after 10 s.
//
// Nothing on the cycle allocates: the samples are accumulated as they come (their
// running mean and sum of squared deviations, Welford's form), and each job works
// in a record of its own made with the primitive, queued in place. A record's
// outcome names the run (entry) that queued it: a late job of an earlier run never
// fills a later run's; a job the pool drops fails its run.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "QzvCaliSensorCommon.h"

namespace qzv {

class CPrimitiveCaliJointTorqueSensorOffset : public CPrimitiveBase {
public:
  /// Largest "dataSize": ten minutes of samples at 1 kHz.
  static constexpr int k_maxDataSize = 600000;
  /// Statistics jobs that may be pending at once (earlier runs' included).
  static constexpr std::size_t k_statsRecords = 4;

  CPrimitiveCaliJointTorqueSensorOffset();
  ~CPrimitiveCaliJointTorqueSensorOffset() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  QzvSt runCalibration(const QzvStateSet& states);

  /// What the statistics job ("CalcTorqueOffsetMeanAndStd") works on: the
  /// accumulated samples of one run, filled by the cycle while not busy.
  struct StatsRecord {
    std::atomic<bool> busy{false};
    std::uint64_t run = 0;
    bool ran = false;
    int count = 0;
    Eigen::VectorXd runningMean, sumSqDev;  // Nm, Nm^2
    Eigen::VectorXd mean, stdDev;            // Nm, set by the job before `ready`
    std::atomic<std::uint64_t> ready{0}, dropped{0};
  };
  /// Job body: mean and population standard deviation.
  static QzvSt calcMeanAndStd(StatsRecord& r);

  Eigen::VectorXd m_offsetMean;  // Nm, rounded to 2 decimals once applied
  Eigen::VectorXd m_offsetStd;
  bool m_isPostureReached = false;
  bool m_isResultApplied = false;
  double m_waitTime = 0.0;
  int m_dataSize = 0;
  bool m_isCollectionDone = false;

  std::string_view caliFilePrefix() const { return m_caliFilePrefix.view(); }
  /// Samples taken in this run.
  int sampleCount() const { return m_count; }
  bool isStatisticsReady() const { return m_stats != nullptr && m_stats->ready.load(std::memory_order_acquire) == m_run; }
  bool isFileWritten() const {
    return calisensor::OffsetRecordJobs::outcome(m_write, m_run) == calisensor::OffsetRecordJobs::Outcome::Written;
  }

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;

private:
  struct MarkStatsDropped {
    void operator()(StatsRecord& r) const noexcept;
  };
  [[nodiscard]] QzvSt queueStatistics();
  CTaskPosture* postureTask() const { return dynamic_cast<CTaskPosture*>(getControlTask("PostureControl")); }

  double m_stageStart = 0.0;  // primitive time at which the current wait began
  calisensor::PrefixText m_caliFilePrefix;
  calisensor::DirText m_dir;  // the calibration folder of this run
  std::uint64_t m_run = 0;    // the present entry's number
  int m_count = 0;
  Eigen::VectorXd m_sample, m_runningMean, m_sumSqDev, m_delta;
  std::shared_ptr<std::array<StatsRecord, k_statsRecords>> m_statsRecords;
  StatsRecord* m_stats = nullptr;  // this run's, once queued
  calisensor::OffsetRecordJobs m_writes;
  const calisensor::OffsetRecordJobs::Record* m_write = nullptr;  // this run's, once queued
};

}  // namespace qzv
