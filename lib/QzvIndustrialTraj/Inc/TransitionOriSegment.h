#pragma once
// Orientation blend across a corner: slerp from the cut-off end of seg1 to the
// cut-off start of seg2 with the smoothstep weight. Its `length` stays 0.
#include "TransitionBase.h"

namespace qzv {

class TransitionOriSegment : public SegmentBase, public TransitionBase {
public:
  TransitionOriSegment(SegmentBase* first, SegmentBase* second, double s1, double s2);
  TransitionOriSegment(const TransitionOriSegment&) = default;
  ~TransitionOriSegment() override = default;

  void getOriByU(double u, Eigen::Quaterniond* ori, bool truncated) const override;
  // The rotation that leads from seg1's orientation to seg2's at the blend's
  // evaluation points, as angle x world-frame axis.
  void getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const override;
  // Sum of the rotation angles over 100 equal steps of the kept range.
  void computeTruncatedLength() override;
};

}  // namespace qzv
