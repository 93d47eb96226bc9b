// Dither torque generator and identification excitation.
#include <gtest/gtest.h>

#include <cmath>

#include "ArmSystemID.h"
#include "CtrlTestArm.h"
#include "Dithering.h"

namespace qzv {
namespace {

// The factor depends on the speed's magnitude: full up to 0.005 rad/s, zero from 0.1 rad/s and
// falling in between. The midpoint 0.0525 gives (0.1 - 0.0525) / (0.1 - 0.005) = 0.5, for either
// sign.
TEST(Dithering, FadeFactorOfTheFirstUnfilteredSample) {
  // The first sample after set-up passes the velocity filter unchanged.
  struct Case {
    double vel, scale;
  };
  const Case cases[] = {{0.0, 1.0},    {0.004, 1.0},  {-0.004, 1.0}, {0.0525, 0.5},
                        {-0.0525, 0.5}, {0.1, 0.0},   {0.2, 0.0},    {0.005, 1.0}};
  for (const Case& c : cases) {
    // A fresh object per case keeps the velocity filter unprimed; a reused one would blend in the
    // speed of the case before.
    Dithering d;
    ASSERT_EQ(d.init(1, 0.001), QZV_OK);
    d.m_amplitude[0] = 2.0;
    d.m_frequency[0] = 250.0;  // sin(2 pi 250 t) = 1 at t = 1 ms
    d.m_time = 0.001;
    ASSERT_EQ(d.computeTorque(Eigen::VectorXd::Constant(1, c.vel)), QZV_OK);
    EXPECT_NEAR(d.m_scale, c.scale, 1e-12) << c.vel;
    // Amplitude times sine times factor: at 0.0525 rad/s this is 2.0 * 1 * 0.5 = 1.0.
    EXPECT_NEAR(d.m_torque[0], 2.0 * c.scale, 1e-12) << c.vel;
  }
}

TEST(Dithering, SineCountedFromTheLastRestart) {
  Dithering d;
  ASSERT_EQ(d.init(3, 0.001), QZV_OK);
  d.m_amplitude << 0.5, 0.0, 0.5;
  d.m_frequency << 10.0, 10.0, 0.0;
  const Eigen::VectorXd rest = Eigen::VectorXd::Zero(3);
  for (int round = 0; round < 2; ++round) {
    // The loop below does not write the time, so computeTorque has to advance it by the 1 ms
    // period after using it: call k sees 0.001 * k. The 120 calls cover 1.2 periods of 10 Hz, so
    // without this reset the second round would start 0.2 periods out of phase.
    d.m_time = 0.0;  // primitive activation
    for (int k = 0; k < 120; ++k) {
      ASSERT_EQ(d.computeTorque(rest), QZV_OK);
      EXPECT_NEAR(d.m_torque[0], 0.5 * std::sin(2.0 * M_PI * 10.0 * 0.001 * k), 1e-12) << k;
      EXPECT_EQ(d.m_torque[1], 0.0);  // zero amplitude
      EXPECT_EQ(d.m_torque[2], 0.0);  // zero frequency
    }
  }
}

TEST(Dithering, VelocityIsFilteredAfterTheFirstSample) {
  Dithering d;
  ASSERT_EQ(d.init(1, 0.001), QZV_OK);
  d.m_amplitude[0] = 1.0;
  d.m_frequency[0] = 250.0;
  d.m_time = 0.001;
  // This call primes the filter with zero speed; without it the 0.2 rad/s below would be the first
  // sample and pass straight through.
  ASSERT_EQ(d.computeTorque(Eigen::VectorXd::Zero(1)), QZV_OK);
  // A jump to 0.2 rad/s: the 1 Hz filter lets a few thousandths through, the dither stays full.
  d.m_time = 0.001;
  ASSERT_EQ(d.computeTorque(Eigen::VectorXd::Constant(1, 0.2)), QZV_OK);
  // Exact equality holds because the filtered speed is still under 0.005 rad/s, where the factor
  // is clamped at 1.
  EXPECT_EQ(d.m_scale, 1.0);
  // Held long enough, the filtered speed passes 0.1 rad/s and the dither is gone.
  for (int k = 0; k < 2000; ++k) ASSERT_EQ(d.computeTorque(Eigen::VectorXd::Constant(1, 0.2)), QZV_OK);
  EXPECT_EQ(d.m_scale, 0.0);
  EXPECT_EQ(d.m_torque[0], 0.0);
}

TEST(Dithering, RefusesMismatchedSizesAndUnsetFilters) {
  Dithering d;
  EXPECT_EQ(d.computeTorque(Eigen::VectorXd::Zero(0)), QZV_OK);  // no joints
  ASSERT_EQ(d.init(2, 0.001), QZV_OK);
  // Assigning to an Eigen vector resizes it, so the two entries made by init are gone. The sizes
  // therefore have to be compared on each call, not just at set-up.
  d.m_amplitude = Eigen::VectorXd::Ones(3);  // written by a primitive with the wrong size
  EXPECT_EQ(d.computeTorque(Eigen::VectorXd::Zero(2)), QZV_FAULT);
  EXPECT_EQ(Dithering::getMinJntVelThreshold(), 0.005);
  EXPECT_EQ(Dithering::getMaxJntVelThreshold(), 0.1);
}

TEST(ArmSystemID, InjectionTypes) {
  struct Case {
    SignalInjectionType type;
    bool replaceFirst;
    double pos0, vel0, trq0, trq1;
  };
  // Record before injection: positions 1, velocities 2, torques 3; signal (0.5, 0.25).
  const Case cases[] = {
      {SignalInjectionType::REF_JOINTPOSITION, false, 1.0, 2.0, 3.0, 3.0},
      {SignalInjectionType::REF_JOINTVELOCITY, true, 1.0, 2.0, 3.0, 3.0},
      {SignalInjectionType::CMD_JOINTPOSITION, true, 0.5, 2.0, 3.0, 3.0},
      {SignalInjectionType::CMD_JOINTVELOCITY, false, 1.0, 2.5, 3.0, 3.0},
      {SignalInjectionType::CMD_JOINTTORQUE, false, 1.0, 2.0, 3.5, 3.25},
      {SignalInjectionType::CMD_JOINTTORQUE, true, 1.0, 2.0, 0.5, 3.25},
  };
  for (const Case& c : cases) {
    ArmSystemID id;
    ASSERT_EQ(id.setSignalInjectionType(c.type), QZV_OK);
    id.m_injectionEnabled = true;
    id.m_injectionSignal = Eigen::Vector2d(0.5, 0.25);
    // The flag is per joint: joint 0 adds or replaces (3 + 0.5 = 3.5, or 0.5) while joint 1 adds,
    // 3 + 0.25 = 3.25. The two REF types leave the record untouched here.
    id.m_injectionReplace = {c.replaceFirst, false};
    QzvActuatorData act;
    act.desired_joint_positions = Eigen::VectorXd::Constant(2, 1.0);
    act.desired_joint_velocities = Eigen::VectorXd::Constant(2, 2.0);
    act.joint_torque_cmd = Eigen::VectorXd::Constant(2, 3.0);
    ASSERT_EQ(id.injectExcitationSignal(&act), QZV_OK);
    EXPECT_DOUBLE_EQ(act.desired_joint_positions[0], c.pos0);
    EXPECT_DOUBLE_EQ(act.desired_joint_velocities[0], c.vel0);
    EXPECT_DOUBLE_EQ(act.joint_torque_cmd[0], c.trq0);
    EXPECT_DOUBLE_EQ(act.joint_torque_cmd[1], c.trq1);
  }
}

TEST(ArmSystemID, UnknownTypesAreRefused) {
  ArmSystemID id;
  QzvActuatorData act;
  act.joint_torque_cmd = Eigen::VectorXd::Zero(2);
  const std::size_t mark = ctrltest::logMark();
  EXPECT_EQ(id.injectExcitationSignal(&act), QZV_FAULT);
  EXPECT_TRUE(ctrltest::logHas("invalid signal injection type", mark));
  ASSERT_EQ(id.setSignalInjectionType(SignalInjectionType::CMD_JOINTVELOCITY), QZV_OK);
  EXPECT_EQ(id.setSignalInjectionType(SignalInjectionType::UNKNOWN), QZV_FAULT);
  EXPECT_EQ(id.setSignalInjectionType(static_cast<SignalInjectionType>(6)), QZV_FAULT);
  // A refused type leaves the one set before in force.
  EXPECT_EQ(id.m_injectionType, SignalInjectionType::CMD_JOINTVELOCITY);
  // The direct write gets past the setter's check, so injection has to test the type again.
  id.m_injectionType = static_cast<SignalInjectionType>(6);  // written directly
  EXPECT_EQ(id.injectExcitationSignal(&act), QZV_FAULT);
}

}  // namespace
}  // namespace qzv
