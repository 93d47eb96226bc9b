// Cartesian admittance, position admittance and joint floating (floating,
// floatingSoft) on the seven-joint test arm.
#include <gtest/gtest.h>

#include <cmath>

#include <Eigen/Geometry>

#include "CPrimitiveCartAdmit.h"
#include "CPrimitiveFloating.h"
#include "CPrimitivePosAdmit.h"
#include "CTaskOri.h"
#include "ForcePtRig.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"

namespace qzv::forcetest {
namespace {

using Vec6i = ParamVector6i;

// ---- Cartesian admittance -----------------------------------------------------------

PtConfigParams cartAdmitCfg(double forceKp = 0.01, double forceKv = 2.0) {
  // The force gains are set on the task by hand, one value for all six axes. The defaults 0.01 and
  // 2.0 are the kp and kv the simulated push test uses for its prediction, so both places must
  // change together.
  PtConfigParams c = ptConfig("ca", "CART_ADMIT");
  QzvTaskParams t = task("CartAdmit", QzvTaskType::TASK_CART_ADMIT, 6, 1, 800.0, 60.0);
  t.forceKp = Eigen::VectorXd::Constant(6, forceKp);
  t.forceKv = Eigen::VectorXd::Constant(6, forceKv);
  c.m_taskParams.push_back(t);
  c.m_taskParams.push_back(posture(2, 50.0, 10.0));
  for (const char* n : {"innerR", "outerR", "minZ", "maxZ", "loadWeightError"}) addInput(c, n, ParamType::DOUBLE);
  addInput(c, "admitAxis", ParamType::VEC_6i);
  return c;
}

struct CartAdmitTest : ::testing::Test {
  ForceSim sim;
  std::unique_ptr<CPrimitiveCartAdmit> pt = sim.byName<CPrimitiveCartAdmit>("cartAdmit", cartAdmitCfg());
  CTaskCartAdmit* task() { return dynamic_cast<CTaskCartAdmit*>(pt->getControlTask("CartAdmit")); }
  /// A tube that holds the TCP: radius +-0.3 m around it, height +-0.5 m.
  void configure(double lwe = 0.0, const Vec6i& axis = Vec6i::Ones(), double dz = 0.5) {
    // The radius is measured from the base z axis. With the TCP at r = 0.5 m the tube runs from
    // 0.2 to 0.8 m; at r = 0.2 m the inner radius would be -0.1 and is held at 0. Only the lower
    // end follows dz: -0.6 puts minZ at z + 0.6, above maxZ at z + 0.5, which gives an impossible
    // tube.
    const Eigen::Vector3d p = sim.tcp().m_pos;
    const double r = std::hypot(p.x(), p.y());
    ASSERT_TRUE(setIn(*pt, "innerR", std::max(0.0, r - 0.3)));
    ASSERT_TRUE(setIn(*pt, "outerR", r + 0.3));
    ASSERT_TRUE(setIn(*pt, "minZ", p.z() - dz));
    ASSERT_TRUE(setIn(*pt, "maxZ", p.z() + 0.5));
    ASSERT_TRUE(setIn(*pt, "loadWeightError", lwe));
    ASSERT_TRUE(setIn(*pt, "admitAxis", axis));
  }
};

// Entry compares the reference left in the controller state with the measured TCP: 1 mm apart, the
// goal goes on from the reference, so a restart makes no jump; 3 mm apart, it starts at the TCP.
TEST_F(CartAdmitTest, ReentryKeepsAGoalWithinTwoMillimetres) {
  configure();
  for (double off : {0.001, 0.003}) {
    QzvFrame prev = sim.tcp();
    prev.m_pos.y() += off;
    sim.ctl.m_refPose = prev;
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    const Eigen::Vector3d expect = off < 0.002 ? prev.m_pos : sim.tcp().m_pos;
    EXPECT_LT((task()->m_goalPos - expect).norm(), 1e-12) << off;
  }
}

// The expected band is the default with 9.81 N more per kilogram on index 2, so 1 kg gives +9.81 N
// there. Comparing the whole vector also checks that the other five bands keep their defaults.
TEST_F(CartAdmitTest, PayloadErrorWidensOnlyTheForceDeadBandsAlongGravity) {
  for (double lwe : {0.0, 1.0}) {
    configure(lwe);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    Vec6 expect = task()->m_defaultForceDeadband;
    expect[2] += lwe * 9.81;
    EXPECT_LT((task()->m_forceDeadband - expect).norm(), 1e-12) << lwe;
  }
}

TEST_F(CartAdmitTest, ARefusedWorkspaceOnTheFirstEntryLeavesTheArmOutside) {
  configure(0.0, Vec6i::Ones(), -0.6);  // minZ above maxZ
  // Both messages must come from this one entry: refusing the tube does not end it, and with no
  // tube accepted before, the position check reports too. Clearing the log first keeps older
  // messages out.
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("tube size should not smaller than zero!"));
  EXPECT_TRUE(test::logContains("current position is outside workspace"));
}

TEST_F(CartAdmitTest, OperatorSwitchesInCartesianTeachMode) {
  configure();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  sim.ui.teach_mode.mode = QzvTeachMode::cartAdmit;
  sim.ui.teach_mode.cart_enable_flags = {true, true, true, false, false, false};
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(task()->m_admitAxisEnabled.all());  // not in force yet
  sim.ui.teach_in_force = true;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(task()->m_admitAxisEnabled, (Eigen::Matrix<bool, 6, 1>() << 1, 1, 1, 0, 0, 0).finished());
  // Five switches for six axes must fail the cycle without touching the task: the last accepted
  // switches are still in place afterwards.
  sim.ui.teach_mode.cart_enable_flags.resize(5);
  test::clearLog();
  EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("UI admittance switch size is not consistance."));
  EXPECT_EQ(task()->m_admitAxisEnabled, (Eigen::Matrix<bool, 6, 1>() << 1, 1, 1, 0, 0, 0).finished());
}

TEST_F(CartAdmitTest, OnTheSimulatedArmItYieldsAtTheRateItsDampingPredicts) {
  configure(0.0, (Vec6i() << 1, 1, 1, 0, 0, 0).finished());
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // 6 N along base x against a 1 N dead band: v = kp (F - d) / kv (1 - exp(-kv t)).
  sim.push(test::v6(6.0, 0, 0, 0, 0, 0));
  Eigen::Vector3d before = sim.tcp().m_pos;
  // The speed is the mean over the last 100 cycles of 1 ms, from 1.4 s to 1.5 s, hence the
  // division by 0.1 and the middle time 1.45 s in the prediction.
  for (int k = 1; k <= 1500; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
    if (k == 1400) before = sim.tcp().m_pos;
  }
  ASSERT_EQ(sim.updateModel(), QZV_OK);
  const Eigen::Vector3d v = (sim.tcp().m_pos - before) / 0.1;
  // 0.01 * 5 / 2 = 0.025 m/s is the final speed; after 1.45 s the factor 1 - exp(-2.9) is about
  // 0.945, so about 0.0236 m/s is expected, within 10 %.
  const double predicted = 0.01 * 5.0 / 2.0 * (1.0 - std::exp(-2.0 * 1.45));
  EXPECT_NEAR(v.x(), predicted, 0.1 * predicted);
  // Tracking of the goal lets the other axes drift a little.
  EXPECT_LT(std::abs(v.y()) + std::abs(v.z()), 0.3 * predicted);
  // The reported goal is the one the task held when the primitive ran (one cycle behind).
  EXPECT_LT((sim.ctl.m_refPose.m_pos - task()->m_goalPos).norm(), 0.002 * predicted);
}

TEST_F(CartAdmitTest, ExecuteAllocatesNothing) {
  configure();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  sim.ui.teach_mode.mode = QzvTeachMode::cartAdmit;
  sim.ui.teach_mode.cart_enable_flags = {true, true, true, false, false, false};
  sim.ui.teach_in_force = true;
  // This call runs before the counter exists, so memory taken once on the first pass with the
  // operator switches is not counted; the 50 calls that follow must do without any.
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  test::AllocCounter count;
  for (int k = 0; k < 50; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(count.count(), 0u);
}

// ---- position admittance -----------------------------------------------------------

TEST(PosAdmit, ReportsTheEntryOrientationAtTheCurrentPositionUntilTerminated) {
  ForceSim sim;
  PtConfigParams c = ptConfig("pa", "POS_ADMIT");
  c.m_taskParams.push_back(task("OriControl", QzvTaskType::TASK_ORI, 3, 1, 100.0, 20.0));
  auto pt = sim.byName<CPrimitivePosAdmit>("posAdmit", c);
  const QzvFrame entry = sim.tcp();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  auto* ori = dynamic_cast<CTaskOri*>(pt->getControlTask("OriControl"));
  EXPECT_LT((ori->m_goalQuat - entry.getQuatVec()).norm(), 1e-12);
  // Two joints are turned so that position and orientation both change; otherwise a reference that
  // followed the measured orientation could pass unnoticed.
  sim.io.sensor.joint_positions[0] += 0.1;
  sim.io.sensor.joint_positions[5] += 0.2;
  ASSERT_EQ(sim.updateModel(), QZV_OK);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_LT((sim.ctl.m_refPose.m_pos - sim.tcp().m_pos).norm(), 1e-12);
  EXPECT_LT((sim.ctl.m_refPose.m_rot - entry.m_rot).norm(), 1e-12);
  const QzvFrame last = sim.ctl.m_refPose;
  // Once m_terminated is set, execute still returns QZV_OK but leaves the reference alone: the arm
  // moves again and the old position has to be there unchanged, compared without a tolerance.
  pt->m_terminated = true;
  sim.io.sensor.joint_positions[0] += 0.1;
  ASSERT_EQ(sim.updateModel(), QZV_OK);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.ctl.m_refPose.m_pos, last.m_pos);
  PtConfigParams none = ptConfig("pa", "POS_ADMIT");
  auto bare = sim.byName<CPrimitivePosAdmit>("posAdmit", none);
  EXPECT_EQ(bare->enter(sim.states, &sim.cmds), QZV_FAULT);
}

// ---- joint floating ------------------------------------------------------------------

PtConfigParams floatingCfg() {
  PtConfigParams c = ptConfig("fl", "FLOATING");
  // Both floating configurations name their task JointAdmit but give it different types, so
  // admit() and soft() look up the same name and cast to different classes.
  c.m_taskParams.push_back(task("JointAdmit", QzvTaskType::TASK_JNTADMIT, 7, 1, 200.0, 20.0, "link7"));
  for (const char* n : {"innerR", "outerR", "minZ", "maxZ"}) addInput(c, n, ParamType::DOUBLE);
  addInput(c, "enableWS", ParamType::BOOL);
  addInput(c, "loadWeightError", ParamType::DOUBLE);
  return c;
}
PtConfigParams floatingSoftCfg() {
  PtConfigParams c = ptConfig("fs", "FLOATINGSOFT");
  c.m_taskParams.push_back(task("JointAdmit", QzvTaskType::TASK_JNTFLOATING, 7, 1, 200.0, 20.0, "link7"));
  addInput(c, "loadWeightError", ParamType::DOUBLE);
  addInput(c, "jointFloatingSwitch", ParamType::VEC_7d);
  return c;
}

struct FloatingTest : ::testing::Test {
  ForceSim sim;
  std::unique_ptr<CPrimitiveFloating> fl = sim.byName<CPrimitiveFloating>("floating", floatingCfg());
  std::unique_ptr<CPrimitiveFloatingSoft> fs = sim.byName<CPrimitiveFloatingSoft>("floatingSoft", floatingSoftCfg());
  CTaskJntAdmit* admit() { return dynamic_cast<CTaskJntAdmit*>(fl->getControlTask("JointAdmit")); }
  CTaskJntFloating* soft() { return dynamic_cast<CTaskJntFloating*>(fs->getControlTask("JointAdmit")); }
  void configure(double lwe) {
    ASSERT_TRUE(setIn(*fl, "innerR", 0.0));
    ASSERT_TRUE(setIn(*fl, "outerR", 5.0));
    ASSERT_TRUE(setIn(*fl, "minZ", -5.0));
    ASSERT_TRUE(setIn(*fl, "maxZ", 5.0));
    ASSERT_TRUE(setIn(*fl, "enableWS", true));
    ASSERT_TRUE(setIn(*fl, "loadWeightError", lwe));
    ASSERT_TRUE(setIn(*fs, "loadWeightError", lwe));
    ASSERT_TRUE(setIn(*fs, "jointFloatingSwitch", ParamVector7d(ParamVector7d::Ones())));
  }
};

TEST_F(FloatingTest, StartsFromThePreviousDesiredJointsOnlyWithinATenthOfADegree) {
  configure(0.0);
  const Eigen::VectorXd q = sim.io.sensor.joint_positions;
  struct Case {
    double offDeg;
    bool reuse;
  };
  // 0.09 degrees lies under the limit of 0.1 and keeps the previous desired joints; 0.2 does not,
  // and the measured ones are taken. One joint off is enough to drop the whole vector.
  for (const Case c : {Case{0.09, true}, Case{0.2, false}}) {
    sim.ctl.m_refJntPos = q;
    sim.ctl.m_refJntPos[4] += c.offDeg * k_deg;
    ASSERT_EQ(fl->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(admit()->m_goalJntPos, c.reuse ? sim.ctl.m_refJntPos : q) << c.offDeg;
  }
  sim.ctl.m_refJntPos.resize(0);
  ASSERT_EQ(fl->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(admit()->m_goalJntPos, q);
  EXPECT_EQ(sim.ledStatus(), static_cast<int32_t>(LEDStatus::ExternalTorque));
}

TEST_F(FloatingTest, PayloadErrorWidensTheDeadBandsLinearly) {
  auto bandsFor = [&](double lwe) {
    configure(lwe);
    EXPECT_EQ(fl->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(fl->execute(sim.states, &sim.cmds), QZV_OK);
    return Eigen::VectorXd(admit()->m_jntTrqDeadband - admit()->m_defaultJntTrqDeadband);
  };
  admit()->m_jntTrqDeadband.setConstant(42.0);
  configure(0.0);
  ASSERT_EQ(fl->enter(sim.states, &sim.cmds), QZV_OK);
  // 42 is a marker: if it is still there after execute, the primitive has not written the bands at
  // 0 kg.
  admit()->m_jntTrqDeadband.setConstant(42.0);
  ASSERT_EQ(fl->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(admit()->m_jntTrqDeadband, Eigen::VectorXd::Constant(7, 42.0));  // untouched at 0 kg
  const Eigen::VectorXd one = bandsFor(1.0), two = bandsFor(2.0);
  // Without this lower bound, bands that do not widen at all would pass the linearity check below,
  // since 0 = 2 * 0.
  EXPECT_GT(one.maxCoeff(), 0.5);
  EXPECT_LT((two - 2.0 * one).norm(), 1e-9);
  // floatingSoft at 0 kg: the configured bands.
  configure(0.0);
  ASSERT_EQ(fs->enter(sim.states, &sim.cmds), QZV_OK);
  // Here the marker has to go: at 0 kg floatingSoft writes its base bands in execute, where
  // floating leaves them as they are.
  soft()->m_trqThreshold.setConstant(42.0);
  ASSERT_EQ(fs->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(soft()->m_trqThreshold, soft()->m_trqThresholdBase);
}

TEST_F(FloatingTest, OperatorJointSwitches) {
  configure(0.0);
  ASSERT_EQ(fl->enter(sim.states, &sim.cmds), QZV_OK);
  admit()->m_admitJointEnabled.setZero();
  ASSERT_EQ(fl->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(admit()->m_admitJointEnabled, Eigen::VectorXi::Ones(7));  // outside teach mode 3: all free
  sim.ui.teach_mode.mode = QzvTeachMode::floating;
  sim.ui.teach_in_force = true;
  sim.ui.teach_mode.joint_enable_flags = {true, false, true, true, true, true, false};
  ASSERT_EQ(fl->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(admit()->m_admitJointEnabled, (Eigen::VectorXi(7) << 1, 0, 1, 1, 1, 1, 0).finished());
  // floatingSoft's own switch input is all ones, so the two zeros in the task show that the
  // operator's flags take its place while teach mode is in force.
  ASSERT_EQ(fs->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(fs->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(soft()->m_jointAdmitSwitch, sim.ui.teach_mode.joint_enable_flags);
  // Six flags for seven joints. The log is not cleared between the two primitives, but their
  // messages are spelled differently, so the second check is not met by the first one's message.
  sim.ui.teach_mode.joint_enable_flags.pop_back();
  test::clearLog();
  EXPECT_EQ(fl->execute(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("UI admittance switch size is not consistance."));
  EXPECT_EQ(fs->execute(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("UI admittance switch size is not consistant."));
}

TEST_F(FloatingTest, SoftSwitchInputMustBeZeroOrOne) {
  configure(0.0);
  ASSERT_TRUE(setIn(*fs, "jointFloatingSwitch", (ParamVector7d() << 1, 1, 0, 1, 1, 1, 1).finished()));
  ASSERT_EQ(fs->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(fs->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(soft()->m_jointAdmitSwitch, (std::vector<bool>{true, true, false, true, true, true, true}));
  ASSERT_TRUE(setIn(*fs, "jointFloatingSwitch", (ParamVector7d() << 1, 1, 0.5, 1, 1, 1, 1).finished()));
  test::clearLog();
  EXPECT_EQ(fs->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("joint floating switch must be either 0 or 1"));
}

TEST_F(FloatingTest, SoftGainScaleFollowsTheToolMass) {
  struct Case {
    double mass, scale;
  };
  // Payload capacity 10 kg: half of it is the reference.
  for (const Case c : {Case{0.0, 1.0}, Case{5.0, 0.25}, Case{2.0, 0.7}, Case{8.0, 0.25}}) {
    // The scale falls in a straight line from 1 without a tool to 0.25 at 5 kg and stays there: 2
    // kg gives 1 - 0.75 * 2 / 5 = 0.7, and 8 kg still 0.25.
    EXPECT_NEAR(CPrimitiveFloatingSoft::gainScaleForTool(c.mass, 10.0), c.scale, 1e-12) << c.mass;
  }
  configure(0.0);
  QzvDeviceParams tool;
  tool.m_toolName = "gripper";
  tool.m_linkName = "flange";
  tool.m_mass = 2.0;
  tool.m_tcps.push_back(QzvFrame(Eigen::Vector3d(0.0, 0.0, 0.1), Eigen::Matrix3d::Identity()));
  ASSERT_EQ(sim.model().addTool(&tool), QZV_OK);
  ASSERT_EQ(fs->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_NEAR(soft()->m_admitScale, 0.7, 1e-12);
  ASSERT_EQ(sim.model().removeTool(), QZV_OK);
  ASSERT_EQ(fs->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(soft()->m_admitScale, 1.0);
  // Without a payload capacity there is no reference mass to scale by, so entry must fail.
  sim.data.max_payload_limit = 0.0;
  EXPECT_EQ(fs->enter(sim.states, &sim.cmds), QZV_FAULT);
}

TEST_F(FloatingTest, SoftHoldPositionSurvivesReentryWithinFourTenthsOfADegree) {
  configure(0.0);
  const Eigen::VectorXd q = sim.io.sensor.joint_positions;
  ASSERT_EQ(fs->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(soft()->m_posHold, q);
  // Each step is 0.3 degrees, but the distance counts from the held position, not from the last
  // entry: the first step stays within 0.4 and keeps q, the second makes 0.6 and the hold moves to
  // the measured joints.
  sim.io.sensor.joint_positions[1] += 0.3 * k_deg;
  ASSERT_EQ(fs->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(soft()->m_posHold, q);
  sim.io.sensor.joint_positions[1] += 0.3 * k_deg;
  ASSERT_EQ(fs->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(soft()->m_posHold, sim.io.sensor.joint_positions);
}

TEST_F(FloatingTest, OnTheSimulatedArmAPushedJointYieldsAndTheHoldFollows) {
  configure(0.0);
  ASSERT_EQ(fs->enter(sim.states, &sim.cmds), QZV_OK);
  const Eigen::VectorXd q0 = sim.io.sensor.joint_positions;
  Eigen::VectorXd tau = Eigen::VectorXd::Zero(7);
  tau[0] = 3.0;
  for (int k = 0; k < 800; ++k) {
    // The push lasts 200 cycles, and 600 without it let the arm settle. The same torque goes to
    // the observer, for the primitive to feel, and to the simulated arm, for the joint to be
    // pushed; with only one of them set, command and motion would not belong to the same push.
    sim.obv.tau_ext = k < 200 ? tau : Eigen::VectorXd::Zero(7);
    sim.plantExtTorque = sim.obv.tau_ext;
    ASSERT_EQ(sim.cycle(*fs), QZV_OK) << k;
  }
  const Eigen::VectorXd dq = sim.io.sensor.joint_positions - q0;
  EXPECT_GT(dq[0], 0.01);
  EXPECT_LT(dq.tail(6).cwiseAbs().maxCoeff(), 0.3 * dq[0]);
  // The primitive keeps the hold of the last cycle (the task moved it once more after that).
  EXPECT_LT((fs->m_holdJntPos - soft()->m_posHold).cwiseAbs().maxCoeff(), 1e-3);
  EXPECT_LT(std::abs(fs->m_holdJntPos[0] - sim.io.sensor.joint_positions[0]), 0.3 * dq[0]);
}

TEST_F(FloatingTest, ExecuteAllocatesNothing) {
  // 1.5 kg makes execute write the widened bands, a step it leaves out at 0 kg, so that path is
  // counted as well.
  configure(1.5);
  sim.ui.teach_mode.mode = QzvTeachMode::floating;
  sim.ui.teach_in_force = true;
  sim.ui.teach_mode.joint_enable_flags = {true, false, true, true, true, true, false};
  ASSERT_EQ(fl->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(fl->execute(sim.states, &sim.cmds), QZV_OK);
  {
    // The block ends this count before floatingSoft is entered, as entry is not held to the
    // no-allocation rule.
    test::AllocCounter count;
    for (int k = 0; k < 50; ++k) ASSERT_EQ(fl->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(count.count(), 0u);
  }
  ASSERT_EQ(fs->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(fs->execute(sim.states, &sim.cmds), QZV_OK);
  test::AllocCounter count;
  for (int k = 0; k < 50; ++k) ASSERT_EQ(fs->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(count.count(), 0u);
}

}  // namespace
}  // namespace qzv::forcetest
