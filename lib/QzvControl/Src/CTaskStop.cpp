/*
 * Holds the arm at a latched joint position with the base posture law. Until holdAt succeeds, the
 * torque is zero.
 */
#include "CTaskStop.h"

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_STOP, CTaskStop)

CTaskStop::CTaskStop() { m_type = QzvTaskType::TASK_STOP; }

QzvSt CTaskStop::holdAt(const Eigen::VectorXd& q) {
  // Checked before any member changes, so a refused call leaves an earlier hold intact.
  if (q.size() != m_goalJntPos.size() || q.size() != m_integralForce.size()) {
    return _QZV_ERROR(QZV_FAULT, "the stop cannot hold {:d} joint positions on an arm of {:d} joints", q.size(),
                      m_goalJntPos.size());
  }
  m_goalJntPos = q;
  m_goalJntVel.setZero();
  m_goalJntAcc.setZero();
  // Integral left from earlier motion would otherwise push the arm away from the new position.
  m_integralForce.setZero();
  m_lastIntegralForce.setZero();
  m_holding = true;
  return QZV_OK;
}

QzvSt CTaskStop::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) {
  if (!m_holding) {
    m_jntTorque.setZero(dofs());
    return QZV_OK;
  }
  return CTaskPosture::computeJointTorque(sensor, obv, map);
}

}  // namespace qzv
