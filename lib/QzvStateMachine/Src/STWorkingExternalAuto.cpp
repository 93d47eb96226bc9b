/*
 * Ends external work according to the control mode; streaming modes stop on a confirm click or a
 * stop category. Entering STOPPED_EXTERNAL_AUTO notes the start level, so a start still held is no
 * new edge.
 */
#include "QzvStates.h"

namespace qzv {

QzvSt STWorkingExternalAuto::execute(const SystemFlags& f, const QzvExternalCtrl& e) {
  m_nextState = m_state;
  bool stop = false;
  if (st::stopCategory(f)) {
    stop = true;
  } else if (e.m_controlMode == static_cast<int>(zarnik::ControlMode::PlanExecution)) {
    stop = !f.brakeReleased || !f.planAssigned || f.assignedPlanTerminated || e.m_stopProgram || f.confirmClicked;
  } else if (e.m_controlMode == static_cast<int>(zarnik::ControlMode::Idle)) {
    stop = true;
  } else {
    stop = f.confirmClicked;
  }
  if (stop) m_nextState = SystemState::STOPPED_EXTERNAL_AUTO;
  return QZV_OK;
}

}  // namespace qzv
