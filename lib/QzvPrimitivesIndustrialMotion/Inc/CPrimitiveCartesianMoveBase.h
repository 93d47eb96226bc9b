#pragma once
// The base of the moves of one controlled point (the TCP or the camera)
// through Cartesian waypoints: the controlled point and its transformation to
// the flange, the waypoints resolved into world poses on entry, the entry
// sequence, the default reach test and state update, and the hooks through
// which the stop primitive decelerates the move along its own path.
#include <limits>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosOri.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

class CPrimitiveCartesianMoveBase : public CPrimitiveBase {
public:
  /// Waypoints (start included) whose lists a node entry fills without new storage.
  static constexpr std::size_t k_reservedWaypoints = 16;

  CPrimitiveCartesianMoveBase();
  ~CPrimitiveCartesianMoveBase() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exitToDecel(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt decelEnter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt decelExit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  CPrimitiveBase* getDecelPt() override { return this; }
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  virtual QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) = 0;

  [[nodiscard]] QzvSt getCurControlledPtPose(QzvFrame& pose) const;
  [[nodiscard]] QzvSt getFlangeTransformation(QzvFrame& transform) const;
  [[nodiscard]] QzvSt getPoseInWorld(const QzvCoordinate& coord, QzvFrame& pose) const;
  [[nodiscard]] QzvSt getWaypointPoseInWorld(std::size_t index, const QzvCoordinate& coord, QzvFrame& pose) const;
  [[nodiscard]] QzvSt updatePreferJntPos();
  [[nodiscard]] QzvSt setGoalTolerance(double posTol, double oriTol);
  [[nodiscard]] QzvSt logCtrlInfo(const QzvStateSet& states, const std::vector<double>& a,
                                  const std::vector<double>& b, const std::vector<double>& c);

  int m_ctrlLinkType = static_cast<int>(SpecialLink::tcp);
  QzvFrame m_flangeTransform;
  Eigen::VectorXd m_preferJntPos;
  double m_trajDuration = std::numeric_limits<double>::max();
  double m_trajStartTime = 0.0;
  std::vector<QzvCoordinate> m_waypointCoords;
  std::vector<QzvFrame> m_waypointPoses;
  QzvFrame m_startPose;
  QzvFrame m_goalPose;
  QzvFrame m_desiredPose;
  QzvFrame m_desiredFlangePose;
  bool m_reachedTarget = false;
  unsigned m_currentWayPtIndex = 0;
  unsigned m_reachedCount = 0;
  const QzvObjPool* m_objPool = nullptr;
  bool m_blendingStarted = false;

protected:
  CTaskPosOri* posOriTask() const;
  QzvCoordResolver resolver() const;
  QzvFrame m_flangeGoal;  // work area of the reach test
};

}  // namespace qzv
