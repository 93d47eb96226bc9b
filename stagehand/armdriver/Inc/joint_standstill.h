#pragma once
// The arm driver's one standstill rule. A joint is at rest once its link and its motor
// have both been slower than the standstill speed for kCycles cycles in a row, so that no
// single reading decides it (a dip of the readings, or every joint passing zero at once).
// A speed that is no number counts as moving, and a joint exactly at the standstill speed
// is not at rest. The brakes of the planned end and of the board's category 1 stop judge
// rest by it, counted from the stop's first cycle.
#include <cmath>
#include <cstdint>

#include "zarnik/rest/ArmRest.h"

namespace zarnik::arm_driver {

class JointStandstill {
public:
  // rad/s, on the joint side like every velocity of the arm state, and the cycles in a
  // row: the arm's one rest, helmsman's too (zarnik/rest/ArmRest.h).
  static constexpr float kVelocity = static_cast<float>(zarnik::rest::kRestSpeed);
  static constexpr std::uint32_t kCycles = zarnik::rest::kRestCycles;

  // One reading: link and motor both slower than the standstill speed.
  static bool Slow(float link_velocity, float motor_velocity) {
    return std::fabs(link_velocity) < kVelocity && std::fabs(motor_velocity) < kVelocity;
  }
  // Takes one cycle's reading; true once the joint is at rest.
  bool Update(float link_velocity, float motor_velocity) {
    if (!Slow(link_velocity, motor_velocity)) {
      still_cycles_ = 0;
    } else if (still_cycles_ < kCycles) {
      ++still_cycles_;
    }
    return AtRest();
  }
  bool AtRest() const { return still_cycles_ >= kCycles; }
  std::uint32_t still_cycles() const { return still_cycles_; }
  void Reset() { still_cycles_ = 0; }

private:
  std::uint32_t still_cycles_ = 0;
};

}  // namespace zarnik::arm_driver
