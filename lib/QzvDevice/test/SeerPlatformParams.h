#pragma once
// Parameter set-up shared by the mobile platform tests and benchmarks: the Seer
// platform's tool parameters for a Modbus port on 127.0.0.1, the Zarnik
// platform's for its two wheel drives, and their command and state sets.
#include <string>

#include "DeviceTestParams.h"
#include "QzvDeviceParams.h"

namespace qzv::platformtest {

using qzv::test::config;
using qzv::test::plain;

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

/// The Zarnik platform's tool parameters with its wheel drives on the ports left and right.
inline QzvDeviceParams zarnikTool(const std::string& left, const std::string& right) {
  QzvDeviceParams t;
  t.m_toolName = "MobilePlatformZarnik";
  t.m_toolType = "TOOL_MOBILEPLATFORM_ZARNIK";
  t.m_configParams = {config("xVelLimit", ParamType::DOUBLE, 0.3),          config("yVelLimit", ParamType::DOUBLE, 0.0),
                      config("rotVelLimit", ParamType::DOUBLE, 1.0),        config("rightWheelPortName", ParamType::STRING, right),
                      config("leftWheelPortName", ParamType::STRING, left), config("servoBaudrate", ParamType::INT, 115200),
                      config("axisLength", ParamType::DOUBLE, 0.5),         config("wheelRadius", ParamType::DOUBLE, 0.09),
                      config("distTolerance", ParamType::DOUBLE, 0.01),     config("headingTolerance", ParamType::DOUBLE, 0.02),
                      config("linearVelKp", ParamType::DOUBLE, 1.0),        config("linearVelKd", ParamType::DOUBLE, 0.0),
                      config("rotVelKp", ParamType::DOUBLE, 1.0),           config("rotVelKd", ParamType::DOUBLE, 0.0)};
  return t;
}

/// The Zarnik platform's command set ("targetLinearVel", "targetAngularVel") and an empty state set.
struct ZarnikSets {
  ParamSet cmd, state;
  ZarnikSets() {
    (void)cmd.createParamsSet({plain("targetLinearVel", ParamType::DOUBLE), plain("targetAngularVel", ParamType::DOUBLE)});
  }
  void command(double v, double w) {
    (void)cmd.setData("targetLinearVel", &v);
    (void)cmd.setData("targetAngularVel", &w);
  }
};

}  // namespace qzv::platformtest
