#pragma once
// Motion/force admittance: the control point follows the nominal motion the
// owner sets every cycle while selected translational axes of an admittance
// frame regulate the contact force by admittance; the resulting position,
// velocity and acceleration changes are added to the goal, the goal force
// becomes a feed-forward force, and the position/orientation law runs.
#include <Eigen/Core>

#include "CTaskCartForce.h"

namespace qzv {

class CTaskMotionForceAdmit : public CTaskCartForce {
public:
  CTaskMotionForceAdmit();
  ~CTaskMotionForceAdmit() override = default;

  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  /// Inactive, admittance state and frame cleared; axes, goal force and learning vectors stay.
  void reset();
  /// Goal force of the selected axes (the moment part and the flag are not used).
  void setGoalWrench(const Vector6d& wrench, bool reset);
  /// Position reached in admittance axes; while active, selected axes are not compared.
  bool reachedHybridPose(const QzvFrame& target) const;

  Eigen::Vector3i m_admitAxes = Eigen::Vector3i::Zero();
  Eigen::Vector3d m_admitDisplacement = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_admitVelocity = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_admitAcceleration = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_forceErrorIntegral = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_goalForce = Eigen::Vector3d::Zero();
  Eigen::Matrix3d m_admitFrame = Eigen::Matrix3d::Identity();
  bool m_admitActive = false;
  Vector6d m_wrenchError = Vector6d::Zero();
  Vector6d m_selForceError = Vector6d::Zero();
  Vector6d m_admitPosChange = Vector6d::Zero();
  Vector6d m_admitVelChange = Vector6d::Zero();
  Vector6d m_admitForceTerm = Vector6d::Zero();
  Vector6d m_ilcPosCorrection = Vector6d::Zero();
  Vector6d m_ilcVelCorrection = Vector6d::Zero();
  Vector6d m_ilcForceFeedforward = Vector6d::Zero();

private:
  QzvSt computeAdmittanceDesiredChange(const QzvObvStateData& obv);
};

}  // namespace qzv
