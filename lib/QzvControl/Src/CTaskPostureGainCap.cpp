/*
 * Computes a posture torque from gains shaped by the task inertia, with the diagonal gains held to
 * per-joint limits. computeJointTorque takes the joint state, lets computeInertiaShapedJointGains
 * fill both gain matrices, adds a bounded integral term and maps the sum through the transpose of
 * m_projJacobian. The matrices sized in init are reused on each cycle.
 */
#include "CTaskPostureGainCap.h"

#include <algorithm>
#include <cmath>

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_POSTURE_GAINCAP, CTaskPostureGainCap)

CTaskPostureGainCap::CTaskPostureGainCap() { m_type = QzvTaskType::TASK_POSTURE_GAINCAP; }

QzvSt CTaskPostureGainCap::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  const QzvSt st = CTaskPosture::init(params, dynamics);
  if (st != QZV_OK) return st;
  const int m = static_cast<int>(m_taskParams.dof);
  // The ceiling tables hold one entry per joint of the seven-joint arm.
  if (m > static_cast<int>(k_maxKp.size())) {
    return _QZV_ERROR(QZV_FAULT, "gain-capped posture task supports up to {:d} joints, not {:d}", k_maxKp.size(), m);
  }
  m_shaped = Eigen::MatrixXd::Zero(m, m);
  m_kpMat = Eigen::MatrixXd::Zero(m, m);
  m_kvMat = Eigen::MatrixXd::Zero(m, m);
  return QZV_OK;
}

QzvSt CTaskPostureGainCap::computeInertiaShapedJointGains(Eigen::MatrixXd& kpMat, Eigen::MatrixXd& kvMat) {
  const Eigen::Index m = m_taskInertia.rows();
  const Eigen::VectorXd& kp = m_taskParams.kp;
  const Eigen::VectorXd& kv = m_taskParams.kv;
  if (m > static_cast<Eigen::Index>(k_maxKp.size()) || kp.size() != m || kv.size() != m) {
    return _QZV_ERROR(QZV_FAULT, "gain-capped posture task: task inertia {:d} x {:d} with {:d} kp and {:d} kv",
                      m, m_taskInertia.cols(), kp.size(), kv.size());
  }
  // The shaping works on a copy, so m_taskInertia keeps its values.
  m_shaped = m_taskInertia;
  // Row 3 is written below, hence the need for at least four joints. Other robot types use the
  // inertia unshaped.
  if (m_robotData->robot_type == QzvRobotType::Zarnik && m >= 4) {
    // Only these entries below the diagonal; their mirror images stay.
    m_shaped(2, 0) = 0.0;
    m_shaped(2, 1) = 0.0;
    m_shaped(3, 0) = 0.0;
    m_shaped(3, 1) = 0.0;
    m_shaped(3, 2) = 0.0;
    for (Eigen::Index k = 0; k < m; ++k) m_shaped(k, k) += k_inertiaShapingWeights[k];
  }
  if (kpMat.rows() != m || kpMat.cols() != m) kpMat.resize(m, m);
  if (kvMat.rows() != m || kvMat.cols() != m) kvMat.resize(m, m);
  // Multiplying by a diagonal matrix on the right scales column j by kp[j], the gain of the joint
  // whose error that column multiplies. An inertia entry of 0.5 with a kp of 100 gives 50.
  kpMat.noalias() = m_shaped * kp.asDiagonal();
  kvMat.noalias() = m_shaped * kv.asDiagonal();
  for (Eigen::Index k = 0; k < m; ++k) {
    kpMat(k, k) = std::min(kpMat(k, k), k_maxKp[k]);
    // Only diagonal entries are limited. With a ceiling of 20, a damping of 25 becomes 20 and one
    // of 4 is raised to 6, which is 0.3 times the ceiling.
    kvMat(k, k) = std::min(kvMat(k, k), k_maxKv[k]);
    kvMat(k, k) = std::max(kvMat(k, k), 0.3 * k_maxKv[k]);
  }
  return QZV_OK;
}

QzvSt CTaskPostureGainCap::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData&, const GridMap*) {
  const int n = dofs();
  const Eigen::Index m = m_goalJntPos.size();
  if (sensor.joint_positions.size() != m || sensor.joint_velocities.size() != m || m_goalJntVel.size() != m) {
    return _QZV_ERROR(QZV_FAULT, "posture task of {:d} joints got {:d} joint positions", m,
                      sensor.joint_positions.size());
  }
  takeJointState(sensor);

  const QzvSt st = computeInertiaShapedJointGains(m_kpMat, m_kvMat);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_feedbackAcc.noalias() = m_kpMat * m_poseError;
  m_feedbackAcc.noalias() += m_kvMat * m_velError;

  const Eigen::VectorXd& ki = m_taskParams.ki;
  // When the hardware is not running the integral is frozen, not cleared, and its stored value
  // still enters the torque.
  if (sensor.hw_status == QzvRobotHWStatus::Running && ki.size() == n && n != 0) {
    const Eigen::VectorXd& lim = m_taskParams.maxIForce;
    for (int i = 0; i < n; ++i) {
      // Integrating only near the goal and at low speed keeps a large move from winding up the
      // integral.
      if (std::fabs(m_poseError[i]) < k_maxTargetDist && std::fabs(m_jntVel[i]) < k_maxVelICtrl) {
        // There is no time step in this sum: a ki of 0.1 and an error of 0.02 add 0.002 per cycle,
        // so the integral action depends on the cycle rate.
        m_integralForce[i] += ki[i] * m_poseError[i];
      }
    }
    for (int i = 0; i < n; ++i) {
      m_integralForce[i] = clampAbs(m_integralForce[i], i < lim.size() ? lim[i] : 0.0);
    }
  }
  if (m_taskFriction.size() != m) m_taskFriction.resize(m);
  m_taskFriction.setZero();
  m_workA = m_feedbackAcc + m_integralForce + m_taskFriction;
  m_jntTorque.noalias() = m_projJacobian.transpose() * m_workA;
  return QZV_OK;
}

}  // namespace qzv
