/*
 * Builds the task force from an acceleration of which only the linear part is weighted by the task
 * inertia; the angular part is used directly as a moment. Goal wrench and integral force are then
 * added.
 */
#include "CTaskVariableMotionStiffnessTorqueMode.h"

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_VARIABLESTIFFNESS_TORQUEMODE, CTaskVariableMotionStiffnessTorqueMode)

CTaskVariableMotionStiffnessTorqueMode::CTaskVariableMotionStiffnessTorqueMode() {
  m_type = QzvTaskType::TASK_VARIABLESTIFFNESS_TORQUEMODE;
}

QzvSt CTaskVariableMotionStiffnessTorqueMode::computeTaskForce(const Vector6d& acc) {
  const Matrix6d lambda = m_taskInertia;
  const Vector6d g = interaction::rotate6(m_curRot, m_goalWrench);
  Vector6d lin = Vector6d::Zero();
  lin.head<3>() = acc.head<3>();
  m_taskForce.noalias() = lambda * lin;
  // Added rather than assigned, because the coupling blocks of lambda can already have produced a
  // moment from the linear part.
  m_taskForce.tail<3>() += acc.tail<3>();
  m_taskForce.noalias() -= m_goalWrenchScale * (m_globalForceSel * g);
  m_taskForce += m_integralForce;
  return QZV_OK;
}

}  // namespace qzv
