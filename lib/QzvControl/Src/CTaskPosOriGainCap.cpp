/*
 * Turns the pose error into joint torque through joint-space gain matrices, so that on a real arm
 * the gain seen by a single joint can be bounded. Each cycle, computeJointTorque checks the
 * Jacobian, refreshes the current state and hands over to computeJointTorqueGainCap, which maps
 * the six Cartesian gains into joint space, bounds their diagonals and multiplies them by the
 * joint-space error. Integral and friction forces stay in task space and join at the end through
 * the projected Jacobian transpose. init has to succeed first, because it sizes the gain matrices.
 */
#include "CTaskPosOriGainCap.h"

#include <algorithm>
#include <cmath>

#include "CTaskRegistry.h"
#include "QzvMathDefs.h"

namespace qzv {
namespace {
constexpr double k_realArmInertiaAdd[7] = {0.0, 0.0, 0.0, 0.0, 0.1, 0.1, 0.1};
// Floor of a joint's damping as a share of its k_maxKv entry: joints 0 and 1 stay within 30 to
// 100, joints 4 to 6 within 3 to 10.
constexpr double k_minKvRatio = 0.3;
// This unit's angular-speed trigger of the orientation integral; no speed is below it.
const double k_maxWVelTriggerICtrl = 0.0;
constexpr double k_linVelTriggerICtrl = 0.1;
}  // namespace

const double CTaskPosOriGainCap::k_maxKp[7] = {5000, 5000, 4000, 3000, 500, 500, 500};
const double CTaskPosOriGainCap::k_maxKv[7] = {100, 100, 80, 60, 10, 10, 10};

QZV_REGISTER_TASK_TYPE(TASK_POS_ORI_GAINCAP, CTaskPosOriGainCap)

CTaskPosOriGainCap::CTaskPosOriGainCap() { m_type = QzvTaskType::TASK_POS_ORI_GAINCAP; }

QzvSt CTaskPosOriGainCap::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  const QzvSt st = CTaskPosOri::init(params, dynamics);
  if (st != QZV_OK) return st;
  const int n = dofs();
  m_feedbackAcc = Eigen::VectorXd::Zero(n);
  m_kpTask = Eigen::MatrixXd::Zero(n, n);
  m_kvTask = Eigen::MatrixXd::Zero(n, n);
  m_kpJnt = Eigen::MatrixXd::Zero(n, n);
  m_kvJnt = Eigen::MatrixXd::Zero(n, n);
  m_inertia = Eigen::MatrixXd::Zero(n, n);
  m_nx6 = Eigen::MatrixXd::Zero(n, 6);
  return QZV_OK;
}

QzvSt CTaskPosOriGainCap::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                             const GridMap* map) {
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "task is not initialized");
  if (m_jacobian.cols() != dofs())
    return _QZV_ERROR(QZV_FAULT, "Jacobian size ({} x {}) is not compatible with robot dofs = {:d}", m_jacobian.rows(),
                      m_jacobian.cols(), dofs());
  if (m_jacobian.rows() != 6) return _QZV_ERROR(QZV_FAULT, "task {:s} needs a six-row Jacobian", m_taskParams.name);
  QzvSt st = updateCurrentState(sensor);
  if (st != QZV_OK) return st;
  st = computeJointTorqueGainCap(sensor);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CTaskPosOriGainCap::computeJointTorqueGainCap(const QzvSensorData& sensor) {
  const int n = dofs();
  const auto& kp = m_taskParams.kp;
  const auto& kv = m_taskParams.kv;
  const auto& ki = m_taskParams.ki;
  const auto& maxI = m_taskParams.maxIForce;
  if (kp.size() < 6 || kv.size() < 6) return _QZV_ERROR(QZV_FAULT, "task {:s} needs six kp and kv gains", m_taskParams.name);
  const Eigen::MatrixXd& M = m_dynamics->m_jntInertia;
  if (M.rows() != n || M.cols() != n) return _QZV_ERROR(QZV_FAULT, "joint-space inertia is not {:d} x {:d}", n, n);
  if (m_feedbackAcc.size() != n) m_feedbackAcc.resize(n);
  m_feedbackAcc.setZero();

  // With Jp the projected Jacobian and Jbar its inverse, each joint gain is M Jbar K Jp. Where Jp
  // Jbar is the identity, the uncapped law reduces to M Jbar (Kp e + Kv ed).
  const Eigen::MatrixXd& Jp = m_projJacobian;
  const Eigen::MatrixXd& Jbar = m_dynConsistentInv;
  m_nx6.noalias() = Jbar * kp.head<6>().asDiagonal();
  m_kpTask.noalias() = m_nx6 * Jp;
  m_nx6.noalias() = Jbar * kv.head<6>().asDiagonal();
  m_kvTask.noalias() = m_nx6 * Jp;

  m_inertia = M;
  // The added inertia must go in before the products below, since it raises whole rows of both
  // gain matrices. It is applied to the copy, so the inertia held by m_dynamics stays as it is.
  const bool real = isRealArm();
  if (real) {
    for (int i = 0; i < std::min<int>({static_cast<int>(m_inertia.rows()), static_cast<int>(m_inertia.cols()), 7}); ++i)
      m_inertia(i, i) += k_realArmInertiaAdd[i];
  }
  m_kpJnt.noalias() = m_inertia * m_kpTask;
  m_kvJnt.noalias() = m_inertia * m_kvTask;
  if (real) {
    for (int i = 0; i < std::min(n, 7); ++i) {
      // Only diagonal entries are bounded; the coupling between joints passes unchanged. For joint
      // 4, a stiffness of 620 becomes 500, while a damping of 14 becomes 10 and one of 1.5 is
      // raised to 3.
      m_kpJnt(i, i) = std::min(m_kpJnt(i, i), k_maxKp[i]);
      m_kvJnt(i, i) = std::min(m_kvJnt(i, i), k_maxKv[i]);
      m_kvJnt(i, i) = std::max(m_kvJnt(i, i), k_minKvRatio * k_maxKv[i]);
    }
  }

  Eigen::VectorXd& e = m_poseError;
  Eigen::VectorXd& ed = m_velError;
  if (e.size() != 6) e.resize(6);
  if (ed.size() != 6) ed.resize(6);
  e.head<3>() = m_goalPos - m_curPos;
  e.tail<3>().noalias() = m_eMatrixT4 * m_goalQuat;
  ed.head<3>() = m_goalLinVel - m_curLinVel;
  // The orientation part damps toward rest: no goal angular velocity enters.
  ed.tail<3>() = -m_curAngVel;
  if (m_taskVel.size() != 6) m_taskVel.resize(6);
  m_taskVel.head<3>() = m_curLinVel;
  m_taskVel.tail<3>() = m_curAngVel;
  m_quatDistance = _ComputeQuatDistanceVec(m_curQuat, m_goalQuat);

  m_jointWork.noalias() = Jbar * e;
  // m_feedbackAcc has one entry per joint here and already holds a torque, because the inertia is
  // contained in m_kpJnt and m_kvJnt.
  m_feedbackAcc.noalias() = m_kpJnt * m_jointWork;
  m_jointWork.noalias() = Jbar * ed;
  m_feedbackAcc.noalias() += m_kvJnt * m_jointWork;

  if (m_taskParams.frictionCompensation) {
    m_taskWork.noalias() = m_taskInertia * m_desiredAcc;
    m_jointWork.noalias() = Jp.transpose() * m_taskWork;
    const QzvSt st = computeTaskFriction(m_jointWork, sensor.joint_velocities, m_taskFriction);
    if (st != QZV_OK) return _QZV_ERROR(st);
  } else {
    if (m_taskFriction.size() != 6) m_taskFriction.resize(6);
    m_taskFriction.setZero();
  }

  // When this condition fails, the integral is neither grown nor cleared: the force gathered so
  // far still enters the torque below.
  if (ki.size() == static_cast<Eigen::Index>(m_taskParams.dof) && ki.size() == 6 &&
      sensor.hw_status == QzvRobotHWStatus::Running) {
    for (int i = 0; i < 3; ++i) {
      if (std::abs(m_curLinVel[i]) < k_linVelTriggerICtrl) m_integralForce[i] += ki[i] * e[i];
    }
    for (int i = 3; i < 6; ++i) {
      if (std::abs(m_curAngVel[i - 3]) < k_maxWVelTriggerICtrl) m_integralForce[i] += ki[i] * e[i];
    }
    for (int i = 0; i < 6; ++i) {
      // An axis without an entry in maxIForce gets a limit of zero, which empties its integral.
      // Beyond the limit the value is clamped with its sign kept, so -12 with a limit of 10
      // becomes -10.
      const double limit = i < maxI.size() ? maxI[i] : 0.0;
      if (std::abs(m_integralForce[i]) > limit) m_integralForce[i] = std::copysign(limit, m_integralForce[i]);
    }
  }

  m_desiredAcc.head<3>() = m_goalLinAcc;
  m_desiredAcc.tail<3>().setZero();

  m_taskWork = m_integralForce + m_taskFriction;
  m_jntTorque = m_feedbackAcc;
  m_jntTorque.noalias() += Jp.transpose() * m_taskWork;
  return QZV_OK;
}

}  // namespace qzv
