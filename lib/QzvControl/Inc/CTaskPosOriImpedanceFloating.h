#pragma once
// Cartesian impedance for impedance hand-guiding: the primitive feeds a
// feed-forward wrench, a floating frame and stiffness and damping scales every
// cycle; the task adds to the impedance of its base a stiffness diagonal in the
// floating frame, a brake against excessive speed and the feed-forward wrench.
#include <cstdint>

#include <Eigen/Core>

#include "CTaskPosOriImpedance.h"

namespace qzv {

class CTaskPosOriImpedanceFloating : public CTaskPosOriImpedance {
public:
  using Vector6i = Eigen::Matrix<std::int32_t, 6, 1>;

  CTaskPosOriImpedanceFloating();
  ~CTaskPosOriImpedanceFloating() override = default;

  /// The pose-task set-up, the nominal gains (six each) and a check of the robot model name.
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeTaskForce(const QzvSensorData& sensor) override;
  /// kp as a diagonal in the floating frame (translational and rotational blocks).
  QzvSt getStiffnessMatrix(Matrix6d& K) override;

  /// Flags of 0 or 1 only; anything else is refused without change.
  virtual QzvSt setFloatingAxis(const Vector6i& axis);
  virtual QzvSt setFloatingFrame(const QzvFrame& frame);
  /// Brake speeds: 0.5 linVel and 0.8 angVel.
  virtual QzvSt setFloatingVelCap(double linVel, double angVel);
  /// kp = nominal kp * kpScale, kv = max(0.05, nominal kv * kvScale).
  virtual QzvSt scaleKpKv(Vector6d kpScale, Vector6d kvScale);
  QzvSt setFeedforwardWrench(const Vector6d& wrench);
  /// Resets the damping to the nominal values (at least 0.05); a negative mass is refused.
  QzvSt updateDampingFromTool(double mass);

  Vector6i m_floatingAxis = Vector6i::Zero();
  QzvFrame m_floatingFrame;
  double m_linVelCap = 0.0;
  double m_angVelCap = 0.0;
  Vector6d m_nominalKv = Vector6d::Zero();
  Vector6d m_nominalKp = Vector6d::Zero();
  Vector6d m_ffWrench = Vector6d::Zero();
  Eigen::Matrix3d m_transStiffRot = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d m_rotStiffRot = Eigen::Matrix3d::Identity();
  double m_toolMass = 0.0;
};

}  // namespace qzv
