/*
 * Evaluates one cubic Bezier segment, held as four control points, coordinate by coordinate, and
 * places its two inner points. The setSmoothTangents overloads turn neighbouring points into end
 * derivatives and pass them to setNaturalTangents, which derives p[1] and p[2] from p[0] and p[3],
 * so the outer points must be set first. Evaluation and bounds then read all four points.
 * Derivatives here are taken by the curve parameter, which runs from 0 to 1, and not by time.
 */
#include "CubicBezierCurve.h"

#include <algorithm>
#include <cmath>

namespace qzv {

namespace {
// This form gives exactly a at t = 0 and exactly b at t = 1, so a curve starts and ends on its
// outer control points without rounding error.
inline double lerp(double a, double b, double t) { return (1.0 - t) * a + t * b; }

// First and second derivative of one coordinate at s.
inline double firstDerivative(double p0, double p1, double p2, double p3, double s) {
  return 3.0 * ((p1 - p0) * (1.0 - s) * (1.0 - s) + 2.0 * s * (1.0 - s) * (p2 - p1) + (p3 - p2) * s * s);
}
inline double secondDerivative(double p0, double p1, double p2, double p3, double s) {
  return 6.0 * ((1.0 - s) * (p2 - 2.0 * p1 + p0) + s * (p3 - 2.0 * p2 + p1));
}
}  // namespace

// The size of b sets the size of the result; a needs at least as many entries.
void _Interpolate(const Eigen::VectorXd& a, const Eigen::VectorXd& b, double t, Eigen::VectorXd& out) {
  out.resize(b.size());
  for (Eigen::Index k = 0; k < b.size(); ++k) out[k] = (1.0 - t) * a[k] + t * b[k];
}

QzvSt CubicBezierCurve::evaluate(double t, Eigen::VectorXd& out) const {
  const Eigen::VectorXd* p = m_controlPoints;
  out.resize(p[3].size());
  for (Eigen::Index k = 0; k < out.size(); ++k) {
    // De Casteljau's scheme: three rounds of interpolation at the same t reduce four points to
    // one. For 0, 0, 1, 1 at t = 0.5 the rounds give 0, 0.5, 1, then 0.25, 0.75, then 0.5.
    const double a = lerp(p[0][k], p[1][k], t), b = lerp(p[1][k], p[2][k], t), c = lerp(p[2][k], p[3][k], t);
    const double d = lerp(a, b, t), e = lerp(b, c, t);
    out[k] = lerp(d, e, t);
  }
  return QZV_OK;
}

QzvSt CubicBezierCurve::derivative(double t, Eigen::VectorXd& out) const {
  const Eigen::VectorXd* p = m_controlPoints;
  out.resize(p[3].size());
  for (Eigen::Index k = 0; k < out.size(); ++k) {
    const double a = lerp(p[0][k], p[1][k], t), b = lerp(p[1][k], p[2][k], t), c = lerp(p[2][k], p[3][k], t);
    // The derivative is three times the gap between the two points of the second de Casteljau
    // round.
    out[k] = 3.0 * (lerp(b, c, t) - lerp(a, b, t));
  }
  return QZV_OK;
}

QzvSt CubicBezierCurve::acceleration(double t, Eigen::VectorXd& out) const {
  const Eigen::VectorXd* p = m_controlPoints;
  out.resize(p[3].size());
  for (Eigen::Index k = 0; k < out.size(); ++k) {
    const double a = lerp(p[0][k], p[1][k], t), b = lerp(p[1][k], p[2][k], t), c = lerp(p[2][k], p[3][k], t);
    out[k] = 6.0 * (a - 2.0 * b + c);
  }
  return QZV_OK;
}

double CubicBezierCurve::getFrameLength() const {
  const Eigen::VectorXd* p = m_controlPoints;
  // Length of the control polygon, which the arc length of the curve cannot exceed.
  return (p[1] - p[0]).norm() + (p[2] - p[1]).norm() + (p[3] - p[2]).norm();
}

QzvSt CubicBezierCurve::getBounds(Eigen::VectorXd& lower, Eigen::VectorXd& upper) const {
  const Eigen::VectorXd* p = m_controlPoints;
  // The curve stays inside the hull of its control points, so this box encloses it but need not be
  // tight: 0, 3, 3, 0 gives an upper bound of 3 while the curve peaks at 2.25.
  lower = p[0].cwiseMin(p[1]).cwiseMin(p[2]).cwiseMin(p[3]);
  upper = p[0].cwiseMax(p[1]).cwiseMax(p[2]).cwiseMax(p[3]);
  return QZV_OK;
}

QzvSt CubicBezierCurve::getDerivativeBounds(Eigen::VectorXd& dLower, Eigen::VectorXd& dUpper, Eigen::VectorXd& aLower,
                                            Eigen::VectorXd& aUpper) const {
  return getDerivativeBounds(0.0, 1.0, dLower, dUpper, aLower, aUpper);
}

QzvSt CubicBezierCurve::getDerivativeBounds(double a, double b, Eigen::VectorXd& dLower, Eigen::VectorXd& dUpper,
                                            Eigen::VectorXd& aLower, Eigen::VectorXd& aUpper) const {
  const Eigen::VectorXd* p = m_controlPoints;
  const Eigen::Index size = p[3].size();
  dLower.resize(size);
  dUpper.resize(size);
  aLower.resize(size);
  aUpper.resize(size);
  for (Eigen::Index k = 0; k < size; ++k) {
    const double p0 = p[0][k], p1 = p[1][k], p2 = p[2][k], p3 = p[3][k];
    double a0 = secondDerivative(p0, p1, p2, p3, a), a1 = secondDerivative(p0, p1, p2, p3, b);
    double d0 = firstDerivative(p0, p1, p2, p3, a), d1 = firstDerivative(p0, p1, p2, p3, b);
    if (d0 > d1) std::swap(d0, d1);
    // The second derivative is linear in t: a sign change means an extremum
    // of the first derivative inside the interval.
    if (std::signbit(a0) != std::signbit(a1)) {
      // Fraction of the interval at which the second derivative crosses zero. For 0, 0, 1, 1 over
      // [0, 1] the end values are 6 and -6, so c = 0.5, and the first derivative there is 1.5
      // although it is 0 at both ends.
      const double c = a0 / (a0 - a1);
      _QZV_ASSERT(c >= 0 && c <= 1.0, "criticalPoint >= 0 && criticalPoint <= 1.0");
      const double v = firstDerivative(p0, p1, p2, p3, a + c * (b - a));
      d0 = std::min(d0, v);
      d1 = std::max(d1, v);
    }
    // Sorted only now, because c above relies on a0 belonging to a and a1 to b.
    if (a0 > a1) std::swap(a0, a1);
    dLower[k] = d0;
    dUpper[k] = d1;
    aLower[k] = a0;
    aUpper[k] = a1;
  }
  return QZV_OK;
}

// s and e are the wanted derivatives at the two ends, and an empty vector leaves that end free.
// The end derivative of a cubic is three times its first or last control leg, hence the division
// by 3.
QzvSt CubicBezierCurve::setNaturalTangents(const Eigen::VectorXd& s, const Eigen::VectorXd& e) {
  Eigen::VectorXd* p = m_controlPoints;
  const bool hasS = s.size() > 0, hasE = e.size() > 0;
  if (hasS && hasE) {
    p[1] = p[0] + s / 3.0;
    p[2] = p[3] - e / 3.0;
  } else if (hasS) {
    p[1] = p[0] + s / 3.0;
    // With one end free, the middle control leg is set to a third of the chord: p0 = 0, p3 = 3 and
    // s = 6 give p1 = 2 and p2 = 3.
    p[2] = p[1] + (p[3] - p[0]) / 3.0;
  } else if (hasE) {
    p[2] = p[3] - e / 3.0;
    p[1] = p[2] - (p[3] - p[0]) / 3.0;
  } else {
    // With both ends free, the inner points sit at the thirds of the chord, giving a straight line
    // at constant speed.
    _Interpolate(p[0], p[3], 1.0 / 3.0, p[1]);
    _Interpolate(p[3], p[0], 1.0 / 3.0, p[2]);
  }
  return QZV_OK;
}

QzvSt CubicBezierCurve::setSmoothTangents(const Eigen::VectorXd* previous, const Eigen::VectorXd* next) {
  const Eigen::VectorXd* p = m_controlPoints;
  Eigen::VectorXd s, e;
  // A null neighbour leaves the vector empty, which setNaturalTangents takes as a free end.
  if (previous) s = (p[3] - *previous) / 2.0;
  if (next) e = (*next - p[0]) / 2.0;
  const QzvSt st = setNaturalTangents(s, e);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CubicBezierCurve::setSmoothTangents(const Eigen::VectorXd* previous, const Eigen::VectorXd* next,
                                          double previousRatio, double nextRatio) {
  const Eigen::VectorXd* p = m_controlPoints;
  Eigen::VectorXd s, e;
  const double a = previousRatio, b = nextRatio;
  // Each ratio is the neighbour's duration over this segment's and must not be zero. With p0 = 0,
  // p3 = 2, a previous point of -4 and ratio 2, s = (2 * 2 + 4 / 2) / 3 = 2, the constant speed of
  // both segments. Ratio 1 gives the unweighted tangents.
  if (previous) s = (a * (p[3] - p[0]) + (p[0] - *previous) / a) / (a + 1.0);
  if (next) e = ((*next - p[3]) / b + b * (p[3] - p[0])) / (b + 1.0);
  const QzvSt st = setNaturalTangents(s, e);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
