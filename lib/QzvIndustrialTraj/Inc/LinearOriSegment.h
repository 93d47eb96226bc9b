#pragma once
// Orientation turning at a constant rate about one axis from startOri to endOri.
#include "SegmentBase.h"

namespace qzv {

class LinearOriSegment : public SegmentBase {
public:
  LinearOriSegment(const Eigen::Quaterniond& start, const Eigen::Quaterniond& end);
  ~LinearOriSegment() override = default;

  void getOriByU(double u, Eigen::Quaterniond* ori, bool truncated) const override;
  // Angular rate with respect to u in the world frame (constant).
  void getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const override;
  double maxHeadLength() const override;
  double maxTailLength() const override;
  void computeTruncatedLength() override;

  Eigen::Quaterniond startOri;
  Eigen::Quaterniond endOri;
  Eigen::Vector3d rotationAxis = Eigen::Vector3d::UnitX();
  double rotationAngle = 0.0;
};

// Shortest rotation angle between two orientations, 2 atan2(|v|, |w|) of their relative quaternion.
double shortestRotationAngle(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b);

}  // namespace qzv
