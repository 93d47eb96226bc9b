/*
 * Keeps the joint state measured at entry as the controller's reference while a joint torque task
 * and a posture task are in place. Entry captures the state and prepares both tasks; execute
 * repeats the captured reference in each cycle, and ending is left to the base check.
 */
#include "CPrimitiveIntJntCtrl.h"

#include "CTaskJointTorque.h"
#include "CTaskPosture.h"

namespace qzv {

CPrimitiveIntJntCtrl::CPrimitiveIntJntCtrl() { m_typeName = "INTERACTIVE_JNTCTRL"; }

// Sizing these beforehand lets the copies at entry reuse the storage, as Eigen does not reallocate
// for an equal size.
void CPrimitiveIntJntCtrl::reserveEntryStorage(Eigen::Index dofs) {
  m_holdJntPos.setZero(dofs);
  m_holdJntVel.setZero(dofs);
}

QzvSt CPrimitiveIntJntCtrl::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  m_holdJntPos = states.m_sensorData->joint_positions;
  m_holdJntVel = states.m_sensorData->joint_velocities;
  auto* torque = dynamic_cast<CTaskJointTorque*>(getControlTask("JointTorqueControl"));
  if (torque == nullptr) return _QZV_ERROR(QZV_FAULT);
  if ((st = torque->reset()) != QZV_OK) return _QZV_ERROR(st);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_limitJntVel = true;
  posture->m_goalJntPos = m_holdJntPos;
  // Clears what an earlier run has integrated, so it does not push the arm at the start.
  posture->m_integralForce = Eigen::VectorXd::Zero(m_holdJntPos.size());
  posture->resetMaxJntVel();
  m_terminated = false;
  m_controller->m_refJntPos = m_holdJntPos;
  m_controller->m_refJntVel = m_holdJntVel;
  return QZV_OK;
}

QzvSt CPrimitiveIntJntCtrl::execute(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  m_controller->m_refJntPos = m_holdJntPos;
  m_controller->m_refJntVel = m_holdJntVel;
  // Unlike the held joint values, the pose reference follows the model's current TCP.
  m_controller->m_refPose = m_controller->getDynamics()->m_tcpPose;
  return QZV_OK;
}

QzvSt CPrimitiveIntJntCtrl::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
