#include "CTaskMotionForceAdmit.h"

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_CART_MOTION_FORCE_ADMIT, CTaskMotionForceAdmit)

namespace {
constexpr double k_dt = interaction::k_cycleTime;
}  // namespace

CTaskMotionForceAdmit::CTaskMotionForceAdmit() { m_type = QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT; }

QzvSt CTaskMotionForceAdmit::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskCartForce::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the base class");
  if (m_taskParams.forceKp.size() < 3 || m_taskParams.forceKv.size() < 3)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs three \"force_kp\" and \"force_kv\" values at least",
                      m_taskParams.name);
  reset();
  return QZV_OK;
}

void CTaskMotionForceAdmit::reset() {
  m_admitActive = false;
  m_admitAcceleration.setZero();
  m_admitVelocity.setZero();
  m_admitDisplacement.setZero();
  m_forceErrorIntegral.setZero();
  m_selForceError.setZero();
  m_admitFrame.setIdentity();
}

void CTaskMotionForceAdmit::setGoalWrench(const Vector6d& wrench, bool) {
  for (int i = 0; i < 3; ++i) m_goalForce[i] = m_admitAxes[i] * wrench[i];
}

bool CTaskMotionForceAdmit::reachedHybridPose(const QzvFrame& target) const {
  Eigen::Vector3d e = m_admitFrame.transpose() * (target.m_pos - m_curPos);
  if (m_admitActive) {
    for (int i = 0; i < 3; ++i) {
      if (m_admitAxes[i] == 1) e[i] = 0.0;
    }
  }
  return e.norm() < m_posTolerance;
}

QzvSt CTaskMotionForceAdmit::computeAdmittanceDesiredChange(const QzvObvStateData& obv) {
  Vector6d w;
  const QzvSt st = computeExternalWrench(obv, &w);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Vector3d f = m_admitFrame.transpose() * (m_curRot * w.head<3>());
  m_wrenchError << f - m_goalForce, w.tail<3>();
  if (!m_admitActive) return QZV_OK;
  const Eigen::VectorXd& kp = m_taskParams.forceKp;
  const Eigen::VectorXd& kv = m_taskParams.forceKv;
  for (int i = 0; i < 3; ++i) {
    if (m_admitAxes[i] == 0) continue;
    const double e = f[i] - m_goalForce[i];
    m_forceErrorIntegral[i] =
        interaction::clampAbs(m_forceErrorIntegral[i] + interaction::entryOr(m_taskParams.forceKi, i) * e,
                              interaction::entryOr(m_taskParams.maxIForce, i));
    m_admitAcceleration[i] = m_forceErrorIntegral[i] + kp[i] * e - kv[i] * m_admitVelocity[i];
    m_admitVelocity[i] += m_admitAcceleration[i] * k_dt;
    m_admitDisplacement[i] += m_admitVelocity[i] * k_dt;
  }
  const Eigen::Vector3d S = m_admitAxes.cast<double>();
  m_admitDisplacement = m_admitDisplacement.cwiseProduct(S);
  m_admitVelocity = m_admitVelocity.cwiseProduct(S);
  m_admitAcceleration = m_admitAcceleration.cwiseProduct(S);
  const Eigen::Matrix3d& A = m_admitFrame;
  const Eigen::Vector3d dp = A * m_admitDisplacement;
  const Eigen::Vector3d dv = A * m_admitVelocity;
  const Eigen::Vector3d da = A * m_admitAcceleration;
  m_goalPos += dp + m_ilcPosCorrection.head<3>();
  m_goalLinVel += dv + m_ilcVelCorrection.head<3>();
  m_goalLinAcc += da;
  m_selForceError.head<3>() = A * (f - m_goalForce).cwiseProduct(S);
  m_ffForce.setZero();
  m_ffForce.head<3>() = A * (-m_goalForce).cwiseProduct(S);
  m_ffForceOffset.head<3>() = m_ilcForceFeedforward.head<3>();
  m_admitPosChange.head<3>() = dp;
  m_admitVelChange.head<3>() = dv;
  m_admitForceTerm.head<3>() = m_selForceError.head<3>();
  return QZV_OK;
}

QzvSt CTaskMotionForceAdmit::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                const GridMap* map) {
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "task is not initialized");
  if (m_hasForceSensor && obv.force_sensor_state != QzvForceSensorState::Calibrated)
    return _QZV_ERROR(QZV_FAULT, "Cartesian admittance can only be executed after calibrating the 6Dofs force sensor");
  QzvFrame T;
  if (m_dynamics->getTransformationMatrix(m_linkId, T) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get frame transformation");
  m_curPos = T * m_taskParams.posInParent;
  m_curRot = T.m_rot;
  QzvSt st = computeAdmittanceDesiredChange(obv);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = CTaskPosOri::computeJointTorque(sensor, obv, map)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
