#pragma once
// Unified motion/force task: every Cartesian axis of a path frame on the
// control link is shared between a motion controller and a force controller
// through diagonal selection matrices; a force ratio blends marked axes from
// motion to force control (ramped in after contact). The blended acceleration
// becomes a task wrench through the task inertia, with a goal-wrench
// feed-forward and a limited integral term.
#include <cstdint>

#include <Eigen/Core>

#include "CTaskCartForce.h"

namespace qzv {

class CTaskUnifiedMotionForce : public CTaskCartForce {
public:
  using Vector6i = Eigen::Matrix<std::int32_t, 6, 1>;

  CTaskUnifiedMotionForce();
  ~CTaskUnifiedMotionForce() override = default;

  /// The force-task set-up; refuses a task dimension other than 6 and gain
  /// vectors ("kp", "kv", "force_kp", "force_kv") without six entries.
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  /// One control cycle; on success m_jntTorque holds Jp^T F.
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  using CTaskPosOri::computeTaskForce;
  /// Goal wrench in path-frame axes (sign of the measured external wrench); reset clears the integral.
  virtual void setGoalWrench(const Vector6d& wrench, bool reset);
  /// Motion-control acceleration (base axes) and the input of the integral.
  virtual QzvSt computeMotionControlAcc(Vector6d& acc, Vector6d& accI);
  /// Task wrench from the blended acceleration: F = Lambda a - s S_f B(R) F_goal + I.
  virtual QzvSt computeTaskForce(const Vector6d& acc);
  /// Force ratio step and the selection diagonals in path-frame axes.
  virtual QzvSt computeLocalSelMatrix();

  /// Force-control acceleration (base axes) and the input of the integral.
  QzvSt computeForceControlAcc(Vector6d& acc, Vector6d& accI);
  /// The local selection rotated into base axes (S_f, S_m).
  QzvSt computeGlobalSelMatrix();
  /// With a sensor: the wrench (link axes) rotated into path-frame axes.
  void computeExternalWrenchOnPath(Vector6d& wrench) const;
  /// Marks the force-controlled axes (non-zero) and restarts the force ratio at 0.
  QzvSt setForceConstraintAxis(const Vector6i& axes);
  /// Position reached on the motion-controlled linear axes (axes marked exactly 1 are masked).
  bool reachedHybridPose(const QzvFrame& target) const;

  double m_forceRatio = 0.0;
  bool m_enableForceRamp = true;
  Vector6i m_forceAxis = Vector6i::Zero();
  Vector6d m_goalWrench = Vector6d::Zero();
  Vector6d m_extWrench = Vector6d::Zero();
  Matrix6d m_localForceSel = Matrix6d::Zero();
  Matrix6d m_localMotionSel = Matrix6d::Zero();
  Matrix6d m_globalForceSel = Matrix6d::Zero();
  Matrix6d m_globalMotionSel = Matrix6d::Zero();
  bool m_inContact = false;
  std::int32_t m_hwStatus = 0;
  double m_goalWrenchScale = 1.0;
  double m_frictionViscousCoeff = 0.0;
  QzvFrame m_pathFrame;

protected:
  /// Steps 1-6 of the cycle: control frame (with or without the path frame),
  /// velocities, sign-aligned quaternion, external wrench (optionally rotated
  /// onto the path), hardware status and contact flag.
  QzvSt updateForceCycleState(const QzvSensorData& sensor, const QzvObvStateData& obv, bool usePathFrame);
  /// I limited component by component to +-max_iForce (a missing entry limits to 0).
  void limitIntegral(Vector6d& I) const;
  /// m_jntTorque := Jp^T F without allocating.
  void mapTaskForce(const Vector6d& F);
  /// Velocity-limited desired speed d = (kp / kv) e (a zero kv gives no speed on that axis).
  static Eigen::Vector3d desiredVel(const Eigen::VectorXd& kp, const Eigen::VectorXd& kv, int first,
                                    const Eigen::Vector3d& e);
  /// The integral input of the linear motion axes shared by the motion laws.
  void linearIntegralInput(const Eigen::Vector3d& ep, Vector6d& accI) const;
};

}  // namespace qzv
