#include "CPrimitiveHold.h"

#include "ControllerBase.h"

namespace qzv {
namespace {
constexpr std::int32_t k_releaseBrake = static_cast<std::int32_t>(SafetyBoardState::RELEASE_BRAKE);
constexpr std::int32_t k_cat1Stop = static_cast<std::int32_t>(SafetyBoardState::CAT_1_STOP);
}  // namespace

CPrimitiveHold::CPrimitiveHold() { m_typeName = "HOLD"; }

void CPrimitiveHold::reserveEntryStorage(Eigen::Index dofs) { m_holdJntPos.setZero(dofs); }

CTaskPosture* CPrimitiveHold::postureTask() const {
  return dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
}

QzvSt CPrimitiveHold::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  const Eigen::Index n = m_controller->getRobotData() ? m_controller->getRobotData()->dof : 0;
  // The positions the controller ran with last, not those of this cycle's state.
  const Eigen::VectorXd& last = m_controller->m_sensorData.joint_positions;
  if (last.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "the controller has no joint positions of the arm yet ({:d} of {:d})", last.size(), n);
  }
  posture->m_limitJntVel = true;
  m_holdJntPos = last;
  posture->m_goalJntPos = m_holdJntPos;
  m_controller->m_refJntPos = m_holdJntPos;
  posture->m_integralForce.setZero(n);
  // What held the arm at the hand-over beyond the model's gravity (the last command's task
  // torque: a stop's hold, a move's stiffness at its end) stays part of the hold: without it
  // a weight the model does not know would sink the arm until the hold's stiffness took it
  // up. Taken only on an arm at rest (every joint below the rest speed) from a finite
  // command of the arm's size.
  if (cmds != nullptr && cmds->m_actuatorData != nullptr && states.m_sensorData != nullptr &&
      states.m_sensorData->joint_velocities.size() == n && jointSpeedsBelowStandstill(*states.m_sensorData)) {
    const Eigen::VectorXd& held = actTaskTorque(*cmds->m_actuatorData);
    if (held.size() == n && held.allFinite()) posture->m_integralForce = held;
  }
  setLEDStatus(LEDStatus::ExternalTorque);
  return QZV_OK;
}

QzvSt CPrimitiveHold::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  const QzvSensorData& sensor = *states.m_sensorData;
  const std::int32_t s = sensor.safety_state;
  const QzvCtrlModeCmd mode =
      (s == k_cat1Stop && m_prevSafetyBoardState == k_cat1Stop) ? QzvCtrlModeCmd::CMD_CTRL_HOLD : m_ctrlMode;
  QzvSt st = m_controller->setCtrlModeAll(mode);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (s == k_releaseBrake || s == k_cat1Stop) {
    CTaskPosture* posture = postureTask();
    if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
    // A measurement of the wrong size would resize the target inside the cycle; refuse it.
    if (sensor.joint_positions.size() != m_holdJntPos.size()) {
      return _QZV_ERROR(QZV_FAULT, "measured joint positions ({:d}) do not match the arm ({:d})",
                        sensor.joint_positions.size(), m_holdJntPos.size());
    }
    m_holdJntPos = sensor.joint_positions;
    posture->m_goalJntPos = m_holdJntPos;
  }
  m_prevSafetyBoardState = s;
  setLEDStatus(sensor.command_allowed ? LEDStatus::ExternalTorque : LEDStatus::Breath);
  m_controller->m_refJntPos = m_holdJntPos;
  return QZV_OK;
}

QzvSt CPrimitiveHold::exitToDecel(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveHold::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  const bool reached = true;
  const QzvSt st = setStateData("reachedTarget", &reached);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
