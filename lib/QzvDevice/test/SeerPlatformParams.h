#pragma once
// Parameter set-up shared by the mobile platform tests and benchmarks: typed
// configuration entries, the Seer platform's tool parameters for a Modbus port
// on 127.0.0.1 and its command and state parameter sets.
#include <string>

#include "ParamConfig.h"
#include "ParamData.h"
#include "ParamFactory.h"
#include "ParamSet.h"
#include "QzvDeviceParams.h"

namespace qzv::platformtest {

/// A configuration entry of `type` holding `value` (which has the parameter's own type).
template <typename T>
ParamConfig config(const std::string& name, ParamType type, const T& value) {
  ParamConfig c;
  c.m_name = name;
  c.m_type = type;
  c.m_data.reset(ParamFactory::getInstance().createParam(type));
  (void)c.m_data->setData(&value);
  return c;
}

/// A configuration entry of `type` without a value.
inline ParamConfig plain(const std::string& name, ParamType type) {
  ParamConfig c;
  c.m_name = name;
  c.m_type = type;
  return c;
}

/// The Seer platform's tool parameters; its Modbus server is 127.0.0.1:`port`.
inline QzvDeviceParams seerTool(int port) {
  QzvDeviceParams t;
  t.m_toolName = "seer";
  t.m_toolType = "TOOL_MOBILEPLATFORM_SEER";
  t.m_configParams = {config("xVelLimit", ParamType::DOUBLE, 0.5),        config("yVelLimit", ParamType::DOUBLE, 0.0),
                      config("rotVelLimit", ParamType::DOUBLE, 1.0),      config("ipAddress", ParamType::STRING, std::string("127.0.0.1")),
                      config("modbusPort", ParamType::INT, port),         config("slaveId", ParamType::INT, 1),
                      config("distTolerance", ParamType::DOUBLE, 0.01),   config("headingTolerance", ParamType::DOUBLE, 0.02),
                      config("linearVelKp", ParamType::DOUBLE, 2.0),      config("linearVelKd", ParamType::DOUBLE, 0.0),
                      config("rotVelKp", ParamType::DOUBLE, 3.0),         config("rotVelKd", ParamType::DOUBLE, 0.0)};
  return t;
}

/// The Seer platform's command ("targetPose") and state parameter sets.
struct SeerSets {
  ParamSet cmd, state;
  SeerSets() {
    (void)cmd.createParamsSet({plain("targetPose", ParamType::VEC_3d)});
    (void)state.createParamsSet({plain("state", ParamType::STRING), plain("moving", ParamType::BOOL),
                                 plain("reachedTarget", ParamType::BOOL), plain("targetPose", ParamType::VEC_3d),
                                 plain("curPose", ParamType::VEC_3d)});
  }
  void target(double x, double y, double h) {
    const ParamVector3d v(x, y, h);
    (void)cmd.setData("targetPose", &v);
  }
};

}  // namespace qzv::platformtest
