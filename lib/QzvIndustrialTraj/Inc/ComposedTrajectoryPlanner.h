#pragma once
// Look-ahead planner for a path programmed as a sequence of moves (lines,
// arcs through a middle point, splines), each with its own velocity,
// acceleration, zone and wrench. Corners with a zone are blended, moves may be
// divided into pieces of about 2 cm, and every record or piece becomes a block.
#include <vector>

#include "QzvFrame.h"
#include "SegmentInfo.h"
#include "TrajectoryPlannerBase.h"
#include "TransitionCreater.h"

namespace qzv {

// Fewest points of a spline move.
inline constexpr std::size_t k_minSplineWayPtNum = 3;

class ComposedTrajectoryPlanner : public TrajectoryPlannerBase {
public:
  ComposedTrajectoryPlanner();
  ~ComposedTrajectoryPlanner() override;

  using TrajectoryPlannerBase::createBlocks;

  QzvSt reset() override;
  QzvSt processGeometry() override;
  QzvSt initializeBlocks() override;
  virtual QzvSt addSegmentInfo(SegmentInfo* segInfo);

  QzvSt addLine(const Eigen::Vector3d& startPos, const Eigen::Vector3d& endPos, const Eigen::Quaterniond& startOri,
                const Eigen::Quaterniond& endOri, double vel, double acc, ZoneLevel zone, const Vector6d& wrench);
  QzvSt addArc(const Eigen::Vector3d& startPos, const Eigen::Vector3d& midPos, const Eigen::Vector3d& endPos,
               const Eigen::Quaterniond& startOri, const Eigen::Quaterniond& midOri,
               const Eigen::Quaterniond& endOri, double vel, double acc, ZoneLevel zone, const Vector6d& wrench);
  // The first point is the start point: it has no velocity, acceleration or wrench entry.
  QzvSt addSpline(const std::vector<Eigen::Vector3d>& positions, const std::vector<Eigen::Quaterniond>& orientations,
                  const std::vector<double>& vels, const std::vector<double>& accs, ZoneLevel zone,
                  const std::vector<Vector6d>& wrenches);
  QzvSt checkConstraints(double vel, double acc) const;
  void enableDivide(bool on) { divideEnabled = on; }

  QzvSt processGeometryOnly();
  QzvSt createBlocks(SegmentInfo* first);
  void addTrajBlock(TrajectoryBlock* block);
  QzvSt divideGeometry(SegmentInfo* first);
  QzvSt divideSegmentInfo(SegmentInfo* segInfo, double posU0, double posU1, double oriU0, double oriU1);
  void addDividedSegInfo(SegmentInfo* segInfo);
  QzvSt insertSegmentInfo(SegmentInfo* after, SegmentInfo* segInfo);
  void computeTruncatedSegLength(SegmentInfo* first);
  void removeGeometry();
  void deleteGeometryFromHead(SegmentInfo* segInfo);

  // Diagnostics.
  void printSegInfo(SegmentInfo* first) const;
  void printBlockInfo(TrajectoryBlock* first) const;
  QzvSt writeSegInfoToFile(SegmentInfo* first) const;
  QzvSt samplePath(double step, std::vector<QzvFrame>* frames) const;

  SegmentInfo* segInfoHead = nullptr;
  SegmentInfo* segInfoTail = nullptr;
  SegmentInfo* dividedHead = nullptr;
  SegmentInfo* dividedTail = nullptr;
  std::vector<SegmentInfo*> dividedScratch;
  std::vector<CubicPosSegCtrlPoints> splinePosCtrlPoints;
  std::vector<CubicRotSegCtrlPoints> splineRotCtrlPoints;
  TransitionCreater transitionCreater;
  std::int32_t nextSegmentId = 0;
  bool divideEnabled = false;
  bool firstSegment = true;

protected:
  // Builds the blend of the corner between a and b (cutting both) and returns
  // its two halves as new records A ([0, 0.5], a's limits) and B ([0.5, 1], b's).
  QzvSt createBlendingSegInfo(SegmentInfo* a, SegmentInfo* b, SegmentInfo** A, SegmentInfo** B);
  // Adds the record of a programmed move; the next move gets the next id.
  QzvSt addMove(SegmentInfo* segInfo);
  // Whether the corner from a to the move b that follows it is blended: a has a
  // zone, the corner is no cusp and the two are not pieces of one spline.
  static bool blendsCorner(const SegmentInfo* a, const SegmentInfo* b);
  static void appendToList(SegmentInfo** head, SegmentInfo** tail, SegmentInfo* segInfo);
  static void releaseList(SegmentInfo** head, SegmentInfo** tail);
  // Deletes from and every record after it in its list (head, tail).
  static void truncateList(SegmentInfo** head, SegmentInfo** tail, SegmentInfo* from);
};

}  // namespace qzv
