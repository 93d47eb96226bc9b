#include "CTaskPos.h"

#include <algorithm>
#include <cmath>

#include "CTaskRegistry.h"
#include "CartesianTaskUtil.h"

namespace qzv {
namespace {
constexpr double k_posIntegralDeadband = 0.002;  // m
constexpr double k_posIntegralMaxVel = 0.1;      // m/s
}  // namespace

QZV_REGISTER_TASK_TYPE(TASK_POS, CTaskPos)
QZV_REGISTER_TASK_TYPE(TASK_POS_ACCELBASED_TORQUEMODE, CTaskPosAccelBasedTorqueMode)

CTaskPos::CTaskPos() { m_type = QzvTaskType::TASK_POS; }

QzvSt CTaskPos::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  const QzvSt st = CTaskBase::init(params, dynamics);
  if (st != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the base class");
  m_curPos.setZero();
  m_curVel.setZero();
  m_goalPos.setZero();
  m_goalVel.setZero();
  m_feedbackAcc.setZero();
  m_cmdAcc.setZero();
  m_taskForce.setZero();
  m_integralForce.setZero();
  return st;
}

QzvSt CTaskPos::computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) {
  QzvFrame T;
  if (controlPointJacobian(0, 3, T, m_curPos) != QZV_OK) return QZV_FAULT;
  const QzvSt st = updateTaskDynamics();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CTaskPos::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) {
  if (checkThreeRowLaw(sensor) != QZV_OK) return QZV_FAULT;
  const auto& kp = m_taskParams.kp;
  const auto& kv = m_taskParams.kv;
  const auto& ki = m_taskParams.ki;
  const auto& maxI = m_taskParams.maxIForce;
  QzvFrame T;
  if (controlLinkFrame(T) != QZV_OK) return QZV_FAULT;
  m_curPos = T * m_taskParams.posInParent;
  m_curVel.noalias() = m_jacobian * sensor.joint_velocities;
  for (int i = 0; i < 3; ++i)
    m_feedbackAcc[i] = kp[i] * (m_goalPos[i] - m_curPos[i]) + kv[i] * (m_goalVel[i] - m_curVel[i]);
  m_cmdAcc = m_feedbackAcc;

  if (ki.size() == static_cast<Eigen::Index>(m_taskParams.dof) && ki.size() != 0) {
    for (int i = 0; i < 3; ++i) {
      const double d = m_goalPos[i] - m_curPos[i];
      if (std::abs(d) > k_posIntegralDeadband && std::abs(m_curVel[i]) < k_posIntegralMaxVel)
        m_integralForce[i] += ki[i] * d;
    }
    for (int i = 0; i < 3; ++i) {
      const double limit = i < maxI.size() ? maxI[i] : 0.0;
      if (std::abs(m_integralForce[i]) > limit) m_integralForce[i] = std::copysign(limit, m_integralForce[i]);
    }
  }
  m_taskForce.noalias() = m_taskInertia * m_feedbackAcc;
  m_taskForce += m_integralForce;
  m_jntTorque.noalias() = m_projJacobian.transpose() * m_taskForce;
  return QZV_OK;
}

CTaskPosAccelBasedTorqueMode::CTaskPosAccelBasedTorqueMode() { m_type = QzvTaskType::TASK_POS_ACCELBASED_TORQUEMODE; }

QzvSt CTaskPosAccelBasedTorqueMode::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  const QzvSt st = CTaskPos::init(params, dynamics);
  if (st != QZV_OK) return st;
  const int n = dofs();
  cartesian::sizePseudoInverseWork(3, n, m_jjt, m_jjtInv, m_jPinv);
  m_jointAcc = Eigen::VectorXd::Zero(n);
  m_work = Eigen::VectorXd::Zero(n);
  return QZV_OK;
}

QzvSt CTaskPosAccelBasedTorqueMode::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                       const GridMap* map) {
  QzvSt st = CTaskPos::computeJointTorque(sensor, obv, map);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::MatrixXd* M = nullptr;
  if (jacobianPseudoInverse(M, m_jjt, m_jjtInv, m_jPinv) != QZV_OK) return QZV_FAULT;
  m_jointAcc.noalias() = m_jPinv * m_feedbackAcc;
  m_jntTorque.noalias() = *M * m_jointAcc;
  m_jntTorque.noalias() += m_projJacobian.transpose() * m_integralForce;
  if (onRealArm()) {
    m_jointAcc.noalias() = m_jPinv * m_cmdAcc;
    addRealArmJointTerm(m_jointAcc);
  }
  return QZV_OK;
}

}  // namespace qzv
