/*
 * Drives the unified motion and force task with a wrench that swings sinusoidally, while the goal
 * pose stays where the tool was on entry. enter sets up the force and posture tasks and resets the
 * phase, execute advances the phase and sends a new wrench in each cycle, and updateStateParams
 * publishes the task's contact flag.
 */
#include "CPrimitiveForceCtrl.h"

#include <cmath>

#include "CTaskPosture.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

CPrimitiveForceCtrl::CPrimitiveForceCtrl() { m_typeName = "FORCE_CTRL"; }

QzvSt CPrimitiveForceCtrl::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Checked before the base class is entered, so a refusal changes nothing; missing observer data
  // is refused too.
  if (states.m_obvStateData == nullptr || states.m_obvStateData->force_sensor_state != QzvForceSensorState::Calibrated) {
    return _QZV_ERROR_UI(QZV_FAULT, "force sensor is not calibrated yet");
  }
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvFrame P = m_controller->getDynamics()->m_tcpPose;
  m_forceTask = dynamic_cast<CTaskUnifiedMotionForce*>(getControlTask("UnifiedControl"));
  if (m_forceTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_forceTask->setGoalPose(P);
  CTaskUnifiedMotionForce::Vector6d w;
  w << 10.0, 10.0, -6.0, 0.0, 0.0, 0.0;
  // This wrench lasts until the first execute replaces it.
  m_forceTask->setGoalWrench(w, true);
  if ((st = m_forceTask->setForceConstraintAxis((CTaskUnifiedMotionForce::Vector6i() << 1, 1, 1, 0, 1, 0).finished())) !=
      QZV_OK) {
    return _QZV_ERROR(st);
  }
  m_forceTask->m_limitVel = true;
  m_forceTask->m_maxAngVel = 0.0;
  m_forceTask->m_enableForceRamp = false;
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  preferredJointPositions(*m_controller->getRobotData(), &posture->m_goalJntPos);
  m_controller->m_refPose = P;
  m_phase = 0.0;
  return QZV_OK;
}

QzvSt CPrimitiveForceCtrl::execute(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  if (m_forceTask == nullptr) return _QZV_ERROR(QZV_FAULT, "not entered");
  m_phase += k_phaseStep;
  const double s = std::sin(m_phase);
  CTaskUnifiedMotionForce::Vector6d w;
  // The third component swings about -15, from -35 to 5. At a sine of 1 the wrench is (30, 30, 5,
  // 5, 5, 0), at 0 it is (0, 0, -15, 0, 0, 0).
  w << 30.0 * s, 30.0 * s, 20.0 * s - 15.0, 5.0 * s, 5.0 * s, 0.0;
  m_forceTask->setGoalWrench(w, false);
  const QzvSt st = m_forceTask->setForceConstraintAxis((CTaskUnifiedMotionForce::Vector6i() << 1, 1, 1, 1, 1, 0).finished());
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_controller->m_refWrench = w;
  return QZV_OK;
}

QzvSt CPrimitiveForceCtrl::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  // Without a task the state reads as no contact instead of failing.
  const bool inContact = m_forceTask != nullptr && m_forceTask->m_inContact;
  const QzvSt st = setStateData("inContact", &inContact);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveForceCtrl::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
