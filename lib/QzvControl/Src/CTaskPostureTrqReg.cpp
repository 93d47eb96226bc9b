/*
 * Adds a torque-limiting term to the blended posture torque. The base class computes its torque
 * first, then measured joint torques beyond a scaled share of the joint maximum produce an
 * opposing correction, which is projected and added on top.
 */
#include "CTaskPostureTrqReg.h"

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_POSTURE_TRQREG, CTaskPostureTrqReg)

CTaskPostureTrqReg::CTaskPostureTrqReg() { m_type = QzvTaskType::TASK_POSTURE_TRQREG; }

QzvSt CTaskPostureTrqReg::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  const QzvSt st = CTaskPostureBlending::init(params, dynamics);
  if (st != QZV_OK) return st;
  const int n = dofs();
  // The regulation scales hold one entry per joint of the seven-joint arm.
  if (n > static_cast<int>(k_trqRegScale.size())) {
    return _QZV_ERROR(QZV_FAULT, "torque regulation supports up to {:d} joints, not {:d}", k_trqRegScale.size(), n);
  }
  m_trqRegTorque = Eigen::VectorXd::Zero(n);
  return QZV_OK;
}

QzvSt CTaskPostureTrqReg::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                             const GridMap* map) {
  const QzvSt st = CTaskPostureBlending::computeJointTorque(sensor, obv, map);
  if (st != QZV_OK) return st;
  const int n = dofs();
  if (sensor.joint_torques.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "sensor record holds {:d} joint torques for {:d} joints", sensor.joint_torques.size(), n);
  }
  for (int j = 0; j < n; ++j) {
    // Joint j reads link entry j + 1, so entry 0 is not used here.
    const double g = m_robotData->links[j + 1].jointMaxTorque * k_trqRegScale[j];
    const double h = sensor.joint_torques[j];
    // Zero inside the band from -g to g, otherwise minus the excess: with g = 40, a reading of 50
    // gives -10 and -50 gives 10.
    m_trqRegTorque[j] = h < -g ? -(h + g) : (h > g ? g - h : 0.0);
  }
  m_jntTorque.noalias() += m_projJacobian.transpose() * m_trqRegTorque;
  return QZV_OK;
}

}  // namespace qzv
