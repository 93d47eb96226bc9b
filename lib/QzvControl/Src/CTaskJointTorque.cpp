#include "CTaskJointTorque.h"

#include <cmath>

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_JOINTTORQUE, CTaskJointTorque)

CTaskJointTorque::CTaskJointTorque() { m_type = QzvTaskType::TASK_JOINTTORQUE; }

QzvSt CTaskJointTorque::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskBase::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the base class");
  const int m = static_cast<int>(m_taskParams.dof);
  const int n = dofs();
  if (m != n) {
    return _QZV_ERROR(QZV_FAULT, "joint torque control task dofs ={:d} is not consistent with robot's dofs = {:d}", m, n);
  }
  const QzvSt st = reset();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_jntTorque = Eigen::VectorXd::Zero(m);
  m_jntTorqueCmd = Eigen::VectorXd::Zero(m);
  m_frictionCompRatio = Eigen::VectorXd::Zero(m);
  m_jacobian = Eigen::MatrixXd::Zero(m, m);
  m_dir = Eigen::VectorXd::Zero(n);
  m_force = Eigen::VectorXd::Zero(n);
  return QZV_OK;
}

QzvSt CTaskJointTorque::reset() {
  const int n = dofs();
  m_jntTorqueCmd = Eigen::VectorXd::Zero(n);
  m_frictionCompRatio = Eigen::VectorXd::Zero(n);
  m_jacobian = Eigen::MatrixXd::Zero(n, n);
  return QZV_OK;
}

QzvSt CTaskJointTorque::setJointTorqueCmd(unsigned int jnt, double torque, double ratio) {
  if (jnt >= static_cast<unsigned int>(dofs()) || static_cast<Eigen::Index>(jnt) >= m_jntTorqueCmd.size()) {
    return _QZV_ERROR(QZV_FAULT, "Joint ID is greater than number of DOFs");
  }
  m_jacobian(jnt, jnt) = 1.0;
  m_jntTorqueCmd[jnt] = torque;
  m_frictionCompRatio[jnt] = ratio;
  return QZV_OK;
}

QzvSt CTaskJointTorque::setAllJointsTorqueCmd(const Eigen::VectorXd& torque, double ratio) {
  const int n = dofs();
  if (torque.size() != n) return _QZV_ERROR(QZV_FAULT, "joint torque command size should be equal with DOFs");
  m_jacobian.setIdentity(n, n);
  m_jntTorqueCmd = torque;
  m_frictionCompRatio.setConstant(n, ratio);
  return QZV_OK;
}

QzvSt CTaskJointTorque::computeTaskDynamics(const QzvSensorData&, const QzvObvStateData&, const GridMap*) {
  const QzvSt st = updateTaskDynamics();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CTaskJointTorque::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData&, const GridMap*) {
  m_dir.noalias() = m_projJacobian.transpose() * m_jntTorqueCmd;
  QzvSt st = computeTaskFriction(m_dir, sensor.joint_velocities, m_taskFriction);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_force = m_jntTorqueCmd + m_frictionCompRatio.cwiseProduct(m_taskFriction);
  m_jntTorque.noalias() = m_projJacobian.transpose() * m_force;
  return QZV_OK;
}

}  // namespace qzv
