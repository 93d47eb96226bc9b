#pragma once
// Unified motion/force task with a joint-space cycle: the Cartesian gains of
// the motion and force controllers become joint gain matrices shaped by the
// joint-space inertia (M Jbar diag(k) Jp); on the real arm the diagonal of the
// motion gains is capped per joint. Goal-wrench feed-forward, integral and a
// viscous-friction feed-forward enter through Jp^T.
#include <Eigen/Core>

#include "CTaskVariableMotionStiffnessTorqueMode.h"

namespace qzv {

class CTaskVariableMotionStiffnessGainCap : public CTaskVariableMotionStiffnessTorqueMode {
public:
  /// Joint-space matrices and vectors with stack storage (at most 16 joints).
  using JointMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 16, 16>;
  using JointVector = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 16, 1>;

  CTaskVariableMotionStiffnessGainCap();
  ~CTaskVariableMotionStiffnessGainCap() override = default;

  /// One joint-space cycle; m_jntTorque receives one torque per joint of the arm.
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  /// jointKp = M' Jbar diag(kp6) Jp, jointKv = M' Jbar diag(kv6) Jp; on the real
  /// arm M' carries 0.1 kg m^2 more on joints 5 to 7 and, with applyCap, the
  /// diagonals are capped (damping also floored at 0.3 of its cap).
  QzvSt computeInertiaShapedJointGains(const Vector6d& kp6, const Vector6d& kv6, JointMatrix& jointKp,
                                       JointMatrix& jointKv, bool applyCap);
  QzvSt computeMotionControlPD(JointVector& tauMotion, Vector6d& accI);
  QzvSt computeForceControlPD(JointVector& tauForce, Vector6d& accI);
};

}  // namespace qzv
