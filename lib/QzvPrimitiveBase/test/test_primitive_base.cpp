// The primitive base on the test arm: initialisation, entry checks (missing
// and out-of-range inputs), the elapsed time, the common state and output
// parameters, exit restoring LED and gravity compensation, the parameter
// writers, control-task activation, deceleration termination and the node's
// tool / GPIO / AI commands.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "OpsTestUtil.h"
#include "PtTestArm.h"
#include "PtTimeText.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

using test::constRef;
using test::ref;

/// A primitive whose hooks count their calls.
class Probe : public CPrimitiveBase {
public:
  Probe() { m_typeName = "PROBE"; }
  // Counts the call and leaves the primitive's time alone. The elapsed time seen in the tests
  // therefore advances through the base's termination checks, not through this hook.
  QzvSt execute(const QzvStateSet&, QzvCmdSet*) override {
    ++executes;
    return QZV_OK;
  }
  // Called by enter() after the inputs have passed their checks, so the counter shows whether an
  // entry got that far.
  QzvSt updateInputParams() override {
    ++inputReads;
    return QZV_OK;
  }
  QzvSt updateStateParams(const QzvStateSet&, QzvCmdSet*) override {
    // Compares in seconds, with cycles of one millisecond. The small slack is needed because
    // adding 0.001 repeatedly can end a hair below the product: with finishAfter at 25 the time
    // must count as having reached 0.025. A negative finishAfter never ends the primitive.
    if (finishAfter >= 0 && m_ptTime >= finishAfter * 0.001 - 1e-12) m_terminated = true;
    return QZV_OK;
  }
  int executes = 0;
  int inputReads = 0;
  int finishAfter = -1;  // cycles until the primitive decides it is done
};

// Builds a probe with two inputs both called "speed". The first has a unit and the limits 0.5 to
// 1.5, the second has no limits set here and cannot be reached by name, which shows where the base
// works by name and where it walks over all inputs.
PtConfigParams probeConfig(bool withTask = false) {
  PtConfigParams c = ptConfig("probe", "PROBE");
  ParamConfig speed = paramCfg("speed", ParamType::DOUBLE, ParamCategory::PT_INPUT);
  speed.m_unit = QzvUnit::m_s;
  // The maximum is held as a parameter value of the same type as the input; ownership passes from
  // the helper's pointer to the shared_ptr.
  speed.m_max = std::shared_ptr<ParamBase>(test::withValue(ParamType::DOUBLE, 1.5).release());
  speed.m_min = std::shared_ptr<ParamBase>(test::withValue(ParamType::DOUBLE, 0.5).release());
  c.m_inputParamConfigs.push_back(speed);
  c.m_inputParamConfigs.push_back(paramCfg("speed", ParamType::DOUBLE, ParamCategory::PT_INPUT));  // duplicate name
  // Without a task the primitive leaves the controller's tasks, mode and dithering as they are;
  // with one, entering replaces them.
  if (withTask) c.m_taskParams.push_back(postureTask());
  return c;
}

// Common ground of the primitive tests: a simulated arm and one initialised probe without tasks.
struct BaseTest : ::testing::Test {
  PtSim sim;
  // Declared after sim on purpose. Members are destroyed in reverse order, so the primitive goes
  // first, while the controller it may still have to remove its tasks from exists.
  std::unique_ptr<Probe> pt = sim.make<Probe>(probeConfig());

  // Gives both inputs a value, since enter() refuses as long as a single one is unset.
  void setSpeed(double v) {
    ASSERT_EQ(pt->setInputParamsData("speed", &v), QZV_OK);
    // The second parameter of the same name is not reached by name; fill it directly.
    ASSERT_EQ(pt->m_inputParams.params()[1]->setData(&v), QZV_OK);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the read
  // fails the result is false and the test is marked as failed.
  bool stateBool(const char* name) {
    bool b = false;
    EXPECT_EQ(pt->getStateParamsData(name, &b), QZV_OK);
    return b;
  }
};

// Covers two ways of being uninitialised: a primitive on which init was never called, and one
// whose init failed for lack of a controller. A failed init must leave the primitive unusable, so
// entering it is refused as well.
TEST_F(BaseTest, EnterRefusesAnUninitialisedPrimitive) {
  Probe raw;
  raw.m_ptName = "never";
  test::clearLog();
  EXPECT_EQ(raw.enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("primitive [never] is not initialized yet"));
  PtConfigParams noCtrl = probeConfig();
  Probe bad;
  EXPECT_EQ(bad.init(noCtrl, nullptr, &sim.led), QZV_FAULT);
  EXPECT_TRUE(test::logContains("controller pointer is NULL"));
  EXPECT_FALSE(bad.isInitialized());
  EXPECT_EQ(bad.enter(sim.states, &sim.cmds), QZV_FAULT);
}

// The check for missing values comes before the inputs are read, which is why the hook's counter
// stays at 0.
TEST_F(BaseTest, EnterNeedsEveryInputSet) {
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("param [speed] has not been initialized yet"));
  EXPECT_EQ(pt->inputReads, 0);
}

// The limits belong to the allowed range: 0.5 and 1.5 themselves pass. The message names the
// parameter, its value, the node, the limit that was broken and the unit.
TEST_F(BaseTest, InputLimitsAreInclusiveAndReportedWithUnit) {
  struct Case {
    double value;
    bool ok;
    const char* message;
  };
  // The comparison uses the full value while the message prints a shortened one. 1.5000001 is
  // therefore refused although both numbers in its message read 1.5.
  const Case cases[] = {
      {1.5, true, nullptr},
      {0.5, true, nullptr},
      {1.0, true, nullptr},
      {1.5000001, false, "[UI]The value of input parameter [speed] (data = [1.5]) in node [n1] exceeded the maximum limit [1.5]. (unit : m/s)"},
      {0.4999, false, "[UI]The value of input parameter [speed] (data = [0.4999]) in node [n1] exceeded the minimum limit [0.5]. (unit : m/s)"},
  };
  pt->m_nodeName = "n1";
  for (const Case& c : cases) {
    setSpeed(c.value);
    test::clearLog();
    // Taking the count per case shows that the inputs are read once on an accepted entry and not
    // at all on a refused one.
    const int reads = pt->inputReads;
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), c.ok ? QZV_OK : QZV_FAULT) << c.value;
    EXPECT_EQ(pt->inputReads, reads + (c.ok ? 1 : 0));
    if (c.message) {
      EXPECT_TRUE(test::logContains(c.message)) << c.message;
    }
  }
}

TEST_F(BaseTest, AValueAboveTheMaximumIsReportedAsSuchEvenWhenTheMinimumIsBrokenToo) {
  // Limits crossed over (max below min): a value beyond both names the maximum.
  PtConfigParams crossed = probeConfig();
  // With the maximum at 0.2 and the minimum still at 0.5, the value 0.3 breaks both limits. The
  // maximum is tested first and the check stops there, so a single message appears.
  crossed.m_inputParamConfigs[0].m_max = std::shared_ptr<ParamBase>(test::withValue(ParamType::DOUBLE, 0.2).release());
  pt = sim.make<Probe>(crossed);
  setSpeed(0.3);
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("exceeded the maximum limit [0.2]"));
  EXPECT_FALSE(test::logContains("exceeded the minimum limit"));
}

// Follows the time through 40 cycles with the probe set to finish after 25. Each check up to then
// adds 0.001 s, giving 0.025 s; the remaining 15 add nothing because the primitive has terminated.
TEST_F(BaseTest, ElapsedTimeAndCommonStateParameters) {
  setSpeed(1.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  pt->finishAfter = 25;
  for (int k = 0; k < 40; ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    // k counts from 0, so k = 23 is the 24th cycle with 0.024 s on the clock, the last one in
    // which "terminated" must still be false.
    if (k < 24) {
      EXPECT_NEAR(pt->getTime(), (k + 1) * 0.001, 1e-12);
      EXPECT_FALSE(stateBool("terminated"));
    }
  }
  // The time stops in the cycle the primitive terminates.
  EXPECT_TRUE(pt->m_terminated);
  EXPECT_TRUE(stateBool("terminated"));
  EXPECT_NEAR(pt->getTime(), 0.025, 1e-12);
  double reported = 0.0;
  ASSERT_EQ(pt->getStateParamsData("timePeriod", &reported), QZV_OK);
  // Exact equality is right here: the state parameter holds the very number getTime() returns,
  // with no calculation in between.
  EXPECT_EQ(reported, pt->getTime());
  std::string path, time, counter;
  pt->m_nodeName = "approach";
  pt->m_loopCounter = 3;
  // For a single primitive the path is its node name. The time comes as text with three decimals
  // and the loop count as plain digits.
  ASSERT_EQ(pt->getActivePtPath(path, time, counter), QZV_OK);
  EXPECT_EQ(path, "approach");
  EXPECT_EQ(time, "0.025");
  EXPECT_EQ(counter, "3");
  // A new entry starts again from zero.
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->getTime(), 0.0);
  EXPECT_FALSE(pt->m_terminated);
}

TEST_F(BaseTest, MissingCommonParameterFailsTheTerminationCheck) {
  PtConfigParams bare = probeConfig();
  // "timePeriod" is the second state that ptConfig sets up, hence the offset of 1. Reordering the
  // states there would make this remove a different one.
  bare.m_stateParamConfigs.erase(bare.m_stateParamConfigs.begin() + 1);  // no "timePeriod"
  auto p = sim.make<Probe>(bare);
  test::clearLog();
  // The check writes the common states by name in each cycle, so a configuration lacking one of
  // them turns the whole check into a fault.
  EXPECT_EQ(p->checkTermination(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("cannot find the parameter [timePeriod]"));
}

// Leaving a primitive publishes the TCP pose and hands the arm back with the LED at Normal and
// full gravity compensation. The second half shows that restoring does not depend on the pose
// having been written.
TEST_F(BaseTest, ExitWritesTheTcpPoseAndRestoresLedAndGravityCompensation) {
  setSpeed(1.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // LED and compensation are first moved away from their normal values; otherwise the checks after
  // the exit would pass without anything having been restored.
  sim.led.m_ledStatus = static_cast<int32_t>(LEDStatus::Error);
  ASSERT_EQ(sim.ctl.setGravityCompensationScale(Eigen::VectorXd::Constant(7, 0.3)), QZV_OK);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
  EXPECT_EQ(sim.ledStatus(), static_cast<int32_t>(LEDStatus::Normal));
  EXPECT_EQ(sim.ctl.m_gravityCompScale, Eigen::VectorXd::Ones(7));
  QzvCoordinate out;
  ASSERT_EQ(pt->m_outputParams.getData("tcpPoseOut", &out), QZV_OK);
  EXPECT_EQ(out.coordType, CoordinateType::WORLD);
  EXPECT_EQ(out.coordRef, "WORLD_ORIGIN");
  EXPECT_TRUE(out.frame.m_pos.isApprox(sim.ctl.getDynamics()->m_tcpPose.m_pos));
  EXPECT_TRUE(out.frame.m_rot.isApprox(sim.ctl.getDynamics()->m_tcpPose.m_rot));
  // Guards the comparison above: two zero positions would match too, so the arm has to stand
  // clearly away from the origin.
  EXPECT_GT(out.frame.m_pos.norm(), 0.1);

  // Without "tcpPoseOut" the exit fails, yet LED and compensation are still restored.
  PtConfigParams noOut = probeConfig();
  noOut.m_outputParamConfigs.clear();
  auto p = sim.make<Probe>(noOut);
  sim.led.m_ledStatus = static_cast<int32_t>(LEDStatus::Error);
  ASSERT_EQ(sim.ctl.setGravityCompensationScale(Eigen::VectorXd::Constant(7, 0.3)), QZV_OK);
  // The missing output is still reported as a fault, but after the LED and the compensation scale
  // have been put right.
  EXPECT_EQ(p->exit(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_EQ(sim.ledStatus(), static_cast<int32_t>(LEDStatus::Normal));
  EXPECT_EQ(sim.ctl.m_gravityCompScale, Eigen::VectorXd::Ones(7));
  EXPECT_TRUE(p->m_terminated);
}

// The three writers find their parameter by exact name and fill the first match. The duplicate
// "speed" therefore stays without data after a successful write.
TEST_F(BaseTest, WritersTakeTheFirstExactNameOnly) {
  const double v = 0.7;
  ASSERT_EQ(pt->setInputParamsData("speed", &v), QZV_OK);
  EXPECT_TRUE(pt->m_inputParams.params()[0]->m_hasData);
  EXPECT_FALSE(pt->m_inputParams.params()[1]->m_hasData);
  struct Case {
    const char* name;
    int set;  // 0 input, 1 state, 2 output
    const char* writer;
  };
  // Wrong case in each of the three sets, and an empty name. The empty name is treated like any
  // other unknown name.
  const Case cases[] = {{"Speed", 0, "setInputParamsData"}, {"TERMINATED", 1, "setStateData"},
                        {"tcpposeout", 2, "setOutputData"}, {"", 1, "setStateData"}};
  for (const Case& c : cases) {
    test::clearLog();
    const QzvSt st = c.set == 0 ? pt->setInputParamsData(c.name, &v)
                     : c.set == 1 ? pt->setStateData(c.name, &v)
                                  : pt->setOutputData(c.name, &v);
    EXPECT_EQ(st, QZV_FAULT);
    EXPECT_TRUE(test::logContains(std::string("cannot find the parameter [") + c.name + "]")) << c.name;
    // The log entry carries the name of the writer that was called, so a failed write can be
    // traced to the set it was meant for.
    EXPECT_TRUE(test::logContains(std::string("Function         : ") + c.writer)) << c.writer;
  }
  // A value the parameter refuses (no value given).
  test::clearLog();
  EXPECT_EQ(pt->setStateData("terminated", nullptr), QZV_FAULT);
  EXPECT_TRUE(test::logContains("failed to set data for parameter [terminated]"));
  EXPECT_EQ(pt->resetCounter(), QZV_OK);
  EXPECT_EQ(pt->m_loopCounter, 0);
}

// Entering a primitive with tasks hands the controller its tasks, mode and dithering. The test
// then lets a second primitive take over and be destroyed, and ends with one that has no tasks and
// must not disturb what is active.
TEST_F(BaseTest, TasksAreActivatedOnEntryAndAPrimitiveWithoutTasksKeepsThem) {
  PtConfigParams withTask = probeConfig(true);
  withTask.m_ditheringSineAmplitude = Eigen::VectorXd::Constant(7, 0.2);
  withTask.m_ditheringSineFrequency = Eigen::VectorXd::Constant(7, 3.0);
  auto owner = sim.make<Probe>(withTask);
  ASSERT_EQ(owner->m_tasks.size(), 1u);
  EXPECT_EQ(owner->getControlTask("PostureControl"), owner->m_tasks[0]);
  EXPECT_EQ(owner->getControlTask("postureControl"), nullptr);
  double v = 1.0;
  // setSpeed works on the fixture's own probe, so the inputs of this one are filled by hand, the
  // second through its index.
  ASSERT_EQ(owner->setInputParamsData("speed", &v), QZV_OK);
  ASSERT_EQ(owner->m_inputParams.params()[1]->setData(&v), QZV_OK);
  // A time other than 0 makes it visible that entering restarts the dithering from its beginning.
  sim.ctl.m_dithering.m_time = 5.0;
  ASSERT_EQ(owner->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(sim.ctl.activeTasks().size(), 1u);
  EXPECT_EQ(sim.ctl.activeTasks()[0], owner->m_tasks[0]);
  EXPECT_EQ(sim.ctl.m_ctrlModeAll, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
  EXPECT_EQ(sim.ctl.m_dithering.m_amplitude, withTask.m_ditheringSineAmplitude);
  EXPECT_EQ(sim.ctl.m_dithering.m_time, 0.0);

  // Destroying a primitive whose tasks are active takes them out of the controller.
  {
    // This one takes over the controller from owner. At the end of the block it is destroyed while
    // its task is active, and the controller must not be left with a pointer to it.
    auto other = sim.make<Probe>(probeConfig(true));
    ASSERT_EQ(other->setInputParamsData("speed", &v), QZV_OK);
    ASSERT_EQ(other->m_inputParams.params()[1]->setData(&v), QZV_OK);
    ASSERT_EQ(other->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(sim.ctl.activeTasks()[0], other->m_tasks[0]);
  }
  EXPECT_TRUE(sim.ctl.activeTasks().empty());
  // Entered again so that there is an active task for the next step to leave alone.
  ASSERT_EQ(owner->enter(sim.states, &sim.cmds), QZV_OK);

  // The probe without tasks changes nothing in the controller.
  setSpeed(1.0);
  // A mode the controller would visibly take on if a primitive without tasks applied its own; the
  // mode stays at open-loop torque.
  pt->m_ctrlMode = QzvCtrlModeCmd::CMD_CTRL_HOLD;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.ctl.activeTasks()[0], owner->m_tasks[0]);
  EXPECT_EQ(sim.ctl.m_ctrlModeAll, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
  EXPECT_EQ(sim.ctl.m_dithering.m_amplitude, withTask.m_ditheringSineAmplitude);
}

// The amplitude has 6 entries for an arm of 7 joints. The size is checked before any task is
// handed over, so a refused entry leaves the controller without active tasks.
TEST_F(BaseTest, ADitheringOfTheWrongSizeIsRefusedWithoutTouchingTheController) {
  PtConfigParams c = probeConfig(true);
  c.m_ditheringSineAmplitude = Eigen::VectorXd::Zero(6);
  auto p = sim.make<Probe>(c);
  double v = 1.0;
  ASSERT_EQ(p->setInputParamsData("speed", &v), QZV_OK);
  ASSERT_EQ(p->m_inputParams.params()[1]->setData(&v), QZV_OK);
  test::clearLog();
  EXPECT_EQ(p->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("dithering sine amplitude size 6 is not equal to arm dofs"));
  EXPECT_TRUE(sim.ctl.activeTasks().empty());
}

// The base's deceleration ends once every joint has stayed below the arm's rest speed
// (0.035 rad/s) for the standstill rule's count of arm states; its time runs on until then.
TEST_F(BaseTest, DecelerationEndsOnceEveryJointHasStayedSlowerThanTheRestSpeed) {
  setSpeed(1.0);
  struct Case {
    double vel;
    bool rest;
  };
  // The values sit on both sides of the limit. 0.035 itself counts as moving, the sign does not
  // matter, and NAN counts as moving because it is never below anything.
  const Case cases[] = {{0.0, true}, {0.0349, true}, {0.035, false}, {-0.036, false}, {NAN, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(pt->decelEnter(sim.states, &sim.cmds), QZV_OK);
    // Starts the count of still readings afresh, so a case cannot profit from those gathered by
    // the one before it.
    pt->resetDecelRest();
    const double before = pt->getTime();
    for (int k = 1; k <= JointRestWatch::k_readings; ++k) {
      // The servo cycle advances with each pass, so each reading is a new arm state.
      ++sim.io.sensor.servo_cycle;
      sim.io.sensor.joint_velocities = Eigen::VectorXd::Zero(7);
      // One joint is enough to keep the arm from being at rest; the other six stand still
      // throughout.
      sim.io.sensor.joint_velocities[4] = c.vel;
      ASSERT_EQ(pt->decelCheckTermination(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->m_terminated, c.rest && k == JointRestWatch::k_readings) << c.vel << " state " << k;
    }
    // The check that ends the deceleration adds no time. Over 20 readings an arm at rest gains 19
    // x 0.001 = 0.019 s, a moving one the full 0.020 s.
    EXPECT_NEAR(pt->getTime() - before, (JointRestWatch::k_readings - (c.rest ? 1 : 0)) * 0.001, 1e-12) << c.vel;
  }
}

// The standstill rule over the readings: at rest once every joint has stayed below the rest
// speed (0.035 rad/s) for 20 readings in a row; a moving reading, or one that is no number, starts it again.
TEST(JointRestWatch, RestIsTwentyStillReadingsInARow) {
  struct Case {
    const char* name;
    std::vector<double> speeds;  // joint 3's speed per reading, the other joints at 0
    bool rest;                   // at rest after the last reading
  };
  // Appends n equal readings to a sequence and returns it. Calls are nested from the inside out:
  // 30 still readings, then one at 0.5, then 19 still ones make a sequence of 50.
  auto repeat = [](std::vector<double> head, double v, int n) {
    head.insert(head.end(), static_cast<std::size_t>(n), v);
    return head;
  };
  // The sequences beginning with 30 still readings have already reached rest when the moving one
  // comes. They show that rest is lost again and that another full 20 readings are needed, so 19
  // are not enough.
  const Case cases[] = {
      {"one still reading", {0.0}, false},
      {"19 still readings", repeat({}, 0.0, 19), false},
      {"20 still readings", repeat({}, 0.0, 20), true},
      {"just below the standstill speed", repeat({}, -0.0349, 20), true},
      {"at the standstill speed", repeat({}, 0.035, 40), false},
      {"one quiet reading on a moving arm", {0.5, 0.5, 0.0, 0.5}, false},
      {"a moving reading starts the count again", repeat(repeat({}, 0.0, 19), 0.5, 1), false},
      {"19 after a moving reading", repeat(repeat(repeat({}, 0.0, 30), 0.5, 1), 0.0, 19), false},
      {"20 after a moving reading", repeat(repeat(repeat({}, 0.0, 30), 0.5, 1), 0.0, 20), true},
      {"a reading that is no number is moving", repeat(repeat({}, 0.0, 30), NAN, 1), false},
      {"19 after a reading that is no number", repeat(repeat(repeat({}, 0.0, 30), NAN, 1), 0.0, 19), false},
      {"an infinite reading is moving", repeat(repeat({}, 0.0, 30), INFINITY, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new watch for each case, since the count lives in the object.
    JointRestWatch watch;
    QzvSensorData sensor;
    sensor.joint_velocities = Eigen::VectorXd::Zero(7);
    bool rest = false;
    for (double v : c.speeds) {
      sensor.joint_velocities[3] = v;
      rest = watch.update(sensor);
    }
    EXPECT_EQ(rest, c.rest);
    // atRest() repeats the last verdict without taking a reading, so it must agree with what
    // update() returned.
    EXPECT_EQ(watch.atRest(), c.rest);
  }
  // No joints: every reading is still.
  JointRestWatch none;
  QzvSensorData empty;
  // With no joint to move, the answer still turns true only at the 20th reading; an empty sensor
  // record does not shorten the wait.
  for (int i = 0; i < JointRestWatch::k_readings; ++i) EXPECT_EQ(none.update(empty), i + 1 == JointRestWatch::k_readings);
  none.reset();
  EXPECT_FALSE(none.atRest());
}

// Fixes what a primitive gets when it overrides nothing: preloading succeeds, there is no
// deceleration primitive, and setting a parameter set is refused with a request to override it.
TEST_F(BaseTest, BaseHooksAndTheDecelerationPrimitiveRule) {
  EXPECT_EQ(pt->preloadTraj(), QZV_OK);
  EXPECT_EQ(pt->getDecelPt(), nullptr);
  test::clearLog();
  EXPECT_EQ(pt->setPrimitiveParameterSet(PtParamsSet()), QZV_FAULT);
  EXPECT_TRUE(test::logContains("did not implement this function in base class. Please override this function in child class"));

  // Names a deceleration primitive without providing its own exitToDecel. The base cannot make
  // that switch, so it refuses; without a deceleration primitive the same call succeeds and simply
  // terminates the primitive.
  class WithDecel : public Probe {
  public:
    CPrimitiveBase* getDecelPt() override { return this; }
  };
  auto d = sim.make<WithDecel>(probeConfig());
  test::clearLog();
  EXPECT_EQ(d->exitToDecel(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("did not implement this function in base class"));
  EXPECT_EQ(pt->exitToDecel(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
}

/// Node commands over a plan pool: a plan variable "go" triggers them.
struct CommandTest : BaseTest {
  // Declared ahead of the two variables below, whose initialisers already use it; members are
  // initialised in the order of their declaration.
  test::PlanFixture plan;
  ParamBase* go = plan.addVar(ParamType::INT, "go", "0");
  ParamBase* value = plan.addVar(ParamType::DOUBLE, "value", "2.5");
  QzvMultiDeviceParamSet tools;
  ParamSet gpio;
  ParamSet ai;
  // Keeps the commands alive after they are registered, because the primitive is given plain
  // pointers to them.
  std::vector<std::unique_ptr<PtCmdConfig>> configs;

  CommandTest() {
    // Tool parameters are grouped by device, while GPIO and AI parameters each sit in one flat
    // set. That is why the GPIO and AI commands of these tests carry an empty device name.
    EXPECT_EQ(tools.registerDevice("gripper", {paramCfg("width", ParamType::DOUBLE, ParamCategory::TOOL_CMD)}), QZV_OK);
    EXPECT_EQ(gpio.addParams(ParamType::DOUBLE, "out1"), QZV_OK);
    EXPECT_EQ(ai.addParams(ParamType::DOUBLE, "objSize"), QZV_OK);
    EXPECT_EQ(ai.addParams(ParamType::INT, "timeIndex"), QZV_OK);
  }
  // Builds a command that fires while plan variable "go" equals 1 and then copies plan variable
  // "value" to the target. A one-time command does so once per entry, any other in each cycle in
  // which the condition holds.
  const PtCmdConfig* command(const std::string& device, const std::string& target, bool oneTime) {
    auto c = std::make_unique<PtCmdConfig>();
    c->m_deviceName = device;
    c->m_oneTimeOnly = oneTime;
    c->m_triggerCondition.m_type = TCType::EQUAL;
    c->m_triggerCondition.m_params.first = test::planRef(ParamType::INT, "go");
    c->m_triggerCondition.m_params.second = constRef(ParamType::INT, "1");
    ParamConfigPair a;
    a.first = ref(ParamCategory::TOOL_CMD, ParamType::DOUBLE, target, device);
    a.second = test::planRef(ParamType::DOUBLE, "value");
    c->m_paramAssignments.push_back(a);
    configs.push_back(std::move(c));
    return configs.back().get();
  }
  // The status is ignored on purpose: as long as nothing has been written the result stays 0.0,
  // which the tests read as no command so far.
  double toolWidth() {
    double w = 0.0;
    (void)tools.getData("gripper", "width", &w);
    return w;
  }
  // One cycle of all three command kinds. It stops at the first fault, so a failing tool command
  // keeps the GPIO and AI commands from running.
  QzvSt cycle() {
    QzvSt st = pt->getPtToolCmds(sim.states, plan.pool, &tools);
    if (st == QZV_OK) st = pt->getPtGPIOCmds(sim.states, plan.pool, &gpio);
    if (st == QZV_OK) st = pt->getPtAICmds(sim.states, plan.pool, &ai);
    return st;
  }
};

// Traces one value through three cycles. With "go" at 0 nothing is written; with "go" at 1 the
// tool, GPIO and AI targets take 2.5; after the source changes to 4.0 the repeating GPIO command
// follows while the one-time tool command stays at 2.5.
TEST_F(CommandTest, OneTimeCommandsWriteOncePerEntryRepeatingOnesEveryCycle) {
  ASSERT_EQ(pt->addToolCommand(command("gripper", "width", true)), QZV_OK);
  ASSERT_EQ(pt->addGPIOCommand(command("", "out1", false)), QZV_OK);
  ASSERT_EQ(pt->addAICommand(command("", "objSize", false)), QZV_OK);
  setSpeed(1.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(cycle(), QZV_OK);
  EXPECT_EQ(toolWidth(), 0.0);  // condition does not hold yet
  int one = 1;
  ASSERT_EQ(go->setData(&one), QZV_OK);
  // A recognisable cycle number: writing AI commands also stores the servo cycle in "timeIndex",
  // which is checked below.
  sim.io.sensor.servo_cycle = 4321;
  ASSERT_EQ(cycle(), QZV_OK);
  EXPECT_EQ(toolWidth(), 2.5);
  EXPECT_EQ(test::valueOf<double>(*gpio.getParams("out1")), 2.5);
  EXPECT_EQ(test::valueOf<double>(*ai.getParams("objSize")), 2.5);
  EXPECT_EQ(test::valueOf<int>(*ai.getParams("timeIndex")), 4321);
  const double next = 4.0;
  ASSERT_EQ(value->setData(&next), QZV_OK);
  ASSERT_EQ(cycle(), QZV_OK);
  EXPECT_EQ(toolWidth(), 2.5);  // one-time: not again
  EXPECT_EQ(test::valueOf<double>(*gpio.getParams("out1")), 4.0);
  // A new entry arms the one-time command again.
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // "go" is still 1, so the re-armed command fires at once and brings the width to 4.0.
  ASSERT_EQ(cycle(), QZV_OK);
  EXPECT_EQ(toolWidth(), 4.0);
  // Null GPIO / AI sets are no-ops.
  EXPECT_EQ(pt->getPtGPIOCmds(sim.states, plan.pool, nullptr), QZV_OK);
  EXPECT_EQ(pt->getPtAICmds(sim.states, plan.pool, nullptr), QZV_OK);
  pt->resetToolCommandList();
  EXPECT_TRUE(pt->m_toolCmdTriggers.empty());
}

// A missing device, source or target is noticed when the commands run, not when they are added. A
// condition that cannot be built and a null command are refused by the add call itself.
TEST_F(CommandTest, MissingSourcesTargetsAndBadConditionsAreRefused) {
  int one = 1;
  ASSERT_EQ(go->setData(&one), QZV_OK);
  const PtCmdConfig* noTool = command("vacuum", "width", false);
  ASSERT_EQ(pt->addToolCommand(noTool), QZV_OK);
  test::clearLog();
  EXPECT_EQ(pt->getPtToolCmds(sim.states, plan.pool, &tools), QZV_FAULT);
  // Drops the failing command; otherwise it would be tried again with each later tool cycle.
  pt->resetToolCommandList();
  // Casting away const is allowed here because command() created the object as non-const. It lets
  // the test alter a single field of an otherwise valid command.
  PtCmdConfig* missingSrc = const_cast<PtCmdConfig*>(command("", "out1", false));
  missingSrc->m_paramAssignments[0].second = test::planRef(ParamType::DOUBLE, "nothing");
  ASSERT_EQ(pt->addGPIOCommand(missingSrc), QZV_OK);
  test::clearLog();
  EXPECT_EQ(pt->getPtGPIOCmds(sim.states, plan.pool, &gpio), QZV_FAULT);
  // The message names the target "out1" whose source is missing, not the name "nothing" that was
  // searched for.
  EXPECT_TRUE(test::logContains("cannot find the source parameters [out1]"));
  pt->resetGPIOCommandList();
  ASSERT_EQ(pt->addGPIOCommand(command("", "out9", false)), QZV_OK);
  test::clearLog();
  EXPECT_EQ(pt->getPtGPIOCmds(sim.states, plan.pool, &gpio), QZV_FAULT);
  EXPECT_TRUE(test::logContains("cannot find the parameter [out9]"));

  PtCmdConfig* unknown = const_cast<PtCmdConfig*>(command("", "out1", false));
  unknown->m_triggerCondition.m_type = TCType::UNKNOWN;
  const std::size_t before = pt->m_aiCmdTriggers.size();
  test::clearLog();
  EXPECT_EQ(pt->addAICommand(unknown), QZV_FAULT);
  EXPECT_TRUE(test::logContains("failed to create the trigger condition [UNKNOWN]"));
  // A refused command must not leave a half-built trigger behind, so the list keeps its length.
  EXPECT_EQ(pt->m_aiCmdTriggers.size(), before);
  EXPECT_EQ(pt->addAICommand(nullptr), QZV_FAULT);
}

// Assignments are resolved through the parameter pool, which therefore has to be set first. An
// empty list needs no look-up and is accepted without a pool.
TEST_F(CommandTest, NodeAssignmentsNeedThePool) {
  ParamConfigPair pair;
  pair.first = ref(ParamCategory::PT_INPUT, ParamType::DOUBLE, "speed", "n1");
  pair.second = test::planRef(ParamType::DOUBLE, "value");
  pt->m_nodeName = "n1";
  test::clearLog();
  EXPECT_EQ(pt->initParamAssignment({pair}), QZV_FAULT);
  EXPECT_TRUE(test::logContains("param_pool is null in primitive [n1]"));
  EXPECT_EQ(pt->initParamAssignment({}), QZV_OK);
  // The pool finds input sets by node name, so "n1" here must equal the module name in the pair's
  // target.
  plan.pool.m_ptInputParams["n1"] = &pt->m_inputParams;
  pt->setParamPool(&plan.pool);
  ASSERT_EQ(pt->initParamAssignment({pair}), QZV_OK);
  ASSERT_EQ(pt->executeParameterAssignment(), QZV_OK);
  // 2.5 lies above the input's maximum of 1.5 and is still stored. The limits are applied by
  // enter() and not by the assignment.
  EXPECT_EQ(test::valueOf<double>(*pt->m_inputParams.params()[0]), 2.5);
}

TEST(PrimitiveBaseDeathTest, ANullPoolIsAProgrammingError) {
  // The threadsafe style runs the test program anew for the dying statement instead of going on
  // from a fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Probe p;
  // The empty pattern accepts whatever is printed; what counts is that the process ends.
  EXPECT_DEATH(p.setParamPool(nullptr), "");
}

}  // namespace
}  // namespace qzv::pttest

// The node-time and loop-count texts of the active path agree with the general formatter on every value,
// including values next to a half thousandth, negative zero and what is not a number.
TEST(PtTimeText, WritesWhatTheFormatterWrites) {
  // 0.0625 and 1.0625 are exact in binary and lie precisely halfway between two thousandths, so
  // the rounding of ties is tested. Small negative values such as -0.0001 round to zero and test
  // how the sign is written.
  std::vector<double> values = {0.0,     -0.0,     0.001,    0.0005,  0.0625,  0.0015,   1.0625, 2.5,
                                -0.0001, -0.0625,  -1.2345,  999.9995, 12.3456, 123456.7, 1.0e6,  2.0e9,
                                1e-300,  -1e-300,  0.0004999, 0.9999,  std::nan(""), INFINITY, -INFINITY};
  // The fixed seed gives the same numbers in each run, so a mismatch can be reproduced.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-100.0, 2000.0);
  for (int i = 0; i < 20000; ++i) values.push_back(u(rng));
  for (int k = 0; k < 5000; ++k) values.push_back(k * 0.001);  // times as a cycle counts them
  double acc = 0.0;
  // Adding 0.001 over and over drifts slightly from k * 0.001, so these are different doubles from
  // the ones above.
  for (int k = 0; k < 5000; ++k) values.push_back(acc += 0.001);  // and as a sum of periods
  for (double v : values) {
    // Starting from "x" shows that the text is appended and that what was already in the string is
    // kept.
    std::string out = "x";
    qzv::appendTimeText(out, v);
    std::string want = "x";
    fmt::format_to(std::back_inserter(want), "{:.3f}", v);
    EXPECT_EQ(out, want) << v;
  }
  // INT32_MIN is the delicate one: its positive counterpart does not fit into 32 bits, so the
  // digits cannot be found by simply negating it in that type.
  for (std::int32_t n : {0, 1, -1, 12345, INT32_MAX, INT32_MIN}) {
    std::string out = "x";
    qzv::appendCountText(out, n);
    EXPECT_EQ(out.substr(1), std::to_string(n));
  }
}
