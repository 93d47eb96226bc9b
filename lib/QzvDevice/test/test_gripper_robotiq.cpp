// The Robotiq gripper against libmodbus as its Modbus RTU slave (unit 9) on a
// pseudo-terminal, with a model of the gripper behind the registers, and its
// own finger model on a simulated robot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

#include "GripperRobotiq.h"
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

QzvDeviceParams robotiqTool(const std::string& port, bool enableInSimulator, bool withMinForce = true) {
  QzvDeviceParams t;
  t.m_toolName = "hand";
  t.m_toolType = "TOOL_GRIPPER_ROBOTIQ";
  t.m_configParams = {config("maxWidth", ParamType::DOUBLE, 0.085), config("minWidth", ParamType::DOUBLE, 0.0),
                      config("maxVel", ParamType::DOUBLE, 0.15),    config("minVel", ParamType::DOUBLE, 0.02),
                      config("maxForce", ParamType::DOUBLE, 235.0), config("enableInSimulator", ParamType::BOOL, enableInSimulator),
                      config("commQnx", ParamType::STRING, port)};
  if (withMinForce) t.m_configParams.push_back(config("minForce", ParamType::DOUBLE, 20.0));
  return t;
}

struct Sets : qzv::test::GripperSets {
  Sets() : GripperSets({plain("current", ParamType::DOUBLE)}) {}
};

// A Robotiq gripper behind the registers: activation, the go-to bit and the
// fingers reaching the requested position at once.
void robotiqModel(modbus_mapping_t& m) {
  std::uint16_t* r = m.tab_registers;
  const std::uint8_t action = static_cast<std::uint8_t>(r[1000] >> 8);
  const std::uint8_t request = static_cast<std::uint8_t>(r[1001] & 0xFF);
  std::uint8_t status = (action & 0x01) ? 0x30 : 0x00;
  if (action & 0x08) status |= 0x08 | 0xC0;  // at the requested position
  r[2000] = static_cast<std::uint16_t>(status << 8);
  r[2001] = request;
  r[2002] = static_cast<std::uint16_t>(((action & 0x08) ? request : 0) << 8 | 7);
}

struct Line : qzv::test::RtuSlaveLine {
  Line() : RtuSlaveLine(GripperRobotiq::k_slave) {}
};

}  // namespace

TEST(GripperRobotiq, Conversions) {
  EXPECT_EQ(GripperRobotiq::positionRealToByte(0.05), 130);
  EXPECT_EQ(GripperRobotiq::positionRealToByte(0.0), 255);
  EXPECT_EQ(GripperRobotiq::positionRealToByte(0.2), 0);  // beyond the stroke: fully open, not wrapped
  EXPECT_DOUBLE_EQ(GripperRobotiq::positionRegToReal(255), 0.0);
  EXPECT_NEAR(GripperRobotiq::positionRegToReal(130), 0.05, 1e-12);
  EXPECT_NEAR(GripperRobotiq::currentRegToReal(7), 0.07, 1e-12);
}

TEST(GripperRobotiq, CommandBytesStayWithinTheLimits) {
  GripperRobotiq g;
  const QzvDeviceParams tool = robotiqTool("", false);
  ASSERT_EQ(g.init(tool, nullptr, true), QZV_OK);
  Sets s;
  const struct {
    double width, vel, force;
    std::uint8_t pos, speed, forceByte;
  } cases[] = {
      {0.05, 0.15, 235.0, 130, 255, 255},
      {0.5, -0.15, 500.0, 42, 255, 255},  // width at 0.085 m (42.5 steps); the speed of abs(vel)
      {-0.1, 0.0, 20.0, 255, 0, 0},        // width at 0; speed and force at their minimum
      {0.0, 0.085, 127.5, 255, 127, 127},
  };
  for (const auto& c : cases) {
    s.command(c.width, c.vel, c.force);
    ASSERT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    std::uint16_t regs[3] = {};
    ASSERT_EQ(g.cmdToRegs(regs), QZV_OK);
    EXPECT_EQ(regs[0], 0x0900);
    EXPECT_EQ(regs[1], c.pos) << c.width;
    EXPECT_EQ(regs[2] >> 8, c.speed) << c.vel;
    EXPECT_EQ(regs[2] & 0xFF, c.forceByte) << c.force;
  }
}

TEST(GripperRobotiq, SimulatedFingersFollowTheTarget) {
  GripperRobotiq g;
  const QzvDeviceParams tool = robotiqTool("", false);
  ASSERT_EQ(g.init(tool, nullptr, true), QZV_OK);
  EXPECT_FALSE(g.workerRunning());  // nothing opened on a simulated robot
  Sets s;
  s.command(0.03, 0.1, 50.0);
  ASSERT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_TRUE(s.get<bool>("moving"));
  EXPECT_FALSE(s.get<bool>("reachedWidth"));
  EXPECT_DOUBLE_EQ(s.get<double>("desiredWidth"), 0.03);
  for (int k = 0; k < 400; ++k) ASSERT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_DOUBLE_EQ(s.get<double>("width"), 0.03);
  EXPECT_TRUE(s.get<bool>("reachedWidth"));
  EXPECT_TRUE(s.get<bool>("reachedForce"));
  EXPECT_FALSE(s.get<bool>("moving"));
  EXPECT_EQ(s.get<std::string>("state"), "GRIPPER_OK");
  s.command(-0.01, 0.1, 50.0);  // a negative target is 0
  for (int k = 0; k < 400; ++k) ASSERT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_DOUBLE_EQ(s.get<double>("width"), 0.0);

  EXPECT_EQ(qzv::test::stepAllocations(g, s, 1000), 0u);
}

TEST(GripperRobotiq, MissingConfigurationIsReported) {
  GripperRobotiq g;
  const QzvDeviceParams tool = robotiqTool("", false, false);
  qzv::test::clearLog();
  EXPECT_EQ(g.init(tool, nullptr, true), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("cannot find the parameters [minForce] in device [hand]"));
}

TEST(GripperRobotiq, DrivesTheGripperOverModbus) {
  Line line;
  line.slave->setDevice(robotiqModel);
  Sets s;
  {
    GripperRobotiq g;
    const QzvDeviceParams tool = robotiqTool(line.ours.path, false);
    ASSERT_EQ(g.init(tool, nullptr, false), QZV_OK);
    EXPECT_TRUE(g.activated());
    s.command(0.05, 0.1, 100.0);
    ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<bool>("reachedWidth") && std::fabs(s.get<double>("width") - 0.05) < 1e-9; }));
    EXPECT_EQ(line.reg(1001) & 0xFF, 130);
    EXPECT_EQ(line.reg(1000), 0x0900);
    EXPECT_FALSE(s.get<bool>("moving"));
    EXPECT_NEAR(s.get<double>("current"), 0.07, 1e-12);
    EXPECT_EQ(s.get<std::string>("state"), "GRIPPER_OK");
    EXPECT_EQ(qzv::test::stepAllocations(g, s, 500), 0u);
  }  // the worker is stopped and joined here, before the line goes
}

TEST(GripperRobotiq, AGripperThatStopsAnsweringIsReported) {
  Line line;
  line.slave->setDevice(robotiqModel);
  GripperRobotiq g;
  const QzvDeviceParams tool = robotiqTool(line.ours.path, false);
  ASSERT_EQ(g.init(tool, nullptr, false), QZV_OK);
  Sets s;
  s.command(0.05, 0.1, 100.0);
  ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<bool>("reachedWidth"); }));
  qzv::test::clearLog();
  line.relay->setFault(ReplyFault::Drop);
  ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<std::string>("state") == "GRIPPER_ERROR"; }));
  EXPECT_TRUE(qzv::test::logContains("failed 40 times continuously"));
  EXPECT_EQ(qzv::test::logCount("failed 40 times continuously"), 1);
  EXPECT_FALSE(g.workerRunning());
  // The last measured values stay; a lost line is not read as an open hand.
  EXPECT_NEAR(s.get<double>("width"), 0.05, 1e-9);
}

TEST(GripperRobotiq, ASilentGripperDoesNotHoldStartUp) {
  Line line;  // the slave answers, but the gripper never reports its activation
  GripperRobotiq g;
  const QzvDeviceParams tool = robotiqTool(line.ours.path, false);
  qzv::test::clearLog();
  EXPECT_EQ(g.init(tool, nullptr, false), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("did not report its activation"));
  EXPECT_FALSE(g.workerRunning());
}

TEST(GripperRobotiq, AnUnopenablePortFailsInit) {
  GripperRobotiq g;
  const QzvDeviceParams tool = robotiqTool("/nonexistent/ttyRobotiq", true);
  qzv::test::clearLog();
  EXPECT_EQ(g.init(tool, nullptr, true), QZV_FAULT);  // enabled in the simulator: the port is used
  EXPECT_TRUE(qzv::test::logContains("modbus dev: /nonexistent/ttyRobotiq open failed"));
}

TEST(GripperRobotiq, ActivationIsCompleteOnlyWhenTheGripperSaysSo) {
  // The gripper reports its activation in stages: under way (1) for a few
  // replies after the request, then complete (3).
  Line line;
  std::atomic<int> sinceRequest{-1};
  line.slave->setDevice([&](modbus_mapping_t& m) {
    robotiqModel(m);
    const bool requested = (m.tab_registers[1000] >> 8) & 0x01;
    if (requested && sinceRequest < 0) sinceRequest = 0;
    if (sinceRequest >= 0 && ++sinceRequest < 6) {
      m.tab_registers[2000] = static_cast<std::uint16_t>((m.tab_registers[2000] & 0xCFFF) | 0x1000);
    }
  });
  GripperRobotiq g;
  const QzvDeviceParams tool = robotiqTool(line.ours.path, false);
  ASSERT_EQ(g.init(tool, nullptr, false), QZV_OK);
  const int servedAtInit = line.slave->served();
  EXPECT_TRUE(g.activated());
  EXPECT_GE(servedAtInit, 7);  // clear, activate, five reads under way, the one that says complete
  Sets s;
  s.command(0.05, 0.1, 100.0);
  EXPECT_TRUE(stepUntil(g, s, [&] { return s.get<bool>("reachedWidth"); }));
}

// The longest a line that stopped answering well may go unnoticed: the last good reply
// may be one whole exchange old when the fault begins (a loop period, two pauses, two
// reply waits), then the staleness bound runs out. The margin is for a loaded machine
// (the worker and the test's own thread scheduled late).
constexpr auto k_oneExchange = std::chrono::milliseconds(GripperRobotiq::k_loopMs + 2 * GripperRobotiq::k_pauseMs +
                                                        2 * ModbusMasterBase::k_replyWaitMs);
constexpr auto k_faultBound = std::chrono::milliseconds(GripperRobotiq::k_defaultStaleMs) + k_oneExchange;
constexpr auto k_loadMargin = std::chrono::milliseconds(400);

TEST(GripperRobotiq, ALineThatFailsItsRepliesIsAFaultWithinItsBound) {
  const struct {
    ReplyFault fault;
    int holdMs;  // the slave held once as the fault begins: its queued answers come back to back
  } cases[] = {{ReplyFault::Drop, 0}, {ReplyFault::Late, 0}, {ReplyFault::Corrupt, 0}, {ReplyFault::Corrupt, 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.fault) << ", held " << c.holdMs << " ms");
    Line line;
    line.slave->setDevice(robotiqModel);
    auto g = std::make_unique<GripperRobotiq>();
    const QzvDeviceParams tool = robotiqTool(line.ours.path, false);
    ASSERT_EQ(g->init(tool, nullptr, false), QZV_OK);
    Sets s;
    s.command(0.05, 0.1, 100.0);
    ASSERT_TRUE(stepUntil(*g, s, [&] { return s.get<bool>("reachedWidth"); }));
    EXPECT_EQ(g->fault(), nullptr);
    line.relay->setFault(c.fault);
    if (c.holdMs > 0) line.slave->holdOnce(c.holdMs);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(stepUntil(*g, s, [&] { return g->fault() != nullptr; }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, k_faultBound + k_loadMargin);
    if (c.holdMs > 0) {
      // Every reply handed on from the hold's end has its last byte spoilt: a good reply
      // after it can only be an older request's answer taken for a newer one's.
      ASSERT_NE(line.slave->holdEnded(), std::chrono::steady_clock::time_point{});
      const auto holdEndNs =
          std::chrono::duration_cast<std::chrono::nanoseconds>(line.slave->holdEnded().time_since_epoch()).count();
      EXPECT_LT(g->linkReport().lastGoodNs, holdEndNs) << "a stale frame was counted as a good reply";
    }
    line.relay->setFault(ReplyFault::None);
    EXPECT_TRUE(stepUntil(*g, s, [&] { return g->fault() == nullptr; }));
    line.relay->setFault(c.fault);
    const auto t1 = std::chrono::steady_clock::now();
    g.reset();  // stops within its bound whatever the line does
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(1));
  }
}
