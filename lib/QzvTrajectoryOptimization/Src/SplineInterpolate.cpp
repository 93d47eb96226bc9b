/*
 * Turns waypoints into cubic Bezier segments, one between each pair of neighbours, with tangents
 * shaped by the points on either side. The overloads that take velocities first add helper points
 * close to each waypoint and pass the longer list to a plain overload. Those that fill a spline
 * also store one duration per segment, taken from the given times or from the distances. All of
 * them end in one builder, which relies on its callers to refuse an empty list.
 */
#include "SplineInterpolate.h"

#include <cmath>

namespace qzv {

namespace {

constexpr double k_velocityStep = 0.001;

// Curves through the points; with times the tangents follow their durations.
QzvSt buildCurves(const std::vector<Eigen::VectorXd>& pts, const std::vector<double>* times,
                  std::vector<CubicBezierCurve>& curves) {
  const std::size_t n = pts.size();
  // Needs at least one point: n - 1 is unsigned and would wrap for an empty list. A single point
  // gives zero curves and skips the loop.
  curves.resize(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    CubicBezierCurve& c = curves[i];
    c.m_controlPoints[0] = pts[i];
    c.m_controlPoints[3] = pts[i + 1];
    const Eigen::VectorXd* prev = i > 0 ? &pts[i - 1] : nullptr;
    const Eigen::VectorXd* next = i + 2 < n ? &pts[i + 2] : nullptr;
    QzvSt st;
    if (n == 2 || times == nullptr) {
      st = c.setSmoothTangents(n == 2 ? nullptr : prev, n == 2 ? nullptr : next);
    } else {
      const std::vector<double>& t = *times;
      // A ratio is the neighbour's duration over this segment's own. For times 0, 1, 3 the first
      // curve gets nextRatio 2 / 1 = 2 and the second gets previousRatio 1 / 2 = 0.5.
      const double own = t[i + 1] - t[i];
      const double previousRatio = prev ? (t[i] - t[i - 1]) / own : 1.0;
      const double nextRatio = next ? (t[i + 2] - t[i + 1]) / own : 1.0;
      st = c.setSmoothTangents(prev, next, previousRatio, nextRatio);
    }
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Each point with its velocity becomes up to three points.
void expandWithVelocities(const std::vector<Eigen::VectorXd>& pts, const std::vector<Eigen::VectorXd>& vel,
                          const std::vector<double>* times, std::vector<Eigen::VectorXd>& outPts,
                          std::vector<double>& outTimes) {
  const std::size_t n = pts.size();
  for (std::size_t k = 0; k < n; ++k) {
    // The ends are expanded inwards only, so n points become 3n - 2 from two points on, for
    // example 4 become 10. The n > 1 test lets a lone point keep its leading helper, which still
    // yields one segment.
    const bool first = k == 0 && n > 1;
    const bool last = k + 1 == n;
    const double t = times ? (*times)[k] : 0.0;
    if (!first) {
      outPts.push_back(pts[k] - k_velocityStep * vel[k]);
      outTimes.push_back(t - k_velocityStep);
    }
    outPts.push_back(pts[k]);
    outTimes.push_back(t);
    if (!last) {
      outPts.push_back(pts[k] + k_velocityStep * vel[k]);
      outTimes.push_back(t + k_velocityStep);
    }
  }
}

}  // namespace

QzvSt SplineInterpolate(const std::vector<Eigen::VectorXd>& pts, std::vector<CubicBezierCurve>& curves) {
  if (pts.empty()) return _QZV_ERROR(QZV_FAULT, "cannot interpolate an empty point list");
  return buildCurves(pts, nullptr, curves);
}

QzvSt SplineInterpolate(const std::vector<Eigen::VectorXd>& pts, const std::vector<double>& times,
                        std::vector<CubicBezierCurve>& curves) {
  if (pts.empty()) return _QZV_ERROR(QZV_FAULT, "cannot interpolate an empty point list");
  if (pts.size() != times.size()) return _QZV_ERROR(QZV_FAULT, "pts.size() == times.size()");
  return buildCurves(pts, &times, curves);
}

QzvSt SplineInterpolate(const std::vector<Eigen::VectorXd>& pts, CubicBezierSpline& spline, double power) {
  if (pts.empty()) return _QZV_ERROR(QZV_FAULT, "cannot interpolate an empty point list");
  const std::size_t n = pts.size();
  if (power != 0.0) {  // NaN counts as non-zero
    std::vector<double> times(n), durations(n - 1);
    times[0] = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      // Power 1 makes the duration the distance and 0.5 its square root: from (0, 0) to (3, 4)
      // that is 5 or about 2.236.
      durations[i] = std::pow((pts[i + 1] - pts[i]).norm(), power);
      times[i + 1] = times[i] + durations[i];
    }
    if (SplineInterpolate(pts, times, spline.m_segments) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    spline.m_durations = std::move(durations);
    return QZV_OK;
  }
  if (SplineInterpolate(pts, spline.m_segments) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  spline.m_durations.assign(n - 1, 1.0);
  return QZV_OK;
}

QzvSt SplineInterpolate(const std::vector<Eigen::VectorXd>& pts, const std::vector<double>& times,
                        CubicBezierSpline& spline) {
  if (SplineInterpolate(pts, times, spline.m_segments) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (spline.m_segments.size() + 1 != times.size())
    return _QZV_ERROR(QZV_FAULT, "spline.m_segments.size() + 1 == times.size()");
  // The call above refuses an empty list and unequal sizes, so times holds at least one entry and
  // the subtraction cannot wrap.
  spline.m_durations.resize(times.size() - 1);
  for (std::size_t i = 0; i + 1 < times.size(); ++i) spline.m_durations[i] = times[i + 1] - times[i];
  return QZV_OK;
}

QzvSt SplineInterpolate(const std::vector<Eigen::VectorXd>& pts, const std::vector<Eigen::VectorXd>& velocityPts,
                        CubicBezierSpline& spline, double power) {
  if (pts.empty()) return _QZV_ERROR(QZV_FAULT, "cannot interpolate an empty point list");
  if (pts.size() != velocityPts.size()) return _QZV_ERROR(QZV_FAULT, "pts.size() == velocityPts.size()");
  std::vector<Eigen::VectorXd> extended;
  std::vector<double> unusedTimes;
  expandWithVelocities(pts, velocityPts, nullptr, extended, unusedTimes);
  // Durations come from the spacing of the extended points. With power 1 each equals its distance,
  // so the velocities set the direction at a waypoint rather than the speed.
  return SplineInterpolate(extended, spline, power);
}

QzvSt SplineInterpolate(const std::vector<Eigen::VectorXd>& pts, const std::vector<Eigen::VectorXd>& velocityPts,
                        const std::vector<double>& times, CubicBezierSpline& spline) {
  if (pts.empty()) return _QZV_ERROR(QZV_FAULT, "cannot interpolate an empty point list");
  if (pts.size() != velocityPts.size()) return _QZV_ERROR(QZV_FAULT, "pts.size() == velocityPts.size()");
  // Surplus times are accepted and ignored, since only the first pts.size() are read.
  if (times.size() < pts.size()) return _QZV_ERROR(QZV_FAULT, "times.size() >= pts.size()");
  std::vector<Eigen::VectorXd> extended;
  std::vector<double> extendedTimes;
  expandWithVelocities(pts, velocityPts, &times, extended, extendedTimes);
  return SplineInterpolate(extended, extendedTimes, spline);
}

}  // namespace qzv
