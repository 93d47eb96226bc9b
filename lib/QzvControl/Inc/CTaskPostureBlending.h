#pragma once
// Posture task that moves its own goal: the stiffness fades in while the goal
// slides from the initial goal to a new one, holds, and near the end fades out
// while the goal slides onto the measured joint positions. Per-joint
// second-order filters limit the speed and acceleration of the goal in use.
#include <vector>

#include "CTaskPosture.h"
#include "SecondOrderTrajectoryFilter.h"

namespace qzv {

class CTaskPostureBlending : public CTaskPosture {
public:
  static constexpr double k_maxBlendTime = 2.0;  // s, longest blend phase
  static constexpr double k_period = 0.001;      // s per control cycle

  CTaskPostureBlending();
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  /// Makes q0 the goal and the start of the next blend-in; (re)starts the goal filters at q0.
  QzvSt setInitGoalJntPos(const Eigen::VectorXd& q0);
  /// Starts a motion of duration T towards goal with blend-in and blend-out ratios of T.
  QzvSt startMotionWithBlending(double duration, double blendInRatio, double blendOutRatio, const Eigen::VectorXd& goal);
  /// One step of the blending; called by computeJointTorque.
  QzvSt updateBlendedJntPos(const QzvSensorData& sensor);
  /// Hands out the scaled stiffness in place of kp.
  QzvSt getTaskParamsPID(Eigen::VectorXd*& kp, Eigen::VectorXd*& kv, Eigen::VectorXd*& ki) override;
  using CTaskBase::getTaskParamsPID;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  Eigen::VectorXd m_initGoalJntPos;
  Eigen::VectorXd m_blendGoalJntPos;
  Eigen::VectorXd m_blendOutStartJntPos;
  bool m_blendActive = false;
  bool m_blendOutStarted = false;
  bool m_initGoalSet = false;
  bool m_filterGoal = false;
  double m_blendDuration = 0.0;
  double m_blendInTime = 0.0;
  double m_blendOutTime = 0.0;
  double m_blendTime = 0.0;
  Eigen::VectorXd m_blendRefJntPos;
  Eigen::VectorXd m_lastBlendRefJntPos;
  Eigen::VectorXd m_filterMaxVel;
  Eigen::VectorXd m_filterMaxAcc;
  std::vector<SecondOrderTrajectoryFilter> m_goalFilters;
  double m_kpScale = 1.0;
  Eigen::VectorXd m_scaledKp;
};

}  // namespace qzv
