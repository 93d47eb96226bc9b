// MoveLESA / MoveLineESA on the simulated arm: the swivel-angle posture task
// held, driven to the preferred angle, its weights checked, its joint speed
// capped in manual operation; with a plain posture task the move is MoveL's.
#include <gtest/gtest.h>

#include "CPrimitiveMoveLineESA.h"
#include "CTaskPostureSwivelAngle.h"
#include "ControlTestArm.h"
#include "MoveLTestConfig.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

// Drives a straight move on a simulated seven-joint arm while the posture task beside it either
// controls the swivel angle or, in the plain setup, holds joint positions. The fixture sets up the
// controller, takes the start pose and derives the goal from it; a test then builds a primitive,
// enters it and cycles the simulation. Both posture tasks carry the name PostureControl, which is
// how the tests reach them. Moves within one test share the arm, so each starts where the one
// before left it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

// The swivel angle is a single degree of freedom, so each gain is a one-element vector. kv = 20 is
// twice the square root of kp = 100, critical damping for a unit-inertia error, and the zero ki
// and maxIForce leave out integral action.
QzvTaskParams swivelTask() {
  QzvTaskParams p;
  p.name = "PostureControl";
  p.type = QzvTaskType::TASK_POSTURE_SWIVELANGLE;
  p.dof = 1;
  p.priority = 2;
  p.kp = Eigen::VectorXd::Constant(1, 100.0);
  p.kv = Eigen::VectorXd::Constant(1, 20.0);
  p.ki = Eigen::VectorXd::Zero(1);
  p.maxIForce = Eigen::VectorXd::Zero(1);
  return p;
}

PtConfigParams moveLESAConfig(bool swivel) {
  PtConfigParams c =
      withPoseTasks(moveConfig("MoveLESA", "MOVELESA",
                               moveLInputsWith({{"swivelAngleNullspaceGradientScaling", ParamType::VEC_4d},
                                                {"controlModeForSwivelAngle", ParamType::INT},
                                                {"preferSwivelAngle", ParamType::DOUBLE}})));
  // The last entry has to be the posture task: it is replaced whole, so a task appended behind it
  // would be lost instead.
  if (swivel) c.m_taskParams.back() = swivelTask();
  return c;
}

struct SwivelMoveTest : ArmCartMoveTest<CPrimitiveMoveLESA> {
  QzvFrame start, goal;
  void SetUp() override {
    // The swivel-angle task runs on the RBDyn engine only: the controller is set up again on it.
    sim.data.dynamics = "rbdyn";
    ASSERT_EQ(sim.ctl.init(&sim.data), QZV_OK);
    // The pose below is read after this update with the measured joints, so start and goal belong
    // to where the arm stands.
    ASSERT_EQ(sim.ctl.getDynamics()->updateJointSpaceDynamics(sim.io.sensor.joint_positions,
                                                              sim.io.sensor.joint_velocities),
              QZV_OK);
    start = sim.ctl.getDynamics()->m_tcpPose;
    goal = start;
    // The offset is given in the tool's axes and turned into world axes by the start rotation; the
    // orientation stays, and the path is about 42 mm long.
    goal.m_pos += start.m_rot * Eigen::Vector3d(0.03, 0.03, 0.0);
  }
  // Inputs are complete on return, but the primitive is not entered, so a test can still change
  // the system state or limits first. The angle is in degrees.
  std::unique_ptr<CPrimitiveMoveLESA> make(bool swivel, int mode, double angleDeg,
                                           const ParamVector4d& w = ParamVector4d(0, 0, 0, 0)) {
    auto p = sim.make<CPrimitiveMoveLESA>(moveLESAConfig(swivel));
    p->setParamPool(&params);
    if (!swivel) dynamic_cast<CTaskPosture*>(p->getControlTask("PostureControl"))->m_goalJntPos = ctrltest::q0();
    moveLInputs(*p, coordOf(goal), {}, 0.1);
    setInput(*p, "swivelAngleNullspaceGradientScaling", w);
    setInput(*p, "controlModeForSwivelAngle", mode);
    setInput(*p, "preferSwivelAngle", angleDeg);
    return p;
  }
  // Gives null for a primitive built with the plain posture task, so call it only after make(true,
  // ...).
  CTaskPostureSwivelAngle* swivel(CPrimitiveBase& pt) {
    return dynamic_cast<CTaskPostureSwivelAngle*>(pt.getControlTask("PostureControl"));
  }
};

TEST_F(SwivelMoveTest, HoldModeKeepsTheElbowAndOtgModeDrivesItToThePreferredAngle) {
  // Hold: the swivel angle of the entry is kept while the flange moves.
  auto hold = make(true, 4, 0.0);
  ASSERT_EQ(hold->enter(sim.states, &sim.cmds), QZV_OK);
  // Read before the first cycle, while the arm has not moved yet. The preferred angle of 0 passed
  // above must have no effect in mode 4.
  const double entryAngle = swivel(*hold)->m_swivelAngleResults.swivelAngle;
  ASSERT_TRUE(runUntilJobsEnded(sim, *hold, [&] { return stateFlag(*hold, "reachedTarget"); }, 20000));
  // The extra cycles let the elbow settle, since reachedTarget alone does not show that the swivel
  // angle has come to rest.
  for (int k = 0; k < 1500; ++k) ASSERT_EQ(sim.cycle(*hold), QZV_OK);
  EXPECT_NEAR(swivel(*hold)->m_swivelAngleResults.swivelAngle, entryAngle, 0.5 * k_deg);
  // The diagnostics are those of the cycle's start (the task updates the angle after them).
  EXPECT_NEAR(sim.ctl.m_postureLog[0][0], swivel(*hold)->m_swivelAngleResults.swivelAngle, 1e-4);
  EXPECT_EQ(sim.ctl.m_postureLog[0][2], 0.0);  // the preferred angle of the inputs
  // Online trajectory: toward entry + 10 deg, at most 200 deg/s on the profile.
  const double target = entryAngle + 10.0 * k_deg;
  // The target is in radians and make takes degrees, hence the division: an entry angle of 20 deg
  // gives 30 here. The goal is the one the hold move has just reached, so it is mainly the elbow
  // that turns.
  auto otg = make(true, 1, target / k_deg);
  ASSERT_EQ(otg->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(swivel(*otg)->m_ctrlMode, 1);
  EXPECT_DOUBLE_EQ(swivel(*otg)->m_otgInput.max_velocity[0], 200.0 * k_deg);
  EXPECT_DOUBLE_EQ(swivel(*otg)->m_otgInput.max_jerk[0], 1200.0 * k_deg);
  double peakRate = 0.0;
  ASSERT_TRUE(runUntilJobsEnded(sim, *otg, [&] { return stateFlag(*otg, "reachedTarget"); }, 20000,
                       [&] { peakRate = std::max(peakRate, std::fabs(swivel(*otg)->m_desiredSwivelState.vel)); }));
  for (int k = 0; k < 1500; ++k) ASSERT_EQ(sim.cycle(*otg), QZV_OK);
  EXPECT_NEAR(swivel(*otg)->m_swivelAngleResults.swivelAngle, target, 1.0 * k_deg);
  EXPECT_LE(peakRate, 200.0 * k_deg + 1e-9);
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - goal.m_pos).norm(), 2e-3);
}

TEST_F(SwivelMoveTest, WeightsManualCapsAndAPlainPostureTask) {
  struct Case {
    ParamVector4d w;
    const char* message;
  };
  // The first three weights share one message and the fourth, the stiffness, has its own, so one
  // negative value in each group covers both.
  const Case cases[] = {{ParamVector4d(-1, 0, 0, 0), "Nullspace gradient scaling aren't positive!"},
                        {ParamVector4d(0, 0, 0, -0.5), "Nullspace projected cartesian stiffness scaling isn't positive!"}};
  for (const Case& c : cases) {
    auto p = make(true, 4, 0.0, c.w);
    test::clearLog();
    EXPECT_EQ(p->enter(sim.states, &sim.cmds), QZV_FAULT) << c.message;
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
  }
  // State and limits are set before the entry, because the cap is checked right after it, without
  // a cycle in between.
  sim.sysState = SystemState::WORKING_MANUAL_EXECUTE;
  sim.data.manual_joint_speed_limits = Eigen::VectorXd::Constant(7, 0.3);
  auto manual = make(true, 4, 0.0, ParamVector4d(0.1, 0.1, 0.1, 0.1));
  ASSERT_EQ(manual->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(swivel(*manual)->m_maxJntVel.isApprox(Eigen::VectorXd::Constant(7, 0.3)));
  EXPECT_EQ(swivel(*manual)->m_swivelGradientScaling.m_stiffness, 0.1);
  // Back to automatic, so that the manual caps do not carry over to the plain move.
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  auto plain = make(false, 4, 0.0);
  ASSERT_EQ(plain->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runUntilJobsEnded(sim, *plain, [&] { return stateFlag(*plain, "reachedTarget"); }, 20000));
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - goal.m_pos).norm(), 1e-3);
  EXPECT_EQ(plain->m_nullspaceWeights, Eigen::Vector3d::Zero());
}

TEST_F(SwivelMoveTest, ExecuteAllocatesNothingWhileMoving) {
  // Mode 1 puts the online swivel trajectory into the counted cycles; trajReady marks when the
  // move's own trajectory is there.
  pt = make(true, 1, 0.0);
  test::expectSteadyCyclesAllocateNothing(sim, *pt, [&] { return pt->trajReady(); });
}

}  // namespace
}  // namespace qzv::pttest
