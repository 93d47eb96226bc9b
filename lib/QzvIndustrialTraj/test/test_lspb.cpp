#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "CartesianOnlineTrajectoryGenerator.h"
#include "LSPBTrajectoryGenerator.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "QzvLogger.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "SecondOrderTrajectoryFilter.h"
#include "TrajTestVectors.h"

using namespace qzv;
using Eigen::VectorXd;

namespace {

class LspbPoolEnv : public ::testing::Environment {
public:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    Singleton<QzvLogger>::instance();
    ASSERT_EQ(Singleton<TaskPool>::instance()->start(2, 1, 20), QZV_OK);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new LspbPoolEnv);

using trajtest::vec;

bool waitReady(const LSPBTrajectoryGenerator& g) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!g.isTrajReady() && !g.creationFailed()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return g.isTrajReady();
}

// Fills the geometry of a generator from waypoints and one zone level for the inner ones.
void geometry(LSPBTrajectoryGenerator& g, std::vector<VectorXd> w, std::vector<unsigned> levels) {
  g.m_waypoints = std::move(w);
  g.m_zoneLevels = std::move(levels);
  ASSERT_EQ(g.computeBlendZoneRadius(g.m_zoneLevels), QZV_OK);
  ASSERT_EQ(g.computeTangentCurvatureVector(), QZV_OK);
  ASSERT_EQ(g.computeCtrlPoints(g.m_zoneLevels), QZV_OK);
}

}  // namespace

TEST(LspbGeometry, BlendRadiiStraightPartsAndReversals) {
  LSPBTrajectoryGenerator g;
  geometry(g, {vec({0, 0}), vec({1, 0}), vec({1, 1})}, {0, 5, 0});
  EXPECT_EQ(g.m_radii, (std::vector<double>{0, 0.25, 0}));
  EXPECT_TRUE(g.m_lp[0].endPoint.isApprox(vec({0.75, 0})));
  EXPECT_TRUE(g.m_lp[1].startPoint.isApprox(vec({1, 0.25})));
  EXPECT_TRUE(g.m_bCtrlPoints[0].p0.isApprox(vec({0.75, 0})));
  EXPECT_TRUE(g.m_bCtrlPoints[0].p5.isApprox(vec({1, 0.25})));

  LSPBTrajectoryGenerator z;
  geometry(z, {vec({0, 0}), vec({1, 0}), vec({1, 1})}, {0, 0, 0});
  EXPECT_TRUE(z.m_lp[0].endPoint.isApprox(vec({1, 0})));

  LSPBTrajectoryGenerator back;
  geometry(back, {vec({0}), vec({1}), vec({0})}, {0, 5, 0});
  EXPECT_TRUE(back.m_noBlend[0]);
  EXPECT_TRUE(back.m_lp[0].endPoint.isApprox(back.m_lp[1].startPoint));

  LSPBTrajectoryGenerator nine;
  geometry(nine, {vec({0}), vec({1}), vec({5})}, {0, 9, 0});
  EXPECT_NEAR(nine.m_radii[1], 0.45, 1e-15);

  LSPBTrajectoryGenerator lastLevel;  // Cartesian mode: the last waypoint's own level shortens the end
  geometry(lastLevel, {vec({0, 0, 0}), vec({0.2, 0, 0})}, {0, 5});
  EXPECT_NEAR((lastLevel.m_lp[0].endPoint - vec({0.2, 0, 0})).norm(), 0.05, 1e-15);
}

TEST(LspbJoint, RefusesBadInput) {
  LSPBTrajectoryGenerator g;
  const VectorXd one = VectorXd::Ones(3);
  const std::vector<VectorXd> w = {VectorXd::Zero(3), one};
  EXPECT_EQ(g.initialize({VectorXd::Zero(3)}, one, one, one, 0), QZV_FAULT);
  EXPECT_EQ(g.initialize(w, VectorXd::Ones(2), one, one, 0), QZV_FAULT);
  EXPECT_EQ(g.initialize(w, one, vec({1, 0, 1}), one, 0), QZV_FAULT);
  EXPECT_EQ(g.initialize(w, one, one, one, 9.5), QZV_FAULT);
  EXPECT_EQ(g.initialize(w, one, one, one, -1.0), QZV_FAULT) << "a negative zone level is refused";
  EXPECT_EQ(g.initialize({VectorXd::Zero(3), VectorXd::Ones(2)}, one, one, one, 0), QZV_FAULT);
  ASSERT_EQ(g.initialize(w, one, one, one, 9.0), QZV_OK);
  EXPECT_TRUE(waitReady(g));
}

TEST(LspbJoint, RunsThroughTheWaypointsWithinTheLimits) {
  const VectorXd maxV = vec({1.0, 0.8, 1.5}), maxA = vec({2.0, 3.0, 2.5}), maxJ = vec({20, 30, 25});
  const std::vector<VectorXd> w = {vec({0, 0, 0}), vec({0.8, 0.3, -0.2}), vec({1.0, 1.0, 0.4}), vec({0.2, 1.1, 0.4})};
  LSPBTrajectoryGenerator g;
  ASSERT_EQ(g.initialize(w, maxV, maxA, maxJ, 3.7), QZV_OK);
  ASSERT_TRUE(waitReady(g));
  EXPECT_EQ(g.m_zoneLevels, (std::vector<unsigned>{0, 3, 3, 0}));
  VectorXd p, v, a, prevP = w[0];
  double closestToMiddle = 1e9;
  int steps = 0;
  while (!g.pathFinished() && steps < 100000) {
    ASSERT_EQ(g.step(&p, &v, &a, 1.0), QZV_OK);
    ++steps;
    for (int i = 0; i < 3; ++i) {
      EXPECT_LE(std::fabs(v[i]), maxV[i] * 1.02) << "joint " << i << " at " << g.m_curTime;
      EXPECT_LE(std::fabs(a[i]), maxA[i] * 1.05) << "joint " << i << " at " << g.m_curTime;
    }
    EXPECT_LE((p - prevP).norm(), 0.01) << "jump at " << g.m_curTime;
    closestToMiddle = std::min(closestToMiddle, (p - w[1]).norm());
    prevP = p;
  }
  EXPECT_TRUE(g.pathFinished());
  EXPECT_TRUE(p.isApprox(w.back(), 1e-9));
  EXPECT_LT(closestToMiddle, 0.3 * (w[1] - w[0]).norm());
  EXPECT_NEAR(steps * 0.001, g.totalDuration(), 0.002);
  ASSERT_EQ(g.step(&p, &v, &a, 1.0), QZV_OK);
  EXPECT_TRUE(p.isApprox(w.back(), 1e-9));
  EXPECT_TRUE(v.isZero());
}

TEST(LspbJoint, ReversalAndStandstill) {
  LSPBTrajectoryGenerator g;
  const VectorXd one = VectorXd::Ones(1);
  ASSERT_EQ(g.initialize({vec({0}), vec({1}), vec({0})}, one, one, one * 10, 5), QZV_OK);
  ASSERT_TRUE(waitReady(g));
  EXPECT_EQ(g.m_durations[1], 0.0);
  VectorXd p, v, a;
  ASSERT_EQ(g.evaluate(g.m_timeStamps[1], &p, &v, &a), QZV_OK);
  EXPECT_NEAR(p[0], 0.75, 1e-9) << "the path turns back where the zone of the reversal begins";
  EXPECT_NEAR(v[0], 0.0, 1e-9) << "a reversal is passed at rest";

  LSPBTrajectoryGenerator still;
  ASSERT_EQ(still.initialize({vec({0.5, 1}), vec({0.5, 1}), vec({0.5, 1})}, VectorXd::Ones(2), VectorXd::Ones(2),
                             VectorXd::Ones(2), 2),
            QZV_OK);
  ASSERT_TRUE(waitReady(still));
  EXPECT_TRUE(still.m_noMotion);
  ASSERT_EQ(still.step(&p, &v, &a, 1.0), QZV_OK);
  EXPECT_TRUE(p.isApprox(vec({0.5, 1})));
  EXPECT_TRUE(v.isZero());
  EXPECT_TRUE(still.pathFinished());
}

// Distance of `p` from the polyline through `w`.
double distanceToPolyline(const std::vector<VectorXd>& w, const VectorXd& p) {
  double best = 1e300;
  for (std::size_t k = 0; k + 1 < w.size(); ++k) {
    const VectorXd d = w[k + 1] - w[k];
    const double len2 = d.squaredNorm();
    const double u = len2 > 0.0 ? std::clamp((p - w[k]).dot(d) / len2, 0.0, 1.0) : 0.0;
    best = std::min(best, (w[k] + u * d - p).norm());
  }
  return best;
}

// A joint path through `waypoints` (with these limits and zone level): made, and run
// step by step within the speed, acceleration and jerk limits, continuous, along the
// waypoints' polyline (within `offLine`) to the last one.
void runsAlongThePolyline(const std::vector<VectorXd>& waypoints, const VectorXd& maxV, const VectorXd& maxA,
                          const VectorXd& maxJ, double level, double offLine) {
  LSPBTrajectoryGenerator g;
  ASSERT_EQ(g.initialize(waypoints, maxV, maxA, maxJ, level), QZV_OK);
  ASSERT_TRUE(waitReady(g)) << "the trajectory was not made";
  VectorXd p, v, a, prevP = waypoints.front(), prevA = VectorXd::Zero(maxV.size());
  double farthest = 0.0;
  int steps = 0;
  while (!g.pathFinished() && steps < 100000) {
    ASSERT_EQ(g.step(&p, &v, &a, 1.0), QZV_OK);
    ++steps;
    ASSERT_TRUE(p.allFinite() && v.allFinite() && a.allFinite()) << "at " << g.m_curTime;
    for (Eigen::Index i = 0; i < maxV.size(); ++i) {
      ASSERT_LE(std::fabs(v[i]), maxV[i] * 1.02) << "joint " << i << " at " << g.m_curTime;
      ASSERT_LE(std::fabs(a[i]), maxA[i] * 1.05) << "joint " << i << " at " << g.m_curTime;
      ASSERT_LE(std::fabs(a[i] - prevA[i]), maxJ[i] * 0.001 * 1.05) << "joint " << i << " at " << g.m_curTime;
    }
    prevA = a;
    ASSERT_LE((p - prevP).norm(), maxV.norm() * 0.001 * 1.05 + 1e-12) << "jump at " << g.m_curTime;
    farthest = std::max(farthest, distanceToPolyline(waypoints, p));
    prevP = p;
  }
  EXPECT_TRUE(g.pathFinished());
  EXPECT_TRUE(p.isApprox(waypoints.back(), 1e-9));
  EXPECT_LE(farthest, offLine) << "the path leaves the waypoints' polyline";
  EXPECT_NEAR(steps * 0.001, g.totalDuration(), 0.002);
}

// Paths whose waypoints lie on one line (as a motion planner answers a short move:
// start, points on the way, goal), some joints still: the speed the path may keep
// through a waypoint is bounded by how fast a straight part beside it can take it
// up or bring it down within the limits, however short that part is.
TEST(LspbJoint, WaypointsOnALineAreRunThroughWithinTheLimits) {
  const double deg = 0.017453292519943295;
  const VectorXd v7 = VectorXd::Constant(7, 60 * deg), a7 = VectorXd::Constant(7, 120 * deg),
                 j7 = VectorXd::Constant(7, 500.0);
  const VectorXd start = vec({0.1, -0.4, 0.2, 1.3, -0.1, 0.6, 0.0});
  const VectorXd shortMove = vec({0.021, -0.012, 0.017, 0.033, 0.0, -0.008, 0.0});  // joints 5 and 7 still
  auto line = [&](const VectorXd& move, int points) {
    std::vector<VectorXd> w;
    for (int i = 0; i < points; ++i) w.push_back(start + (static_cast<double>(i) / (points - 1)) * move);
    return w;
  };
  struct Case {
    const char* what;
    std::vector<VectorXd> waypoints;
    VectorXd maxV, maxA, maxJ;
    double level;
  };
  const Case cases[] = {
      {"start, midpoint and goal of a short move", line(shortMove, 3), v7, a7, j7, 5},
      {"the same with the widest zones", line(shortMove, 3), v7, a7, j7, 9},
      {"eleven points on a short move", line(shortMove, 11), v7, a7, j7, 5},
      {"start, midpoint and goal of a long move", line(30.0 * shortMove, 3), v7, a7, j7, 5},
      {"one joint, the midpoint near the start", {vec({0}), vec({0.004}), vec({0.05})}, vec({1.0}), vec({2.0}),
       vec({500.0}), 5},
      {"one joint, the midpoint near the goal", {vec({0}), vec({0.046}), vec({0.05})}, vec({1.0}), vec({2.0}),
       vec({500.0}), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runsAlongThePolyline(c.waypoints, c.maxV, c.maxA, c.maxJ, c.level, 1e-9);
  }
}

TEST(LspbJoint, ClockFollowsTheFilteredScaling) {
  const VectorXd one = VectorXd::Ones(2);
  LSPBTrajectoryGenerator g;
  ASSERT_EQ(g.initialize({vec({0, 0}), vec({3, 3})}, one * 0.5, one, one * 10, 0), QZV_OK);
  ASSERT_TRUE(waitReady(g));
  VectorXd p, v, a;
  EXPECT_EQ(g.step(&p, &v, &a, 1.2), QZV_FAULT);
  EXPECT_EQ(g.step(&p, &v, &a, -0.1), QZV_FAULT);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(g.step(&p, &v, &a, 1.0000000005), QZV_OK);
  EXPECT_NEAR(g.m_curTime, 1.0, 1e-6);

  LSPBTrajectoryGenerator held;
  ASSERT_EQ(held.initialize({vec({0, 0}), vec({3, 3})}, one * 0.5, one, one * 10, 0), QZV_OK);
  ASSERT_TRUE(waitReady(held));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(held.step(&p, &v, &a, 0.0), QZV_OK);
  EXPECT_EQ(held.m_curTime, 0.0);

  // A step of the scaling from 1 to 0.5 is smoothed: the clock rate changes by at most 2 per second.
  double prevTime = g.m_curTime, prevRate = 1.0;
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(g.step(&p, &v, &a, 0.5), QZV_OK);
    const double rate = (g.m_curTime - prevTime) / 0.001;
    EXPECT_LE(std::fabs(rate - prevRate), 20.0 * 0.001 + 1e-9);
    prevTime = g.m_curTime;
    prevRate = rate;
  }
  EXPECT_NEAR(prevRate, 0.5, 1e-6);

  bool allOk = true;
  qzv::test::AllocCounter counter;
  for (int i = 0; i < 200; ++i) allOk &= g.step(&p, &v, &a, 1.0) == QZV_OK;
  EXPECT_EQ(counter.count(), 0u) << "step allocates nothing";
  EXPECT_TRUE(allOk);
}

TEST(LspbCartesian, FinePointPausesAndEndPose) {
  QzvFrame f0, f1, f2;
  f1.m_pos << 0.3, 0.0, 0.0;
  f1.m_rot = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  f2.m_pos << 0.3, 0.2, 0.1;
  f2.m_rot = Eigen::AngleAxisd(-0.4, Eigen::Vector3d::UnitX()).toRotationMatrix();
  const std::vector<double> lv = {0.5, 0.5}, la = {2, 2}, lj = {20, 20}, av = {1, 1}, aa = {3, 3}, aj = {30, 30};
  LSPBTrajectoryGenerator g;
  ASSERT_EQ(g.initialize({f0, f1, f2}, lv, la, lj, av, aa, aj, {0, 0}, {0.5, 0.25}), QZV_OK);
  ASSERT_TRUE(waitReady(g));
  EXPECT_TRUE(g.m_endPose.m_pos.isApprox(f2.m_pos, 1e-9));
  EXPECT_TRUE(g.m_endPose.m_rot.isApprox(f2.m_rot, 1e-9));
  // The fine point at f1 holds for its pause: the next straight part starts 0.5 s after the first ends.
  EXPECT_NEAR(g.m_timeStamps[2] - g.m_timeStamps[1], 0.5, 1e-12);
  Eigen::Vector3d p, v, a, w, dw;
  Eigen::Matrix3d R;
  ASSERT_EQ(g.evaluate(g.m_timeStamps[1] + 0.25, &p, &v, &a, &R, &w, &dw), QZV_OK);
  EXPECT_TRUE(p.isApprox(f1.m_pos, 1e-9));
  EXPECT_TRUE(R.isApprox(f1.m_rot, 1e-9));
  EXPECT_TRUE(v.isZero(1e-12));
  EXPECT_NEAR(g.totalDuration(), g.m_timeStamps.back(), 0.0);

  std::vector<double> shortList = {1, 1, 1};
  EXPECT_EQ(g.initialize({f0, f1, f2}, shortList, la, lj, av, aa, aj, {0, 0}, {0, 0}), QZV_FAULT);
  // Refused: nothing of the path before is sampled.
  EXPECT_NE(g.evaluate(0.0, &p, &v, &a, &R, &w, &dw), QZV_OK);
  EXPECT_NE(g.step(&p, &v, &a, &R, &w, &dw, 1.0), QZV_OK);
  EXPECT_EQ(g.initialize({f0, f1, f2}, lv, la, lj, av, aa, aj, {0, 0}, {-1, 0}), QZV_FAULT);
  EXPECT_EQ(g.initialize({f0, f1, f2}, lv, la, lj, av, aa, aj, {0, 10}, {0, 0}), QZV_FAULT);
}

// Cartesian paths with blended corners, the corners faster and slower than the straight
// parts around them, sampled by the scaled step (scale below 1): the speed stays within
// the limits, position and velocity are continuous (no jump where a straight part was
// re-timed for a blend) and the path ends on the last pose.
TEST(LspbCartesian, BlendedCornersTable) {
  struct Case {
    const char* what;
    std::vector<double> linVel;  // per straight part; a corner takes the limit of the part after it
    double scale;
  };
  const Case cases[] = {
      {"equal limits", {0.4, 0.4, 0.4}, 0.8},
      {"slow middle part: fast first corner is slowed", {0.5, 0.08, 0.5}, 0.6},
      {"fast middle part between slow ones", {0.08, 0.5, 0.08}, 0.6},
      {"decreasing limits", {0.6, 0.3, 0.1}, 0.5},
  };
  QzvFrame f0, f1, f2, f3;
  f1.m_pos << 0.3, 0.0, 0.0;
  f1.m_rot = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  f2.m_pos << 0.3, 0.25, 0.0;
  f2.m_rot = Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()).toRotationMatrix();
  f3.m_pos << 0.5, 0.25, 0.1;
  f3.m_rot = Eigen::AngleAxisd(-0.2, Eigen::Vector3d::UnitY()).toRotationMatrix();
  const double acc = 2.0, dt = 0.001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> la(3, acc), lj(3, 20.0), av(3, 1.0), aa(3, 3.0), aj(3, 30.0);
    LSPBTrajectoryGenerator g;
    ASSERT_EQ(g.initialize({f0, f1, f2, f3}, c.linVel, la, lj, av, aa, aj, {5, 5, 0}, {0, 0, 0}), QZV_OK);
    ASSERT_TRUE(waitReady(g));
    const double vMax = *std::max_element(c.linVel.begin(), c.linVel.end());
    Eigen::Vector3d p, v, a, w, dw, pPrev = f0.m_pos, vPrev = Eigen::Vector3d::Zero();
    Eigen::Matrix3d R;
    double closest1 = 1e9, closest2 = 1e9;
    int n = 0;
    for (; n < 200000 && !g.pathFinished(); ++n) {
      ASSERT_EQ(g.step(&p, &v, &a, &R, &w, &dw, c.scale), QZV_OK) << n;
      ASSERT_TRUE(p.allFinite() && v.allFinite() && a.allFinite()) << n;
      ASSERT_LE(v.norm(), vMax * (1.0 + 1e-6)) << n;
      ASSERT_LE((p - pPrev).norm(), vMax * dt * (1.0 + 1e-3) + 1e-9) << n;  // no position jump
      ASSERT_LE((v - vPrev).norm(), 3.0 * acc * dt) << n;  // no velocity jump
      if (n > 0) {  // the velocity is the one the positions show (scaled with the clock)
        ASSERT_LE(((p - pPrev) / dt - 0.5 * (v + vPrev)).norm(), 0.01 * vMax + acc * dt) << n;
      }
      closest1 = std::min(closest1, (p - f1.m_pos).norm());
      closest2 = std::min(closest2, (p - f2.m_pos).norm());
      pPrev = p;
      vPrev = v;
    }
    ASSERT_TRUE(g.pathFinished()) << n;
    EXPECT_LT((p - f3.m_pos).norm(), 1e-6);
    EXPECT_LT((p - g.m_endPose.m_pos).norm(), 1e-6);
    EXPECT_TRUE(R.isApprox(f3.m_rot, 1e-6));
    EXPECT_LT(v.norm(), 1e-3);
    // The corners are cut (blended), by no more than the zone's radius.
    EXPECT_GT(closest1, 1e-4);
    EXPECT_GT(closest2, 1e-4);
    EXPECT_LT(closest1, 0.05);
    EXPECT_LT(closest2, 0.05);
    // At scale s the path takes at least 1/s of its planned duration.
    EXPECT_GE(n * dt, g.totalDuration() * (1.0 / c.scale) * 0.95);
  }
}

// A Cartesian path through points on one line: as in joint space, the speed kept
// through a point is what the straight parts beside it can take up and bring down.
TEST(LspbCartesian, PointsOnALineAreRunThroughWithinTheLimits) {
  const double vMax = 0.25, acc = 1.0;
  for (double middle : {0.004, 0.025, 0.046}) {
    SCOPED_TRACE(::testing::Message() << "the middle point at " << middle << " m of 0.05 m");
    QzvFrame f0, f1, f2;
    f1.m_pos << middle, 0.0, 0.0;
    f2.m_pos << 0.05, 0.0, 0.0;
    const std::vector<double> lv(2, vMax), la(2, acc), lj(2, 20.0), av(2, 1.0), aa(2, 3.0), aj(2, 30.0);
    LSPBTrajectoryGenerator g;
    ASSERT_EQ(g.initialize({f0, f1, f2}, lv, la, lj, av, aa, aj, {5, 0}, {0, 0}), QZV_OK);
    ASSERT_TRUE(waitReady(g)) << "the trajectory was not made";
    Eigen::Vector3d p, v, a, w, dw;
    Eigen::Matrix3d R;
    int n = 0;
    for (; n < 100000 && !g.pathFinished(); ++n) {
      ASSERT_EQ(g.step(&p, &v, &a, &R, &w, &dw, 1.0), QZV_OK) << n;
      ASSERT_TRUE(p.allFinite() && v.allFinite() && a.allFinite()) << n;
      ASSERT_LE(v.norm(), vMax * 1.02) << n;
      ASSERT_LE(a.norm(), acc * 1.05) << n;
      ASSERT_LT(p.tail<2>().norm(), 1e-9) << n;
      ASSERT_GE(p.x(), -1e-9) << n;
      ASSERT_LE(p.x(), 0.05 + 1e-9) << n;
    }
    ASSERT_TRUE(g.pathFinished()) << n;
    EXPECT_LT((p - f2.m_pos).norm(), 1e-6);
  }
}

TEST(LspbCartesian, RotationOnlySegmentAndSlowRotation) {
  QzvFrame f0, f1;
  f1.m_rot = Eigen::AngleAxisd(1.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
  LSPBTrajectoryGenerator g;
  ASSERT_EQ(g.initialize({f0, f1}, {1}, {1}, {10}, {1}, {1}, {10}, {5}, {0}), QZV_OK);
  ASSERT_TRUE(waitReady(g));
  EXPECT_EQ(g.m_oriTimeScaling[0], 1.0);
  EXPECT_NEAR(g.m_durations[0], g.m_trajOriLinear[0]->m_duration, 1e-12);

  QzvFrame h1;  // a short translation with a long rotation: the translation is slowed to match
  h1.m_pos << 0.05, 0, 0;
  h1.m_rot = Eigen::AngleAxisd(2.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  LSPBTrajectoryGenerator s;
  ASSERT_EQ(s.initialize({f0, h1}, {1}, {2}, {20}, {0.5}, {1}, {10}, {0}, {0}), QZV_OK);
  ASSERT_TRUE(waitReady(s));
  EXPECT_GE(s.m_durations[0], s.m_trajOriLinear[0]->m_duration);
  EXPECT_LE(s.m_oriTimeScaling[0], 1.0);
  Eigen::Vector3d p, v, a, w, dw;
  Eigen::Matrix3d R;
  ASSERT_EQ(s.evaluate(s.m_timeStamps[1], &p, &v, &a, &R, &w, &dw), QZV_OK);
  EXPECT_TRUE(R.isApprox(h1.m_rot, 1e-9)) << "the rotation ends with the straight part";
}

TEST(SecondOrderTrajectoryFilter, ReachesTheTargetWithoutOvershoot) {
  SecondOrderTrajectoryFilter f;
  double q, qd, qdd;
  EXPECT_EQ(f.run(1, 0, 2, 20, &q), QZV_FAULT);
  f.init(0, 0, 0.001);
  double maxQ = 0;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(f.run(1.0, 0.0, 2.0, 20.0, &q, &qd, &qdd), QZV_OK);
    EXPECT_LE(std::fabs(qd), 2.0 + 1e-9);
    EXPECT_LE(std::fabs(qdd), 20.0 + 1e-9);
    maxQ = std::max(maxQ, q);
  }
  EXPECT_NEAR(q, 1.0, 1e-9);
  EXPECT_NEAR(qd, 0.0, 1e-9);
  EXPECT_LE(maxQ, 1.0 + 1e-9);
  SecondOrderTrajectoryFilter still;
  still.init(0.3, 0, 0.001);
  ASSERT_EQ(still.run(0.3, 0, 1, 1, &q, &qd, &qdd), QZV_OK);
  EXPECT_EQ(q, 0.3);
  EXPECT_EQ(qdd, 0.0);
}

TEST(CartesianOnlineGenerator, FirstTicks) {
  CartesianOnlineTrajectoryGenerator g;
  QzvFrame cur, target, cmd;
  Eigen::Matrix<double, 6, 1> zero = Eigen::Matrix<double, 6, 1>::Zero(), twist, acc;
  ASSERT_EQ(g.run(0.001, cur, zero, cur, zero, 1, 1, 10, 10, &cmd, &twist, &acc), QZV_OK);
  EXPECT_TRUE(cmd.m_pos.isZero());
  EXPECT_TRUE(twist.isZero());
  target.m_pos << 1, 0, 0;
  ASSERT_EQ(g.run(0.001, cur, zero, target, zero, 1, 1, 10, 10, &cmd, &twist, &acc), QZV_OK);
  EXPECT_NEAR(twist[0], 0.01, 1e-12);
  EXPECT_NEAR(cmd.m_pos[0], 5e-6, 1e-15);
  EXPECT_NEAR(acc[0], 10.0, 1e-9);
  // The same rotation with the quaternion's other sign is no error.
  QzvFrame rotated;
  rotated.m_rot = Eigen::AngleAxisd(3.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  ASSERT_EQ(g.run(0.001, rotated, zero, rotated, zero, 1, 1, 10, 10, &cmd, &twist, &acc), QZV_OK);
  EXPECT_TRUE(twist.isZero(1e-9));
  EXPECT_TRUE(CartesianOnlineTrajectoryGenerator::computeMagnusSeries(Eigen::Vector3d::Zero(), 0.3)
                  .isApprox(0.3 * Eigen::Matrix3d::Identity()));
  EXPECT_EQ(g.run(0.0, cur, zero, target, zero, 1, 1, 10, 10, &cmd, &twist), QZV_FAULT);
  EXPECT_EQ(g.run(0.001, cur, zero, target, zero, 1, 0, 10, 10, &cmd, &twist), QZV_FAULT);
  EXPECT_EQ(g.run(0.001, cur, zero, target, zero, 1, 1, 10, 10, nullptr, &twist), QZV_FAULT);
}

// A move entered again while the creation job of its entry before still runs:
// the new initialization neither waits for that job nor allocates, and what is
// sampled afterwards is the new path, exactly as a generator of its own builds it.
TEST(LspbCartesian, ReinitializingWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  // A long zigzag of blended corners keeps its creation job busy for a while.
  constexpr std::size_t k_long = 4000;
  std::vector<QzvFrame> zigzag(k_long);
  for (std::size_t i = 0; i < k_long; ++i) zigzag[i].m_pos << 0.01 * static_cast<double>(i), 0.01 * (i % 2), 0.0;
  const std::size_t m = k_long - 1;
  const std::vector<double> zv(m, 0.5), za(m, 2), zj(m, 20), zav(m, 1), zaa(m, 3), zaj(m, 30), zp(m, 0);
  const std::vector<unsigned> zl(m, 5);
  // The new move: one straight part with a rotation, its inputs made before the guard.
  QzvFrame f0, f1;
  f0.m_pos << -0.1, 0.2, 0.3;
  f1.m_pos << 0.2, 0.1, 0.35;
  f1.m_rot = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const std::vector<QzvFrame> line = {f0, f1};
  const std::vector<double> lv = {0.4}, la = {2}, lj = {20}, av = {1}, aa = {3}, aj = {30}, pause = {0};
  const std::vector<unsigned> levels = {0};

  LSPBTrajectoryGenerator fresh;
  ASSERT_EQ(fresh.initialize(line, lv, la, lj, av, aa, aj, levels, pause), QZV_OK);
  ASSERT_TRUE(waitReady(fresh));

  LSPBTrajectoryGenerator g;
  ASSERT_EQ(g.initialize(zigzag, zv, za, zj, zav, zaa, zaj, zl, zp), QZV_OK);
  // Picked up by a worker (no other job of this program is queued): the zigzag takes far longer to build.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Singleton<TaskPool>::instance()->queuedJobs() != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_FALSE(g.creationFailed());

  QzvSt st = QZV_FAULT;
  qzv::test::CycleCounts counts;
  {
    // As on the control thread, whose reports are queued, not formatted there: a report
    // made on the way (the pool warns of an enqueue slower than 100 us, which a loaded
    // machine under a sanitizer gives) allocates nothing on this path either.
    const CyclicReportScope cyclic;
    qzv::test::CycleGuard guard;
    st = g.initialize(line, lv, la, lj, av, aa, aj, levels, pause);
    counts = guard.counts();
  }
  ASSERT_EQ(st, QZV_OK);
  EXPECT_EQ(counts.allocations, 0u) << counts.describe();
  if (qzv::test::CycleGuard::supported()) {
    EXPECT_TRUE(counts.clean()) << counts.describe();
  }

  // Built once the earlier job gave the owner's jobs free (60 s: under a sanitizer the zigzag takes long).
  const auto built = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!g.isTrajReady() && !g.creationFailed() && std::chrono::steady_clock::now() < built)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(g.isTrajReady());
  EXPECT_EQ(g.totalDuration(), fresh.totalDuration());
  EXPECT_TRUE(g.path().m_endPose.m_pos.isApprox(f1.m_pos, 1e-12));
  EXPECT_TRUE(g.path().m_endPose.m_rot.isApprox(f1.m_rot, 1e-12));
  Eigen::Vector3d p, v, a, w, dw, fp, fv, fa, fw, fdw;
  Eigen::Matrix3d R, fR;
  for (double t : {0.0, 0.3 * fresh.totalDuration(), 0.7 * fresh.totalDuration(), fresh.totalDuration()}) {
    ASSERT_EQ(g.evaluate(t, &p, &v, &a, &R, &w, &dw), QZV_OK);
    ASSERT_EQ(fresh.evaluate(t, &fp, &fv, &fa, &fR, &fw, &fdw), QZV_OK);
    EXPECT_EQ(p, fp) << t;
    EXPECT_EQ(v, fv) << t;
    EXPECT_EQ(R, fR) << t;
    EXPECT_EQ(w, fw) << t;
  }
  int n = 0;
  for (; n < 100000 && !g.pathFinished(); ++n) {
    ASSERT_EQ(g.step(&p, &v, &a, &R, &w, &dw, 1.0), QZV_OK);
    ASSERT_EQ(fresh.step(&fp, &fv, &fa, &fR, &fw, &fdw, 1.0), QZV_OK);
    ASSERT_EQ(p, fp) << n;
  }
  EXPECT_TRUE(g.pathFinished());
  EXPECT_TRUE(p.isApprox(f1.m_pos, 1e-9));
}

// On the cycle, a reset while the creation job of the last initialization still
// runs, and an initialization refused for its inputs after a path was built,
// neither wait, lock nor allocate; after the reset nothing is ready, the path
// abandoned is never reported, and the next initialization builds its own path.
TEST(LspbJoint, ResetAndRefusedInitializationOnTheCycleNeitherWaitNorAllocate) {
  const VectorXd one = VectorXd::Ones(3);
  const std::vector<VectorXd> w = {vec({0, 0, 0}), vec({0.8, 0.3, -0.2}), vec({1.0, 1.0, 0.4}), vec({0.2, 1.1, 0.4})};
  // A long zigzag keeps its creation job busy for a while.
  std::vector<VectorXd> zigzag;
  for (int i = 0; i < 4000; ++i) zigzag.push_back(vec({0.01 * i, 0.01 * (i % 2), 0.0}));
  LSPBTrajectoryGenerator fresh;
  ASSERT_EQ(fresh.initialize(w, one, one, one * 10, 3.0), QZV_OK);
  ASSERT_TRUE(waitReady(fresh));
  TaskPool* pool = Singleton<TaskPool>::instance();
  auto poolIdle = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pool->queuedJobs() != 0 || pool->runningJobs() != 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  const CyclicReportScope cyclic;  // as on the control thread: reports are queued, not formatted here
  LSPBTrajectoryGenerator g;
  ASSERT_EQ(g.initialize(zigzag, one, one, one * 10, 3.0), QZV_OK);
  // Picked up by a worker; its build takes far longer than what follows.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pool->queuedJobs() != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  qzv::test::CycleCounts counts;
  {
    qzv::test::CycleGuard guard;
    g.reset();
    counts = guard.counts();
  }
  EXPECT_EQ(counts.allocations, 0u) << counts.describe();
  if (qzv::test::CycleGuard::supported()) {
    EXPECT_TRUE(counts.clean()) << counts.describe();
  }
  EXPECT_FALSE(g.isTrajReady());
  ASSERT_TRUE(poolIdle());  // the zigzag's job has ended: its path is still not the one reported
  EXPECT_FALSE(g.isTrajReady());
  EXPECT_FALSE(g.creationFailed());

  // A path built, then an initialization refused for a zero acceleration.
  ASSERT_EQ(g.initialize(w, one, one, one * 10, 3.0), QZV_OK);
  ASSERT_TRUE(waitReady(g));
  ASSERT_TRUE(poolIdle());
  // Its first refusal report is the site's (the cycle's reports are rate-limited per site).
  const VectorXd noAcc = vec({1, 0, 1});
  QzvSt refused = QZV_OK;
  {
    qzv::test::CycleGuard guard;
    refused = g.initialize(w, one, noAcc, one, 0);
    counts = guard.counts();
  }
  EXPECT_EQ(refused, QZV_FAULT);
  EXPECT_EQ(counts.allocations, 0u) << counts.describe();
  if (qzv::test::CycleGuard::supported()) {
    EXPECT_TRUE(counts.clean()) << counts.describe();
  }
  EXPECT_FALSE(g.isTrajReady());
  // Nothing of the path before is sampled, though its storage is freed only by the next job.
  EXPECT_EQ(g.totalDuration(), 0.0);
  VectorXd rp, rv, ra;
  EXPECT_NE(g.evaluate(0.0, &rp, &rv, &ra), QZV_OK);
  EXPECT_NE(g.step(&rp, &rv, &ra, 1.0), QZV_OK);

  ASSERT_EQ(g.initialize(w, one, one, one * 10, 3.0), QZV_OK);
  ASSERT_TRUE(waitReady(g));
  EXPECT_EQ(g.totalDuration(), fresh.totalDuration());
  VectorXd p, v, a, fp, fv, fa;
  for (double t : {0.0, 0.4 * fresh.totalDuration(), fresh.totalDuration()}) {
    ASSERT_EQ(g.evaluate(t, &p, &v, &a), QZV_OK);
    ASSERT_EQ(fresh.evaluate(t, &fp, &fv, &fa), QZV_OK);
    EXPECT_EQ(p, fp) << t;
    EXPECT_EQ(v, fv) << t;
  }
}
