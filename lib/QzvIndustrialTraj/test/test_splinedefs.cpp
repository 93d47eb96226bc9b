/*
 * Checks the spline routines against hand-worked numbers, finite differences and equivalent
 * formulas. The first tests cover knot spans, B-spline bases and polynomial or Bezier forms, and
 * the next ones cover speed bounds, fitting through waypoints and spacing of parameters. The last
 * tests set up curve objects from boundary states or coefficients and sample them inside and
 * outside their time range. Several routines change their inputs: the timed cubic fit inserts
 * waypoints and times, and the pose fit flips quaternion signs in the caller's list.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QuinticSplineCurve.h"
#include "QzvSplineDefs.h"
#include "TrajTestVectors.h"

using namespace qzv;
using Eigen::VectorXd;

using trajtest::vec;

TEST(SplineDefs, WhichSpanFindsTheNonEmptySpan) {
  // A degree 3 knot vector with its ends repeated four times, so the usable spans are 3 to 7.
  const VectorXd U = vec({0, 0, 0, 0, 0.2, 0.4, 0.5, 0.7, 1, 1, 1, 1});
  struct Case { double u; int span; };
  // A value on an inner knot belongs to the span on its right, so 0.2 gives 4. At u = 1 that rule
  // would pick an empty span, so the last non-empty one, 7, is returned, and values below the
  // range go to the first.
  const Case cases[] = {{0.0, 3}, {0.1, 3}, {0.2, 4}, {0.4, 5}, {0.5, 6}, {0.7, 7}, {1 - 1e-10, 7}, {1.0, 7}, {-0.5, 3}};
  for (const auto& c : cases) EXPECT_EQ(_WhichSpan(c.u, U, 3), c.span) << c.u;
  // The knot 0.5 is doubled, which makes span 4 empty. The search must skip it and return 5.
  const VectorXd D = vec({0, 0, 0, 0, 0.5, 0.5, 1, 1, 1, 1});
  EXPECT_EQ(_WhichSpan(0.5, D, 3), 5);
}

TEST(SplineDefs, BasisFunctionsPartitionUnityAndDifferentiate) {
  const VectorXd U = vec({0, 0, 0, 0, 0.2, 0.4, 0.5, 0.7, 1, 1, 1, 1});
  const double h = 1e-6;
  // The values lie well inside their spans, so u - h and u + h use the same span index and the
  // differences do not cross a knot.
  for (double u : {0.05, 0.3, 0.45, 0.66, 0.9}) {
    const int span = _WhichSpan(u, U, 3);
    Eigen::MatrixXd d, dp, dm;
    // Degree 3 with derivatives up to order 4 gives five rows, row k holding the k-th derivatives
    // of the four basis functions that are non-zero on this span.
    _DersBasisFuns(u, span, 3, 4, U, &d);
    _DersBasisFuns(u + h, span, 3, 4, U, &dp);
    _DersBasisFuns(u - h, span, 3, 4, U, &dm);
    ASSERT_EQ(d.rows(), 5);
    EXPECT_NEAR(d.row(0).sum(), 1.0, 1e-12);
    // The functions sum to the constant 1, so their first derivatives must cancel.
    EXPECT_NEAR(d.row(1).sum(), 0.0, 1e-9);
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(d(1, j), (dp(0, j) - dm(0, j)) / (2 * h), 1e-5);
      EXPECT_NEAR(d(2, j), (dp(1, j) - dm(1, j)) / (2 * h), 1e-3);
    }
    EXPECT_TRUE(d.row(4).isZero()) << "fourth derivative of a cubic";
  }
}

TEST(SplineDefs, BSplineScalarAndMatrixFormsAgree) {
  BSplineParams bp;
  // Order is degree plus one: this form takes 4 where the matrix form below takes degree 3. The
  // ten knots are the six control points plus the order.
  bp.order = 4;
  bp.knots = vec({0, 0, 0, 0, 0.3, 0.6, 1, 1, 1, 1});
  bp.numCtrlPts = 6;
  const VectorXd P = vec({0.0, 1.0, -0.5, 2.0, 0.3, 1.0});
  // The matrix form expects one row per axis and one column per control point, hence the
  // transpose. Its result has the value in column 0 and the derivatives in the columns after it.
  Eigen::MatrixXd Pm = P.transpose();
  for (double u : {0.0, 0.25, 0.6, 0.99, 1.0}) {
    double v, d1, d2;
    _BSplineEvaluate(u, P, bp, &v, &d1, &d2);
    Eigen::MatrixXd val;
    _BSplineEvaluate(u, bp.knots, 3, Pm, 2, &val);
    EXPECT_NEAR(val(0, 0), v, 1e-12);
    EXPECT_NEAR(val(0, 1), d1, 1e-12);
    EXPECT_NEAR(val(0, 2), d2, 1e-12);
  }
  double v;
  // The derivative outputs are optional and may be null.
  _BSplineEvaluate(0.0, P, bp, &v, nullptr, nullptr);
  EXPECT_NEAR(v, 0.0, 1e-12);  // clamped ends interpolate the end control points
  _BSplineEvaluate(1.0, P, bp, &v, nullptr, nullptr);
  EXPECT_NEAR(v, 1.0, 1e-12);
  VectorXd g;
  ASSERT_EQ(_ComputeGrevillePoints(bp.knots, 3, &g), QZV_OK);
  // Each point is the mean of three consecutive inner knots, for example (0 + 0.3 + 0.6) / 3 = 0.3
  // and (0.3 + 0.6 + 1) / 3 = 0.6333.
  EXPECT_TRUE(g.isApprox(vec({0, 0.1, 0.3, 0.6333333333333333, 0.8666666666666667, 1.0}), 1e-12));
}

TEST(SplineDefs, QuinticPolynomialsAndBezierControlPoints) {
  QuinticBezierSegCtrlPoints cp;
  cp.p0 = vec({0}); cp.p1 = vec({1}); cp.p2 = vec({3}); cp.p3 = vec({2}); cp.p4 = vec({5}); cp.p5 = vec({4});
  QuinticPolyCoefficients c;
  ASSERT_EQ(_QuinticPolyCoeffsFromCtrlPoints(cp, &c), QZV_OK);
  // The power form reproduces the Bernstein form at a few parameters.
  for (double u : {0.0, 0.3, 1.0}) {
    // The p0 term is missing because p0 is 0.
    const double b = 5 * u * std::pow(1 - u, 4) * 1 + 10 * u * u * std::pow(1 - u, 3) * 3 +
                     10 * std::pow(u, 3) * std::pow(1 - u, 2) * 2 + 5 * std::pow(u, 4) * (1 - u) * 5 + std::pow(u, 5) * 4;
    VectorXd r;
    ASSERT_EQ(_QuinticPolyCurveEvaluate(c, 0, u, &r), QZV_OK);
    EXPECT_NEAR(r[0], b, 1e-12);
  }
  // Every order gives its own derivative: checked against central differences of the order below.
  const double h = 1e-5;
  // The orders build on each other: order 0 was compared with the Bernstein form above, and each
  // further order is differenced from the one before it.
  for (unsigned k = 1; k <= 5; ++k) {
    VectorXd lo, hi, d;
    ASSERT_EQ(_QuinticPolyCurveEvaluate(c, k - 1, 0.4 - h, &lo), QZV_OK);
    ASSERT_EQ(_QuinticPolyCurveEvaluate(c, k - 1, 0.4 + h, &hi), QZV_OK);
    ASSERT_EQ(_QuinticPolyCurveEvaluate(c, k, 0.4, &d), QZV_OK);
    EXPECT_NEAR(d[0], (hi[0] - lo[0]) / (2 * h), 1e-4 * std::max(1.0, std::fabs(d[0]))) << "order " << k;
  }
  VectorXd r;
  // A fifth-degree polynomial has no derivative beyond order 5, but the result must still have one
  // entry per axis so that callers can index it.
  for (unsigned k : {6u, 7u}) {
    ASSERT_EQ(_QuinticPolyCurveEvaluate(c, k, 0.5, &r), QZV_OK);
    EXPECT_EQ(r.size(), 1) << "zeros with one entry per axis";
    EXPECT_TRUE(r.isZero());
  }
  EXPECT_EQ(_QuinticPolyCurveEvaluate(c, 0, 0.5, nullptr), QZV_FAULT);

  CubicPosSegCtrlPoints cc;
  ASSERT_EQ(_ComputeCubicBezierCurveCtrlPoints(vec({0, 0, 0}), vec({1, 2, 0.5}), vec({1, 0, 0}), vec({0, 1, 0}), &cc),
            QZV_OK);
  // Both inner points sit at the same distance from their ends along the tangents: p1 = 0.868993
  // along x, and p2 = 2 - 0.868993 = 1.131007 along y.
  EXPECT_TRUE(cc.p1.isApprox(vec({0.868993008898925, 0, 0}), 1e-12));
  EXPECT_TRUE(cc.p2.isApprox(vec({1, 1.1310069911010752, 0.5}), 1e-12));
  // Tangents adding up to length 4 or more leave no solution.
  EXPECT_EQ(_ComputeCubicBezierCurveCtrlPoints(vec({0, 0, 0}), vec({-1, 0, 0}), vec({2, 0, 0}), vec({2, 0, 0}), &cc),
            QZV_FAULT);
  QuinticBezierSegCtrlPoints qc;
  ASSERT_EQ(_ComputeQuinticBezierCurveCtrlPoints(vec({0, 0}), vec({1, 1}), vec({1, 0}), vec({0, 1}), &qc), QZV_OK);
  // Equal spacing of the first three points makes the second derivative 20 (p2 - 2 p1 + p0) zero
  // at the start.
  EXPECT_TRUE((qc.p2 - qc.p1).isApprox(qc.p1 - qc.p0));
}

TEST(SplineDefs, VelocityBounds) {
  const Eigen::Vector3d a(0, 0, 0), b(1, 0, 0), c(2, 0, 0), d(3, 0, 0);
  // Evenly spaced points on a line have no curvature, so 1e9 stands for no limit.
  EXPECT_EQ(_ComputeMaxVelWithCurvature(a, b, c, d, 0.4, 2.0, 10.0), 1e9);
  // When the points coincide, the bound is that of a radius of 1e-9: sqrt(acc * r) is about 4.5e-5
  // and the cube root of jerk * r^2 about 2.2e-6, so the jerk term decides.
  const double expected = std::min(std::sqrt(2.0 * 1e-9), std::pow(10.0 * 1e-18, 0.3333333333333333));
  EXPECT_DOUBLE_EQ(_ComputeMaxVelWithCurvature(a, a, a, a, 0.4, 2.0, 10.0), expected);
  Eigen::MatrixXd coeffs(4, 1);
  // Rows are powers of t, so the velocity is 1 - 6t + 3t^2. Up to t = 3 the largest size is at the
  // end, 1 - 18 + 27 = 10. Up to 0.5 it is |1 - 3 + 0.75| = 1.25, so the sign must be dropped
  // before comparing.
  coeffs << 0, 1, -3, 1;
  VectorXd maxV;
  ASSERT_EQ(_GetCubicCurveMaxVel(coeffs, 3.0, &maxV), QZV_OK);
  EXPECT_DOUBLE_EQ(maxV[0], 10.0);
  ASSERT_EQ(_GetCubicCurveMaxVel(coeffs, 0.5, &maxV), QZV_OK);
  EXPECT_DOUBLE_EQ(maxV[0], 1.25);
  EXPECT_EQ(_GetCubicCurveMaxVel(Eigen::MatrixXd(3, 1), 1.0, &maxV), QZV_FAULT);
}

TEST(SplineDefs, CubicSplineThroughTimedWaypointsRestsAtBothEnds) {
  // Waypoints and times are both inputs and outputs of the fit, so they cannot be const and must
  // not be reused as the original list afterwards.
  std::vector<VectorXd> w = {vec({0, 1}), vec({1, 3}), vec({4, 2}), vec({5, 5})};
  std::vector<double> t = {0, 1, 2.5, 4};
  std::vector<Eigen::MatrixXd> c;
  ASSERT_EQ(_ComputeCubicCurveCoefficients(w, t, &c), QZV_OK);
  // One waypoint is added in the middle of the first interval, at 0.5, and one in the middle of
  // the last, at 3.25. Their free positions make it possible to have zero velocity and zero
  // acceleration at both ends.
  const std::vector<double> tExp = {0, 0.5, 1, 2.5, 3.25, 4};
  ASSERT_EQ(t.size(), tExp.size());
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_DOUBLE_EQ(t[i], tExp[i]);
  ASSERT_EQ(w.size(), 6u);
  EXPECT_TRUE(w[1].isApprox(vec({0.164021164021164, 1.4074074074074074}), 1e-12));
  EXPECT_TRUE(w[4].isApprox(vec({4.849206349206349, 4.347222222222222}), 1e-12));
  ASSERT_EQ(c.size(), 5u);
  // tau is the time since the start of piece j, not the absolute time. The stated VectorXd return
  // type copies the result, where a returned Eigen expression would refer to temporaries that are
  // gone.
  auto eval = [&](int j, double tau, int d) -> VectorXd {
    const auto& C = c[j];
    if (d == 0) return (C.row(0) + C.row(1) * tau + C.row(2) * tau * tau + C.row(3) * tau * tau * tau).transpose();
    if (d == 1) return (C.row(1) + 2 * C.row(2) * tau + 3 * C.row(3) * tau * tau).transpose();
    return (2 * C.row(2) + 6 * C.row(3) * tau).transpose();
  };
  for (int j = 0; j + 1 < 5; ++j) {
    const double h = t[j + 1] - t[j];
    // Position, velocity and acceleration at the end of one piece must equal those at the start of
    // the next.
    for (int d = 0; d < 3; ++d) EXPECT_LT((eval(j, h, d) - eval(j + 1, 0, d)).norm(), 1e-9) << j << " " << d;
  }
  EXPECT_TRUE(eval(0, 0, 1).isZero(1e-12));
  EXPECT_TRUE(eval(0, 0, 2).isZero(1e-12));
  // The last piece runs from 3.25 to 4, so its end is at tau = 0.75.
  EXPECT_TRUE(eval(4, 0.75, 1).isZero(1e-9));
  EXPECT_TRUE(eval(4, 0.75, 2).isZero(1e-9));
  EXPECT_TRUE(eval(4, 0.75, 0).isApprox(vec({5, 5}), 1e-12));

  std::vector<VectorXd> w1 = {vec({0}), vec({1}), vec({3})};
  std::vector<double> t1 = {0, 1, 2};
  ASSERT_EQ(_ComputeCubicCurveCoefficients(w1, t1, &c), QZV_OK);
  EXPECT_NEAR(w1[1][0], 0.125, 1e-12);
  EXPECT_NEAR(w1[3][0], 2.625, 1e-12);
  EXPECT_EQ(t1, (std::vector<double>{0, 0.5, 1, 1.5, 2}));

  std::vector<VectorXd> one = {vec({0})};
  std::vector<double> tOne = {0};
  EXPECT_EQ(_ComputeCubicCurveCoefficients(one, tOne, &c), QZV_FAULT);
  std::vector<VectorXd> w2 = {vec({0}), vec({1}), vec({3})};
  // Two equal times leave an interval of length zero, which the fit would have to divide by.
  std::vector<double> tBad = {0, 1, 1};
  EXPECT_EQ(_ComputeCubicCurveCoefficients(w2, tBad, &c), QZV_FAULT);
  EXPECT_EQ(w2.size(), 3u) << "a refused call leaves the waypoints alone";
}

TEST(SplineDefs, BezierSplineFitterJointAndPoseForms) {
  std::vector<CubicPosSegCtrlPoints> pieces;
  ASSERT_EQ(_CubicBezierSplineFitter(std::vector<VectorXd>{vec({0, 1}), vec({1, 3})}, &pieces), QZV_OK);
  ASSERT_EQ(pieces.size(), 1u);
  // Two waypoints give a straight piece with inner points at the thirds: 0 + 1/3 and 1 + 2/3 =
  // 5/3.
  EXPECT_TRUE(pieces[0].p1.isApprox(vec({1.0 / 3, 5.0 / 3}), 1e-12));
  EXPECT_TRUE(pieces[0].p2.isApprox(vec({2.0 / 3, 7.0 / 3}), 1e-12));
  ASSERT_EQ(_CubicBezierSplineFitter(std::vector<VectorXd>{vec({0, 1}), vec({1, 3}), vec({4, 2}), vec({5, 5})}, &pieces),
            QZV_OK);
  // p2 equals 2 p1 - p0, for example 2 * 2.0222 - 1 = 3.0444, so the curve starts with zero second
  // derivative.
  EXPECT_TRUE(pieces[0].p1.isApprox(vec({0.1111111111, 2.0222222222}), 1e-9));
  EXPECT_TRUE(pieces[0].p2.isApprox(vec({0.2222222222, 3.0444444444}), 1e-9));
  EXPECT_EQ(_CubicBezierSplineFitter(std::vector<VectorXd>{vec({0})}, &pieces), QZV_FAULT);
  EXPECT_EQ(_CubicBezierSplineFitter(std::vector<VectorXd>{VectorXd(), VectorXd()}, &pieces), QZV_FAULT);

  const Eigen::Quaterniond qa(Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitZ()));
  const Eigen::Quaterniond qb(Eigen::AngleAxisd(0.9, Eigen::Vector3d(1, 1, 0).normalized()));
  const Eigen::Quaterniond qc(Eigen::AngleAxisd(1.4, Eigen::Vector3d::UnitX()));
  std::vector<Eigen::Vector3d> pos = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  std::vector<Eigen::Quaterniond> rotA = {qa, qb, qc};
  // The middle orientation has its sign flipped but is the same rotation. Left unaligned, blending
  // its coefficients would take the long way round and change the inner control points.
  std::vector<Eigen::Quaterniond> rotB = {qa, Eigen::Quaterniond(-qb.coeffs()), qc};
  std::vector<CubicPosSegCtrlPoints> lin;
  std::vector<CubicRotSegCtrlPoints> rA, rB;
  ASSERT_EQ(_CubicBezierSplineFitter(pos, rotA, &lin, &rA), QZV_OK);
  ASSERT_EQ(_CubicBezierSplineFitter(pos, rotB, &lin, &rB), QZV_OK);
  EXPECT_TRUE(rotB[1].coeffs().isApprox(qb.coeffs())) << "the flipped orientation is aligned in the caller's list";
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(rA[i].q1.coeffs().isApprox(rB[i].q1.coeffs(), 1e-12));
    EXPECT_TRUE(rA[i].q2.coeffs().isApprox(rB[i].q2.coeffs(), 1e-12));
  }
  EXPECT_TRUE(rA[0].q0.coeffs().isApprox(qa.coeffs()));
  EXPECT_TRUE(rA[1].q3.coeffs().isApprox(qc.coeffs()));
  std::vector<Eigen::Quaterniond> rotShort = {qa};
  EXPECT_EQ(_CubicBezierSplineFitter(pos, rotShort, &lin, &rA), QZV_FAULT);
}

TEST(SplineDefs, Distributions) {
  VectorXd b;
  ASSERT_EQ(_UniformDistribution(2, 6, 1, &b), QZV_OK);
  // A single sample is the end of the range, not its start.
  EXPECT_TRUE(b.isApprox(vec({6})));
  ASSERT_EQ(_UniformDistribution(2, 6, 5, &b), QZV_OK);
  EXPECT_TRUE(b.isApprox(vec({2, 3, 4, 5, 6})));
  ASSERT_EQ(_UniformDistribution(2, 6, 0, &b), QZV_OK);
  EXPECT_EQ(b.size(), 0);
  ASSERT_EQ(_SinosoidalDistribution(2, 6, 5, &b), QZV_OK);
  // Cosine spacing, 4 - 2 cos(k pi / 4), which puts the samples closer together near both ends:
  // the first gap is 0.586 and the next 1.414.
  EXPECT_TRUE(b.isApprox(vec({2, 2.585786437627, 4, 5.414213562373, 6}), 1e-12));
  EXPECT_EQ(_UniformDistribution(2, 6, 5, nullptr), QZV_FAULT);

  // The distances are 5, 0 and 5, so the running sums over the total of 10 give 0, 0.5, 0.5 and 1.
  // A repeated point is accepted and repeats its parameter.
  ASSERT_EQ(_CordLengthDistribution({vec({0, 0}), vec({3, 4}), vec({3, 4}), vec({6, 8})}, 1, &b), QZV_OK);
  EXPECT_TRUE(b.isApprox(vec({0, 0.5, 0.5, 1})));
  EXPECT_EQ(_CordLengthDistribution({vec({1, 1})}, 1, &b), QZV_FAULT);
  // Two equal points have a total length of zero, by which the sums cannot be divided.
  EXPECT_EQ(_CordLengthDistribution({vec({1, 1}), vec({1, 1})}, 1, &b), QZV_FAULT);
  EXPECT_EQ(_CordLengthDistribution({}, 1, &b), QZV_FAULT);
}

TEST(SplineCurves, QuinticCurveCoefficientSets) {
  QzvTrajectoryState s, e;
  s.position = vec({1, 2}); s.velocity = vec({0.1, 0.2}); s.acceleration = vec({0.5, 0.6}); s.time = 1;
  e.position = vec({3, 5}); e.velocity = vec({0.3, 0.4}); e.acceleration = vec({0.7, 0.8}); e.time = 3;
  // c0 holds the expected coefficients of the first axis, lowest power first, over a duration of
  // 2. Without accelerations the curve drops to a cubic, whose second coefficient is 6 / 4 - 0.5 /
  // 2 = 1.25. Without velocities it is a line of slope (3 - 1) / 2 = 1.
  struct Case { bool vel, acc; double endTime; std::array<double, 6> c0; };
  const Case cases[] = {
      {true, true, 3, {1, 0.1, 0.25, 1.85, -1.5, 0.3125}},
      {true, false, 3, {1, 0.1, 1.25, -0.4, 0, 0}},
      {false, false, 3, {1, 1, 0, 0, 0, 0}},
      {true, true, 1, {1, 0.1, 0.25, 0, 0, 0}},  // equal times: degenerate set, duration 0
  };
  for (const auto& c : cases) {
    QzvTrajectoryState a = s, b = e;
    // Only the start loses its velocity. One missing side is enough to fall back to the line.
    if (!c.vel) a.velocity.resize(0);
    if (!c.acc) { a.acceleration.resize(0); b.acceleration.resize(0); }
    b.time = c.endTime;
    QuinticSplineCurve q;
    ASSERT_EQ(q.init(a, b), QZV_OK);
    EXPECT_DOUBLE_EQ(q.m_duration, c.endTime - 1);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(q.m_coeffs[0][k], c.c0[k], 1e-12) << k;
  }
  QuinticSplineCurve q;
  QzvTrajectoryState bad = e;
  // An end before the start is refused, while equal times are accepted in the table above.
  bad.time = 0;
  EXPECT_EQ(q.init(s, bad), QZV_FAULT);
  bad = e;
  bad.velocity = vec({1});
  EXPECT_EQ(q.init(s, bad), QZV_FAULT);
  bad = e;
  bad.position = VectorXd();
  EXPECT_EQ(q.init(s, bad), QZV_FAULT);
}

TEST(SplineCurves, QuinticCurveSamplingClampsOutsideItsTime) {
  QzvTrajectoryState s, e, out;
  s.position = vec({1}); s.velocity = vec({0.5}); s.time = 10;
  e.position = vec({2}); e.velocity = vec({0.0}); e.time = 12;
  QuinticSplineCurve q;
  ASSERT_EQ(q.init(s, e), QZV_OK);
  // Before its start the curve holds the first position with zero velocity, although the boundary
  // velocity is 0.5. At exactly t = 10 the real velocity applies again.
  q.sample(9, &out);
  EXPECT_DOUBLE_EQ(out.position[0], 1);
  EXPECT_EQ(out.velocity[0], 0);
  q.sample(13, &out);
  EXPECT_NEAR(out.position[0], 2, 1e-12);
  EXPECT_EQ(out.acceleration[0], 0);
  q.sample(10.0, &out);
  EXPECT_NEAR(out.velocity[0], 0.5, 1e-12);
}

TEST(SplineCurves, SeventhOrderSetReproducesTheBoundary) {
  QzvTrajectoryState s, e, out;
  // Position, velocity, acceleration and jerk at both ends make eight conditions, which fix the
  // eight coefficients of a seventh-order polynomial. The values all differ, so a swapped
  // condition would show.
  s.position = vec({1.3}); s.velocity = vec({-0.7}); s.acceleration = vec({0.3}); s.jerk = vec({0.9}); s.time = 0;
  e.position = vec({2.9}); e.velocity = vec({0.4}); e.acceleration = vec({-1.1}); e.jerk = vec({-0.6}); e.time = 1.7;
  PolynomialSplineCurve p;
  ASSERT_EQ(p.init(s, e), QZV_OK);
  p.sample(0.0, &out);
  EXPECT_NEAR(out.position[0], 1.3, 1e-12);
  EXPECT_NEAR(out.velocity[0], -0.7, 1e-12);
  EXPECT_NEAR(out.acceleration[0], 0.3, 1e-12);
  EXPECT_NEAR(out.jerk[0], 0.9, 1e-12);
  p.sample(1.7, &out);
  EXPECT_NEAR(out.position[0], 2.9, 1e-10);
  EXPECT_NEAR(out.velocity[0], 0.4, 1e-10);
  EXPECT_NEAR(out.acceleration[0], -1.1, 1e-10);
  EXPECT_NEAR(out.jerk[0], -0.6, 1e-9);
}

TEST(SplineCurves, PolynomialCurveEndTolerance) {
  Eigen::MatrixXd C = Eigen::MatrixXd::Zero(4, 1);
  C << 0, 1, 0, 1;  // p = t + t^3
  PolynomialSplineCurve p;
  // The curve starts at time 5 and lasts 2, so it ends at 7.
  ASSERT_EQ(p.init(C, 5.0, 2.0), QZV_OK);
  QzvTrajectoryState out;
  // Half a nanosecond past the end still counts as inside, so the polynomial is evaluated slightly
  // beyond its duration and keeps its velocity.
  p.sample(7.0 + 0.5e-9, &out);
  const double tau = 2.0 + 0.5e-9;
  EXPECT_NEAR(out.position[0], tau + tau * tau * tau, 1e-12);
  EXPECT_NEAR(out.velocity[0], 1 + 3 * tau * tau, 1e-9);
  // Two nanoseconds past the end is outside: the position holds at 2 + 8 = 10 and velocity and
  // acceleration drop to zero, while the jerk keeps the cubic's constant value of 6.
  p.sample(7.0 + 2e-9, &out);
  EXPECT_DOUBLE_EQ(out.position[0], 10.0);
  EXPECT_EQ(out.velocity[0], 0.0);
  EXPECT_EQ(out.acceleration[0], 0.0);
  EXPECT_DOUBLE_EQ(out.jerk[0], 6.0);
}
