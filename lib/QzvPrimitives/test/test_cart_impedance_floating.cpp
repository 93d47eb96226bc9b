// Soft Cartesian floating (hand-over of the start pose) and Cartesian
// impedance floating (goal following, stiffness scales over time, moment
// following, singular directions, floating frames, singular start, and on
// the simulated arm: follows a push, rests when released).
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "CPrimitiveCartFloatingSoft.h"
#include "CPrimitiveCartImpedanceFloating.h"
#include "ForcePtRig.h"
#include "QzvAllocCounter.h"
#include "QzvMathDefs.h"
#include "RuntimeTestEnv.h"

namespace qzv::forcetest {
namespace {

using Vec6i = ParamVector6i;

// ---- soft floating ---------------------------------------------------------------

PtConfigParams softCfg() {
  PtConfigParams c = ptConfig("soft", "CARTFLOATINGSOFT");
  // Tests fetch this task by the name "CartAdmit", and the mistyped-task test below overwrites
  // entry 0, so it has to stay first in m_taskParams.
  c.m_taskParams.push_back(task("CartAdmit", QzvTaskType::TASK_CARTFLOATING, 6, 1, 200.0, 30.0));
  c.m_taskParams.push_back(posture(2));
  addInput(c, "admitAxis", ParamType::VEC_6i);
  return c;
}

// Probes the closeness limits from both sides with one primitive that is entered again for each
// case. A 1 mm offset must be adopted as the goal; 3 mm, or no offset but a 0.2 rad turn, must
// make the goal fall back to the current TCP pose.
TEST(CartFloatingSoft, StartsFromTheHandedOverGoalOnlyWhenItIsClose) {
  ForceSim sim{scaledArm()};
  auto pt = sim.byName<CPrimitiveCartFloatingSoft>("CartFloatingSoft", softCfg());
  const Vec6i axis = (Vec6i() << 1, 1, 1, 0, 0, 1).finished();
  ASSERT_TRUE(setIn(*pt, "admitAxis", axis));
  struct Case {
    double offset;  // m along base x
    double angle;   // rad about base z
    bool handedOver;
  };
  // Quaternion distance grows with the angle; 0.2 rad is well beyond 0.05.
  const Case cases[] = {{0.001, 0.0, true}, {0.003, 0.0, false}, {0.0, 0.2, false}};
  for (const Case& c : cases) {
    QzvFrame dsr = sim.tcp();
    dsr.m_pos.x() += c.offset;
    dsr.m_rot = Eigen::AngleAxisd(c.angle, Eigen::Vector3d::UnitZ()).toRotationMatrix() * dsr.m_rot;
    // Only the controller's reference pose is shifted, while the simulated arm stays where it is.
    // It has to be set before enter(), which is where the start goal is chosen.
    sim.ctl.m_refPose = dsr;
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    auto* task = dynamic_cast<CTaskCartFloating*>(pt->getControlTask("CartAdmit"));
    const QzvFrame& expect = c.handedOver ? dsr : sim.tcp();
    EXPECT_LT((task->m_goalPos - expect.m_pos).norm(), 1e-12) << c.offset << " " << c.angle;
    EXPECT_LT(_ComputeQuatDistanceVec(task->m_goalQuat, expect.getQuatVec()), 1e-9);
    EXPECT_EQ(task->m_floatingAxis, axis);
    // One cycle must hand the task goal back as the controller's reference pose and make the joint
    // reference equal to the measured joint positions, bit for bit.
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_LT((sim.ctl.m_refPose.m_pos - task->m_goalPos).norm(), 1e-12);
    EXPECT_EQ(sim.ctl.m_refJntPos, sim.io.sensor.joint_positions);
  }
  // The counter starts after the entries and first cycles above, so allocations made there do not
  // count; the 20 cycles that follow must make none.
  test::AllocCounter count;
  for (int k = 0; k < 20; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(count.count(), 0u);
}

TEST(CartFloatingSoft, AMissingOrMistypedTaskFailsTheEntry) {
  ForceSim sim{scaledArm()};
  PtConfigParams wrong = softCfg();
  // The name stays "CartAdmit" and only the type differs, so a lookup by name alone would still
  // find a task. Entry must also check the type and report QZV_FAULT.
  wrong.m_taskParams[0] = task("CartAdmit", QzvTaskType::TASK_POS_ORI, 6, 1);
  auto pt = sim.byName<CPrimitiveCartFloatingSoft>("CartFloatingSoft", wrong);
  ASSERT_TRUE(setIn(*pt, "admitAxis", Vec6i(Vec6i::Ones())));
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
}

// ---- impedance floating -----------------------------------------------------------

PtConfigParams impCfg() {
  PtConfigParams c = ptConfig("imp", "CARTIMPEDANCEFLOATING");
  // The impedance task takes kp as a stiffness (N/m, N m/rad) and kv as the
  // damping ratio of each mode: 0.7, not a derivative gain.
  c.m_taskParams.push_back(task("PosOriControl", QzvTaskType::TASK_POS_ORI_IMPEDANCEFLOATING, 6, 1, 800.0, 0.7));
  c.m_taskParams.push_back(task("JointConstraint", QzvTaskType::TASK_JOINTCONSTRAINT, 7, 0, 100.0, 10.0, "link7"));
  c.m_taskParams.push_back(task("PostureControl", QzvTaskType::TASK_POSTURE_BLENDING, 7, 2, 100.0, 10.0, "link7"));
  for (const char* n : {"cartFloatingAxis"}) addInput(c, n, ParamType::VEC_6i);
  addInput(c, "cartFloatingFrame", ParamType::STRING);
  // configure() sets these same names and asserts on each one, so a name added or changed here
  // needs the same change there.
  for (const char* n : {"maxVel", "maxRotVel", "forceDeadband", "momentDeadband", "forceDeadbandTimeThreshold",
                        "momentDeadbandTimeThreshold"}) {
    addInput(c, n, ParamType::DOUBLE);
  }
  addInput(c, "enableJointFloating", ParamType::BOOL);
  addInput(c, "jointTorqueDeadBand", ParamType::VEC_7d);
  addInput(c, "kpFloatingScale", ParamType::VEC_6d);
  addInput(c, "kvFloatingScale", ParamType::VEC_6d);
  addInput(c, "posSingularThresh", ParamType::DOUBLE);
  addInput(c, "oriSingularThresh", ParamType::DOUBLE);
  return c;
}

// Shared setup for the impedance tests. sim is declared before pt because pt is built from it;
// members are destroyed in reverse order, so the primitive goes before the simulation it was made
// with.
struct ImpFloatingTest : ::testing::Test {
  ForceSim sim{scaledArm()};
  std::unique_ptr<CPrimitiveCartImpedanceFloating> pt =
      sim.byName<CPrimitiveCartImpedanceFloating>("CartImpedanceFloating", impCfg());
  void SetUp() override {
    // All singular values start at 1.0, far above the 0.05 thresholds set in configure(), so the
    // arm counts as regular until a test lowers one of them to 0.01.
    sim.obv.manipulability.transSingularValues = Eigen::Vector3d::Constant(1.0);
    sim.obv.manipulability.rotSingularValues = Eigen::Vector3d::Constant(1.0);
    // This vector has a dynamic size, so the assignment also gives it its seven entries.
    sim.obv.tau_ext = Eigen::VectorXd::Zero(7);
    configure((Vec6i() << 1, 0, 0, 1, 1, 1).finished(), "tcp");
  }
  // Writes the complete input set; tests that want other axes or another frame call it again
  // before enter(). A failed ASSERT in here leaves only this helper, so a calling test body would
  // carry on.
  void configure(const Vec6i& axis, const std::string& frame) {
    ASSERT_TRUE(setIn(*pt, "cartFloatingAxis", axis));
    ASSERT_TRUE(setIn(*pt, "cartFloatingFrame", frame));
    ASSERT_TRUE(setIn(*pt, "maxVel", 0.5));
    ASSERT_TRUE(setIn(*pt, "maxRotVel", 45.0));
    // The dead bands decide which pushes count: the tests use 5 N against 3 N and 2 Nm against 1
    // Nm.
    ASSERT_TRUE(setIn(*pt, "forceDeadband", 3.0));
    ASSERT_TRUE(setIn(*pt, "momentDeadband", 1.0));
    ASSERT_TRUE(setIn(*pt, "forceDeadbandTimeThreshold", 0.3));
    ASSERT_TRUE(setIn(*pt, "momentDeadbandTimeThreshold", 0.3));
    ASSERT_TRUE(setIn(*pt, "enableJointFloating", false));
    // The explicit vector types here and below turn Eigen's lazy Constant() expressions into plain
    // vectors of the parameter's own type before they are passed on.
    ASSERT_TRUE(setIn(*pt, "jointTorqueDeadBand", ParamVector7d(ParamVector7d::Constant(2.0))));
    ASSERT_TRUE(setIn(*pt, "kpFloatingScale", ParamVector6d(ParamVector6d::Constant(0.1))));
    ASSERT_TRUE(setIn(*pt, "kvFloatingScale", ParamVector6d(ParamVector6d::Constant(0.3))));
    ASSERT_TRUE(setIn(*pt, "posSingularThresh", 0.05));
    ASSERT_TRUE(setIn(*pt, "oriSingularThresh", 0.05));
  }
};

TEST_F(ImpFloatingTest, EntryHoldsStiffAndSwitchesTheManipulabilityMethod) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.obvCmd.obv_cmd, QzvObvCmd::ManipulabilityPseudoInverse);
  // The input is in degrees per second and the member in radians: 45 becomes about 0.785.
  EXPECT_NEAR(pt->m_maxRotVel, 45.0 * k_deg, 1e-12);
  const QzvFrame goal0 = pt->m_goalPose;
  // Thirty 1 ms cycles are well short of the 0.3 s hold time. Had the primitive begun in its
  // floating state, the scales would still be 0.1 here, so exact ones prove that it begins stiff.
  for (int k = 0; k < 30; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_kpScale, Vec6::Ones());
  EXPECT_LT((pt->m_goalPose.m_pos - goal0.m_pos).norm(), 1e-12);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.obvCmd.obv_cmd, QzvObvCmd::ManipulabilityDefault);
}

TEST_F(ImpFloatingTest, APushLetsTheGoalFollowOnFloatingAxesThenStiffensSmoothly) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const Eigen::Matrix3d R = sim.tcp().m_rot;
  // The goal sits 1 cm off the TCP along the tool x (floating) and y (held) axes.
  pt->m_goalPose.m_pos += R * Eigen::Vector3d(0.01, 0.01, 0.0);
  // 5 N along tool x, turned into base axes by R; it exceeds the 3 N dead band.
  sim.push((Vec6() << R * Eigen::Vector3d(5, 0, 0), Eigen::Vector3d::Zero()).finished());
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  // Back in tool axes, the x offset has gone from 0.01 to 0 within one cycle because the goal
  // jumps to the TCP on the floating axis. The held y axis keeps its 0.01, and with it the spring
  // force.
  const Eigen::Vector3d off = R.transpose() * (pt->m_goalPose.m_pos - sim.tcp().m_pos);
  EXPECT_NEAR(off.x(), 0.0, 1e-12);
  EXPECT_NEAR(off.y(), 0.01, 1e-12);
  EXPECT_NEAR(pt->m_kpScale[0], 0.1, 1e-12);
  EXPECT_NEAR(pt->m_kvScale[0], 0.3, 1e-12);
  EXPECT_EQ(pt->m_kpScale[1], 1.0);
  // Released: floating scales until a third of 0.3 s, then a smooth rise to 1 at 0.3 s.
  sim.push(Vec6::Zero());
  double prev = 0.1;
  // 320 cycles of 1 ms run past the 0.3 s threshold. The cycles right at 0.1 s and 0.3 s are left
  // unchecked, so rounding of the time cannot decide the result. Between them the scale must rise
  // strictly in each cycle.
  for (int k = 1; k <= 320; ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    const double t = 0.001 * k;
    if (t < 0.099) {
      EXPECT_NEAR(pt->m_kpScale[0], 0.1, 1e-12) << k;
    } else if (t > 0.101 && t < 0.299) {
      EXPECT_GT(pt->m_kpScale[0], prev) << k;
    } else if (t > 0.301) {
      EXPECT_EQ(pt->m_kpScale[0], 1.0) << k;
    }
    prev = pt->m_kpScale[0];
  }
}

TEST_F(ImpFloatingTest, AMomentPushWithAllRotationsFloatingTakesTheTcpOrientation) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // The tilted axis gives the 0.05 rad error a part about x, y and z. The moment below acts about
  // one axis only, yet the whole orientation must be taken over.
  pt->m_goalPose.m_rot = Eigen::AngleAxisd(0.05, Eigen::Vector3d(0.3, -0.5, 0.8).normalized()).toRotationMatrix() *
                         pt->m_goalPose.m_rot;
  sim.push(test::v6(0, 0, 0, 2.0, 0, 0));
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_LT(Eigen::AngleAxisd(pt->m_goalPose.m_rot.transpose() * sim.tcp().m_rot).angle(), 1e-9);
}

TEST_F(ImpFloatingTest, ASingularDirectionIsHeldAndBecomesAFloatingFrameAxis) {
  configure((Vec6i() << 1, 1, 1, 1, 1, 1).finished(), "tcp");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const Eigen::Matrix3d D = Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  sim.obv.manipulability.transDirections = D;
  // Each value belongs to the column of D with the same index. 0.01 is below the 0.05 threshold,
  // so column 1 is held while columns 0 and 2 stay free. The rotation entries are expected to be 0
  // although they were configured as floating.
  sim.obv.manipulability.transSingularValues = Eigen::Vector3d(0.5, 0.01, 0.5);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_posSingular);
  EXPECT_EQ(pt->m_floatingAxis, (CPrimitiveCartImpedanceFloating::Vector6i() << 1, 0, 1, 0, 0, 0).finished());
  EXPECT_LT((pt->m_floatingFrame.m_rot - D).norm(), 1e-12);
  // With a held axis as well, the held directions come first in the new frame.
  configure((Vec6i() << 0, 1, 1, 1, 1, 1).finished(), "work");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_floatingAxis, (CPrimitiveCartImpedanceFloating::Vector6i() << 0, 0, 1, 0, 0, 0).finished());
  const Eigen::Matrix3d& V = pt->m_floatingFrame.m_rot;
  EXPECT_LT((V.transpose() * V - Eigen::Matrix3d::Identity()).norm(), 1e-9);
  // The free axis is orthogonal to both the singular direction and base x.
  EXPECT_NEAR(V.col(2).dot(D.col(1)), 0.0, 1e-9);
  EXPECT_NEAR(V.col(2).x(), 0.0, 1e-9);
}

TEST_F(ImpFloatingTest, SingularAtTheFiftiethCycleSwitchesMotionOffOnce) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  sim.obv.manipulability.rotSingularValues = Eigen::Vector3d(0.5, 0.5, 0.01);
  // Cleared just before the loop so that the count covers these 60 cycles only; the message must
  // appear once, not in each singular cycle.
  test::clearLog();
  for (int k = 0; k < 60; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_FALSE(pt->m_motionEnabled);
  EXPECT_EQ(test::logCount("Robot is in singular pose"), 1);
  // Singular only later: motion stays on.
  sim.obv.manipulability.rotSingularValues = Eigen::Vector3d::Constant(1.0);
  // Entering again must start a new cycle count with motion back on; the false left by the first
  // half would otherwise fail the last check.
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // 51 regular cycles carry the run just past the fiftieth, so the singular values set next come
  // too late to switch motion off.
  for (int k = 0; k < 51; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  sim.obv.manipulability.rotSingularValues = Eigen::Vector3d(0.5, 0.5, 0.01);
  for (int k = 0; k < 10; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_motionEnabled);
}

TEST_F(ImpFloatingTest, AnUnknownFloatingFrameFallsBackToTheTcpWithAWarning) {
  configure((Vec6i() << 1, 0, 0, 1, 1, 1).finished(), "nowhere");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // Clearing the log after enter() shows that the warning comes from execute(), where the frame
  // name is looked up.
  test::clearLog();
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(test::logContains("floating frame [nowhere] is not found, tcp frame is used!"));
  EXPECT_LT((pt->m_floatingFrame.m_pos - sim.tcp().m_pos).norm(), 1e-12);
}

TEST_F(ImpFloatingTest, OnTheSimulatedArmItFollowsAPushAndComesToRestWhenReleased) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame start = sim.tcp();
  const Eigen::Vector3d pushDir = start.m_rot.col(0);  // tool x floats, tool y and z are held
  sim.contact((Vec6() << 20.0 * pushDir, Eigen::Vector3d::Zero()).finished());
  // cycle() also moves the simulated arm, unlike the bare execute() calls in the tests above, so
  // the TCP really travels under the 20 N contact.
  for (int k = 0; k < 800; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
  const Eigen::Vector3d pushed = sim.tcp().m_pos - start.m_pos;
  // It follows: the goal rides with the tool along the push, which keeps moving.
  EXPECT_GT(pushed.dot(pushDir), 0.01);
  EXPECT_GT(pt->m_tcpVel.head<3>().dot(pushDir), 0.005);
  // Signed along the push, so it limits how far the goal may run ahead of the tool.
  EXPECT_LT((pt->m_goalPose.m_pos - sim.tcp().m_pos).dot(pushDir), 1e-3);
  sim.contact(Vec6::Zero());
  // The first 1500 cycles let the arm brake and the scales return to 1; the 500 after them measure
  // the drift that is left, which must stay under 1 mm.
  for (int k = 0; k < 1500; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
  const Eigen::Vector3d released = sim.tcp().m_pos;
  for (int k = 0; k < 500; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
  const Eigen::Vector3d moved = sim.tcp().m_pos - start.m_pos;
  // At rest where it was left, stiff again, the held directions kept.
  EXPECT_GT(moved.dot(pushDir), pushed.dot(pushDir));
  EXPECT_LT((sim.tcp().m_pos - released).norm(), 1e-3);
  EXPECT_LT(sim.io.sensor.joint_velocities.norm(), 1e-2);
  EXPECT_EQ(pt->m_kpScale, Vec6::Ones());
  EXPECT_LT(std::abs(moved.dot(start.m_rot.col(1))), 5e-3);
  EXPECT_LT(std::abs(moved.dot(start.m_rot.col(2))), 5e-3);
}

TEST_F(ImpFloatingTest, ExecuteAllocatesNothing) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  sim.push(test::v6(5, 1, 0, 2, 0, 0));
  // One uncounted cycle under the push comes first, so that any set-up done on first use is over
  // before counting starts.
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  test::AllocCounter count;
  for (int k = 0; k < 50; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(count.count(), 0u);
}

}  // namespace
}  // namespace qzv::forcetest
