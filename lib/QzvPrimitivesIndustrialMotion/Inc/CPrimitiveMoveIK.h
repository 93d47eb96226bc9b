#pragma once
// MoveIK: the TCP to a Cartesian target (optional Cartesian via-points) along
// a Cartesian LSPB path, turned offline into a dense joint path by a
// closed-loop differential inverse kinematics with null-space attraction to a
// preferred posture, then timed and run like TimeOptimalMoveJ. Path, inverse
// kinematics and timing run in one background job on models of its own.
#include <vector>

#include "CPrimitiveCartesianTargetJointMove.h"
#include "CPrimitiveTimeOptimalMoveJ.h"
#include "LSPBTrajectoryGenerator.h"
#include "QzvCoordinate.h"

namespace qzv {

class CPrimitiveMoveIK : public CPrimitiveCartesianTargetJointMove<CPrimitiveTimeOptimalMoveJ> {
public:
  static constexpr double k_feedbackGain = 50.0;
  static constexpr double k_nullspaceGain = 0.5;

  CPrimitiveMoveIK();
  ~CPrimitiveMoveIK() override;

  /// The joint move's load, then the per-segment lists an entry fills, with room for the reserved via-points.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  virtual QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds);

  /// The waypoints as the base sets them up, and the path length through them.
  [[nodiscard]] QzvSt setUpWaypoints(const QzvStateSet& states);

  double m_totalLen = 0.0;
  std::vector<double> m_linVel, m_linAcc, m_linJerk, m_angVel, m_angAcc, m_angJerk, m_pauses;
  std::vector<unsigned int> m_blendLevels;
  LSPBTrajectoryGenerator m_cartTraj;
  Eigen::Matrix<double, 6, 1> m_gains = Eigen::Matrix<double, 6, 1>::Constant(k_feedbackGain);
  /// Final TCP position of the simulated inverse kinematics (for the logs and tests).
  Eigen::Vector3d m_finalSimPos = Eigen::Vector3d::Zero();
};

}  // namespace qzv
