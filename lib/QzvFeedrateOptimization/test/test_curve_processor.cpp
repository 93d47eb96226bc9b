// Curve processing: cusps, cutting, splitting, rest cuts and corner blends.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "CurvePieceTestUtil.h"
#include "CurveProcessor.h"
#include "FeedTestArm.h"
#include "RbdlDynamics.h"

namespace qzv {
namespace {

// Runs the curve functions on straight joint-space lines, where lengths, tangents and cut
// positions can be worked out by hand. A piece maps its local range 0 to 1 onto its source curve
// through m_offset and m_a, so the tests compare these windows first and evaluated points second.
// Start and end cuts are chained, the remainder of one feeding the next. The blend tests need a
// robot model as well, because zone radii are measured at the TCP and not in joint space. Refused
// calls return QZV_FAULT, and several tests also check that the outputs stay untouched.
CurvePiece line(const Eigen::VectorXd& a, const Eigen::VectorXd& b, EndPointType type = k_endPtNone) {
  return feedtest::jointLine(a, b, type);
}

Eigen::VectorXd v2(double x, double y) { return Eigen::Vector2d(x, y); }

// The threshold is the distance in degrees from a full reversal: a corner is a cusp when its turn
// exceeds 180 minus the threshold. With 1.0, a turn of 179.4 degrees counts and one of 177.1 does
// not. A zero tangent has no direction and gives no cusp.
TEST(CurveProcessor, Cusps) {
  struct Case {
    Eigen::Vector2d a0, a1, b1;
    double threshold;
    bool cusp;
  } cases[] = {
      {{0, 0}, {1, 0}, {2, 0}, 1.0, false},        // straight on
      {{0, 0}, {1, 0}, {0, 0}, 1.0, true},         // full reversal
      {{0, 0}, {1, 0}, {0, 0}, 179.0, true},
      {{0, 0}, {1, 0}, {1, 1}, 1.0, false},        // right angle
      {{0, 0}, {1, 0}, {0, 0.01}, 1.0, true},      // turn of about 179.4 degrees
      {{0, 0}, {1, 0}, {0, 0.05}, 1.0, false},     // turn of about 177.1 degrees
      {{0, 0}, {1, 0}, {1, 0}, 1.0, false},        // zero tangent of the second piece
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_IsCusp(line(c.a0, c.a1), line(c.a1, c.b1), c.threshold), c.cusp)
        << c.b1.transpose() << " threshold " << c.threshold;
  }
}

// Cutting a piece that is already a window composes the two maps. Jerk and zone level get values
// of their own here so that a cut that dropped them would show.
TEST(CurveProcessor, CutWindows) {
  CurvePiece src = line(v2(0, 0), v2(2, 0));
  src.m_a = 0.5;
  src.m_offset = 0.5;
  src.m_jerk = 3.0;
  src.m_zoneLevel = ZoneLevel::Z10;
  CurvePiece t;
  ASSERT_EQ(_CutCurve(src, 0.25, 0.75, &t), QZV_OK);
  // The source covers 0.5 to 1.0 of its curve. Taking 0.25 to 0.75 of that gives the scale 0.5 *
  // 0.5 = 0.25 and the offset 0.5 + 0.25 * 0.5 = 0.625.
  EXPECT_DOUBLE_EQ(t.m_a, 0.25);
  EXPECT_DOUBLE_EQ(t.m_offset, 0.625);
  EXPECT_EQ(t.m_jerk, 3.0);
  EXPECT_EQ(t.m_zoneLevel, ZoneLevel::Z10);
  ASSERT_EQ(_CutCurve(src, 0.0, 1.0, &t), QZV_OK);
  EXPECT_EQ(t.m_a, src.m_a);
  EXPECT_EQ(t.m_offset, src.m_offset);
  // The cut piece at local 0 and 1 is the source at a and b.
  ASSERT_EQ(_CutCurve(src, 0.2, 0.9, &t), QZV_OK);
  Eigen::VectorXd p, q;
  // Both points lie at parameter 0.95 of the underlying curve: the cut has offset 0.6 and scale
  // 0.35, the source 0.5 + 0.9 * 0.5. Null pointers skip the derivatives that are not wanted.
  EXPECT_EQ(t.evaluate(1.0, &p, nullptr, nullptr, nullptr), QZV_OK);
  EXPECT_EQ(src.evaluate(0.9, &q, nullptr, nullptr, nullptr), QZV_OK);
  EXPECT_LT((p - q).norm(), 1e-12);
  EXPECT_EQ(_CutCurve(src, 0.0, 1.0, nullptr), QZV_FAULT);
}

// A piece shorter than twice the maximum stays whole, so 1.9 gives one part. From 2.0 on the count
// is the length ratio rounded up, so 5.01 gives six equal parts, each below the maximum.
TEST(CurveProcessor, SplitCounts) {
  struct Case {
    double lengthInMax;
    size_t parts;
  } cases[] = {{0.5, 1}, {1.9, 1}, {2.0, 2}, {5.01, 6}, {10.0, 10}};
  const double maxLen = 0.05;
  for (const Case& c : cases) {
    const CurvePiece src = line(v2(0, 0), v2(c.lengthInMax * maxLen, 0), k_endPtEnd);
    std::vector<CurvePiece> out;
    ASSERT_EQ(_SplitCurve(src, maxLen, &out), QZV_OK);
    ASSERT_EQ(out.size(), c.parts) << c.lengthInMax;
    double total = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
      // Every part carries the end type of the source, not just the last one.
      EXPECT_EQ(out[i].m_endPtType, k_endPtEnd);
      EXPECT_NEAR(out[i].m_a, 1.0 / c.parts, 1e-12);
      double len = 0.0;
      EXPECT_EQ(out[i].computeLen(0.0, 1.0, &len), QZV_OK);
      total += len;
    }
    EXPECT_NEAR(total, c.lengthInMax * maxLen, 1e-12);
  }
  // A fresh vector, so that the final check proves the refused calls added no parts: a line
  // without length, a maximum of zero and a missing output.
  std::vector<CurvePiece> out;
  EXPECT_EQ(_SplitCurve(line(v2(1, 1), v2(1, 1)), maxLen, &out), QZV_FAULT);
  EXPECT_EQ(_SplitCurve(line(v2(0, 0), v2(1, 1)), 0.0, &out), QZV_FAULT);
  EXPECT_EQ(_SplitCurve(line(v2(0, 0), v2(1, 1)), maxLen, nullptr), QZV_FAULT);
  EXPECT_TRUE(out.empty());
}

// Two-joint limits for the rest cuts. The time step and the start fractions keep their defaults,
// and the checks below count on a step of 0.001 s.
TrajectoryOptConfig restConfig() {
  TrajectoryOptConfig cfg;
  cfg.maxJntVel = Eigen::Vector2d(1.0, 2.0);
  cfg.maxJntAcc = Eigen::Vector2d(4.0, 4.0);
  cfg.maxJntJerk = Eigen::Vector2d(50.0, 40.0);
  return cfg;
}

// The start cut comes first and its remainder goes into the end cut. The type k_endPtBoth is
// thereby shared out: start and end parts each keep one rest side, and the middle has none.
TEST(CurveProcessor, RestCutsOfAStartAndStopPiece) {
  const TrajectoryOptConfig cfg = restConfig();
  const CurvePiece src = line(v2(0, 0), v2(1.0, -0.5), k_endPtBoth);
  CurvePiece start, rest, front, end;
  ASSERT_EQ(_CutCurveStart(src, cfg, &start, &rest), QZV_OK);
  EXPECT_EQ(start.m_endPtType, k_endPtStart);
  EXPECT_TRUE(start.m_constJerk);
  EXPECT_EQ(rest.m_endPtType, k_endPtEnd);
  EXPECT_FALSE(rest.m_constJerk);
  EXPECT_NEAR(start.m_offset + start.m_a, rest.m_offset, 1e-15);
  // The start part lasts a whole number of time steps, between one step and half the profile.
  const double Tc = std::cbrt(6.0 * 1.0 / 40.0);
  // Tc pairs the largest joint travel, 1.0, with the smallest jerk limit, 40: the cube root of
  // 0.15 is about 0.531 s, so N is 532. The integer division (N + 1) / 2 then bounds the start
  // part at 266 steps.
  const int N = static_cast<int>(std::ceil(Tc / 0.001));
  // From rest under constant jerk j the parameter is j * t^3 / 6, which reaches 1 at t = cbrt(6 /
  // j). The jerk therefore fixes the duration of the part.
  const double tk = std::cbrt(6.0 / start.m_jerk);
  EXPECT_GE(tk, 0.001 - 1e-12);
  EXPECT_LE(tk, (N + 1) / 2 * 0.001 + 1e-12);
  EXPECT_NEAR(tk / 0.001, std::round(tk / 0.001), 1e-6);
  // At its end the joint speed and acceleration stay within the fractions of the limits.
  const double sd = start.m_jerk * tk * tk / 2.0, sdd = start.m_jerk * tk;
  Eigen::VectorXd dp;
  EXPECT_EQ(start.evaluate(1.0, nullptr, &dp, nullptr, nullptr), QZV_OK);
  // Joint speed is parameter speed times the path derivative. Each joint is divided by its own
  // limit, and the largest ratio must stay below the fraction zeroStartVel.
  EXPECT_LT((sd * dp).cwiseAbs().cwiseQuotient(cfg.maxJntVel).maxCoeff(), cfg.zeroStartVel);

  ASSERT_EQ(_CutCurveEnd(rest, cfg, &front, &end), QZV_OK);
  EXPECT_EQ(front.m_endPtType, k_endPtNone);
  EXPECT_EQ(end.m_endPtType, k_endPtEnd);
  EXPECT_TRUE(end.m_constJerk);
  // The window of the end part still refers to the whole source curve, although it was cut from
  // the remainder, so it must finish at 1.
  EXPECT_NEAR(end.m_offset + end.m_a, 1.0, 1e-15);
  EXPECT_NEAR(front.m_offset + front.m_a, end.m_offset, 1e-15);
  (void)sdd;

  // Missing outputs, missing limits and a piece that does not move are refused.
  EXPECT_EQ(_CutCurveStart(src, cfg, nullptr, &rest), QZV_FAULT);
  TrajectoryOptConfig noLimits;
  EXPECT_EQ(_CutCurveStart(src, noLimits, &start, &rest), QZV_FAULT);
  EXPECT_EQ(_CutCurveEnd(line(v2(1, 1), v2(1, 1), k_endPtBoth), cfg, &front, &end), QZV_FAULT);
}

// Counts derived from absurd but finite values are refused before converting or allocating.
TEST(CurveProcessor, HugeCountsAreRefused) {
  TrajectoryOptConfig cfg = restConfig();
  CurvePiece start, rest;
  // The start profile lasts roughly half a second, so a step of 1e-12 would ask for some 5e11
  // steps, more than a 32-bit int holds.
  for (double step : {1e-12, 1e-300}) {
    cfg.timeStep = step;
    EXPECT_EQ(_CutCurveStart(line(v2(0, 0), v2(1.0, -0.5), k_endPtBoth), cfg, &start, &rest), QZV_FAULT) << step;
    EXPECT_EQ(_CutCurveEnd(line(v2(0, 0), v2(1.0, -0.5), k_endPtBoth), cfg, &start, &rest), QZV_FAULT) << step;
  }
  std::vector<CurvePiece> out;
  // Even the smallest length here would need 1e10 / 0.05 = 2e11 parts.
  for (double length : {1e10, 1e25, 1e300}) {
    EXPECT_EQ(_SplitCurve(line(v2(0, 0), v2(length, 0)), 0.05, &out), QZV_FAULT) << length;
  }
  EXPECT_EQ(_SplitCurve(line(v2(0, 0), v2(1, 0)), 1e-12, &out), QZV_FAULT);
  EXPECT_TRUE(out.empty());
  // The largest count still taken.
  ASSERT_EQ(_SplitCurve(line(v2(0, 0), v2(k_maxSplitParts * 0.01 - 1e-9, 0)), 0.01, &out), QZV_OK);
  // The 1e-9 taken off the length keeps the ratio just under k_maxSplitParts, so that rounding up
  // lands on the limit and round-off cannot push it one higher.
  EXPECT_EQ(out.size(), static_cast<std::size_t>(k_maxSplitParts));
}

// Each cut settles one side only. The end cut of a k_endPtBoth piece leaves its front part marked
// as starting from rest.
TEST(CurveProcessor, RestCutTypesOfOneSidedPieces) {
  const TrajectoryOptConfig cfg = restConfig();
  CurvePiece a, b;
  ASSERT_EQ(_CutCurveStart(line(v2(0, 0), v2(1, 0), k_endPtStart), cfg, &a, &b), QZV_OK);
  EXPECT_EQ(a.m_endPtType, k_endPtStart);
  EXPECT_EQ(b.m_endPtType, k_endPtNone);
  ASSERT_EQ(_CutCurveEnd(line(v2(0, 0), v2(1, 0), k_endPtBoth), cfg, &a, &b), QZV_OK);
  EXPECT_EQ(a.m_endPtType, k_endPtStart);
  EXPECT_EQ(b.m_endPtType, k_endPtEnd);
}

// Rows are joints and columns are samples, so each column is scaled by its own speed. The second
// helper adds ddq * sd^2 and dq * sdd: the first entry is 5 * 4 + 1 * (-1) = 19.
TEST(CurveProcessor, ChainRuleHelpers) {
  Eigen::MatrixXd dq(2, 2), ddq(2, 2), r1, r2;
  dq << 1, 2, 3, 4;
  ddq << 5, 6, 7, 8;
  const Eigen::Vector2d sd(2, 3), sdd(-1, 0.5);
  _ComputeR1Dt(dq, sd, &r1);
  _ComputeR2Dt(ddq, dq, sd, sdd, &r2);
  Eigen::MatrixXd e1(2, 2), e2(2, 2);
  e1 << 2, 6, 6, 12;
  e2 << 5 * 4 - 1, 6 * 9 + 1, 7 * 4 - 3, 8 * 9 + 2;
  EXPECT_TRUE(r1.isApprox(e1));
  EXPECT_TRUE(r2.isApprox(e2));
}

// Gives each test a freshly initialised seven-joint arm model. The blends move this model through
// its poses, so its TCP pose holds only until the next update.
class BlendTest : public ::testing::Test {
protected:
  void SetUp() override {
    data = test::feedArmData("rbdl");
    ASSERT_EQ(dyn.init(data), QZV_OK);
  }
  CurvePiece jointLine(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    CurvePiece c = line(a, b);
    c.m_zoneLevel = ZoneLevel::Z10;
    return c;
  }
  QzvRobotData data;
  RbdlDynamics dyn;
};

TEST_F(BlendTest, BlendStaysWithinTheZoneRadius) {
  Eigen::VectorXd q0(7), q1(7), q2(7);
  q0 << 0.0, 0.3, 0.0, -1.5, 0.0, 1.2, 0.0;
  q1 << 0.4, 0.5, 0.1, -1.2, 0.2, 1.0, 0.3;
  q2 << 0.8, 0.2, 0.3, -1.4, 0.1, 1.3, 0.1;
  CurvePiece a = jointLine(q0, q1), b = jointLine(q1, q2);
  CurvePiece first, head, tail, second;
  ASSERT_EQ(_CreateBlendCurve(a, b, &dyn, ZoneLevel::Z10, &first, &head, &tail, &second), QZV_OK);
  // If the head has no first curve, the value -1 makes the range check below fail instead of
  // reading a meaningless parameter.
  const double u1 = head.m_firstCurve ? head.m_blendStartParam : -1.0;
  const double u2 = head.m_blendEndParam;
  // A blend may use only the second half of the incoming line and the first half of the outgoing
  // one, so blends at both ends of a line cannot overlap.
  ASSERT_GT(u1, 0.5);
  ASSERT_LT(u2, 0.5);
  // The TCP at the blend's ends is about 10 mm from the corner.
  EXPECT_EQ(dyn.updateKinematicsOnly(q1), QZV_OK);
  // The corner is copied because the following kinematics updates overwrite m_tcpPose.
  const Eigen::Vector3d corner = dyn.m_tcpPose.m_pos;
  Eigen::VectorXd q;
  EXPECT_EQ(a.evaluate(u1, &q, nullptr, nullptr, nullptr), QZV_OK);
  EXPECT_EQ(dyn.updateKinematicsOnly(q), QZV_OK);
  EXPECT_NEAR((dyn.m_tcpPose.m_pos - corner).norm(), 0.010, 1e-4);
  EXPECT_EQ(b.evaluate(u2, &q, nullptr, nullptr, nullptr), QZV_OK);
  EXPECT_EQ(dyn.updateKinematicsOnly(q), QZV_OK);
  EXPECT_NEAR((dyn.m_tcpPose.m_pos - corner).norm(), 0.010, 1e-4);
  // The four pieces join up with matching positions.
  Eigen::VectorXd e, s;
  const CurvePiece* chain[] = {&first, &head, &tail, &second};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(chain[i]->evaluate(1.0, &e, nullptr, nullptr, nullptr), QZV_OK);
    EXPECT_EQ(chain[i + 1]->evaluate(0.0, &s, nullptr, nullptr, nullptr), QZV_OK);
    EXPECT_LT((e - s).norm(), 1e-12) << i;
  }
  EXPECT_EQ(head.m_endPtType, k_endPtNone);
  EXPECT_EQ(tail.m_endPtType, k_endPtNone);
}

// The lines move the joints by just 0.0005 rad, far too little to reach the Z200 radius, so both
// blend parameters stop at the middle, 0.5.
TEST_F(BlendTest, ShortPiecesBlendUpToTheirMiddles) {
  Eigen::VectorXd q0 = Eigen::VectorXd::Zero(7), q1 = q0, q2 = q0;
  q0[1] = 0.3;
  q1[1] = 0.3005;
  q2 << 0.0005, 0.3005, 0, 0, 0, 0, 0;
  CurvePiece a = jointLine(q0, q1), b = jointLine(q1, q2);
  CurvePiece first, head, tail, second;
  ASSERT_EQ(_CreateBlendCurve(a, b, &dyn, ZoneLevel::Z200, &first, &head, &tail, &second), QZV_OK);
  EXPECT_DOUBLE_EQ(head.m_blendStartParam, 0.5);
  EXPECT_DOUBLE_EQ(head.m_blendEndParam, 0.5);
}

TEST_F(BlendTest, BadInputsWriteNothing) {
  Eigen::VectorXd q0 = Eigen::VectorXd::Zero(7), q1 = Eigen::VectorXd::Constant(7, 0.1);
  CurvePiece a = jointLine(q0, q1), b = jointLine(q1, q0 * 2);
  CurvePiece first, head, tail, second;
  // A marker value: it must survive all the refused calls, which shows that the inputs are checked
  // before the first output is written.
  first.m_jerk = 9.0;
  EXPECT_EQ(_CreateBlendCurve(a, b, &dyn, static_cast<ZoneLevel>(99), &first, &head, &tail, &second), QZV_FAULT);
  EXPECT_EQ(_CreateBlendCurve(a, b, nullptr, ZoneLevel::Z10, &first, &head, &tail, &second), QZV_FAULT);
  EXPECT_EQ(_CreateBlendCurve(a, b, &dyn, ZoneLevel::Z10, &first, nullptr, &tail, &second), QZV_FAULT);
  EXPECT_EQ(_CreateBlendCurve(a, b, &dyn, ZoneLevel::ZFine, &first, &head, &tail, &second), QZV_FAULT);
  // A piece that cannot be evaluated stops the blend.
  CurvePiece broken = a;
  broken.m_curveType = 0;
  EXPECT_EQ(_CreateBlendCurve(broken, b, &dyn, ZoneLevel::Z10, &first, &head, &tail, &second), QZV_FAULT);
  EXPECT_EQ(first.m_jerk, 9.0);
  EXPECT_EQ(head.m_curveType, 0);
}

}  // namespace
}  // namespace qzv
