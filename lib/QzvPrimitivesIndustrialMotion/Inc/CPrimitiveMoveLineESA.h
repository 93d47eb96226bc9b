#pragma once
// MoveLineESA and MoveLESA: MoveLine and MoveL whose posture task is the
// swivel-angle task: while the flange follows the line, the elbow's swivel
// angle is driven toward a preferred angle in one of the task's control modes,
// with the task's own null-space weights.
#include <array>

#include "CPrimitiveMoveL.h"

namespace qzv {

class CPrimitiveMoveLineESA : public CPrimitiveMoveLine {
public:
  CPrimitiveMoveLineESA();
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// "swivelAngleNullspaceGradientScaling", "controlModeForSwivelAngle", "preferSwivelAngle" (deg).
  virtual QzvSt updateSwivelAngleCtrlParams();

  double m_preferSwivelAngle = 0.0;  // rad
  int m_swivelCtrlMode = 4;
  std::array<double, 4> m_swivelNullspaceWeights{};

protected:
  // The swivel task's joint speed limits of the entry; the line move's posture
  // scaling (meant for the plain null-space task) is undone every cycle.
  Eigen::VectorXd m_swivelMaxJntVel;
};

class CPrimitiveMoveLESA : public CPrimitiveMoveLineESA, public MoveLSingleTarget {
public:
  CPrimitiveMoveLESA();
  QzvSt updateInputParams() override;
};

}  // namespace qzv
