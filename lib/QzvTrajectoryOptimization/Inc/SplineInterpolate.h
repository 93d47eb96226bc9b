#pragma once
// C1-continuous cubic Bezier splines through a list of points. Results are
// written into the caller's curve list or spline (resized and overwritten).
// An empty point list, and lists whose lengths do not fit each other, are
// refused with QZV_FAULT and leave the output untouched.
#include <vector>

#include <Eigen/Core>

#include "CubicBezierCurve.h"
#include "CubicBezierSpline.h"
#include "QzvStatus.h"

namespace qzv {

// 1. Equal segment durations (Catmull-Rom tangents inside, natural at the ends).
QzvSt SplineInterpolate(const std::vector<Eigen::VectorXd>& pts, std::vector<CubicBezierCurve>& curves);
// 2. Tangents weighted by the durations of the given times.
QzvSt SplineInterpolate(const std::vector<Eigen::VectorXd>& pts, const std::vector<double>& times,
                        std::vector<CubicBezierCurve>& curves);
// 3. Durations |p_(i+1) - p_i|^power; power 0 gives equal durations of 1.0.
QzvSt SplineInterpolate(const std::vector<Eigen::VectorXd>& pts, CubicBezierSpline& spline, double power);
// 4. Durations from the given times.
QzvSt SplineInterpolate(const std::vector<Eigen::VectorXd>& pts, const std::vector<double>& times,
                        CubicBezierSpline& spline);
// 5. A velocity at each point, imposed by two extra points 0.001 v away; then 3.
QzvSt SplineInterpolate(const std::vector<Eigen::VectorXd>& pts, const std::vector<Eigen::VectorXd>& velocityPts,
                        CubicBezierSpline& spline, double power);
// 6. The same with times (extra points at t -+ 0.001); then 4.
QzvSt SplineInterpolate(const std::vector<Eigen::VectorXd>& pts, const std::vector<Eigen::VectorXd>& velocityPts,
                        const std::vector<double>& times, CubicBezierSpline& spline);

}  // namespace qzv
