/*
 * Times solve on a random strictly convex problem, once from zero each time and once warm-started
 * under a slowly changing cost. Setup stays outside the timed loops, and the iter counter reports
 * the last solve.
 */
#include "QpAdmm.h"

#include <benchmark/benchmark.h>

namespace {

struct Problem {
  qpadmm::SparseMatrix P, A;
  Eigen::VectorXd q, l, u;
};

Problem makeProblem(int n) {
  Problem p;
  Eigen::MatrixXd M = Eigen::MatrixXd::Random(n, n);
  // M M' is positive semidefinite, and adding the identity makes it strictly convex.
  Eigen::MatrixXd Pd = M * M.transpose() + Eigen::MatrixXd::Identity(n, n);
  p.P = Pd.triangularView<Eigen::Upper>().toDenseMatrix().sparseView();
  p.P.makeCompressed();
  // The identity rows bound each variable to [-1, 1], and the row of ones bounds their sum
  // likewise.
  Eigen::MatrixXd Ad(n + 1, n);
  Ad.topRows(n).setIdentity();
  Ad.row(n).setOnes();
  p.A = Ad.sparseView();
  p.A.makeCompressed();
  p.q = Eigen::VectorXd::LinSpaced(n, -3, 3);
  p.l = -Eigen::VectorXd::Ones(n + 1);
  p.u = Eigen::VectorXd::Ones(n + 1);
  return p;
}

void BM_SolveCold(benchmark::State& state) {
  Problem p = makeProblem(static_cast<int>(state.range(0)));
  qpadmm::Settings s;
  // Without this, later rounds would start from the previous solution.
  s.warm_start = false;
  qpadmm::Solver solver;
  solver.setup(p.P, p.q, p.A, p.l, p.u, s);
  for (auto _ : state) {
    solver.solve();
    benchmark::DoNotOptimize(solver.x().data());
  }
  state.counters["iter"] = solver.info().iter;
}

void BM_SolveWarm(benchmark::State& state) {
  Problem p = makeProblem(static_cast<int>(state.range(0)));
  qpadmm::Solver solver;
  solver.setup(p.P, p.q, p.A, p.l, p.u, qpadmm::Settings{});
  // An untimed first solve supplies the starting iterate.
  solver.solve();
  double k = 0;
  for (auto _ : state) {
    p.q[0] = 0.01 * std::sin(k += 0.1);  // a slowly moving cost as in a control loop
    solver.updateLinCost(p.q);
    solver.solve();
    benchmark::DoNotOptimize(solver.x().data());
  }
  state.counters["iter"] = solver.info().iter;
}

}  // namespace

BENCHMARK(BM_SolveCold)->Arg(1)->Arg(7);
BENCHMARK(BM_SolveWarm)->Arg(1)->Arg(7);
