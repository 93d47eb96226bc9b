/*
 * Connects the controller's control cycle to the arm driver. The read step takes the newest arm
 * state, converts it to joint coordinates and fills the sensor record; the write step turns the
 * actuator record into a command and publishes it. Both work on one persistent command message:
 * confirmations, digital outputs and tool data are set while reading and go out with the next
 * publish. Initialisation must succeed first, because it sizes the joint records and the storage
 * that the cycle indexes without further checks. Losing the driver or a category-0 stop puts the
 * hardware status into error.
 */
#include "ZarnikBotMiddleware1.h"
#include "QzvTransitionReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "QzvFileSystem.h"
#include "QzvSingleton.h"
#include "ArmLinkSteps.h"
#include "RepeatedMsg.h"
#include "SafetyBoardErrorReader.h"

namespace qzv {

namespace msg = zarnik::arm_driver::msg;

namespace {
constexpr double k_brightnessScale = 661.95959595959596;  // 65534 / 99

// Decides the command permission and brake byte reported to the controller, and whether endArm
// expects its request to be taken.
bool commandsAccepted(int safetyState) {
  switch (safetyState) {
    case 9: case 10: case 12: case 14: case 136: return true;
    default: return false;
  }
}

// Safety states in which the joint commands follow the controller's control modes.
bool modesApplied(int safetyState) {
  // Differs from commandsAccepted only in state 72, where control modes are still written to the
  // message although commands are not reported as allowed.
  switch (safetyState) {
    case 9: case 10: case 12: case 14: case 72: case 136: return true;
    default: return false;
  }
}

std::uint32_t brightness(double intensity) {
  return static_cast<std::uint32_t>(std::clamp(intensity, 1.0, 100.0) * k_brightnessScale + 1.0);
}
}  // namespace

// ---------------------------------------------------------------------------
// Middleware1Device

QzvSt Middleware1Device::sendCmd() {
  // Writes into the shared arm command; nothing is sent until stepWriteCommand publishes that
  // message.
  msg::WristBoardEthercatWrite* w = m_armCommand->mutable_wrist_board();
  const ZarnikGripperCmd& c = m_gripperCmd;
  w->set_slave_address(c.slaveAddress);
  w->set_input_register_update_flag(c.inputRegisterUpdateFlag);
  w->set_holding_register_update_flag(c.holdingRegisterUpdateFlag);
  // The message outlives the cycle and the loop below appends, so without this clear the register
  // list would grow on each call.
  w->clear_holding_register_value();
  for (std::uint16_t v : c.holdingRegisterValue) w->add_holding_register_value(v);
  w->set_modbus_baudrate(c.modbusBaudrate);
  w->set_input_register_starting_address(c.inputRegisterStartingAddress);
  w->set_holding_register_starting_address(c.holdingRegisterStartingAddress);
  return QZV_OK;
}

QzvSt Middleware1Device::recvState() {
  const msg::WristBoardEthercatRead& r = m_armState->wrist_board();
  if (m_gripperState == nullptr) return _QZV_ERROR(QZV_FAULT, "no gripper state to fill");
  ZarnikGripperState& s = *m_gripperState;
  // The sizes are checked before the loops index the lists. The input status list must have 16
  // entries although only the first 8 are used, to match the 8 register values.
  if (r.input_register_update_status_size() != 16)
    return _QZV_ERROR(QZV_FAULT, "input_register_update_status_size not right: {}", r.input_register_update_status_size());
  if (r.input_register_value_size() < 8)
    return _QZV_ERROR(QZV_FAULT, "input_register_value_size not right: {}", r.input_register_value_size());
  for (int i = 0; i < 8; ++i) {
    s.inputRegisterUpdateStatus[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(r.input_register_update_status(i));
    // Keeps the low 16 bits of the wider field, so 0x12345 would be stored as 0x2345.
    s.inputRegisterValue[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(r.input_register_value(i) & 0xFFFFu);
  }
  // The input registers have already been copied when this check fails, so an error return can
  // leave the gripper state partly updated.
  if (r.holding_register_update_status_size() != 16)
    return _QZV_ERROR(QZV_FAULT, "holding_register_update_status_size not right: {}",
                      r.holding_register_update_status_size());
  for (int i = 0; i < 16; ++i)
    s.holdingRegisterUpdateStatus[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(r.holding_register_update_status(i));
  return QZV_OK;
}

// Subtracts the weight of the sensor's own mass from a wrench in the sensor frame. The weight and
// its lever arm are formed in the outer frame of T and then turned back by the transposed
// rotation.
QzvSt FtSensorHelperFunctions::removeSensorGravFromRawData(const QzvFrame& T, const QzvRobotData& rd,
                                                           Eigen::Matrix<double, 6, 1>& w) {
  const Eigen::Vector3d F = rd.force_sensor.mass * rd.gravity;
  // Subtracting the position leaves just the rotated centre of mass, so the moment is taken about
  // the sensor origin. With no rotation, centre (0, 0.1, 0) and F = (0, 0, -4.905), r x F is
  // (-0.4905, 0, 0), and removing it adds 0.4905 to the x torque.
  const Eigen::Vector3d r = T * rd.force_sensor.center_of_mass - T.m_pos;
  w.head<3>() -= T.m_rot.transpose() * F;
  w.tail<3>() -= T.m_rot.transpose() * r.cross(F);
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// ZarnikBotMiddleware1

ZarnikBotMiddleware1::ZarnikBotMiddleware1() : m_router(std::make_unique<InhandRouter>()) {
  m_robotType = QzvRobotType::Zarnik;
  m_internalDevice = std::make_unique<Middleware1Device>();
}

ZarnikBotMiddleware1::~ZarnikBotMiddleware1() {
  if (m_router) (void)m_router->stop();
}

// Checks the array sizes that the cycle later relies on. Joint i uses link record i + 1, hence one
// more link than joints, while the driver parameters are indexed by i directly.
QzvSt ZarnikBotMiddleware1::checkRobotData(const QzvRobotData& rd) const {
  const int n = rd.dof;
  if (n <= 0) return _QZV_ERROR(QZV_FAULT, "the robot has no joints");
  if (rd.links.size() < static_cast<std::size_t>(n) + 1)
    return _QZV_ERROR(QZV_FAULT, "{:d} link records for {:d} joints", rd.links.size(), n);
  const auto& jp = rd.system_robot_cfg.m_jointParams;
  if (jp.size() < static_cast<std::size_t>(n))
    return _QZV_ERROR(QZV_FAULT, "arm driver parameters of {:d} joints for {:d} joints", jp.size(), n);
  return armlink::checkSpringConstants(rd, n);
}

// Prepares everything in an order where later steps use earlier ones, and returns at the first
// failure. Steps already completed are not undone here.
QzvSt ZarnikBotMiddleware1::init(const QzvRobotData& robotData) {
  auto* device = dynamic_cast<Middleware1Device*>(m_internalDevice.get());
  _QZV_ASSERT(device != nullptr, "the internal device is not a Middleware1Device");
  // The device is given the addresses of the two messages that the read and write steps also use.
  QzvSt st = device->init(&m_armCommand, &m_armState);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Done before the base class and the comm node are started, so bad robot data is refused early.
  if ((st = checkRobotData(robotData)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = RobotInterface::init(robotData)) != QZV_OK) return _QZV_ERROR(st, "failed to initialize the robot interface");
  if ((st = m_velocities.init(robotData.dof)) != QZV_OK) return _QZV_ERROR(st);
  const int n = robotData.dof;
  // Milliseconds to nanoseconds: a timeout of 20 ms becomes 20,000,000, the unit in which
  // stepReadState measures the silence.
  m_armStateTimeoutNs = static_cast<std::int64_t>(robotData.arm_state_timeout_ms * 1e6);
  if ((st = m_comm.init(robotData.serial_num, n)) != QZV_OK) return _QZV_ERROR(st, "failed to start the arm comm node");
  // Uses m_robotData for the LED duties and the tool load, so that pointer must be set by now.
  if ((st = initArmCmd(n)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_router->configure(robotData.inhand_router)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_router->start(false)) != QZV_OK) return _QZV_ERROR(st, "failed to start the in-hand router");
  // One entry per joint; requestInternalSensorInfo refuses to work if this size differs from the
  // joint count of the arm state.
  m_lastChannelA.assign(static_cast<std::size_t>(n), 0u);
  m_lastChannelB.assign(static_cast<std::size_t>(n), 0u);
  m_torqueResidual = Eigen::VectorXd::Zero(n);
  if (robotData.force_sensor.enable)
    m_armCommand.mutable_ft_sensor()->set_disable_temperature_compensation(!robotData.force_sensor.enable_temp_comp);
  if ((st = initPowerOnConfirm()) != QZV_OK) return _QZV_ERROR(st);
  // What a category-0 stop needs on the control cycle: room for the longest text
  // and the CAT0 records, each with that room.
  const std::size_t textSize = SafetyBoardErrorReader::maxErrorMessageSize();
  m_errorMessage.reserve(textSize);
  // A repeated init keeps the existing post and does not register another one for the same event.
  if (m_cat0Post == nullptr) {
    m_cat0Post = Singleton<QzvEventQueue>::instance()->addCyclePost(k_eventIdLogCAT0, [textSize] {
      auto e = std::make_shared<EventLogCAT0>(std::string());
      // Reserved in the factory, so that assigning the text in updateHardwareState fits the
      // storage the event already has.
      e->m_errorMessage.reserve(textSize);
      return e;
    });
    if (m_cat0Post == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to prepare the CAT0 record");
  }
  return QZV_OK;
}

QzvSt ZarnikBotMiddleware1::initArmCmd(int n) {
  // Clearing first keeps the count at n when init runs again; stepWriteCommand sends nothing if
  // the count differs from the number of joints.
  m_armCommand.clear_joint();
  for (int i = 0; i < n; ++i) m_armCommand.add_joint();
  const auto& duty = m_robotData->controlbox_led_duty_cycle;
  msg::UserBoardEthercatWrite* ub = m_armCommand.mutable_user_board();
  // The duty cycles are stored in the order white, red, green, blue.
  ub->set_led_w(armlink::ledDuty(duty[0]));
  ub->set_led_r(armlink::ledDuty(duty[1]));
  ub->set_led_g(armlink::ledDuty(duty[2]));
  ub->set_led_b(armlink::ledDuty(duty[3]));
  const QzvSt st = setToolInfoForArmDriver();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Copies the load and tool centre point of the current flange tool into the command. Called at
// init and after a tool change; if the load can't be determined, the previous tool data stays in
// the message.
QzvSt ZarnikBotMiddleware1::setToolInfoForArmDriver() {
  _QZV_ASSERT(m_robotData != nullptr, "m_robotData != nullptr");
  double m = 0.0;
  Eigen::Vector3d com, tcp;
  if (const QzvSt st = armlink::flangeToolLoad(*this, &m, &com, &tcp); st != QZV_OK) return st;
  msg::ArmTool* t = m_armCommand.mutable_tool();
  t->set_mass(static_cast<float>(m));
  t->set_com_x(static_cast<float>(com.x()));
  t->set_com_y(static_cast<float>(com.y()));
  t->set_com_z(static_cast<float>(com.z()));
  t->set_tcp_x(static_cast<float>(tcp.x()));
  t->set_tcp_y(static_cast<float>(tcp.y()));
  t->set_tcp_z(static_cast<float>(tcp.z()));
  return QZV_OK;
}

// The marker counts only when it is helmsman's own: a plain file of this user with
// one name, opened without following a link. Whatever else holds its name in the
// shared folder was left by someone else and is ignored with a warning: the
// confirmation is sent as on the first start of a boot (the name being taken, no
// marker of ours can be made, so a later start of this boot sends it again).
QzvSt ZarnikBotMiddleware1::initPowerOnConfirm() {
  const std::string path = powerOnMarkerPath();
  auto ownMarker = [&path](std::string* why) {
    // Opening is only a test of ownership, so the descriptor is closed at once and the content is
    // not read.
    const int fd = filesystem::_OpenOwnPlainFile(path, why);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  };
  // Nothing is sent here. This loads the pulse that getEStopConfirmation consumes cycle by cycle,
  // and arms the repeated offers made while the board stays in its start-up state.
  auto sendConfirmation = [this] {
    m_powerOnPulse.store(0xFFFF);
    m_powerOnArmed = true;
    m_powerOnPause = 0;
  };
  std::string why;
  if (ownMarker(&why)) {
    _QZV_INFO("Already triggered PowerOn confirmation");
    return QZV_OK;
  }
  // Relies on errno as the failed ownMarker left it, so no call that may change errno can be
  // placed in between. ENOENT means that no marker exists yet; any other value means the name is
  // there but unusable or could not be examined.
  if (errno != ENOENT) {
    _QZV_WARNING_UI("the power-on confirmation marker {} is ignored: {}; the power-on confirmation is sent", path, why);
    sendConfirmation();
    return QZV_OK;
  }
  // Runs between the look and the creation, the moment at which another process could take the
  // name.
  if (m_powerOnMarkerHook) m_powerOnMarkerHook();
  // The name may have been taken since the look: only a new file of ours is made, never
  // anything through a link or into a file that came meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Saved at once, because ownMarker and the logging below may overwrite errno.
    const int err = errno;
    if (err == EEXIST && ownMarker(&why)) {  // another start of ours made it meanwhile
      _QZV_INFO("Already triggered PowerOn confirmation");
      return QZV_OK;
    }
    _QZV_WARNING_UI("cannot create the power-on confirmation marker {}: {}; the power-on confirmation is sent", path,
                    err == EEXIST ? why : std::string(std::strerror(err)));
    sendConfirmation();
    return QZV_OK;
  }
  const bool written = ::write(fd, "1", 1) == 1;
  ::close(fd);
  // A failed write is only a warning, since ownMarker tests the file and not its content; the
  // confirmation is sent either way.
  if (!written) _QZV_WARNING("failed to write the power-on confirmation marker {}", path);
  sendConfirmation();
  return QZV_OK;
}

// Confirms a switch between manual and automatic by a pulse spread over several cycles. Going to
// automatic also needs switchToAutoAllowed; going back to manual does not.
QzvSt ZarnikBotMiddleware1::getModeSwitchConfirmation(int current, int requested, bool enablingPressed,
                                                      bool switchToAutoAllowed, bool* confirmed) {
  const int manual = static_cast<int>(OperationMode::MANUAL);
  const int automatic = static_cast<int>(OperationMode::AUTO);
  const bool toAuto = requested == automatic && switchToAutoAllowed && current == manual;
  const bool toManual = current == automatic && requested == manual;
  // Starts a pulse only when none is pending, so a request that stays up does not restart a
  // running one.
  if ((toAuto || toManual) && m_modeSwitchPulse.load() == 0) setModeSwitchConfirmed();
  // While the enabling device is pressed the pulse is held and not consumed, so the confirmation
  // goes out after release.
  if (m_modeSwitchPulse.load() != 0 && !enablingPressed) {
    *confirmed = consumePulse(m_modeSwitchPulse);
  } else {
    *confirmed = false;
  }
  return QZV_OK;
}

// Serves two pulses through one output. The power-on pulse has priority until it is retired; from
// then on only the e-stop pulse is used.
QzvSt ZarnikBotMiddleware1::getEStopConfirmation(bool* confirmed) {
  if (m_powerOnPulseUsed) {
    *confirmed = consumePulse(m_eStopPulse);
    return QZV_OK;
  }
  *confirmed = consumePulse(m_powerOnPulse);
  // While the power-on pulse is still giving its confirmation, neither the pause nor the
  // retirement is considered.
  if (*confirmed) return QZV_OK;
  // The pulse is spent. While the safety board still waits in its start-up
  // state, the arm driver has not taken it: offer it again after a pause (the
  // low cycles give the next offer its edge). Any other state retires it, so a
  // later fault reset only ever uses the e-stop pulse.
  if (!m_powerOnArmed || m_safetyState != static_cast<int>(SafetyBoardState::STARTUP)) {
    // Once set, the branch at the top of this method is taken on later calls and the power-on
    // pulse is no longer looked at.
    m_powerOnPulseUsed = true;
    m_powerOnPause = 0;
    return QZV_OK;
  }
  // Counts the calls that gave no confirmation. The reload happens after this call's result is
  // already false, so the new offer can begin with the next call at the earliest.
  if (++m_powerOnPause >= kPowerOnReofferCycles) {
    m_powerOnPause = 0;
    m_powerOnPulse.store(0xFFFF);
  }
  return QZV_OK;
}

QzvSt ZarnikBotMiddleware1::setErrorMessageToExtInterface(QzvExternalOut* out) {
  out->errorMessage = m_errorMessage;
  return QZV_OK;
}

// Stops at the first joint that is not in normal operation and logs only if that joint reports a
// fault. With no joints the result is true, so the joint count has to be checked elsewhere, as
// stepReadState does.
bool ZarnikBotMiddleware1::checkJointNormalOperation() {
  for (int i = 0; i < m_armState.joint_size(); ++i) {
    const auto sw = m_armState.joint(i).status_word();
    if (sw == msg::JointEthercatRead::STATUS_NORMAL_OPERATION) continue;
    if (sw == msg::JointEthercatRead::STATUS_FAULT) _QZV_ERROR(QZV_FATAL, "A{} triggered fault", i + 1);
    return false;
  }
  return true;
}

// Works out the next hardware status from the command, the safety state and the joints. Error is
// kept until something outside this method changes the status.
QzvRobotHWStatus ZarnikBotMiddleware1::updateHardwareState(QzvRobotHWCmd cmd, QzvRobotHWStatus status) {
  using S = QzvRobotHWStatus;
  // Returning here also means that the category-0 text and record are produced on entry into the
  // error and not again in each following cycle.
  if (status == S::Error) return S::Error;
  S next = status;
  // The category-0 stop overrides the requested command; the normal transitions are considered
  // only in other states.
  if (m_safetyState == static_cast<int>(SafetyBoardState::CAT_0_STOP)) {
    // On the control cycle: the text goes into storage sized at init for the longest
    // one, and the record into an event object made at init.
    m_errorMessage.clear();
    // Uses the safety record copied in this cycle by stepReadState, which must therefore run its
    // safety board step first.
    SafetyBoardErrorReader::appendErrorMessage(m_curSafetyRead, &m_errorMessage);
    _QZV_ERROR_UI(QZV_FATAL,
                  "Robot triggered the following error. Please reboot the system to recover. [error message]: {}\n",
                  m_errorMessage);
    // Read before posting, so that a rise in the count afterwards tells a refusal by the ended
    // event loop from a lack of free records.
    const std::uint64_t refused = m_cat0Post != nullptr ? m_cat0Post->refused() : 0;
    const bool posted = m_cat0Post != nullptr && m_cat0Post->post<EventLogCAT0>([this](EventLogCAT0& e) {
      e.m_errorMessage.assign(m_errorMessage);  // within the capacity reserved at init
    });
    if (!posted && m_cat0Post != nullptr && m_cat0Post->refused() != refused) {
      _QZV_WARNING("the CAT0 record was not posted: the event loop has ended");
    } else if (!posted) {
      _QZV_WARNING("the CAT0 record was not posted: the link has no free record");
    }
    next = S::Error;
  } else {
    next = armlink::nextHardwareState(cmd, status, m_armState.servo_cycle(), m_firstServoCycle, m_jointsOperational,
                                      [this] { return checkJointNormalOperation(); });
  }
  armlink::logHardwareTransition(status, next);
  return next;
}

// Asks the joints for their torque sensor channels in turn, 25 servo cycles per joint, and stores
// values that have changed. The request itself is written to the command and goes out with the
// publish that follows.
QzvSt ZarnikBotMiddleware1::requestInternalSensorInfo(const msg::ArmState& armState, QzvSensorData* sensor) {
  const int n = armState.joint_size();
  // Zero joints are refused first because n is part of the divisor below. The other sizes must
  // agree because one index is used for all of them.
  if (n == 0 || n != sensor->torque_sensor_channel_a.size() || n != sensor->torque_sensor_channel_b.size() ||
      n != m_armCommand.joint_size() || static_cast<std::size_t>(n) != m_lastChannelA.size())
    return _QZV_ERROR(QZV_FAULT, "mismatch in the middleware's joint size vs torque channel's size");
  // Position within a full round over the joints. With 7 joints a round is 175 cycles: cycle 1000
  // gives r = 125 and j = 5, so the request to joint index 5 is raised, and cycle 1001 gives r =
  // 126 and drops it.
  const std::uint64_t r = armState.servo_cycle() % (25u * static_cast<std::uint64_t>(n));
  const int j = static_cast<int>(r / 25u);
  if (r == 25u * static_cast<std::uint64_t>(j)) m_armCommand.mutable_joint(j)->set_sensor_info_request(true);
  if (r == 25u * static_cast<std::uint64_t>(j) + 1u) m_armCommand.mutable_joint(j)->set_sensor_info_request(false);
  const auto& js = armState.joint(j);
  const auto k = static_cast<std::size_t>(j);
  // The last raw values are compared, so the sensor entries are written only when at least one
  // channel differs.
  if (js.torque_sensor_channel_a() != m_lastChannelA[k] || js.torque_sensor_channel_b() != m_lastChannelB[k]) {
    m_lastChannelA[k] = js.torque_sensor_channel_a();
    m_lastChannelB[k] = js.torque_sensor_channel_b();
    sensor->torque_sensor_channel_a[j] = static_cast<double>(m_lastChannelA[k]);
    sensor->torque_sensor_channel_b[j] = static_cast<double>(m_lastChannelB[k]);
  }
  return QZV_OK;
}

// Reads one cycle of the arm into the sensor record. The order matters: the safety check sees the
// sensor values of the previous cycle, the safety state is updated before the confirmations and
// permissions that depend on it, and the joint values come before the velocity and status steps.
// An early return leaves the remaining sensor fields at their old values.
QzvSt ZarnikBotMiddleware1::stepReadState(const QzvActuatorData& actuator, const QzvMultiDeviceParamSet& toolCmds,
                                          const ParamSet& gpioCmds, const QzvObvStateData& obv,
                                          const SystemState& state, QzvUserInputData* userInput, QzvSensorData* sensor,
                                          QzvMultiDeviceParamSet* toolStates, ParamSet* gpioStates,
                                          QzvExternalOut* extOut, QzvExternalIn* extIn) {
  if (sensor == nullptr || userInput == nullptr || m_robotData == nullptr) return QZV_FAULT;
  // Counted before any later return; it drives the limits on repeated messages and the start-up
  // grace.
  ++m_cycle;
  QzvSt st = QZV_OK;
  // 0. The arm driver is lost when, once it has sent arm states, none arrives for the
  // configured time: the hardware is in error (the controller faults) until it is back
  // and the fault is cleared. The takeover's first cycles have a grace (see the header).
  if (const std::int64_t last = m_comm.lastArrivalNs(); last != 0) {
    const std::int64_t now = CommNodeMiddleware1::nowNs();
    // Notes when the first arm state was seen, which is the start of the grace measured in both
    // cycles and time.
    if (m_firstStateNs == 0) {
      m_firstStateNs = now;
      m_firstStateCycle = m_cycle;
    }
    // Any one of the three conditions arms the timeout: the hardware is running, enough cycles
    // have passed, or enough time has passed. Nothing in this step disarms it again.
    if (!m_armStateTimeoutArmed &&
        (sensor->hw_status == QzvRobotHWStatus::Running || m_cycle - m_firstStateCycle >= k_armStateGraceCycles ||
         now - m_firstStateNs >= k_armStateGraceMs * 1000000))
      m_armStateTimeoutArmed = true;
    const std::int64_t silentNs = now - last;
    if (m_armStateTimeoutArmed && silentNs > m_armStateTimeoutNs) {
      // The flag limits the message to one per loss, while the error status below is set again in
      // each silent cycle.
      if (!m_armDriverLost) {
        m_armDriverLost = true;
        (void)_QZV_ERROR_UI(QZV_FAULT, "lost the arm driver: no arm state for {:.1f} ms (limit {:.1f} ms)",
                            static_cast<double>(silentNs) * 1e-6, static_cast<double>(m_armStateTimeoutNs) * 1e-6);
      }
      sensor->hw_status = QzvRobotHWStatus::Error;
      // Withdraws the permission and the brake byte by hand, because the steps that normally
      // derive them are not reached.
      sensor->command_allowed = false;
      sensor->aux_status = 0;
      return QZV_FAULT;
    }
    if (m_armDriverLost) {
      m_armDriverLost = false;
      _QZV_INFO("arm states arrive again");
    }
  }
  // 1. Safety check once the joints are operational.
  if (m_jointsOperational && !runSafetyCheck(*sensor, actuator, obv, state))
    return _QZV_ERROR_REPEATED(m_safetyFailMsgCycle, m_cycle, QZV_FAULT, "safety check failed");

  // 2-3. Newest arm state, one joint record per configured joint.
  m_comm.getArmState(&m_armState);
  const int n = m_robotData->dof;
  // The joint loop indexes the arm state up to n, so a different count must stop the step here.
  if (m_armState.joint_size() != n)
    return _QZV_ERROR_REPEATED(m_jointCountMsgCycle, m_cycle, QZV_FATAL,
                               "arm_state received {:d} joint(s), but the imported xml has {:d}",
                               m_armState.joint_size(), n);

  // 4. Safety board.
  m_curSafetyRead = m_armState.safety_board();
  m_safetyState = static_cast<int>(m_curSafetyRead.system_state());
  // Compared before the next line overwrites the stored state, which still holds the value of the
  // last cycle.
  if (m_safetyState != sensor->safety_state)
    _QZV_INFO_TRANSITION("Safety board state transition [{}] -> [{}]", armlink::safetyStateText(sensor->safety_state),
              armlink::safetyStateText(m_safetyState));
  sensor->safety_state = m_safetyState;
  m_safetyBoardNormal = m_safetyState == static_cast<int>(SafetyBoardState::NORMAL);
  sensor->safety_field_b = static_cast<std::int32_t>(m_curSafetyRead.robot_fault());
  sensor->safety_field_a = static_cast<std::int32_t>(m_curSafetyRead.system_fault());
  // Takes bit 15 alone, so a status word of 0x8000 gives 1. The mode switch confirmation uses this
  // value as the current operation mode.
  sensor->safety_mode_bit = (static_cast<std::uint32_t>(m_curSafetyRead.status_word()) >> 15) & 1u;
  // The brake byte: the safety board holds the brakes released in the states in
  // which it takes joint commands, and engaged (or engaging) in every other.
  sensor->aux_status = commandsAccepted(m_safetyState) ? 1 : 0;

  // 5. Braking board.
  m_brakingStatus = m_armState.braking_board().status_word();
  // Reports the change to 1 and not the lasting condition, so the warning is not repeated in each
  // cycle.
  if (m_brakingStatus == 1 && m_prevBrakingStatus != 1)
    (void)_QZV_ERROR_UI(QZV_FAULT, "WARNING - ABB discharge resistor disconnected");
  m_prevBrakingStatus = m_brakingStatus;

  // 6. Confirmations.
  bool modeSwitch = false;
  bool eStop = false;
  (void)getModeSwitchConfirmation(sensor->safety_mode_bit, userInput->motion_bar.motion_bar_mode,
                                  userInput->motion_bar.is_enabled, userInput->manual_to_auto_allowed, &modeSwitch);
  (void)getEStopConfirmation(&eStop);
  // Both are written in each cycle that gets this far, also when false, because the command
  // message keeps its values between cycles.
  m_armCommand.set_confirm_estop_release(eStop);
  m_armCommand.set_confirm_mode_switch(modeSwitch);

  // 7-8. Joint commands accepted; tools.
  sensor->command_allowed = commandsAccepted(m_safetyState);
  // Decided before stepTools runs, so that nothing this call changes can hide a change of tool.
  const bool toolChanged = toolCmds.m_flangeToolName != m_curToolName || toolCmds.m_tcpIndex != m_curTcpIndex;
  // A device in fault fails this step once the rest of the state is read.
  const QzvSt toolSt = stepTools(toolCmds, SensorData{sensor->command_allowed}, toolStates);
  // Without m_toolFaultRaised the step ends at once. With it the remaining state is still read,
  // and the tool's error is returned at the end.
  if (toolSt != QZV_OK && !m_toolFaultRaised) return _QZV_ERROR(toolSt);
  if (toolChanged && (st = setToolInfoForArmDriver()) != QZV_OK) return _QZV_ERROR(st);

  // 9-13. Digital IO.
  const std::uint32_t din = m_armState.user_board().digital_in();
  // Input k is bit k: 0x5 sets entries 0 and 2 to 1 and the other fourteen to 0.
  for (std::size_t k = 0; k < 16; ++k) m_digitalIn[k] = static_cast<std::uint16_t>((din >> k) & 1u);
  std::uint32_t dout = 0;
  // An IO provider in fault fails this step once the rest of the state is read.
  const QzvSt ioSt = armlink::stepDigitalIo(*this, gpioCmds, *sensor, state, obv, gpioStates, *userInput, &dout);
  // Same rule as for the tools: a raised IO fault is carried to the end. The outputs gathered so
  // far are then still put into the command.
  if (ioSt != QZV_OK && !m_ioFaultRaised) return _QZV_ERROR(ioSt);
  m_armCommand.mutable_user_board()->set_digital_out(dout);

  // 14. Joints.
  armlink::sizeJointVectors(*sensor, n);
  const auto& sys = m_robotData->system_robot_cfg.m_jointParams;
  for (int i = 0; i < n; ++i) {
    const auto& js = m_armState.joint(i);
    // Link record 0 comes before the first joint, so joint i belongs to record i + 1.
    const auto& link = m_robotData->links[static_cast<std::size_t>(i) + 1];
    const double o = link.jointOffset;
    const double dj = link.jointDirection;
    const double dt = link.torqueDirection;
    const double K = sys[static_cast<std::size_t>(i)].springConstant;
    // Joints without a fit use default parameters, and joints without a torque offset use 0, so
    // shorter lists are allowed.
    const SineFitParams fit =
        static_cast<std::size_t>(i) < obv.link_encoder_fit.size() ? obv.link_encoder_fit[static_cast<std::size_t>(i)]
                                                                  : SineFitParams();
    const double offset = i < obv.jnt_torque_offsets.size() ? obv.jnt_torque_offsets[i] : 0.0;
    const double lp = dj * js.link_position() + o;
    // The correction is evaluated at the position already turned and shifted. With direction -1,
    // offset 0.1 and a raw 0.4, lp is -0.3 and the correction at -0.3 is added.
    sensor->link_positions[i] = lp + getEccentricityCorrection(fit, lp);
    sensor->motor_positions[i] = dj * js.motor_position() + o;
    // The offset is removed after the direction is applied: direction -1, raw 10 and offset 0.5
    // give -10.5. The write step adds it back before applying the direction.
    sensor->joint_torques[i] = dt * js.torque() - offset;
    sensor->joint_torque_derivatives[i] = dt * js.torque_dot();
    // Called after the motor position and torque of joint i are stored, as it is handed the sensor
    // record together with the spring constant.
    armlink::springJointPosition(K, i, *sensor, m_torqueResidual[i]);
    // Raw velocities are collected for all joints first; m_velocities.run processes them after the
    // loop.
    m_velocities.rawMotorVel[i] = dj * js.motor_velocity();
    m_velocities.linkVel[i] = dj * js.link_velocity();
    sensor->motor_currents[i] = dt * js.motor_current();
    sensor->motor_temperatures[i] = js.motor_temperature();
    sensor->mcu_temperatures[i] = js.mcu_temperature();
    sensor->joint_friction_torques[i] = dt * js.estimated_friction();
  }

  // 15-16. Velocities and accelerations.
  if ((st = m_velocities.run(*m_robotData, n, *sensor)) != QZV_OK) return _QZV_ERROR(st);

  // 17. Servo cycle.
  const std::uint64_t d = m_armState.servo_cycle() - sensor->servo_cycle;
  // A difference of 0 means the same arm state was read again and 1 means the next one, so neither
  // warns. From 1000 to 1003 the difference is 3. The unsigned result also becomes large, and
  // warns, if the counter goes back.
  if (d > 1) _QZV_WARNING_REPEATED(m_missedMsgCycle, m_cycle, "missed cycle {}", d);
  sensor->servo_cycle = m_armState.servo_cycle();
  // One servo cycle counts as a millisecond, so cycle 2500 is time 2.5 s.
  sensor->time = static_cast<double>(sensor->servo_cycle) * 0.001;

  // 18. Force/torque sensor.
  if (m_robotData->force_sensor.enable) {
    // Starts at zero so that a force or torque vector of the wrong size contributes zeros; the
    // wrench is published all the same.
    Eigen::Matrix<double, 6, 1> w = Eigen::Matrix<double, 6, 1>::Zero();
    const auto& ft = m_armState.ft_sensor();
    if (ft.force_size() == 3) {
      for (int k = 0; k < 3; ++k) w[k] = ft.force(k);
    } else {
      _QZV_INTERVAL_WARNING(1000, 1.0, "The force vector size of 6DOFs sensor is not 3");
    }
    if (ft.torque_size() == 3) {
      for (int k = 0; k < 3; ++k) w[3 + k] = ft.torque(k);
    } else {
      _QZV_INTERVAL_WARNING(1000, 1.0, "The torque vector size of 6DOFs sensor is not 3");
    }
    if ((st = armlink::publishWrench(*m_robotData, obv, w, *sensor)) != QZV_OK) return _QZV_ERROR(st);
  }

  // 19. Safety input.
  armlink::publishSafetyInputs(static_cast<std::uint32_t>(m_curSafetyRead.safety_input()), "safety_input",
                               m_lastSafetyInput, *sensor);

  // 20-22. Motion bar, hardware status, external interface.
  if ((st = armlink::stepStatusAndInterface(*this, actuator.hw_cmd, state, userInput, sensor, extOut, extIn)) != QZV_OK)
    return _QZV_ERROR(st);

  // 23. In-hand router.
  m_router->setCommand(m_armState.user_board().wifi_switch() != 0 ? InhandRouter::EnableWlan : InhandRouter::DisableWlan);

  // 24. Missed commands.
  armlink::countMissedCommands(*this, *sensor, m_cmdStateServoCycle);

  // 25.
  m_prevSafetyState = m_safetyState;
  m_prevSafetyRead = m_curSafetyRead;
  // Reports a fault that was carried along, the tools before the IO. If both are in fault, only
  // the tool's status is returned.
  return toolSt != QZV_OK ? toolSt : ioSt;  // a device in fault
}

// Marks the end as planned; the mark goes out with the next command that stepWriteCommand
// publishes. The result tells whether the driver is present and in a state that takes commands.
bool ZarnikBotMiddleware1::endArm() {
  m_plannedEnd = true;
  return !m_armDriverLost && commandsAccepted(m_safetyState);
}

// Builds and publishes the command for the arm state last read. An error return comes before the
// publish, so a rejected record is not sent.
QzvSt ZarnikBotMiddleware1::stepWriteCommand(const QzvActuatorData& a, const QzvObvStateData& obv,
                                             QzvSensorData* sensor) {
  if (sensor == nullptr || m_robotData == nullptr) return QZV_FAULT;
  const int n = m_robotData->dof;
  // All vectors are checked before the message is touched, because the loop below indexes them up
  // to n.
  for (const Eigen::VectorXd* v : {&a.joint_torque_cmd, &a.torque_part_1, &a.torque_part_2, &a.torque_part_3,
                                   &a.feedforward_torques, &a.desired_joint_positions, &a.desired_joint_velocities,
                                   &a.led_brightness}) {
    if (v->size() < n)
      return _QZV_ERROR_REPEATED(m_actuatorMsgCycle, m_cycle, QZV_FAULT,
                                 "the actuator record holds {:d} joint values, the arm has {:d} joints; no command sent",
                                 v->size(), n);
  }
  if (a.ctrl_modes.size() < static_cast<std::size_t>(n) || m_armCommand.joint_size() != n)
    return _QZV_ERROR_REPEATED(m_actuatorMsgCycle, m_cycle, QZV_FAULT,
                               "the actuator record holds {:d} control modes, the arm has {:d} joints; no command sent",
                               a.ctrl_modes.size(), n);
  const auto hw = sensor->hw_status;
  // In any other hardware status the joints are told to hold, whatever control mode is requested.
  const bool active = hw == QzvRobotHWStatus::Running || hw == QzvRobotHWStatus::Stopped;
  const bool apply = modesApplied(m_safetyState);
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const auto& link = m_robotData->links[k + 1];
    const double o = link.jointOffset;
    const double dj = link.jointDirection;
    const double dt = link.torqueDirection;
    const double offset = i < obv.jnt_torque_offsets.size() ? obv.jnt_torque_offsets[i] : 0.0;
    const QzvCtrlModeCmd mode = a.ctrl_modes[k];
    double tau = 0.0;
    double phi = 0.0;
    // Here the torque is the sum of three parts, and the feedforward is passed separately. The
    // other modes take the single commanded torque and leave phi at 0.
    if (mode == QzvCtrlModeCmd::CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE) {
      tau = dt * (a.torque_part_1[i] + a.torque_part_2[i] + a.torque_part_3[i] + offset);
      phi = dt * a.feedforward_torques[i];
    } else {
      // Inverse of the reading: with direction -1 and offset 0.5, a commanded -10.5 becomes -1 *
      // (-10.5 + 0.5) = 10.
      tau = dt * (a.joint_torque_cmd[i] + offset);
    }
    msg::JointCommand* jc = m_armCommand.mutable_joint(i);
    if (!active) {
      // When the hardware is active but modesApplied is false, neither branch runs and the joint
      // keeps the control setting already in the message.
      jc->set_hold_position(true);
    } else if (apply) {
      switch (mode) {
        case QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE:
        case QzvCtrlModeCmd::CMD_CTRL_POS_SIM:
          jc->mutable_open_loop_torque_control()->set_torque_desired(static_cast<float>(tau));
          break;
        case QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE:
        case QzvCtrlModeCmd::CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE: {
          auto* c = jc->mutable_close_loop_torque_control();
          c->set_torque_desired(static_cast<float>(tau));
          c->set_feedforward_torque(static_cast<float>(phi));
          break;
        }
        case QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR: {
          const SineFitParams fit = k < obv.link_encoder_fit.size() ? obv.link_encoder_fit[k] : SineFitParams();
          const double qd = a.desired_joint_positions[i];
          auto* p = jc->mutable_position_control();
          // Takes the offset and correction off again before applying the direction. With
          // direction -1, offset 0.1 and no correction, a desired -0.3 becomes -1 * (-0.3 - 0.1) =
          // 0.4. The correction is taken at the desired position, while reading takes it at the
          // uncorrected measured one, so the two match closely only for a small correction.
          p->set_position_desired(static_cast<float>(dj * (qd - o - getEccentricityCorrection(fit, qd))));
          p->set_velocity_desired(static_cast<float>(dj * a.desired_joint_velocities[i]));
          p->set_torque_desired(static_cast<float>(tau));
          p->set_collocated_control(false);
          break;
        }
        case QzvCtrlModeCmd::CMD_CTRL_HOLD: jc->set_hold_position(true); break;
        case QzvCtrlModeCmd::CMD_CTRL_DECELERATION:
          jc->mutable_deceleration_control()->set_feedforward_torque(static_cast<float>(tau));
          break;
        // Returning inside the loop leaves the joints before i already changed in the message, but
        // nothing is published in this call.
        default: {
          const std::string_view name = _EnumName(QzvCtrlModeCmdName, mode);
          return _QZV_ERROR(QZV_FAULT, "joint[{:d}] did not specify the action for the control mode [{:s}]", i,
                            name.empty() ? std::to_string(static_cast<int>(mode)) : std::string(name));
        }
      }
    }
    jc->set_brightness_desired(brightness(a.led_brightness[i]));
  }
  QzvSt st = QZV_OK;
  // Must come before the publish, since it raises or drops the request flag in the same command.
  if (a.sensor_info_request && (st = requestInternalSensorInfo(m_armState, sensor)) != QZV_OK) return _QZV_ERROR(st);
  m_armCommand.set_planned_end(m_plannedEnd);
  // Returns the number of the arm state this command answers. The copy kept below is what the next
  // read step passes to the count of missed commands.
  m_armCommand.set_servo_cycle(m_armState.servo_cycle());
  m_cmdStateServoCycle = static_cast<std::uint32_t>(m_armState.servo_cycle());
  // Done before publishing, so that gripper data written to the wrist board part travels in this
  // command and not the next.
  if ((st = m_internalDevice->exchangeZarnikGripperData()) != QZV_OK) return _QZV_ERROR(st);
  m_comm.publishArmCommand(m_armCommand);
  return QZV_OK;
}

}  // namespace qzv
