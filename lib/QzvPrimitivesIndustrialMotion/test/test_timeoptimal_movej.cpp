// TimeOptimalMoveJ on the simulated arm: the target reached with the joint
// speeds and the TCP speed within their limits along the whole motion, the
// limit selection by operating mode, and the allocation-free cycle.
#include <gtest/gtest.h>

#include "CPrimitiveTimeOptimalMoveJ.h"
#include "IndustrialMotionTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

struct TimeOptimalTest : ArmMoveTest<CPrimitiveTimeOptimalMoveJ> {
  void SetUp() override { pt = sim.make<CPrimitiveTimeOptimalMoveJ>(timeOptimalMoveJConfig()); }
  void inputs(const ParamVector7d& target, double maxV = 0.3, bool relative = false, double acc = 90.0) {
    setInput(*pt, "waypoints", std::vector<ParamVector7d>{});
    setInput(*pt, "target", target);
    setInput(*pt, "maxV", maxV);
    setInput(*pt, "relativeToStart", relative);
    setInput(*pt, "maxJntAcc", acc);
    setInput(*pt, "gridNum", 100);
    setInput(*pt, "targetTolLevel", 1);
  }
};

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

TEST_F(TimeOptimalTest, ExecuteAllocatesNothingWhileMoving) {
  inputs(vec7(20.0), 0.3, true);
  test::expectSteadyCyclesAllocateNothing(sim, *pt, [&] { return pt->trajGenerated(); });
}

}  // namespace
}  // namespace qzv::pttest
