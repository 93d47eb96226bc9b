// Cost of posting one event from a sending thread off the cycle (the monitor), and
// of a post from the control cycle.
#include <benchmark/benchmark.h>

#include <atomic>

#include "QzvEventQueue.h"
#include "QzvPosixThread.h"

static void BM_EventEnqueue(benchmark::State& state) {
  qzv::PosixThread::setRealtimeEnabled(false);
  qzv::QzvEventQueue q;
  std::atomic<long> handled{0};
  const QzvSt added = q.addListener("LOG_BRAKE_STATE", [&](std::shared_ptr<qzv::QzvEvent> const&) {
    handled.fetch_add(1, std::memory_order_relaxed);
    return QZV_OK;
  });
  if (added != QZV_OK || q.start(false) != QZV_OK) {
    state.SkipWithError("the queue cannot be set up");
    return;
  }
  auto event = std::make_shared<qzv::QzvEvent>("brake");
  std::string const id = "LOG_BRAKE_STATE";
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.enqueue(id, event));
  }
  if (q.stop() != QZV_OK) state.SkipWithError("the queue did not stop");
  state.counters["handled"] = static_cast<double>(handled.load());
}
BENCHMARK(BM_EventEnqueue);

// Cost of one post from the control cycle, the loop handing the objects back
// meanwhile (a post that finds none free is dropped and counted).
static void BM_CyclePost(benchmark::State& state) {
  qzv::PosixThread::setRealtimeEnabled(false);
  qzv::QzvEventQueue q;
  std::atomic<long> handled{0};
  const QzvSt added = q.addListener("SAVE_GLOBAL_VARS", [&](std::shared_ptr<qzv::QzvEvent> const&) {
    handled.fetch_add(1, std::memory_order_relaxed);
    return QZV_OK;
  });
  auto post = q.addCyclePost("SAVE_GLOBAL_VARS", [] { return std::make_shared<qzv::QzvEvent>("save"); });
  if (added != QZV_OK || post == nullptr || q.start(false) != QZV_OK) {
    state.SkipWithError("the queue cannot be set up");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(post->post());
  }
  if (q.stop() != QZV_OK) state.SkipWithError("the queue did not stop");
  state.counters["handled"] = static_cast<double>(handled.load());
  state.counters["dropped"] = static_cast<double>(post->dropped());
}
BENCHMARK(BM_CyclePost);
