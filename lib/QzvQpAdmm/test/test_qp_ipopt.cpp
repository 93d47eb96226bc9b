// The ADMM solver against Ipopt (interior point) on random strictly convex
// QPs of the size the control tasks use.
#ifdef QZV_QP_HAVE_IPOPT
#include "QpAdmm.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <IpStdCInterface.h>
#include <random>

namespace {

// Draws random convex quadratic programs, solves each with Ipopt and with the ADMM solver, and
// requires the two minimisers to agree. One dense problem record feeds both sides: Ipopt reaches
// it through the user-data pointer handed to the evaluation callbacks, while the ADMM solver gets
// sparse copies. Ipopt runs first, since its answer is the reference for the comparison.
struct Qp {
  Eigen::MatrixXd P, A;
  Eigen::VectorXd q, l, u;
};

Bool evalF(Index n, Number* x, Bool, Number* obj, UserDataPtr d) {
  const Qp& qp = *static_cast<Qp*>(d);
  Eigen::Map<Eigen::VectorXd> xv(x, n);
  *obj = 0.5 * xv.dot(qp.P * xv) + qp.q.dot(xv);
  return 1;
}
Bool evalGradF(Index n, Number* x, Bool, Number* g, UserDataPtr d) {
  const Qp& qp = *static_cast<Qp*>(d);
  Eigen::Map<Eigen::VectorXd>(g, n) = qp.P * Eigen::Map<Eigen::VectorXd>(x, n) + qp.q;
  return 1;
}
Bool evalG(Index n, Number* x, Bool, Index m, Number* g, UserDataPtr d) {
  const Qp& qp = *static_cast<Qp*>(d);
  Eigen::Map<Eigen::VectorXd>(g, m) = qp.A * Eigen::Map<Eigen::VectorXd>(x, n);
  return 1;
}
// Ipopt first calls this with null values to get the sparsity pattern, later with arrays to fill.
// Both passes must walk the entries in the same row-major order: with n = 7, entry (1, 2) is k = 9
// each time.
Bool evalJacG(Index n, Number*, Bool, Index m, Index, Index* iRow, Index* jCol, Number* values, UserDataPtr d) {
  const Qp& qp = *static_cast<Qp*>(d);
  int k = 0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j, ++k) {
      if (values)
        values[k] = qp.A(i, j);
      else
        iRow[k] = i, jCol[k] = j;
    }
  return 1;
}
// Only the lower triangle is supplied, as Ipopt expects for a symmetric Hessian. The constraints
// are linear, so their multipliers add nothing and are ignored.
Bool evalH(Index n, Number*, Bool, Number objFactor, Index, Number*, Bool, Index, Index* iRow, Index* jCol,
           Number* values, UserDataPtr d) {
  const Qp& qp = *static_cast<Qp*>(d);
  int k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      if (values)
        values[k] = objFactor * qp.P(i, j);
      else
        iRow[k] = i, jCol[k] = j;
    }
  return 1;
}

bool solveWithIpopt(Qp& qp, Eigen::VectorXd& x) {
  const int n = qp.P.rows(), m = qp.A.rows();
  // Ipopt's default settings treat bounds of magnitude 1e19 as infinite, so the variables are
  // free.
  Eigen::VectorXd xl = Eigen::VectorXd::Constant(n, -1e19), xu = Eigen::VectorXd::Constant(n, 1e19);
  // The nonzero counts must match what the callbacks write: 70 and 28 for n = 7, m = 10. The 0
  // after them selects zero-based indices.
  IpoptProblem prob = CreateIpoptProblem(n, xl.data(), xu.data(), m, qp.l.data(), qp.u.data(), n * m,
                                         n * (n + 1) / 2, 0, evalF, evalG, evalGradF, evalJacG, evalH);
  AddIpoptIntOption(prob, const_cast<char*>("print_level"), 0);
  AddIpoptNumOption(prob, const_cast<char*>("tol"), 1e-10);
  AddIpoptStrOption(prob, const_cast<char*>("sb"), const_cast<char*>("yes"));
  x = Eigen::VectorXd::Zero(n);
  Eigen::VectorXd g(m);
  double obj = 0;
  const ApplicationReturnStatus st = IpoptSolve(prob, x.data(), g.data(), &obj, nullptr, nullptr, nullptr, &qp);
  FreeIpoptProblem(prob);
  return st == Solve_Succeeded || st == Solved_To_Acceptable_Level;
}

}  // namespace

TEST(QpAdmmAgainstIpopt, RandomSevenVariableProblems) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> U(-1, 1);
  for (int trial = 0; trial < 12; ++trial) {
    const int n = 7, m = 10;
    Qp qp;
    Eigen::MatrixXd M(n, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) M(i, j) = U(rng);
    // The added diagonal keeps the eigenvalues at about 0.05 or more, so the minimiser is unique
    // and comparing x is meaningful.
    qp.P = M * M.transpose() + 0.05 * Eigen::MatrixXd::Identity(n, n);
    qp.q.resize(n);
    for (int i = 0; i < n; ++i) qp.q[i] = 5 * U(rng);
    qp.A.resize(m, n);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) qp.A(i, j) = U(rng);
    // Bounds around a known feasible point, one equality row.
    Eigen::VectorXd x0(n);
    for (int i = 0; i < n; ++i) x0[i] = U(rng);
    const Eigen::VectorXd ax0 = qp.A * x0;
    qp.l.resize(m);
    qp.u.resize(m);
    for (int i = 0; i < m; ++i) {
      qp.l[i] = ax0[i] - 0.3 * std::fabs(U(rng));
      qp.u[i] = ax0[i] + 0.3 * std::fabs(U(rng));
    }
    // x0 still satisfies this row, so the problem stays feasible.
    qp.l[0] = qp.u[0] = ax0[0];

    Eigen::VectorXd ref;
    ASSERT_TRUE(solveWithIpopt(qp, ref)) << trial;
    qpadmm::Settings s;
    s.eps_abs = 1e-9;
    s.eps_rel = 1e-9;
    s.max_iter = 50000;
    // Odd trials run with polishing, even ones without.
    s.polish = trial % 2 == 1;
    qpadmm::Solver solver;
    // The solver is given just the upper triangle of P.
    qpadmm::SparseMatrix P = qp.P.triangularView<Eigen::Upper>().toDenseMatrix().sparseView();
    qpadmm::SparseMatrix A = qp.A.sparseView();
    P.makeCompressed();
    A.makeCompressed();
    ASSERT_EQ(solver.setup(P, qp.q, A, qp.l, qp.u, s), qpadmm::SetupError::None);
    solver.solve();
    ASSERT_EQ(solver.info().status, qpadmm::Status::Solved) << trial;
    EXPECT_LT((solver.x() - ref).cwiseAbs().maxCoeff(), 1e-5) << trial;
  }
}
#endif
