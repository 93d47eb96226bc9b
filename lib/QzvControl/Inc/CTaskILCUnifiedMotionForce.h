#pragma once
// Variable-stiffness task with a learned feed-forward acceleration: the
// learning controller writes m_ilcFeedforward (control-frame axes) before each
// cycle and reads the force-axis wrench error m_ilcError after it.
#include "CTaskVariableMotionStiffness.h"

namespace qzv {

class CTaskILCUnifiedMotionForce : public CTaskVariableMotionStiffness {
public:
  CTaskILCUnifiedMotionForce();
  ~CTaskILCUnifiedMotionForce() override = default;

  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  using CTaskVariableMotionStiffness::computeTaskForce;
  /// F = Lambda (a + S_f B(R) ff) - s S_f B(R) F_goal + I; ff is left in base axes.
  QzvSt computeTaskForce(const Vector6d& acc) override;

  Vector6d m_ilcFeedforward = Vector6d::Zero();
  Vector6d m_ilcError = Vector6d::Zero();
};

}  // namespace qzv
