#pragma once
// Straight line in joint space from startJnt (u = 0) to endJnt (u = 1). Its
// length stays 0: joint corners measure their zones at the TCP instead.
#include "SegmentBase.h"

namespace qzv {

class LinearJntSegment : public SegmentBase {
public:
  LinearJntSegment(const Eigen::VectorXd& start, const Eigen::VectorXd& end);
  ~LinearJntSegment() override = default;

  using SegmentBase::getPosByU;
  void getPosByU(double u, Eigen::VectorXd* jnt, bool truncated) const override;

  Eigen::VectorXd startJnt;
  Eigen::VectorXd endJnt;
};

}  // namespace qzv
