#pragma once
// Lets a repeated report of one device out at once, then at most once per
// interval, counting the ones held back in between (one thread only). A device
// worker keeps one per kind of report, so a peer that fails every few
// milliseconds fills no log.
#include <chrono>
#include <cstdint>

namespace qzv {

class RepeatLimiter {
public:
  explicit RepeatLimiter(std::chrono::milliseconds interval = std::chrono::seconds(1)) : m_interval(interval) {}
  // True when this report is to go out; `held` (when given) receives how many were held back since the last one.
  bool due(std::uint32_t* held = nullptr) {
    const auto now = std::chrono::steady_clock::now();
    if (m_any && now - m_last < m_interval) {
      ++m_held;
      return false;
    }
    if (held != nullptr) *held = m_held;
    m_held = 0;
    m_last = now;
    m_any = true;
    return true;
  }
  // The next report goes out at once again (after the peer is back).
  void reset() {
    m_any = false;
    m_held = 0;
  }

private:
  std::chrono::steady_clock::duration m_interval;
  std::chrono::steady_clock::time_point m_last{};
  std::uint32_t m_held = 0;
  bool m_any = false;
};

}  // namespace qzv
