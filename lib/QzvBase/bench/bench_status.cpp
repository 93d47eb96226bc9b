// Cost of the reporting paths that run inside the control cycle.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "QzvExcerpt.h"
#include "QzvStatus.h"
#include "QzvTimeUtilities.h"
#include "QzvTimer.h"

namespace {

// A timed-loop message in the cycles where none is due: the clock read and the
// window test only, nothing formatted or allocated.
void BM_IntervalMsgNotDue(benchmark::State& state) {
  const std::uint32_t rate = 1000;
  const double interval = 1e6;
  const std::string text = "joint limit";
  int joint = 3;
  for (auto _ : state) {
    _QZV_INTERVAL_WARNING(rate, interval, "joint {} {}", joint, text);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IntervalMsgNotDue);

// The window decision alone, without the clock read.
void BM_IntervalMsgWindowTest(benchmark::State& state) {
  std::int64_t now = 1'700'000'000'000'000LL;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qzv::detail::intervalMsgDueAt(now, 1000, 1.0));
    now += 1000;
  }
}
BENCHMARK(BM_IntervalMsgWindowTest);

// The text of a refusal that quotes a peer's 2 MB camera id, as a report formats
// it on the cyclic path (into its fixed buffer) and off it (into a string): the
// id whole, and an excerpt of it.
const std::string& hugeCameraId() {
  static const std::string id = "CAMID_0" + std::string(2u << 20, '0');
  return id;
}
template <bool UseExcerpt>
void BM_RefusalTextCyclic(benchmark::State& state) {
  const std::string& id = hugeCameraId();
  char text[qzv::detail::k_cyclicReportChars];
  for (auto _ : state) {
    const char* format = "the calibration result is for camera [{:s}] of type {:d}";
    const std::size_t n = UseExcerpt ? qzv::detail::formatReportInto(text, sizeof text, "", format, qzv::excerpt(id), 1)
                                  : qzv::detail::formatReportInto(text, sizeof text, "", format, id, 1);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_TEMPLATE(BM_RefusalTextCyclic, false)->Name("BM_RefusalTextCyclic/whole");
BENCHMARK_TEMPLATE(BM_RefusalTextCyclic, true)->Name("BM_RefusalTextCyclic/excerpt");

template <bool UseExcerpt>
void BM_RefusalTextOffCycle(benchmark::State& state) {
  const std::string& id = hugeCameraId();
  for (auto _ : state) {
    const char* format = "the calibration result is for camera [{:s}] of type {:d}";
    std::string t = UseExcerpt ? qzv::detail::formatReport("", format, qzv::excerpt(id), 1)
                            : qzv::detail::formatReport("", format, id, 1);
    benchmark::DoNotOptimize(t.data());
  }
}
BENCHMARK_TEMPLATE(BM_RefusalTextOffCycle, false)->Name("BM_RefusalTextOffCycle/whole");
BENCHMARK_TEMPLATE(BM_RefusalTextOffCycle, true)->Name("BM_RefusalTextOffCycle/excerpt");

void BM_ClockCurrentTime(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qzv::_Clock_CurrentTime());
}
BENCHMARK(BM_ClockCurrentTime);

void BM_TimeStatisticsUpdate(benchmark::State& state) {
  qzv::QzvTimeStatistics stats("tick");
  double v = 0.0;
  for (auto _ : state) {
    stats.setCurAndCalc(v);
    v += 0.001;
    benchmark::DoNotOptimize(stats.m_avg);
  }
}
BENCHMARK(BM_TimeStatisticsUpdate);

void BM_TimerStartStop(benchmark::State& state) {
  qzv::QzvTimer timer;
  for (auto _ : state) {
    timer.start();
    timer.stop();
    benchmark::DoNotOptimize(timer.m_lastTime);
  }
}
BENCHMARK(BM_TimerStartStop);

}  // namespace
