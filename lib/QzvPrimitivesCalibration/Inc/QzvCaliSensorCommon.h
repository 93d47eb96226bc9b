#pragma once
// Helpers shared by the sensor offset calibrations: the 2-decimal rounding of
// reported offsets, the per-joint offset checks, file-prefix checks and the
// calibration folder of the robot configuration.
#include <cmath>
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
inline bool isPlainFilePrefix(const std::string& s) {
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

/// Maximum torque of joint i: the link record at i + 1.
inline double jointMaxTorque(const QzvRobotData& rd, int i) {
  const std::size_t k = static_cast<std::size_t>(i) + 1;
  return k < rd.links.size() ? rd.links[k].jointMaxTorque : 0.0;
}

/// Logs the rounded offsets, warns above the thresholds (joints 0..6) and
/// refuses the first offset above 0.1 x the joint's maximum torque.
QzvSt checkJointTorqueOffsets(const QzvRobotData& rd, const Eigen::VectorXd& mean, const Eigen::VectorXd& stdDev);

}  // namespace qzv::calisensor
