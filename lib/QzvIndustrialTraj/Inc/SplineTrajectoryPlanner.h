#pragma once
// Look-ahead planner that fits one piecewise cubic Bezier curve through all
// waypoint positions and a squad spline through their orientations, one curve
// piece per block.
#include <memory>
#include <vector>

#include "CubicPosSegment.h"
#include "TrajectoryPlannerBase.h"

namespace qzv {

class SplineTrajectoryPlanner : public TrajectoryPlannerBase {
public:
  SplineTrajectoryPlanner();
  ~SplineTrajectoryPlanner() override;

  QzvSt processGeometry() override;
  QzvSt initializeBlocks() override;

  std::vector<Eigen::Vector3d> splinePositions;
  std::vector<Eigen::Quaterniond> splineOrientations;
  std::vector<CubicPosSegCtrlPoints> posCtrlPoints;
  std::vector<CubicRotSegCtrlPoints> rotCtrlPoints;

private:
  // The curve pieces handed to the blocks; released together with the blocks.
  std::vector<std::unique_ptr<CubicPosSegment>> curveSegments;
};

// Speed limit that the curvature at the start of a position piece imposes.
double cornerSpeedLimit(const SegmentBase& seg, bool truncated, double maxCornerAcc, double maxCornerJerk);

}  // namespace qzv
