#pragma once
// Cubic Bezier curve in Cartesian position with control points P0..P3.
#include "SplinePosSegment.h"

namespace qzv {

class CubicPosSegment : public SplinePosSegment {
public:
  CubicPosSegment(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                  const Eigen::Vector3d& p3);
  ~CubicPosSegment() override = default;

  using SegmentBase::getPosByU;
  void getPosByU(double u, Eigen::Vector3d* pos, bool truncated) const override;
  void getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const override;
  void getAccByU(double u, Eigen::Vector3d* acc, bool truncated) const override;
  // Marching search for the parameter whose chord to P0 (P3) has the given
  // length, within the half of the curve next to that point.
  double getUByDistance(double distance, bool fromStart) override;
  double maxHeadLength() const override;
  double maxTailLength() const override;

  Eigen::Vector3d P0, P1, P2, P3;

private:
  Eigen::Vector3d pointAt(double u) const;
};

}  // namespace qzv
