/*
 * Holds the arm with a joint posture task whose goal starts at the measured joint positions and is
 * later replaced through setTargetPosture(). Entry has to come first: it gives the goal vector the
 * length that setTargetPosture() checks new targets against. While the sensor data says that
 * commands are not allowed, execute() overwrites the goal with the measured positions.
 */
#include "CPrimitiveJointStep.h"

#include "CTaskPosture.h"

namespace qzv {

CPrimitiveJointStep::CPrimitiveJointStep() { m_typeName = "JOINTSTEP"; }

QzvSt CPrimitiveJointStep::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no sensor data", m_ptName);
  posture->m_limitJntVel = true;
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  // Cleared with the same length as the goal, so no added term of an earlier run stays in effect.
  posture->m_addJntTerms.setZero(states.m_sensorData->joint_positions.size());
  m_controller->m_desiredTcpPose = m_controller->getDynamics()->m_tcpPose;
  setLEDStatus(LEDStatus::ExternalTorque);
  return QZV_OK;
}

QzvSt CPrimitiveJointStep::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (states.m_sensorData != nullptr && !states.m_sensorData->command_allowed) {
    auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
    if (posture == nullptr)
      return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
    // The goal follows the arm here, so no position error has built up when commands are allowed
    // again.
    posture->m_goalJntPos = states.m_sensorData->joint_positions;
  }
  m_controller->m_desiredTcpPose = m_controller->getDynamics()->m_tcpPose;
  return QZV_OK;
}

QzvSt CPrimitiveJointStep::setTargetPosture(const Eigen::VectorXd& pos, const Eigen::VectorXd& vel,
                                            const Eigen::VectorXd& acc) {
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  const Eigen::Index n = posture->m_goalJntPos.size();
  // With a 7-value goal from entry, a 6-value velocity is refused. Every check runs before the
  // first write, so a refused target leaves the old goal whole.
  if (pos.size() != n || vel.size() != n || acc.size() != n)
    return _QZV_ERROR(QZV_FAULT, "a joint step target needs {:d} values per vector", n);
  if (!pos.allFinite() || !vel.allFinite() || !acc.allFinite())
    return _QZV_ERROR(QZV_FAULT, "a joint step target must be finite");
  posture->m_goalJntPos = pos;
  posture->m_goalJntVel = vel;
  posture->m_goalJntAcc = acc;
  return QZV_OK;
}

}  // namespace qzv
