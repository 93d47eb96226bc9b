/*
 * Copies arm states and commands field by field into a destination that is reused from call to
 * call, so that sub-messages already allocated there are refilled instead of rebuilt. Both
 * copyArmMsg overloads name their fields explicitly: a field added to these messages does not
 * reach the destination until it is added here too.
 */
#include "ArmMsgCopy.h"

#include "QzvStatus.h"

namespace qzv {

namespace msg = zarnik::arm_driver::msg;

namespace {
// The control modes share a protobuf oneof, so writing one drops the mode the destination held
// before. A repeated mode reuses its sub-message, while a change to another sub-message mode
// allocates a new one. An unset mode is cleared explicitly, or the old mode would survive.
void copyJoint(const msg::JointCommand& s, msg::JointCommand* d) {
  switch (s.ControlMode_case()) {
    case msg::JointCommand::kPositionControl: d->mutable_position_control()->CopyFrom(s.position_control()); break;
    case msg::JointCommand::kOpenLoopTorqueControl:
      d->mutable_open_loop_torque_control()->CopyFrom(s.open_loop_torque_control());
      break;
    case msg::JointCommand::kCloseLoopTorqueControl:
      d->mutable_close_loop_torque_control()->CopyFrom(s.close_loop_torque_control());
      break;
    case msg::JointCommand::kCurrentControl: d->mutable_current_control()->CopyFrom(s.current_control()); break;
    case msg::JointCommand::kHoldPosition: d->set_hold_position(s.hold_position()); break;
    case msg::JointCommand::kZeroCurrent: d->set_zero_current(s.zero_current()); break;
    case msg::JointCommand::kDecelerationControl:
      d->mutable_deceleration_control()->CopyFrom(s.deceleration_control());
      break;
    case msg::JointCommand::CONTROLMODE_NOT_SET: d->clear_ControlMode(); break;
  }
  d->set_brightness_desired(s.brightness_desired());
  d->set_sensor_info_request(s.sensor_info_request());
  d->set_observer_damping(s.observer_damping());
}
}  // namespace

// Sub-messages of scalars and repeated scalars: their own Clear frees nothing,
// so the generated CopyFrom reuses their storage.
#define QZV_COPY_LEAF(field)                 \
  do {                                       \
    if (src.has_##field()) {                 \
      dst->mutable_##field()->CopyFrom(src.field()); \
    } else if (dst->has_##field()) {         \
      dst->mutable_##field()->Clear();       \
    }                                        \
  } while (0)

void copyArmMsg(const msg::ArmState& src, msg::ArmState* dst) {
  _QZV_ASSERT(dst != nullptr, "no destination");
  if (&src == dst) return;
  dst->set_servo_cycle(src.servo_cycle());
  // A sub-message absent from the source is emptied but stays present in the destination, so
  // has_driver() can be true there with default values.
  QZV_COPY_LEAF(driver);
  QZV_COPY_LEAF(user_board);
  QZV_COPY_LEAF(safety_board);
  QZV_COPY_LEAF(braking_board);
  QZV_COPY_LEAF(ft_sensor);
  QZV_COPY_LEAF(wrist_board);
  dst->mutable_joint()->CopyFrom(src.joint());
}

void copyArmMsg(const msg::ArmCommand& src, msg::ArmCommand* dst) {
  _QZV_ASSERT(dst != nullptr, "no destination");
  if (&src == dst) return;
  // Scalars are copied unconditionally, so a confirmation that was true in the destination goes
  // back to false with the source.
  dst->set_servo_cycle(src.servo_cycle());
  dst->set_confirm_estop_release(src.confirm_estop_release());
  dst->set_confirm_mode_switch(src.confirm_mode_switch());
  dst->set_planned_end(src.planned_end());
  QZV_COPY_LEAF(user_board);
  QZV_COPY_LEAF(tool);
  QZV_COPY_LEAF(ft_sensor);
  QZV_COPY_LEAF(wrist_board);
  // Surplus joints are dropped from the end and the rest overwritten in place: with 9 joints here
  // and 7 in the source, two are removed and none added.
  auto* joints = dst->mutable_joint();
  while (joints->size() > src.joint_size()) joints->RemoveLast();
  for (int i = 0; i < src.joint_size(); ++i) {
    msg::JointCommand* to = i < joints->size() ? joints->Mutable(i) : joints->Add();
    copyJoint(src.joint(i), to);
  }
}

#undef QZV_COPY_LEAF

}  // namespace qzv
