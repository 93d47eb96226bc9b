/*
 * Tracks a pose on some axes of a task frame and a wrench on the others, and returns joint
 * torques. Each cycle refreshes the robot state and the task frame pose, computes a motion part
 * and a force part in the same axes, adds them and maps the sum through the transposed projected
 * Jacobian. m_forceSelection divides the axes: the motion part is zeroed where it is nonzero, and
 * the force part is multiplied by it. The transforms for the force part are built on the first
 * cycle after init and then kept.
 */
#include "CTaskHybridCtrl.h"

#include <cmath>

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

using interaction::clampAbs;
using interaction::entryOr;
using interaction::rotate6;

QZV_REGISTER_TASK_TYPE(TASK_HYBRIDCTRL, CTaskHybridCtrl)

namespace {
// Upper bound of the motion output's proportional-plus-integral part per axis: N, N, N, N m, N m, N m.
const Eigen::Matrix<double, 6, 1> k_maxControllerOutput =
    (Eigen::Matrix<double, 6, 1>() << 100.0, 100.0, 100.0, 30.0, 30.0, 30.0).finished();
constexpr double k_dt = interaction::k_cycleTime;
}  // namespace

CTaskHybridCtrl::CTaskHybridCtrl() { m_type = QzvTaskType::TASK_HYBRIDCTRL; }

QzvSt CTaskHybridCtrl::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  const QzvSt st = CTaskPosOri::init(params, dynamics);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_taskParams.dof != 6 || m_taskParams.kp.size() != 6 || m_taskParams.kv.size() != 6)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs dof 6 and six \"kp\" and \"kv\" values", m_taskParams.name);
  m_forceKp = m_taskParams.forceKp;
  m_forceKv = m_taskParams.forceKv;
  m_forceKi = m_taskParams.forceKi;
  m_forceFeedforwardRatio = 1.0;
  m_inContact = false;
  m_integralWrench.setZero();
  m_contactForceThreshold = 3.0;
  // No axis is force controlled after init, so the task is a pure motion task until a selection is
  // set.
  m_forceSelection.setZero();
  m_forceErrorTolerance.setConstant(0.3);
  m_taskFrame.clear();
  // Makes the next cycle rebuild the Plücker transforms, which need a valid robot pose.
  m_pluckerReady = false;
  m_maxMotionCtrlForce = k_maxControllerOutput;
  // A gain vector of the wrong size becomes six zeros: its term drops out of the force law and the
  // indexing by axis stays in range.
  for (Eigen::VectorXd* v : {&m_forceKp, &m_forceKv, &m_forceKi}) {
    if (v->size() != 6) *v = Eigen::VectorXd::Zero(6);
  }
  return QZV_OK;
}

void CTaskHybridCtrl::setMaxMotionCtrlForce(double force, int dirIndex) {
  _QZV_ASSERT(dirIndex >= 0 && dirIndex < m_maxMotionCtrlForce.size(), "motion force cap index {:d} out of range",
              dirIndex);
  const double bound = k_maxControllerOutput[dirIndex];
  // The negated comparison also catches NaN. On axis 0, 40 is kept, while 150, 0, a negative value
  // and NaN all give the bound of 100.
  m_maxMotionCtrlForce[dirIndex] = (force > bound || !(force > 0.0)) ? bound : force;
}

// T is the link pose and A the task frame pose. The results are relative poses, so they stay valid
// over later cycles as long as TCP, link and task frame do not move against each other.
QzvSt CTaskHybridCtrl::initPluckerTrans() {
  QzvFrame T;
  if (m_dynamics->getTransformationMatrix(m_linkId, T) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get frame transformation");
  const QzvFrame A = T * m_taskFrame;
  const QzvFrame tcpInTask = A.inverse() * m_dynamics->m_tcpPose;
  m_pluckerTcpToTask.init(tcpInTask.m_rot, tcpInTask.m_pos);
  const QzvFrame taskInLink = T.inverse() * A;
  m_pluckerTaskToLink.init(taskInLink.m_rot, taskInLink.m_pos);
  return QZV_OK;
}

QzvSt CTaskHybridCtrl::updateTaskKinematcs(const QzvSensorData& sensor) {
  // Only reported: the state update below refuses a Jacobian that does not fit.
  if (m_jacobian.cols() != dofs())
    (void)_QZV_ERROR(QZV_FAULT, "Jacobian size ({:d} x {:d}) is not compatible with robot dofs = {:d}", m_jacobian.rows(),
               m_jacobian.cols(), dofs());
  QzvSt st = updateCurrentState(sensor);
  if (st != QZV_OK) return st;
  QzvFrame T;
  if (m_dynamics->getTransformationMatrix(m_linkId, T) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get frame transformation");
  // The task frame is attached to the link and turns with it, so its pose is renewed each cycle
  // before maskForceAxes uses it.
  m_taskFramePose = T * m_taskFrame;
  return QZV_OK;
}

// Removes the force-controlled axes in task-frame axes and turns the rest back. With aligned
// frames and only z selected, a linear part (1, 2, 3) becomes (1, 2, 0). Any nonzero selection
// removes the axis fully, even 0.5.
Vector6d CTaskHybridCtrl::maskForceAxes(const Vector6d& v) const {
  const Eigen::Matrix3d& Rt = m_taskFramePose.m_rot;
  Vector6d local = rotate6(Rt.transpose(), v);
  for (int i = 0; i < 6; ++i) {
    if (m_forceSelection[i] != 0.0) local[i] = 0.0;
  }
  return rotate6(Rt, local);
}

// The capped stiffness and integral part acts directly as a force, while damping and feed-forward
// are accelerations weighted by the task inertia. Hence kp and kv are not on the same scale.
QzvSt CTaskHybridCtrl::computeMotionCtrlOutput(const QzvSensorData&, Vector6d& out) {
  const Eigen::VectorXd& kp = m_taskParams.kp;
  const Eigen::VectorXd& kv = m_taskParams.kv;
  const Eigen::VectorXd& ki = m_taskParams.ki;
  Vector6d e, ed;
  e << m_goalPos - m_curPos, interaction::quatError(m_curQuat, m_goalQuat);
  ed << m_goalLinVel - m_curLinVel, m_goalAngVel - m_curAngVel;
  m_poseError = e;
  m_velError = ed;
  if (ki.size() == static_cast<Eigen::Index>(m_taskParams.dof)) {
    for (int i = 0; i < 6; ++i)
      m_integralForce[i] = clampAbs(m_integralForce[i] + ki[i] * k_dt * e[i], entryOr(m_taskParams.maxIForce, i));
  }
  Vector6d P;
  // The cap applies before masking, along the axes of the pose error. With kp 2000, an error of
  // 0.1 and no integral, 200 is cut to the default 100.
  for (int i = 0; i < 6; ++i) P[i] = clampAbs(kp[i] * e[i] + m_integralForce[i], m_maxMotionCtrlForce[i]);
  P = maskForceAxes(P);
  Vector6d a;
  a << m_goalLinAcc, m_goalAngAcc;
  a = maskForceAxes(a);
  Vector6d D;
  for (int i = 0; i < 6; ++i) D[i] = kv[i] * ed[i];
  // The damping is masked in task-frame axes like the stiffness and the feed-forward.
  D = maskForceAxes(D);
  if (m_jacDotQdot.size() != 6) m_jacDotQdot.resize(6);
  m_jacDotQdot.setZero();
  if (m_dynamics->getJacDotQdot(m_linkId, m_curPos, m_jacDotQdot) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get JacobianDot*QDot");
  const Vector6d jdqd = m_jacDotQdot;
  const Eigen::Matrix<double, 6, 6> lambda = m_taskInertia;
  out = P;
  // Subtracting jdqd cancels the acceleration that the changing Jacobian causes at the present
  // joint speeds.
  out.noalias() += lambda * (a - jdqd + D);
  return QZV_OK;
}

QzvSt CTaskHybridCtrl::computeForceCtrlOutput(const QzvObvStateData& obv, Vector6d& out) {
  out.setZero();
  // Without a selected axis the force part is zero, and m_integralWrench and m_forceReached keep
  // their last values.
  if (m_forceSelection.norm() == 0.0) return QZV_OK;
  const Eigen::Matrix3d& Rtcp = m_dynamics->m_tcpPose.m_rot;
  const Vector6d wTcp = rotate6(Rtcp.transpose(), obv.jnt_wrench_b);
  const Vector6d wTask = interaction::wrenchToParent(m_pluckerTcpToTask, wTcp);
  Vector6d twist;
  twist << Rtcp.transpose() * m_curLinVel, Rtcp.transpose() * m_curAngVel;
  const Vector6d vTask = interaction::twistToParent(m_pluckerTcpToTask, twist);
  // The measured wrench has the opposite sign to the desired one, so the error is a sum: desired
  // 10 and measured -8 leave 2. It vanishes when the measured value is -10.
  const Vector6d e = m_desiredWrench + wTask;
  // Only selected axes count; one of them outside its tolerance is enough to clear the flag.
  m_forceReached = true;
  for (int i = 0; i < 6; ++i) {
    if (m_forceSelection[i] != 0.0 && std::abs(e[i]) > m_forceErrorTolerance[i]) m_forceReached = false;
  }
  // Damping acts on the task-frame velocity, not on the force error rate. With forceKp 0.5, error
  // 2, desired 10, ratio 1, no speed and no integral, u is 1 + 10 = 11 before the selection scales
  // it.
  Vector6d u;
  for (int i = 0; i < 6; ++i) {
    m_integralWrench[i] =
        clampAbs(m_integralWrench[i] + m_forceKi[i] * k_dt * e[i], entryOr(m_taskParams.maxIForce, i));
    u[i] = m_forceKp[i] * e[i] - m_forceKv[i] * vTask[i] + m_integralWrench[i] +
           m_forceFeedforwardRatio * m_desiredWrench[i];
    u[i] *= m_forceSelection[i];
  }
  // The wrench goes from the task frame to the link and is then turned by m_curRot, so that it can
  // be added to the motion part.
  const Vector6d uLink = interaction::wrenchToParent(m_pluckerTaskToLink, u);
  out = rotate6(m_curRot, uLink);
  return QZV_OK;
}

QzvSt CTaskHybridCtrl::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap*) {
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "task is not initialized");
  QzvSt st;
  if (!m_pluckerReady) {
    if ((st = initPluckerTrans()) != QZV_OK) return _QZV_ERROR(st);
    m_pluckerReady = true;
  }
  m_inContact = obv.jnt_wrench_b.head<3>().norm() > m_contactForceThreshold;
  if ((st = updateTaskKinematcs(sensor)) != QZV_OK) return _QZV_ERROR(st);
  Vector6d motion = Vector6d::Zero();
  Vector6d force = Vector6d::Zero();
  if ((st = computeMotionCtrlOutput(sensor, motion)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeForceCtrlOutput(obv, force)) != QZV_OK) return _QZV_ERROR(st);
  m_taskForce = motion + force;
  if (m_jntTorque.size() != m_projJacobian.cols()) m_jntTorque.resize(m_projJacobian.cols());
  m_jntTorque.noalias() = m_projJacobian.transpose() * m_taskForce;
  return QZV_OK;
}

}  // namespace qzv
