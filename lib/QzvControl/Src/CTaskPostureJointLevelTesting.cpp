/*
 * Turns the goal position, velocity and acceleration into a joint torque through inverse dynamics,
 * less the gravity torque. No position or velocity error enters the result.
 */
#include "CTaskPostureJointLevelTesting.h"

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_POSTURE_JOINTLEVELTESTING, CTaskPostureJointLevelTesting)

CTaskPostureJointLevelTesting::CTaskPostureJointLevelTesting() {
  m_type = QzvTaskType::TASK_POSTURE_JOINTLEVELTESTING;
}

QzvSt CTaskPostureJointLevelTesting::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData&,
                                                        const GridMap*) {
  const int n = dofs();
  if (sensor.joint_positions.size() != n || sensor.joint_velocities.size() != n || m_goalJntPos.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "joint-level testing task of {:d} joints got {:d} joint positions", n,
                      sensor.joint_positions.size());
  }
  takeJointState(sensor);
  if (m_idTorque.size() != n) m_idTorque.resize(n);
  m_idTorque.setZero();
  // A model without inverse dynamics reports its own failure; the torque stays zero.
  if (m_dynamics->computeInverseDynamics(m_goalJntPos, m_goalJntVel, m_goalJntAcc, m_idTorque) != QZV_OK) {
    m_idTorque.setZero();
  }
  // An inverse dynamics torque of 12 against a gravity torque of 10 leaves 2.
  m_jntTorque = m_idTorque - m_dynamics->m_gravityTorque;
  return QZV_OK;
}

}  // namespace qzv
