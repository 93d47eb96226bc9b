/*
 * Lets the arm yield to outside forces through the "CartAdmit" task, which does the admittance
 * motion itself. On entry this code chooses the task's starting goal, speed limits, workspace,
 * free axes and force deadbands, and gives the posture task the measured joints. In each cycle it
 * takes over axis switches from the user interface and copies the task's goal back to the
 * controller as the reference pose. That reference is what a later entry compares with the
 * measured TCP pose.
 */
#include "CPrimitiveCartAdmit.h"

#include <cmath>

#include "CTaskPosture.h"
#include "QzvContactPrimitiveCommon.h"
#include "QzvMathDefs.h"

namespace qzv {

CPrimitiveCartAdmit::CPrimitiveCartAdmit() { m_typeName = "CART_ADMIT"; }

QzvSt CPrimitiveCartAdmit::updateInputParams() {
  QzvSt st = contactpt::readWorkspaceInputs(m_inputParams, &m_innerR, &m_outerR, &m_wsFrame, &m_wsHeight);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData("loadWeightError", &m_loadWeightError)) != QZV_OK) return _QZV_ERROR(st);
  ParamVector6i axis;
  if ((st = m_inputParams.getData("admitAxis", &axis)) != QZV_OK) return _QZV_ERROR(st);
  m_admitAxis = axis.cast<std::int32_t>();
  return QZV_OK;
}

QzvSt CPrimitiveCartAdmit::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  m_taskAdmit = dynamic_cast<CTaskCartAdmit*>(getControlTask("CartAdmit"));
  if (m_taskAdmit == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_taskAdmit->reset();

  // Re-entering right after a short interruption keeps the previous goal.
  const QzvFrame& A = m_controller->m_refPose;
  const QzvFrame& B = m_controller->getDynamics()->m_tcpPose;
  // Both limits must hold. A reference 1 mm and 0.01 away is kept as the goal, whereas one 3 mm
  // away is dropped for the measured pose.
  const bool near =
      (A.m_pos - B.m_pos).norm() < 0.002 && _ComputeQuatDistanceVec(A.getQuatVec(), B.getQuatVec()) < 0.05;
  m_taskAdmit->setGoalPose(near ? A : B);

  const QzvRobotData* rd = m_controller->getRobotData();
  m_taskAdmit->m_maxLinVel = rd->manual_speed_scale * rd->manual_tcp_speed_limit;
  m_taskAdmit->m_maxAngVel = rd->manual_speed_scale * rd->manual_tcp_angular_speed_limit;

  // A refused size is reported and the previous workspace stays in force.
  if (m_taskAdmit->m_workspace.init(m_wsFrame, m_innerR, m_outerR, m_wsHeight, 0.01) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "the workspace of the admittance keeps its previous setting");
  }
  // The test uses the workspace in force, which may be the earlier one if the new size was refused
  // just above.
  if (!m_taskAdmit->m_workspace.m_initialized || !m_taskAdmit->m_workspace.withinWorkspace(B.m_pos)) {
    return _QZV_ERROR(QZV_FAULT, "current position is outside workspace");
  }
  for (int i = 0; i < 6; ++i) m_taskAdmit->m_admitAxisEnabled[i] = m_admitAxis[i] != 0;
  for (int i = 0; i < 6; ++i) {
    // The load error widens the force deadbands by its weight: 0.5 kg under a gravity of -9.81 on
    // one axis adds 4.905 N there. The sum starts from the default, so repeated entries do not add
    // up, and the moments get nothing extra.
    const double extra = i < 3 ? std::abs(m_loadWeightError * rd->gravity[i]) : 0.0;
    m_taskAdmit->m_forceDeadband[i] = m_taskAdmit->m_defaultForceDeadband[i] + extra;
  }
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

// Looks the task up again and writes both the stored axes and the task's switches, so the two stay
// in step.
QzvSt CPrimitiveCartAdmit::setAdmitAxis(const Eigen::Matrix<int, 6, 1>& axis) {
  m_taskAdmit = dynamic_cast<CTaskCartAdmit*>(getControlTask("CartAdmit"));
  if (m_taskAdmit == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_admitAxis = axis.cast<std::int32_t>();
  for (int i = 0; i < 6; ++i) m_taskAdmit->m_admitAxisEnabled[i] = axis[i] != 0;
  return QZV_OK;
}

// Applies the interface's switches only while Cartesian admittance teaching is in force; otherwise
// the axes from the inputs remain.
QzvSt CPrimitiveCartAdmit::checkAdmitAxis(const QzvStateSet& states) {
  const QzvUserInputData* ui = states.m_userInput;
  if (ui == nullptr || ui->teach_mode.mode != QzvTeachMode::cartAdmit || !ui->teach_in_force) return QZV_OK;
  const std::vector<bool>& flags = ui->teach_mode.cart_enable_flags;
  if (flags.size() != 6) return _QZV_ERROR(QZV_FAULT, "UI admittance switch size is not consistance.");
  Eigen::Matrix<int, 6, 1> axis;
  for (int i = 0; i < 6; ++i) axis[i] = flags[static_cast<std::size_t>(i)] ? 1 : 0;
  const QzvSt st = setAdmitAxis(axis);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartAdmit::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_taskAdmit == nullptr || states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "not entered");
  const QzvSt st = checkAdmitAxis(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Follows the moving goal, so the controller's reference does not stay at the entry pose.
  m_controller->m_refPose.m_pos = m_taskAdmit->m_goalPos;
  m_controller->m_refPose.setRotVec(m_taskAdmit->m_goalQuat);
  m_controller->m_refJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

}  // namespace qzv
