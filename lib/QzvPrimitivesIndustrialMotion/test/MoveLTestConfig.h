#pragma once
// The linear move ("MOVEL") as the tests and benchmarks configure it, and the
// moves that take the same inputs (the camera move): the inputs, a pose task on
// the flange and a posture task below it.
#include <string>

#include "ControlTestArm.h"
#include "PtMotionTestUtil.h"

namespace qzv::pttest {

inline PtConfigParams moveLConfig(const std::string& name = "MoveL", const std::string& type = "MOVEL") {
  PtConfigParams c = moveConfig(name, type,
                                {{"waypoints", ParamType::ARRAY_COORD},
                                 {"preferJntPos", ParamType::VEC_7d},
                                 {"target", ParamType::COORD},
                                 {"maxVel", ParamType::DOUBLE},
                                 {"maxRotVel", ParamType::DOUBLE},
                                 {"maxAcc", ParamType::DOUBLE},
                                 {"maxRotAcc", ParamType::DOUBLE},
                                 {"targetTolLevel", ParamType::INT},
                                 {"blendRadiusLevel", ParamType::INT},
                                 {"nullspaceGradientScaling", ParamType::VEC_3d}});
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200.0, 30.0));
  c.m_taskParams.push_back(postureTask(50.0, 10.0, 2));
  return c;
}

}  // namespace qzv::pttest
