#pragma once
// Set-ups shared by the device tests and benchmarks: configuration entries with
// and without a value, the GPIO entries of the IO providers and the records an
// IO provider steps on. Free of the test framework, so the benchmarks use it too.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ParamConfig.h"
#include "ParamData.h"
#include "ParamFactory.h"
#include "ParamSet.h"
#include "QzvAllocCounter.h"
#include "QzvStatus.h"
#include "RobotDevices.h"

namespace qzv::test {

// A configuration entry holding value (of the parameter's own type).
template <typename T>
ParamConfig config(const std::string& name, ParamType type, const T& value) {
  ParamConfig c;
  c.m_name = name;
  c.m_type = type;
  c.m_data.reset(ParamFactory::getInstance().createParam(type));
  (void)c.m_data->setData(&value);  // the value has the parameter's own type
  return c;
}

// An entry without a value: a command or state parameter.
inline ParamConfig plain(const std::string& name, ParamType type) {
  ParamConfig c;
  c.m_name = name;
  c.m_type = type;
  return c;
}

// A command and a state set made from their entries.
struct DeviceSets {
  ParamSet cmd, state;
  DeviceSets(const std::vector<ParamConfig>& cmdParams, const std::vector<ParamConfig>& stateParams) {
    (void)cmd.createParamsSet(cmdParams);
    (void)state.createParamsSet(stateParams);
  }
};

// Heap allocations of `cycles` steps of the device on the sets (s.cmd in,
// s.state out) as the control cycle runs them, up to the first step that fails;
// with cyclic, reports take the control cycle's path.
template <typename Device, typename Sets>
std::size_t stepAllocations(Device& device, Sets& s, int cycles, bool cyclic = false) {
  std::optional<CyclicReportScope> scope;
  if (cyclic) scope.emplace();
  AllocCounter count;
  for (int k = 0; k < cycles; ++k) {
    if (device.step(s.cmd, SensorData{true}, &s.state) != QZV_OK) break;
  }
  return count.count();
}

// The GPIO entry of the Modbus TCP coupler ("GPIO_MODBUS_BK9100") named
// "coupler" at ip, with BOOL outputs and inputs of the given names.
inline QzvGPIOParams couplerEntry(const std::vector<std::string>& outs, const std::vector<std::string>& ins,
                                  const std::string& ip = "127.0.0.1") {
  QzvGPIOParams g;
  g.name = "coupler";
  g.type = "GPIO_MODBUS_BK9100";
  g.enable = true;
  for (const auto& o : outs) g.cmdParams.push_back(plain(o, ParamType::BOOL));
  for (const auto& i : ins) g.stateParams.push_back(plain(i, ParamType::BOOL));
  g.configParams.push_back(config("ipAddress", ParamType::STRING, ip));
  return g;
}

// The GPIO entry of the PROFINET device ("GPIO_PROFINET_SLAVE") named "plc":
// every input and output (32 bits, 8 integers, 8 floats each way) but the one
// named without, and the configuration directory "/opt/cifx".
inline QzvGPIOParams profinetEntry(const std::string& without = "") {
  QzvGPIOParams g;
  g.name = "plc";
  g.type = "GPIO_PROFINET_SLAVE";
  g.enable = true;
  const auto add = [&](std::vector<ParamConfig>& v, const std::string& n, ParamType t) {
    if (n != without) v.push_back(plain(n, t));
  };
  for (int i = 0; i < 32; ++i) add(g.stateParams, "pfBitIn" + std::to_string(i), ParamType::BOOL);
  for (int i = 0; i < 8; ++i) add(g.stateParams, "pfIntIn" + std::to_string(i), ParamType::INT);
  for (int i = 0; i < 8; ++i) add(g.stateParams, "pfFloatIn" + std::to_string(i), ParamType::DOUBLE);
  for (int i = 0; i < 32; ++i) add(g.cmdParams, "pfBitOut" + std::to_string(i), ParamType::BOOL);
  for (int i = 0; i < 8; ++i) add(g.cmdParams, "pfIntOut" + std::to_string(i), ParamType::INT);
  for (int i = 0; i < 8; ++i) add(g.cmdParams, "pfFloatOut" + std::to_string(i), ParamType::DOUBLE);
  g.configParams.push_back(config("configDir", ParamType::STRING, std::string("/opt/cifx")));
  return g;
}

// What an IO provider steps on: the digital images, the PROFINET records, the
// cycle's sensor and observer records, and the command and state sets of the
// entry.
struct IoRecords {
  DigitalImage in{};
  DigitalImage out{};
  ProfinetSlaveCmdData pnCmd{};
  ProfinetSlaveStateData pnState{};
  QzvSensorData sensor;
  QzvObvStateData obv;
  SystemState state{};
  QzvGPIOParams entry;
  ParamSet cmd, states;
  // ok: both sets were made.
  bool ok = false;
  explicit IoRecords(QzvGPIOParams e) : entry(std::move(e)) {
    ok = cmd.createParamsSet(entry.cmdParams) == QZV_OK && states.createParamsSet(entry.stateParams) == QZV_OK;
  }
  template <typename Io>
  QzvSt init(Io& io, bool simulated = false) {
    return io.init(entry, simulated, &in, &out, &pnCmd, &pnState);
  }
  template <typename Io>
  QzvSt step(Io& io) {
    return io.step(cmd, sensor, state, obv, &states);
  }
};

}  // namespace qzv::test
