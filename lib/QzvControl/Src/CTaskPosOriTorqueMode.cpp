/*
 * Adapts the Cartesian pose task to torque control in two ways. The first keeps the base law and,
 * on a real arm, adds a share of the angular feedback to the moments and a joint damping term to
 * the torque. The second rebuilds the torque from accelerations through the Jacobian
 * pseudo-inverse and the joint inertia, leaving only integral and friction forces to the Jacobian
 * transpose. Both run the base computation first and then change or replace its result.
 */
#include "CTaskPosOriTorqueMode.h"

#include <algorithm>

#include "CTaskRegistry.h"
#include "CartesianTaskUtil.h"

namespace qzv {
namespace {
// Linear axes get nothing extra; an angular feedback of 2.0 adds 1.6 to its moment.
constexpr double k_angularForceShare[6] = {0.0, 0.0, 0.0, 0.8, 0.8, 0.8};
}  // namespace

const double CTaskPosOriTorqueMode::k_jntVelDampingCoeff[7] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

QZV_REGISTER_TASK_TYPE(TASK_POS_ORI_TORQUEMODE, CTaskPosOriTorqueMode)
QZV_REGISTER_TASK_TYPE(TASK_POS_ORI_ACCELBASED_TORQUEMODE, CTaskPosOriAccelBasedTorqueMode)

CTaskPosOriTorqueMode::CTaskPosOriTorqueMode() { m_type = QzvTaskType::TASK_POS_ORI_TORQUEMODE; }

QzvSt CTaskPosOriTorqueMode::computeTaskForce(const QzvSensorData& sensor) {
  const QzvSt st = CTaskPosOri::computeTaskForce(sensor);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (isRealArm()) {
    for (int i = 0; i < 6; ++i) m_taskForce[i] += k_angularForceShare[i] * m_feedbackAcc[i];
  }
  return QZV_OK;
}

QzvSt CTaskPosOriTorqueMode::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                const GridMap* map) {
  const QzvSt st = CTaskPosOri::computeJointTorque(sensor, obv, map);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (isRealArm()) {
    const int n = std::min<int>(dofs(), 7);
    for (int j = 0; j < n; ++j) m_jntTorque[j] += -k_jntVelDampingCoeff[j] * sensor.joint_velocities[j];
  }
  return QZV_OK;
}

CTaskPosOriAccelBasedTorqueMode::CTaskPosOriAccelBasedTorqueMode() {
  m_type = QzvTaskType::TASK_POS_ORI_ACCELBASED_TORQUEMODE;
}

QzvSt CTaskPosOriAccelBasedTorqueMode::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  const QzvSt st = CTaskPosOri::init(params, dynamics);
  if (st != QZV_OK) return st;
  const int n = dofs();
  cartesian::sizePseudoInverseWork(6, n, m_jjt, m_jjtInv, m_jPinv);
  m_w = Eigen::MatrixXd::Zero(n, 6);
  return QZV_OK;
}

QzvSt CTaskPosOriAccelBasedTorqueMode::computeTaskForce(const QzvSensorData& sensor) {
  const QzvSt st = CTaskPosOri::computeTaskForce(sensor);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Replaces the base wrench. The acceleration terms reach the torque through m_w in
  // computeJointTorque, so keeping them here would count them twice.
  m_taskForce = m_integralForce + m_taskFriction;
  return QZV_OK;
}

QzvSt CTaskPosOriAccelBasedTorqueMode::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                          const GridMap* map) {
  const QzvSt st = CTaskPosOri::computeJointTorque(sensor, obv, map);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::MatrixXd* M = nullptr;
  // On success M points to the joint inertia and m_jPinv is filled; M is dereferenced only after
  // that check.
  if (jacobianPseudoInverse(M, m_jjt, m_jjtInv, m_jPinv) != QZV_OK) return QZV_FAULT;
  m_w.noalias() = *M * m_jPinv;
  m_taskWork = m_desiredAcc + m_feedbackAcc;
  // Overwrites the torque of the base class: task acceleration becomes joint acceleration through
  // the pseudo-inverse, then torque through the inertia.
  m_jntTorque.noalias() = m_w * m_taskWork;
  m_jntTorque.noalias() += m_projJacobian.transpose() * m_taskForce;
  if (isRealArm()) {
    // Only the feedback is mapped to the joints for this term, not the goal acceleration.
    m_jointWork.noalias() = m_jPinv * m_feedbackAcc;
    addRealArmJointTerm(m_jointWork);
  }
  return QZV_OK;
}

}  // namespace qzv
