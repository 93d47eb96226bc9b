#pragma once
// One cubic Bezier segment in a space of any dimension, evaluated over the
// curve parameter t in [0, 1]. P0 is the start, P3 the end; P1 and P2 shape
// the tangents (derivative 3(P1 - P0) at t = 0 and 3(P3 - P2) at t = 1).
// Evaluation writes into the caller's vector and allocates nothing once the
// vector has the curve's dimension.
#include <Eigen/Core>

#include "QzvStatus.h"

namespace qzv {

// out = (1 - t) a + t b, with the size of b.
void _Interpolate(const Eigen::VectorXd& a, const Eigen::VectorXd& b, double t, Eigen::VectorXd& out);

class CubicBezierCurve {
public:
  CubicBezierCurve() = default;
  CubicBezierCurve(const CubicBezierCurve&) = default;
  CubicBezierCurve& operator=(const CubicBezierCurve&) = default;

  // Point at t (de Casteljau); t is not clamped.
  QzvSt evaluate(double t, Eigen::VectorXd& out) const;
  // First derivative with respect to t.
  QzvSt derivative(double t, Eigen::VectorXd& out) const;
  // Second derivative with respect to t.
  QzvSt acceleration(double t, Eigen::VectorXd& out) const;
  // Length of the control polygon (an upper bound of the arc length).
  double getFrameLength() const;
  // Per coordinate the smallest and largest control-point value.
  QzvSt getBounds(Eigen::VectorXd& lower, Eigen::VectorXd& upper) const;
  // Exact per-coordinate ranges of the first and second derivative over [0, 1].
  QzvSt getDerivativeBounds(Eigen::VectorXd& dLower, Eigen::VectorXd& dUpper, Eigen::VectorXd& aLower,
                            Eigen::VectorXd& aUpper) const;
  // The same over [a, b].
  QzvSt getDerivativeBounds(double a, double b, Eigen::VectorXd& dLower, Eigen::VectorXd& dUpper,
                            Eigen::VectorXd& aLower, Eigen::VectorXd& aUpper) const;
  // P1 and P2 from tangents given as derivatives by t; an empty vector means
  // no tangent on that side.
  QzvSt setNaturalTangents(const Eigen::VectorXd& startTangent, const Eigen::VectorXd& endTangent);
  // Catmull-Rom tangents from the neighbouring points (null: no neighbour),
  // for equal segment durations.
  QzvSt setSmoothTangents(const Eigen::VectorXd* previous, const Eigen::VectorXd* next);
  // The same for unequal durations: previousRatio = duration before / this
  // duration, nextRatio = duration after / this duration.
  QzvSt setSmoothTangents(const Eigen::VectorXd* previous, const Eigen::VectorXd* next, double previousRatio,
                          double nextRatio);

  Eigen::VectorXd m_controlPoints[4];
};

}  // namespace qzv
