// One MPC path-following step (solve) of the seven-joint model.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "GrampcSolver.h"

using namespace qzv;

namespace {
// Five points, k = 0 to 4, with the sine bending the line through them: joint 0 starts at 0, and
// joint 6 ends at 0.6 + 0.8 + 0.05 sin(11.2), about 1.35.
CubicBSplinePath makePath() {
  std::vector<Eigen::VectorXd> pts;
  for (int k = 0; k < 5; ++k) {
    Eigen::VectorXd p(7);
    for (int j = 0; j < 7; ++j) p[j] = 0.1 * j + 0.2 * k + 0.05 * std::sin(1.3 * k + j);
    pts.push_back(p);
  }
  CubicBSplinePath path;
  (void)path.initialize(pts);
  return path;
}
}  // namespace

// Args: horizon points, gradient iterations. The solver's default horizon is 30 points.
static void BM_MpcSolve7dof(benchmark::State& state) {
  GrampcData d;
  d.timeStep = 0.01;
  d.timeHorizon = 1.0;
  d.stepsHorizon = static_cast<double>(state.range(0));
  d.maxGradientIter = static_cast<int>(state.range(1));
  d.maxLagrangianIter = 1;
  GrampcSolver7dof w;
  if (w.init(d) != QZV_OK) {
    state.SkipWithError("init failed");
    return;
  }
  const CubicBSplinePath path = makePath();
  if (w.setPath(path) != QZV_OK) {
    state.SkipWithError("setPath failed");
    return;
  }
  const Eigen::VectorXd q0 = path.eval_single(0.0, 0);
  std::vector<double> q(q0.data(), q0.data() + 7), qd(7, 0.0), out;
  // The measured state stays at the path start while the solver carries its path progress from one
  // solve to the next, so successive iterations do not solve the same problem.
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.solve(q, qd, out));
    benchmark::DoNotOptimize(out.data());
  }
  // Read after the loop, so it reports the last solve only, not a mean.
  state.counters["gradIter"] = w.lastSolution()->gradIter;
}
BENCHMARK(BM_MpcSolve7dof)->Args({30, 2})->Args({20, 8})->Unit(benchmark::kMicrosecond);
