#pragma once
// The arm bus probe's record of the samples it receives (arm_bus_probe.cpp): each
// with its writer's time (the sample's DDS source time), or, for a sample that came
// without one, the probe's receive time on the same clock, counted as such.
//
// Threads: Add from the subscriber's receive threads; the owner reads `events` and
// `timedOnReceipt` once `recording` is cleared (under the mutex) and the receive
// threads have ended.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "arm_link_timeline.h"

namespace stagehand::probe {

// The clock of the writers' source times (the DDS library's), for a sample without one.
inline std::int64_t SystemNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct LinkRecorder {
  std::mutex mutex;
  std::vector<LinkEvent> events;
  bool recording = true;
  std::atomic<std::int64_t> firstCommandCycle{-1};
  std::atomic<std::int64_t> firstCommandNs{0};
  std::atomic<std::int64_t> faultCycle{-1};
  std::atomic<int> faultCode{0};
  std::uint64_t timedOnReceipt = 0;  // samples without a source time (under the mutex)

  // `sourceNs`: the sample's source time, or below 0 when it has none.
  void Add(LinkEvent::Kind kind, std::uint64_t cycle, std::int64_t sourceNs) {
    const std::int64_t ns = sourceNs >= 0 ? sourceNs : SystemNowNs();
    std::lock_guard<std::mutex> lock(mutex);
    if (!recording) return;
    events.push_back({kind, cycle, ns});
    if (sourceNs < 0) ++timedOnReceipt;
  }
};

}  // namespace stagehand::probe
