#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "QzvCycleGuard.h"
#include "QzvStatus.h"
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
  g_hookCalls.store(0);  // counts this run only (the test may be repeated)
  // Whatever way the test ends, the held job goes on and the hook goes, before the pool stops.
  struct ReleaseHook {
    ~ReleaseHook() {
      g_hookHolds.store(false);
      (void)TaskPool::setJobStartHook(nullptr);
    }
  } const releaseHook;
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

namespace {
// Holds the job named "stuck" inside the pool until released (or a minute passed, so that a
// fault never hangs the run).
std::atomic<bool> g_stuckHolds{false};
std::atomic<int> g_stuckCalls{0};
void stuckHook(const char* name) {
  if (std::string(name) != "stuck") return;
  g_stuckCalls.fetch_add(1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (g_stuckHolds.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}  // namespace

// A job that never lets go keeps stop from returning no longer than its bound: stop names
// it, the pool can start again, and the worker left behind ends once the job returns, in
// storage the pool kept for it (joined by the pool's next stop or its destruction).
TEST(TaskPool, StopGivesUpOnAJobThatNeverLetsGoAndNamesIt) {
  g_stuckCalls.store(0);
  g_stuckHolds.store(true);
  struct ReleaseHook {
    ~ReleaseHook() {
      g_stuckHolds.store(false);
      (void)TaskPool::setJobStartHook(nullptr);
    }
  } const releaseHook;
  ASSERT_EQ(TaskPool::setJobStartHook(&stuckHook), nullptr);
  auto pool = std::make_unique<TaskPool>(8);
  ASSERT_EQ(pool->start(2, 0, 20), QZV_OK);
  std::atomic<int> ran{0};
  ASSERT_EQ(pool->enqueue([&] { return ran.fetch_add(1), QZV_OK; }, "stuck"), QZV_OK);
  ASSERT_TRUE(waitUntil([] { return g_stuckCalls.load() == 1; })) << "the held job never started";
  ASSERT_EQ(pool->enqueue([&] { return ran.fetch_add(10), QZV_OK; }, "quick"), QZV_OK);

  // On a thread of its own: a stop that waits for ever fails the test instead of hanging it.
  std::atomic<bool> stopped{false};
  QzvSt stopSt = QZV_OK;
  std::thread stopper([&] {
    stopSt = pool->stop();
    stopped.store(true);
  });
  const bool returned = waitUntil([&] { return stopped.load(); }, std::chrono::seconds(30));
  if (!returned) g_stuckHolds.store(false);  // lets a stop that waits for the job end, to join its thread
  stopper.join();
  ASSERT_TRUE(returned) << "stop did not return while a job was held running";
  EXPECT_NE(stopSt, QZV_OK);
  EXPECT_EQ(pool->state(), TaskPool::State::Stopped);
  EXPECT_EQ(pool->lastStuckJobs(), std::vector<std::string>{"stuck"});
  EXPECT_EQ(ran.load(), 10);  // the other job ran, the held one not yet
  EXPECT_EQ(pool->runningJobs(), 1u);

  // Started again, new workers run jobs beside the held one.
  ASSERT_EQ(pool->start(1, 0, 20), QZV_OK);
  ASSERT_EQ(pool->enqueue([&] { return ran.fetch_add(100), QZV_OK; }, "after"), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return ran.load() == 110; })) << "a job of the second start never ran";

  g_stuckHolds.store(false);
  ASSERT_TRUE(waitUntil([&] { return ran.load() == 111 && pool->runningJobs() == 0; }))
      << "the released job never ended";
  EXPECT_EQ(pool->stop(), QZV_OK);
  EXPECT_TRUE(pool->lastStuckJobs().empty());
  pool.reset();  // joins the worker left behind
}

namespace {

// Counts the live copies of a closure; a moved-from one does not count.
struct LiveCount {
  std::atomic<int>* live;
  explicit LiveCount(std::atomic<int>* l) : live(l) { live->fetch_add(1); }
  LiveCount(LiveCount&& o) noexcept : live(o.live) { o.live = nullptr; }
  LiveCount(LiveCount const&) = delete;
  ~LiveCount() {
    if (live) live->fetch_sub(1);
  }
};

// Holds the pool's only worker in a job until released.
struct Blocker {
  std::atomic<bool> release{false};
  std::atomic<bool> entered{false};
  [[nodiscard]] QzvSt enqueueInto(TaskPool& pool) {
    return pool.enqueue(
        [this] {
          entered.store(true);
          while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return QZV_OK;
        },
        "blocker");
  }
};

bool onThisThreadsStack(void const* p) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* base = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &base, &size) == 0;
  pthread_attr_destroy(&attr);
  auto const* b = static_cast<char const*>(base);
  auto const* c = static_cast<char const*>(p);
  return known && c >= b && c < b + size;
}

// A job whose closure, moved anywhere but the queuing thread's own stack (that is: into
// the pool's slot, after the pool's state check and before the job is published), holds
// the queuing call there until released.
struct Window {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  std::atomic<int> live{0};
};
struct HeldInSlotMove {
  Window* w;
  explicit HeldInSlotMove(Window* win) : w(win) { w->live.fetch_add(1); }
  HeldInSlotMove(HeldInSlotMove&& o) noexcept : w(std::exchange(o.w, nullptr)) {
    if (onThisThreadsStack(this)) return;
    w->inside.store(true);
    while (!w->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  HeldInSlotMove(HeldInSlotMove const&) = delete;
  ~HeldInSlotMove() {
    if (w) w->live.fetch_sub(1);
  }
  QzvSt operator()() {
    w->runs.fetch_add(1);
    return QZV_OK;
  }
};

bool listed(std::vector<std::string> const& names, std::string const& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Stopping and stopped pools refuse jobs with a report, destroy them at once and never
// run them, not even after a later start; a started pool accepts again.
TEST(TaskPoolStopRace, AStoppingOrStoppedPoolRefusesJobsUntilItStartsAgain) {
  for (bool const duringStop : {true, false}) {
    SCOPED_TRACE(duringStop ? "while stopping" : "once stopped");
    TaskPool pool(8);
    ASSERT_EQ(pool.start(1, 0, 20), QZV_OK);
    Blocker blocker;
    std::thread stopper;
    if (duringStop) {
      ASSERT_EQ(blocker.enqueueInto(pool), QZV_OK);
      ASSERT_TRUE(waitUntil([&] { return blocker.entered.load(); }));
      stopper = std::thread([&] { EXPECT_EQ(pool.stop(), QZV_OK); });
      ASSERT_TRUE(waitUntil([&] { return pool.state() == TaskPool::State::Stopping; }));
    } else {
      ASSERT_EQ(pool.stop(), QZV_OK);
      EXPECT_EQ(pool.state(), TaskPool::State::Stopped);
    }
    std::atomic<int> live{0}, lateRuns{0};
    qzv::test::clearLog();
    EXPECT_EQ(pool.enqueueJob([&lateRuns, c = LiveCount(&live)] { return lateRuns.fetch_add(1), QZV_OK; }, "late"),
              QZV_FAULT);
    EXPECT_TRUE(qzv::test::logContains(duringStop ? "[TaskPool] is stopping: job [late] was not queued"
                                                  : "[TaskPool] is stopped: job [late] was not queued"));
    EXPECT_EQ(live.load(), 0);  // the refused closure is gone already
    EXPECT_EQ(pool.queuedJobs(), 0u);
    {
      // As on the control cycle: a refusal takes no lock, waits for nothing and allocates nothing.
      const qzv::CyclicReportScope cyclic;
      qzv::test::CycleGuard guard;
      EXPECT_EQ(pool.enqueueJob([&lateRuns] { return lateRuns.fetch_add(1), QZV_OK; }, "lateOnTheCycle"), QZV_FAULT);
      qzv::test::CycleCounts counts = guard.counts();
      if (!qzv::test::CycleGuard::supported()) counts.locks = counts.waits = counts.sleeps = counts.io = 0;
      EXPECT_TRUE(counts.clean()) << counts.describe();
    }
    if (duringStop) {
      blocker.release.store(true);
      stopper.join();
    }
    EXPECT_FALSE(listed(pool.lastDroppedJobs(), "late"));
    // Started again, the pool accepts; the refused job stays refused.
    ASSERT_EQ(pool.start(1, 0, 20), QZV_OK);
    std::atomic<int> afterRuns{0};
    EXPECT_EQ(pool.enqueue([&] { return afterRuns.fetch_add(1), QZV_OK; }, "afterRestart"), QZV_OK);
    ASSERT_TRUE(waitUntil([&] { return afterRuns.load() == 1; }));
    EXPECT_EQ(pool.stop(), QZV_OK);
    EXPECT_EQ(lateRuns.load(), 0);
    EXPECT_TRUE(pool.lastDroppedJobs().empty());
  }
}

// A queuing call that found the pool started, and is held after that check until the
// stop has begun, has ended, or the pool has even been started again, takes its job back
// and refuses it: the job never runs, is never listed as dropped, never waits in a slot
// for a later start, and its closure is gone when the call returns.
TEST(TaskPoolStopRace, AQueuingCallOverlappingAStopTakesItsJobBack) {
  enum class Until { StopBegun, Stopped, StartedAgain };
  struct Case {
    char const* what;
    Until until;
  } const cases[] = {
      {"stop begun", Until::StopBegun}, {"stopped", Until::Stopped}, {"started again", Until::StartedAgain}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TaskPool pool(8);
    ASSERT_EQ(pool.start(1, 0, 20), QZV_OK);
    Blocker blocker;  // keeps the stop in its grace period, for the first case
    if (c.until == Until::StopBegun) {
      ASSERT_EQ(blocker.enqueueInto(pool), QZV_OK);
      ASSERT_TRUE(waitUntil([&] { return blocker.entered.load(); }));
    }
    Window window;
    QzvSt queued = QZV_OK;
    qzv::test::clearLog();
    std::thread queuer([&] { queued = pool.enqueueJob(HeldInSlotMove(&window), "held"); });
    ASSERT_TRUE(waitUntil([&] { return window.inside.load(); }));
    std::thread stopper;
    if (c.until == Until::StopBegun) {
      stopper = std::thread([&] { EXPECT_EQ(pool.stop(), QZV_OK); });
      ASSERT_TRUE(waitUntil([&] { return pool.state() == TaskPool::State::Stopping; }));
    } else {
      ASSERT_EQ(pool.stop(), QZV_OK);
      if (c.until == Until::StartedAgain) {
        ASSERT_EQ(pool.start(1, 0, 20), QZV_OK);
      }
    }
    window.release.store(true);
    queuer.join();
    EXPECT_EQ(queued, QZV_FAULT);
    EXPECT_TRUE(qzv::test::logContains("began to stop while job [held] was queued: it was not queued"));
    EXPECT_EQ(window.live.load(), 0);
    if (c.until == Until::StopBegun) {
      blocker.release.store(true);
      stopper.join();
    }
    EXPECT_FALSE(listed(pool.lastDroppedJobs(), "held"));
    // A later job runs on the one worker only after every older job that it could take.
    if (pool.state() != TaskPool::State::Started) {
      ASSERT_EQ(pool.start(1, 0, 20), QZV_OK);
    }
    std::atomic<int> afterRuns{0};
    ASSERT_EQ(pool.enqueue([&] { return afterRuns.fetch_add(1), QZV_OK; }, "after"), QZV_OK);
    ASSERT_TRUE(waitUntil([&] { return afterRuns.load() == 1; }));
    EXPECT_EQ(pool.stop(), QZV_OK);
    EXPECT_EQ(window.runs.load(), 0);
    EXPECT_EQ(pool.queuedJobs(), 0u);
    EXPECT_TRUE(pool.lastDroppedJobs().empty());
  }
}

// Producers queue jobs as fast as they can while a control thread stops the pool and
// starts it again at once, round after round; in two rounds every worker is held so that
// the stop drops what waits. Every job has an identity of its own (its name and its
// record). A job whose queuing was accepted either ran or was listed as dropped, exactly
// once, in a round that its queuing call overlapped (not at a later start); a refused
// job never runs; after the last stop nothing waits in a slot.
namespace {

struct JobRecord {
  // Written by the producer only.
  bool tried = false;
  bool accepted = false;
  std::int16_t roundBefore = 0;
  std::int16_t roundAfter = 0;
  // Written by the job.
  std::atomic<std::int32_t> runs{0};
  std::atomic<std::int32_t> ranRound{-1};
};

}  // namespace

TEST(TaskPoolStopRace, EveryAcceptedJobRunsOrIsListedDroppedInItsOwnRound) {
  constexpr int k_producers = 4;
  constexpr std::uint32_t k_workers = 3;
  constexpr int k_rounds = 100;
  constexpr int k_callsBeforeStop = 200;  // by each producer in a round, before its stop
  constexpr int k_callsPerRound = 3000;   // by each producer at most, so that no round runs away
  constexpr int k_jobsEach = (k_rounds + 1) * k_callsPerRound;
  auto const isDropRound = [](int r) { return r == 25 || r == 75; };
  TaskPool pool(1024);  // room for a round's jobs: queuing calls find a slot and race the stop
  std::vector<std::vector<JobRecord>> records(k_producers);
  for (auto& r : records) r = std::vector<JobRecord>(k_jobsEach);
  std::atomic<int> round{0};
  std::atomic<int> live{0};
  std::atomic<bool> done{false};
  // Per producer: the round it queues in, times k_progressPerRound, plus its calls in that round.
  constexpr long k_progressPerRound = 1000000;
  std::vector<std::atomic<long>> progress(k_producers);
  std::vector<std::atomic<bool>> finished(k_producers);
  for (int p = 0; p < k_producers; ++p) {
    progress[static_cast<std::size_t>(p)].store(0);
    finished[static_cast<std::size_t>(p)].store(false);
  }
  std::atomic<bool> releaseBlockers{false};
  std::atomic<int> blockersIn{0};
  std::vector<std::thread> producers;
  std::thread releaser;
  // Whatever way the test ends, its threads end first.
  struct EndThreads {
    std::function<void()> fn;
    ~EndThreads() { fn(); }
  } const endThreads{[&] {
    done.store(true);
    releaseBlockers.store(true);
    if (releaser.joinable()) releaser.join();
    for (auto& t : producers) {
      if (t.joinable()) t.join();
    }
  }};

  ASSERT_EQ(pool.start(k_workers, 0, 20), QZV_OK);
  for (int p = 0; p < k_producers; ++p) {
    producers.emplace_back([&, p] {
      const qzv::CyclicReportScope cyclic;  // refusals take the rate-limited report path
      const auto pi = static_cast<std::size_t>(p);
      char name[24];
      int refusedInARow = 0;
      int myRound = 0, callsThisRound = 0;
      int i = 0;
      while (i < k_jobsEach && !done.load()) {
        if (const int r = round.load(); r != myRound) {
          myRound = r;
          callsThisRound = 0;
        }
        if (callsThisRound == k_callsPerRound) {  // wait for the next round
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          continue;
        }
        ++callsThisRound;
        JobRecord& rec = records[pi][static_cast<std::size_t>(i)];
        const int n = std::snprintf(name, sizeof name, "s%d:%d", p, i++);
        rec.tried = true;
        rec.roundBefore = static_cast<std::int16_t>(round.load());
        const QzvSt st = pool.enqueueJob(
            [&rec, &round, count = LiveCount(&live)] {
              rec.ranRound.store(round.load());
              rec.runs.fetch_add(1);
              return QZV_OK;
            },
            std::string_view(name, static_cast<std::size_t>(n)));
        rec.roundAfter = static_cast<std::int16_t>(round.load());
        rec.accepted = st == QZV_OK;
        progress[pi].store(myRound * k_progressPerRound + callsThisRound);
        if (rec.accepted) {
          refusedInARow = 0;
        } else {
          // Full, stopping or stopped: try again a moment later, as a cycle would next tick,
          // and less often while the refusals last.
          ++refusedInARow;
          std::this_thread::sleep_for(std::chrono::microseconds(refusedInARow > 100 ? 1000 : 50));
        }
      }
      finished[pi].store(true);
    });
  }

  // Per job: the round of the stop that listed it as dropped.
  std::vector<std::vector<std::int16_t>> droppedIn(k_producers, std::vector<std::int16_t>(k_jobsEach, -1));
  long droppedTwice = 0, foreignDropped = 0, droppedTotal = 0;
  auto collectDropped = [&](int r) {
    for (std::string const& name : pool.lastDroppedJobs()) {
      int p = -1, i = -1;
      if (std::sscanf(name.c_str(), "s%d:%d", &p, &i) != 2 || p < 0 || p >= k_producers || i < 0 || i >= k_jobsEach) {
        if (name != "blocker") ++foreignDropped;
        continue;
      }
      std::int16_t& slot = droppedIn[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)];
      if (slot != -1) ++droppedTwice;
      slot = static_cast<std::int16_t>(r);
      ++droppedTotal;
    }
  };
  // Waits until every producer still running has made `calls` queuing calls in round r.
  auto eachProducerMade = [&](int r, long calls) {
    return waitUntil([&] {
      for (int p = 0; p < k_producers; ++p) {
        const auto pi = static_cast<std::size_t>(p);
        if (!finished[pi].load() && progress[pi].load() < r * k_progressPerRound + calls) return false;
      }
      return true;
    });
  };

  for (int r = 0; r < k_rounds; ++r) {
    // Every producer queues at full speed again before the stop.
    ASSERT_TRUE(eachProducerMade(r, k_callsBeforeStop)) << "round " << r << ": a producer is stuck";
    if (isDropRound(r)) {
      // Every worker held in a job: the queue fills, and the stop drops it after its grace.
      releaseBlockers.store(false);
      blockersIn.store(0);
      for (std::uint32_t w = 0; w < k_workers; ++w) {
        ASSERT_TRUE(waitUntil([&] {
          return pool.enqueueJob(
                     [&] {
                       blockersIn.fetch_add(1);
                       while (!releaseBlockers.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       return QZV_OK;
                     },
                     "blocker") == QZV_OK;
        }));
      }
      ASSERT_TRUE(waitUntil([&] { return blockersIn.load() == static_cast<int>(k_workers); }));
      ASSERT_TRUE(waitUntil([&] { return pool.queuedJobs() >= 16; }));
      // Releases the workers once the stop has emptied the queue (or, if it never does, late).
      releaser = std::thread([&] {
        (void)waitUntil([&] { return pool.queuedJobs() == 0; });
        releaseBlockers.store(true);
      });
    }
    ASSERT_EQ(pool.stop(), QZV_OK);
    if (releaser.joinable()) releaser.join();
    collectDropped(r);
    round.store(r + 1);
    if (r + 1 < k_rounds) {
      ASSERT_EQ(pool.start(k_workers, 0, 20), QZV_OK);  // at once: the producers still queue
    }
  }
  // The pool stays stopped: every producer tries a while more, then they end.
  ASSERT_TRUE(eachProducerMade(k_rounds, 50));
  done.store(true);
  for (auto& t : producers) t.join();

  long accepted = 0, refused = 0, ran = 0, dropped = 0, lost = 0, twice = 0, refusedRan = 0, outOfRound = 0;
  std::string firstFault;
  for (int p = 0; p < k_producers; ++p) {
    for (int i = 0; i < k_jobsEach; ++i) {
      JobRecord const& rec = records[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)];
      if (!rec.tried) break;
      const int runs = rec.runs.load();
      const int dropRound = droppedIn[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)];
      const int drops = dropRound != -1 ? 1 : 0;
      std::string fault;
      if (rec.accepted) {
        ++accepted;
        ran += runs;
        dropped += drops;
        const int where = runs > 0 ? rec.ranRound.load() : dropRound;
        if (runs + drops == 0) {
          ++lost;
          fault = "accepted, neither ran nor listed as dropped";
        } else if (runs + drops > 1) {
          ++twice;
          fault = "accepted, ran " + std::to_string(runs) + " time(s) and dropped " + std::to_string(drops);
        } else if (where < rec.roundBefore || where > rec.roundAfter) {
          ++outOfRound;
          fault = "queued in round " + std::to_string(rec.roundBefore) + ".." + std::to_string(rec.roundAfter) +
                  ", accounted for in round " + std::to_string(where);
        }
      } else {
        ++refused;
        if (runs + drops > 0) {
          ++refusedRan;
          fault = "refused, yet ran " + std::to_string(runs) + " time(s) and dropped " + std::to_string(drops);
        }
      }
      if (!fault.empty() && firstFault.empty()) {
        firstFault = "job s" + std::to_string(p) + ":" + std::to_string(i) + ": " + fault;
      }
    }
  }
  RecordProperty("accepted", static_cast<int>(accepted));
  RecordProperty("ran", static_cast<int>(ran));
  RecordProperty("dropped", static_cast<int>(dropped));
  RecordProperty("refused", static_cast<int>(refused));
  const std::string figures = std::to_string(accepted) + " accepted, " + std::to_string(ran) + " ran, " +
                              std::to_string(dropped) + " listed dropped, " + std::to_string(lost) + " lost, " +
                              std::to_string(twice) + " counted twice, " + std::to_string(outOfRound) +
                              " accounted for in another round; " + std::to_string(refused) + " refused, " +
                              std::to_string(refusedRan) + " of them ran or dropped" +
                              (firstFault.empty() ? std::string() : "; first fault: " + firstFault);
  std::printf("[stop race] %s\n", figures.c_str());
  EXPECT_EQ(lost, 0) << figures;
  EXPECT_EQ(twice, 0) << figures;
  EXPECT_EQ(outOfRound, 0) << figures;
  EXPECT_EQ(refusedRan, 0) << figures;
  EXPECT_EQ(droppedTwice, 0) << figures;
  EXPECT_EQ(foreignDropped, 0) << figures;
  EXPECT_EQ(accepted, ran + dropped) << figures;
  EXPECT_GT(droppedTotal, 0) << "no round dropped a job: the drop path was not exercised";
  EXPECT_GT(refused, 0);
  // Nothing waits in a slot for a later start, and every closure is gone.
  EXPECT_EQ(pool.queuedJobs(), 0u) << figures;
  EXPECT_EQ(live.load(), 0) << figures;
}
