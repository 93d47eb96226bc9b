/*
 * Shifts the goal orientation and goal position of a force and motion task so that the COP seen in
 * the external wrench is drawn towards a goal COP, while a goal wrench keeps up the contact. In a
 * control cycle computeJointTorque stores the wrench, derives the COP and its filtered velocity,
 * moves both goals, rotates the goal wrench and hands over to one of two base-class torque laws.
 * The COP has to be computed before the goals, since both goal steps read it. Below the contact
 * force the COP state is cleared and the goals stay put.
 */
#include "CTaskCOPAdmit.h"

#include <cmath>

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_COPADMIT, CTaskCOPAdmit)

namespace {
// Normal force (measured and goal) from which the COP is defined, N.
constexpr double k_contactForce = 1.0;
constexpr double k_dt = interaction::k_cycleTime;
}  // namespace

CTaskCOPAdmit::CTaskCOPAdmit() { m_type = QzvTaskType::TASK_COPADMIT; }

QzvSt CTaskCOPAdmit::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  QzvSt st = CTaskVariableMotionStiffnessGainCap::init(params, dynamics);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // goalPosStep reads gains 0 to 2 and goalWVelStep gains 3 to 5 without a size check of their
  // own, so both vectors must hold six values.
  if (m_taskParams.copKp.size() != 6 || m_taskParams.copKv.size() != 6)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs six \"cop_kp\" and six \"cop_kv\" values, got {:d} and {:d}",
                      m_taskParams.name, m_taskParams.copKp.size(), m_taskParams.copKv.size());
  st = m_copVelFilter.init(CutoffFreqType::FREQ_10, FIRST_ORDER);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // From here on init discards what the setters stored for the torque mode, the work frame and the
  // goal wrench, so those setters have to be called after init.
  m_closeLoopTorqueControl = false;
  m_cop.setZero();
  m_copVel.setZero();
  m_prevCop.setZero();
  m_oriStep.setZero();
  m_goalWVel.setZero();
  m_goalLinVel.setZero();
  m_workFrameToTcp.clear();
  m_workForceSel.setZero();
  m_workMotionSel.setZero();
  // The default of -1 N along z just reaches k_contactForce, so computeCop accepts it as a goal
  // normal force until setGoalWrench replaces it.
  m_copGoalWrench << 0.0, 0.0, -1.0, 0.0, 0.0, 0.0;
  m_copNormalForce = -1.0;
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::setWorkFrameToTcp(const QzvFrame& frame) {
  m_workFrameToTcp = frame;
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::setCopAxis(const Vector6i& axis) {
  m_copAxis = axis;
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::setStartPose(const QzvFrame& pose) {
  m_startPose = pose;
  // m_goalRot is the state that computeGoalOri integrates; without this seed the goal would turn
  // on from an older orientation.
  m_goalRot = pose.m_rot;
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::setGoalCop(const Eigen::Vector3d& cop) {
  m_goalCop = cop;
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::setGoalCopVel(const Eigen::Vector3d& vel) {
  m_goalCopVel = vel;
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::setFMRatio(const double& ratio) {
  m_forceRatio = ratio;
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::setCloseLoopTorqueControl(const bool& on) {
  m_closeLoopTorqueControl = on;
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::getCop(Eigen::Vector3d& cop) const {
  cop = m_cop;
  return QZV_OK;
}

void CTaskCOPAdmit::setGoalWrench(const Vector6d& wrench, bool resetIntegral) {
  m_copGoalWrench = wrench;
  if (resetIntegral) m_integralForce.setZero();
}

// The magnitude is compared, so pushing and pulling count alike, and exactly 1 N is contact.
bool CTaskCOPAdmit::pressed() const { return std::abs(m_extWrench[2]) >= k_contactForce; }

QzvSt CTaskCOPAdmit::computeCop() {
  // The divisor below is the goal normal force, not the measured one, and the second condition
  // keeps its magnitude at 1 N or more. With fn = -10 N and 0.5 N m about y, the COP lies at x =
  // -0.5 / -10 = 0.05 m.
  if (pressed() && std::abs(m_copNormalForce) >= k_contactForce) {
    const double fn = m_copNormalForce;
    const Eigen::Vector3d c(-m_extWrench[4] / fn, m_extWrench[3] / fn, 0.0);
    m_cop.noalias() = m_workFrameToTcp.m_rot.transpose() * c;
    // A difference over one cycle amplifies noise, so the goal steps use the filtered m_copVel and
    // not this raw value.
    const Eigen::Vector3d raw = (m_cop - m_prevCop) / k_dt;
    const QzvSt st = m_copVelFilter.run(raw, m_copVel);
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_prevCop = m_cop;
    return QZV_OK;
  }
  m_cop.setZero();
  m_copVel.setZero();
  m_prevCop.setZero();
  // Restarted so that the next contact starts from rest.
  const QzvSt st = m_copVelFilter.init(CutoffFreqType::FREQ_10, FIRST_ORDER);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void CTaskCOPAdmit::goalWVelStep() {
  const Eigen::VectorXd& kp = m_taskParams.copKp;
  const Eigen::VectorXd& kv = m_taskParams.copKv;
  Eigen::Vector3d e;
  for (int i = 0; i < 3; ++i)
    e[i] = kv[3 + i] * (m_goalCopVel[i] - m_copVel[i]) + kp[3 + i] * (m_goalCop[i] - m_cop[i]);
  // A COP error along x is answered by a rotation about y and the other way round: e = (0.2, 0, 0)
  // gives w = (0, -0.2, 0).
  Eigen::Vector3d w(e[1], -e[0], 0.0);
  const double n = w.norm();
  // Scaling the whole vector keeps the rotation axis. The axis mask comes afterwards, so dropping
  // one component does not enlarge the other.
  if (n > k_goalWVelCap) w *= k_goalWVelCap / n;
  for (int i = 0; i < 3; ++i) w[i] *= static_cast<double>(m_copAxis[3 + i]);
  m_goalWVel.noalias() = m_workFrameToTcp.m_rot * w;
}

QzvSt CTaskCOPAdmit::computeGoalWVel() {
  if (!pressed()) {
    m_goalWVel.setZero();
    return QZV_OK;
  }
  goalWVelStep();
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::computeGoalOri() {
  Eigen::Vector3d delta = Eigen::Vector3d::Zero();
  if (!pressed()) {
    m_goalWVel.setZero();
  } else {
    goalWVelStep();
    delta = m_goalWVel * k_dt;
  }
  m_oriStep = delta;
  // m_goalWVel was turned into TCP axes, so the increment is multiplied on the right, in the
  // goal's own axes. Without contact the increment is zero.
  const Eigen::Matrix3d next = m_goalRot * interaction::rotZYX(delta.z(), delta.y(), delta.x());
  m_goalRot = next;
  m_goalQuat = interaction::quatFromRotation(m_goalRot);
  return QZV_OK;
}

void CTaskCOPAdmit::goalPosStep() {
  const Eigen::VectorXd& kp = m_taskParams.copKp;
  const Eigen::VectorXd& kv = m_taskParams.copKv;
  Eigen::Vector3d u;
  for (int i = 0; i < 3; ++i) {
    const double e = kv[i] * (m_goalCopVel[i] - m_copVel[i]) + kp[i] * (m_goalCop[i] - m_cop[i]);
    // The minus sign moves the goal against the COP error, and an axis whose m_copAxis entry is 0
    // adds nothing.
    u[i] = -e * static_cast<double>(m_copAxis[i]);
  }
  m_goalLinVel += m_workFramePose.m_rot * u;
  m_goalPos += k_dt * m_goalLinVel;
}

QzvSt CTaskCOPAdmit::computeGoalPos() {
  if (pressed()) goalPosStep();
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::computeGoalWrench() {
  m_goalWrench = interaction::rotate6(m_workFrameToTcp.m_rot, m_copGoalWrench);
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::computeWorkFrameSelMatrix() {
  const int d = std::min<int>(static_cast<int>(m_taskParams.dof), 6);
  for (int i = 0; i < d; ++i) {
    double f = 0.0;
    // A pure force axis gets 1 and a motion axis 0. An axis that also controls the COP is shared:
    // a ratio of 0.7 leaves 0.3 for motion, so the two entries add up to 1.
    if (m_forceAxis[i] != 0) f = m_copAxis[i] != 0 ? m_forceRatio : 1.0;
    m_workForceSel(i, i) = f;
    m_workMotionSel(i, i) = 1.0 - f;
  }
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::computeLocalSelMatrix() {
  const QzvSt st = computeWorkFrameSelMatrix();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Matrix3d& W = m_workFrameToTcp.m_rot;
  // The selections are diagonal in work frame axes; W S W^T expresses them in TCP axes.
  // Translation and rotation blocks are turned separately.
  m_localMotionSel.topLeftCorner<3, 3>().noalias() = W * m_workMotionSel.topLeftCorner<3, 3>() * W.transpose();
  m_localMotionSel.bottomRightCorner<3, 3>().noalias() = W * m_workMotionSel.bottomRightCorner<3, 3>() * W.transpose();
  m_localForceSel.topLeftCorner<3, 3>().noalias() = W * m_workForceSel.topLeftCorner<3, 3>() * W.transpose();
  m_localForceSel.bottomRightCorner<3, 3>().noalias() = W * m_workForceSel.bottomRightCorner<3, 3>() * W.transpose();
  return QZV_OK;
}

QzvSt CTaskCOPAdmit::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) {
  Vector6d w;
  QzvSt st = computeExternalWrench(obv, &w);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_extWrench = w;
  m_copNormalForce = m_copGoalWrench[2];
  // goalPosStep needs this rotation to bring its step into base axes, so it is refreshed before
  // the goals move.
  m_workFramePose.m_rot.noalias() = obv.tcp_pose.m_rot * m_workFrameToTcp.m_rot;
  if ((st = computeCop()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeGoalOri()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeGoalPos()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeGoalWrench()) != QZV_OK) return _QZV_ERROR(st);
  st = m_closeLoopTorqueControl ? CTaskVariableMotionStiffnessGainCap::computeJointTorque(sensor, obv, map)
                                : CTaskUnifiedMotionForce::computeJointTorque(sensor, obv, map);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
