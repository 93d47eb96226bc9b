// The simulated hole the assembly tests run against: which part touches the
// peg's tip where, and that the contact pushes the tip out of the material.
#include <gtest/gtest.h>

#include "HoleRig.h"

namespace qzv::holetest {
namespace {

TEST(HoleRig, ContactOfTheTipByWhereItIs) {
  Hole hole;  // opening of radius 6 mm at the origin, surface z = 0, 20 mm deep
  Peg peg;    // radius 4 mm: 2 mm of play
  struct Case {
    const char* what;
    Eigen::Vector3d tip;
    HoleContact::Kind kind;
    double overlap;
    Eigen::Vector3d direction;
    double bottom;
  } cases[] = {
      {"above the surface", {0.05, 0, 0.001}, HoleContact::Free, 0, {0, 0, 0}, 0},
      {"pressed on the surface", {0.05, 0, -0.0005}, HoleContact::Surface, 0.0005, {0, 0, 1}, 0},
      {"over the opening, on the rim", {0.0025, 0, -0.001}, HoleContact::Wall, 0.0005, {-1, 0, 0}, 0},
      {"on the rim, less deep than across", {0.003, 0, -0.0005}, HoleContact::Surface, 0.0005, {0, 0, 1}, 0},
      {"inside with play", {0.0015, 0.001, -0.01}, HoleContact::Free, 0, {0, 0, 0}, 0},
      {"against the wall", {0, -0.0023, -0.01}, HoleContact::Wall, 0.0003, {0, 1, 0}, 0},
      {"on the bottom", {0.001, 0, -0.0204}, HoleContact::Bottom, 0.0004, {0, 0, 1}, 0},
      {"in the corner", {0.0022, 0, -0.0204}, HoleContact::Wall, 0.0002, {-1, 0, 0}, 0.0004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HoleContact h = holeContact(hole, peg, c.tip);
    EXPECT_EQ(h.kind, c.kind);
    EXPECT_NEAR(h.overlap, c.overlap, 1e-12);
    EXPECT_TRUE(h.direction.isApprox(c.direction, 1e-12) || (c.direction.isZero() && h.direction.isZero()));
    EXPECT_NEAR(h.bottom, c.bottom, 1e-12);
  }
}

TEST(HoleRig, PlacedAheadOfTheTipAcrossThePressAxis) {
  HoleSim sim;
  const Eigen::Vector3d tip = sim.tipPosition();
  const Eigen::Matrix3d R = sim.tcp().m_rot;
  // The offset's part along the press axis is dropped: the surface stays 2 mm ahead.
  sim.placeHole(Eigen::Vector3d::UnitZ(), 0.002, R * Eigen::Vector3d(0.01, 0.0, 0.5));
  EXPECT_TRUE(sim.hole.normal.isApprox(-R.col(2), 1e-12));
  EXPECT_NEAR((tip - sim.hole.centre).dot(sim.hole.normal), 0.002, 1e-12);
  EXPECT_NEAR((sim.hole.centre - tip).dot(R.col(0)), 0.01, 1e-12);
  EXPECT_EQ(sim.last.kind, HoleContact::Free);
  // A tip 0.5 mm into the surface, at rest: 10 N back along the normal, reported in base and TCP axes.
  sim.placeHole(Eigen::Vector3d::UnitZ(), -0.0005, R * Eigen::Vector3d(0.05, 0.0, 0.0));
  EXPECT_EQ(sim.last.kind, HoleContact::Surface);
  EXPECT_TRUE(sim.obv.jnt_wrench_b.head<3>().isApprox(-10.0 * R.col(2), 1e-9));
  EXPECT_TRUE(sim.obv.ext_wrench.head<3>().isApprox(Eigen::Vector3d(0, 0, -10.0), 1e-9));
  EXPECT_TRUE(sim.obv.jnt_wrench_a.isApprox(sim.obv.jnt_wrench_b));
  // A push by hand adds to it.
  sim.hand.head<3>() = R.col(0) * 3.0;
  sim.observeHole();
  EXPECT_NEAR(sim.obv.ext_wrench[0], 3.0, 1e-9);
}

}  // namespace
}  // namespace qzv::holetest
