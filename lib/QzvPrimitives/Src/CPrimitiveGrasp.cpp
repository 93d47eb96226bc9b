/*
 * Runs a gripper through the tool command set while the arm holds the joint posture measured at
 * entry. Entry looks up the mounted tool in the dynamics model and writes width, force and speed
 * for it; execute sends nothing further. checkTermination reads the gripper's state back into the
 * members and decides when the grasp is over, and updateStateParams publishes those same members.
 * The gripper name is only known after entry, so entry has to come before the termination check.
 */
#include "CPrimitiveGrasp.h"

#include "CTaskPosture.h"
#include "QzvContactPrimitiveCommon.h"

namespace qzv {

CPrimitiveGrasp::CPrimitiveGrasp() { m_typeName = "GRASP"; }

QzvSt CPrimitiveGrasp::updateInputParams() {
  QzvSt st = readInput(m_inputParams, "targetWidth", &m_targetWidth);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "speed", &m_targetVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "graspForce", &m_targetForce)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "waitForActionComplete", &m_waitForComplete)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveGrasp::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* posture = contactpt::findTask<CTaskPosture>(*this, "PostureControl");
  if (posture == nullptr || states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_limitJntVel = true;
  // The goal is the measured posture, so the arm stays where it is while the fingers move.
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  const QzvDeviceParams* tool = m_controller->getDynamics() ? m_controller->getDynamics()->m_tool : nullptr;
  if (tool == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "cannot find the gripper");
  m_gripperName = tool->m_toolName;
  // The device must already be listed in the command set; testing it here gives an error that
  // names the tool before anything is written.
  if (cmds == nullptr || cmds->m_toolCmd == nullptr || cmds->m_toolCmd->m_devices.count(m_gripperName) == 0)
    return _QZV_ERROR(QZV_FAULT, "didn't specify the tool [{}]", m_gripperName);
  if ((st = cmds->m_toolCmd->setData(m_gripperName, "targetWidth", &m_targetWidth)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = cmds->m_toolCmd->setData(m_gripperName, "targetForce", &m_targetForce)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = cmds->m_toolCmd->setData(m_gripperName, "targetVel", &m_targetVel)) != QZV_OK) return _QZV_ERROR(st);
  m_done = false;
  return QZV_OK;
}

QzvSt CPrimitiveGrasp::execute(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) { return QZV_OK; }

QzvSt CPrimitiveGrasp::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (states.m_toolStates == nullptr)
    return _QZV_ERROR(QZV_FAULT, "no device states to read the gripper [{}] from", m_gripperName);
  const QzvMultiDeviceParamSet& dev = *states.m_toolStates;
  QzvSt st = dev.getData(m_gripperName, "width", &m_curWidth);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = dev.getData(m_gripperName, "reachedForce", &m_reachedForce)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = dev.getData(m_gripperName, "reachedWidth", &m_reachedWidth)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = dev.getData(m_gripperName, "moving", &m_isMoving)) != QZV_OK) return _QZV_ERROR(st);
  // Without waiting, the first check ends the primitive whatever the gripper reports, though the
  // four reads above must still succeed.
  if (!m_waitForComplete) {
    m_done = true;
    m_terminated = true;
  } else if (m_ptTime < k_startupTime) {
    // Early flags may still describe the previous command: a reachedWidth left true would end this
    // grasp at once. They are therefore overwritten, and also published, as false until
    // k_startupTime has passed.
    m_done = false;
    m_terminated = false;
    m_reachedWidth = false;
    m_reachedForce = false;
    m_isMoving = false;
  } else if (!m_isMoving && (m_reachedForce || m_reachedWidth)) {
    // Standing still is not enough. A gripper that has stopped with neither force nor width
    // reported keeps the primitive running.
    m_done = true;
    m_terminated = true;
  }
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveGrasp::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  QzvSt st = setStateData("curWidth", &m_curWidth);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = setStateData("reachedForce", &m_reachedForce)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = setStateData("reachedWidth", &m_reachedWidth)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = setStateData("isMoving", &m_isMoving)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
