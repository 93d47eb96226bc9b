// History inserts per second: values queued with addValue until the pool has
// written them all (one transaction per row).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "QzvPosixThread.h"
#include "QzvTaskPool.h"
#include "QzvTestTmp.h"
#include "SqlDB.h"

namespace {

void BM_HistoryInsert(benchmark::State& state) {
  qzv::PosixThread::setRealtimeEnabled(false);
  std::string const dir = qzv::test::makeTempDir("bench_history");
  qzv::TaskPool pool;
  (void)pool.start(5, 0, 20);
  {
    // The inner scope destroys db before the pool stops and the folder is removed.
    qzv::SqlDB db(dir + "/QzvHistory.db", pool);
    (void)db.createTable("TorqueSensor");
    std::string const value(200, 'v');
    std::int64_t rows = 0;
    for (auto _ : state) {
      // Each iteration queues 64 rows, then waits until none is pending, so the writes are timed
      // along with the queuing.
      for (int i = 0; i < 64; ++i) {
        if (db.addValue("TorqueSensor", value) != QZV_OK) state.SkipWithError("insert refused");
      }
      while (db.pendingInserts() > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      rows += 64;
    }
    state.counters["inserts/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    // Failed inserts stop being pending too, so an empty queue alone does not prove the rows were
    // written.
    if (db.failedInserts() != 0) state.SkipWithError("inserts failed");
  }
  (void)pool.stop();
  std::filesystem::remove_all(dir);
}
// Wall time, because pool threads do the writing and the benchmark thread's CPU time would miss
// it.
BENCHMARK(BM_HistoryInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
