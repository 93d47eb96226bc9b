/*
 * Vets operator-supplied gravity, safety parameters and tool placements, returning text that says
 * why a set is refused. Small helpers test a single number or parse a text of numbers, and the
 * public checks combine them with range and ordering rules. Finiteness is tested before any
 * comparison, because a NaN compares false with everything and would slip past a limit. The checks
 * stop at or keep the first problem found, so the order of the tests decides which reason the
 * operator reads. No state is kept between calls.
 */
#include "ConfigValueChecks.h"

#include <cmath>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "QzvValueBounds.h"

namespace qzv::config_check {

namespace {

// Reason for a value that is not finite, or empty.
std::string notFinite(const std::string& name, double v) {
  return std::isfinite(v) ? std::string() : fmt::format("{} is not a finite number ({})", name, v);
}

std::string negative(const std::string& name, double v) {
  // A NaN would pass the sign test below, so it is turned away first. Zero is accepted, and so is
  // -0.0, which does not compare less than zero.
  if (!std::isfinite(v)) return notFinite(name, v);
  return v < 0.0 ? fmt::format("{} must not be negative ({})", name, v) : std::string();
}

// Exactly n blank-separated numbers, each finite.
bool readNumbers(const std::string& text, std::size_t n, std::vector<double>* out) {
  std::istringstream is(text);
  std::string item;
  // Clearing first lets a caller reuse one vector for several texts. After a false return it may
  // hold the numbers read before the bad item, so its contents count only on true.
  out->clear();
  while (is >> item) {
    std::size_t used = 0;
    double v = 0.0;
    try {
      v = std::stod(item, &used);
    } catch (...) {
      // std::stod throws both for text that is no number and for one too large for a double, such
      // as 1e999; either refuses the whole text.
      return false;
    }
    // std::stod stops at the first character it can't use: "1.5mm" yields 1.5 with used = 3 of 5
    // characters, and is refused. It also parses "nan" and "inf", hence the finite test.
    if (used != item.size() || !std::isfinite(v)) return false;
    out->push_back(v);
  }
  return out->size() == n;
}

}  // namespace

std::string gravityProblem(double x, double y, double z) {
  for (const auto& [name, v] : {std::pair<const char*, double>{"gravity x", x}, {"gravity y", y}, {"gravity z", z}}) {
    std::string why = notFinite(name, v);
    if (!why.empty()) return why;
  }
  // The limit applies to the vector's length, not to each component: (12, 12, 12) gives about 20.8
  // and is refused, while (0, 0, -9.81) passes.
  const double norm = std::sqrt(x * x + y * y + z * z);
  if (norm > k_maxGravity) {
    return fmt::format("gravity of {} m/s² is out of range (at most {} m/s²)", norm, k_maxGravity);
  }
  return {};
}

std::string safetyParamsProblem(const QzvSafetyParams& p) {
  std::string why;
  // Keeps the first reason: once why is set, later calls change nothing. With magnitude true the
  // value must also not be negative.
  auto check = [&why](const std::string& name, double v, bool magnitude) {
    if (why.empty()) why = magnitude ? negative(name, v) : notFinite(name, v);
  };
  // The bound comes from jointMinPosition alone, so the other joint arrays indexed here must be at
  // least as long.
  for (std::size_t j = 0; j < p.jointMinPosition.size(); ++j) {
    const std::string n = "joint " + std::to_string(j + 1);
    check(n + " minimum position", p.jointMinPosition[j], false);
    check(n + " maximum position", p.jointMaxPosition[j], false);
    check(n + " normal speed limit", p.motorMaxNormalSpeed[j], true);
    check(n + " reduced speed limit", p.motorMaxReducedSpeed[j], true);
    check(n + " torque limit", p.jointTorqueLimit[j], true);
    check(n + " current limit", p.motorCurrentLimit[j], true);
    // An empty why means both positions are finite, and the guard keeps an earlier reason from
    // being overwritten. Equal limits are accepted.
    if (why.empty() && p.jointMinPosition[j] > p.jointMaxPosition[j]) {
      why = fmt::format("{} minimum position {} is above its maximum {}", n, p.jointMinPosition[j],
                        p.jointMaxPosition[j]);
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    check("orientation x", p.orientationX[i], false);
    check("orientation z", p.orientationZ[i], false);
  }
  check("orientation x tolerance", p.orientationXTol, true);
  check("orientation z tolerance", p.orientationZTol, true);
  for (const auto& plane : p.safetyPlanes)
    for (float c : plane) check("safety plane coefficient", c, false);
  const std::pair<const char*, float> magnitudes[] = {
      {"normal linear speed", p.maxNormalLinearSpeed},   {"reduced linear speed", p.maxReducedLinearSpeed},
      {"normal angular speed", p.maxNormalAngularSpeed}, {"reduced angular speed", p.maxReducedAngularSpeed},
      {"normal power", p.maxNormalPower},                {"normal momentum", p.maxNormalMomentum},
      {"normal TCP force", p.maxNormalTcpForce},         {"normal TCP torque", p.maxNormalTcpTorque},
      {"reduced power", p.maxReducedPower},              {"reduced momentum", p.maxReducedMomentum},
      {"reduced TCP force", p.maxReducedTcpForce},       {"reduced TCP torque", p.maxReducedTcpTorque},
      {"sphere inner radius", p.sphereInnerRadius},      {"sphere outer radius", p.sphereOuterRadius},
  };
  for (const auto& [name, v] : magnitudes) check(name, v, true);
  for (std::size_t l = 0; l < p.links.size(); ++l) {
    const auto& d = p.links[l];
    const std::string n = "link " + std::to_string(l + 1);
    check(n + " kinematic a", d.kineA, false);
    check(n + " kinematic d", d.kineD, false);
    check(n + " kinematic alpha", d.kineAlpha, false);
    check(n + " mass", d.mass, true);
    for (float c : d.com) check(n + " centre of mass", c, false);
    for (float c : d.inertia) check(n + " inertia", c, false);
  }
  if (why.empty()) why = gravityProblem(p.gravity[0], p.gravity[1], p.gravity[2]);
  return why;
}

std::string toolPlacementProblem(const std::string& position, const std::string& orientation) {
  std::vector<double> v;
  if (!readNumbers(position, 3, &v)) return fmt::format("tool position [{}] is not three finite numbers", position);
  // Straight-line distance: "3 4 0" gives exactly 5 and passes, "3 4 1" gives about 5.1 and is
  // refused.
  const double distance = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (distance > k_maxToolOffset) {
    return fmt::format("tool position [{}] is out of range (at most {} m from the link)", position, k_maxToolOffset);
  }
  if (!readNumbers(orientation, 4, &v)) {
    return fmt::format("tool orientation [{:.64s}] is not four finite numbers", orientation);
  }
  // The four numbers are passed in the order they were typed, w first.
  if (!bounds::unitQuaternion(v[0], v[1], v[2], v[3])) {
    return fmt::format("tool orientation [{:.64s}] is not a unit quaternion (w x y z)", orientation);
  }
  return {};
}

}  // namespace qzv::config_check
