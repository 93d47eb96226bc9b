/*
 * Combines variable-stiffness motion control with a learned feed-forward along the
 * force-controlled directions, and leaves the selected wrench error in m_ilcError after each
 * successful cycle.
 */
#include "CTaskILCUnifiedMotionForce.h"

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_ILCUNIFIED, CTaskILCUnifiedMotionForce)

CTaskILCUnifiedMotionForce::CTaskILCUnifiedMotionForce() { m_type = QzvTaskType::TASK_ILCUNIFIED; }

QzvSt CTaskILCUnifiedMotionForce::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                     const GridMap* map) {
  const QzvSt st = CTaskVariableMotionStiffness::computeJointTorque(sensor, obv, map);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_ilcError.noalias() = m_localForceSel * (m_extWrench - m_goalWrench);
  return QZV_OK;
}

// The feed-forward is added to the acceleration and so weighted by the inertia, whereas goal
// wrench and integral force are added as forces. m_ilcFeedforward is turned in place and must come
// in control-point axes.
QzvSt CTaskILCUnifiedMotionForce::computeTaskForce(const Vector6d& acc) {
  const Matrix6d lambda = m_taskInertia;
  const Vector6d g = interaction::rotate6(m_curRot, m_goalWrench);
  m_ilcFeedforward = interaction::rotate6(m_curRot, m_ilcFeedforward);
  const Vector6d a = acc + m_globalForceSel * m_ilcFeedforward;
  m_taskForce.noalias() = lambda * a;
  m_taskForce.noalias() -= m_goalWrenchScale * (m_globalForceSel * g);
  m_taskForce += m_integralForce;
  return QZV_OK;
}

}  // namespace qzv
