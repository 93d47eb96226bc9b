#pragma once
// Time base of the arm driver's state machines: system clock in microseconds.
// Tests replace it to step time by hand.
#include <chrono>
#include <cstdint>

namespace zarnik::arm_driver {

using ClockFn = std::int64_t (*)();

inline std::int64_t SystemClockMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Elapsed milliseconds since `start` (fraction dropped).
inline std::int64_t ElapsedMs(ClockFn clock, std::int64_t start) { return (clock() - start) / 1000; }

}  // namespace zarnik::arm_driver
