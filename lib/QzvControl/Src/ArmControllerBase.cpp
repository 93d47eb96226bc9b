/*
 * Turns the measured joint state into a torque command and a desired joint state once per cycle,
 * around two hooks supplied by the concrete controller. Setup must succeed first, since it sizes
 * the per-joint vectors and creates the dynamics engine. Each cycle works on a private copy of the
 * sensor record, which the all-joint control mode may overwrite with simulated or position-sensor
 * values. The hooks' torque is verified, stepped through forward dynamics, dithered on the real
 * arm, capped in its rate of change and verified again. The last command, desired position and
 * mode carry over to the next cycle, and a cycle that fails leaves them as they were.
 */
#include "ArmControllerBase.h"

#include "QzvTrajectoryOptimizer.h"  // complete for the owning pointer

#include <algorithm>
#include <cmath>

#include "RbdlDynamics.h"
#include "RigidBodyDyn.h"

namespace qzv {

namespace {

inline int jointCount(const QzvRobotData* d) { return d ? static_cast<int>(d->dof) : 0; }

// Gives every per-joint vector of the record n entries (zeros when it had another size).
void sizeActuator(QzvActuatorData* act, int n) {
  for (Eigen::VectorXd* v : {&act->torque_part_1, &act->torque_part_2, &act->joint_torque_cmd,
                             &act->feedforward_torques, &act->aux_torques, &act->torque_part_3,
                             &act->desired_joint_positions, &act->desired_joint_velocities,
                             &act->desired_joint_accelerations}) {
    // Vectors of the right size keep their values. The simulated-position mode depends on this,
    // because it reads the previous cycle's desired state back from the same record.
    if (v->size() != n) v->setZero(n);
  }
}

// Selects the manual joint speed limits in capJointMotionCmd; a state not listed here gets the
// automatic ones.
inline bool isManualState(SystemState s) {
  return s == SystemState::STOPPED_MANUAL || s == SystemState::WORKING_MANUAL_EXECUTE ||
         s == SystemState::FREEDRIVE_MANUAL || s == SystemState::RECOVERY;
}

inline bool isCat1Stop(const QzvSensorData& s) {
  return s.safety_state == static_cast<std::int32_t>(SafetyBoardState::CAT_1_STOP);
}

}  // namespace

ArmControllerBase::ArmControllerBase() = default;

ArmControllerBase::~ArmControllerBase() {
  destroyTrajOptimizer();
}

// Gates the dither, the torque-command filters and the longer prediction step. Without robot data
// the answer is false.
bool ArmControllerBase::isRealArm() const {
  return m_robotData != nullptr && m_robotData->robot_type == QzvRobotType::Zarnik;
}

// Keeps the pointer rather than a copy, so the robot data must outlive the controller. May be
// called again: the optimizer and then the engine are released before new ones are built.
QzvSt ArmControllerBase::init(const QzvRobotData* robotData) {
  if (robotData == nullptr) return _QZV_ERROR(QZV_FAULT, "Input argument is NULL");
  const int n = robotData->dof;
  // Joint i is described by links[i + 1] throughout, so n joints need at least n + 1 link records.
  // Checking here is what lets the later loops index without a test.
  if (n < 0 || static_cast<int>(robotData->links.size()) < n + 1) {
    return _QZV_ERROR(QZV_FAULT, "robot data holds {:d} link records for {:d} joints", robotData->links.size(), n);
  }
  m_robotData = robotData;
  m_refJntPos = Eigen::VectorXd::Zero(n);
  m_refJntVel = Eigen::VectorXd::Zero(n);
  m_refJntAcc = Eigen::VectorXd::Zero(n);
  m_lastDesiredJntPos = Eigen::VectorXd::Zero(n);
  m_lastTrqCmd = Eigen::VectorXd::Zero(n);
  m_simIntegral = Eigen::VectorXd::Zero(n);
  // Ones mean full gravity compensation on every joint until a scale is set.
  m_gravityCompScale = Eigen::VectorXd::Ones(n);
  for (auto& v : m_postureLog) v = Eigen::VectorXd::Zero(n);
  m_trqCopy = Eigen::VectorXd::Zero(n);
  m_simTau = Eigen::VectorXd::Zero(n);
  m_simAcc = Eigen::VectorXd::Zero(n);

  // The dither clock advances by this step per call, so it has to match the 1 ms control cycle.
  QzvSt st = m_dithering.init(static_cast<unsigned int>(n), 0.001);
  if (st != QZV_OK) return _QZV_ERROR(st);

  destroyTrajOptimizer();
  m_dynamics.reset();
  if (robotData->dynamics == "rbdl") {
    m_dynamics = std::make_unique<RbdlDynamics>();
  } else if (robotData->dynamics == "rbdyn") {
    m_dynamics = std::make_unique<RigidBodyDyn>();
  } else {
    return _QZV_ERROR(QZV_FAULT, "did not support the dynamics engine {:s}", robotData->dynamics);
  }
  if ((st = m_dynamics->init(*robotData)) != QZV_OK) return _QZV_ERROR(st);

  if ((st = createTrajOptimizer(*robotData)) != QZV_OK) return _QZV_ERROR(st);

  m_trqCmdFilters.assign(n, LpfButterworth<double>());
  for (int i = 0; i < n; ++i) {
    const std::string& text = robotData->links[i + 1].jointPositionModeTorqueCmdCutoff;
    // A text that matches no table name leaves idx at 0 and so selects the first entry. The cast
    // below relies on the name table having the same order as CutoffFreqType.
    int idx = 0;
    for (std::size_t k = 0; k < CutoffFreqTypeName.size(); ++k) {
      if (CutoffFreqTypeName[k] == text) {
        idx = static_cast<int>(k);
        break;
      }
    }
    if ((st = m_trqCmdFilters[i].init(static_cast<CutoffFreqType>(idx), FIRST_ORDER)) != QZV_OK) {
      return _QZV_ERROR(st);
    }
  }

  m_ctrlMode.assign(n, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
  m_trqLimitCounter.assign(n, 0);
  m_trqDiffCounter.assign(n, 0);

  if ((st = m_simIOData.init(static_cast<uint32_t>(n), robotData->tools, robotData->gpios)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Stores a factor per joint limited to [0, 1]: 1.3 becomes 1 and -0.2 becomes 0. A vector of the
// wrong size is refused and the old scale stays.
QzvSt ArmControllerBase::setGravityCompensationScale(const Eigen::VectorXd& scale) {
  if (m_robotData == nullptr || scale.size() != jointCount(m_robotData)) {
    _QZV_WARNING("Input gravity compensation scale size is not consistent with robot dofs.");
    return QZV_FAULT;
  }
  m_gravityCompScale = scale.cwiseMax(0.0).cwiseMin(1.0);
  // A NaN passes both clamps; such a joint gets no compensation rather than NaN.
  for (Eigen::Index i = 0; i < m_gravityCompScale.size(); ++i) {
    if (!std::isfinite(m_gravityCompScale[i])) m_gravityCompScale[i] = 0.0;
  }
  return QZV_OK;
}

// Switches the tool when its name differs from the engine's current one, then applies the TCP
// index in either case. Asking for the current tool therefore changes just the index and skips the
// list search.
QzvSt ArmControllerBase::setToolSetting(const std::string& toolName, int tcpIndex) {
  if (m_dynamics == nullptr || m_robotData == nullptr) return _QZV_ERROR(QZV_FAULT, "controller is not initialized");
  const bool isCurrent = m_dynamics->m_tool != nullptr && m_dynamics->m_tool->m_toolName == toolName;
  if (!isCurrent) {
    const QzvDeviceParams* found = nullptr;
    for (const auto& t : m_robotData->tools) {
      // The search runs to the end, so the last of several tools with the same name is taken. The
      // pointer refers into the robot data's own list.
      if (t.m_toolName == toolName) found = &t;
    }
    if (found == nullptr) {
      return _QZV_ERROR(QZV_FAULT, "tool [{}] is not in the robot's tool list", toolName);
    }
    const QzvSt st = m_dynamics->addTool(found);
    if (st != QZV_OK) return _QZV_ERROR(st);
    _QZV_INFO("changed to tool [{}]", toolName);
  }
  // Confirms that the engine now reports the requested tool before an index is applied to it.
  if (m_dynamics->m_tool == nullptr || m_dynamics->m_tool->m_toolName != toolName) return _QZV_ERROR(QZV_FAULT);
  const QzvSt st = m_dynamics->setTcpIndex(tcpIndex);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Yields the link's jointIndex field, not its position in the list. When no name matches, the
// caller's value is left untouched.
QzvSt ArmControllerBase::getLinkId(const std::string& linkName, int* id) const {
  if (m_robotData == nullptr) return _QZV_ERROR(QZV_FAULT, "robot data is not initialized yet");
  if (id == nullptr) return _QZV_ERROR(QZV_FAULT);
  for (const auto& l : m_robotData->links) {
    if (l.linkName == linkName) {
      *id = l.jointIndex;
      return QZV_OK;
    }
  }
  return _QZV_ERROR(QZV_FAULT, "cannot find the link {:s}", linkName);
}

QzvSt ArmControllerBase::setCtrlModeAll(QzvCtrlModeCmd mode) {
  // A refused request changes nothing, neither the joints' modes nor the
  // all-joint mode that decides how the next cycles treat the measured state.
  if (m_robotData == nullptr) return _QZV_ERROR(QZV_FAULT, "m_robotData has not been set");
  const auto v = static_cast<std::int32_t>(mode);
  if (v == -1) return _QZV_ERROR(QZV_FAULT, "control mode is undefined");
  // The name table's size is the upper bound, so a new mode needs a table entry before it is
  // accepted here.
  if (v < -1 || v >= static_cast<std::int32_t>(QzvCtrlModeCmdName.size())) {
    return _QZV_ERROR(QZV_FAULT, "control mode {:d} is not a known control mode", v);
  }
  const int n = jointCount(m_robotData);
  if (static_cast<int>(m_ctrlMode.size()) != n) {
    return _QZV_ERROR(QZV_FAULT, "m_ctrlMode.size() ({:d}) does not equal m_dofs ({:d})", m_ctrlMode.size(), n);
  }
  m_ctrlModeAll = mode;
  std::fill(m_ctrlMode.begin(), m_ctrlMode.end(), mode);
  return QZV_OK;
}

// Changes one joint's entry, which run copies into the actuator record. The all-joint mode is left
// alone, so the state substitution, filters and caps in run do not react to this call.
QzvSt ArmControllerBase::setCtrlModeJoint(std::uint32_t jnt, QzvCtrlModeCmd mode) {
  if (m_robotData == nullptr) return _QZV_ERROR(QZV_FAULT, "m_robotData pointer has not been set");
  const int n = jointCount(m_robotData);
  if (static_cast<int>(m_ctrlMode.size()) != n) {
    return _QZV_ERROR(QZV_FAULT, "m_ctrlMode.size() ({:d}) does not equal m_dofs ({:d})", m_ctrlMode.size(), n);
  }
  // The index is unsigned, so a negative number passed by a caller wraps to a huge value and is
  // refused here too.
  if (jnt >= static_cast<std::uint32_t>(n)) {
    return _QZV_ERROR(QZV_FAULT, "jnt index ({:d}) greater than robot number of DOFs ({:d})", jnt, n);
  }
  const auto v = static_cast<std::int32_t>(mode);
  if (v < 0 || v >= static_cast<std::int32_t>(QzvCtrlModeCmdName.size())) {
    return _QZV_ERROR(QZV_FAULT, "control mode {:d} is not a known control mode", v);
  }
  m_ctrlMode[jnt] = mode;
  return QZV_OK;
}

// Pass the same actuator record every cycle, since the simulated-position mode takes its state
// from it. A return before the bookkeeping at the end leaves the cycle count, previous mode and
// last torque command unchanged.
QzvSt ArmControllerBase::run(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map,
                             const SystemState& state, QzvActuatorData* act) {
  // The cycle's reports are rate-limited per site and never wait for the logger, so a
  // fault that repeats every cycle cannot stall the control thread.
  const CyclicReportScope cyclic;
  if (m_robotData == nullptr || m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "controller is not initialized");
  if (act == nullptr) return _QZV_ERROR(QZV_FAULT, "actuator record is null");
  const int n = jointCount(m_robotData);
  if (sensor.joint_positions.size() != n || sensor.joint_velocities.size() != n ||
      sensor.joint_accelerations.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "sensor record holds {:d} joint positions for {:d} joints",
                      sensor.joint_positions.size(), n);
  }
  sizeActuator(act, n);
  QzvSt st = QZV_OK;

  // 1-2. Working copy of the measured state, substituted by the all-joint mode.
  m_sensorData = sensor;
  if (m_ctrlModeAll == QzvCtrlModeCmd::CMD_CTRL_POS_SIM) {
    // From the second cycle in this mode the controller runs on its own desired state. The first
    // cycle starts from the measured positions at rest, so the simulation begins where the arm is.
    // A failed first cycle does not update the previous mode, so the next one starts from the
    // measurement again.
    if (m_prevCtrlModeAll == QzvCtrlModeCmd::CMD_CTRL_POS_SIM) {
      m_sensorData.joint_positions = act->desired_joint_positions;
      m_sensorData.joint_velocities = act->desired_joint_velocities;
      m_sensorData.joint_accelerations = act->desired_joint_accelerations;
    } else {
      m_sensorData.joint_velocities.setZero();
      m_sensorData.joint_accelerations.setZero();
    }
  } else if (m_ctrlModeAll == QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR) {
    if (m_sensorData.link_positions.size() != n) {
      return _QZV_ERROR(QZV_FAULT, "position-sensor record holds {:d} joint positions for {:d} joints",
                        m_sensorData.link_positions.size(), n);
    }
    // Only the positions are replaced; velocities and accelerations remain those of the sensor
    // record.
    m_sensorData.joint_positions = m_sensorData.link_positions;
  }

  // 3. The concrete controller's hooks.
  if ((st = computeDynamics(m_sensorData, obv, map)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeJointTorque(m_sensorData, obv, map, act)) != QZV_OK) return _QZV_ERROR(st);
  // The hook has had write access to the record, so the sizes are restored before the loops below
  // index n entries.
  sizeActuator(act, n);

  // 4. Torque verification. Non-finite values are refused in every state; the
  // over-limit count only runs outside FAULT and the category-1 stop.
  const bool faultState = state == SystemState::FAULT;
  const bool cat1 = isCat1Stop(m_sensorData);
  if ((st = verifyJointTorqueCmd(act->joint_torque_cmd, !faultState && !cat1)) != QZV_OK) {
    // Verification stops at the first bad joint, so later joints may hold non-finite values as
    // well, even when an over-limit torque was the cause. This pass covers the whole vector.
    replaceNonFinite(act->joint_torque_cmd);
    return st;
  }

  // 5. Desired joint state from one forward-dynamics step.
  if ((st = computeForwardDynamics(act->joint_torque_cmd, act->desired_joint_accelerations,
                                   act->desired_joint_velocities, act->desired_joint_positions)) != QZV_OK) {
    return _QZV_ERROR(st);
  }

  // 6-7. Motion caps, then excitation (not capped in this cycle).
  if (m_capJointMotionCmd && (st = capJointMotionCmd(state, act)) != QZV_OK) return _QZV_ERROR(st);
  if (m_injectionEnabled && (st = injectExcitationSignal(act)) != QZV_OK) return _QZV_ERROR(st);

  // 8. Simulated-position command.
  if (m_ctrlModeAll == QzvCtrlModeCmd::CMD_CTRL_POS_SIM) {
    // Takes the original sensor record, not the working copy: the command is built from the
    // difference between the simulated state and the measured one. It overwrites the torque
    // command that the hook produced.
    if ((st = resolveLowLevelJntCmd(sensor, obv, act)) != QZV_OK) return _QZV_ERROR(st);
  } else {
    // Clearing the sum in every other mode makes a later return to simulated position start
    // without an old integral.
    m_simIntegral.setZero();
  }

  // 9. Dither on the real arm.
  if (isRealArm()) {
    if (m_ctrlModeAll == QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR) act->desired_joint_velocities.setZero();
    if ((st = addDitheringTorque(sensor, act)) != QZV_OK) return _QZV_ERROR(st);
  }

  // 10. Torque-change cap. It clips in every operating state; only outside
  // FAULT and the category-1 stop do repeated clips fail the cycle.
  m_trqCopy = act->joint_torque_cmd;
  // The cap is skipped while decelerating and also in the first cycle after it, as the previous
  // mode is tested too. The last command is still recorded in those cycles, so capping resumes
  // from the torque actually commanded.
  if (m_sensorData.hw_status == QzvRobotHWStatus::Running &&
      m_prevCtrlModeAll != QzvCtrlModeCmd::CMD_CTRL_DECELERATION &&
      m_ctrlModeAll != QzvCtrlModeCmd::CMD_CTRL_DECELERATION) {
    const bool count = !faultState && !cat1;
    st = capJointTorqueCmdDiff(m_sensorData, act->joint_torque_cmd);
    if (!count) {
      // Clips made during a fault or category-1 stop must not count towards a failure once normal
      // operation returns.
      std::fill(m_trqDiffCounter.begin(), m_trqDiffCounter.end(), 0);
    } else if (st != QZV_OK) {
      return st;
    }
  }

  // Whatever the steps after the verification added (excitation, dither), no
  // non-finite value goes on, neither to the arm nor into the filters' history.
  if ((st = verifyJointTorqueCmd(act->joint_torque_cmd, false)) != QZV_OK) {
    replaceNonFinite(act->joint_torque_cmd);
    return st;
  }

  // 11. A capped command scales its partial closed-loop part by the same ratio.
  for (int i = 0; i < n; ++i) {
    // Skips commands near zero, where the ratio would divide by almost nothing. A command of 40
    // capped to 30 gives 0.75, so a partial torque of 8 becomes 6. The absolute value keeps that
    // torque's sign even if the cap moved the command across zero.
    if (std::fabs(m_trqCopy[i]) > 1e-9) {
      actPclTorque(*act)[i] *= std::fabs(act->joint_torque_cmd[i] / m_trqCopy[i]);
    }
  }

  // 12. Torque-command filters of the position-sensor mode on the real arm.
  if (isRealArm() && m_ctrlModeAll == QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR) {
    // Filtering comes after the cap and before the command is stored, so the next cycle measures
    // its torque change from the filtered value.
    if ((st = runTrqCmdFilters(act)) != QZV_OK) return _QZV_ERROR(st);
  }

  // 13. Task torque.
  actTaskTorque(*act) = act->joint_torque_cmd - actGravityTorque(*act) - actCoriolisTorque(*act) - actPclTorque(*act);

  // 14-15. Bookkeeping.
  m_lastDesiredJntPos = act->desired_joint_positions;
  // Updated after all mode tests of the cycle; moving it earlier would hide a mode change from the
  // entry and deceleration checks.
  m_prevCtrlModeAll = m_ctrlModeAll;
  m_lastTrqCmd = act->joint_torque_cmd;
  act->ctrl_modes = m_ctrlMode;
  return updateInfo();
}

// Falls back to the last completed cycle's command for the affected joints, which is zero before
// the first one. Finite entries stay as they are.
void ArmControllerBase::replaceNonFinite(Eigen::VectorXd& trqCmd) const {
  for (Eigen::Index k = 0; k < trqCmd.size() && k < m_lastTrqCmd.size(); ++k) {
    if (!std::isfinite(trqCmd[k])) trqCmd[k] = m_lastTrqCmd[k];
  }
}

// Non-finite values fail at once, while an over-limit torque fails only after it persists. With
// checkLimits false the counters are neither advanced nor cleared, so the second call in run does
// not count a cycle twice.
QzvSt ArmControllerBase::verifyJointTorqueCmd(const Eigen::VectorXd& trqCmd, bool checkLimits) {
  const int n = jointCount(m_robotData);
  for (int i = 0; i < n; ++i) {
    const double t = trqCmd[i];
    if (!std::isfinite(t)) {
      return _QZV_ERROR(QZV_FAULT, "A{:d}, torque= {:.2f} (N-m) is Nan or Infinity", i + 1, t);
    }
    if (!checkLimits) continue;
    const double limit = m_robotData->links[i + 1].jointMaxTorque;
    if (std::fabs(t) > limit) {
      if (m_printTrqLimitWarning) {
        _QZV_WARNING("A{} current torque cmd (Nm) = {}, exceeds limit(Nm) = {}", i + 1, t, limit);
      }
      // The count covers consecutive cycles, because one cycle within the limit clears it. If
      // k_trqLimitCycles were 5, five such cycles would pass and the sixth would fail. The counter
      // restarts after the failure.
      if (++m_trqLimitCounter[i] > k_trqLimitCycles) {
        m_trqLimitCounter[i] = 0;
        return _QZV_ERROR_UI(QZV_FAULT, "A{:d}, torque cmd exceeded allowable limit for a certain period", i + 1);
      }
    } else {
      m_trqLimitCounter[i] = 0;
    }
  }
  return QZV_OK;
}

QzvSt ArmControllerBase::computeForwardDynamics(const Eigen::VectorXd& trqCmd, Eigen::VectorXd& acc,
                                                Eigen::VectorXd& vel, Eigen::VectorXd& pos) {
  m_simIOData.actuator.joint_torque_cmd = trqCmd;
  // The position-sensor mode on the real arm predicts 15 ms ahead instead of one cycle. At a
  // constant acceleration of 2, the velocity changes by 0.03 rather than 0.002.
  const float dt = (isRealArm() && m_ctrlModeAll == QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR) ? 0.015f : 0.001f;
  const QzvSt st = m_dynamics->stepSimulation(dt, m_simIOData);
  if (st != QZV_OK) return _QZV_ERROR(st);
  acc = m_simIOData.sensor.joint_accelerations;
  vel = m_simIOData.sensor.joint_velocities;
  pos = m_simIOData.sensor.joint_positions;
  return QZV_OK;
}

// In simulated-position mode, velocity and position are rebuilt from the working state under
// acceleration and speed limits. The position-limit check after that applies in every mode.
QzvSt ArmControllerBase::capJointMotionCmd(const SystemState& state, QzvActuatorData* act) {
  const int n = jointCount(m_robotData);
  Eigen::VectorXd& qd = act->desired_joint_positions;
  Eigen::VectorXd& vd = act->desired_joint_velocities;
  Eigen::VectorXd& ad = act->desired_joint_accelerations;
  const Eigen::VectorXd& q = m_sensorData.joint_positions;
  const Eigen::VectorXd& v = m_sensorData.joint_velocities;

  if (m_ctrlModeAll == QzvCtrlModeCmd::CMD_CTRL_POS_SIM) {
    const Eigen::VectorXd& velLimit =
        isManualState(state) ? m_robotData->manual_joint_speed_limits : m_robotData->auto_joint_speed_limits;
    if (velLimit.size() < n) {
      return _QZV_ERROR(QZV_FAULT, "joint velocity limits hold {:d} entries for {:d} joints", velLimit.size(), n);
    }
    for (int i = 0; i < n; ++i) {
      double a = ad[i];
      double step = a * 0.001;
      if (std::fabs(a) > k_maxJntAcc) {
        _QZV_INTERVAL_WARNING(k_loopRate, k_msgInterval, "A{:d}, cap jntAcc command {:.2f}", i + 1, a);
        a = std::copysign(k_maxJntAcc, a);
        ad[i] = a;
        step = std::copysign(k_maxJntAcc * 0.001, a);
      }
      const double vNew = v[i] + step;
      const double limit = velLimit[i] - k_jntVelTol;
      if (std::fabs(vNew) > limit) {
        _QZV_INTERVAL_WARNING(k_loopRate, k_msgInterval, "A{:d}, cap jntVel command {:.2f}", i + 1, vNew);
      }
      // std::clamp requires its lower bound not to exceed the upper one; the absolute values
      // guarantee that order whatever the sign of limit.
      const double vCapped = std::clamp(vNew, -std::fabs(limit), std::fabs(limit));
      vd[i] = vCapped;
      // A joint held at its speed limit moves at constant velocity, so its desired acceleration
      // has to be zero to agree with it.
      if (std::fabs(vCapped - vNew) > 1e-6) ad[i] = 0.0;
      // Averages the old and new velocity over 1 ms: 0.1 and 0.102 advance the position by
      // 0.000101.
      qd[i] = q[i] + 0.5 * 0.001 * (v[i] + vd[i]);
    }
  }

  for (int i = 0; i < n; ++i) {
    const auto& link = m_robotData->links[i + 1];
    const double x = qd[i];
    // Blocks motion towards a limit but lets a joint leave the buffer zone. For an upper limit of
    // 2.0 and a buffer of 0.1, a target of 1.95 is refused from 1.94 and accepted from 1.96.
    if ((x > link.jointLimitUpper - k_jntLimitBuffer && x > q[i]) ||
        (x < link.jointLimitLower + k_jntLimitBuffer && x < q[i])) {
      // Holds the joint at the desired position of the last completed cycle, with velocity and
      // acceleration zeroed to match.
      qd[i] = m_lastDesiredJntPos[i];
      vd[i] = 0.0;
      ad[i] = 0.0;
      _QZV_INTERVAL_WARNING(k_loopRate, k_msgInterval, "A{:d}, cap position command {:.2f}", i + 1, x);
    }
  }
  return QZV_OK;
}

// Limits each joint's change against the last completed cycle's command: from 10, a request of 18
// with a limit of 5 gives 15. A NaN difference fails the comparison and passes through, to be
// caught by the verification that follows in run.
QzvSt ArmControllerBase::capJointTorqueCmdDiff(const QzvSensorData& /*sensor*/, Eigen::VectorXd& trqCmd) {
  const int n = jointCount(m_robotData);
  QzvSt result = QZV_OK;
  for (int i = 0; i < n; ++i) {
    const double limit = m_robotData->links[i + 1].jointMaxTorqueDiff;
    const double d = trqCmd[i] - m_lastTrqCmd[i];
    if (std::fabs(d) > limit) {
      trqCmd[i] = m_lastTrqCmd[i] + limit * (d > 0.0 ? 1.0 : -1.0);
      // The increment stands first so that a joint is counted even when another has already failed
      // the cycle. The counter is not cleared on failure, so further clipped cycles keep failing
      // until one stays within the limit.
      if (++m_trqDiffCounter[i] > k_trqDiffCycles && result == QZV_OK) {
        // Every joint is still clipped before the cycle fails.
        result = _QZV_ERROR_UI(QZV_FAULT, "A{:d}, torque command difference exceed limits = {:.2f} (Nm) for certain period",
                               i + 1, limit);
      }
    } else {
      m_trqDiffCounter[i] = 0;
    }
  }
  return result;
}

// Each joint has its own filter with its own history, so every filter should run exactly once per
// cycle.
QzvSt ArmControllerBase::runTrqCmdFilters(QzvActuatorData* act) {
  const int n = jointCount(m_robotData);
  for (int i = 0; i < n; ++i) {
    double out = 0.0;
    const QzvSt st = m_trqCmdFilters[i].run(act->joint_torque_cmd[i], out);
    if (st != QZV_OK) return _QZV_ERROR(st);
    act->joint_torque_cmd[i] = out;
  }
  return QZV_OK;
}

// Uses the measured velocities, because the dither fades with the real joint's speed and not with
// a simulated one.
QzvSt ArmControllerBase::addDitheringTorque(const QzvSensorData& sensor, QzvActuatorData* act) {
  const QzvSt st = m_dithering.computeTorqueRef(sensor.joint_velocities);
  if (st != QZV_OK) return _QZV_ERROR(st);
  act->joint_torque_cmd += m_dithering.m_torque;
  return QZV_OK;
}

// Tracks the simulated state with the real arm: model torque for the simulated motion, plus
// proportional, derivative and integral or disturbance terms on the error against the measurement.
QzvSt ArmControllerBase::resolveLowLevelJntCmd(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                               QzvActuatorData* act) {
  _QZV_ASSERT(act != nullptr, "actuators != nullptr");
  const int n = jointCount(m_robotData);
  const QzvRobotData& rd = *m_robotData;
  if (rd.position_kp.size() < n || rd.position_kd.size() < n || rd.position_ki.size() < n ||
      rd.max_disturbance_torque.size() < n) {
    return _QZV_ERROR(QZV_FAULT, "simulated-position gains are not configured for {:d} joints", n);
  }
  const QzvDynamicsBase& dyn = *m_dynamics;
  const Eigen::VectorXd& qs = m_sensorData.joint_positions;
  const Eigen::VectorXd& vs = m_sensorData.joint_velocities;
  const Eigen::VectorXd& as = m_sensorData.joint_accelerations;
  // tau = (M + B) * qdd_sim + c + g
  m_simTau.noalias() = dyn.m_jntInertia * as;
  // The motor inertia term is optional and is left out when the engine provides no vector of
  // matching size.
  if (dyn.m_reflectedMotorInertiaOpenLoop.size() == n) {
    m_simTau += dyn.m_reflectedMotorInertiaOpenLoop.cwiseProduct(as);
  }
  m_simTau += dyn.m_coriolisTorque + dyn.m_gravityTorque;

  const bool running = sensor.hw_status == QzvRobotHWStatus::Running;
  for (int i = 0; i < n; ++i) {
    const double e = qs[i] - sensor.joint_positions[i];
    const double ed = vs[i] - sensor.joint_velocities[i];
    // Integrating while the arm is not running would build up a sum from an error it cannot
    // correct, so the sum is held at zero.
    if (running) {
      const bool replaced = static_cast<std::size_t>(i) < rd.enable_disturbance_ff.size() &&
                            rd.enable_disturbance_ff[i];
      if (replaced) {
        // The external torque estimate takes the integral's place on such joints, with its sign
        // reversed to oppose the disturbance. A joint beyond the end of the estimate gets zero.
        m_simIntegral[i] = (i < obv.tau_ext_ff.size()) ? -obv.tau_ext_ff[i] : 0.0;
      } else {
        // No time step is applied, so the gain acts per cycle: 0.5 with an error of 0.01 adds
        // 0.005 each time. Changing the cycle rate changes the effective gain.
        m_simIntegral[i] += rd.position_ki[i] * e;
      }
      const double lim = std::fabs(rd.max_disturbance_torque[i]);
      // Limiting the stored value, not just its use, stops the sum from winding up; the same bound
      // applies to the external torque estimate.
      m_simIntegral[i] = std::clamp(m_simIntegral[i], -lim, lim);
    } else {
      m_simIntegral[i] = 0.0;
    }
    // Assigns rather than adds, so the tasks' feed-forward torque has to be included again here or
    // it would be lost.
    act->joint_torque_cmd[i] =
        m_simTau[i] + rd.position_kp[i] * e + rd.position_kd[i] * ed + m_simIntegral[i] + actFfTorque(*act)[i];
  }
  return QZV_OK;
}

}  // namespace qzv
