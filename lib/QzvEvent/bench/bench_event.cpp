// Cost of posting one event from a sending thread (the monitor or control task).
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
