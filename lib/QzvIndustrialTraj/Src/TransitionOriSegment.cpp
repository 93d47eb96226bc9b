/*
 * Blends the orientations of two segments. While w runs from 0 to 1, the first is read from s1 to
 * its end and the second from its start to s2, and a slerp by weight(w) joins the samples. The
 * length is summed from such blended orientations.
 */
#include "TransitionOriSegment.h"

#include "LinearOriSegment.h"
#include "QzvMathDefs.h"

namespace qzv {

namespace {
constexpr int k_splitNum = 100;
}

TransitionOriSegment::TransitionOriSegment(SegmentBase* first, SegmentBase* second, double a, double b)
    : SegmentBase(), TransitionBase(first, second, a, b) {
  type = 10;
}

void TransitionOriSegment::getOriByU(double u, Eigen::Quaterniond* ori, bool truncated) const {
  if (!ori || !seg1 || !seg2) return;
  const double w = mapU(u, truncated);
  Eigen::Quaterniond q1, q2;
  seg1->getOriByU(s1 + (1.0 - s1) * w, &q1, false);
  seg2->getOriByU(s2 * w, &q2, false);
  *ori = _SlerpQuaternion(q1, q2, weight(w), true);
}

void TransitionOriSegment::getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const {
  if (!vel || !seg1 || !seg2) return;
  const double w = mapU(u, truncated);
  Eigen::Quaterniond q1, q2;
  seg1->getOriByU(s1 + (1.0 - s1) * w, &q1, false);
  seg2->getOriByU(s2 * w, &q2, false);
  // Two equal orientations leave no defined rotation axis, so the result is zero before an axis is
  // asked for.
  if (shortestRotationAngle(q1, q2) < 1e-9) {
    vel->setZero();
    return;
  }
  // The relative rotation has its axis in the frame of q1; multiplying by q1 turns it back.
  const Eigen::AngleAxisd aa(q1.inverse() * q2);
  *vel = aa.angle() * (q1 * aa.axis());
}

void TransitionOriSegment::computeTruncatedLength() {
  // With uStart 0.2 and uEnd 0.7 the step is 0.005, so i = 100 ends on uEnd.
  const double h = (uEnd - uStart) / k_splitNum;
  double sum = 0.0;
  Eigen::Quaterniond prev, next;
  getOriByU(uStart, &prev, false);
  for (int i = 1; i <= k_splitNum; ++i) {
    getOriByU(uStart + h * i, &next, false);
    sum += shortestRotationAngle(prev, next);
    prev = next;
  }
  truncatedLength = sum;
}

}  // namespace qzv
