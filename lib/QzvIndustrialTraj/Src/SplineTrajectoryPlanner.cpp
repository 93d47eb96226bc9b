/*
 * Plans motion along a smooth curve through the waypoints. processGeometry fits cubic Bezier
 * pieces to their positions and orientations and has to run before initializeBlocks, which hands
 * one piece to each trajectory block. That second pass also chains the start lengths and limits
 * the speed at the joints between blocks by the curvature found there.
 */
#include "SplineTrajectoryPlanner.h"

#include <algorithm>
#include <cmath>

namespace qzv {

namespace {
constexpr std::size_t k_splineCapacity = 500;
}

// Uses the curvature kappa at the start of the piece: on a circle the acceleration is v^2 * kappa
// and the jerk v^3 * kappa^2, and the lower of the two resulting speeds wins. With kappa = 4,
// acceleration 1 and jerk 16 these are 0.5 and 1, so 0.5 is returned. A vanishing derivative
// counts as an extremely sharp bend, a straight start as practically unlimited.
double cornerSpeedLimit(const SegmentBase& seg, bool truncated, double maxCornerAcc, double maxCornerJerk) {
  Eigen::Vector3d d1, d2;
  seg.getVelByU(0.0, &d1, truncated);
  seg.getAccByU(0.0, &d2, truncated);
  const double n = d1.norm();
  const double kappa = n < 1e-9 ? 1e9 : d1.cross(d2).norm() / (n * n * n);
  if (kappa < 1e-9) return 1e9;
  return std::min(std::sqrt(maxCornerAcc / kappa), std::cbrt(maxCornerJerk / (kappa * kappa)));
}

SplineTrajectoryPlanner::SplineTrajectoryPlanner() {
  splinePositions.reserve(k_splineCapacity);
  splineOrientations.reserve(k_splineCapacity);
  posCtrlPoints.reserve(k_splineCapacity);
  rotCtrlPoints.reserve(k_splineCapacity);
  plannerType = TrajectoryPlannerType::spline;
}

SplineTrajectoryPlanner::~SplineTrajectoryPlanner() {
  stopJob();
  deleteBlocks();
}

QzvSt SplineTrajectoryPlanner::processGeometry() {
  splinePositions.clear();
  splineOrientations.clear();
  for (const WaypointData& w : waypoints) {
    splinePositions.push_back(w.position);
    splineOrientations.push_back(w.orientation);
  }
  if (_CubicBezierSplineFitter(splinePositions, splineOrientations, &posCtrlPoints, &rotCtrlPoints) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  _QZV_INFO("processGeometry finished");
  return QZV_OK;
}

QzvSt SplineTrajectoryPlanner::initializeBlocks() {
  if (TrajectoryPlannerBase::initializeBlocks() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  curveSegments.clear();
  std::size_t k = 0;
  for (TrajectoryBlock* b = headBlock; b; b = b->next, ++k) {
    // Block k takes piece k, so too few pieces is an error, while surplus ones are ignored.
    if (k >= posCtrlPoints.size() || k >= rotCtrlPoints.size())
      return _QZV_ERROR(QZV_FAULT, "spline pieces do not match the waypoints, prepare the geometry first");
    const CubicPosSegCtrlPoints& c = posCtrlPoints[k];
    if (c.p0.size() != 3 || c.p1.size() != 3 || c.p2.size() != 3 || c.p3.size() != 3)
      return _QZV_ERROR(QZV_FAULT, "control points should be 3-vectors");
    // curveSegments owns the curve; the block is handed a raw pointer to it.
    curveSegments.push_back(std::make_unique<CubicPosSegment>(c.p0, c.p1, c.p2, c.p3));
    if (b->addCubicPosSeg(curveSegments.back().get()) != QZV_OK || b->addSquadOriSeg(rotCtrlPoints[k]) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
    b->equalRadius = equalRadius;
    if (b->computeEqualLength() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (!b->prev) {
      b->startLength = b->startTime = 0.0;
      currentBlock = b;
    } else {
      // Needs the previous block's posLength, hence the walk from the head: lengths 0.3 and 0.5
      // put the third block at 0.8.
      b->startLength = b->prev->startLength + b->prev->posLength;
      b->cornerVelLimit = cornerSpeedLimit(*curveSegments.back(), false, maxCornerAcc, maxCornerJerk);
    }
  }
  // Runs after the loop because the corner limits of all blocks must be in place.
  if (initializeCornerVel(headBlock) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  _QZV_INFO("SplineTrajectoryPlanner initializeBlocks finished");
  return QZV_OK;
}

}  // namespace qzv
