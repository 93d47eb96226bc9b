#pragma once
// Polish: the composed hybrid move on a trajectory pattern file (lines, arcs,
// splines with corner zones) while the unified motion/force task presses with
// the per-waypoint wrench on the "forceAxis" axes. On top of the composed
// move it prepares the path in a background job at entry, lowers waypoint
// speeds above the manual-mode TCP speed limit in the manual states, adds an
// approach segment from the entry pose when the first waypoint is 1 cm or
// more away in the motion-controlled directions, widens the reach tolerances
// on the simulated robots, optionally turns the force-control frame along a
// taught edge path ("edgeLearntTrajFrame", pressing along the side normal)
// and resets the force-control frame at exit.
//
// Hand-over: the planner is made once with the primitive and each entry's job
// sets it up afresh; the file name, the system state and the entry pose taken
// by the control thread at entry reach the job in the entry's own record
// (storage taken at construction, a name longer than it holds is refused at
// entry), with the force axes, the resolver of the coordinates and a derived
// move's own switches. The job opens and parses the file and builds the route
// in that record; the cycle takes the route (swapping the lists) once the job
// of its own entry has ended, and steps the planner once it reports ready.
#include <string>

#include "CPrimitiveComposedMoveHybrid.h"

namespace qzv {

class CPrimitivePolish : public CPrimitiveComposedMoveHybrid {
public:
  static constexpr std::size_t k_reservedPolishWaypoints = 500;
  /// Approach segments start at this distance (m) in the motion-controlled directions.
  static constexpr double k_approachDistance = 0.01;

  CPrimitivePolish();
  ~CPrimitivePolish() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt initializeMoveInstructionFromProto(EntryRecord& rec) override;
  /// In the job: the record's route resolved from its start (which is then left out).
  virtual QzvSt configureRoute(EntryRecord& rec);
  QzvSt updateControlUnified(const QzvStateSet& states, QzvCmdSet* cmds, CTaskUnifiedMotionForce* task,
                             bool flange) override;
  virtual QzvSt checkReachTarget();

  /// In the job: an approach segment from the start in front of the route where needed, then the plan.
  [[nodiscard]] QzvSt entryControl(EntryRecord& rec);
  [[nodiscard]] QzvSt updateEdgeLearningInputs();
  [[nodiscard]] QzvSt updateControlForEdgeLearntTraj(QzvCmdSet* cmds, CTaskUnifiedMotionForce* task);

  bool m_edgeLearntTrajFrame = false;
  std::int32_t m_edgeLearntTrajForceCtrlDir = 0;
  /// True once the approach segment was added in front of the file's waypoints.
  bool m_approachAdded = false;

protected:
  QzvSt fillEntryRecord(EntryRecord& rec) override;
  QzvSt runEntryJob(EntryRecord& rec) override;
  void adoptRoute(PatternRoute& route) override;

  /// The controlled-point pose at entry (taken by the control thread).
  QzvFrame m_entryPose;
  /// The system state at entry, for the preparation job.
  SystemState m_entrySystemState = SystemState::UNKNOWN;
  Eigen::Matrix3d m_pathFrameWork = Eigen::Matrix3d::Identity();
};

}  // namespace qzv
