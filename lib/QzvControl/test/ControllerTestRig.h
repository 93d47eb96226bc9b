#pragma once
// Set-ups that the controller tests and benchmarks share: task parameters with
// every gain vector filled and the control point on the seven-joint test arm's
// last link, and the swivel task's optimisation mode with every term weighted.
#include <string>

#include <Eigen/Core>

#include "CTaskPostureSwivelAngle.h"
#include "ControlTestArm.h"
#include "QzvTaskParams.h"

namespace qzv::ctrltest {

inline QzvTaskParams params(const std::string& name, QzvTaskType type, int dof, unsigned priority, double kp,
                            double kv, double ki = 0.0, double maxI = 0.0) {
  return test::taskParams(name, type, dof, priority, kp, kv, ki, maxI, "link7");
}

/// Optimisation mode with a weight on every term of the objective (translational
/// and rotational manipulability, preferred joint positions, stiffness along a
/// fixed direction).
inline void weightEveryTerm(CTaskPostureSwivelAngle& task) {
  task.m_ctrlMode = SWIVEL_OPTIMIZATION;
  task.m_swivelGradientScaling.m_manipTrans = 0.5;
  task.m_swivelGradientScaling.m_manipOri = 0.3;
  task.m_swivelGradientScaling.m_preferJntPos = 1.0;
  task.m_swivelGradientScaling.m_stiffness = 1e-4;
  task.m_stiffnessDirection = Eigen::Vector3d(0.0, 0.6, 0.8);
}

}  // namespace qzv::ctrltest
