#pragma once
// Interface files of the external-interface tests, built in memory.
#include <string>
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

// The ports of the IO tests: outputs 10 to 15, inputs 0 to 5, plan index bits on
// inputs 6 to 9 echoed on outputs 4 to 7.
inline QzvExternalInterfaceParams ioFile() {
  return interfaceFile(0, {intParam("emergencyStopPort", 10), intParam("faultStatePort", 11),
                           intParam("externalActivePort", 12), intParam("programRequestPort", 13),
                           intParam("programRunningPort", 14), intParam("stateMotorOnPort", 15),
                           intParam("startProgramPort", 0), intParam("stopProgramPort", 1),
                           intParam("cmdMotorOnPort", 2), intParam("enableMovePort", 3),
                           intParam("clearFaultPort", 4), intParam("programValidPort", 5),
                           intListParam("planIndexPort", {6, 7, 8, 9}),
                           intListParam("statePlanIndexPort", {4, 5, 6, 7})});
}

}  // namespace qzv::exttest
