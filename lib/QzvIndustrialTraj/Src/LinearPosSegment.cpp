/*
 * Moves along a straight line between two points, so the derivative by u is the constant end minus
 * start and the second derivative is zero.
 */
#include "LinearPosSegment.h"

namespace qzv {

LinearPosSegment::LinearPosSegment(const Eigen::Vector3d& start, const Eigen::Vector3d& end)
    : startPoint(start), endPoint(end) {
  length = truncatedLength = (endPoint - startPoint).norm();
  type = 1;
}

void LinearPosSegment::getPosByLength(double arcLength, Eigen::Vector3d* pos, double* u, bool truncated) {
  const double w = getUByLength(arcLength, truncated);
  getPosByU(w, pos, truncated);
  // The caller gets u as getUByLength returned it, before getPosByU applies mapU.
  if (u) *u = w;
}

void LinearPosSegment::getPosByU(double u, Eigen::Vector3d* pos, bool truncated) const {
  if (!pos) return;
  const double w = mapU(u, truncated);
  *pos = w * endPoint + (1.0 - w) * startPoint;
}

void LinearPosSegment::getVelByU(double, Eigen::Vector3d* vel, bool) const {
  if (vel) *vel = endPoint - startPoint;
}

void LinearPosSegment::getAccByU(double, Eigen::Vector3d* acc, bool) const {
  if (acc) acc->setZero();
}

double LinearPosSegment::maxHeadLength() const {
  return k_segHeadTailFactor * 0.5 * (endPoint - startPoint).norm();
}

double LinearPosSegment::maxTailLength() const { return maxHeadLength(); }

void LinearPosSegment::computeTruncatedLength() {
  truncatedLength = (endPoint - startPoint).norm() * (uEnd - uStart);
}

}  // namespace qzv
