#pragma once
// MoveLine: the controlled point along straight lines through Cartesian
// waypoints to a target, corners blended, on the Cartesian LSPB generator
// (built in its own background job). "PosOriControl" follows the flange pose
// with velocity and acceleration feed-forward; "PostureControl" shapes the
// redundancy (null space or blended posture). Speeds are capped in manual
// operation and in the reduced safety mode and follow the speed scale.
#include <vector>

#include "CPrimitiveCartesianMoveBase.h"
#include "LSPBTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveMoveLine : public CPrimitiveCartesianMoveBase {
public:
  CPrimitiveMoveLine();
  ~CPrimitiveMoveLine() override = default;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Degrees to radians in place; a missing list fails.
  [[nodiscard]] static QzvSt vectorDegToRad(std::vector<double>* values);
  [[nodiscard]] QzvSt executeSecondaryTask(const QzvStateSet& states, QzvCmdSet* cmds);
  bool trajReady() const { return m_trajGenerator.isTrajReady(); }

  std::vector<double> m_maxVel, m_maxAcc;
  double m_maxJerk = 0.0;
  std::vector<double> m_maxJerkList;
  std::vector<double> m_maxRotVel, m_maxRotAcc, m_maxRotJerk;
  int m_targetTolLevel = 1;
  std::vector<unsigned int> m_blendLevels;
  std::vector<int> m_blendLevelsInput;  // "blendRadiusLevel" as read (storage kept between entries)
  std::vector<double> m_pauseTimes;
  Eigen::Vector3d m_nullspaceWeights = Eigen::Vector3d::Zero();
  std::vector<double> m_reducedLinRatio, m_reducedRotRatio;
  LSPBTrajectoryGenerator m_trajGenerator;
  // Trajectory sample of the current cycle (controlled point in world).
  Eigen::Vector3d m_pos = Eigen::Vector3d::Zero(), m_vel = Eigen::Vector3d::Zero(), m_acc = Eigen::Vector3d::Zero();
  Eigen::Matrix3d m_rot = Eigen::Matrix3d::Identity();
  Eigen::Vector3d m_angVel = Eigen::Vector3d::Zero(), m_angAcc = Eigen::Vector3d::Zero();
  int m_segmentIndex = 0;

protected:
  /// Fills the per-segment lists from their inputs (MoveL replaces this stage).
  QzvSt readLineInputs();
};

}  // namespace qzv
