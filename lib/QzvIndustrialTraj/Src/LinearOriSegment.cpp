/*
 * Turns from one orientation to another by slerp, so the rotation rate over u is constant. The
 * constructor derives length, angle and axis from the two ends, and computeTruncatedLength takes
 * the share between uStart and uEnd.
 */
#include "LinearOriSegment.h"

#include <cmath>

#include "QzvMathDefs.h"

namespace qzv {

double shortestRotationAngle(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  const Eigen::Quaterniond r = a.inverse() * b;
  // q and -q are the same rotation, so the absolute w keeps the angle at pi or less.
  return 2.0 * std::atan2(r.vec().norm(), std::fabs(r.w()));
}

LinearOriSegment::LinearOriSegment(const Eigen::Quaterniond& start, const Eigen::Quaterniond& end)
    : startOri(start), endOri(end) {
  type = 7;
  length = 2.0 * _QuaternionLogarithm(endOri.inverse() * startOri).vec().norm();
  const Eigen::AngleAxisd aa(startOri.inverse() * endOri);
  rotationAngle = aa.angle();
  // The axis comes out in the start frame; startOri turns it into the frame the orientations refer
  // to.
  rotationAxis = startOri * aa.axis();
}

void LinearOriSegment::getOriByU(double u, Eigen::Quaterniond* ori, bool truncated) const {
  if (ori) *ori = startOri.slerp(mapU(u, truncated), endOri);
}

void LinearOriSegment::getVelByU(double, Eigen::Vector3d* vel, bool) const {
  if (vel) *vel = rotationAngle * rotationAxis;
}

double LinearOriSegment::maxHeadLength() const { return 0.5 * shortestRotationAngle(startOri, endOri); }

double LinearOriSegment::maxTailLength() const { return maxHeadLength(); }

void LinearOriSegment::computeTruncatedLength() { truncatedLength = length * (uEnd - uStart); }

}  // namespace qzv
