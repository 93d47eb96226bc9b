// The DH gripper over Modbus against libmodbus as its RTU slave on a
// pseudo-terminal, with a model of the gripper behind the registers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "GripperDahuanModbus.h"
#include "ModbusPeers.h"
#include "ParamConfig.h"
#include "ParamData.h"
#include "ParamFactory.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using qzv::test::LibmodbusSlave;
using qzv::test::PtyPair;
using qzv::test::Relay;
using qzv::test::ReplyFault;

namespace {

constexpr int k_unit = 3;

template <typename T>
ParamConfig config(const std::string& name, ParamType type, const T& value) {
  ParamConfig c;
  c.m_name = name;
  c.m_type = type;
  c.m_data.reset(ParamFactory::getInstance().createParam(type));
  (void)c.m_data->setData(&value);  // the value has the parameter's own type
  return c;
}
ParamConfig plain(const std::string& name, ParamType type) {
  ParamConfig c;
  c.m_name = name;
  c.m_type = type;
  return c;
}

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

struct Sets {
  ParamSet cmd, state;
  Sets() {
    (void)cmd.createParamsSet({plain("targetForce", ParamType::DOUBLE), plain("targetVel", ParamType::DOUBLE),
                               plain("targetWidth", ParamType::DOUBLE)});
    (void)state.createParamsSet({plain("state", ParamType::STRING), plain("width", ParamType::DOUBLE),
                                 plain("reachedForce", ParamType::BOOL), plain("reachedWidth", ParamType::BOOL),
                                 plain("moving", ParamType::BOOL), plain("desiredWidth", ParamType::DOUBLE),
                                 plain("clampState", ParamType::INT)});
  }
  void command(double width, double vel, double force) {
    (void)cmd.setData("targetWidth", &width);
    (void)cmd.setData("targetVel", &vel);
    (void)cmd.setData("targetForce", &force);
  }
  template <typename T>
  T get(const char* name) const {
    T v{};
    EXPECT_EQ(state.getData(name, &v), QZV_OK) << name;
    return v;
  }
};

// The gripper behind the registers: initialises on 0xA5, its fingers reach the
// commanded position at once and it reports the clamp state the test sets.
struct DhModel {
  std::atomic<int> clamp{1};
  void operator()(modbus_mapping_t& m) {
    std::uint16_t* r = m.tab_registers;
    if (r[0x0100] == 0xA5) r[0x0200] = 1;
    r[0x0202] = r[0x0103];
    r[0x0201] = static_cast<std::uint16_t>(clamp.load());
  }
};

struct Line {
  PtyPair ours, theirs;
  std::unique_ptr<Relay> relay;
  std::unique_ptr<LibmodbusSlave> slave;
  DhModel model;
  Line() {
    relay = std::make_unique<Relay>(ours.master, theirs.master);
    slave = std::make_unique<LibmodbusSlave>(theirs.path, k_unit);
    slave->setDevice([this](modbus_mapping_t& m) { model(m); });
  }
  ~Line() {
    slave.reset();
    relay.reset();
  }
  std::uint16_t reg(int a) {
    std::uint16_t v = 0;
    slave->withMap([&](modbus_mapping_t& m) { v = m.tab_registers[a]; });
    return v;
  }
};

// Steps until cond holds (at most the helper's limit).
template <typename F>
bool stepUntil(GripperDahuanModbus& g, Sets& s, F cond) {
  return qzv::test::waitUntil([&] {
    EXPECT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    return cond();
  });
}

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
  for (const auto& c : cases) {
    s.command(c.width, 0.05, c.force);
    ASSERT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    EXPECT_EQ(g.positionValue(), c.pos) << c.width;
    EXPECT_EQ(g.forceValue(), c.forceValue) << c.force;
  }
}

TEST(GripperDahuanModbus, BadSlaveAddressFailsWithoutOpeningThePort) {
  for (int slave : {0, 248}) {
    GripperDahuanModbus g;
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
  std::size_t n = 0;
  {
    qzv::test::AllocCounter count;
    for (int k = 0; k < 1000; ++k) {
      if (g.step(s.cmd, SensorData{true}, &s.state) != QZV_OK) break;
    }
    n = count.count();
  }
  EXPECT_EQ(n, 0u);
}

TEST(GripperDahuanModbus, DrivesTheGripperOverModbus) {
  Line line;
  GripperDahuanModbus g;
  const QzvDeviceParams tool = dhTool(line.ours.path, k_unit);
  ASSERT_EQ(g.init(tool, nullptr, false), QZV_OK);
  EXPECT_TRUE(g.initialised());
  EXPECT_EQ(line.reg(0x0100), 0xA5);
  Sets s;
  s.command(0.05, 0.0, 150.0);
  ASSERT_TRUE(stepUntil(
      g, s, [&] { return std::fabs(s.get<double>("width") - 0.05) < 1e-12 && s.get<int>("clampState") == 1; }));
  EXPECT_EQ(line.reg(0x0103), 500);
  EXPECT_EQ(line.reg(0x0101), 100);
  EXPECT_TRUE(s.get<bool>("reachedWidth"));
  EXPECT_EQ(s.get<int>("clampState"), 1);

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

  std::size_t n = 0;
  {
    qzv::test::AllocCounter count;
    for (int k = 0; k < 500; ++k) {
      if (g.step(s.cmd, SensorData{true}, &s.state) != QZV_OK) break;
    }
    n = count.count();
  }
  EXPECT_EQ(n, 0u);
}

TEST(GripperDahuanModbus, AGripperThatStopsAnsweringIsReported) {
  Line line;
  GripperDahuanModbus g;
  const QzvDeviceParams tool = dhTool(line.ours.path, k_unit);
  ASSERT_EQ(g.init(tool, nullptr, false), QZV_OK);
  Sets s;
  s.command(0.05, 0.0, 50.0);
  ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<bool>("reachedWidth"); }));
  line.relay->setFault(ReplyFault::Drop);
  ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<std::string>("state") == "GRIPPER_ERROR"; }));
  EXPECT_FALSE(g.workerRunning());
  // Lost replies are not read as an open hand or moving fingers.
  EXPECT_NEAR(s.get<double>("width"), 0.05, 1e-12);
  EXPECT_FALSE(s.get<bool>("moving"));
}

TEST(GripperDahuanModbus, ASilentGripperFailsInit) {
  Line line;
  line.relay->setFault(ReplyFault::Drop);
  GripperDahuanModbus g;
  const QzvDeviceParams tool = dhTool(line.ours.path, k_unit);
  qzv::test::clearLog();
  EXPECT_EQ(g.init(tool, nullptr, false), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("readHoldingRegisters failed 40 times continuously"));
  EXPECT_FALSE(g.workerRunning());
}
