// TimeOptimalMoveJ on the simulated arm: the target reached with the joint
// speeds and the TCP speed within their limits along the whole motion, the
// limit selection by operating mode, the allocation-free cycle, a re-entry
// while the earlier entry's timing still runs, and a cancelled timing that
// ends without finishing its parameterisation.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "CPrimitiveTimeOptimalMoveJ.h"
#include "IndustrialMotionTestConfigs.h"
#include "LogLineHold.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

struct TimeOptimalTest : ArmMoveTest<CPrimitiveTimeOptimalMoveJ> {
  void SetUp() override { pt = sim.make<CPrimitiveTimeOptimalMoveJ>(timeOptimalMoveJConfig()); }
  void inputs(const ParamVector7d& target, double maxV = 0.3, bool relative = false, double acc = 90.0,
              int grid = 100) {
    setInput(*pt, "waypoints", std::vector<ParamVector7d>{});
    setInput(*pt, "target", target);
    setInput(*pt, "maxV", maxV);
    setInput(*pt, "relativeToStart", relative);
    setInput(*pt, "maxJntAcc", acc);
    setInput(*pt, "gridNum", grid);
    setInput(*pt, "targetTolLevel", 1);
  }
};

// The generator logs this line inside its timing, once its constraints are set and
// before the parameterisation runs; a hold there keeps a job running mid-computation.
constexpr std::string_view k_timingLine = "constraints size:";
// ...and this one once the path is timed.
constexpr const char* k_timedLine = "m_totalDuration:";
const bool g_logLineHold = (test::LogLineHold::instance(), true);  // on the logger before any thread logs

// Holds the job of an entry of `pt` inside its timing (true once it is held there).
bool enterHeldInTheTiming(PtSim& sim, CPrimitiveBase& pt) {
  test::LogLineHold& hold = test::LogLineHold::instance();
  hold.arm(k_timingLine);
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK) {
    hold.disarm();
    return false;
  }
  const bool held = test::waitUntil([&] { return hold.held(); }, std::chrono::seconds(30));
  if (!held) hold.disarm();
  return held;
}

// No job of the pool queued or running any more (the primitive's job has ended).
bool poolIdleSoon() {
  TaskPool* pool = Singleton<TaskPool>::instance();
  return test::waitUntil([&] { return pool->queuedJobs() == 0 && pool->runningJobs() == 0; },
                         std::chrono::seconds(60));
}

TEST_F(TimeOptimalTest, ReachesTheTargetWithinJointAndTcpSpeedLimits) {
  const Eigen::VectorXd q0 = ctrltest::q0();
  inputs(vec7(15.0, 0, 0, -10.0), 0.3, true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_NEAR(pt->m_maxJntAcc[0], 1.5707963267948966, 1e-15);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }));
  EXPECT_DOUBLE_EQ(pt->m_maxLinVel, 0.3);                       // below 0.98 x 1.5
  EXPECT_DOUBLE_EQ(pt->m_maxAngVel, 0.98 * 3.0);
  EXPECT_DOUBLE_EQ(pt->m_maxJntVel[2], 0.98 * 2.0);
  double worstV = 0.0, worstTcp = 0.0;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000, [&] {
    worstV = std::max(worstV, (pt->m_desVel.cwiseAbs().array() / pt->m_maxJntVel.array()).maxCoeff());
    worstTcp = std::max(worstTcp, pt->m_tcpTwist.head<3>().norm());
  }));
  EXPECT_LE(worstV, 1.0 + 1e-3);
  EXPECT_LE(worstTcp, 0.3 * 1.02);
  EXPECT_GT(worstTcp, 0.1);
  Eigen::VectorXd goal = q0;
  goal[0] += 15.0 * k_deg;
  goal[3] -= 10.0 * k_deg;
  EXPECT_LE((sim.io.sensor.joint_positions - goal).cwiseAbs().maxCoeff(), k_jntTolPerLevel);
  EXPECT_LT(sim.io.sensor.joint_velocities.norm(), k_deg);
}

TEST_F(TimeOptimalTest, ManualModeScalesEveryLimitBeforeTheMargin) {
  sim.data.manual_speed_scale = 0.5;
  sim.sysState = SystemState::WORKING_MANUAL_EXECUTE;
  inputs(vec7(5.0), 2.0, true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }));
  EXPECT_DOUBLE_EQ(pt->m_maxLinVel, 0.98 * 0.5 * 0.25);
  EXPECT_DOUBLE_EQ(pt->m_maxAngVel, 0.98 * 0.5 * 1.0);
  EXPECT_DOUBLE_EQ(pt->m_maxJntVel[0], 0.98 * 0.5 * 1.0);
}

TEST_F(TimeOptimalTest, TargetsOutsideTheLimitsAreRefused) {
  inputs(vec7(170.0), 0.3, true);  // start + 170 deg lies beyond the joint limit
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Goal joint position is not within safety param"));
}

// A re-entry while the earlier entry's job is still timing its path (held inside
// the parameterisation, with a fine grid) takes no lock, waits for nothing and
// allocates nothing; the later entry's own target is what the arm then reaches,
// the earlier one is never run.
TEST_F(TimeOptimalTest, ReenteringWhileTheEarlierTimingStillRunsNeitherWaitsNorAllocates) {
  for (const int grid : {2000, 8000}) {
    SCOPED_TRACE(grid);
    // From where the arm is: the earlier entry's far target, the later entry's near one.
    const Eigen::VectorXd start = sim.io.sensor.joint_positions;
    Eigen::VectorXd far = start, near = start;
    far[0] += 25.0 * k_deg;
    far[3] -= 15.0 * k_deg;
    near[1] += 8.0 * k_deg;
    near[5] -= 10.0 * k_deg;
    inputs(toDeg(far), 0.3, false, 90.0, grid);
    ASSERT_TRUE(enterHeldInTheTiming(sim, *pt));
    inputs(toDeg(near), 0.3, false, 90.0, grid);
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
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(pt->jointWaypoints().back().isApprox(near, 1e-12));
    ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000));
    EXPECT_LE((sim.io.sensor.joint_positions - near).cwiseAbs().maxCoeff(), k_jntTolPerLevel);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

// A timing cancelled while its parameterisation runs (the primitive exits) ends at
// the parameterisation's next grid point: its worker is free again without the path
// ever being timed, where a timing that does not poll runs its 8000 grid points to the end.
TEST_F(TimeOptimalTest, ACancelledTimingEndsWithoutFinishingItsParameterisation) {
  Eigen::VectorXd goal = ctrltest::q0();
  goal[0] += 30.0 * k_deg;
  goal[2] -= 20.0 * k_deg;
  inputs(toDeg(goal), 0.3, false, 90.0, 8000);
  ASSERT_TRUE(poolIdleSoon());
  test::clearLog();
  ASSERT_TRUE(enterHeldInTheTiming(sim, *pt));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  test::LogLineHold::instance().release();
  ASSERT_TRUE(poolIdleSoon());
  EXPECT_FALSE(test::logContains(k_timedLine));
  EXPECT_FALSE(pt->trajGenerated());
}

// Entries with more or fewer via-points than the entry before (one of them refused for a
// target beyond the limits) fill the lists the move and its job slots keep: up to the
// via-points it keeps room for (made at load for the twelve its plan lists, beyond the
// reserved eight), none allocates or frees on the cycle, and each times the waypoints it
// was given; one more than the room is refused with the room named.
TEST_F(TimeOptimalTest, EntriesWithMoreOrFewerViaPointsThanTheOneBeforeAreClean) {
  const Eigen::VectorXd q0 = ctrltest::q0();
  // A plan whose via-point input lists 12 at load: room for more than the reserved ones.
  constexpr std::size_t k_room = 12;
  static_assert(k_room > CPrimitiveTimeOptimalMoveJ::k_reservedViaPoints);
  pt = sim.make<CPrimitiveTimeOptimalMoveJ>(
      test::withViaPointsAtLoad(timeOptimalMoveJConfig(), test::viaPointsInput(q0, k_room)));
  ASSERT_EQ(pt->viaRoom(), k_room);
  const Eigen::VectorXd goal = q0 + Eigen::VectorXd::Constant(7, 0.25);
  const double upper = sim.data.links[1].jointLimitUpper / k_deg;
  auto give = [&](std::size_t n, bool refused) {
    inputs(refused ? vec7(upper + 1.0) : toDeg(goal), 0.3, false);
    setInput(*pt, "waypoints", test::viaPointsInput(q0, n));
  };
  auto built = [&](std::size_t n) {
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }));
    const std::vector<Eigen::VectorXd>& timed = pt->jointWaypoints();
    ASSERT_GE(timed.size(), n + 2);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_LE((timed[i + 1] - test::viaPointJoints(q0, i)).cwiseAbs().maxCoeff(), 1e-9);
    }
    EXPECT_LE((timed.back() - goal).cwiseAbs().maxCoeff(), 1e-9);
  };
  ASSERT_NO_FATAL_FAILURE(test::enterWithEachViaPointCount(sim, *pt, k_room, give, built));
}

TEST_F(TimeOptimalTest, ExecuteAllocatesNothingWhileMoving) {
  inputs(vec7(20.0), 0.3, true);
  test::expectSteadyCyclesAllocateNothing(sim, *pt, [&] { return pt->trajGenerated(); });
}

}  // namespace
}  // namespace qzv::pttest
