/*
 * Acts only while the goal position lies outside a workspace: the goal is then projected onto the
 * boundary and tracked, otherwise the task gives zero torque and an identity nullspace.
 * computeTaskDynamics takes this decision and stores it in m_constraintActive, which
 * computeJointTorque reads, so it has to run first. One type uses the base-class torque law; the
 * torque-mode type forms its own from inertia-shaped position control, speed-limited rotation and
 * a clamped integral. A static initializer also registers a lookup for the workspace of a task.
 */
#include "CTaskCartConstraint.h"

#include <algorithm>
#include <cmath>

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_CARTCONSTRAINT, CTaskCartConstraint)
QZV_REGISTER_TASK_TYPE(TASK_CARTCONSTRAINT_TORQUEMODE, CTaskCartConstraintTorqueMode)

namespace {
// Gives null for a task of another type. The pointer refers to a member of the task and must not
// outlive it.
const CartWorkSpace* workspaceOf(const CTaskBase& task) {
  const auto* c = dynamic_cast<const CTaskCartConstraint*>(&task);
  return c ? &c->m_workspace : nullptr;
}
// The initializer exists for its side effect: it registers the lookup during static
// initialization, and the stored value carries no information.
[[maybe_unused]] const bool g_workspaceLookupRegistered = [] {
  CTaskRegistry::registerWorkspaceLookup(&workspaceOf);
  return true;
}();
}  // namespace

CTaskCartConstraint::CTaskCartConstraint() { m_type = QzvTaskType::TASK_CARTCONSTRAINT; }

QzvSt CTaskCartConstraint::setWorkspace(const QzvFrame& frame, const Eigen::Vector3d& size) {
  const QzvSt st = m_workspace.init(frame, size);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

bool CTaskCartConstraint::withinWorkspace(const Eigen::Vector3d& pos) const { return m_workspace.withinWorkspace(pos); }

QzvSt CTaskCartConstraint::computeProjectedPos(const Eigen::Vector3d& pos, Eigen::Vector3d& projected) const {
  const QzvSt st = m_workspace.projectToBoundary(pos, projected);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CTaskCartConstraint::computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                               const GridMap* map) {
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "task is not initialized");
  QzvFrame T;
  if (m_dynamics->getTransformationMatrix(m_linkId, T) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "cannot get frame transformation");
  }
  m_curPos = T * m_taskParams.posInParent;
  const int n = dofs();
  // The goal decides, not the current position. The zero torque set here is what stands when
  // computeJointTorque returns early, and the identity nullspace leaves the joints free for other
  // tasks.
  if (withinWorkspace(m_goalPos)) {
    m_constraintActive = false;
    m_jntTorque.setZero(n);
    m_nullspace.setIdentity(n, n);
    return QZV_OK;
  }
  Eigen::Vector3d projected;
  QzvSt st = computeProjectedPos(m_goalPos, projected);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The projection replaces the goal itself, because the base-class law called later tracks
  // m_goalPos.
  m_goalPos = projected;
  // Measures from the current point to the projected goal, so a boundary point too far away faults
  // before any torque is computed for it.
  if ((m_goalPos - m_curPos).norm() > k_maxProjectedDist) {
    return _QZV_ERROR(QZV_FAULT, "goal position [{:f}, {:f}, {:f}] exceeded the maximum projected distance",
                      m_goalPos.x(), m_goalPos.y(), m_goalPos.z());
  }
  m_constraintActive = true;
  if ((st = CTaskPosOri::computeTaskDynamics(sensor, obv, map)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CTaskCartConstraint::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                              const GridMap* map) {
  if (!m_constraintActive) return QZV_OK;
  const QzvSt st = CTaskPosOri::computeJointTorque(sensor, obv, map);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

CTaskCartConstraintTorqueMode::CTaskCartConstraintTorqueMode() {
  m_type = QzvTaskType::TASK_CARTCONSTRAINT_TORQUEMODE;
}

QzvSt CTaskCartConstraintTorqueMode::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  const QzvSt st = CTaskPosOri::init(params, dynamics);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CTaskCartConstraintTorqueMode::updateTaskKinematcs(const QzvSensorData& sensor) {
  const int n = dofs();
  const Eigen::MatrixXd& J = m_jacobian;
  if (J.cols() != n) {
    _QZV_ERROR(QZV_FAULT, "Jacobian size ({} x {}) is not compatible with robot dofs = {}", J.rows(), J.cols(), n);
  }
  QzvFrame T;
  if (m_dynamics->getTransformationMatrix(m_linkId, T) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "cannot get frame transformation");
  }
  // The row blocks and products below need exactly these sizes, so this test has to come before
  // them.
  if (J.rows() != 6 || J.cols() != n || sensor.joint_velocities.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "torque-mode constraint needs a 6 x {:d} Jacobian and {:d} joint velocities", n, n);
  }
  m_curPos = T * m_taskParams.posInParent;
  m_curRot = T.m_rot;
  m_curLinVel.noalias() = J.topRows<3>() * sensor.joint_velocities;
  m_curAngVel.noalias() = J.bottomRows<3>() * sensor.joint_velocities;
  m_curQuat = T.getQuatVec();
  // The sign nearer to the goal is taken because q and -q are one rotation; computeEMatrix then
  // has to use that sign.
  if ((m_curQuat - m_goalQuat).norm() > (-m_curQuat - m_goalQuat).norm()) m_curQuat = -m_curQuat;
  computeEMatrix(m_curQuat);
  return QZV_OK;
}

QzvSt CTaskCartConstraintTorqueMode::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData&,
                                                        const GridMap*) {
  if (!m_constraintActive) return QZV_OK;
  QzvSt st = updateTaskKinematcs(sensor);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::VectorXd& kp = m_taskParams.kp;
  const Eigen::VectorXd& kv = m_taskParams.kv;
  const Eigen::VectorXd& ki = m_taskParams.ki;
  if (kp.size() != 6 || kv.size() != 6 || m_taskInertia.rows() != 6 || m_taskInertia.cols() != 6) {
    return _QZV_ERROR(QZV_FAULT, "torque-mode constraint needs six kp and kv and a 6 x 6 task inertia");
  }
  // Position: inertia-shaped PD, no feed-forward.
  Vector6d f = Vector6d::Zero();
  f.head<3>() = kp.head<3>().cwiseProduct(m_goalPos - m_curPos) + kv.head<3>().cwiseProduct(m_goalLinVel - m_curLinVel);
  // The rotational half of f is zero, and just the first three entries of a are used later, so the
  // coupling of the inertia into moments is dropped.
  const Vector6d a = m_taskInertia * f;
  // Orientation: velocity-limited damping law.
  const Eigen::Vector3d c = m_eMatrixT4 * m_goalQuat;
  Eigen::Vector3d v = Eigen::Vector3d::Zero();
  for (int i = 0; i < 3; ++i) {
    // Turns the orientation error into a wanted angular velocity. A zero damping gain would divide
    // by zero, so that axis gets velocity 0 and, through the factor kv below, no moment.
    v[i] = std::fabs(kv[3 + i]) > 0.0 ? (kp[3 + i] / kv[3 + i]) * c[i] : 0.0;
  }
  const double vn = v.norm();
  // A wanted speed of 2 rad/s with a limit of 0.5 gives s = 0.25 and keeps the direction.
  const double s = vn > 0.0 ? std::min(m_maxAngVel / vn, 1.0) : 1.0;
  Eigen::Vector3d mo;
  // While s is 1 this equals kp * c - kv * w, an ordinary PD law. Once s drops, the arm turns
  // towards the goal at the limited speed instead of pulling harder with a larger error.
  for (int i = 0; i < 3; ++i) mo[i] = kv[3 + i] * (s * v[i] - m_curAngVel[i]);
  // Integral: no speed or status gate.
  if (ki.size() == static_cast<Eigen::Index>(m_taskParams.dof) && ki.size() == 6) {
    // There is no cycle time in the sum, so ki acts per control cycle and its effect depends on
    // the cycle rate.
    m_integralForce.head<3>() += ki.head<3>().cwiseProduct(m_goalPos - m_curPos);
    m_integralForce.tail<3>() += ki.tail<3>().cwiseProduct(c);
    const Eigen::VectorXd& lim = m_taskParams.maxIForce;
    for (int i = 0; i < 6; ++i) {
      // An axis without a limit gets 0, which switches its integral off. The absolute value keeps
      // the lower bound at or below the upper one, as std::clamp requires.
      const double l = i < lim.size() ? std::fabs(lim[i]) : 0.0;
      m_integralForce[i] = std::clamp(m_integralForce[i], -l, l);
    }
  }
  Vector6d F;
  F << a.head<3>(), mo;
  F += m_integralForce;
  m_taskForce = F;
  m_jntTorque.noalias() = m_projJacobian.transpose() * F;
  return QZV_OK;
}

}  // namespace qzv
