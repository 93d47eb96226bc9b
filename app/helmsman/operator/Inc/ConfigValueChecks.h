#pragma once
// Checks of operator values before they are written into the configuration:
// every value must be a finite number inside the range its quantity can take.
// Each check returns the reason for a refusal, or an empty text when the
// values may be written. Nothing here touches a file or a record.
#include <cmath>
#include <initializer_list>
#include <string>

#include <fmt/format.h>

#include "QzvSystemRobotCfg.h"

namespace qzv::config_check {

// Largest gravity magnitude accepted, m/s² (about twice the Earth's).
constexpr double k_maxGravity = 20.0;
// Largest distance of a tool's centre point from its link, m.
constexpr double k_maxToolOffset = 5.0;

// Each component finite, the vector no longer than k_maxGravity.
std::string gravityProblem(double x, double y, double z);

// Every number finite; joint position ranges with minimum <= maximum; the
// limits that are magnitudes (speeds, torques, currents, power, momentum,
// forces, tolerances, radii, link masses) not negative; the gravity as above.
std::string safetyParamsProblem(const QzvSafetyParams& params);

// A tool's placement as the tool list holds it: three numbers (m) no farther
// than k_maxToolOffset from the link, and four finite numbers of orientation
// (w x y z) that are a unit quaternion (bounds::unitQuaternion).
std::string toolPlacementProblem(const std::string& position, const std::string& orientation);

// The first value of the list that is not finite, as a reason naming `what`
// and the value's place (from 1); empty when all are finite.
template <class Values>
std::string nonFiniteProblem(const std::string& what, const Values& values) {
  std::size_t i = 0;
  for (const auto v : values) {
    ++i;
    if (!std::isfinite(static_cast<double>(v))) return fmt::format("{} value {} is not a finite number", what, i);
  }
  return {};
}
inline std::string nonFiniteProblem(const std::string& what, std::initializer_list<double> values) {
  return nonFiniteProblem<std::initializer_list<double>>(what, values);
}

}  // namespace qzv::config_check
