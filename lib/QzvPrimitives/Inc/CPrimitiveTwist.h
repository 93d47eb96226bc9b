#pragma once
// Twist: turns the tool in place about the base z axis through a set angle
// along a sine profile while the unified motion/force task holds the chosen
// axes at a goal wrench. The turn advances only in cycles in which the task
// reports the current goal pose reached, so the twist waits for the robot.
#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "QzvFrame.h"

namespace qzv {

class CTaskUnifiedMotionForce;

class CPrimitiveTwist : public CPrimitiveBase {
public:
  CPrimitiveTwist();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  QzvFrame m_startPose;
  QzvFrame m_targetPose;
  double m_goalContactForce = -10.0;
  Eigen::Matrix<double, 6, 1> m_forceAxis = Eigen::Matrix<double, 6, 1>::Zero();
  Eigen::Vector3d m_twistAxis = Eigen::Vector3d::UnitZ();
  double m_twistVel = 0.0;
  bool m_twistDir = true;
  double m_phase = 0.0;
  double m_spinRange = 0.0;  // rad, signed
  /// Fixed tilt Ry(|a_y|) * Rx(|a_x|) of a twist axis with x or y components.
  Eigen::Matrix3d m_axisTilt = Eigen::Matrix3d::Identity();
  CTaskUnifiedMotionForce* m_unifiedTask = nullptr;

  static constexpr double k_phaseStep = 0.001;
  static constexpr double k_halfPi = 1.5707963267948966;
};

}  // namespace qzv
