// Modbus TCP round trips against libmodbus on 127.0.0.1, and the per-cycle step
// of the robot's digital IO provider.
#include <benchmark/benchmark.h>

#include "GPIOSystem.h"
#include "ModbusMaster.h"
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

}  // namespace
