#pragma once
// A chain of cubic Bezier segments, each with a duration, evaluated over
// time: segment i covers the time from the sum of the durations before it to
// that sum plus its own duration. Read-only use (evaluation) is safe from
// several threads and allocates nothing once the output has the dimension.
#include <vector>

#include <Eigen/Core>

#include "CubicBezierCurve.h"
#include "QzvStatus.h"

namespace qzv {

class CubicBezierSpline {
public:
  QzvSt append(const CubicBezierCurve& curve, double duration);
  QzvSt concat(const CubicBezierSpline& other);
  QzvSt reset();
  double totalTime() const;
  // Every duration times factor (above 1 slows the motion down).
  QzvSt timeScale(double factor);
  // Sum of the control-polygon lengths.
  double getSplineLength() const;
  // Index of the segment holding time (-1 without segments); *localParam
  // receives the curve parameter in it (clamped to [0, 1]).
  int paramToSegment(double time, double* localParam) const;
  // Position, first and second time derivative at time. Each returns the
  // segment index used; -1 (output untouched, error reported) for a spline
  // without segments.
  int evaluate(double time, Eigen::VectorXd& out) const;
  int derivative(double time, Eigen::VectorXd& out) const;
  int acceleration(double time, Eigen::VectorXd& out) const;
  // Polyline through the segment end points with their times. Refused for a
  // spline without segments or with unequal segment and duration counts.
  QzvSt getPiecewiseLinear(std::vector<double>& times, std::vector<Eigen::VectorXd>& points) const;

  std::vector<CubicBezierCurve> m_segments;
  std::vector<double> m_durations;
};

}  // namespace qzv
