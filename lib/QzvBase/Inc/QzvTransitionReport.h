#pragma once
// Reports of a change of state: state machine transitions, the arm link's
// hardware status. A reader of the log needs every change, and changes are
// rare, so these are not held back by the once-a-second limit per site that
// other reports of the cyclic path have: two transitions within a second both
// go out. A site that changes state on nearly every cycle (a fault flapping)
// is still capped at k_transitionReportsPerInterval reports per
// k_cyclicReportIntervalS, the rest held back and counted in the next one. On
// the cyclic path they take the same non-blocking queue as the other reports:
// formatted into a fixed buffer, never allocated, dropped and counted only
// when the queue is full.
//
//   _QZV_INFO_TRANSITION("[State Machine] Transit system state from [{}] to [{}]", a, b);
#include <atomic>
#include <chrono>
#include <cstdint>

#include "QzvStatus.h"

namespace qzv {

inline constexpr std::uint32_t k_transitionReportsPerInterval = 20;

namespace detail {

// One per reporting site: how many reports its current interval has let out.
class TransitionReportBudget {
public:
  // True when this report may go out; *heldBack then holds how many were held
  // back since the last one that went out.
  bool take(std::uint32_t* heldBack) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const auto intervalUs = static_cast<std::int64_t>(k_cyclicReportIntervalS * 1e6);
    const std::int64_t start = m_windowStartUs.load(std::memory_order_relaxed);
    if (now - start >= intervalUs) {
      m_windowStartUs.store(now, std::memory_order_relaxed);
      m_inWindow.store(0, std::memory_order_relaxed);
    }
    if (m_inWindow.fetch_add(1, std::memory_order_relaxed) >= k_transitionReportsPerInterval) {
      m_heldBack.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    *heldBack = m_heldBack.exchange(0, std::memory_order_relaxed);
    return true;
  }

private:
  std::atomic<std::int64_t> m_windowStartUs{INT64_MIN / 2};
  std::atomic<std::uint32_t> m_inWindow{0};
  std::atomic<std::uint32_t> m_heldBack{0};
};

template <typename... Args>
void transitionInfo(std::uint32_t heldBack, const char* format, const Args&... args) {
  if (inCyclicPath()) return cyclicMessage(QZVLOG_INFO, heldBack, "", format, args...);
  messageReport(QZVLOG_INFO, withHeldBack(formatReport("", format, args...), heldBack));
}

}  // namespace detail
}  // namespace qzv

#define _QZV_INFO_TRANSITION(...)                                                 \
  do {                                                                            \
    static ::qzv::detail::TransitionReportBudget qzvTransitionBudget_;            \
    std::uint32_t qzvHeldBack_ = 0;                                               \
    if (qzvTransitionBudget_.take(&qzvHeldBack_))                                 \
      ::qzv::detail::transitionInfo(qzvHeldBack_, __VA_ARGS__);                   \
  } while (0)
