#pragma once
// Position and orientation task whose commanded force along one Cartesian
// direction may not exceed a cap: the part of the desired acceleration along the
// direction is rescaled until the force along it meets the cap.
#include "CTaskPosOri.h"

namespace qzv {

class CTaskPosOriForceCap : public CTaskPosOri {
public:
  CTaskPosOriForceCap();
  QzvSt computeTaskForce(const QzvSensorData& sensor) override;
  /// The task force that the desired acceleration produces, with its linear
  /// component along m_forceCapDir held to at most m_forceCap in magnitude.
  QzvSt capDesiredLinearForce(const Vector6d& desiredAcc, Vector6d& force) const;

  double m_forceCap = 10.0;                              // N
  Eigen::Vector3d m_forceCapDir = Eigen::Vector3d::Zero();  // unit vector, base frame
};

}  // namespace qzv
