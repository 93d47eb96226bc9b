// Joint LED patterns: the worked examples of the error blink, the breathing
// pulse and the external-torque brightness, the status dispatch and the
// refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "QzvAllocCounter.h"
#include "QzvLEDController.h"

namespace qzv {
namespace {

// Ready-to-run controller for n joints. led holds a pointer to data, so data is declared first and
// outlives it. out starts at -1, a value outside every pattern's range.
struct Led {
  QzvRobotData data;
  QzvLEDController led;
  QzvSensorData sensor;
  QzvObvStateData obv;
  Eigen::VectorXd out;
  explicit Led(int n = 7) {
    EXPECT_EQ(data.init(n), QZV_OK);
    EXPECT_EQ(led.init(data), QZV_OK);
    EXPECT_EQ(obv.init(0, static_cast<uint32_t>(n)), QZV_OK);
    out = Eigen::VectorXd::Constant(n, -1.0);
  }
  // Sets the status directly and goes through the dispatcher; sensor, obv and out keep what the
  // test or an earlier run left in them.
  QzvSt run(LEDStatus s) {
    led.m_ledStatus = static_cast<int32_t>(s);
    return led.computeLEDIntensity(sensor, obv, out);
  }
};

TEST(JointLed, InitSetsNormalAndNormalGlowsSteadily) {
  QzvLEDController fresh;
  EXPECT_EQ(fresh.m_ledStatus, 0);
  Led l;
  EXPECT_EQ(l.led.m_ledStatus, static_cast<int32_t>(LEDStatus::Normal));
  ASSERT_EQ(l.run(LEDStatus::Normal), QZV_OK);
  EXPECT_TRUE(l.out.isApproxToConstant(50.0));
}

TEST(JointLed, ErrorBlinksEveryHalfSecondAndHoldsInBetween) {
  Led l;
  struct Case {
    uint64_t cycle;
    double expected;  // -1: unchanged from the previous value
  };
  // Start from a value no pattern writes so that "unchanged" is visible.
  l.out.setConstant(42.0);
  // The order matters because out carries over: 501 and 999 expect the 99 written at 500, and 1001
  // expects the 10 written at 1000.
  const Case cases[] = {{0, 10.0}, {500, 99.0}, {501, 99.0}, {999, 99.0}, {1000, 10.0}, {1001, 10.0}, {1500, 99.0}};
  for (const Case& c : cases) {
    l.sensor.servo_cycle = c.cycle;
    ASSERT_EQ(l.run(LEDStatus::Error), QZV_OK);
    EXPECT_TRUE(l.out.isApproxToConstant(c.expected)) << "cycle " << c.cycle << ": " << l.out.transpose();
  }
  // Starting at cycle 501 there is no earlier edge to hold, so the vector keeps 42 instead of
  // taking on the bright level.
  l.out.setConstant(42.0);
  l.sensor.servo_cycle = 501;
  ASSERT_EQ(l.run(LEDStatus::Error), QZV_OK);
  EXPECT_TRUE(l.out.isApproxToConstant(42.0));
}

TEST(JointLed, BreathSweepsBetweenFiveAndNinety) {
  Led l;
  l.sensor.servo_cycle = 0;
  ASSERT_EQ(l.run(LEDStatus::Breath), QZV_OK);
  // sin(0) = 0, so the level is (1 - 0.3679) * 36.164 + 5 = 27.86.
  EXPECT_NEAR(l.out[0], 27.86, 0.005);
  EXPECT_TRUE(l.out.isApproxToConstant(l.out[0]));
  // Peak at a quarter period, trough at three quarters (period 1 / 0.12 s).
  l.sensor.servo_cycle = 2083;
  ASSERT_EQ(l.run(LEDStatus::Breath), QZV_OK);
  // The true peak lies at 2083.33 cycles, between two whole cycles, hence the wider tolerance than
  // at the trough, which falls on 6250.
  EXPECT_NEAR(l.out[3], 90.0, 1e-3);
  l.sensor.servo_cycle = 6250;
  ASSERT_EQ(l.run(LEDStatus::Breath), QZV_OK);
  EXPECT_NEAR(l.out[6], 5.0, 1e-6);
  double lo = 1e9, hi = -1e9;
  // 9000 cycles cover more than one full period of about 8333, so both extremes are passed.
  for (uint64_t k = 0; k < 9000; k += 7) {
    l.sensor.servo_cycle = k;
    ASSERT_EQ(l.run(LEDStatus::Breath), QZV_OK);
    lo = std::min(lo, l.out[0]);
    hi = std::max(hi, l.out[0]);
  }
  EXPECT_GE(lo, 5.0 - 1e-9);
  EXPECT_LE(hi, 90.0 + 1e-9);
}

TEST(JointLed, ExternalTorqueBrightnessPerJoint) {
  struct Case {
    int joint;  // 0-based
    double torque;
    double expected;
  };
  // A torque equal to the threshold adds nothing and stays at 10. Joint 4 at 2.5 N m would give
  // (2.5 - 1.5) * 178 + 10 = 188 and is capped at 99; joint 3 at 3.4 gives 1.4 * 178 / 7 + 10 =
  // 45.6.
  const Case cases[] = {
      {1, 2.9, 10.0}, {1, 3.0, 10.0},  {1, -4.0, 27.8}, {4, 2.5, 99.0}, {0, 2.4, 10.0},
      {0, 3.5, 27.8}, {2, 3.0, 27.8},  {3, 3.4, 45.6},  {6, -1.1, 27.8}, {5, 1.5, 10.0},
  };
  for (const Case& c : cases) {
    Led l;
    l.obv.tau_ext.setZero();
    l.obv.tau_ext[c.joint] = c.torque;
    ASSERT_EQ(l.run(LEDStatus::ExternalTorque), QZV_OK);
    EXPECT_NEAR(l.out[c.joint], c.expected, 1e-9) << "joint " << c.joint + 1 << " torque " << c.torque;
    for (int i = 0; i < 7; ++i) {
      if (i != c.joint) {
        // Zero torque is below every threshold, so the dim constant is assigned directly and an
        // exact comparison holds.
        EXPECT_EQ(l.out[i], 10.0);
      }
    }
  }
}

TEST(JointLed, SixJointRobotComputesSixEntriesAndEightJointsAreRefused) {
  Led six(6);
  six.obv.tau_ext.setConstant(100.0);
  ASSERT_EQ(six.run(LEDStatus::ExternalTorque), QZV_OK);
  EXPECT_TRUE(six.out.isApproxToConstant(99.0));

  QzvRobotData eight;
  ASSERT_EQ(eight.init(8), QZV_OK);
  QzvLEDController led;
  EXPECT_EQ(led.init(eight), QZV_FAULT);
  // init stores the status before it checks the joint count, so Normal is set even on refusal.
  EXPECT_EQ(led.m_ledStatus, static_cast<int32_t>(LEDStatus::Normal));
}

TEST(JointLed, WrongSizesAndUnknownStatusFailWithoutTouchingTheVector) {
  Led l;
  Eigen::VectorXd shortVec = Eigen::VectorXd::Constant(5, 3.0);
  l.led.m_ledStatus = static_cast<int32_t>(LEDStatus::Normal);
  // Five entries against seven joints: the size check comes before the dispatch, so even Normal
  // writes nothing.
  EXPECT_EQ(l.led.computeLEDIntensity(l.sensor, l.obv, shortVec), QZV_FAULT);
  EXPECT_TRUE(shortVec.isApproxToConstant(3.0));
  EXPECT_EQ(l.led.computeLEDExtTorque(Eigen::VectorXd::Zero(3), l.out), QZV_FAULT);
  // 0 is the status before init, and 5 and -1 lie just outside the named range 1 to 4; all three
  // reach the default branch.
  for (int bad : {0, 5, -1}) {
    l.out.setConstant(7.0);
    l.led.m_ledStatus = bad;
    EXPECT_EQ(l.led.computeLEDIntensity(l.sensor, l.obv, l.out), QZV_FAULT) << bad;
    EXPECT_TRUE(l.out.isApproxToConstant(7.0));
  }
}

TEST(JointLed, EveryPatternAllocatesNothing) {
  Led l;
  ASSERT_EQ(l.run(LEDStatus::Breath), QZV_OK);
  // Counting starts after the setup and one first run, so only the repeated cycles are measured.
  test::AllocCounter count;
  for (uint64_t k = 0; k < 2000; ++k) {
    l.sensor.servo_cycle = k;
    // Steps through status values 1 to 4, so the pattern changes on each cycle while the same
    // vector is reused.
    const LEDStatus s = static_cast<LEDStatus>(1 + k % 4);
    ASSERT_EQ(l.run(s), QZV_OK);
  }
  EXPECT_EQ(count.count(), 0u);
}

}  // namespace
}  // namespace qzv
