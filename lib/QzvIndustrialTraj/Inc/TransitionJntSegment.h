#pragma once
// Joint-space blend across a corner of two joint pieces. All its lengths stay 0.
#include "TransitionBase.h"

namespace qzv {

class TransitionJntSegment : public SegmentBase, public TransitionBase {
public:
  TransitionJntSegment(SegmentBase* first, SegmentBase* second, double s1, double s2);
  ~TransitionJntSegment() override = default;

  using SegmentBase::getPosByU;
  void getPosByU(double u, Eigen::VectorXd* jnt, bool truncated) const override;
};

}  // namespace qzv
