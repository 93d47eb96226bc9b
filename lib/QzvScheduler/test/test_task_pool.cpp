#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QzvTaskPool.h"
#include "RuntimeTestEnv.h"

using qzv::PosixThread;
using qzv::TaskPool;
using qzv::test::waitUntil;

TEST(TaskPool, StartCreatesNamedWorkersOnce) {
  TaskPool pool;
  EXPECT_EQ(pool.state(), TaskPool::State::Created);
  ASSERT_EQ(pool.start(5, 1, 20), QZV_OK);
  ASSERT_EQ(pool.workerCount(), 5u);
  std::vector<qzv::SchedTask const*> first;
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(pool.worker(i)->name(), "worker_" + std::to_string(i));
    EXPECT_EQ(pool.worker(i)->attr().priority, 1);
    first.push_back(pool.worker(i));
  }
  EXPECT_EQ(pool.start(3, 1, 20), QZV_OK);
  ASSERT_EQ(pool.workerCount(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(pool.worker(i), first[i]);
  EXPECT_EQ(pool.stop(), QZV_OK);
  EXPECT_EQ(pool.state(), TaskPool::State::Stopped);
  EXPECT_EQ(pool.stop(), QZV_OK);
}

TEST(TaskPool, JobsQueuedBeforeStartRunInOrder) {
  TaskPool pool;
  std::mutex m;
  std::vector<int> order;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(pool.enqueue(
        [&, i] {
          std::lock_guard<std::mutex> lk(m);
          order.push_back(i);
          return QZV_OK;
        },
        "job" + std::to_string(i)), QZV_OK);
  }
  ASSERT_EQ(pool.start(1, 0, 20), QZV_OK);
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> lk(m);
    return order.size() == 6;
  }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(pool.stop(), QZV_OK);
  EXPECT_TRUE(pool.lastDroppedJobs().empty());
}

TEST(TaskPool, FailedJobSetsStatusAndWorkerGoesOn) {
  TaskPool pool;
  ASSERT_EQ(pool.start(2, 0, 20), QZV_OK);
  std::atomic<int> after{0};
  qzv::test::clearLog();
  EXPECT_EQ(pool.enqueue([] { return QZV_FAULT; }, "bad"), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return pool.getStatus() == QZV_FAULT; }));
  // The worker stores the status before it reports: the report may come a moment later.
  EXPECT_TRUE(waitUntil([] { return qzv::test::logContains("] [bad] didn't return QZV_OK"); }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pool.enqueue([&] { return after.fetch_add(1), QZV_OK; }, "good"), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return after.load() == 4; }));
  EXPECT_EQ(pool.getStatus(), QZV_FAULT);  // kept until the reader resets it
  pool.resetStatus();
  EXPECT_EQ(pool.getStatus(), QZV_OK);
  EXPECT_EQ(pool.stop(), QZV_OK);
}

TEST(TaskPool, JobPriorityIsCappedAndJobRuns) {
  TaskPool pool;
  ASSERT_EQ(pool.start(1, 1, 20), QZV_OK);
  std::atomic<int> ran{0};
  qzv::test::clearLog();
  struct Case {
    int priority;
    bool capped;
  } cases[] = {{30, true}, {1, false}, {0, false}};
  for (auto const& c : cases) {
    EXPECT_EQ(pool.enqueue([&] { return ran.fetch_add(1), QZV_OK; }, PosixThread::Attr{std::string("p").append(std::to_string(c.priority)), c.priority, -1}), QZV_OK);
  }
  ASSERT_TRUE(waitUntil([&] { return ran.load() == 3; }));
  EXPECT_TRUE(qzv::test::logContains("[worker_0] limit [p30]'s priority to 20"));
  EXPECT_FALSE(qzv::test::logContains("limit [p1]"));
  EXPECT_FALSE(qzv::test::logContains("limit [p0]"));
  EXPECT_EQ(pool.stop(), QZV_OK);
}

TEST(TaskPool, StopBeforeStartIsRefused) {
  TaskPool pool;
  qzv::test::clearLog();
  EXPECT_EQ(pool.stop(), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("need to start task pool first"));
}

TEST(TaskPool, StopReportsDroppedJobsAndCanRestart) {
  TaskPool pool;
  ASSERT_EQ(pool.start(1, 0, 20), QZV_OK);
  std::atomic<bool> release{false};
  std::atomic<int> started{0}, laterRan{0};
  EXPECT_EQ(pool.enqueue(
      [&] {
        started.fetch_add(1);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return QZV_OK;
      },
      "long"), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return started.load() == 1; }));
  EXPECT_EQ(pool.enqueue([&] { return laterRan.fetch_add(1), QZV_OK; }, "queuedA"), QZV_OK);
  EXPECT_EQ(pool.enqueue([&] { return laterRan.fetch_add(1), QZV_OK; }, "queuedB"), QZV_OK);
  qzv::test::clearLog();
  QzvSt stopped = QZV_FAULT;
  std::thread stopper([&] { stopped = pool.stop(); });
  // After the grace period the queue is emptied; the running job then finishes.
  ASSERT_TRUE(waitUntil([&] { return pool.queuedJobs() == 0; }));
  release.store(true);
  stopper.join();
  EXPECT_EQ(stopped, QZV_OK);
  EXPECT_EQ(laterRan.load(), 0);
  EXPECT_EQ(pool.lastDroppedJobs(), (std::vector<std::string>{"queuedA", "queuedB"}));
  EXPECT_TRUE(qzv::test::logContains("dropped job [queuedA] before it ran"));
  EXPECT_TRUE(qzv::test::logContains("dropped 2 queued job(s)"));
  // A stopped pool starts again with new workers.
  ASSERT_EQ(pool.start(2, 0, 20), QZV_OK);
  EXPECT_EQ(pool.enqueue([&] { return laterRan.fetch_add(1), QZV_OK; }, "afterRestart"), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return laterRan.load() == 1; }));
  EXPECT_EQ(pool.stop(), QZV_OK);
}

TEST(TaskPool, StopLetsQueuedJobsFinishWithinGrace) {
  TaskPool pool;
  ASSERT_EQ(pool.start(3, 0, 20), QZV_OK);
  std::atomic<int> ran{0};
  for (int i = 0; i < 30; ++i) EXPECT_EQ(pool.enqueue([&] { return ran.fetch_add(1), QZV_OK; }, "quick"), QZV_OK);
  EXPECT_EQ(pool.stop(), QZV_OK);
  EXPECT_EQ(ran.load(), 30);
  EXPECT_TRUE(pool.lastDroppedJobs().empty());
}

namespace {
std::atomic<int> g_hookCalls{0};
std::atomic<bool> g_hookHolds{false};
void holdingHook(const char* name) {
  if (std::string(name) != "held") return;
  g_hookCalls.fetch_add(1);
  while (g_hookHolds.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}  // namespace

TEST(TaskPool, AStartHookHoldsAJobRunningUntilItReturns) {
  TaskPool pool;
  ASSERT_EQ(pool.start(2, 0, 20), QZV_OK);
  g_hookHolds.store(true);
  ASSERT_EQ(TaskPool::setJobStartHook(&holdingHook), nullptr);
  std::atomic<int> ran{0};
  ASSERT_EQ(pool.enqueue([&] { return ran.fetch_add(1), QZV_OK; }, "held"), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return g_hookCalls.load() == 1; }));
  EXPECT_EQ(pool.runningJobs(), 1u);
  EXPECT_EQ(pool.queuedJobs(), 0u);
  EXPECT_EQ(ran.load(), 0);  // held before it runs
  ASSERT_EQ(pool.enqueue([&] { return ran.fetch_add(10), QZV_OK; }, "other"), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return ran.load() == 10; }));  // other jobs pass
  g_hookHolds.store(false);
  ASSERT_TRUE(waitUntil([&] { return ran.load() == 11 && pool.runningJobs() == 0; }));
  EXPECT_EQ(TaskPool::setJobStartHook(nullptr), &holdingHook);
  EXPECT_EQ(pool.stop(), QZV_OK);
}
