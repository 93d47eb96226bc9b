#include <benchmark/benchmark.h>

#include "QuinticSplineCurve.h"
#include "QzvSplineDefs.h"

using namespace qzv;

static void BM_PolynomialCurveSampleSevenAxes(benchmark::State& st) {
  PolynomialSplineCurve p;
  p.init(Eigen::MatrixXd::Random(8, 7), 0.0, 2.0);
  QzvTrajectoryState out;
  double t = 0;
  for (auto _ : st) {
    p.sample(t, &out);
    t = (t > 2.0) ? 0.0 : t + 0.001;
    benchmark::DoNotOptimize(out.position.data());
  }
}
BENCHMARK(BM_PolynomialCurveSampleSevenAxes);
