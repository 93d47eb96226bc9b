// The background job of a primitive, as the control cycle uses it: a new start
// neither waits for a job still running from the previous start nor runs beside
// it, the old job sees its own cancellation, starting and cancelling allocate
// nothing and take no blocking lock, and stopping (which waits for a running job)
// is seen by a cycle guard as the blocking call it is even when nothing runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "PtMotionTestUtil.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "QzvPtMotionCommon.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

TEST(PtBackgroundJob, ANewStartNeitherWaitsForNorOverlapsTheRunningJobWhichSeesItsCancellation) {
  PtBackgroundJob job;
  std::atomic<bool> firstRunning{false}, release{false}, firstDone{false}, firstSawCancel{false};
  std::atomic<bool> secondRan{false}, overlapped{false}, secondDone{false};
  ASSERT_EQ(job.start(
                [&]() -> QzvSt {
                  firstRunning.store(true);
                  // Ignores cancellation until released: a fit that cannot poll.
                  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                  while (!release.load() && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  firstSawCancel.store(job.cancelled());
                  firstDone.store(true);
                  return QZV_OK;
                },
                "first", 20),
            QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return firstRunning.load(); }));
  std::size_t allocs = 0;
  {
    const CyclicReportScope cyclic;  // as on the control thread: a report is queued, not formatted here
    test::AllocCounter count;
    ASSERT_EQ(job.start(
                  [&]() -> QzvSt {
                    overlapped.store(!firstDone.load());
                    secondRan.store(!job.cancelled());
                    secondDone.store(true);
                    return QZV_OK;
                  },
                  "second", 20),
              QZV_OK);
    allocs = count.count();
  }
  EXPECT_FALSE(firstDone.load());  // the start returned while the first job still ran
  EXPECT_EQ(allocs, 0u);
  release.store(true);
  ASSERT_TRUE(test::waitUntil([&] { return secondDone.load(); }));
  EXPECT_TRUE(firstDone.load());
  EXPECT_TRUE(firstSawCancel.load());  // its start was cancelled by the new one
  EXPECT_TRUE(secondRan.load());       // the new one was not
  EXPECT_FALSE(overlapped.load());     // and ran after the first
}

TEST(PtBackgroundJob, StartAndCancelAreCleanOnTheCycleAndStopIsABlockingCallEvenWhenIdle) {
  PtBackgroundJob job;
  std::atomic<int> runs{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(job.start([&]() -> QzvSt { ++runs; return QZV_OK; }, "warm", 20), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return runs.load() == i + 1; }));
  }
  // Many starts whose jobs are still queued: each takes a token of its own, none made here.
  PoolWorkersHeld held;
  ASSERT_TRUE(test::waitUntil([&] { return held.busy(); }));
  test::CycleCounts c;
  {
    const CyclicReportScope cyclic;
    test::CycleGuard guard;
    for (int i = 0; i < 4; ++i) {
      if (job.start([&]() -> QzvSt { ++runs; return QZV_OK; }, "queued", 20) != QZV_OK) break;
      job.cancel();
    }
    c = guard.counts();
  }
  EXPECT_EQ(c.allocations, 0u) << c.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(c.clean()) << c.describe();
  }
  held.release();
  // Each start abandoned the one before: of the queued jobs only the last one runs.
  ASSERT_TRUE(test::waitUntil([&] { return runs.load() >= 4; }));
  job.stop();  // waits for a job still running: none of the abandoned ones starts after this
  EXPECT_EQ(runs.load(), 4);
  {
    const CyclicReportScope cyclic;
    test::CycleGuard guard;
    job.stop();  // nothing runs, yet it is the blocking call it is: never one for the cycle
    c = guard.counts();
  }
  EXPECT_EQ(c.allocations, 0u) << c.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_GE(c.locks, 1u) << c.describe();
  }
}

}  // namespace
}  // namespace qzv::pttest
