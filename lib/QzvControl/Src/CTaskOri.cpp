#include "CTaskOri.h"

#include <algorithm>
#include <cmath>

#include "CTaskRegistry.h"
#include "CartesianTaskUtil.h"

namespace qzv {
namespace {
// Below this length a look-at direction or axis is taken as undefined.
constexpr double k_lookAtTiny = 1e-9;
}  // namespace

const Eigen::Vector3d CTaskOri::k_axisX(1.0, 0.0, 0.0);
const Eigen::Vector3d CTaskOri::k_axisY(0.0, 1.0, 0.0);
const Eigen::Vector3d CTaskOri::k_axisZ(0.0, 0.0, 1.0);

QZV_REGISTER_TASK_TYPE(TASK_ORI, CTaskOri)
QZV_REGISTER_TASK_TYPE(TASK_ORI_ACCELBASED_TORQUEMODE, CTaskOriAccelBasedTorqueMode)

CTaskOri::CTaskOri() {
  m_type = QzvTaskType::TASK_ORI;
  m_maxAngVel = 2.5;
  m_lookAtMode = 0;
}

QzvSt CTaskOri::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskBase::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the base class");
  m_curPos.setZero();
  m_curRot.setIdentity();
  m_curQuat = Eigen::Vector4d(1.0, 0.0, 0.0, 0.0);
  m_goalQuat = Eigen::Vector4d(1.0, 0.0, 0.0, 0.0);
  m_eMatrix = Eigen::MatrixXd::Zero(4, 3);
  m_eMatrixT4 = Eigen::MatrixXd::Zero(3, 4);
  m_feedbackAcc.setZero();
  m_cmdAngAcc.setZero();
  m_taskForce.setZero();
  return QZV_OK;
}

QzvSt CTaskOri::computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) {
  QzvFrame T;
  if (controlPointJacobian(3, 3, T, m_curPos) != QZV_OK) return QZV_FAULT;
  m_curRot = T.m_rot;
  const QzvSt st = updateTaskDynamics();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void CTaskOri::computeEMatrix(const Eigen::Vector4d& q) {
  cartesian::quaternionEMatrix(q, m_eMatrix, m_eMatrixT4);
}

QzvSt CTaskOri::computeGoalOri() {
  const Eigen::Vector3d d = m_lookAtTarget - m_curPos;
  const double dn = d.norm();
  // A target on the control point gives no direction: keep the goal.
  if (!(dn > k_lookAtTiny)) return QZV_OK;
  const Eigen::Vector3d z = d / dn;
  Eigen::Vector3d x = (m_curRot * k_axisY).cross(z);
  if (!(x.norm() > k_lookAtTiny)) {
    // The target lies along the current y axis: take x from the current x axis instead.
    const Eigen::Vector3d xRef = m_curRot * k_axisX;
    x = xRef - xRef.dot(z) * z;
  }
  x.normalize();
  QzvFrame goal;
  goal.m_rot.col(0) = x;
  goal.m_rot.col(1) = z.cross(x);
  goal.m_rot.col(2) = z;
  m_goalQuat = goal.getQuatVec();
  return QZV_OK;
}

QzvSt CTaskOri::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) {
  if (checkThreeRowLaw(sensor) != QZV_OK) return QZV_FAULT;
  const auto& kp = m_taskParams.kp;
  const auto& kv = m_taskParams.kv;
  QzvFrame T;
  if (controlLinkFrame(T) != QZV_OK) return QZV_FAULT;
  m_curPos = T * m_taskParams.posInParent;
  m_curRot = T.m_rot;
  m_curQuat = T.getQuatVec();
  if ((m_curQuat - m_goalQuat).norm() > (-m_curQuat - m_goalQuat).norm()) m_curQuat = -m_curQuat;
  m_curAngVel.noalias() = m_jacobian * sensor.joint_velocities;
  computeEMatrix(m_curQuat);
  if (m_lookAtMode == 1) {
    const QzvSt st = computeGoalOri();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  Eigen::Vector3d e;
  e.noalias() = m_eMatrixT4 * m_goalQuat;
  Eigen::Vector3d v;
  for (int i = 0; i < 3; ++i) v[i] = kv[i] != 0.0 ? kp[i] / kv[i] * e[i] : 0.0;
  const double norm = v.norm();
  double s = norm > 0.0 ? m_maxAngVel / norm : 1.0;
  if (s > 1.0) s = 1.0;
  for (int i = 0; i < 3; ++i) m_feedbackAcc[i] = kv[i] * (s * v[i] - m_curAngVel[i]);
  m_cmdAngAcc = m_feedbackAcc;
  m_taskForce.noalias() = m_taskInertia * m_cmdAngAcc;
  m_jntTorque.noalias() = m_projJacobian.transpose() * m_taskForce;
  return QZV_OK;
}

CTaskOriAccelBasedTorqueMode::CTaskOriAccelBasedTorqueMode() { m_type = QzvTaskType::TASK_ORI_ACCELBASED_TORQUEMODE; }

QzvSt CTaskOriAccelBasedTorqueMode::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  const QzvSt st = CTaskOri::init(params, dynamics);
  if (st != QZV_OK) return st;
  const int n = dofs();
  cartesian::sizePseudoInverseWork(3, n, m_jjt, m_jjtInv, m_jPinv);
  m_jointAcc = Eigen::VectorXd::Zero(n);
  return QZV_OK;
}

QzvSt CTaskOriAccelBasedTorqueMode::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                       const GridMap* map) {
  const QzvSt st = CTaskOri::computeJointTorque(sensor, obv, map);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::MatrixXd* M = nullptr;
  if (jacobianPseudoInverse(M, m_jjt, m_jjtInv, m_jPinv) != QZV_OK) return QZV_FAULT;
  m_jointAcc.noalias() = m_jPinv * m_cmdAngAcc;
  m_jntTorque.noalias() = *M * m_jointAcc;
  if (onRealArm()) {
    m_jointAcc.noalias() = m_jPinv * m_feedbackAcc;
    addRealArmJointTerm(m_jointAcc);
  }
  return QZV_OK;
}

}  // namespace qzv
