/*
 * Checks the Bezier curve, the spline built from such curves and the interpolation that creates
 * them, mostly with one-dimensional points whose results can be worked out by hand. Random curves
 * are compared with the textbook Bernstein formulas, and bounds with dense sampling. Later tests
 * cover refused input, continuous velocity at the joints and evaluation without heap allocation.
 * The random generators have fixed seeds, so a failure can be repeated.
 */
#include "CubicBezierSpline.h"
#include "StartupLogCapture.h"
#include "QzvAllocCounter.h"
#include "SplineInterpolate.h"

#include <gtest/gtest.h>

#include <random>

using namespace qzv;

namespace {
Eigen::VectorXd v1(double x) { return Eigen::VectorXd::Constant(1, x); }
Eigen::VectorXd v2(double x, double y) { return Eigen::Vector2d(x, y); }

// Two empty tangents leave the inner control points at thirds of the way: straight(0, 3) has the
// points 0, 1, 2, 3.
CubicBezierCurve straight(double a, double b) {
  CubicBezierCurve c;
  c.m_controlPoints[0] = v1(a);
  c.m_controlPoints[3] = v1(b);
  EXPECT_EQ(c.setNaturalTangents(Eigen::VectorXd(), Eigen::VectorXd()), QZV_OK);
  return c;
}

// The generator is passed by reference and advances, so successive calls give different curves.
CubicBezierCurve randomCurve(std::mt19937& rng, int dim) {
  std::uniform_real_distribution<double> U(-2, 2);
  CubicBezierCurve c;
  for (auto& p : c.m_controlPoints) {
    p.resize(dim);
    for (int k = 0; k < dim; ++k) p[k] = U(rng);
  }
  return c;
}
}  // namespace

TEST(CubicBezier, StraightSegmentsAndTangents) {
  CubicBezierCurve c = straight(0, 3);
  EXPECT_EQ(c.m_controlPoints[1][0], 1.0);
  EXPECT_EQ(c.m_controlPoints[2][0], 2.0);
  Eigen::VectorXd d;
  for (double t : {0.0, 0.3, 1.0}) {
    ASSERT_EQ(c.derivative(t, d), QZV_OK);
    // With evenly spaced control points the derivative is constant and equals end minus start.
    EXPECT_NEAR(d[0], 3.0, 1e-14);
  }
  CubicBezierCurve s;
  s.m_controlPoints[0] = v1(0);
  s.m_controlPoints[3] = v1(3);
  // Without neighbours the smooth form has to fall back to the same straight segment as the
  // natural form.
  ASSERT_EQ(s.setSmoothTangents(nullptr, nullptr), QZV_OK);
  EXPECT_EQ(s.m_controlPoints[1], c.m_controlPoints[1]);
  EXPECT_EQ(s.m_controlPoints[2], c.m_controlPoints[2]);
  // With ratios 1 the weighted form equals the Catmull-Rom form.
  const Eigen::VectorXd prev = v1(-2), next = v1(7);
  CubicBezierCurve a = s, b = s;
  ASSERT_EQ(a.setSmoothTangents(&prev, &next), QZV_OK);
  ASSERT_EQ(b.setSmoothTangents(&prev, &next, 1.0, 1.0), QZV_OK);
  EXPECT_NEAR(a.m_controlPoints[1][0], b.m_controlPoints[1][0], 1e-14);
  EXPECT_NEAR(a.m_controlPoints[2][0], b.m_controlPoints[2][0], 1e-14);
  // The start tangent is half the distance from prev to the end point, (3 + 2) / 2 = 2.5, and the
  // control point lies a third of that from the start, at about 0.833.
  EXPECT_NEAR(a.m_controlPoints[1][0], 0 + (3 - -2) / 2.0 / 3.0, 1e-14);
  // Only one tangent given.
  CubicBezierCurve h = s;
  ASSERT_EQ(h.setNaturalTangents(v1(6), Eigen::VectorXd()), QZV_OK);
  // A start tangent of 6 puts the first inner point at 0 + 6 / 3 = 2. The second one lands on the
  // end point 3, so the curve arrives with zero derivative.
  EXPECT_NEAR(h.m_controlPoints[1][0], 2.0, 1e-14);
  EXPECT_NEAR(h.m_controlPoints[2][0], 3.0, 1e-14);
}

TEST(CubicBezier, EvaluationMatchesBernsteinFormAndDerivativeBoundsAreExact) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 30; ++trial) {
    const CubicBezierCurve c = randomCurve(rng, 3);
    const auto& P = c.m_controlPoints;
    Eigen::VectorXd x, d, a, dLo, dHi, aLo, aHi, lo, hi;
    ASSERT_EQ(c.getDerivativeBounds(dLo, dHi, aLo, aHi), QZV_OK);
    ASSERT_EQ(c.getBounds(lo, hi), QZV_OK);
    // The extremes start far outside the possible range, so the first sample replaces them.
    // seenDHi can use seenDLo because declarators are initialised from left to right.
    Eigen::VectorXd seenDLo = Eigen::VectorXd::Constant(3, 1e9), seenDHi = -seenDLo;
    for (int i = 0; i <= 1000; ++i) {
      const double t = i / 1000.0, u = 1 - t;
      ASSERT_EQ(c.evaluate(t, x), QZV_OK);
      ASSERT_EQ(c.derivative(t, d), QZV_OK);
      ASSERT_EQ(c.acceleration(t, a), QZV_OK);
      // The reference values are written directly from the control points, independent of how the
      // curve computes them.
      const Eigen::VectorXd bern = u * u * u * P[0] + 3 * u * u * t * P[1] + 3 * u * t * t * P[2] + t * t * t * P[3];
      const Eigen::VectorXd dB = 3 * u * u * (P[1] - P[0]) + 6 * u * t * (P[2] - P[1]) + 3 * t * t * (P[3] - P[2]);
      const Eigen::VectorXd aB = 6 * u * (P[2] - 2 * P[1] + P[0]) + 6 * t * (P[3] - 2 * P[2] + P[1]);
      ASSERT_LT((x - bern).norm(), 1e-12);
      ASSERT_LT((d - dB).norm(), 1e-12);
      ASSERT_LT((a - aB).norm(), 1e-12);
      for (int k = 0; k < 3; ++k) {
        // Containment alone would also hold for bounds that are too wide; the comparison with the
        // sampled extremes after this loop rules that out for the derivative.
        ASSERT_GE(d[k], dLo[k] - 1e-12);
        ASSERT_LE(d[k], dHi[k] + 1e-12);
        ASSERT_GE(a[k], aLo[k] - 1e-12);
        ASSERT_LE(a[k], aHi[k] + 1e-12);
        ASSERT_GE(x[k], lo[k] - 1e-12);
        ASSERT_LE(x[k], hi[k] + 1e-12);
      }
      seenDLo = seenDLo.cwiseMin(d);
      seenDHi = seenDHi.cwiseMax(d);
    }
    // Samples are 0.001 apart, so one lies within 0.0005 of any extreme. With control points in
    // [-2, 2] the half curvature of the derivative is at most 48, which gives an error of about
    // 1.2e-5, well below the tolerance.
    EXPECT_LT((seenDLo - dLo).cwiseAbs().maxCoeff(), 1e-4);  // tight, not just a box
    EXPECT_LT((seenDHi - dHi).cwiseAbs().maxCoeff(), 1e-4);
    // Sub-interval form against sampling on [0.2, 0.7].
    ASSERT_EQ(c.getDerivativeBounds(0.2, 0.7, dLo, dHi, aLo, aHi), QZV_OK);
    Eigen::VectorXd sLo = Eigen::VectorXd::Constant(3, 1e9), sHi = -sLo;
    for (int i = 0; i <= 1000; ++i) {
      ASSERT_EQ(c.derivative(0.2 + 0.5 * i / 1000.0, d), QZV_OK);
      sLo = sLo.cwiseMin(d);
      sHi = sHi.cwiseMax(d);
    }
    EXPECT_LT((sLo - dLo).cwiseAbs().maxCoeff(), 1e-4);
    EXPECT_LT((sHi - dHi).cwiseAbs().maxCoeff(), 1e-4);
  }
  // Second derivative of one sign: bounds are the end derivatives.
  CubicBezierCurve c;
  c.m_controlPoints[0] = v1(0);
  c.m_controlPoints[1] = v1(1);
  c.m_controlPoints[2] = v1(3);
  c.m_controlPoints[3] = v1(6);
  Eigen::VectorXd dLo, dHi, aLo, aHi;
  ASSERT_EQ(c.getDerivativeBounds(dLo, dHi, aLo, aHi), QZV_OK);
  // The control point steps are 1, 2 and 3, so the derivative is 3 + 6t and runs from 3 to 9.
  EXPECT_EQ(dLo[0], 3.0);
  EXPECT_EQ(dHi[0], 9.0);
}

TEST(CubicBezierSpline, SegmentMappingAndTiming) {
  CubicBezierSpline sp;
  ASSERT_EQ(sp.append(straight(0, 1), 1.0), QZV_OK);
  ASSERT_EQ(sp.append(straight(1, 5), 2.0), QZV_OK);
  struct Case {
    double time;
    int segment;
    double local;
  };
  // A time on a joint belongs to the earlier segment, so 1.0 gives segment 0 at its end. Time 1.5
  // is 0.5 into a segment of 2, hence 0.25. Times outside the spline are clamped to its ends.
  const Case cases[] = {{1.0, 0, 1.0}, {1.5, 1, 0.25}, {5.0, 1, 1.0}, {-1.0, 0, 0.0}, {0.0, 0, 0.0}, {3.0, 1, 1.0}};
  for (const Case& c : cases) {
    // A value outside [0, 1], so a parameter that was not written would show up.
    double u = -7;
    EXPECT_EQ(sp.paramToSegment(c.time, &u), c.segment) << c.time;
    EXPECT_DOUBLE_EQ(u, c.local) << c.time;
  }
  EXPECT_EQ(sp.totalTime(), 3.0);
  Eigen::VectorXd d;
  sp.derivative(2.0, d);
  EXPECT_NEAR(d[0], 2.0, 1e-12);  // 4 units over 2 s
  // Doubling the durations halves the velocity from 2 to 1, while the length checked below stays 1
  // + 4 = 5.
  ASSERT_EQ(sp.timeScale(2.0), QZV_OK);
  EXPECT_EQ(sp.totalTime(), 6.0);
  sp.derivative(4.0, d);
  EXPECT_NEAR(d[0], 1.0, 1e-12);
  EXPECT_NEAR(sp.getSplineLength(), 5.0, 1e-12);

  CubicBezierSpline half;
  ASSERT_EQ(half.append(straight(0, 1), 0.5), QZV_OK);
  ASSERT_EQ(half.append(straight(1, 2), 0.5), QZV_OK);
  std::vector<double> times;
  std::vector<Eigen::VectorXd> pts;
  ASSERT_EQ(half.getPiecewiseLinear(times, pts), QZV_OK);
  EXPECT_EQ(times, (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_EQ(pts[2][0], 2.0);
  CubicBezierSpline other;
  ASSERT_EQ(other.concat(half), QZV_OK);
  // The same spline is added twice, so its two segments of 0.5 become four with a total of 2.0.
  ASSERT_EQ(other.concat(half), QZV_OK);
  EXPECT_EQ(other.m_segments.size(), 4u);
  EXPECT_EQ(other.totalTime(), 2.0);
}

TEST(CubicBezierSpline, EmptySplineIsRefused) {
  CubicBezierSpline sp;
  LogCapture log;
  Eigen::VectorXd out = v1(42);
  double u = 3;
  EXPECT_EQ(sp.paramToSegment(1.0, &u), -1);
  EXPECT_EQ(sp.evaluate(1.0, out), -1);
  EXPECT_EQ(sp.derivative(1.0, out), -1);
  EXPECT_EQ(sp.acceleration(1.0, out), -1);
  // The refused calls must leave the output as it was, which the value 42 shows.
  EXPECT_EQ(out[0], 42.0);
  std::vector<double> times;
  std::vector<Eigen::VectorXd> pts;
  EXPECT_EQ(sp.getPiecewiseLinear(times, pts), QZV_FAULT);
  EXPECT_TRUE(times.empty());
  EXPECT_EQ(sp.totalTime(), 0.0);
}

TEST(SplineInterpolate, WorkedCases) {
  // Two points: one straight segment; power 1 gives their distance, 0 gives 1.
  for (double power : {1.0, 0.0, 0.5}) {
    CubicBezierSpline sp;
    ASSERT_EQ(SplineInterpolate({v2(0, 0), v2(3, 4)}, sp, power), QZV_OK);
    ASSERT_EQ(sp.m_segments.size(), 1u);
    EXPECT_NEAR(sp.m_durations[0], power == 0.0 ? 1.0 : std::pow(5.0, power), 1e-12);
    // The inner point lies a third of the way to (3, 4) whatever the power, as the durations do
    // not affect a lone segment.
    EXPECT_LT((sp.m_segments[0].m_controlPoints[1] - v2(1, 4.0 / 3)).norm(), 1e-12);
  }
  // Three collinear equally spaced points: equal durations, middle tangent along the line.
  CubicBezierSpline sp;
  ASSERT_EQ(SplineInterpolate({v2(0, 0), v2(1, 1), v2(2, 2)}, sp, 1.0), QZV_OK);
  EXPECT_NEAR(sp.m_durations[0], sp.m_durations[1], 1e-15);
  Eigen::VectorXd d;
  // The first duration is the time of the middle point, so this samples the joint itself.
  sp.derivative(sp.m_durations[0], d);
  EXPECT_NEAR(d[0], d[1], 1e-12);
  // Times (0, 1, 3): ratios 2 (next, first curve) and 0.5 (previous, second curve).
  const std::vector<Eigen::VectorXd> pts = {v1(0), v1(1), v1(5)};
  std::vector<CubicBezierCurve> curves;
  ASSERT_EQ(SplineInterpolate(pts, {0.0, 1.0, 3.0}, curves), QZV_OK);
  CubicBezierCurve first, second;
  first.m_controlPoints[0] = pts[0];
  first.m_controlPoints[3] = pts[1];
  // The side without a neighbour gets ratio 1.0, as the interpolation passes it.
  ASSERT_EQ(first.setSmoothTangents(nullptr, &pts[2], 1.0, 2.0), QZV_OK);
  second.m_controlPoints[0] = pts[1];
  second.m_controlPoints[3] = pts[2];
  ASSERT_EQ(second.setSmoothTangents(&pts[0], nullptr, 0.5, 1.0), QZV_OK);
  EXPECT_EQ(curves[0].m_controlPoints[2], first.m_controlPoints[2]);
  EXPECT_EQ(curves[1].m_controlPoints[1], second.m_controlPoints[1]);
  // One point: empty spline; with a velocity: one segment ending at the point.
  CubicBezierSpline one;
  ASSERT_EQ(SplineInterpolate({v1(2)}, one, 1.0), QZV_OK);
  EXPECT_TRUE(one.m_segments.empty());
  EXPECT_TRUE(one.m_durations.empty());
  ASSERT_EQ(SplineInterpolate({v1(2)}, {v1(1)}, one, 1.0), QZV_OK);
  ASSERT_EQ(one.m_segments.size(), 1u);
  // The helper point lies 0.001 times the velocity before the point: 2 - 0.001 * 1 = 1.999.
  EXPECT_NEAR(one.m_segments[0].m_controlPoints[0][0], 2 - 0.001, 1e-15);
  EXPECT_EQ(one.m_segments[0].m_controlPoints[3][0], 2.0);
  // n points with velocities: 3n - 3 segments.
  CubicBezierSpline withVel;
  ASSERT_EQ(SplineInterpolate({v1(0), v1(1), v1(3), v1(4)}, {v1(1), v1(1), v1(1), v1(1)}, withVel, 1.0), QZV_OK);
  // Four points expand to 10, since the two end points get one helper each and the others two.
  EXPECT_EQ(withVel.m_segments.size(), 9u);
  CubicBezierSpline timed;
  ASSERT_EQ(SplineInterpolate({v1(0), v1(1), v1(3)}, {v1(0.5), v1(2), v1(0)}, {0.0, 1.0, 2.0}, timed), QZV_OK);
  EXPECT_EQ(timed.m_segments.size(), 6u);
  // The end points have helpers only on the inner side, so the extended times still run from 0 to
  // 2.
  EXPECT_NEAR(timed.totalTime(), 2.0, 1e-12);
  timed.derivative(1.0, d);
  // The helpers around the middle point are 0.998 and 1.002 at times 0.999 and 1.001, a slope of
  // 2.
  EXPECT_NEAR(d[0], 2.0, 0.05);  // passes the middle point at about its velocity
}

TEST(SplineInterpolate, VelocityIsContinuousAtTheJoints) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> U(-1, 1);
  std::vector<Eigen::VectorXd> pts;
  for (int i = 0; i < 8; ++i) pts.push_back(Eigen::Vector3d(U(rng), U(rng), U(rng)));
  for (double power : {1.0, 0.5, 0.0}) {
    CubicBezierSpline sp;
    ASSERT_EQ(SplineInterpolate(pts, sp, power), QZV_OK);
    double t = 0;
    // Eight points give seven segments, and the loop visits the six joints between them.
    for (std::size_t i = 0; i + 1 < sp.m_segments.size(); ++i) {
      t += sp.m_durations[i];
      Eigen::VectorXd before, after, pos;
      ASSERT_EQ(sp.m_segments[i].derivative(1.0, before), QZV_OK);
      ASSERT_EQ(sp.m_segments[i + 1].derivative(0.0, after), QZV_OK);
      // Segment derivatives are taken by the local parameter from 0 to 1. Dividing by the duration
      // turns them into velocities over time, which must agree even where neighbouring durations
      // differ.
      EXPECT_LT((before / sp.m_durations[i] - after / sp.m_durations[i + 1]).norm(), 1e-10) << power;
      // t is the sum of the durations so far, so the spline has to pass the waypoint at exactly
      // that time.
      sp.evaluate(t, pos);
      EXPECT_LT((pos - pts[i + 1]).norm(), 1e-12);
    }
  }
}

TEST(SplineInterpolate, RefusesEmptyAndMismatchedLists) {
  LogCapture log;
  CubicBezierSpline sp;
  std::vector<CubicBezierCurve> curves;
  const std::vector<Eigen::VectorXd> none;
  EXPECT_EQ(SplineInterpolate(none, curves), QZV_FAULT);
  EXPECT_EQ(SplineInterpolate(none, sp, 1.0), QZV_FAULT);
  // The empty list is given its type here to select the overload with times, while the next line
  // selects the one with velocities.
  EXPECT_EQ(SplineInterpolate(none, std::vector<double>{}, sp), QZV_FAULT);
  EXPECT_EQ(SplineInterpolate(none, none, sp, 1.0), QZV_FAULT);
  EXPECT_EQ(SplineInterpolate({v1(0), v1(1)}, {0.0}, curves), QZV_FAULT);
  EXPECT_EQ(SplineInterpolate({v1(0), v1(1)}, {v1(0)}, sp, 1.0), QZV_FAULT);
  // Here the velocities match the points and only the times are too short, which reaches the last
  // size check.
  EXPECT_EQ(SplineInterpolate({v1(0), v1(1)}, {v1(0), v1(0)}, {0.0}, sp), QZV_FAULT);
  // The sizes are checked before any curve is built, so the refused calls leave the spline without
  // segments.
  EXPECT_TRUE(sp.m_segments.empty());
}

TEST(CubicBezierSpline, EvaluationAllocatesNothing) {
  std::vector<Eigen::VectorXd> pts;
  // The gaps grow with i, so the segments get different durations.
  for (int i = 0; i < 10; ++i) pts.push_back(Eigen::VectorXd::Constant(7, 0.1 * i * i));
  CubicBezierSpline sp;
  ASSERT_EQ(SplineInterpolate(pts, sp, 1.0), QZV_OK);
  // The outputs get their size before the counter starts, so their own allocations are not
  // counted.
  Eigen::VectorXd p(7), v(7), a(7);
  qzv::test::AllocCounter c;
  for (double t = 0; t < sp.totalTime(); t += 0.01) {
    sp.evaluate(t, p);
    sp.derivative(t, v);
    sp.acceleration(t, a);
  }
  EXPECT_EQ(c.count(), 0u);
}
