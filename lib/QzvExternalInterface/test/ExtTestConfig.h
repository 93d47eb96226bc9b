#pragma once
// Interface files of the external-interface tests, built in memory.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "ParamConfig.h"
#include "ParamData.h"
#include "ParamFactory.h"
#include "QzvExternalInterfaceParams.h"

namespace qzv::exttest {

inline ParamConfig intParam(const std::string& name, int value) {
  ParamConfig c;
  c.m_name = name;
  c.m_type = ParamType::INT;
  c.m_data.reset(ParamFactory::getInstance().createParam(ParamType::INT));
  (void)c.m_data->setData(&value);  // an INT parameter takes an int
  return c;
}

inline ParamConfig intListParam(const std::string& name, const std::vector<int>& values) {
  ParamConfig c;
  c.m_name = name;
  c.m_type = ParamType::ARRAY_INT;
  c.m_data.reset(ParamFactory::getInstance().createParam(ParamType::ARRAY_INT));
  (void)c.m_data->setData(&values);
  return c;
}

inline ParamConfig boolParam(const std::string& name, bool value) {
  ParamConfig c;
  c.m_name = name;
  c.m_type = ParamType::BOOL;
  c.m_data.reset(ParamFactory::getInstance().createParam(ParamType::BOOL));
  (void)c.m_data->setData(&value);
  return c;
}

inline QzvExternalInterfaceParams interfaceFile(int type, std::vector<ParamConfig> params) {
  QzvExternalInterfaceParams cfg;
  cfg.enabled = true;
  cfg.interfaceType = type;
  cfg.configParams = std::move(params);
  return cfg;
}

// The port parameters of every status flag and request, followed by the further
// parameters: out[i] is the port of flag i (emergency stop, fault state, external
// active, program request, program running, motor on), in[i] the port of request i
// (start program, stop program, motor on, enable move, clear fault, program valid).
inline std::vector<ParamConfig> flagPorts(const std::array<int, 6>& out, const std::array<int, 6>& in,
                                          std::vector<ParamConfig> further) {
  std::vector<ParamConfig> params = {
      intParam("emergencyStopPort", out[0]),  intParam("faultStatePort", out[1]),
      intParam("externalActivePort", out[2]), intParam("programRequestPort", out[3]),
      intParam("programRunningPort", out[4]), intParam("stateMotorOnPort", out[5]),
      intParam("startProgramPort", in[0]),    intParam("stopProgramPort", in[1]),
      intParam("cmdMotorOnPort", in[2]),      intParam("enableMovePort", in[3]),
      intParam("clearFaultPort", in[4]),      intParam("programValidPort", in[5])};
  for (ParamConfig& p : further) params.push_back(std::move(p));
  return params;
}

// The ports of the IO tests: outputs 10 to 15, inputs 0 to 5, plan index bits on
// inputs 6 to 9 echoed on outputs 4 to 7.
inline QzvExternalInterfaceParams ioFile() {
  return interfaceFile(0, flagPorts({10, 11, 12, 13, 14, 15}, {0, 1, 2, 3, 4, 5},
                                    {intListParam("planIndexPort", {6, 7, 8, 9}),
                                     intListParam("statePlanIndexPort", {4, 5, 6, 7})}));
}

}  // namespace qzv::exttest
