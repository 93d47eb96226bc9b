/*
 * Leaves for free drive, a manual run or one of the AUTO states. Both ways to AUTO wait for
 * userConfirmed, and extAutoSelected picks between them; a manual run also needs the enabling
 * button, a plan and the confirm click.
 */
#include "QzvStates.h"

namespace qzv {

QzvSt STStoppedManual::execute(const SystemFlags& f, const QzvExternalCtrl&) {
  m_nextState = m_state;
  if (st::manual(f) && f.brakeReleased && f.freeDriveClicked) {
    m_nextState = SystemState::FREEDRIVE_MANUAL;
  } else if (st::manual(f) && f.enablingPressed && f.planAssigned && f.brakeReleased && f.confirmClicked) {
    m_nextState = SystemState::WORKING_MANUAL_EXECUTE;
  } else if (st::autoMode(f) && f.extAutoSelected && f.userConfirmed) {
    m_nextState = SystemState::STOPPED_EXTERNAL_AUTO;
  } else if (st::autoMode(f) && !f.extAutoSelected && f.userConfirmed && !f.enablingPressed && f.brakeReleased) {
    m_nextState = SystemState::STOPPED_AUTO;
  }
  return QZV_OK;
}

}  // namespace qzv
