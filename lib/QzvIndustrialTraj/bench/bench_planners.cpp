// Look-ahead planners and the minimum-snap solver: one control-cycle step of a
// composed planner, the look-ahead of a 20-move composed path, and minimum-snap
// solves for 3, 5 and 10 waypoints.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ComposedTrajectoryPlanner.h"
#include "MinimumSnapSolver.h"
#include "QzvLogger.h"
#include "QzvSingleton.h"

using namespace qzv;
using Eigen::Quaterniond;
using Eigen::Vector3d;

namespace {

Quaterniond rotZ(double rad) { return Quaterniond(Eigen::AngleAxisd(rad, Vector3d::UnitZ())); }

// Twenty moves of a zigzag, alternately lines and arcs, every corner blended;
// false when the planner refuses one.
bool addTwentyMoves(ComposedTrajectoryPlanner& p) {
  Vector3d at = Vector3d::Zero();
  for (int i = 0; i < 20; ++i) {
    const Vector3d to = at + Vector3d(0.1, (i % 2) ? -0.05 : 0.05, 0.0);
    const Quaterniond q0 = rotZ(0.05 * i), q1 = rotZ(0.05 * (i + 1));
    const ZoneLevel zone = i == 19 ? ZoneLevel::ZFine : ZoneLevel::Z10;
    QzvSt added = QZV_OK;
    if (i % 2) {
      const Vector3d mid = 0.5 * (at + to) + Vector3d(0.0, 0.0, 0.02);
      added = p.addArc(at, mid, to, q0, q0, q1, 0.2, 1.0, zone, Vector6d::Zero());
    } else {
      added = p.addLine(at, to, q0, q1, 0.2, 1.0, zone, Vector6d::Zero());
    }
    if (added != QZV_OK) return false;
    at = to;
  }
  return true;
}

// The planned path, or nothing when planning fails.
std::unique_ptr<ComposedTrajectoryPlanner> preparedPlanner() {
  auto p = std::make_unique<ComposedTrajectoryPlanner>();
  if (p->reset() != QZV_OK) return nullptr;
  p->enableDivide(false);
  if (p->setMaxLookAheadNumber(200) != QZV_OK || !addTwentyMoves(*p)) return nullptr;
  // The whole path fits in the window: returns once planned.
  if (p->finish(false) != QZV_OK) return nullptr;
  return p;
}

// The look-ahead of a 20-move composed path: geometry, blocks and every
// iteration of the look-ahead, without the loop's 1 ms pacing.
void BM_ComposedLookAheadTwentyMoves(benchmark::State& st) {
  Singleton<QzvLogger>::instance();
  for (auto _ : st) {
    ComposedTrajectoryPlanner p;
    bool ok = p.reset() == QZV_OK;
    p.enableDivide(false);
    ok = ok && p.setMaxLookAheadNumber(20) == QZV_OK && addTwentyMoves(p) && p.processGeometry() == QZV_OK &&
         p.initializeBlocks() == QZV_OK && p.initializeLookAheadWindow(p.headBlock) == QZV_OK;
    while (ok && !p.isLookAheadFinished()) ok = p.runLookAhead() == QZV_OK;
    if (!ok) {
      st.SkipWithError("the look-ahead of the path failed");
      break;
    }
    benchmark::DoNotOptimize(p.getTotalDuration());
  }
}
BENCHMARK(BM_ComposedLookAheadTwentyMoves)->Unit(benchmark::kMicrosecond);

// One control-cycle step of a planned composed path (lines, arcs, blends).
void BM_ComposedPlannerStep(benchmark::State& st) {
  Singleton<QzvLogger>::instance();
  auto p = preparedPlanner();
  if (!p) st.SkipWithError("cannot plan the path");
  Vector3d pos;
  Quaterniond q;
  Vector6d v, a, w;
  for (auto _ : st) {
    if (p->endReached) {
      st.PauseTiming();
      p = preparedPlanner();
      st.ResumeTiming();
      if (!p) {
        st.SkipWithError("cannot plan the path");
        break;
      }
    }
    if (p->step(&pos, &q, &v, &a, &w, 1.0) != QZV_OK) {
      st.SkipWithError("step failed");
      break;
    }
    benchmark::DoNotOptimize(pos.data());
  }
}
BENCHMARK(BM_ComposedPlannerStep);

void BM_MinimumSnapSolve(benchmark::State& st) {
  Singleton<QzvLogger>::instance();
  const int n = static_cast<int>(st.range(0));
  std::vector<Eigen::VectorXd> wp;
  for (int i = 0; i < n; ++i) {
    Eigen::VectorXd x(4);
    x << 0.5 * i, std::sin(0.7 * i), 0.1 * (i % 3), 0.2 * i;
    wp.push_back(x);
  }
  const Eigen::VectorXd z = Eigen::VectorXd::Zero(4);
  MinimumSnapSolver s;
  for (auto _ : st) {
    if (s.solve(wp, z, z, z, z, z, z, 2.0 * n, 7) != QZV_OK) {
      st.SkipWithError("the solve failed");
      break;
    }
  }
}
BENCHMARK(BM_MinimumSnapSolve)->Arg(3)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
