#include "CTaskPosOri.h"

#include <cmath>

#include "CTaskRegistry.h"
#include "CartesianTaskUtil.h"
#include "QzvMathDefs.h"

namespace qzv {

const double k_defaultMaxAngularVel = 3.0;
namespace {
// Angular speed below which the orientation integral runs; no speed is below it.
const double k_maxWVelTriggerICtrl = 0.0;
// Linear speed below which the position integral runs, m/s.
constexpr double k_linVelTriggerICtrl = 0.1;
}  // namespace

QZV_REGISTER_TASK_TYPE(TASK_POS_ORI, CTaskPosOri)

CTaskPosOri::CTaskPosOri() {
  m_type = QzvTaskType::TASK_POS_ORI;
  m_maxLinVel = 1.0;
  m_maxAngVel = k_defaultMaxAngularVel;
  m_limitVel = false;
  m_posTolerance = 0.0002;
  m_oriTolerance = 0.005;
}

QzvSt CTaskPosOri::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskBase::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the base class");
  const int n = dofs();
  const int m = static_cast<int>(m_taskParams.dof);
  m_curPos.setZero();
  m_curLinVel.setZero();
  m_goalPos.setZero();
  m_goalLinVel.setZero();
  m_goalLinAcc.setZero();
  m_goalAngVel.setZero();
  m_goalAngAcc.setZero();
  m_curQuat = Eigen::Vector4d(1.0, 0.0, 0.0, 0.0);
  m_goalQuat = Eigen::Vector4d(1.0, 0.0, 0.0, 0.0);
  m_curRot.setIdentity();
  m_eMatrix = Eigen::MatrixXd::Zero(4, 3);
  m_eMatrixT4 = Eigen::MatrixXd::Zero(3, 4);
  m_integralForce.setZero();
  m_desiredAcc.setZero();
  m_taskForce.setZero();
  m_pclForce.setZero();
  m_poseDeviation.setZero();
  m_ffForce.setZero();
  m_ffForceOffset.setZero();
  m_quatDistance = 0.0;
  m_ffRatio = 0.0;
  m_poseError = Eigen::VectorXd::Zero(6);
  m_velError = Eigen::VectorXd::Zero(6);
  m_taskVel = Eigen::VectorXd::Zero(m);
  m_lastIntegralForce = Eigen::VectorXd::Zero(6);
  m_feedbackAcc = Eigen::VectorXd::Zero(m);
  m_jointWork = Eigen::VectorXd::Zero(n);
  m_jointWork2 = Eigen::VectorXd::Zero(n);
  m_jacDotQdot = Eigen::VectorXd::Zero(6);
  m_taskWork = Eigen::VectorXd::Zero(6);
  m_taskWork2 = Eigen::VectorXd::Zero(6);
  m_taskFriction = Eigen::VectorXd::Zero(m);
  return QZV_OK;
}

bool CTaskPosOri::isRealArm() const { return onRealArm(); }

QzvSt CTaskPosOri::computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) {
  QzvFrame T;
  if (controlPointJacobian(0, 6, T, m_curPos) != QZV_OK) return QZV_FAULT;
  m_curRot = T.m_rot;

  const int n = dofs();
  if (sensor.joint_positions.size() == n && sensor.motor_based_positions.size() == n) {
    m_jointWork = sensor.joint_positions - sensor.motor_based_positions;
    m_poseDeviation.noalias() = m_jacobian * m_jointWork;
  } else {
    m_poseDeviation.setZero();
  }
  const QzvSt st = updateTaskDynamics();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CTaskPosOri::checkJacobianSize() const {
  if (m_jacobian.cols() != dofs())
    return _QZV_ERROR(QZV_FAULT, "Jacobian size ({:d} x {:d}) is not compatible with robot dofs = {:d}", m_jacobian.rows(),
                      m_jacobian.cols(), dofs());
  return QZV_OK;
}

QzvSt CTaskPosOri::updateCurrentState(const QzvSensorData& sensor) {
  QzvFrame T;
  if (controlLinkFrame(T) != QZV_OK) return QZV_FAULT;
  m_curPos = T * m_taskParams.posInParent;
  m_curRot = T.m_rot;
  if (sensor.joint_velocities.size() != dofs())
    return _QZV_ERROR(QZV_FAULT, "joint velocities have {:d} entries, robot dofs = {:d}", sensor.joint_velocities.size(),
                      dofs());
  m_curLinVel.noalias() = m_jacobian.topRows(3) * sensor.joint_velocities;
  m_curAngVel.noalias() = m_jacobian.middleRows(3, 3) * sensor.joint_velocities;
  m_curQuat = T.getQuatVec();
  if ((m_curQuat - m_goalQuat).norm() > (-m_curQuat - m_goalQuat).norm()) m_curQuat = -m_curQuat;
  computeEMatrix(m_curQuat);
  return QZV_OK;
}

QzvSt CTaskPosOri::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) {
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "task is not initialized");
  if (checkJacobianSize() != QZV_OK) return QZV_FAULT;
  if (m_jacobian.rows() != 6 || m_projJacobian.rows() != 6)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs a six-row Jacobian", m_taskParams.name);
  QzvSt st = updateCurrentState(sensor);
  if (st != QZV_OK) return st;
  st = computeTaskForce(sensor);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_jntTorque.noalias() = m_projJacobian.transpose() * m_taskForce;
  m_pclJntTorque.noalias() = m_projJacobian.transpose() * m_pclForce;
  m_ffJntTorque.noalias() = m_projJacobian.transpose() * m_ffTaskForce;
  return QZV_OK;
}

QzvSt CTaskPosOri::computeTaskForce(const QzvSensorData& sensor) {
  const auto& kp = m_taskParams.kp;
  const auto& kv = m_taskParams.kv;
  const auto& ki = m_taskParams.ki;
  const auto& maxI = m_taskParams.maxIForce;
  if (kp.size() < 6 || kv.size() < 6)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs six kp and kv gains", m_taskParams.name);
  Eigen::VectorXd& e = m_poseError;
  Eigen::VectorXd& ed = m_velError;
  Eigen::VectorXd& a = m_feedbackAcc;
  if (e.size() != 6) e.resize(6);
  if (ed.size() != 6) ed.resize(6);
  if (a.size() != 6) a.resize(6);

  e.head<3>() = m_goalPos - m_curPos;
  ed.head<3>() = m_goalLinVel - m_curLinVel;
  a.setZero();

  // One feedback law for three axes starting at `first`.
  auto feedback = [&](int first, const Eigen::Vector3d& cur, double maxVel) {
    if (m_limitVel) {
      Eigen::Vector3d v;
      for (int i = 0; i < 3; ++i) {
        const int k = first + i;
        v[i] = kv[k] != 0.0 ? kp[k] / kv[k] * e[k] : 0.0;
      }
      const double norm = v.norm();
      double s = norm > 0.0 ? maxVel / norm : 1.0;
      if (s > 1.0) s = 1.0;
      for (int i = 0; i < 3; ++i) a[first + i] = (s * v[i] - cur[i]) * kv[first + i];
    } else {
      for (int i = 0; i < 3; ++i) a[first + i] = kp[first + i] * e[first + i] + kv[first + i] * ed[first + i];
    }
  };
  feedback(0, m_curLinVel, m_maxLinVel);

  e.tail<3>().noalias() = m_eMatrixT4 * m_goalQuat;
  ed.tail<3>() = m_goalAngVel - m_curAngVel;
  m_quatDistance = _ComputeQuatDistanceVec(m_curQuat, m_goalQuat);
  feedback(3, m_curAngVel, m_maxAngVel);

  if (m_taskParams.frictionCompensation) {
    m_taskWork.noalias() = m_taskInertia * m_desiredAcc;
    m_jointWork.noalias() = m_projJacobian.transpose() * m_taskWork;
    const QzvSt st = computeTaskFriction(m_jointWork, sensor.joint_velocities, m_taskFriction);
    if (st != QZV_OK) return _QZV_ERROR(st);
  } else {
    if (m_taskFriction.size() != 6) m_taskFriction.resize(6);
    m_taskFriction.setZero();
  }

  if (ki.size() == 6 && sensor.hw_status == QzvRobotHWStatus::Running) {
    if (m_lastIntegralForce.size() != 6) m_lastIntegralForce = Eigen::VectorXd::Zero(6);
    for (int i = 0; i < 6; ++i) {
      const double r = i < 3 ? std::abs(m_curLinVel[i]) : std::abs(m_curAngVel[i - 3]);
      const double t = i < 3 ? k_linVelTriggerICtrl : k_maxWVelTriggerICtrl;
      if (r < t) {
        const double c = m_integralForce[i] + ki[i] * e[i];
        const double limit = i < maxI.size() ? maxI[i] : 0.0;
        if (std::abs(c) < limit) m_integralForce[i] = c;
        m_lastIntegralForce[i] = m_integralForce[i];
      } else if (std::abs(m_integralForce[i]) > 0.05) {
        m_integralForce[i] -= 0.01 * m_lastIntegralForce[i];
      } else {
        m_integralForce[i] = 0.0;
      }
    }
  }

  if (m_taskVel.size() != 6) m_taskVel.resize(6);
  m_taskVel.head<3>() = m_curLinVel;
  m_taskVel.tail<3>() = m_curAngVel;
  m_desiredAcc.head<3>() = m_goalLinAcc;
  m_desiredAcc.tail<3>() = m_goalAngAcc;

  if (m_jacDotQdot.size() != 6) m_jacDotQdot.resize(6);
  m_jacDotQdot.setZero();
  if (m_dynamics->getJacDotQdot(m_linkId, m_curPos, m_jacDotQdot) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get JacobianDot*QDot");

  m_taskWork = m_desiredAcc + a - m_jacDotQdot;
  m_taskWork2.noalias() = m_taskInertia * m_taskWork;
  m_taskForce = m_taskWork2 + m_integralForce + m_taskFriction;
  m_ffTaskForce = m_ffRatio * m_ffForce + m_ffForceOffset;
  return QZV_OK;
}

void CTaskPosOri::computeEMatrix(const Eigen::Vector4d& q) {
  cartesian::quaternionEMatrix(q, m_eMatrix, m_eMatrixT4);
}

void CTaskPosOri::resetIntegralForce() { m_integralForce.setZero(); }

QzvSt CTaskPosOri::enablePartialClosedLoopTrqMode(bool on) {
  m_pclMode = on;
  if (!on) {
    m_pclJntTorque.setZero();
    m_pclForce.setZero();
  }
  return QZV_OK;
}

void CTaskPosOri::setGoalPose(const QzvFrame& goal) {
  m_goalPos = goal.m_pos;
  m_goalQuat = goal.getQuatVec();
}

void CTaskPosOri::resetFFForceAndRatio() {
  m_ffForce.setZero();
  m_ffRatio = 0.0;
  m_ffForceOffset.setZero();
  m_ffTaskForce.setZero();
  m_ffJntTorque.setZero();
}

bool CTaskPosOri::reachTest(const Eigen::Vector3d& pos, const Eigen::Vector4d& quat, const bool* mask) const {
  Eigen::Vector3d dp = m_curPos - pos;
  Eigen::Vector3d dev = m_poseDeviation.head<3>();
  if (mask != nullptr) {
    for (int i = 0; i < 3; ++i) {
      if (mask[i]) {
        dp[i] = 0.0;
        dev[i] = 0.0;
      }
    }
  }
  const double P = dp.norm() + dev.norm();
  if (!(P < m_posTolerance)) return false;
  Eigen::Vector3d eo = Eigen::Vector3d::Zero();
  if (m_eMatrixT4.rows() == 3 && m_eMatrixT4.cols() == 4) eo.noalias() = m_eMatrixT4 * quat;
  const double O = eo.norm() + m_poseDeviation.tail<3>().norm();
  return O < m_oriTolerance;
}

bool CTaskPosOri::reachGoalPose() const { return reachTest(m_goalPos, m_goalQuat, nullptr); }

bool CTaskPosOri::reachGoalPose(const Eigen::Matrix<bool, 3, 1>& mask) const {
  const bool m[3] = {mask[0], mask[1], mask[2]};
  return reachTest(m_goalPos, m_goalQuat, m);
}

bool CTaskPosOri::reachedPose(const QzvFrame& pose) const { return reachTest(pose.m_pos, pose.getQuatVec(), nullptr); }

}  // namespace qzv
