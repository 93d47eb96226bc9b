/*
 * Drives SchedTask objects directly, with no scheduler or timer around them: the test thread calls
 * start, trigger, triggerExit and waitForExit, while the function under test runs on the task's
 * own thread. The two sides share atomics, and waitUntil polls them wherever progress on the other
 * thread has to be seen before the next step. A run is ended with triggerExit followed by
 * waitForExit, after which plain statistics members can be read. Return codes and captured log
 * text are both checked, so the log is cleared just before the step whose report matters.
 */
#include <thread>
#include <gtest/gtest.h>

#include <atomic>

#include "QzvAllocCounter.h"
#include "QzvSchedTask.h"
#include "RuntimeTestEnv.h"

using qzv::SchedTask;
using qzv::test::waitUntil;

TEST(SchedTask, StatisticsNamesAndNeverRunReport) {
  SchedTask t([] { return QZV_OK; }, "Controller", SchedTask::Type::Periodic);
  // The stored name has no outer brackets: the report adds them, so "Controller][latency" is
  // printed as "[Controller][latency]".
  EXPECT_EQ(t.latency().m_name, "Controller][latency");
  EXPECT_EQ(t.timeCost().m_name, "Controller][timeCost");
  EXPECT_EQ(t.attr().priority, 1);
  EXPECT_EQ(t.attr().cpu, -1);
  qzv::test::clearLog();
  t.printStatistics();
  EXPECT_TRUE(qzv::test::logContains("[Controller][latency] has NOT been setCurAndCalc() once"));
  EXPECT_TRUE(qzv::test::logContains("[Controller][timeCost] has NOT been setCurAndCalc() once"));
  EXPECT_TRUE(qzv::test::logContains("[Scheduler] \t\t [tid] 0, [pri] 1, [cpu] -1"));
}

TEST(SchedTask, FreeRunningStartTwiceThenRunAgainAfterEnd) {
  // Declared before the task because its closure refers to them: locals are destroyed in reverse
  // order, so they outlive t.
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  SchedTask t(
      [&] {
        runs.fetch_add(1);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return QZV_OK;
      },
      "free", SchedTask::Type::NoPeriod);
  ASSERT_EQ(t.start(), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return runs.load() == 1; }));
  qzv::test::clearLog();
  // A second start during a run returns QZV_OK and only logs; the final count of 2 shows that it
  // added no run.
  EXPECT_EQ(t.start(), QZV_OK);
  EXPECT_TRUE(qzv::test::logContains("[Scheduler] Task [free] is already running"));
  // The flag stays true, so the second run passes its wait loop at once.
  release.store(true);
  ASSERT_TRUE(waitUntil([&] { return !t.isRunning(); }));
  // The function has returned: a new start runs it again on a new thread.
  ASSERT_EQ(t.start(), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return runs.load() == 2; }));
  EXPECT_EQ(t.triggerExit(), QZV_OK);
  EXPECT_EQ(t.waitForExit(), QZV_OK);
  EXPECT_EQ(runs.load(), 2);
}

TEST(SchedTask, PendingReleasesRunBackToBack) {
  std::atomic<int> runs{0};
  std::atomic<bool> gate{false};
  SchedTask t(
      [&] {
        // fetch_add returns the old value, so only the first run waits at the gate; later ones go
        // straight through.
        if (runs.fetch_add(1) == 0) {
          while (!gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return QZV_OK;
      },
      "periodic", SchedTask::Type::Periodic);
  ASSERT_EQ(t.start(), QZV_OK);
  ASSERT_EQ(t.trigger(1.0), QZV_OK);
  // The first run must have begun before more releases are sent, otherwise they would not arrive
  // during a run.
  ASSERT_TRUE(waitUntil([&] { return runs.load() == 1; }));
  // Three releases while the first run is in progress.
  ASSERT_EQ(t.trigger(2.0), QZV_OK);
  ASSERT_EQ(t.trigger(3.0), QZV_OK);
  ASSERT_EQ(t.trigger(4.0), QZV_OK);
  gate.store(true);
  ASSERT_TRUE(waitUntil([&] { return runs.load() == 4; }));
  // With all releases used up, a periodic task stays alive and waits for the next one.
  EXPECT_TRUE(t.isRunning());
  EXPECT_EQ(t.triggerExit(), QZV_OK);
  EXPECT_EQ(t.waitForExit(), QZV_OK);
  EXPECT_FALSE(t.isRunning());
  // Statistics are read once the thread has been joined.
  EXPECT_EQ(runs.load(), 4);
  EXPECT_EQ(t.timeCost().m_count, 4u);
  EXPECT_EQ(t.latency().m_count, 4u);
  // The fourth run carries the time passed to the fourth trigger, 4.0.
  EXPECT_DOUBLE_EQ(t.latency().releaseTime(), 4.0);
}

// Another thread reads the statistics while the task keeps running: every copy is one
// consistent state (both counts from the same run, min <= avg <= max), counts never go back.
TEST(SchedTask, StatisticsHandOverWhileRunning) {
  SchedTask t([] { return QZV_OK; }, "stats", SchedTask::Type::Periodic);
  ASSERT_EQ(t.start(), QZV_OK);
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    for (int i = 1; !done.load(); ++i) {
      (void)t.trigger(static_cast<double>(i));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  std::uint64_t last = 0;
  // The deadline bounds the loop if the counts stall; the check for 200 after the loop then fails
  // instead of hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int k = 0; last < 200 && std::chrono::steady_clock::now() < until; ++k) {
    SchedTask::StatView c, l;
    t.statistics(&c, &l);
    ASSERT_EQ(c.count, l.count) << k;
    ASSERT_GE(c.count, last) << k;
    last = c.count;
    if (c.count > 0) {
      // The small tolerance absorbs floating-point rounding in the average.
      ASSERT_LE(c.min, c.avg + 1e-12) << k;
      ASSERT_LE(c.avg, c.max + 1e-12) << k;
    }
  }
  // Must be set before the join, since the ticker leaves its loop only on this flag.
  done.store(true);
  ticker.join();
  EXPECT_GE(last, 200u);
  EXPECT_EQ(t.triggerExit(), QZV_OK);
  EXPECT_EQ(t.waitForExit(), QZV_OK);
  SchedTask::StatView c, l;
  t.statistics(&c, &l);
  // With the thread ended, the handed-over copy must match the task's own members, last run
  // included.
  EXPECT_EQ(c.count, t.timeCost().m_count);
  EXPECT_EQ(l.max, t.latency().m_max);
}

TEST(SchedTask, FailedRunEndsPeriodicTask) {
  std::atomic<int> runs{0};
  SchedTask t(
      [&] {
        runs.fetch_add(1);
        return QZV_FAULT;
      },
      "failing", SchedTask::Type::Periodic);
  ASSERT_EQ(t.start(), QZV_OK);
  ASSERT_EQ(t.trigger(0.0), QZV_OK);
  // Both conditions are needed: runs reaches 1 before the function has returned its failure.
  ASSERT_TRUE(waitUntil([&] { return runs.load() == 1 && !t.isRunning(); }));
  // Triggers after the failed end still return QZV_OK, yet cause no run: the count stays at 1.
  EXPECT_EQ(t.trigger(0.0), QZV_OK);
  EXPECT_EQ(t.trigger(0.0), QZV_OK);
  EXPECT_EQ(t.waitForExit(), QZV_OK);
  EXPECT_EQ(runs.load(), 1);
}

TEST(SchedTask, TriggerOfFreeRunningTaskIsRefused) {
  SchedTask t([] { return QZV_OK; }, "free", SchedTask::Type::NoPeriod);
  qzv::test::clearLog();
  EXPECT_EQ(t.trigger(0.0), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("[Scheduler] Periodic task is not allowed under current configuration"));
}

TEST(SchedTask, UnsupportedTypeIsRefused) {
  // The cast forces a value the switch on type must reject; construction accepts it and start
  // reports it.
  SchedTask t([] { return QZV_OK; }, "odd", static_cast<SchedTask::Type>(7));
  qzv::test::clearLog();
  EXPECT_EQ(t.start(), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("[Scheduler] Task trigger type: 7 is not supported"));
}

TEST(SchedTask, ExitIsCooperative) {
  // A periodic task waiting for its release and a free-running loop that
  // polls its exit request both end on triggerExit, without cancellation.
  std::atomic<bool> loopLeft{false};
  SchedTask periodic([] { return QZV_OK; }, "p", SchedTask::Type::Periodic);
  SchedTask loop(
      [&] {
        while (!SchedTask::exitRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        loopLeft.store(true);  // code after the loop runs: the thread was not cancelled
        return QZV_OK;
      },
      "loop", SchedTask::Type::NoPeriod);
  ASSERT_EQ(periodic.start(), QZV_OK);
  ASSERT_EQ(loop.start(), QZV_OK);
  // Both threads must be up first, so that the exit request meets a waiting task and a looping
  // one.
  ASSERT_TRUE(waitUntil([&] { return periodic.isRunning() && loop.isRunning(); }));
  for (SchedTask* t : {&periodic, &loop}) {
    EXPECT_EQ(t->triggerExit(), QZV_OK);
    EXPECT_EQ(t->waitForExit(), QZV_OK);
    EXPECT_FALSE(t->isRunning());
    EXPECT_FALSE(t->hasThread());
  }
  EXPECT_TRUE(loopLeft.load());
}

TEST(SchedTask, ReleaseDoesNotAllocate) {
  std::atomic<int> runs{0};
  // The comma operator discards the old count and makes the closure return QZV_OK.
  SchedTask t([&] { return runs.fetch_add(1), QZV_OK; }, "alloc", SchedTask::Type::Periodic);
  ASSERT_EQ(t.start(), QZV_OK);
  ASSERT_EQ(t.trigger(qzv::_Clock_CurrentTime()), QZV_OK);
  {
    qzv::test::AllocCounter c;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(t.trigger(qzv::_Clock_CurrentTime()), QZV_OK);
    EXPECT_EQ(c.count(), 0u);
  }
  // One release before the counted block plus 100 inside it gives 101 runs, so none was lost.
  ASSERT_TRUE(waitUntil([&] { return runs.load() == 101; }));
}

TEST(SchedTask, PeriodicLoopDoesNotAllocate) {
  // Counted on the task's own thread, from the third run to the thirteenth.
  std::atomic<int> runs{0};
  // -1 means not measured yet, which keeps a real result of 0 distinguishable.
  std::atomic<long> allocations{-1};
  qzv::test::AllocCounter* counter = nullptr;
  SchedTask t(
      [&] {
        int n = runs.fetch_add(1) + 1;
        // Created inside the run so that it counts on the task's thread; new obtains its storage
        // before the constructor starts counting.
        if (n == 3) counter = new qzv::test::AllocCounter();
        if (n == 13) {
          allocations.store(static_cast<long>(counter->count()));
          delete counter;
        }
        return QZV_OK;
      },
      "loop", SchedTask::Type::Periodic);
  ASSERT_EQ(t.start(), QZV_OK);
  for (int i = 0; i < 13; ++i) {
    ASSERT_EQ(t.trigger(qzv::_Clock_CurrentTime()), QZV_OK);
    ASSERT_TRUE(waitUntil([&] { return runs.load() == i + 1; }));
  }
  // The thirteenth run raises runs before it stores the result, so the run count alone does not
  // show that the result is there.
  ASSERT_TRUE(waitUntil([&] { return allocations.load() >= 0; }));
  EXPECT_EQ(allocations.load(), 0);
}
