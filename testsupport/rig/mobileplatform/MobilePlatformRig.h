#pragma once
// A differential-drive mobile platform for tests: two wheels on an axis of
// given length, driven at the wheel surface speeds a platform device computes,
// moved by the exact arc over each 1 ms step. It keeps the largest wheel
// speed and turn rate it was given, and the headings it passed through, so a
// test can check a run against the drive limits and the +-pi seam.
#include <algorithm>
#include <cmath>

namespace qzv::mptest {

struct DiffDrivePlatform {
  double x = 0.0, y = 0.0, heading = 0.0;  // m, m, rad in (-pi, pi]
  double axisLength = 0.5;                 // m
  double maxWheelSpeed = 0.0;              // largest |wheel speed| seen, m/s
  double maxTurnRate = 0.0;                // largest |turn rate| seen, rad/s
  bool crossedSeam = false;                // the heading passed +-pi

  static double wrap(double a) {
    constexpr double k_pi = 3.14159265358979323846;
    a = std::remainder(a, 2.0 * k_pi);
    return a <= -k_pi ? a + 2.0 * k_pi : a;
  }

  // One step of dt seconds with the left and right wheel surface speeds.
  void step(double left, double right, double dt = 0.001) {
    maxWheelSpeed = std::max({maxWheelSpeed, std::fabs(left), std::fabs(right)});
    const double v = 0.5 * (left + right);
    const double w = (right - left) / axisLength;
    maxTurnRate = std::max(maxTurnRate, std::fabs(w));
    const double h1 = heading + w * dt;
    if (std::fabs(w) > 1e-12) {  // along the arc
      x += v / w * (std::sin(h1) - std::sin(heading));
      y -= v / w * (std::cos(h1) - std::cos(heading));
    } else {
      x += v * dt * std::cos(heading);
      y += v * dt * std::sin(heading);
    }
    const double wrapped = wrap(h1);
    constexpr double k_halfPi = 1.5707963267948966;
    if (std::fabs(heading) > k_halfPi && std::fabs(wrapped) > k_halfPi && (heading > 0.0) != (wrapped > 0.0)) {
      crossedSeam = true;
    }
    heading = wrapped;
  }
};

}  // namespace qzv::mptest
