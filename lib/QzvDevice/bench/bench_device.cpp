// Modbus TCP round trips against libmodbus on 127.0.0.1, and the per-cycle step
// of the robot's digital IO provider.
#include <benchmark/benchmark.h>

#include "GPIOModbusBK9100.h"
#include "GPIOSystem.h"
#include "GripperDahuan.h"
#include "GripperDahuanModbus.h"
#include "GripperZarnik.h"
#include "GripperRobotiq.h"
#include "ParamFactory.h"
#include "ProfinetSlave.h"
#include "ModbusMaster.h"
#include "MotionBar.h"
#include "QzvPosixThread.h"
#include "ModbusPeers.h"
#include "DeviceTestParams.h"

using namespace qzv;

namespace {

// Times one complete read request and reply for n registers. The slave is built first because the
// master needs its port, and it is destroyed last, after the master.
void BM_ModbusTcpReadRegisters(benchmark::State& state) {
  qzv::test::LibmodbusSlave slave(1);
  ModbusMasterTCP master;
  if (master.openComm("127.0.0.1", slave.port()) != QZV_OK) {
    state.SkipWithError("cannot connect");
    return;
  }
  const auto n = static_cast<std::uint16_t>(state.range(0));
  // 125 registers are the most one Modbus read may return, so the larger of the two arguments
  // below just fits this array.
  unsigned short regs[125] = {};
  for (auto _ : state) {
    if (master.readHoldingRegisters(1, 0, n, regs) != QZV_OK) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(regs);
  }
}
// The thread spends much of a round trip blocked on the socket. CPU time would leave that out, so
// wall time is used.
BENCHMARK(BM_ModbusTcpReadRegisters)->Arg(2)->Arg(125)->UseRealTime();

void BM_ModbusTcpWriteRegisters(benchmark::State& state) {
  qzv::test::LibmodbusSlave slave(1);
  ModbusMasterTCP master;
  if (master.openComm("127.0.0.1", slave.port()) != QZV_OK) {
    state.SkipWithError("cannot connect");
    return;
  }
  unsigned short regs[16] = {};
  for (auto _ : state) {
    // Changes the payload on each pass, so no two successive writes carry the same data; the value
    // wraps from 65535 to 0.
    regs[0]++;
    if (master.writeMultipleRegisters(1, 0, 16, regs) != QZV_OK) {
      state.SkipWithError("write failed");
      break;
    }
  }
}
BENCHMARK(BM_ModbusTcpWriteRegisters)->UseRealTime();

// Steps the IO provider as the control cycle does, after its init on the records.
template <typename Io>
void ioSteps(benchmark::State& state, Io& io, qzv::test::IoRecords& rec, bool simulated = false) {
  // Set-up stays outside the timed loop. A record that is not ok is rejected before init is called
  // on it.
  if (!rec.ok || rec.init(io, simulated) != QZV_OK) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    if (rec.step(io) != QZV_OK) {
      state.SkipWithError("step failed");
      break;
    }
    // Keeps the compiler from dropping the work that fills the state record, since nothing else
    // here reads it.
    benchmark::DoNotOptimize(rec.pnState);
  }
}

// Steps the provider in simulated mode with 16 outputs and 16 inputs. The entry has to be complete
// before the records are built from it.
void BM_GPIOSystemStep(benchmark::State& state) {
  QzvGPIOParams entry;
  entry.type = "GPIO_SYSTEM";
  entry.enable = true;
  for (int i = 0; i < 16; ++i) {
    entry.cmdParams.push_back(qzv::test::plain("gpioOut" + std::to_string(i), ParamType::BOOL));
    entry.stateParams.push_back(qzv::test::plain("gpioIn" + std::to_string(i), ParamType::BOOL));
  }
  qzv::test::IoRecords rec(entry);
  const bool on = true;
  // Raises every second output, gpioOut0 to gpioOut14, so that the step handles eight high and
  // eight low channels.
  for (int i = 0; i < 16; i += 2) (void)rec.cmd.setData("gpioOut" + std::to_string(i), &on);  // set-up only
  GPIOSystem io;
  ioSteps(state, io, rec, true);
}
BENCHMARK(BM_GPIOSystemStep);

// The coupler provider's step with all 16 channels each way while its worker
// exchanges the words with libmodbus on 127.0.0.1.
void BM_BK9100StepWithWorker(benchmark::State& state) {
  // Declared before the provider, so it is destroyed after it and the connection has a peer for
  // the provider's whole life.
  qzv::test::LibmodbusSlave coupler(255);
  std::vector<std::string> outs, ins;
  for (int i = 0; i < 16; ++i) {
    outs.push_back("modbusOut" + std::to_string(i));
    ins.push_back("modbusIn" + std::to_string(i));
  }
  qzv::test::IoRecords rec(qzv::test::couplerEntry(outs, ins));
  const bool on = true;
  // Sets outputs 0, 3, 6, 9, 12 and 15, an output word with mixed bits.
  for (int i = 0; i < 16; i += 3) (void)rec.cmd.setData("modbusOut" + std::to_string(i), &on);  // set-up only
  GPIOModbusBK9100 io(coupler.port());
  ioSteps(state, io, rec);
}
BENCHMARK(BM_BK9100StepWithWorker);

// The PROFINET device's step (all 48 inputs published, all 48 outputs read,
// the state image filled) while its worker exchanges the images with a card in
// memory every 10 ms.
void BM_ProfinetSlaveStepWithWorker(benchmark::State& state) {
  qzv::test::IoRecords rec(qzv::test::profinetEntry());
  const bool on = true;
  const int v = 7;
  const double f = 0.5;
  // Sets 16 of the 32 bit outputs. With the 8 integers and 8 floats below, that covers the 48
  // outputs.
  for (int i = 0; i < 32; i += 2) (void)rec.cmd.setData("pfBitOut" + std::to_string(i), &on);  // set-up only
  for (int i = 0; i < 8; ++i) {
    (void)rec.cmd.setData("pfIntOut" + std::to_string(i), &v);
    (void)rec.cmd.setData("pfFloatOut" + std::to_string(i), &f);
  }
  // Seven entries per vector, one for each joint, give the step real sensor values to put into the
  // state image.
  rec.sensor.joint_positions = Eigen::VectorXd::Constant(7, 0.3);
  rec.sensor.joint_velocities = Eigen::VectorXd::Constant(7, 0.1);
  rec.sensor.motor_currents = Eigen::VectorXd::Constant(7, 1.0);
  rec.sensor.motor_temperatures = Eigen::VectorXd::Constant(7, 30.0);
  rec.sensor.joint_torques = Eigen::VectorXd::Constant(7, 2.0);
  auto bus = std::make_shared<ProfinetCardMemory::Bus>();
  // The initial waits are all zero, so they add no delay to the set-up. The shared pointer keeps
  // the memory bus alive for as long as one of its users holds it.
  ProfinetSlave pn(ProfinetCardMemory::maker(bus), ProfinetInitWaits{0, 0, 0, 0});
  ioSteps(state, pn, rec);
}
BENCHMARK(BM_ProfinetSlaveStepWithWorker);

using qzv::test::config;
using qzv::test::plain;

// One control-cycle step of a gripper: targets in, decoded status out. The
// Robotiq gripper is stepped with a running worker on a libmodbus slave.
template <typename Gripper>
void gripperStep(benchmark::State& state, bool withWorker, RobotInternalDeviceInterface* bridge = nullptr) {
  // Stays empty unless a worker is wanted and there is no bridge. In the other cases port is an
  // empty string too.
  std::unique_ptr<qzv::test::RtuSlaveLine> line;
  std::string port;
  if (withWorker && bridge == nullptr) {
    line = std::make_unique<qzv::test::RtuSlaveLine>(9);
    line->slave->setDevice([](modbus_mapping_t& m) {
      // Imitates the gripper's reply. The high byte of register 1000 is the action byte; if its
      // bit 0 is set, the high byte of register 2000 becomes 0xF8, otherwise 0. For example,
      // 0x0900 gives action 0x09 and status 0xF800.
      const std::uint8_t action = static_cast<std::uint8_t>(m.tab_registers[1000] >> 8);
      m.tab_registers[2000] = static_cast<std::uint16_t>(((action & 1) ? 0xF8 : 0) << 8);
    });
    port = line->ours.path;
  }
  QzvDeviceParams tool;
  tool.m_toolName = "g";
  // One list serves all the gripper types that this template is instantiated with, so it holds
  // keys for several of them. A key that a new type needs can be added here.
  tool.m_configParams = {config("slaveAddr", ParamType::INT, 7), config("inputRegBgnAddr", ParamType::INT, 0),
                         config("holdingRegBgnAddr", ParamType::INT, 0), config("maxCurrent", ParamType::DOUBLE, 2.0),
                         config("minCurrent", ParamType::DOUBLE, 0.1), config("widthTolerance", ParamType::DOUBLE, 0.001),
                         config("forceTolerance", ParamType::DOUBLE, 1.0),
                         config("maxWidth", ParamType::DOUBLE, 0.085), config("minWidth", ParamType::DOUBLE, 0.0),
                         config("maxVel", ParamType::DOUBLE, 0.15),    config("minVel", ParamType::DOUBLE, 0.02),
                         config("maxForce", ParamType::DOUBLE, 235.0), config("minForce", ParamType::DOUBLE, 20.0),
                         config("enableInSimulator", ParamType::BOOL, false),
                         config("commQnx", ParamType::STRING, port),   config("baudrate", ParamType::INT, 115200),
                         config("slaveID", ParamType::INT, 9)};
  // The first list declares the commands and the second the state values that the step may fill.
  // Like the configuration, they are shared by the gripper types.
  qzv::test::DeviceSets sets(
      {plain("targetForce", ParamType::DOUBLE), plain("targetVel", ParamType::DOUBLE),
       plain("targetWidth", ParamType::DOUBLE), plain("targetCurrent", ParamType::DOUBLE),
       plain("ctrlMode", ParamType::INT)},
      {plain("state", ParamType::STRING), plain("width", ParamType::DOUBLE), plain("force", ParamType::DOUBLE),
       plain("reachedForce", ParamType::BOOL), plain("reachedWidth", ParamType::BOOL), plain("moving", ParamType::BOOL),
       plain("desiredWidth", ParamType::DOUBLE), plain("current", ParamType::DOUBLE), plain("clampState", ParamType::INT)});
  ParamSet& cmd = sets.cmd;
  ParamSet& st = sets.state;
  // Each target lies inside the configured limits: width 0.04 in 0 to 0.085, velocity 0.05 in 0.02
  // to 0.15, force 50 in 20 to 235 and current 1.0 in 0.1 to 2. They are named variables because
  // setData takes an address.
  const double w = 0.04, v = 0.05, f = 50.0, c = 1.0;
  const int mode = 1;
  (void)cmd.setData("targetCurrent", &c);
  (void)cmd.setData("ctrlMode", &mode);
  (void)cmd.setData("targetWidth", &w);
  (void)cmd.setData("targetVel", &v);
  (void)cmd.setData("targetForce", &f);
  {
    // Built last and in its own scope, so the gripper is gone before the parameter sets and the
    // slave line are destroyed.
    Gripper g;
    // The third argument selects simulated mode, the opposite of withWorker.
    if (g.init(tool, bridge, !withWorker) != QZV_OK) {
      state.SkipWithError("init failed");
      return;
    }
    for (auto _ : state) {
      // Runs before the step, as part of the timed cycle, and only for the gripper behind a
      // bridge. For the others the null pointer skips it.
      if (bridge != nullptr && bridge->exchangeZarnikGripperData() != QZV_OK) {
        state.SkipWithError("exchange failed");
        break;
      }
      if (g.step(cmd, SensorData{true}, &st) != QZV_OK) {
        state.SkipWithError("step failed");
        break;
      }
    }
  }
}
void BM_RobotiqStepSimulated(benchmark::State& state) { gripperStep<GripperRobotiq>(state, false); }
BENCHMARK(BM_RobotiqStepSimulated);
void BM_RobotiqStepWithWorker(benchmark::State& state) { gripperStep<GripperRobotiq>(state, true); }
BENCHMARK(BM_RobotiqStepWithWorker);
void BM_DahuanModbusStepSimulated(benchmark::State& state) { gripperStep<GripperDahuanModbus>(state, false); }
BENCHMARK(BM_DahuanModbusStepSimulated);
void BM_DahuanStepSimulated(benchmark::State& state) { gripperStep<GripperDahuan>(state, false); }
BENCHMARK(BM_DahuanStepSimulated);

// The wrist board with an enabled gripper that follows the width register.
class BenchBridge : public RobotInternalDeviceInterface {
public:
  QzvSt sendCmd() override {
    // The status starts at 0 and changes to 0x30 once holding register 0 carries 73. It is
    // latched: later commands do not clear it.
    if (m_gripperCmd.holdingRegisterValue[0] == 73) m_status = 0x30;
    return QZV_OK;
  }
  QzvSt recvState() override {
    m_gripperState->inputRegisterValue[0] = m_status;
    // Echoes the commanded width register as the measured one, so the modelled gripper follows its
    // target without delay.
    m_gripperState->inputRegisterValue[1] = m_gripperCmd.holdingRegisterValue[1];
    return QZV_OK;
  }

private:
  std::uint16_t m_status = 0;
};
// Exchange through the bridge and step, as the control cycle runs them, with the worker enabled.
void BM_ZarnikExchangeAndStep(benchmark::State& state) {
  BenchBridge bridge;
  // With a bridge, withWorker creates no serial line; it only turns simulated mode off. The bridge
  // belongs to this function and therefore outlives the gripper that points to it.
  gripperStep<GripperZarnik>(state, true, &bridge);
}
BENCHMARK(BM_ZarnikExchangeAndStep);

}  // namespace

namespace {

// A motion bar whose worker talks to nothing: the step's click detection and
// record filling alone, with the confirm button clicked now and then.
class IdleBar : public MotionBarBase {
public:
  IdleBar() : MotionBarBase(QzvMotionBarParams{}) {}
  // The worker has to stop here and not in the base destructor: once this class is destroyed, a
  // virtual call such as updateData would no longer reach the overrides below.
  ~IdleBar() override { stopWorker(); }
  QzvSt connect() override { return QZV_OK; }
  void disconnect() override {}
  QzvSt updateData() override { return QZV_OK; }
  void confirm(bool on) { m_confirmed = on; }
};

void BM_MotionBarStep(benchmark::State& state) {
  // Must come before start(), which launches the worker; real-time scheduling often needs rights
  // that a benchmark run does not have.
  PosixThread::setRealtimeEnabled(false);
  IdleBar bar;
  if (bar.start() != QZV_OK) {
    state.SkipWithError("start failed");
    return;
  }
  QzvSensorData sensor;
  sensor.command_allowed = true;
  QzvMotionBarData rec;
  int k = 0;
  for (auto _ : state) {
    // Holds the button for 30 of every 1200 steps, so presses and releases both occur. The first
    // press is one step shorter because k is incremented first: k = 1 to 29 is pressed, 30 to 1199
    // released, 1200 to 1229 pressed again.
    bar.confirm(++k % 1200 < 30);
    if (bar.step(sensor, SystemState::STOPPED_AUTO, &rec) != QZV_OK) {
      state.SkipWithError("step failed");
      break;
    }
    benchmark::DoNotOptimize(rec);
  }
}
BENCHMARK(BM_MotionBarStep);

}  // namespace
