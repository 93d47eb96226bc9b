#pragma once
// The primitives of this library as their tests and benchmarks configure them:
// the joint moves (MoveJ, TimeOptimalMoveJ, MoveIK), MotionPlanning, and the
// moves read from a path file in "cartpath" (ComposedMove and its kind) on the
// pose tasks of the Cartesian moves.
#include <string>
#include <utility>
#include <vector>

#include "MoveLTestConfig.h"
#include "PtMotionTestUtil.h"

namespace qzv::pttest {

/// MoveJ to a joint target through joint via-points, on a posture task.
inline PtConfigParams moveJConfig() {
  PtConfigParams c = moveConfig("MoveJ", "MOVEJ",
                                {{"waypoints", ParamType::ARRAY_VEC_7d},
                                 {"target", ParamType::VEC_7d},
                                 {"maxJntVel", ParamType::VEC_7d},
                                 {"maxJntAcc", ParamType::VEC_7d},
                                 {"relativeToStart", ParamType::BOOL},
                                 {"targetTolLevel", ParamType::INT}});
  c.m_taskParams.push_back(postureTask());
  return c;
}

/// TimeOptimalMoveJ, on a posture task.
inline PtConfigParams timeOptimalMoveJConfig() {
  PtConfigParams c = moveConfig("TimeOptimalMoveJ", "TIMEOPTIMALMOVEJ",
                                {{"waypoints", ParamType::ARRAY_VEC_7d},
                                 {"target", ParamType::VEC_7d},
                                 {"maxV", ParamType::DOUBLE},
                                 {"relativeToStart", ParamType::BOOL},
                                 {"maxJntAcc", ParamType::DOUBLE},
                                 {"gridNum", ParamType::INT},
                                 {"targetTolLevel", ParamType::INT}},
                                false);
  c.m_taskParams.push_back(postureTask());
  return c;
}

/// MoveIK to a Cartesian target, on a posture task.
inline PtConfigParams moveIKConfig() {
  PtConfigParams c = moveConfig("MoveIK", "MOVEIK",
                                {{"maxV", ParamType::DOUBLE},
                                 {"target", ParamType::COORD},
                                 {"waypoints", ParamType::ARRAY_COORD},
                                 {"maxJntAcc", ParamType::DOUBLE},
                                 {"gridNum", ParamType::INT},
                                 {"targetTolLevel", ParamType::INT},
                                 {"preferJntPos", ParamType::VEC_7d}},
                                false);
  c.m_taskParams.push_back(postureTask());
  return c;
}

/// MovePTP to a Cartesian target or waypoints, on a posture task.
inline PtConfigParams movePTPConfig() {
  PtConfigParams c = moveConfig("MovePTP", "MOVEPTP",
                                {{"maxJntVel", ParamType::VEC_7d},
                                 {"maxJntAcc", ParamType::VEC_7d},
                                 {"preferJntPos", ParamType::VEC_7d},
                                 {"target", ParamType::COORD},
                                 {"waypoints", ParamType::ARRAY_COORD},
                                 {"targetTolLevel", ParamType::INT}});
  c.m_taskParams.push_back(postureTask());
  return c;
}

/// MotionPlanning with its states "collision" and "feasible", on a posture task.
inline PtConfigParams motionPlanningConfig() {
  PtConfigParams c = moveConfig("MotionPlanning", "MOTIONPLANNING",
                                {{"maxJntVel", ParamType::VEC_7d},
                                 {"maxJntAcc", ParamType::VEC_7d},
                                 {"targetTolLevel", ParamType::INT},
                                 {"objectName", ParamType::STRING},
                                 {"targetPose", ParamType::COORD},
                                 {"enableAI", ParamType::BOOL},
                                 {"planningDuration", ParamType::DOUBLE},
                                 {"enableReplanning", ParamType::BOOL},
                                 {"maximumExternalTorque", ParamType::DOUBLE},
                                 {"minObstacleDistance", ParamType::DOUBLE},
                                 {"maxCartesianVelocity", ParamType::DOUBLE}});
  c.m_stateParamConfigs.push_back(paramCfg("collision", ParamType::BOOL, ParamCategory::PT_STATE));
  c.m_stateParamConfigs.push_back(paramCfg("feasible", ParamType::BOOL, ParamCategory::PT_STATE));
  c.m_taskParams.push_back(postureTask());
  return c;
}

/// The inputs of the moves read from a path file.
inline const std::vector<std::pair<std::string, ParamType>> k_pathFileInputs = {
    {"fileName", ParamType::STRING},     {"equalRadius", ParamType::DOUBLE},   {"maxPathJerk", ParamType::DOUBLE},
    {"maxCornerAcc", ParamType::DOUBLE}, {"maxCornerJerk", ParamType::DOUBLE}, {"targetTolLevel", ParamType::INT},
    {"preferJntPos", ParamType::VEC_7d}, {"nullspaceGradientScaling", ParamType::VEC_3d}};

/// ComposedMove on the pose tasks.
inline PtConfigParams composedMoveConfig() {
  return withPoseTasks(moveConfig("ComposedMove", "COMPOSEDMOVE", k_pathFileInputs, false));
}

}  // namespace qzv::pttest
