#pragma once
// SurfaceLearning: Polish along a trajectory file (waypoint speeds capped at
// "maxLearntVel") recording the TCP poses it passes, one every "waypointDist"
// (mm), from the start of the planned move; once the target is reached the
// points are handed to a background job that writes them as the taught path
// file "<pathFileName>.traj" (velocity "recordedTrajVel", force and
// acceleration of the second waypoint). The primitive terminates when the
// file is written; a file that cannot be written fails the primitive with a
// report. The cycle records nothing once the points are handed over. Only the
// cycle records (the start of the move too, once its entry's job has planned
// it), so a preparation job of an earlier entry never touches this run's
// points; the file of an earlier run still being written is left to its writer
// and this run's points are handed over once the writer is free.
#include <string>

#include "CPrimitivePolish.h"
#include "QzvTaughtPath.h"

namespace qzv {

class CPrimitiveSurfaceLearning : public CPrimitivePolish {
public:
  CPrimitiveSurfaceLearning();
  ~CPrimitiveSurfaceLearning() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt parseTrajectoryProto(const std::string& fileName, EntryRecord& rec) override;
  QzvSt stepPlanner(bool withWrench, double scale) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  [[nodiscard]] QzvSt addPointToTraj(const QzvFrame& pose);

  double m_waypointDist = 0.0;
  std::string m_pathFileName;
  double m_maxLearntVel = 0.0;
  double m_recordedTrajVel = 0.0;
  Eigen::Vector3d m_lastRecordedPos = Eigen::Vector3d::Zero();
  TaughtPathRecorder m_recorder;

protected:
  QzvSt fillEntryRecord(EntryRecord& rec) override;

private:
  /// On the cycle, once this entry's planner is ready: the start of the planned move as the first point.
  [[nodiscard]] QzvSt recordStart();
  bool m_startRecorded = false;
};

}  // namespace qzv
