// The Zarnik gripper through a device bridge that plays the arm link and the
// wrist board with a gripper model behind its registers; the test's loop is
// the control cycle (exchange, then step).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "GripperTestSets.h"
#include "GripperZarnik.h"
#include "LogLineHold.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using qzv::test::config;
using qzv::test::plain;

namespace {

QzvDeviceParams zarnikTool(bool enableInSimulator = false) {
  QzvDeviceParams t;
  t.m_toolName = "zg";
  t.m_toolType = "TOOL_GRIPPER_ZARNIK";
  t.m_configParams = {
      config("maxWidth", ParamType::DOUBLE, 0.1),       config("minWidth", ParamType::DOUBLE, 0.0),
      config("maxVel", ParamType::DOUBLE, 0.1),         config("minVel", ParamType::DOUBLE, 0.001),
      config("maxForce", ParamType::DOUBLE, 100.0),     config("minForce", ParamType::DOUBLE, 1.0),
      config("slaveAddr", ParamType::INT, 7),           config("baudrate", ParamType::INT, 115200),
      config("inputRegBgnAddr", ParamType::INT, 0x100), config("holdingRegBgnAddr", ParamType::INT, 0x200),
      config("maxCurrent", ParamType::DOUBLE, 2.0),     config("minCurrent", ParamType::DOUBLE, 0.1),
      config("widthTolerance", ParamType::DOUBLE, 0.0005), config("forceTolerance", ParamType::DOUBLE, 0.5),
      config("enableInSimulator", ParamType::BOOL, enableInSimulator),
      // These tests drive the exchange themselves; a slow (sanitized, loaded) run is not a lost peer.
      config("linkStaleMs", ParamType::INT, 5000)};
  return t;
}

// The arm link with the wrist board and a gripper behind it: the gripper
// enables on control word 73, its fingers reach the commanded width, and it
// reports the force the test sets (0.01 N, signed).
class WristBridge : public RobotInternalDeviceInterface {
public:
  QzvSt sendCmd() override {
    const auto& h = m_gripperCmd.holdingRegisterValue;
    if (h[0] == 73) m_status = 0x31;
    if (m_status == 0x31 && h[0] != 73) m_width = h[1];
    sentFlags.emplace_back(m_gripperCmd.inputRegisterUpdateFlag, m_gripperCmd.holdingRegisterUpdateFlag);
    lastCmd = m_gripperCmd;
    return QZV_OK;
  }
  QzvSt recvState() override {
    if (refuse) return QZV_FAULT;
    auto& r = m_gripperState->inputRegisterValue;
    r[0] = m_status;
    r[1] = m_width;
    r[3] = static_cast<std::uint16_t>(static_cast<std::int16_t>(force.load()));
    r[5] = 42;
    return QZV_OK;
  }
  // The worker's commands as it hands them over (on its thread; read once it has ended).
  QzvSt setExchangeData(const ZarnikGripperCmd& cmd, ZarnikGripperState* state) override {
    preparedFlags.emplace_back(cmd.inputRegisterUpdateFlag, cmd.holdingRegisterUpdateFlag);
    return RobotInternalDeviceInterface::setExchangeData(cmd, state);
  }
  std::vector<std::pair<std::uint16_t, std::uint16_t>> sentFlags;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> preparedFlags;
  ZarnikGripperCmd lastCmd;
  std::atomic<int> force{0};
  bool refuse = false;

private:
  std::uint16_t m_status = 0x10;
  std::uint16_t m_width = 0;
};

struct Sets : qzv::test::GripperSets {
  Sets()
      : GripperSets({plain("current", ParamType::DOUBLE)},
                    {plain("targetCurrent", ParamType::DOUBLE), plain("ctrlMode", ParamType::INT)}) {}
  void command(double width, double force, int mode) {
    const double current = 1.0;
    GripperSets::command(width, 0.05, force);
    (void)cmd.setData("targetCurrent", &current);
    (void)cmd.setData("ctrlMode", &mode);
  }
};

// One control cycle: the bridge's exchange, then the device's step.
bool cycle(WristBridge& b, GripperZarnik& g, Sets& s, bool powered = true) {
  const bool exchanged = b.exchangeZarnikGripperData() == QZV_OK;
  return g.step(s.cmd, SensorData{powered}, &s.state) == QZV_OK && exchanged;
}

template <typename F>
bool runUntil(WristBridge& b, GripperZarnik& g, Sets& s, F cond) {
  return qzv::test::waitUntil([&] {
    EXPECT_TRUE(cycle(b, g, s));
    return cond();
  });
}

}  // namespace

TEST(GripperZarnik, CommandRegisters) {
  GripperZarnik g;
  const QzvDeviceParams tool = zarnikTool();
  ASSERT_EQ(g.init(tool, nullptr, true), QZV_OK);
  EXPECT_EQ(GripperZarnik::controlWord(2), 0x0D);
  EXPECT_EQ(GripperZarnik::controlWord(7), 0x09);
  EXPECT_EQ(GripperZarnik::controlWord(0), 0x09);
  // Not enabled: the step reads and writes nothing, so the targets come from the device itself.
  Sets s;
  s.command(0.05, 10.0, 2);
  ASSERT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_FALSE(s.state.getParams("width")->m_hasData);
}

TEST(GripperZarnik, ControlWordFromItsFlags) {
  GripperZarnik g;
  const QzvDeviceParams tool = zarnikTool();
  ASSERT_EQ(g.init(tool, nullptr, true), QZV_OK);
  const struct {
    GripperControlWord word;
    std::uint16_t reg;
  } cases[] = {
      {{1, 1, 0, 0, 0, 0}, 0x09},  {{1, 1, 0, 0, 0, 2}, 0x0D}, {{1, 1, 0, 0, 0, 3}, 0x0F},
      {{0, 0, 1, 0, 0, 0}, 0x10},  {{0, 0, 0, 1, 0, 0}, 0x20}, {{1, 1, 1, 1, 0, 1}, 0x3B},
      {{0, 0, 0, 0, 0xFF, 0}, 0x00},  // the fifth flag never reaches the word
      {{2, 7, 9, 1, 0, 1}, 0x3B},     // any non-zero flag counts as set
  };
  for (const auto& c : cases) {
    ASSERT_EQ(g.setControlWordToReg(c.word), QZV_OK);
    EXPECT_EQ(g.command().holdingRegisterValue[0], c.reg) << std::hex << c.reg;
  }
  // Targets below their limits are raised to them and written in 0.01 units.
  EXPECT_EQ(g.setTargetWidthToReg(), 0);
  EXPECT_EQ(g.setTargetVelToReg(), 100);      // 0.001 m/s
  EXPECT_EQ(g.setTargetForceToReg(), 100);    // 1 N
  EXPECT_EQ(g.setTargetCurrentToReg(), 100);  // 1 A, inside the limits
  EXPECT_EQ(g.command().holdingRegisterValue[2], 100);
  EXPECT_EQ(g.command().holdingRegisterValue[3], 100);
  EXPECT_EQ(g.command().holdingRegisterValue[4], 100);
  ASSERT_EQ(g.cmdToRegs(), QZV_OK);
  EXPECT_EQ(g.command().holdingRegisterValue[0], 0x0B);  // control mode 1 until a command says otherwise
}

TEST(GripperZarnik, StatusRegistersDecoded) {
  GripperZarnik g;
  const QzvDeviceParams tool = zarnikTool();
  ASSERT_EQ(g.init(tool, nullptr, true), QZV_OK);
  const struct {
    std::uint16_t status;
    bool enabled;
  } words[] = {{0x0030, true}, {0x0031, true}, {0x00F0, true}, {0x0010, false}, {0x0020, false}, {0x0000, false}};
  for (const auto& w : words) {
    ZarnikGripperState rec;
    rec.inputRegisterValue[0] = w.status;
    g.updateStates(rec);
    EXPECT_EQ(g.enabled(), w.enabled) << std::hex << w.status;
  }
  // Enabled, then targets of 0.05 m and 2.5 N taken in by a step.
  ZarnikGripperState rec;
  rec.inputRegisterValue[0] = 0x31;
  g.updateStates(rec);
  Sets s;
  s.command(0.05, 2.5, 1);
  ASSERT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  const struct {
    std::uint16_t width;  // 0.01 mm
    std::int16_t force;   // 0.01 N, signed
    bool reachedWidth, reachedForce, moving;
  } cases[] = {
      {5000, -250, true, true, false},   // a pull counts by its magnitude
      {5000, 250, true, true, false},
      {5004, -210, true, true, false},   // inside both tolerances
      {5100, 0, false, false, true},     // no force yet: still moving
      {4900, -400, false, false, true},  // 4 N is 1.5 N off the target
  };
  for (const auto& c : cases) {
    rec.inputRegisterValue[1] = c.width;
    rec.inputRegisterValue[3] = static_cast<std::uint16_t>(c.force);
    rec.inputRegisterValue[5] = static_cast<std::uint16_t>(std::int16_t{-120});
    g.updateStates(rec);
    ASSERT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    EXPECT_DOUBLE_EQ(s.get<double>("width"), c.width / 1e5) << c.width;
    EXPECT_EQ(s.get<bool>("reachedWidth"), c.reachedWidth) << c.width;
    EXPECT_EQ(s.get<bool>("reachedForce"), c.reachedForce) << c.force;
    EXPECT_EQ(s.get<bool>("moving"), c.moving) << c.force;
    EXPECT_DOUBLE_EQ(s.get<double>("current"), 1.2);
  }
}

TEST(GripperZarnik, EnablesAndDrivesTheGripperThroughTheBridge) {
  WristBridge bridge;
  Sets s;
  {
    GripperZarnik g;
    const QzvDeviceParams tool = zarnikTool();
    ASSERT_EQ(g.init(tool, &bridge, false), QZV_OK);
    // Without arm power nothing is exchanged and nothing published.
    for (int k = 0; k < 300; ++k) ASSERT_TRUE(cycle(bridge, g, s, false));
    EXPECT_TRUE(bridge.sentFlags.empty());
    EXPECT_FALSE(s.state.getParams("state")->m_hasData);

    s.command(0.2, 10.0, 2);  // beyond max width
    bridge.force = -1000;     // -10 N: its magnitude counts
    ASSERT_TRUE(runUntil(bridge, g, s, [&] { return g.enabled() && g.workerRunning(); }));
    ASSERT_TRUE(runUntil(bridge, g, s, [&] {
      return bridge.lastCmd.holdingRegisterValue[1] == 10000 && std::fabs(s.get<double>("width") - 0.1) < 1e-12;
    }));
    EXPECT_TRUE(s.get<bool>("reachedWidth"));
    EXPECT_TRUE(s.get<bool>("reachedForce"));
    EXPECT_FALSE(s.get<bool>("moving"));
    EXPECT_NEAR(s.get<double>("current"), 0.42, 1e-12);
    EXPECT_DOUBLE_EQ(s.get<double>("desiredWidth"), 0.0);
    EXPECT_EQ(s.get<std::string>("state"), "GRIPPER_OK");
    EXPECT_EQ(bridge.lastCmd.holdingRegisterValue[0], 0x0D);
    EXPECT_EQ(bridge.lastCmd.holdingRegisterValue[1], 10000);
    EXPECT_EQ(bridge.lastCmd.holdingRegisterValue[3], 1000);
    EXPECT_EQ(bridge.lastCmd.slaveAddress, 7);
    EXPECT_EQ(bridge.lastCmd.holdingRegisterStartingAddress, 0x200u);

    s.command(0.05, 20.0, 7);
    ASSERT_TRUE(runUntil(bridge, g, s, [&] { return bridge.lastCmd.holdingRegisterValue[1] == 5000; }));
    EXPECT_EQ(bridge.lastCmd.holdingRegisterValue[0], 0x09);
    ASSERT_TRUE(runUntil(bridge, g, s, [&] { return s.get<bool>("moving"); }));  // 20 N asked, 10 N felt
    ASSERT_TRUE(runUntil(bridge, g, s, [&] { return bridge.sentFlags.size() > 25; }));

    EXPECT_EQ(qzv::test::stepAllocations(g, s, 500), 0u);
  }
  // Once the loop runs, the update flags alternate at every exchange the worker hands over
  // (checked there: a test cycle that a busy machine delays by a worker period sends only the
  // newer of two).
  const auto& flags = bridge.preparedFlags;
  ASSERT_GT(flags.size(), 20u);
  int alternations = 0;
  for (std::size_t i = flags.size() - 20; i + 1 < flags.size(); ++i) {
    const auto [in0, hold0] = flags[i];
    const auto [in1, hold1] = flags[i + 1];
    EXPECT_TRUE((in0 == 63 && in1 == 0) || (in0 == 0 && in1 == 63)) << i;
    EXPECT_TRUE((hold0 == 15 && hold1 == 0) || (hold0 == 0 && hold1 == 15)) << i;
    ++alternations;
  }
  EXPECT_EQ(alternations, 19);
  // The gripper is gone: nothing is left pending for the bridge to write into.
  EXPECT_FALSE(bridge.m_pending);
}

// An arm state without the gripper's registers fails the exchange, which stays
// pending and is tried again; the gripper keeps its worker.
TEST(GripperZarnik, ARefusedExchangeStaysPendingAndIsReported) {
  WristBridge bridge;
  Sets s;
  GripperZarnik g;
  const QzvDeviceParams tool = zarnikTool();
  ASSERT_EQ(g.init(tool, &bridge, false), QZV_OK);
  s.command(0.05, 10.0, 1);
  ASSERT_TRUE(runUntil(bridge, g, s, [&] { return g.workerRunning() && s.state.getParams("state")->m_hasData; }));
  EXPECT_EQ(s.get<std::string>("state"), "GRIPPER_OK");
  bridge.refuse = true;  // the arm state no longer carries the gripper
  qzv::test::clearLog();
  ASSERT_TRUE(qzv::test::waitUntil([&] { return bridge.exchangeZarnikGripperData() == QZV_FAULT; }));
  EXPECT_TRUE(qzv::test::waitUntil([&] { return qzv::test::logContains("failed to receive the gripper state"); }));
  EXPECT_EQ(bridge.exchangeZarnikGripperData(), QZV_FAULT);  // still pending, tried again
  bridge.refuse = false;
  EXPECT_EQ(bridge.exchangeZarnikGripperData(), QZV_OK);
  EXPECT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_EQ(s.get<std::string>("state"), "GRIPPER_OK");
}

// Once the gripper has reported itself enabled at the end of its handshake, every cycle
// shows it working: none shows an error while the worker goes from the handshake to its
// loop (held there, at the handshake's last log line).
TEST(GripperZarnik, TheEndOfTheHandshakeShowsNoError) {
  WristBridge bridge;
  Sets s;
  GripperZarnik g;
  qzv::test::LogLineHold& hold = qzv::test::LogLineHold::instance();
  struct LetGo {
    qzv::test::LogLineHold& h;
    ~LetGo() {
      h.disarm();
      h.release();
    }
  } letGo{hold};
  hold.arm("GripperZarnik::initialize OK!");
  const QzvDeviceParams tool = zarnikTool();
  ASSERT_EQ(g.init(tool, &bridge, false), QZV_OK);
  s.command(0.05, 10.0, 1);
  ASSERT_TRUE(runUntil(bridge, g, s, [&] { return hold.held(); }));
  ASSERT_TRUE(g.enabled());
  EXPECT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_EQ(s.get<std::string>("state"), "GRIPPER_OK");
  hold.release();
  ASSERT_TRUE(runUntil(bridge, g, s, [&] { return !hold.held() && !bridge.sentFlags.empty(); }));
  EXPECT_EQ(s.get<std::string>("state"), "GRIPPER_OK");
}

TEST(GripperZarnik, NoBridgeIsRefusedWithAReport) {
  GripperZarnik g;
  const QzvDeviceParams tool = zarnikTool(true);
  qzv::test::clearLog();
  EXPECT_EQ(g.init(tool, nullptr, true), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("needs the arm link's device bridge"));
}
