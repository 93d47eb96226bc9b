#pragma once
// Task parameters of the controller tests and benchmarks: every gain vector
// filled, the control point on the seven-joint test arm's last link.
#include <string>

#include "ControlTestArm.h"
#include "QzvTaskParams.h"

namespace qzv::ctrltest {

inline QzvTaskParams params(const std::string& name, QzvTaskType type, int dof, unsigned priority, double kp,
                            double kv, double ki = 0.0, double maxI = 0.0) {
  return test::taskParams(name, type, dof, priority, kp, kv, ki, maxI, "link7");
}

}  // namespace qzv::ctrltest
