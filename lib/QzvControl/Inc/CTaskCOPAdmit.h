#pragma once
// Centre-of-pressure admittance: keeps a tool pressed flat on a surface and
// steers where the contact force acts. The measured contact moments give the
// centre of pressure (COP) in a work frame on the tool; by admittance the goal
// position moves in the work-frame plane and the goal orientation tilts about
// the work-frame x and y axes until the COP reaches its goal.
#include <Eigen/Core>

#include "CTaskVariableMotionStiffnessGainCap.h"
#include "LpfButterworth.h"

namespace qzv {

class CTaskCOPAdmit : public CTaskVariableMotionStiffnessGainCap {
public:
  /// Largest goal angular speed the admittance commands, rad/s.
  static constexpr double k_goalWVelCap = 1.5707963267948966;

  CTaskCOPAdmit();
  ~CTaskCOPAdmit() override = default;

  /// The unified set-up and the COP state; refuses "cop_kp" or "cop_kv" without six values.
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  /// Goal wrench in work-frame axes; resetIntegral clears the integral accumulator.
  void setGoalWrench(const Vector6d& wrench, bool resetIntegral) override;
  QzvSt computeLocalSelMatrix() override;

  QzvSt setWorkFrameToTcp(const QzvFrame& frame);
  QzvSt setCopAxis(const Vector6i& axis);
  QzvSt setStartPose(const QzvFrame& pose);
  QzvSt setGoalCop(const Eigen::Vector3d& cop);
  QzvSt setGoalCopVel(const Eigen::Vector3d& vel);
  QzvSt setFMRatio(const double& ratio);
  QzvSt setCloseLoopTorqueControl(const bool& on);
  QzvSt getCop(Eigen::Vector3d& cop) const;

  QzvSt computeCop();
  QzvSt computeGoalOri();
  QzvSt computeGoalPos();
  QzvSt computeGoalWVel();
  QzvSt computeGoalWrench();
  QzvSt computeWorkFrameSelMatrix();

  bool m_closeLoopTorqueControl = false;
  Vector6i m_copAxis = Vector6i::Zero();
  Eigen::Vector3d m_goalCop = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_goalCopVel = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_cop = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_prevCop = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_copVel = Eigen::Vector3d::Zero();
  LpfButterworth<Eigen::Vector3d> m_copVelFilter;
  Eigen::Vector3d m_goalWVel = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_oriStep = Eigen::Vector3d::Zero();
  Vector6d m_copGoalWrench = (Vector6d() << 0.0, 0.0, -1.0, 0.0, 0.0, 0.0).finished();
  double m_copNormalForce = -1.0;
  Matrix6d m_workForceSel = Matrix6d::Zero();
  Matrix6d m_workMotionSel = Matrix6d::Zero();
  Eigen::Matrix3d m_goalRot = Eigen::Matrix3d::Identity();
  QzvFrame m_startPose;
  QzvFrame m_workFrameToTcp;
  QzvFrame m_workFramePose;

private:
  /// The goal angular velocity from the COP error (TCP axes).
  void goalWVelStep();
  /// The goal position and linear velocity moved by the COP error.
  void goalPosStep();
  bool pressed() const;
};

}  // namespace qzv
