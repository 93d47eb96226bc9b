/*
 * Supplies what path pieces share: mapping a parameter into the range from uStart to uEnd, lengths
 * by numerical integration, and defaults for derived classes. Positions and orientations report an
 * error unless overridden, while derivatives come out as zero. The integrated lengths rest on
 * getVelByU, so a class has to override it to get anything but zero from computeSegLength.
 */
#include "SegmentBase.h"

#include <algorithm>
#include <cmath>

namespace qzv {

double SegmentBase::mapU(double u, bool truncated) const {
  if (!truncated) return u;
  // uStart may be larger than uEnd, but std::clamp needs ordered bounds. With uStart = 0.8 and
  // uEnd = 0.2, u = 0.25 gives 0.65.
  const double lo = std::min(uStart, uEnd), hi = std::max(uStart, uEnd);
  return std::clamp(uStart + u * (uEnd - uStart), lo, hi);
}

void SegmentBase::getPosByLength(double, Eigen::Vector3d*, double*, bool) {
  _QZV_ERROR(QZV_FAULT, "did not implement getPosByLength in base class");
}

void SegmentBase::getPosByU(double, Eigen::Vector3d*, bool) const {
  _QZV_ERROR(QZV_FAULT, "did not implement getPosByU in base class");
}

void SegmentBase::getPosByU(double, Eigen::VectorXd*, bool) const {
  _QZV_ERROR(QZV_FAULT, "did not implement getPosByU in base class");
}

void SegmentBase::getOriByU(double, Eigen::Quaterniond*, bool) const {
  _QZV_ERROR(QZV_FAULT, "did not implement getOriByU in base class");
}

void SegmentBase::getVelByU(double, Eigen::Vector3d* vel, bool) const {
  if (vel) vel->setZero();
}

void SegmentBase::getAccByU(double, Eigen::Vector3d* acc, bool) const {
  if (acc) acc->setZero();
}

void SegmentBase::getJerkByU(double, Eigen::Vector3d* jerk, bool) const {
  if (jerk) jerk->setZero();
}

double SegmentBase::getUByDistance(double distance, bool fromStart) {
  // A piece without length has no parameter for a distance: its start (or end).
  double u = length > 0.0 ? distance / length : 0.0;
  if (!fromStart) u = 1.0 - u;
  return std::clamp(u, 0.0, 1.0);
}

double SegmentBase::computeSegLength(double u0, double u1) const {
  const double h = 0.5 * (u1 - u0), m = 0.5 * (u0 + u1);
  double sum = 0.0;
  // h and m carry the nodes from the range -1 to 1 over to u0 to u1: for 0.2 to 0.6, node 0 lands
  // on 0.4.
  for (std::size_t k = 0; k < k_x.size(); ++k) sum += k_w[k] * dot(h * k_x[k] + m);
  return h * sum;
}

double SegmentBase::dot(double u) const {
  Eigen::Vector3d v;
  // false keeps u as the parameter of the whole piece. computeTruncatedLength already passes
  // uStart and uEnd, which must not be mapped a second time.
  getVelByU(u, &v, false);
  return v.norm();
}

double SegmentBase::maxHeadLength() const { return 0.0; }
double SegmentBase::maxTailLength() const { return 0.0; }

void SegmentBase::computeTruncatedLength() { truncatedLength = computeSegLength(uStart, uEnd); }

double SegmentBase::getUByLength(double arcLength, bool truncated) {
  const double total = truncated ? truncatedLength : length;
  // A piece without length maps every arc length to its start.
  if (!(std::fabs(total) > 0.0)) return 0.0;
  return std::clamp(arcLength / total, 0.0, 1.0);
}

}  // namespace qzv
