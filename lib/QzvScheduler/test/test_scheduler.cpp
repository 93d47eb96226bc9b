#include <unistd.h>

#include <gtest/gtest.h>
#include <dirent.h>

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "QzvScheduler.h"
#include "RuntimeTestEnv.h"

using qzv::PosixThread;
using qzv::Scheduler;
using qzv::SchedTask;
using qzv::test::waitUntil;

namespace {

int processThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

const Scheduler::Attr k_normal{0, -1};

}  // namespace

TEST(Scheduler, PeriodRule) {
  struct Case {
    std::uint32_t tick, period;
    std::int32_t limit;
    bool warns;
  } cases[] = {{1, 10, 10, false}, {10, 15, 1, true}, {10, 10, 1, false}, {5, 12, 2, true}, {1, 1000, 1000, false}};
  for (auto const& c : cases) {
    Scheduler s;
    ASSERT_EQ(s.init(k_normal, c.tick), QZV_OK);
    qzv::test::clearLog();
    s.addTask([] { return QZV_OK; }, "t", c.period);
    ASSERT_EQ(s.taskCount(), 1u);
    EXPECT_EQ(s.taskInfo(0).triggerLimit, c.limit);
    EXPECT_EQ(s.taskInfo(0).triggerCounter, c.limit);
    std::string warning = "the input period (" + std::to_string(c.period) + " ms) would be considered as (" +
                          std::to_string(c.limit) + " x " + std::to_string(c.tick) + " ms)";
    EXPECT_EQ(qzv::test::logContains(warning), c.warns) << c.tick << "/" << c.period;
    EXPECT_EQ(s.uninit(), QZV_OK);
  }
}

// The assertion report goes to the log (standard output), sent to the captured stderr here.
TEST(SchedulerDeathTest, PeriodicMisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        Scheduler s;
        s.addTask([] { return QZV_OK; }, "early", 10);
      },
      "should add periodic task after set schedule attribute by init\\(\\)");
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        Scheduler s;
        (void)s.init(k_normal);  // the second init takes over; the abort below is what is checked
        (void)s.init(k_normal, 10);
        s.addTask([] { return QZV_OK; }, "short", 5);
      },
      "period \\(5 ms\\) should greater than sched period \\(10 ms\\)");
}

TEST(Scheduler, InitAndStartRefusals) {
  Scheduler s;
  qzv::test::clearLog();
  EXPECT_EQ(s.init(k_normal, 0), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("period should NOT be 0!"));
  EXPECT_FALSE(s.isInitialized());
  EXPECT_EQ(s.start(false), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("Scheduler not initialized"));
  EXPECT_FALSE(s.isStarted());
  EXPECT_EQ(s.stop(), QZV_OK);
  EXPECT_EQ(s.join(), QZV_OK);
  EXPECT_EQ(s.uninit(), QZV_OK);
}

TEST(Scheduler, ExternalTickReleasesEveryNthTick) {
  Scheduler s;
  ASSERT_EQ(s.init(k_normal), QZV_OK);
  std::atomic<int> runs{0};
  s.addTask([&] { return runs.fetch_add(1), QZV_OK; }, "ten", 10);
  auto timer = s.timer();
  // Signals before the timer is enabled change nothing.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(timer->onTimerSignal(), QZV_OK);
  EXPECT_EQ(s.taskInfo(0).triggerCounter, 10);
  EXPECT_EQ(timer->m_count, 0u);
  ASSERT_EQ(s.start(false), QZV_OK);
  EXPECT_TRUE(s.isStarted());
  for (int tick = 1; tick <= 35; ++tick) {
    ASSERT_EQ(timer->onTimerSignal(), QZV_OK);
    if (tick % 10 == 0) {
      ASSERT_TRUE(waitUntil([&] { return runs.load() == tick / 10; })) << tick;
    }
  }
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(s.taskInfo(0).triggerCounter, 5);
  // The first signal gives no interval sample.
  EXPECT_EQ(timer->m_count, 34u);
  qzv::test::clearLog();
  s.printStatistics();
  EXPECT_TRUE(qzv::test::logContains("[ten]\t[period] 10 ms"));
  EXPECT_EQ(s.stop(), QZV_OK);
  EXPECT_FALSE(timer->isEnabled());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(timer->onTimerSignal(), QZV_OK);
  EXPECT_EQ(s.taskInfo(0).triggerCounter, 5);
  EXPECT_EQ(s.join(), QZV_OK);
  EXPECT_EQ(s.uninit(), QZV_OK);
  EXPECT_EQ(s.taskCount(), 0u);
  EXPECT_FALSE(s.isStarted());
}

// A silent outside source is stood in for only when a stand-in is set and only
// once the source has ticked; its return ends the stand-in; stop ends it for good.
TEST(Scheduler, ExternalTimerStandsInForASilentSource) {
  struct Case {
    std::uint32_t standInMs;
    bool standsIn;
  } cases[] = {{0, false}, {20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standInMs);
    Scheduler s;
    ASSERT_EQ(s.init(k_normal), QZV_OK);
    ASSERT_TRUE(s.setExternalStandInAfterMs(c.standInMs));
    std::atomic<int> runs{0};
    s.addTask([&] { return runs.fetch_add(1), QZV_OK; }, "every", 1);
    auto timer = std::dynamic_pointer_cast<qzv::SchedulerTimerExternal>(s.timer());
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(s.start(false), QZV_OK);
    // A source that never ticked is not stood in for (the arm may not be up yet).
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(timer->standInTicks(), 0u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(timer->onTimerSignal(), QZV_OK);
    ASSERT_TRUE(waitUntil([&] { return runs.load() >= 3; }));
    if (c.standsIn) {
      // Silence: the timer goes on ticking by itself and the task keeps running.
      ASSERT_TRUE(waitUntil([&] { return runs.load() >= 40; }));
      EXPECT_TRUE(timer->isStandingIn());
      EXPECT_GE(timer->standInTicks(), 30u);
      // The source is back: the stand-in steps aside.
      bool back = false;
      for (int i = 0; i < 2000 && !back; ++i) {
        ASSERT_EQ(timer->onTimerSignal(), QZV_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        back = !timer->isStandingIn();
      }
      EXPECT_TRUE(back);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
      EXPECT_EQ(runs.load(), 3);
      EXPECT_EQ(timer->standInTicks(), 0u);
    }
    EXPECT_EQ(s.stop(), QZV_OK);
    const std::uint64_t ticksAtStop = timer->standInTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(timer->standInTicks(), ticksAtStop);
    EXPECT_FALSE(timer->isStandingIn());
    EXPECT_EQ(s.uninit(), QZV_OK);
  }
}

TEST(Scheduler, InternalTimerTicksAndBlockingStartReturnsOnStop) {
  Scheduler s;
  ASSERT_EQ(s.init(k_normal, 1), QZV_OK);
  std::atomic<int> every{0}, fifth{0};
  std::atomic<bool> freeLeft{false};
  s.addTask([&] { return every.fetch_add(1), QZV_OK; }, "every", 1);
  s.addTask([&] { return fifth.fetch_add(1), QZV_OK; }, PosixThread::Attr{"fifth", 0, -1}, 5);
  auto freeTask = s.addTask(
      [&] {
        while (!SchedTask::exitRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        freeLeft.store(true);
        return QZV_OK;
      },
      PosixThread::Attr{"free", 0, -1});
  EXPECT_TRUE(waitUntil([&] { return freeTask->isRunning(); }));
  std::thread stopper([&] {
    waitUntil([&] { return fifth.load() >= 5; });
    EXPECT_EQ(s.stop(), QZV_OK);
  });
  EXPECT_EQ(s.start(true), QZV_OK);  // returns once the stopper has disabled the timer
  stopper.join();
  EXPECT_GE(fifth.load(), 5);
  EXPECT_GE(every.load(), fifth.load());
  // Tasks stay alive across stop; uninit ends them.
  EXPECT_TRUE(freeTask->isRunning());
  EXPECT_EQ(s.uninit(), QZV_OK);
  EXPECT_TRUE(freeLeft.load());
  EXPECT_FALSE(freeTask->hasThread());
}

TEST(Scheduler, SecondInitLeavesNoTimerThreadBehind) {
  Scheduler s;
  int before = processThreadCount();
  ASSERT_EQ(s.init(k_normal, 1), QZV_OK);
  auto first = s.timer();
  ASSERT_TRUE(waitUntil([&] { return first->isRunning(); }));
  int withOne = processThreadCount();
  EXPECT_EQ(withOne, before + 1);
  ASSERT_EQ(s.init(k_normal, 2), QZV_OK);
  EXPECT_FALSE(first->isRunning());
  EXPECT_TRUE(waitUntil([&] { return s.timer()->isRunning(); }));
  // A joined thread can stay listed by the kernel for a moment after the join
  // returns: its entry must go, not necessarily at once.
  EXPECT_TRUE(waitUntil([&] { return processThreadCount() == withOne; })) << processThreadCount();
  // Switching to the external timer ends the internal timer thread.
  ASSERT_EQ(s.init(k_normal), QZV_OK);
  EXPECT_TRUE(waitUntil([&] { return processThreadCount() == before; })) << processThreadCount();
  EXPECT_EQ(s.periodMs(), 1u);
}

TEST(Scheduler, TasksAddedWhileTicking) {
  Scheduler s;
  ASSERT_EQ(s.init(k_normal), QZV_OK);
  ASSERT_EQ(s.start(false), QZV_OK);
  std::atomic<bool> ticking{true};
  std::atomic<int> failedTicks{0};
  auto timer = s.timer();
  std::thread ticker([&] {
    while (ticking.load()) {
      if (timer->onTimerSignal() != QZV_OK) failedTicks.fetch_add(1);
    }
  });
  constexpr int k_tasks = 40;
  std::vector<std::atomic<int>> runs(k_tasks);
  for (int i = 0; i < k_tasks; ++i) {
    s.addTask([&runs, i] { return runs[i].fetch_add(1), QZV_OK; }, std::string("t").append(std::to_string(i)), 1 + i % 3);
  }
  for (int i = 0; i < k_tasks; ++i) EXPECT_TRUE(waitUntil([&] { return runs[i].load() > 2; })) << i;
  ticking.store(false);
  ticker.join();
  EXPECT_EQ(failedTicks.load(), 0);
  EXPECT_EQ(s.uninit(), QZV_OK);
}

TEST(Scheduler, TickDoesNotAllocate) {
  Scheduler s;
  ASSERT_EQ(s.init(k_normal), QZV_OK);
  std::atomic<int> runs{0};
  s.addTask([&] { return runs.fetch_add(1), QZV_OK; }, "a", 1);
  s.addTask([&] { return QZV_OK; }, "b", 3);
  s.addTask([&] { return QZV_OK; }, PosixThread::Attr{"free", 0, -1});
  ASSERT_EQ(s.start(false), QZV_OK);
  auto timer = s.timer();
  ASSERT_EQ(timer->onTimerSignal(), QZV_OK);
  ASSERT_EQ(timer->onTimerSignal(), QZV_OK);
  {
    qzv::test::AllocCounter c;
    for (int i = 0; i < 200; ++i) ASSERT_EQ(timer->onTimerSignal(), QZV_OK);
    EXPECT_EQ(c.count(), 0u);
  }
  EXPECT_TRUE(waitUntil([&] { return runs.load() == 202; }));
  EXPECT_EQ(s.uninit(), QZV_OK);
}

TEST(Scheduler, PreAllocateClampsCount) {
  struct Case {
    std::uint32_t in;
    char const* log;
  } cases[] = {{0, "Pre-allocate 1 MB"}, {1000, "Pre-allocate 256 MB"}, {3, "Pre-allocate 3 MB"}};
  for (auto const& c : cases) {
    qzv::test::clearLog();
    Scheduler::preAllocateMem(c.in);
    EXPECT_TRUE(qzv::test::logContains(c.log)) << c.in;
  }
}

TEST(Scheduler, StatisticsBeforeStart) {
  Scheduler s;
  ASSERT_EQ(s.init(k_normal), QZV_OK);
  s.addTask([] { return QZV_OK; }, "idle", 2);
  qzv::test::clearLog();
  s.printStatistics();
  EXPECT_TRUE(qzv::test::logContains("Scheduler has NOT been started yet"));
  EXPECT_TRUE(qzv::test::logContains("[SCHED] interval: 1 ms, priority: 0, affinity: -1"));
  EXPECT_TRUE(qzv::test::logContains("\t[idle] is not running"));
}

// A full task table is a runtime condition: the task is refused with a report, the
// process goes on and the tasks already added keep running.
TEST(Scheduler, FullTaskTableRefusesTheTask) {
  Scheduler s;
  ASSERT_EQ(s.init(Scheduler::Attr{0, -1}), QZV_OK);
  std::vector<std::shared_ptr<SchedTask>> tasks;
  for (std::size_t i = 0; i < Scheduler::k_maxTasks; ++i) {
    tasks.push_back(s.addTask([] { return QZV_OK; }, std::string("t").append(std::to_string(i))));
    ASSERT_NE(tasks.back(), nullptr) << i;
  }
  EXPECT_EQ(s.addTask([] { return QZV_OK; }, "one too many"), nullptr);
  EXPECT_TRUE(qzv::test::logContains("scheduler task table is full (64 tasks), task [one too many] refused"));
  EXPECT_EQ(s.addTask([] { return QZV_OK; }, "periodic too many", 1), nullptr);
}

// The outside source's tick (on the thread that receives the arm states) takes
// no lock, waits for nothing and allocates nothing, also while the stand-in
// thread, which shares the tick, is there and while it ticks.
TEST(Scheduler, ExternalTickTakesNoLockSharedWithTheStandIn) {
  Scheduler s;
  ASSERT_EQ(s.init(k_normal), QZV_OK);
  ASSERT_TRUE(s.setExternalStandInAfterMs(8));
  std::atomic<int> runs{0};
  s.addTask([&] { return runs.fetch_add(1), QZV_OK; }, "controller", 1);
  auto timer = std::dynamic_pointer_cast<qzv::SchedulerTimerExternal>(s.timer());
  ASSERT_NE(timer, nullptr);
  ASSERT_EQ(s.start(false), QZV_OK);
  qzv::test::CycleCounts counts;
  std::thread receiver([&] {
    for (int i = 0; i < 300; ++i) {
      {
        qzv::test::CycleGuard guard;
        if (s.signalTimer() != QZV_OK) break;
        counts += guard.counts();
      }
      // Every 50 states a pause in which the stand-in takes over, then the source is back.
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 50 == 49 ? 25 : 1));
    }
  });
  receiver.join();
  EXPECT_GE(timer->standInTicks(), 1u);
  ASSERT_TRUE(waitUntil([&] { return runs.load() >= 300; }));
  EXPECT_EQ(s.stop(), QZV_OK);
  EXPECT_EQ(s.uninit(), QZV_OK);
  if (!qzv::test::CycleGuard::supported()) counts.locks = counts.waits = counts.sleeps = counts.io = 0;
  EXPECT_TRUE(counts.clean()) << counts.describe();
}

namespace {
// A field of /proc/self/status in kB ("VmLck", "VmRSS").
long statusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}
}  // namespace

// helmsman's start-up locks its memory (or says why not and carries on); what
// preAllocateMem then faults in stays in the process, locked.
TEST(Scheduler, LockedMemoryKeepsWhatPreAllocationFaultsIn) {
  qzv::test::clearLog();
  const bool locked = Scheduler::lockMemory();
  const long lockedKb = statusKb("VmLck");
  if (locked) {
    EXPECT_TRUE(qzv::test::logContains("the memory is locked (mlockall: current and future pages)"));
    EXPECT_GT(lockedKb, 0);
    Scheduler::preAllocateMem(32);
    const long afterKb = statusKb("VmLck");
    EXPECT_GE(afterKb - lockedKb, 30L * 1024) << lockedKb << " kB locked before, " << afterKb << " kB after";
    // Undone for whatever else runs in this process.
    EXPECT_EQ(munlockall(), 0);
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
    EXPECT_EQ(statusKb("VmLck"), 0);
  } else {
    EXPECT_TRUE(qzv::test::logContains("the memory cannot be locked (mlockall: ") ||
                qzv::test::logContains("the memory is not locked: a sanitizer build"));
    EXPECT_EQ(lockedKb, 0);
  }
}

// Pre-allocation writes its pages: the process's resident memory grows by what
// it pre-allocates while the blocks are held (untouched blocks would not count).
TEST(Scheduler, PreAllocationFaultsItsPagesIn) {
  qzv::test::clearLog();
  long peakKb = 0;
  // The peak resident size records the moment the blocks were all held; it starts
  // again from the present size here.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = statusKb("VmHWM");
  Scheduler::preAllocateMem(64);
  peakKb = statusKb("VmHWM");
  EXPECT_GE(peakKb - before, 60L * 1024) << before << " kB before, peak " << peakKb << " kB";
  EXPECT_TRUE(qzv::test::logContains("Pre-allocate 64 MB"));
}
