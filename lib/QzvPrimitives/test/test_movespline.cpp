// MoveSpline on the simulated arm: the duration rule (the longest of maxTime,
// length over maxVel and, above 0.1 rad, rotation over maxRotVel; stretched by
// the speed scale), the path through the waypoints with the orientation
// following them, the input refusals, the allocation-free cycle and the
// re-entry that waits for no earlier set-up job.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "CPrimitiveMoveSpline.h"
#include "CTaskPosture.h"
#include "ControlTestArm.h"
#include "HeldVariable.h"
#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

struct MoveSplineTest : ArmCartMoveTest<CPrimitiveMoveSpline> {
  void SetUp() override { pt = sim.make<CPrimitiveMoveSpline>(moveSplineConfig()); }
  void inputs(double maxTime, double vel, double rotVel, double yaw = 0.0, int level = 1) {
    setInput(*pt, "target", relStart({0.03, 0.03, 0.0}, yaw));
    setInput(*pt, "waypoints", std::vector<QzvCoordinate>{relStart({0.03, 0.0, 0.0}, yaw / 2)});
    setInput(*pt, "preferJntPos", toDeg(ctrltest::q0()));
    setInput(*pt, "maxVel", vel);
    setInput(*pt, "maxRotVel", rotVel);
    setInput(*pt, "maxTime", maxTime);
    setInput(*pt, "targetTolLevel", level);
  }
};

TEST_F(MoveSplineTest, DurationIsTheLongestOfMaxTimeAndTheSpeedLimitedTimes) {
  struct Case {
    double maxTime, vel, rotVel, yaw, scale;
    int limiting;  // 0 maxTime, 1 length, 2 rotation
  };
  const Case cases[] = {
      {0.8, 0.2, 1.0, 0.0, 1.0, 0},   // slow enough already
      {0.1, 0.05, 1.0, 0.0, 1.0, 1},  // the length at 5 cm/s
      {0.1, 0.2, 0.2, 0.6, 1.0, 2},   // 0.6 rad at 0.2 rad/s
      {0.1, 0.2, 10.0, 0.05, 1.0, 1}, // a rotation below 0.1 rad does not count
      {0.8, 0.2, 1.0, 0.0, 0.5, 0},   // half speed: twice the time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limiting);
    inputs(c.maxTime, c.vel, c.rotVel, c.yaw);
    pt->handVelocityScale(c.scale);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->setUpDone(); }));
    // The length of the position path only (the rotation progress is no distance).
    double L = 0.0;
    for (const CubicBezierCurve& s : pt->m_spline.m_segments) {
      for (int i = 0; i < 3; ++i) L += (s.m_controlPoints[i + 1].head<3>() - s.m_controlPoints[i].head<3>()).norm();
    }
    EXPECT_GT(L, 0.06);
    EXPECT_LT(L, 0.07);
    const double byTime = c.maxTime / c.scale, byLength = L / (c.vel * c.scale);
    const double byRotation = pt->m_totalRotation > 0.1 ? pt->m_totalRotation / (c.rotVel * c.scale) : 0.0;
    const double expected[] = {byTime, byLength, byRotation};
    EXPECT_NEAR(pt->m_trajDuration, std::max({byTime, byLength, byRotation}), 1e-9);
    EXPECT_NEAR(pt->m_trajDuration, expected[c.limiting], 1e-9);
    EXPECT_NEAR(pt->m_totalRotation, std::fabs(c.yaw), 1e-9);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
  pt->handVelocityScale(1.0);
}

TEST_F(MoveSplineTest, PassesTheWaypointsTurningWithThemAndArrives) {
  const QzvFrame start = tcp();
  const Eigen::Vector3d via = start * Eigen::Vector3d(0.03, 0.0, 0.0), end = start * Eigen::Vector3d(0.03, 0.03, 0.0);
  inputs(0.5, 0.1, 1.0, 0.3);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  double closestToVia = 1.0, angleAtVia = 0.0;
  ASSERT_TRUE(runUntilJobsEnded(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000, [&] {
    if (!pt->setUpDone()) return;
    const double d = (pt->m_desiredPose.m_pos - via).norm();
    if (d < closestToVia) {
      closestToVia = d;
      angleAtVia = Eigen::AngleAxisd(start.m_rot.transpose() * pt->m_desiredPose.m_rot).angle();
    }
  }));
  EXPECT_LT(closestToVia, 1e-4);
  EXPECT_NEAR(angleAtVia, 0.15, 0.01);  // half of the target's 0.3 rad at the middle waypoint
  EXPECT_LT((tcp().m_pos - end).norm(), 1e-3);
  EXPECT_LT(Eigen::AngleAxisd(tcp().m_rot.transpose() * pt->m_goalPose.m_rot).angle(), 1e-2);
}

// A set-up job that comes late (every pool worker busy for longer than the move takes) delays
// the path: it still starts at the arm, passes the waypoint and arrives, with no jump to its end.
TEST_F(MoveSplineTest, ALateSetUpDelaysThePathInsteadOfCuttingItShort) {
  PoolWorkersHeld held;
  ASSERT_TRUE(test::waitUntil([&] { return held.busy(); }));
  const QzvFrame start = tcp();
  const Eigen::Vector3d via = start * Eigen::Vector3d(0.03, 0.0, 0.0), end = start * Eigen::Vector3d(0.03, 0.03, 0.0);
  inputs(0.5, 0.1, 1.0, 0.3);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 800; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);  // longer than the whole move
  EXPECT_FALSE(pt->setUpDone());
  held.release();
  double closestToVia = 1.0, firstStep = -1.0;
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->setUpDone(); }));
  ASSERT_TRUE(runUntilJobsEnded(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000, [&] {
    if (firstStep < 0.0) firstStep = (pt->m_desiredPose.m_pos - start.m_pos).norm();
    closestToVia = std::min(closestToVia, (pt->m_desiredPose.m_pos - via).norm());
  }));
  EXPECT_LT(firstStep, 1e-3);  // the reference starts at the arm
  EXPECT_LT(closestToVia, 1e-4);
  EXPECT_LT((tcp().m_pos - end).norm(), 1e-3);
}

TEST_F(MoveSplineTest, RefusesToleranceLevelsAndTimesOutOfRange) {
  struct Case {
    int level;
    double maxTime;
    const char* message;
  };
  const Case cases[] = {{0, 1.0, "targetTolLevel 0 should be  in the range of 1 to 10"},
                        {11, 1.0, "targetTolLevel 11 should be  in the range of 1 to 10"},
                        {1, 0.0, "maxTime 0 should be a positive time"},
                        {1, -1.0, "maxTime -1 should be a positive time"}};
  for (const Case& c : cases) {
    inputs(c.maxTime, 0.1, 1.0, 0.0, c.level);
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT) << c.message;
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
  }
}

// A re-entry while the set-up job of the entry before still runs (held in the
// read of its target's variable) takes no lock, waits for nothing and allocates
// nothing; that job's spline is never taken, and the later entry's own path is
// followed to its target.
TEST_F(MoveSplineTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  pt->setParamPool(&params);
  const QzvFrame start = tcp();
  QzvFrame firstPose = start;
  firstPose.m_pos = start * Eigen::Vector3d(-0.04, 0.0, 0.03);
  HeldTarget earlier(params, firstPose, [&] { pt.reset(); });
  inputs(0.5, 0.1, 1.0);
  const QzvCoordinate viaVariable = HeldTarget::coordinate();
  setInput(*pt, "target", viaVariable);
  setInput(*pt, "waypoints", std::vector<QzvCoordinate>{});
  earlier.arm();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return earlier.held(); }, std::chrono::seconds(30)));
  inputs(0.5, 0.1, 1.0);  // the later entry: through a via-point to its own target
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  EXPECT_FALSE(pt->setUpDone());
  earlier.release();
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  const Eigen::Vector3d end = start * Eigen::Vector3d(0.03, 0.03, 0.0);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->setUpDone(); }));
  ASSERT_EQ(pt->m_waypointsWrd.size(), 3u);
  EXPECT_LT((pt->m_goalPose.m_pos - end).norm(), 1e-9);
  ASSERT_TRUE(runUntilJobsEnded(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  EXPECT_LT((tcp().m_pos - end).norm(), 1e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(MoveSplineTest, ExecuteAllocatesNothingWhileMoving) {
  inputs(0.5, 0.1, 1.0, 0.3);
  test::expectSteadyCyclesAllocateNothing(sim, *pt, [&] { return pt->setUpDone(); });
}

}  // namespace
}  // namespace qzv::pttest
