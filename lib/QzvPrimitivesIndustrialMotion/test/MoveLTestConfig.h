#pragma once
// The linear move ("MOVEL") as the tests and benchmarks configure it: its
// inputs, a pose task on the flange and a posture task below it.
#include "ControlTestArm.h"
#include "PtMotionTestUtil.h"

namespace qzv::pttest {

inline PtConfigParams moveLConfig() {
  PtConfigParams c = moveConfig("MoveL", "MOVEL",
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
