/*
 * Rounds the corner between two straight lines with seven position and seven orientation control
 * points, read out as two cubics that share the middle one. initialize derives the corner angle,
 * and from it and the allowed deviation the reach d2 of the blend. scaleD2 may then shrink the
 * blend, after which generateCtrlPoints and computeMaxCurvature must run, because both read the
 * final d2. The getters copy whatever points were generated last.
 */
#include "LineLineTransition.h"

#include <algorithm>
#include <cmath>

namespace qzv {

namespace {
constexpr double k_smallNum = 1e-9;
}

QzvSt LineLineTransition::initialize(const Eigen::Vector3d& prev, const Eigen::Vector3d& corner,
                                     const Eigen::Vector3d& next, const Eigen::Quaterniond& prevQ,
                                     const Eigen::Quaterniond& cornerQ, const Eigen::Quaterniond& nextQ, double acc,
                                     double jerk, double error, double ratio) {
  if (acc < k_smallNum) return _QZV_ERROR(QZV_FAULT, "acceleration should be greater than 0");
  if (jerk < k_smallNum) return _QZV_ERROR(QZV_FAULT, "jerk should be greater than 0");
  if (error < k_smallNum) return _QZV_ERROR(QZV_FAULT, "approximation error should be greater than 0");
  prevPoint = prev;
  cornerPoint = corner;
  nextPoint = next;
  prevOri = prevQ;
  cornerOri = cornerQ;
  nextOri = nextQ;
  maxAcc = acc;
  maxJerk = jerk;
  inLength = (prevPoint - cornerPoint).norm();
  if (inLength < k_smallNum) return _QZV_ERROR(QZV_FAULT, "points too close!");
  approxError = error;
  halfAngle = computeTransitionAngle();
  computeD2Len();
  d1 = ratio * d2;
  d1Ratio = ratio;
  return QZV_OK;
}

double LineLineTransition::computeTransitionAngle() {
  inDir = cornerPoint - prevPoint;
  outDir = nextPoint - cornerPoint;
  if (inDir.squaredNorm() > 0.0) inDir.normalize();
  if (outDir.squaredNorm() > 0.0) outDir.normalize();
  if ((inDir - outDir).norm() < 1e-6) return 0.0;
  // Rounding can push the dot product slightly past 1, where acos gives NaN, hence the clamp. A
  // right-angle turn has a dot product of 0 and yields pi/4.
  return 0.5 * std::acos(std::clamp(inDir.dot(outDir), -1.0, 1.0));
}

void LineLineTransition::computeD2Len() {
  const double s = std::fabs(std::sin(halfAngle));
  d2 = s < 1e-6 ? 0.0 : 2.0 * approxError / s;
}

// Divides, so a factor above 1 shrinks the blend: 0.012 with factor 1.2 becomes 0.01. d1 follows
// to keep its ratio to d2.
void LineLineTransition::scaleD2(double factor) {
  _QZV_ASSERT(factor > k_smallNum, "corner scale factor {} must be positive", factor);
  d2 = d2 / factor;
  d1 = d2 * d1Ratio;
}

QzvSt LineLineTransition::computeMaxCurvature() {
  // Without a blend there is no curvature to divide by, and 1e9 stands for no speed limit at this
  // corner.
  if (d2 < 1e-6) {
    maxCurvature = 0.0;
    maxVel = 1e9;
    return QZV_OK;
  }
  const double c = std::cos(halfAngle);
  // Curvature of a cubic Bezier at the shared middle point. The speed limit then follows from v^2
  // * curvature <= maxAcc and v^3 * curvature^2 <= maxJerk, whichever is tighter.
  maxCurvature = 4.0 * std::sin(halfAngle) / (3.0 * d2 * c * c);
  maxVel = std::min(std::sqrt(maxAcc / maxCurvature), std::cbrt(maxJerk / (maxCurvature * maxCurvature)));
  return QZV_OK;
}

QzvSt LineLineTransition::generateCtrlPoints() {
  const Eigen::Vector3d& c = cornerPoint;
  posCtrlPts[0] = c - (d1 + d2) * inDir;
  posCtrlPts[1] = c - d2 * inDir;
  posCtrlPts[2] = c - 0.5 * d2 * inDir;
  posCtrlPts[4] = c + 0.5 * d2 * outDir;
  posCtrlPts[5] = c + d2 * outDir;
  posCtrlPts[6] = c + (d1 + d2) * outDir;
  // As the midpoint of points 2 and 4, which must be set first, it gives both cubics the same
  // tangent where they meet.
  posCtrlPts[3] = 0.5 * (posCtrlPts[2] + posCtrlPts[4]);

  // All fractions are taken of the incoming line's length.
  const double f1 = (d1 + d2) / inLength, f2 = d2 / inLength, f3 = 0.5 * d2 / inLength;
  // slerp starts at the corner orientation, so a larger fraction lies nearer to the neighbour.
  // With d2 = 0.01, d1 = 0.005 and a line of 0.1, the fractions are 0.15, 0.1 and 0.05.
  oriCtrlPts[0] = cornerOri.slerp(f1, prevOri);
  oriCtrlPts[1] = cornerOri.slerp(f2, prevOri);
  oriCtrlPts[2] = cornerOri.slerp(f3, prevOri);
  oriCtrlPts[6] = cornerOri.slerp(f1, nextOri);
  oriCtrlPts[5] = cornerOri.slerp(f2, nextOri);
  oriCtrlPts[4] = cornerOri.slerp(f3, nextOri);
  oriCtrlPts[3] = oriCtrlPts[2].slerp(0.5, oriCtrlPts[4]);
  return QZV_OK;
}

namespace {
// first is 0 or 3, so index 3 ends one half and starts the other, and the highest index read is 6.
void copyPos(const std::array<Eigen::Vector3d, 7>& src, int first, CubicPosSegCtrlPoints* pts) {
  pts->p0 = src[first];
  pts->p1 = src[first + 1];
  pts->p2 = src[first + 2];
  pts->p3 = src[first + 3];
}
void copyOri(const std::array<Eigen::Quaterniond, 7>& src, int first, CubicRotSegCtrlPoints* pts) {
  pts->q0 = src[first];
  pts->q1 = src[first + 1];
  pts->q2 = src[first + 2];
  pts->q3 = src[first + 3];
}
}  // namespace

QzvSt LineLineTransition::getFirstPosCtrlPts(CubicPosSegCtrlPoints* pts) const {
  if (!pts) return _QZV_ERROR(QZV_FAULT, "control points pointer did not initialize");
  copyPos(posCtrlPts, 0, pts);
  return QZV_OK;
}

QzvSt LineLineTransition::getSecondPosCtrlPts(CubicPosSegCtrlPoints* pts) const {
  if (!pts) return _QZV_ERROR(QZV_FAULT, "control points pointer did not initialize");
  copyPos(posCtrlPts, 3, pts);
  return QZV_OK;
}

QzvSt LineLineTransition::getFirstOriCtrlPts(CubicRotSegCtrlPoints* pts) const {
  if (!pts) return _QZV_ERROR(QZV_FAULT, "control points pointer did not initialize");
  copyOri(oriCtrlPts, 0, pts);
  return QZV_OK;
}

QzvSt LineLineTransition::getSecondOriCtrlPts(CubicRotSegCtrlPoints* pts) const {
  if (!pts) return _QZV_ERROR(QZV_FAULT, "control points pointer did not initialize");
  copyOri(oriCtrlPts, 3, pts);
  return QZV_OK;
}

}  // namespace qzv
