#pragma once
// Keeps the goal position of a control point inside a box-shaped Cartesian
// workspace. Idle (no torque, no restriction of lower priorities) while the
// goal is inside; otherwise the goal is projected onto the box and the
// position-orientation law drives the control point there.
#include "CTaskPosOri.h"
#include "CartWorkSpace.h"

namespace qzv {

class CTaskCartConstraint : public CTaskPosOri {
public:
  /// Largest distance between the projected goal and the control point, m.
  static constexpr double k_maxProjectedDist = 0.05;

  CTaskCartConstraint();
  /// Places the box (frame in the base frame, edge lengths in m).
  QzvSt setWorkspace(const QzvFrame& frame, const Eigen::Vector3d& size);
  bool withinWorkspace(const Eigen::Vector3d& pos) const;
  QzvSt computeProjectedPos(const Eigen::Vector3d& pos, Eigen::Vector3d& projected) const;
  QzvSt computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  CartWorkSpace m_workspace;
  bool m_constraintActive = false;
};

/// Torque-mode law: inertia-shaped PD on position, velocity-limited damping on orientation.
class CTaskCartConstraintTorqueMode : public CTaskCartConstraint {
public:
  CTaskCartConstraintTorqueMode();
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  /// Control point, rotation, twist and sign-aligned quaternion from the current Jacobian.
  QzvSt updateTaskKinematcs(const QzvSensorData& sensor);
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
};

}  // namespace qzv
