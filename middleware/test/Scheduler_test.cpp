// Cycle-time helpers: clock, real-time signal range, the periodic loop.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <csignal>
#include <thread>

#include "StartupLogCapture.h"
#include "zarnik/middleware/Scheduler.h"

using zarnik::middleware::Scheduler;

TEST(MiddlewareScheduler, DurationInMicroseconds) {
  // Duration takes two clock counts, start then end, and gives microseconds. At 10^9 counts per
  // second, 100000 s is 10^14 counts; multiplying that by 10^6 before dividing would give 10^20,
  // past the 1.8 * 10^19 a uint64_t can hold.
  const uint64_t perSec = Scheduler::ClockCountPerSec();
  ASSERT_GT(perSec, 0u);
  EXPECT_EQ(Scheduler::Duration(123, 123), 0u);
  EXPECT_EQ(Scheduler::Duration(1000, 1000 + perSec), 1000000u);
  // Intervals far beyond what a 64-bit product holds.
  EXPECT_EQ(Scheduler::Duration(0, 100000ull * perSec), 100000000000ull);
  const uint64_t t0 = Scheduler::Time();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const uint64_t us = Scheduler::Duration(t0, Scheduler::Time());
  // sleep_for may oversleep but not return early, so the lower bound is exact and the upper one
  // leaves room for a loaded machine.
  EXPECT_GE(us, 5000u);
  EXPECT_LT(us, 1000000u);
}

TEST(MiddlewareScheduler, RealtimeSignalRange) {
  struct Case {
    int signal;
    bool accepted;
  };
  // 41 and 56 are the accepted ends of the range, 40 and 57 their outer neighbours, and 2 is an
  // ordinary signal far below it.
  for (const Case c : {Case{40, false}, Case{57, false}, Case{41, true}, Case{56, true}, Case{2, false}}) {
    SCOPED_TRACE(c.signal);
    LogCapture log;
    Scheduler s;
    // A known value set first shows that a refused signal leaves the earlier choice in place.
    s.SetRealtimeSignal(45);
    s.SetRealtimeSignal(c.signal);
    EXPECT_EQ(s.RealtimeSignal(), c.accepted ? c.signal : 45);
    EXPECT_EQ(log.contains("Scheduler::SetRealtimeSignal(). signal is outside of range (41,56)"), !c.accepted);
    sigset_t blocked;
    // With a null set the call changes nothing and only reads this thread's mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    if (c.accepted) {
      EXPECT_EQ(sigismember(&blocked, c.signal), 1);
    }
  }
}

TEST(MiddlewareScheduler, RunEndsWithTheCycleResultAndKeepsCounting) {
  Scheduler s;
  s.SetRealtimeSignal(42);
  int calls = 0;
  EXPECT_EQ(s.Run([&] { return ++calls == 5 ? 3 : 0; }, 1000), 3);
  EXPECT_EQ(calls, 5);
  // Four calls returned 0 and the fifth ended the loop, so the ending call is not counted. The
  // second Run adds its single zero-returning call to the same counter: 4 + 1 = 5.
  EXPECT_EQ(s.ElapsedCycles(), 4u);
  calls = 0;
  EXPECT_EQ(s.Run([&] { return ++calls == 2 ? 7 : 0; }, 1000), 7);
  EXPECT_EQ(s.ElapsedCycles(), 5u);
}

TEST(MiddlewareScheduler, StopWhileWaitingEndsAfterThatTick) {
  Scheduler s;
  int calls = 0;
  // Stop arrives about 60 ms into a 250 ms period and does not cut the wait short, hence the 240
  // ms lower bound below.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    s.Stop();
  });
  const uint64_t t0 = Scheduler::Time();
  // No SetRealtimeSignal: Run blocks its default signal itself.
  EXPECT_EQ(s.Run([&] { ++calls; return 0; }, 250000), 0);
  stopper.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.ElapsedCycles(), 1u);
  EXPECT_GE(Scheduler::Duration(t0, Scheduler::Time()), 240000u);
}

TEST(MiddlewareScheduler, RunWithoutATimerReturnsAtOnce) {
  LogCapture log;
  Scheduler s;
  // This callback never ends the loop by itself, so Run can return here only because it notices
  // the missing timer.
  EXPECT_EQ(s.Run([] { return 0; }, 0), -1);
  EXPECT_TRUE(log.contains("could not start a periodic timer"));
}

TEST(MiddlewareScheduler, ThreadPriorityAndAffinity) {
  LogCapture log;
  // Normal time-sharing at priority 0, with a byte count beyond the cap.
  if (Scheduler::SetThreadPriority(SCHED_OTHER, 0, 10000)) {
    EXPECT_TRUE(log.contains("(SetThreadPriority) Allocated memory is too large, using 8192"));
    // The lock covers the whole process and would otherwise stay on for later tests.
    munlockall();
  } else {  // memory locking refused (no privilege): reported, no pre-faulting
    EXPECT_TRUE(log.contains("(SetThreadPriority) Failed to lock virtual address space. Are you root?"));
  }
  EXPECT_EQ(Scheduler::CurrentRealtimePriority(), 0);
  // A priority outside the policy's range is refused by the system.
  log.clear();
  EXPECT_FALSE(Scheduler::SetThreadPriority(pthread_self(), SCHED_FIFO, 1000, 0));
  // Both messages are expected: the range check only reports, and the request still goes on to the
  // system.
  EXPECT_TRUE(log.contains("(SetThreadPriority) Input priority 1000 is not in range (1, 99)"));
  EXPECT_TRUE(log.contains("(SetThreadPriority) Scheduler failed to set thread priority to 1000. Are you root?"));
  EXPECT_EQ(Scheduler::CurrentRealtimePriority(), 0);

  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  // The first CPU this process may use is picked, since CPU 0 can be excluded: an allowed set of
  // {2, 3} gives 2.
  int cpu = 0;
  while (!CPU_ISSET(cpu, &before)) ++cpu;
  EXPECT_TRUE(Scheduler::SetThreadAffinity(cpu));
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
  EXPECT_EQ(CPU_COUNT(&now), 1);
  EXPECT_TRUE(CPU_ISSET(cpu, &now));
  EXPECT_FALSE(Scheduler::SetThreadAffinity(-1));
  EXPECT_FALSE(Scheduler::SetThreadAffinity(100000));
  EXPECT_TRUE(log.contains("(SetThreadAffinity) Thread control failed"));
  // The tests share this thread, so without this the later ones would stay pinned to one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(MiddlewareScheduler, CtrlCHandlerCallsTheCallback) {
  int got = 0;
  Scheduler::SetCtrlCHandler([&](int sig) { got = sig; });
  // raise returns only after the handler has run in this thread, so got can be checked at once.
  std::raise(SIGINT);
  EXPECT_EQ(got, SIGINT);
  // The callback refers to the local got, so it must not stay installed after the test returns.
  std::signal(SIGINT, SIG_DFL);
}
