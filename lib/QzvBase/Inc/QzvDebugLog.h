#pragma once
// Developer detail in the log: written at debug level, which the program's sinks leave
// out unless asked for; never on the operator's console by default.
#include "QzvStatus.h"

template <typename... Args>
void _QzvDebugHandler(const char* format, const Args&... args) {
  std::uint32_t held = 0;
  if (!qzv::detail::cyclicReportDue(format, 0, &held)) return;
  if (qzv::inCyclicPath()) return qzv::detail::cyclicMessage(QZVLOG_DEBUG, held, "", format, args...);
  qzv::detail::messageReport(QZVLOG_DEBUG,
                             qzv::detail::withHeldBack(qzv::detail::formatReport("", format, args...), held));
}

#define _QZV_DEBUG(...) _QzvDebugHandler(__VA_ARGS__)
