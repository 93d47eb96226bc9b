// The wake-up probe of run-arm.sh --measure shares helmsman's control CPU at FIFO 99:
// it holds that priority for its samples only.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

#include "wakeup_sampler.h"

using stagehand::probe::SampleWakeups;
using stagehand::probe::WakeupSamples;

namespace {

struct Scheduling {
  int policy = -1;
  int priority = -1;
};

Scheduling Own() {
  Scheduling s;
  sched_param p{};
  if (pthread_getschedparam(pthread_self(), &s.policy, &p) == 0) s.priority = p.sched_priority;
  return s;
}

// The probe's thread runs below the programs again once its samples are taken: its
// sort, its summary and its end at FIFO 99 cost helmsman's cycle milliseconds.
TEST(WakeupSampler, GivesItsRealTimePriorityBackWithTheSamples) {
  struct Case {
    const char* name;
    int startPolicy;
    int startPriority;
  };
  const Case cases[] = {{"from normal priority", SCHED_OTHER, 0}, {"from a lower FIFO priority", SCHED_FIFO, 3}};
  for (const Case& c : cases) {
    Scheduling before, after;
    bool granted = false, started = false;
    WakeupSamples samples;
    std::thread t([&] {
      sched_param sp{};
      sp.sched_priority = c.startPriority;
      started = pthread_setschedparam(pthread_self(), c.startPolicy, &sp) == 0;
      if (!started) return;
      before = Own();
      samples = SampleWakeups(1'000'000, 3, 7);
      granted = samples.realtime;
      after = Own();
    });
    t.join();
    if (!started || !granted) GTEST_SKIP() << "real-time scheduling is refused here (" << c.name << ")";
    EXPECT_EQ(samples.lateNs.size(), 3u) << c.name;
    EXPECT_EQ(after.policy, before.policy) << c.name;
    EXPECT_EQ(after.priority, before.priority) << c.name;
  }
}

// A refused priority changes nothing and says so.
TEST(WakeupSampler, NoPriorityAsked) {
  const Scheduling before = Own();
  const WakeupSamples s = SampleWakeups(100'000, 2, 0);
  EXPECT_FALSE(s.realtime);
  EXPECT_EQ(s.lateNs.size(), 2u);
  const Scheduling after = Own();
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.priority, before.priority);
}

}  // namespace
