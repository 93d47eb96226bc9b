/*
 * Moves the TCP along m_movingDir until the contact force exceeds its limit, waits there for
 * m_touchTime, then backs off until m_retractDis is exceeded. The phases follow from m_touched,
 * m_touchTimer and m_retreating, which enter resets and execute advances. Motion is commanded by
 * shifting m_targetPose a little each cycle and passing it to the impedance task as a flange goal.
 * checkTermination ends the retreat.
 */
#include "CPrimitiveTouch.h"

#include <cmath>

#include "CTaskPosOriImpedance.h"
#include "CTaskPosture.h"
#include "QzvContactPrimitiveCommon.h"

namespace qzv {

using contactpt::findTask;

CPrimitiveTouch::CPrimitiveTouch() { m_typeName = "TOUCH"; }

QzvSt CPrimitiveTouch::updateInputParams() {
  QzvSt st = contactpt::readApproachInputs(m_inputParams, m_controller, &m_contactVel, &m_movingDir, &m_maxContactForce);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "touchTime", &m_touchTime)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "retractDis", &m_retractDis)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveTouch::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_obvStateData == nullptr || states.m_sensorData == nullptr || m_controller->getDynamics() == nullptr)
    return _QZV_ERROR(QZV_FAULT);
  m_touched = false;
  m_retreating = false;
  m_touchPose = states.m_obvStateData->tcp_pose;
  m_startPose = m_touchPose;
  m_targetPose = m_touchPose;
  m_curVel = 0.0;
  m_touchTimer = 0.0;
  m_sensorInstalled = m_controller->getRobotData() != nullptr && m_controller->getRobotData()->force_sensor.enable;
  // Kept for the whole run: each target is a TCP pose, and multiplying it by this inverse on the
  // right gives the flange pose the task expects.
  m_invToolTrans = m_controller->getDynamics()->m_tcpInFlange.inverse();
  m_impTask = findTask<CTaskPosOriImpedance>(*this, "PosOriControl");
  if (m_impTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_impTask->setGoalPose(m_targetPose * m_invToolTrans);
  auto* posture = findTask<CTaskPosture>(*this, "PostureControl");
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  // The posture goal is the joint position at entry, so that task favours the starting arm
  // configuration.
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

QzvSt CPrimitiveTouch::computeContactForce(const QzvStateSet& states) {
  Eigen::Vector3d f = Eigen::Vector3d::Zero();
  if (!contactpt::contactForce(states, m_controller, m_sensorInstalled, f)) return QZV_OK;
  // Latches: nothing but enter clears m_touched, so a force that drops during the wait or the
  // retreat does not restart the approach. If no force is available, the flag stays as it is.
  if (f.norm() > m_maxContactForce) m_touched = true;
  return QZV_OK;
}

QzvSt CPrimitiveTouch::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = computeContactForce(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_terminated) return QZV_OK;
  if (m_impTask == nullptr) return _QZV_ERROR(QZV_FAULT, "touch primitive executed before its entry");
  constexpr double k_rampStep = 0.0002;  // 0.2 m/s^2 at 1 kHz
  // Speed ramp: 100 cycles reach 0.02 m/s. Once m_contactVel is reached the speed is held there
  // and the acceleration passed to the task drops to 0.
  m_curVel += k_rampStep;
  double acc = 0.2;
  if (m_curVel > m_contactVel) {
    m_curVel = m_contactVel;
    acc = 0.0;
  }
  Eigen::Vector3d dir = m_movingDir;
  if (m_touched) {
    if (m_touchTimer < m_touchTime) {
      // Zeroing the speed each waiting cycle stops the target and makes the retreat ramp up again
      // from rest.
      m_curVel = 0.0;
      acc = 0.0;
      // Refreshed throughout the wait, so the retreat is measured from the pose at its end.
      m_touchPose = states.m_obvStateData->tcp_pose;
      m_touchTimer += contactpt::k_cycle;
    } else {
      m_retreating = true;
      dir = -m_movingDir;
    }
  } else if (m_retreating) {
    dir = -m_movingDir;
  }
  m_targetPose.m_pos += dir * (m_curVel * contactpt::k_cycle);
  m_impTask->setGoalPose(m_targetPose * m_invToolTrans);
  m_impTask->m_goalLinVel = dir * m_curVel;
  m_impTask->m_goalLinAcc = dir * acc;
  m_controller->m_desiredTcpPose = m_targetPose;
  if (cmds != nullptr && cmds->m_cartCmdData != nullptr) cmds->m_cartCmdData->tcpPose = m_targetPose;
  return QZV_OK;
}

QzvSt CPrimitiveTouch::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Compares the commanded target, not the measured TCP, with the touch pose. Set before the
  // base's check, so that the check already sees the new state.
  if (m_retreating && (m_targetPose.m_pos - m_touchPose.m_pos).norm() > m_retractDis) m_terminated = true;
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveTouch::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  QzvSt st = setStateData("isTouched", &m_touched);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Signed travel of the target along the moving direction: with direction (0, 0, -1) and a target
  // 0.03 m below the start it is 0.03. It shrinks again during the retreat.
  const double insert = (m_targetPose.m_pos - m_startPose.m_pos).dot(m_movingDir);
  if ((st = setStateData("insertDis", &insert)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
