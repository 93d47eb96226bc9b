/*
 * Tests the paths laid through joint waypoints and the generator that times a motion along them.
 * The path tests check interpolation, derivatives, clamping at the ends and refusals on small
 * hand-picked point sets. The generator tests follow the order the generator needs: a dynamics
 * model before torque or Cartesian constraints, constraints before computeTrajectory, and
 * computeTrajectory before step. Results are compared with a closed-form time, or replayed through
 * a separate model to measure how much of each limit the motion uses.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DynTestArm.h"
#include "CubicGeometricPath.h"
#include "QzvAllocCounter.h"
#include "TimeOptimalTrajectoryGenerator.h"
#include "TrajTestVectors.h"

using namespace qzv;
using Eigen::VectorXd;

using trajtest::vec;

TEST(CubicBezierPath, TwoWaypointsGiveAStraightUnitSpeedPath) {
  std::vector<VectorXd> w = {vec({0}), vec({2})};
  CubicBezierPathArcLength p;
  ASSERT_EQ(p.initialize(w), QZV_OK);
  // initialize edits the caller's vector: given two waypoints it inserts their midpoint, here 1.0
  // between 0 and 2, so later code must read the new size.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1][0], 1.0);
  EXPECT_NEAR(p.pathInterval().second, 2.0, 1e-12);
  for (double s : {0.0, 0.3, 1.0, 1.7, 2.0}) {
    EXPECT_NEAR(p.eval_single(s, 0)[0], s, 1e-12);
    EXPECT_NEAR(p.eval_single(s, 1)[0], 1.0, 1e-12);
    EXPECT_NEAR(p.eval_single(s, 2)[0], 0.0, 1e-12);
  }
  // Parameters outside the interval are clamped to its ends, so -1.0 gives the start and 5.0 gives
  // the end at 2.
  EXPECT_EQ(p.eval_single(-1.0, 0)[0], 0.0);
  EXPECT_NEAR(p.eval_single(5.0, 0)[0], 2.0, 1e-12);

  std::vector<VectorXd> empty;
  EXPECT_EQ(p.initialize(empty), QZV_FAULT);
  std::vector<VectorXd> same = {vec({1, 2}), vec({1, 2}), vec({3, 2})};
  EXPECT_EQ(p.initialize(same), QZV_FAULT) << "coincident waypoints leave no direction";
  // A refused call leaves the waypoint list at its old length.
  EXPECT_EQ(same.size(), 3u);
}

TEST(CubicBezierPath, DerivativesMatchFiniteDifferencesAcrossPieces) {
  std::vector<VectorXd> w = {vec({0, 0, 0}), vec({0.5, 0.2, -0.1}), vec({0.9, 0.8, 0.1}), vec({0.4, 1.2, 0.3})};
  CubicBezierPathArcLength p;
  ASSERT_EQ(p.initialize(w), QZV_OK);
  const double h = 1e-6, L = p.pathInterval().second;
  // Staying 0.05 away from both ends keeps s - h and s + h inside the path, since clamping there
  // would spoil the central difference.
  for (double s = 0.05; s < L - 0.05; s += L / 37) {
    const VectorXd d1 = (p.eval_single(s + h, 0) - p.eval_single(s - h, 0)) / (2 * h);
    EXPECT_TRUE(d1.isApprox(p.eval_single(s, 1), 1e-5));
  }
  // m_breaks[k] is the path parameter at which waypoint k is reached, so evaluating there has to
  // return that waypoint.
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(p.eval_single(p.m_breaks[k], 0).isApprox(w[k], 1e-12));
}

TEST(CubicBSplinePath, InterpolatesTheWaypointsAtChordLengthParameters) {
  for (std::size_t n : {2u, 3u, 5u}) {
    std::vector<VectorXd> w;
    for (std::size_t i = 0; i < n; ++i) w.push_back(vec({std::sin(1.0 * i), 0.3 * i * i, -0.2 * i}));
    CubicBSplinePath p;
    ASSERT_EQ(p.initialize(w), QZV_OK);
    // Two waypoints grow to four and three grow to five, while five stay as they are.
    EXPECT_EQ(w.size(), n == 2 ? 4u : (n == 3 ? 5u : n));
    Eigen::VectorXd u;
    // The parameters are computed from w after initialize has run, so they also cover the points
    // it added.
    ASSERT_EQ(_CordLengthDistribution(w, 1.0, &u), QZV_OK);
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_TRUE(p.eval_single(u[i], 0).isApprox(w[i], 1e-9)) << n << " " << i;
    EXPECT_TRUE(p.eval_single(-0.5, 0).isApprox(w.front()));
    EXPECT_TRUE(p.eval_single(1.5, 0).isApprox(w.back()));
  }
  std::vector<VectorXd> one = {vec({1})};
  CubicBSplinePath p;
  EXPECT_EQ(p.initialize(one), QZV_FAULT);
}

// Gives every test a freshly initialised arm model. A failed assertion in SetUp makes googletest
// skip the test body, so the tests use the model without checking it again.
class TimeOptimalTest : public ::testing::Test {
protected:
  void SetUp() override {
    data = qzv::test::armData("rbdyn");
    model = qzv::test::makeModel("rbdyn");
    ASSERT_EQ(model->init(data), QZV_OK);
  }
  QzvRobotData data;
  std::unique_ptr<QzvDynamicsBase> model;
};

TEST_F(TimeOptimalTest, SettersAndRefusals) {
  TimeOptimalTrajectoryGenerator g;
  g.setNumOfGrids(9);
  // A request for 9 grids leaves the count at 100, while 10 is taken as given.
  EXPECT_EQ(g.m_numGrids, 100u);
  g.setNumOfGrids(10);
  EXPECT_EQ(g.m_numGrids, 10u);
  const VectorXd one = VectorXd::Ones(7);
  // A lower velocity limit of zero is accepted but an upper limit of zero is not. For
  // acceleration, a range whose two bounds are equal is refused.
  EXPECT_EQ(g.addJntVelConstraint(VectorXd::Zero(7), one), QZV_OK);
  EXPECT_EQ(g.addJntVelConstraint(-one, VectorXd::Zero(7)), QZV_FAULT);
  EXPECT_EQ(g.addJntAccConstraint(one, one), QZV_FAULT);
  EXPECT_EQ(g.addJntTrqConstraint(-one, one, VectorXd::Zero(7)), QZV_FAULT) << "no model yet";
  EXPECT_EQ(g.addCartVelConstraint(3, Eigen::Vector3d::Zero(), Eigen::MatrixXd::Identity(6, 6), 1.0), QZV_FAULT);
  EXPECT_EQ(g.useDynamics(nullptr), QZV_FAULT);
  ASSERT_EQ(g.useDynamics(model.get()), QZV_OK);
  EXPECT_NE(g.model(), model.get()) << "the generator keeps a model of its own";
  // The model is set by now, so here the zero speed limit is what causes the refusal.
  EXPECT_EQ(g.addCartVelConstraint(3, Eigen::Vector3d::Zero(), Eigen::MatrixXd::Identity(6, 6), 0.0), QZV_FAULT);
  VectorXd p, v, a;
  EXPECT_EQ(g.step(&p, &v, &a, 1.0), QZV_FAULT) << "not ready";
  // g already holds a velocity constraint, so this refusal comes from the lone waypoint.
  std::vector<VectorXd> single = {VectorXd::Zero(7)};
  EXPECT_EQ(g.computeTrajectory(single), QZV_FAULT);
  TimeOptimalTrajectoryGenerator none;
  std::vector<VectorXd> two = {VectorXd::Zero(7), one * 0.1};
  EXPECT_EQ(none.computeTrajectory(two), QZV_FAULT) << "no constraint";
}

TEST_F(TimeOptimalTest, StraightPathMatchesTheTrapezoidTime) {
  TimeOptimalTrajectoryGenerator g;
  g.setNumOfGrids(1000);
  const double vmax = 1.0, amax = 2.0;
  ASSERT_EQ(g.addJntVelConstraint(VectorXd::Constant(7, -vmax), VectorXd::Constant(7, vmax)), QZV_OK);
  ASSERT_EQ(g.addJntAccConstraint(VectorXd::Constant(7, -amax), VectorXd::Constant(7, amax)), QZV_OK);
  const VectorXd q0 = VectorXd::Zero(7), q1 = VectorXd::LinSpaced(7, 0.2, 1.4);
  std::vector<VectorXd> w = {q0, q1};
  ASSERT_EQ(g.computeTrajectory(w), QZV_OK);
  // The path parameter is the arc length; the most travelled joint decides the limits along it.
  const double L = (q1 - q0).norm(), m = (q1 - q0).cwiseAbs().maxCoeff() / L;
  // Joint limits are divided by m, the share of path speed that the busiest joint sees. Here that
  // joint travels 1.4 and L is about 2.366, so m is about 0.592, sv about 1.69 and sa about 3.38.
  // L exceeds sv * sv / sa, about 0.845, so there is a cruise and the time is 1.4 + 0.5 = 1.9 s.
  const double sv = vmax / m, sa = amax / m;
  const double expected = (L >= sv * sv / sa) ? L / sv + sv / sa : 2 * std::sqrt(L / sa);
  EXPECT_NEAR(g.duration(), expected, 2e-3 * expected);
  VectorXd p, v, a;
  ASSERT_EQ(g.step(&p, &v, &a, 1.0), QZV_OK);
  EXPECT_TRUE(a.isApprox(v / 0.001)) << "the previous velocity starts at zero";
  // The step count ends the loop even if time stops advancing short of the duration.
  int n = 0;
  while (g.time() < g.duration() - 2e-9 && n++ < 100000) ASSERT_EQ(g.step(&p, &v, &a, 1.0), QZV_OK);
  // Stepping past the end still succeeds and holds the last waypoint.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(g.step(&p, &v, &a, 1.0), QZV_OK);
  EXPECT_TRUE(p.isApprox(q1, 1e-6));
  EXPECT_LT(v.norm(), 1e-3);
}

TEST_F(TimeOptimalTest, TorqueAndCartesianLimitsHoldAndTheCallersModelIsUntouched) {
  TimeOptimalTrajectoryGenerator g;
  g.setNumOfGrids(400);  // between grid points the discretisation lets a limit be exceeded slightly
  // Puts a recognisable joint state into the caller's model, so that any change made to it by the
  // generator shows up in the comparison below. That comparison has to come before the replay
  // loop, which overwrites this state.
  ASSERT_EQ(model->updateJointSpaceDynamics(VectorXd::Constant(7, 0.3), VectorXd::Zero(7)), QZV_OK);
  const VectorXd before = model->m_jntPos;
  ASSERT_EQ(g.useDynamics(model.get()), QZV_OK);
  const VectorXd vmax = VectorXd::Constant(7, 1.5), amax = VectorXd::Constant(7, 4.0);
  const VectorXd tmax = VectorXd::Constant(7, 40.0);
  ASSERT_EQ(g.addJntVelConstraint(-vmax, vmax), QZV_OK);
  ASSERT_EQ(g.addJntAccConstraint(-amax, amax), QZV_OK);
  ASSERT_EQ(g.addJntTrqConstraint(-tmax, tmax, VectorXd::Zero(7)), QZV_OK);
  int flange = 0;
  ASSERT_EQ(model->getLinkId("flange", &flange), QZV_OK);
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(6, 6);
  S.topLeftCorner<3, 3>().setIdentity();  // the linear speed of the flange origin
  const double vcart = 0.4;
  ASSERT_EQ(g.addCartVelConstraint(flange, Eigen::Vector3d::Zero(), S, vcart), QZV_OK);
  std::vector<VectorXd> w = {VectorXd::Zero(7), VectorXd::Constant(7, 0.3), VectorXd::LinSpaced(7, 0.6, -0.2),
                             VectorXd::LinSpaced(7, -0.3, 0.5), VectorXd::Constant(7, -0.2)};
  ASSERT_EQ(g.computeTrajectory(w), QZV_OK);
  EXPECT_TRUE(model->m_jntPos.isApprox(before)) << "the controller's model keeps its joint state";

  const double T = g.duration();
  ASSERT_GT(T, 0.0);
  double busiest = 0.0;
  VectorXd tau;
  Eigen::MatrixXd J;
  QzvFrame pose;
  for (double t = 0.0; t <= T; t += T / 500) {
    const VectorXd q = g.m_parametrizer->eval_single(t, 0), dq = g.m_parametrizer->eval_single(t, 1);
    const VectorXd ddq = g.m_parametrizer->eval_single(t, 2);
    // The transform and Jacobian calls below take no joint positions; they use the state stored by
    // this update, so it must come first.
    ASSERT_EQ(model->updateJointSpaceDynamics(q, dq), QZV_OK);
    ASSERT_EQ(model->computeInverseDynamics(q, dq, ddq, tau), QZV_OK);
    ASSERT_EQ(model->getTransformationMatrix(flange, pose), QZV_OK);
    // The Jacobian is taken at the flange origin, the same point that the zero offset in
    // addCartVelConstraint selects.
    ASSERT_EQ(model->getJacobian(flange, pose.m_pos, J), QZV_OK);
    const double speed = (J * dq).head<3>().norm();
    // Each entry is the fraction of a limit in use, so 1.0 means exactly at the limit; a joint
    // speed of 1.2 against 1.5 gives 0.8.
    const double use[] = {dq.cwiseAbs().maxCoeff() / vmax[0], ddq.cwiseAbs().maxCoeff() / amax[0],
                          tau.cwiseAbs().maxCoeff() / tmax[0], speed / vcart};
    for (double u : use) {
      EXPECT_LE(u, 1.02) << "at " << t;
      busiest = std::max(busiest, u);
    }
  }
  EXPECT_GT(busiest, 0.95) << "a time-optimal profile rides a limit";
}

TEST_F(TimeOptimalTest, ScaledSteppingHoldsAtZeroAndAllocatesNothing) {
  TimeOptimalTrajectoryGenerator g;
  ASSERT_EQ(g.addJntVelConstraint(-VectorXd::Ones(7), VectorXd::Ones(7)), QZV_OK);
  ASSERT_EQ(g.addJntAccConstraint(-VectorXd::Ones(7) * 3, VectorXd::Ones(7) * 3), QZV_OK);
  std::vector<VectorXd> w = {VectorXd::Zero(7), VectorXd::Constant(7, 0.5), VectorXd::LinSpaced(7, 0, 1)};
  ASSERT_EQ(g.computeTrajectory(w), QZV_OK);
  // The outputs are sized up front so that step has no reason to resize them while allocations are
  // counted.
  VectorXd p(7), v(7), a(7);
  // A scale of zero is valid: the calls succeed, but trajectory time stays at 0. A scale above 1,
  // as tried below, is refused.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(g.step(&p, &v, &a, 0.0), QZV_OK);
  EXPECT_EQ(g.time(), 0.0);
  EXPECT_TRUE(v.isZero());
  EXPECT_EQ(g.step(&p, &v, &a, 1.2), QZV_FAULT);
  qzv::test::AllocCounter counter;
  for (int i = 0; i < 500; ++i) ASSERT_EQ(g.step(&p, &v, &a, 1.0), QZV_OK);
  EXPECT_EQ(counter.count(), 0u);
  // The effective scale ramps up at most 20 per second squared.
  EXPECT_LT(g.time(), 0.5 * 0.5 * 0.5 * 20.0 + 1e-9);
}

TEST_F(TimeOptimalTest, ZoneFormBlendsTheCornersBeforeTiming) {
  TimeOptimalTrajectoryGenerator g;
  ASSERT_EQ(g.useDynamics(model.get()), QZV_OK);
  ASSERT_EQ(g.addJntVelConstraint(-VectorXd::Ones(7), VectorXd::Ones(7)), QZV_OK);
  ASSERT_EQ(g.addJntAccConstraint(-VectorXd::Ones(7) * 3, VectorXd::Ones(7) * 3), QZV_OK);
  std::vector<VectorXd> w = {VectorXd::Zero(7), VectorXd::Constant(7, 0.4), VectorXd::LinSpaced(7, 0.8, 0.0)};
  // Three waypoints have one interior corner and so take one zone level; the two levels tried at
  // the end are refused.
  ASSERT_EQ(g.computeTrajectory(w, {ZoneLevel::Z50}), QZV_OK);
  EXPECT_TRUE(g.ready());
  // Blending replaces the corner by sampled points, so there are more points than waypoints, but
  // the first and last still match the given ends.
  EXPECT_GT(g.m_sampledWayPts.size(), 3u);
  EXPECT_TRUE(g.m_sampledWayPts.front().isApprox(w.front()));
  EXPECT_TRUE(g.m_sampledWayPts.back().isApprox(w.back()));
  for (auto* s : g.m_jntSegments) EXPECT_EQ(s, nullptr) << "the joint pieces are deleted after sampling";
  EXPECT_EQ(g.computeTrajectory(w, {ZoneLevel::Z50, ZoneLevel::Z10}), QZV_FAULT) << "one level per corner";
}
