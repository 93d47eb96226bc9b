#pragma once
// Position blend across a corner: from the cut-off end of seg1 to the cut-off
// start of seg2 with a quintic smoothstep weight.
#include "SplinePosSegment.h"
#include "TransitionBase.h"

namespace qzv {

class TransitionPosSegment : public SplinePosSegment, public TransitionBase {
public:
  TransitionPosSegment(SegmentBase* first, SegmentBase* second, double s1, double s2);
  TransitionPosSegment(const TransitionPosSegment&) = default;
  ~TransitionPosSegment() override = default;

  using SegmentBase::getPosByU;
  void getPosByU(double u, Eigen::Vector3d* pos, bool truncated) const override;
  void getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const override;
  void getAccByU(double u, Eigen::Vector3d* acc, bool truncated) const override;
};

}  // namespace qzv
