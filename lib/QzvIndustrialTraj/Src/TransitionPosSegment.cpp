/*
 * Cross-fades the positions of two segments and derives velocity and acceleration in closed form
 * from the same weight. At w = 0 the samples sit at s1 and 0, at w = 1 they sit at 1 and s2. The
 * constructor integrates the speed for the length, so the base must already hold both segments.
 */
#include "TransitionPosSegment.h"

namespace qzv {

TransitionPosSegment::TransitionPosSegment(SegmentBase* first, SegmentBase* second, double a, double b)
    : SplinePosSegment(), TransitionBase(first, second, a, b) {
  type = 4;
  double sum = 0.0;
  Eigen::Vector3d v;
  for (std::size_t k = 0; k < k_x.size(); ++k) {
    // Maps a node from [-1, 1] to [0, 1], e.g. 0.6 to 0.8; the factor 0.5 on the sum below belongs
    // to the same change of interval.
    getVelByU(0.5 * k_x[k] + 0.5, &v, false);
    sum += k_w[k] * v.norm();
  }
  length = 0.5 * sum;
}

void TransitionPosSegment::getPosByU(double u, Eigen::Vector3d* pos, bool truncated) const {
  if (!pos || !seg1 || !seg2) return;
  const double w = mapU(u, truncated);
  Eigen::Vector3d p1, p2;
  seg1->getPosByU(s1 + (1.0 - s1) * w, &p1, false);
  seg2->getPosByU(s2 * w, &p2, false);
  *pos = p1 + weight(w) * (p2 - p1);
}

void TransitionPosSegment::getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const {
  if (!vel || !seg1 || !seg2) return;
  const double w = mapU(u, truncated), a = s1 + (1.0 - s1) * w, b = s2 * w;
  Eigen::Vector3d p1, p2, v1, v2;
  seg1->getPosByU(a, &p1, false);
  seg2->getPosByU(b, &p2, false);
  seg1->getVelByU(a, &v1, false);
  seg2->getVelByU(b, &v2, false);
  // Chain rule: with s1 = 0.8 the first segment's parameter moves 0.2 per unit of w, so its
  // derivative shrinks to a fifth.
  v1 *= (1.0 - s1);
  v2 *= s2;
  const double h = weight(w);
  *vel = (1.0 - h) * v1 + h * v2 + weightRate(w) * (p2 - p1);
}

void TransitionPosSegment::getAccByU(double u, Eigen::Vector3d* acc, bool truncated) const {
  if (!acc || !seg1 || !seg2) return;
  const double w = mapU(u, truncated), a = s1 + (1.0 - s1) * w, b = s2 * w;
  Eigen::Vector3d p1, p2, v1, v2, a1, a2;
  seg1->getPosByU(a, &p1, false);
  seg2->getPosByU(b, &p2, false);
  seg1->getVelByU(a, &v1, false);
  seg2->getVelByU(b, &v2, false);
  seg1->getAccByU(a, &a1, false);
  seg2->getAccByU(b, &a2, false);
  v1 *= (1.0 - s1);
  v2 *= s2;
  // Second derivatives take the inner rate squared, 0.04 for s1 = 0.8.
  a1 *= (1.0 - s1) * (1.0 - s1);
  a2 *= s2 * s2;
  const double h = weight(w);
  *acc = (1.0 - h) * a1 + h * a2 + 2.0 * weightRate(w) * (v2 - v1) + weightAcc(w) * (p2 - p1);
}

}  // namespace qzv
