/*
 * Defaults for a state without overrides: enter does nothing, execute stays put.
 */
#include "STBase.h"

namespace qzv {

QzvSt STBase::enter(const SystemFlags&, const QzvExternalCtrl&) { return QZV_OK; }

QzvSt STBase::execute(const SystemFlags&, const QzvExternalCtrl&) {
  m_nextState = m_state;
  return QZV_OK;
}

}  // namespace qzv
