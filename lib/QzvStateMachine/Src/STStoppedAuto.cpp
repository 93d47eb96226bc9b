/*
 * Waits in AUTO for a free-drive click or a confirmed plan. With both clicks in one cycle free
 * drive wins, as its test comes first.
 */
#include "QzvStates.h"

namespace qzv {

QzvSt STStoppedAuto::execute(const SystemFlags& f, const QzvExternalCtrl&) {
  m_nextState = m_state;
  if (st::manual(f) && !f.enablingPressed && f.brakeReleased) {
    m_nextState = SystemState::STOPPED_MANUAL;
  } else if (st::autoMode(f) && f.brakeReleased && f.freeDriveClicked) {
    m_nextState = SystemState::FREEDRIVE_AUTO;
  } else if (st::autoMode(f) && f.brakeReleased && f.planAssigned && f.confirmClicked) {
    m_nextState = SystemState::WORKING_AUTO_EXECUTE;
  }
  return QZV_OK;
}

}  // namespace qzv
