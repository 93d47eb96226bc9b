#pragma once
// Cubic Bezier curve of orientations (de Casteljau with slerp) over q0..q3.
// Head and tail lengths are in degrees, the length in radians.
#include "SegmentBase.h"

namespace qzv {

class CubicOriSegment : public SegmentBase {
public:
  CubicOriSegment(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                  const Eigen::Quaterniond& q3);
  ~CubicOriSegment() override = default;

  void getOriByU(double u, Eigen::Quaterniond* ori, bool truncated) const override;
  double maxHeadLength() const override;
  double maxTailLength() const override;
  void computeTruncatedLength() override;

  Eigen::Quaterniond q0, q1, q2, q3;
};

}  // namespace qzv
