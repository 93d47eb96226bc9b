// Curve pieces: line and blend geometry, parameter windows, lengths, timed
// states of rest pieces and the sampling cursor.
#include <gtest/gtest.h>

#include <cmath>

#include "CurvePiece.h"
#include "CurvePieceTestUtil.h"

namespace qzv {
namespace {

CurvePiece line(const Eigen::VectorXd& a, const Eigen::VectorXd& b) { return feedtest::jointLine(a, b); }

Eigen::VectorXd v2(double x, double y) { return Eigen::Vector2d(x, y); }

// A blend between two perpendicular lines meeting at (1, 0).
CurvePiece cornerBlend(double alpha, double beta) {
  // The blend holds its neighbours through shared_ptr, so copies of the blend refer to the same
  // two lines. alpha is the parameter on the first line where the blend leaves it, beta the
  // parameter on the second where it joins.
  CurvePiece blend;
  blend.m_curveType = k_curveBlendJoint;
  blend.m_endPtType = k_endPtNone;
  blend.m_firstCurve = std::make_shared<CurvePiece>(line(v2(0, 0), v2(1, 0)));
  blend.m_secondCurve = std::make_shared<CurvePiece>(line(v2(1, 0), v2(1, 2)));
  blend.m_blendStartParam = alpha;
  blend.m_blendEndParam = beta;
  return blend;
}

// One clamped cubic span: order 4 plus 4 control points needs 8 knots. The basis functions sum to
// 1 over the span, so equal coefficients give a constant spline, which the timing tests below rely
// on.
BSplineParams cubicParams() {
  BSplineParams p;
  p.order = 4;
  p.numCtrlPts = 4;
  p.knots.resize(8);
  p.knots << 0, 0, 0, 0, 1, 1, 1, 1;
  return p;
}

TEST(CurvePiece, NewPieceDefaults) {
  const CurvePiece c;
  EXPECT_EQ(c.m_a, 1.0);
  EXPECT_EQ(c.m_offset, 0.0);
  EXPECT_FALSE(c.m_constJerk);
  EXPECT_EQ(c.m_jerk, 0.0);
  EXPECT_EQ(c.m_curveType, 0);
  EXPECT_EQ(c.m_endPtType, 0);
  EXPECT_FALSE(c.m_firstCurve);
  EXPECT_FALSE(c.m_secondCurve);
  EXPECT_EQ(c.m_coeffs.size(), 0);
}

TEST(CurvePiece, LineEvaluationAndWindows) {
  struct Case {
    double ma, off, x;
    Eigen::Vector2d p, dp;
  } cases[] = {
      {1.0, 0.0, 0.25, {0.5, 0}, {2, 0}},
      {0.5, 0.5, 0.25, {1.25, 0}, {1, 0}},
      {1.0, 0.0, -0.5, {0, 0}, {2, 0}},   // clamped to 0
      {1.0, 0.0, 1.5, {2, 0}, {2, 0}},    // clamped to 1
      {0.5, 0.5, 2.0, {2, 0}, {1, 0}},
  };
  // The window maps x to m_a * x + m_offset before the line is evaluated, and the derivative is
  // scaled by m_a. Second row: 0.5 * 0.25 + 0.5 = 0.625, so the point is 0.625 * 2 = 1.25 and the
  // slope 0.5 * 2 = 1. Clamping limits the point only; the derivative keeps its full value outside
  // the range.
  for (const Case& c : cases) {
    CurvePiece l = line(v2(0, 0), v2(2, 0));
    l.m_a = c.ma;
    l.m_offset = c.off;
    Eigen::VectorXd p, dp, ddp, dddp;
    ASSERT_EQ(l.evaluate(c.x, &p, &dp, &ddp, &dddp), QZV_OK);
    // isApprox is a relative test and cannot accept rounding noise against a zero vector, so the
    // absolute norm covers the row that expects the origin.
    EXPECT_TRUE(p.isApprox(c.p, 1e-12) || (p - c.p).norm() < 1e-12) << c.x;
    EXPECT_TRUE((dp - c.dp).norm() < 1e-12) << c.x;
    EXPECT_TRUE(ddp.isZero() && dddp.isZero());
    // The grid form gives the same column.
    Eigen::MatrixXd P, D;
    ASSERT_EQ(l.evaluate(Eigen::VectorXd::Constant(1, c.x), &P, &D, nullptr, nullptr), QZV_OK);
    EXPECT_LT((P.col(0) - p).norm(), 1e-12);
    EXPECT_LT((D.col(0) - dp).norm(), 1e-12);
  }
}

TEST(CurvePiece, InvalidTypeFailsWithoutWritingGrid) {
  CurvePiece c = line(v2(0, 0), v2(1, 0));
  c.m_curveType = 3;
  Eigen::VectorXd p;
  EXPECT_EQ(c.evaluate(0.5, &p, nullptr, nullptr, nullptr), QZV_FAULT);
  // The grid already has the size the call would need, so the sevens surviving shows that the
  // failure left the output alone.
  Eigen::MatrixXd P = Eigen::MatrixXd::Constant(2, 2, 7.0);
  EXPECT_EQ(c.evaluate(Eigen::Vector2d(0.0, 1.0), &P, nullptr, nullptr, nullptr), QZV_FAULT);
  EXPECT_TRUE((P.array() == 7.0).all());
}

TEST(CurvePiece, BlendMeetsNeighboursAndDerivativesMatchDifferences) {
  const CurvePiece b = cornerBlend(0.6, 0.3);
  Eigen::VectorXd p0, d0, pA, dA;
  ASSERT_EQ(b.evaluate(0.0, &p0, &d0, nullptr, nullptr), QZV_OK);
  EXPECT_EQ(b.m_firstCurve->evaluate(0.6, &pA, &dA, nullptr, nullptr), QZV_OK);
  EXPECT_LT((p0 - pA).norm(), 1e-12);
  // The blend spans the last 1 - 0.6 = 0.4 of the first line, so its start derivative is 0.4 times
  // that line's. At the other end it has used 0.3 of the second line, hence the factor 0.3 below.
  EXPECT_LT((d0 - 0.4 * dA).norm(), 1e-12);
  Eigen::VectorXd p1, d1, pB, dB;
  ASSERT_EQ(b.evaluate(1.0, &p1, &d1, nullptr, nullptr), QZV_OK);
  EXPECT_EQ(b.m_secondCurve->evaluate(0.3, &pB, &dB, nullptr, nullptr), QZV_OK);
  EXPECT_LT((p1 - pB).norm(), 1e-12);
  EXPECT_LT((d1 - 0.3 * dB).norm(), 1e-12);

  // Central differences of each derivative, also through a cut window.
  CurvePiece half = b;
  // This window covers 0.25 to 0.75 of the blend, so the chain rule multiplies the three
  // derivatives by 0.5, 0.25 and 0.125.
  half.m_a = 0.5;
  half.m_offset = 0.25;
  for (const CurvePiece* c : {static_cast<const CurvePiece*>(&b), static_cast<const CurvePiece*>(&half)}) {
    for (double x : {0.2, 0.5, 0.8}) {
      const double h = 1e-5;
      Eigen::VectorXd p[3], dp[3], ddp[3], dddp[3];
      // k = 0, 1, 2 samples x - h, x and x + h; the middle entry is compared with the difference
      // of the outer two, one derivative order lower.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(c->evaluate(x + (k - 1) * h, &p[k], &dp[k], &ddp[k], &dddp[k]), QZV_OK);
      EXPECT_LT((dp[1] - (p[2] - p[0]) / (2 * h)).norm(), 1e-6);
      EXPECT_LT((ddp[1] - (dp[2] - dp[0]) / (2 * h)).norm(), 1e-5);
      EXPECT_LT((dddp[1] - (ddp[2] - ddp[0]) / (2 * h)).norm(), 1e-4);
      // Grid form equals the single-parameter form.
      Eigen::MatrixXd P, D1, D2, D3;
      ASSERT_EQ(c->evaluate(Eigen::VectorXd::Constant(1, x), &P, &D1, &D2, &D3), QZV_OK);
      EXPECT_LT((P.col(0) - p[1]).norm() + (D1.col(0) - dp[1]).norm() + (D2.col(0) - ddp[1]).norm() +
                    (D3.col(0) - dddp[1]).norm(),
                1e-10);
    }
  }
}

TEST(CurvePiece, Lengths) {
  CurvePiece l = line(v2(0, 0), v2(2, 0));
  double len = -1.0;
  ASSERT_EQ(l.computeLen(0.0, 1.0, &len), QZV_OK);
  EXPECT_DOUBLE_EQ(len, 2.0);
  // A default piece has curve type 0, which counts as length zero and not as an error.
  CurvePiece none;
  ASSERT_EQ(none.computeLen(0.0, 1.0, &len), QZV_OK);
  EXPECT_EQ(len, 0.0);

  // Blend length by quadrature against a fine polyline.
  const CurvePiece b = cornerBlend(0.5, 0.5);
  ASSERT_EQ(b.computeLen(0.1, 0.9, &len), QZV_OK);
  double poly = 0.0;
  Eigen::VectorXd prev, p;
  EXPECT_EQ(b.evaluate(0.1, &prev, nullptr, nullptr, nullptr), QZV_OK);
  for (int i = 1; i <= 20000; ++i) {
    EXPECT_EQ(b.evaluate(0.1 + 0.8 * i / 20000.0, &p, nullptr, nullptr, nullptr), QZV_OK);
    poly += (p - prev).norm();
    prev = p;
  }
  EXPECT_NEAR(len, poly, 1e-6);
}

TEST(CurvePiece, FailedLengthIsAnErrorNotALength) {
  CurvePiece b = cornerBlend(0.5, 0.5);
  // Evaluating a blend needs both neighbours. The 42 set below must survive, so a caller cannot
  // take a failed call for a length.
  b.m_secondCurve.reset();
  double len = 42.0;
  EXPECT_EQ(b.computeLen(0.0, 1.0, &len), QZV_FAULT);
  EXPECT_EQ(len, 42.0);
}

TEST(CurvePiece, StartRestPieceStateAndStep) {
  CurvePiece c = line(v2(0, 0), v2(2, 0));
  c.m_constJerk = true;
  c.m_jerk = 6.0;
  c.m_endPtType = k_endPtStart;
  const BSplineParams params = cubicParams();
  Eigen::VectorXd q, dq, ddq, dddq;
  // With constant jerk 6 from rest, s = 6 t^3 / 6 = t^3, so s = 0.125 is reached at t = 0.5. There
  // sdot = 3 t^2 = 0.75 and sddot = 6 t = 3, each multiplied by the line's derivative of 2.
  ASSERT_EQ(c.evaluatePVAJ(0.125, params, &q, &dq, &ddq, &dddq), QZV_OK);
  EXPECT_NEAR(dq[0], 0.75 * 2.0, 1e-12);   // sdot = 0.75
  EXPECT_NEAR(ddq[0], 3.0 * 2.0, 1e-12);   // sddot = 3
  EXPECT_NEAR(dddq[0], 6.0 * 2.0, 1e-12);
  double next = 0.0, b = 0.0, db = 0.0;
  ASSERT_EQ(c.reSample(params, 0.125, 0.001, &next, &b, &db), QZV_OK);
  // One millisecond later t = 0.501, and 0.501^3 = 0.125751501. The other two outputs belong to
  // the parameter before the step: b is sdot squared, and db is its derivative by s, 2 * sddot =
  // 6.
  EXPECT_NEAR(next, 0.125751501, 1e-12);
  EXPECT_NEAR(b, 0.75 * 0.75, 1e-12);
  EXPECT_NEAR(db, 6.0, 1e-12);
  EXPECT_EQ(c.evaluatePVAJ(0.1, params, &q, &dq, nullptr, &dddq), QZV_FAULT);
  c.m_endPtType = k_endPtBoth;
  EXPECT_EQ(c.evaluatePVAJ(0.1, params, &q, &dq, &ddq, &dddq), QZV_FAULT);
  EXPECT_EQ(c.reSample(params, 0.1, 0.001, &next, nullptr, nullptr), QZV_FAULT);
  c.m_endPtType = k_endPtStart;
  // Without constant jerk the step depends on spline coefficients, and this piece has none.
  c.m_constJerk = false;
  EXPECT_EQ(c.reSample(params, 0.1, 0.001, &next, nullptr, nullptr), QZV_FAULT);
}

TEST(CurvePiece, EndRestPieceTakesWholeMilliseconds) {
  for (double jerk : {6.0, 37.3, 1234.5}) {
    CurvePiece c = line(v2(0, 0), v2(1, 1));
    c.m_constJerk = true;
    c.m_jerk = jerk;
    c.m_endPtType = k_endPtEnd;
    const BSplineParams params = cubicParams();
    SampleState s;
    ASSERT_EQ(c.reSample(params, &s), QZV_OK);
    // T is the time to cover the unit parameter range at constant jerk. It must be computed after
    // the first reSample, which adjusts m_jerk to make T a whole number of milliseconds: jerk 37.3
    // would otherwise give about 0.5439 s.
    const double T = std::cbrt(6.0 / c.m_jerk);
    const int steps = static_cast<int>(std::lround(T / 0.001));
    EXPECT_NEAR(T, steps * 0.001, 1e-9) << jerk;
    // Counting starts at 1 because the call above already took a sample. Jerk 6 gives T = 1 s, so
    // 1000 steps and 1001 calls.
    int n = 1;
    while (!s.finished && n < 100000) {
      ASSERT_EQ(c.reSample(params, &s), QZV_OK);
      ++n;
    }
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(n, steps + 1) << jerk;  // the step that passes the end reports it
  }
}

TEST(CurvePiece, CursorPassingTheEndKeepsTheRemainder) {
  // b = 1 everywhere (all coefficients 1): u advances by dt per second of time.
  CurvePiece c = line(v2(0, 0), v2(1, 0));
  const BSplineParams params = cubicParams();
  c.m_coeffs = Eigen::VectorXd::Ones(4);
  SampleState s;
  s.param = 0.9996;
  ASSERT_EQ(c.reSample(params, &s), QZV_OK);
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.param, 0.0);
  // At unit speed the remaining 0.0004 of the parameter takes 0.4 ms of the 1 ms step. The other
  // 0.6 ms stays in timeStep, and param is back at 0, ready for a following piece.
  EXPECT_NEAR(s.timeStep, 0.0006, 1e-12);
  SampleState mid;
  mid.param = 0.5;
  ASSERT_EQ(c.reSample(params, &mid), QZV_OK);
  EXPECT_FALSE(mid.finished);
  EXPECT_NEAR(mid.param, 0.501, 1e-12);
  EXPECT_EQ(c.reSample(params, nullptr), QZV_FAULT);
}

TEST(CurvePiece, SplineTimedStateFollowsTheChainRule) {
  // b(u) = 4 (constant): sdot = 2, line p' = (2, 0): velocity (4, 0), no acceleration.
  CurvePiece c = line(v2(0, 0), v2(2, 0));
  c.m_coeffs = Eigen::VectorXd::Constant(4, 4.0);
  Eigen::VectorXd q, dq, ddq, dddq;
  ASSERT_EQ(c.evaluatePVAJ(0.3, cubicParams(), &q, &dq, &ddq, &dddq), QZV_OK);
  EXPECT_NEAR(q[0], 0.6, 1e-12);
  EXPECT_NEAR(dq[0], 4.0, 1e-12);
  // Both norms must vanish: a line has no higher derivatives and a constant b has no slope, so
  // neither chain-rule term contributes.
  EXPECT_NEAR(ddq.norm() + dddq.norm(), 0.0, 1e-12);
}

}  // namespace
}  // namespace qzv
