#pragma once
// Sensor noise report: while the arm is held, records every cycle (after
// "waitTime", for "durationTime") the joint and motor positions, joint
// torques, the wrist wrench, the observer's external joint torques and the
// motor temperatures; a task-pool job computes the means and population
// standard deviations, checks them against fixed thresholds (any violation is
// shown to the operator and clears "testPassed") and writes the sensor
// analysis record.
//
// Nothing on the cycle allocates: the samples are accumulated as they come (their
// running means and sums of squared deviations, Welford's form, in storage sized at
// init), and the analysis job works in a record of its own made with the primitive,
// queued in place. A record's outcome names the run (entry) that queued it, so a late
// job of an earlier run never ends or judges a later run; a job the pool drops fails
// its run.
#include <array>
#include <atomic>
#include <cstdint>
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

  /// Analysis jobs that may be pending at once (earlier runs' included).
  static constexpr std::size_t k_records = 4;
  /// What the analysis job ("RunAnalysisAndWriteToProtoFile") works on: the
  /// accumulated samples of one run, filled by the cycle while not busy.
  struct JobRecord {
    std::atomic<bool> busy{false};
    std::uint64_t run = 0;
    bool ran = false;
    int n = 0;  // joints
    int count = 0;
    // rows: jointPos n, motorPos n, jointTorque n, wrench 6, extTorque n, motorTemp n
    Eigen::VectorXd runningMean, sumSqDev;
    SensorAnalysisData mean, stdDev;  // set by the job
    std::atomic<bool> testPassed{true};
    std::atomic<std::uint64_t> written{0}, failed{0}, dropped{0};
  };
  /// Mean and population standard deviation of the rows [row, row + len).
  static void calcMeanStd(const JobRecord& r, int row, int len, Eigen::VectorXd* mean, Eigen::VectorXd* stdDev);
  static QzvSt runAnalysis(JobRecord& r);
  static QzvSt writeToCaliFile(JobRecord& r);

  double m_waitTime = 0.0;
  double m_durationTime = 0.0;
  bool m_isCollectionDone = false;
  bool m_testPassed = false;

  /// Samples taken in this run.
  int sampleCount() const { return m_count; }
  /// This run's record once its analysis is queued (its results once written), else null.
  const JobRecord* result() const { return m_job; }
  bool isFileWritten() const { return m_job != nullptr && m_job->written.load(std::memory_order_acquire) == m_run; }

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;

private:
  struct MarkDropped {
    void operator()(JobRecord& r) const noexcept;
  };
  [[nodiscard]] QzvSt queueAnalysis();

  double m_queuedAt = 0.0;
  std::uint64_t m_run = 0;  // the present entry's number
  int m_count = 0;
  int m_maxSamples = 0;
  Eigen::VectorXd m_sample, m_runningMean, m_sumSqDev, m_delta;
  std::shared_ptr<std::array<JobRecord, k_records>> m_records;
  JobRecord* m_job = nullptr;  // this run's, once queued
};

}  // namespace qzv
