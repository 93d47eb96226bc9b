// The feed-rate linear program: B-spline basis, constraint rows against the
// robot model, closed-form cruise windows, boundary states of rest pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CurvePieceTestUtil.h"
#include "CurveProcessor.h"
#include "FeedTestArm.h"
#include "QzvDynamicsBase.h"
#include "QzvTrajectoryOptimizer.h"

namespace qzv {
namespace {

using feedtest::jointLine;

// Checks the linear program that finds b, the squared parameter speed, as a B-spline of 12
// coefficients per piece, sampled at 20 grid points. Each test starts with an initialised and
// reset optimiser and reads its matrices directly. Constraint rows are compared with the robot
// model, and solved windows with closed-form speeds and times. solveLP leaves one solution column
// per piece and the start state of the next window. Joint limits must be set before solving.
class FeedLp : public ::testing::Test {
protected:
  // The default torque limit comes back in the expected right-hand sides of the torque rows,
  // 1000.0 - g.
  void init(double maxTorque = 1000.0) {
    QzvRobotData d = test::feedArmData("rbdl", maxTorque);
    ASSERT_EQ(opt.init(d), QZV_OK);
    EXPECT_EQ(opt.reset(), QZV_OK);
  }
  // The joint limits of the LP windows: vmax, 5 and 50 on every joint.
  void setJointLimits(double vmax) {
    opt.m_cfg.maxJntVel = Eigen::VectorXd::Constant(7, vmax);
    opt.m_cfg.maxJntAcc = Eigen::VectorXd::Constant(7, 5.0);
    opt.m_cfg.maxJntJerk = Eigen::VectorXd::Constant(7, 50.0);
  }
  void SetUp() override {
    init();
    q0 << 0.1, 0.4, -0.2, -1.4, 0.3, 1.1, 0.2;
    delta << 0.2, -0.1, 0.05, 0.0, 0.1, 0.0, -0.02;
  }
  QzvTrajectoryOptimizer opt;
  // Both vectors get their size here because Eigen's comma initialiser fills a vector but does not
  // resize it.
  Eigen::VectorXd q0 = Eigen::VectorXd(7), delta = Eigen::VectorXd(7);
};

// A clamped cubic spline: 12 control points plus order 4 make 16 knots, with four zeros, four ones
// and the inner knots 1/9 to 8/9 between them.
TEST_F(FeedLp, KnotVectorAndBasis) {
  const BSplineParams& p = opt.m_bsplineParams;
  EXPECT_EQ(p.numCtrlPts, 12u);
  EXPECT_EQ(p.order, 4);
  ASSERT_EQ(p.knots.size(), 16);
  for (int i = 0; i < 16; ++i) {
    const double expected = i < 4 ? 0.0 : (i >= 12 ? 1.0 : (i - 3) / 9.0);
    EXPECT_NEAR(p.knots[i], expected, 1e-15) << i;
  }
  ASSERT_EQ(opt.m_N0.rows(), 20);
  for (int i = 0; i < 20; ++i) {
    // The basis functions sum to one at every point, so their derivatives sum to zero. The
    // tolerances widen with the order because derivative values are larger and carry more
    // round-off.
    EXPECT_NEAR(opt.m_N0.row(i).sum(), 1.0, 1e-12) << i;
    EXPECT_NEAR(opt.m_N1.row(i).sum(), 0.0, 1e-9) << i;
    EXPECT_NEAR(opt.m_N2.row(i).sum(), 0.0, 1e-7) << i;
  }
  // Twenty grid rows that each sum to one give 20.
  EXPECT_NEAR(opt.m_objRow.sum(), 20.0, 1e-12);
  // Each basis column equals the spline of a unit coefficient vector.
  for (int j = 0; j < 12; ++j) {
    const Eigen::VectorXd unit = Eigen::VectorXd::Unit(12, j);
    for (int i = 0; i < 20; ++i) {
      double b, db, ddb;
      _BSplineEvaluate(opt.m_gridPts[i], unit, p, &b, &db, &ddb);
      EXPECT_NEAR(opt.m_N0(i, j), b, 1e-12);
      EXPECT_NEAR(opt.m_N1(i, j), db, 1e-9);
      EXPECT_NEAR(opt.m_N2(i, j), ddb, 1e-7);
    }
  }
}

TEST_F(FeedLp, InvalidSplineSettingsAreRefused) {
  QzvRobotData d = test::feedArmData();
  d.trajectory_opt_config.splineOrder = 0;  // not configured
  QzvTrajectoryOptimizer o;
  EXPECT_EQ(o.init(d), QZV_FAULT);
  // The valid order is put back so that the single grid point is the only reason for the second
  // refusal.
  d.trajectory_opt_config.splineOrder = 4;
  d.trajectory_opt_config.gridNum = 1;
  EXPECT_EQ(o.init(d), QZV_FAULT);
}

// Rows of a window piece reproduce the joint quantities computed by the model
// and by the timed-state evaluation for arbitrary coefficients.
TEST_F(FeedLp, ConstraintRowsMatchModelAndChainRule) {
  // A blend piece has non-zero second and third derivatives.
  CurvePiece a = jointLine(q0, q0 + delta), b = jointLine(q0 + delta, q0 + delta + Eigen::VectorXd::Constant(7, 0.1));
  CurvePiece first, head, tail, second;
  ASSERT_EQ(_CreateBlendCurve(a, b, opt.m_dyn.get(), ZoneLevel::Z50, &first, &head, &tail, &second), QZV_OK);
  const std::vector<CurvePiece> window{head};
  // No window is solved here, so zero boundary states are enough to build the rows.
  const Eigen::VectorXd z = Eigen::VectorXd::Zero(7);
  ASSERT_EQ(opt.buildConstraintsWithoutJerk(z, z, z, z, window), QZV_OK);
  Eigen::VectorXd c(12);
  // The coefficients stay between 0.2 and 0.8, which keeps b positive and its square root real.
  for (int j = 0; j < 12; ++j) c[j] = 0.5 + 0.3 * std::sin(1.7 * j);
  // Joint jerk contains the factor sqrt(b) and is not linear in the coefficients. The solution
  // must be set before the jerk rows are built, and the rows are compared at these same
  // coefficients.
  opt.m_solution = c;
  ASSERT_EQ(opt.buildConstraintsWithJerk(window), QZV_OK);
  const int m = 20, dof = 7;
  const Eigen::VectorXd ineq = opt.m_aIneq * c, jerkRows = opt.m_aJerk * c;
  for (int i : {0, 7, 19}) {
    const double u = opt.m_gridPts[i];
    Eigen::VectorXd vel, acc, jerk, p;
    ASSERT_EQ(opt.evaluateVAJ(u, head, c, &vel, &acc, &jerk), QZV_OK);
    EXPECT_EQ(head.evaluate(u, &p, nullptr, nullptr, nullptr), QZV_OK);
    Eigen::VectorXd tau;
    ASSERT_EQ(opt.m_dyn->computeInverseDynamics(p, vel, acc, tau), QZV_OK);
    for (int j = 0; j < dof; ++j) {
      // Rows run through the grid points of one joint, then the next joint; a block has 7 * 20 =
      // 140 rows. Joint 2 at point 7 is row 47, and its torque row is 3 * 140 + 47 = 467.
      const int r = j * m + i;
      EXPECT_NEAR(ineq[0 * dof * m + r], vel[j] * vel[j], 1e-9);
      EXPECT_NEAR(ineq[1 * dof * m + r], acc[j], 1e-9);
      EXPECT_NEAR(ineq[2 * dof * m + r], -acc[j], 1e-9);
      // Gravity does not depend on speed, so it is taken out of the row and subtracted from the
      // bound. Adding it back gives the full model torque.
      const double g = opt.m_gridG[0](j, i);
      EXPECT_NEAR(ineq[3 * dof * m + r] + g, tau[j], 1e-8);
      EXPECT_NEAR(opt.m_bIneq[3 * dof * m + r], 1000.0 - g, 1e-12);
      EXPECT_NEAR(jerkRows[r], jerk[j], 1e-8);
      EXPECT_NEAR(jerkRows[dof * m + r], -jerk[j], 1e-8);
    }
  }
  // Seven blocks of 140 rows, the two jerk blocks included, make 980.
  EXPECT_EQ(opt.m_aIneqAll.rows(), 7 * m * 7);
}

// A straight window entered and left at cruise speed: b is the largest value
// the velocity limits allow, 1 / (max_j |dq_j| / vmax_j)^2, all along.
TEST_F(FeedLp, StraightCruiseWindowMatchesClosedForm) {
  struct Case {
    double vmax;
    int pieces;
  } cases[] = {{1.0, 1}, {2.0, 1}, {1.0, 3}, {0.5, 5}};
  for (const Case& k : cases) {
    setJointLimits(k.vmax);
    std::vector<CurvePiece> window;
    const CurvePiece whole = jointLine(q0, q0 + delta);
    for (int i = 0; i < k.pieces; ++i) {
      CurvePiece part;
      // Each part stretches its share of the line over its own range 0 to 1, so its path
      // derivative shrinks to delta / pieces and its b grows to match.
      EXPECT_EQ(_CutCurve(whole, double(i) / k.pieces, double(i + 1) / k.pieces, &part), QZV_OK);
      window.push_back(part);
    }
    const double partMax = delta.cwiseAbs().maxCoeff() / k.pieces;
    // For vmax 1 and three pieces the fastest joint travels 0.2 / 3 per piece, so b is 15^2 = 225.
    // A single piece gives 5^2 = 25.
    const double bmax = std::pow(k.vmax / partMax, 2);
    // Scales delta so that the joint with the longest travel moves at exactly vmax.
    const Eigen::VectorXd vCruise = delta / (delta.cwiseAbs().maxCoeff() / k.vmax);
    const Eigen::VectorXd zero = Eigen::VectorXd::Zero(7);
    LPSolverState state = LP_NOT_SOLVED;
    ASSERT_EQ(opt.solveLP(vCruise, zero, vCruise, zero, window, &state), QZV_OK);
    ASSERT_EQ(state, LP_SOLVED) << k.vmax << " " << k.pieces;
    ASSERT_EQ(opt.m_solution.cols(), k.pieces);
    double time = 0.0;
    for (int p = 0; p < k.pieces; ++p) {
      const Eigen::VectorXd b = opt.m_N0 * opt.m_solution.col(p);
      EXPECT_NEAR(b.minCoeff(), bmax, 1e-5 * bmax);
      EXPECT_NEAR(b.maxCoeff(), bmax, 1e-5 * bmax);
      // At constant speed a piece takes 1 / sqrt(b): three pieces at 225 take 3 / 15 = 0.2 s, the
      // same as the uncut line.
      time += 1.0 / std::sqrt(b.mean());
    }
    // Time over the whole line: max_j |dq_j| / vmax.
    EXPECT_NEAR(time, delta.cwiseAbs().maxCoeff() / k.vmax, 1e-6);
    // The next window starts at the cruise state.
    EXPECT_LT((opt.m_startVel - vCruise).norm(), 1e-5);
    EXPECT_LT(opt.m_startAcc.norm(), 1e-5);
  }
}

TEST_F(FeedLp, RestToRestWindowStartsAndEndsAtZeroSpeed) {
  setJointLimits(1.0);
  const std::vector<CurvePiece> window{jointLine(q0, q0 + delta)};
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(7);
  LPSolverState state = LP_NOT_SOLVED;
  ASSERT_EQ(opt.solveLP(zero, zero, zero, zero, window, &state), QZV_OK);
  ASSERT_EQ(state, LP_SOLVED);
  const Eigen::VectorXd c = opt.m_solution.col(0);
  // With clamped knots the first and last coefficients are the values of b at the two ends, so
  // rest means that both are zero.
  EXPECT_NEAR(c[0], 0.0, 1e-7);
  EXPECT_NEAR(c[11], 0.0, 1e-7);
  EXPECT_GT(c.maxCoeff(), 0.1);
  EXPECT_GE(c.minCoeff(), -1e-9);
}

TEST_F(FeedLp, StartAboveTheSpeedLimitFailsStageOne) {
  setJointLimits(1.0);
  const std::vector<CurvePiece> window{jointLine(q0, q0 + delta)};
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(7);
  LPSolverState state = LP_NOT_SOLVED;
  // The first joint would enter at 0.2 * 20 = 4 against a limit of 1. An infeasible window is a
  // result reported through the state while the call returns QZV_OK; a missing state or an empty
  // window is a call error.
  ASSERT_EQ(opt.solveLP(delta * 20.0, zero, zero, zero, window, &state), QZV_OK);
  EXPECT_EQ(state, LP_STAGE_ONE_FAILED);
  EXPECT_EQ(opt.solveLP(zero, zero, zero, zero, window, nullptr), QZV_FAULT);
  EXPECT_EQ(opt.solveLP(zero, zero, zero, zero, {}, &state), QZV_FAULT);
}

// Equal coefficients make b constant along the piece. A value of -1e-10 counts as zero speed,
// while -1e-6 is an error. The jerk output may be null, the velocity output may not.
TEST_F(FeedLp, TimedStateToleratesRoundOffBelowZero) {
  const CurvePiece l = jointLine(q0, q0 + delta);
  Eigen::VectorXd vel, acc;
  ASSERT_EQ(opt.evaluateVAJ(0.4, l, Eigen::VectorXd::Constant(12, -1e-10), &vel, &acc, nullptr), QZV_OK);
  EXPECT_TRUE(vel.isZero());
  EXPECT_EQ(opt.evaluateVAJ(0.4, l, Eigen::VectorXd::Constant(12, -1e-6), &vel, &acc, nullptr), QZV_FAULT);
  EXPECT_EQ(opt.evaluateVAJ(0.4, l, Eigen::VectorXd::Constant(12, 1.0), nullptr, &acc, nullptr), QZV_FAULT);
}

// A start piece reports the state at its end, an end piece the state at its beginning. The speeds
// match, but the end piece is braking, so its acceleration is negative.
TEST_F(FeedLp, BoundaryStatesOfRestPieces) {
  struct Case {
    EndPointType type;
    double x;
    double sdd;  // expected parameter acceleration at the boundary for jerk 6 * x
  } cases[] = {{k_endPtStart, 1.0, 6.0}, {k_endPtEnd, 1.0, -6.0}, {k_endPtStart, 0.125, 1.5}};
  for (const Case& k : cases) {
    CurvePiece r = jointLine(q0, q0 + delta);
    r.m_constJerk = true;
    r.m_jerk = 6.0;
    r.m_endPtType = k.type;
    Eigen::VectorXd vel, acc;
    ASSERT_EQ(opt.computeBoundaryConditions(r, k.x, &vel, &acc), QZV_OK);
    // For x = 0.125 the jerk is 0.75 and T = cbrt(8) = 2, which gives the parameter acceleration
    // 0.75 * 2 = 1.5.
    const double j = 6.0 * k.x, T = std::cbrt(6.0 / j);
    EXPECT_LT((vel - j * T * T / 2.0 * delta).norm(), 1e-12);
    EXPECT_LT((acc - k.sdd * delta).norm(), 1e-12);
    // The scaled jerk is written back into the piece, so repeated calls multiply their scales. The
    // loop therefore builds a new piece for each case.
    EXPECT_DOUBLE_EQ(r.m_jerk, j);
  }
  CurvePiece r = jointLine(q0, q0 + delta);
  Eigen::VectorXd vel, acc;
  EXPECT_EQ(opt.computeBoundaryConditions(r, 1.0, &vel, &acc), QZV_FAULT);  // no constant jerk
  r.m_constJerk = true;
  r.m_jerk = 6.0;
  // Without a rest side there is no boundary to compute, even when the jerk is valid.
  r.m_endPtType = k_endPtNone;
  EXPECT_EQ(opt.computeBoundaryConditions(r, 1.0, &vel, &acc), QZV_FAULT);
  r.m_endPtType = k_endPtStart;
  EXPECT_EQ(opt.computeBoundaryConditions(r, 1.0, nullptr, &acc), QZV_FAULT);
  // A scale that underflows the jerk is refused and leaves the piece alone.
  EXPECT_EQ(opt.computeBoundaryConditions(r, 1e-320, &vel, &acc), QZV_FAULT);
  EXPECT_EQ(r.m_jerk, 6.0);
}

}  // namespace
}  // namespace qzv
