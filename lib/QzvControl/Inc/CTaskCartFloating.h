#pragma once
// Cartesian hand-guiding (floating): along the enabled axes of the tool frame
// the arm yields to the operator's wrench like a light body with virtual
// friction; axes that are not pushed and have come to rest are held by an
// impedance around a target pose that follows the floating motion. The target
// update guards the guiding: too far from the target, at a joint limit or
// near a singular configuration the task raises damping, freezes the target
// or stops.
#include <cstdint>

#include <Eigen/Core>

#include "CTaskPosOri.h"
#include "LpfButterworth.h"

namespace qzv {

class CTaskCartFloating : public CTaskPosOri {
public:
  using Vector6i = Eigen::Matrix<std::int32_t, 6, 1>;
  using MatrixMax = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 16, 16>;

  CTaskCartFloating();
  ~CTaskCartFloating() override = default;

  /// The pose-task set-up and the floating state; refuses gain or dead-band
  /// vectors without six values and dead bands at or above the wrench
  /// saturation (8 N for the force, 4 N m for tilting and twisting torques).
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  QzvSt updateVirtualFriction(const QzvSensorData& sensor);
  QzvSt computeExternalWrench(const QzvSensorData& sensor, const QzvObvStateData& obv, Vector6d& out);
  QzvSt updateImpParams(const QzvSensorData& sensor);
  /// Moves the target along the floating axes and runs the guards.
  QzvSt updateTargetPose(const Eigen::VectorXd& q);
  QzvSt computeImpForce(Vector6d& out);
  QzvSt admitWrenchScale(Vector6d& out);
  /// Pseudo-inverse with a hard cut-off at singular values of 1e-5.
  using CTaskBase::svdDecomposition;
  void svdDecomposition(const MatrixMax& A, MatrixMax& out) const;
  /// ok false and ratio in [0, 1] for the first joint within 10 deg of a limit; fails within 5 deg.
  QzvSt jointLimitCheck(const Eigen::VectorXd& q, bool& ok, double& ratio) const;
  /// Manipulability of the TCP Jacobian's linear and angular parts against 0.11 (fails below 0.08).
  QzvSt manipulabilityCheck(bool& linOk, bool& rotOk, double& linRatio, double& rotRatio) const;

  Vector6i m_floatingAxis = Vector6i::Ones();
  Vector6i m_axisState = Vector6i::Zero();
  Vector6i m_deadbandFlag = Vector6i::Zero();
  Vector6d m_toolTwist = Vector6d::Zero();
  Vector6d m_invMass = Vector6d::Zero();
  Vector6d m_effStiffness = Vector6d::Zero();
  Vector6d m_effDamping = Vector6d::Zero();
  Vector6d m_frictionWrench = Vector6d::Zero();
  Eigen::VectorXd m_jntFrictionTorque;
  Eigen::VectorXd m_jntCoulomb;
  Eigen::VectorXd m_jntViscous;
  LpfButterworth<Vector6d> m_wrenchFilter;
  LpfButterworth<Vector6d> m_frictionFilter;
  LpfButterworth<Vector6d> m_scaleFilter;
  Vector6d m_taskWrench = Vector6d::Zero();
  Eigen::VectorXd m_upperSoftLimit;
  Eigen::VectorXd m_lowerSoftLimit;
  Eigen::VectorXd m_upperHardLimit;
  Eigen::VectorXd m_lowerHardLimit;
  Vector6d m_floatingDamping = Vector6d::Zero();
  Vector6d m_deadband = Vector6d::Zero();
};

}  // namespace qzv
