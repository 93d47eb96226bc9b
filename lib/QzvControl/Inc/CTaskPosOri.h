#pragma once
// Position and orientation task: drives a control point on one link towards a
// goal pose with goal velocities and accelerations as feed-forward. Base of the
// whole Cartesian task family: derived tasks replace computeTaskForce and keep
// the per-cycle pipeline of computeJointTorque.
#include <Eigen/Core>

#include "CTaskBase.h"
#include "QzvFrame.h"

namespace qzv {

/// Default angular speed limit of the velocity-limited law, rad/s.
extern const double k_defaultMaxAngularVel;

class CTaskPosOri : public CTaskBase {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;

  CTaskPosOri();
  ~CTaskPosOri() override = default;

  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  QzvSt enablePartialClosedLoopTrqMode(bool on) override;
  /// Zeroes the six integral-force entries (the last-integration record stays).
  virtual void resetIntegralForce();
  /// The force law of this class; called by computeJointTorque through the virtual table.
  virtual QzvSt computeTaskForce(const QzvSensorData& sensor);

  /// Fills m_eMatrix (q_dot = E w) and m_eMatrixT4 = 4 E^T for the quaternion (w, x, y, z).
  void computeEMatrix(const Eigen::Vector4d& q);
  /// Goal position and quaternion from a frame; goal velocities and accelerations unchanged.
  void setGoalPose(const QzvFrame& goal);
  /// Zeroes the feed-forward force, ratio, offset, task force and joint torque.
  void resetFFForceAndRatio();

  /// Reach tests against the goal pose, the goal pose with masked position axes, or a frame.
  bool reachGoalPose() const;
  bool reachGoalPose(const Eigen::Matrix<bool, 3, 1>& mask) const;
  bool reachedPose(const QzvFrame& pose) const;

  Eigen::Vector3d m_curPos = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_curLinVel = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_curAngVel = Eigen::Vector3d::Zero();
  Eigen::Vector4d m_curQuat{1.0, 0.0, 0.0, 0.0};
  Eigen::Matrix3d m_curRot = Eigen::Matrix3d::Identity();
  Eigen::Vector3d m_goalPos = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_goalLinVel = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_goalLinAcc = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_goalAngVel = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_goalAngAcc = Eigen::Vector3d::Zero();
  Eigen::Vector4d m_goalQuat{1.0, 0.0, 0.0, 0.0};
  Vector6d m_integralForce = Vector6d::Zero();
  Eigen::VectorXd m_lastIntegralForce;
  double m_maxLinVel = 1.0;
  double m_maxAngVel = 3.0;
  Eigen::MatrixXd m_eMatrix;
  Eigen::MatrixXd m_eMatrixT4;
  Vector6d m_desiredAcc = Vector6d::Zero();
  Vector6d m_taskForce = Vector6d::Zero();
  Vector6d m_pclForce = Vector6d::Zero();
  Vector6d m_ffTaskForce = Vector6d::Zero();
  bool m_limitVel = false;
  double m_posTolerance = 0.0002;
  double m_oriTolerance = 0.005;
  double m_quatDistance = 0.0;
  Vector6d m_poseDeviation = Vector6d::Zero();
  Eigen::VectorXd m_feedbackAcc;
  Vector6d m_ffForce = Vector6d::Zero();
  double m_ffRatio = 0.0;
  Vector6d m_ffForceOffset = Vector6d::Zero();
  /// Orientation-error saturation switch that the Cartesian moves clear; off at construction.
  bool m_saturateOriError = false;

protected:
  /// Steps 2-6 of the per-cycle pipeline: control frame, velocities, sign-aligned quaternion, E matrix.
  QzvSt updateCurrentState(const QzvSensorData& sensor);
  /// Jacobian column count against the joint count.
  QzvSt checkJacobianSize() const;
  /// Reach test core: position error, orientation target, optional position mask.
  bool reachTest(const Eigen::Vector3d& pos, const Eigen::Vector4d& quat, const bool* mask) const;
  /// True on the real arm.
  bool isRealArm() const;

  // Workspaces sized at init.
  Eigen::VectorXd m_jointWork;     // n
  Eigen::VectorXd m_jointWork2;    // n
  Eigen::VectorXd m_jacDotQdot;    // 6
  Eigen::VectorXd m_taskWork;      // 6
  Eigen::VectorXd m_taskWork2;     // 6
};

}  // namespace qzv
