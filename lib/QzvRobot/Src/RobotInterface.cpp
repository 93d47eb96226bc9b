/*
 * Provides what robots share whatever their hardware: it creates the configured devices, steps
 * tools and external interface, and supervises speed, torque, position and payload. init() builds
 * the devices in a fixed order and then the filters of the safety check. In a cycle,
 * runSafetyCheck() first updates these filters and then compares their output with the limits for
 * the current state, while stepTools() and stepExternalInterface() exchange commands and states
 * with the devices. The devices hold pointers to the digital images and PROFINET records kept
 * here, which is why they are released explicitly in the destructor.
 */
#include "RobotInterface.h"

#include <cmath>

#include "RepeatedMsg.h"

namespace qzv {

namespace {
constexpr double k_radToDeg = 57.29577951308232;
// Measured values are compared at a resolution of 1e-4 (0.1 mm/s, 0.1 mrad/s,
// 0.1 mN m): 0.25004 m/s passes a 0.25 m/s limit, 0.25006 m/s does not.
double roundCmp(double v) { return std::round(v * 10000.0) / 10000.0; }
// Selects the manual_ limits in runSafetyCheck(). A state that is not listed here is checked
// against the automatic limits.
bool isManualState(SystemState s) {
  return s == SystemState::STOPPED_MANUAL || s == SystemState::WORKING_MANUAL_EXECUTE ||
         s == SystemState::FREEDRIVE_MANUAL || s == SystemState::RECOVERY;
}
}  // namespace

RobotInterface::~RobotInterface() {
  // Devices first, in list order, then motion bar, external interface and bridge.
  for (auto& t : m_tools) t.reset();
  // The loop above fixes the order of destruction, which clear() alone would leave open.
  m_tools.clear();
  m_gpios.clear();
  m_motionBar.reset();
  m_externalInterface.reset();
  // Comes last because initTool() gave the tools this pointer.
  m_internalDevice.reset();
}

// Keeps the address of robotData, which must outlive this object. It stops at the first failure;
// devices created until then stay until the destructor runs.
QzvSt RobotInterface::init(const QzvRobotData& robotData) {
  m_robotData = &robotData;
  QzvSt st = QZV_OK;
  if ((st = initTool()) != QZV_OK) return _QZV_ERROR(st, "failed to initialize the tools");
  if ((st = initGPIO()) != QZV_OK) return _QZV_ERROR(st, "failed to initialize the io devices");
  if ((st = initMotionBar()) != QZV_OK) return _QZV_ERROR(st, "failed to initialize the motion bar");
  if ((st = initExternalInterface()) != QZV_OK) return _QZV_ERROR(st, "failed to initialize the external interface");

  const int n = robotData.dof;
  if (n < 0) return _QZV_ERROR(QZV_FAULT, "negative joint count {:d}", n);
  m_jntVelFiltered = Eigen::VectorXd::Zero(n);
  m_jntTorqueFiltered = Eigen::VectorXd::Zero(n);
  m_jntVelFilters.assign(static_cast<std::size_t>(n), LpfButterworth<double>());
  m_jntTorqueFilters.assign(static_cast<std::size_t>(n), LpfButterworth<double>());
  // Entry 0 is the linear and entry 1 the angular speed of the TCP, each reduced to its magnitude
  // before filtering.
  m_tcpSpeedFiltered = Eigen::VectorXd::Zero(2);
  m_tcpSpeedFilters.assign(2, LpfButterworth<double>());
  // All filters get the same cutoff and order, so speeds and torques reach the comparison with the
  // same delay.
  for (auto* list : {&m_jntVelFilters, &m_jntTorqueFilters, &m_tcpSpeedFilters}) {
    for (auto& f : *list) {
      if ((st = f.init(CutoffFreqType::FREQ_10, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
    }
  }
  return QZV_OK;
}

// The tools receive m_internalDevice as it is at this moment, so a derived robot that uses a
// bridge has to create it before calling init().
QzvSt RobotInterface::initTool() {
  if (m_robotData == nullptr) return QZV_FAULT;
  if (m_robotData->tools.empty()) {
    _QZV_INFO("did not specify any tool");
    return QZV_OK;
  }
  static const DeviceFactory factory;
  for (const QzvDeviceParams& tool : m_robotData->tools) {
    std::unique_ptr<QzvDeviceBase> dev = factory.createDevice(tool.m_toolType);
    if (!dev) return QZV_FAULT;
    const QzvSt st = dev->init(tool, m_internalDevice.get(), simulated());
    if (st != QZV_OK) return _QZV_ERROR(st, "failed to initialize the tool [{:s}]", tool.m_toolName);
    // Added only after a successful init(), so stepTools() never meets a device that is not
    // initialized. The order of the configuration is kept.
    m_tools.push_back(std::move(dev));
  }
  return QZV_OK;
}

QzvSt RobotInterface::initGPIO() {
  if (m_robotData == nullptr) return QZV_FAULT;
  static const GPIOFactory factory;
  for (const QzvGPIOParams& gpio : m_robotData->gpios) {
    if (!gpio.enable) continue;
    std::unique_ptr<GPIOBase> dev = factory.create(gpio.type);
    if (!dev) return QZV_FAULT;
    // The enabled providers all work on the same images and PROFINET records, which are also
    // passed to the external interface.
    const QzvSt st = dev->init(gpio, simulated(), &m_digitalIn, &m_digitalOut, &m_profinetCmd, &m_profinetState);
    if (st != QZV_OK) return _QZV_ERROR(st, "failed to initialize the io device [{:s}]", gpio.name);
    m_gpios.push_back(std::move(dev));
  }
  return QZV_OK;
}

QzvSt RobotInterface::initMotionBar() {
  if (m_robotData == nullptr) return QZV_FAULT;
  static const MotionBarFactory factory;
  bool failed = false;
  m_motionBar = factory.createMotionBar(m_robotData->motion_bar, &failed);
  if (failed) return QZV_FAULT;
  if (!m_motionBar) return QZV_OK;
  // The bar is given the digital images before start() puts it to work.
  QzvSt st = m_motionBar->initGPIO(&m_digitalIn, &m_digitalOut);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to initialize the motion bar's io");
  if ((st = m_motionBar->start()) != QZV_OK) return _QZV_ERROR(st, "failed to start the motion bar");
  return QZV_OK;
}

QzvSt RobotInterface::initExternalInterface() {
  if (m_robotData == nullptr) return QZV_FAULT;
  const auto& cfg = m_robotData->external_interface;
  if (!cfg.enabled || cfg.interfaceType < 0) {
    _QZV_INFO("did not specify any external interface");
    return QZV_OK;
  }
  static const InterfaceFactory factory;
  // A number beyond the name table is turned into digits, so the error from createInterface()
  // still shows which type was configured.
  const std::string name = static_cast<std::size_t>(cfg.interfaceType) < ExternalInterfaceTypeName.size()
                               ? std::string(ExternalInterfaceTypeName[static_cast<std::size_t>(cfg.interfaceType)])
                               : std::to_string(cfg.interfaceType);
  m_externalInterface = factory.createInterface(name);
  if (!m_externalInterface) return QZV_FAULT;
  const QzvSt st = m_externalInterface->init(cfg, simulated(), &m_digitalIn, &m_digitalOut,
                                             static_cast<std::uint32_t>(m_robotData->dof), m_robotData->robot_name,
                                             &m_profinetCmd, &m_profinetState, m_robotData->tools);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to initialize the external interface [{:s}]", name);
  return QZV_OK;
}

// Copies the flange tool name and TCP index from the command to the state and to the current
// selection, then steps the devices in list order. QZV_FAULT can mean a failed step or a device in
// fault; m_toolFaultRaised tells which.
QzvSt RobotInterface::stepTools(const QzvMultiDeviceParamSet& toolCmds, const SensorData& sensorData,
                                QzvMultiDeviceParamSet* toolStates) {
  if (toolStates == nullptr) return _QZV_ERROR(QZV_FAULT, "no tool state set");
  toolStates->m_flangeToolName = toolCmds.m_flangeToolName;
  toolStates->m_tcpIndex = toolCmds.m_tcpIndex;
  if (m_curToolName != toolStates->m_flangeToolName) m_curToolName = toolStates->m_flangeToolName;
  m_curTcpIndex = toolStates->m_tcpIndex;
  // Cleared before the first device is stepped, so the flag speaks only of this cycle.
  m_toolFaultRaised = false;
  for (auto& dev : m_tools) {
    // Both sets must already hold an entry under the device's name. find() makes a missing one an
    // error instead of silently adding an empty entry.
    const auto cmd = toolCmds.m_devices.find(dev->name());
    const auto state = toolStates->m_devices.find(dev->name());
    if (cmd == toolCmds.m_devices.end() || state == toolStates->m_devices.end())
      return _QZV_ERROR(QZV_FAULT, "tool [{:s}] has no command or state parameters", dev->name());
    const QzvSt st = dev->step(cmd->second, sensorData, &state->second);
    if (st != QZV_OK) return _QZV_ERROR(st, "failed to step the tool [{:s}]", dev->name());
    // A device whose peer cannot be trusted is a hardware fault for as long as
    // it lasts, reported once when it begins and once when it ends; the other
    // devices are still stepped.
    const char* fault = dev->fault();
    if (dev->takeFaultChange()) {
      if (fault != nullptr) {
        (void)_QZV_ERROR_UI(QZV_FAULT, "device [{:s}] is in fault: {:s}", dev->name(), fault);
      } else {
        _QZV_INFO("device [{:s}] is back in order", dev->name());
      }
    }
    // Set in each cycle in which the fault lasts, while the messages above come only with a
    // change.
    if (fault != nullptr) m_toolFaultRaised = true;
  }
  return m_toolFaultRaised ? QZV_FAULT : QZV_OK;
}

// The negated value of the fitted curve, so adding it to a reading cancels the fitted error.
// Amplitude 0.002, phase 0 and offset 0.001 give -0.003 at x = pi/2.
double RobotInterface::getEccentricityCorrection(const SineFitParams& p, double x) {
  return -(p.amplitude * std::sin(x + p.phase)) - p.offset;
}

// Null means that no entry carries the current name; detectOverload() then counts a tool mass of
// 0.
const QzvDeviceParams* RobotInterface::getFlangeToolParams() const {
  _QZV_ASSERT(m_robotData != nullptr, "the robot data is not set");
  for (const auto& t : m_robotData->tools) {
    if (t.m_toolName == m_curToolName) return &t;
  }
  return nullptr;
}

// Each call shifts one bit out, so the highest set bit fixes how often the pulse reads as true:
// 0x0007 gives three times (7, 3, 1) and 0x0008 four times (8, 4, 2, 1).
bool RobotInterface::consumePulse(std::atomic<std::uint16_t>& pulse) {
  const std::uint16_t v = pulse.load();
  if (v == 0) return false;
  pulse.store(static_cast<std::uint16_t>(v >> 1));
  return true;
}

// Debounces the confirmation. With a step of 1, the call that sees the change to on sets the count
// to 0, and the 20th unchanged call after it reaches 20, passes the limit of 19 and confirms.
void RobotInterface::stepExternalConfirm(std::uint8_t confirmByte) {
  m_extConfirmCur = confirmByte;
  if (m_extConfirmCur != m_extConfirmLast) {
    m_extConfirmLast = m_extConfirmCur;
    m_extConfirmCount = 0;
    m_extConfirmCounting = true;
    return;
  }
  // Counting stays off after a confirmation until the byte changes, so a request that is held on
  // does not confirm again.
  if (!m_extConfirmCounting) {
    m_extConfirmCount = 0;
    return;
  }
  // A change to off also starts counting, but a byte of 0 never adds to the count.
  if (m_extConfirmCur == 0) return;
  m_extConfirmCount += m_extConfirmStep;
  if (m_extConfirmCount > 19) {
    m_extConfirmCounting = false;
    setEStopConfirmed();
  }
}

// The out record is filled before the interface is stepped, so the peer gets the values of this
// cycle. The request in the in record is evaluated only after that step.
QzvSt RobotInterface::stepExternalInterface(QzvExternalOut* out, QzvExternalIn* in, QzvSensorData* sensor,
                                            const SystemState& state) {
  if (out == nullptr || in == nullptr || sensor == nullptr) return _QZV_ERROR(QZV_FAULT, "missing record");
  out->linkPosition = sensor->joint_positions;
  out->motorPosition = sensor->motor_positions;
  out->linkVelocity = sensor->link_velocities;
  out->motorVelocity = sensor->joint_velocities;
  out->jointTorque = sensor->joint_torques;
  out->jointTorqueDot = sensor->joint_torque_derivatives;
  out->time = sensor->time;
  out->robotIfFlag = m_safetyBoardNormal;
  out->faultState = state == SystemState::FAULT || sensor->hw_status == QzvRobotHWStatus::Error;
  out->motorOn = sensor->command_allowed;
  // Without an interface the in record stays as the caller passed it, and its motor-on request is
  // still evaluated below.
  if (m_externalInterface) {
    const QzvSt st = m_externalInterface->step(out, in);
    if (st != QZV_OK) return _QZV_ERROR(st, "failed to step the external interface");
  }
  // The external e-stop release confirmation is the motor-on request: a
  // change to on, held for 20 cycles, confirms once.
  stepExternalConfirm(in->cmdMotorOn ? 1 : 0);
  return QZV_OK;
}

// Each call advances the filters by one sample, so it belongs exactly once in a cycle. The first
// three entries of tcp_vel are linear, the last three angular.
QzvSt RobotInterface::runSafetyCheckLpf(const QzvSensorData& sensor, const QzvObvStateData& obv) {
  const double lin = obv.tcp_vel.head<3>().norm();
  const double ang = obv.tcp_vel.tail<3>().norm();
  if (m_tcpSpeedFilters.size() != 2) return _QZV_ERROR(QZV_FAULT, "safety filters are not initialized");
  QzvSt st = m_tcpSpeedFilters[0].run(lin, m_tcpSpeedFiltered[0]);
  if (st == QZV_OK) st = m_tcpSpeedFilters[1].run(ang, m_tcpSpeedFiltered[1]);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const auto n = static_cast<Eigen::Index>(m_jntVelFilters.size());
  // Longer records are accepted and their extra entries ignored; shorter ones would be read past
  // their end in the loop below.
  if (sensor.joint_velocities.size() < n || sensor.joint_torques.size() < n)
    return _QZV_ERROR(QZV_FAULT, "sensor record holds {:d} joint velocities and {:d} torques for {:d} joints",
                      sensor.joint_velocities.size(), sensor.joint_torques.size(), n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    st = m_jntVelFilters[k].run(sensor.joint_velocities[i], m_jntVelFiltered[i]);
    if (st == QZV_OK) st = m_jntTorqueFilters[k].run(sensor.joint_torques[i], m_jntTorqueFiltered[i]);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Returns true when no limit is exceeded. The checks run in a fixed order and the first hit ends
// them, so at most one cause is reported in a cycle.
bool RobotInterface::runSafetyCheck(const QzvSensorData& sensor, const QzvActuatorData& actuator,
                                    const QzvObvStateData& obv, const SystemState& state) {
  if (runSafetyCheckLpf(sensor, obv) != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "failed to filter the safety check's signals");
    return false;
  }
  // In FAULT no limit is checked. The filters have already run above, so the first check
  // afterwards starts from current values and not from those before the fault.
  if (state == SystemState::FAULT) return true;
  if (detectOverload(sensor, obv, state)) return false;

  const QzvRobotData& rd = *m_robotData;
  const bool manual = isManualState(state);
  const double tcpLim = manual ? rd.manual_tcp_speed_limit : rd.auto_tcp_speed_limit;
  const double tcpAngLim = manual ? rd.manual_tcp_angular_speed_limit : rd.auto_tcp_angular_speed_limit;
  const Eigen::VectorXd& jntLim = manual ? rd.manual_joint_speed_limits : rd.auto_joint_speed_limits;
  // The checks below share this counter. If a different limit is exceeded in the very next cycle,
  // that counts as the same run and its message goes through the rate-limited path.
  std::uint64_t& last = m_safetyMsgCycle;
  const std::uint64_t c = m_cycle;

  const double lin = roundCmp(m_tcpSpeedFiltered[0]);
  if (lin > tcpLim) {
    (void)_QZV_ERROR_UI_REPEATED(last, c, QZV_FAULT, "tcp velocity {:.2f} (mm/s) exceeded max velocity limit {:.2f} (mm/s).",
                           lin * 1000.0, tcpLim * 1000.0);
    return false;
  }
  const double ang = roundCmp(m_tcpSpeedFiltered[1]);
  if (ang > tcpAngLim) {
    (void)_QZV_ERROR_UI_REPEATED(
        last, c, QZV_FAULT,
        "current tcp angular velocity {:.2f} (deg/s) exceeded max tcp angular velocity {:.2f} (deg/s).",
        ang * k_radToDeg, tcpAngLim * k_radToDeg);
    return false;
  }
  const Eigen::Index n = m_jntVelFiltered.size();
  // Guards the indexing of jntLim in the loop: too short a list fails the check instead of leaving
  // joints without a limit.
  if (jntLim.size() < n) {
    (void)_QZV_ERROR_UI_REPEATED(last, c, QZV_FAULT, "joint speed limits hold {:d} entries for {:d} joints",
                           jntLim.size(), n);
    return false;
  }
  const bool running = sensor.hw_status == QzvRobotHWStatus::Running;
  for (Eigen::Index i = 0; i < n; ++i) {
    const int jn = static_cast<int>(i) + 1;
    const double v = roundCmp(m_jntVelFiltered[i]);
    if (std::fabs(v) > jntLim[i]) {
      (void)_QZV_ERROR_UI_REPEATED(last, c, QZV_FAULT, "A{:d}, vel= {:.2f} (deg/s) exceeded max joint velocity = {:.2f} (deg/s)",
                             jn, v * k_radToDeg, jntLim[i] * k_radToDeg);
      return false;
    }
    const auto k = static_cast<std::size_t>(i);
    // A joint without a mode counts as open-loop torque: its torque is checked, its position error
    // is not.
    const QzvCtrlModeCmd mode =
        k < actuator.ctrl_modes.size() ? actuator.ctrl_modes[k] : QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE;
    // Joint i belongs to links[i + 1]. A missing link gives a limit of 0, so any torque that does
    // not round to 0 fails the check.
    const double maxTrq = k + 1 < rd.links.size() ? rd.links[k + 1].jointMaxTorque : 0.0;
    const double t = roundCmp(m_jntTorqueFiltered[i]);
    // A joint in deceleration mode is exempt from the torque limit, while its speed was still
    // checked above.
    if (mode != QzvCtrlModeCmd::CMD_CTRL_DECELERATION && std::fabs(t) > maxTrq) {
      (void)_QZV_ERROR_UI_REPEATED(last, c, QZV_FAULT, "A{:d}, torque= {:.2f} (N-m) exceeded max joint torque = {:.2f} (N-m)",
                             jn, t, maxTrq);
      return false;
    }
    // Speed and torque are checked in each hardware state; the position checks below apply only
    // while running.
    if (!running) continue;
    if (i >= sensor.joint_positions.size() || i >= sensor.motor_positions.size()) {
      (void)_QZV_ERROR_UI_REPEATED(last, c, QZV_FAULT, "sensor record holds no position of joint A{:d}", jn);
      return false;
    }
    const double q = sensor.joint_positions[i];
    if (mode == QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR || mode == QzvCtrlModeCmd::CMD_CTRL_POS_SIM) {
      const double lim = mode == QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR ? k_maxPosDiffPosSensor : k_maxPosDiffPosSim;
      // A missing desired position is replaced by the actual one, which makes the error 0 and lets
      // the check pass.
      const double qd = i < actuator.desired_joint_positions.size() ? actuator.desired_joint_positions[i] : q;
      if (std::fabs(qd - q) > lim) {
        (void)_QZV_ERROR_UI_REPEATED(
            last, c, QZV_FAULT,
            "A{:d}, pos = {:.2f} (deg), desired pos = {:.2f} (deg). reached max joint position error = {:f} (deg) ", jn,
            q * k_radToDeg, qd * k_radToDeg, lim * k_radToDeg);
        return false;
      }
    }
    const double m = sensor.motor_positions[i];
    // Compares the two position sources of a joint whatever its control mode, unlike the tracking
    // error above.
    if (std::fabs(q - m) > k_maxPosCrossCheckDiff) {
      (void)_QZV_ERROR_UI_REPEATED(
          last, c, QZV_FAULT,
          "A{:d}, link encoder pos = {:.2f} (deg), motor encoder pos = {:.2f} (deg). reached max cross-check error = {:f} (deg) ",
          jn, q * k_radToDeg, m * k_radToDeg, k_maxPosCrossCheckDiff * k_radToDeg);
      return false;
    }
  }
  return true;
}

// Compares tool weight plus external force with the payload limit, only while the robot is stopped
// and in a posture that passes the tests below. The excess must last more than k_overloadCycles
// cycles in a row; one cycle that fails a condition starts the count again.
bool RobotInterface::detectOverload(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                    const SystemState& state) {
  const bool boardOk = sensor.safety_state == static_cast<int>(SafetyBoardState::NORMAL) ||
                       sensor.safety_state == static_cast<int>(SafetyBoardState::CAT_2_STOP);
  const bool stopped = state == SystemState::STOPPED_MANUAL || state == SystemState::STOPPED_AUTO ||
                       state == SystemState::STOPPED_EXTERNAL_AUTO;
  // The size test also protects the access to link_poses[5] below.
  if (!m_motionBar || !boardOk || !stopped || obv.link_poses.size() < 6) {
    m_overloadCounter = 0;
    return false;
  }
  const double d = (obv.link_poses[1].m_pos - obv.link_poses[5].m_pos).norm();
  const double m0 = obv.manipulability.transSingularValues[0];
  const double m2 = obv.manipulability.transSingularValues[2];
  // The ratio test is negated so that a NaN or infinite ratio is rejected too, as with m2 = 0.
  // With m0 = 1.0, an m2 of 0.25 gives 4 and passes, while 0.1 gives 10 and does not.
  if (d < 0.2 || d > 0.75 || std::fabs(m0) < 1e-9 || !(std::fabs(m0 / m2) <= 5.0)) {
    m_overloadCounter = 0;
    return false;
  }
  const QzvDeviceParams* tool = getFlangeToolParams();
  const Eigen::Vector3d& g = m_robotData->gravity;
  // The weight as a force: a tool of 2 kg under 9.81 m/s2 counts 19.62 N.
  const double wTool = ((tool != nullptr ? tool->m_mass : 0.0) * g).norm();
  const double f = obv.ext_wrench.head<3>().norm();
  const double wMax = g.norm() * m_robotData->max_payload_limit;
  // With a payload limit of 5 kg, wMax is 49.05 N. That 2 kg tool and an external force of 30 N
  // make 49.62 N, which is too much.
  if (wMax < wTool + f) {
    ++m_overloadCounter;
    // The counter is not reset after a report, so following cycles return true at once for as long
    // as the load stays too high.
    if (m_overloadCounter <= k_overloadCycles) return false;
    (void)_QZV_ERROR_UI_REPEATED(m_overloadMsgCycle, m_cycle, QZV_FAULT,
                           "estimated load = {:.2f}(kg), exceeded maximum payload {}(kg)", (wTool + f) / 9.81,
                           m_robotData->max_payload_limit);
    return true;
  }
  m_overloadCounter = 0;
  return false;
}

}  // namespace qzv
