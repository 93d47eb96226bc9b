#pragma once
// The samples of wakeup_latency: a thread sleeps to absolute deadlines of a period, as
// stagehand's bus cycle does, at a FIFO priority, and records how late each wake-up
// comes after its deadline.
//
// The real-time priority is held for the samples only: the calling thread's own
// scheduling is given back before the samples are handed over, so what follows (the
// sort and the summary, the program's end) runs below the bus cycle and the control
// cycle, whose CPU the probe shares. At FIFO 99 those few milliseconds were a stall of
// helmsman's cycle in the last cycles of every measurement.
#include <pthread.h>
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "deadline_stepper.h"

namespace stagehand::probe {

struct WakeupSamples {
  std::vector<std::uint64_t> lateNs;  // one per deadline, in order
  std::uint64_t skipped = 0;
  bool realtime = false;  // the FIFO priority was granted
};

inline WakeupSamples SampleWakeups(std::uint64_t periodNs, std::size_t count, int priority) {
  WakeupSamples out;
  out.lateNs.assign(count, 0);  // before the priority: no page is first touched at it
  int policy = SCHED_OTHER;  // kept when the thread's own cannot be read
  sched_param own{};
  (void)pthread_getschedparam(pthread_self(), &policy, &own);
  sched_param sp{};
  sp.sched_priority = priority;
  out.realtime = priority > 0 && pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
  // Every deadline is waited for (no catch-up run back to back would be a wake-up).
  CyclicSleeper pacer(periodNs, 0);
  pacer.Start();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t deadline = pacer.Stepper().Deadline();
    pacer.Wait();
    const std::uint64_t now = MonotonicNs();
    out.lateNs[i] = now > deadline ? now - deadline : 0;
    (void)pacer.Done();
  }
  out.skipped = pacer.Stepper().Skipped();
  if (out.realtime) (void)pthread_setschedparam(pthread_self(), policy, &own);
  return out;
}

}  // namespace stagehand::probe
