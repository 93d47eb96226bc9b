/*
 * Interpolates between two joint vectors on a straight line in joint space, weighting the ends by
 * the parameter that mapU returns.
 */
#include "LinearJntSegment.h"

namespace qzv {

LinearJntSegment::LinearJntSegment(const Eigen::VectorXd& start, const Eigen::VectorXd& end)
    : startJnt(start), endJnt(end) {
  type = 5;
}

void LinearJntSegment::getPosByU(double u, Eigen::VectorXd* jnt, bool truncated) const {
  if (!jnt) return;
  const double w = mapU(u, truncated);
  *jnt = w * endJnt + (1.0 - w) * startJnt;
}

}  // namespace qzv
