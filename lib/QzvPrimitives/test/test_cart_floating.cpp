// Cartesian floating (admittance in tool axes, joint solution, posture modes,
// manipulability and joint-limit guards) on the scaled seven-joint arm.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CPrimitiveCartFloating.h"
#include "ForcePtRig.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"

namespace qzv::forcetest {
namespace {

using Vec6i = ParamVector6i;

// The configuration has only a posture task: the primitive turns the tool-axis velocity into
// desired joints by itself, and those joints become the reference. The four inputs are declared
// here and get their values in configure().
PtConfigParams cartFloatingCfg() {
  PtConfigParams c = ptConfig("cf", "CARTFLOATING");
  c.m_taskParams.push_back(posture(1, 2000.0, 120.0));
  addInput(c, "admitAxis", ParamType::VEC_6i);
  addInput(c, "postureMode", ParamType::INT);
  addInput(c, "forceDeadband", ParamType::DOUBLE);
  addInput(c, "torqueDeadband", ParamType::DOUBLE);
  return c;
}

struct CartFloatingTest : ::testing::Test {
  ForceSim sim{scaledArm()};
  std::unique_ptr<CPrimitiveCartFloating> pt = sim.byName<CPrimitiveCartFloating>("CartFloating", cartFloatingCfg());

  void configure(const Vec6i& axis, int mode = 1, double fdb = 2.0, double tdb = 0.5) {
    ASSERT_TRUE(setIn(*pt, "admitAxis", axis));
    ASSERT_TRUE(setIn(*pt, "postureMode", static_cast<int32_t>(mode)));
    ASSERT_TRUE(setIn(*pt, "forceDeadband", fdb));
    ASSERT_TRUE(setIn(*pt, "torqueDeadband", tdb));
  }
  void enter(const Vec6i& axis, int mode = 1) {
    configure(axis, mode);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  }
  /// A wrench given in tool axes, reported by the observer in base axes.
  void pushTool(const Vec6& wTool) {
    // Force and moment are only turned into base axes, not moved to another point. The TCP
    // rotation is that of this call, so the wrench stays fixed in base axes when the tool turns
    // later.
    const Eigen::Matrix3d& R = sim.tcp().m_rot;
    Vec6 w;
    w << R * wTool.head<3>(), R * wTool.tail<3>();
    sim.push(w);
  }
};

Vec6 v6(double a, double b, double c, double d, double e, double f) { return test::v6(a, b, c, d, e, f); }

TEST(CartFloatingCap, SpeedCapScaleFromManipulabilityNeverNegative) {
  struct Case {
    double m, scale;
  };
  const Case cases[] = {{0.0825, 0.6}, {0.065, 0.2}, {0.1, 1.0}, {0.05625, 0.0}, {0.05, 0.0}, {0.0, 0.0}};
  // The nonzero cases lie on one line, (m - 0.05625) / 0.04375: 0.0825 gives 0.6 and 0.1 gives 1.
  // At 0.05 the line would give about -0.14, which would turn a speed cap negative, so the scale
  // stops at 0.
  for (const Case& c : cases) EXPECT_NEAR(CPrimitiveCartFloating::manipulabilityCapScale(c.m), c.scale, 1e-12) << c.m;
}

TEST_F(CartFloatingTest, WrenchIsLimitedAndDeadBandedBeforeTheAdmittance) {
  struct Case {
    int axis;
    double push;
    double vel;  // admittance velocity after one cycle from rest
  };
  // x: a = 0.045 f; rz: a = 4 m; both after 8 N / 4 N m saturation.
  const Case cases[] = {{0, 1.0, 0.0},      {0, 4.0, 0.00018}, {0, 8.0, 0.00036}, {0, 20.0, 0.00036},
                        {5, 0.3, 0.0},      {5, 2.0, 0.008},   {5, 10.0, 0.016}};
  // A load beyond the dead band counts in full, without the band taken off: 4 N gives 0.045 * 4 *
  // 0.001 s = 0.00018 m/s, not half of it. 20 N is cut to 8 N and ends at the same 0.00036; 10 N m
  // is cut to 4 N m and gives 0.016 rad/s. Each pass enters again to start from rest.
  for (const Case& c : cases) {
    enter(Vec6i::Ones());
    Vec6 w = Vec6::Zero();
    w[c.axis] = c.push;
    pushTool(w);
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_NEAR(pt->m_admitVel[c.axis], c.vel, 1e-9) << c.axis << " " << c.push;
  }
}

TEST_F(CartFloatingTest, HeldAxesNeverMove) {
  enter(Vec6i::Zero());
  const QzvFrame target0 = pt->m_targetPose;
  pushTool(v6(20, -20, 20, 5, 5, 5));
  for (int k = 0; k < 200; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
  // With a push past the dead band on all six axes the calculated velocities must be exact zeros;
  // only the simulated arm, which follows its target under load, gets a millimetre of room.
  EXPECT_EQ(pt->m_admitVel, Vec6::Zero());
  EXPECT_EQ(pt->m_goalVel, Vec6::Zero());
  EXPECT_LT((pt->m_targetPose.m_pos - target0.m_pos).norm(), 1e-12);
  EXPECT_LT((sim.tcp().m_pos - target0.m_pos).norm(), 1e-3);
}

TEST_F(CartFloatingTest, PostureModeThreeHoldsEveryAxisAndUnknownModesAreRefused) {
  enter(Vec6i::Ones(), 3);
  EXPECT_EQ(pt->m_admitAxis, CPrimitiveCartFloating::Vector6i::Zero());
  configure(Vec6i::Ones(), 4);
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
}

TEST_F(CartFloatingTest, OperatorSwitchesApplyOnlyInCartesianTeachModeInForce) {
  enter(Vec6i::Ones());
  sim.ui.teach_mode.mode = QzvTeachMode::cartAdmit;
  sim.ui.teach_mode.cart_enable_flags = {true, false, true, false, false, true};
  sim.ui.teach_in_force = false;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_admitAxis, CPrimitiveCartFloating::Vector6i::Ones());
  sim.ui.teach_in_force = true;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_admitAxis, (CPrimitiveCartFloating::Vector6i() << 1, 0, 1, 0, 0, 1).finished());
  sim.ui.teach_mode.cart_enable_flags.pop_back();
  test::clearLog();
  EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("UI admittance switch size is not consistance."));
}

TEST_F(CartFloatingTest, PullingAgainstTheMotionBrakesFiveTimesHarderBeyond135Degrees) {
  // Deceleration of the x axis moving at 5 cm/s, for a push at an angle to the motion.
  auto decel = [&](double angleDeg) {
    enter(Vec6i::Ones());
    pt->m_admitVel[0] = 0.05;
    const double a = angleDeg * k_deg;
    pushTool(v6(6.0 * std::cos(a), 6.0 * std::sin(a), 0, 0, 0, 0));
    // computeAdmitVel() is called alone, on a velocity written by hand, so the change over one 1
    // ms cycle divided by 0.001 is the deceleration.
    EXPECT_EQ(pt->computeAdmitVel(sim.states), QZV_OK);
    return (0.05 - pt->m_admitVel[0]) / 0.001;
  };
  const double d120 = decel(120.0), d150 = decel(150.0);
  // Same friction and damping either way: only the push component differs.
  const double plain120 = -(0.045 * (6.0 * std::cos(120 * k_deg) - 2.0) - 1.5 * 0.05);
  // At 120 degrees the push along x is -3 N: 0.045 * (3 + 2) + 1.5 * 0.05 = 0.3 m/s^2. At 150
  // degrees it is -5.2 N, about 0.4 m/s^2 plain and 2.0 with the factor of five.
  const double plain150 = -(0.045 * (6.0 * std::cos(150 * k_deg) - 2.0) - 1.5 * 0.05);
  EXPECT_NEAR(d120, plain120, 1e-9);
  EXPECT_NEAR(d150, 5.0 * plain150, 1e-9);
}

TEST_F(CartFloatingTest, PushedSixCentimetresOffTheHeldPoseFailsWithTheSafetyMessage) {
  enter((Vec6i() << 1, 1, 0, 1, 1, 1).finished());
  pt->m_targetPose.m_pos += sim.tcp().m_rot * Eigen::Vector3d(0, 0, 0.06);
  test::clearLog();
  EXPECT_EQ(pt->updateTargetPose(sim.states), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Reach safety pose error!"));
  // Entering again takes the target back to the TCP; otherwise the 4 cm would be added to the 6 cm
  // already there.
  enter((Vec6i() << 1, 1, 0, 1, 1, 1).finished());
  pt->m_targetPose.m_pos += sim.tcp().m_rot * Eigen::Vector3d(0, 0, 0.04);
  EXPECT_EQ(pt->updateTargetPose(sim.states), QZV_OK);
}

TEST_F(CartFloatingTest, JointLimitBandsStopOrFail) {
  const double upper = sim.data.links[4].jointLimitUpper;
  // Within 5 degrees: the cycle fails.
  enter(Vec6i::Ones());
  // Joint 3 takes its limit from links[4], one index further on. Writing the desired position
  // directly puts the joint in the band without moving the arm.
  pt->m_dsrJntPos[3] = upper - 4.0 * k_deg;
  test::clearLog();
  EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Joint[3] is Reaching joint limit!"));
  // Within 10 degrees: of two opposite motions exactly the one towards the limit is stopped.
  int stopped = 0;
  // Which of the two motions takes joint 3 upwards depends on the arm's pose, so both are tried
  // and the stopped ones counted: 0 would mean no guard, 2 that the way back out is blocked as
  // well.
  for (double dir : {1.0, -1.0}) {
    enter(Vec6i::Ones());
    pt->m_dsrJntPos[3] = upper - 8.0 * k_deg;
    pt->m_admitVel = dir * v6(0.05, 0.03, -0.04, 0.0, 0.0, 0.0);
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    if (pt->m_admitVel.norm() == 0.0) ++stopped;
  }
  EXPECT_EQ(stopped, 1);
}

TEST_F(CartFloatingTest, ModeZeroNeverMovesTheThirdJoint) {
  enter(Vec6i::Ones(), 0);
  const double q2 = pt->m_dsrJntPos[2];
  pushTool(v6(6, 3, -4, 0.5, -0.5, 1.0));
  for (int k = 0; k < 300; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
  // Equality without a tolerance: the joint must be left out of the solution, not merely move
  // little. The last check makes sure that other joints do move.
  EXPECT_EQ(pt->m_dsrJntPos[2], q2);
  EXPECT_EQ(pt->m_dsrJntVel[2], 0.0);
  EXPECT_GT(pt->m_dsrJntVel.norm(), 1e-4);
}

TEST_F(CartFloatingTest, ShoulderAxisIsReadOnlyByTheNullSpaceModes) {
  sim.data.links[4].jointType = 3;  // not a rotation
  // The wrong joint type gets through entry in all four modes and shows up in execute, where modes
  // 2 and 3 need the axis. The log is cleared after each entry so that a message from one mode is
  // not taken for the next.
  for (int mode : {0, 1, 2, 3}) {
    enter(Vec6i::Ones(), mode);
    test::clearLog();
    const QzvSt st = pt->execute(sim.states, &sim.cmds);
    EXPECT_EQ(st, mode >= 2 ? QZV_FAULT : QZV_OK) << mode;
    EXPECT_EQ(test::logContains("shoulder joint should be be a rotate joint"), mode >= 2) << mode;
  }
}

TEST_F(CartFloatingTest, AutomaticPostureModeMakesNoPostureMotionAtRest) {
  enter(Vec6i::Ones(), 2);
  for (int k = 0; k < 20; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_LT(pt->m_dsrJntVel.norm(), 1e-12);
}

TEST_F(CartFloatingTest, OnTheSimulatedArmTheToolFollowsTheHandAndStops) {
  enter((Vec6i() << 1, 1, 0, 0, 0, 0).finished());
  const QzvFrame start = sim.tcp();
  const Eigen::Vector3d pushDir = start.m_rot * Eigen::Vector3d(1, 0, 0);
  sim.push((Vec6() << 6.0 * pushDir, Eigen::Vector3d::Zero()).finished());
  for (int k = 0; k < 600; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
  EXPECT_GT(pt->m_admitVel[0], 0.005);
  // The push ends while the tool is still moving, so the 1500 cycles after it test the stop.
  sim.push(Vec6::Zero());
  for (int k = 0; k < 1500; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
  const Eigen::Vector3d moved = sim.tcp().m_pos - start.m_pos;
  EXPECT_GT(moved.dot(pushDir), 0.005);
  // The held tool z axis and orientation stayed.
  EXPECT_LT(std::abs(moved.dot(start.m_rot.col(2))), 2e-3);
  EXPECT_LT(Eigen::AngleAxisd(start.m_rot.transpose() * sim.tcp().m_rot).angle(), 0.01);
  // Friction stopped it.
  EXPECT_EQ(pt->m_admitVel, Vec6::Zero());
  EXPECT_LT(sim.io.sensor.joint_velocities.norm(), 1e-2);
  EXPECT_EQ(sim.ctl.m_refJntPos, pt->m_dsrJntPos);
}

TEST_F(CartFloatingTest, ExecuteAllocatesNothingInEveryPostureMode) {
  for (int mode : {0, 1, 2, 3}) {
    enter(mode == 3 ? Vec6i::Zero() : Vec6i::Ones(), mode);
    pushTool(v6(6, 3, -4, 0.5, -0.5, 1.0));
    sim.obv.tau_ext = Eigen::VectorXd::Constant(7, 2.0);
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    test::AllocCounter count;
    for (int k = 0; k < 50; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(count.count(), 0u) << "mode " << mode;
  }
}

TEST_F(CartFloatingTest, AFailingPrivateModelFailsTheLookAheadInsteadOfPassingIt) {
  enter(Vec6i::Ones());
  CPrimitiveCartFloating::VecMax qd = CPrimitiveCartFloating::VecMax::Zero(7);
  bool posOk = true, oriOk = true, improving = true;
  test::clearLog();
  // Joint positions the private model cannot take (six for seven joints).
  EXPECT_EQ(pt->manipulabilityCheck(Eigen::VectorXd::Zero(6), qd, posOk, oriOk, improving, true), QZV_FAULT);
  EXPECT_TRUE(test::logContains("look-ahead kinematics failed"));
  // The flags keep the true they came with, so they say nothing about a failed look-ahead; a
  // caller has to check the status first.
  EXPECT_TRUE(posOk && oriOk);
  // The same failure inside a cycle fails the cycle.
  pt->m_dsrJntPos[1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(pt->execute(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(CartFloatingTest, UncalibratedSensorAndUnknownEngineFail) {
  // The sensor case needs an arm of its own, as the fixture's is built without the sensor option,
  // and its inputs are set by hand because configure() writes to the fixture's pt.
  ForceSim withSensor{scaledArm(true)};
  auto p = withSensor.byName<CPrimitiveCartFloating>("CartFloating", cartFloatingCfg());
  ASSERT_TRUE(setIn(*p, "admitAxis", Vec6i(Vec6i::Ones())));
  ASSERT_TRUE(setIn(*p, "postureMode", int32_t{1}));
  ASSERT_TRUE(setIn(*p, "forceDeadband", 2.0));
  ASSERT_TRUE(setIn(*p, "torqueDeadband", 0.5));
  ASSERT_EQ(p->enter(withSensor.states, &withSensor.cmds), QZV_OK);
  withSensor.obv.force_sensor_state = QzvForceSensorState::Uncalibrated;
  test::clearLog();
  EXPECT_EQ(p->execute(withSensor.states, &withSensor.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("6D force sensor has not been calibrated yet"));

  sim.data.dynamics = "bullet";
  configure(Vec6i::Ones());
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("did not support the dynamics engine bullet"));
}

}  // namespace
}  // namespace qzv::forcetest
