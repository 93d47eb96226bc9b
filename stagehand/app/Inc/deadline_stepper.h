#pragma once
// Absolute deadlines of a cyclic thread: deadline k is start + k * period, so
// lateness never adds up into drift.
//
// After each cycle Step(now) moves to the next deadline (previous + period).
// A cycle that ends after that deadline has passed is an overrun (counted).
// What follows an overrun:
//  - up to `maxCatchUp` deadlines already passed are kept: the cycles run at
//    once, back to back, so the cycle count catches up with the clock;
//  - passed deadlines beyond those are skipped whole (counted): the grid stays,
//    the next cycle lands on a later deadline of it.
// maxCatchUp 0 skips every passed deadline; a large one never skips.
//
// DeadlineStepper is pure arithmetic on nanosecond times (no clock, no
// system call), so it can be tested with planted times; CyclicSleeper puts it
// on CLOCK_MONOTONIC with absolute sleeps.
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace stagehand {

class DeadlineStepper {
public:
  DeadlineStepper(std::uint64_t periodNs, std::uint32_t maxCatchUp)
      : period_(periodNs == 0 ? 1 : periodNs), maxCatchUp_(maxCatchUp) {}

  // The first deadline is one period after `nowNs`.
  void Start(std::uint64_t nowNs) {
    start_ = nowNs;
    deadline_ = nowNs + period_;
  }
  // Time of the next wake-up.
  std::uint64_t Deadline() const { return deadline_; }
  std::uint64_t Period() const { return period_; }
  std::uint64_t StartTime() const { return start_; }

  // After a cycle that ended at `nowNs`: next deadline, overrun and skip
  // accounting. Returns the deadlines skipped by this step.
  std::uint64_t Step(std::uint64_t nowNs) {
    ++steps_;
    deadline_ += period_;
    if (nowNs < deadline_) return 0;
    ++overruns_;
    // Deadlines already passed, the next one included.
    const std::uint64_t behind = (nowNs - deadline_) / period_ + 1;
    if (behind <= maxCatchUp_) return 0;
    const std::uint64_t skip = behind - maxCatchUp_;
    deadline_ += skip * period_;
    skipped_ += skip;
    return skip;
  }

  std::uint64_t Steps() const { return steps_; }
  std::uint64_t Overruns() const { return overruns_; }
  std::uint64_t Skipped() const { return skipped_; }

private:
  std::uint64_t period_;
  std::uint32_t maxCatchUp_;
  std::uint64_t start_ = 0;
  std::uint64_t deadline_ = 0;
  std::uint64_t steps_ = 0;
  std::uint64_t overruns_ = 0;
  std::uint64_t skipped_ = 0;
};

inline std::uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Sleeps until an absolute time on CLOCK_MONOTONIC (at once when it has passed).
inline void SleepUntilNs(std::uint64_t deadlineNs) {
  timespec ts{static_cast<time_t>(deadlineNs / 1000000000ull), static_cast<long>(deadlineNs % 1000000000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// A cyclic thread's pacing: Start once, then Wait before and Done after each cycle.
class CyclicSleeper {
public:
  CyclicSleeper(std::uint64_t periodNs, std::uint32_t maxCatchUp) : stepper_(periodNs, maxCatchUp) {}
  void Start() { stepper_.Start(MonotonicNs()); }
  void Wait() const { SleepUntilNs(stepper_.Deadline()); }
  // Returns the deadlines skipped.
  std::uint64_t Done() { return stepper_.Step(MonotonicNs()); }
  const DeadlineStepper& Stepper() const { return stepper_; }

private:
  DeadlineStepper stepper_;
};

}  // namespace stagehand
