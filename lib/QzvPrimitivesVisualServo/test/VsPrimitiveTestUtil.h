#pragma once
// Shared pieces of the visual-servo primitive tests and benchmark: poses from a
// position and a rotation vector, a cycle counted for allocations, a refusal at entry with its logged message,
// the configurations of ibvsPartitioned and MoveTraj, and the inputs of the position-based
// family (the common ones, the detection covariances, PNPVS's key points and
// PBVSPIH's force and search inputs) with the values the tests run them with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "PtCycleAllocs.h"
#include "VsPtRig.h"

namespace qzv::vstest {

using InputList = std::vector<std::pair<std::string, ParamType>>;

/// A pose from a position and a rotation vector.
inline QzvFrame poseOf(const Eigen::Vector3d& p, const Eigen::Vector3d& rotVec) {
  QzvFrame f;
  f.m_pos = p;
  f.setAxisAngleRotation(rotVec);
  return f;
}

/// One cycle of `pt` on the rig as VsRig::cycle, its execute and termination check counted into `*allocs`.
inline void countedCycle(VsRig& rig, CPrimitiveBase& pt, std::size_t* allocs) {
  ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(rig.sim, pt, allocs));
  ASSERT_EQ(rig.sim.step(), QZV_OK);
  rig.refresh();
}

/// Entry of `pt` on `sim` is refused, and the refusal logs `message`.
inline void expectEntryRefused(pttest::PtSim& sim, CPrimitiveBase& pt, const std::string& message) {
  test::clearLog();
  EXPECT_EQ(pt.enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains(message));
}

/// A goal of the point primitives at entry: the target pixels, the depth and the logged refusal (null: taken).
struct RefusedGoal {
  std::vector<double> target;  // "targetFeaturePoints"
  double depth;                // "initDepth"
  const char* message;
};

/// Each goal, given to a fresh primitive of `make`, is refused at entry with its message, or entered.
template <class Make>
void expectGoalsRefused(pttest::PtSim& sim, const Make& make, const std::vector<RefusedGoal>& goals) {
  for (const RefusedGoal& g : goals) {
    SCOPED_TRACE(g.message != nullptr ? g.message : "taken");
    auto pt = make();
    setInput(*pt, "targetFeaturePoints", g.target);
    setInput(*pt, "initDepth", g.depth);
    if (g.message == nullptr) {
      EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    } else {
      expectEntryRefused(sim, *pt, g.message);
    }
  }
}

/// ibvsPartitioned's inputs, its state "reachedTarget" and both tasks.
inline PtConfigParams partitionedConfig() {
  PtConfigParams c = pttest::ptConfig("ibvsPartitioned", "IBVS_PARTITIONED");
  for (const auto& [n, t] : InputList{{"maxVel", ParamType::DOUBLE},        {"maxRotVel", ParamType::DOUBLE},
                                      {"camId", ParamType::INT},            {"objName", ParamType::STRING},
                                      {"imgConvTol", ParamType::DOUBLE},    {"initDepth", ParamType::DOUBLE},
                                      {"targetFeaturePoints", ParamType::ARRAY_DOUBLE}})
    c.m_inputParamConfigs.push_back(inputCfg(n, t));
  c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 400.0, 40.0));
  c.m_taskParams.push_back(pttest::postureTask(20.0, 5.0, 2));
  return c;
}

/// MoveTraj's inputs, its unified task on the flange with a soft force loop, and a posture task.
inline PtConfigParams moveTrajConfig() {
  PtConfigParams c = pttest::moveConfig("MoveTraj", "MOVE_TRAJ",
                                        {{"fileName", ParamType::STRING},
                                         {"forceAxis", ParamType::VEC_6i},
                                         {"equalRadius", ParamType::DOUBLE},
                                         {"preferJntPos", ParamType::VEC_7d},
                                         {"targetTolLevel", ParamType::INT}},
                                        false);
  QzvTaskParams u =
      test::taskParams("UnifiedControl", QzvTaskType::TASK_UNIFIED, 6, 1, 200.0, 30.0, 0.0, 0.0, "flange");
  u.forceKp = Eigen::VectorXd::Constant(6, 0.1);
  u.forceKv = Eigen::VectorXd::Constant(6, 4.0);
  u.forceKi = Eigen::VectorXd::Zero(6);
  u.forceDeadband = Eigen::VectorXd::Constant(6, 1.0);
  u.maxIForce = Eigen::VectorXd::Constant(6, 1.0);
  c.m_taskParams.push_back(u);
  c.m_taskParams.push_back(pttest::postureTask(50.0, 10.0, 2));
  return c;
}

/// Inputs of every position-based primitive beyond the common visual-servo ones.
inline const InputList k_pbvsInputs{
    {"cmdPoseInObj", ParamType::POSE},         {"trackTolLevel", ParamType::INT},
    {"motionTimeNoVision", ParamType::DOUBLE}, {"objVel", ParamType::DOUBLE},
    {"objWVel", ParamType::DOUBLE},            {"objVelCov", ParamType::DOUBLE},
    {"objWVelCov", ParamType::DOUBLE}};
/// The detection covariances of the primitives that are given object poses.
inline const InputList k_detectCovInputs{{"detectPosCov", ParamType::DOUBLE}, {"detectOriCov", ParamType::DOUBLE}};
/// PNPVS's target key points and the object's points.
inline const InputList k_pnpInputs{{"targetFeaturePoints", ParamType::ARRAY_DOUBLE},
                                   {"featurePointsObjPos", ParamType::ARRAY_VEC_3d}};
/// PBVSPIH's force and search inputs.
inline const InputList k_pihInputs{
    {"forceAxis", ParamType::VEC_6i},       {"targetWrench", ParamType::VEC_6d}, {"pushTime", ParamType::DOUBLE},
    {"PIHDisThres", ParamType::DOUBLE},     {"PIHTimePeriod", ParamType::DOUBLE},
    {"PIHType", ParamType::STRING},         {"PIHTrajParams", ParamType::ARRAY_DOUBLE}};

/// The lists one after the other.
template <class... More>
InputList joined(InputList a, const More&... more) {
  (a.insert(a.end(), more.begin(), more.end()), ...);
  return a;
}

/// The family's inputs: no prediction, the commanded pose, a tolerance level of 5, half a second without vision,
/// and the object's speed bounds and covariances.
inline void setPbvsInputs(CPrimitiveBase& pt, const QzvFrame& cmdPoseInObj = QzvFrame()) {
  setInput(pt, "openVSPrediction", false);
  setInput(pt, "cmdPoseInObj", cmdPoseInObj);
  setInput(pt, "trackTolLevel", 5);
  setInput(pt, "motionTimeNoVision", 0.5);
  setInput(pt, "objVel", 0.2);
  setInput(pt, "objWVel", 20.0);
  setInput(pt, "objVelCov", 0.05);
  setInput(pt, "objWVelCov", 5.0);
}
inline void setDetectCovInputs(CPrimitiveBase& pt) {
  setInput(pt, "detectPosCov", 0.001);
  setInput(pt, "detectOriCov", 0.2);
}

/// Points of the PNPVS object (object frame): not all in one plane, so the target view fixes the pose.
inline const std::vector<Eigen::Vector3d> k_pnpObjPts{
    {-0.05, -0.04, 0.0}, {0.05, -0.04, 0.0}, {-0.02, 0.04, 0.0}, {0.0, 0.0, 0.06}};

/// PNPVS's key points as the camera sees them from `camGoalInObj`, and the object's points.
inline void setPnpInputs(CPrimitiveBase& pt, const QzvFrame& camGoalInObj) {
  std::vector<Eigen::Vector3d> inCam;
  for (const auto& p : k_pnpObjPts) inCam.push_back(camGoalInObj.inverse() * p);
  setInput(pt, "targetFeaturePoints", flat(projectAll(VsRig::camera(QzvFrame()), inCam)));
  setInput(pt, "featurePointsObjPos", std::vector<ParamVector3d>(k_pnpObjPts.begin(), k_pnpObjPts.end()));
}

/// PBVSPIH's search: force along the camera's z axis (10 N), a spiral of 10 s, 2 mm past the contact to
/// count as inserted, then 0.2 s of pushing.
inline void setPihInputs(CPrimitiveBase& pt) {
  setInput(pt, "forceAxis", ParamVector6i(0, 0, 1, 0, 0, 0));
  ParamVector6d wrench;
  wrench << 1.0, 1.0, 10.0, 0.5, 0.5, 0.5;
  setInput(pt, "targetWrench", wrench);
  setInput(pt, "pushTime", 0.2);
  setInput(pt, "PIHDisThres", 0.002);
  setInput(pt, "PIHTimePeriod", 10.0);
  setInput(pt, "PIHType", std::string("SPIRAL"));
  setInput(pt, "PIHTrajParams", std::vector<double>{0.0025, 0.0005});
}

}  // namespace qzv::vstest
