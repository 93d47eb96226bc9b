/*
 * Lets the arm float on the axes enabled by admitAxis while a posture task holds the joints
 * measured at entry. updateInputParams() must load the axes before enter(), which hands them to
 * the floating task and picks its start goal. From then on execute() only mirrors the task's goal
 * and velocities into the controller's references, so the reference pose follows wherever the arm
 * is pushed.
 */
#include "CPrimitiveCartFloatingSoft.h"

#include "CTaskPosture.h"
#include "QzvMathDefs.h"

namespace qzv {

CPrimitiveCartFloatingSoft::CPrimitiveCartFloatingSoft() { m_typeName = "CARTFLOATINGSOFT"; }

QzvSt CPrimitiveCartFloatingSoft::updateInputParams() {
  ParamVector6i axis;
  const QzvSt st = m_inputParams.getData("admitAxis", &axis);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_admitAxis = axis.cast<std::int32_t>();
  return QZV_OK;
}

QzvSt CPrimitiveCartFloatingSoft::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  // The cast gives null for a task of another type, so a wrong task setup stops entry here.
  m_taskFloating = dynamic_cast<CTaskCartFloating*>(getControlTask("CartAdmit"));
  if (m_taskFloating == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_taskFloating->m_floatingAxis = m_admitAxis;
  // Start where the previous primitive left the goal when that is close to
  // the arm (no jump on hand-over), else on the measured TCP.
  const QzvFrame& cur = m_controller->getDynamics()->m_tcpPose;
  const QzvFrame& dsr = m_controller->m_refPose;
  // Both limits must hold: a 0.001 position offset with a 0.06 rotation distance still selects the
  // measured pose.
  const bool near = (dsr.m_pos - cur.m_pos).norm() < 0.002 &&
                    _ComputeQuatDistanceVec(dsr.getQuatVec(), cur.getQuatVec()) < 0.05;
  m_taskFloating->setGoalPose(near ? dsr : cur);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

QzvSt CPrimitiveCartFloatingSoft::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_taskFloating == nullptr || states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "not entered");
  m_controller->m_refPose.m_pos = m_taskFloating->m_goalPos;
  m_controller->m_refPose.setRotVec(m_taskFloating->m_goalQuat);
  m_controller->m_refJntPos = states.m_sensorData->joint_positions;
  m_controller->m_refTwist.head<3>() = m_taskFloating->m_curLinVel;
  m_controller->m_refTwist.tail<3>() = m_taskFloating->m_curAngVel;
  return QZV_OK;
}

}  // namespace qzv
