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
  virtual QzvSt initializeTrajectoryPlan();
  virtual QzvSt initializeMoveInstructionFromProto(const std::string& fileName, const QzvStateSet& states);
  virtual QzvSt parseTrajectoryProto(const std::string& fileName);
  virtual QzvSt parseZoneLevelProto(const std::string& word, ZoneLevel* zone);
  virtual QzvSt reverseWaypointsProto();
  virtual QzvSt originalWaypointsProcessingProto();
  virtual QzvSt reversedWaypointsProcessingProto() { return QZV_OK; }
  virtual QzvSt enterWithoutConfigWaypoints(const QzvStateSet& states, QzvCmdSet* cmds);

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
  /// A spline run starts at the last segment's end (its lists emptied).
  void beginSplineRun();
  /// The trajectory pattern folder: the configuration path followed by k_trajProtoPath.
  std::string trajProtoFolder() const;
  /// In the job, before anything else: the composed planner reset and set up with the record's limits.
  QzvSt preparePlanner(const EntryRecord& rec) override;
  /// In the job: the instruction file of the record read into the planner.
  QzvSt runEntryJob(EntryRecord& rec) override;
};

}  // namespace qzv
