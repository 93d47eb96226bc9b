/*
 * Drives the tool centre point in a straight line along m_movingDir until the measured force
 * exceeds a limit. execute moves a stored target a small step per cycle and hands it to the
 * position/orientation task as a flange pose. checkTermination measures the force, and the contact
 * flag it latches switches later steps to the fine speed. A successful enter must come first,
 * because it finds the task and sets the start and target poses.
 */
#include "CPrimitiveContact.h"

#include <algorithm>
#include <cmath>

#include "CTaskPosOri.h"
#include "CTaskPosture.h"
#include "QzvContactPrimitiveCommon.h"

namespace qzv {

using contactpt::findTask;

CPrimitiveContact::CPrimitiveContact() { m_typeName = "CONTACT"; }

QzvSt CPrimitiveContact::updateInputParams() {
  QzvSt st = contactpt::readApproachInputs(m_inputParams, m_controller, &m_contactVel, &m_movingDir, &m_maxContactForce);
  if (st != QZV_OK) return _QZV_ERROR(st);
  bool fine = false;
  if ((st = readInput(m_inputParams, "fineContactMode", &fine)) != QZV_OK) return _QZV_ERROR(st);
  if (!fine) {
    m_fineContactVel = m_contactVel;
  } else if (m_maxContactForce < 5.0) {
    // The bounds are strict: a limit of 4.9 gives 0.002, exactly 5.0 gives 0.005 and exactly 10.0
    // gives 0.01.
    m_fineContactVel = 0.002;
  } else if (m_maxContactForce < 10.0) {
    m_fineContactVel = 0.005;
  } else {
    m_fineContactVel = 0.01;
  }
  return QZV_OK;
}

QzvSt CPrimitiveContact::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_controller == nullptr || m_controller->getDynamics() == nullptr || states.m_sensorData == nullptr)
    return _QZV_ERROR(QZV_FAULT);
  const QzvDynamicsBase& model = *m_controller->getDynamics();
  m_sensorInstalled = m_controller->getRobotData() != nullptr && m_controller->getRobotData()->force_sensor.enable;
  m_startPose = model.m_tcpPose;
  m_targetPose = model.m_tcpPose;
  m_contactDetected = false;
  m_curContactForce = 0.0;
  // The target is kept for the TCP but the task takes a flange goal, so goals are multiplied by
  // this inverse. It is taken once, at entry, so the tool transform must stay the same during the
  // motion.
  m_invToolTrans = model.m_tcpInFlange.inverse();
  m_posOriTask = findTask<CTaskPosOri>(*this, "PosOriControl");
  if (m_posOriTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_posOriTask->setGoalPose(m_targetPose * m_invToolTrans);
  auto* posture = findTask<CTaskPosture>(*this, "PostureControl");
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  setLEDStatus(LEDStatus::ExternalTorque);
  return QZV_OK;
}

double CPrimitiveContact::currentSpeed() const {
  if (m_contactDetected) return m_fineContactVel;
  // Before contact the speed grows in proportion to m_ptTime up to m_contactVel, so the target
  // does not start with a jump in velocity.
  return std::min(m_contactVel, k_rampAcc * m_ptTime);
}

QzvSt CPrimitiveContact::execute(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  if (m_terminated) return QZV_OK;
  if (m_posOriTask == nullptr) return _QZV_ERROR(QZV_FAULT, "contact primitive executed before its entry");
  // The step builds on the previous target, not on the measured pose, so the target can run ahead
  // of an arm that is held back.
  m_targetPose.m_pos += m_movingDir * (currentSpeed() * contactpt::k_cycle);
  m_posOriTask->setGoalPose(m_targetPose * m_invToolTrans);
  m_controller->m_desiredTcpPose = m_targetPose;
  return QZV_OK;
}

QzvSt CPrimitiveContact::computeContactForce(const QzvStateSet& states) {
  Eigen::Vector3d f = Eigen::Vector3d::Zero();
  // With no force available, the last force and the contact flag stay as they were, and the cycle
  // still counts as successful.
  if (!contactpt::contactForce(states, m_controller, m_sensorInstalled, f)) return QZV_OK;
  m_curContactForce = f.norm();
  // Contact is judged by the largest single component, termination by the norm: a force of (3, 4,
  // 0) counts as 4 here and as 5 there. Once set, the flag holds until the next entry.
  if (!m_contactDetected && f.cwiseAbs().maxCoeff() > k_detectForce) m_contactDetected = true;
  return QZV_OK;
}

QzvSt CPrimitiveContact::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = computeContactForce(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_curContactForce > m_maxContactForce && !m_terminated) {
    m_terminated = true;
    _QZV_INFO("Reached contact force threshold (N) = {:f}, current total force (N) = {:f}", m_maxContactForce,
              m_curContactForce);
  }
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveContact::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  QzvSt st = setStateData("curContactForce", &m_curContactForce);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // This is the commanded travel projected on the moving direction, not the measured travel.
  const double insert = (m_targetPose.m_pos - m_startPose.m_pos).dot(m_movingDir);
  if ((st = setStateData("insertDis", &insert)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
