/*
 * Simulates the arm by integrating a rigid-body model in place of real drives and sensors. After
 * init() has built the engine and the record m_sim, stepReadState() hands out the sensor values of
 * the last simulated step and stepWriteCommand() advances them by one cycle with the commanded
 * torques. Both share m_extTorque: the read step computes it from the operator's simulated force
 * and the write step adds it to the command, so the read belongs before the write in a cycle.
 * Tools, I/O, motion bar and external interface are stepped within the read.
 */
#include "RirIveZev.h"

#include <algorithm>
#include <cmath>

#include "QzvTimeUtilities.h"
#include "RbdlDynamics.h"
#include "RigidBodyDyn.h"

namespace qzv {

RirIveZev::RirIveZev() { m_robotType = QzvRobotType::RirIveZev; }

RirIveZev::~RirIveZev() = default;

// The base class comes first because it sets m_robotData and creates the devices. stepReadState()
// and stepWriteCommand() refuse to work as long as no engine was created here.
QzvSt RirIveZev::init(const QzvRobotData& robotData) {
  QzvSt st = RobotInterface::init(robotData);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to initialize the robot interface");
  if (robotData.dynamics == "rbdl") {
    m_engine = std::make_unique<RbdlDynamics>();
  } else if (robotData.dynamics == "rbdyn") {
    m_engine = std::make_unique<RigidBodyDyn>();
  } else {
    return _QZV_ERROR(QZV_FAULT, "did not support the dynamics engine {:s}", robotData.dynamics);
  }
  if ((st = m_engine->init(robotData)) != QZV_OK) return _QZV_ERROR(st, "failed to initialize the dynamics engine");
  const int n = robotData.dof;
  if ((st = m_sim.init(static_cast<std::uint32_t>(n), robotData.tools, robotData.gpios)) != QZV_OK)
    return _QZV_ERROR(st, "failed to initialize the simulation record");
  m_extTorque = Eigen::VectorXd::Zero(n);
  m_jac = Eigen::MatrixXd::Zero(6, n);
  m_decelTorque = Eigen::VectorXd::Zero(n);
  // stepReadState() reports command_allowed as false for as long as the status is Initialized.
  m_sim.sensor.hw_status = QzvRobotHWStatus::Initialized;
  m_safetyBoardNormal = true;
  return QZV_OK;
}

// The name is compared before the base method updates m_curToolName, so the engine is given a tool
// only in the cycle in which it changes. An empty name adds nothing.
QzvSt RirIveZev::stepTools(const QzvMultiDeviceParamSet& toolCmds, const SensorData& sensorData,
                           QzvMultiDeviceParamSet* toolStates) {
  const std::string& name = toolCmds.m_flangeToolName;
  if (!name.empty() && name != m_curToolName) {
    const QzvDeviceParams* tool = nullptr;
    for (const auto& t : m_robotData->tools) {
      if (t.m_toolName == name) tool = &t;
    }
    if (tool == nullptr) return _QZV_ERROR(QZV_FAULT, "tool [{:s}] is not in the tool list", name);
    const QzvSt st = m_engine->addTool(tool);
    if (st != QZV_OK) return _QZV_ERROR(st, "failed to add the tool [{:s}] to the simulated arm", name);
  }
  return RobotInterface::stepTools(toolCmds, sensorData, toolStates);
}

QzvSt RirIveZev::stepReadState(const QzvActuatorData& actuator, const QzvMultiDeviceParamSet& toolCmds,
                               const ParamSet& gpioCmds, const QzvObvStateData& obv, const SystemState& state,
                               QzvUserInputData* userInput, QzvSensorData* sensor, QzvMultiDeviceParamSet* toolStates,
                               ParamSet* gpioStates, QzvExternalOut* extOut, QzvExternalIn* extIn) {
  if (sensor == nullptr || userInput == nullptr) return QZV_FAULT;
  if (!m_engine) return _QZV_ERROR(QZV_FAULT, "the simulated robot is not initialized");
  ++m_cycle;
  QzvSt st = QZV_OK;
  // Left out during the first second of simulated time. The check runs on the sensor record as
  // passed in, before it is refilled below.
  if (sensor->time > 1.0 && !runSafetyCheck(*sensor, actuator, obv, state))
    return _QZV_ERROR(QZV_FAULT, "safety check failed");

  const int n = m_engine->m_dofs;
  // Cleared in each cycle, so a force that is no longer applied stops acting with the next write.
  m_extTorque.setZero();
  if (userInput->sim_ext_force_link > 0) {
    st = m_engine->getJacobian(userInput->sim_ext_force_link, userInput->sim_ext_force_point, m_jac);
    if (st != QZV_OK) return _QZV_ERROR(st, "failed to get the jacobian of link {:d}", userInput->sim_ext_force_link);
    const Eigen::Vector3d& f = userInput->sim_ext_force;
    // Joint torque from a pure force, J transposed times f, using the three linear rows: 10 N
    // along z with m_jac(2, i) = 0.3 gives joint i 3 N m.
    for (int i = 0; i < n; ++i) m_extTorque[i] = f.x() * m_jac(0, i) + f.y() * m_jac(1, i) + f.z() * m_jac(2, i);
  }
  // The simulation keeps the operator's simulated force and the time it was seen.
  m_sim.user_input.sim_ext_force = userInput->sim_ext_force;
  m_sim.user_input.sim_ext_force_point = userInput->sim_ext_force_point;
  m_sim.user_input.sim_ext_force_link = userInput->sim_ext_force_link;
  m_sim.user_input.interface_alive_time = _Clock_CurrentTime();

  // A device in fault fails this step once the rest of the state is read.
  const QzvSt toolSt = stepTools(toolCmds, SensorData{true}, toolStates);
  // m_toolFaultRaised tells the two kinds of failure apart: a device in fault lets the read go on,
  // while a step that itself failed ends it here.
  if (toolSt != QZV_OK && !m_toolFaultRaised) return _QZV_ERROR(toolSt);
  // An IO provider whose peer is lost fails it the same way.
  const QzvSt ioSt = stepIOProviders(gpioCmds, *sensor, state, obv, gpioStates);
  if (ioSt != QZV_OK && !m_ioFaultRaised) return _QZV_ERROR(ioSt);

  const QzvSensorData& s = m_sim.sensor;
  // The model has no separate motor side, so all positions are the same value and the encoder
  // cross-check in runSafetyCheck() finds no difference.
  sensor->joint_positions = s.joint_positions;
  sensor->motor_based_positions = s.joint_positions;
  sensor->link_positions = s.joint_positions;
  sensor->motor_positions = s.joint_positions;
  sensor->joint_velocities = s.joint_velocities;
  sensor->joint_accelerations = s.joint_accelerations;
  if (sensor->joint_torques.size() != n) sensor->joint_torques.resize(n);
  const Eigen::VectorXd& off = obv.jnt_torque_offsets;
  for (int i = 0; i < n; ++i) {
    const double t = i < s.joint_torques.size() ? s.joint_torques[i] : 0.0;
    // The offset taken off here is added to the command in stepWriteCommand(), which keeps
    // measured and commanded torques on the same footing. Missing entries count as 0.
    sensor->joint_torques[i] = t - (i < off.size() ? off[i] : 0.0);
  }
  sensor->ft_wrench = s.ft_wrench;
  sensor->hw_status = s.hw_status;
  sensor->servo_cycle = s.servo_cycle;
  // One servo cycle stands for 1 ms: cycle 2500 gives 2.5 s.
  sensor->time = static_cast<double>(s.servo_cycle) * 0.001;
  sensor->command_allowed = s.hw_status != QzvRobotHWStatus::Initialized;
  sensor->aux_status = 1;  // brakes released

  QzvMotionBarData& bar = userInput->motion_bar;
  if (m_motionBar) {
    if (m_motionBar->step(*sensor, state, &bar) != QZV_OK) {
      // Resets the record, so that no earlier enable signal remains in the user input after a
      // failed step.
      bar = QzvMotionBarData{};
      return _QZV_ERROR(QZV_FAULT, "motion step failed");
    }
    // In AUTO the enable signal is not needed. In other modes its absence is reported as
    // CAT_2_STOP.
    if (bar.motion_bar_mode == static_cast<int>(OperationMode::AUTO)) {
      sensor->safety_mode_bit = 1;
      sensor->safety_state = static_cast<int>(SafetyBoardState::NORMAL);
    } else {
      sensor->safety_mode_bit = 0;
      sensor->safety_state = static_cast<int>(bar.is_enabled ? SafetyBoardState::NORMAL : SafetyBoardState::CAT_2_STOP);
    }
  } else {
    bar.motion_bar_mode = static_cast<int>(OperationMode::AUTO);
    sensor->safety_mode_bit = 1;
    sensor->safety_state = static_cast<int>(SafetyBoardState::NORMAL);
  }

  if (m_externalInterface && (st = stepExternalInterface(extOut, extIn, sensor, state)) != QZV_OK)
    return _QZV_ERROR(st);
  // With both kinds of fault present, the status of the tools is the one returned.
  return toolSt != QZV_OK ? toolSt : ioSt;  // a device in fault
}

// Only the Run command moves the joints. The command is copied into m_sim first, so the torques
// added here do not show in the caller's record.
QzvSt RirIveZev::stepWriteCommand(const QzvActuatorData& actuator, const QzvObvStateData& obv,
                                  QzvSensorData* /*sensor*/) {
  if (!m_engine) return _QZV_ERROR(QZV_FAULT, "the simulated robot is not initialized");
  const int n = m_engine->m_dofs;
  if (actuator.joint_torque_cmd.size() < n)
    return _QZV_ERROR(QZV_FAULT, "joint torque command holds {:d} entries for {:d} joints",
                      actuator.joint_torque_cmd.size(), n);
  m_sim.actuator = actuator;
  Eigen::VectorXd& tau = m_sim.actuator.joint_torque_cmd;
  // Cuts a longer command to the n joints; a shorter one was refused above.
  if (tau.size() != n) tau.conservativeResize(n);
  const Eigen::VectorXd& off = obv.jnt_torque_offsets;
  for (int i = 0; i < n; ++i) tau[i] += (i < off.size() ? off[i] : 0.0) + m_extTorque[i];

  QzvSensorData& s = m_sim.sensor;
  QzvSt st = QZV_OK;
  if (actuator.hw_cmd == QzvRobotHWCmd::Run) {
    // Has to come before stepPlant(), because it changes the torques in m_sim in place.
    addDecelerationTorque(actuator, tau);
    // The running plant needs only its forward dynamics: mass matrix and bias torque.
    if ((st = m_engine->stepPlant(s.joint_positions, s.joint_velocities, k_cycleTime, m_sim)) != QZV_OK)
      return _QZV_ERROR(st, "failed to step the simulated arm");
    s.hw_status = QzvRobotHWStatus::Running;
    s.joint_torques -= m_extTorque;
    return QZV_OK;
  }
  // Without Run the dynamics are refreshed at an unchanged position and velocity.
  st = m_engine->updateJointSpaceDynamics(s.joint_positions, s.joint_velocities);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to update the simulated arm's dynamics");
  if (actuator.hw_cmd == QzvRobotHWCmd::Stop) s.hw_status = QzvRobotHWStatus::Stopped;
  return QZV_OK;
}

// Brakes the joints in deceleration mode by adding -(M v) / T to their command. If (M v) is 2 for
// a joint and T were 0.1 s, 20 N m would be subtracted. With sizes that do not fit, the command
// stays as it is.
void RirIveZev::addDecelerationTorque(const QzvActuatorData& actuator, Eigen::VectorXd& tau) {
  const int n = m_engine->m_dofs;
  const Eigen::MatrixXd& M = m_engine->m_jntInertia;  // at the state of the last step
  const Eigen::VectorXd& v = m_sim.sensor.joint_velocities;
  if (M.rows() != n || M.cols() != n || v.size() != n || m_decelTorque.size() != n) return;
  bool any = false;
  for (int i = 0; i < n && !any; ++i) {
    any = static_cast<std::size_t>(i) < actuator.ctrl_modes.size() &&
          actuator.ctrl_modes[static_cast<std::size_t>(i)] == QzvCtrlModeCmd::CMD_CTRL_DECELERATION;
  }
  if (!any) return;
  // M q'' = -M q' / T on top of what the command already balances: the speed decays with T.
  m_decelTorque.noalias() = M * v;
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (k >= actuator.ctrl_modes.size() || actuator.ctrl_modes[k] != QzvCtrlModeCmd::CMD_CTRL_DECELERATION) continue;
    double t = tau[i] - m_decelTorque[i] / k_decelTimeConstantS;
    // Joint i belongs to links[i + 1], the same mapping as in runSafetyCheck(). A limit of 0 means
    // that nothing is clamped here.
    const double limit = k + 1 < m_robotData->links.size() ? m_robotData->links[k + 1].jointMaxTorque : 0.0;
    // Within the joint's torque limit (a command already beyond it is not made larger).
    const double bound = std::max(limit, std::fabs(tau[i]));
    // With a limit of 50, a command of 30 may end anywhere within 50 either way; a command of 60
    // widens the bound to 60.
    if (limit > 0.0) t = std::clamp(t, -bound, bound);
    // A NaN or infinite result is dropped and the commanded torque stays.
    if (std::isfinite(t)) tau[i] = t;
  }
}

}  // namespace qzv
