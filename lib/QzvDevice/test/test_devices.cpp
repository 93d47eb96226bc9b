// The device contract as the robot interface uses it: creation by type name
// once the device types are registered, the passive rigid-body device, the
// robot's own digital IO provider and the configuration look-ups.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "DeviceRigidBody.h"
#include "QzvExternalData.h"
#include "GPIOModbusBK9100.h"
#include "GPIOSystem.h"
#include "ModbusPeers.h"
#include "ProfinetSlave.h"
#include "DeviceTestParams.h"
#include "QzvAllocCounter.h"
#include "QzvDeviceRegistrations.h"
#include "RobotInterface.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

namespace {

ParamConfig boolParam(const std::string& name) { return qzv::test::plain(name, ParamType::BOOL); }

// Output names become command parameters and input names become state parameters, in the order
// given. The entry is enabled, so a test that wants it left out has to clear the flag itself.
QzvGPIOParams gpioEntry(std::initializer_list<const char*> outs, std::initializer_list<const char*> ins) {
  QzvGPIOParams g;
  g.name = "systemIO";
  g.type = "GPIO_SYSTEM";
  g.enable = true;
  for (const char* o : outs) g.cmdParams.push_back(boolParam(o));
  for (const char* i : ins) g.stateParams.push_back(boolParam(i));
  return g;
}

// A robot interface with nothing of its own to step: it only sets up devices.
class SetupRobot : public RobotInterface {
public:
  SetupRobot() { m_robotType = QzvRobotType::RirIveZev; }
  QzvSt stepReadState(const QzvActuatorData&, const QzvMultiDeviceParamSet&, const ParamSet&, const QzvObvStateData&,
                      const SystemState&, QzvUserInputData*, QzvSensorData*, QzvMultiDeviceParamSet*, ParamSet*,
                      QzvExternalOut*, QzvExternalIn*) override {
    return QZV_OK;
  }
  QzvSt stepWriteCommand(const QzvActuatorData&, const QzvObvStateData&, QzvSensorData*) override { return QZV_OK; }
};

// A device whose peer the test declares trusted or not, counting its steps.
class FaultyDevice : public QzvDeviceBase {
public:
  // The step itself returns success even with a fault set, so a failing stepTools comes from the
  // fault reason and not from this return value. A change of the reason counts from the next step
  // on.
  QzvSt step(const ParamSet&, const SensorData&, ParamSet*) override {
    ++steps;
    m_fault = why;
    return QZV_OK;
  }
  // Null means no fault. The pointer is handed on as it is, so the text must outlive its use; the
  // tests give string literals.
  const char* why = nullptr;
  int steps = 0;
};

// Holds the records a GPIOSystem works on. Its init takes the addresses of the two images and step
// later uses them without being given them again, so a rig is declared before its provider and
// outlives it.
struct GpioRig {
  DigitalImage in{};
  DigitalImage out{};
  ProfinetSlaveCmdData pnCmd;
  ProfinetSlaveStateData pnState;
  QzvSensorData sensor;
  QzvObvStateData obv;
  SystemState state{};
};

}  // namespace

TEST(GPIOSystem, ChannelsFromTheParameterNames) {
  // Channels run from 0 to 15: output 15 in the first row is accepted and output 16 in the second
  // is refused. A name must be the exact prefix followed by a number, and each refusal must name
  // the parameter at fault.
  const struct {
    const char* what;
    QzvGPIOParams entry;
    bool ok;
    const char* message;
  } cases[] = {
      {"good", gpioEntry({"gpioOut3", "gpioOut15"}, {"gpioIn0"}), true, ""},
      {"output 16", gpioEntry({"gpioOut16"}, {}), false, "Output port number of gpioOut16 should be less than 16"},
      {"input 99", gpioEntry({}, {"gpioIn99"}), false, "Input port number of gpioIn99 should be less than 16"},
      {"no prefix", gpioEntry({"myOut2"}, {}), false, "output name not valid:myOut2"},
      {"letter", gpioEntry({"gpioOutA"}, {}), false, "output name not valid:gpioOutA"},
      {"input without prefix", gpioEntry({}, {"DI0"}), false, "input name not valid:DI0"},
  };
  for (const auto& c : cases) {
    // A new rig and provider for each row keep connected() from reflecting an earlier row's init.
    GpioRig rig;
    GPIOSystem io;
    qzv::test::clearLog();
    EXPECT_EQ(io.init(c.entry, true, &rig.in, &rig.out, &rig.pnCmd, &rig.pnState), c.ok ? QZV_OK : QZV_FAULT) << c.what;
    EXPECT_EQ(io.connected(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_TRUE(qzv::test::logContains(c.message)) << c.what;
    }
  }
  GpioRig rig;
  GPIOSystem io;
  ASSERT_EQ(io.init(cases[0].entry, true, &rig.in, &rig.out, &rig.pnCmd, &rig.pnState), QZV_OK);
  // The channel numbers are taken from the names, so gpioOut3 and gpioOut15 give 3 and 15, in the
  // order of the parameters.
  EXPECT_EQ(io.outputChannels(), (std::vector<int>{3, 15}));
  EXPECT_EQ(io.inputChannels(), (std::vector<int>{0}));
  EXPECT_EQ(io.typeName(), "GPIO_SYSTEM");
  qzv::test::clearLog();
  // The same valid entry is refused when the output image is null, so the pointers are judged as
  // well as the names.
  EXPECT_EQ(io.init(cases[0].entry, true, &rig.in, nullptr, &rig.pnCmd, &rig.pnState), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("Invalid input params"));
}

TEST(GPIOSystem, CommandsDriveOutputsAndInputsBecomeStates) {
  GpioRig rig;
  const QzvGPIOParams entry = gpioEntry({"gpioOut3", "gpioOut15"}, {"gpioIn0", "gpioIn7"});
  GPIOSystem io;
  ASSERT_EQ(io.init(entry, false, &rig.in, &rig.out, &rig.pnCmd, &rig.pnState), QZV_OK);
  ParamSet cmd, states;
  ASSERT_EQ(cmd.createParamsSet(entry.cmdParams), QZV_OK);
  ASSERT_EQ(states.createParamsSet(entry.stateParams), QZV_OK);

  rig.out[3] = 1;  // a command never given leaves the word alone
  rig.in[7] = 1;
  ASSERT_EQ(io.step(cmd, rig.sensor, rig.state, rig.obv, &states), QZV_OK);
  EXPECT_EQ(rig.out[3], 1);
  // Starting from true shows that the step really wrote the false of gpioIn0. For gpioIn7 the
  // variable is false by then, so its true must come from the image as well.
  bool v = true;
  ASSERT_EQ(states.getData("gpioIn0", &v), QZV_OK);
  EXPECT_FALSE(v);
  ASSERT_EQ(states.getData("gpioIn7", &v), QZV_OK);
  EXPECT_TRUE(v);

  const bool on = true, off = false;
  ASSERT_EQ(cmd.setData("gpioOut15", &on), QZV_OK);
  ASSERT_EQ(cmd.setData("gpioOut3", &off), QZV_OK);
  // A command stays in its set after a step, so repeating the step must give the same outputs.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(io.step(cmd, rig.sensor, rig.state, rig.obv, &states), QZV_OK);
  EXPECT_EQ(rig.out[15], 1);
  EXPECT_EQ(rig.out[3], 0);
  // Words without a command parameter must stay as they were, so a wrong channel number would show
  // here.
  for (std::size_t i : {0u, 1u, 2u, 4u, 14u}) EXPECT_EQ(rig.out[i], 0) << i;

  // A state set without the input parameter fails the step and names it.
  ParamSet partial;
  // Only gpioIn7 is missing from this set, while the provider was set up with both inputs.
  ASSERT_EQ(partial.createParamsSet({boolParam("gpioIn0")}), QZV_OK);
  qzv::test::clearLog();
  EXPECT_EQ(io.step(cmd, rig.sensor, rig.state, rig.obv, &partial), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("cannot find the parameter [gpioIn7]"));
}

TEST(GPIOSystem, StepAllocatesNothing) {
  GpioRig rig;
  const QzvGPIOParams entry = gpioEntry({"gpioOut0", "gpioOut1", "gpioOut9"}, {"gpioIn0", "gpioIn5", "gpioIn15"});
  GPIOSystem io;
  ASSERT_EQ(io.init(entry, true, &rig.in, &rig.out, &rig.pnCmd, &rig.pnState), QZV_OK);
  ParamSet cmd, states;
  ASSERT_EQ(cmd.createParamsSet(entry.cmdParams), QZV_OK);
  ASSERT_EQ(states.createParamsSet(entry.stateParams), QZV_OK);
  const bool on = true;
  ASSERT_EQ(cmd.setData("gpioOut9", &on), QZV_OK);
  // One step runs before counting starts, so anything done only on the first step stays out of the
  // count.
  ASSERT_EQ(io.step(cmd, rig.sensor, rig.state, rig.obv, &states), QZV_OK);
  DeviceRigidBody body;
  QzvDeviceParamSet toolCmd, toolState;
  std::size_t allocations = 0;
  {
    qzv::test::AllocCounter count;
    for (int k = 0; k < 1000; ++k) {
      // The input changes between 0 and 1 on each pass, so the steps have a new state to write and
      // do not just repeat the last one.
      rig.in[5] = static_cast<std::uint16_t>(k & 1);
      if (io.step(cmd, rig.sensor, rig.state, rig.obv, &states) != QZV_OK) break;
      if (body.step(toolCmd, SensorData{true}, &toolState) != QZV_OK) break;
    }
    // The count is read while the counter still exists, and compared outside its scope so that the
    // check itself is not counted.
    allocations = count.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(rig.out[9], 1);
}

TEST(DeviceFactories, RegisteredTypesAreCreatedByTheRobotInterface) {
  // Both tests of this suite register the types, so each can run alone, and a second registration
  // in the same process must do no harm.
  registerDeviceTypes();
  QzvRobotData d;
  d.dof = 7;
  QzvDeviceParams body;
  body.m_toolName = "plate";
  body.m_toolType = "TOOL_RIGIDBODY";
  body.m_configParams.push_back(qzv::test::config("holes", ParamType::INT, 4));
  d.tools.push_back(body);
  d.gpios.push_back(gpioEntry({"gpioOut1"}, {"gpioIn2"}));
  QzvGPIOParams off = gpioEntry({}, {});
  off.type = "GPIO_BANANA";
  off.enable = false;  // disabled: never created
  d.gpios.push_back(off);
  SetupRobot r;
  ASSERT_EQ(r.init(d), QZV_OK);
  ASSERT_EQ(r.m_tools.size(), 1u);
  // Two IO entries were configured and one provider exists. The disabled entry has an unregistered
  // type, which would fail init if the interface tried to create it.
  ASSERT_EQ(r.m_gpios.size(), 1u);
  EXPECT_NE(dynamic_cast<DeviceRigidBody*>(r.m_tools[0].get()), nullptr);
  EXPECT_EQ(r.m_tools[0]->name(), "plate");
  EXPECT_NE(dynamic_cast<GPIOSystem*>(r.m_gpios[0].get()), nullptr);

  // The rigid body steps through the robot's tool sets and writes nothing.
  QzvMultiDeviceParamSet cmds, states;
  // The sets are registered under the tool's configured name, which is how stepTools pairs a
  // device with its command and state.
  ASSERT_EQ(cmds.registerDevice("plate", {boolParam("x")}), QZV_OK);
  ASSERT_EQ(states.registerDevice("plate", {boolParam("y")}), QZV_OK);
  ASSERT_EQ(r.stepTools(cmds, SensorData{true}, &states), QZV_OK);
  // The parameter exists but has received no data, so the step left the state set alone.
  EXPECT_FALSE(states.m_devices.at("plate").getParams("y")->m_hasData);

  // Configuration look-ups of the device.
  int holes = 0;
  EXPECT_EQ(r.m_tools[0]->getConfigParams("holes", &holes), QZV_OK);
  EXPECT_EQ(holes, 4);
  qzv::test::clearLog();
  // The look-up of an unknown name must fail and report both the parameter and the device.
  EXPECT_EQ(r.m_tools[0]->getConfigParams("pins", &holes), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("cannot find the parameters [pins] in device [plate]"));
  qzv::test::clearLog();
  // A null destination fails too, but the parameter exists, so the log must not claim that it was
  // not found.
  EXPECT_EQ(r.m_tools[0]->getConfigParams("holes", nullptr), QZV_FAULT);
  EXPECT_FALSE(qzv::test::logContains("cannot find"));
}

TEST(DeviceFactories, UnregisteredTypesFailStartUp) {
  registerDeviceTypes();
  const struct {
    const char* what;
    // Each row changes fresh robot data, so its one bad entry is the only reason for init to fail.
    // Type names must match exactly, since gpio_system in lower case is refused. The last row has
    // a known type, and there the provider's own refusal of channel 16 must fail the robot's init.
    std::function<void(QzvRobotData&)> configure;
    const char* message;
  } cases[] = {
      {"general GPIO tool", [](QzvRobotData& d) { d.tools.emplace_back(); d.tools.back().m_toolType = "TOOL_GENERAL_GPIO"; },
       "did not implement the device control interface for [TOOL_GENERAL_GPIO]"},
      {"misspelt tool", [](QzvRobotData& d) { d.tools.emplace_back(); d.tools.back().m_toolType = "TOOL_RIGIDBODIES"; },
       "did not implement the device control interface for [TOOL_RIGIDBODIES]"},
      {"enabled unknown IO", [](QzvRobotData& d) { d.gpios.push_back(gpioEntry({}, {})); d.gpios.back().type = "gpio_system"; },
       "did not implement the io device control interface for [gpio_system]"},
      {"bad IO channel", [](QzvRobotData& d) { d.gpios.push_back(gpioEntry({"gpioOut16"}, {})); },
       "Output port number of gpioOut16 should be less than 16"},
  };
  for (const auto& c : cases) {
    QzvRobotData d;
    d.dof = 7;
    c.configure(d);
    qzv::test::clearLog();
    SetupRobot r;
    EXPECT_EQ(r.init(d), QZV_FAULT) << c.what;
    EXPECT_TRUE(qzv::test::logContains(c.message)) << c.what;
  }
}

TEST(DeviceBridge, NullStateLeavesNothingPendingAndOnlyTheLastCommandIsSent) {
  // Stands in for a robot that carries gripper commands. It counts the sends and notes the slave
  // address of the stored command, which tells which of several commands went out.
  struct Bridge : RobotInternalDeviceInterface {
    int sent = 0;
    std::uint16_t lastAddress = 0;
    QzvSt sendCmd() override {
      ++sent;
      lastAddress = m_gripperCmd.slaveAddress;
      return QZV_OK;
    }
    QzvSt recvState() override { return QZV_OK; }
  } b;
  ZarnikGripperCmd cmd;
  // A null state is refused before anything is stored, so a later exchange has nothing to send.
  EXPECT_EQ(b.setExchangeData(cmd, nullptr), QZV_FAULT);
  EXPECT_FALSE(b.m_pending);
  ZarnikGripperState st;
  cmd.slaveAddress = 1;
  // Two commands are set before any exchange. The second replaces the first, so the exchange sends
  // once, with address 2.
  ASSERT_EQ(b.setExchangeData(cmd, &st), QZV_OK);
  cmd.slaveAddress = 2;
  ASSERT_EQ(b.setExchangeData(cmd, &st), QZV_OK);
  ASSERT_EQ(b.exchangeZarnikGripperData(), QZV_OK);
  ASSERT_EQ(b.exchangeZarnikGripperData(), QZV_OK);  // nothing pending any more
  EXPECT_EQ(b.sent, 1);
  EXPECT_EQ(b.lastAddress, 2);
  qzv::test::clearLog();
  // This bridge does not override the IO exchange, so the base class answers with a fault and a
  // message.
  EXPECT_EQ(b.exchangeIOData(), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("I/O is not supported"));
}


TEST(DeviceFaults, ADeviceInFaultFailsTheToolStepOnceReportedAndTheOthersStillStep) {
  QzvDeviceParams a, b;
  a.m_toolName = "gripper";
  b.m_toolName = "rail";
  SetupRobot r;
  auto first = std::make_unique<FaultyDevice>();
  auto second = std::make_unique<FaultyDevice>();
  // The vector takes over ownership below. These plain pointers stay valid because the robot keeps
  // both devices until the test ends.
  FaultyDevice* g = first.get();
  FaultyDevice* rail = second.get();
  ASSERT_EQ(g->init(a, nullptr, false), QZV_OK);
  ASSERT_EQ(rail->init(b, nullptr, false), QZV_OK);
  r.m_tools.push_back(std::move(first));
  r.m_tools.push_back(std::move(second));
  QzvMultiDeviceParamSet cmds, states;
  for (const char* n : {"gripper", "rail"}) {
    ASSERT_EQ(cmds.registerDevice(n, {boolParam("x")}), QZV_OK);
    ASSERT_EQ(states.registerDevice(n, {boolParam("y")}), QZV_OK);
  }
  // A first step without a fault is the starting point, and it is also the first of the six steps
  // counted for the rail.
  ASSERT_EQ(r.stepTools(cmds, SensorData{true}, &states), QZV_OK);
  qzv::test::clearLog();
  g->why = "its peer missed too many replies in a row";
  // The gripper stands before the rail, so a loop that stopped at the first fault would leave the
  // rail at 1 step instead of 1 + 5 = 6.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(r.stepTools(cmds, SensorData{true}, &states), QZV_FAULT);
  EXPECT_EQ(rail->steps, 6);  // the devices behind it are still stepped
  // Five failing steps give one message, since the report belongs to the change into the fault and
  // not to each step.
  EXPECT_EQ(qzv::test::logCount("device [gripper] is in fault: its peer missed too many replies in a row"), 1);
  g->why = nullptr;
  EXPECT_EQ(r.stepTools(cmds, SensorData{true}, &states), QZV_OK);
  EXPECT_EQ(qzv::test::logCount("device [gripper] is back in order"), 1);
  // Stepping devices, faults included, allocates nothing.
  g->why = "its worker has ended";
  // This step reports the new fault and is left out of the count. The 100 steps below then run
  // with the fault already reported.
  EXPECT_EQ(r.stepTools(cmds, SensorData{true}, &states), QZV_FAULT);
  std::size_t allocations = 0;
  {
    qzv::test::AllocCounter counter;
    for (int k = 0; k < 100; ++k) (void)r.stepTools(cmds, SensorData{true}, &states);
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u);
}

// An IO provider whose peer is lost (a coupler that goes silent, a PLC whose
// image cannot be read) fails the robot interface's IO step for as long as the
// loss lasts, reported once with the provider's name and the reason, and is
// back in order once its peer answers; stepping it allocates nothing.
TEST(DeviceFaults, ALostIoProviderFailsTheIoStepOnceReportedUntilItsPeerIsBack) {
  // Both kinds of provider go through the same body, so the robot interface has to treat their
  // losses alike.
  enum class Peer { Coupler, Plc };
  for (const Peer peer : {Peer::Coupler, Peer::Plc}) {
    const char* what = peer == Peer::Coupler ? "coupler" : "plc";
    qzv::test::LibmodbusSlave coupler(255);
    // The relay sits between the provider and the slave, so replies can be dropped while the slave
    // itself keeps running.
    qzv::test::TcpRelay relay(coupler.port());
    // The bus is shared between the test and the card memory given to the provider, so the test
    // can make reads fail while the provider runs.
    auto bus = std::make_shared<ProfinetCardMemory::Bus>();
    qzv::test::IoRecords rig(peer == Peer::Coupler ? qzv::test::couplerEntry({}, {"modbusIn1"})
                                                   : qzv::test::profinetEntry());
    ASSERT_TRUE(rig.ok) << what;
    SetupRobot r;
    std::unique_ptr<GPIOBase> io;
    if (peer == Peer::Coupler) {
      io = std::make_unique<GPIOModbusBK9100>(relay.port());
    } else {
      io = std::make_unique<ProfinetSlave>(ProfinetCardMemory::maker(bus), ProfinetInitWaits{0, 0, 0, 0});
    }
    ASSERT_EQ(rig.init(*io), QZV_OK) << what;
    // Taken before the move below, because the test still asks the provider about its peer
    // afterwards.
    GPIOBase* provider = io.get();
    r.m_gpios.push_back(std::move(io));
    // A step may succeed within the start-up bound before the peer has answered at all. This check
    // makes sure the peer was really heard, so that what follows is a loss and not a peer that is
    // late to appear.
    const auto heard = [&] {
      return peer == Peer::Coupler ? provider->connected() && !static_cast<GPIOModbusBK9100*>(provider)->couplerLost()
                                   : static_cast<ProfinetSlave*>(provider)->exchanges() > 0 &&
                                         !static_cast<ProfinetSlave*>(provider)->plcLost();
    };
    const auto lose = [&](bool lost) {
      if (peer == Peer::Coupler) {
        relay.relay()->setFault(lost ? qzv::test::ReplyFault::Drop : qzv::test::ReplyFault::None);
      } else {
        // The flag is changed under the bus lock because the provider may be using the bus at the
        // same moment.
        std::lock_guard<std::mutex> g(bus->lock);
        bus->failReads = lost;
      }
    };
    const auto step = [&] { return r.stepIOProviders(rig.cmd, rig.sensor, rig.state, rig.obv, &rig.states); };
    ASSERT_TRUE(qzv::test::waitUntil([&] { return step() == QZV_OK && heard(); })) << what;
    qzv::test::clearLog();
    // The clock starts before the loss, so the 600 ms cover all the time from the lost peer to the
    // failing step.
    const auto t0 = std::chrono::steady_clock::now();
    lose(true);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return step() == QZV_FAULT; })) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(600)) << what;
    EXPECT_TRUE(r.m_ioFaultRaised) << what;
    std::size_t allocations = 0;
    {
      qzv::test::AllocCounter counter;
      // The step that raised the fault, with its report, ran inside the wait above, so these 50
      // steps must find it already raised and allocate nothing.
      for (int k = 0; k < 50; ++k) EXPECT_EQ(step(), QZV_FAULT) << what;
      allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u) << what;
    const std::string name = std::string("device [") + what + "] ";
    // The text stops before the reason, so a second report with another reason would be counted as
    // well.
    EXPECT_EQ(qzv::test::logCount(name + "is in fault: "), 1) << what;
    lose(false);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return step() == QZV_OK; })) << what;
    EXPECT_FALSE(r.m_ioFaultRaised) << what;
    EXPECT_EQ(qzv::test::logCount(name + "is back in order"), 1) << what;
    // Counted again after the recovery, so a fault that came and went in between would show.
    EXPECT_EQ(qzv::test::logCount(name + "is in fault: "), 1) << what;
    if (peer == Peer::Coupler) lose(true);  // the provider stops whatever its peer does
    // Destroys the provider here, while the relay, the slave and the bus still exist.
    r.m_gpios.clear();
  }
}

// An IO provider whose peer has not answered once since start-up (a coupler
// whose Modbus slave is not started yet, a PLC whose image cannot be read from
// the first exchange on) is no fault within its start-up bound
// ("linkStartupMs"); after it, it fails the robot interface's IO step, reported
// once, with its inputs at their safe values, until the peer appears. A bound
// below 1 ms is refused at start.
TEST(DeviceFaults, AnIoProviderWhosePeerNeverAnsweredIsAFaultAfterItsStartUpBound) {
  enum class Peer { Coupler, Plc };
  using Clock = std::chrono::steady_clock;
  // Used both as the configured setting and as the limit the measured time is judged by, so the
  // two cannot drift apart.
  constexpr auto k_bound = std::chrono::milliseconds(1000);
  for (const Peer peer : {Peer::Coupler, Peer::Plc}) {
    const char* what = peer == Peer::Coupler ? "coupler" : "plc";
    // Takes what both kinds need, and each uses one of the two: the coupler its port, the PLC
    // provider its bus.
    const auto makeProvider = [peer](int port, std::shared_ptr<ProfinetCardMemory::Bus> bus) -> std::unique_ptr<GPIOBase> {
      if (peer == Peer::Coupler) return std::make_unique<GPIOModbusBK9100>(port);
      return std::make_unique<ProfinetSlave>(ProfinetCardMemory::maker(std::move(bus)), ProfinetInitWaits{0, 0, 0, 0});
    };
    const auto entry = [peer](int startupMs) {
      QzvGPIOParams e = peer == Peer::Coupler ? qzv::test::couplerEntry({}, {"modbusIn1"}) : qzv::test::profinetEntry();
      e.configParams.push_back(qzv::test::config("linkStartupMs", ParamType::INT, startupMs));
      return e;
    };
    {
      qzv::test::IoRecords bad(entry(0));
      ASSERT_TRUE(bad.ok) << what;
      // The port and the bus do not matter here, because init must refuse the setting of 0.
      auto io = makeProvider(1, std::make_shared<ProfinetCardMemory::Bus>());
      qzv::test::clearLog();
      EXPECT_EQ(bad.init(*io), QZV_FAULT) << what;
      EXPECT_TRUE(qzv::test::logContains("the setting [linkStartupMs] of device [")) << what;
    }
    int port = 0;
    {
      qzv::test::LocalListener gone;  // the coupler's address, nobody listening yet
      port = gone.port;
    }
    // Declared before the robot, as the bus is, so that if an ASSERT leaves the test early the
    // provider is destroyed before its peer.
    std::unique_ptr<qzv::test::LibmodbusSlave> coupler;
    auto bus = std::make_shared<ProfinetCardMemory::Bus>();
    {
      // The bus is prepared before the provider exists, so no early exchange can succeed. The
      // input bit is already set, so an input that reads as off shows that the image is not being
      // used.
      std::lock_guard<std::mutex> g(bus->lock);
      bus->failReads = true;  // no image from the first exchange on
      bus->input[11] = 0x1;   // command bit 0, once readable
    }
    qzv::test::IoRecords rig(entry(static_cast<int>(k_bound.count())));
    ASSERT_TRUE(rig.ok) << what;
    SetupRobot r;
    std::unique_ptr<GPIOBase> io = makeProvider(port, bus);
    const char* input = peer == Peer::Coupler ? "modbusIn1" : "pfBitIn0";
    // Starting from true makes a failed look-up count as on, so it cannot pass for the safe value.
    const auto in = [&] {
      bool v = true;
      EXPECT_EQ(rig.states.getData(input, &v), QZV_OK) << what;
      return v;
    };
    qzv::test::clearLog();
    // Taken before init, so the provider's own bound cannot begin earlier. A fault that is due
    // after 1000 ms therefore has to be more than 1000 ms away from this point.
    const auto t0 = Clock::now();
    ASSERT_EQ(rig.init(*io), QZV_OK) << what;
    r.m_gpios.push_back(std::move(io));
    const auto step = [&] { return r.stepIOProviders(rig.cmd, rig.sensor, rig.state, rig.obv, &rig.states); };
    // Within the bound: no fault, inputs at their safe values (judged only for
    // steps that surely ended within it).
    int judged = 0;
    // Steps are judged for the first 500 ms only, which leaves half of the bound as a margin.
    while (Clock::now() - t0 < k_bound / 2) {
      const QzvSt st = step();
      // If the thread was held up until the bound had passed, a fault from this step would be
      // correct, so the result is dropped.
      if (Clock::now() - t0 >= k_bound) break;
      ++judged;
      EXPECT_EQ(st, QZV_OK) << what;
      EXPECT_FALSE(in()) << what;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    (void)judged;  // none on a starved thread: the bound is judged below
    // After it: a fault, reported once, whatever the number of steps.
    ASSERT_TRUE(qzv::test::waitUntil([&] { return step() == QZV_FAULT; })) << what;
    const auto faulted = Clock::now() - t0;
    EXPECT_GT(faulted, k_bound) << what;
    EXPECT_LT(faulted, std::chrono::milliseconds(4500)) << what;  // the setting's bound, not the default
    for (int k = 0; k < 50; ++k) {
      EXPECT_EQ(step(), QZV_FAULT) << what;
      EXPECT_FALSE(in()) << what;
    }
    const std::string name = std::string("device [") + what + "] ";
    // This count and the next are both 1, so the one fault reported is the one with this reason.
    EXPECT_EQ(qzv::test::logCount(name + "is in fault: its peer has not answered since start-up"), 1) << what;
    EXPECT_EQ(qzv::test::logCount(name + "is in fault: "), 1) << what;
    // The provider writes a line of its own besides the robot interface's report. Its words differ
    // between the two kinds, and it too must appear once despite the many steps.
    EXPECT_EQ(qzv::test::logCount(peer == Peer::Coupler ? "has not answered since start-up; its inputs read as off"
                                                         : "the PLC has not been heard since start-up"),
              1)
        << what;
    // The peer appears: back in order, its inputs used.
    if (peer == Peer::Coupler) {
      // The slave starts on the port the provider was given at the beginning, so the provider must
      // still be trying to connect after the fault was raised.
      coupler = std::make_unique<qzv::test::LibmodbusSlave>(255, port);
      // The value 0x0002 has only bit 1 set, which is the bit modbusIn1 shows. The register is
      // filled after the slave has started, so a first reply may still carry the input as off.
      coupler->withMap([](modbus_mapping_t& m) { m.tab_registers[0] = 0x0002; });
    } else {
      std::lock_guard<std::mutex> g(bus->lock);
      bus->failReads = false;
    }
    // Waits for both conditions, because a step may succeed before the input has its new value.
    ASSERT_TRUE(qzv::test::waitUntil([&] { return step() == QZV_OK && in(); })) << what;
    EXPECT_EQ(qzv::test::logCount(name + "is back in order"), 1) << what;
    // Still one report in all, so the recovery did not pass through a second fault.
    EXPECT_EQ(qzv::test::logCount(name + "is in fault: "), 1) << what;
    r.m_gpios.clear();  // the worker goes before its peer
  }
}
