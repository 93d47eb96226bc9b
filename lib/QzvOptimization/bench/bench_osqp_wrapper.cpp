/*
 * Times qzv::OsqpSolver on a random box-constrained QP with 1 and 7 variables. Both benchmarks
 * build their problem once, before the timed loop, so setup cost stays out of the figures. The
 * cold one repeats an identical solve, while the warm one changes the problem between solves.
 */
#include "OsqpWrapper.h"

#include <benchmark/benchmark.h>

#include <Eigen/Dense>

namespace {

qzv::OsqpInstance makeInstance(int n) {
  Eigen::MatrixXd M = Eigen::MatrixXd::Random(n, n);
  // M * M^T has no negative eigenvalue, so adding the identity lifts each to at least 1 and keeps
  // the QP strictly convex for whatever Random returns.
  Eigen::MatrixXd P = M * M.transpose() + Eigen::MatrixXd::Identity(n, n);
  qzv::OsqpInstance inst;
  inst.objectiveMatrix = P.sparseView();
  inst.objectiveMatrix.makeCompressed();
  inst.objectiveVector = Eigen::VectorXd::LinSpaced(n, -2, 2);
  Eigen::MatrixXd A = Eigen::MatrixXd::Identity(n, n);
  inst.constraintMatrix = A.sparseView();
  inst.constraintMatrix.makeCompressed();
  inst.lowerBounds = -Eigen::VectorXd::Ones(n);
  inst.upperBounds = Eigen::VectorXd::Ones(n);
  return inst;
}

// Cold: every solve starts from zero.
void BM_WrapperSolveCold(benchmark::State& state) {
  qzv::OsqpSettings settings;
  settings.verbose = false;
  settings.warm_start = false;
  qzv::OsqpSolver solver;
  if (solver.init(makeInstance(static_cast<int>(state.range(0))), settings) != QZV_OK)
    state.SkipWithError("cannot set up the solver");
  for (auto _ : state) {
    if (solver.solve() != qzv::OsqpExitCode::kOptimal) {
      state.SkipWithError("the solve failed");
      // SkipWithError does not leave a range-for loop by itself, so the break is needed.
      break;
    }
  }
}

// Warm: a control-cycle pattern, new cost and bounds then a warm-started solve.
void BM_WrapperSolveWarm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  qzv::OsqpInstance inst = makeInstance(n);
  qzv::OsqpSettings settings;
  settings.verbose = false;
  qzv::OsqpSolver solver;
  if (solver.init(inst, settings) != QZV_OK || solver.solve() != qzv::OsqpExitCode::kOptimal)
    state.SkipWithError("cannot set up the solver");
  double k = 0;
  for (auto _ : state) {
    // Only the first cost entry moves, by at most 0.01 from zero, so successive optima stay close
    // and the previous solution is a useful start.
    inst.objectiveVector[0] = 0.01 * std::sin(k += 0.1);
    if (solver.setObjectiveVector(inst.objectiveVector) != QZV_OK ||
        solver.setBounds(inst.lowerBounds, inst.upperBounds) != QZV_OK ||
        solver.solve() != qzv::OsqpExitCode::kOptimal) {
      state.SkipWithError("the cycle's update or solve failed");
      break;
    }
  }
}

}  // namespace

BENCHMARK(BM_WrapperSolveCold)->Arg(1)->Arg(7);
BENCHMARK(BM_WrapperSolveWarm)->Arg(1)->Arg(7);
