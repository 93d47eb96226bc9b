/*
 * Counts cycles in two parts, carrying when the low one wraps to zero.
 */
#include "ControllerBase.h"

namespace qzv {

QzvSt ControllerBase::updateInfo() {
  if (++m_cycleCountLow == 0) ++m_cycleCountHigh;
  return QZV_OK;
}

}  // namespace qzv
