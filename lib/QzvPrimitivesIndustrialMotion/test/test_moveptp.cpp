// MovePTP on the simulated arm: a Cartesian target reached in joint space,
// waypoints relative to the goal, refused self-references and a failed
// inverse kinematics reported as a failed job.
#include <gtest/gtest.h>

#include "CPrimitiveMovePTP.h"
#include "IndustrialMotionTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "PtWorkersHeld.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

struct MovePTPTest : ArmCartMoveTest<CPrimitiveMovePTP> {
  void SetUp() override {
    pt = sim.make<CPrimitiveMovePTP>(movePTPConfig());
    pt->setParamPool(&params);
  }
  void inputs(const QzvCoordinate& target, const std::vector<QzvCoordinate>& vias = {},
              const Eigen::VectorXd& seed = ctrltest::q0()) {
    setInput(*pt, "maxJntVel", vec7(60, 60, 60, 60, 60, 60, 60));
    setInput(*pt, "maxJntAcc", vec7(120, 120, 120, 120, 120, 120, 120));
    setInput(*pt, "preferJntPos", toDeg(seed));
    setInput(*pt, "target", target);
    setInput(*pt, "waypoints", vias);
    setInput(*pt, "targetTolLevel", 1);
  }
};

TEST_F(MovePTPTest, ReachesAWorldTargetWithAViaPointOnTheGoal) {
  Eigen::VectorXd q1 = ctrltest::q0();
  q1[0] += 0.3;
  q1[3] += 0.2;
  const QzvFrame goal = tcpAt(q1);
  const QzvFrame atGoal;  // identity: the via-point coincides with the target
  // The seed of the inverse kinematics near the goal posture: every point uses it.
  inputs(coordOf(goal), {coordOf(atGoal, CoordinateType::TRAJ, "GOAL")}, q1 + Eigen::VectorXd::Constant(7, 0.02));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }));
  ASSERT_EQ(pt->waypointsWrd().size(), 3u);
  EXPECT_TRUE(pt->waypointsWrd()[1].m_pos.isApprox(goal.m_pos));
  EXPECT_EQ(pt->jointWaypoints().size(), 3u);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000));
  const QzvFrame reached = sim.ctl.getDynamics()->m_tcpPose;
  EXPECT_LT((reached.m_pos - goal.m_pos).norm(), 2e-3);
  EXPECT_LT(Eigen::AngleAxisd(reached.m_rot.transpose() * goal.m_rot).angle(), 5e-3);
}

// A re-entry while the job of the entry before still runs takes no lock, waits
// for nothing and allocates nothing: that job keeps its own poses, joint
// waypoints and trajectory, and the new entry's job builds the move, which
// reaches its target. The earlier job is held running: it waits for its
// trajectory, which no free worker can build.
TEST_F(MovePTPTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  Eigen::VectorXd q1 = ctrltest::q0();
  q1[0] += 0.3;
  q1[3] += 0.2;
  const QzvFrame goal = tcpAt(q1);
  const QzvFrame atGoal;
  // A via-point too: the entry copies it into its job's slot.
  inputs(coordOf(goal), {coordOf(atGoal, CoordinateType::TRAJ, "GOAL")}, q1 + Eigen::VectorXd::Constant(7, 0.02));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(pt->m_traj.isTrajReady());
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterWhileTheEarlierJobRuns(sim, *pt, &reentry));
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }));
  ASSERT_EQ(pt->waypointsWrd().size(), 3u);
  EXPECT_TRUE(pt->waypointsWrd()[1].m_pos.isApprox(goal.m_pos));
  EXPECT_EQ(pt->jointWaypoints().size(), 3u);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000));
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - goal.m_pos).norm(), 2e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// Via-points up to the room made at load (the eight reserved: the plan lists none) are
// copied into the entry's job slot without an allocation; one more is refused before
// anything is copied, naming the room.
TEST_F(MovePTPTest, AViaPointListBeyondTheRoomIsRefusedWithoutAnAllocation) {
  Eigen::VectorXd q1 = ctrltest::q0();
  q1[0] += 0.3;
  const QzvFrame goal = tcpAt(q1);
  const QzvCoordinate atGoal = coordOf(QzvFrame(), CoordinateType::TRAJ, "GOAL");
  ASSERT_NO_FATAL_FAILURE(test::enterUpToAndBeyondTheViaRoom(
      sim, *pt, CPrimitiveMovePTP::k_reservedViaPoints,
      [&](std::size_t n) { inputs(coordOf(goal), std::vector<QzvCoordinate>(n, atGoal), q1); }));
}

TEST_F(MovePTPTest, RefusedResolutionsAndInverseKinematicsFailTheJob) {
  TaskPool* pool = Singleton<TaskPool>::instance();
  QzvFrame far;
  far.m_pos = Eigen::Vector3d(5.0, 0.0, 0.0);  // out of reach
  struct Case {
    QzvCoordinate target;
    const char* message;
  };
  const Case cases[] = {
      {coordOf(QzvFrame(), CoordinateType::TRAJ, "GOAL"), "Goal pose cannot be dependent on itself."},
      {coordOf(QzvFrame(), CoordinateType::TRAJ, "PREVIOUSWAYPOINT"),
       "Goal pose cannot be dependent on a previous waypoint"},
      {coordOf(QzvFrame(), CoordinateType::CAMERA, "cam"), "cannot find the matched coordinate type [CAMERA]"},
      {coordOf(QzvFrame(), CoordinateType::USER, "nowhere"), "cannot find the user reference [nowhere]"},
      {coordOf(far), "Unable to solve IK"},
  };
  for (const Case& c : cases) {
    pool->resetStatus();
    test::clearLog();
    inputs(c.target);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << c.message;
    ASSERT_TRUE(test::waitUntil([&] { return pool->getStatus() != QZV_OK; })) << c.message;
    EXPECT_TRUE(test::waitUntil([&] { return test::logContains(c.message); })) << c.message;
    for (int k = 0; k < 20; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_FALSE(pt->trajGenerated()) << c.message;
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
  pool->resetStatus();
  EXPECT_LT((sim.io.sensor.joint_positions - ctrltest::q0()).cwiseAbs().maxCoeff(), 2e-3);
}

TEST_F(MovePTPTest, VariableReferenceCyclesAreRefused) {
  ParamSet vars;
  ASSERT_EQ(vars.addParams(ParamType::COORD, "a"), QZV_OK);
  ASSERT_EQ(vars.addParams(ParamType::COORD, "b"), QZV_OK);
  const QzvCoordinate toB = coordOf(QzvFrame(), CoordinateType::VAR, "b");
  const QzvCoordinate toA = coordOf(QzvFrame(), CoordinateType::GVAR, "a");
  ASSERT_EQ(vars.setData("a", &toB), QZV_OK);
  ASSERT_EQ(vars.setData("b", &toA), QZV_OK);
  params.m_planVariables = &vars;
  params.m_globalVariables = &vars;
  QzvFrame out;
  test::clearLog();
  EXPECT_EQ(pt->getPoseInWorld(coordOf(QzvFrame(), CoordinateType::VAR, "a"), out), QZV_FAULT);
  EXPECT_TRUE(test::logContains("reference cycle"));
  // A chain that ends resolves: b -> world pose.
  QzvFrame p;
  p.m_pos = Eigen::Vector3d(0.1, 0.2, 0.3);
  const QzvCoordinate world = coordOf(p);
  ASSERT_EQ(vars.setData("b", &world), QZV_OK);
  ASSERT_EQ(pt->getPoseInWorld(coordOf(QzvFrame(), CoordinateType::VAR, "a"), out), QZV_OK);
  EXPECT_TRUE(out.m_pos.isApprox(p.m_pos));
}

}  // namespace
}  // namespace qzv::pttest
