/*
 * Moves a whole robot state record over a nanomsg endpoint as one serialized protobuf message. The
 * sending side copies the record into a message object it keeps between calls, serializes that
 * into a string buffer and sends the bytes. The receiving side takes a buffer, parses it into its
 * own kept message, releases the buffer and then fills the caller's record. Filling converts all
 * poses before it changes anything, so a refused message leaves the record untouched. The two
 * copying methods mirror each other: a field travels end to end only if both handle it.
 */
#include "QzvRobotState.h"

#include <algorithm>

#include "QzvProtoPose.h"
#include "RobotState.pb.h"

namespace qzv {

namespace {

// Copies the values present in the list into a fixed-size member, from the
// first element on; members beyond the list's length keep their values, and
// values beyond the member's length are ignored.
template <typename Vec>
void fixedFromProto(proto::ProtoVectorXd const& src, Vec* dst) {
  // The type is given explicitly because data_size() is an int while Eigen's size() is a wider
  // signed type. With 3 values sent for a 6-element member, n is 3: elements 0 to 2 are
  // overwritten and 3 to 5 keep what they held. With an empty list n is 0 and nothing changes.
  int n = std::min<int>(src.data_size(), static_cast<int>(dst->size()));
  for (int i = 0; i < n; ++i) (*dst)(i) = src.data(i);
}

}  // namespace

// The message is allocated once here and refilled for each publish, so anything that is appended
// rather than set must be cleared first in fillMessage.
CommRobotStatePub::CommRobotStatePub(std::string const& endpoint)
    : QzvNanomsg(endpoint), m_msg(std::make_unique<proto::ProtoRobotState>()) {}

// Defined here, where RobotState.pb.h is included, because deleting m_msg needs the complete
// ProtoRobotState type.
CommRobotStatePub::~CommRobotStatePub() = default;

// The first step that fails ends the sequence with its status, so setNoDelay is not tried after a
// failed initPublisher. Call this before publish; fillMessage alone works without it, since it
// touches only the message.
QzvSt CommRobotStatePub::init() {
  QzvSt st = initPublisher();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = setNoDelay();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Copies the record into m_msg without sending anything. Scalars simply overwrite the previous
// call's values, but repeated fields need care because the message still holds the last state.
// fillRecord is the reverse mapping and must follow any change made here.
void CommRobotStatePub::fillMessage(QzvRobotState const& s) {
  proto::ProtoRobotState& m = *m_msg;
  auto* gin = m.mutable_gpio_in();
  auto* gout = m.mutable_gpio_out();
  // Set() may only write to an index that already exists, so both lists are first brought to 16
  // entries. The zero fill is then overwritten by the loop, and the size stays 16 on later calls.
  gin->Resize(16, 0);
  gout->Resize(16, 0);
  for (int i = 0; i < 16; ++i) {
    gin->Set(i, s.gpioIn[static_cast<std::size_t>(i)]);
    gout->Set(i, s.gpioOut[static_cast<std::size_t>(i)]);
  }

  // add_gpio_state() appends to the list. Without this Clear a record with one entry would be sent
  // with two entries on the second publish, three on the third, and so on.
  m.mutable_gpio_state()->Clear();
  for (auto const& g : s.gpioStates) {
    auto* e = m.add_gpio_state();
    e->set_name(g.name);
    e->set_is_connected(g.isConnected);
  }

  // mutable_joint_data() creates the submessage if it is unset and returns a pointer into m_msg,
  // which keeps ownership. The same holds for the other group pointers below.
  auto* jd = m.mutable_joint_data();
  _VectorXdQzvToProto(s.jntPos, jd->mutable_jnt_pos()->mutable_data());
  _VectorXdQzvToProto(s.jntVel, jd->mutable_jnt_vel()->mutable_data());
  _VectorXdQzvToProto(s.jntAcc, jd->mutable_jnt_acc()->mutable_data());
  _VectorXdQzvToProto(s.jntTorque, jd->mutable_jnt_torque()->mutable_data());
  _VectorXdQzvToProto(s.jntExtTorque, jd->mutable_jnt_ext_torque()->mutable_data());
  _VectorXdQzvToProto(s.jntCurrent, jd->mutable_jnt_current()->mutable_data());
  _VectorXdQzvToProto(s.jntTemperature, jd->mutable_jnt_temperature()->mutable_data());
  _VectorXdQzvToProto(s.mcuTemperature, jd->mutable_mcu_temperature()->mutable_data());

  auto* si = m.mutable_system_info();
  si->set_cur_system_state(s.curSystemState);
  si->set_cur_pt_name(s.curPtName);
  si->set_cur_node_path(s.curNodePath);
  si->set_cur_node_path_time_period(s.curNodePathTimePeriod);
  si->set_cur_node_path_num(s.curNodePathNum);
  si->set_assigned_plan_name(s.assignedPlanName);
  si->set_assigned_plan_velocity_scale(s.assignedPlanVelocityScale);
  si->set_step_mode(s.stepMode);
  si->set_start_node_path(s.startNodePath);
  si->set_paused_node_path(s.pausedNodePath);
  // These two values sit directly on the top-level message and not in system_info, and fillRecord
  // reads them from there.
  m.set_cur_flange_tool(s.curFlangeTool);
  m.set_tcp_index(s.tcpIndex);

  auto* mb = m.mutable_mbar_info();
  mb->set_mode(s.mbarMode);
  mb->set_is_enabled(s.mbarIsEnabled);
  mb->set_is_confirmed(s.mbarIsConfirmed);
  mb->set_is_confirmed_raw(s.mbarIsConfirmedRaw);
  mb->set_is_floating(s.mbarIsFloating);
  mb->set_is_emergency(s.mbarIsEmergency);
  mb->set_is_emergency_raw(s.mbarIsEmergencyRaw);
  mb->set_is_connected(s.mbarIsConnected);

  auto* sb = m.mutable_safety_board_info();
  sb->set_state(s.safetyBoardState);
  sb->set_mode(s.safetyBoardMode);
  sb->set_system_fault(s.systemFault);
  sb->set_robot_fault(s.robotFault);

  // Cleared for the same reason as the gpio states: the loop appends one pose per camera frame, so
  // the list must start empty.
  m.mutable_cam_rgb_pose()->Clear();
  for (auto const& f : s.camRgbPose) _QzvFrameToProtoPose(f, m.add_cam_rgb_pose());

  auto* cd = m.mutable_cart_data();
  _VectorXdQzvToProto(s.wrenchJntSensors, cd->mutable_wrench_jnt_sensors()->mutable_data());
  _VectorXdQzvToProto(s.wrenchCartSensors, cd->mutable_wrench_cart_sensors()->mutable_data());
  _VectorXdQzvToProto(s.tcpWrench, cd->mutable_tcp_wrench()->mutable_data());
  _VectorXdQzvToProto(s.tcpVel, cd->mutable_tcp_vel()->mutable_data());
  _VectorXdQzvToProto(s.tcpAcc, cd->mutable_tcp_acc()->mutable_data());
  _QzvFrameToProtoPose(s.flangePose, cd->mutable_flange_pose());
  _QzvFrameToProtoPose(s.tcpPose, cd->mutable_tcp_pose());
  _QzvFrameToProtoPose(s.endLinkPose, cd->mutable_end_link_pose());
  _QzvFrameToProtoPose(s.targetPose, cd->mutable_target_pose());
  _VectorXdQzvToProto(s.maniTrans, cd->mutable_mani_trans()->mutable_data());
  _VectorXdQzvToProto(s.maniOri, cd->mutable_mani_ori()->mutable_data());

  auto* ci = m.mutable_cmd_info();
  _VectorXdQzvToProto(s.cmdJntPos, ci->mutable_cmd_jnt_pos()->mutable_data());
  _VectorXdQzvToProto(s.cmdJntVel, ci->mutable_cmd_jnt_vel()->mutable_data());
  _VectorXdQzvToProto(s.cmdJntAcc, ci->mutable_cmd_jnt_acc()->mutable_data());
  _VectorXdQzvToProto(s.cmdJntTorque, ci->mutable_cmd_jnt_torque()->mutable_data());
  _VectorXdQzvToProto(s.cmdJntLed, ci->mutable_cmd_jnt_led()->mutable_data());
  _VectorXdQzvToProto(s.cmdTcpWrench, ci->mutable_cmd_tcp_wrench()->mutable_data());
  _VectorXdQzvToProto(s.cmdTcpVel, ci->mutable_cmd_tcp_vel()->mutable_data());
  _VectorXdQzvToProto(s.cmdTcpAcc, ci->mutable_cmd_tcp_acc()->mutable_data());
  _QzvFrameToProtoPose(s.cmdTcpPose, ci->mutable_cmd_tcp_pose());
  _QzvFrameToProtoPose(s.cmdForceControlFrame, ci->mutable_cmd_force_control_frame());
  ci->set_cmd_use_specified_frame(s.cmdUseSpecifiedFrame);

  m.set_ts(s.ts);
  m.set_collided(s.collided);
}

// Filling comes first because publishProtoData sends whatever m_msg holds at that moment. If
// sending fails, the message stays filled with this state and the error status is returned.
QzvSt CommRobotStatePub::publish(QzvRobotState const& state) {
  fillMessage(state);
  QzvSt st = publishProtoData();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CommRobotStatePub::publishProtoData() {
  // SerializeToString replaces the earlier content of m_buffer, so no bytes of the previous state
  // remain. A failure here returns before anything is sent.
  if (!m_msg->SerializeToString(&m_buffer)) return _QZV_ERROR(QZV_FAULT, "Serialize failed!");
  // The length is passed explicitly because serialized protobuf is binary and may contain zero
  // bytes.
  QzvSt st = send(m_buffer.data(), static_cast<unsigned int>(m_buffer.size()), 0);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

CommRobotStateSub::CommRobotStateSub(std::string const& endpoint)
    : QzvNanomsg(endpoint), m_msg(std::make_unique<proto::ProtoRobotState>()) {}

CommRobotStateSub::~CommRobotStateSub() = default;

// Receives one message into m_msg. The buffer comes from recvAllocate and must be handed back
// through freeAllocate; parsing copies the values out, so m_msg does not depend on the buffer
// afterwards.
QzvSt CommRobotStateSub::subscribeProtoData() {
  void* buf = nullptr;
  unsigned int size = 0;
  QzvSt st = recvAllocate(&buf, &size, 0, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  bool parsed = m_msg->ParseFromArray(buf, static_cast<int>(size));
  // Freed before the parse result is looked at, so a malformed message does not leak its buffer.
  // If both parsing and freeing fail, the parse error is the one reported.
  QzvSt freed = freeAllocate(buf);
  if (!parsed) return _QZV_ERROR(QZV_FAULT, "ParseFromArray failed!");
  if (freed != QZV_OK) return _QZV_ERROR(freed);
  return QZV_OK;
}

QzvSt CommRobotStateSub::subscribe(QzvRobotState* state) {
  // Checked before receiving, so a call with a null record does not use up a waiting message.
  if (state == nullptr) return _QZV_ERROR(QZV_FAULT);
  QzvSt st = subscribeProtoData();
  // The record is filled only after a successful receive and parse; on any earlier failure it
  // keeps its former content.
  if (st == QZV_OK) st = fillRecord(state);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Converts the message last parsed into m_msg and works in two phases. First all poses are
// converted into locals, where any bad quaternion returns an error; only then are members of the
// record written. Keep new checks that can fail in the first phase, or a refused message could
// leave a half-updated record.
QzvSt CommRobotStateSub::fillRecord(QzvRobotState* state) const {
  if (state == nullptr) return _QZV_ERROR(QZV_FAULT);
  QzvRobotState& s = *state;
  proto::ProtoRobotState const& m = *m_msg;
  auto const& cd = m.cart_data();
  auto const& ci = m.cmd_info();

  // The poses first: one whose quaternion is no rotation refuses the message,
  // and the record stays as it was.
  struct NamedPose {
    // Field name that goes into the refusal text, so the log tells which pose was bad.
    char const* name;
    // Refers into m_msg, which this method does not change, so it stays valid for the whole call.
    proto::Pose const& pose;
    QzvFrame* out;
  };
  // Converted frames wait here until the last check has passed and are copied into the record
  // further down.
  QzvFrame flange, tcp, target, endLink, cmdTcp, cmdForce;
  NamedPose const poses[] = {{"flange_pose", cd.flange_pose(), &flange},
                             {"tcp_pose", cd.tcp_pose(), &tcp},
                             {"target_pose", cd.target_pose(), &target},
                             {"end_link_pose", cd.end_link_pose(), &endLink},
                             {"cmd_tcp_pose", ci.cmd_tcp_pose(), &cmdTcp},
                             {"cmd_force_control_frame", ci.cmd_force_control_frame(), &cmdForce}};
  for (NamedPose const& p : poses) {
    // The first bad pose ends the call, so the error names one pose even if several are bad.
    if (!_ProtoPoseToQzvFrame(p.pose, p.out)) {
      auto const& q = p.pose.quat();
      return _QZV_ERROR(QZV_FAULT, "robot state refused: the {} quaternion ({}, {}, {}, {}) is not a unit quaternion",
                        p.name, q.w(), q.x(), q.y(), q.z());
    }
  }
  for (int i = 0; i < m.cam_rgb_pose_size(); ++i) {
    // This frame is thrown away; the pass exists only to check the quaternions. If the second of
    // two camera poses is bad, the error names index 1 and the first one has not reached the
    // record either.
    QzvFrame camera;
    if (!_ProtoPoseToQzvFrame(m.cam_rgb_pose(i), &camera)) {
      auto const& q = m.cam_rgb_pose(i).quat();
      return _QZV_ERROR(QZV_FAULT,
                        "robot state refused: the cam_rgb_pose {} quaternion ({}, {}, {}, {}) is not a unit quaternion",
                        i, q.w(), q.x(), q.y(), q.z());
    }
  }

  // The bound protects both sides: 20 received values fill the 16 places and the rest are ignored,
  // while 4 values set places 0 to 3 and leave 4 to 15 as they were.
  for (int i = 0; i < std::min(16, m.gpio_in_size()); ++i) s.gpioIn[static_cast<std::size_t>(i)] = m.gpio_in(i);
  for (int i = 0; i < std::min(16, m.gpio_out_size()); ++i) s.gpioOut[static_cast<std::size_t>(i)] = m.gpio_out(i);

  // Unlike the fixed gpio arrays, this list is replaced completely, so a message without gpio
  // states empties it.
  s.gpioStates.clear();
  for (auto const& g : m.gpio_state()) s.gpioStates.push_back({g.name(), g.is_connected()});

  auto const& jd = m.joint_data();
  _VectorXdProtoToQzv(jd.jnt_pos().data(), &s.jntPos);
  _VectorXdProtoToQzv(jd.jnt_vel().data(), &s.jntVel);
  _VectorXdProtoToQzv(jd.jnt_acc().data(), &s.jntAcc);
  _VectorXdProtoToQzv(jd.jnt_torque().data(), &s.jntTorque);
  _VectorXdProtoToQzv(jd.jnt_ext_torque().data(), &s.jntExtTorque);
  _VectorXdProtoToQzv(jd.jnt_current().data(), &s.jntCurrent);
  _VectorXdProtoToQzv(jd.jnt_temperature().data(), &s.jntTemperature);
  _VectorXdProtoToQzv(jd.mcu_temperature().data(), &s.mcuTemperature);
  _VectorXdProtoToQzv(ci.cmd_jnt_torque().data(), &s.cmdJntTorque);
  _VectorXdProtoToQzv(ci.cmd_jnt_pos().data(), &s.cmdJntPos);
  _VectorXdProtoToQzv(ci.cmd_jnt_vel().data(), &s.cmdJntVel);
  _VectorXdProtoToQzv(ci.cmd_jnt_acc().data(), &s.cmdJntAcc);
  _VectorXdProtoToQzv(ci.cmd_jnt_led().data(), &s.cmdJntLed);

  // The Cartesian vectors have a fixed size, so they go through fixedFromProto, which does not
  // resize its target. An empty tcp_wrench list, for example, leaves the record's previous wrench
  // in place.
  fixedFromProto(cd.wrench_jnt_sensors(), &s.wrenchJntSensors);
  fixedFromProto(cd.wrench_cart_sensors(), &s.wrenchCartSensors);
  fixedFromProto(cd.tcp_wrench(), &s.tcpWrench);
  fixedFromProto(cd.tcp_vel(), &s.tcpVel);
  fixedFromProto(cd.tcp_acc(), &s.tcpAcc);
  fixedFromProto(cd.mani_trans(), &s.maniTrans);
  fixedFromProto(cd.mani_ori(), &s.maniOri);
  fixedFromProto(ci.cmd_tcp_wrench(), &s.cmdTcpWrench);
  fixedFromProto(ci.cmd_tcp_vel(), &s.cmdTcpVel);
  fixedFromProto(ci.cmd_tcp_acc(), &s.cmdTcpAcc);

  // All poses have passed by now, so nothing from here on returns an error.
  s.flangePose = flange;
  s.tcpPose = tcp;
  s.targetPose = target;
  s.endLinkPose = endLink;
  s.cmdTcpPose = cmdTcp;
  s.cmdForceControlFrame = cmdForce;
  s.camRgbPose.resize(static_cast<std::size_t>(m.cam_rgb_pose_size()));  // keeps its storage when the count stays
  for (int i = 0; i < m.cam_rgb_pose_size(); ++i) {
    (void)_ProtoPoseToQzvFrame(m.cam_rgb_pose(i), &s.camRgbPose[static_cast<std::size_t>(i)]);  // checked above
  }

  // Scalars are always assigned. A field absent from the message reads as its protobuf default,
  // which replaces the old value in the record.
  auto const& mb = m.mbar_info();
  s.mbarMode = mb.mode();
  s.mbarIsEnabled = mb.is_enabled();
  s.mbarIsConfirmed = mb.is_confirmed();
  s.mbarIsConfirmedRaw = mb.is_confirmed_raw();
  s.mbarIsFloating = mb.is_floating();
  s.mbarIsEmergency = mb.is_emergency();
  s.mbarIsEmergencyRaw = mb.is_emergency_raw();
  s.mbarIsConnected = mb.is_connected();
  auto const& si = m.system_info();
  s.curSystemState = si.cur_system_state();
  s.curPtName = si.cur_pt_name();
  s.curNodePath = si.cur_node_path();
  s.curNodePathTimePeriod = si.cur_node_path_time_period();
  s.curNodePathNum = si.cur_node_path_num();
  s.assignedPlanName = si.assigned_plan_name();
  s.assignedPlanVelocityScale = si.assigned_plan_velocity_scale();
  s.stepMode = si.step_mode();
  s.startNodePath = si.start_node_path();
  s.pausedNodePath = si.paused_node_path();
  auto const& sb = m.safety_board_info();
  s.safetyBoardState = sb.state();
  s.safetyBoardMode = sb.mode();
  s.systemFault = sb.system_fault();
  s.robotFault = sb.robot_fault();
  s.curFlangeTool = m.cur_flange_tool();
  s.tcpIndex = m.tcp_index();
  s.cmdUseSpecifiedFrame = ci.cmd_use_specified_frame();
  s.collided = m.collided();
  s.ts = m.ts();
  return QZV_OK;
}

}  // namespace qzv
