// Feed-rate optimiser: one window of both linear-program stages for the
// seven-joint arm, and the whole pipeline on a 20-line curve file.
#include <benchmark/benchmark.h>

#include "CurveProcessor.h"
#include "FeedTestArm.h"
#include "QzvLogger.h"
#include "QzvTrajectoryOptimizer.h"

namespace {

using namespace qzv;

void setUp(QzvTrajectoryOptimizer* opt) {
  QzvRobotData d = test::feedArmData("rbdl", 1000.0);
  // Jerk limits high enough for the corner blends of the curve file.
  d.trajectory_opt_config.maxJntJerk = Eigen::VectorXd::Constant(7, 2000.0);
  if (opt->init(d) != QZV_OK) std::abort();
}

// A window of "horizon_size" pieces split from one joint-space line, entered at
// a feasible speed and left at rest.
void BM_WindowBothStages(benchmark::State& state) {
  QzvTrajectoryOptimizer opt;
  setUp(&opt);
  Eigen::VectorXd q0(7), q1(7);
  q0 << 0.1, 0.4, -0.2, -1.4, 0.3, 1.1, 0.2;
  q1 = q0 + (Eigen::VectorXd(7) << 0.4, -0.2, 0.1, 0.2, 0.3, -0.1, 0.2).finished();
  CurvePiece line;
  line.m_curveType = k_curveLinearJoint;
  line.m_endPtType = k_endPtNone;
  line.m_startPt = q0;
  line.m_endPt = q1;
  std::vector<CurvePiece> window;
  const int d = opt.m_cfg.horizonSize;
  for (int i = 0; i < d; ++i) {
    CurvePiece part;
    (void)_CutCurve(line, double(i) / d, double(i + 1) / d, &part);  // fails only for a null target
    window.push_back(part);
  }
  const Eigen::VectorXd vs = 0.1 * (q1 - q0), zero = Eigen::VectorXd::Zero(7);
  for (auto _ : state) {
    LPSolverState st = LP_NOT_SOLVED;
    if (opt.solveLP(vs, zero, zero, zero, window, &st) != QZV_OK || st != LP_SOLVED) {
      state.SkipWithError("window not solved");
      break;
    }
    benchmark::DoNotOptimize(opt.m_solution.data());
  }
  state.counters["rows"] = static_cast<double>(opt.m_aIneqAll.rows() + opt.m_aEq.rows());
}
BENCHMARK(BM_WindowBothStages)->Unit(benchmark::kMillisecond);

void BM_FullRun20Lines(benchmark::State& state) {
  QzvTrajectoryOptimizer opt;
  setUp(&opt);
  Eigen::VectorXd start(7);
  start << 0, 20, 0, -80, 0, 60, 0;
  if (opt.setStartPosition(start * (M_PI / 180.0)) != QZV_OK ||
      opt.setSourceFile(QZV_FEED_BENCH_DIR "/curves20.txt", 0) != QZV_OK) {
    state.SkipWithError("optimiser set-up failed");
    return;
  }
  _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_WARN);
  for (auto _ : state) {
    if (opt.start() != QZV_OK) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(opt.m_qOptimized.data());
  }
  state.counters["pieces"] = static_cast<double>(opt.m_qOptimized.size());
}
BENCHMARK(BM_FullRun20Lines)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
