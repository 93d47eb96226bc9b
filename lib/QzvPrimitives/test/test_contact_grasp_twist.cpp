// Grasp and the two grips with a simulated gripper device on the flange, and
// the twist primitive on an ideal robot (the task's current pose is its goal)
// and on one that never catches up.
#include <gtest/gtest.h>

#include <cmath>

#include "CPrimitiveGrasp.h"
#include "CPrimitiveGrip.h"
#include "CPrimitiveTwist.h"
#include "CTaskHybridCtrl.h"
#include "CTaskPosOri.h"
#include "CTaskPosture.h"
#include "CTaskUnifiedMotionForce.h"
#include "ContactTestRig.h"
#include "PtTestChecks.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"

namespace qzv::cptest {
namespace {

// The tests build a ContactSim, create primitives from the configs made here, fill their inputs
// through a set helper, call enter and, where entry is meant to succeed, step them. Grip tests
// also need a GripperSim, which hangs its command and state sets on the sim before enter. Entry
// writes the gripper targets into the command set, while the test scripts the state set to play
// the fingers. Steps go through sim.cycle, or through execute and checkTermination directly where
// a test sets the force or the task's pose itself.
constexpr double k_deg = 0.017453292519943295;

/// A gripper on the flange: its command and state sets and a scripted motion.
struct GripperSim {
  QzvDeviceParams tool;
  QzvMultiDeviceParamSet cmdSets;
  QzvMultiDeviceParamSet stateSets;
  // The two flags leave out one half of the set-up each, so that a test can meet a command set
  // without a mounted tool, or a mounted tool without a command set. The state set is registered
  // either way. Tool name and device name must both be "gripper", as the failing entries look for
  // each of them separately.
  explicit GripperSim(ContactSim& sim, bool mount = true, bool registerCmds = true) {
    tool.m_toolName = "gripper";
    tool.m_linkName = "flange";
    tool.m_tcps.push_back(QzvFrame());
    if (mount) {
      EXPECT_EQ(sim.ctl.getDynamics()->addTool(&tool), QZV_OK);
    }
    if (registerCmds) {
      EXPECT_EQ(cmdSets.registerDevice("gripper", {paramCfg("targetWidth", ParamType::DOUBLE, ParamCategory::PT_INPUT),
                                                   paramCfg("targetForce", ParamType::DOUBLE, ParamCategory::PT_INPUT),
                                                   paramCfg("targetVel", ParamType::DOUBLE, ParamCategory::PT_INPUT)}),
                QZV_OK);
    }
    EXPECT_EQ(stateSets.registerDevice("gripper", {paramCfg("width", ParamType::DOUBLE, ParamCategory::PT_STATE),
                                                   paramCfg("reachedForce", ParamType::BOOL, ParamCategory::PT_STATE),
                                                   paramCfg("reachedWidth", ParamType::BOOL, ParamCategory::PT_STATE),
                                                   paramCfg("moving", ParamType::BOOL, ParamCategory::PT_STATE)}),
              QZV_OK);
    // The first report looks like a finished action: width reached, nothing moving. A primitive
    // that waits must not take it for the end of its own command, and a test that scripts no
    // motion relies on it to end the grip later.
    report(0.08, false, true, false);
    // The sim keeps plain pointers to these members, so the GripperSim has to stay alive and in
    // place while a primitive runs; a copy would leave the sim pointing at the sets of the first
    // object.
    sim.cmds.m_toolCmd = &cmdSets;
    sim.states.m_toolStates = &stateSets;
  }
  void report(double width, bool force, bool reachedWidth, bool moving) {
    EXPECT_EQ(stateSets.setData("gripper", "width", &width), QZV_OK);
    EXPECT_EQ(stateSets.setData("gripper", "reachedForce", &force), QZV_OK);
    EXPECT_EQ(stateSets.setData("gripper", "reachedWidth", &reachedWidth), QZV_OK);
    EXPECT_EQ(stateSets.setData("gripper", "moving", &moving), QZV_OK);
  }
  // A failed read is recorded as a test failure and yields 0.0, which differs from the non-zero
  // targets the tests compare with.
  double cmd(const std::string& name) {
    double v = 0.0;
    EXPECT_EQ(cmdSets.getData("gripper", name, &v), QZV_OK);
    return v;
  }
};

// These are the primitive's own outputs, shared by the grasp and both grips. They are named apart
// from the device's states: the gripper's "width" comes out as "curWidth" and its "moving" as
// "isMoving".
const std::vector<std::pair<std::string, ParamType>> k_graspStates = {{"curWidth", ParamType::DOUBLE},
                                                                      {"reachedForce", ParamType::BOOL},
                                                                      {"reachedWidth", ParamType::BOOL},
                                                                      {"isMoving", ParamType::BOOL}};

// A grasp gets only a posture task, unlike the grips below, which also need a task that controls
// the TCP.
PtConfigParams graspConfig() {
  return config("GRASP",
                {{"targetWidth", ParamType::DOUBLE},
                 {"speed", ParamType::DOUBLE},
                 {"graspForce", ParamType::DOUBLE},
                 {"waitForActionComplete", ParamType::BOOL}},
                k_graspStates, {postureCfg()});
}

// Entry passes these on under the device's names: speed 0.05 arrives as targetVel and graspForce
// 40 as targetForce, while targetWidth keeps its name.
void setGrasp(CPrimitiveBase& p, bool wait) {
  setIn(p, "targetWidth", 0.02);
  setIn(p, "speed", 0.05);
  setIn(p, "graspForce", 40.0);
  setIn(p, "waitForActionComplete", wait);
}

TEST(GraspPrimitive, CommandsTheGripperAndEndsWhenItStopsAtTheForce) {
  ContactSim sim;
  GripperSim gripper(sim);
  auto pt = sim.make<CPrimitiveGrasp>(graspConfig());
  setGrasp(*pt, true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(gripper.cmd("targetWidth"), 0.02);
  EXPECT_EQ(gripper.cmd("targetForce"), 40.0);
  EXPECT_EQ(gripper.cmd("targetVel"), 0.05);
  auto* posture = dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"));
  EXPECT_TRUE(posture->m_limitJntVel);
  // The stale "reached width" of the last action is ignored for 0.1 s; the
  // fingers then move for 0.2 s and stop on the object, first still moving
  // with the force reached.
  int k = 0;
  // The loop index counts completed cycles, so it stands one above the index of the cycle that
  // ended the primitive. The assertion inside covers cycles 0 to 98, in which the initial report
  // must not end the grasp.
  for (; k < 1000 && !pt->m_terminated; ++k) {
    // Motion starts at cycle 50, inside the 0.1 s window, so the old flag is already cleared when
    // the window closes. The width falls by 0.0002 per cycle from 0.08 to 0.0402 at cycle 249, and
    // the next report of 0.04 continues it.
    if (k >= 50 && k < 250) gripper.report(0.08 - 0.0002 * (k - 50), false, false, true);
    // For ten cycles the force is reached while the fingers still move. Ending on the force alone
    // would stop the loop at 251 instead of 261.
    if (k >= 250 && k < 260) gripper.report(0.04, true, false, true);
    if (k >= 260) gripper.report(0.04, true, false, false);
    ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
    if (k < 99) {
      ASSERT_FALSE(pt->m_terminated) << k;
    }
  }
  // Cycle 260 is the first to report force reached and no motion; the primitive ends in that same
  // cycle, and the increment makes 261.
  EXPECT_EQ(k, 261);
  EXPECT_TRUE(pt->m_done);
  EXPECT_TRUE(stateOf<bool>(*pt, "reachedForce"));
  EXPECT_FALSE(stateOf<bool>(*pt, "isMoving"));
  EXPECT_DOUBLE_EQ(stateOf<double>(*pt, "curWidth"), 0.04);
}

TEST(GraspPrimitive, WithoutWaitingItEndsInItsFirstCycle) {
  ContactSim sim;
  GripperSim gripper(sim);
  auto pt = sim.make<CPrimitiveGrasp>(graspConfig());
  setGrasp(*pt, false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
  // The flag comes from the gripper's initial report and is published unchanged, although the
  // primitive ended without waiting for it.
  EXPECT_TRUE(stateOf<bool>(*pt, "reachedWidth"));
}

TEST(GraspPrimitive, EntryFailsWithoutGripperOrItsCommandSet) {
  test::clearLog();
  {
    ContactSim sim;
    // The command set exists here but no tool was added to the dynamics, so entry fails on the
    // tool and not on the commands.
    GripperSim gripper(sim, false);
    auto pt = sim.make<CPrimitiveGrasp>(graspConfig());
    setGrasp(*pt, true);
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
    EXPECT_TRUE(test::logContains("cannot find the gripper"));
  }
  {
    ContactSim sim;
    GripperSim gripper(sim, true, false);
    auto pt = sim.make<CPrimitiveGrasp>(graspConfig());
    setGrasp(*pt, true);
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
    EXPECT_TRUE(test::logContains("didn't specify the tool [gripper]"));
  }
  {
    // The gripper's states missing from the state set fail the step.
    ContactSim sim;
    GripperSim gripper(sim);
    auto pt = sim.make<CPrimitiveGrasp>(graspConfig());
    setGrasp(*pt, true);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    QzvMultiDeviceParamSet empty;
    // The set is exchanged after a successful entry, so the fault can only come from reading the
    // states during the step. The local set must outlive the call, as the sim holds just its
    // address.
    sim.states.m_toolStates = &empty;
    EXPECT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_FAULT);
  }
}

// The pose task carries the target that the grip shifts towards the arm on the selected axes.
// There is no wait input: entry turns waiting on by itself, which the test below checks.
PtConfigParams compliantConfig() {
  return config("COMPLIANTGRIP",
                {{"gripWidth", ParamType::DOUBLE},
                 {"gripSpeed", ParamType::DOUBLE},
                 {"maxGripForce", ParamType::DOUBLE},
                 {"compliantTCPAxis", ParamType::STRING}},
                k_graspStates, {taskCfg("PosOriControl", QzvTaskType::TASK_POS_ORI), postureCfg()});
}

// This grip uses a hybrid task instead of a pose task, because one axis is controlled by force
// while the others hold position.
PtConfigParams contactGripConfig() {
  return config("CONTACTGRIP",
                {{"gripWidth", ParamType::DOUBLE},
                 {"gripSpeed", ParamType::DOUBLE},
                 {"maxGripForce", ParamType::DOUBLE},
                 {"contactTCPAxis", ParamType::STRING},
                 {"contactForce", ParamType::DOUBLE}},
                k_graspStates, {taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL), postureCfg()});
}

// Only the inputs common to both grips are set; each test adds the axis text, and the contact grip
// also needs its force.
void setGrip(CPrimitiveBase& p) {
  setIn(p, "gripWidth", 0.03);
  setIn(p, "gripSpeed", 0.05);
  setIn(p, "maxGripForce", 20.0);
}

TEST(CompliantGrip, SelectedAxesFollowTheArmBeyondTheDeadBandOnly) {
  ContactSim sim;
  GripperSim gripper(sim);
  auto pt = sim.make<CPrimitiveCompliantGrip>(compliantConfig());
  setGrip(*pt);
  setIn(*pt, "compliantTCPAxis", std::string("XY"));
  test::clearLog();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(test::logContains("It's recommended to run force sensor calibration first"));
  EXPECT_TRUE(pt->m_waitForComplete);
  EXPECT_EQ(gripper.cmd("targetWidth"), 0.03);
  const Eigen::Matrix3d R = pt->m_targetPose.m_rot;
  // The arm position is taken once, in the axes of the target, and serves all the cases. That
  // holds because they call execute alone and do not run a sim cycle that would move the arm.
  const Eigen::Vector3d cur = R.transpose() * sim.tcp().m_pos;
  // Put the target 1 cm away from the arm on every TCP axis.
  const Eigen::Vector3d offset = cur + Eigen::Vector3d(0.01, 0.01, 0.01);
  struct Case {
    Eigen::Vector3d forceTcp;
    Eigen::Vector3d expect;  // target in TCP axes after one step
  } cases[] = {
      {{0.3, 0, 0}, offset},
      {{0.5, 0, 0}, {cur.x(), offset.y(), offset.z()}},
      {{0, -0.7, 0}, {offset.x(), cur.y(), offset.z()}},
      {{0, 0, 50.0}, offset},  // z is not selected
  };
  // Each case starts from the same shifted target, since a followed axis has replaced its part of
  // the target with the arm's position. With 0.5 on x, the x part returns to the arm and y and z
  // keep their 0.01 offset; 0.3 lies inside the dead band and changes nothing.
  for (const Case& c : cases) {
    pt->m_targetPose.m_pos = R * offset;
    sim.obv.jnt_wrench_b.head<3>() = R * c.forceTcp;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_LT((R.transpose() * pt->m_targetPose.m_pos - c.expect).norm(), 1e-12) << c.forceTcp.transpose();
  }
  // The last case pushed with 50 along z only, so an unselected axis adds nothing to the contact
  // force either.
  EXPECT_NEAR(pt->m_contactForce.norm(), 0.0, 1e-12);
  sim.obv.jnt_wrench_b.head<3>() = R * Eigen::Vector3d(-0.9, 0.2, 0);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  // The dead band of 0.4 is taken off the size of the force and the sign is kept: -0.9 becomes
  // -0.5, while 0.2 on y is inside the band and gives exactly zero.
  EXPECT_NEAR(pt->m_contactForce.x(), -0.5, 1e-12);
  EXPECT_EQ(pt->m_contactForce.y(), 0.0);
}

TEST(CompliantGrip, AxisTextsOutsideTheTableAreRefused) {
  ContactSim sim;
  GripperSim gripper(sim);
  // The texts must match in case and letter order: "x" is refused although "X" is an axis, and
  // "XZY" although "XYZ" is accepted. The log is cleared on every pass so that each refusal has to
  // write its own message.
  for (const char* axis : {"x", "XZY", ""}) {
    auto pt = sim.make<CPrimitiveCompliantGrip>(compliantConfig());
    setGrip(*pt);
    setIn(*pt, "compliantTCPAxis", std::string(axis));
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT) << axis;
    EXPECT_TRUE(test::logContains("compliantTCPAxis shoule be X, Y or Z"));
  }
  auto pt = sim.make<CPrimitiveContactGrip>(contactGripConfig());
  setGrip(*pt);
  setIn(*pt, "contactTCPAxis", std::string("z"));
  setIn(*pt, "contactForce", 10.0);
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("contactTCPAxis shoule be X/-X, Y/-Y or Z/-Z"));
}

TEST(ContactGrip, PressesAlongTheContactAxisAndFollowsTheArmOnlyThere) {
  ContactSim sim;
  GripperSim gripper(sim);
  auto pt = sim.make<CPrimitiveContactGrip>(contactGripConfig());
  setGrip(*pt);
  setIn(*pt, "contactTCPAxis", std::string("-Z"));
  setIn(*pt, "contactForce", 10.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  auto* hybrid = dynamic_cast<CTaskHybridCtrl*>(pt->getControlTask("HybridCtrl"));
  Vec6 sel, w;
  // "-Z" selects the z force axis without a sign; the sign goes into the wrench, so a contact
  // force of 10 becomes -10 along z.
  sel << 0, 0, 1, 0, 0, 0;
  w << 0, 0, -10, 0, 0, 0;
  EXPECT_EQ(hybrid->m_forceSelection, sel);
  EXPECT_EQ(hybrid->m_desiredWrench, w);
  EXPECT_FALSE(hybrid->m_pluckerReady);
  const Eigen::Matrix3d R = pt->m_targetPose.m_rot;
  const Eigen::Vector3d cur = R.transpose() * sim.tcp().m_pos;
  pt->m_targetPose.m_pos = R * (cur + Eigen::Vector3d(0.01, 0.02, 0.03));
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  // Only the z offset of 0.03 is dropped. Unlike the compliant grip, this one follows the arm on
  // its axis without the test applying a force first.
  EXPECT_LT((R.transpose() * pt->m_targetPose.m_pos - (cur + Eigen::Vector3d(0.01, 0.02, 0.0))).norm(), 1e-12);
  EXPECT_EQ(sim.ctl.m_desiredTcpPose.m_pos, pt->m_targetPose.m_pos);
  EXPECT_EQ(sim.ctl.m_refJntPos, sim.io.sensor.joint_positions);
  // The grasp's termination carries over.
  for (int k = 0; k < 150; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  // The 150 cycles outlast the 100 in which old flags are ignored. After that the initial report,
  // width reached and not moving, is enough to end the grip.
  EXPECT_TRUE(pt->m_terminated);
}

PtConfigParams twistConfig() {
  QzvTaskParams unified = taskCfg("UnifiedControl", QzvTaskType::TASK_UNIFIED);
  return config("TWIST",
                {{"twistAxis", ParamType::VEC_3d},
                 {"goalContactForce", ParamType::DOUBLE},
                 {"forceAxis", ParamType::VEC_6d},
                 {"twistVel", ParamType::DOUBLE},
                 {"twistDir", ParamType::BOOL},
                 {"spinRange", ParamType::DOUBLE}},
                {}, {unified, postureCfg()});
}

// Force and speed are fixed here. The force of -10 is multiplied by each entry of forceAxis to
// give the goal wrench, so its sign sets the pressing direction.
void setTwist(CPrimitiveBase& p, Eigen::Vector3d axis, Vec6 forceAxis, bool dir, double range) {
  setIn(p, "twistAxis", axis);
  setIn(p, "goalContactForce", -10.0);
  setIn(p, "forceAxis", forceAxis);
  setIn(p, "twistVel", 0.05);
  setIn(p, "twistDir", dir);
  setIn(p, "spinRange", range);
}

/// Runs the twist on an ideal robot that is at its goal in every cycle; returns the cycles until it ends.
int runIdeal(ContactSim& sim, CPrimitiveTwist& pt, int limit = 5000) {
  auto* task = dynamic_cast<CTaskUnifiedMotionForce*>(pt.getControlTask("UnifiedControl"));
  int k = 0;
  for (; k < limit && !pt.m_terminated; ++k) {
    task->m_curPos = task->m_goalPos;
    task->m_curQuat = task->m_goalQuat;
    task->m_curLinVel.setZero();
    task->m_curAngVel.setZero();
    EXPECT_EQ(pt.execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(pt.checkTermination(sim.states, &sim.cmds), QZV_OK);
  }
  return k;
}

TEST(TwistPrimitive, TurnsThroughTheSpinRangeAboutBaseZAlongASineProfile) {
  ContactSim sim;
  auto pt = sim.make<CPrimitiveTwist>(twistConfig());
  Vec6 fa;
  fa << 0, 0, 1, 0, 0, 0.5;
  // The axis is given with length 3 to show that it is normalised: the turn stays 90 degrees
  // rather than 270. A false direction makes it negative.
  setTwist(*pt, Eigen::Vector3d(0, 0, 3), fa, false, 90.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  auto* task = dynamic_cast<CTaskUnifiedMotionForce*>(pt->getControlTask("UnifiedControl"));
  CTaskUnifiedMotionForce::Vector6i sel;
  // The selection holds integers, so the 0.5 about z becomes 0 there, yet it still scales the
  // wrench: -10 times 0.5 gives -5.
  sel << 0, 0, 1, 0, 0, 0;
  Vec6 wrench;
  wrench << 0, 0, -10, 0, 0, -5;
  EXPECT_EQ(task->m_forceAxis, sel);
  EXPECT_EQ(task->m_goalWrench, wrench);
  EXPECT_TRUE(task->m_limitVel);
  EXPECT_EQ(task->m_maxLinVel, 0.05);
  EXPECT_EQ(task->m_posTolerance, 0.002);
  const QzvFrame start = pt->m_startPose;
  double prevTurn = 0.0, firstStep = 0.0;
  auto turnOf = [&]() {
    const Eigen::Matrix3d d = pt->m_targetPose.m_rot * start.m_rot.transpose();
    // The angle is read from the rotation relative to the start in base axes. This works for a
    // pure turn about z, and 90 degrees stays clear of the jump at 180.
    return std::atan2(d(1, 0), d(0, 0));
  };
  auto* ideal = task;
  int k = 0;
  for (; k < 5000 && !pt->m_terminated; ++k) {
    ideal->m_curPos = ideal->m_goalPos;
    ideal->m_curQuat = ideal->m_goalQuat;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    const double turn = turnOf();
    if (k == 0) firstStep = turn;
    ASSERT_LE(turn, prevTurn + 1e-15) << k;  // monotonic, negative sense
    prevTurn = turn;
  }
  // The phase grows by 0.001 per cycle up to a quarter period, pi/2 or about 1.5708: 1570 steps
  // fall short and the 1571st reaches it.
  EXPECT_EQ(k, 1571);
  EXPECT_NEAR(firstStep, -90.0 * k_deg * std::sin(0.001), 1e-12);
  // The tolerance requires the turn to end on the full range: a phase running on to 1.571 would
  // miss it by about 3e-8 rad.
  EXPECT_NEAR(turnOf(), -90.0 * k_deg, 1e-12);
  EXPECT_LT((pt->m_targetPose.m_pos - start.m_pos).norm(), 1e-15);
  EXPECT_EQ(sim.ctl.m_desiredTcpPose.m_rot, pt->m_targetPose.m_rot);
}

TEST(TwistPrimitive, AxisComponentsAreRadiansAndAZeroAxisStillEnds) {
  ContactSim sim;
  {
    auto pt = sim.make<CPrimitiveTwist>(twistConfig());
    setTwist(*pt, Eigen::Vector3d(1, 0, 1), Vec6::Zero(), true, 30.0);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(runIdeal(sim, *pt), 1571);
    // Normalising (1, 0, 1) gives 0.7071 on each axis. The spin range scales only z, 30 degrees
    // times 0.7071 or about 21.2 degrees, while the x part is used directly as 0.7071 rad. The
    // turns act about base axes, x first and then z, so they multiply the start rotation from the
    // left.
    const double a = std::sqrt(0.5);
    const Eigen::Matrix3d expect =
        Eigen::AngleAxisd(30.0 * k_deg * a, Eigen::Vector3d::UnitZ()).toRotationMatrix() *
        Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()).toRotationMatrix() * pt->m_startPose.m_rot;
    EXPECT_LT((pt->m_targetPose.m_rot - expect).norm(), 1e-12);
  }
  {
    auto pt = sim.make<CPrimitiveTwist>(twistConfig());
    setTwist(*pt, Eigen::Vector3d::Zero(), Vec6::Zero(), true, 90.0);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    // The count equals that of the 30 degree turn, so the duration does not grow with the range. A
    // zero axis must also normalise without dividing by zero, or the rotation check below would
    // fail on NaN.
    EXPECT_EQ(runIdeal(sim, *pt), 1571);
    EXPECT_LT((pt->m_targetPose.m_rot - pt->m_startPose.m_rot).norm(), 1e-15);
  }
}

TEST(TwistPrimitive, ARobotThatNeverReachesTheGoalHoldsThePhase) {
  ContactSim sim;
  auto pt = sim.make<CPrimitiveTwist>(twistConfig());
  setTwist(*pt, Eigen::Vector3d(0, 0, 1), Vec6::Zero(), true, 90.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  auto* task = dynamic_cast<CTaskUnifiedMotionForce*>(pt->getControlTask("UnifiedControl"));
  for (int k = 0; k < 300; ++k) {
    // The 0.01 lag is five times the task's position tolerance of 0.002. It is added to the
    // current goal in every cycle, so the robot never closes the gap and the phase stays exactly
    // zero, where an ideal robot would have reached 0.3.
    task->m_curPos = task->m_goalPos + Eigen::Vector3d(0.01, 0, 0);
    task->m_curQuat = task->m_goalQuat;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  }
  EXPECT_EQ(pt->m_phase, 0.0);
  EXPECT_FALSE(pt->m_terminated);
  // The wrong task class fails the entry.
  PtConfigParams wrong = twistConfig();
  // The task keeps its name and changes only its class, so finding a task called "UnifiedControl"
  // is not enough for entry.
  wrong.m_taskParams[0].type = QzvTaskType::TASK_POS_ORI;
  auto bad = sim.make<CPrimitiveTwist>(wrong);
  setTwist(*bad, Eigen::Vector3d(0, 0, 1), Vec6::Zero(), true, 90.0);
  EXPECT_EQ(bad->enter(sim.states, &sim.cmds), QZV_FAULT);
}

TEST(GraspAndTwist, SteadyCyclesAllocateNothing) {
  ContactSim sim;
  GripperSim gripper(sim);
  auto grasp = sim.make<CPrimitiveGrasp>(graspConfig());
  setGrasp(*grasp, true);
  ASSERT_EQ(grasp->enter(sim.states, &sim.cmds), QZV_OK);
  auto cg = sim.make<CPrimitiveCompliantGrip>(compliantConfig());
  setGrip(*cg);
  setIn(*cg, "compliantTCPAxis", std::string("XYZ"));
  ASSERT_EQ(cg->enter(sim.states, &sim.cmds), QZV_OK);
  auto kg = sim.make<CPrimitiveContactGrip>(contactGripConfig());
  setGrip(*kg);
  setIn(*kg, "contactTCPAxis", std::string("X"));
  setIn(*kg, "contactForce", 5.0);
  ASSERT_EQ(kg->enter(sim.states, &sim.cmds), QZV_OK);
  auto tw = sim.make<CPrimitiveTwist>(twistConfig());
  setTwist(*tw, Eigen::Vector3d(0, 0, 1), Vec6::Zero(), true, 90.0);
  ASSERT_EQ(tw->enter(sim.states, &sim.cmds), QZV_OK);
  // Every component exceeds the 0.4 dead band, so the compliant grip, with all three axes
  // selected, runs its following branch while allocations are counted.
  sim.obv.jnt_wrench_b.head<3>() = Eigen::Vector3d(1.0, -2.0, 3.0);
  test::expectWarmCyclesAllocateNothing(sim, {grasp.get(), cg.get(), kg.get(), tw.get()});
}

}  // namespace
}  // namespace qzv::cptest
