#pragma once
// The motion primitives of this library as their tests and benchmarks configure
// them: Home and Ready, the joint-space moves, the waypoint moves (Move and
// MoveNoRedundancy, MoveSpline, MoveHybrid, MoveOptRed) with the inputs the
// Move family shares, and the detector; the poses on the pose tasks of the
// Cartesian moves.
#include <string>
#include <utility>
#include <vector>

#include "ControlTestArm.h"
#include "MoveLTestConfig.h"
#include "PtMotionTestUtil.h"

namespace qzv::pttest {

/// Home to a joint target, on a posture task.
inline PtConfigParams homeConfig() {
  PtConfigParams c = moveConfig("Home", "HOME",
                                {{"target", ParamType::VEC_7d},
                                 {"maxJntVel", ParamType::VEC_7d},
                                 {"maxJntAcc", ParamType::VEC_7d}},
                                false);
  c.m_taskParams.push_back(postureTask());
  return c;
}

/// Ready with its workspace box, on the Cartesian constraint, the force-capped pose and the posture task.
inline PtConfigParams readyConfig() {
  PtConfigParams c = ptConfig("ready", "READY");
  for (const char* n : {"minX", "maxX", "minY", "maxY", "minZ", "maxZ"})
    c.m_inputParamConfigs.push_back(inputCfg(n, ParamType::DOUBLE));
  c.m_inputParamConfigs.push_back(inputCfg("enableWS", ParamType::BOOL));
  c.m_taskParams.push_back(test::taskParams("CartConstraint", QzvTaskType::TASK_CARTCONSTRAINT, 6, 1, 200, 30, 0, 0, "tcp"));
  c.m_taskParams.push_back(test::taskParams("PosOriControlForceCap", QzvTaskType::TASK_POS_ORI_FORCECAP, 6, 2, 400, 40));
  c.m_taskParams.push_back(postureTask(50.0, 10.0, 3));
  return c;
}

/// The joint-space path moves' limits and start inputs, then the given ones.
inline std::vector<std::pair<std::string, ParamType>> jointPathInputsWith(
    const std::vector<std::pair<std::string, ParamType>>& more) {
  std::vector<std::pair<std::string, ParamType>> inputs = {{"maxJntVel", ParamType::ARRAY_DOUBLE},
                                                           {"maxJntAcc", ParamType::ARRAY_DOUBLE},
                                                           {"relativeToStart", ParamType::BOOL},
                                                           {"targetTolLevel", ParamType::INT}};
  inputs.insert(inputs.end(), more.begin(), more.end());
  return inputs;
}

/// MoveJointSpace through joint waypoints to a target, on a posture task.
inline PtConfigParams moveJointSpaceConfig() {
  PtConfigParams c = moveConfig("move_jntspace", "MOVE_JNTSPACE",
                                jointPathInputsWith({{"waypoints", ParamType::ARRAY_VEC_7d},
                                                     {"target", ParamType::ARRAY_DOUBLE}}));
  c.m_taskParams.push_back(postureTask());
  return c;
}

/// MoveJointSpacePVAT through timed joint states, on a posture task.
inline PtConfigParams moveJointSpacePVATConfig() {
  PtConfigParams c = moveConfig("MoveJntSpacePvat", "MOVEJNTSPACEPVAT",
                                {{"wayPosition", ParamType::ARRAY_VEC_7d},
                                 {"wayVelocity", ParamType::ARRAY_VEC_7d},
                                 {"wayAcceleration", ParamType::ARRAY_VEC_7d},
                                 {"wayTimeStamp", ParamType::ARRAY_DOUBLE},
                                 {"relativeToStart", ParamType::BOOL},
                                 {"targetTolLevel", ParamType::INT}},
                                false);
  c.m_taskParams.push_back(postureTask());
  return c;
}

/// The inputs the Move family reads (target, via-points, preferred posture, the
/// speed and acceleration limits), then the given ones.
inline std::vector<std::pair<std::string, ParamType>> waypointMoveInputsWith(
    const std::vector<std::pair<std::string, ParamType>>& more) {
  std::vector<std::pair<std::string, ParamType>> inputs = {
      {"target", ParamType::COORD},     {"waypoints", ParamType::ARRAY_COORD}, {"preferJntPos", ParamType::VEC_7d},
      {"maxVel", ParamType::DOUBLE},    {"maxRotVel", ParamType::DOUBLE},      {"maxAcc", ParamType::DOUBLE},
      {"maxRotAcc", ParamType::DOUBLE}};
  inputs.insert(inputs.end(), more.begin(), more.end());
  return inputs;
}

/// Move (or MoveNoRedundancy, whose held joint "JointControl" comes first) on
/// the pose task and a blending posture task below it.
inline PtConfigParams waypointMoveConfig(bool noRedundancy = false) {
  std::vector<std::pair<std::string, ParamType>> more = {{"targetTolLevel", ParamType::INT},
                                                         {"maxRadiusCurvature", ParamType::DOUBLE}};
  if (noRedundancy) more.push_back({"fixedJointIndex", ParamType::INT});
  PtConfigParams c = moveConfig(noRedundancy ? "move_noredundancy" : "move", noRedundancy ? "MOVE_NOREDUNDANCY" : "MOVE",
                                waypointMoveInputsWith(more));
  // The held joint comes first, the pose below it, the posture in what is left.
  const unsigned level = noRedundancy ? 2 : 1;
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, level, 200.0, 30.0));
  QzvTaskParams posture = postureTask(50.0, 10.0, level + 1);
  posture.type = QzvTaskType::TASK_POSTURE_BLENDING;
  c.m_taskParams.push_back(posture);
  if (noRedundancy) {
    QzvTaskParams joint = postureTask(400.0, 40.0, 1);
    joint.name = "JointControl";
    joint.type = QzvTaskType::TASK_JNTCTRL;
    c.m_taskParams.push_back(joint);
  }
  return c;
}

/// The Move family's inputs: to `target` through `vias` at `vel` (m/s), 1 rad/s,
/// 1 m/s^2 and 2 rad/s^2, the entry posture of the test arm preferred.
inline void waypointMoveInputs(CPrimitiveBase& pt, const QzvCoordinate& target, const std::vector<QzvCoordinate>& vias,
                               double vel) {
  setInput(pt, "target", target);
  setInput(pt, "waypoints", vias);
  setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
  setInput(pt, "maxVel", vel);
  setInput(pt, "maxRotVel", 1.0);
  setInput(pt, "maxAcc", 1.0);
  setInput(pt, "maxRotAcc", 2.0);
}

/// MoveSpline on the pose tasks.
inline PtConfigParams moveSplineConfig() {
  return withPoseTasks(moveConfig("movespline", "MOVESPLINE",
                                  {{"target", ParamType::COORD},
                                   {"waypoints", ParamType::ARRAY_COORD},
                                   {"preferJntPos", ParamType::VEC_7d},
                                   {"maxVel", ParamType::DOUBLE},
                                   {"maxRotVel", ParamType::DOUBLE},
                                   {"maxTime", ParamType::DOUBLE},
                                   {"targetTolLevel", ParamType::INT}}));
}

/// MoveHybrid on the unified motion/force task and a posture task below it.
inline PtConfigParams moveHybridConfig() {
  PtConfigParams c = moveConfig("MoveHybrid", "MOVEHYBRID",
                                waypointMoveInputsWith({{"maxRadiusCurvature", ParamType::DOUBLE},
                                                        {"wrench", ParamType::ARRAY_VEC_6d},
                                                        {"forceAxis", ParamType::VEC_6d},
                                                        {"frictionViscousCoeff", ParamType::DOUBLE},
                                                        {"goalWrench", ParamType::VEC_6d},
                                                        {"scaleWrench", ParamType::DOUBLE}}));
  c.m_taskParams.push_back(unifiedTask());
  c.m_taskParams.push_back(postureTask(50.0, 10.0, 2));
  return c;
}

/// MoveOptRed: the line move with its redundancy search, on the pose task and a
/// posture task of the given type.
inline PtConfigParams moveOptRedConfig(QzvTaskType posture = QzvTaskType::TASK_POSTURE_TRQREG) {
  return moveLineConfig("MoveOptRed", "MOVE_OPTRED", posture);
}

/// Detector with its output "foundObj", on the pose tasks.
inline PtConfigParams detectorConfig() {
  PtConfigParams c = ptConfig("detector", "DETECTOR");
  for (const auto& [n, t] : std::vector<std::pair<std::string, ParamType>>{{"objName", ParamType::STRING},
                                                                           {"objDetectionType", ParamType::STRING},
                                                                           {"camId", ParamType::INT},
                                                                           {"timeOutPeriod", ParamType::DOUBLE}})
    c.m_inputParamConfigs.push_back(inputCfg(n, t));
  c.m_outputParamConfigs.push_back(paramCfg("foundObj", ParamType::BOOL, ParamCategory::PT_OUTPUT));
  return withPoseTasks(c);
}

// MACRO-MoveJointSpaceILC with its start move (move_jntspace) as its child.
inline PtConfigParams ilcMacroConfig() {
  PtConfigParams c = ptConfig("MACRO-MoveJointSpaceILC", "MOVE_JNTSPACE_IN_LOOP");
  const std::vector<std::pair<std::string, ParamType>> inputs = {
      {"iterationNumber", ParamType::INT},           {"startJntPos", ParamType::ARRAY_DOUBLE},
      {"startMaxJntVel", ParamType::ARRAY_DOUBLE},   {"startMaxJntAccel", ParamType::ARRAY_DOUBLE},
      {"targetJntPos", ParamType::ARRAY_DOUBLE},     {"targetMaxJntVel", ParamType::ARRAY_DOUBLE},
      {"targetMaxJntAccel", ParamType::ARRAY_DOUBLE}, {"targetDof", ParamType::INT},
      {"kpUpperBound", ParamType::DOUBLE},           {"kpLowerBound", ParamType::DOUBLE},
      {"kdUpperBound", ParamType::DOUBLE},           {"kdLowerBound", ParamType::DOUBLE},
      {"newTestKp", ParamType::DOUBLE},              {"newTestKd", ParamType::DOUBLE},
      {"previousBestCost", ParamType::DOUBLE},       {"relTol", ParamType::DOUBLE},
      {"gradientStepSizeRatio", ParamType::ARRAY_DOUBLE}, {"learningStepSize", ParamType::ARRAY_DOUBLE},
      {"waitTime", ParamType::DOUBLE},               {"writeResultToFile", ParamType::BOOL}};
  for (const auto& [n, t] : inputs) c.m_inputParamConfigs.push_back(inputCfg(n, t));
  c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
  for (const char* n : {"nextTestKd", "nextTestKp", "currentBestCost"})
    c.m_outputParamConfigs.push_back(paramCfg(n, ParamType::DOUBLE, ParamCategory::PT_OUTPUT));
  c.m_subPtConfigs.push_back(moveJointSpaceConfig());
  return c;
}

// The ILC macro's inputs: its start move where the arm stands (joint positions `q`),
// then the test moves `stepDeg` degrees on the third joint; no result file.
inline void ilcMacroInputs(CPrimitiveBase& pt, CPrimitiveBase& child, const Eigen::VectorXd& q, double stepDeg) {
  setInput(child, "relativeToStart", false);
  setInput(child, "targetTolLevel", 1);
  setInput(child, "waypoints", std::vector<ParamVector7d>{});
  std::vector<double> start;
  for (Eigen::Index i = 0; i < 7; ++i) start.push_back(q[i] / k_deg);
  std::vector<double> target = start;
  target[2] += stepDeg;
  setInput(pt, "iterationNumber", 0);
  setInput(pt, "startJntPos", start);
  setInput(pt, "startMaxJntVel", std::vector<double>(7, 60.0));
  setInput(pt, "startMaxJntAccel", std::vector<double>(7, 120.0));
  setInput(pt, "targetJntPos", target);
  setInput(pt, "targetMaxJntVel", std::vector<double>(7, 60.0));
  setInput(pt, "targetMaxJntAccel", std::vector<double>(7, 120.0));
  setInput(pt, "targetDof", 2);
  setInput(pt, "kpUpperBound", 1000.0);
  setInput(pt, "kpLowerBound", 10.0);
  setInput(pt, "kdUpperBound", 100.0);
  setInput(pt, "kdLowerBound", 1.0);
  setInput(pt, "newTestKp", 0.0);
  setInput(pt, "newTestKd", 50.0);
  setInput(pt, "previousBestCost", 3.0);
  setInput(pt, "relTol", 0.01);
  setInput(pt, "gradientStepSizeRatio", std::vector<double>{0.1, 0.2});
  setInput(pt, "learningStepSize", std::vector<double>{20.0, 0.1});
  setInput(pt, "waitTime", 0.01);
  setInput(pt, "writeResultToFile", false);
}

}  // namespace qzv::pttest
