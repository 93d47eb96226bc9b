#pragma once
// Circular arc in Cartesian position from startPoint through midPoint to endPoint.
#include "SegmentBase.h"

namespace qzv {

class ArcPosSegment : public SegmentBase {
public:
  ArcPosSegment(const Eigen::Vector3d& start, const Eigen::Vector3d& mid, const Eigen::Vector3d& end);
  ~ArcPosSegment() override = default;

  // Centre, radius, plane and sweep of the circle through the three points.
  // Three points on one line (or two that coincide) have no circle: the call
  // fails and leaves a degenerate arc of length 0 that stays at startPoint.
  QzvSt computeArcCenter();
  // False when the three points do not define a circle.
  bool isValid() const { return valid; }

  using SegmentBase::getPosByU;
  void getPosByLength(double arcLength, Eigen::Vector3d* pos, double* u, bool truncated) override;
  void getPosByU(double u, Eigen::Vector3d* pos, bool truncated) const override;
  void getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const override;
  void getAccByU(double u, Eigen::Vector3d* acc, bool truncated) const override;
  // Parameter where the chord from the start (end) has the given length;
  // chords beyond the diameter give the diametrically opposite point.
  double getUByDistance(double distance, bool fromStart) override;
  double maxHeadLength() const override;
  double maxTailLength() const override;
  void computeTruncatedLength() override;

  Eigen::Vector3d startPoint;
  Eigen::Vector3d midPoint;
  Eigen::Vector3d endPoint;
  Eigen::Vector3d center = Eigen::Vector3d::Zero();
  double radius = 0.0;
  double sweepAngle = 0.0;
  Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
  Eigen::Matrix3d arcFrame = Eigen::Matrix3d::Identity();

private:
  bool valid = false;
};

}  // namespace qzv
