#pragma once
// Unified impedance motion/force task: the axis split of the unified task with
// a Cartesian impedance on the motion-selected directions (stiffness "kp",
// damping designed every cycle from the task inertia with "kv" as per-mode
// damping ratios) and an inertia-scaled force law on the force-selected ones.
// Both laws produce forces and keep their own, limited, integral sums.
#include "CTaskUnifiedMotionForce.h"

namespace qzv {

class CTaskUnifiedImpedanceMotionForce : public CTaskUnifiedMotionForce {
public:
  CTaskUnifiedImpedanceMotionForce();
  ~CTaskUnifiedImpedanceMotionForce() override = default;

  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  /// Clears both integral sums (and the inherited accumulator).
  void resetIntegralForce() override;
  /// Force law of the force-selected directions and its integral input (base axes).
  virtual QzvSt computeForceControlForce(Vector6d& force, Vector6d& forceI);
  /// Impedance of the motion-selected directions and its integral input (base axes).
  QzvSt computeMotionControlForce(Vector6d& force, Vector6d& forceI);

  Vector6d m_motionIntegral = Vector6d::Zero();
  Vector6d m_forceIntegral = Vector6d::Zero();

protected:
  /// Limits each component of a running sum to +-max_iForce.
  void limitSum(Vector6d& sum) const { limitIntegral(sum); }
};

}  // namespace qzv
