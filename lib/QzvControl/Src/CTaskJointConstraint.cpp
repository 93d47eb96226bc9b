#include "CTaskJointConstraint.h"

#include <cmath>

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_JOINTCONSTRAINT, CTaskJointConstraint)

CTaskJointConstraint::CTaskJointConstraint() { m_type = QzvTaskType::TASK_JOINTCONSTRAINT; }

QzvSt CTaskJointConstraint::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskPosture::init(params, dynamics) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "cannot initialize the posture class");
  }
  const int n = dofs();
  m_upperLimitActive.assign(n, false);
  m_lowerLimitActive.assign(n, false);
  m_limitWeights = Eigen::VectorXd::Zero(n);
  m_u = Eigen::VectorXd::Zero(n);
  m_inertiaWeighted = true;
  m_weightsCurrent = false;
  return QZV_OK;
}

QzvSt CTaskJointConstraint::updatedJntPosConstraintVar(const Eigen::VectorXd& q) {
  const int n = dofs();
  if (q.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "joint-limit constraint of {:d} joints got {:d} joint positions", n, q.size());
  }
  m_goalJntPos = q;
  m_limitWeights.setZero();
  const double b = k_bufferJntLimit;
  for (int j = 0; j < n; ++j) {
    const auto& link = m_robotData->links[j + 1];
    const double u = link.jointLimitUpper;
    const double l = link.jointLimitLower;
    m_upperLimitActive[j] = false;
    if (q[j] >= u) {
      return _QZV_ERROR(QZV_FAULT, "A{} exceeded upper limit(deg)= {:f}, current(deg) = {:f}", j + 1, u * k_radToDeg,
                        q[j] * k_radToDeg);
    }
    if (q[j] > u - b) {
      m_upperLimitActive[j] = true;
      m_goalJntPos[j] = u - b;
      const double w = 1.0 - (0.5 * std::tanh(((u - q[j]) / b - 0.5) / 0.16) + 0.5);
      m_limitWeights[j] = w;
      if (q[j] > u - k_JntLimitWarningT) {
        _QZV_WARNING("approached axis {:d} upper joint limit(deg)= {:f}, current(deg) = {:f}, ratio = {}", j,
                     u * k_radToDeg, q[j] * k_radToDeg, w);
      }
    }
    m_lowerLimitActive[j] = false;
    if (l >= q[j]) {
      return _QZV_ERROR(QZV_FAULT, "A{} exceeded lower limit (deg)= {:f}, current(deg) = {:f}", j + 1, l * k_radToDeg,
                        q[j] * k_radToDeg);
    }
    if (q[j] < l + b) {
      m_lowerLimitActive[j] = true;
      m_goalJntPos[j] = l + b;
      const double w = 1.0 - (0.5 * std::tanh(((q[j] - l) / b - 0.5) / 0.16) + 0.5);
      m_limitWeights[j] = w;
      if (l + k_JntLimitWarningT > q[j]) {
        _QZV_WARNING("approached axis {:d} lower joint limit(deg)= {:f}, current(deg) = {:f}, ratio = {}", j,
                     l * k_radToDeg, q[j] * k_radToDeg, w);
      }
    }
  }
  return QZV_OK;
}

void CTaskJointConstraint::applyWeights() {
  const int n = dofs();
  m_jacobian.setZero(n, n);
  m_nullspace.setIdentity(n, n);
  for (int i = 0; i < n; ++i) {
    m_jacobian(i, i) = m_limitWeights[i];
    m_nullspace(i, i) = 1.0 - m_limitWeights[i];
  }
}

QzvSt CTaskJointConstraint::computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData&, const GridMap*) {
  const int n = dofs();
  m_jacobian.setZero(n, n);
  m_nullspace.setIdentity(n, n);
  m_weightsCurrent = false;
  // The controller folds this projector into the lower priorities right after
  // this call, before any torque step: the weights must be known here.
  const QzvSt st = updatedJntPosConstraintVar(sensor.joint_positions);
  if (st != QZV_OK) return st;
  applyWeights();
  m_weightsCurrent = true;
  return QZV_OK;
}

QzvSt CTaskJointConstraint::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData&, const GridMap*) {
  const int n = dofs();
  if (sensor.joint_positions.size() != n || sensor.joint_velocities.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "joint-limit constraint of {:d} joints got {:d} joint positions", n,
                      sensor.joint_positions.size());
  }
  if (!m_weightsCurrent) {
    const QzvSt st = updatedJntPosConstraintVar(sensor.joint_positions);
    if (st != QZV_OK) return _QZV_ERROR(st);
    applyWeights();
  }
  m_weightsCurrent = false;
  const Eigen::VectorXd& q = sensor.joint_positions;
  const Eigen::VectorXd& qd = sensor.joint_velocities;
  const Eigen::VectorXd& kp = m_taskParams.kp;
  const Eigen::VectorXd& kv = m_taskParams.kv;
  m_u = kp.cwiseProduct(m_goalJntPos - q) - m_limitWeights.cwiseProduct(kv.cwiseProduct(qd));
  // J^T M u with J = diag(w); without inertia weighting the plain J^T u.
  if (m_inertiaWeighted) {
    m_workN.noalias() = m_dynamics->m_jntInertia * m_u;
    m_jntTorque = m_limitWeights.cwiseProduct(m_workN);
  } else {
    m_jntTorque = m_limitWeights.cwiseProduct(m_u);
  }
  return QZV_OK;
}

}  // namespace qzv
