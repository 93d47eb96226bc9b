#pragma once
// Cartesian impedance task: the control point behaves like a spring and damper
// attached to the goal pose. The damping is designed every cycle from the
// stiffness and the task-space inertia so that each mode gets the damping ratio
// of its Kv entry; an optional per-axis limit caps the static spring force.
#include <Eigen/Core>

#include "CTaskPosOri.h"
#include "LpfButterworth.h"

namespace qzv {

using Matrix6d = Eigen::Matrix<double, 6, 6>;

/// Default per-axis limit of the spring force: N, N, N, N m, N m, N m.
extern const Eigen::Matrix<double, 6, 1> k_defaultMaxContactWrench;

/// The impedance law with its stiffness filter and contact-wrench limit, which
/// the impedance task and its force-limited sibling both run.
class CTaskPosOriImpedanceBase : public CTaskPosOri {
public:
  QzvSt computeTaskForce(const QzvSensorData& sensor) override;
  /// Pose and velocity errors of the cycle into m_poseError and m_velError.
  virtual QzvSt computePoseVelError();
  /// Kp through the stiffness filter, as a 6 x 6 diagonal matrix.
  virtual QzvSt getStiffnessMatrix(Matrix6d& K);
  /// Sets all six contact-wrench limits; refuses forces below 5 N or moments below 2 N m.
  QzvSt setMaxContactWrench(const Vector6d& wrench);

  bool m_enableMaxContactWrench = false;
  Vector6d m_maxContactWrench;
  LpfButterworth<Eigen::VectorXd> m_stiffnessFilter;

protected:
  /// The default contact-wrench limits (not enabled), an unfiltered stiffness.
  CTaskPosOriImpedanceBase();

  Eigen::VectorXd m_filteredKp;
};

class CTaskPosOriImpedance : public CTaskPosOriImpedanceBase {
public:
  CTaskPosOriImpedance();
};

}  // namespace qzv
