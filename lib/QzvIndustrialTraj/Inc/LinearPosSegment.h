/*
 * Puts a straight Cartesian line behind the SegmentBase interface, so callers can query it by u or
 * by arc length without knowing its shape.
 */
#pragma once
// Straight line in Cartesian position from startPoint (u = 0) to endPoint (u = 1).
#include "SegmentBase.h"

namespace qzv {

class LinearPosSegment : public SegmentBase {
public:
  LinearPosSegment(const Eigen::Vector3d& start, const Eigen::Vector3d& end);
  ~LinearPosSegment() override = default;

  using SegmentBase::getPosByU;
  // Not const, unlike the ByU queries, so it cannot be called through a const segment.
  void getPosByLength(double arcLength, Eigen::Vector3d* pos, double* u, bool truncated) override;
  void getPosByU(double u, Eigen::Vector3d* pos, bool truncated) const override;
  void getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const override;
  void getAccByU(double u, Eigen::Vector3d* acc, bool truncated) const override;
  double maxHeadLength() const override;
  double maxTailLength() const override;
  void computeTruncatedLength() override;

  // Eigen leaves a default-constructed Vector3d uninitialised, so the constructor has to set both
  // points.
  Eigen::Vector3d startPoint;
  Eigen::Vector3d endPoint;
};

}  // namespace qzv
