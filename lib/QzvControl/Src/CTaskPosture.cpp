/*
 * Holds or moves the whole arm in joint space, with a proportional and damping law, an optional
 * joint speed limit, an integral and friction compensation. The task coordinates are the joints
 * themselves, so init demands as many task dimensions as the robot has joints. runPostureLaw reads
 * the joint state, forms an acceleration command and lets projectTorque turn it into torque
 * through the task inertia and the projected Jacobian. In pcl mode the feedback torque is
 * delivered separately from the rest.
 */
#include "CTaskPosture.h"

#include <algorithm>
#include <cmath>

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_POSTURE, CTaskPosture)

CTaskPosture::CTaskPosture() { m_type = QzvTaskType::TASK_POSTURE; }

QzvSt CTaskPosture::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskBase::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the base class");
  const int m = static_cast<int>(m_taskParams.dof);
  const int n = dofs();
  for (Eigen::VectorXd* v : {&m_goalJntPos, &m_jntPos, &m_goalJntVel, &m_jntVel, &m_goalJntAcc, &m_poseError,
                             &m_velError, &m_feedbackAcc, &m_cmdJntAcc, &m_jntPosDeviation, &m_workA, &m_workB}) {
    *v = Eigen::VectorXd::Zero(m);
  }
  m_taskVel = Eigen::VectorXd::Zero(m);
  m_integralForce = Eigen::VectorXd::Zero(n);
  m_lastIntegralForce = Eigen::VectorXd::Zero(n);
  m_addJntTerms = Eigen::VectorXd::Zero(n);
  m_preferJntPos = Eigen::VectorXd::Zero(n);
  m_refLog1 = Eigen::VectorXd::Zero(n);
  m_refLog2 = Eigen::VectorXd::Zero(n);
  m_workN = Eigen::VectorXd::Zero(n);
  m_reachTolerance = k_defaultReachTolerance;
  // Buffers of both sizes are added to each other later, for example m_integralForce and
  // m_taskFriction, so the two counts must agree.
  if (n != m) return _QZV_ERROR(QZV_FAULT, "posture task dofs ={} is not consistent with robot's dofs = {}", m, n);
  if (m_taskParams.kp.size() != m || m_taskParams.kv.size() != m) {
    return _QZV_ERROR(QZV_FAULT, "posture task dofs = {:d} is not consistent with kp, kv, ki size", m);
  }
  m_taskFriction = Eigen::VectorXd::Zero(m);
  resetMaxJntVel();
  m_jacobian = Eigen::MatrixXd::Identity(n, n);
  return QZV_OK;
}

void CTaskPosture::resetMaxJntVel() {
  const int n = dofs();
  m_maxJntVel = Eigen::VectorXd::Zero(n);
  for (int j = 0; j < n && j + 1 < static_cast<int>(m_robotData->links.size()); ++j) {
    // Entry 0 of links is skipped: joint j takes its speed from link j + 1. A joint without such a
    // link keeps zero, which under the speed limit leaves it with damping only.
    m_maxJntVel[j] = m_robotData->links[j + 1].jointMaxVel;
  }
}

QzvSt CTaskPosture::computeTaskDynamics(const QzvSensorData&, const QzvObvStateData&, const GridMap*) {
  const QzvSt st = updateTaskDynamics();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

bool CTaskPosture::reachedJntPos(const Eigen::VectorXd& target) const {
  const int n = dofs();
  // With vectors too short to compare, the answer is false unless the robot has no joints at all.
  if (target.size() < n || m_jntPos.size() < n || m_jntPosDeviation.size() < n) return n == 0;
  for (int j = 0; j < n; ++j) {
    // Distance to the target and deviation from the motor-based position add up against one
    // tolerance: 0.004 and 0.003 count as 0.007, even if their signs differ.
    if (std::fabs(m_jntPos[j] - target[j]) + std::fabs(m_jntPosDeviation[j]) > m_reachTolerance) return false;
  }
  return true;
}

bool CTaskPosture::reachedTarget() const { return reachedJntPos(m_goalJntPos); }

double CTaskPosture::clampAbs(double x, double limit) {
  // std::clamp needs its lower bound not above the upper one, so the sign of the limit is dropped:
  // x = 5 with a limit of -3 gives 3.
  const double l = std::fabs(limit);
  return std::clamp(x, -l, l);
}

void CTaskPosture::projectTorque(const Eigen::VectorXd& accThroughInertia, const Eigen::VectorXd& forceTerm,
                                 Eigen::VectorXd& out) {
  // m_workB is scratch space here, so it must not be passed in as an argument; the callers use
  // m_workA and m_workN.
  m_workB.noalias() = m_taskInertia * accThroughInertia;
  m_workB += forceTerm;
  out.noalias() = m_projJacobian.transpose() * m_workB;
}

void CTaskPosture::takeJointState(const QzvSensorData& sensor) {
  m_jntPos = sensor.joint_positions;
  m_jntVel = sensor.joint_velocities;
  m_poseError = m_goalJntPos - m_jntPos;
  m_velError = m_goalJntVel - m_jntVel;
  m_taskVel = m_jntVel;
}

QzvSt CTaskPosture::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData&, const GridMap*) {
  return runPostureLaw(sensor);
}

QzvSt CTaskPosture::runPostureLaw(const QzvSensorData& sensor) {
  Eigen::VectorXd* kpP = nullptr;
  Eigen::VectorXd* kvP = nullptr;
  Eigen::VectorXd* kiP = nullptr;
  QzvSt st = getTaskParamsPID(kpP, kvP, kiP);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::VectorXd& kp = *kpP;
  const Eigen::VectorXd& kv = *kvP;
  const Eigen::VectorXd& ki = *kiP;
  const int n = dofs();
  const Eigen::Index m = m_goalJntPos.size();
  // Eigen checks operand sizes only by assertions, which release builds usually turn off, so
  // mismatched input has to be stopped here.
  if (sensor.joint_positions.size() != m || sensor.joint_velocities.size() != m || kp.size() != m ||
      kv.size() != m || m_goalJntVel.size() != m || m_goalJntAcc.size() != m) {
    return _QZV_ERROR(QZV_FAULT, "posture task of {:d} joints got {:d} joint positions, {:d} goal velocities, "
                      "{:d} goal accelerations", m, sensor.joint_positions.size(), m_goalJntVel.size(),
                      m_goalJntAcc.size());
  }

  takeJointState(sensor);
  // Motor-based positions are optional; without a full set the deviation counts as zero in
  // reachedJntPos.
  if (sensor.motor_based_positions.size() == m) {
    m_jntPosDeviation = m_jntPos - sensor.motor_based_positions;
  } else {
    m_jntPosDeviation.setZero();
  }

  if (!m_limitJntVel) {
    m_feedbackAcc = kp.cwiseProduct(m_poseError) + kv.cwiseProduct(m_velError);
  } else {
    for (Eigen::Index j = 0; j < m; ++j) {
      const double p = kp[j] * m_poseError[j];
      if (std::fabs(kv[j]) > 1e-9 && std::fabs(p) > 1e-9) {
        // v is the joint speed at which damping balances the position term, and scaling it limits
        // the approach speed. With kp 100, kv 20 and an error of 0.5, v is 2.5; a limit of 1 gives
        // s = 0.4 and a feedback of -20 * (speed - 1). The goal velocity plays no part in this
        // branch.
        const double v = p / kv[j];
        const double maxV = j < m_maxJntVel.size() ? m_maxJntVel[j] : 0.0;
        const double s = std::min(1.0, std::fabs(maxV / v));
        m_feedbackAcc[j] = -kv[j] * (m_jntVel[j] - s * v);
      }
    }
  }

  // Integral: a gain per control cycle; accumulated while a joint is slow,
  // decayed linearly by a hundredth of its last slow value while it moves.
  if (ki.size() == n && n != 0 && sensor.hw_status == QzvRobotHWStatus::Running) {
    const Eigen::VectorXd& lim = m_taskParams.maxIForce;
    for (int j = 0; j < n; ++j) {
      if (std::fabs(m_jntVel[j]) < k_maxVelICtrl) {
        const double c = m_integralForce[j] + ki[j] * m_poseError[j];
        const double l = j < lim.size() ? lim[j] : 0.0;
        // A candidate at or above the limit is dropped rather than clamped, so the integral stays
        // at its last accepted value. Joints without a limit get zero and gather nothing.
        if (std::fabs(c) < l) m_integralForce[j] = c;
        m_lastIntegralForce[j] = m_integralForce[j];
      } else if (std::fabs(m_integralForce[j]) > 0.05) {
        // The step is fixed, so the decay ends: from 2.0 it falls by 0.02 per cycle, reaches 0.04
        // after 98 cycles and is set to zero in the next.
        m_integralForce[j] -= 0.01 * m_lastIntegralForce[j];
      } else {
        m_integralForce[j] = 0.0;
      }
    }
  }

  m_cmdJntAcc = m_goalJntAcc + m_feedbackAcc;

  if (m_taskParams.frictionCompensation) {
    // The friction torque takes the sign of the commanded joint motion as the
    // task inertia maps it: Jp^T Lambda (goal acceleration + feedback).
    m_workA.noalias() = m_taskInertia * m_cmdJntAcc;
    m_workN.noalias() = m_projJacobian.transpose() * m_workA;
    st = computeTaskFriction(m_workN, m_jntVel, m_taskFriction);
    if (st != QZV_OK) return _QZV_ERROR(st);
  } else {
    if (m_taskFriction.size() != m) m_taskFriction.resize(m);
    m_taskFriction.setZero();
  }

  m_workA = m_integralForce + m_taskFriction;
  // Both branches carry the same total: in pcl mode the feedback goes to m_pclJntTorque, while
  // goal acceleration, integral and friction go to m_jntTorque.
  if (!m_pclMode) {
    projectTorque(m_cmdJntAcc, m_workA, m_jntTorque);
  } else {
    // m_workN may still hold the friction input from above, so it is cleared to serve as a zero
    // force term.
    m_workN.setZero(n);
    projectTorque(m_feedbackAcc, m_workN, m_pclJntTorque);
    projectTorque(m_goalJntAcc, m_workA, m_jntTorque);
  }
  return QZV_OK;
}

}  // namespace qzv
