#pragma once
// The navigation primitive's configuration as its tests and benchmark run it:
// the speed limits, the run and planning durations, the goal poses and the
// states "feasible" and "reachedTarget".
#include "PtMotionTestUtil.h"

namespace qzv::pttest {

inline PtConfigParams navConfig() {
  PtConfigParams c = ptConfig("nav", "NAVIGATION");
  for (const char* n : {"maxLinearVelocity", "maxRotVelocity", "duration", "planningDuration"}) {
    c.m_inputParamConfigs.push_back(inputCfg(n, ParamType::DOUBLE));
  }
  c.m_inputParamConfigs.push_back(inputCfg("targetPoses", ParamType::ARRAY_VEC_3d));
  c.m_stateParamConfigs.push_back(paramCfg("feasible", ParamType::BOOL, ParamCategory::PT_STATE));
  c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
  return c;
}

}  // namespace qzv::pttest
