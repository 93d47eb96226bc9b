// The built-in primitives on the simulated seven-joint arm: Hold (holding,
// brake release, category-1 stops, LED), the stop primitive (stop-or-hold
// threshold, rest and time limits, deceleration primitives), End, Fault and
// GoTo, and the allocation-free cycle of Hold and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "CPrimitiveFlow.h"
#include "CPrimitiveHold.h"
#include "ControllerBase.h"
#include "CPrimitiveStop.h"
#include "CTaskPosture.h"
#include "CTaskStop.h"
#include "NodeTransition.h"
#include "OpsTestUtil.h"
#include "PayloadPtRig.h"
#include "PrimitiveFactory.h"
#include "PtTestArm.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

constexpr double k_deg = 0.017453292519943295;
constexpr int32_t k_normal = static_cast<int32_t>(SafetyBoardState::NORMAL);
constexpr int32_t k_cat1 = static_cast<int32_t>(SafetyBoardState::CAT_1_STOP);
constexpr int32_t k_release = static_cast<int32_t>(SafetyBoardState::RELEASE_BRAKE);
constexpr QzvCtrlModeCmd k_configured = QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE;

/// Creates a primitive by its public name and initialises it on the fixture.
template <class T>
std::unique_ptr<T> byName(PtSim& sim, const std::string& name, const PtConfigParams& cfg) {
  std::unique_ptr<CPrimitiveBase> p = PrimitiveFactory::getInstance().createPrimitive(name);
  EXPECT_NE(p, nullptr) << name;
  if (!p) return nullptr;
  EXPECT_EQ(p->init(sim.keep(cfg), &sim.ctl, &sim.led), QZV_OK);
  auto* typed = dynamic_cast<T*>(p.get());
  EXPECT_NE(typed, nullptr) << name;
  if (typed) p.release();
  return std::unique_ptr<T>(typed);
}

/// Moves the arm with a posture task towards a goal (a motion for the stop to end).
class PostureMove : public CPrimitiveBase {
public:
  PostureMove() { m_typeName = "MOVE"; }
  QzvSt enter(const QzvStateSet& s, QzvCmdSet* c) override {
    QzvSt st = CPrimitiveBase::enter(s, c);
    if (st != QZV_OK) return st;
    auto* p = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
    if (!p) return QZV_FAULT;
    p->m_goalJntPos = goal;
    return QZV_OK;
  }
  QzvSt execute(const QzvStateSet&, QzvCmdSet*) override { return QZV_OK; }
  Eigen::VectorXd goal;
};

struct HoldTest : ::testing::Test {
  PtSim sim;
  PtConfigParams cfg = holdConfig();
  std::unique_ptr<CPrimitiveHold> hold = byName<CPrimitiveHold>(sim, "Hold", cfg);
  CTaskPosture* posture() { return dynamic_cast<CTaskPosture*>(hold->getControlTask("PostureControl")); }
};

TEST_F(HoldTest, HoldsTheArmWhereTheControllerLastSawIt) {
  const Eigen::VectorXd q0 = ctrltest::q0();
  // The state of the entry cycle differs from what the controller saw last.
  sim.io.sensor.joint_positions[2] += 0.2;
  ASSERT_EQ(hold->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(hold->m_holdJntPos, q0);
  EXPECT_EQ(posture()->m_goalJntPos, q0);
  EXPECT_EQ(sim.ctl.m_refJntPos, q0);
  EXPECT_TRUE(posture()->m_limitJntVel);
  EXPECT_EQ(posture()->m_integralForce, Eigen::VectorXd::Zero(7));
  EXPECT_EQ(sim.ledStatus(), static_cast<int32_t>(LEDStatus::ExternalTorque));
  ASSERT_EQ(sim.ctl.activeTasks().size(), 1u);

  sim.io.sensor.joint_positions = q0;
  for (int k = 0; k < 1000; ++k) {
    ASSERT_EQ(sim.cycle(*hold), QZV_OK) << k;
    ASSERT_EQ(sim.ctl.m_ctrlModeAll, k_configured);
    if (k == 0) {
      bool reached = false;
      ASSERT_EQ(hold->getStateParamsData("reachedTarget", &reached), QZV_OK);
      EXPECT_TRUE(reached);
    }
  }
  EXPECT_FALSE(hold->m_terminated);
  EXPECT_NEAR(hold->getTime(), 1.0, 1e-9);
  EXPECT_EQ(hold->m_holdJntPos, q0);
  // Gravity pulls hard at this posture, yet the arm stays where it was.
  EXPECT_GT(actGravityTorque(sim.act).cwiseAbs().maxCoeff(), 5.0);
  EXPECT_LT((sim.io.sensor.joint_positions - q0).cwiseAbs().maxCoeff(), 1e-3);
  EXPECT_LT(sim.io.sensor.joint_velocities.cwiseAbs().maxCoeff(), 1e-2);
}

// What held the arm at the hand-over beyond the model's gravity (the last command's task
// torque) is part of the hold on an arm at rest: the posture task starts with it as its
// integral term. On an arm that still moves or whose speeds are not the arm's size, or from a
// command that is no number or not the arm's size, the hold starts without it.
TEST_F(HoldTest, WhatHeldTheArmAtTheHandOverIsPartOfTheHold) {
  Eigen::VectorXd held(7);
  held << 3.0, -12.5, 0.4, 6.0, -0.2, 0.8, 0.05;
  struct Case {
    const char* name;
    double speed;       // joint 4's speed at the entry
    double nanAt;       // joint 2's task torque (NAN: not a number)
    Eigen::Index size;  // the command's size
    bool taken;
    Eigen::Index speeds = 7;  // how many joint speeds the arm state gives
  } cases[] = {
      {"at rest", 0.0349, 0.4, 7, true},
      {"at the rest speed", 0.035, 0.4, 7, false},
      {"a torque that is no number", 0.0, NAN, 7, false},
      {"a command of another size", 0.0, 0.4, 6, false},
      {"speeds of another size", 0.0, 0.4, 7, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.io.sensor.joint_velocities.setZero(c.speeds);
    sim.io.sensor.joint_velocities[3] = c.speed;
    Eigen::VectorXd t = held;
    t[2] = c.nanAt;
    actTaskTorque(sim.act) = t.head(c.size);
    ASSERT_EQ(hold->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(posture()->m_integralForce, c.taken ? t : Eigen::VectorXd::Zero(7));
    ASSERT_EQ(hold->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

TEST_F(HoldTest, ATransitionWaitingForReachedTargetFiresInTheFirstCheck) {
  hold->m_nodeName = "idle";
  ParamPool pool;
  pool.m_ptStateParams["idle"] = &hold->m_stateParams;
  NodeTransitConfig cfg;
  cfg.m_startNodeName = "idle";
  cfg.m_endNodeName = "work";
  cfg.m_triggerCondition.m_type = TCType::EQUAL;
  cfg.m_triggerCondition.m_params.first = test::ref(ParamCategory::PT_STATE, ParamType::BOOL, "reachedTarget", "idle");
  cfg.m_triggerCondition.m_params.second = test::constRef(ParamType::BOOL, "1");
  QzvObjPool objPool;
  NodeTransition t;
  ASSERT_EQ(t.init(&cfg, objPool, &pool), QZV_OK);
  ASSERT_EQ(hold->addTransition(&t), QZV_OK);
  ASSERT_EQ(hold->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(sim.cycle(*hold), QZV_OK);
  ASSERT_EQ(hold->checkTransitionConditions(pool), QZV_OK);
  EXPECT_EQ(hold->m_firedTransition, &t);
  EXPECT_TRUE(hold->m_terminated);
  EXPECT_EQ(t.execute(), QZV_OK);
}

TEST_F(HoldTest, SafetyStatesChooseModeAndTarget) {
  ASSERT_EQ(hold->enter(sim.states, &sim.cmds), QZV_OK);
  const Eigen::VectorXd q0 = ctrltest::q0();
  struct Step {
    int32_t state;
    QzvCtrlModeCmd mode;
    bool follows;
  };
  const Step steps[] = {{k_normal, k_configured, false},  {k_cat1, k_configured, true},
                        {k_cat1, QzvCtrlModeCmd::CMD_CTRL_HOLD, true}, {k_normal, k_configured, false},
                        {k_release, k_configured, true},  {k_release, k_configured, true},
                        {k_normal, k_configured, false}};
  Eigen::VectorXd target = q0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    sim.io.sensor.safety_state = steps[i].state;
    sim.io.sensor.joint_positions = q0 + Eigen::VectorXd::Constant(7, 0.01 * static_cast<double>(i + 1));
    ASSERT_EQ(hold->execute(sim.states, &sim.cmds), QZV_OK);
    if (steps[i].follows) target = sim.io.sensor.joint_positions;
    EXPECT_EQ(sim.ctl.m_ctrlModeAll, steps[i].mode) << "step " << i;
    EXPECT_EQ(hold->m_holdJntPos, target) << "step " << i;
    EXPECT_EQ(posture()->m_goalJntPos, target) << "step " << i;
    EXPECT_EQ(sim.ctl.m_refJntPos, target) << "step " << i;
  }
}

TEST_F(HoldTest, ReenteredDuringACategoryOneStopItAlreadySawHoldsAtOnce) {
  ASSERT_EQ(hold->enter(sim.states, &sim.cmds), QZV_OK);
  sim.io.sensor.safety_state = k_cat1;
  ASSERT_EQ(hold->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.ctl.m_ctrlModeAll, k_configured);
  ASSERT_EQ(hold->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(hold->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(hold->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.ctl.m_ctrlModeAll, QzvCtrlModeCmd::CMD_CTRL_HOLD);
}

TEST_F(HoldTest, LedFollowsTheArmOperationalFlagAndExitRestoresNormal) {
  ASSERT_EQ(hold->enter(sim.states, &sim.cmds), QZV_OK);
  for (bool operational : {false, true, false}) {
    sim.io.sensor.command_allowed = operational;
    ASSERT_EQ(hold->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(sim.ledStatus(), static_cast<int32_t>(operational ? LEDStatus::ExternalTorque : LEDStatus::Breath));
  }
  ASSERT_EQ(hold->exitToDecel(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.ledStatus(), static_cast<int32_t>(LEDStatus::Normal));
  EXPECT_TRUE(hold->m_terminated);
}

TEST_F(HoldTest, AConfigurationWithoutItsTaskOrStateIsRefused) {
  PtConfigParams noTask = holdConfig();
  noTask.m_taskParams.clear();
  auto bare = byName<CPrimitiveHold>(sim, "Hold", noTask);
  EXPECT_EQ(bare->enter(sim.states, &sim.cmds), QZV_FAULT);
  bare->m_holdJntPos = ctrltest::q0();
  sim.io.sensor.safety_state = k_cat1;
  EXPECT_EQ(bare->execute(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_EQ(bare->m_prevSafetyBoardState, -1);  // the rest of that cycle was skipped
  sim.io.sensor.safety_state = k_normal;
  EXPECT_EQ(bare->execute(sim.states, &sim.cmds), QZV_OK);

  PtConfigParams noState = holdConfig();
  noState.m_stateParamConfigs.pop_back();
  auto noReached = byName<CPrimitiveHold>(sim, "Hold", noState);
  test::clearLog();
  EXPECT_EQ(noReached->checkTermination(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("cannot find the parameter [reachedTarget]"));
}

// ---- stop ----------------------------------------------------------------------

TEST(StopOrHold, ThresholdIsThreeDegreesPerSecondOnAnyJoint) {
  struct Case {
    double degPerS;
    bool decelerate;
  };
  const Case cases[] = {{3.1, true}, {3.0, false}, {-3.1, true}, {-3.0, false}, {0.0, false}, {NAN, true}};
  for (const Case& c : cases) {
    QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
    s.joint_velocities[6] = c.degPerS * k_deg;
    EXPECT_EQ(needsDeceleration(s), c.decelerate) << c.degPerS;
  }
  EXPECT_EQ(0.05235987755982989, 3.0 * k_deg);
}

struct StopTest : ::testing::Test {
  PtSim sim;
  std::unique_ptr<CPrimitiveStop> stop = byName<CPrimitiveStop>(sim, "stop", ptConfig("stop", "STOP"));

  /// Cycles of the stop until it terminates (at most limit), each with the arm's next state;
  /// the joints keep the given speed.
  int runUntilDone(double jointVel, int limit = 2000) {
    sim.io.sensor.joint_velocities = Eigen::VectorXd::Constant(7, jointVel);
    for (int k = 1; k <= limit; ++k) {
      ++sim.io.sensor.servo_cycle;
      EXPECT_EQ(stop->execute(sim.states, &sim.cmds), QZV_OK);
      EXPECT_EQ(stop->checkTermination(sim.states, &sim.cmds), QZV_OK);
      if (stop->m_terminated) return k;
    }
    return -1;
  }
};

TEST_F(StopTest, DefaultDecelerationEndsAtRestOrAfterPointSevenSeconds) {
  ASSERT_EQ(stop->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.ctl.m_ctrlModeAll, QzvCtrlModeCmd::CMD_CTRL_DECELERATION);
  EXPECT_EQ(runUntilDone(0.034), JointRestWatch::k_readings);
  EXPECT_NEAR(stop->getTime(), (JointRestWatch::k_readings - 1) * 0.001, 1e-9);

  ASSERT_EQ(stop->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(stop->getTime(), 0.0);
  const int cycles = runUntilDone(0.035);  // exactly the rest speed counts as moving
  EXPECT_GE(cycles, 700);
  EXPECT_LE(cycles, 701);
  EXPECT_NEAR(stop->getTime(), 0.7, 1e-9);
  bool terminated = false;
  ASSERT_EQ(stop->getStateParamsData("terminated", &terminated), QZV_OK);
  EXPECT_TRUE(terminated);

  // The default deceleration holds the model's current TCP pose.
  sim.ctl.m_targetPose = QzvFrame();
  ASSERT_EQ(stop->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(sim.ctl.m_targetPose.m_pos.isApprox(sim.ctl.getDynamics()->m_tcpPose.m_pos));
  ASSERT_EQ(stop->exit(sim.states, &sim.cmds), QZV_OK);
}

/// A primitive that decelerates its own motion inside the stop primitive.
class SelfDecel : public PostureMove {
public:
  QzvSt decelEnter(const QzvStateSet& s, QzvCmdSet* c) override {
    ++calls[0];
    return CPrimitiveBase::decelEnter(s, c);
  }
  QzvSt decelExecute(const QzvStateSet&, QzvCmdSet*) override {
    ++calls[1];
    return QZV_OK;
  }
  QzvSt decelCheckTermination(const QzvStateSet& s, QzvCmdSet* c) override {
    ++calls[2];
    if (calls[2] >= doneAfter) m_terminated = true;
    return CPrimitiveBase::checkTermination(s, c);
  }
  QzvSt decelExit(const QzvStateSet&, QzvCmdSet*) override {
    ++calls[3];
    return QZV_OK;
  }
  int calls[4] = {0, 0, 0, 0};
  int doneAfter = 50;
};

TEST_F(StopTest, ADecelerationPrimitiveDrivesTheStop) {
  SelfDecel d;
  ASSERT_EQ(d.init(sim.keep(ptConfig("selfDecel", "MOVE")), &sim.ctl, &sim.led), QZV_OK);
  ASSERT_EQ(sim.ctl.setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_POS_SIM), QZV_OK);
  stop->setDecelPt(&d);
  ASSERT_EQ(stop->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(d.calls[0], 1);
  EXPECT_EQ(sim.ctl.m_ctrlModeAll, QzvCtrlModeCmd::CMD_CTRL_POS_SIM);  // the stop's own mode change does not happen
  EXPECT_EQ(runUntilDone(0.5), 50);
  EXPECT_EQ(d.calls[1], 50);
  ASSERT_EQ(stop->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(d.calls[3], 1);
  // Its time limit still applies.
  d.doneAfter = 100000;
  ASSERT_EQ(stop->enter(sim.states, &sim.cmds), QZV_OK);
  const int cycles = runUntilDone(0.5);
  EXPECT_GE(cycles, 700);
  EXPECT_LE(cycles, 701);
}

/// A deceleration primitive that leaves the rest to the base's rule.
class BaseRuleDecel : public PostureMove {
public:
  CPrimitiveBase* getDecelPt() override { return this; }
};

// The stop ends on the rest rule of the program's end, held over the arm's states: every
// joint below the rest speed (0.035 rad/s) for 20 states in a row, with the stop's own deceleration or with a
// deceleration primitive's. A quiet reading amid motion is no rest, a reading that is no
// number counts as moving, and a state read again (a control cycle faster than the bus)
// is no new reading. Every stop counts afresh from its entry.
TEST_F(StopTest, TheStopEndsOnTwentyStillArmStatesInARow) {
  constexpr double k_moving = 0.1;  // rad/s
  struct Case {
    const char* name;
    double (*speed)(int state);  // joint 4's speed in the k-th state of the stop (the others still)
    int readsPerState;
    int expectedCycles;  // the cycle that ends the stop; -1: its time limit
    bool enteredOnTheLastState = false;  // no new arm state since the last stop's final reading
  };
  const Case cases[] = {
      {"still from the entry", [](int) { return 0.0; }, 1, JointRestWatch::k_readings},
      {"one quiet reading amid motion", [](int k) { return k == 10 ? 0.0 : k_moving; }, 1, -1},
      {"nineteen quiet readings amid motion", [](int k) { return k >= 10 && k < 29 ? 0.0 : k_moving; }, 1, -1},
      {"twenty quiet readings amid motion", [](int k) { return k >= 10 && k < 30 ? 0.0 : k_moving; }, 1, 30},
      {"a reading that is no number among still ones",
       [](int k) { return k == 10 ? std::numeric_limits<double>::quiet_NaN() : 0.0; }, 1, 31},
      // After a stop that ended at rest: the count starts again.
      {"each state read twice", [](int) { return 0.0; }, 2, 2 * JointRestWatch::k_readings - 1},
      // Below 0.035 rad/s from state 33 on (0.1 rad/s × 17/50; states counted from 0): the 20th
      // still state is state 52, read in cycle 53.
      {"backwards, slowing to rest", [](int k) { return k < 50 ? -k_moving * (50 - k) / 50.0 : 0.0; }, 1, 53},
      // The state the last stop ended on is this stop's first reading.
      {"entered on the state the last stop ended on", [](int) { return 0.0; }, 1, JointRestWatch::k_readings, true},
  };
  BaseRuleDecel decel;
  ASSERT_EQ(decel.init(sim.keep(ptConfig("decel", "MOVE")), &sim.ctl, &sim.led), QZV_OK);
  for (const bool withDecelPt : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (withDecelPt ? ", a deceleration primitive's" : ", the stop's own"));
      stop->setDecelPt(withDecelPt ? &decel : nullptr);
      ASSERT_EQ(stop->enter(sim.states, &sim.cmds), QZV_OK);
      int ended = -1;
      for (int cycle = 1; cycle <= 1000 && ended < 0; ++cycle) {
        const int state = (cycle - 1) / c.readsPerState;
        if ((cycle - 1) % c.readsPerState == 0 && !(cycle == 1 && c.enteredOnTheLastState)) {
          ++sim.io.sensor.servo_cycle;
        }
        sim.io.sensor.joint_velocities.setZero();
        sim.io.sensor.joint_velocities[4] = c.speed(state);
        ASSERT_EQ(stop->execute(sim.states, &sim.cmds), QZV_OK);
        ASSERT_EQ(stop->checkTermination(sim.states, &sim.cmds), QZV_OK);
        if (stop->m_terminated) ended = cycle;
      }
      if (c.expectedCycles > 0) {
        EXPECT_EQ(ended, c.expectedCycles);
      } else {
        EXPECT_GE(ended, 700) << "the time limit";
        EXPECT_LE(ended, 701) << "the time limit";
      }
      ASSERT_EQ(stop->exit(sim.states, &sim.cmds), QZV_OK);
    }
  }
}

TEST_F(StopTest, MoveThenStopThenHoldOnTheSimulatedArm) {
  PtConfigParams moveCfg = ptConfig("move", "MOVE");
  moveCfg.m_taskParams.push_back(postureTask(400.0, 40.0));
  auto move = sim.make<PostureMove>(moveCfg);
  move->goal = ctrltest::q0();
  move->goal[1] += 0.6;
  move->goal[3] -= 0.6;
  ASSERT_EQ(move->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 60; ++k) ASSERT_EQ(sim.cycle(*move), QZV_OK);
  ASSERT_TRUE(needsDeceleration(sim.io.sensor)) << sim.io.sensor.joint_velocities.transpose();

  ASSERT_EQ(move->exitToDecel(sim.states, &sim.cmds), QZV_OK);
  stop->setDecelPt(move->getDecelPt());
  ASSERT_EQ(stop->enter(sim.states, &sim.cmds), QZV_OK);
  int cycles = 0;
  while (!stop->m_terminated && cycles < 1000) {
    ASSERT_EQ(sim.cycle(*stop), QZV_OK);
    ++cycles;
  }
  EXPECT_LE(cycles, 701);
  ASSERT_EQ(stop->exit(sim.states, &sim.cmds), QZV_OK);

  auto hold = byName<CPrimitiveHold>(sim, "Hold", holdConfig());
  ASSERT_EQ(hold->enter(sim.states, &sim.cmds), QZV_OK);
  const Eigen::VectorXd held = hold->m_holdJntPos;
  for (int k = 0; k < 1500; ++k) ASSERT_EQ(sim.cycle(*hold), QZV_OK);
  EXPECT_LT((sim.io.sensor.joint_positions - held).cwiseAbs().maxCoeff(), 0.05);
  EXPECT_LT(sim.io.sensor.joint_velocities.cwiseAbs().maxCoeff(), 3.0 * k_deg);
  EXPECT_FALSE(needsDeceleration(sim.io.sensor));
}

// The stop's own deceleration on an arm heavier than its model (a payload at the flange that
// the model does not know; the plant has no damping of its own): its stop task brings the
// moving arm to rest within the stop time and holds it where it came to rest, drifting at
// most 0.02 rad, where no torque of its own would let the arm move on and the payload sink it.
TEST_F(StopTest, ItsStopTaskBringsAnArmHeavierThanItsModelToRestAndHoldsIt) {
  payloadtest::Payload payload;
  const QzvDeviceParams unknown = payload.tool("unknownPayload", true);
  ASSERT_EQ(sim.plant->addTool(&unknown), QZV_OK);
  PtConfigParams cfg = ptConfig("stop", "STOP");
  QzvTaskParams task = postureTask(400.0, 50.0);
  task.name = "stop";
  task.type = QzvTaskType::TASK_STOP;
  cfg.m_taskParams.push_back(task);
  cfg.m_ctrlMode = QzvCtrlModeCmd::CMD_CTRL_DECELERATION;
  auto held = byName<CPrimitiveStop>(sim, "stop", cfg);
  sim.io.sensor.joint_velocities = Eigen::VectorXd::Constant(7, 0.3);
  sim.ctl.m_sensorData = sim.io.sensor;
  ASSERT_EQ(held->enter(sim.states, &sim.cmds), QZV_OK);
  int cycles = 0;
  for (; !held->m_terminated && cycles < 1000; ++cycles) {
    ++sim.io.sensor.servo_cycle;
    ASSERT_EQ(sim.cycle(*held), QZV_OK);
  }
  EXPECT_LT(cycles, 700) << "at rest within the stop time";
  EXPECT_LT(sim.io.sensor.joint_velocities.cwiseAbs().maxCoeff(), 0.035);
  const Eigen::VectorXd rest = sim.io.sensor.joint_positions;
  double drift = 0.0;
  for (int k = 0; k < 1000; ++k) {
    ++sim.io.sensor.servo_cycle;
    ASSERT_EQ(sim.cycle(*held), QZV_OK);
    drift = std::max(drift, (sim.io.sensor.joint_positions - rest).cwiseAbs().maxCoeff());
  }
  EXPECT_LE(drift, 0.02);
  ASSERT_EQ(held->exit(sim.states, &sim.cmds), QZV_OK);
}

/// A deceleration primitive with a posture task of its own that asks for the stop's joint
/// hold from its `holdFrom`-th deceleration step on.
class HoldAskingDecel : public SelfDecel {
public:
  bool decelNeedsJointHold() const override { return calls[1] >= holdFrom; }
  int holdFrom = 30;
};

// A deceleration primitive that asks for the joint hold hands the arm to the stop's own
// tasks and mode in that cycle: the stop task holds the joints where the arm is then, the
// primitive's own law runs no more (its rest rule still ends the stop, its exit still
// runs), nothing is allocated, and the next stop starts with the primitive's law again.
TEST_F(StopTest, ADecelerationPrimitiveAskingForTheJointHoldHandsTheArmToTheStopTask) {
  PtConfigParams cfg = ptConfig("stop", "STOP");
  QzvTaskParams task = postureTask(400.0, 50.0);
  task.name = "stop";
  task.type = QzvTaskType::TASK_STOP;
  cfg.m_taskParams.push_back(task);
  cfg.m_ctrlMode = k_configured;  // the stop decelerates whatever mode it is configured with
  auto held = byName<CPrimitiveStop>(sim, "stop", cfg);
  auto* stopTask = dynamic_cast<CTaskStop*>(held->getControlTask("stop"));
  ASSERT_NE(stopTask, nullptr);
  PtConfigParams moveCfg = ptConfig("selfDecel", "MOVE");
  moveCfg.m_taskParams.push_back(postureTask(400.0, 40.0));
  HoldAskingDecel d;
  ASSERT_EQ(d.init(sim.keep(moveCfg), &sim.ctl, &sim.led), QZV_OK);
  d.goal = ctrltest::q0();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "the first stop" : "the next stop");
    d.calls[1] = 0;
    d.calls[2] = 0;
    d.doneAfter = 100;
    ASSERT_EQ(d.enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(sim.ctl.setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_POS_SIM), QZV_OK);
    held->setDecelPt(&d);
    ASSERT_EQ(held->enter(sim.states, &sim.cmds), QZV_OK);
    sim.io.sensor.joint_velocities = Eigen::VectorXd::Constant(7, 0.3);
    Eigen::VectorXd atHandOver = sim.io.sensor.joint_positions;
    std::size_t allocs = 0;
    int cycles = 0;
    {
      test::AllocCounter count;
      for (; !held->m_terminated && cycles < 1000; ++cycles) {
        ++sim.io.sensor.servo_cycle;
        sim.io.sensor.joint_positions[3] = 0.001 * cycles;  // the arm moves on
        sim.ctl.m_sensorData.joint_positions = sim.io.sensor.joint_positions;
        if (cycles == d.holdFrom - 1) atHandOver = sim.io.sensor.joint_positions;
        ASSERT_EQ(held->execute(sim.states, &sim.cmds), QZV_OK);
        if (cycles < d.holdFrom - 1) {
          ASSERT_EQ(sim.ctl.m_ctrlModeAll, QzvCtrlModeCmd::CMD_CTRL_POS_SIM) << cycles;
          ASSERT_NE(sim.ctl.getTask("PostureControl"), nullptr) << cycles;
          ASSERT_EQ(sim.ctl.getTask("stop"), nullptr) << cycles;
        }
        ASSERT_EQ(held->checkTermination(sim.states, &sim.cmds), QZV_OK);
      }
      allocs = count.count();
    }
    EXPECT_EQ(allocs, 0u);
    EXPECT_EQ(cycles, 100) << "the primitive's rest rule ends the stop";
    EXPECT_EQ(d.calls[1], 30) << "its own law runs until it asks for the hold";
    EXPECT_EQ(sim.ctl.m_ctrlModeAll, QzvCtrlModeCmd::CMD_CTRL_DECELERATION);
    EXPECT_EQ(sim.ctl.getTask("PostureControl"), nullptr);
    EXPECT_EQ(sim.ctl.getTask("stop"), stopTask);
    EXPECT_TRUE(stopTask->holding());
    EXPECT_TRUE(stopTask->m_goalJntPos.isApprox(atHandOver)) << stopTask->m_goalJntPos.transpose();
    const int exits = d.calls[3];
    ASSERT_EQ(held->exit(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(d.calls[3], exits + 1);
  }
}

TEST_F(StopTest, HoldAndStopCyclesAllocateNothing) {
  auto hold = byName<CPrimitiveHold>(sim, "Hold", holdConfig());
  ASSERT_EQ(hold->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(sim.cycle(*hold), QZV_OK);
  sim.io.sensor.safety_state = k_cat1;
  ASSERT_EQ(hold->execute(sim.states, &sim.cmds), QZV_OK);  // warm-up of the following branch
  sim.io.sensor.safety_state = k_normal;
  {
    test::AllocCounter count;
    const int32_t states[] = {k_normal, k_cat1, k_cat1, k_release, k_normal};
    for (int k = 0; k < 50; ++k) {
      sim.io.sensor.safety_state = states[k % 5];
      sim.io.sensor.command_allowed = (k % 3) != 0;
      ASSERT_EQ(hold->execute(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(hold->checkTermination(sim.states, &sim.cmds), QZV_OK);
    }
    EXPECT_EQ(count.count(), 0u);
  }
  ASSERT_EQ(stop->enter(sim.states, &sim.cmds), QZV_OK);
  sim.io.sensor.joint_velocities = Eigen::VectorXd::Constant(7, 0.3);
  ASSERT_EQ(stop->execute(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(stop->checkTermination(sim.states, &sim.cmds), QZV_OK);
  {
    test::AllocCounter count;
    for (int k = 0; k < 50; ++k) {
      ++sim.io.sensor.servo_cycle;  // each cycle a new arm state for the rest rule
      sim.io.sensor.joint_velocities[2] = k % 7 == 0 ? 0.3 : 0.0;
      ASSERT_EQ(stop->execute(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(stop->checkTermination(sim.states, &sim.cmds), QZV_OK);
    }
    EXPECT_EQ(count.count(), 0u);
  }
}

// ---- End, Fault, GoTo ----------------------------------------------------------

PtConfigParams withTextInput(const char* ptName, const char* type, const char* input) {
  PtConfigParams c = ptConfig(ptName, type);
  c.m_inputParamConfigs.push_back(paramCfg(input, ParamType::STRING, ParamCategory::PT_INPUT));
  return c;
}

struct FlowTest : ::testing::Test {
  PtSim sim;
  void setText(CPrimitiveBase& p, const char* name, const std::string& text) {
    ASSERT_EQ(p.setInputParamsData(name, &text), QZV_OK);
  }
};

TEST_F(FlowTest, EndTerminatesAtOnceAndLeavesTheControllerAlone) {
  auto hold = byName<CPrimitiveHold>(sim, "Hold", holdConfig());
  ASSERT_EQ(hold->enter(sim.states, &sim.cmds), QZV_OK);
  // An input without a value is not checked by End.
  auto end = byName<CPrimitiveEnd>(sim, "End", withTextInput("End", "END", "unused"));
  EXPECT_EQ(end->getTypeName(), k_endPtType);
  end->m_ptTime = 3.0;
  ASSERT_EQ(end->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(end->m_terminated);
  EXPECT_EQ(end->getTime(), 0.0);
  EXPECT_EQ(sim.ctl.activeTasks().size(), 1u);
  EXPECT_EQ(sim.ctl.activeTasks()[0], hold->m_tasks[0]);
  ASSERT_EQ(end->execute(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(end->checkTermination(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(end->getTime(), 0.0);
}

TEST_F(FlowTest, FaultAlwaysFailsAndShowsItsMessage) {
  auto fault = byName<CPrimitiveFault>(sim, "Fault", withTextInput("Fault", "FAULT", "errorMessage"));
  EXPECT_EQ(fault->getTypeName(), k_faultPtType);
  setText(*fault, "errorMessage", "Gripper lost the part");
  test::clearLog();
  EXPECT_EQ(fault->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Description      : [UI]Gripper lost the part"));
  setText(*fault, "errorMessage", "");
  test::clearLog();
  EXPECT_EQ(fault->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_FALSE(test::logContains("[UI]"));
  // Never terminates, never advances.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(fault->checkTermination(sim.states, &sim.cmds), QZV_OK);
  EXPECT_FALSE(fault->m_terminated);
  EXPECT_EQ(fault->getTime(), 0.0);

  auto noInput = byName<CPrimitiveFault>(sim, "Fault", ptConfig("Fault", "FAULT"));
  test::clearLog();
  EXPECT_EQ(noInput->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("cannot find the parameter [errorMessage]"));
  PtConfigParams wrongType = ptConfig("Fault", "FAULT");
  wrongType.m_inputParamConfigs.push_back(paramCfg("errorMessage", ParamType::DOUBLE, ParamCategory::PT_INPUT));
  auto numeric = byName<CPrimitiveFault>(sim, "Fault", wrongType);
  const double x = 1.0;
  ASSERT_EQ(numeric->setInputParamsData("errorMessage", &x), QZV_OK);
  test::clearLog();
  EXPECT_EQ(numeric->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("failed to get data for parameter [errorMessage]"));
}

TEST_F(FlowTest, GoToJumpsToTheNodeNamedAtEachEntry) {
  auto goTo = byName<CPrimitiveGoTo>(sim, "GoTo", withTextInput("GoTo", "GOTO", "nodeName"));
  EXPECT_EQ(goTo->getTypeName(), k_goToPtType);
  goTo->m_nodeName = "retry";
  // A transition the plan file defines out of the go-to node is never tried.
  NodeTransitConfig planCfg;
  planCfg.m_triggerCondition.m_type = TCType::NO_CHECK;
  planCfg.m_endNodeName = "elsewhere";
  NodeTransition planTransition;
  ASSERT_EQ(planTransition.init(&planCfg), QZV_OK);
  ASSERT_EQ(goTo->addTransition(&planTransition), QZV_OK);
  ParamPool pool;
  for (const char* target : {"pick", "place"}) {
    setText(*goTo, "nodeName", target);
    ASSERT_EQ(goTo->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(goTo->m_transitions.size(), 1u);
    EXPECT_EQ(goTo->m_transitions[0], &goTo->m_transition);
    ASSERT_EQ(goTo->checkTransitionConditions(pool), QZV_OK);
    ASSERT_EQ(goTo->m_firedTransition, &goTo->m_transition);
    EXPECT_EQ(goTo->m_firedTransition->config()->m_startNodeName, "retry");
    EXPECT_EQ(goTo->m_firedTransition->config()->m_endNodeName, target);
    EXPECT_EQ(goTo->m_firedTransition->execute(), QZV_OK);
    EXPECT_TRUE(goTo->m_terminated);
  }
  EXPECT_NE(planTransition.condition(), nullptr);  // unhooked, not deleted

  auto noInput = byName<CPrimitiveGoTo>(sim, "GoTo", ptConfig("GoTo", "GOTO"));
  test::clearLog();
  EXPECT_EQ(noInput->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("cannot find the parameter [nodeName]"));
  auto unset = byName<CPrimitiveGoTo>(sim, "GoTo", withTextInput("GoTo", "GOTO", "nodeName"));
  test::clearLog();
  EXPECT_EQ(unset->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("param [nodeName] has not been initialized yet"));
}

}  // namespace
}  // namespace qzv::pttest
