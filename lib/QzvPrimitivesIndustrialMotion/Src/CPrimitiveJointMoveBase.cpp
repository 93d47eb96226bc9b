#include "CPrimitiveJointMoveBase.h"

namespace qzv {

CTaskPosture* CPrimitiveJointMoveBase::postureTask() const {
  return dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
}

void CPrimitiveJointMoveBase::reserveEntryStorage(Eigen::Index dofs) {
  m_target.setZero(7);  // the target input has seven values
  // Entries with any number of via-points up to the reserved ones take their points from
  // the parkings and give them back there.
  m_viaPoints.reserve(k_reservedViaPoints);
  m_viaParked.reserve(k_reservedViaPoints);
  m_viaParked.assign(k_reservedViaPoints, Eigen::VectorXd::Zero(7));
  m_jntWaypoints.reserve(k_reservedViaPoints + 2);
  m_jntWaypoints.assign(2, Eigen::VectorXd::Zero(dofs));  // start and target; entries reuse them
  m_waypointsParked.reserve(k_reservedViaPoints + 2);
  m_waypointsParked.assign(k_reservedViaPoints, Eigen::VectorXd::Zero(dofs));
  m_lowerLimitDeg.setZero(dofs);
  m_upperLimitDeg.setZero(dofs);
  m_desPos.setZero(dofs);
  m_desVel.setZero(dofs);
  m_desAcc.setZero(dofs);
}

QzvSt CPrimitiveJointMoveBase::enterBase(const QzvStateSet& states, QzvCmdSet* cmds) {
  endEarlierJob();
  const QzvRobotData* data = m_controller ? m_controller->getRobotData() : nullptr;
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no robot data", m_ptName);
  m_dofs = data->dof;
  jointLimitsDeg(*data, &m_lowerLimitDeg, &m_upperLimitDeg);
  const QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointMoveBase::enterJointMove(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = enterBase(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_controller->m_refJntPos = m_controller->m_sensorData.joint_positions;
  m_reached = false;
  m_inTolCount = 0;
  m_trajGenerated.store(false, std::memory_order_release);
  resetJointMove();
  if ((st = configureWaypoints(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if (m_checkLimits && (st = checkWaypointLimits()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = initPostureTask(m_jntWaypoints.front())) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointMoveBase::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_job.cancel();  // a job still building ends at its next poll (see endEarlierJob for the next entry)
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointMoveBase::checkWaypointLimits() const {
  const QzvSt st = checkJointWaypoints(m_jntWaypoints, m_lowerLimitDeg, m_upperLimitDeg);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointMoveBase::configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (states.m_sensorData == nullptr || states.m_sensorData->joint_positions.size() != m_dofs)
    return _QZV_ERROR(QZV_FAULT, "no measured joint positions of the arm");
  const QzvSt st =
      buildJointWaypoints(states.m_sensorData->joint_positions, m_viaPoints, m_target, m_relative, &m_jntWaypoints,
                          &m_waypointsParked);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointMoveBase::initPostureTask(const Eigen::VectorXd& q0) {
  m_reached = false;
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  holdPostureAt(*posture, q0, m_tolLevel);
  return QZV_OK;
}

QzvSt CPrimitiveJointMoveBase::followJointSample(CTaskPosture& posture) {
  posture.m_goalJntPos = m_desPos;
  posture.m_goalJntVel = m_desVel;
  posture.m_goalJntAcc = m_desAcc;
  QzvDynamicsBase* model = m_controller->getDynamics();
  m_controller->m_desiredTcpPose = model->m_tcpPose;
  m_controller->m_refJntPos = m_desPos;
  m_controller->m_refJntVel = m_desVel;
  m_controller->m_refJntAcc = m_desAcc;
  if (model->m_tcpJacobian.cols() != m_desVel.size() || model->m_tcpJacobian.rows() != 6)
    return _QZV_ERROR(QZV_FAULT, "TCP Jacobian of the controller's model is not available");
  m_tcpTwist.noalias() = model->m_tcpJacobian * m_desVel;
  m_controller->m_desiredTcpVel = m_tcpTwist;
  return QZV_OK;
}

void CPrimitiveJointMoveBase::countSettledCycles(const CTaskPosture& posture, const QzvStateSet& states) {
  if (posture.reachedJntPos(goalJoints())) {
    ++m_inTolCount;
    if (m_inTolCount > 9 &&
        (states.m_sensorData == nullptr || states.m_sensorData->joint_velocities.norm() < k_settledJntVelNorm))
      m_reached = true;
  } else {
    m_inTolCount = 0;
  }
}

}  // namespace qzv
