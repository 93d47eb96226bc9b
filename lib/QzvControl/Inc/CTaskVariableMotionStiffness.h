#pragma once
// Unified motion/force task whose motion stiffness and damping can be lowered
// per axis of the control frame: six percentages (linear x, y, z, then
// rotational x, y, z) become scale factors of "kp" and "kv" applied in
// control-frame axes inside the motion law.
#include <Eigen/Core>

#include "CTaskUnifiedMotionForce.h"

namespace qzv {

class CTaskVariableMotionStiffness : public CTaskUnifiedMotionForce {
public:
  CTaskVariableMotionStiffness();
  ~CTaskVariableMotionStiffness() override = default;

  /// Checks (each in [0, 100]), stores (raised to at least 20) and applies new
  /// percentages; a refused call changes nothing.
  QzvSt setMotionStiffnessScalePercentage(const Vector6d& kpScalePercentage);
  /// Recomputes the four factor vectors from m_kpScalePercentage.
  QzvSt setMotionControlScaleFactor();
  QzvSt computeMotionControlAcc(Vector6d& acc, Vector6d& accI) override;

  Eigen::VectorXd m_posLocalKpScaleFactor;
  Eigen::VectorXd m_posLocalKvScaleFactor;
  Eigen::VectorXd m_oriLocalKpScaleFactor;
  Eigen::VectorXd m_oriLocalKvScaleFactor;
  Eigen::VectorXd m_kpScalePercentage;
};

}  // namespace qzv
