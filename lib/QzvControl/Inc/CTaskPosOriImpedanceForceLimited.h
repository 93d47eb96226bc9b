#pragma once
// Cartesian impedance task whose task force is also limited per axis to a
// control-wrench limit that the caller may change every cycle.
#include <Eigen/Core>

#include "CTaskPosOriImpedance.h"

namespace qzv {

/// Smallest acceptable control-wrench limit of each axis.
extern const Eigen::Matrix<double, 6, 1> k_maxControlWrenchLowerBound;

class CTaskPosOriImpedanceForceLimited : public CTaskPosOriImpedanceBase {
public:
  CTaskPosOriImpedanceForceLimited();

  /// The impedance force, then each axis limited to its control-wrench limit.
  QzvSt computeTaskForce(const QzvSensorData& sensor) override;
  /// Limit of one axis (0 to 5); refuses a value below the axis's lower bound.
  QzvSt setMaxControlWrench(const double& value, int axis);

  /// No limit until a caller sets one.
  Vector6d m_maxControlWrench;
};

}  // namespace qzv
