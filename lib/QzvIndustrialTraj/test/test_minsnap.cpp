/*
 * Exercises the minimum-snap solver and the trajectory generator with GoogleTest. Solver tests
 * pass waypoints and start derivatives through solveOk, which hands the coefficients and segment
 * times to polyDer and expectFeasible, so results are judged by evaluating the polynomials here
 * rather than by the solver's own sampling. Generator tests go through sample, and the order of
 * those calls matters: the latest sampled time is the base from which update counts its switch
 * delay. The last test plans on a second thread while the main thread waits to sample.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <Eigen/Dense>

#include "MinimumSnapSolver.h"
#include "MinimumSnapTrajectoryGenerator.h"
#include "QzvLogger.h"
#include "QzvSingleton.h"

using namespace qzv;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// GoogleTest runs SetUp once before the first test, so the logger singleton already exists when
// the tests, including the one that starts a thread, use the library.
class LoggerEnv : public ::testing::Environment {
public:
  void SetUp() override { Singleton<QzvLogger>::instance(); }
};
// Initialising this namespace-scope pointer registers the environment before main runs. GoogleTest
// takes ownership of the object, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new LoggerEnv);

VectorXd v1(double a) { return VectorXd::Constant(1, a); }
VectorXd v3(double a, double b, double c) { return (VectorXd(3) << a, b, c).finished(); }

// Derivative r of segment i of dimension d at local time t, straight from the coefficients.
double polyDer(const MatrixXd& C, int i, int d, double t, int r) {
  double sum = 0.0;
  for (int k = r; k < 8; ++k) {
    double f = 1.0;
    // Builds the falling factorial k!/(k-r)!. For r = 2 and k = 3 it gives 3 * 2 = 6, the factor
    // in the second derivative of t^3, which is 6t.
    for (int m = 0; m < r; ++m) f *= (k - m);
    // Segment i owns rows 8i to 8i+7, lowest power first, one column per dimension. At t = 0 only
    // k = r contributes, because pow(0, 0) is 1.
    sum += C(8 * i + k, d) * f * std::pow(t, k - r);
  }
  return sum;
}

struct Solved {
  MatrixXd C;
  VectorXd T;
};

// Solves with all end derivatives at zero. The waypoint list must not be empty, since its first
// entry sets the dimension.
Solved solveOk(MinimumSnapSolver& s, const std::vector<VectorXd>& wp, double total, const VectorXd& sv,
               const VectorXd& sa, const VectorXd& sj) {
  const VectorXd z = VectorXd::Zero(wp.front().size());
  // Boundary vectors go in start/end pairs: velocity, acceleration, jerk. EXPECT is used because
  // GoogleTest's ASSERT macros need a function returning void.
  EXPECT_EQ(s.solve(wp, sv, z, sa, z, sj, z, total, 7), QZV_OK);
  Solved r;
  s.getSolution(&r.C, &r.T);
  return r;
}

// Waypoints at the segment ends, prescribed end derivatives, continuity up to jerk inside.
void expectFeasible(const Solved& r, const std::vector<VectorXd>& wp, const VectorXd& sv, const VectorXd& sa,
                    const VectorXd& sj, double tol) {
  // N segments need N + 1 waypoints, as the loops read wp[i + 1] for the last i.
  const int N = static_cast<int>(r.T.size());
  for (int d = 0; d < wp.front().size(); ++d) {
    EXPECT_NEAR(polyDer(r.C, 0, d, 0.0, 0), wp[0](d), tol);
    EXPECT_NEAR(polyDer(r.C, 0, d, 0.0, 1), sv(d), tol);
    EXPECT_NEAR(polyDer(r.C, 0, d, 0.0, 2), sa(d), tol);
    EXPECT_NEAR(polyDer(r.C, 0, d, 0.0, 3), sj(d), tol);
    for (int i = 0; i < N; ++i) EXPECT_NEAR(polyDer(r.C, i, d, r.T(i), 0), wp[i + 1](d), tol);
    // Each segment has its own clock starting at 0, so a joint compares segment i at r.T(i) with
    // segment i + 1 at 0. Position needs no such comparison: the waypoint checks pin the segment
    // ends.
    for (int i = 0; i + 1 < N; ++i) {
      for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR(polyDer(r.C, i, d, r.T(i), k), polyDer(r.C, i + 1, d, 0.0, k), tol) << "seg " << i << " der " << k;
    }
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(polyDer(r.C, N - 1, d, r.T(N - 1), k), 0.0, tol);
  }
}

TEST(MinimumSnapSolver, WorkedExampleZeroOneThree) {
  MinimumSnapSolver s;
  const std::vector<VectorXd> wp{v1(0), v1(1), v1(3)};
  const VectorXd z = VectorXd::Zero(1);
  const Solved r = solveOk(s, wp, 20.0, z, z, z);
  EXPECT_EQ(s.iterations(), 1u);
  ASSERT_EQ(r.T.size(), 2);
  // Splitting 20 by distance, 1 to 2, would give 6.667 and 13.333. The tolerance is tight enough
  // to tell the optimised 6.669 from that split.
  EXPECT_NEAR(r.T(0), 6.669, 1e-3);
  EXPECT_NEAR(r.T(1), 13.331, 1e-3);
  EXPECT_NEAR(r.T.sum(), 20.0, 1e-6);
  expectFeasible(r, wp, z, z, z, 1e-9);
}

TEST(MinimumSnapSolver, SingleSegmentMatchesTheDirectBoundarySolve) {
  MinimumSnapSolver s;
  const std::vector<VectorXd> wp{v3(0, 1, 2), v3(1, -1, 2.5)};
  const VectorXd sv = v3(0.2, 0, -0.1), sa = v3(0, 0.05, 0), sj = v3(0.01, 0, 0);
  const Solved r = solveOk(s, wp, 4.0, sv, sa, sj);
  // With one segment there is no time to share out, so no iteration runs and the duration stays
  // exactly the requested total.
  EXPECT_EQ(s.iterations(), 0u);
  EXPECT_DOUBLE_EQ(r.T(0), 4.0);
  // Eight conditions fix the order-7 polynomial: solve them directly.
  MatrixXd M = MatrixXd::Zero(8, 8);
  const double T = 4.0;
  for (int r0 = 0; r0 < 4; ++r0) {
    for (int k = r0; k < 8; ++k) {
      double f = 1.0;
      for (int m = 0; m < r0; ++m) f *= (k - m);
      // Rows 0 to 3 hold derivatives 0 to 3 at t = 0, where only the k = r0 term survives with
      // value r0!. Rows 4 to 7 hold the same derivatives at t = T.
      M(r0, k) = (k == r0) ? f : 0.0;
      M(4 + r0, k) = f * std::pow(T, k - r0);
    }
  }
  for (int d = 0; d < 3; ++d) {
    VectorXd rhs(8);
    // The order must match the rows of M: start position, velocity, acceleration and jerk, then
    // the end position and three zero end derivatives.
    rhs << wp[0](d), sv(d), sa(d), sj(d), wp[1](d), 0, 0, 0;
    const VectorXd c = M.fullPivLu().solve(rhs);
    EXPECT_LT((c - r.C.col(d)).norm(), 1e-9 * (1 + c.norm()));
  }
}

TEST(MinimumSnapSolver, ShortTotalTimeIsSolvedInScaledTimeAndReturnedInCallerTime) {
  MinimumSnapSolver s;
  const std::vector<VectorXd> wp{v3(0, 0, 0), v3(1, 0, 0), v3(1, 2, 0), v3(3, 2, 1)};
  const VectorXd sv = v3(0.5, 0.1, 0), sa = v3(0.2, 0, 0.1), sj = v3(0, 0.3, 0);
  const Solved r = solveOk(s, wp, 0.6, sv, sa, sj);
  EXPECT_GT(s.timeScale(), 1.0);
  EXPECT_NEAR(r.T.sum(), 0.6, 1e-4);
  EXPECT_TRUE((r.T.array() > 0.0).all());
  // Checks the boundary derivatives in the caller's units, so coefficients or times left in scaled
  // time would fail here.
  expectFeasible(r, wp, sv, sa, sj, 1e-6);
}

TEST(MinimumSnapSolver, EvenlySpacedPointsKeepTheTotalAndContinuity) {
  MinimumSnapSolver s;
  const std::vector<VectorXd> wp{v3(0, 0, 0), v3(1, 1, 0), v3(2, 2, 0)};
  const VectorXd z = VectorXd::Zero(3);
  const Solved r = solveOk(s, wp, 2.0, z, z, z);
  EXPECT_NEAR(r.T.sum(), 2.0, 1e-5);
  EXPECT_NEAR(r.T(0), r.T(1), 1e-3);  // symmetric problem, symmetric split
  expectFeasible(r, wp, z, z, z, 1e-8);
}

TEST(MinimumSnapSolver, CostIsTheIntegralOfSquaredSnap) {
  MinimumSnapSolver s;
  const std::vector<VectorXd> wp{v1(0), v1(2), v1(1), v1(4)};
  VectorXd T(3);
  T << 1.0, 1.5, 2.0;
  const VectorXd z = VectorXd::Zero(1);
  // The total 4.5 equals 1.0 + 1.5 + 2.0, the times passed to runOptimization below.
  ASSERT_EQ(s.solve(wp, z, z, z, z, z, z, 4.5, 7), QZV_OK);  // sizes the solver
  double cost = 0.0;
  MatrixXd C;
  ASSERT_EQ(s.runOptimization(wp, T, &cost, &C), QZV_OK);
  double integral = 0.0;
  const int n = 4000;
  for (int i = 0; i < 3; ++i) {
    const double h = T(i) / n;
    for (int k = 0; k <= n; ++k) {
      // Composite Simpson weights 1, 4, 2, ..., 4, 1, which require n to be even. Squared snap has
      // degree 6, so the rule is not exact and relies on the small step.
      const double w = (k == 0 || k == n) ? 1.0 : (k % 2 ? 4.0 : 2.0);
      integral += w * h / 3.0 * std::pow(polyDer(C, i, 0, k * h, 4), 2);
    }
  }
  EXPECT_NEAR(cost, integral, 1e-8 * integral);
}

TEST(MinimumSnapSolver, Refusals) {
  MinimumSnapSolver s;
  const VectorXd z = VectorXd::Zero(1);
  struct Case {
    std::vector<VectorXd> wp;
    double total;
    unsigned order;
  } cases[] = {
      {{v1(0)}, 1.0, 7},                // one waypoint
      {{v1(0), v1(1)}, 1.0, 6},         // order below 7
      {{v1(0), v1(1)}, 1.0, 8},         // order the formulation cannot solve
      {{v1(0), v1(1), v1(1)}, 1.0, 7},  // two identical waypoints
      {{v1(0), v1(1)}, 0.0, 7},         // no time
      {{v1(0), v1(1)}, -2.0, 7},
      {{v1(0), v3(1, 2, 3)}, 1.0, 7},   // waypoints of different sizes
  };
  for (const Case& c : cases) EXPECT_EQ(s.solve(c.wp, z, z, z, z, z, z, c.total, c.order), QZV_FAULT);
  // Three-dimensional waypoints with one-dimensional boundary vectors must be refused.
  EXPECT_EQ(s.solve({v3(0, 0, 0), v3(1, 0, 0)}, z, z, z, z, z, z, 1.0, 7), QZV_FAULT);  // boundary sizes

  VectorXd g;
  EXPECT_EQ(s.computeDirectionalGradient({v1(0), v1(1)}, VectorXd::Ones(2), nullptr), QZV_FAULT);
  EXPECT_EQ(s.computeDirectionalGradient({v1(0), v1(1)}, VectorXd::Ones(1), &g), QZV_FAULT);
  // Even a refused call leaves the gradient sized and zeroed, so the caller reads defined values.
  EXPECT_EQ(g.size(), 1);
  EXPECT_EQ(g(0), 0.0);
}

TEST(MinimumSnapSolver, TimeCoefficientRows) {
  MinimumSnapSolver s;
  const Eigen::RowVectorXd r0 = s.computeTimeCoeffs(0.0, 2);
  for (int k = 0; k < 8; ++k) EXPECT_DOUBLE_EQ(r0(k), k == 2 ? 2.0 : 0.0);
  const Eigen::RowVectorXd r = s.computeTimeCoeffs(2.0, 3);
  EXPECT_DOUBLE_EQ(r(3), 6.0);
  // Third derivative of t^7 at t = 2: 210 * 2^4 = 3360.
  EXPECT_DOUBLE_EQ(r(7), 7 * 6 * 5 * 16.0);
}

// ---- generator -------------------------------------------------------------

QzvTrajectoryState sample(MinimumSnapTrajectoryGenerator& g, double t) {
  QzvTrajectoryState s;
  EXPECT_EQ(g.evaluate(t, &s), QZV_OK);
  return s;
}

TEST(MinimumSnapTrajectoryGenerator, RestToRestBetweenTwoWaypoints) {
  MinimumSnapTrajectoryGenerator g;
  QzvTrajectoryState s;
  EXPECT_EQ(g.evaluate(0.0, &s), QZV_FAULT);  // nothing planned yet
  ASSERT_EQ(g.initialize({v3(0, 0, 0), v3(1, 2, 3)}, 3.0), QZV_OK);
  EXPECT_TRUE(g.isInitialized());
  EXPECT_DOUBLE_EQ(g.endTime(), 3.0);
  const QzvTrajectoryState a = sample(g, 0.0), b = sample(g, 3.0);
  EXPECT_LT((a.position - v3(0, 0, 0)).norm(), 1e-12);
  EXPECT_LT((b.position - v3(1, 2, 3)).norm(), 1e-9);
  for (const QzvTrajectoryState* x : {&a, &b}) {
    EXPECT_LT(x->velocity.norm(), 1e-9);
    EXPECT_LT(x->acceleration.norm(), 1e-9);
    EXPECT_LT(x->jerk.norm(), 1e-9);
  }
  // Times outside the plan are clamped to its ends: -1 gives the start and 5 gives the state at 3.
  EXPECT_LT((sample(g, -1.0).position - a.position).norm(), 1e-12);
  EXPECT_LT((sample(g, 5.0).position - b.position).norm(), 1e-9);
}

TEST(MinimumSnapTrajectoryGenerator, RefusedPlansLeaveNothingToSample) {
  MinimumSnapTrajectoryGenerator g;
  ASSERT_EQ(g.initialize({v1(0), v1(1)}, 1.0), QZV_OK);
  // A refused initialize also discards the plan made just before it, so the evaluate that follows
  // must fail.
  EXPECT_EQ(g.initialize({v1(0)}, 1.0), QZV_FAULT);
  EXPECT_FALSE(g.isInitialized());
  QzvTrajectoryState s;
  EXPECT_EQ(g.evaluate(0.5, &s), QZV_FAULT);
  EXPECT_EQ(g.initialize({VectorXd(), VectorXd()}, 1.0), QZV_FAULT);
  EXPECT_EQ(g.initialize({v1(0), v1(1)}, -1.0), QZV_FAULT);
  EXPECT_EQ(g.update({}, 1.0, 0.1), QZV_FAULT);
  EXPECT_EQ(g.update({v1(0), v1(2)}, 1.0, 0.1), QZV_FAULT);  // not initialised
}

TEST(MinimumSnapTrajectoryGenerator, UpdateSwitchesContinuouslyAfterTheSwitchTime) {
  MinimumSnapTrajectoryGenerator g;
  ASSERT_EQ(g.initialize({v3(0, 0, 0), v3(1, 0, 0), v3(2, 1, 0)}, 4.0), QZV_OK);
  sample(g, 1.0);
  const QzvTrajectoryState old = sample(g, 1.2);  // the state the new plan starts from
  // Sampling 1.0 again moves the latest sampled time back, so the 0.2 delay below puts the switch
  // at 1.2 rather than 1.4.
  sample(g, 1.0);
  // The first waypoint (9, 9, 9) does not shape the motion: the new plan starts from the old
  // plan's state at the switch time, as the continuity checks show.
  ASSERT_EQ(g.update({v3(9, 9, 9), v3(0, 2, 1), v3(-1, 3, 1)}, 3.0, 0.2), QZV_OK);
  EXPECT_TRUE(g.switchPending());
  EXPECT_DOUBLE_EQ(g.switchTime(), 1.2);
  // Up to the switch time plus 1e-9 the old plan is sampled.
  const QzvTrajectoryState before = sample(g, 1.2);
  EXPECT_LT((before.position - old.position).norm(), 1e-12);
  EXPECT_TRUE(g.switchPending());
  // 2e-9 past the switch time is just beyond the 1e-9 margin, so this call makes the new plan
  // active and clears the pending flag.
  const QzvTrajectoryState after = sample(g, 1.2 + 2e-9);
  EXPECT_FALSE(g.switchPending());
  EXPECT_LT((after.position - old.position).norm(), 1e-7);
  EXPECT_LT((after.velocity - old.velocity).norm(), 1e-6);
  EXPECT_LT((after.acceleration - old.acceleration).norm(), 1e-5);
  EXPECT_LT((after.jerk - old.jerk).norm(), 1e-4);
  EXPECT_NEAR(g.endTime(), 1.2 + 3.0, 1e-4);
  EXPECT_LT((sample(g, g.endTime()).position - v3(-1, 3, 1)).norm(), 1e-8);
}

TEST(MinimumSnapTrajectoryGenerator, SecondUpdateReplacesThePendingPlanNotTheSampledOne) {
  MinimumSnapTrajectoryGenerator g;
  ASSERT_EQ(g.initialize({v1(0), v1(1), v1(3)}, 4.0), QZV_OK);
  sample(g, 1.0);
  const QzvTrajectoryState ref = sample(g, 1.1);
  sample(g, 1.0);
  ASSERT_EQ(g.update({v1(0), v1(5)}, 2.0, 0.5), QZV_OK);
  const int active = g.activeIndex();
  // Still counted from the last sample at 1.0, so the switch moves from 1.5 to 1.3. The active
  // index must not change, or the plan being sampled would have been overwritten.
  ASSERT_EQ(g.update({v1(0), v1(-2)}, 2.0, 0.3), QZV_OK);
  EXPECT_EQ(g.activeIndex(), active);
  EXPECT_DOUBLE_EQ(g.switchTime(), 1.3);
  // The running plan is intact: an earlier time still gives its old state.
  QzvTrajectoryState s;
  ASSERT_EQ(g.locateAndSample(1.1, &s), QZV_OK);
  EXPECT_NEAR(s.position(0), ref.position(0), 1e-12);
  const QzvTrajectoryState old = sample(g, 1.3);
  const QzvTrajectoryState next = sample(g, 1.3 + 2e-9);
  EXPECT_NEAR(next.position(0), old.position(0), 1e-7);
  EXPECT_NEAR(next.velocity(0), old.velocity(0), 1e-6);
  // Ending at -2 rather than 5 shows that the second update won.
  EXPECT_NEAR(sample(g, g.endTime()).position(0), -2.0, 1e-8);
}

TEST(MinimumSnapTrajectoryGenerator, PlannedInBackgroundAndSampledOnceReady) {
  MinimumSnapTrajectoryGenerator g;
  std::atomic<bool> done{false};
  QzvSt planned = QZV_FAULT;
  std::thread planner([&g, &done, &planned]() {
    planned = g.initialize({v3(0, 0, 0), v3(1, 1, 0), v3(2, 0, 1), v3(3, 1, 1)}, 5.0);
    // Set after planning whatever the result, so the waiting loop also ends when initialize fails.
    done = true;
  });
  while (!g.isInitialized() && !done) std::this_thread::yield();
  ASSERT_TRUE(g.isInitialized());
  QzvTrajectoryState s;
  EXPECT_EQ(g.evaluate(g.endTime(), &s), QZV_OK);
  EXPECT_LT((s.position - v3(3, 1, 1)).norm(), 1e-8);
  planner.join();
  // planned is a plain variable, so it is read only after join, which orders the thread's write
  // before this read.
  EXPECT_EQ(planned, QZV_OK);
}

}  // namespace
