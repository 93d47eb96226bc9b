// MoveIK on the simulated arm (the Cartesian target reached through the
// simulated differential inverse kinematics), the pseudo-inverse it uses,
// damped near singular postures, a re-entry while the earlier entry's
// inverse kinematics still runs, and a cancelled timing of its joint path.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "CPrimitiveMoveIK.h"
#include "IndustrialMotionTestConfigs.h"
#include "LogLineHold.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvCycleGuard.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

TEST(RightPseudoInverse, InvertsWellConditionedJacobiansAndStaysFiniteAtSingularities) {
  // Eigen's random matrices come from std::rand: the same matrix on every run,
  // repeats included (some draws make the damped rows' tolerance too tight).
  std::srand(1);
  Eigen::Matrix<double, 6, Eigen::Dynamic> J = Eigen::Matrix<double, 6, Eigen::Dynamic>::Random(6, 7);
  Eigen::Matrix<double, Eigen::Dynamic, 6> Jp;
  rightPseudoInverse(J, &Jp);
  EXPECT_TRUE((J * Jp).isApprox(Eigen::Matrix<double, 6, 6>::Identity(), 1e-9));
  // Two equal rows: J Jt is singular and is not inverted as it stands.
  J.row(5) = J.row(4);
  rightPseudoInverse(J, &Jp);
  EXPECT_TRUE(Jp.allFinite());
  EXPECT_LT(Jp.norm(), 1e3);
  // The well-conditioned rows are still followed.
  const Eigen::Matrix4d top = (J * Jp).topLeftCorner<4, 4>();
  EXPECT_TRUE(top.isApprox(Eigen::Matrix4d::Identity(), 1e-3));
}

using MoveIK = ArmCartMoveTest<CPrimitiveMoveIK>;

TEST_F(MoveIK, ReachesAWorldTargetThroughTheSimulatedInverseKinematics) {
  pt = sim.make<CPrimitiveMoveIK>(moveIKConfig());
  pt->setParamPool(&params);
  QzvDynamicsBase* m = sim.ctl.getDynamics();
  QzvFrame goal = m->m_tcpPose;
  goal.m_pos += Eigen::Vector3d(0.05, -0.04, 0.03);
  setInput(*pt, "maxV", 0.2);
  setInput(*pt, "target", coordOf(goal));
  setInput(*pt, "waypoints", std::vector<QzvCoordinate>{});
  setInput(*pt, "maxJntAcc", 90.0);
  setInput(*pt, "gridNum", 100);
  setInput(*pt, "targetTolLevel", 1);
  setInput(*pt, "preferJntPos", toDeg(ctrltest::q0()));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }));
  EXPECT_NEAR(pt->totalLen(), std::sqrt(0.05 * 0.05 + 0.04 * 0.04 + 0.03 * 0.03), 1e-9);
  EXPECT_LT((pt->finalSimPos() - goal.m_pos).norm(), 1e-3);
  EXPECT_GT(pt->jointWaypoints().size(), 10u);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000));
  EXPECT_LT((m->m_tcpPose.m_pos - goal.m_pos).norm(), 2e-3);
  EXPECT_LT(Eigen::AngleAxisd(m->m_tcpPose.m_rot.transpose() * goal.m_rot).angle(), 5e-3);
}

// The job logs this line as its inverse kinematics starts, and the generator this
// one inside the timing of the joint path (before the parameterisation runs), and
// this one once that path is timed.
constexpr std::string_view k_ikStartLine = "start simulation";
constexpr std::string_view k_timingLine = "constraints size:";
constexpr const char* k_timedLine = "m_totalDuration:";
const bool g_logLineHold = (test::LogLineHold::instance(), true);  // on the logger before any thread logs

struct MoveIKJobTest : ArmCartMoveTest<CPrimitiveMoveIK> {
  void SetUp() override {
    pt = sim.make<CPrimitiveMoveIK>(moveIKConfig());
    pt->setParamPool(&params);
  }
  void inputs(const QzvFrame& goal, int grid = 100) {
    setInput(*pt, "maxV", 0.2);
    setInput(*pt, "target", coordOf(goal));
    setInput(*pt, "waypoints", std::vector<QzvCoordinate>{});
    setInput(*pt, "maxJntAcc", 90.0);
    setInput(*pt, "gridNum", grid);
    setInput(*pt, "targetTolLevel", 1);
    setInput(*pt, "preferJntPos", toDeg(ctrltest::q0()));
  }
  QzvFrame tcpShiftedBy(const Eigen::Vector3d& d) const {
    QzvFrame f = tcp();
    f.m_pos += d;
    return f;
  }
  // Enters with the entry's job held at `line` (true once it is held there).
  bool enterHeldAt(std::string_view line) {
    test::LogLineHold& hold = test::LogLineHold::instance();
    hold.arm(line);
    if (pt->enter(sim.states, &sim.cmds) != QZV_OK) {
      hold.disarm();
      return false;
    }
    const bool held = test::waitUntil([&] { return hold.held(); }, std::chrono::seconds(30));
    if (!held) hold.disarm();
    return held;
  }
};

// Via-points up to the room made at load (the eight reserved: the plan lists none) are
// copied into the entry's job slot without an allocation; one more is refused before
// anything is copied, naming the room.
TEST_F(MoveIKJobTest, AViaPointListBeyondTheRoomIsRefusedWithoutAnAllocation) {
  const QzvCoordinate atGoal = coordOf(QzvFrame(), CoordinateType::TRAJ, "GOAL");
  ASSERT_NO_FATAL_FAILURE(
      test::enterUpToAndBeyondTheViaRoom(sim, *pt, CPrimitiveMoveIK::k_reservedViaPoints, [&](std::size_t n) {
        inputs(tcpShiftedBy(Eigen::Vector3d(0.03, 0.0, 0.0)));
        setInput(*pt, "waypoints", std::vector<QzvCoordinate>(n, atGoal));
      }));
}

// A re-entry while the earlier entry's job still runs its inverse kinematics (held
// as it starts) takes no lock, waits for nothing and allocates nothing; the later
// entry's own target is what its job plans and the arm then reaches.
TEST_F(MoveIKJobTest, ReenteringWhileTheEarlierInverseKinematicsRunsNeitherWaitsNorAllocates) {
  const QzvFrame far = tcpShiftedBy({0.08, 0.05, -0.04});
  const QzvFrame near = tcpShiftedBy({-0.03, 0.04, 0.02});
  inputs(far);
  ASSERT_TRUE(enterHeldAt(k_ikStartLine));
  inputs(near);
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  test::LogLineHold& hold = test::LogLineHold::instance();
  const bool stillHeld = hold.held();
  hold.release();
  EXPECT_TRUE(stillHeld);  // the earlier job was still running through the re-entry
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }, std::chrono::seconds(60)));
  EXPECT_NEAR(pt->totalLen(), Eigen::Vector3d(-0.03, 0.04, 0.02).norm(), 1e-9);
  EXPECT_LT((pt->finalSimPos() - near.m_pos).norm(), 1e-3);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000));
  EXPECT_LT((tcp().m_pos - near.m_pos).norm(), 2e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// A timing of the joint path cancelled while its parameterisation runs (the
// primitive exits) ends at the next grid point: its worker is free again without
// the path ever being timed.
TEST_F(MoveIKJobTest, ACancelledTimingEndsWithoutFinishingItsParameterisation) {
  inputs(tcpShiftedBy({0.06, -0.05, 0.04}), 8000);
  TaskPool* pool = Singleton<TaskPool>::instance();
  auto idle = [&] {
    return test::waitUntil([&] { return pool->queuedJobs() == 0 && pool->runningJobs() == 0; },
                           std::chrono::seconds(60));
  };
  ASSERT_TRUE(idle());
  test::clearLog();
  ASSERT_TRUE(enterHeldAt(k_timingLine));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  test::LogLineHold::instance().release();
  ASSERT_TRUE(idle());
  EXPECT_FALSE(test::logContains(k_timedLine));
  EXPECT_FALSE(pt->trajGenerated());
}

}  // namespace
}  // namespace qzv::pttest
