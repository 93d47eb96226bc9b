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
#include "ParamConfig.h"
#include "ParamData.h"

using namespace qzv;

namespace {

void BM_ModbusTcpReadRegisters(benchmark::State& state) {
  qzv::test::LibmodbusSlave slave(1);
  ModbusMasterTCP master;
  if (master.openComm("127.0.0.1", slave.port()) != QZV_OK) {
    state.SkipWithError("cannot connect");
    return;
  }
  const auto n = static_cast<std::uint16_t>(state.range(0));
  unsigned short regs[125] = {};
  for (auto _ : state) {
    if (master.readHoldingRegisters(1, 0, n, regs) != QZV_OK) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(regs);
  }
}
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
    regs[0]++;
    if (master.writeMultipleRegisters(1, 0, 16, regs) != QZV_OK) {
      state.SkipWithError("write failed");
      break;
    }
  }
}
BENCHMARK(BM_ModbusTcpWriteRegisters)->UseRealTime();

void BM_GPIOSystemStep(benchmark::State& state) {
  QzvGPIOParams entry;
  entry.type = "GPIO_SYSTEM";
  entry.enable = true;
  for (int i = 0; i < 16; ++i) {
    ParamConfig o;
    o.m_name = "gpioOut" + std::to_string(i);
    o.m_type = ParamType::BOOL;
    entry.cmdParams.push_back(o);
    ParamConfig in;
    in.m_name = "gpioIn" + std::to_string(i);
    in.m_type = ParamType::BOOL;
    entry.stateParams.push_back(in);
  }
  DigitalImage in{}, out{};
  ProfinetSlaveCmdData pnCmd;
  ProfinetSlaveStateData pnState;
  GPIOSystem io;
  ParamSet cmd, states;
  if (io.init(entry, true, &in, &out, &pnCmd, &pnState) != QZV_OK || cmd.createParamsSet(entry.cmdParams) != QZV_OK ||
      states.createParamsSet(entry.stateParams) != QZV_OK) {
    state.SkipWithError("set-up failed");
    return;
  }
  const bool on = true;
  for (int i = 0; i < 16; i += 2) (void)cmd.setData("gpioOut" + std::to_string(i), &on);  // set-up only
  QzvSensorData sensor;
  QzvObvStateData obv;
  const SystemState sys{};
  for (auto _ : state) {
    if (io.step(cmd, sensor, sys, obv, &states) != QZV_OK) {
      state.SkipWithError("step failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GPIOSystemStep);

// The coupler provider's step with all 16 channels each way while its worker
// exchanges the words with libmodbus on 127.0.0.1.
void BM_BK9100StepWithWorker(benchmark::State& state) {
  qzv::test::LibmodbusSlave coupler(255);
  QzvGPIOParams entry;
  entry.name = "coupler";
  entry.type = "GPIO_MODBUS_BK9100";
  entry.enable = true;
  for (int i = 0; i < 16; ++i) {
    ParamConfig o;
    o.m_name = "modbusOut" + std::to_string(i);
    o.m_type = ParamType::BOOL;
    entry.cmdParams.push_back(o);
    ParamConfig in;
    in.m_name = "modbusIn" + std::to_string(i);
    in.m_type = ParamType::BOOL;
    entry.stateParams.push_back(in);
  }
  ParamConfig ip;
  ip.m_name = "ipAddress";
  ip.m_type = ParamType::STRING;
  ip.m_data.reset(ParamFactory::getInstance().createParam(ParamType::STRING));
  const std::string addr = "127.0.0.1";
  (void)ip.m_data->setData(&addr);
  entry.configParams.push_back(std::move(ip));
  DigitalImage in{}, out{};
  ProfinetSlaveCmdData pnCmd{};
  ProfinetSlaveStateData pnState{};
  GPIOModbusBK9100 io(coupler.port());
  ParamSet cmd, states;
  if (io.init(entry, false, &in, &out, &pnCmd, &pnState) != QZV_OK || cmd.createParamsSet(entry.cmdParams) != QZV_OK ||
      states.createParamsSet(entry.stateParams) != QZV_OK) {
    state.SkipWithError("set-up failed");
    return;
  }
  const bool on = true;
  for (int i = 0; i < 16; i += 3) (void)cmd.setData("modbusOut" + std::to_string(i), &on);  // set-up only
  QzvSensorData sensor;
  QzvObvStateData obv;
  const SystemState sys{};
  for (auto _ : state) {
    if (io.step(cmd, sensor, sys, obv, &states) != QZV_OK) {
      state.SkipWithError("step failed");
      break;
    }
  }
}
BENCHMARK(BM_BK9100StepWithWorker);

// The PROFINET device's step (all 48 inputs published, all 48 outputs read,
// the state image filled) while its worker exchanges the images with a card in
// memory every 10 ms.
void BM_ProfinetSlaveStepWithWorker(benchmark::State& state) {
  QzvGPIOParams entry;
  entry.name = "plc";
  entry.type = "GPIO_PROFINET_SLAVE";
  entry.enable = true;
  const auto add = [](std::vector<ParamConfig>& v, const std::string& n, ParamType t) {
    ParamConfig c;
    c.m_name = n;
    c.m_type = t;
    v.push_back(std::move(c));
  };
  for (int i = 0; i < 32; ++i) add(entry.stateParams, "pfBitIn" + std::to_string(i), ParamType::BOOL);
  for (int i = 0; i < 8; ++i) add(entry.stateParams, "pfIntIn" + std::to_string(i), ParamType::INT);
  for (int i = 0; i < 8; ++i) add(entry.stateParams, "pfFloatIn" + std::to_string(i), ParamType::DOUBLE);
  for (int i = 0; i < 32; ++i) add(entry.cmdParams, "pfBitOut" + std::to_string(i), ParamType::BOOL);
  for (int i = 0; i < 8; ++i) add(entry.cmdParams, "pfIntOut" + std::to_string(i), ParamType::INT);
  for (int i = 0; i < 8; ++i) add(entry.cmdParams, "pfFloatOut" + std::to_string(i), ParamType::DOUBLE);
  ParamConfig dir;
  dir.m_name = "configDir";
  dir.m_type = ParamType::STRING;
  dir.m_data.reset(ParamFactory::getInstance().createParam(ParamType::STRING));
  const std::string d = "/opt/cifx";
  (void)dir.m_data->setData(&d);
  entry.configParams.push_back(std::move(dir));
  DigitalImage in{}, out{};
  ProfinetSlaveCmdData pnCmd{};
  ProfinetSlaveStateData pnState{};
  auto bus = std::make_shared<ProfinetCardMemory::Bus>();
  ProfinetSlave pn(ProfinetCardMemory::maker(bus), ProfinetInitWaits{0, 0, 0, 0});
  ParamSet cmd, states;
  if (pn.init(entry, false, &in, &out, &pnCmd, &pnState) != QZV_OK || cmd.createParamsSet(entry.cmdParams) != QZV_OK ||
      states.createParamsSet(entry.stateParams) != QZV_OK) {
    state.SkipWithError("set-up failed");
    return;
  }
  const bool on = true;
  const int v = 7;
  const double f = 0.5;
  for (int i = 0; i < 32; i += 2) (void)cmd.setData("pfBitOut" + std::to_string(i), &on);  // set-up only
  for (int i = 0; i < 8; ++i) {
    (void)cmd.setData("pfIntOut" + std::to_string(i), &v);
    (void)cmd.setData("pfFloatOut" + std::to_string(i), &f);
  }
  QzvSensorData sensor;
  sensor.joint_positions = Eigen::VectorXd::Constant(7, 0.3);
  sensor.joint_velocities = Eigen::VectorXd::Constant(7, 0.1);
  sensor.motor_currents = Eigen::VectorXd::Constant(7, 1.0);
  sensor.motor_temperatures = Eigen::VectorXd::Constant(7, 30.0);
  sensor.joint_torques = Eigen::VectorXd::Constant(7, 2.0);
  QzvObvStateData obv;
  const SystemState sys{};
  for (auto _ : state) {
    if (pn.step(cmd, sensor, sys, obv, &states) != QZV_OK) {
      state.SkipWithError("step failed");
      break;
    }
    benchmark::DoNotOptimize(pnState);
  }
}
BENCHMARK(BM_ProfinetSlaveStepWithWorker);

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

// One control-cycle step of a gripper: targets in, decoded status out. The
// Robotiq gripper is stepped with a running worker on a libmodbus slave.
template <typename Gripper>
void gripperStep(benchmark::State& state, bool withWorker, RobotInternalDeviceInterface* bridge = nullptr) {
  std::unique_ptr<qzv::test::PtyPair> ours, theirs;
  std::unique_ptr<qzv::test::Relay> relay;
  std::unique_ptr<qzv::test::LibmodbusSlave> slave;
  std::string port;
  if (withWorker && bridge == nullptr) {
    ours = std::make_unique<qzv::test::PtyPair>();
    theirs = std::make_unique<qzv::test::PtyPair>();
    relay = std::make_unique<qzv::test::Relay>(ours->master, theirs->master);
    slave = std::make_unique<qzv::test::LibmodbusSlave>(theirs->path, 9);
    slave->setDevice([](modbus_mapping_t& m) {
      const std::uint8_t action = static_cast<std::uint8_t>(m.tab_registers[1000] >> 8);
      m.tab_registers[2000] = static_cast<std::uint16_t>(((action & 1) ? 0xF8 : 0) << 8);
    });
    port = ours->path;
  }
  QzvDeviceParams tool;
  tool.m_toolName = "g";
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
  ParamSet cmd, st;
  (void)cmd.createParamsSet({plain("targetForce", ParamType::DOUBLE), plain("targetVel", ParamType::DOUBLE),
                             plain("targetWidth", ParamType::DOUBLE), plain("targetCurrent", ParamType::DOUBLE),
                             plain("ctrlMode", ParamType::INT)});
  (void)st.createParamsSet({plain("state", ParamType::STRING), plain("width", ParamType::DOUBLE),
                            plain("force", ParamType::DOUBLE),
                            plain("reachedForce", ParamType::BOOL), plain("reachedWidth", ParamType::BOOL),
                            plain("moving", ParamType::BOOL), plain("desiredWidth", ParamType::DOUBLE),
                            plain("current", ParamType::DOUBLE), plain("clampState", ParamType::INT)});
  const double w = 0.04, v = 0.05, f = 50.0, c = 1.0;
  const int mode = 1;
  (void)cmd.setData("targetCurrent", &c);
  (void)cmd.setData("ctrlMode", &mode);
  (void)cmd.setData("targetWidth", &w);
  (void)cmd.setData("targetVel", &v);
  (void)cmd.setData("targetForce", &f);
  {
    Gripper g;
    if (g.init(tool, bridge, !withWorker) != QZV_OK) {
      state.SkipWithError("init failed");
      return;
    }
    for (auto _ : state) {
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
    if (m_gripperCmd.holdingRegisterValue[0] == 73) m_status = 0x30;
    return QZV_OK;
  }
  QzvSt recvState() override {
    m_gripperState->inputRegisterValue[0] = m_status;
    m_gripperState->inputRegisterValue[1] = m_gripperCmd.holdingRegisterValue[1];
    return QZV_OK;
  }

private:
  std::uint16_t m_status = 0;
};
// Exchange through the bridge and step, as the control cycle runs them, with the worker enabled.
void BM_ZarnikExchangeAndStep(benchmark::State& state) {
  BenchBridge bridge;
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
  ~IdleBar() override { stopWorker(); }
  QzvSt connect() override { return QZV_OK; }
  void disconnect() override {}
  QzvSt updateData() override { return QZV_OK; }
  void confirm(bool on) { m_confirmed = on; }
};

void BM_MotionBarStep(benchmark::State& state) {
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
