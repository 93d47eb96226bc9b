/*
 * Checks path pieces against values worked out by hand: lines, arcs, cubics, orientation pieces
 * and joint pieces, then the transitions that round the corner between two of them. The segment
 * tests read a piece through small evaluators at a parameter u and compare the result with closed
 * forms, central differences or sums over fine steps. The transition tests build neighbouring
 * pieces, hand raw pointers to a TransitionCreater, and read both the new transition and the
 * uStart and uEnd cuts it leaves on the neighbours. Joint corners also need a robot model,
 * supplied by a small planar arm. The remaining tests follow a LineLineTransition from initialize
 * through its curvature and speed limits to its control points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ArcPosSegment.h"
#include "CubicOriSegment.h"
#include "CubicPosSegment.h"
#include "LineLineTransition.h"
#include "LinearJntSegment.h"
#include "LinearOriSegment.h"
#include "LinearPosSegment.h"
#include "QzvDynamicsBase.h"
#include "QzvLogger.h"
#include "QzvSingleton.h"
#include "SquadOriSegment.h"
#include "TransitionCreater.h"

using namespace qzv;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using Eigen::VectorXd;

namespace {

constexpr double kPi = 3.141592653589793;

// Creates the logger singleton before the first test runs, because googletest calls SetUp of
// registered environments ahead of the tests.
class LoggerEnv : public ::testing::Environment {
public:
  void SetUp() override { Singleton<QzvLogger>::instance(); }
};
// Registration happens during static initialisation, before main starts the run. The framework
// takes ownership of the object, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new LoggerEnv);

Quaterniond rotZ(double deg) { return Quaterniond(Eigen::AngleAxisd(deg * kPi / 180.0, Vector3d::UnitZ())); }
Quaterniond rotX(double deg) { return Quaterniond(Eigen::AngleAxisd(deg * kPi / 180.0, Vector3d::UnitX())); }

// The output starts as NaN so that a segment which leaves it unwritten fails the comparisons that
// follow instead of passing on a leftover value. The evaluators below follow the same pattern.
Vector3d posAt(const SegmentBase& s, double u, bool truncated = false) {
  Vector3d p = Vector3d::Constant(NAN);
  s.getPosByU(u, &p, truncated);
  return p;
}
Vector3d velAt(const SegmentBase& s, double u, bool truncated = false) {
  Vector3d v = Vector3d::Constant(NAN);
  s.getVelByU(u, &v, truncated);
  return v;
}
Vector3d accAt(const SegmentBase& s, double u, bool truncated = false) {
  Vector3d a = Vector3d::Constant(NAN);
  s.getAccByU(u, &a, truncated);
  return a;
}
// Eigen's constructor takes w first, though here the four values are alike. A NaN left in place
// turns the angular distance into NaN, which fails EXPECT_NEAR.
Quaterniond oriAt(const SegmentBase& s, double u, bool truncated = false) {
  Quaterniond q(NAN, NAN, NAN, NAN);
  s.getOriByU(u, &q, truncated);
  return q;
}
// angularDistance uses the absolute value of the relative w, so q and -q count as the same
// orientation and the result lies in [0, pi]. Sign differences between quaternions therefore need
// a check of their own, such as one on the coefficients or on the length.
double angleBetween(const Quaterniond& a, const Quaterniond& b) { return a.angularDistance(b); }

// Central differences of the position are an independent check of the analytic derivatives.
void expectDerivativesMatchPosition(const SegmentBase& s, double tol) {
  // With h = 1e-5 the truncation error is of the order of h squared, about 1e-10, and rounding
  // adds roughly 1e-16 / h = 1e-11, both far below the tolerance of 1e-6 that callers pass.
  const double h = 1e-5;
  // Samples run from 0.05 to about 0.95, so u - h and u + h stay inside [0, 1] and clamping cannot
  // distort a difference. The bound 0.96 leaves room for rounding that builds up in the repeated
  // addition of 0.1.
  for (double u = 0.05; u < 0.96; u += 0.1) {
    const Vector3d fdVel = (posAt(s, u + h) - posAt(s, u - h)) / (2 * h);
    // The acceleration is differenced from the analytic velocity, not from the position, which
    // avoids the rounding loss of a second difference. It is meaningful because the same loop ties
    // that velocity to the position.
    const Vector3d fdAcc = (velAt(s, u + h) - velAt(s, u - h)) / (2 * h);
    // The factor 1 + norm makes the tolerance relative for large derivatives and absolute near
    // zero, where a purely relative bound could not be met.
    EXPECT_LT((fdVel - velAt(s, u)).norm(), tol * (1.0 + fdVel.norm())) << "u " << u;
    EXPECT_LT((fdAcc - accAt(s, u)).norm(), tol * (1.0 + fdAcc.norm())) << "u " << u;
  }
}

TEST(LinearPosSegment, LengthsDistancesAndClamping) {
  LinearPosSegment line(Vector3d(0, 0, 0), Vector3d(1, 0, 0));
  EXPECT_EQ(line.type, 1);
  EXPECT_DOUBLE_EQ(line.length, 1.0);
  EXPECT_DOUBLE_EQ(line.truncatedLength, 1.0);
  // Head and tail may each use 0.9 of half the line: 0.9 * 0.5 * 1 = 0.45. Cuts at both ends
  // therefore cannot meet in the middle.
  EXPECT_DOUBLE_EQ(line.maxHeadLength(), 0.45);
  EXPECT_DOUBLE_EQ(line.maxTailLength(), 0.45);
  // The flag false measures from the end of the line, so a distance of 0.3 gives 1 - 0.3 = 0.7.
  EXPECT_NEAR(line.getUByDistance(0.3, false), 0.7, 1e-15);
  EXPECT_DOUBLE_EQ(line.getUByLength(2.0, false), 1.0);
  EXPECT_DOUBLE_EQ(line.getUByLength(-1.0, false), 0.0);

  line.uStart = 0.2;
  line.uEnd = 0.8;
  // Writing uStart and uEnd directly does not refresh truncatedLength, so the call has to follow
  // the change. The kept part is 0.8 - 0.2 = 0.6 of a line of length 1.
  line.computeTruncatedLength();
  EXPECT_NEAR(line.truncatedLength, 0.6, 1e-15);
  EXPECT_TRUE(posAt(line, 0.0, true).isApprox(Vector3d(0.2, 0, 0)));
  EXPECT_TRUE(posAt(line, 1.5, true).isApprox(Vector3d(0.8, 0, 0)));  // clamped to the kept range
  // The rate refers to the parameter of the whole line: it stays 1 and does not shrink to the kept
  // fraction 0.6.
  EXPECT_TRUE(velAt(line, 0.5, true).isApprox(Vector3d(1, 0, 0)));

  Vector3d p;
  double u = -1;
  // A truncated length counts from the kept start, so 0.3 lands at 0.2 + 0.3 = 0.5. The u handed
  // back is a parameter of the whole line, not of the kept range.
  line.getPosByLength(0.3, &p, &u, true);
  EXPECT_NEAR(u, 0.5, 1e-12);
  EXPECT_TRUE(p.isApprox(Vector3d(0.5, 0, 0)));
}

// Start and end coincide, so dividing a length by the line's own length would give NaN or
// infinity. Both lookups must return exactly 0 instead.
TEST(LinearPosSegment, ZeroLengthLineLooksUpItsStart) {
  LinearPosSegment line(Vector3d(1, 2, 3), Vector3d(1, 2, 3));
  EXPECT_EQ(line.getUByLength(0.5, false), 0.0);
  EXPECT_EQ(line.getUByDistance(0.5, true), 0.0);
  EXPECT_TRUE(posAt(line, 0.0).isApprox(Vector3d(1, 2, 3)));
}

// One arc through start p0, middle point p1 and end p2, with the results it must give. The normal
// carries the turning sense, so sweep stays positive in both directions.
struct ArcCase {
  Vector3d p0, p1, p2;
  Vector3d normal;
  double sweep;
  Vector3d midSample;  // point at u = 0.5
};

TEST(ArcPosSegment, CentreSweepAndNormal) {
  // The first two rows are the same half circle run both ways: the middle point alone flips the
  // normal. In the third, the middle point at 180 degrees forces the long way round to p2, 270
  // degrees instead of 90, so u = 0.5 lies at 135 degrees.
  const ArcCase cases[] = {
      {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, kPi, {0, 1, 0}},
      {{1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 0, -1}, kPi, {0, -1, 0}},
      {{1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, 1.5 * kPi, {-std::sqrt(0.5), std::sqrt(0.5), 0}},
  };
  for (const ArcCase& c : cases) {
    ArcPosSegment arc(c.p0, c.p1, c.p2);
    EXPECT_TRUE(arc.isValid());
    EXPECT_EQ(arc.type, 3);
    EXPECT_LT(arc.center.norm(), 1e-12);
    EXPECT_NEAR(arc.radius, 1.0, 1e-12);
    EXPECT_LT((arc.normal - c.normal).norm(), 1e-12);
    EXPECT_NEAR(arc.sweepAngle, c.sweep, 1e-12);
    EXPECT_NEAR(arc.length, c.sweep, 1e-12);
    EXPECT_LT((posAt(arc, 0.0) - c.p0).norm(), 1e-12);
    EXPECT_LT((posAt(arc, 1.0) - c.p2).norm(), 1e-12);
    EXPECT_LT((posAt(arc, 0.5) - c.midSample).norm(), 1e-12);
    // The arc passes through its middle point and stays on the circle.
    double closest = 1e9;
    // The longest sweep, 1.5 pi, cut into 2000 steps on a unit circle gives arcs of about 0.00236.
    // Some sample is therefore within about 0.0012 of the middle point, inside the bound of 2e-3
    // below.
    for (int i = 0; i <= 2000; ++i) {
      const Vector3d p = posAt(arc, i / 2000.0);
      EXPECT_NEAR((p - arc.center).norm(), arc.radius, 1e-12);
      closest = std::min(closest, (p - c.p1).norm());
    }
    EXPECT_LT(closest, 2e-3);
    expectDerivativesMatchPosition(arc, 1e-6);
    // The quadrature of the speed agrees with the closed-form length.
    EXPECT_NEAR(arc.computeSegLength(0.0, 1.0), arc.length, 1e-9);
  }
}

TEST(ArcPosSegment, ChordDistancesAndCutRanges) {
  ArcPosSegment arc(Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(-1, 0, 0));
  // Distances on an arc are straight chords, 2 r sin(angle / 2). On this unit half circle a chord
  // of 2 spans all 180 degrees, giving u = 1, and one of sqrt(2) spans 90 degrees, giving u = 0.5.
  EXPECT_NEAR(arc.getUByDistance(2.0, true), 1.0, 1e-12);
  EXPECT_NEAR(arc.getUByDistance(std::sqrt(2.0), false), 0.5, 1e-12);
  // The limit is 0.9 of the chord to the halfway point, sqrt(2), not 0.9 of the arc length pi / 2
  // up to it.
  EXPECT_NEAR(arc.maxHeadLength(), 0.9 * std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(arc.maxTailLength(), 0.9 * std::sqrt(2.0), 1e-12);
  // A chord longer than the diameter gives the opposite point, not NaN.
  const double u = arc.getUByDistance(3.0, true);
  // The half-angle would come from asin(3 / 2), which has no real value, so the ratio has to be
  // limited before the inverse sine.
  EXPECT_TRUE(std::isfinite(u));
  EXPECT_NEAR(u, 1.0, 1e-12);
  arc.uStart = 0.25;
  arc.uEnd = 0.75;
  arc.computeTruncatedLength();
  // Speed is constant along the arc, so keeping 0.25 to 0.75 keeps half of the length pi.
  EXPECT_NEAR(arc.truncatedLength, kPi / 2, 1e-12);
}

TEST(ArcPosSegment, CollinearOrCoincidentPointsAreRefused) {
  // In order: an ordinary straight row, an end point lying between the other two, a middle point
  // equal to the start, and three equal points. None of them defines a unique circle.
  const Vector3d pts[][3] = {
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
      {{0, 0, 0}, {3, 0, 0}, {1, 0, 0}},
      {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}},
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
  };
  for (const auto& p : pts) {
    ArcPosSegment arc(p[0], p[1], p[2]);
    // A refused arc reports itself through isValid and a zero length, yet its queries still have
    // to return finite values, so a caller that evaluates it anyway does not spread NaN.
    EXPECT_FALSE(arc.isValid());
    EXPECT_EQ(arc.length, 0.0);
    for (double u : {0.0, 0.5, 1.0}) {
      EXPECT_TRUE(posAt(arc, u).allFinite());
      EXPECT_TRUE(velAt(arc, u).allFinite());
    }
    EXPECT_TRUE(std::isfinite(arc.getUByDistance(0.1, true)));
    EXPECT_TRUE(std::isfinite(arc.getUByLength(0.1, false)));
  }
}

TEST(CubicPosSegment, StraightControlPolygon) {
  // Evenly spaced control points on a line make the cubic collapse to x = 3u, so the expected
  // parameters can be read off directly.
  CubicPosSegment c(Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(2, 0, 0), Vector3d(3, 0, 0));
  EXPECT_EQ(c.type, 2);
  EXPECT_NEAR(c.length, 3.0, 1e-12);
  // The limit is again 0.9 of the distance to the halfway point: 0.9 * 1.5 = 1.35.
  EXPECT_NEAR(c.maxHeadLength(), 1.35, 1e-12);
  EXPECT_NEAR(c.maxTailLength(), 1.35, 1e-12);
  // The exact answer is u = 1/3. The value 0.334 is the first multiple of 0.001 at which 3u
  // reaches 1, so the result is stepped, not solved. From the far end the same step count gives 1
  // - 0.334 = 0.666.
  EXPECT_NEAR(c.getUByDistance(1.0, true), 0.334, 1e-12);
  EXPECT_NEAR(c.getUByDistance(1.0, false), 0.666, 1e-12);
  // A distance of 2 from the start would need u = 2/3. The lookup covers just the half nearest the
  // chosen end and stops at its limit of 0.5.
  EXPECT_DOUBLE_EQ(c.getUByDistance(2.0, true), 0.5);  // not attained in the near half
  EXPECT_DOUBLE_EQ(c.getUByDistance(2.0, false), 0.5);
}

TEST(CubicPosSegment, DerivativesAndForwardArcLengthSearch) {
  CubicPosSegment c(Vector3d(0, 0, 0), Vector3d(0.3, 0.4, 0), Vector3d(0.8, 0.2, 0.1), Vector3d(1, 0.5, 0.3));
  expectDerivativesMatchPosition(c, 1e-6);
  EXPECT_NEAR(c.computeSegLength(0, 1), c.length, 1e-12);
  // A forward pass in 1 mm steps finds parameters whose quadrature length is the asked one.
  for (double s = 0.001; s < c.length; s += 0.001) {
    const double u = c.getUByLength(s, false);
    // ASSERT stops at the first miss, because later lookups start from the parameter this one left
    // behind and would only repeat the failure.
    ASSERT_NEAR(c.computeSegLength(0.0, u), s, 2e-6) << "s " << s;
  }
  // Asking again for the same length does not move the search; a shorter one steps back.
  const double again = c.currentU;
  // Asking for exactly lastLength makes the requested advance zero, hence the exact comparison of
  // currentU on the next line.
  c.getUByLength(c.lastLength, false);
  EXPECT_EQ(c.currentU, again);
  c.getUByLength(c.lastLength - 0.01, false);
  EXPECT_LT(c.currentU, again);
  // Lengths beyond the curve stay within [0, 1].
  const double far = c.getUByLength(10.0, false);
  EXPECT_TRUE(far >= 0.0 && far <= 1.0);
}

TEST(CubicPosSegment, StandstillAtAControlPointGivesNoNaN) {
  // With the first two control points equal, the derivative 3 (p1 - p0) is zero at u = 0. A search
  // that divides a length step by the speed there would produce infinity or NaN.
  CubicPosSegment c(Vector3d(0, 0, 0), Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(1, 1, 0));
  Vector3d p;
  double u = -1;
  c.getPosByLength(0.01, &p, &u, false);
  EXPECT_TRUE(p.allFinite());
  EXPECT_TRUE(std::isfinite(u));
}

TEST(LinearOriSegment, QuarterTurnAboutZ) {
  LinearOriSegment s(Quaterniond::Identity(), rotZ(90));
  EXPECT_EQ(s.type, 7);
  EXPECT_NEAR(s.length, kPi / 2, 1e-12);
  EXPECT_LT((s.rotationAxis - Vector3d::UnitZ()).norm(), 1e-12);
  // Interpolation about a fixed axis turns at a constant rate, so the angular velocity is axis
  // times total angle at whatever u is asked.
  EXPECT_LT((velAt(s, 0.3) - Vector3d(0, 0, kPi / 2)).norm(), 1e-12);
  // For this type the limit is plain half of the length in radians, pi / 4, without the 0.9 factor
  // used for lines and curves.
  EXPECT_NEAR(s.maxHeadLength(), kPi / 4, 1e-12);
  EXPECT_NEAR(s.maxTailLength(), kPi / 4, 1e-12);
  EXPECT_NEAR(angleBetween(oriAt(s, 0.5), rotZ(45)), 0.0, 1e-9);
  s.uStart = 0.5;
  s.computeTruncatedLength();
  EXPECT_NEAR(s.truncatedLength, kPi / 4, 1e-12);

  // The same start with the opposite sign: the motion is still a quarter turn, the length the long way.
  const Quaterniond minusI(-1, 0, 0, 0);
  LinearOriSegment t(minusI, rotZ(90));
  // The length follows the quaternion sign: the dot product is -cos(45 deg), whose arc cosine is
  // 135 degrees, and twice that is 270 degrees or 1.5 pi. The evaluated motion ignores the sign
  // and still passes 45 degrees halfway.
  EXPECT_NEAR(t.length, 1.5 * kPi, 1e-12);
  EXPECT_NEAR(angleBetween(oriAt(t, 0.5), rotZ(45)), 0.0, 1e-9);
  EXPECT_NEAR(angleBetween(oriAt(t, 1.0), rotZ(90)), 0.0, 1e-9);
}

TEST(CubicOriSegment, LengthHeadAndTailInDegrees) {
  CubicOriSegment s(Quaterniond::Identity(), Quaterniond::Identity(), rotX(60), rotX(60));
  EXPECT_EQ(s.type, 9);
  // Length is in radians, pi / 3 for a 60-degree turn. Head and tail limits are zero here because
  // the first two and the last two control orientations coincide.
  EXPECT_NEAR(s.length, kPi / 3, 1e-12);
  EXPECT_NEAR(s.maxHeadLength(), 0.0, 1e-12);
  EXPECT_NEAR(s.maxTailLength(), 0.0, 1e-12);
  // Since velAt starts from NaN, an exact zero shows that the segment wrote its output and did not
  // leave it alone.
  EXPECT_EQ(velAt(s, 0.4), Vector3d::Zero());
  CubicOriSegment t(Quaterniond::Identity(), rotX(20), rotX(40), rotX(60));
  // Head and tail limits are in degrees: 0.9 * 0.5 * 20 = 9, taken from the 20-degree turn between
  // the outer pair of control orientations. Mixing them with the length in radians would give
  // wrong ratios.
  EXPECT_NEAR(t.maxHeadLength(), 9.0, 1e-9);
  EXPECT_NEAR(t.maxTailLength(), 9.0, 1e-9);
  // Truncated evaluation addresses the kept range.
  const Quaterniond mid = oriAt(t, 0.5);
  t.uStart = 0.5;
  EXPECT_NEAR(angleBetween(oriAt(t, 0.0, true), mid), 0.0, 1e-12);
  // Control points about one axis: the curve turns monotonically from q0 to q3.
  EXPECT_NEAR(angleBetween(oriAt(t, 1.0), rotX(60)), 0.0, 1e-9);
}

TEST(SquadOriSegment, AngularRateMatchesOrientationDerivative) {
  // The control orientations mix turns about Z and X, so the rotation axis changes along the curve
  // and a rate given in the body frame would not match the world-frame one.
  const Quaterniond q0 = Quaterniond::Identity(), q3 = rotZ(80) * rotX(30);
  const Quaterniond q1 = rotZ(20) * rotX(5), q2 = rotZ(60) * rotX(25);
  SquadOriSegment s(q0, q1, q2, q3);
  EXPECT_EQ(s.type, 8);
  EXPECT_NEAR(angleBetween(oriAt(s, 0.0), q0), 0.0, 1e-9);
  EXPECT_NEAR(angleBetween(oriAt(s, 1.0), q3), 0.0, 1e-9);
  const double h = 1e-6;
  double integral = 0.0;
  const int n = 2000;
  // Adds the small angles between 2000 neighbouring samples. The sum approaches the true turned
  // angle from below, which gives a reference for length that does not use the analytic rate.
  for (int i = 0; i < n; ++i) integral += angleBetween(oriAt(s, double(i) / n), oriAt(s, double(i + 1) / n));
  EXPECT_NEAR(s.length, integral, 1e-5);
  for (double u = 0.1; u < 0.95; u += 0.2) {
    const Quaterniond a = oriAt(s, u - h), b = oriAt(s, u + h);
    // World-frame rate from the relative rotation over the step.
    const Eigen::AngleAxisd d(b * a.inverse());
    const Vector3d fd = d.axis() * d.angle() / (2 * h);
    EXPECT_LT((velAt(s, u) - fd).norm(), 1e-5 * (1 + fd.norm())) << "u " << u;
  }
}

TEST(LinearJntSegment, InterpolatesEveryJoint) {
  VectorXd a(2), b(2);
  a << 0, 0;
  b << 1, 2;
  LinearJntSegment s(a, b);
  EXPECT_EQ(s.type, 5);
  // The length of a joint piece reads 0, so it cannot be used to scale or sample a joint path.
  EXPECT_EQ(s.length, 0.0);
  // The vector starts empty, and the segment must give it one entry per joint. The size is
  // asserted first because the next lines index it.
  VectorXd q;
  s.getPosByU(0.25, &q, false);
  ASSERT_EQ(q.size(), 2);
  EXPECT_DOUBLE_EQ(q(0), 0.25);
  EXPECT_DOUBLE_EQ(q(1), 0.5);
  // Capabilities a piece lacks leave the output alone.
  Vector3d p(7, 7, 7);
  s.getPosByU(0.5, &p, false);
  EXPECT_EQ(p, Vector3d(7, 7, 7));
  EXPECT_EQ(s.maxHeadLength(), 0.0);
}

// ---- corner transitions ------------------------------------------------------

struct Corner {
  std::unique_ptr<LinearPosSegment> A, B;
  std::unique_ptr<SegmentBase> C, D;
  TransitionCreater creater;
  ~Corner() {
    delete creater.posTransition;
    delete creater.oriTransition;
  }
};

// The lines meet at (len, 0, 0) at a right angle. Both orientation pieces hold the identity, so no
// turning limits the zone and line length and zone level alone set the cuts.
void makeRightAngle(Corner* c, double len) {
  c->A = std::make_unique<LinearPosSegment>(Vector3d(0, 0, 0), Vector3d(len, 0, 0));
  c->B = std::make_unique<LinearPosSegment>(Vector3d(len, 0, 0), Vector3d(len, len, 0));
  c->C = std::make_unique<LinearOriSegment>(Quaterniond::Identity(), Quaterniond::Identity());
  c->D = std::make_unique<LinearOriSegment>(Quaterniond::Identity(), Quaterniond::Identity());
}

TEST(TransitionCreater, CartesianCornerCutPoints) {
  // sA1 and sB1 are the position cuts, sA2 and sB2 the orientation cuts, as parameters. Z10 on 1 m
  // takes 10 mm for position, giving 0.99 and 0.01, and 15 mm for orientation, giving 0.985 and
  // 0.015. On 0.5 m, Z200 wants 0.3 m for orientation but gets 0.225, and 0.225 / 0.5 = 0.45.
  struct Case {
    double len;
    ZoneLevel level;
    double sA1, sB1, sA2, sB2;
  } cases[] = {
      {1.0, ZoneLevel::Z10, 0.99, 0.01, 0.985, 0.015},
      {1.0, ZoneLevel::Z200, 0.8, 0.2, 0.7, 0.3},
      {0.5, ZoneLevel::Z200, 0.6, 0.4, 0.55, 0.45},  // orientation distance capped at L = 0.225
  };
  for (const Case& k : cases) {
    Corner c;
    makeRightAngle(&c, k.len);
    ASSERT_EQ(c.creater.initialize(c.A.get(), c.B.get(), c.C.get(), c.D.get(), k.level), QZV_OK);
    const TransitionPosSegment* p = c.creater.posTransition;
    const TransitionOriSegment* o = c.creater.oriTransition;
    EXPECT_NEAR(p->s1, k.sA1, 1e-12);
    EXPECT_NEAR(p->s2, k.sB1, 1e-12);
    EXPECT_NEAR(o->s1, k.sA2, 1e-12);
    EXPECT_NEAR(o->s2, k.sB2, 1e-12);
    // Building them cut the neighbours.
    EXPECT_NEAR(c.A->uEnd, k.sA1, 1e-12);
    EXPECT_NEAR(c.B->uStart, k.sB1, 1e-12);
    EXPECT_NEAR(c.C->uEnd, k.sA2, 1e-12);
    EXPECT_NEAR(c.D->uStart, k.sB2, 1e-12);
    EXPECT_EQ(p->type, 4);
    EXPECT_EQ(o->type, 10);
  }
}

TEST(TransitionCreater, EveryZoneLevelCutsByItsZoneLengths) {
  // Level, position and orientation zone lengths in millimetres.
  const struct {
    ZoneLevel level;
    double pos, ori;
  } zones[] = {{ZoneLevel::ZFine, 0, 0},   {ZoneLevel::Z0, 0.3, 0.3}, {ZoneLevel::Z1, 1, 1},
               {ZoneLevel::Z5, 5, 8},      {ZoneLevel::Z10, 10, 15},  {ZoneLevel::Z15, 15, 23},
               {ZoneLevel::Z20, 20, 30},   {ZoneLevel::Z30, 30, 45},  {ZoneLevel::Z40, 40, 60},
               {ZoneLevel::Z50, 50, 75},   {ZoneLevel::Z60, 60, 90},  {ZoneLevel::Z80, 80, 120},
               {ZoneLevel::Z100, 100, 150}, {ZoneLevel::Z150, 150, 225}, {ZoneLevel::Z200, 200, 300}};
  for (const auto& z : zones) {
    Corner c;
    makeRightAngle(&c, 2.0);  // L = 0.9 m: no zone is capped
    ASSERT_EQ(c.creater.initialize(c.A.get(), c.B.get(), c.C.get(), c.D.get(), z.level), QZV_OK);
    // A zone in millimetres becomes a fraction of the 2 m line: Z10 gives 0.001 * 10 / 2 = 0.005,
    // hence 0.995 and 0.005. ZFine cuts nothing, with values 1 and 0, yet still yields transition
    // objects.
    EXPECT_NEAR(c.creater.posTransition->s1, 1.0 - 0.001 * z.pos / 2.0, 1e-12) << static_cast<int>(z.level);
    EXPECT_NEAR(c.creater.posTransition->s2, 0.001 * z.pos / 2.0, 1e-12);
    EXPECT_NEAR(c.creater.oriTransition->s1, 1.0 - 0.001 * z.ori / 2.0, 1e-12);
    EXPECT_NEAR(c.creater.oriTransition->s2, 0.001 * z.ori / 2.0, 1e-12);
  }
}

TEST(TransitionCreater, TurningOrientationShrinksTheZone) {
  // Squad pieces whose head and tail sizes are 30 degrees: 0.9 * 0.5 * 66.67 deg.
  const double a = 30.0 / 0.45;
  Corner c;
  makeRightAngle(&c, 1.0);
  c.C = std::make_unique<SquadOriSegment>(Quaterniond::Identity(), rotZ(a), rotZ(2 * a), rotZ(3 * a));
  c.D = std::make_unique<SquadOriSegment>(rotZ(3 * a), rotZ(4 * a), rotZ(5 * a), rotZ(6 * a));
  ASSERT_NEAR(c.C->maxTailLength(), 30.0, 1e-9);
  ASSERT_EQ(c.creater.initialize(c.A.get(), c.B.get(), c.C.get(), c.D.get(), ZoneLevel::Z10), QZV_OK);
  // r3 = 1.5 / 30 = 0.05 does not bind the small zone.
  EXPECT_NEAR(c.creater.posTransition->s1, 0.99, 1e-12);
  Corner big;
  makeRightAngle(&big, 1.0);
  big.C = std::make_unique<SquadOriSegment>(Quaterniond::Identity(), rotZ(a), rotZ(2 * a), rotZ(3 * a));
  big.D = std::make_unique<SquadOriSegment>(rotZ(3 * a), rotZ(4 * a), rotZ(5 * a), rotZ(6 * a));
  ASSERT_EQ(big.creater.initialize(big.A.get(), big.B.get(), big.C.get(), big.D.get(), ZoneLevel::Z200), QZV_OK);
  // Z200: r3 = 30 / 30 = 1 does not bind either; with a 60-degree turn it would.
  EXPECT_NEAR(big.creater.posTransition->s1, 0.8, 1e-12);
  // A fresh corner for each run, since initialize cuts the neighbours and would otherwise start
  // from pieces already shortened.
  Corner turn;
  makeRightAngle(&turn, 1.0);
  // Tail of 160 degrees: E = 72 and r3 = 30 / 72 binds before r1 = 0.2 / 0.45.
  turn.C = std::make_unique<SquadOriSegment>(Quaterniond::Identity(), rotZ(10), rotZ(20), rotZ(180));
  // This piece turns only 10 degrees per control step, so the 160-degree tail of the piece before
  // it sets the limit.
  turn.D = std::make_unique<SquadOriSegment>(rotZ(180), rotZ(190), rotZ(200), rotZ(210));
  ASSERT_EQ(turn.creater.initialize(turn.A.get(), turn.B.get(), turn.C.get(), turn.D.get(), ZoneLevel::Z200),
            QZV_OK);
  const double E = turn.C->maxTailLength();
  ASSERT_NEAR(E, 72.0, 1e-9);
  // The position cut shrinks along with the orientation ratio: 30 / 72 = 0.4167 is below 0.2 /
  // 0.45 = 0.4444, so the cut is 0.45 * 0.4167 = 0.1875 and s1 is 0.8125 instead of 0.8.
  EXPECT_NEAR(turn.creater.posTransition->s1, 1.0 - 0.45 * 30.0 / E, 1e-12);
}

TEST(TransitionCreater, CornerRefusals) {
  Corner c;
  makeRightAngle(&c, 1.0);
  EXPECT_EQ(c.creater.initialize(nullptr, c.B.get(), c.C.get(), c.D.get(), ZoneLevel::Z10), QZV_FAULT);
  // The enum accepts a cast from an arbitrary integer, so the creater has to reject a value that
  // is no zone level before using it to look up zone sizes.
  EXPECT_EQ(c.creater.initialize(c.A.get(), c.B.get(), c.C.get(), c.D.get(), static_cast<ZoneLevel>(15)), QZV_FAULT);
  EXPECT_EQ(c.creater.posTransition, nullptr);
  EXPECT_EQ(c.A->uEnd, 1.0);  // nothing was cut
  // A line without length has no room for a cut, and turning a distance into a fraction of it
  // would divide by zero.
  LinearPosSegment empty(Vector3d(1, 0, 0), Vector3d(1, 0, 0));
  EXPECT_EQ(c.creater.initialize(&empty, c.B.get(), c.C.get(), c.D.get(), ZoneLevel::Z10), QZV_FAULT);
}

TEST(TransitionPosSegment, BlendJoinsBothNeighboursSmoothly) {
  ArcPosSegment arc(Vector3d(0, 0, 0), Vector3d(0.5, 0.2, 0), Vector3d(1, 0, 0));
  CubicPosSegment cubic(Vector3d(1, 0, 0), Vector3d(1.2, -0.3, 0.1), Vector3d(1.5, -0.4, 0.2), Vector3d(1.8, -0.2, 0.2));
  // Blends the last tenth of the arc with the first 0.15 of the cubic. While the transition runs
  // from 0 to 1, the arc parameter goes from 0.9 to 1 and the cubic's from 0 to 0.15.
  TransitionPosSegment t(&arc, &cubic, 0.9, 0.15);
  EXPECT_LT((posAt(t, 0.0) - posAt(arc, 0.9)).norm(), 1e-12);
  EXPECT_LT((posAt(t, 1.0) - posAt(cubic, 0.15)).norm(), 1e-12);
  // The velocity joins each neighbour's, scaled to the transition's parameter.
  EXPECT_LT((velAt(t, 0.0) - 0.1 * velAt(arc, 0.9)).norm(), 1e-12);
  EXPECT_LT((velAt(t, 1.0) - 0.15 * velAt(cubic, 0.15)).norm(), 1e-12);
  expectDerivativesMatchPosition(t, 1e-6);
  EXPECT_NEAR(t.length, t.computeSegLength(0, 1), 1e-12);
  EXPECT_DOUBLE_EQ(TransitionBase::weight(0.5), 0.5);
  for (double u : {0.0, 1.0}) {
    // With the weight's first and second derivatives zero at both ends, mixing adds nothing to
    // velocity or acceleration there, and each end shows just its neighbour's motion.
    EXPECT_DOUBLE_EQ(TransitionBase::weightRate(u), 0.0);
    EXPECT_DOUBLE_EQ(TransitionBase::weightAcc(u), 0.0);
  }
  // A copy keeps neighbours and cut values and changes nothing on the neighbours.
  arc.uEnd = 0.5;
  TransitionPosSegment copy(t);
  // The copy points at the same neighbours and does not own them, so they must outlive both
  // transitions.
  EXPECT_EQ(copy.seg1, &arc);
  EXPECT_EQ(copy.s1, 0.9);
  EXPECT_EQ(arc.uEnd, 0.5);
}

TEST(TransitionOriSegment, SlerpsBetweenNeighbours) {
  // The first piece turns about Z and the second about X, so the blend has to change its axis. At
  // 0.8 the first has 18 degrees left, and at 0.2 the second has turned 18 degrees.
  LinearOriSegment a(Quaterniond::Identity(), rotZ(90));
  LinearOriSegment b(rotZ(90), rotZ(90) * rotX(90));
  TransitionOriSegment t(&a, &b, 0.8, 0.2);
  EXPECT_NEAR(angleBetween(oriAt(t, 0.0), oriAt(a, 0.8)), 0.0, 1e-9);
  EXPECT_NEAR(angleBetween(oriAt(t, 1.0), oriAt(b, 0.2)), 0.0, 1e-9);
  // This type's length stays 0. The turned angle is in truncatedLength, which is filled in by the
  // call on the next line.
  EXPECT_EQ(t.length, 0.0);
  t.computeTruncatedLength();
  // At least the direct angle between the ends, and not much more for a smooth blend.
  const double direct = angleBetween(oriAt(a, 0.8), oriAt(b, 0.2));
  EXPECT_GE(t.truncatedLength, direct - 1e-9);
  EXPECT_LT(t.truncatedLength, 1.5 * direct);
  // The rate is the rotation from the first neighbour's orientation to the
  // second's at the evaluation points (a at s1 + (1 - s1) u, b at s2 u).
  const Vector3d w = velAt(t, 0.0);
  // At u = 0 the first neighbour is at 72 degrees and the second at its own start, 90 degrees, so
  // the rate has a size of 18 degrees, about 0.314 rad.
  EXPECT_NEAR(w.norm(), angleBetween(oriAt(a, 0.8), oriAt(b, 0.0)), 1e-9);
  const Eigen::AngleAxisd rel(oriAt(a, 0.8).inverse() * oriAt(b, 0.0));
  // rel holds the turn in the first orientation's own axes. Multiplying its axis by that
  // orientation brings it into the world frame, the frame in which velAt reports.
  EXPECT_LT((w - rel.angle() * (oriAt(a, 0.8) * rel.axis())).norm(), 1e-9);
}

// Planar two-link arm (links 1 m and 1 m); TCP = end of the second link.
class PlanarArm : public QzvDynamicsBase {
public:
  PlanarArm() {
    m_dofs = 2;
    m_endLinkId = 0;
    // Sized here because getTransformationMatrix reads both entries and may be called before joint
    // values are set.
    m_jntPos = VectorXd::Zero(2);
  }
  QzvSt createRobot(const QzvRobotData&) override { return QZV_OK; }
  QzvSt computeForwardKinematics() override { return QZV_OK; }
  QzvSt getJacobian(int, const Vector3d&, Eigen::MatrixXd&) const override { return QZV_OK; }
  QzvSt getTransformationMatrix(int, QzvFrame& pose) const override {
    // The second joint angle is relative to the first link, so b adds the two. For example, angles
    // 0 and pi / 2 put the tip at (1, 1, 0).
    const double a = m_jntPos(0), b = m_jntPos(0) + m_jntPos(1);
    pose.clear();
    pose.m_pos = Vector3d(std::cos(a) + std::cos(b), std::sin(a) + std::sin(b), 0);
    return QZV_OK;
  }
  // Updates the arm's stored joint state as a side effect. It uses EXPECT because ASSERT returns
  // without a value and cannot appear in a function that returns one.
  Vector3d tcp(const VectorXd& q) {
    EXPECT_EQ(updateKinematicsOnly(q), QZV_OK);
    return m_tcpPose.m_pos;
  }
};

VectorXd jv(double a, double b) {
  VectorXd q(2);
  q << a, b;
  return q;
}

TEST(TransitionCreater, JointCornerMeasuresTheZoneAtTheTcp) {
  PlanarArm arm;
  // The first piece ends exactly where the second starts. That shared joint position is the corner
  // from which the zone is measured.
  LinearJntSegment j1(jv(0, 0.5), jv(0.6, 0.9)), j2(jv(0.6, 0.9), jv(0.2, 1.5));
  TransitionCreater creater(&arm);
  ASSERT_EQ(creater.initialize(&j1, &j2, ZoneLevel::Z100), QZV_OK);
  // Takes ownership at once, because the creater keeps just a raw pointer and the next initialize
  // on it stores another.
  std::unique_ptr<TransitionJntSegment> t(creater.jntTransition);
  const Vector3d corner = arm.tcp(jv(0.6, 0.9));
  VectorXd q;
  j1.getPosByU(t->s1, &q, false);
  // Z100 means 100 mm of straight distance between the TCP and the corner, not a share of joint
  // travel. The tolerance of 0.1 mm is looser than for the line cuts, which have a closed form.
  EXPECT_NEAR((arm.tcp(q) - corner).norm(), 0.1, 1e-4);
  j2.getPosByU(t->s2, &q, false);
  EXPECT_NEAR((arm.tcp(q) - corner).norm(), 0.1, 1e-4);
  EXPECT_EQ(j1.uEnd, t->s1);
  EXPECT_EQ(j2.uStart, t->s2);
  // The blend starts on the first piece and ends on the second.
  t->getPosByU(0.0, &q, false);
  // The joint position at s1 on the first piece, written out as the weighted mean of its ends.
  EXPECT_LT((q - (t->s1 * jv(0.6, 0.9) + (1 - t->s1) * jv(0, 0.5))).norm(), 1e-12);

  // New pieces, because j1 and j2 already carry the cuts of the first corner.
  LinearJntSegment k1(jv(0, 0.5), jv(0.6, 0.9)), k2(jv(0.6, 0.9), jv(0.2, 1.5));
  ASSERT_EQ(creater.initialize(&k1, &k2, ZoneLevel::ZFine), QZV_OK);
  std::unique_ptr<TransitionJntSegment> fine(creater.jntTransition);
  EXPECT_EQ(fine->s1, 1.0);
  EXPECT_EQ(fine->s2, 0.0);

  // Without a robot model the joint zone cannot be measured at the TCP, so initialize has to
  // refuse.
  TransitionCreater noModel;
  EXPECT_EQ(noModel.initialize(&k1, &k2, ZoneLevel::Z10), QZV_FAULT);
  EXPECT_EQ(creater.initialize(&k1, &k2, static_cast<ZoneLevel>(-1)), QZV_FAULT);
}

TEST(TransitionCreater, SampledWayPoints) {
  PlanarArm arm;
  // The counts equal 5 * (1 / step - 1) + 1 for the five parts, three pieces and two transitions:
  // 5 * 9 + 1 = 46, 5 * 1 + 1 = 6 and 5 * 2 + 1 = 11. The step 1/3 also shows that a step without
  // an exact binary form loses or gains no sample.
  struct Case {
    double step;
    std::size_t count;
  } cases[] = {{0.1, 46}, {0.5, 6}, {1.0 / 3.0, 11}};
  for (const Case& k : cases) {
    LinearJntSegment a(jv(0, 0.5), jv(0.6, 0.9)), b(jv(0.6, 0.9), jv(0.2, 1.5)), c(jv(0.2, 1.5), jv(-0.4, 1.2));
    TransitionCreater creater(&arm);
    std::vector<VectorXd> pts;
    // Three pieces have two corners, so two zone levels are passed and two transitions come back.
    ASSERT_EQ(creater.computeSampledWayPts({&a, &b, &c}, {ZoneLevel::Z50, ZoneLevel::Z50}, k.step, &pts), QZV_OK);
    EXPECT_EQ(pts.size(), k.count) << "step " << k.step;
    ASSERT_EQ(creater.jntTransitions.size(), 2u);
    // Path order: starts at the first piece's start, ends at the last piece's end, no jumps.
    EXPECT_LT((pts.front() - jv(0, 0.5)).norm(), 1e-12);
    EXPECT_LT((pts.back() - jv(-0.4, 1.2)).norm(), 1e-12);
    // The first two pieces each span about 0.72 in joint space, so skipping over one of them whole
    // would break the bound of 0.7.
    for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_LT((pts[i] - pts[i - 1]).norm(), 0.7);
    // The transitions belong to the caller. They are released while the pieces they point to are
    // still in scope.
    for (TransitionJntSegment* t : creater.jntTransitions) delete t;
  }
  LinearJntSegment a(jv(0, 0.5), jv(0.6, 0.9)), b(jv(0.6, 0.9), jv(0.2, 1.5));
  TransitionCreater creater(&arm);
  // Three marker points, so a refused call that cleared or filled the list would show up in the
  // final size check.
  std::vector<VectorXd> pts(3, jv(9, 9));
  // The step is limited on both sides: 0.0005 and 0.6 are refused, while 0.5 is accepted above.
  // The following calls pass no level for the one corner and then a null output.
  EXPECT_EQ(creater.computeSampledWayPts({&a, &b}, {ZoneLevel::Z10}, 0.0005, &pts), QZV_FAULT);
  EXPECT_EQ(creater.computeSampledWayPts({&a, &b}, {ZoneLevel::Z10}, 0.6, &pts), QZV_FAULT);
  EXPECT_EQ(creater.computeSampledWayPts({&a, &b}, {}, 0.1, &pts), QZV_FAULT);
  EXPECT_EQ(creater.computeSampledWayPts({&a, &b}, {ZoneLevel::Z10}, 0.1, nullptr), QZV_FAULT);
  EXPECT_EQ(pts.size(), 3u);  // left as it was
}

// ---- line-to-line corner smoothing ---------------------------------------------

LineLineTransition rightAngleCorner() {
  LineLineTransition t;
  EXPECT_EQ(t.initialize(Vector3d(-1, 0, 0), Vector3d(0, 0, 0), Vector3d(0, 1, 0), Quaterniond::Identity(),
                         rotZ(10), rotZ(20), 2.0, 20.0, 0.005, 0.5),
            QZV_OK);
  return t;
}

TEST(LineLineTransition, RightAngleCornerNumbers) {
  LineLineTransition t = rightAngleCorner();
  // Half of the turning angle, so a right angle gives 45 degrees and a straight continuation gives
  // 0.
  EXPECT_NEAR(t.halfAngle, kPi / 4, 1e-12);
  // Twice the allowed error over the sine of the half angle: 0.01 / 0.7071 = 0.01414. The ratio
  // 0.5 then makes d1 0.00707.
  EXPECT_NEAR(t.d2, 0.01 / std::sin(kPi / 4), 1e-12);
  EXPECT_NEAR(t.d1, 0.5 * 0.01 / std::sin(kPi / 4), 1e-12);
  ASSERT_EQ(t.computeMaxCurvature(), QZV_OK);
  // With these values the formula gives 2.8284 / 0.021213 = 133.33.
  EXPECT_NEAR(t.maxCurvature, 4 * std::sin(kPi / 4) / (3 * t.d2 * 0.5), 1e-9);
  EXPECT_NEAR(t.maxCurvature, 133.33, 0.01);
  // The jerk limit decides: the cube root of 20 / 133.33^2 is 0.104, while the acceleration limit
  // would allow sqrt(2 / 133.33) = 0.122.
  EXPECT_NEAR(t.maxVel, std::cbrt(20.0 / (t.maxCurvature * t.maxCurvature)), 1e-12);
  EXPECT_NEAR(t.maxVel, 0.1040, 1e-4);
  ASSERT_EQ(t.generateCtrlPoints(), QZV_OK);
  EXPECT_NEAR(t.posCtrlPts[3].norm(), 0.005, 1e-12);  // the path passes the corner at the allowed error
  // Being the midpoint of its neighbours, the shared point gives the two curves the same tangent
  // where they meet.
  EXPECT_LT((t.posCtrlPts[3] - 0.5 * (t.posCtrlPts[2] + t.posCtrlPts[4])).norm(), 1e-15);
  for (int i : {0, 1, 2}) EXPECT_NEAR(t.posCtrlPts[i].y(), 0.0, 1e-15);  // on the incoming line
  for (int i : {4, 5, 6}) EXPECT_NEAR(t.posCtrlPts[i].x(), 0.0, 1e-15);  // on the outgoing line

  // The curves' largest curvature, measured on the Bezier curves themselves, is maxCurvature.
  CubicPosSegCtrlPoints first;
  ASSERT_EQ(t.getFirstPosCtrlPts(&first), QZV_OK);
  // The control points are dynamically sized, so their size is asserted before they are converted
  // to Vector3d for the segment.
  ASSERT_EQ(first.p0.size(), 3);
  CubicPosSegment c(first.p0, first.p1, first.p2, first.p3);
  double kMax = 0.0;
  for (int i = 0; i <= 1000; ++i) {
    const Vector3d d1 = velAt(c, i / 1000.0), d2 = accAt(c, i / 1000.0);
    // Curvature is |c' x c''| / |c'|^3, which does not depend on how the curve is parameterised
    // and so can be compared with the closed form directly.
    kMax = std::max(kMax, d1.cross(d2).norm() / std::pow(d1.norm(), 3));
  }
  EXPECT_NEAR(kMax, t.maxCurvature, 1e-6 * t.maxCurvature);
  EXPECT_NEAR(velAt(c, 0.0).normalized().dot(Vector3d::UnitX()), 1.0, 1e-12);

  // The factor divides: 0.014142 / 1.2 = 0.011785, and d1 shrinks with it so that their ratio
  // stays 0.5. A factor above 1 therefore makes the corner tighter.
  t.scaleD2(1.2);
  EXPECT_NEAR(t.d2, 0.011785, 1e-6);
  EXPECT_NEAR(t.d1, 0.005893, 1e-6);
}

TEST(LineLineTransition, OrientationControlPoints) {
  LineLineTransition t = rightAngleCorner();
  ASSERT_EQ(t.generateCtrlPoints(), QZV_OK);
  // The share of the leg covered by the smoothing, 0.0212 here. Both legs have length 1, so the
  // same fraction also serves the outgoing side.
  const double f1 = (t.d1 + t.d2) / t.inLength;
  // Starts from the corner orientation and goes back toward the previous one: 10 degrees less 2.12
  // percent of the 10-degree turn, about 9.79. The outgoing side reaches about 10.21.
  EXPECT_NEAR(angleBetween(t.oriCtrlPts[0], rotZ(10).slerp(f1, Quaterniond::Identity())), 0.0, 1e-12);
  EXPECT_NEAR(angleBetween(t.oriCtrlPts[6], rotZ(10).slerp(f1, rotZ(20))), 0.0, 1e-12);
  CubicRotSegCtrlPoints first, second;
  ASSERT_EQ(t.getFirstOriCtrlPts(&first), QZV_OK);
  ASSERT_EQ(t.getSecondOriCtrlPts(&second), QZV_OK);
  // Compared exactly, sign included, since the two curves share one control orientation and do not
  // compute it twice.
  EXPECT_EQ(first.q3.coeffs(), second.q0.coeffs());  // shared junction
  EXPECT_EQ(t.getFirstPosCtrlPts(nullptr), QZV_FAULT);
  EXPECT_EQ(t.getSecondOriCtrlPts(nullptr), QZV_FAULT);
}

TEST(LineLineTransition, CollinearAndRefusedCorners) {
  LineLineTransition t;
  // Straight on means a half angle of 0, so the divisions by its sine must be skipped. The corner
  // is accepted with zero lengths, zero curvature and 1e9 as the speed of an unlimited corner.
  ASSERT_EQ(t.initialize(Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(2, 0, 0), Quaterniond::Identity(),
                         Quaterniond::Identity(), Quaterniond::Identity(), 2, 20, 0.005, 0.5),
            QZV_OK);
  EXPECT_EQ(t.halfAngle, 0.0);
  EXPECT_EQ(t.d2, 0.0);
  ASSERT_EQ(t.computeMaxCurvature(), QZV_OK);
  EXPECT_EQ(t.maxCurvature, 0.0);
  EXPECT_EQ(t.maxVel, 1e9);
  ASSERT_EQ(t.generateCtrlPoints(), QZV_OK);
  // With both distances zero, the control points collapse onto the corner itself.
  for (const Vector3d& p : t.posCtrlPts) EXPECT_LT((p - Vector3d(1, 0, 0)).norm(), 1e-15);

  // One fault per row: an incoming leg without length, then zero acceleration, zero jerk and zero
  // allowed error.
  struct Bad {
    Vector3d prev;
    double acc, jerk, err;
  } bad[] = {{{1, 0, 0}, 2, 20, 0.005}, {{0, 0, 0}, 0, 20, 0.005}, {{0, 0, 0}, 2, 0, 0.005}, {{0, 0, 0}, 2, 20, 0}};
  for (const Bad& b : bad) {
    LineLineTransition x;
    EXPECT_EQ(x.initialize(b.prev, Vector3d(1, 0, 0), Vector3d(2, 1, 0), Quaterniond::Identity(),
                           Quaterniond::Identity(), Quaterniond::Identity(), b.acc, b.jerk, b.err, 0.5),
              QZV_FAULT);
  }
}

}  // namespace
