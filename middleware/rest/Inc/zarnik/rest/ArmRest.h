#pragma once
// The arm's rest, one rule for both programs: a joint is at rest once its speed has stayed
// below kRestSpeed for kRestCycles arm states (bus cycles) in a row. One reading never
// decides it (a dip of the readings, every joint passing zero at once as it reverses), and
// a speed that is no number counts as moving. helmsman's stops end by it and its planned end
// waits for it; stagehand's deceleration hands over to its hold and closes the brakes by it.
// Counted in the arm's cycles, so a slower bus cycle changes nothing but the cycle. The
// scripts that judge a run read the same two numbers from scripts/lib/arm-rest.sh (a test
// keeps the two in step). Over the count at the rest speed a joint moves less than
// 0.0007 rad.
namespace zarnik::rest {

/// rad/s on the joint side, like every velocity of the arm state: 2 deg/s.
inline constexpr double kRestSpeed = 0.035;
/// Arm states in a row below kRestSpeed.
inline constexpr unsigned kRestCycles = 20;

}  // namespace zarnik::rest
