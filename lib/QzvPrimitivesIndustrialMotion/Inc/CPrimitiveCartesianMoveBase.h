#pragma once
// The base of the moves of one controlled point (the TCP or the camera)
// through Cartesian waypoints: the controlled point and its transformation to
// the flange, the waypoints resolved into world poses on entry, the entry
// sequence, the default reach test and state update, and the hooks through
// which the stop primitive decelerates the move along its own path.
#include <limits>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveControlledPointBase.h"

namespace qzv {

class CPrimitiveCartesianMoveBase : public CPrimitiveControlledPointBase {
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

  /// Waypoint `index` of m_waypointPoses (start first, goal last) as a world pose, TRAJ included.
  [[nodiscard]] QzvSt getWaypointPoseInWorld(std::size_t index, const QzvCoordinate& coord, QzvFrame& pose) const;
  /// `start` becomes m_startPose and the first of m_waypointCoords (a world
  /// coordinate); every coordinate is resolved into m_waypointPoses, the goal (last)
  /// first, as a TRAJ coordinate may refer to it, and m_goalPose is the goal.
  [[nodiscard]] QzvSt resolveWaypointsFrom(const QzvFrame& start);

  double m_trajStartTime = 0.0;
  std::vector<QzvCoordinate> m_waypointCoords;
  std::vector<QzvFrame> m_waypointPoses;
  unsigned m_currentWayPtIndex = 0;
  unsigned m_reachedCount = 0;
  bool m_blendingStarted = false;

protected:
  /// Between decelEnter and decelExit: the stop primitive brings the move to rest
  /// along its path, at scale 0 whatever the operator's scale.
  bool decelerating() const { return m_decelerating; }
  /// The entry: the primitive base's, the per-entry state reset, the flange
  /// transformation, the waypoints (when `withWaypoints`; a derived move may have
  /// set them up itself), then the trajectory generator and the control tasks.
  [[nodiscard]] QzvSt enterSteps(const QzvStateSet& states, QzvCmdSet* cmds, bool withWaypoints);

private:
  bool m_decelerating = false;
};

}  // namespace qzv
