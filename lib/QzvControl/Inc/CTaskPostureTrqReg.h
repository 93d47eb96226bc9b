#pragma once
// Blending posture task with a joint-torque regulator that pushes back by the
// excess whenever a measured joint torque leaves the joint's torque limit.
#include <array>

#include "CTaskPostureBlending.h"

namespace qzv {

class CTaskPostureTrqReg : public CTaskPostureBlending {
public:
  static constexpr std::array<double, 7> k_trqRegScale{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};

  CTaskPostureTrqReg();
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  Eigen::VectorXd m_trqRegTorque;  // regulation torque of the cycle, per joint
};

}  // namespace qzv
