/*
 * Blends two joint pieces by running both at once and shifting the weight from the first to the
 * second.
 */
#include "TransitionJntSegment.h"

namespace qzv {

TransitionJntSegment::TransitionJntSegment(SegmentBase* first, SegmentBase* second, double a, double b)
    : SegmentBase(), TransitionBase(first, second, a, b) {
  type = 6;
}

void TransitionJntSegment::getPosByU(double u, Eigen::VectorXd* jnt, bool truncated) const {
  if (!jnt || !seg1 || !seg2) return;
  const double w = mapU(u, truncated);
  Eigen::VectorXd p1, p2;
  // At w = 0 the result is the first piece at s1, at w = 1 the second at s2, so it joins both
  // trimmed pieces.
  seg1->getPosByU(s1 + (1.0 - s1) * w, &p1, false);
  seg2->getPosByU(s2 * w, &p2, false);
  *jnt = p1 + weight(w) * (p2 - p1);
}

}  // namespace qzv
