#pragma once
// Look-ahead planner for dense point paths: straight lines between the points,
// every inner corner replaced by a curvature-limited line-line transition;
// corner blends that would overlap are shrunk until they fit.
#include <vector>

#include "LineLineTransition.h"
#include "TrajectoryPlannerBase.h"

namespace qzv {

class MicroLineTrajectoryPlanner : public TrajectoryPlannerBase {
public:
  MicroLineTrajectoryPlanner();
  ~MicroLineTrajectoryPlanner() override;

  QzvSt processGeometry() override;
  QzvSt initializeBlocks() override;
  // Feeds one point instead of a file; the last one starts the preparation job.
  QzvSt addMicroLine(const WaypointData& waypoint, bool isLast);

  std::vector<LineLineTransition> transitions;
};

}  // namespace qzv
