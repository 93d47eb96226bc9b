/*
 * Checks the path that DifferentiablePath builds from waypoints: straight segments, joined by
 * circular blends when a positive deviation is given. Positions, tangents and curvatures are
 * looked up by distance along the path, and switching points pair such a distance with a flag for
 * a discontinuity. The expected values come from hand-worked corners and from finite differences.
 * A second constructor takes limits per waypoint, which the path then hands out by distance.
 */
#include "DifferentiablePath.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qzv;

namespace {
Eigen::VectorXd v2(double x, double y) { return Eigen::Vector2d(x, y); }

std::vector<long double> switchPositions(const DifferentiablePath& p) {
  std::vector<long double> out;
  for (const auto& sp : p.getSwitchingPoints()) out.push_back(sp.first);
  return out;
}
}  // namespace

TEST(DifferentiablePath, WorkedBlendGeometry) {
  const std::vector<Eigen::VectorXd> corner = {v2(0, 0), v2(2, 0), v2(2, 2)};
  {
    DifferentiablePath p(corner, 0.5L);
    ASSERT_EQ(p.m_pathSegments.size(), 3u);
    auto* blend = dynamic_cast<CurvedPathSegment*>(p.m_pathSegments[1].get());
    ASSERT_NE(blend, nullptr);
    EXPECT_NEAR(static_cast<double>(blend->m_radius), 0.5, 1e-12);
    EXPECT_NEAR(blend->m_center[0], 1.5, 1e-12);
    EXPECT_NEAR(blend->m_center[1], 0.5, 1e-12);
    EXPECT_NEAR(static_cast<double>(blend->m_length), M_PI / 4, 1e-12);
    EXPECT_LT((blend->getPositions(blend->m_length) - v2(2, 0.5)).norm(), 1e-12);
    EXPECT_LT((p.m_pathSegments[0]->getPositions(p.m_pathSegments[0]->m_length) - v2(1.5, 0)).norm(), 1e-12);
    EXPECT_NEAR(static_cast<double>(p.getLength()), 3 + M_PI / 4, 1e-12);
    const auto sw = p.getSwitchingPoints();
    ASSERT_EQ(sw.size(), 2u);
    // Both joints are flagged because curvature jumps there, from 0 on the line to 1 / 0.5 = 2 on
    // the arc and back.
    EXPECT_TRUE(sw[0].second && sw[1].second);
    EXPECT_NEAR(static_cast<double>(sw[0].first), 1.5, 1e-12);
    EXPECT_NEAR(static_cast<double>(sw[1].first), 1.5 + M_PI / 4, 1e-12);
  }
  {
    DifferentiablePath p(corner, 10.0L);  // limited by the interval midpoints
    auto* blend = dynamic_cast<CurvedPathSegment*>(p.m_pathSegments[1].get());
    ASSERT_NE(blend, nullptr);
    // Both legs are 2 long, so the blend can reach at most 1 to either side of the corner, which
    // for a right angle gives radius 1.
    EXPECT_NEAR(static_cast<double>(blend->m_radius), 1.0, 1e-12);
    EXPECT_LT((blend->getPositions(0.0L) - v2(1, 0)).norm(), 1e-12);
    EXPECT_LT((blend->getPositions(blend->m_length) - v2(2, 1)).norm(), 1e-12);
  }
  {
    // Both blends reach the midpoint (2, 1) of the middle leg, so no straight piece is left
    // between them.
    DifferentiablePath p({v2(0, 0), v2(2, 0), v2(2, 2), v2(0, 2)}, 10.0L);
    ASSERT_EQ(p.m_pathSegments.size(), 4u);  // linear, blend, blend, linear
    EXPECT_NE(dynamic_cast<LinearPathSegment*>(p.m_pathSegments[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<CurvedPathSegment*>(p.m_pathSegments[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<CurvedPathSegment*>(p.m_pathSegments[2].get()), nullptr);
    EXPECT_NE(dynamic_cast<LinearPathSegment*>(p.m_pathSegments[3].get()), nullptr);
  }
}

TEST(DifferentiablePath, SegmentStructureAndSwitchingPoints) {
  struct Case {
    const char* name;
    std::vector<Eigen::VectorXd> pts;
    long double dev;
    std::size_t segments;
    std::vector<double> switching;
    double length;
  };
  // In the repeated point case the zero-length piece counts as a segment, yet the joints at its
  // two ends fall together at 1.0 and appear once. A negative deviation gives the same result as
  // zero.
  const Case cases[] = {
      {"two points", {v2(0, 0), v2(3, 4)}, 0.5L, 1, {}, 5.0},
      {"polyline", {v2(0, 0), v2(1, 0), v2(1, 1)}, 0.0L, 2, {1.0}, 2.0},
      {"negative deviation", {v2(0, 0), v2(1, 0), v2(1, 1)}, -1.0L, 2, {1.0}, 2.0},
      {"collinear", {v2(0, 0), v2(1, 0), v2(2, 0)}, 0.3L, 3, {1.0}, 2.0},
      {"repeated point", {v2(0, 0), v2(1, 0), v2(1, 0), v2(2, 0)}, 0.0L, 3, {1.0}, 2.0},
  };
  for (const Case& c : cases) {
    DifferentiablePath p(c.pts, c.dev);
    EXPECT_EQ(p.m_pathSegments.size(), c.segments) << c.name;
    const auto sw = switchPositions(p);
    ASSERT_EQ(sw.size(), c.switching.size()) << c.name;
    for (std::size_t i = 0; i < sw.size(); ++i) EXPECT_NEAR(static_cast<double>(sw[i]), c.switching[i], 1e-12);
    EXPECT_NEAR(static_cast<double>(p.getLength()), c.length, 1e-12) << c.name;
  }
  // A blend that turns through an axis direction has a plain switching point
  // where that tangent component is zero.
  DifferentiablePath p({v2(0, 0), v2(2, 1), v2(0, 2)}, 0.5L);
  // Here the direction goes from (2, 1) to (-2, 1), so the x component of the tangent changes sign
  // inside the blend.
  bool plain = false;
  for (const auto& sp : p.getSwitchingPoints())
    if (!sp.second) {
      plain = true;
      EXPECT_NEAR(p.getTangent(sp.first)[0], 0.0, 1e-9);
    }
  EXPECT_TRUE(plain);
}

TEST(DifferentiablePath, LookupOutsideAndEmptyPaths) {
  DifferentiablePath p({v2(0, 0), v2(2, 0), v2(2, 2)}, 0.5L);
  // Distances outside the path are held at its ends instead of being extrapolated.
  EXPECT_LT((p.getPositions(-1.0L) - v2(0, 0)).norm(), 1e-15);
  EXPECT_LT((p.getPositions(p.getLength() + 1.0L) - v2(2, 2)).norm(), 1e-15);
  bool disc = false;
  EXPECT_EQ(p.getNextSwitchingPoint(p.getLength(), disc), p.getLength());
  EXPECT_TRUE(disc);
  disc = false;
  // The blend spans 1.5 to about 2.285, so from 1.6 the next switching point is its end, at index
  // 1.
  EXPECT_EQ(p.getNextSwitchingPoint(1.6L, disc), p.getSwitchingPoints()[1].first);
  EXPECT_TRUE(disc);
  // This path was built without limits per waypoint, so the limit comes back as an empty vector.
  EXPECT_EQ(p.getMaxVelocity(1.0L).size(), 0);

  // One waypoint gives no segment: the length is 0, the segment lookup gives null and the vectors
  // have size 0, so a caller must check before indexing.
  DifferentiablePath empty(std::vector<Eigen::VectorXd>{v2(1, 1)}, 0.1L);
  EXPECT_EQ(empty.getLength(), 0.0L);
  long double s = 0.5L;
  EXPECT_EQ(empty.getPathSegment(s), nullptr);
  EXPECT_EQ(empty.getPositions(0.0L).size(), 0);
  EXPECT_EQ(empty.getTangent(0.0L).size(), 0);

  // Zero-length last segment: a zero tangent, not a division by zero.
  DifferentiablePath rep({v2(0, 0), v2(1, 0), v2(1, 0)}, 0.0L);
  const Eigen::VectorXd t = rep.getTangent(rep.getLength());
  EXPECT_TRUE(t.allFinite());
  EXPECT_EQ(t.norm(), 0.0);

  // A copy is deep.
  auto* copy = new DifferentiablePath(p);
  EXPECT_NE(copy->m_pathSegments[0].get(), p.m_pathSegments[0].get());
  delete copy;
  // The copy and its segments are gone by now; the source still has to answer, which sharing
  // segments could break.
  EXPECT_NEAR(static_cast<double>(p.getLength()), 3 + M_PI / 4, 1e-12);
}

TEST(DifferentiablePath, TangentAndCurvatureAreDerivativesOfPosition) {
  std::vector<Eigen::VectorXd> pts;
  for (int i = 0; i < 6; ++i) {
    Eigen::VectorXd w(4);
    w << std::sin(i), std::cos(1.3 * i), 0.2 * i, (i % 2) * 0.5;
    pts.push_back(w);
  }
  DifferentiablePath p(pts, 0.2L);
  const long double h = 1e-5L;
  // The margin of 0.01 keeps s - h and s + h inside the path, where the lookup is not held at an
  // end and the difference stays a true derivative.
  for (long double s = 0.01L; s < p.getLength() - 0.01L; s += 0.037L) {
    // The differences reach 1e-5 to either side. Skipping samples within 2e-5 of a flagged joint
    // keeps them from straddling a curvature jump; plain switching points need no such gap.
    bool nearJoint = false;
    for (const auto& sp : p.getSwitchingPoints())
      if (sp.second && std::fabs(static_cast<double>(sp.first - s)) < 2e-5) nearJoint = true;
    if (nearJoint) continue;
    const Eigen::VectorXd fdT = (p.getPositions(s + h) - p.getPositions(s - h)) / static_cast<double>(2 * h);
    const Eigen::VectorXd fdC = (p.getTangent(s + h) - p.getTangent(s - h)) / static_cast<double>(2 * h);
    EXPECT_LT((fdT - p.getTangent(s)).norm(), 1e-6) << static_cast<double>(s);
    // A unit tangent means that the path parameter is arc length.
    EXPECT_NEAR(p.getTangent(s).norm(), 1.0, 1e-9);
    EXPECT_LT((fdC - p.getCurvature(s)).norm(), 1e-4) << static_cast<double>(s);
  }
}

TEST(DifferentiablePath, PerWaypointLimits) {
  const std::vector<Eigen::VectorXd> pts = {v2(0, 0), v2(2, 0), v2(2, 2), v2(4, 2)};
  // Three deviations serve four points: the first belongs to corner 1 and the second to corner 2.
  DifferentiablePath p(pts, {1.0L, 2.0L, 3.0L, 4.0L}, {10.0L, 20.0L, 30.0L, 40.0L}, {0.5L, 0.0L, 0.5L});
  EXPECT_TRUE(p.m_velocityDeviationCostraint);
  // Corner 1 blended, corner 2 not (deviation 0).
  ASSERT_EQ(p.m_pathSegments.size(), 4u);
  struct Probe {
    long double s;
    double vel, acc;
  };
  // The joints lie at 1.5, about 2.285 and about 3.785. A line takes the limits of the waypoint it
  // starts from, and the blend, probed at 1.6, still takes those of waypoint 0.
  const Probe probes[] = {{0.5L, 1, 10}, {1.6L, 1, 10}, {2.5L, 2, 20}, {static_cast<long double>(3.2 + M_PI / 4), 3, 30}};
  for (const Probe& pr : probes) {
    const Eigen::VectorXd v = p.getMaxVelocity(pr.s), a = p.getMaxAcceleration(pr.s);
    ASSERT_EQ(v.size(), 2);
    EXPECT_EQ(v[0], pr.vel);
    // The limit sits in entry 0 and entry 1 is zero, so this is not a limit per axis.
    EXPECT_EQ(v[1], 0.0);
    EXPECT_EQ(a[0], pr.acc);
  }
  DifferentiablePath plain(pts, 0.5L);
  EXPECT_FALSE(plain.m_velocityDeviationCostraint);
  DifferentiablePath single({v2(0, 0)}, {1.0L}, {1.0L}, {});
  EXPECT_TRUE(single.m_velocityDeviationCostraint);
  EXPECT_EQ(single.getLength(), 0.0L);
}
