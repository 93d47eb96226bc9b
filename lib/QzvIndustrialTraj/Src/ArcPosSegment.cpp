/*
 * Builds a circular arc through three points and evaluates position, velocity and acceleration
 * along it. The constructor runs computeArcCenter once, and this fixes centre, radius, sweep and a
 * frame whose x axis points from the centre to the start point. The evaluation methods map u to an
 * angle between 0 and the sweep and rotate a planar circle through that frame, so they depend on
 * this state being complete.
 */
#include "ArcPosSegment.h"

#include <Eigen/QR>

#include <algorithm>
#include <cmath>

#include "QzvMathDefs.h"

namespace qzv {

namespace {
constexpr double k_twoPi = 6.283185307179586;
// Least sine of the angle at the start point, and least distance between two
// points, for which three points still define a circle.
constexpr double k_collinearTol = 1e-9;
}  // namespace

ArcPosSegment::ArcPosSegment(const Eigen::Vector3d& start, const Eigen::Vector3d& mid, const Eigen::Vector3d& end)
    : startPoint(start), midPoint(mid), endPoint(end) {
  type = 3;
  // A constructor cannot return the status: it is reported and kept in `valid`,
  // which the planner checks (isValid) before it uses the arc.
  (void)computeArcCenter();
}

QzvSt ArcPosSegment::computeArcCenter() {
  const Eigen::Vector3d& p0 = startPoint;
  const Eigen::Vector3d& p1 = midPoint;
  const Eigen::Vector3d& p2 = endPoint;
  const Eigen::Vector3d a1 = p1 - p0, a2 = p2 - p0;
  const Eigen::Vector3d n = a1.cross(a2);
  const double l1 = a1.norm(), l2 = a2.norm(), l12 = (p2 - p1).norm();
  // The cross product has length l1 * l2 * sin(angle), so comparing it with the product of the
  // lengths tests the angle itself, whatever the size of the arc. A full circle with equal start
  // and end is refused through l2.
  valid = l1 > k_collinearTol && l2 > k_collinearTol && l12 > k_collinearTol &&
          n.norm() > k_collinearTol * l1 * l2;
  if (!valid) {
    // With zero radius and sweep, an invalid arc still evaluates to its start point for any u.
    center = p0;
    radius = 0.0;
    sweepAngle = 0.0;
    normal = Eigen::Vector3d::UnitZ();
    arcFrame.setIdentity();
    length = truncatedLength = 0.0;
    return _QZV_ERROR(QZV_FAULT, "arc points are collinear or coincide, no circle passes through them");
  }

  Eigen::Matrix3d A;
  Eigen::Vector3d b;
  // Rows 0 and 1 state that the centre is equally far from p0 and p1, and from p0 and p2; row 2
  // keeps it in the plane of the points.
  A.row(0) = 2.0 * a1.transpose();
  A.row(1) = 2.0 * a2.transpose();
  A.row(2) = n.transpose();
  b << p1.squaredNorm() - p0.squaredNorm(), p2.squaredNorm() - p0.squaredNorm(), n.dot(p0);
  center = A.colPivHouseholderQr().solve(b);
  radius = (p0 - center).norm();

  normal = a1.cross(p2 - p1);
  if (normal.squaredNorm() > 0.0) normal.normalize();

  const Eigen::Vector3d va = p0 - center, vb = p2 - center;
  sweepAngle = _ComputeVectorAngle(va, vb);
  const Eigen::Vector3d c = va.cross(vb);
  // The sweep must pass through the mid point, so it exceeds half a turn when the short way round
  // runs against the normal. Start (1,0), mid (-1,0), end (0,-1): the normal is +z, va x vb is -z,
  // and 90 degrees becomes 270.
  if (c.squaredNorm() > 0.0 && c.normalized().dot(normal) < 0.0) sweepAngle = k_twoPi - sweepAngle;

  length = truncatedLength = std::fabs(sweepAngle) * radius;

  const Eigen::Vector3d e1 = va / va.norm();
  Eigen::Vector3d e2 = normal.cross(e1);
  if (e2.squaredNorm() > 0.0) e2.normalize();
  arcFrame.col(0) = e1;
  arcFrame.col(1) = e2;
  arcFrame.col(2) = normal;
  return QZV_OK;
}

void ArcPosSegment::getPosByLength(double arcLength, Eigen::Vector3d* pos, double* u, bool truncated) {
  const double w = getUByLength(arcLength, truncated);
  getPosByU(w, pos, truncated);
  if (u) *u = w;
}

void ArcPosSegment::getPosByU(double u, Eigen::Vector3d* pos, bool truncated) const {
  if (!pos) return;
  const double phi = mapU(u, truncated) * sweepAngle;
  *pos = center + arcFrame * Eigen::Vector3d(radius * std::cos(phi), radius * std::sin(phi), 0.0);
}

void ArcPosSegment::getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const {
  if (!vel) return;
  const double th = sweepAngle, phi = mapU(u, truncated) * th;
  *vel = arcFrame * Eigen::Vector3d(-radius * th * std::sin(phi), radius * th * std::cos(phi), 0.0);
}

void ArcPosSegment::getAccByU(double u, Eigen::Vector3d* acc, bool truncated) const {
  if (!acc) return;
  const double th = sweepAngle, phi = mapU(u, truncated) * th;
  *acc = arcFrame * Eigen::Vector3d(-radius * th * th * std::cos(phi), -radius * th * th * std::sin(phi), 0.0);
}

double ArcPosSegment::getUByDistance(double distance, bool fromStart) {
  if (!(radius > 0.0) || !(std::fabs(sweepAngle) > 0.0)) return fromStart ? 0.0 : 1.0;
  // asin is only defined up to the diameter; a longer chord maps to the opposite point.
  const double s = std::clamp(distance / (2.0 * radius), -1.0, 1.0);
  // A chord d spans the angle 2 * asin(d / 2r). With radius 0.1, sweep 180 degrees and distance
  // 0.1 that is 60 degrees, so u is 1/3 from the start or 2/3 from the end.
  const double u = std::fabs(2.0 * std::asin(s) / sweepAngle);
  return fromStart ? u : 1.0 - u;
}

double ArcPosSegment::maxHeadLength() const { return k_segHeadTailFactor * (startPoint - midPoint).norm(); }

double ArcPosSegment::maxTailLength() const { return k_segHeadTailFactor * (midPoint - endPoint).norm(); }

void ArcPosSegment::computeTruncatedLength() { truncatedLength = (uEnd - uStart) * radius * std::fabs(sweepAngle); }

}  // namespace qzv
