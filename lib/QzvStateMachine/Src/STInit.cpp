/*
 * Picks the first operating state once the hardware is Stopped and the safety state settled, by
 * mode and m_externalMode. Running hardware with the safety state RECOVERY leads to RECOVERY
 * instead; otherwise INIT stays.
 */
#include "QzvStates.h"

namespace qzv {

QzvSt STInit::execute(const SystemFlags& f, const QzvExternalCtrl& e) {
  m_nextState = m_state;
  const bool stopped = st::hw(f, QzvRobotHWStatus::Stopped) && st::safetySettled(f);
  if (st::manual(f) && stopped) {
    m_nextState = SystemState::STOPPED_MANUAL;
  } else if (st::autoMode(f) && !e.m_externalMode && stopped) {
    m_nextState = SystemState::STOPPED_AUTO;
  } else if (st::autoMode(f) && e.m_externalMode && stopped) {
    m_nextState = SystemState::STOPPED_EXTERNAL_AUTO;
  } else if (st::hw(f, QzvRobotHWStatus::Running) && st::safety(f, SafetyBoardState::RECOVERY)) {
    m_nextState = SystemState::RECOVERY;
  }
  return QZV_OK;
}

}  // namespace qzv
