// MoveL / MoveLine on the simulated arm: the commanded and the measured path
// on the straight line, the target reached exactly also after blended corners,
// waypoint references, manual-mode caps, the allocation-free cycle and a
// re-entry that never waits for the creation job of the entry before.
#include <gtest/gtest.h>

#include <limits>

#include "CPrimitiveMoveL.h"
#include "CTaskPosOri.h"
#include "CTaskPosture.h"
#include "ControlTestArm.h"
#include "MoveLTestConfig.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

double distanceToLine(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  const Eigen::Vector3d d = (b - a).normalized();
  return ((p - a) - (p - a).dot(d) * d).norm();
}

struct MoveLTest : ArmCartMoveTest<CPrimitiveMoveL> {
  void SetUp() override {
    pt = sim.make<CPrimitiveMoveL>(moveLConfig());
    pt->setParamPool(&params);
    // A plain posture task keeps its goal: the entry posture, in the null space of the pose task.
    dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"))->m_goalJntPos = ctrltest::q0();
  }
  void inputs(const QzvCoordinate& target, const std::vector<QzvCoordinate>& vias = {}, int blend = 0,
              double vel = 0.2, int level = 1) {
    moveLInputs(*pt, target, vias, vel, level, blend);
  }
};

// Straight lines in the TCP axes, both ways along each axis and a diagonal.
struct MoveLDirectionTest : MoveLTest, ::testing::WithParamInterface<Eigen::Vector3d> {};

TEST_P(MoveLDirectionTest, CommandedAndMeasuredPathsFollowTheStraightLineToTheTarget) {
  const QzvFrame start = tcp();
  QzvFrame goal = start;
  goal.m_pos += start.m_rot * GetParam();
  inputs(coordOf(goal));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_maxJerkList, std::vector<double>{100.0});
  EXPECT_NEAR(pt->m_maxRotVel[0], 30.0 * k_deg, 1e-15);
  double worstCmd = 0.0, worstMeas = 0.0, peakSpeed = 0.0;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000, [&] {
    if (!pt->trajReady()) return;
    worstCmd = std::max(worstCmd, distanceToLine(pt->m_desiredPose.m_pos, start.m_pos, goal.m_pos));
    worstMeas = std::max(worstMeas, distanceToLine(tcp().m_pos, start.m_pos, goal.m_pos));
    peakSpeed = std::max(peakSpeed, pt->m_vel.norm());
    EXPECT_EQ(stateInt(*pt, "waypointIndex"), 0);
  }));
  EXPECT_LT(worstCmd, 1e-9);
  EXPECT_LT(worstMeas, 2e-3);
  EXPECT_LE(peakSpeed, 0.2 + 1e-9);
  EXPECT_GT(peakSpeed, 0.1);
  EXPECT_LT((tcp().m_pos - goal.m_pos).norm(), 1e-3);
  EXPECT_LT(Eigen::AngleAxisd(tcp().m_rot.transpose() * goal.m_rot).angle(), 1e-2);
  EXPECT_LT(sim.io.sensor.joint_velocities.norm(), k_deg);
}

INSTANTIATE_TEST_SUITE_P(Directions, MoveLDirectionTest,
                         ::testing::Values(Eigen::Vector3d(0.06, 0.05, 0.03), Eigen::Vector3d(-0.06, -0.05, -0.03),
                                           Eigen::Vector3d(0.08, 0.0, 0.0), Eigen::Vector3d(-0.08, 0.0, 0.0),
                                           Eigen::Vector3d(0.0, 0.08, 0.0), Eigen::Vector3d(0.0, -0.08, 0.0),
                                           Eigen::Vector3d(0.0, 0.0, 0.08), Eigen::Vector3d(0.0, 0.0, -0.08)));

TEST_F(MoveLTest, BlendedCornersStillEndExactlyOnTheTarget) {
  const QzvFrame start = tcp();
  QzvFrame corner;  // relative to the start pose
  corner.m_pos = Eigen::Vector3d(0.06, 0.0, 0.0);
  QzvFrame goal = start;
  goal.m_pos += start.m_rot * Eigen::Vector3d(0.06, 0.06, 0.0);
  inputs(coordOf(goal), {coordOf(corner, CoordinateType::TRAJ, "START")}, 5);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_blendLevels, (std::vector<unsigned>{5, 0}));
  EXPECT_TRUE(pt->m_waypointPoses[1].m_pos.isApprox(start * corner.m_pos));
  double closestToCorner = 1.0;
  int maxIndex = 0;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000, [&] {
    if (!pt->trajReady()) return;
    closestToCorner = std::min(closestToCorner, (pt->m_desiredPose.m_pos - (start * corner.m_pos)).norm());
    maxIndex = std::max(maxIndex, stateInt(*pt, "waypointIndex"));
  }));
  EXPECT_GT(closestToCorner, 1e-3);  // the corner was cut
  EXPECT_EQ(maxIndex, 1);
  EXPECT_TRUE(pt->m_goalPose.m_pos.isApprox(goal.m_pos, 1e-9));
  EXPECT_LT((tcp().m_pos - goal.m_pos).norm(), 1e-3);
}

TEST_F(MoveLTest, ATargetReferringToItselfOrAPreviousWaypointFailsTheEntry) {
  struct Case {
    QzvCoordinate target;
    const char* message;
  };
  const Case cases[] = {
      {coordOf(QzvFrame(), CoordinateType::TRAJ, "GOAL"), "Goal pose cannot be dependent on itself."},
      {coordOf(QzvFrame(), CoordinateType::TRAJ, "PREVIOUSWAYPOINT"),
       "Goal pose cannot be dependent on a previous waypoint"},
      {coordOf(QzvFrame(), CoordinateType::TRAJ, "ELSEWHERE"), "cannot find the matched reference name [ELSEWHERE]"},
      {coordOf(QzvFrame(), CoordinateType::UNKNOWN, "x"), "cannot find the matched coordinate type [UNKNOWN]"},
      {coordOf(QzvFrame(), CoordinateType::VAR, "none"), "cannot find the variable reference [none]"},
  };
  for (const Case& c : cases) {
    inputs(c.target);
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT) << c.message;
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
  }
  ParamSet vars;
  ASSERT_EQ(vars.addParams(ParamType::COORD, "self"), QZV_OK);
  const QzvCoordinate self = coordOf(QzvFrame(), CoordinateType::VAR, "self");
  ASSERT_EQ(vars.setData("self", &self), QZV_OK);
  params.m_planVariables = &vars;
  inputs(self);
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("pose cannot be dependent on itself."));
}

TEST_F(MoveLTest, ManualOperationCapsSpeedsButNeverAccelerationsBySpeeds) {
  sim.sysState = SystemState::WORKING_MANUAL_EXECUTE;
  sim.data.manual_speed_scale = 0.5;
  QzvFrame goal = tcp();
  goal.m_pos.x() += 0.05;
  inputs(coordOf(goal), {}, 0, 1.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_DOUBLE_EQ(pt->m_maxVel[0], 0.5 * 0.25);
  EXPECT_DOUBLE_EQ(pt->m_maxRotVel[0], std::min(30.0 * k_deg, 0.5 * 1.0));
  EXPECT_DOUBLE_EQ(pt->m_maxAcc[0], 1.0);
}

TEST_F(MoveLTest, ExecuteAllocatesNothingWhileMoving) {
  QzvFrame goal = tcp();
  goal.m_pos.z() += 0.08;
  inputs(coordOf(goal));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajReady(); }));
  // Counted from the first step on the trajectory: its first sample, too, allocates nothing.
  std::size_t allocs = 0;
  ASSERT_NO_FATAL_FAILURE(test::countPrimitiveCycles(sim, *pt, 101, &allocs, true));
  EXPECT_EQ(allocs, 0u);
  EXPECT_GT(pt->m_vel.norm(), 0.0);
}

// In a stop the move asks for the stop's joint hold once its path no longer moves on, or
// once the flange is more than 5 mm off the path's pose (a load its model does not know
// sags it off its line); never while it is not decelerating.
TEST_F(MoveLTest, InAStopItAsksForTheJointHoldOffItsPathOrOnceThePathStandsStill) {
  QzvFrame goal = tcp();
  goal.m_pos.z() += 0.08;  // along z: an offset in x is off the line by itself
  // Stopped while its path is still being built (a long zigzag of blended vias): the arm
  // stands where the move began, there is no path to decelerate along.
  std::vector<QzvCoordinate> zigzag;
  for (int i = 1; i <= 3000; ++i) {
    QzvFrame via;
    via.m_pos = Eigen::Vector3d(1e-4 * i, 2e-3 * (i % 2), 0.0);
    zigzag.push_back(coordOf(via, CoordinateType::TRAJ, "START"));
  }
  inputs(coordOf(goal), zigzag, 5);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->decelEnter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  ASSERT_FALSE(pt->trajReady()) << "the zigzag was built at once";
  EXPECT_TRUE(pt->decelNeedsJointHold());
  ASSERT_EQ(pt->decelExit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajReady(); }, std::chrono::seconds(60)));
  inputs(coordOf(goal));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajReady(); }));
  for (int k = 0; k < 100; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  CTaskPosOri* task = dynamic_cast<CTaskPosOri*>(pt->getControlTask("PosOriControl"));
  ASSERT_NE(task, nullptr);
  // The flange `off` m from the pose the path gave it last, across the line; then one step.
  auto stepOff = [&](double off) {
    task->m_curPos = task->m_goalPos + Eigen::Vector3d(off, 0.0, 0.0);
    EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    return pt->decelNeedsJointHold();
  };
  EXPECT_FALSE(stepOff(0.0051)) << "not decelerating";
  ASSERT_EQ(pt->decelEnter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_FALSE(stepOff(0.0));
  EXPECT_GT(pt->m_vel.norm(), 0.0) << "the path still moves";
  EXPECT_FALSE(stepOff(0.0049));
  EXPECT_TRUE(stepOff(0.0051));
  EXPECT_TRUE(stepOff(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(stepOff(0.0)) << "asked again each cycle";
  int steps = 0;
  while (!stepOff(0.0) && steps < 5000) ++steps;
  EXPECT_TRUE(pt->decelNeedsJointHold()) << "the path's clock stopped within 5 s";
  EXPECT_LT(pt->m_vel.norm(), 1e-9) << "asked once the path stands still, after " << steps << " steps";
  EXPECT_GT(steps, 100) << "the path's own deceleration ran";
  ASSERT_EQ(pt->decelExit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_FALSE(pt->decelNeedsJointHold());
}

// The move entered again while the creation job of its entry before still
// runs: the re-entry neither waits for that job nor allocates, that job's path
// is never followed, and the later entry's target is reached on its straight line.
TEST_F(MoveLTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  const QzvFrame start = tcp();
  QzvFrame goal = start;
  goal.m_pos += start.m_rot * Eigen::Vector3d(0.05, -0.03, 0.04);
  // First through a long zigzag of blended vias, whose creation job runs for a while.
  std::vector<QzvCoordinate> zigzag;
  for (int i = 1; i <= 3000; ++i) {
    QzvFrame via;
    via.m_pos = Eigen::Vector3d(1e-4 * i, 2e-3 * (i % 2), 0.0);
    zigzag.push_back(coordOf(via, CoordinateType::TRAJ, "START"));
  }
  inputs(coordOf(goal), zigzag, 5);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // Picked up by a worker (no other job of this program is queued): the zigzag takes far longer to build.
  ASSERT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->queuedJobs() == 0; },
                              std::chrono::seconds(30)));
  inputs(coordOf(goal));
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajReady(); }, std::chrono::seconds(60)));
  double worstCmd = 0.0;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000, [&] {
    if (!pt->trajReady()) return;
    worstCmd = std::max(worstCmd, distanceToLine(pt->m_desiredPose.m_pos, start.m_pos, goal.m_pos));
  }));
  EXPECT_LT(worstCmd, 1e-9);
  EXPECT_TRUE(pt->m_goalPose.m_pos.isApprox(goal.m_pos, 1e-9));
  EXPECT_LT((tcp().m_pos - goal.m_pos).norm(), 1e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

using MoveLine = ArmCartMoveTest<CPrimitiveMoveLine>;

TEST_F(MoveLine, ListsPerSegmentAndReducedModeRatios) {
  sim.data.reduced_speed_scale = 0.5;
  pt = sim.make<CPrimitiveMoveLine>(moveLineConfig());
  dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"))->m_goalJntPos = ctrltest::q0();
  moveLineInputs(*pt, {relStart({0.04, 0.0, 0.0}), relStart({0.04, 0.04, 0.0})}, {0.1, 0.2}, {45.0, 90.0}, 2);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_maxJerkList, (std::vector<double>{50.0, 50.0}));
  EXPECT_NEAR(pt->m_maxRotJerk[1], 100.0 * 90.0 * k_deg, 1e-12);
  // Reduced mode: 0.5 x 0.5 m/s over each segment's speed, 0.5 x 1 rad/s over each angular limit.
  ASSERT_EQ(pt->m_reducedLinRatio.size(), 2u);
  EXPECT_DOUBLE_EQ(pt->m_reducedLinRatio[0], 0.25 / 0.1);
  EXPECT_DOUBLE_EQ(pt->m_reducedLinRatio[1], 0.25 / 0.2);
  EXPECT_DOUBLE_EQ(pt->m_reducedRotRatio[1], 0.5 / (90.0 * k_deg));
  auto* task = dynamic_cast<CTaskPosOri*>(pt->getControlTask("PosOriControl"));
  EXPECT_DOUBLE_EQ(task->m_posTolerance, 2 * 0.0002);
  EXPECT_DOUBLE_EQ(task->m_oriTolerance, 2 * 0.005);
  // The second segment runs at its own, higher speed.
  double peak0 = 0.0, peak1 = 0.0;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000, [&] {
    if (!pt->trajReady()) return;
    (pt->m_segmentIndex == 0 ? peak0 : peak1) = std::max(pt->m_segmentIndex == 0 ? peak0 : peak1, pt->m_vel.norm());
  }));
  EXPECT_NEAR(peak0, 0.1, 0.01);
  EXPECT_GT(peak1, 0.15);
  EXPECT_LE(peak1, 0.2 + 1e-9);
}

}  // namespace
}  // namespace qzv::pttest
