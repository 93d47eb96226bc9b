#include "QzvStates.h"

namespace qzv {

QzvSt STWorkingAutoExecute::execute(const SystemFlags& f, const QzvExternalCtrl&) {
  m_nextState = m_state;
  if (st::manual(f)) {
    // Operator message only; the state change to FAULT is the result.
    (void)_QZV_ERROR_UI(QZV_FAULT, "cannot switch to MANUAL mode in WORKING state.");
    m_nextState = SystemState::FAULT;
  } else if (st::stopCategory(f) || !f.brakeReleased || f.assignedPlanTerminated || st::confirmEndsRun(f)) {
    m_nextState = SystemState::STOPPED_AUTO;
  }
  return QZV_OK;
}

}  // namespace qzv
