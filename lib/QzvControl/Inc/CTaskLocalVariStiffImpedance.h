#pragma once
// Cartesian impedance task with an additional spring whose six stiffness values
// act along the axes of a caller-supplied local frame.
#include <Eigen/Core>

#include "CTaskPosOriImpedance.h"

namespace qzv {

class CTaskLocalVariStiffImpedance : public CTaskPosOriImpedance {
public:
  CTaskLocalVariStiffImpedance();

  QzvSt computeTaskForce(const QzvSensorData& sensor) override;
  /// Sets the local frame and the six stiffness values (the task's Kp); refuses another size.
  QzvSt setLocalStiffness(const Eigen::Matrix3d& rotation, const Eigen::VectorXd& stiffness);

  Eigen::Matrix3d m_localStiffnessRot = Eigen::Matrix3d::Identity();
};

}  // namespace qzv
