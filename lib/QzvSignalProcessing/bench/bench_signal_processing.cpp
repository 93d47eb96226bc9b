// Per-call cost of the signal-processing building blocks: the Butterworth step
// of the 1 ms cycle (with its allocation count, which must stay 0), the
// zero-phase filter, the FFT cross-correlation and the Theil-Sen line.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "CrossCorrelation.h"
#include "LpfButterworth.h"
#include "LpfFiltfiltButter.h"
#include "QzvAllocCounter.h"
#include "RobustRegression.h"

namespace {

using Vector6d = Eigen::Matrix<double, 6, 1>;

// Supplies the same slow sine for each tested type, so the scalar, fixed-size and dynamic variants
// filter equal values.
template <typename T>
T makeSample(int k);
template <>
double makeSample<double>(int k) {
  return std::sin(0.01 * k);
}
template <>
Vector6d makeSample<Vector6d>(int k) {
  return Vector6d::Constant(std::sin(0.01 * k));
}
template <>
Eigen::VectorXd makeSample<Eigen::VectorXd>(int k) {
  return Eigen::VectorXd::Constant(7, std::sin(0.01 * k));
}

template <typename T>
void BM_ButterworthStep(benchmark::State& state) {
  // Inputs are generated up front, so the timed loop contains no sine evaluation or vector growth.
  qzv::LpfButterworth<T> filter;
  std::vector<T> inputs;
  for (int k = 0; k < 1024; ++k) inputs.push_back(makeSample<T>(k));
  T out = inputs[0];
  // The two runs before timing warm the filter up: the first sample seeds its history and the
  // second sizes its workspace. Dropping them would move those one-off costs into the measurement.
  if (filter.init(qzv::CutoffFreqType::FREQ_10, static_cast<qzv::FilterOrderType>(state.range(0))) != QZV_OK ||
      filter.run(inputs[0], out) != QZV_OK || filter.run(inputs[1], out) != QZV_OK) {
    state.SkipWithError("filter set-up failed");
    return;
  }
  std::size_t k = 0;
  // Created after set-up and warm-up, so it counts only what happens from the timed loop onwards.
  qzv::test::AllocCounter allocs;
  for (auto _ : state) {
    // The mask wraps the index over the 1024 inputs: 1023 is followed by 1024 & 1023 = 0. It works
    // only while the input count is a power of two.
    if (filter.run(inputs[k++ & 1023u], out) != QZV_OK) {
      state.SkipWithError("filter step failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  // This is the total over all iterations, so even a single allocation in the whole run shows up.
  state.counters["allocs"] = static_cast<double>(allocs.count());
}
BENCHMARK_TEMPLATE(BM_ButterworthStep, double)->Arg(1)->Arg(2);
BENCHMARK_TEMPLATE(BM_ButterworthStep, Vector6d)->Arg(1)->Arg(2);
BENCHMARK_TEMPLATE(BM_ButterworthStep, Eigen::VectorXd)->Arg(1)->Arg(2);

void BM_Filtfilt(benchmark::State& state) {
  qzv::LpfFiltfiltButter<double> filter;
  if (filter.init(qzv::CutoffFreqType::FREQ_2, qzv::SECOND_ORDER) != QZV_OK) {
    state.SkipWithError("filter init failed");
    return;
  }
  std::vector<double> in(static_cast<std::size_t>(state.range(0)));
  // At the 1 kHz rate used in the tests these are about 0.16 Hz and 48 Hz, one on either side of
  // the 2 Hz cut-off.
  for (std::size_t k = 0; k < in.size(); ++k) in[k] = std::sin(0.001 * k) + 0.1 * std::sin(0.3 * k);
  // The output is declared outside the loop, so later iterations can reuse its storage.
  std::vector<double> out;
  for (auto _ : state) {
    if (filter.run(in, out) != QZV_OK) {
      state.SkipWithError("zero-phase filter failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Filtfilt)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_CrossCorrelationFft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> x(n), y(n);
  // The fixed seed gives each run the same data, which keeps timings comparable.
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < n; ++k) {
    x[k] = u(rng);
    y[k] = u(rng);
  }
  qzv::CrossCorrelation<double> cc;
  std::vector<double> out;
  for (auto _ : state) {
    if (cc.calcCrossCorrelation(x, y, n - 1, out) != QZV_OK) {
      state.SkipWithError("cross correlation failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CrossCorrelationFft)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_TheilSen(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> x(n), y(n);
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0.0, 0.1);
  for (int k = 0; k < n; ++k) {
    x[k] = 0.01 * k;
    // Points scatter around the line y = 2x + 1 with a standard deviation of 0.1.
    y[k] = 2.0 * x[k] + 1.0 + noise(rng);
  }
  std::vector<double> coeff;
  for (auto _ : state) {
    // A new object per iteration makes the timing cover construction, setData() and the fit
    // together.
    qzv::TheilSen ts;
    if (ts.setData(x, y) != QZV_OK || ts.getCoeff(&coeff) != QZV_OK) {
      state.SkipWithError("line fit failed");
      break;
    }
    benchmark::DoNotOptimize(coeff.data());
  }
}
// 100 points form 4950 pairs and 1000 points 499500, so the two sizes show how the cost grows.
BENCHMARK(BM_TheilSen)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
