/*
 * Both setters store percent and source as one atomic word, so the later call replaces both
 * together; the operator's out-of-range values are refused, while external input is capped at 100
 * and ignored when negative.
 */
#include "PtVelocityScale.h"

#include <algorithm>

namespace qzv {

QzvSt PtVelocityScale::setByOperator(std::int32_t percent) {
  if (percent < 0 || percent > 100) {
    return _QZV_ERROR(QZV_FAULT, "plan velocity scale {}% is outside 0 to 100%", percent);
  }
  m_word.store(pack(static_cast<std::uint32_t>(percent), Source::Operator), std::memory_order_relaxed);
  return QZV_OK;
}

void PtVelocityScale::setByExternalInput(std::int32_t percent) {
  if (percent < 0) return;  // no speed given
  const auto capped = static_cast<std::uint32_t>(std::min<std::int32_t>(percent, 100));
  m_word.store(pack(capped, Source::ExternalInput), std::memory_order_relaxed);
}

}  // namespace qzv
