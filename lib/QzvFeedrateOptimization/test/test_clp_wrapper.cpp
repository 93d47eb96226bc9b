// The dense LP wrapper over Clp: worked programs, an infeasible one, refused
// calls, and random small programs against brute-force vertex enumeration.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include <Eigen/Dense>

#include "ClpSolverWrapper.h"

namespace qzv {
namespace {

TEST(ClpSolverWrapper, WorkedPrograms) {
  ClpSolverWrapper w;
  Eigen::VectorXd x;
  // Only x = 0 is feasible.
  {
    Eigen::MatrixXd c = Eigen::MatrixXd::Constant(1, 3, -1.0);
    Eigen::MatrixXd aEq = Eigen::MatrixXd::Identity(3, 3);
    EXPECT_EQ(w.solve(c, Eigen::MatrixXd(0, 3), Eigen::VectorXd(0), aEq, Eigen::VectorXd::Zero(3), &x), 0);
    EXPECT_LT(x.norm(), 1e-9);
  }
  // max x1 + x2 subject to x1 + x2 <= 1.
  {
    Eigen::MatrixXd c = Eigen::MatrixXd::Constant(1, 2, -1.0);
    Eigen::MatrixXd a(1, 2);
    a << 1, 1;
    EXPECT_EQ(w.solve(c, a, Eigen::VectorXd::Ones(1), Eigen::MatrixXd(0, 2), Eigen::VectorXd(0), &x), 0);
    EXPECT_NEAR(x.sum(), 1.0, 1e-9);
    EXPECT_TRUE((x.array() >= -1e-9).all());
  }
  // Non-negative row bounded by -1: infeasible with x >= 0.
  {
    Eigen::MatrixXd c = Eigen::MatrixXd::Constant(1, 2, 1.0);
    Eigen::MatrixXd a(1, 2);
    a << 1, 2;
    EXPECT_NE(w.solve(c, a, Eigen::VectorXd::Constant(1, -1.0), Eigen::MatrixXd(0, 2), Eigen::VectorXd(0), &x), 0);
  }
}

TEST(ClpSolverWrapper, RefusedCalls) {
  ClpSolverWrapper w;
  Eigen::MatrixXd c = Eigen::MatrixXd::Constant(1, 2, -1.0);
  Eigen::MatrixXd a(1, 2);
  a << 1, 1;
  EXPECT_EQ(w.solve(c, a, Eigen::VectorXd::Ones(1), Eigen::MatrixXd(0, 2), Eigen::VectorXd(0), nullptr), -1);
  Eigen::VectorXd x;
  // Bounds that do not match the rows.
  EXPECT_EQ(w.solve(c, a, Eigen::VectorXd::Ones(2), Eigen::MatrixXd(0, 2), Eigen::VectorXd(0), &x), -1);
  // More rows than the bound buffers hold.
  const Eigen::Index rows = static_cast<Eigen::Index>(ClpSolverWrapper::k_bufferSize) + 1;
  Eigen::MatrixXd big = Eigen::MatrixXd::Zero(rows, 1);
  Eigen::MatrixXd c1 = Eigen::MatrixXd::Constant(1, 1, 1.0);
  EXPECT_EQ(w.solve(c1, big, Eigen::VectorXd::Ones(rows), Eigen::MatrixXd(0, 1), Eigen::VectorXd(0), &x), -1);
  // The wrapper still works afterwards.
  EXPECT_EQ(w.solve(c, a, Eigen::VectorXd::Ones(1), Eigen::MatrixXd(0, 2), Eigen::VectorXd(0), &x), 0);
}

// Smallest objective over the vertices of {A x <= b, E x = f, x >= 0}, by
// trying every choice of n active constraints among rows and bounds.
double bruteForceMin(const Eigen::RowVectorXd& c, const Eigen::MatrixXd& A, const Eigen::VectorXd& b,
                     const Eigen::MatrixXd& E, const Eigen::VectorXd& f) {
  const int n = static_cast<int>(c.size());
  const int mi = static_cast<int>(A.rows()), me = static_cast<int>(E.rows());
  Eigen::MatrixXd all(mi + n, n);
  Eigen::VectorXd rhs(mi + n);
  all << A, -Eigen::MatrixXd::Identity(n, n);
  rhs << b, Eigen::VectorXd::Zero(n);
  const int total = mi + n, free = n - me;
  double best = std::numeric_limits<double>::infinity();
  for (int mask = 0; mask < (1 << total); ++mask) {
    if (__builtin_popcount(mask) != free) continue;
    Eigen::MatrixXd M(n, n);
    Eigen::VectorXd r(n);
    int k = 0;
    for (int i = 0; i < me; ++i, ++k) {
      M.row(k) = E.row(i);
      r[k] = f[i];
    }
    for (int i = 0; i < total; ++i)
      if (mask & (1 << i)) {
        M.row(k) = all.row(i);
        r[k] = rhs[i];
        ++k;
      }
    Eigen::FullPivLU<Eigen::MatrixXd> lu(M);
    if (lu.rank() < n) continue;
    const Eigen::VectorXd x = lu.solve(r);
    if (((all * x - rhs).array() > 1e-9).any()) continue;
    if (me > 0 && (E * x - f).cwiseAbs().maxCoeff() > 1e-9) continue;
    best = std::min(best, c.dot(x));
  }
  return best;
}

TEST(ClpSolverWrapper, RandomProgramsMatchVertexEnumeration) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coef(-1.0, 1.0), pos(0.2, 2.0);
  ClpSolverWrapper w;
  int solved = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 2 + trial % 3, mi = 3 + trial % 3, me = trial % 2;
    Eigen::RowVectorXd c(n);
    for (int j = 0; j < n; ++j) c[j] = coef(rng);
    // A box row keeps the feasible set bounded.
    Eigen::MatrixXd A(mi + 1, n);
    Eigen::VectorXd b(mi + 1);
    for (int i = 0; i < mi; ++i) {
      for (int j = 0; j < n; ++j) A(i, j) = coef(rng);
      b[i] = pos(rng);
    }
    A.row(mi).setOnes();
    b[mi] = 3.0;
    Eigen::MatrixXd E(me, n);
    Eigen::VectorXd f(me);
    for (int i = 0; i < me; ++i) {
      for (int j = 0; j < n; ++j) E(i, j) = std::abs(coef(rng));
      f[i] = 0.5;
    }
    const double expected = bruteForceMin(c, A, b, E, f);
    Eigen::VectorXd x;
    const int status = w.solve(c, A, b, E, f, &x);
    if (std::isinf(expected)) {
      EXPECT_NE(status, 0) << trial;
      continue;
    }
    ASSERT_EQ(status, 0) << trial;
    ++solved;
    EXPECT_NEAR(c.dot(x), expected, 1e-7) << trial;
    EXPECT_LE((A * x - b).maxCoeff(), 1e-6) << trial;
    EXPECT_GE(x.minCoeff(), -1e-9) << trial;
  }
  EXPECT_GT(solved, 20);
}

}  // namespace
}  // namespace qzv
