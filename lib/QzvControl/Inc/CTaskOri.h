#pragma once
// Orientation task: drives the orientation of a link's control frame towards a
// goal quaternion (three rotational degrees of freedom) through a
// velocity-limited PD law. In look-at mode the goal is derived every cycle so
// that the frame's z axis points at a target point.
#include <Eigen/Core>

#include "CTaskBase.h"

namespace qzv {

class CTaskOri : public CTaskBase {
public:
  static const Eigen::Vector3d k_axisX;
  static const Eigen::Vector3d k_axisY;
  static const Eigen::Vector3d k_axisZ;

  CTaskOri();
  ~CTaskOri() override = default;

  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  /// Look-at goal: z axis towards m_lookAtTarget, x axis perpendicular to the
  /// current y axis. Leaves the goal unchanged when the target sits on the control point.
  QzvSt computeGoalOri();
  /// E matrix and 4 E^T of a quaternion (w, x, y, z).
  void computeEMatrix(const Eigen::Vector4d& q);

  Eigen::Vector3d m_curPos = Eigen::Vector3d::Zero();
  Eigen::Matrix3d m_curRot = Eigen::Matrix3d::Identity();
  Eigen::Vector4d m_curQuat{1.0, 0.0, 0.0, 0.0};
  Eigen::Vector4d m_goalQuat{1.0, 0.0, 0.0, 0.0};
  Eigen::Vector3d m_curAngVel = Eigen::Vector3d::Zero();
  Eigen::MatrixXd m_eMatrix;
  Eigen::MatrixXd m_eMatrixT4;
  double m_maxAngVel = 2.5;
  Eigen::Vector3d m_lookAtTarget = Eigen::Vector3d::Zero();
  int m_lookAtMode = 0;
  Eigen::Vector3d m_feedbackAcc = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_cmdAngAcc = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_taskForce = Eigen::Vector3d::Zero();
};

/// Orientation task whose feedback acceleration becomes joint torque through the
/// joint-space inertia and the pseudo-inverse of the task Jacobian.
class CTaskOriAccelBasedTorqueMode : public CTaskOri {
public:
  CTaskOriAccelBasedTorqueMode();
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

private:
  Eigen::MatrixXd m_jjt;
  Eigen::MatrixXd m_jjtInv;
  Eigen::MatrixXd m_jPinv;
  Eigen::VectorXd m_jointAcc;
};

}  // namespace qzv
