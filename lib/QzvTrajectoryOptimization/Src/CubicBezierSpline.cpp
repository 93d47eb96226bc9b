/*
 * Chains Bezier segments into a curve over time, with one duration per segment in a parallel list.
 * The evaluation methods go through paramToSegment, which turns a time into a segment index and a
 * local parameter, and then convert that segment's derivatives from the parameter to time. They
 * return the segment index, or -1 after reporting an error.
 */
#include "CubicBezierSpline.h"

#include <algorithm>

namespace qzv {

QzvSt CubicBezierSpline::append(const CubicBezierCurve& curve, double duration) {
  m_segments.push_back(curve);
  m_durations.push_back(duration);
  return QZV_OK;
}

// The other spline's segments follow in time after the present total; nothing moves them in space
// to meet the current end.
QzvSt CubicBezierSpline::concat(const CubicBezierSpline& other) {
  m_segments.insert(m_segments.end(), other.m_segments.begin(), other.m_segments.end());
  m_durations.insert(m_durations.end(), other.m_durations.begin(), other.m_durations.end());
  return QZV_OK;
}

QzvSt CubicBezierSpline::reset() {
  m_segments.clear();
  m_durations.clear();
  return QZV_OK;
}

double CubicBezierSpline::totalTime() const {
  double t = 0.0;
  for (double d : m_durations) t += d;
  return t;
}

QzvSt CubicBezierSpline::timeScale(double factor) {
  // Changes the timing alone: a factor of 2 keeps the shape, halves velocities and quarters
  // accelerations.
  for (double& d : m_durations) d *= factor;
  return QZV_OK;
}

double CubicBezierSpline::getSplineLength() const {
  double l = 0.0;
  // Sums control polygon lengths, so the result is at least the true arc length.
  for (const CubicBezierCurve& c : m_segments) l += c.getFrameLength();
  return l;
}

int CubicBezierSpline::paramToSegment(double time, double* localParam) const {
  const int count = static_cast<int>(std::min(m_segments.size(), m_durations.size()));
  if (count == 0) return -1;
  double remaining = time;
  for (int i = 0; i < count; ++i) {
    const double d = m_durations[i];
    // A time exactly on a joint stays with the earlier segment at parameter 1. With durations 1
    // and 2, time 1 gives segment 0 at 1.0, time 2 gives segment 1 at 0.5, and time 5 gives
    // segment 1 at 1.0.
    if (remaining > d && i + 1 < count) {
      remaining -= d;
      continue;
    }
    if (remaining > d) {  // beyond the total: end of the last segment
      if (localParam) *localParam = 1.0;
      return i;
    }
    // Negative times are held at the start of the first segment.
    if (localParam) *localParam = std::max(remaining / d, 0.0);
    return i;
  }
  return count - 1;
}

int CubicBezierSpline::evaluate(double time, Eigen::VectorXd& out) const {
  double u = 0.0;
  const int i = paramToSegment(time, &u);
  if (i < 0) {
    _QZV_ERROR(QZV_FAULT, "cannot evaluate a spline without segments");
    return -1;
  }
  if (m_segments[i].evaluate(u, out) != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "segment {} of the spline cannot be evaluated at {}", i, u);
    return -1;
  }
  return i;
}

int CubicBezierSpline::derivative(double time, Eigen::VectorXd& out) const {
  double u = 0.0;
  const int i = paramToSegment(time, &u);
  if (i < 0) {
    _QZV_ERROR(QZV_FAULT, "cannot evaluate a spline without segments");
    return -1;
  }
  if (m_segments[i].derivative(u, out) != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "segment {} of the spline cannot be evaluated at {}", i, u);
    return -1;
  }
  // The local parameter is time over duration, so the chain rule divides by the duration once here
  // and twice for the acceleration.
  out /= m_durations[i];
  return i;
}

int CubicBezierSpline::acceleration(double time, Eigen::VectorXd& out) const {
  double u = 0.0;
  const int i = paramToSegment(time, &u);
  if (i < 0) {
    _QZV_ERROR(QZV_FAULT, "cannot evaluate a spline without segments");
    return -1;
  }
  if (m_segments[i].acceleration(u, out) != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "segment {} of the spline cannot be evaluated at {}", i, u);
    return -1;
  }
  out /= m_durations[i] * m_durations[i];
  return i;
}

QzvSt CubicBezierSpline::getPiecewiseLinear(std::vector<double>& times, std::vector<Eigen::VectorXd>& points) const {
  // Both checks come before the resizing, so a refused call leaves the caller's lists as they
  // were.
  if (m_durations.empty()) return _QZV_ERROR(QZV_FAULT, "!m_durations.empty()");
  if (m_durations.size() != m_segments.size())
    return _QZV_ERROR(QZV_FAULT, "m_durations.size() == m_segments.size()");
  const std::size_t n = m_segments.size();
  times.resize(n + 1);
  points.resize(n + 1);
  times[0] = 0.0;
  points[0] = m_segments[0].m_controlPoints[0];
  for (std::size_t i = 0; i < n; ++i) {
    times[i + 1] = times[i] + m_durations[i];
    // Only end points are read from here on, so a segment is taken to start where the one before
    // it ends.
    points[i + 1] = m_segments[i].m_controlPoints[3];
  }
  return QZV_OK;
}

}  // namespace qzv
