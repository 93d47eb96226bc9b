// The DH gripper over Modbus against libmodbus as its RTU slave on a
// pseudo-terminal, with a model of the gripper behind the registers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

#include "GripperDahuanModbus.h"
#include "GripperTestSets.h"
#include "ModbusPeers.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using qzv::test::config;
using qzv::test::plain;
using qzv::test::stepUntil;
using qzv::test::ReplyFault;

namespace {

// The slave listens under this address and the tools that talk to it are configured with it; if
// the two differed, requests would go to a unit that isn't there.
constexpr int k_unit = 3;

// The 0.1 m stroke and the 100 force limit fix the numbers the tests expect: the position register
// counts thousandths of the stroke, so 0.05 m is 500. An empty port serves the tests that never
// open a line.
QzvDeviceParams dhTool(const std::string& port, int slave, bool enableInSimulator = false) {
  QzvDeviceParams t;
  t.m_toolName = "dh";
  t.m_toolType = "TOOL_GRIPPER_DAHUAN_MODBUS";
  t.m_configParams = {config("maxWidth", ParamType::DOUBLE, 0.1),   config("minWidth", ParamType::DOUBLE, 0.0),
                      config("maxVel", ParamType::DOUBLE, 0.1),     config("minVel", ParamType::DOUBLE, 0.0),
                      config("maxForce", ParamType::DOUBLE, 100.0), config("minForce", ParamType::DOUBLE, 0.0),
                      config("enableInSimulator", ParamType::BOOL, enableInSimulator),
                      config("commQnx", ParamType::STRING, port),   config("baudrate", ParamType::INT, 115200),
                      config("slaveID", ParamType::INT, slave)};
  return t;
}

// Adds the clamp state to the fields GripperSets already carries, so a test can wait for the raw
// value as well as the flags derived from it.
struct Sets : qzv::test::GripperSets {
  Sets() : GripperSets({plain("clampState", ParamType::INT)}) {}
};

// The gripper behind the registers: initialises on 0xA5, its fingers reach the
// commanded position at once and it reports the clamp state the test sets.
struct DhModel {
  // Atomic because a test changes it while the slave may be running the model.
  std::atomic<int> clamp{1};
  std::atomic<int> position{-1};  // reported instead of the commanded one when set
  void operator()(modbus_mapping_t& m) {
    std::uint16_t* r = m.tab_registers;
    // Latched: nothing in the model clears the initialised register again.
    if (r[0x0100] == 0xA5) r[0x0200] = 1;
    // Any value from 0 up overrides the echo of the commanded position, so a test can report one
    // the gripper was never sent.
    r[0x0202] = position.load() >= 0 ? static_cast<std::uint16_t>(position.load()) : r[0x0103];
    r[0x0201] = static_cast<std::uint16_t>(clamp.load());
  }
};

struct Line : qzv::test::RtuSlaveLine {
  DhModel model;
  // The callback captures this, so a Line has to stay where it was built for as long as the slave
  // runs.
  Line() : RtuSlaveLine(k_unit) { slave->setDevice([this](modbus_mapping_t& m) { model(m); }); }
  // The model is destroyed before the base class is, so the slave has to stop here; otherwise it
  // could still call into a dead model.
  ~Line() { stop(); }
};

}  // namespace

TEST(GripperDahuanModbus, RegisterValuesStayWithinTheirRanges) {
  GripperDahuanModbus g;
  const QzvDeviceParams tool = dhTool("", k_unit);
  ASSERT_EQ(g.init(tool, nullptr, true), QZV_OK);
  Sets s;
  const struct {
    double width, force;
    std::uint16_t pos, forceValue;
  } cases[] = {{0.05, 50.0, 500, 50}, {-0.01, 5.0, 0, 20}, {0.2, 1000.0, 1000, 100}, {0.1, 100.0, 1000, 100}};
  // Width is limited to the stroke before scaling: 0.2 m becomes 0.1 m and so 1000, and -0.01 m
  // becomes 0. Force has a floor of its own: 5 is raised to 20 although minForce is configured as
  // 0.
  for (const auto& c : cases) {
    s.command(c.width, 0.05, c.force);
    ASSERT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    EXPECT_EQ(g.positionValue(), c.pos) << c.width;
    EXPECT_EQ(g.forceValue(), c.forceValue) << c.force;
  }
}

TEST(GripperDahuanModbus, BadSlaveAddressFailsWithoutOpeningThePort) {
  // The nearest values outside the Modbus unit range of 1 to 247.
  for (int slave : {0, 248}) {
    GripperDahuanModbus g;
    // Opening this path could only fail, so the absence of an open failure in the log shows that
    // the address was checked first.
    const QzvDeviceParams tool = dhTool("/nonexistent/ttyDH", slave);
    qzv::test::clearLog();
    EXPECT_EQ(g.init(tool, nullptr, false), QZV_FAULT) << slave;
    EXPECT_FALSE(qzv::test::logContains("open failed")) << slave;
  }
}

TEST(GripperDahuanModbus, SimulatedFingersStayWithinTheStroke) {
  GripperDahuanModbus g;
  const QzvDeviceParams tool = dhTool("", k_unit);
  ASSERT_EQ(g.init(tool, nullptr, true), QZV_OK);
  Sets s;
  s.command(0.5, 0.1, 50.0);  // beyond max width: the model goes to 0.1 m
  for (int k = 0; k < 1100; ++k) ASSERT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_DOUBLE_EQ(s.get<double>("width"), 0.1);
  EXPECT_TRUE(s.get<bool>("reachedWidth"));
  EXPECT_EQ(s.get<std::string>("state"), "GRIPPER_OK");
  EXPECT_EQ(qzv::test::stepAllocations(g, s, 1000), 0u);
}

TEST(GripperDahuanModbus, DrivesTheGripperOverModbus) {
  // Declared before the gripper so that it is destroyed after it and outlasts the worker using it.
  Line line;
  GripperDahuanModbus g;
  const QzvDeviceParams tool = dhTool(line.ours.path, k_unit);
  ASSERT_EQ(g.init(tool, nullptr, false), QZV_OK);
  EXPECT_TRUE(g.initialised());
  EXPECT_EQ(line.reg(0x0100), 0xA5);
  Sets s;
  s.command(0.05, 0.0, 150.0);
  // A width of 0.05 m proves a full round trip: 500 written to 0x0103, echoed by the model in
  // 0x0202 and read back. The register checks below rely on that.
  ASSERT_TRUE(stepUntil(
      g, s, [&] { return std::fabs(s.get<double>("width") - 0.05) < 1e-12 && s.get<int>("clampState") == 1; }));
  EXPECT_EQ(line.reg(0x0103), 500);
  EXPECT_EQ(line.reg(0x0101), 100);
  EXPECT_TRUE(s.get<bool>("reachedWidth"));
  EXPECT_EQ(s.get<int>("clampState"), 1);

  // State 3 comes before 2 so that reachedForce is known to be false, and the next wait has to see
  // it change.
  line.model.clamp = 3;
  ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<int>("clampState") == 3; }));
  EXPECT_FALSE(s.get<bool>("reachedWidth") || s.get<bool>("reachedForce") || s.get<bool>("moving"));
  line.model.clamp = 2;
  ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<bool>("reachedForce"); }));
  qzv::test::clearLog();
  line.model.clamp = 7;  // not a clamp state: the flags stay, a warning says so
  ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<int>("clampState") == 7; }));
  EXPECT_TRUE(s.get<bool>("reachedForce"));
  EXPECT_TRUE(qzv::test::logContains("getClampState failed! clamp state: 7"));

  EXPECT_EQ(qzv::test::stepAllocations(g, s, 500), 0u);
}

TEST(GripperDahuanModbus, AGripperThatStopsAnsweringIsReported) {
  Line line;
  GripperDahuanModbus g;
  const QzvDeviceParams tool = dhTool(line.ours.path, k_unit);
  ASSERT_EQ(g.init(tool, nullptr, false), QZV_OK);
  Sets s;
  s.command(0.05, 0.0, 50.0);
  ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<bool>("reachedWidth"); }));
  // Set only after the width was reached, so the checks below have a known last good value to
  // compare with.
  line.relay->setFault(ReplyFault::Drop);
  ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<std::string>("state") == "GRIPPER_ERROR"; }));
  EXPECT_FALSE(g.workerRunning());
  // Lost replies are not read as an open hand or moving fingers.
  EXPECT_NEAR(s.get<double>("width"), 0.05, 1e-12);
  EXPECT_FALSE(s.get<bool>("moving"));
}

TEST(GripperDahuanModbus, ASilentGripperFailsInit) {
  Line line;
  // Set before init, so the handshake itself gets no reply and has to give up by its own failure
  // count.
  line.relay->setFault(ReplyFault::Drop);
  GripperDahuanModbus g;
  const QzvDeviceParams tool = dhTool(line.ours.path, k_unit);
  qzv::test::clearLog();
  EXPECT_EQ(g.init(tool, nullptr, false), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("readHoldingRegisters failed 40 times continuously"));
  EXPECT_FALSE(g.workerRunning());
}

TEST(GripperDahuanModbus, ALineThatFailsItsRepliesIsAFaultWithinItsBound) {
  for (const ReplyFault fault : {ReplyFault::Drop, ReplyFault::Corrupt}) {
    SCOPED_TRACE(static_cast<int>(fault));
    Line line;
    GripperDahuanModbus g;
    const QzvDeviceParams tool = dhTool(line.ours.path, k_unit);
    ASSERT_EQ(g.init(tool, nullptr, false), QZV_OK);
    Sets s;
    s.command(0.05, 0.0, 50.0);
    ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<bool>("reachedWidth"); }));
    EXPECT_EQ(g.fault(), nullptr);
    line.relay->setFault(fault);
    const auto t0 = std::chrono::steady_clock::now();
    // Long before the 40th failure ends the worker: three missed cycles or 500 ms.
    ASSERT_TRUE(stepUntil(g, s, [&] { return g.fault() != nullptr; }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    // A fault is raised while the worker keeps polling, which is why good replies can clear it
    // below without another init.
    EXPECT_TRUE(g.workerRunning());
    line.relay->setFault(ReplyFault::None);
    EXPECT_TRUE(stepUntil(g, s, [&] { return g.fault() == nullptr; }));
  }
}

TEST(GripperDahuanModbus, APositionBeyondItsRangeIsAMissedReplyNeverPublished) {
  Line line;
  GripperDahuanModbus g;
  const QzvDeviceParams tool = dhTool(line.ours.path, k_unit);
  ASSERT_EQ(g.init(tool, nullptr, false), QZV_OK);
  Sets s;
  s.command(0.05, 0.0, 50.0);
  ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<bool>("reachedWidth"); }));
  // The slave keeps answering with valid frames here; only the value is out of range, and
  // rejecting it must still raise the fault.
  line.model.position = 5000;
  ASSERT_TRUE(stepUntil(g, s, [&] { return g.fault() != nullptr; }));
  EXPECT_NEAR(s.get<double>("width"), 0.05, 1e-12);  // 5000 of 1000 steps was never taken
}
