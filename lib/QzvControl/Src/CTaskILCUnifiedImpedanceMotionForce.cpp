/*
 * Adds a learned feed-forward to the unified impedance and force task and supplies the error the
 * learning works on. The feed-forward enters as an acceleration along the force-controlled
 * directions, so the task inertia turns it into a force.
 */
#include "CTaskILCUnifiedImpedanceMotionForce.h"

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_ILCUNIFIED_IMPEDANCE, CTaskILCUnifiedImpedanceMotionForce)

CTaskILCUnifiedImpedanceMotionForce::CTaskILCUnifiedImpedanceMotionForce() {
  m_type = QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE;
}

// m_ilcFeedforward must hold values in control-point axes on entry, because it is turned in place.
QzvSt CTaskILCUnifiedImpedanceMotionForce::computeForceControlForce(Vector6d& force, Vector6d& forceI) {
  const QzvSt st = CTaskUnifiedImpedanceMotionForce::computeForceControlForce(force, forceI);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The member keeps the base-axes form until the learning controller writes it again.
  m_ilcFeedforward = interaction::rotate6(m_curRot, m_ilcFeedforward);
  const Matrix6d lambda = m_taskInertia;
  force.noalias() += lambda * (m_globalForceSel * m_ilcFeedforward);
  return QZV_OK;
}

QzvSt CTaskILCUnifiedImpedanceMotionForce::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                              const GridMap* map) {
  const QzvSt st = CTaskUnifiedImpedanceMotionForce::computeJointTorque(sensor, obv, map);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Runs only after a successful base cycle; after a failure the previous error stays.
  m_ilcError.noalias() = m_localForceSel * (m_extWrench - m_goalWrench);
  return QZV_OK;
}

}  // namespace qzv
