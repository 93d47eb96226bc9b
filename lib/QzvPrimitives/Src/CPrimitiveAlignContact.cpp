/*
 * Moves the TCP along one of its own axes until the hybrid task reports contact, then presses with
 * the target force while yielding to side forces and moments on the chosen alignment axes. The
 * inputs are read first, enter ties the primitive to the "HybridCtrl" task, and execute then
 * shifts m_targetPose a little in each cycle and hands it to that task as a flange goal. The
 * task's m_inContact flag switches between approach and pressing. m_targetPose, m_forceSelection
 * and m_aligning carry the state between the steps, and checkTermination reads the result of the
 * latest execute.
 */
#include "CPrimitiveAlignContact.h"

#include <algorithm>
#include <cmath>

#include "CTaskHybridCtrl.h"
#include "QzvContactPrimitiveCommon.h"
#include "QzvCoordinate.h"

namespace qzv {

using contactpt::sign;

CPrimitiveAlignContact::CPrimitiveAlignContact() { m_typeName = "ALIGNCONTACT"; }

QzvSt CPrimitiveAlignContact::init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) {
  QzvSt st = CPrimitiveBase::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_freeSpaceVelFilter.init(CutoffFreqType::FREQ_2, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveAlignContact::updateInputParams() {
  Eigen::Vector3d dir = Eigen::Vector3d::Zero();
  QzvSt st = readInput(m_inputParams, "contactDir", &dir);
  if (st != QZV_OK) return _QZV_ERROR(st);
  Eigen::Vector3i c;
  // Fractions are cut toward zero: a component of 0.9 counts as 0 and one of -1.0 stays -1.
  for (int i = 0; i < 3; ++i) c[i] = static_cast<int>(dir[i]);  // truncation
  // The sum of magnitudes admits one signed unit axis or no axis at all. For example (0, 0, -1)
  // passes, while (1, 0, -1) and (0, 0, 2) are refused.
  if (std::abs(c[0]) + std::abs(c[1]) + std::abs(c[2]) >= 2)
    return _QZV_ERROR_UI(QZV_FAULT, "We now only support contact in one axis direction which is alignwith tcp coordinate");
  m_contactDir = c;
  Eigen::Matrix<int, 6, 1> align;
  if ((st = readInput(m_inputParams, "alignmentDir", &align)) != QZV_OK) return _QZV_ERROR(st);
  // Only whether an axis is chosen matters, since the direction of an alignment step comes from
  // the sign of the measured force or moment.
  m_alignDir = align.cwiseAbs();
  if ((st = readInput(m_inputParams, "targetForce", &m_targetForce)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "freeSpaceVel", &m_freeSpaceVel)) != QZV_OK) return _QZV_ERROR(st);
  double scale = 1.0;
  if ((st = readInput(m_inputParams, "deadbandScale", &scale)) != QZV_OK) return _QZV_ERROR(st);
  // A scale of 2 widens the deadbands to 10 for forces and 3 for moments.
  m_forceDeadband.setConstant(5.0 * scale);
  m_momentDeadband.setConstant(1.5 * scale);
  if ((st = readInput(m_inputParams, "alignVelScale", &m_alignVelScale)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveAlignContact::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr || m_controller->getDynamics() == nullptr) return _QZV_ERROR(QZV_FAULT);
  const QzvDynamicsBase& model = *m_controller->getDynamics();
  m_targetWrench.setZero();
  m_forceSelection.setZero();
  m_settleCounter = 0;
  m_aligning = false;
  m_alignContacted = false;
  m_startPose = model.m_tcpPose;
  m_targetPose = model.m_tcpPose;
  if ((st = m_freeSpaceVelFilter.init(CutoffFreqType::FREQ_2, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  // Outside the manual states alignment runs five times faster: with an input scale of 1 the
  // linear limit rises from 0.05 to 0.25 m/s.
  if (!contactpt::isManualState(states)) m_alignVelScale *= 5.0;
  m_hybridTask = contactpt::findTask<CTaskHybridCtrl>(*this, "HybridCtrl");
  if (m_hybridTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_targetWrench.head<3>() = m_targetForce * m_contactDir.cast<double>();
  m_hybridTask->m_taskFrame = model.m_tcpInFlange;
  m_hybridTask->m_pluckerReady = false;
  // The selection is still all zero here, so no axis starts under force control; posAlignment
  // turns the contact axis on once contact is reported.
  m_hybridTask->m_forceSelection = m_forceSelection.cast<double>();
  m_hybridTask->m_desiredWrench = m_targetWrench;
  m_hybridTask->m_forceErrorTolerance.head<3>().setConstant(2.5);
  m_hybridTask->m_contactForceThreshold = 2.5;
  st = contactpt::holdAtEntry(*this, *m_hybridTask, model.m_flangePose, states.m_sensorData->joint_positions);
  if (st != QZV_OK) return _QZV_ERROR(st);
  setLEDStatus(LEDStatus::ExternalTorque);
  return QZV_OK;
}

// Shifts the target position for one cycle. The tracking offset and the side steps are worked out
// from the old position and the previous cycle's force selection, and only then are the selection
// and the position changed.
QzvSt CPrimitiveAlignContact::posAlignment(const QzvStateSet& states) {
  if (states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "no observer output");
  const Eigen::Vector3d F = states.m_obvStateData->ext_wrench.head<3>();
  const Eigen::Matrix3d& R = m_targetPose.m_rot;
  Eigen::Vector3d& p = m_targetPose.m_pos;
  const Eigen::Vector3d e = R.transpose() * (m_controller->getDynamics()->m_tcpPose.m_pos - p);
  Eigen::Vector3d follow, step;
  for (int i = 0; i < 3; ++i) {
    // On a force-controlled axis the target is drawn onto the measured TCP, so no position error
    // builds up against the force. The other axes keep their commanded position.
    follow[i] = e[i] * m_forceSelection[i];
    step[i] = 0.0;
    if (m_alignDir[i] != 0 && m_contactDir[i] == 0 && std::fabs(F[i]) > m_forceDeadband[i]) {
      // The speed grows by 0.01 m/s per newton beyond the deadband up to 0.05 m/s. With a deadband
      // of 5 N and scale 1, a force of 7 N gives 0.02 m/s, or 0.02 mm in this cycle; the limit is
      // reached at 10 N.
      step[i] = sign(F[i]) * std::min(0.01 * (std::fabs(F[i]) - m_forceDeadband[i]), 0.05) * m_alignVelScale *
                contactpt::k_cycle;
      m_aligning = true;
    }
  }
  if (m_hybridTask->m_inContact) {
    for (int i = 0; i < 3; ++i) m_forceSelection[i] = std::abs(m_contactDir[i]);
  } else {
    for (int i = 0; i < 3; ++i) m_forceSelection[i] = 0;
    // Without contact the target advances along the contact axis, so a lost contact resumes the
    // approach by itself.
    p += R * (m_contactDir.cast<double>() * (m_freeSpaceVel * contactpt::k_cycle));
  }
  p += R * (follow + step);
  return QZV_OK;
}

// Turns the target about its own axes to relieve the measured moments. It relies on posAlignment
// having run first in the cycle, as that is where the observer pointer is checked.
QzvSt CPrimitiveAlignContact::oriAlignment(const QzvStateSet& states) {
  if (m_alignDir.tail<3>().isZero()) return QZV_OK;
  const Eigen::Vector3d tau = states.m_obvStateData->ext_wrench.tail<3>();
  for (int i = 0; i < 3; ++i) {
    // The negated comparison also skips an axis whose moment is not a number.
    if (m_alignDir[3 + i] == 0 || !(std::fabs(tau[i]) > m_momentDeadband[i])) continue;
    // With a deadband of 1.5 N m and scale 1, a moment of 2 N m gives 0.1 rad/s, or 0.0001 rad per
    // cycle. The limit of 0.2 rad/s is reached 1 N m beyond the deadband.
    const double angle =
        sign(tau[i]) * std::min(0.2 * (std::fabs(tau[i]) - m_momentDeadband[i]), 0.2) * m_alignVelScale * contactpt::k_cycle;
    m_targetPose.m_rot = m_targetPose.m_rot * contactpt::axisRot(i, angle);
    m_aligning = true;
  }
  return QZV_OK;
}

QzvSt CPrimitiveAlignContact::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_hybridTask == nullptr || states.m_sensorData == nullptr)
    return _QZV_ERROR(QZV_FAULT, "align primitive executed before its entry");
  // Cleared in every cycle, so the flag tells whether this cycle made an alignment step.
  m_aligning = false;
  QzvSt st = posAlignment(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_hybridTask->m_inContact && (st = oriAlignment(states)) != QZV_OK) return _QZV_ERROR(st);
  const QzvDynamicsBase& model = *m_controller->getDynamics();
  m_hybridTask->m_pluckerReady = false;
  for (int i = 0; i < 6; ++i) m_hybridTask->m_forceSelection[i] = m_forceSelection[i] != 0 ? 1.0 : 0.0;
  m_hybridTask->m_desiredWrench = m_targetWrench;
  // The task takes flange goals, so the TCP offset is taken off the target pose.
  m_hybridTask->setGoalPose(m_targetPose * model.m_tcpInFlange.inverse());
  double speed = 0.0;
  if (m_hybridTask->m_inContact) {
    // In contact the feed-forward speed stays 0 and the filter is set up again for the next
    // free-space phase.
    if ((st = m_freeSpaceVelFilter.init(CutoffFreqType::FREQ_2, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  } else if ((st = m_freeSpaceVelFilter.run(m_freeSpaceVel, speed)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  // The task's goal velocity is in base axes, like its measured velocity: the
  // contact direction is turned out of TCP axes, so the feed-forward pulls the
  // same way as the moving target.
  m_hybridTask->m_goalLinVel = speed * (m_targetPose.m_rot * m_contactDir.cast<double>());
  m_controller->m_desiredTcpWrench.setZero();
  m_controller->m_desiredTcpWrench.head<3>() = m_targetForce * (m_targetPose.m_rot * m_contactDir.cast<double>());
  m_controller->m_desiredTcpPose = m_targetPose;
  m_controller->m_refJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

QzvSt CPrimitiveAlignContact::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_hybridTask != nullptr && m_hybridTask->m_inContact && m_hybridTask->m_forceReached && !m_aligning) {
    ++m_settleCounter;
    // The condition must hold for 51 cycles in a row. A break restarts the count, but a flag once
    // set stays set until the next entry.
    if (m_settleCounter > 50) m_alignContacted = true;
  } else {
    m_settleCounter = 0;
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveAlignContact::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  QzvSt st = setStateData("alignContacted", &m_alignContacted);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Distance the target has moved since entry along the contact direction, in base axes. Sideways
  // alignment does not count, and moving back makes it smaller.
  const double insert =
      (m_targetPose.m_rot * m_contactDir.cast<double>()).dot(m_targetPose.m_pos - m_startPose.m_pos);
  if ((st = setStateData("insertDis", &insert)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveAlignContact::updateOutputParams() {
  QzvCoordinate cmdPose;
  cmdPose.frame = m_targetPose;
  cmdPose.coordType = CoordinateType::WORLD;
  cmdPose.coordRef = "WORLD_ORIGIN";
  const QzvSt st = setOutputData("cmdPose", &cmdPose);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
