/*
 * Brings the arm to rest, either through a deceleration primitive in m_decelPt or with the stop's
 * own tasks. enter prepares the chosen path, and execute follows it, switching once to the stop's
 * own joint hold if the other primitive asks for that. checkTermination ends the stop at rest or
 * after k_maxStopTime, whichever comes first. m_decelPt has to be chosen before enter and stay the
 * same until exit, since each method branches on it.
 */
#include "CPrimitiveStop.h"

#include <cmath>

#include "CTaskStop.h"

namespace qzv {

// A speed of exactly k_stopOrHoldJntVel needs no deceleration, and neither does an empty velocity
// vector. One joint above the limit is enough for true.
bool needsDeceleration(const QzvSensorData& sensor) {
  const Eigen::VectorXd& v = sensor.joint_velocities;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    // A non-finite reading is treated as motion: decelerating is the safe side.
    if (!(std::fabs(v[i]) <= k_stopOrHoldJntVel)) return true;
  }
  return false;
}

CPrimitiveStop::CPrimitiveStop() { m_typeName = "STOP"; }

QzvSt CPrimitiveStop::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  // The rest is judged afresh over the states of this stop.
  resetDecelRest();
  m_heldAfterDecel = false;
  if (m_decelPt != nullptr) {
    m_decelPt->resetDecelRest();
    if ((st = m_decelPt->decelEnter(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
    // The base version is named explicitly: the stop's own decelEnter would reset the control
    // tasks and hold the joints, cutting off the other primitive's deceleration.
    if ((st = CPrimitiveBase::decelEnter(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  } else {
    if ((st = decelEnter(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  // The base decelEnter leaves the time alone, and an old value would count towards k_maxStopTime.
  m_ptTime = 0.0;
  return QZV_OK;
}

QzvSt CPrimitiveStop::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  // After the hand-over the stop's own cycle runs, and the other primitive's execute is not called
  // again in this stop.
  if (m_decelPt == nullptr || m_heldAfterDecel) {
    const QzvSt st = decelExecute(states, cmds);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  QzvSt st = m_decelPt->decelExecute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_decelPt->decelNeedsJointHold()) {
    if ((st = holdHere()) != QZV_OK) return _QZV_ERROR(st);
    m_heldAfterDecel = true;
  }
  return QZV_OK;
}

QzvSt CPrimitiveStop::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  if (m_decelPt != nullptr) {
    if ((st = m_decelPt->decelCheckTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
    // Copied across because the other primitive sets its own flag, while the plan of the stop
    // depends on this one.
    if (m_decelPt->m_terminated) m_terminated = true;
  } else {
    if ((st = decelCheckTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  // Ends a stop whose joints never count as resting. This precedes the base check, so the end is
  // published in the same cycle.
  if (m_ptTime >= k_maxStopTime) m_terminated = true;
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveStop::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The stop's own decelExit is empty, so without another primitive the base exit below does all
  // the work, and runs once.
  QzvSt st = m_decelPt != nullptr ? m_decelPt->decelExit(states, cmds) : decelExit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = CPrimitiveBase::exit(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Used when the stop decelerates by itself. The base enter resets the tasks first, so the mode and
// the hold positions set afterwards are not undone by it.
QzvSt CPrimitiveStop::decelEnter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_controller->setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_DECELERATION)) != QZV_OK) return _QZV_ERROR(st);
  // Its stop tasks hold the arm where the stop begins.
  if ((st = holdHere()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveStop::holdHere() {
  QzvSt st = QZV_OK;
  // Without another primitive, decelEnter has already done both steps.
  if (m_decelPt != nullptr) {
    // Taking over from the deceleration primitive: the stop's own tasks and mode.
    if ((st = resetCtrl()) != QZV_OK) return _QZV_ERROR(st);
    if ((st = m_controller->setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_DECELERATION)) != QZV_OK) return _QZV_ERROR(st);
  }
  // The positions the controller ran with last, as the hold takes them.
  for (CTaskBase* t : m_tasks) {
    // Other task types are skipped, which is also what makes the static cast below valid.
    if (t == nullptr || t->type() != QzvTaskType::TASK_STOP) continue;
    if ((st = static_cast<CTaskStop*>(t)->holdAt(m_controller->m_sensorData.joint_positions)) != QZV_OK)
      return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveStop::decelExecute(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  // The target follows the model's TCP pose, so no distance builds up between them while the arm
  // slows down.
  if (dyn != nullptr) m_controller->m_targetPose = dyn->m_tcpPose;
  return QZV_OK;
}

// Does not call the base check, which checkTermination runs afterwards; otherwise m_ptTime would
// advance twice in a cycle.
QzvSt CPrimitiveStop::decelCheckTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (decelAtRest(states)) m_terminated = true;
  return QZV_OK;
}

QzvSt CPrimitiveStop::decelExit(const QzvStateSet& states, QzvCmdSet* cmds) { return QZV_OK; }

}  // namespace qzv
