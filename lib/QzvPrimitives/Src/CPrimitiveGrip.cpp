/*
 * Adds two grips to the grasp in which the arm gives way while the fingers close: one shifts a
 * position goal along compliant axes under contact, the other presses with a set force along one
 * TCP axis. Both enter through enterGrip, which runs the grasp's entry and stores the TCP pose as
 * target. In each cycle the target's position is moved to the actual TCP along the freed axes
 * while its rotation stays as at entry. The control tasks work on the flange, so the target is
 * multiplied by the inverse tool transform before it is handed over.
 */
#include "CPrimitiveGrip.h"

#include <cmath>

#include "CTaskHybridCtrl.h"
#include "CTaskPosOri.h"
#include "QzvContactPrimitiveCommon.h"

namespace qzv {

namespace {

// Fills the grasp's own fields from differently named inputs, so the grasp's entry sends them
// unchanged. The wait flag is not read here; both grips set it to true at entry.
QzvSt readGripInputs(CPrimitiveGrasp& g) {
  QzvSt st = readInput(g.m_inputParams, "gripWidth", &g.m_targetWidth);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(g.m_inputParams, "gripSpeed", &g.m_targetVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(g.m_inputParams, "maxGripForce", &g.m_targetForce)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void calibrationNotice(const QzvStateSet& states) {
  if (states.m_obvStateData != nullptr && states.m_obvStateData->force_sensor_state != QzvForceSensorState::Calibrated)
    _QZV_INFO_UI("It's recommended to run force sensor calibration first");
}

/// The grasp's entry and the calibration notice, then the model's TCP pose as the
/// grip's target and the flange in TCP axes.
QzvSt enterGrip(CPrimitiveGrasp& g, const QzvStateSet& states, QzvCmdSet* cmds, QzvFrame* targetPose,
                QzvFrame* invToolTrans) {
  // The qualified name is needed: a virtual call would land in the grip's own enter, which calls
  // this function, and recurse without end.
  const QzvSt st = g.CPrimitiveGrasp::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  calibrationNotice(states);
  // Dereferencing is allowed here because the grasp's entry has already failed if there is no
  // dynamics model.
  const QzvDynamicsBase& model = *g.m_controller->getDynamics();
  *invToolTrans = model.m_tcpInFlange.inverse();
  *targetPose = model.m_tcpPose;
  return QZV_OK;
}

}  // namespace

// ---- compliant grip -----------------------------------------------------------

CPrimitiveCompliantGrip::CPrimitiveCompliantGrip() { m_typeName = "COMPLIANTGRIP"; }

QzvSt CPrimitiveCompliantGrip::updateInputParams() {
  QzvSt st = readGripInputs(*this);
  if (st != QZV_OK) return _QZV_ERROR(st);
  std::string axis;
  if ((st = readInput(m_inputParams, "compliantTCPAxis", &axis)) != QZV_OK) return _QZV_ERROR(st);
  // The mask holds 1 for each TCP axis that may give way. "XZ" becomes (1, 0, 1), so force along Y
  // is ignored. The letters must be in this order: "ZX" matches nothing and is refused.
  if (axis == "X") m_axisMask = {1, 0, 0};
  else if (axis == "Y") m_axisMask = {0, 1, 0};
  else if (axis == "Z") m_axisMask = {0, 0, 1};
  else if (axis == "XY") m_axisMask = {1, 1, 0};
  else if (axis == "XZ") m_axisMask = {1, 0, 1};
  else if (axis == "YZ") m_axisMask = {0, 1, 1};
  else if (axis == "XYZ") m_axisMask = {1, 1, 1};
  else return _QZV_ERROR_UI(QZV_FAULT, "compliantTCPAxis shoule be X, Y or Z");
  return QZV_OK;
}

QzvSt CPrimitiveCompliantGrip::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = enterGrip(*this, states, cmds, &m_targetPose, &m_invToolTrans);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvDynamicsBase& model = *m_controller->getDynamics();
  // Passed to the contact force computation in each cycle, so the choice is made once per entry.
  m_sensorInstalled = m_controller->getRobotData() != nullptr && m_controller->getRobotData()->force_sensor.enable;
  m_posOriTask = contactpt::findTask<CTaskPosOri>(*this, "PosOriControl");
  if (m_posOriTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_posOriTask->m_limitVel = false;
  // Starting from the model's present flange pose avoids a jump before the first execute sets its
  // own goal.
  m_posOriTask->setGoalPose(model.m_flangePose);
  m_posOriTask->m_posTolerance = 0.0002;
  m_posOriTask->m_oriTolerance = 0.005;
  m_contactForce.setZero();
  // Set after the grasp's entry so that the grasp's termination check waits for the gripper's own
  // report.
  m_waitForComplete = true;
  m_terminated = false;
  return QZV_OK;
}

// Leaves in m_contactForce the force along the compliant axes in the target's TCP axes, with exact
// zeros elsewhere. execute relies on those zeros to tell which axes have contact.
QzvSt CPrimitiveCompliantGrip::computeContactForce(const QzvStateSet& states) {
  Eigen::Vector3d F = Eigen::Vector3d::Zero();
  if (!contactpt::contactForce(states, m_controller, m_sensorInstalled, F))
    return _QZV_ERROR(QZV_FAULT, "no observer output for the contact force");
  const Eigen::Vector3d f = m_targetPose.m_rot.transpose() * F;
  for (int i = 0; i < 3; ++i) {
    // The deadband is subtracted as well as tested, so the value grows from zero without a step.
    // With a deadband d, a force of d + 2 gives 2, -(d + 2) gives -2, and anything within d gives
    // 0.
    m_contactForce[i] = (m_axisMask[i] != 0.0 && std::fabs(f[i]) > k_deadband) ? f[i] - contactpt::sign(f[i]) * k_deadband
                                                                              : 0.0;
  }
  return QZV_OK;
}

QzvSt CPrimitiveCompliantGrip::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveGrasp::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeContactForce(states)) != QZV_OK) return _QZV_ERROR(st);
  if (m_posOriTask == nullptr) return _QZV_ERROR(QZV_FAULT, "compliant grip executed before its entry");
  const Eigen::Matrix3d& R = m_targetPose.m_rot;
  const Eigen::Vector3d cur = R.transpose() * m_controller->getDynamics()->m_tcpPose.m_pos;
  // Both positions are expressed in the target's axes, so that single TCP axes can be exchanged
  // whatever the arm's orientation.
  Eigen::Vector3d local = R.transpose() * m_targetPose.m_pos;
  for (int i = 0; i < 3; ++i) {
    // An axis in contact takes the TCP's present coordinate; the others keep the target's. With
    // contact along X only, a target of (0.40, 0, 0.30) and a TCP at (0.41, 0.01, 0.30) give
    // (0.41, 0, 0.30). The result is stored, so the shift remains after the force has gone.
    if (std::fabs(m_contactForce[i]) > 0.0) local[i] = cur[i];
  }
  m_targetPose.m_pos = R * local;
  m_posOriTask->setGoalPose(m_targetPose * m_invToolTrans);
  return QZV_OK;
}

// ---- contact grip ---------------------------------------------------------------

CPrimitiveContactGrip::CPrimitiveContactGrip() { m_typeName = "CONTACTGRIP"; }

QzvSt CPrimitiveContactGrip::updateInputParams() {
  QzvSt st = readGripInputs(*this);
  if (st != QZV_OK) return _QZV_ERROR(st);
  std::string axis;
  if ((st = readInput(m_inputParams, "contactTCPAxis", &axis)) != QZV_OK) return _QZV_ERROR(st);
  Eigen::Vector3i a;
  if (!contactpt::signedAxis(axis, a)) return _QZV_ERROR_UI(QZV_FAULT, "contactTCPAxis shoule be X/-X, Y/-Y or Z/-Z");
  // The sign is kept: it gives the direction of the force, while the axis selection and the pose
  // update use only the magnitude.
  m_contactAxis = a.cast<double>();
  if ((st = readInput(m_inputParams, "contactForce", &m_contactForce)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveContactGrip::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = enterGrip(*this, states, cmds, &m_targetPose, &m_invToolTrans);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvDynamicsBase& model = *m_controller->getDynamics();
  m_hybridTask = contactpt::findTask<CTaskHybridCtrl>(*this, "HybridCtrl");
  if (m_hybridTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_hybridTask->m_pluckerReady = false;
  m_hybridTask->m_forceSelection.setZero();
  // Either direction selects the same axis for force control: -Z gives (0, 0, 1). The rotational
  // entries stay zero from the line above.
  for (int i = 0; i < 3; ++i) m_hybridTask->m_forceSelection[i] = static_cast<int>(m_contactAxis[i]) != 0 ? 1.0 : 0.0;
  m_hybridTask->m_desiredWrench.setZero();
  // The direction enters here: a force of 10 along -Z gives (0, 0, -10), with no moments.
  m_hybridTask->m_desiredWrench.head<3>() = m_contactForce * m_contactAxis;
  m_hybridTask->setGoalPose(model.m_flangePose);
  m_waitForComplete = true;
  m_terminated = false;
  return QZV_OK;
}

QzvSt CPrimitiveContactGrip::computeDesiredPose(const QzvStateSet& /*states*/) {
  const Eigen::Matrix3d& R = m_targetPose.m_rot;
  const Eigen::Vector3d c = m_controller->getDynamics()->m_tcpPose.m_pos;
  // Projects the distance to the TCP onto the contact axis and moves the target by that part
  // alone. With R as identity, axis -Z, target (0.4, 0, 0.30) and TCP (0.41, 0, 0.28), the target
  // becomes (0.4, 0, 0.28). Without the absolute value, -Z would push it the wrong way, to 0.32.
  m_targetPose.m_pos += R * m_contactAxis.cwiseAbs().asDiagonal() * (R.transpose() * (c - m_targetPose.m_pos));
  return QZV_OK;
}

QzvSt CPrimitiveContactGrip::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveGrasp::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_hybridTask == nullptr || states.m_sensorData == nullptr)
    return _QZV_ERROR(QZV_FAULT, "contact grip executed before its entry");
  // The target must follow the TCP before the goal is formed, otherwise the task would get the
  // position of the previous cycle.
  if ((st = computeDesiredPose(states)) != QZV_OK) return _QZV_ERROR(st);
  m_hybridTask->setGoalPose(m_targetPose * m_invToolTrans);
  m_controller->m_desiredTcpPose = m_targetPose;
  // The force moves the arm, so the joint reference follows the measured positions.
  m_controller->m_refJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

}  // namespace qzv
