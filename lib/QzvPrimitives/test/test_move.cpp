// Move and MoveNoRedundancy on the simulated arm: arrival at the target,
// near-duplicate waypoints merged, manual-mode speed caps, the held joint of
// MoveNoRedundancy, the allocation-free cycle and the re-entry that waits for
// no earlier set-up job.
#include <gtest/gtest.h>

#include <chrono>

#include "CPrimitiveMove.h"
#include "ControlTestArm.h"
#include "HeldVariable.h"
#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

template <class T>
struct MoveFixture : ArmCartMoveTest<T> {
  void make(bool noRedundancy) { this->pt = this->sim.template make<T>(waypointMoveConfig(noRedundancy)); }
  void inputs(const QzvCoordinate& target, const std::vector<QzvCoordinate>& vias = {}, double vel = 0.2) {
    waypointMoveInputs(*this->pt, target, vias, vel);
    setInput(*this->pt, "targetTolLevel", 1);
    setInput(*this->pt, "maxRadiusCurvature", 0.01);
  }

  // Exits and enters again under the cycle guard, on the control thread's report
  // path, while the set-up job of the entry before still runs (held in the read
  // of its target's variable): no lock, no wait, no allocation; that job's
  // poses are never taken, and the later entry's own target is reached.
  void reenterWhileTheEarlierJobRuns(bool noRedundancy) {
    make(noRedundancy);
    T& move = *this->pt;
    move.setParamPool(&this->params);
    const QzvFrame start = this->tcp();
    const Eigen::Vector3d first(0.05, 0.0, 0.02), second(-0.02, 0.04, 0.0);
    QzvFrame firstPose = start;
    firstPose.m_pos = start * first;
    HeldTarget earlier(this->params, firstPose, [this] { this->pt.reset(); });
    const QzvCoordinate viaVariable = HeldTarget::coordinate();
    inputs(viaVariable);
    if (noRedundancy) setInput(move, "fixedJointIndex", 1);
    earlier.arm();
    ASSERT_EQ(move.enter(this->sim.states, &this->sim.cmds), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return earlier.held(); }, std::chrono::seconds(30)));
    inputs(relStart(second));
    test::CycleCounts reentry;
    ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(this->sim, move, &reentry));
    EXPECT_FALSE(move.setUpDone());
    earlier.release();
    EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
    if (test::CycleGuard::supported()) {
      EXPECT_TRUE(reentry.clean()) << reentry.describe();
    }
    ASSERT_TRUE(waitForJob(this->sim, move, [&] { return move.setUpDone(); }));
    ASSERT_EQ(move.m_waypointsWrd.size(), 2u);
    EXPECT_LT((move.m_goalPose.m_pos - start * second).norm(), 1e-9);
    ASSERT_TRUE(runUntil(this->sim, move, [&] { return stateFlag(move, "reachedTarget"); }, 30000));
    EXPECT_LT((this->tcp().m_pos - start * second).norm(), 1e-3);
    ASSERT_EQ(move.exit(this->sim.states, &this->sim.cmds), QZV_OK);
  }
};

using MoveTest = MoveFixture<CPrimitiveMove>;
using MoveNoRedundancyTest = MoveFixture<CPrimitiveMoveNoRedundancy>;

TEST_F(MoveTest, ArrivesAtTheTargetThroughMergedWaypoints) {
  make(false);
  const QzvFrame start = tcp();
  const Eigen::Vector3d corner(0.05, 0.0, 0.0), corner2(0.051, 0.0, 0.0), end(0.06, 0.05, 0.03);
  inputs(relStart(end), {relStart(corner), relStart(corner2)});
  QzvCartCmdData cart;
  sim.cmds.m_cartCmdData = &cart;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->setUpDone(); }));
  EXPECT_EQ(pt->m_waypointsWrd.size(), 3u);  // the two corners within 2 mm count once, the later one kept
  EXPECT_TRUE(pt->m_waypointsWrd[1].m_pos.isApprox(start * corner2));
  int maxIndex = 0;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000,
                       [&] {
                         maxIndex = std::max(maxIndex, stateInt(*pt, "waypointIndex"));
                         // The commanded TCP pose and twist are the ones the controller follows.
                         EXPECT_EQ(cart.tcpPose.m_pos, sim.ctl.m_desiredTcpPose.m_pos);
                         EXPECT_EQ(cart.tcpVel, sim.ctl.m_refTwist);
                       }));
  EXPECT_EQ(maxIndex, 1);
  EXPECT_LT((tcp().m_pos - start * end).norm(), 1e-3);
  EXPECT_LT(sim.io.sensor.joint_velocities.norm(), k_deg);
}

// Straight to a target relative to the start, both ways along each world axis.
struct MoveDirectionTest : MoveFixture<CPrimitiveMove>, ::testing::WithParamInterface<Eigen::Vector3d> {};

TEST_P(MoveDirectionTest, ArrivesAtTheTarget) {
  make(false);
  const QzvFrame start = tcp();
  QzvCoordinate target;
  target.frame.m_pos = start.m_pos + GetParam();
  target.frame.m_rot = start.m_rot;
  target.coordType = CoordinateType::WORLD;
  inputs(target);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->setUpDone(); }));
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000));
  EXPECT_LT((tcp().m_pos - target.frame.m_pos).norm(), 1e-3);
  EXPECT_LT(sim.io.sensor.joint_velocities.norm(), k_deg);
}

INSTANTIATE_TEST_SUITE_P(Directions, MoveDirectionTest,
                         ::testing::Values(Eigen::Vector3d(0.08, 0.0, 0.0), Eigen::Vector3d(-0.08, 0.0, 0.0),
                                           Eigen::Vector3d(0.0, 0.08, 0.0), Eigen::Vector3d(0.0, -0.08, 0.0),
                                           Eigen::Vector3d(0.0, 0.0, 0.08), Eigen::Vector3d(0.0, 0.0, -0.08)));

// The waypoint count follows the move's own reference: another writer of the
// controller's reference pose between the move's cycle and its count (a parallel
// primitive, a hand-over) changes nothing, and what the move hands the controller
// is its reference and nothing else.
TEST_F(MoveTest, CountsWaypointsOnItsOwnReferenceWhateverElseTheControllerHolds) {
  make(false);
  const QzvFrame start = tcp();
  const Eigen::Vector3d c1(0.05, 0.0, 0.0), c2(0.05, 0.05, 0.0), end(0.0, 0.05, 0.0);
  inputs(relStart(end), {relStart(c1), relStart(c2)});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->setUpDone(); }));
  ASSERT_EQ(pt->m_waypointsWrd.size(), 4u);
  QzvFrame elsewhere = start;
  elsewhere.m_pos += Eigen::Vector3d(-0.3, 0.2, 0.1);
  // Per corner: the cycle of the reference's closest approach and the cycle the count passed it.
  const Eigen::Vector3d corners[] = {start * c1, start * c2};
  double closest[2] = {1e9, 1e9};
  int closestAt[2] = {-1, -1}, passedAt[2] = {-1, -1};
  int prev = 0, cycle = 0;
  while (!stateFlag(*pt, "reachedTarget") && cycle < 30000) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(sim.ctl.m_refPose.m_pos, pt->m_desiredPose.m_pos);
    EXPECT_EQ(sim.ctl.m_refPose.m_rot, pt->m_desiredPose.m_rot);
    for (int i = 0; i < 2; ++i) {
      const double d = (pt->m_desiredPose.m_pos - corners[i]).norm();
      if (d < closest[i]) closest[i] = d, closestAt[i] = cycle;
    }
    sim.ctl.m_refPose = elsewhere;
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(sim.step(), QZV_OK);
    const int index = stateInt(*pt, "waypointIndex");
    ASSERT_GE(index, prev);
    ASSERT_LE(index, prev + 1);
    if (index > prev && index <= 2) passedAt[index - 1] = cycle;
    prev = index;
    ++cycle;
  }
  ASSERT_TRUE(stateFlag(*pt, "reachedTarget"));
  EXPECT_EQ(prev, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_LT(closest[i], 0.01) << "corner " << i;
    // Passed on the first cycle the reference moves away from the corner again.
    EXPECT_GT(passedAt[i], closestAt[i]) << "corner " << i;
    EXPECT_LE(passedAt[i], closestAt[i] + 2) << "corner " << i;
  }
  EXPECT_LT((tcp().m_pos - start * end).norm(), 1e-3);
}

TEST_F(MoveTest, ManualOperationHalvesTheManualSpeedLimits) {
  make(false);
  sim.sysState = SystemState::STOPPED_MANUAL;
  sim.data.manual_speed_scale = 0.8;
  inputs(relStart({0.03, 0.0, 0.0}), {}, 1.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->setUpDone(); }));
  EXPECT_DOUBLE_EQ(pt->m_maxLinVel, 0.5 * 0.8 * 0.25);
  EXPECT_DOUBLE_EQ(pt->m_maxAngVel, 0.5 * 0.8 * 1.0);
}

TEST_F(MoveTest, ASpeedScaleOfZeroIsRefusedInsteadOfDividingByIt) {
  make(false);
  TaskPool* pool = Singleton<TaskPool>::instance();
  pool->resetStatus();
  pt->handVelocityScale(0.0);
  inputs(relStart({0.03, 0.0, 0.0}));
  test::clearLog();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return pool->getStatus() != QZV_OK; }));
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("speed and acceleration limits must be positive"); }));
  EXPECT_FALSE(pt->setUpDone());
  pool->resetStatus();
}

TEST_F(MoveTest, ExecuteAllocatesNothingWhileMoving) {
  make(false);
  inputs(relStart({0.06, 0.05, 0.03}));
  QzvCartCmdData cart;
  sim.cmds.m_cartCmdData = &cart;
  test::expectSteadyCyclesAllocateNothing(sim, *pt, [&] { return pt->setUpDone(); });
}

TEST_F(MoveTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  reenterWhileTheEarlierJobRuns(false);
}

TEST_F(MoveNoRedundancyTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  reenterWhileTheEarlierJobRuns(true);
}

TEST_F(MoveNoRedundancyTest, HoldsTheFixedJointAndRefusesJointsOutsideTheArm) {
  make(true);
  for (int bad : {0, 8}) {
    inputs(relStart({0.03, 0.0, 0.0}));
    setInput(*pt, "fixedJointIndex", bad);
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT) << bad;
    EXPECT_TRUE(test::logContains("Controlled joint index should between [1,7]")) << bad;
  }
  const double q1 = sim.io.sensor.joint_positions[0];
  inputs(relStart({0.0, 0.03, 0.0}));
  setInput(*pt, "fixedJointIndex", 1);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->setUpDone(); }));
  for (int k = 0; k < 1500; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_NEAR(sim.io.sensor.joint_positions[0], q1, 2e-3);
}

}  // namespace
}  // namespace qzv::pttest
