#pragma once
// ComposedMove: the controlled point along lines, arcs and splines with corner
// zones, read from a move instruction file in "cartpath" ("MOVL", "MOVC",
// "MOVS" lines) by a background job and planned by the composed look-ahead
// planner; sampled every cycle as MoveMicroLine does. Derived moves build the
// same kind of plan from a trajectory pattern file through the pattern hooks.
// Each entry's job sets up the planner made with the primitive, as MoveMicroLine's.
#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "CPrimitiveMoveMicroLine.h"
#include "ComposedTrajectoryPlanner.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

inline constexpr const char* k_moveLineCmd = "MOVL";
inline constexpr const char* k_moveCircleCmd = "MOVC";
inline constexpr const char* k_moveSplineCmd = "MOVS";
inline constexpr const char* k_trajProtoPath = "/../../trajectory/";
inline constexpr unsigned k_maxLookAheadNum = 200;

class CPrimitiveComposedMove : public CPrimitiveMoveMicroLine {
public:
  CPrimitiveComposedMove();
  ~CPrimitiveComposedMove() override;

  QzvSt updateInputParams() override;
  virtual QzvSt initializeMoveInstructionFromFile(const std::string& fileName);
  virtual QzvSt parseConstraints(std::istream& in, double* vel, double* acc, ZoneLevel* zone, Vector6d* wrench);
  /// In the job: the route's segments added to `planner` (at least two waypoints).
  virtual QzvSt initializeTrajectoryPlan(PatternRoute& route, ComposedTrajectoryPlanner* planner);
  /// In the job: the record's pattern file read, resolved from the record's start and planned.
  virtual QzvSt initializeMoveInstructionFromProto(EntryRecord& rec);
  /// In the job: the pattern file `fileName` of the trajectory folder read into the record's route.
  virtual QzvSt parseTrajectoryProto(const std::string& fileName, EntryRecord& rec);
  virtual QzvSt parseZoneLevelProto(const std::string& word, ZoneLevel* zone);
  virtual QzvSt reverseWaypointsProto(PatternRoute& route);
  virtual QzvSt originalWaypointsProcessingProto(PatternRoute& route);
  virtual QzvSt reversedWaypointsProcessingProto(PatternRoute&) { return QZV_OK; }
  virtual QzvSt enterWithoutConfigWaypoints(const QzvStateSet& states, QzvCmdSet* cmds);
  /// In the job: the record's start becomes the route's start and first coordinate;
  /// every coordinate is resolved with the record's resolver, the goal is the last.
  [[nodiscard]] QzvSt resolveRouteFrom(EntryRecord& rec);
  /// A move on a route also needs the route of its entry taken by the cycle.
  bool plannerReady() const override;

  static QzvSt parseCartesianPose(std::istream& in, Eigen::Vector3d* position, Eigen::Quaterniond* orientation);
  ComposedTrajectoryPlanner* composedPlanner() const { return dynamic_cast<ComposedTrajectoryPlanner*>(m_planner.get()); }

  // Spline run being collected (the first point is where the run starts).
  std::vector<Eigen::Vector3d> m_splinePositions;
  std::vector<Eigen::Quaterniond> m_splineOrientations;
  std::vector<double> m_splineVels, m_splineAccs;
  std::vector<Vector6d> m_splineWrenches;
  Eigen::Vector3d m_lastEndPos = Eigen::Vector3d::Zero();
  Eigen::Quaterniond m_lastEndOri = Eigen::Quaterniond::Identity();
  // Per-waypoint lists of a pattern route (aligned with m_waypointPoses).
  std::vector<PathProfile> m_pathProfiles;
  std::vector<ZoneLevel> m_zones;
  std::vector<Vector6d> m_wrenches;

protected:
  /// The entry's hand-over: the base's, the resolver of its coordinates and the
  /// force axes; the cycle's route lists emptied (the job fills the record's).
  QzvSt fillEntryRecord(EntryRecord& rec) override;
  /// The cycle's side: once the job of the current entry has ended, its route
  /// becomes the primitive's waypoint lists (swapped). Called at the top of a cycle;
  /// true in the cycle that took it (which still holds the pose: the plan is stepped
  /// from the next cycle on, once plannerReady() has been seen true).
  bool takeEntryRoute();
  /// The lists of `route` swapped into the primitive's own (a derived move adds its own).
  virtual void adoptRoute(PatternRoute& route);
  /// In the job: whether the job building the route was cancelled.
  virtual bool routeCancelled() const { return m_job.cancelled(); }
  /// A spline run starts at the last segment's end (its lists emptied).
  void beginSplineRun();
  /// The trajectory pattern folder: the configuration path followed by k_trajProtoPath.
  std::string trajProtoFolder() const;
  /// In the job, before anything else: the composed planner reset and set up with the record's limits.
  QzvSt preparePlanner(const EntryRecord& rec) override;
  /// In the job: the instruction file of the record read into the planner.
  QzvSt runEntryJob(EntryRecord& rec) override;

  // Whether the move builds a pattern route in its job, and whether the cycle has
  // taken the current entry's.
  bool m_routeMove = false;
  bool m_routeTaken = false;
};

}  // namespace qzv
