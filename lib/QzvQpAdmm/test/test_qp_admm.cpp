/*
 * Checks the solver against answers obtained by other means: a closed-form clip for diagonal
 * problems and an exhaustive search over active constraints for small general ones. Further tests
 * cover infeasibility, refused input, updates between solves, polishing, memory allocation and the
 * diagonal shortcut. The random tests draw from generators with fixed seeds, so a failing trial
 * number can be reproduced.
 */
#include "QpAdmm.h"
#include "QzvAllocCounter.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>

using namespace qpadmm;

namespace {

// Zeros are not stored, so a full diagonal of size n has exactly n entries, the count that updateP
// and updateA expect below. With upper set, the lower triangle is dropped as setup demands for P.
SparseMatrix sparse(const Eigen::MatrixXd& d, bool upper = false) {
  SparseMatrix s(d.rows(), d.cols());
  std::vector<Eigen::Triplet<double>> t;
  for (int j = 0; j < d.cols(); ++j)
    for (int i = 0; i < d.rows(); ++i)
      if (d(i, j) != 0.0 && (!upper || i <= j)) t.emplace_back(i, j, d(i, j));
  s.setFromTriplets(t.begin(), t.end());
  s.makeCompressed();
  return s;
}

// The solution is compared to about 1e-6, so the solver has to stop well below that.
Settings tight() {
  Settings s;
  s.eps_abs = 1e-8;
  s.eps_rel = 1e-8;
  s.max_iter = 20000;
  return s;
}

// Independent oracle: enumerate every assignment of each constraint to
// inactive / at lower / at upper bound, solve the equality-constrained KKT
// system and keep the assignment that satisfies all optimality conditions.
// Valid for strictly convex P (unique optimum).
bool bruteForce(const Eigen::MatrixXd& P, const Eigen::VectorXd& q, const Eigen::MatrixXd& A,
                const Eigen::VectorXd& l, const Eigen::VectorXd& u, Eigen::VectorXd& xOut) {
  const int n = P.rows(), m = A.rows();
  // There are 3^m assignments, 81 for the four rows used at most.
  int combos = 1;
  for (int i = 0; i < m; ++i) combos *= 3;
  for (int c = 0; c < combos; ++c) {
    std::vector<int> st(m);
    int cc = c;
    std::vector<int> act;
    std::vector<double> b;
    bool skip = false;
    for (int i = 0; i < m; ++i) {
      // The digits of c in base 3 are the row states. For c = 5 row 0 gets 2 (at upper) and row 1
      // gets 1 (at lower).
      st[i] = cc % 3;
      cc /= 3;
      if (st[i] == 1) {
        // A row cannot be active at an absent bound.
        if (!std::isfinite(l[i]) || l[i] <= -1e20) skip = true;
        act.push_back(i), b.push_back(l[i]);
      }
      if (st[i] == 2) {
        // For an equality row both bounds are the same constraint, so it is tried as lower only.
        if (!std::isfinite(u[i]) || u[i] >= 1e20 || l[i] == u[i]) skip = true;
        act.push_back(i), b.push_back(u[i]);
      }
    }
    if (skip) continue;
    const int k = act.size();
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n + k, n + k);
    K.topLeftCorner(n, n) = P;
    for (int a = 0; a < k; ++a) {
      K.block(n + a, 0, 1, n) = A.row(act[a]);
      K.block(0, n + a, n, 1) = A.row(act[a]).transpose();
    }
    Eigen::VectorXd rhs(n + k);
    rhs.head(n) = -q;
    for (int a = 0; a < k; ++a) rhs[n + a] = b[a];
    Eigen::FullPivLU<Eigen::MatrixXd> lu(K);
    // Dependent active rows make the system singular, so that assignment is passed over.
    if (lu.rank() < n + k) continue;
    Eigen::VectorXd sol = lu.solve(rhs);
    Eigen::VectorXd x = sol.head(n);
    Eigen::VectorXd Ax = A * x;
    bool ok = true;
    // Rows left inactive may still be violated, so feasibility is checked for all of them.
    for (int i = 0; i < m && ok; ++i) ok = Ax[i] >= l[i] - 1e-9 && Ax[i] <= u[i] + 1e-9;
    for (int a = 0; a < k && ok; ++a) {
      const double y = sol[n + a];  // multiplier with P x + q + A' y = 0 sign convention below
      // K solves P x + A_act' mu = -q, so y = mu: at a lower bound y <= 0, at an upper y >= 0.
      if (st[act[a]] == 1 && l[act[a]] != u[act[a]]) ok = y <= 1e-9;
      if (st[act[a]] == 2) ok = y >= -1e-9;
    }
    // With a unique optimum the first assignment that passes can be returned. If none passes, the
    // caller treats the problem as infeasible.
    if (ok) {
      xOut = x;
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(QpAdmm, BoxQpMatchesClosedFormClip) {
  struct Case {
    Eigen::VectorXd p, q, l, u;
  };
  Eigen::VectorXd inf = Eigen::VectorXd::Constant(1, 1e30);
  std::vector<Case> cases;
  cases.push_back({Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(-4, 1, 0.3), Eigen::Vector3d(-1, -1, -1),
                   Eigen::Vector3d(1, 1, 1)});
  // Mixes a weak and a strong curvature, an absent upper bound and a variable fixed at 0.5 by
  // equal bounds.
  cases.push_back({Eigen::Vector3d(1e-2, 50, 3), Eigen::Vector3d(-4, 100, 0), Eigen::Vector3d(-10, 0, 0.5),
                   Eigen::Vector3d(10, 1e30, 0.5)});
  Eigen::VectorXd p7(7), q7(7), l7(7), u7(7);
  p7 << 1, 2, 3, 4, 5, 6, 7;
  q7 << 3, -3, 1, -20, 0.5, 9, -1;
  // The values of 1e40 stand for absent bounds and lie beyond the range used in the other cases.
  l7 << -1, -1, -2, -1e40, 0, 0, -0.1;
  u7 << 1, 1, 2, 2, 1e40, 1, 0.1;
  cases.push_back({p7, q7, l7, u7});
  for (const Case& c : cases) {
    const int n = c.p.size();
    Solver s;
    ASSERT_EQ(s.setup(sparse(c.p.asDiagonal().toDenseMatrix(), true), c.q,
                      sparse(Eigen::MatrixXd::Identity(n, n)), c.l, c.u, tight()),
              SetupError::None);
    ASSERT_EQ(s.solve(), Error::None);
    EXPECT_EQ(s.info().status, Status::Solved);
    Eigen::VectorXd expect = (-c.q.array() / c.p.array()).max(c.l.array()).min(c.u.array());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(s.x()[i], expect[i], 1e-6) << i;
  }
}

TEST(QpAdmm, GeneralQpMatchesActiveSetEnumeration) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  int solvedCount = 0;
  for (int trial = 0; trial < 40; ++trial) {
    // Gives 2 to 4 variables and 1 to 4 rows, so some trials have more rows than variables and can
    // be infeasible.
    const int n = 2 + trial % 3, m = 1 + trial % 4;
    Eigen::MatrixXd M(n, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) M(i, j) = U(rng);
    Eigen::MatrixXd P = M * M.transpose() + 0.1 * Eigen::MatrixXd::Identity(n, n);
    Eigen::VectorXd q(n), l(m), u(m);
    Eigen::MatrixXd A(m, n);
    for (int i = 0; i < n; ++i) q[i] = 3 * U(rng);
    for (int i = 0; i < m; ++i) {
      for (int j = 0; j < n; ++j) A(i, j) = U(rng);
      const double a = U(rng), b = U(rng);
      // The margins keep the bounds at least 0.2 apart, so equality arises only from the line that
      // sets it on purpose.
      l[i] = std::min(a, b) - 0.1;
      u[i] = std::max(a, b) + 0.1;
      if (trial % 5 == 0 && i == 0) l[i] = u[i];        // equality row
      if (trial % 7 == 0 && i == m - 1) l[i] = -1e30;   // one-sided row
    }
    Eigen::VectorXd ref;
    const bool feasible = bruteForce(P, q, A, l, u, ref);
    Solver s;
    ASSERT_EQ(s.setup(sparse(P, true), q, sparse(A), l, u, tight()), SetupError::None);
    s.solve();
    if (!feasible) {
      EXPECT_TRUE(s.info().status == Status::PrimalInfeasible ||
                  s.info().status == Status::PrimalInfeasibleInaccurate)
          << trial;
      continue;
    }
    ++solvedCount;
    ASSERT_EQ(s.info().status, Status::Solved) << trial;
    EXPECT_LT((s.x() - ref).cwiseAbs().maxCoeff(), 1e-5) << trial;
    EXPECT_NEAR(s.info().objVal, 0.5 * ref.dot(P * ref) + q.dot(ref), 1e-5);
  }
  // Guards against a run in which most trials were infeasible and the comparison with the
  // reference hardly took place.
  EXPECT_GT(solvedCount, 20);
}

TEST(QpAdmm, DetectsInfeasibilityAndNonConvexity) {
  // x >= 1 and x <= 0 at the same time.
  {
    // The first row carries x >= 1 and the second x <= 0, each with its other side left open.
    Eigen::MatrixXd A(2, 1);
    A << 1, 1;
    Solver s;
    ASSERT_EQ(s.setup(sparse(Eigen::MatrixXd::Identity(1, 1)), Eigen::VectorXd::Zero(1), sparse(A),
                      Eigen::Vector2d(1, -1e30), Eigen::Vector2d(1e30, 0), Settings{}),
              SetupError::None);
    s.solve();
    EXPECT_EQ(s.info().status, Status::PrimalInfeasible);
    EXPECT_TRUE(std::isnan(s.x()[0]));
    // The certificate: A'dy ~ 0 with a negative support value.
    const Eigen::VectorXd& dy = s.primalInfeasibilityCertificate();
    // Both entries of A are 1, so A'dy is simply the sum. The first multiplier change is negative
    // because it pushes against a lower bound.
    EXPECT_NEAR(dy[0] + dy[1], 0.0, 1e-3);
    EXPECT_LT(dy[0], 0.0);
  }
  // Linear cost, unbounded below on x >= 0.
  {
    // An empty P makes this a linear program. Raising the first variable lowers the cost forever,
    // and its row has no upper bound.
    SparseMatrix P(2, 2);
    P.makeCompressed();
    Solver s;
    ASSERT_EQ(s.setup(P, Eigen::Vector2d(-1, 0), sparse(Eigen::MatrixXd::Identity(2, 2)), Eigen::Vector2d(0, -1),
                      Eigen::Vector2d(1e30, 1), Settings{}),
              SetupError::None);
    s.solve();
    EXPECT_EQ(s.info().status, Status::DualInfeasible);
  }
  // Negative definite objective.
  {
    Solver s;
    EXPECT_EQ(s.setup(sparse(-Eigen::MatrixXd::Identity(2, 2), true), Eigen::Vector2d(0, 0),
                      sparse(Eigen::MatrixXd::Identity(2, 2)), Eigen::Vector2d(-1, -1), Eigen::Vector2d(1, 1),
                      Settings{}),
              SetupError::NonConvex);
    EXPECT_FALSE(s.isSetUp());
  }
}

TEST(QpAdmm, RefusesBadDataSettingsAndCallsBeforeSetup) {
  Solver s;
  // Each of these calls must be refused before it looks at sizes or values.
  EXPECT_EQ(s.solve(), Error::NotSetUp);
  EXPECT_EQ(s.updateLinCost(Eigen::VectorXd::Zero(1)), Error::NotSetUp);
  EXPECT_EQ(s.updateBounds(Eigen::VectorXd::Zero(1), Eigen::VectorXd::Zero(1)), Error::NotSetUp);
  EXPECT_EQ(s.warmStartX(Eigen::VectorXd::Zero(1)), Error::NotSetUp);
  double v = 1.0;
  EXPECT_EQ(s.updateP(&v, 1), Error::NotSetUp);
  EXPECT_EQ(s.updateMaxIter(5), Error::NotSetUp);

  const SparseMatrix P = sparse(Eigen::MatrixXd::Identity(2, 2));
  const SparseMatrix A = sparse(Eigen::MatrixXd::Identity(2, 2));
  Eigen::Matrix2d full;
  full << 2, 1, 1, 2;
  EXPECT_EQ(s.setup(sparse(full), Eigen::Vector2d(0, 0), A, Eigen::Vector2d(0, 0), Eigen::Vector2d(1, 1), {}),
            SetupError::DataValidation);  // lower triangle present
  EXPECT_EQ(s.setup(P, Eigen::Vector2d(0, 0), A, Eigen::Vector2d(2, 0), Eigen::Vector2d(1, 1), {}),
            SetupError::DataValidation);  // l > u
  Settings bad;
  // The valid range is open, so 2 itself must be rejected.
  bad.alpha = 2.0;
  EXPECT_EQ(s.setup(P, Eigen::Vector2d(0, 0), A, Eigen::Vector2d(0, 0), Eigen::Vector2d(1, 1), bad),
            SetupError::SettingsValidation);
  // The same object becomes usable after the failed setups above.
  ASSERT_EQ(s.setup(P, Eigen::Vector2d(0, 0), A, Eigen::Vector2d(0, 0), Eigen::Vector2d(1, 1), {}), SetupError::None);
  EXPECT_EQ(s.updateBounds(Eigen::Vector2d(0, 2), Eigen::Vector2d(1, 1)), Error::InvalidData);
  EXPECT_EQ(s.updateLinCost(Eigen::VectorXd::Zero(3)), Error::InvalidData);
  EXPECT_EQ(s.updateMaxIter(0), Error::InvalidSetting);
  EXPECT_EQ(s.updateP(&v, 1), Error::InvalidData);  // pattern has two entries
}

TEST(QpAdmm, UpdatesWarmStartAndLimits) {
  const int n = 7;
  Eigen::VectorXd p = Eigen::VectorXd::LinSpaced(n, 1, 4);
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(n, -5, 5);
  Eigen::VectorXd l = -Eigen::VectorXd::Ones(n), u = Eigen::VectorXd::Ones(n);
  Solver s;
  ASSERT_EQ(s.setup(sparse(p.asDiagonal().toDenseMatrix()), q, sparse(Eigen::MatrixXd::Identity(n, n)), l, u, tight()),
            SetupError::None);
  s.solve();
  const int coldIter = s.info().iter;
  // Re-solving the same problem from its own solution converges at the first check.
  s.solve();
  EXPECT_LE(s.info().iter, coldIter);
  EXPECT_EQ(s.info().status, Status::Solved);

  // New cost, new bounds, new P values: compare with the clip.
  Eigen::VectorXd q2 = -q, l2 = -0.5 * Eigen::VectorXd::Ones(n), u2 = 2 * Eigen::VectorXd::Ones(n);
  Eigen::VectorXd p2 = 2 * p;
  ASSERT_EQ(s.updateLinCost(q2), Error::None);
  ASSERT_EQ(s.updateBounds(l2, u2), Error::None);
  // Changing P rescales the problem, so this also exercises carrying the iterates over to the new
  // scaling.
  ASSERT_EQ(s.updateP(p2.data(), n), Error::None);
  s.solve();
  EXPECT_EQ(s.info().status, Status::Solved);
  // The first variable gives -5/2 clipped to -0.5, the last 5/8 = 0.625, so both clipped and free
  // results occur.
  Eigen::VectorXd expect = (-q2.array() / p2.array()).max(l2.array()).min(u2.array());
  EXPECT_LT((s.x() - expect).cwiseAbs().maxCoeff(), 1e-6);
  // A scaled by 2 (rows of the identity): the bounds now act on 2x.
  Eigen::VectorXd a2 = 2 * Eigen::VectorXd::Ones(n);
  ASSERT_EQ(s.updateA(a2.data(), n), Error::None);
  s.solve();
  // The rows now limit 2x to [-0.5, 2], which means x in [-0.25, 1].
  expect = (-q2.array() / p2.array()).max(l2.array() / 2).min(u2.array() / 2);
  EXPECT_LT((s.x() - expect).cwiseAbs().maxCoeff(), 1e-6);

  // Iteration limit: one iteration cannot meet the tolerance.
  ASSERT_EQ(s.updateMaxIter(1), Error::None);
  Settings cold = tight();
  // Starting from zero in every solve prevents an earlier result from satisfying the tolerance.
  cold.warm_start = false;
  cold.max_iter = 1;
  Solver s2;
  ASSERT_EQ(s2.setup(sparse(p.asDiagonal().toDenseMatrix()), q, sparse(Eigen::MatrixXd::Identity(n, n)), l, u, cold),
            SetupError::None);
  s2.solve();
  EXPECT_EQ(s2.info().status, Status::MaxIterReached);
  EXPECT_EQ(s2.info().iter, 1);
  // A time limit far below one iteration's duration.
  cold.max_iter = 4000;
  cold.time_limit = 1e-12;
  ASSERT_EQ(s2.setup(sparse(p.asDiagonal().toDenseMatrix()), q, sparse(Eigen::MatrixXd::Identity(n, n)), l, u, cold),
            SetupError::None);
  s2.solve();
  EXPECT_EQ(s2.info().status, Status::TimeLimitReached);
}

TEST(QpAdmm, PolishingReachesTheExactVertex) {
  Eigen::MatrixXd P = Eigen::MatrixXd::Identity(2, 2);
  Eigen::MatrixXd A(3, 2);
  // The first row fixes the sum of the variables at 1 and the other two keep each in [0, 0.7].
  // Along that line the cost is least at x0 = 1.5, so the upper bound holds and the optimum is
  // (0.7, 0.3).
  A << 1, 1, 1, 0, 0, 1;
  Eigen::Vector3d l(1, 0, 0), u(1, 0.7, 0.7);
  Settings st;
  st.polish = true;
  Solver s;
  ASSERT_EQ(s.setup(sparse(P, true), Eigen::Vector2d(-2, 0), sparse(A), l, u, st), SetupError::None);
  s.solve();
  EXPECT_EQ(s.info().status, Status::Solved);
  Eigen::VectorXd ref;
  ASSERT_TRUE(bruteForce(P, Eigen::Vector2d(-2, 0), A, l, u, ref));
  EXPECT_EQ(s.info().polishStatus, 1);
  // The tolerance is tight on purpose: the exact vertex comes from the polishing step, not from
  // the default stopping tolerances.
  EXPECT_LT((s.x() - ref).cwiseAbs().maxCoeff(), 1e-8);
}

TEST(QpAdmm, SolveAndVectorUpdatesAllocateNothing) {
  const int n = 7;
  Eigen::MatrixXd M = Eigen::MatrixXd::Random(n, n);
  Eigen::MatrixXd P = M * M.transpose() + Eigen::MatrixXd::Identity(n, n);
  Eigen::MatrixXd A(n + 1, n);
  A.topRows(n).setIdentity();
  A.row(n).setOnes();
  Eigen::VectorXd l = -Eigen::VectorXd::Ones(n + 1), u = Eigen::VectorXd::Ones(n + 1);
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(n, -3, 3);
  Solver s;
  ASSERT_EQ(s.setup(sparse(P, true), q, sparse(A), l, u, Settings{}), SetupError::None);
  s.solve();
  // Counting starts after setup and a first solve, which are allowed to allocate.
  qzv::test::AllocCounter c;
  for (int k = 0; k < 20; ++k) {
    // Moves one cost entry per round so that the solves do not all see the same problem. The
    // bounds stay the same, so updateBounds needs no new factorisation.
    q[k % n] += 0.01;
    s.updateLinCost(q);
    s.updateBounds(l, u);
    s.warmStartX(s.x());
    s.solve();
  }
  EXPECT_EQ(c.count(), 0u);
}

// A diagonal reduced system (diagonal cost on simple bounds, as the posture task's null-space
// problem) is solved through its factor's diagonal: the same numbers as the triangular solves.
TEST(QpAdmmDiagonalFactor, GivesWhatTheTriangularSolvesGive) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mag(-12.0, 12.0), u(-1.0, 1.0);
  for (int trial = 0; trial < 500; ++trial) {
    const int n = 1 + trial % 16;
    Eigen::VectorXd kDiag(n), v(n);
    for (int i = 0; i < n; ++i) {
      // Spreads the diagonal over roughly 1e-6 to 1e6.
      kDiag[i] = std::pow(10.0, mag(rng) / 2.0);
      // Every fifth trial puts exact zeros in the right-hand side to cover that case too.
      v[i] = (trial % 5 == 0 && i % 3 == 0) ? 0.0 : u(rng) * std::pow(10.0, mag(rng));
    }
    const Eigen::MatrixXd k = kDiag.asDiagonal();
    Eigen::LLT<Eigen::MatrixXd> llt(k);
    ASSERT_EQ(llt.info(), Eigen::Success);
    Eigen::VectorXd general = v, fast = v;
    llt.solveInPlace(general);
    solveWithDiagonalFactor(llt.matrixLLT().diagonal(), fast);
    // Compared without a tolerance, because the shortcut must not change results at all.
    for (int i = 0; i < n; ++i) EXPECT_EQ(fast[i], general[i]) << trial << " " << i;
  }
}
