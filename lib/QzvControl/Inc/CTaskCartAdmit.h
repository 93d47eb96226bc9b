#pragma once
// Cartesian admittance: the external wrench at the control point (after a dead
// band with saturation) drives an admittance velocity per base axis, capped and
// kept inside a tube-shaped workspace; the velocity moves the goal pose, which
// the position/orientation law tracks. Released axes ramp to rest in 0.5 s.
#include <Eigen/Core>

#include "CTaskCartForce.h"
#include "CartTubeWorkSpace.h"

namespace qzv {

class CTaskCartAdmit : public CTaskCartForce {
public:
  CTaskCartAdmit();
  ~CTaskCartAdmit() override = default;

  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  /// All axes to rest, the goal twist stopped; the goal pose stays.
  void reset();
  /// The tube that bounds the admittance velocity (frame, radii, height, margin; m).
  QzvSt setWS(const QzvFrame& frame, double innerRadius, double outerRadius, double height, double margin);

  Eigen::Matrix<bool, 6, 1> m_admitAxisEnabled;
  Vector6d m_forceDeadband = Vector6d::Zero();
  Vector6d m_defaultForceDeadband = Vector6d::Zero();
  Vector6d m_decelTime = Vector6d::Zero();
  Vector6d m_admitVel = Vector6d::Zero();
  Vector6d m_decelRate = Vector6d::Zero();
  CartTubeWorkSpace m_workspace;

private:
  QzvSt computeDesiredPose(const QzvObvStateData& obv);
  QzvSt capGoalVel();
  QzvSt cartDeceletation(int axis);
};

}  // namespace qzv
