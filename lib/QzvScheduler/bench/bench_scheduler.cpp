// Scheduler wake-up latency and tick jitter at a 1 ms period, and task-pool
// enqueue latency from a periodic task. Each benchmark iteration is one tick;
// the distributions are reported as counters (microseconds).
#include <stdexcept>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <vector>

#include "QzvScheduler.h"
#include "QzvTaskPool.h"

namespace {

struct Samples {
  explicit Samples(std::size_t n) { v.reserve(n); }
  void add(double us) {
    if (v.size() < v.capacity()) v.push_back(us);
  }
  void report(benchmark::State& state, char const* name) {
    if (v.empty()) return;
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    auto pick = [&](double q) { return s[static_cast<std::size_t>(q * static_cast<double>(s.size() - 1))]; };
    state.counters[std::string(name) + "_p50_us"] = pick(0.5);
    state.counters[std::string(name) + "_p99_us"] = pick(0.99);
    state.counters[std::string(name) + "_max_us"] = s.back();
  }
  std::vector<double> v;
};

// Waits until `counter` passes `target`.
void waitFor(std::atomic<long> const& counter, long target) {
  while (counter.load(std::memory_order_acquire) < target) qzv::LoopTimer::usleep(50);
}

}  // namespace


// The set-up steps of a benchmark must succeed; a failure ends the program visibly.
static void must(QzvSt st) {
  if (st != QZV_OK) throw std::runtime_error("scheduler benchmark set-up failed");
}

// Starts the scheduler, lets each iteration wait for one more run of its task
// (counted in runs), then stops and uninitialises it.
static void runEachIteration(benchmark::State& state, qzv::Scheduler& sched, std::atomic<long> const& runs) {
  must(sched.start(false));
  long seen = runs.load();
  for (auto _ : state) {
    waitFor(runs, ++seen);
  }
  must(sched.stop());
  must(sched.uninit());
}

static void BM_SchedulerWakeLatency1ms(benchmark::State& state) {
  qzv::PosixThread::setRealtimeEnabled(state.range(0) != 0);
  qzv::Scheduler sched;
  must(sched.init(qzv::Scheduler::Attr{state.range(0) != 0 ? 48 : 0, -1}, 1));
  Samples latency(100000), jitter(100000);
  std::atomic<long> runs{0};
  qzv::SchedTask* self = nullptr;
  double lastWake = 0.0;
  auto task = sched.addTask(
      [&] {
        double wake = self->latency().m_wakeTime;
        latency.add(self->latency().m_latency * 1e6);
        if (lastWake > 0.0) jitter.add(std::fabs((wake - lastWake) * 1e6 - 1000.0));
        lastWake = wake;
        runs.fetch_add(1, std::memory_order_release);
        return QZV_OK;
      },
      qzv::PosixThread::Attr{"bench", state.range(0) != 0 ? 45 : 0, -1}, 1);
  self = task.get();
  runEachIteration(state, sched, runs);
  latency.report(state, "latency");
  jitter.report(state, "jitter");
  qzv::PosixThread::setRealtimeEnabled(true);
}
// Argument: 1 runs the timer and the task at FIFO priority (needs the right to do so).
BENCHMARK(BM_SchedulerWakeLatency1ms)->Arg(0)->Arg(1)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);

static void BM_TaskPoolEnqueueFromPeriodicTask(benchmark::State& state) {
  qzv::PosixThread::setRealtimeEnabled(false);
  qzv::TaskPool pool;
  must(pool.start(5, 1, 20));
  qzv::Scheduler sched;
  must(sched.init(qzv::Scheduler::Attr{0, -1}, 1));
  Samples enqueue(100000);
  std::atomic<long> runs{0};
  std::atomic<long> jobs{0};
  sched.addTask(
      [&] {
        double t0 = qzv::_Clock_CurrentTime();
        const QzvSt st = pool.enqueue([&jobs] { return jobs.fetch_add(1), QZV_OK; },
                                      qzv::PosixThread::Attr{"benchJob", 1, -1});
        enqueue.add((qzv::_Clock_CurrentTime() - t0) * 1e6);
        if (st != QZV_OK) return st;  // ends the producer task; the benchmark then sees no progress
        runs.fetch_add(1, std::memory_order_release);
        return QZV_OK;
      },
      qzv::PosixThread::Attr{"producer", 0, -1}, 1);
  runEachIteration(state, sched, runs);
  must(pool.stop());
  enqueue.report(state, "enqueue");
  state.counters["jobs_run"] = static_cast<double>(jobs.load());
  qzv::PosixThread::setRealtimeEnabled(true);
}
BENCHMARK(BM_TaskPoolEnqueueFromPeriodicTask)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The cost of one enqueueJob call as the control cycle makes it, while five
// workers take jobs; with several threads queuing at once (Threads). The queue
// is kept from filling up between calls (outside the measured time), so every
// call queues. Per-call distribution as counters, microseconds.
static qzv::TaskPool* g_enqueuePool = nullptr;
static std::atomic<long> g_enqueueRan{0};
static void BM_TaskPoolEnqueueJob(benchmark::State& state) {
  if (state.thread_index() == 0) {
    qzv::PosixThread::setRealtimeEnabled(false);
    g_enqueuePool = new qzv::TaskPool();
    must(g_enqueuePool->start(5, 1, 20));
  }
  const qzv::CyclicReportScope cyclic;  // as on the control thread
  Samples enqueue(200000);
  long refused = 0;
  for (auto _ : state) {
    qzv::TaskPool& pool = *g_enqueuePool;
    const auto t0 = std::chrono::steady_clock::now();
    const QzvSt st = pool.enqueueJob([] { return g_enqueueRan.fetch_add(1, std::memory_order_relaxed), QZV_OK; },
                                     "benchJob", 1);
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    enqueue.add(s * 1e6);
    if (st != QZV_OK) ++refused;
    if (pool.queuedJobs() > 64) {
      while (pool.queuedJobs() > 8) std::this_thread::yield();
    }
  }
  if (state.thread_index() == 0) {
    enqueue.report(state, "enqueue");
    state.counters["refused"] = static_cast<double>(refused);
  }
  if (state.thread_index() == 0) {
    must(g_enqueuePool->stop());
    delete g_enqueuePool;
    g_enqueuePool = nullptr;
    qzv::PosixThread::setRealtimeEnabled(true);
  }
}
BENCHMARK(BM_TaskPoolEnqueueJob)->Threads(1)->Threads(4)->UseManualTime()->Unit(benchmark::kMicrosecond);

static void BM_SchedulerTick(benchmark::State& state) {
  qzv::PosixThread::setRealtimeEnabled(false);
  qzv::Scheduler sched;
  must(sched.init(qzv::Scheduler::Attr{0, -1}));
  for (int i = 0; i < 6; ++i) sched.addTask([] { return QZV_OK; }, std::string("t").append(std::to_string(i)), 1000);
  must(sched.start(false));
  auto timer = sched.timer();
  for (auto _ : state) {
    if (timer->onTimerSignal() != QZV_OK) {
      state.SkipWithError("tick failed");
      break;
    }
  }
  must(sched.uninit());
  qzv::PosixThread::setRealtimeEnabled(true);
}
BENCHMARK(BM_SchedulerTick);
