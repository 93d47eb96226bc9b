#include "QzvStates.h"

namespace qzv {

QzvSt STWorkingManualExecute::execute(const SystemFlags& f, const QzvExternalCtrl&) {
  m_nextState = m_state;
  if (st::autoMode(f)) {
    // Operator message only; the state change to FAULT is the result.
    (void)_QZV_ERROR_UI(QZV_FAULT, "cannot switch to AUTO mode while the robot is moving");
    m_nextState = SystemState::FAULT;
  } else if (st::stopCategory(f) || !f.enablingPressed || !f.brakeReleased || f.assignedPlanTerminated ||
             st::confirmEndsRun(f)) {
    m_nextState = SystemState::STOPPED_MANUAL;
  }
  return QZV_OK;
}

}  // namespace qzv
