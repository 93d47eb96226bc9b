#pragma once
// EdgeLearning: follows the edge of a workpiece by contact and, with
// "recordTrajFlag", records the path as a taught path file. The TCP presses
// with "targetForce" along the normal axis n of a force-control frame [m n
// m x n] (TCP axes) while it advances along the motion axis m at a ramped
// speed; the frame turns about its own z axis every cycle by a filtered angle
// worked out from the direction of the contact force (friction removed) and
// of the actual motion, so m stays tangent to the edge. It ends after the
// traversal time (the file written first when recording) or, without a file,
// on a force above "maxTcpForce", a free motion longer than
// "maxFreeMotionDuration" or a position error above "maxPosError".
// The recorded points are handed to the writing job at the end of the
// traversal; the cycle records nothing after that, and a file that cannot be
// written fails the primitive with a report.
#include <string>

#include "CPrimitiveBase.h"
#include "CTaskUnifiedImpedanceMotionForce.h"
#include "LpfButterworth.h"
#include "QzvTaughtPath.h"

namespace qzv {

class CPrimitiveEdgeLearning : public CPrimitiveBase {
public:
  static constexpr double k_profileAcc = 0.1;     // m/s^2
  static constexpr double k_minStep = 0.002;      // m counted as travel

  CPrimitiveEdgeLearning();
  ~CPrimitiveEdgeLearning() override = default;

  /// Also makes the filters' storage and the file name's room, so that no entry allocates.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  virtual QzvSt forceCtrlFrameAngAdjustCalc(const QzvStateSet& states);
  [[nodiscard]] QzvSt updateForceCtrlFrameDir();
  [[nodiscard]] QzvSt computeDesiredPose(const QzvStateSet& states);
  /// Speed of the profile at the traversal time, m/s.
  double trapezoidalMotion() const;
  [[nodiscard]] QzvSt addPointToTraj(const QzvFrame& pose);

  // Inputs.
  std::int32_t m_normalDir = 1;
  double m_targetForce = 0.0, m_maxTcpForce = 0.0, m_maxPosError = 0.0, m_motionVel = 0.0;
  double m_maxAngAdjustVel = 0.0, m_velAdjustRatio = 0.0, m_estimatedFriction = 0.0;
  double m_maxFreeMotionDuration = 0.0, m_maxEdgeTraversalDistance = 0.0, m_maxEdgeTraversalTime = 0.0;
  bool m_recordTrajFlag = false;
  double m_waypointDist = 0.0;
  std::string m_pathFileName;
  double m_recordedTrajVel = 0.0;
  std::int32_t m_targetTolLevel = 1;
  // State.
  Eigen::Matrix3d m_frame = Eigen::Matrix3d::Identity();  // columns m, n, m x n (TCP axes)
  QzvFrame m_desiredPose;
  double m_traversalTime = 0.0;  // T
  double m_traversalClock = 0.0;
  double m_freeMotionClock = 0.0;
  double m_turnAngle = 0.0;
  double m_travelled = 0.0, m_travelledAtLast = 0.0;
  Eigen::Vector3d m_lastRefPos = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_filteredVel = Eigen::Vector3d::Zero();
  Vector6d m_goalWrench = Vector6d::Zero();
  CTaskUnifiedImpedanceMotionForce* m_task = nullptr;
  TaughtPathRecorder m_recorder;

private:
  LpfButterworth<double> m_angleFilter;
  LpfButterworth<Eigen::Vector3d> m_velFilter;
};

}  // namespace qzv
