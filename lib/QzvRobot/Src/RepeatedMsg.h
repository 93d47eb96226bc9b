#pragma once
// Messages of the control cycle that can repeat every cycle while their cause
// lasts. The first cycle of a run is reported at once; while the cause holds in
// consecutive cycles, further reports go through the logger's rate-limited path
// (about once a second).
#include <cstdint>

#include "QzvStatus.h"

namespace qzv::detail {

// True when the message was not reported in the previous cycle (a new run).
inline bool newRun(std::uint64_t& lastCycle, std::uint64_t cycle) {
  const bool fresh = lastCycle == 0 || lastCycle + 1 != cycle;
  lastCycle = cycle;
  return fresh;
}

inline bool repeatDue(std::uint64_t& lastCycle, std::uint64_t cycle, const char* file, const char* func, int line) {
  if (newRun(lastCycle, cycle)) return true;
  return intervalMsgDue(file, func, line, 1000, 1.0);
}

}  // namespace qzv::detail

// Error report of a repeating cause; returns st whether reported or not.
#define _QZV_ERROR_REPEATED(last, cycle, st, ...) \
  (qzv::detail::repeatDue((last), (cycle), __FILE__, __func__, __LINE__) ? _QZV_ERROR((st), __VA_ARGS__) : (st))
#define _QZV_ERROR_UI_REPEATED(last, cycle, st, ...) \
  (qzv::detail::repeatDue((last), (cycle), __FILE__, __func__, __LINE__) ? _QZV_ERROR_UI((st), __VA_ARGS__) : (st))
#define _QZV_WARNING_REPEATED(last, cycle, ...)                                  \
  do {                                                                           \
    if (qzv::detail::repeatDue((last), (cycle), __FILE__, __func__, __LINE__)) _QZV_WARNING(__VA_ARGS__); \
  } while (0)
