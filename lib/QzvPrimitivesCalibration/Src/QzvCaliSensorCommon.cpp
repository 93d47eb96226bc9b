#include "QzvCaliSensorCommon.h"

#include <mutex>
#include <unordered_map>

#include "CaliJointTorqueSensorOffset.h"
#include "QzvBusyHold.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTimeUtilities.h"

namespace qzv::calisensor {

QzvSt checkJointTorqueOffsets(const QzvRobotData& rd, const Eigen::VectorXd& mean, const Eigen::VectorXd& stdDev) {
  if (stdDev.size() != mean.size()) {
    return _QZV_ERROR(QZV_FAULT, "{:d} offsets but {:d} standard deviations", mean.size(), stdDev.size());
  }
  for (Eigen::Index i = 0; i < mean.size(); ++i) {
    _QZV_INFO("[Joint torque sensor] offset[{:d}] = {:.2f}, std[{:d}] = {:.2f}", i, mean[i], i, stdDev[i]);
  }
  for (Eigen::Index i = 0; i < mean.size() && i < 7; ++i) {
    if (std::fabs(mean[i]) > k_jntTrqOffsetWarn[i]) _QZV_WARNING("torque offset [{:d}] exceeds threshold", i);
  }
  for (Eigen::Index i = 0; i < mean.size(); ++i) {
    // A non-finite offset is never applied.
    if (!(std::fabs(mean[i]) <= k_jntTrqOffsetErrorFactor * jointMaxTorque(rd, static_cast<int>(i)))) {
      return _QZV_ERROR(QZV_FAULT, "torque offset [{:d}] is way too large", i);
    }
  }
  return QZV_OK;
}

namespace {

// The order of the offset record writes of the process: each queuing takes the next
// number (lock-free, on the control cycle).
constinit std::atomic<std::uint64_t> g_offsetWriteSeq{0};

// The write jobs' side: one write at a time, and the number last written to each folder's applied copy.
struct OffsetFileWrites {
  std::mutex one;
  std::unordered_map<std::string, std::uint64_t> lastApplied;
};
OffsetFileWrites& offsetFileWrites() {
  // Never freed: a write job that runs late may still use it while the process ends.
  static OffsetFileWrites* const writes = new OffsetFileWrites;
  return *writes;
}

}  // namespace

OffsetRecordJobs::OffsetRecordJobs() : m_records(std::make_shared<std::array<Record, k_records>>()) {}

void OffsetRecordJobs::reserve(Eigen::Index dofs) {
  for (Record& r : *m_records) {
    if (r.busy.load(std::memory_order_acquire)) continue;  // a job's still: sized when queued again
    r.mean.setZero(dofs);
    r.stdDev.setZero(dofs);
  }
}

void OffsetRecordJobs::MarkDropped::operator()(Record& r) const noexcept {
  if (r.ran) return;
  r.dropped.store(r.run, std::memory_order_release);
  (void)_QZV_ERROR(QZV_FAULT, "the joint torque sensor offset record was lost: its write job was dropped");
}

QzvSt OffsetRecordJobs::queue(std::uint64_t run, std::string_view dir, std::string_view prefix,
                              const Eigen::VectorXd& mean, const Eigen::VectorXd& stdDev, const Record** queued) {
  *queued = nullptr;
  Record* r = nullptr;
  for (Record& c : *m_records) {
    if (!c.busy.load(std::memory_order_acquire) && c.mean.size() == mean.size() && c.stdDev.size() == stdDev.size()) {
      r = &c;
      break;
    }
  }
  if (r == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the joint torque sensor offset record is not written: the writes of {:d} earlier "
                                 "runs are still pending", k_records);
  }
  if (!r->dir.assign(dir) || !r->prefix.assign(prefix)) {
    return _QZV_ERROR(QZV_FAULT, "the calibration folder or the file prefix is too long for the offset record");
  }
  r->run = run;
  r->ran = false;
  r->seq = g_offsetWriteSeq.fetch_add(1, std::memory_order_acq_rel) + 1;
  r->mean = mean;
  r->stdDev = stdDev;
  r->busy.store(true, std::memory_order_release);
  *queued = r;
  // The hold frees the record when the pool is done with the job, run or dropped.
  const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(
      [hold = SharedBusyHold<Record, MarkDropped>(std::shared_ptr<Record>(m_records, r))]() -> QzvSt {
        return write(*hold);
      },
      "WriteToProtoFile");
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

OffsetRecordJobs::Outcome OffsetRecordJobs::outcome(const Record* r, std::uint64_t run) {
  if (r == nullptr) return Outcome::Pending;
  if (r->written.load(std::memory_order_acquire) == run) return Outcome::Written;
  if (r->failed.load(std::memory_order_acquire) == run) return Outcome::Failed;
  if (r->dropped.load(std::memory_order_acquire) == run) return Outcome::Dropped;
  return Outcome::Pending;
}

QzvSt OffsetRecordJobs::write(Record& r) {
  r.ran = true;
  const std::string dir(r.dir.view());
  const std::string prefix(r.prefix.view());
  OffsetFileWrites& writes = offsetFileWrites();
  const std::lock_guard<std::mutex> one(writes.one);
  bool applied = prefix == CaliIOJointTorqueSensorOffset::k_staticTag;
  CaliIOJointTorqueSensorOffset io;
  QzvSt st = io.setOffsetAndStd(r.mean, r.stdDev);
  const auto it = writes.lastApplied.find(dir);
  if (st == QZV_OK && applied && it != writes.lastApplied.end() && it->second > r.seq) {
    // Only the dated record: the applied copy already holds a later run's offsets.
    _QZV_INFO("the joint torque sensor offsets of an earlier run are not applied: [{:s}] already holds a later run's",
              dir);
    applied = false;
    st = io.writeToProtoFile(std::string(k_caliFileCurPath) + CaliIOJointTorqueSensorOffset::k_caliFilePrefix + prefix +
                                 getDateTimeStr() + k_caliFileSuffix,
                             false, false);
  } else if (st == QZV_OK) {
    st = io.writeToProtoFile(dir, prefix);
  }
  if (st != QZV_OK) {
    r.failed.store(r.run, std::memory_order_release);
    return _QZV_ERROR(st, "failed to write the joint torque sensor offset record");
  }
  if (applied) writes.lastApplied[dir] = r.seq;
  r.written.store(r.run, std::memory_order_release);
  return QZV_OK;
}

}  // namespace qzv::calisensor
