// JointStep on the simulated arm: holds the entry posture, follows the
// measured posture while the arm may not run, approaches a step target at
// limited speed once it may, refuses malformed targets, never ends itself and
// allocates nothing per cycle.
#include <gtest/gtest.h>

#include "CPrimitiveJointStep.h"
#include "CTaskPosture.h"
#include "ControlTestArm.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

struct JointStepTest : ::testing::Test {
  PtSim sim;
  std::unique_ptr<CPrimitiveJointStep> pt;
  void SetUp() override {
    PtConfigParams c = ptConfig("JointStep", "JOINTSTEP");
    c.m_taskParams.push_back(postureTask());
    pt = sim.make<CPrimitiveJointStep>(c);
  }
  CTaskPosture* posture() { return dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl")); }
};

TEST_F(JointStepTest, HoldsFollowsWhileDisabledAndStepsOnceEnabled) {
  const Eigen::VectorXd q0 = sim.io.sensor.joint_positions;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(posture()->m_limitJntVel);
  EXPECT_EQ(posture()->m_goalJntPos, q0);
  EXPECT_EQ(posture()->m_addJntTerms, Eigen::VectorXd::Zero(7));
  EXPECT_EQ(sim.ledStatus(), static_cast<int32_t>(LEDStatus::ExternalTorque));
  Eigen::VectorXd target = q0;
  target[3] += 10.0 * k_deg;
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(7);
  // Not allowed to run: the next cycle puts the goal back on the measured posture.
  sim.io.sensor.command_allowed = false;
  ASSERT_EQ(pt->setTargetPosture(target, zero, zero), QZV_OK);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_LT((posture()->m_goalJntPos - sim.io.sensor.joint_positions).norm(), 1e-3);
  // Allowed: the step is approached and held; the primitive never ends itself.
  sim.io.sensor.command_allowed = true;
  ASSERT_EQ(pt->setTargetPosture(target, zero, zero), QZV_OK);
  double peak = 0.0;
  for (int k = 0; k < 3000; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);  // termination included
    peak = std::max(peak, sim.io.sensor.joint_velocities.cwiseAbs().maxCoeff());
  }
  EXPECT_FALSE(pt->m_terminated);
  EXPECT_LT(std::fabs(sim.io.sensor.joint_positions[3] - target[3]), 0.5 * k_deg);
  EXPECT_GT(peak, 0.0);
  EXPECT_TRUE(sim.ctl.m_desiredTcpPose.m_pos.isApprox(sim.ctl.getDynamics()->m_tcpPose.m_pos, 1e-9));
}

TEST_F(JointStepTest, MalformedTargetsAndAMissingPostureTaskAreRefused) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const Eigen::VectorXd zero7 = Eigen::VectorXd::Zero(7);
  Eigen::VectorXd nan = zero7;
  nan[2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(pt->setTargetPosture(Eigen::VectorXd::Zero(6), zero7, zero7), QZV_FAULT);
  EXPECT_EQ(pt->setTargetPosture(nan, zero7, zero7), QZV_FAULT);
  PtConfigParams c = ptConfig("JointStep", "JOINTSTEP");
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200.0, 30.0));
  CPrimitiveJointStep other;
  ASSERT_EQ(other.init(sim.keep(c), &sim.ctl, &sim.led), QZV_OK);
  test::clearLog();
  EXPECT_EQ(other.enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("has no posture task PostureControl"));
  EXPECT_EQ(other.setTargetPosture(zero7, zero7, zero7), QZV_FAULT);
}

TEST_F(JointStepTest, ExecuteAllocatesNothing) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  std::size_t allocs = 0;
  for (bool allowed : {false, true}) {
    sim.io.sensor.command_allowed = allowed;
    ASSERT_NO_FATAL_FAILURE(test::countPrimitiveCycles(sim, *pt, 50, &allocs, true));
  }
  EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace qzv::pttest
