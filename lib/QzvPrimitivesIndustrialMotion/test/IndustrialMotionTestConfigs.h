#pragma once
// The primitives of this library as their tests and benchmarks configure them:
// the joint moves (MoveJ, TimeOptimalMoveJ, MoveIK), MotionPlanning, and the
// moves read from a path file in "cartpath" (ComposedMove and its kind), MoveC
// and MoveWait on the pose tasks of the Cartesian moves.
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

/// MoveMicroLine: the path file inputs and the planner's choice "splineFitted", on the pose tasks.
inline PtConfigParams microLineConfig() {
  auto inputs = k_pathFileInputs;
  inputs.emplace_back("splineFitted", ParamType::BOOL);
  return withPoseTasks(moveConfig("move_micro_line", "MOVE_MICRO_LINE", inputs, false));
}

/// MoveC through a middle pose to a target, on the pose tasks.
inline PtConfigParams moveCConfig() {
  return withPoseTasks(moveConfig("MoveC", "MOVEC",
                                  {{"target", ParamType::COORD},
                                   {"middlePose", ParamType::COORD},
                                   {"preferJntPos", ParamType::VEC_7d},
                                   {"maxVel", ParamType::DOUBLE},
                                   {"maxAcc", ParamType::DOUBLE},
                                   {"equalRadius", ParamType::DOUBLE},
                                   {"maxJerk", ParamType::DOUBLE},
                                   {"targetTolLevel", ParamType::INT},
                                   {"nullspaceGradientScaling", ParamType::VEC_3d}},
                                  false));
}

/// ComposedMoveHybrid: the path file inputs without the null-space weights, the
/// force axes and rates, on the unified motion/force task and a posture task.
inline PtConfigParams composedMoveHybridConfig() {
  auto inputs = k_pathFileInputs;
  inputs.pop_back();  // no null-space weights
  inputs.emplace_back("forceAxis", ParamType::VEC_6i);
  inputs.emplace_back("maxForceVel", ParamType::DOUBLE);
  inputs.emplace_back("maxForceAcc", ParamType::DOUBLE);
  inputs.emplace_back("frictionViscousCoeff", ParamType::DOUBLE);
  PtConfigParams c = moveConfig("ComposedMoveHybrid", "COMPOSEDMOVEHYBRID", inputs, false);
  c.m_taskParams.push_back(unifiedTask());
  c.m_taskParams.push_back(postureTask(50.0, 10.0, 2));
  return c;
}

/// MoveWait with its per-waypoint lists and gates and the state "timeoutIndex", on the pose tasks.
inline PtConfigParams moveWaitConfig() {
  PtConfigParams c = withPoseTasks(moveConfig("MoveWait", "MOVEWAIT",
                                              {{"waypoints", ParamType::ARRAY_COORD},
                                               {"preferJntPos", ParamType::VEC_7d},
                                               {"equalRadius", ParamType::DOUBLE},
                                               {"maxVel", ParamType::ARRAY_DOUBLE},
                                               {"maxAcc", ParamType::ARRAY_DOUBLE},
                                               {"maxJerk", ParamType::DOUBLE},
                                               {"maxCornerAcc", ParamType::DOUBLE},
                                               {"maxCornerJerk", ParamType::DOUBLE},
                                               {"zoneRadius", ParamType::ARRAY_STRING},
                                               {"ioModule", ParamType::STRING},
                                               {"diPort", ParamType::ARRAY_INT},
                                               {"diValue", ParamType::ARRAY_INT},
                                               {"enableWait", ParamType::ARRAY_BOOL},
                                               {"waitTime", ParamType::ARRAY_DOUBLE}}));
  c.m_stateParamConfigs.push_back(paramCfg("timeoutIndex", ParamType::INT, ParamCategory::PT_STATE));
  return c;
}

}  // namespace qzv::pttest
