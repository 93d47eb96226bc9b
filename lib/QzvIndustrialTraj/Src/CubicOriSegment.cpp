/*
 * Blends four orientations into one smooth rotation by De Casteljau's scheme, with slerp in place
 * of linear interpolation, and derives the segment's length and the limits for its head and tail.
 */
#include "CubicOriSegment.h"

#include "LinearOriSegment.h"
#include "QzvMathDefs.h"

namespace qzv {

namespace {
constexpr double k_radToDeg = 57.29577951308232;
}

CubicOriSegment::CubicOriSegment(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                 const Eigen::Quaterniond& c, const Eigen::Quaterniond& d)
    : q0(a), q1(b), q2(c), q3(d) {
  type = 9;
  // Sums the angles between neighbouring control orientations, not along the curve itself. A
  // quaternion logarithm holds half the angle, hence the factor 2: a 90 degree turn has norm pi/4
  // and counts pi/2.
  length = 2.0 * (_QuaternionLogarithm(q1.inverse() * q0).vec().norm() +
                  _QuaternionLogarithm(q2.inverse() * q1).vec().norm() +
                  _QuaternionLogarithm(q3.inverse() * q2).vec().norm());
}

void CubicOriSegment::getOriByU(double u, Eigen::Quaterniond* ori, bool truncated) const {
  if (!ori) return;
  const double w = mapU(u, truncated);
  const Eigen::Quaterniond r1 = q0.slerp(w, q1), r2 = q1.slerp(w, q2), r3 = q2.slerp(w, q3);
  const Eigen::Quaterniond r4 = r1.slerp(w, r2), r5 = r2.slerp(w, r3);
  *ori = r4.slerp(w, r5);
}

double CubicOriSegment::maxHeadLength() const {
  return k_segHeadTailFactor * 0.5 * shortestRotationAngle(q0, q1) * k_radToDeg;
}

double CubicOriSegment::maxTailLength() const {
  return k_segHeadTailFactor * 0.5 * shortestRotationAngle(q2, q3) * k_radToDeg;
}

void CubicOriSegment::computeTruncatedLength() { truncatedLength = length * (uEnd - uStart); }

}  // namespace qzv
