#pragma once
// The Cartesian moves as the tests and benchmarks configure them: the pose task
// on the flange with a posture task below it, the unified motion/force task of
// the hybrid moves, the line move ("MOVELINE") with its lists, and the linear
// move ("MOVEL") with the moves that take the same inputs (the camera move).
#include <string>
#include <vector>

#include "ControlTestArm.h"
#include "PtMotionTestUtil.h"

namespace qzv::pttest {

/// The configuration with "PosOriControl" on the flange (priority 1) and a
/// "PostureControl" task of the given type below it (priority 2).
inline PtConfigParams withPoseTasks(PtConfigParams c, QzvTaskType posture = QzvTaskType::TASK_POSTURE) {
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200.0, 30.0));
  QzvTaskParams p = postureTask(50.0, 10.0, 2);
  p.type = posture;
  c.m_taskParams.push_back(p);
  return c;
}

/// "UnifiedControl" on the flange (priority 1) with the force gains of the hybrid moves.
inline QzvTaskParams unifiedTask() {
  QzvTaskParams u = test::taskParams("UnifiedControl", QzvTaskType::TASK_UNIFIED, 6, 1, 200.0, 30.0, 0.0, 0.0, "flange");
  u.forceKp = Eigen::VectorXd::Constant(6, 0.1);
  u.forceKv = Eigen::VectorXd::Constant(6, 4.0);
  u.forceKi = Eigen::VectorXd::Zero(6);
  u.forceDeadband = Eigen::VectorXd::Constant(6, 1.0);
  u.maxIForce = Eigen::VectorXd::Constant(6, 1.0);
  return u;
}

/// The line move with its per-segment lists, on the pose tasks.
inline PtConfigParams moveLineConfig(const std::string& name = "MoveLine", const std::string& type = "MOVELINE",
                                     QzvTaskType posture = QzvTaskType::TASK_POSTURE) {
  return withPoseTasks(moveConfig(name, type,
                                  {{"waypoints", ParamType::ARRAY_COORD},
                                   {"preferJntPos", ParamType::VEC_7d},
                                   {"maxVel", ParamType::ARRAY_DOUBLE},
                                   {"maxAcc", ParamType::ARRAY_DOUBLE},
                                   {"maxJerk", ParamType::DOUBLE},
                                   {"maxRotVel", ParamType::ARRAY_DOUBLE},
                                   {"maxRotAcc", ParamType::ARRAY_DOUBLE},
                                   {"targetTolLevel", ParamType::INT},
                                   {"blendRadiusLevel", ParamType::ARRAY_INT},
                                   {"nullspaceGradientScaling", ParamType::VEC_3d}}),
                       posture);
}

/// MoveLine's inputs: through the waypoints with, per segment, the speed `vels`
/// (m/s), the rotation speed `rotVels` (deg/s), 1 m/s^2, 90 deg/s^2 and no
/// blending; jerk 50 m/s^3; the entry posture of the test arm preferred; the
/// null-space weights (0, 0, 1).
inline void moveLineInputs(CPrimitiveBase& pt, const std::vector<QzvCoordinate>& waypoints,
                           const std::vector<double>& vels, const std::vector<double>& rotVels, int level = 1) {
  setInput(pt, "waypoints", waypoints);
  setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
  setInput(pt, "maxVel", vels);
  setInput(pt, "maxAcc", std::vector<double>(vels.size(), 1.0));
  setInput(pt, "maxJerk", 50.0);
  setInput(pt, "maxRotVel", rotVels);
  setInput(pt, "maxRotAcc", std::vector<double>(vels.size(), 90.0));
  setInput(pt, "targetTolLevel", level);
  setInput(pt, "blendRadiusLevel", std::vector<int>(vels.size(), 0));
  setInput(pt, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
}

/// MoveL's single-target inputs, then the given ones, without the null-space weights.
inline std::vector<std::pair<std::string, ParamType>> moveLInputsWith(
    const std::vector<std::pair<std::string, ParamType>>& more) {
  std::vector<std::pair<std::string, ParamType>> inputs = {
      {"waypoints", ParamType::ARRAY_COORD}, {"preferJntPos", ParamType::VEC_7d}, {"target", ParamType::COORD},
      {"maxVel", ParamType::DOUBLE},         {"maxRotVel", ParamType::DOUBLE},    {"maxAcc", ParamType::DOUBLE},
      {"maxRotAcc", ParamType::DOUBLE},      {"targetTolLevel", ParamType::INT},  {"blendRadiusLevel", ParamType::INT}};
  inputs.insert(inputs.end(), more.begin(), more.end());
  return inputs;
}

/// The linear move with its null-space weights, on the pose tasks.
inline PtConfigParams moveLConfig(const std::string& name = "MoveL", const std::string& type = "MOVEL") {
  return withPoseTasks(moveConfig(name, type, moveLInputsWith({{"nullspaceGradientScaling", ParamType::VEC_3d}})));
}

/// MoveL's inputs: the target through the via-points at `vel` (m/s), 30 deg/s
/// and 90 deg/s^2 of rotation, 1 m/s^2, the entry posture of the test arm
/// preferred; the null-space weights (0, 0, 1) where the move declares them.
inline void moveLInputs(CPrimitiveBase& pt, const QzvCoordinate& target, const std::vector<QzvCoordinate>& vias = {},
                        double vel = 0.2, int level = 1, int blend = 0) {
  setInput(pt, "waypoints", vias);
  setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
  setInput(pt, "target", target);
  setInput(pt, "maxVel", vel);
  setInput(pt, "maxRotVel", 30.0);
  setInput(pt, "maxAcc", 1.0);
  setInput(pt, "maxRotAcc", 90.0);
  setInput(pt, "targetTolLevel", level);
  setInput(pt, "blendRadiusLevel", blend);
  if (pt.m_inputParams.getParams("nullspaceGradientScaling") != nullptr)
    setInput(pt, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
}

}  // namespace qzv::pttest
