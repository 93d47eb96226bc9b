#pragma once
// MoveJointSpacePVAT: joint waypoints each with position, velocity,
// acceleration and time stamp, joined by quintic polynomials from the arm's
// measured state at entry (the quintic generator builds them in its own job).
#include <vector>

#include "CPrimitiveJointSpaceMoveBase.h"
#include "QuinticTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveMoveJointSpacePVAT : public CPrimitiveJointSpaceMoveBase {
public:
  CPrimitiveMoveJointSpacePVAT();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override { return QZV_OK; }
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  [[nodiscard]] QzvSt initPostureTask(const QzvTrajectoryState& state);
  [[nodiscard]] static QzvSt degToRad(ParamVector7d* values);

  std::vector<ParamVector7d> m_wayPos, m_wayVel, m_wayAcc;
  std::vector<double> m_wayTime;
  std::vector<QzvTrajectoryState> m_inputStates;
  std::vector<QzvTrajectoryState> m_trajStates;
  Eigen::VectorXd m_targetPos;
  QuinticTrajectoryGenerator m_quintic;
  QzvTrajectoryState m_sample;
};

}  // namespace qzv
