/*
 * Plans a path of many short lines whose corners are rounded by blends. addMicroLine collects
 * waypoints and, on the last one, queues the preparation as a job. processGeometry makes one
 * transition for each inner waypoint and shrinks those that would overlap. initializeBlocks relies
 * on that result and fills the block chain with lines and half blends, so that a block runs from
 * the middle of one corner to the middle of the next.
 */
#include "MicroLineTrajectoryPlanner.h"

#include <vector>

namespace qzv {

namespace {
constexpr std::size_t k_cornerCapacity = 500;
constexpr double k_cornerApproxError = 0.005;  // m
constexpr double k_cornerD1Ratio = 0.5;
constexpr double k_cornerShrink = 1.2;
}  // namespace

MicroLineTrajectoryPlanner::MicroLineTrajectoryPlanner() {
  transitions.reserve(k_cornerCapacity);
  plannerType = TrajectoryPlannerType::microLine;
}

// The queued job captures this, so stopJob is called while the members still exist.
MicroLineTrajectoryPlanner::~MicroLineTrajectoryPlanner() { stopJob(); }

QzvSt MicroLineTrajectoryPlanner::processGeometry() {
  transitions.clear();
  const std::size_t N = waypoints.size();
  if (N < 3) return _QZV_ERROR(QZV_FAULT, "at least 3 waypoints are needed for a micro-line path, got {}", N);
  // Transition k belongs to waypoint k + 1, and its inLength is the distance from waypoint k to
  // waypoint k + 1.
  for (std::size_t i = 1; i + 1 < N; ++i) {
    LineLineTransition t;
    if (t.initialize(waypoints[i - 1].position, waypoints[i].position, waypoints[i + 1].position,
                     waypoints[i - 1].orientation, waypoints[i].orientation, waypoints[i + 1].orientation,
                     maxCornerAcc, maxCornerJerk, k_cornerApproxError, k_cornerD1Ratio) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
    transitions.push_back(t);
  }

  const std::size_t n = transitions.size();
  auto d2 = [this](std::size_t k) { return transitions[k].d2; };
  auto L = [this](std::size_t k) { return transitions[k].inLength; };
  std::vector<std::size_t> overlapping;
  // The line between corners k and k + 1 has length L(k + 1) and must hold both blends. A blend
  // reaches d1 + d2 = 1.5 * d2 from its corner at the ratio 0.5, hence the division by 1.5.
  // Changing k_cornerD1Ratio means changing this divisor too.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (d2(k) + d2(k + 1) > L(k + 1) / 1.5) overlapping.push_back(k);
  }
  // Shrinking can only lower d2, so a pair that fitted before still fits and the list needs no
  // second pass.
  for (std::size_t k : overlapping) {
    while (d2(k) > L(k)) transitions[k].scaleD2(k_cornerShrink);
    // With L = 0.02 and both d2 at 0.01, the sum 0.02 exceeds 0.01333. Three divisions by 1.2
    // bring it to 0.01157, which fits.
    while (d2(k) + d2(k + 1) > L(k + 1) / 1.5) {
      transitions[k].scaleD2(k_cornerShrink);
      transitions[k + 1].scaleD2(k_cornerShrink);
    }
  }
  while (d2(0) > L(0) / 1.5) transitions[0].scaleD2(k_cornerShrink);
  // The line after the last corner is no transition's inLength, so its length is taken from the
  // waypoints.
  const double lastLen = (waypoints[N - 1].position - waypoints[N - 2].position).norm();
  while (d2(n - 1) > lastLen) transitions[n - 1].scaleD2(k_cornerShrink);

  // Must come after the shrinking: a smaller d2 moves the control points and raises the curvature,
  // which lowers the corner speed.
  for (LineLineTransition& t : transitions) {
    if (t.generateCtrlPoints() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (t.computeMaxCurvature() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  _QZV_INFO("processGeometry finished");
  return QZV_OK;
}

QzvSt MicroLineTrajectoryPlanner::initializeBlocks() {
  if (TrajectoryPlannerBase::initializeBlocks() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // Five waypoints have three corners, for example. The walk below indexes transitions by block,
  // so a stale or missing geometry would pair blocks with the wrong corners.
  if (transitions.size() + 2 != waypoints.size())
    return _QZV_ERROR(QZV_FAULT, "corners do not match the waypoints, prepare the geometry first");

  CubicPosSegCtrlPoints pos1, pos2;
  CubicRotSegCtrlPoints ori1, ori2;
  TrajectoryBlock* b = headBlock;
  b->equalRadius = equalRadius;
  // The head block has no corner before it: it runs straight from the start pose and ends with the
  // first half of the first blend.
  if (transitions[0].getFirstPosCtrlPts(&pos1) != QZV_OK ||
      transitions[0].getFirstOriCtrlPts(&ori1) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  if (b->addLinearPosSeg(startPosition, pos1.p0) != QZV_OK || b->addCubicPosSeg(pos1) != QZV_OK ||
      b->addLinearOriSeg(startOrientation, ori1.q0) != QZV_OK || b->addCubicOriSeg(ori1) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  b->startLength = b->startTime = 0.0;
  if (b->computeEqualLength() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  currentBlock = b;

  std::size_t i = 0;  // corner at the start of the block
  // transitions[i + 1] is read whenever another block follows, so the chain may hold at most one
  // block more than there are corners.
  for (TrajectoryBlock* cur = b->next; cur; cur = cur->next, ++i) {
    const LineLineTransition& corner = transitions[i];
    cur->cornerVelLimit = corner.maxVel;
    cur->equalRadius = equalRadius;
    if (corner.getSecondPosCtrlPts(&pos2) != QZV_OK || corner.getSecondOriCtrlPts(&ori2) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
    QzvSt st = QZV_OK;
    // An inner block takes the second half of its own corner, the line between, and the first half
    // of the next corner. The last block ends with the line to the end pose. Position and
    // orientation get matching segments in travel order.
    if (cur->next) {
      const LineLineTransition& nextCorner = transitions[i + 1];
      if (nextCorner.getFirstPosCtrlPts(&pos1) != QZV_OK ||
          nextCorner.getFirstOriCtrlPts(&ori1) != QZV_OK ||
          cur->addCubicPosSeg(pos2) != QZV_OK || cur->addLinearPosSeg(pos2.p3, pos1.p0) != QZV_OK ||
          cur->addCubicPosSeg(pos1) != QZV_OK || cur->addCubicOriSeg(ori2) != QZV_OK ||
          cur->addLinearOriSeg(ori2.q3, ori1.q0) != QZV_OK || cur->addCubicOriSeg(ori1) != QZV_OK)
        st = QZV_FAULT;
    } else {
      if (cur->addCubicPosSeg(pos2) != QZV_OK || cur->addLinearPosSeg(pos2.p3, endPosition) != QZV_OK ||
          cur->addCubicOriSeg(ori2) != QZV_OK || cur->addLinearOriSeg(ori2.q3, endOrientation) != QZV_OK)
        st = QZV_FAULT;
    }
    if (st != QZV_OK || cur->computeEqualLength() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // Builds on the previous block's start and length, so the walk has to go from front to back.
    cur->startLength = cur->prev->startLength + cur->prev->posLength;
  }
  if (initializeCornerVel(headBlock) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  _QZV_INFO("MicroLineTrajectoryPlanner initializeBlocks finished");
  return QZV_OK;
}

QzvSt MicroLineTrajectoryPlanner::addMicroLine(const WaypointData& waypoint, bool isLast) {
  if (!startPoseSet) return _QZV_ERROR(QZV_FAULT, "Start pose not set!");
  // A repeated point would give a line of zero length, which the transition rejects. The
  // comparison is with the last waypoint kept, not the last one received.
  if ((waypoint.position - lastWaypoint.position).norm() < 1e-9) {
    _QZV_INFO("skip data: {}, {}, {}", waypoint.position.x(), waypoint.position.y(), waypoint.position.z());
  } else {
    waypoints.push_back(waypoint);
    lastWaypoint = waypoint;
  }
  if (!isLast) return QZV_OK;
  // Taken even when the last waypoint was skipped as a repeat, so its orientation still becomes
  // the end orientation.
  endPosition = waypoint.position;
  endOrientation = waypoint.orientation;
  return enqueueJob([this]() { return prepareForLookAhead(); }, "MicroLineTrajectoryPlanner-prepareForLookAhead");
}

}  // namespace qzv
