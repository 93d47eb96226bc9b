#pragma once
// Helpers shared by the sensor offset calibrations: the 2-decimal rounding of
// reported offsets, the per-joint offset checks, file-prefix checks, the
// calibration folder of the robot configuration, texts in fixed buffers and the
// write jobs of the joint torque sensor offset record.
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <Eigen/Core>

#include "QzvRobotData.h"
#include "QzvStatus.h"

namespace qzv::calisensor {

/// Warning thresholds of the joint torque sensor offsets for joints 0..6, Nm.
inline constexpr double k_jntTrqOffsetWarn[7] = {4.0, 4.0, 1.6, 1.6, 0.8, 0.8, 0.8};
/// An offset above this fraction of the joint's maximum torque is refused.
inline constexpr double k_jntTrqOffsetErrorFactor = 0.1;
/// Longest wait for an answer of the observer or of a background job, s of primitive time.
inline constexpr double k_responseTimeout = 10.0;

/// round(100 x) / 100 with halves away from zero (0.125 -> 0.13, -0.125 -> -0.13).
inline double round2(double x) { return std::round(100.0 * x) / 100.0; }
/// Whole number with halves away from zero (1234.5 -> 1235).
inline double round0(double x) { return std::round(x); }

/// A prefix from a plan input that only names a file in the folder it is written to:
/// no path separator, no "..", no control character. The empty prefix is allowed.
inline bool isPlainFilePrefix(std::string_view s) {
  if (s.find("..") != std::string::npos) return false;
  for (const char c : s) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

/// The robot configuration's calibration folder as the two texts it joins (nothing
/// is allocated): the configured folder and "", or the configuration's path and
/// "calibration/".
struct CalibrationDirParts {
  std::string_view base;
  std::string_view sub;
};
inline CalibrationDirParts calibrationDirParts(const QzvRobotData& rd) {
  if (rd.calibration_folder.empty()) return {rd.config_path, "calibration/"};
  return {rd.calibration_folder, {}};
}
/// The robot configuration's calibration folder (ends with a separator).
inline std::string calibrationDir(const QzvRobotData& rd) {
  const CalibrationDirParts d = calibrationDirParts(rd);
  std::string dir(d.base);
  dir += d.sub;
  return dir;
}

/// A text of at most N characters in a buffer of its own: assigning it allocates
/// nothing (the entry and the cycle keep paths and names in these).
template <std::size_t N>
struct FixedText {
  static constexpr std::size_t k_capacity = N;
  char text[N + 1] = {};
  std::size_t size = 0;
  /// `a` followed by `b`; false (and left empty) when longer than N.
  bool assign(std::string_view a, std::string_view b = {}) {
    size = 0;
    text[0] = '\0';
    if (a.size() + b.size() > N) return false;
    a.copy(text, a.size());
    b.copy(text + a.size(), b.size());
    size = a.size() + b.size();
    text[size] = '\0';
    return true;
  }
  std::string_view view() const { return {text, size}; }
};

/// Longest calibration folder path, and longest file prefix, the calibrations keep.
inline constexpr std::size_t k_maxDirChars = 4095;
inline constexpr std::size_t k_maxPrefixChars = 255;
using DirText = FixedText<k_maxDirChars>;
using PrefixText = FixedText<k_maxPrefixChars>;

/// The calibration folder into `out` (nothing allocated); false when it is longer than the buffer.
template <std::size_t N>
bool calibrationDirInto(const QzvRobotData& rd, FixedText<N>* out) {
  const CalibrationDirParts d = calibrationDirParts(rd);
  return out->assign(d.base, d.sub);
}

/// The write jobs ("WriteToProtoFile") of the joint torque sensor offset record, for
/// the static and the dynamic offset calibration. Each job works in a record of its
/// own, made with the primitive (the folder and the prefix in fixed buffers, the
/// vectors sized by `reserve`), so queuing from the cycle allocates nothing; the
/// records outlive the primitive while a job holds one. A record's outcome names
/// the run that queued it, so a run never takes an earlier run's outcome.
///
/// Record writes of the process run one at a time, in the order they were queued:
/// a "Static_" write older than the one last written to its folder writes its dated
/// record only (logged), so a late job of an earlier run never replaces the applied
/// copy of a later one. A write whose job the pool drops is reported by its run.
class OffsetRecordJobs {
public:
  static constexpr std::size_t k_records = 4;
  enum class Outcome { Pending, Written, Failed, Dropped };
  struct Record {
    std::atomic<bool> busy{false};
    std::uint64_t run = 0;
    std::uint64_t seq = 0;  // the write's place in the process-wide order
    bool ran = false;
    DirText dir;
    PrefixText prefix;
    Eigen::VectorXd mean, stdDev;
    std::atomic<std::uint64_t> written{0}, failed{0}, dropped{0};
  };

  OffsetRecordJobs();
  /// Sizes every record's vectors (at init).
  void reserve(Eigen::Index dofs);
  /// Queues the write of `mean` and `stdDev` (sized as reserved) to `dir` with
  /// `prefix` for `run`; the record's outcome is then read with `outcome`.
  [[nodiscard]] QzvSt queue(std::uint64_t run, std::string_view dir, std::string_view prefix, const Eigen::VectorXd& mean,
                            const Eigen::VectorXd& stdDev, const Record** queued);
  static Outcome outcome(const Record* r, std::uint64_t run);
  /// The job's body.
  static QzvSt write(Record& r);

private:
  struct MarkDropped {
    void operator()(Record& r) const noexcept;
  };
  std::shared_ptr<std::array<Record, k_records>> m_records;
};

/// Adds the sample `x` to a running mean and sum of squared deviations of `count`
/// samples before it (Welford's form: the statistics of samples as they come, without
/// keeping them); `delta` is scratch of the same size. Allocates nothing.
inline void addSample(const Eigen::VectorXd& x, int count, Eigen::VectorXd* runningMean, Eigen::VectorXd* sumSqDev,
                      Eigen::VectorXd* delta) {
  delta->noalias() = x - *runningMean;
  *runningMean += *delta / static_cast<double>(count + 1);
  sumSqDev->array() += delta->array() * (x - *runningMean).array();
}

/// Maximum torque of joint i: the link record at i + 1.
inline double jointMaxTorque(const QzvRobotData& rd, int i) {
  const std::size_t k = static_cast<std::size_t>(i) + 1;
  return k < rd.links.size() ? rd.links[k].jointMaxTorque : 0.0;
}

/// Logs the rounded offsets, warns above the thresholds (joints 0..6) and
/// refuses the first offset above 0.1 x the joint's maximum torque.
QzvSt checkJointTorqueOffsets(const QzvRobotData& rd, const Eigen::VectorXd& mean, const Eigen::VectorXd& stdDev);

}  // namespace qzv::calisensor
