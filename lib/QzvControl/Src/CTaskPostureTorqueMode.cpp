/*
 * Runs the base posture computation first, then passes the sum of feedback, integral and friction
 * terms to projectTorque with the goal acceleration and m_jntTorque. If the base computation
 * fails, the projection is skipped.
 */
#include "CTaskPostureTorqueMode.h"

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_POSTURE_TORQUEMODE, CTaskPostureTorqueMode)

CTaskPostureTorqueMode::CTaskPostureTorqueMode() { m_type = QzvTaskType::TASK_POSTURE_TORQUEMODE; }

QzvSt CTaskPostureTorqueMode::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                 const GridMap* map) {
  const QzvSt st = CTaskPosture::computeJointTorque(sensor, obv, map);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_workA = m_feedbackAcc + m_integralForce + m_taskFriction;
  projectTorque(m_goalJntAcc, m_workA, m_jntTorque);
  return QZV_OK;
}

}  // namespace qzv
