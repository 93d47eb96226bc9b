// The robot interface contract: device set-up with nothing configured, the
// confirmation pulses, the external confirm input, the safety check and the
// payload-overload detection.
#include <gtest/gtest.h>

#include <cmath>

#include "RobotTestUtil.h"

namespace qzv {
namespace {

using robottest::BareRobot;
using robottest::FakeMotionBar;

// An arm without accessories is a valid set-up: init succeeds, leaves the device holders empty and
// logs each absence, so that a forgotten entry in the configuration can be found.
TEST(RobotInterfaceInit, NothingConfiguredCreatesNothingAndSays) {
  const QzvRobotData d = robottest::armData();
  LogCapture log;
  BareRobot r;
  ASSERT_EQ(r.init(d), QZV_OK);
  EXPECT_TRUE(log.contains("did not specify any tool"));
  EXPECT_TRUE(log.contains("did not specify any motion bar"));
  EXPECT_TRUE(log.contains("did not specify any external interface"));
  EXPECT_TRUE(r.m_tools.empty() && r.m_gpios.empty() && !r.m_motionBar && !r.m_externalInterface);
  // The velocity filters are sized by init whatever devices exist; the safety check relies on
  // that.
  EXPECT_EQ(r.m_jntVelFiltered.size(), 7);
  EXPECT_EQ(r.m_tcpSpeedFiltered.size(), 2);
}

// Each case changes one device entry in otherwise good data, so the failure can come from nowhere
// else. The expected message names the type that could not be created.
TEST(RobotInterfaceInit, DevicesThatCannotBeCreatedFailInit) {
  struct Case {
    const char* what;
    std::function<void(QzvRobotData&)> configure;
    const char* message;
  };
  const Case cases[] = {
      {"tool", [](QzvRobotData& d) { d.tools.push_back(test::toolParams("grip", 1.0)); d.tools.back().m_toolType = "TOOL_BANANA"; },
       "did not implement the device control interface for [TOOL_BANANA]"},
      {"gpio", [](QzvRobotData& d) { d.gpios.emplace_back(); d.gpios.back().enable = true; d.gpios.back().type = "GPIO_X"; },
       "did not implement the io device control interface for [GPIO_X]"},
      {"motion bar", [](QzvRobotData& d) { d.motion_bar.type = 3; }, "motion bar [ZarnikMotionBar] is not available"},
      {"external interface", [](QzvRobotData& d) { d.external_interface.enabled = true; d.external_interface.interfaceType = 2; },
       "did not implement the external interface [Ethernet]"},
  };
  // Data, log and robot are new in each round, so neither a device nor a message from an earlier
  // case can satisfy a later one.
  for (const Case& c : cases) {
    QzvRobotData d = robottest::armData();
    c.configure(d);
    LogCapture log;
    BareRobot r;
    // Accepts any error code; the log line is what tells the cases apart.
    EXPECT_NE(r.init(d), QZV_OK) << c.what;
    EXPECT_TRUE(log.contains(c.message)) << c.what << ": " << log.text();
  }
  // A disabled IO device and an unknown motion bar type are no failure.
  QzvRobotData d = robottest::armData();
  d.gpios.emplace_back();
  // The entry is not enabled, so its type is not looked up, although the same name fails init in
  // the table above.
  d.gpios.back().type = "GPIO_X";
  // Type 1 is reported and skipped, while type 3 in the table above names a known bar that cannot
  // be made and fails init.
  d.motion_bar.type = 1;
  LogCapture log;
  BareRobot r;
  EXPECT_EQ(r.init(d), QZV_OK);
  EXPECT_TRUE(log.contains("motion bar type is unknown"));
  BareRobot noData;
  // This robot was never given its data through init, and initTool must answer with a fault
  // instead of reading it.
  EXPECT_EQ(noData.initTool(), QZV_FAULT);
}

TEST(ConfirmationPulses, EachConfirmationLastsSixteenCycles) {
  BareRobot r;
  r.setEStopConfirmed();
  int confirmed = 0;
  // Runs well past the end of the pulse, so the count of 16 also shows that it does not start
  // again by itself. The pulse begins as 0xFFFF, a word with sixteen bits set, and lasts as many
  // cycles.
  for (int k = 0; k < 40; ++k) confirmed += r.consumeEStopPulse() ? 1 : 0;
  EXPECT_EQ(confirmed, 16);
  r.setModeSwitchConfirmed();
  EXPECT_EQ(r.modeSwitchPulse(), 0xFFFF);
}

TEST(ExternalConfirm, ANonZeroByteHeldTwentyCyclesConfirmsOnce) {
  BareRobot r;
  // The change itself does not count towards the twenty cycles. With the 19 calls of the loop and
  // the one after it, confirmation comes on the 21st call with this value.
  r.stepExternalConfirm(1);  // 0 -> 1
  for (int k = 0; k < 19; ++k) r.stepExternalConfirm(1);
  EXPECT_EQ(r.eStopPulse(), 0) << "19 cycles are not enough";
  r.stepExternalConfirm(1);
  EXPECT_EQ(r.eStopPulse(), 0xFFFF);
  // Clears the pulse so that a second confirmation would be visible in the next check.
  r.clearEStopConfirmed();
  for (int k = 0; k < 100; ++k) r.stepExternalConfirm(1);
  EXPECT_EQ(r.eStopPulse(), 0) << "a held value confirms once";
  // Zero held for longer than twenty cycles confirms nothing, so releasing the input is harmless
  // and merely ends the held value.
  for (int k = 0; k < 100; ++k) r.stepExternalConfirm(0);  // 1 -> 0
  EXPECT_EQ(r.eStopPulse(), 0);
}

TEST(Eccentricity, CorrectionOfTheSineFit) {
  const SineFitParams p(0.01, 0.5, 0.002);
  // The correction is the negative of the fitted error: the amplitude 0.01 times the sine of angle
  // plus phase, 1.0 + 0.5, plus the constant 0.002. Default parameters give zero, so an arm
  // without a fit is left uncorrected.
  EXPECT_DOUBLE_EQ(RobotInterface::getEccentricityCorrection(p, 1.0), -0.01 * std::sin(1.5) - 0.002);
  EXPECT_DOUBLE_EQ(RobotInterface::getEccentricityCorrection(SineFitParams(), 2.0), 0.0);
}

// Starts each test from a state that passes the check: desired positions equal the measured ones,
// and every joint has a mode. A test then spoils one value at a time.
struct SafetyFixture : ::testing::Test {
  QzvRobotData d = robottest::armData();
  BareRobot r;
  QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
  QzvActuatorData a;
  QzvObvStateData obv = ctrltest::obvState();
  void SetUp() override {
    // Set before init, so that the robot starts with this limit.
    d.auto_tcp_speed_limit = 0.25;
    ASSERT_EQ(r.init(d), QZV_OK);
    a.ctrl_modes.assign(7, QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE);
    a.desired_joint_positions = s.joint_positions;
  }
  // Reads the fixture's current members at each call, so changes to s, a and obv take effect in
  // the next check of the same robot r.
  bool check(SystemState st = SystemState::STOPPED_AUTO) { return r.runSafetyCheck(s, a, obv, st); }
};

TEST_F(SafetyFixture, TcpSpeedIsComparedAtTenthOfAMillimetrePerSecond) {
  // 0.25004 m/s is 250.04 mm/s and rounds to 250.0, equal to the limit and allowed. 0.25006 rounds
  // to 250.1 and is refused. The repeats show the filter does not drift over the limit.
  obv.tcp_vel << 0.25004, 0.0, 0.0, 0.0, 0.0, 0.0;
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(check()) << k;
  obv.tcp_vel << 0.0, 0.25006, 0.0, 0.0, 0.0, 0.0;
  // The check filters the speed, so a robot that has already run cycles would mix the old value
  // in. A new one sees the new speed alone.
  BareRobot fresh;
  ASSERT_EQ(fresh.init(d), QZV_OK);
  LogCapture log;
  EXPECT_FALSE(fresh.runSafetyCheck(s, a, obv, SystemState::STOPPED_AUTO));
  EXPECT_TRUE(log.contains("[UI]tcp velocity 250.10 (mm/s) exceeded max velocity limit 250.00 (mm/s).")) << log.text();
  // In FAULT nothing but the filters runs.
  BareRobot faulted;
  ASSERT_EQ(faulted.init(d), QZV_OK);
  obv.tcp_vel << 5.0, 0.0, 0.0, 9.0, 0.0, 0.0;
  EXPECT_TRUE(faulted.runSafetyCheck(s, a, obv, SystemState::FAULT));
}

TEST_F(SafetyFixture, JointLimitsAndTheirExemptions) {
  // Manual states use the manual set.
  d.manual_joint_speed_limits[2] = 0.5;
  // 0.6 rad/s is 34.38 degrees per second, above the manual limit of 0.5 rad/s or 28.65. The same
  // speed passes in the automatic state, which shows that the system state picks the set of
  // limits.
  s.joint_velocities[2] = 0.6;
  EXPECT_TRUE(check(SystemState::STOPPED_AUTO));
  {
    // A new robot for each part keeps filter values from the part before out of the result.
    BareRobot m;
    ASSERT_EQ(m.init(d), QZV_OK);
    LogCapture log;
    EXPECT_FALSE(m.runSafetyCheck(s, a, obv, SystemState::STOPPED_MANUAL));
    EXPECT_TRUE(log.contains("A3, vel= 34.38 (deg/s) exceeded max joint velocity = 28.65 (deg/s)")) << log.text();
  }
  // Back to rest, so that the torque is the one value out of range in the next part.
  s.joint_velocities[2] = 0.0;
  // Torque above the link's maximum; a decelerating joint is exempt.
  s.joint_torques[4] = 90.0;
  {
    BareRobot m;
    ASSERT_EQ(m.init(d), QZV_OK);
    LogCapture log;
    EXPECT_FALSE(m.runSafetyCheck(s, a, obv, SystemState::STOPPED_AUTO));
    EXPECT_TRUE(log.contains("A5, torque= 90.00 (N-m) exceeded max joint torque = 80.00 (N-m)")) << log.text();
  }
  // The torque stays at 90, above the maximum of 80; the mode alone makes the check pass. A
  // braking joint may need more torque than normal motion.
  a.ctrl_modes[4] = QzvCtrlModeCmd::CMD_CTRL_DECELERATION;
  {
    BareRobot m;
    ASSERT_EQ(m.init(d), QZV_OK);
    EXPECT_TRUE(m.runSafetyCheck(s, a, obv, SystemState::STOPPED_AUTO));
    // ... but still cross-checked while running.
    s.motor_positions[4] += 0.04;
    // The motor position is now 0.04 rad, or 2.29 degrees, away from the link position, above the
    // 1.8 allowed. The deceleration mode lifts the torque limit but not this comparison of the two
    // encoders.
    s.hw_status = QzvRobotHWStatus::Running;
    LogCapture log;
    EXPECT_FALSE(m.runSafetyCheck(s, a, obv, SystemState::STOPPED_AUTO));
    EXPECT_TRUE(log.contains("A5, link encoder pos = ")) << log.text();
    EXPECT_TRUE(log.contains("reached max cross-check error = 1.800000 (deg) ")) << log.text();
  }
}

TEST_F(SafetyFixture, PositionTrackingErrorWhileRunning) {
  s.hw_status = QzvRobotHWStatus::Running;
  // The tracking limit depends on the mode: 3 degrees for this one and 10 for CMD_CTRL_POS_SENSOR
  // below.
  a.ctrl_modes[1] = QzvCtrlModeCmd::CMD_CTRL_POS_SIM;
  a.desired_joint_positions[1] = s.joint_positions[1] + 0.05;  // below 3 deg
  EXPECT_TRUE(check());
  // 0.05 rad is 2.86 degrees and passed; 0.06 rad is 3.44 and must fail.
  a.desired_joint_positions[1] = s.joint_positions[1] + 0.06;
  LogCapture log;
  EXPECT_FALSE(check());
  EXPECT_TRUE(log.contains("reached max joint position error = 3.000000 (deg) ")) << log.text();
  a.ctrl_modes[1] = QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR;  // 10 deg allowed
  // The same robot passes again with the same error, so a failed check is not latched.
  EXPECT_TRUE(check());
}

// Walks the counter over its limit, resets it by a lighter load, and then by leaving the stopped
// state.
TEST_F(SafetyFixture, OverloadIsDeclaredInThe3001stCycleOfExcess) {
  d.max_payload_limit = 5.0;
  BareRobot m;
  ASSERT_EQ(m.init(d), QZV_OK);
  // The configuration has no motion bar, so init leaves the pointer empty and a fake one is put in
  // afterwards.
  m.m_motionBar = std::make_unique<FakeMotionBar>();
  s.safety_state = 12;
  obv.link_poses[1].m_pos = Eigen::Vector3d(0.0, 0.0, 0.3);
  obv.link_poses[5].m_pos = Eigen::Vector3d(0.0, 0.4, 0.3);
  // The largest singular value over the smallest is 1.0 / 0.5 = 2, a pose in which the force
  // estimate may be used.
  obv.manipulability.transSingularValues = Eigen::Vector3d(1.0, 0.8, 0.5);
  obv.ext_wrench << 0.0, 0.0, 60.0, 0.0, 0.0, 0.0;  // 60 N > 5 kg * 9.81
  const SystemState st = SystemState::STOPPED_AUTO;
  // Each call is one cycle of excess. 60 N divided by 9.81 is 6.12 kg against a limit of 5, yet
  // 3000 cycles must pass without an alarm, so short contacts do not stop the robot.
  for (int k = 1; k <= 3000; ++k) ASSERT_FALSE(m.detectOverload(s, obv, st)) << k;
  LogCapture log;
  EXPECT_TRUE(m.detectOverload(s, obv, st));
  EXPECT_TRUE(log.contains("[UI]estimated load = 6.12(kg), exceeded maximum payload 5(kg)")) << log.text();
  // The safety check includes the overload detection, so the same state fails there too.
  EXPECT_FALSE(m.runSafetyCheck(s, a, obv, st));
  // One cycle below the limit restarts the count.
  obv.ext_wrench[2] = 10.0;
  // 10 N is about 1 kg. After this single cycle the full 3001 cycles are needed again.
  EXPECT_FALSE(m.detectOverload(s, obv, st));
  obv.ext_wrench[2] = 60.0;
  for (int k = 1; k <= 3000; ++k) ASSERT_FALSE(m.detectOverload(s, obv, st)) << k;
  EXPECT_TRUE(m.detectOverload(s, obv, st));
  // Outside the stopped states, or with a poor pose, nothing is counted.
  EXPECT_FALSE(m.detectOverload(s, obv, SystemState::WORKING_AUTO_EXECUTE));
  // Leaving the stopped state clears the count rather than pausing it, so excess from before a
  // motion is not added to excess after it.
  EXPECT_EQ(m.m_overloadCounter, 0u);
  obv.manipulability.transSingularValues = Eigen::Vector3d(1.0, 0.8, 0.1);  // ratio 10
  // Uses 3001 cycles, the number that raised the alarm before, so the pose is the only reason for
  // none here.
  for (int k = 1; k <= 3001; ++k) ASSERT_FALSE(m.detectOverload(s, obv, st));
}

}  // namespace
}  // namespace qzv

namespace qzv {
namespace {

// Counts its steps and keeps the last command flag, then returns the result fixed at construction.
// A failing tool therefore still counts as stepped.
class FakeDevice : public QzvDeviceBase {
public:
  explicit FakeDevice(std::string name, QzvSt result = QZV_OK) : m_name(std::move(name)), m_result(result) {}
  QzvSt init(const QzvDeviceParams&, RobotInternalDeviceInterface*, bool) override { return QZV_OK; }
  QzvSt step(const ParamSet&, const SensorData& s, ParamSet*) override {
    ++steps;
    lastFlag = s.jntCmdActive;
    return m_result;
  }
  const std::string& name() const override { return m_name; }
  int steps = 0;
  bool lastFlag = false;

private:
  std::string m_name;
  QzvSt m_result;
};

class FakeInterface : public QzvExternalInterfaceBase {
public:
  QzvSt init(const QzvExternalInterfaceParams&, bool, DigitalImage*, DigitalImage*, std::uint32_t, const std::string&,
             ProfinetSlaveCmdData*, ProfinetSlaveStateData*, const std::vector<QzvDeviceParams>&) override {
    return QZV_OK;
  }
  QzvSt step(QzvExternalOut* out, QzvExternalIn*) override {
    // Stores the time during the call, which lets the test prove that the output record was filled
    // before this step and not after it.
    seenTime = out->time;
    return result;
  }
  double seenTime = -1.0;
  // Public, so a test can switch an interface that worked to a failing one between two cycles.
  QzvSt result = QZV_OK;
};

TEST(RobotInterfaceSteps, ToolsGetTheirParameterSetsInOrder) {
  QzvRobotData d = robottest::armData();
  BareRobot r;
  ASSERT_EQ(r.init(d), QZV_OK);
  // The test keeps these plain pointers to read the counters after handing the devices to m_tools,
  // and does not delete them itself.
  auto* a = new FakeDevice("gripper");
  auto* b = new FakeDevice("rail", QZV_FAULT);
  r.m_tools.emplace_back(a);
  r.m_tools.emplace_back(b);
  QzvMultiDeviceParamSet cmds, states;
  cmds.m_flangeToolName = "gripper";
  cmds.m_tcpIndex = 1;
  // Naming the key creates a default parameter set. The rail gets none at first, so the first call
  // fails on the lookup and not in its step.
  cmds.m_devices["gripper"];
  states.m_devices["gripper"];
  LogCapture log;
  EXPECT_EQ(r.stepTools(cmds, SensorData{true}, &states), QZV_FAULT) << "the rail has no parameter sets";
  EXPECT_TRUE(log.contains("tool [rail] has no command or state parameters"));
  // The tool name and the TCP index reach the state record even though the call returned a fault,
  // and the gripper, first in order, was stepped before the rail failed.
  EXPECT_EQ(states.m_flangeToolName, "gripper");
  EXPECT_EQ(states.m_tcpIndex, 1);
  EXPECT_EQ(r.m_curToolName, "gripper");
  EXPECT_EQ(a->steps, 1);
  EXPECT_TRUE(a->lastFlag);
  cmds.m_devices["rail"];
  states.m_devices["rail"];
  EXPECT_EQ(r.stepTools(cmds, SensorData{false}, &states), QZV_FAULT) << "the rail's step fails";
  // The count is 1 after two calls, so the first call did not step the rail without its
  // parameters.
  EXPECT_EQ(b->steps, 1);
}

TEST(RobotInterfaceSteps, ExternalInterfaceSeesTheMeasuredState) {
  QzvRobotData d = robottest::armData();
  BareRobot r;
  ASSERT_EQ(r.init(d), QZV_OK);
  // m_externalInterface owns the fake after the reset; the pointer remains for reading the time
  // and changing the result.
  auto* ext = new FakeInterface;
  r.m_externalInterface.reset(ext);
  robottest::CycleRecords rec(d);
  QzvSensorData& s = rec.io.sensor;
  s = ctrltest::sensorAt(ctrltest::q0());
  s.time = 2.5;
  s.command_allowed = true;
  // Together with STOPPED_AUTO below, this makes the hardware status the sole source of the fault
  // flag in the first call.
  s.hw_status = QzvRobotHWStatus::Error;
  r.m_safetyBoardNormal = true;
  ASSERT_EQ(r.stepExternalInterface(&rec.io.external_out, &rec.io.external_in, &s, SystemState::STOPPED_AUTO), QZV_OK);
  // A reference to the record that each later step refills, so the checks below see the latest
  // cycle.
  const QzvExternalOut& out = rec.io.external_out;
  EXPECT_DOUBLE_EQ(ext->seenTime, 2.5) << "filled before the interface steps";
  EXPECT_TRUE(out.linkPosition.isApprox(s.joint_positions));
  EXPECT_TRUE(out.faultState);
  EXPECT_TRUE(out.motorOn);
  EXPECT_TRUE(out.robotIfFlag);
  // The hardware is healthy again and the system state is now FAULT, the second source of the
  // flag. The call after that has neither, and the flag must drop, so it is worked out anew each
  // cycle.
  s.hw_status = QzvRobotHWStatus::Running;
  ASSERT_EQ(r.stepExternalInterface(&rec.io.external_out, &rec.io.external_in, &s, SystemState::FAULT), QZV_OK);
  EXPECT_TRUE(out.faultState);
  ASSERT_EQ(r.stepExternalInterface(&rec.io.external_out, &rec.io.external_in, &s, SystemState::STOPPED_AUTO), QZV_OK);
  EXPECT_FALSE(out.faultState);
  // An interface failure has to come back to the caller unchanged, even with a healthy arm and a
  // stopped system.
  ext->result = QZV_FAULT;
  EXPECT_EQ(r.stepExternalInterface(&rec.io.external_out, &rec.io.external_in, &s, SystemState::STOPPED_AUTO), QZV_FAULT);
}

}  // namespace
}  // namespace qzv
