/*
 * Evaluates a cubic Bezier curve in space with its first and second derivatives, which are taken
 * with respect to the curve parameter and not time. The constructor integrates the speed
 * numerically to get the length, and a stepwise search turns a distance from either end into a
 * parameter.
 */
#include "CubicPosSegment.h"

#include <algorithm>
#include <cmath>

namespace qzv {

namespace {
constexpr double k_distanceStep = 0.001;
constexpr int k_maxDistanceSteps = 503;
}  // namespace

CubicPosSegment::CubicPosSegment(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                                 const Eigen::Vector3d& p3)
    : P0(p0), P1(p1), P2(p2), P3(p3) {
  type = 2;
  double sum = 0.0;
  Eigen::Vector3d v;
  for (std::size_t k = 0; k < k_x.size(); ++k) {
    // The nodes are moved from -1..1 to 0..1, which also explains the factor 0.5 on the sum.
    // Truncation is off because the full curve is measured.
    getVelByU(0.5 * k_x[k] + 0.5, &v, false);
    sum += k_w[k] * v.norm();
  }
  length = truncatedLength = 0.5 * sum;
}

// Bernstein form of the curve and its derivatives (fixed-size, no allocation).
Eigen::Vector3d CubicPosSegment::pointAt(double u) const {
  const double s = 1.0 - u;
  return s * s * s * P0 + 3.0 * s * s * u * P1 + 3.0 * s * u * u * P2 + u * u * u * P3;
}

void CubicPosSegment::getPosByU(double u, Eigen::Vector3d* pos, bool truncated) const {
  if (pos) *pos = pointAt(mapU(u, truncated));
}

void CubicPosSegment::getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const {
  if (!vel) return;
  const double w = mapU(u, truncated), s = 1.0 - w;
  *vel = 3.0 * (s * s * (P1 - P0) + 2.0 * s * w * (P2 - P1) + w * w * (P3 - P2));
}

void CubicPosSegment::getAccByU(double u, Eigen::Vector3d* acc, bool truncated) const {
  if (!acc) return;
  const double w = mapU(u, truncated);
  *acc = 6.0 * ((1.0 - w) * (P2 - 2.0 * P1 + P0) + w * (P3 - 2.0 * P2 + P1));
}

// Walks from one end towards the middle until the straight-line distance to that end, not the arc
// length, passes the target. The result is the first step past the crossing: on an evenly spaced
// straight curve of length 1, distance 0.2004 gives about 0.201. A target beyond the half curve
// logs a warning and returns 0.5.
double CubicPosSegment::getUByDistance(double distance, bool fromStart) {
  const Eigen::Vector3d& ref = fromStart ? P0 : P3;
  double u = fromStart ? 0.0 : 1.0;
  const double step = fromStart ? k_distanceStep : -k_distanceStep;
  const double lo = fromStart ? 0.0 : 0.5, hi = fromStart ? 0.5 : 1.0;
  double e = (ref - pointAt(u)).norm() - distance;
  for (int i = 0; i < k_maxDistanceSteps; ++i) {
    u = std::clamp(u + step, lo, hi);
    const double f = (ref - pointAt(u)).norm() - distance;
    if (f * e < 0.0 || std::fabs(f) < 1e-9) return u;
    e = f;
  }
  _QZV_WARNING("targetLen exceed half length");
  return u;
}

// Uses the same straight-line measure as getUByDistance, taken at the middle where that search
// stops.
double CubicPosSegment::maxHeadLength() const { return k_segHeadTailFactor * (pointAt(0.5) - P0).norm(); }

double CubicPosSegment::maxTailLength() const { return k_segHeadTailFactor * (P3 - pointAt(0.5)).norm(); }

}  // namespace qzv
