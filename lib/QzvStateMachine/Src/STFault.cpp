/*
 * Leaves FAULT on a clear-fault input held long enough, and ends RECOVERY in FAULT once
 * brakeReleased is false.
 */
#include "QzvStates.h"

namespace qzv {

QzvSt STFault::execute(const SystemFlags& f, const QzvExternalCtrl& e) {
  m_nextState = m_state;
  // Both inputs are counted before the hardware test, so cycles held while it blocks count too.
  m_extClearFault.update(e.m_clearFault);
  m_uiClearFault.update(f.clearFaultRequest);
  if (!st::hw(f, QzvRobotHWStatus::Running) && !st::hw(f, QzvRobotHWStatus::Stopped)) return QZV_OK;
  if (!f.systemFault && m_uiClearFault.highCount > k_clearFaultCycles) {
    if (st::manual(f)) {
      // Makes the next update zero the count, so a request still held needs a new edge to clear
      // again.
      m_uiClearFault.changed = false;
      m_nextState = SystemState::STOPPED_MANUAL;
      return QZV_OK;
    }
    if (st::autoMode(f)) {
      m_uiClearFault.changed = false;
      m_nextState = SystemState::STOPPED_AUTO;
      return QZV_OK;
    }
  }
  if (m_extClearFault.highCount > k_clearFaultCycles) {
    m_extClearFault.changed = false;
    m_nextState = SystemState::STOPPED_EXTERNAL_AUTO;
  }
  return QZV_OK;
}

QzvSt STRecovery::execute(const SystemFlags& f, const QzvExternalCtrl&) {
  m_nextState = m_state;
  if (!f.brakeReleased) m_nextState = SystemState::FAULT;
  return QZV_OK;
}

}  // namespace qzv
