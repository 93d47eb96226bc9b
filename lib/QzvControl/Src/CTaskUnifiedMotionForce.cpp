/*
 * Controls position along some axes and contact force along others. A cycle reads pose, velocity
 * and external wrench, rebuilds the selection matrices, computes a motion and a force
 * acceleration, blends them, and maps the resulting task force through the projected Jacobian. The
 * force ratio and the integral force carry over between cycles. The axis choice is made in the
 * path frame, and the selections are rotated to the base frame before use.
 */
#include "CTaskUnifiedMotionForce.h"

#include <cmath>

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

using interaction::blockRot;
using interaction::quatError;

QZV_REGISTER_TASK_TYPE(TASK_UNIFIED, CTaskUnifiedMotionForce)

namespace {
// Force above which an axis counts as in contact, N (strictly greater).
constexpr double k_contactForce = 1.0;
// Linear speed below which the position integral runs, m/s.
constexpr double k_linVelTriggerICtrl = 0.1;
// Force-ratio step per control cycle after contact.
constexpr double k_forceRatioStep = 0.01;
constexpr int k_running = static_cast<int>(QzvRobotHWStatus::Running);
}  // namespace

CTaskUnifiedMotionForce::CTaskUnifiedMotionForce() {
  m_type = QzvTaskType::TASK_UNIFIED;
  m_limitVel = true;
  m_posTolerance = 0.002;
  m_oriTolerance = 0.05;
}

QzvSt CTaskUnifiedMotionForce::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  const QzvSt st = CTaskCartForce::init(params, dynamics);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_taskParams.dof != 6) return _QZV_ERROR(QZV_FAULT, "task {:s} needs dof 6, got {:d}", m_taskParams.name, m_taskParams.dof);
  const struct {
    const Eigen::VectorXd& v;
    const char* key;
  } gains[] = {{m_taskParams.kp, "kp"},
               {m_taskParams.kv, "kv"},
               {m_taskParams.forceKp, "force_kp"},
               {m_taskParams.forceKv, "force_kv"}};
  // The control laws index these gains from 0 to 5 without checking, so a shorter vector must be
  // refused here.
  for (const auto& g : gains) {
    if (g.v.size() != 6)
      return _QZV_ERROR(QZV_FAULT, "task {:s} needs six \"{:s}\" values, got {:d}", m_taskParams.name, g.key,
                        g.v.size());
  }
  m_inContact = false;
  m_localForceSel.setZero();
  m_localMotionSel.setZero();
  m_globalForceSel.setZero();
  m_globalMotionSel.setZero();
  m_frictionViscousCoeff = 0.0;
  return QZV_OK;
}

// Passing reset as false keeps the accumulated integral, which avoids a jump in force when the
// goal changes only a little.
void CTaskUnifiedMotionForce::setGoalWrench(const Vector6d& wrench, bool reset) {
  m_goalWrench = wrench;
  if (reset) m_integralForce.setZero();
}

QzvSt CTaskUnifiedMotionForce::setForceConstraintAxis(const Vector6i& axes) {
  m_forceAxis = axes;
  // New axes start from pure motion control, so force control fades in again when the ramp is
  // enabled. Without the ramp the call below sets the ratio straight to 1.
  m_forceRatio = 0.0;
  const QzvSt st = computeLocalSelMatrix();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void CTaskUnifiedMotionForce::computeExternalWrenchOnPath(Vector6d& wrench) const {
  if (!m_hasForceSensor) return;
  wrench = interaction::rotate6(m_pathFrame.m_rot.transpose(), wrench);
}

// Refreshes the measured quantities the control laws share, and must run before them in each
// cycle. The Jacobians must be 6 by the number of joints. With usePathFrame the path rotation is
// included in both the current rotation and the wrench, which keeps the two in the same frame.
QzvSt CTaskUnifiedMotionForce::updateForceCycleState(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                     bool usePathFrame) {
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "task is not initialized");
  QzvFrame T;
  if (m_dynamics->getTransformationMatrix(m_linkId, T) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get frame transformation");
  const int n = dofs();
  if (sensor.joint_velocities.size() != n || m_jacobian.rows() != 6 || m_jacobian.cols() != n ||
      m_projJacobian.rows() != 6 || m_projJacobian.cols() != n)
    return _QZV_ERROR(QZV_FAULT, "task {:s}: {:d} joint velocities, Jacobian {:d} x {:d}, robot dofs = {:d}",
                      m_taskParams.name, sensor.joint_velocities.size(), m_jacobian.rows(), m_jacobian.cols(), n);
  m_curPos = T * m_taskParams.posInParent;
  if (usePathFrame) {
    m_curRot.noalias() = T.m_rot * m_pathFrame.m_rot;
  } else {
    m_curRot = T.m_rot;
  }
  m_curLinVel.noalias() = m_jacobian.topRows(3) * sensor.joint_velocities;
  m_curAngVel.noalias() = m_jacobian.middleRows(3, 3) * sensor.joint_velocities;
  m_curQuat = T.getQuatVec();
  // q and -q describe the same rotation. Taking the sign nearer to the goal makes the orientation
  // error follow the short way round, and it must be settled before computeEMatrix uses the
  // quaternion.
  if ((m_curQuat - m_goalQuat).norm() > (-m_curQuat - m_goalQuat).norm()) m_curQuat = -m_curQuat;
  computeEMatrix(m_curQuat);

  Vector6d w;
  const QzvSt st = computeExternalWrench(obv, &w);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (usePathFrame) computeExternalWrenchOnPath(w);
  m_extWrench = w;

  m_hwStatus = static_cast<std::int32_t>(sensor.hw_status);
  // Contact is decided anew in each cycle from the three force components taken singly, not from
  // their norm: (0.6, 0.9, 0.3) has a norm of about 1.12 but does not count as contact. Torques
  // are ignored.
  m_inContact = false;
  for (int k = 0; k < 3; ++k) {
    if (std::abs(m_extWrench[k]) > k_contactForce) m_inContact = true;
  }
  return QZV_OK;
}

// Updates the force ratio and writes it to the diagonal selections. Each call in contact advances
// the ramp by 0.01, so full force control takes about 100 cycles and extra calls shorten it.
QzvSt CTaskUnifiedMotionForce::computeLocalSelMatrix() {
  if (!m_enableForceRamp) {
    m_forceRatio = 1.0;
  } else if (m_inContact) {
    if (m_forceRatio < 1.0) {
      const double next = m_forceRatio + k_forceRatioStep;
      if (next > 1.0) {
        m_forceRatio = 1.0;
        _QZV_INFO("Reached full force control state");
      } else {
        m_forceRatio = next;
      }
    }
  } else {
    // With the ramp enabled, losing contact returns the axes to motion control at once and drops
    // the integral, so that old force does not act on the next touch.
    m_forceRatio = 0.0;
    m_integralForce.setZero();
  }
  const int d = std::min<int>(static_cast<int>(m_taskParams.dof), 6);
  for (int i = 0; i < d; ++i) {
    const bool force = m_forceAxis[i] != 0;
    // The two entries of an axis add up to 1: at a ratio of 0.3 a force axis takes 30 percent
    // force control and 70 percent motion control.
    m_localForceSel(i, i) = force ? m_forceRatio : 0.0;
    m_localMotionSel(i, i) = force ? 1.0 - m_forceRatio : 1.0;
  }
  return QZV_OK;
}

// Rotates the selections into the base frame as R S R^T, separately for the linear and angular
// blocks. m_curRot must already belong to this cycle.
QzvSt CTaskUnifiedMotionForce::computeGlobalSelMatrix() {
  if (computeLocalSelMatrix() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  const Eigen::Matrix3d& R = m_curRot;
  m_globalForceSel.topLeftCorner<3, 3>().noalias() = R * m_localForceSel.topLeftCorner<3, 3>() * R.transpose();
  m_globalForceSel.bottomRightCorner<3, 3>().noalias() =
      R * m_localForceSel.bottomRightCorner<3, 3>() * R.transpose();
  m_globalMotionSel.topLeftCorner<3, 3>().noalias() = R * m_localMotionSel.topLeftCorner<3, 3>() * R.transpose();
  m_globalMotionSel.bottomRightCorner<3, 3>().noalias() =
      R * m_localMotionSel.bottomRightCorner<3, 3>() * R.transpose();
  return QZV_OK;
}

// Rewrites the position gain as a velocity goal: kp = 100, kv = 20 and an error of 0.1 give 0.5.
// Multiplying by kv later restores kp * e, but a limit can act on the velocity in between. A zero
// kv gives 0 instead of a division by zero.
Eigen::Vector3d CTaskUnifiedMotionForce::desiredVel(const Eigen::VectorXd& kp, const Eigen::VectorXd& kv, int first,
                                                    const Eigen::Vector3d& e) {
  Eigen::Vector3d d;
  for (int i = 0; i < 3; ++i) {
    const double v = kv[first + i];
    d[i] = v != 0.0 ? kp[first + i] / v * e[i] : 0.0;
  }
  return d;
}

void CTaskUnifiedMotionForce::linearIntegralInput(const Eigen::Vector3d& ep, Vector6d& accI) const {
  accI.setZero();
  const Eigen::VectorXd& ki = m_taskParams.ki;
  if (ki.size() != static_cast<Eigen::Index>(m_taskParams.dof) || ki.size() < 3 || m_hwStatus != k_running) return;
  for (int i = 0; i < 3; ++i) {
    // The integral works only near standstill and outside the tolerance: with a tolerance of
    // 0.002, an error of 0.001 adds nothing, while 0.005 at a speed of 0.02 adds ki * 0.005. This
    // keeps it from winding up during long moves.
    if (std::abs(ep[i]) > m_posTolerance && std::abs(m_curLinVel[i]) < k_linVelTriggerICtrl) accI[i] = ki[i] * ep[i];
  }
}

QzvSt CTaskUnifiedMotionForce::computeMotionControlAcc(Vector6d& acc, Vector6d& accI) {
  const Eigen::VectorXd& kp = m_taskParams.kp;
  const Eigen::VectorXd& kv = m_taskParams.kv;
  const Eigen::Vector3d ep = m_goalPos - m_curPos;
  if (m_limitVel) {
    const Eigen::Vector3d d = desiredVel(kp, kv, 0, ep);
    const double nd = d.norm();
    // Scales the whole vector, so the direction of travel is kept: a wanted speed of 0.5 with a
    // limit of 0.25 gives s = 0.5. Very small norms skip the division.
    const double s = nd < 1e-9 ? 1.0 : std::min(1.0, m_maxLinVel / nd);
    for (int i = 0; i < 3; ++i) acc[i] = kv[i] * (s * d[i] - m_curLinVel[i]);
  } else {
    for (int i = 0; i < 3; ++i) acc[i] = kp[i] * ep[i] + m_goalLinAcc[i] + kv[i] * (m_goalLinVel[i] - m_curLinVel[i]);
  }
  const Eigen::Vector3d eo = quatError(m_curQuat, m_goalQuat);
  const Eigen::Vector3d dr = desiredVel(kp, kv, 3, eo);
  const double nr = dr.norm();
  const double sr = nr < 1e-9 ? 1.0 : std::min(1.0, m_maxAngVel / nr);
  for (int j = 0; j < 3; ++j) acc[3 + j] = eo[j] + kv[3 + j] * (sr * dr[j] - m_curAngVel[j]) + m_goalAngVel[j];
  linearIntegralInput(ep, accI);
  return QZV_OK;
}

// Applies the force gains in the frame of m_curRot, where the wrench is expressed, so the
// base-frame velocity is rotated into that frame first. Only the results are rotated back to the
// base.
QzvSt CTaskUnifiedMotionForce::computeForceControlAcc(Vector6d& acc, Vector6d& accI) {
  const Eigen::VectorXd& fkp = m_taskParams.forceKp;
  const Eigen::VectorXd& fkv = m_taskParams.forceKv;
  const Eigen::VectorXd& fki = m_taskParams.forceKi;
  const Vector6d e = m_extWrench - m_goalWrench;
  Vector6d twist;
  twist.head<3>().noalias() = m_curRot.transpose() * m_curLinVel;
  twist.tail<3>().noalias() = m_curRot.transpose() * m_curAngVel;
  Vector6d u;
  for (int i = 0; i < 6; ++i) u[i] = fkp[i] * e[i] - fkv[i] * twist[i];
  acc = interaction::rotate6(m_curRot, u);
  accI.setZero();
  // Without contact the force error is mostly the goal itself, and integrating it would build up a
  // push before the tool touches anything.
  if (m_inContact && fki.size() == static_cast<Eigen::Index>(m_taskParams.dof) && fki.size() == 6 &&
      m_hwStatus == k_running) {
    const Vector6d ui = fki.cwiseProduct(e);
    accI = interaction::rotate6(m_curRot, ui);
  }
  return QZV_OK;
}

QzvSt CTaskUnifiedMotionForce::computeTaskForce(const Vector6d& acc) {
  const Matrix6d lambda = m_taskInertia;
  const Vector6d g = interaction::rotate6(m_curRot, m_goalWrench);
  m_taskForce.noalias() = lambda * acc;
  // The goal wrench acts as a direct feedforward on the force-controlled part only, scaled by
  // m_goalWrenchScale and not multiplied by the inertia.
  m_taskForce.noalias() -= m_goalWrenchScale * (m_globalForceSel * g);
  m_taskForce += m_integralForce;
  return QZV_OK;
}

void CTaskUnifiedMotionForce::limitIntegral(Vector6d& I) const {
  for (int k = 0; k < 6; ++k) I[k] = interaction::clampAbs(I[k], interaction::entryOr(m_taskParams.maxIForce, k));
}

// Uses the transpose of the projected Jacobian to turn a task force into joint torques, resizing
// the output only when the joint count differs.
void CTaskUnifiedMotionForce::mapTaskForce(const Vector6d& F) {
  if (m_jntTorque.size() != m_projJacobian.cols()) m_jntTorque.resize(m_projJacobian.cols());
  m_jntTorque.noalias() = m_projJacobian.transpose() * F;
}

QzvSt CTaskUnifiedMotionForce::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                  const GridMap*) {
  QzvSt st = updateForceCycleState(sensor, obv, true);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeGlobalSelMatrix()) != QZV_OK) return _QZV_ERROR(st);
  Vector6d am, ami, af, afi;
  if ((st = computeMotionControlAcc(am, ami)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeForceControlAcc(af, afi)) != QZV_OK) return _QZV_ERROR(st);
  const Vector6d a = m_globalForceSel * af + m_globalMotionSel * am;
  // The inputs pass through the same selections as the accelerations, so an axis integrates force
  // and motion errors in the current ratio. Limiting follows directly, before computeTaskForce
  // adds the sum to the force.
  m_integralForce += m_globalMotionSel * ami + m_globalForceSel * afi;
  limitIntegral(m_integralForce);
  if ((st = computeTaskForce(a)) != QZV_OK) return _QZV_ERROR(st);
  mapTaskForce(m_taskForce);
  return QZV_OK;
}

// Compares positions in the frame of m_curRot and leaves out the axes marked 1, where the contact
// decides the position. With z marked, an error of (0.001, 0.001, 0.05) counts as about 0.0014 and
// passes a tolerance of 0.002. Orientation is not compared, and the pose is the one stored by the
// last state update.
bool CTaskUnifiedMotionForce::reachedHybridPose(const QzvFrame& target) const {
  Eigen::Vector3d e = m_curRot.transpose() * (target.m_pos - m_curPos);
  for (int i = 0; i < 3; ++i) {
    if (m_forceAxis[i] == 1) e[i] = 0.0;
  }
  return e.norm() < m_posTolerance;
}

}  // namespace qzv
