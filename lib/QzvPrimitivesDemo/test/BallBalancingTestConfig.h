#pragma once
// The configuration of the ball-balancing primitive in its tests and in the primitive
// cycle-guard table: its inputs and the position-orientation and posture tasks.
#include "ContactTestRig.h"

namespace qzv::cptest {

inline PtConfigParams ballBalancingConfig() {
  return config("MPCBALLBALANCING",
                {{"pathScale", ParamType::DOUBLE},
                 {"freScale", ParamType::DOUBLE},
                 {"trajType", ParamType::STRING},
                 {"ballWeight", ParamType::DOUBLE},
                 {"ballFrictionCoeff", ParamType::DOUBLE},
                 {"COPOffsetX", ParamType::DOUBLE},
                 {"COPOffsetY", ParamType::DOUBLE},
                 {"enableDebug", ParamType::BOOL}},
                {}, {taskCfg("PosOriControl", QzvTaskType::TASK_POS_ORI), postureCfg()});
}

}  // namespace qzv::cptest
