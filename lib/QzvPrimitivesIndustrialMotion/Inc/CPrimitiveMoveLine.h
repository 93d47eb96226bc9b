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
  /// Farther than this from the pose its path gives it, the flange is not carried by the
  /// move's pose law (on an arm the model knows it follows within hundredths of a mm).
  static constexpr double k_offPathForJointHold = 0.005;  // m
  /// Decelerating: the path's clock no longer moves on (the path slowed to a standstill,
  /// at its end, or not yet built), or the flange is more than k_offPathForJointHold
  /// from the path's pose (a load the model does not know sags it off its line): the stop's
  /// joint hold carries the arm from then on.
  bool decelNeedsJointHold() const override;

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

private:
  bool m_pathStill = false;  // the last execute left the path's clock where it was
  bool m_offPath = false;    // the last execute found the flange off the path's pose

protected:
  /// Fills the per-segment lists from their inputs (MoveL replaces this stage).
  QzvSt readLineInputs();
};

}  // namespace qzv
