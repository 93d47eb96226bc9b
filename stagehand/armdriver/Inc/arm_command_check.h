#pragma once
// Check of an arm command before it replaces the one in force: every value
// that reaches a joint's outputs must be a finite number inside the joint's
// configured limits, and the command may not carry more joints than the arm
// has; the tool's values and the force sensor's cut-off frequency, which also
// reach the slaves, must be finite. Runs on the job thread for every received
// command: no allocation, no logging (the caller reports, rate-limited).
#include <cstddef>
#include <cstdint>
#include <limits>

#include "arm_messages.h"

namespace zarnik::arm_driver {

class JointSlave;

// Limits of one joint as its parameter file gives them. A limit that is not a
// positive finite number (a parameter missing from the file) leaves its
// values checked for finiteness only; so does a position range whose minimum
// is not below its maximum.
struct JointCommandLimits {
  float position_min = -std::numeric_limits<float>::infinity();
  float position_max = std::numeric_limits<float>::infinity();
  float velocity = std::numeric_limits<float>::infinity();  // |link velocity|, rad/s
  float torque = std::numeric_limits<float>::infinity();    // |joint torque|, N·m
  float current = std::numeric_limits<float>::infinity();   // |motor current|, A
};

JointCommandLimits LimitsOfJoint(JointSlave& joint);

struct CommandCheckResult {
  // kJointCount: more joints than the arm has (the arm driver also refuses fewer).
  enum Fault : std::uint8_t { kNone = 0, kJointCount, kNotFinite, kOutOfRange };
  Fault fault = kNone;
  int joint = -1;               // zero-based joint index; -1 for the command as a whole
  const char* field = "";      // name of the offending value (static text)
  float value = 0.0f;           // offending value (joint count for kJointCount)
  float limit = 0.0f;           // the bound it broke (kOutOfRange)
  bool ok() const { return fault == kNone; }
};

// `limits` holds `joint_count` entries, one per joint of the arm.
CommandCheckResult CheckArmCommand(const ArmCommand& command, const JointCommandLimits* limits,
                                   std::size_t joint_count);

// "a joint count other than the arm's", "not a finite number", "outside the joint's limit".
const char* CommandFaultText(CommandCheckResult::Fault fault);

}  // namespace zarnik::arm_driver
