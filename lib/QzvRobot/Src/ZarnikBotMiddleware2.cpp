/*
 * Bridges the robot control loop to an arm driver that exchanges ArmState and ArmCommand messages
 * through m_comm. After init has checked the robot data and filled the constant parts of the
 * command, each cycle runs stepReadState, which fetches a state and unpacks it into the sensor
 * record, and then stepWriteCommand, which turns actuator data into a command and publishes it.
 * Both steps share m_armState and m_armCommand, so the write step answers the state that the read
 * step fetched last. Command fields that a cycle does not rewrite keep their earlier values.
 * m_jointTable drives the coordinate conversion in both directions.
 */
#include "ZarnikBotMiddleware2.h"
#include "QzvTransitionReport.h"

#include <algorithm>
#include <cmath>

#include "ArmLinkSteps.h"
#include "RepeatedMsg.h"
#include "ZarnikBotMiddleware1.h"

namespace qzv {

namespace idl = zarnik_arm_msgs::msg;

namespace {
// Equals 65534 / 99, so with the 1 added at the point of use an intensity of 99 lands on 65535,
// the largest value a uint16 holds.
constexpr double k_brightnessScale = 661.959595959596;
}  // namespace

ZarnikBotMiddleware2::ZarnikBotMiddleware2() : m_router(std::make_unique<InhandRouter>()) {
  _QZV_ASSERT(nullptr != m_router, "nullptr != m_inhandRouter");
  m_robotType = QzvRobotType::Zarnik;
  // init casts this back to Middleware2Device and asserts on the result, so a device of another
  // type cannot be put here.
  m_internalDevice = std::make_unique<Middleware2Device>();
}

ZarnikBotMiddleware2::~ZarnikBotMiddleware2() {
  // The stop status is dropped because a destructor has no way to return it.
  if (m_router) (void)m_router->stop();
}

QzvSt ZarnikBotMiddleware2::init(const QzvRobotData& robotData) {
  auto* device = dynamic_cast<Middleware2Device*>(m_internalDevice.get());
  _QZV_ASSERT(device != nullptr, "the internal device is not a Middleware2Device");
  // The device receives the addresses of the two message members, so it works on the same command
  // and state as this class.
  QzvSt st = device->init(&m_armCommand, &m_armState);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (robotData.dof != k_jointCount)
    return _QZV_ERROR(QZV_FAULT, "the IDL arm link serves arms of {:d} joints, the robot has {:d}", k_jointCount,
                      robotData.dof);
  const auto& jp = robotData.system_robot_cfg.m_jointParams;
  // Both sizes are checked here because stepReadState later indexes the joint parameters by joint
  // without a bounds check. The link list needs one record more than there are joints.
  if (robotData.links.size() < k_jointCount + 1 || jp.size() < static_cast<std::size_t>(k_jointCount))
    return _QZV_ERROR(QZV_FAULT, "link records or arm driver joint parameters missing for {:d} joints", k_jointCount);
  if ((st = armlink::checkSpringConstants(robotData, k_jointCount)) != QZV_OK) return st;
  // Has to come before initArmCmd, which reads the robot data through m_robotData.
  if ((st = RobotInterface::init(robotData)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_velocities.init(k_jointCount)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_comm.init(robotData.serial_num)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = initArmCmd()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_router->configure(robotData.inhand_router)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_router->start(false)) != QZV_OK) return _QZV_ERROR(st);
  m_torqueBias = Eigen::VectorXd::Zero(k_jointCount);
  m_jointTable.resize(k_jointCount);
  if ((st = zarnik_arm_msgs::LoadMdhToRcaCoordinatesFromUrdf(robotData.robot_urdf, m_jointTable)) != QZV_OK)
    return _QZV_ERROR(st);
  // The size is tested again after the load because the table was handed to the loader, and both
  // coordinate conversions depend on one entry for each joint.
  if (m_jointTable.size() < static_cast<std::size_t>(k_jointCount))
    return _QZV_ERROR(QZV_FAULT, "the urdf {:s} converts {:d} joints, the arm has {:d}", robotData.robot_urdf,
                      m_jointTable.size(), k_jointCount);
  for (const auto& t : m_jointTable) _QZV_INFO("joint dir = {}, offset = {}", t.direction, t.offset);
  return QZV_OK;
}

// Fills the command parts that do not come from actuator data: LED duties and tool load. It
// dereferences m_robotData without a test, so the base class must be initialised first.
QzvSt ZarnikBotMiddleware2::initArmCmd() {
  const auto& duty = m_robotData->controlbox_led_duty_cycle;
  m_armCommand.user_board().led_w(armlink::ledDuty(duty[0]));
  m_armCommand.user_board().led_r(armlink::ledDuty(duty[1]));
  m_armCommand.user_board().led_g(armlink::ledDuty(duty[2]));
  m_armCommand.user_board().led_b(armlink::ledDuty(duty[3]));
  const QzvSt st = setToolInfoForArmDriver();
  if (st != QZV_OK) return _QZV_ERROR(st);
  // This is only the starting value. Each stepReadState that gets as far as the prompts replaces
  // it with the prompt's current state.
  m_armCommand.user_response().confirm_power_on(true);
  return QZV_OK;
}

// Copies mass, center of mass and tool center point of the flange tool into the command, narrowed
// to float. It runs once from init and again whenever the tool or its TCP index changes. If the
// load lookup fails, it returns before touching the command, so the previous tool data stays.
QzvSt ZarnikBotMiddleware2::setToolInfoForArmDriver() {
  _QZV_ASSERT(m_robotData != nullptr, "m_robotData != nullptr");
  double m = 0.0;
  Eigen::Vector3d com, tcp;
  if (const QzvSt st = armlink::flangeToolLoad(*this, &m, &com, &tcp); st != QZV_OK) return st;
  idl::ArmTool& t = m_armCommand.tool();
  t.mass(static_cast<float>(m));
  t.center_of_mass({static_cast<float>(com.x()), static_cast<float>(com.y()), static_cast<float>(com.z())});
  t.center_point({static_cast<float>(tcp.x()), static_cast<float>(tcp.y()), static_cast<float>(tcp.z())});
  return QZV_OK;
}

// Returns true only when every joint reports status word 5. It stops at the first joint that
// differs, so later joints are not examined; word 8 is also logged, with joints counted from 1, so
// index 0 appears as A1.
bool ZarnikBotMiddleware2::checkJointNormalOperation() {
  for (int i = 0; i < k_jointCount; ++i) {
    const std::uint8_t sw = m_armState.joint()[static_cast<std::size_t>(i)].status_word();
    if (sw == 5) continue;
    if (sw == 8) _QZV_ERROR(QZV_FATAL, "A{} triggered fault", i + 1);
    return false;
  }
  return true;
}

QzvRobotHWStatus ZarnikBotMiddleware2::updateHardwareState(QzvRobotHWCmd cmd, QzvRobotHWStatus status) {
  using S = QzvRobotHWStatus;
  const auto& log = m_armState.log();
  // Tested before anything else so that this state overrides the requested command. The status
  // condition makes the full log print once, on entry to Error; later cycles fall through to the
  // rate-limited logging below.
  if (status != S::Error && m_armState.safety_board().system_state() == 40) {
    _QZV_ERROR_UI(QZV_FATAL, "Robot triggered the following error. Please reboot the system to recover.\n");
    for (const std::string& line : log) _QZV_ERROR(QZV_FATAL, "{}", line);
    return S::Error;
  }
  if (!log.empty() && detail::repeatDue(m_logMsgCycle, m_cycle, __FILE__, __func__, __LINE__)) {
    for (const std::string& line : log) _QZV_ERROR(QZV_FAULT, "{}", line);
  }
  // The joint check is passed as a callable, so its scan and its fault message happen only if
  // nextHardwareState asks for them.
  const S next = armlink::nextHardwareState(cmd, status, m_armState.servo_cycle(), m_firstServoCycle,
                                            m_safetyCheckEnabled, [this] { return checkJointNormalOperation(); });
  armlink::logHardwareTransition(status, next);
  return next;
}

// Polls the torque sensor channels one joint at a time, in a round of 175 servo cycles with 25 for
// each of seven slots. Cycle 200 gives p = 25, so j = 1 and the request is raised; cycle 201 gives
// p = 26 and lowers it; the remaining cycles of the slot only read.
QzvSt ZarnikBotMiddleware2::requestInternalSensorInfo(const idl::ArmState& state, QzvSensorData* sensor) {
  if (sensor->torque_sensor_channel_a.size() != k_jointCount || sensor->torque_sensor_channel_b.size() != k_jointCount)
    return _QZV_ERROR(QZV_FAULT, "mismatch in the middleware's joint size vs torque channel's size");
  const std::uint64_t p = state.servo_cycle() % 175u;
  const auto j = static_cast<std::size_t>(p / 25u);
  if (p % 25u == 0) m_armCommand.joint()[j].sensor_info_request(true);
  if (p % 25u == 1) m_armCommand.joint()[j].sensor_info_request(false);
  const idl::JointState& js = state.joint()[j];
  // If both channels match the cached pair, the sensor record is left alone and keeps its last
  // values. A change in either channel refreshes both.
  if (js.torque_sensor_channel_a() == m_channelA[j] && js.torque_sensor_channel_b() == m_channelB[j]) return QZV_OK;
  m_channelA[j] = js.torque_sensor_channel_a();
  m_channelB[j] = js.torque_sensor_channel_b();
  sensor->torque_sensor_channel_a[static_cast<Eigen::Index>(j)] = m_channelA[j];
  sensor->torque_sensor_channel_b[static_cast<Eigen::Index>(j)] = m_channelB[j];
  return QZV_OK;
}

// Translates each joint's control mode and targets into the driver's message. An unknown mode
// makes the result false but does not stop the loop: that joint keeps its earlier mode, targets
// and gravity term, while its brightness is still updated.
bool ZarnikBotMiddleware2::QzvActuatorDataToArmCommandMsg(const QzvActuatorData& a, const QzvObvStateData& obv,
                                                          idl::ArmCommand* command) {
  bool known = true;
  for (int j = 0; j < k_jointCount; ++j) {
    const auto k = static_cast<std::size_t>(j);
    idl::JointCommand& c = command->joint()[k];
    const double tau = a.joint_torque_cmd[j];
    // Gravity torque is subtracted from the torque targets below because it travels separately in
    // gravity_compensation; leaving it in would count it twice.
    const double g = a.torque_part_1[j];
    const double f = a.feedforward_torques[j];
    // stepReadState subtracts this offset from the measured torque, so it is added back here to
    // return to the driver's own torque scale. Joints beyond the end of the offset vector use 0.
    const double o = j < obv.jnt_torque_offsets.size() ? obv.jnt_torque_offsets[j] : 0.0;
    bool modeKnown = true;
    switch (a.ctrl_modes[k]) {
      case QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE:
      case QzvCtrlModeCmd::CMD_CTRL_POS_SIM:
        c.control_mode(6);
        c.torque_desired(0.0f);
        // With tau = 12, g = 9 and o = 0.5 the feedforward becomes 3.5 and the desired torque
        // stays 0. The closed loop mode sends the same 3.5 as desired torque instead.
        c.feedforward_torque(static_cast<float>(tau - g + o));
        break;
      case QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE:
        c.control_mode(5);
        c.torque_desired(static_cast<float>(tau - g + o));
        c.feedforward_torque(0.0f);
        break;
      case QzvCtrlModeCmd::CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE:
        c.control_mode(6);
        // Splits the same total in two: with tau = 12, g = 9, f = 1 and o = 0.5 the desired torque
        // is 2.5 and the feedforward 1, which again add up to 3.5.
        c.torque_desired(static_cast<float>(tau - g - f + o));
        c.feedforward_torque(static_cast<float>(f));
        break;
      case QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR: {
        const SineFitParams fit = k < obv.link_encoder_fit.size() ? obv.link_encoder_fit[k] : SineFitParams();
        const double qd = a.desired_joint_positions[j];
        c.control_mode(3);
        c.collocated_control(true);
        // Reverses the correction that stepReadState adds to the link position, so the driver gets
        // a target on its raw encoder scale. The correction is evaluated at the desired position,
        // not the measured one.
        c.position_desired(static_cast<float>(qd - getEccentricityCorrection(fit, qd)));
        c.velocity_desired(static_cast<float>(a.desired_joint_velocities[j]));
        break;
      }
      // Hold and deceleration change only the mode here; torque and position targets keep what an
      // earlier cycle wrote.
      case QzvCtrlModeCmd::CMD_CTRL_HOLD: c.control_mode(1); break;
      case QzvCtrlModeCmd::CMD_CTRL_DECELERATION: c.control_mode(2); break;
      default: modeKnown = false; break;
    }
    if (modeKnown) {
      c.gravity_compensation(static_cast<float>(g));
    } else {
      known = false;
    }
    // The 16-bit field carries intensities up to 99 exactly; 100 saturates.
    const double b = 1.0 + std::min(std::max(a.led_brightness[j], 1.0), 100.0) * k_brightnessScale;
    // The input is first limited to 1..100, so 0 is treated as 1 and gives 662.96, stored as 662.
    // An input of 100 gives about 66196.96, which would not fit the field without the upper limit.
    c.brightness_desired(static_cast<std::uint16_t>(std::min(b, 65535.0)));
  }
  return known;
}

// Rebuilds the message on each call, joining the log lines without a separator. An empty log
// yields an empty message.
QzvSt ZarnikBotMiddleware2::setErrorMessageToExtInterface(QzvExternalOut* out) {
  out->errorMessage.clear();
  for (const std::string& line : m_armState.log()) out->errorMessage += line;
  return QZV_OK;
}

// Fetches one state and spreads it over the sensor record, tool and GPIO states and the external
// interface, while also preparing replies in m_armCommand for the next publish. An early return
// leaves the later outputs as they were.
QzvSt ZarnikBotMiddleware2::stepReadState(const QzvActuatorData& actuator, const QzvMultiDeviceParamSet& toolCmds,
                                          const ParamSet& gpioCmds, const QzvObvStateData& obv,
                                          const SystemState& state, QzvUserInputData* userInput, QzvSensorData* sensor,
                                          QzvMultiDeviceParamSet* toolStates, ParamSet* gpioStates,
                                          QzvExternalOut* extOut, QzvExternalIn* extIn) {
  if (sensor == nullptr || userInput == nullptr || m_robotData == nullptr) return QZV_FAULT;
  // Counts calls, including those that fail further on, and is the clock that spaces out the
  // repeated messages.
  ++m_cycle;
  QzvSt st = QZV_OK;
  // Runs before the new state is fetched, so it judges the sensor record as the caller passed it
  // in. On failure no state is read in this step.
  if (m_safetyCheckEnabled && !runSafetyCheck(*sensor, actuator, obv, state))
    return _QZV_ERROR_REPEATED(m_safetyFailMsgCycle, m_cycle, QZV_FAULT, "safety check failed");
  m_comm.getArmState(&m_armState);
  const idl::ArmDriver& ver = m_armState.arm_driver();
  // The version is checked before other fields are used; on a mismatch the sensor record stays
  // unchanged.
  if (!zarnik_arm_msgs::IsArmDriverCompatible(m_armState))
    return _QZV_ERROR_REPEATED(m_versionMsgCycle, m_cycle, QZV_FATAL, "ArmState.msg has incompatible version: {}.{}.{}",
                               ver.major_version(), ver.minor_version(), ver.patch_version());
  // Converts the state in place, so everything below, and stepWriteCommand later, sees the
  // converted values.
  zarnik_arm_msgs::TransformMdhToRcaCoordinates(m_jointTable, m_armState);

  const idl::SafetyBoardState& board = m_armState.safety_board();
  const int safety = board.system_state();
  // Must precede the assignment below, because the message takes the old state from
  // sensor->safety_state.
  if (board.system_state() != m_lastSafetyState)
    _QZV_INFO_TRANSITION("Safety board state transition [{}] -> [{}]", armlink::safetyStateText(sensor->safety_state), armlink::safetyStateText(safety));
  sensor->safety_state = safety;
  sensor->safety_mode_bit = board.system_input() != 0 ? 1 : 0;
  sensor->safety_field_b = board.robot_fault();
  sensor->safety_field_a = board.system_fault();

  const idl::UserInterfacePrompt& prompt = m_armState.user_prompt();
  idl::UserInterfaceResponse& response = m_armCommand.user_response();
  if (prompt.is_waiting_for_power_on_confirmation())
    _QZV_WARNING_REPEATED(m_promptMsgCycle[0], m_cycle, "Auto-confirming power on");
  // The three responses mirror their prompts, so each confirmation falls back to false as soon as
  // its prompt clears.
  response.confirm_power_on(prompt.is_waiting_for_power_on_confirmation());
  if (prompt.is_waiting_for_estop_release_confirmation())
    _QZV_WARNING_REPEATED(m_promptMsgCycle[1], m_cycle, "Auto-confirming e-stop release");
  response.confirm_estop_release(prompt.is_waiting_for_estop_release_confirmation());
  if (prompt.is_waiting_for_operational_mode_confirmation())
    _QZV_WARNING_REPEATED(m_promptMsgCycle[2], m_cycle, "Auto-confirming opoerational mode switch");
  response.confirm_operational_mode(prompt.is_waiting_for_operational_mode_confirmation());

  const std::uint16_t din = m_armState.user_board().digital_in();
  // Unpacks one bit per entry, lowest first: an input word of 5 sets entries 0 and 2 to 1 and the
  // rest to 0.
  for (std::size_t k = 0; k < 16; ++k) m_digitalIn[k] = static_cast<std::uint16_t>((din >> k) & 1u);

  // Evaluated ahead of stepTools, so the comparison is against the tool that was current before
  // this step's tool handling.
  const bool sameTool = toolCmds.m_flangeToolName == m_curToolName && toolCmds.m_tcpIndex == m_curTcpIndex;
  // A device in fault fails this step once the rest of the state is read.
  const QzvSt toolSt = stepTools(toolCmds, SensorData{sensor->command_allowed}, toolStates);
  // Only a failure without m_toolFaultRaised ends the step here. With it set, the status is held
  // in toolSt and returned at the very end.
  if (toolSt != QZV_OK && !m_toolFaultRaised) return _QZV_ERROR(toolSt);
  if (!sameTool && (st = setToolInfoForArmDriver()) != QZV_OK) return _QZV_ERROR(st);
  std::uint32_t dout = 0;
  if ((st = armlink::stepDigitalIo(*this, gpioCmds, *sensor, state, obv, gpioStates, *userInput, &dout)) != QZV_OK)
    return _QZV_ERROR(st);
  m_armCommand.user_board().digital_out(dout);

  const Eigen::Index n = k_jointCount;
  // The vectors must have their size before the loop, which writes them by index.
  armlink::sizeJointVectors(*sensor, n);
  const auto& sys = m_robotData->system_robot_cfg.m_jointParams;
  for (int j = 0; j < k_jointCount; ++j) {
    const auto k = static_cast<std::size_t>(j);
    const idl::JointState& s = m_armState.joint()[k];
    const SineFitParams fit = k < obv.link_encoder_fit.size() ? obv.link_encoder_fit[k] : SineFitParams();
    const double spring = sys[k].springConstant;
    const double offset = j < obv.jnt_torque_offsets.size() ? obv.jnt_torque_offsets[j] : 0.0;
    // The eccentricity correction is added on the way in and subtracted from position targets on
    // the way out. A joint without a fit uses a default-constructed one.
    sensor->link_positions[j] = s.link_position() + getEccentricityCorrection(fit, s.link_position());
    sensor->motor_positions[j] = s.motor_position();
    sensor->joint_torques[j] = s.joint_torque() - offset;
    sensor->joint_torque_derivatives[j] = 0.0;
    armlink::springJointPosition(spring, j, *sensor, m_torqueBias[j]);
    // Velocities are only collected in this loop; m_velocities.run processes them once, after all
    // joints are filled in.
    m_velocities.rawMotorVel[j] = s.motor_velocity();
    m_velocities.linkVel[j] = s.link_velocity();
    sensor->motor_temperatures[j] = sensor->joint_positions[j] - sensor->link_positions[j];
    sensor->mcu_temperatures[j] = s.mcu_temperature();
    sensor->joint_friction_torques[j] = s.estimated_friction();
  }
  if ((st = m_velocities.run(*m_robotData, n, *sensor)) != QZV_OK) return _QZV_ERROR(st);

  // Compares with the count stored by the previous step, so it must run before that is
  // overwritten. A difference of 0 means the same state was read again and 1 is the normal
  // advance; going from 100 to 103 warns with 3.
  const std::uint64_t d = m_armState.servo_cycle() - sensor->servo_cycle;
  if (d != 0 && d != 1) _QZV_WARNING_REPEATED(m_missedMsgCycle, m_cycle, "missed cycle {}", d);
  sensor->servo_cycle = m_armState.servo_cycle();
  // Time is derived from the driver's cycle count, not from a local clock: cycle 2500 gives 2.5.
  sensor->time = static_cast<double>(sensor->servo_cycle) * 0.001;

  if (m_robotData->force_sensor.enable) {
    const idl::WristSensorBoardState& ws = m_armState.wrist_sensor_board();
    Eigen::Matrix<double, 6, 1> w;
    // The wrench order is the three forces first, then the three torques.
    w << ws.force()[0], ws.force()[1], ws.force()[2], ws.torque()[0], ws.torque()[1], ws.torque()[2];
    if ((st = armlink::publishWrench(*m_robotData, obv, w, *sensor)) != QZV_OK) return _QZV_ERROR(st);
  }

  armlink::publishSafetyInputs(static_cast<int>(board.system_input()), "system_input", m_lastSystemInput, *sensor);

  if ((st = armlink::stepStatusAndInterface(*this, actuator.hw_cmd, state, userInput, sensor, extOut, extIn)) != QZV_OK)
    return _QZV_ERROR(st);

  // Sent on every completed step; any switch value other than 1 disables WLAN.
  m_router->setCommand(m_armState.user_board().wifi_switch() == 1 ? InhandRouter::EnableWlan : InhandRouter::DisableWlan);

  armlink::countMissedCommands(*this, *sensor, m_cmdStateServoCycle);
  // Stored last, so a step that returned early leaves the older value for the next comparison.
  m_lastSafetyState = board.system_state();
  return toolSt;  // a device in fault
}

// Builds and publishes the command that answers the state read last. Any early return skips the
// publish, so nothing is sent in that cycle.
QzvSt ZarnikBotMiddleware2::stepWriteCommand(const QzvActuatorData& a, const QzvObvStateData& obv,
                                             QzvSensorData* sensor) {
  if (sensor == nullptr || m_robotData == nullptr) return QZV_FAULT;
  // The converter indexes these vectors for every joint, so short ones are rejected before the
  // command is touched. Longer ones are accepted and the extra entries ignored.
  for (const Eigen::VectorXd* v : {&a.joint_torque_cmd, &a.torque_part_1, &a.feedforward_torques,
                                   &a.desired_joint_positions, &a.desired_joint_velocities, &a.led_brightness}) {
    if (v->size() < k_jointCount)
      return _QZV_ERROR_REPEATED(m_actuatorMsgCycle, m_cycle, QZV_FAULT,
                                 "the actuator record holds {:d} joint values, the arm has {:d} joints; no command sent",
                                 v->size(), k_jointCount);
  }
  if (a.ctrl_modes.size() < static_cast<std::size_t>(k_jointCount))
    return _QZV_ERROR_REPEATED(m_actuatorMsgCycle, m_cycle, QZV_FAULT,
                               "the actuator record holds {:d} control modes, the arm has {:d} joints; no command sent",
                               a.ctrl_modes.size(), k_jointCount);
  const auto hw = sensor->hw_status;
  // Actuator data reaches the joints only when the hardware status and the driver state both
  // permit it. The result is stored in command_allowed, which the next stepReadState passes on to
  // the tools.
  if ((hw == QzvRobotHWStatus::Running || hw == QzvRobotHWStatus::Stopped) &&
      zarnik_arm_msgs::IsCommandAllowed(m_armState)) {
    if (!QzvActuatorDataToArmCommandMsg(a, obv, &m_armCommand))
      (void)_QZV_ERROR_REPEATED(m_modeMsgCycle, m_cycle, QZV_FATAL, "QzvActuatorData had invalid control mode");
    sensor->command_allowed = true;
  } else {
    // Mode 1 is the value the converter uses for hold, so joints hold whenever commands are not
    // permitted.
    for (auto& j : m_armCommand.joint()) j.control_mode(1);
    sensor->command_allowed = false;
  }
  QzvSt st = QZV_OK;
  if (a.sensor_info_request && (st = requestInternalSensorInfo(m_armState, sensor)) != QZV_OK) return _QZV_ERROR(st);
  // The command carries the cycle of the state it answers. The copy kept below lets the next read
  // step count missed commands.
  m_armCommand.servo_cycle(m_armState.servo_cycle());
  m_cmdStateServoCycle = static_cast<std::uint32_t>(m_armState.servo_cycle());
  // The device holds a pointer to m_armCommand, so the exchange comes before the copy below; a
  // change it made afterwards would miss this cycle's message.
  if ((st = m_internalDevice->exchangeZarnikGripperData()) != QZV_OK) return _QZV_ERROR(st);
  // The conversion works on a copy so that m_armCommand stays in the controller's coordinates.
  // Converted in place, a target kept from an earlier cycle would be converted again at each
  // publish.
  m_mdhCommand = m_armCommand;
  zarnik_arm_msgs::TransformRcaToMdhCoordinates(m_jointTable, m_mdhCommand);
  m_comm.publishArmCommand(m_mdhCommand);
  return QZV_OK;
}

}  // namespace qzv
