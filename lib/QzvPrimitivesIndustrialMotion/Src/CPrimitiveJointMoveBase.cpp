#include "CPrimitiveJointMoveBase.h"

#include <algorithm>

namespace qzv {

CTaskPosture* CPrimitiveJointMoveBase::postureTask() const {
  return dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
}

void CPrimitiveJointMoveBase::reserveEntryStorage(Eigen::Index dofs) {
  m_target.setZero(7);  // the target input has seven values
  // The plan's value of the via-point input is there at load: room for as many as it lists.
  m_viaRoom = k_reservedViaPoints;
  for (const ParamBase* p : m_inputParams.params()) {
    if (p->m_name == k_viaInput && p->m_hasData && p->getArraySize() > 0) {
      m_viaRoom = std::max(m_viaRoom, static_cast<std::size_t>(p->getArraySize()));
    }
  }
  // Entries with any number of via-points up to the room take their points from the
  // parkings and give them back there.
  m_viaPoints.reserve(m_viaRoom);
  m_viaParked.reserve(m_viaRoom);
  m_viaParked.assign(m_viaRoom, Eigen::VectorXd::Zero(7));
  m_jntWaypoints.reserve(m_viaRoom + 2);
  m_jntWaypoints.assign(2, Eigen::VectorXd::Zero(dofs));  // start and target; entries reuse them
  m_waypointsParked.reserve(m_viaRoom + 2);
  m_waypointsParked.assign(m_viaRoom, Eigen::VectorXd::Zero(dofs));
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

QzvSt CPrimitiveJointMoveBase::checkViaCount() const {
  for (const ParamBase* p : m_inputParams.params()) {
    if (p->m_name != k_viaInput) continue;
    const int n = p->getArraySize();
    if (n > 0 && static_cast<std::size_t>(n) > m_viaRoom) {
      return _QZV_ERROR_UI(QZV_FAULT,
                           "primitive [{:s}]: {:d} via-points, more than the {:d} it has room for (made at load for "
                           "as many as its via-point input listed then, at least {:d})",
                           m_ptName, n, m_viaRoom, k_reservedViaPoints);
    }
    return QZV_OK;
  }
  return QZV_OK;  // no via-point input: reading it reports that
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
