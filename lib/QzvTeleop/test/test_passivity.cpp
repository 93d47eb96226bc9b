/*
 * Checks the passivity layer, which keeps one energy tank per axis and limits the commanded wrench
 * by what the tank can pay for. A step books the power of the first velocity and wrench pair and
 * the received energy, passes a share on, then bounds the second pair's wrench and adds damping.
 * Tank levels persist between steps until init sets them again, so consecutive calls in a test
 * build on each other.
 */
#include <gtest/gtest.h>

#include "CPassivityLayer.h"
#include "QzvAllocCounter.h"

using namespace qzv;
using V6 = TeleopVector6d;

namespace {
// Gives the six axes identical tanks and leaves damping for the tests to switch on.
CPassivityLayerData tanks(double energy, double limit, double ratio) {
  CPassivityLayerData d;
  d.m_enable = true;
  d.m_wrenchLimit.setConstant(limit);
  d.m_initEnergy.setConstant(energy);
  d.m_energyTransferRatio.setConstant(ratio);
  return d;
}
}  // namespace

TEST(PassivityLayer, WrenchBoundFollowsTankAndSpeed) {
  struct Case {
    double tank;
    double speed;
    double expectedMax;
  };
  // The bound is tank / (0.001 speed), capped by the 5000 N limit; below a speed
  // of 0.0001 the axis counts as at rest and gets the limit.
  const Case cases[] = {{1.0, 0.5, 2000.0},    {1.0, 2.0, 500.0},       {1.0, -0.5, 2000.0}, {1.0, 0.0, 5000.0},
                        {1e-6, 0.0001, 10.0},  {1e-6, 0.00009, 5000.0}, {1.0, 0.0001, 5000.0}};
  for (const Case& c : cases) {
    CPassivityLayer layer;
    ASSERT_EQ(layer.init(tanks(c.tank, 5000.0, 0.0)), QZV_OK);
    V6 out, eout = V6::Zero();
    const V6 u = V6::Constant(c.speed);
    // The first velocity and wrench are zero, so the tank level cannot change. The huge negative
    // command makes the output show the bound itself, with its sign.
    ASSERT_EQ(layer.step(0.001, V6::Zero(), V6::Zero(), u, V6::Constant(-1e6), V6::Zero(), &out, &eout), QZV_OK);
    EXPECT_NEAR(layer.getMaxOutputWrench()[0], c.expectedMax, 1e-9) << c.tank << " " << c.speed;
    EXPECT_NEAR(out[0], -c.expectedMax, 1e-9) << c.tank << " " << c.speed;
    EXPECT_DOUBLE_EQ(layer.getTankEnergy()[0], c.tank);  // zero power, no transfer
  }
}

TEST(PassivityLayer, EnergyBalanceTransferAndDamping) {
  CPassivityLayerData d = tanks(1.0, 100.0, 0.5);
  d.m_enableDamping = true;
  d.m_dampingLevel.setConstant(2.0);
  d.m_dampingGain.setConstant(3.0);
  CPassivityLayer layer;
  ASSERT_EQ(layer.init(d), QZV_OK);
  V6 out, eout;
  // tank 1 - 0.001 * 2 * 100 + 0.4 = 1.2; half goes out: 0.6 left, 0.6 sent.
  ASSERT_EQ(layer.step(0.001, V6::Constant(2.0), V6::Constant(100.0), V6::Constant(0.01), V6::Constant(3.0),
                       V6::Constant(0.4), &out, &eout),
            QZV_OK);
  EXPECT_NEAR(eout[2], 0.6, 1e-12);
  EXPECT_NEAR(layer.getTankEnergy()[2], 0.6, 1e-12);
  // bound min(0.6 / (0.001 * 0.01), 100) = 100; damping -3 (2 - 0.6) 0.01.
  EXPECT_NEAR(out[2], 3.0 - 3.0 * 1.4 * 0.01, 1e-12);

  // A tank driven negative sends nothing, allows nothing, keeps its level and
  // leaves the damping term alone at its largest value.
  ASSERT_EQ(layer.step(0.001, V6::Constant(10.0), V6::Constant(100.0), V6::Constant(0.01), V6::Constant(3.0),
                       V6::Zero(), &out, &eout),
            QZV_OK);
  EXPECT_NEAR(layer.getTankEnergy()[0], -0.4, 1e-12);
  EXPECT_EQ(eout[0], 0.0);
  EXPECT_EQ(layer.getMaxOutputWrench()[0], 0.0);
  // The damping is added after the bound, so it acts even though the bound is 0. It counts a
  // negative tank as empty: -3 * (2 - 0) * 0.01 = -0.06.
  EXPECT_NEAR(out[0], -3.0 * 2.0 * 0.01, 1e-15);
}

TEST(PassivityLayer, SaturationAndFullTransfer) {
  CPassivityLayer layer;
  ASSERT_EQ(layer.init(tanks(1.0, 2.0, 0.0)), QZV_OK);
  V6 cmd;
  // Covers both signs at, above and below the limit of 2.
  cmd << 2.0, -2.0, -3.0, 3.0, 1.5, -1.0;
  V6 out, eout;
  ASSERT_EQ(layer.step(0.001, V6::Zero(), V6::Zero(), V6::Zero(), cmd, V6::Zero(), &out, &eout), QZV_OK);
  V6 expected;
  expected << 2.0, -2.0, -2.0, 2.0, 1.5, -1.0;
  EXPECT_EQ(out, expected);

  // A ratio of 1 empties the tank in one cycle: nothing may be applied in that cycle.
  ASSERT_EQ(layer.init(tanks(1.0, 2.0, 1.0)), QZV_OK);
  ASSERT_EQ(layer.step(0.001, V6::Zero(), V6::Zero(), V6::Zero(), cmd, V6::Zero(), &out, &eout), QZV_OK);
  // The axis is at rest, which otherwise grants the full limit; an empty tank takes precedence.
  EXPECT_TRUE(layer.getMaxOutputWrench().isZero());
  EXPECT_TRUE(out.isZero());
  EXPECT_EQ(eout, V6::Ones());
}

TEST(PassivityLayer, DisabledTanksApplyTheStaticLimitOnly) {
  CPassivityLayerData d = tanks(1.0, 2.0, 0.5);
  d.m_enable = false;
  CPassivityLayer layer;
  ASSERT_EQ(layer.init(d), QZV_OK);
  // A marker value: with the tanks disabled the step must not write the energy output, and the
  // received energy of 3 must not reach the tank.
  V6 out, eout = V6::Constant(42.0);
  ASSERT_EQ(layer.step(0.001, V6::Constant(5.0), V6::Constant(5.0), V6::Constant(5.0), V6::Constant(-7.0),
                       V6::Constant(3.0), &out, &eout),
            QZV_OK);
  EXPECT_EQ(eout, V6::Constant(42.0));
  EXPECT_EQ(out, V6::Constant(-2.0));
  EXPECT_EQ(layer.getTankEnergy(), V6::Constant(1.0));
  EXPECT_EQ(layer.getMaxOutputWrench(), V6::Constant(2.0));
}

TEST(PassivityLayer, StepAllocatesNothing) {
  CPassivityLayerData d = tanks(1.0, 50.0, 0.1);
  d.m_enableDamping = true;
  d.m_dampingLevel.setConstant(0.5);
  CPassivityLayer layer;
  ASSERT_EQ(layer.init(d), QZV_OK);
  V6 out, eout;
  ASSERT_EQ(layer.step(0.001, V6::Ones(), V6::Ones(), V6::Ones(), V6::Ones(), V6::Zero(), &out, &eout), QZV_OK);
  qzv::test::AllocCounter count;
  for (int k = 0; k < 1000; ++k) {
    // The growing wrench drains the tank below zero within about 20 cycles, so the count covers
    // both positive and negative tanks.
    ASSERT_EQ(layer.step(0.001, V6::Ones(), V6::Constant(k), V6::Ones(), V6::Ones(), V6::Zero(), &out, &eout),
              QZV_OK);
  }
  EXPECT_EQ(count.count(), 0u);
}
