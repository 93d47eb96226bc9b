#pragma once
// SurfaceLearning: Polish along a trajectory file (waypoint speeds capped at
// "maxLearntVel") recording the TCP poses it passes, one every "waypointDist"
// (mm), from the start of the planned move; once the target is reached the
// points are handed to a background job that writes them as the taught path
// file "<pathFileName>.traj" (velocity "recordedTrajVel", force and
// acceleration of the second waypoint). The primitive terminates when the
// file is written; a file that cannot be written fails the primitive with a
// report. The cycle records nothing once the points are handed over.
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
  QzvSt parseTrajectoryProto(const std::string& fileName) override;
  QzvSt initializeTrajectoryPlan() override;
  QzvSt stepPlanner(bool withWrench, double scale) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  [[nodiscard]] QzvSt addPointToTraj(const QzvFrame& pose);

  double m_waypointDist = 0.0;
  std::string m_pathFileName;
  double m_maxLearntVel = 0.0;
  double m_recordedTrajVel = 0.0;
  Eigen::Vector3d m_lastRecordedPos = Eigen::Vector3d::Zero();
  TaughtPathRecorder m_recorder;
};

}  // namespace qzv
