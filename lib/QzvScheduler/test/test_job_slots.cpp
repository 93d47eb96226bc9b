// Jobs wait in slots made when the pool is made: queuing one allocates nothing,
// a full pool refuses (and frees what the refused job holds), and every closure
// is destroyed exactly once, whether it ran or was dropped.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "QzvInplaceJob.h"
#include "QzvStatus.h"
#include "QzvTaskPool.h"
#include "RuntimeTestEnv.h"

using qzv::InplaceJob;
using qzv::TaskPool;
using qzv::test::AllocCounter;
using qzv::test::waitUntil;

namespace {

// Counts its live copies; a moved-from one does not count.
struct Tracked {
  std::shared_ptr<std::atomic<int>> live;
  std::shared_ptr<std::atomic<int>> runs;
  explicit Tracked(std::shared_ptr<std::atomic<int>> l, std::shared_ptr<std::atomic<int>> r)
      : live(std::move(l)), runs(std::move(r)) {
    live->fetch_add(1);
  }
  Tracked(Tracked&& o) noexcept : live(std::move(o.live)), runs(std::move(o.runs)) {}
  Tracked(const Tracked&) = delete;
  ~Tracked() {
    if (live) live->fetch_sub(1);
  }
  QzvSt operator()() {
    runs->fetch_add(1);
    return QZV_OK;
  }
};

// Blocks the pool's only worker until released.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> entered{false};
};

void blockWorker(TaskPool& pool, Gate& gate) {
  ASSERT_EQ(pool.enqueueJob(
                [&gate] {
                  gate.entered = true;
                  while (!gate.open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  return QZV_OK;
                },
                "gate"),
            QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return gate.entered.load(); }));
}

}  // namespace

TEST(InplaceJob, ClosuresUpToTheCapacityLiveInsideAndLargerOnesOnTheHeap) {
  struct Small {
    std::array<char, 100> bytes{};
    QzvSt operator()() { return bytes[0] == 0 ? QZV_OK : QZV_FAULT; }
  };
  struct Large {
    std::array<char, 300> bytes{};
    QzvSt operator()() { return bytes[299] == 7 ? QZV_OK : QZV_FAULT; }
  };
  static_assert(InplaceJob<128>::fitsInPlace<Small>);
  static_assert(!InplaceJob<128>::fitsInPlace<Large>);
  std::size_t small = 0, large = 0;
  {
    AllocCounter c;
    InplaceJob<128> job(Small{});
    InplaceJob<128> moved(std::move(job));
    EXPECT_EQ(moved(), QZV_OK);
    EXPECT_FALSE(job);  // NOLINT: moved from on purpose
    small = c.count();
  }
  {
    Large l;
    l.bytes[299] = 7;
    AllocCounter c;
    InplaceJob<128> job(l);
    InplaceJob<128> moved(std::move(job));
    EXPECT_EQ(moved(), QZV_OK);
    large = c.count();
  }
  EXPECT_EQ(small, 0u);
  EXPECT_EQ(large, 1u);
  InplaceJob<128> empty;
  EXPECT_EQ(empty(), QZV_FAULT);  // nothing to run
}

TEST(InplaceJob, EveryClosureIsDestroyedOnceThroughMovesAndAssignments) {
  auto live = std::make_shared<std::atomic<int>>(0);
  auto runs = std::make_shared<std::atomic<int>>(0);
  {
    InplaceJob<64> a(Tracked(live, runs));
    EXPECT_EQ(live->load(), 1);
    InplaceJob<64> b(std::move(a));
    InplaceJob<64> c(Tracked(live, runs));
    EXPECT_EQ(live->load(), 2);
    c = std::move(b);  // c's own closure goes, b's moves in
    EXPECT_EQ(live->load(), 1);
    EXPECT_EQ(c(), QZV_OK);
    InplaceJob<192> bigger(std::move(c));  // a smaller job inside a larger one
    EXPECT_EQ(bigger(), QZV_OK);
    EXPECT_EQ(live->load(), 1);
  }
  EXPECT_EQ(live->load(), 0);
  EXPECT_EQ(runs->load(), 2);
}

TEST(TaskPoolSlots, QueuingAJobAllocatesNothing) {
  TaskPool pool(8);
  ASSERT_EQ(pool.start(1, 0, 20), QZV_OK);
  std::atomic<int> ran{0};
  std::function<QzvSt()> fn = [&ran] { return ran.fetch_add(1), QZV_OK; };  // made before counting
  std::size_t n = 0;
  for (int i = 0; i < 50; ++i) {
    auto keep = std::make_shared<int>(i);
    std::function<QzvSt()> copy = fn;  // small capture: kept inside the std::function
    {
      // As on the control thread: a slow enqueue's timing warning takes the cyclic report path.
      const qzv::CyclicReportScope cyclic;
      AllocCounter c;
      // A long name (cut to the slot's room), a capture of a shared pointer, a std::function moved in.
      ASSERT_EQ(pool.enqueueJob([&ran, keep] { return ran.fetch_add(1), QZV_OK; },
                                "a job name longer than any short-string buffer holds", 5),
                QZV_OK);
      ASSERT_EQ(pool.enqueueJob(std::move(copy), "fn"), QZV_OK);
      n += c.count();
    }
    ASSERT_TRUE(waitUntil([&] { return ran.load() == 2 * (i + 1); }));
  }
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(pool.stop(), QZV_OK);
}

TEST(TaskPoolSlots, AFullPoolRefusesAndFreesTheRefusedJob) {
  TaskPool pool(3);
  EXPECT_EQ(pool.slotCount(), 3u);
  ASSERT_EQ(pool.start(1, 0, 20), QZV_OK);
  Gate gate;
  blockWorker(pool, gate);  // the running job keeps its slot until it ends
  auto live = std::make_shared<std::atomic<int>>(0);
  auto runs = std::make_shared<std::atomic<int>>(0);
  EXPECT_EQ(pool.enqueueJob(Tracked(live, runs), "one"), QZV_OK);
  EXPECT_EQ(pool.enqueueJob(Tracked(live, runs), "two"), QZV_OK);
  qzv::test::clearLog();
  EXPECT_EQ(pool.enqueueJob(Tracked(live, runs), "three"), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("all 3 job slots are taken: job [three] was not queued"));
  EXPECT_EQ(live->load(), 2);  // the refused closure is gone already
  EXPECT_EQ(pool.queuedJobs(), 2u);
  gate.open = true;
  ASSERT_TRUE(waitUntil([&] { return runs->load() == 2 && live->load() == 0; }));
  // The slots are free again: as many jobs as slots can wait once more.
  gate.open = false;
  gate.entered = false;
  blockWorker(pool, gate);
  EXPECT_EQ(pool.enqueueJob(Tracked(live, runs), "four"), QZV_OK);
  EXPECT_EQ(pool.enqueueJob(Tracked(live, runs), "five"), QZV_OK);
  gate.open = true;
  ASSERT_TRUE(waitUntil([&] { return runs->load() == 4 && live->load() == 0; }));
  EXPECT_EQ(pool.stop(), QZV_OK);
}

TEST(TaskPoolSlots, DroppedJobsFreeTheirClosuresAndKeepTheirNamesCut) {
  auto live = std::make_shared<std::atomic<int>>(0);
  auto runs = std::make_shared<std::atomic<int>>(0);
  const std::string longName(TaskPool::k_jobNameMax + 20, 'x');
  {
    TaskPool pool(4);  // never started: destruction drops what waits
    EXPECT_EQ(pool.enqueueJob(Tracked(live, runs), longName), QZV_OK);
    EXPECT_EQ(pool.enqueueJob(Tracked(live, runs), "short"), QZV_OK);
    EXPECT_EQ(live->load(), 2);
    qzv::test::clearLog();
  }
  EXPECT_EQ(live->load(), 0);
  EXPECT_EQ(runs->load(), 0);
  EXPECT_TRUE(qzv::test::logContains("dropped job [" + longName.substr(0, TaskPool::k_jobNameMax) + "] before it ran"));
  EXPECT_TRUE(qzv::test::logContains("dropped job [short] before it ran"));
  EXPECT_FALSE(qzv::test::logContains(longName.substr(0, TaskPool::k_jobNameMax + 1)));
}

TEST(TaskPoolSlots, JobsRunInQueueOrderAcrossTheRing) {
  // More jobs than slots over time: the ring wraps and the order holds.
  TaskPool pool(4);
  ASSERT_EQ(pool.start(1, 0, 20), QZV_OK);
  std::vector<int> order;
  std::mutex m;
  for (int round = 0; round < 5; ++round) {
    Gate gate;
    blockWorker(pool, gate);
    for (int i = 0; i < 3; ++i) {
      const int id = round * 3 + i;
      ASSERT_EQ(pool.enqueueJob(
                    [&order, &m, id] {
                      std::lock_guard<std::mutex> lk(m);
                      order.push_back(id);
                      return QZV_OK;
                    },
                    "ordered"),
                QZV_OK);
    }
    gate.open = true;
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard<std::mutex> lk(m);
      return order.size() == static_cast<std::size_t>(round * 3 + 3);
    }));
  }
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i));
  EXPECT_EQ(pool.stop(), QZV_OK);
}

// As on the control cycle: queuing while every worker is busy in a job and while
// workers wait for work takes no lock, waits for nothing, allocates nothing and
// touches no file. (A queue behind the workers' mutex counts a lock per job.)
TEST(TaskPoolSlots, QueuingNeverLocksWaitsOrAllocatesWhileWorkersWorkOrWait) {
  TaskPool pool(64);
  ASSERT_EQ(pool.start(3, 0, 20), QZV_OK);
  std::atomic<int> ran{0};
  Gate gate;
  blockWorker(pool, gate);  // one worker busy inside a job, two waiting for work
  qzv::test::CycleCounts busy, idle;
  {
    const qzv::CyclicReportScope cyclic;
    {
      qzv::test::CycleGuard guard;
      for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(pool.enqueueJob([&ran] { return ran.fetch_add(1), QZV_OK; }, "cycleJob", 5), QZV_OK);
      }
      busy = guard.counts();
    }
    ASSERT_TRUE(waitUntil([&] { return ran.load() == 20; }));
    gate.open = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // all workers back to waiting
    {
      qzv::test::CycleGuard guard;
      for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(pool.enqueueJob([&ran] { return ran.fetch_add(1), QZV_OK; }, "cycleJob", 1), QZV_OK);
      }
      idle = guard.counts();
    }
  }
  ASSERT_TRUE(waitUntil([&] { return ran.load() == 40; }));
  if (!qzv::test::CycleGuard::supported()) {  // sanitizer build: allocations only
    busy.locks = busy.waits = busy.sleeps = busy.io = idle.locks = idle.waits = idle.sleeps = idle.io = 0;
  }
  EXPECT_TRUE(busy.clean()) << busy.describe();
  EXPECT_TRUE(idle.clean()) << idle.describe();
  EXPECT_EQ(pool.stop(), QZV_OK);
}

// Several threads queue at once while the workers take jobs: every job runs
// exactly once, none is lost or run twice, refusals only when the slots are all
// taken, and every closure is freed.
TEST(TaskPoolSlots, ManyProducersEveryJobRunsExactlyOnce) {
  constexpr int k_producers = 4;
  constexpr int k_jobsEach = 5000;
  TaskPool pool(32);
  ASSERT_EQ(pool.start(5, 0, 20), QZV_OK);
  std::vector<std::atomic<int>> runs(k_producers * k_jobsEach);
  for (auto& r : runs) r.store(0);
  auto live = std::make_shared<std::atomic<int>>(0);
  auto counted = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> refused{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < k_producers; ++p) {
    producers.emplace_back([&, p] {
      const qzv::CyclicReportScope cyclic;  // refusals take the rate-limited report path
      for (int i = 0; i < k_jobsEach; ++i) {
        const int id = p * k_jobsEach + i;
        while (true) {
          Tracked t(live, counted);
          if (pool.enqueueJob(
                  [&runs, id, t = std::move(t)]() mutable {
                    runs[static_cast<std::size_t>(id)].fetch_add(1);
                    return t();
                  },
                  "stress") == QZV_OK)
            break;
          refused.fetch_add(1);
          std::this_thread::yield();  // full: try again, as a cycle would next tick
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(waitUntil([&] { return counted->load() == k_producers * k_jobsEach && live->load() == 0; }))
      << counted->load() << " jobs ran, " << live->load() << " closures alive";
  for (std::size_t id = 0; id < runs.size(); ++id) ASSERT_EQ(runs[id].load(), 1) << "job " << id;
  EXPECT_EQ(pool.queuedJobs(), 0u);
  EXPECT_EQ(pool.stop(), QZV_OK);
  EXPECT_TRUE(pool.lastDroppedJobs().empty());
  RecordProperty("refusals", refused.load());
}
