#pragma once
// The unified impedance task with a learned force feed-forward: the learning
// controller writes m_ilcFeedforward (path-frame axes) before each cycle and
// reads the force-axis wrench error m_ilcError after it.
#include "CTaskUnifiedImpedanceMotionForce.h"

namespace qzv {

class CTaskILCUnifiedImpedanceMotionForce : public CTaskUnifiedImpedanceMotionForce {
public:
  CTaskILCUnifiedImpedanceMotionForce();
  ~CTaskILCUnifiedImpedanceMotionForce() override = default;

  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  QzvSt computeForceControlForce(Vector6d& force, Vector6d& forceI) override;

  Vector6d m_ilcFeedforward = Vector6d::Zero();
  Vector6d m_ilcError = Vector6d::Zero();
};

}  // namespace qzv
