// The interfaces as the simulated robot runs them in its read step: created by
// type name from the robot configuration, over the robot's own IO words, and
// over the PROFINET images that the IO provider exchanges with a card in memory
// standing for the PLC. The motor-on request doubles as the external e-stop
// release confirmation.
#include <gtest/gtest.h>

#include <cstring>

#include "CtrlTestArm.h"
#include "ExtTestConfig.h"
#include "InterfaceIO.h"
#include "InterfaceProfinet.h"
#include "ProfinetSlave.h"
#include "QzvAllocCounter.h"
#include "QzvExternalInterfaceRegistrations.h"
#include "QzvIOData.h"
#include "QzvObvData.h"
#include "RirIveZev.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::exttest;

namespace {

QzvRobotData armWith(const QzvExternalInterfaceParams& ext) {
  QzvRobotData d = ctrltest::arm("rbdl", QzvRobotType::RirIveZev);
  d.motion_bar.type = 0;
  d.external_interface = ext;
  return d;
}

// The simulated robot with the records one control cycle hands it.
struct SimCell {
  QzvRobotData data;
  RirIveZev robot;
  QzvIOData io;
  QzvObvStateData obv;
  SystemState state = SystemState::STOPPED_EXTERNAL_AUTO;
  ParamSet gpioCmds, gpioStates;

  explicit SimCell(const QzvExternalInterfaceParams& ext) : data(armWith(ext)) {}
  QzvSt init() {
    registerExternalInterfaceTypes();
    QzvSt st = io.init(static_cast<std::uint32_t>(data.dof), data.tools, data.gpios);
    if (st == QZV_OK) st = obv.init(0, static_cast<std::uint32_t>(data.dof));
    if (st == QZV_OK) st = robot.init(data);
    return st;
  }
  QzvSt cycle() {
    return robot.stepReadState(io.actuator, io.tool_cmds, gpioCmds, obv, state, &io.user_input, &io.sensor,
                               &io.tool_states, &gpioStates, &io.external_out, &io.external_in);
  }
};

}  // namespace

TEST(ExternalInterfaceInCycle, IoInterfaceWorksOnTheRobotsOwnWords) {
  SimCell cell(ioFile());
  ASSERT_EQ(cell.init(), QZV_OK);
  ASSERT_NE(dynamic_cast<InterfaceIO*>(cell.robot.m_externalInterface.get()), nullptr);
  cell.state = SystemState::FAULT;
  cell.robot.m_digitalIn[0] = 1;  // start
  cell.robot.m_digitalIn[6] = 1;  // plan index bit 0
  cell.robot.m_digitalIn[8] = 1;  // plan index bit 2
  ASSERT_EQ(cell.cycle(), QZV_OK);
  const QzvExternalIn& in = cell.io.external_in;
  EXPECT_TRUE(in.startProgram);
  EXPECT_EQ(in.planIndex, 5);
  // The robot's fault reaches its port in the same cycle; the index is echoed.
  EXPECT_EQ(cell.robot.m_digitalOut[11], 1);
  EXPECT_EQ(cell.robot.m_digitalOut[4], 1);
  EXPECT_EQ(cell.robot.m_digitalOut[5], 0);
  EXPECT_EQ(cell.robot.m_digitalOut[6], 1);
  cell.state = SystemState::STOPPED_EXTERNAL_AUTO;
  cell.robot.m_digitalIn[0] = 0;
  ASSERT_EQ(cell.cycle(), QZV_OK);
  EXPECT_FALSE(in.startProgram);
  EXPECT_EQ(cell.robot.m_digitalOut[11], 0);
}

TEST(ExternalInterfaceInCycle, MotorOnRequestHeldTwentyCyclesConfirmsTheEStopReleaseOnce) {
  SimCell cell(ioFile());
  ASSERT_EQ(cell.init(), QZV_OK);
  ASSERT_EQ(cell.cycle(), QZV_OK);
  cell.robot.clearEStopConfirmed();
  cell.robot.m_digitalIn[2] = 1;  // cmdMotorOnPort
  ASSERT_EQ(cell.cycle(), QZV_OK);  // the change
  for (int k = 0; k < 19; ++k) {
    ASSERT_EQ(cell.cycle(), QZV_OK);
    EXPECT_EQ(cell.robot.eStopPulse(), 0) << "held " << k + 1 << " cycles";
  }
  ASSERT_EQ(cell.cycle(), QZV_OK);
  EXPECT_NE(cell.robot.eStopPulse(), 0) << "held 20 cycles";
  cell.robot.clearEStopConfirmed();
  for (int k = 0; k < 50; ++k) ASSERT_EQ(cell.cycle(), QZV_OK);
  EXPECT_EQ(cell.robot.eStopPulse(), 0) << "confirmed once per change";
  cell.robot.m_digitalIn[2] = 0;
  for (int k = 0; k < 50; ++k) ASSERT_EQ(cell.cycle(), QZV_OK);
  EXPECT_EQ(cell.robot.eStopPulse(), 0) << "switching off never confirms";
}

TEST(ExternalInterfaceInCycle, UnknownTypeFailsTheRobotsStart) {
  SimCell cell(interfaceFile(7, {}));
  qzv::test::clearLog();
  EXPECT_NE(cell.init(), QZV_OK);
  EXPECT_TRUE(qzv::test::logContains("did not implement the external interface [7]"));
}

TEST(ExternalInterfaceInCycle, SteppingTheRobotWithTheIoInterfaceAllocatesNothing) {
  SimCell cell(ioFile());
  ASSERT_EQ(cell.init(), QZV_OK);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(cell.cycle(), QZV_OK);
  std::size_t n = 0;
  {
    qzv::test::AllocCounter count;
    for (int k = 0; k < 500; ++k) {
      cell.robot.m_digitalIn[static_cast<std::size_t>(k % 10)] ^= 1;
      if (cell.cycle() != QZV_OK) ADD_FAILURE();
    }
    n = count.count();
  }
  EXPECT_EQ(n, 0u);
}

namespace {

ParamConfig plain(const std::string& name, ParamType type) {
  ParamConfig c;
  c.m_name = name;
  c.m_type = type;
  return c;
}

QzvGPIOParams plcEntry() {
  QzvGPIOParams g;
  g.name = "plc";
  g.type = "GPIO_PROFINET_SLAVE";
  g.enable = true;
  for (int i = 0; i < 32; ++i) g.stateParams.push_back(plain("pfBitIn" + std::to_string(i), ParamType::BOOL));
  for (int i = 0; i < 8; ++i) g.stateParams.push_back(plain("pfIntIn" + std::to_string(i), ParamType::INT));
  for (int i = 0; i < 8; ++i) g.stateParams.push_back(plain("pfFloatIn" + std::to_string(i), ParamType::DOUBLE));
  ParamConfig dir = plain("configDir", ParamType::STRING);
  dir.m_data.reset(ParamFactory::getInstance().createParam(ParamType::STRING));
  const std::string d = "/opt/cifx";
  (void)dir.m_data->setData(&d);
  g.configParams.push_back(std::move(dir));
  return g;
}

void setBe16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void setBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

// The PLC writes the command image on the card; the IO provider's worker
// exchanges it; the PROFINET interface reads it in the robot's read step and
// its status bits reach the PLC in the next exchange.
TEST(ExternalInterfaceInCycle, ProfinetInterfaceWorksOnTheImagesOfACardInMemory) {
  SimCell cell(interfaceFile(1, {intParam("faultStatePort", 3), intParam("programRequestPort", 4),
                                 intParam("startProgramPort", 0), intParam("clearFaultPort", 5),
                                 intParam("planIndexPort", 1), intParam("speedRatioPort", 6)}));
  ASSERT_EQ(cell.init(), QZV_OK);
  ASSERT_NE(dynamic_cast<InterfaceProfinet*>(cell.robot.m_externalInterface.get()), nullptr);
  const QzvGPIOParams entry = plcEntry();
  ASSERT_EQ(cell.gpioStates.createParamsSet(entry.stateParams), QZV_OK);
  auto bus = std::make_shared<ProfinetCardMemory::Bus>();
  auto* pn = new ProfinetSlave(ProfinetCardMemory::maker(bus), ProfinetInitWaits{0, 0, 0, 0});
  cell.robot.m_gpios.emplace_back(pn);
  ASSERT_EQ(pn->init(entry, false, &cell.robot.m_digitalIn, &cell.robot.m_digitalOut, &cell.robot.m_profinetCmd,
                     &cell.robot.m_profinetState),
            QZV_OK);
  {
    std::lock_guard<std::mutex> g(bus->lock);
    setBe16(bus->input, 0, 0x0005);       // output values: words 0 and 2 on
    setBe16(bus->input, 2, 0x0003);       // mask: words 0 and 1 take them
    setBe32(bus->input, 8, 0x00000021);   // command bits 0 (start) and 5 (clear fault)
    setBe32(bus->input, 12 + 4, 17);      // integer 1: plan index
    setBe32(bus->input, 12 + 24, 80);     // integer 6: speed ratio
  }
  cell.robot.m_digitalOut[1] = 1;
  cell.robot.m_digitalOut[2] = 0;
  cell.state = SystemState::FAULT;
  const QzvExternalIn& in = cell.io.external_in;
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(cell.cycle(), QZV_OK);
    return in.startProgram;
  }));
  EXPECT_TRUE(in.clearFault);
  EXPECT_EQ(in.planIndex, 17);
  EXPECT_EQ(in.speedRatio, 80);
  EXPECT_EQ(cell.robot.m_digitalOut[0], 1);
  EXPECT_EQ(cell.robot.m_digitalOut[1], 0) << "masked in, value off";
  EXPECT_EQ(cell.robot.m_digitalOut[2], 0) << "not masked: keeps its value";
  // Status bit 3 (fault) reaches the PLC at bytes 240-243 of the state image.
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(cell.cycle(), QZV_OK);
    std::lock_guard<std::mutex> g(bus->lock);
    return bus->output.size() == 308 && (be32(bus->output, 240) & (1u << 3)) != 0;
  }));
  {
    std::lock_guard<std::mutex> g(bus->lock);
    EXPECT_EQ(be32(bus->output, 240), 1u << 3) << "the request bit is off outside STOPPED_EXTERNAL_AUTO";
  }
  cell.robot.m_gpios.clear();  // stops and joins the worker before the records go
}
