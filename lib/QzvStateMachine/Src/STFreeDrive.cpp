/*
 * Keeps free drive going while the brake is released and no click arrives, and swaps between its
 * two variants when the mode changes. The swap is tested before the click, and only the way to
 * AUTO needs userConfirmed.
 */
#include "QzvStates.h"

namespace qzv {

QzvSt STFreeDriveManual::execute(const SystemFlags& f, const QzvExternalCtrl&) {
  m_nextState = m_state;
  if (st::autoMode(f) && f.userConfirmed && !f.enablingPressed && f.brakeReleased) {
    m_nextState = SystemState::FREEDRIVE_AUTO;
  } else if (!f.brakeReleased || f.freeDriveClicked) {
    m_nextState = SystemState::STOPPED_MANUAL;
  }
  return QZV_OK;
}

QzvSt STFreeDriveAuto::execute(const SystemFlags& f, const QzvExternalCtrl&) {
  m_nextState = m_state;
  if (st::manual(f) && !f.enablingPressed && f.brakeReleased) {
    m_nextState = SystemState::FREEDRIVE_MANUAL;
  } else if (!f.brakeReleased || f.freeDriveClicked) {
    m_nextState = SystemState::STOPPED_AUTO;
  }
  return QZV_OK;
}

}  // namespace qzv
