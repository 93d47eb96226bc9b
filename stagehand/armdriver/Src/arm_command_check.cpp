#include "arm_command_check.h"

#include <cmath>

#include "slave_interfaces.h"

namespace zarnik::arm_driver {

namespace {

bool UsableLimit(float limit) { return std::isfinite(limit) && limit > 0.0f; }

// Checks one value: finite, and |value| <= limit when the limit is usable.
bool CheckMagnitude(float value, float limit, int joint, const char* field, CommandCheckResult& r) {
  if (!std::isfinite(value)) {
    r = {CommandCheckResult::kNotFinite, joint, field, value, 0.0f};
    return false;
  }
  if (UsableLimit(limit) && std::fabs(value) > limit) {
    r = {CommandCheckResult::kOutOfRange, joint, field, value, limit};
    return false;
  }
  return true;
}

bool CheckFinite(float value, int joint, const char* field, CommandCheckResult& r) {
  return CheckMagnitude(value, std::numeric_limits<float>::infinity(), joint, field, r);
}

bool CheckPosition(float value, const JointCommandLimits& l, int joint, CommandCheckResult& r) {
  const char* field = "position_desired";
  if (!std::isfinite(value)) {
    r = {CommandCheckResult::kNotFinite, joint, field, value, 0.0f};
    return false;
  }
  const bool range = std::isfinite(l.position_min) && std::isfinite(l.position_max) && l.position_min < l.position_max;
  if (range && (value < l.position_min || value > l.position_max)) {
    r = {CommandCheckResult::kOutOfRange, joint, field, value, value < l.position_min ? l.position_min : l.position_max};
    return false;
  }
  return true;
}

bool CheckJoint(const JointCommand& c, const JointCommandLimits& l, int j, CommandCheckResult& r) {
  if (!CheckFinite(c.observer_damping(), j, "observer_damping", r)) return false;
  switch (c.ControlMode_case()) {
    case JointCommand::kPositionControl: {
      const auto& pc = c.position_control();
      return CheckPosition(pc.position_desired(), l, j, r) &&
             CheckMagnitude(pc.velocity_desired(), l.velocity, j, "velocity_desired", r) &&
             CheckMagnitude(pc.torque_desired(), l.torque, j, "torque_desired", r);
    }
    case JointCommand::kOpenLoopTorqueControl:
      return CheckMagnitude(c.open_loop_torque_control().torque_desired(), l.torque, j, "torque_desired", r);
    case JointCommand::kCloseLoopTorqueControl: {
      const auto& tc = c.close_loop_torque_control();
      return CheckMagnitude(tc.torque_desired(), l.torque, j, "torque_desired", r) &&
             CheckMagnitude(tc.feedforward_torque(), l.torque, j, "feedforward_torque", r);
    }
    case JointCommand::kCurrentControl:
      return CheckMagnitude(c.current_control().current_desired(), l.current, j, "current_desired", r);
    case JointCommand::kDecelerationControl:
      return CheckMagnitude(c.deceleration_control().feedforward_torque(), l.torque, j, "feedforward_torque", r);
    default:
      return true;
  }
}

bool CheckTool(const ArmTool& t, CommandCheckResult& r) {
  if (!CheckFinite(t.mass(), -1, "tool mass", r) || !CheckFinite(t.com_x(), -1, "tool com_x", r) ||
      !CheckFinite(t.com_y(), -1, "tool com_y", r) || !CheckFinite(t.com_z(), -1, "tool com_z", r) ||
      !CheckFinite(t.tcp_x(), -1, "tool tcp_x", r) || !CheckFinite(t.tcp_y(), -1, "tool tcp_y", r) ||
      !CheckFinite(t.tcp_z(), -1, "tool tcp_z", r))
    return false;
  for (float v : t.inertia())
    if (!CheckFinite(v, -1, "tool inertia", r)) return false;
  return true;
}

}  // namespace

JointCommandLimits LimitsOfJoint(JointSlave& joint) {
  JointCommandLimits l;
  l.position_min = joint.LinkPositionMin();
  l.position_max = joint.LinkPositionMax();
  l.velocity = joint.LinkVelocityLimit();
  l.torque = joint.MeasuredTorqueLimit();
  l.current = joint.MaxContinuousCurrent();
  return l;
}

CommandCheckResult CheckArmCommand(const ArmCommand& command, const JointCommandLimits* limits,
                                   std::size_t joint_count) {
  CommandCheckResult r;
  const int n = command.joint_size();
  if (n < 0 || static_cast<std::size_t>(n) > joint_count) {
    r = {CommandCheckResult::kJointCount, -1, "joint", static_cast<float>(n), static_cast<float>(joint_count)};
    return r;
  }
  for (int j = 0; j < n; ++j)
    if (!CheckJoint(command.joint(j), limits[j], j, r)) return r;
  if (command.has_tool() && !CheckTool(command.tool(), r)) return r;
  if (command.has_ft_sensor()) (void)CheckFinite(command.ft_sensor().cutoff_frequency(), -1, "ft_sensor cutoff_frequency", r);
  return r;
}

const char* CommandFaultText(CommandCheckResult::Fault fault) {
  switch (fault) {
    case CommandCheckResult::kJointCount: return "a joint count other than the arm's";
    case CommandCheckResult::kNotFinite: return "not a finite number";
    case CommandCheckResult::kOutOfRange: return "outside the joint's limit";
    default: return "no fault";
  }
}

}  // namespace zarnik::arm_driver
