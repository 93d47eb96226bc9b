#pragma once
// Cartesian impedance task whose task force is also limited per axis to a
// control-wrench limit that the caller may change every cycle.
#include <Eigen/Core>

#include "CTaskPosOriImpedance.h"

namespace qzv {

/// Smallest acceptable control-wrench limit of each axis.
extern const Eigen::Matrix<double, 6, 1> k_maxControlWrenchLowerBound;

class CTaskPosOriImpedanceForceLimited : public CTaskPosOri {
public:
  CTaskPosOriImpedanceForceLimited();

  QzvSt computeTaskForce(const QzvSensorData& sensor) override;
  virtual QzvSt computePoseVelError();
  virtual QzvSt getStiffnessMatrix(Matrix6d& K);
  QzvSt setMaxContactWrench(const Vector6d& wrench);
  /// Limit of one axis (0 to 5); refuses a value below the axis's lower bound.
  QzvSt setMaxControlWrench(const double& value, int axis);

  bool m_enableMaxContactWrench = false;
  Vector6d m_maxContactWrench;
  /// No limit until a caller sets one.
  Vector6d m_maxControlWrench;
  LpfButterworth<Eigen::VectorXd> m_stiffnessFilter;

protected:
  template <class Task>
  friend QzvSt detail::impedanceTaskForce(Task& task, const QzvSensorData& sensor);
  Eigen::VectorXd m_filteredKp;
};

}  // namespace qzv
