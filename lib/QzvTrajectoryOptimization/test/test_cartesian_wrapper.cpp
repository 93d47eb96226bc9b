/*
 * Drives the two Cartesian trajectory wrappers from waypoints to timed samples and checks poses,
 * velocities, wrenches and refusals. In the usual path a test calls initialize with waypoints and
 * limits, asks isTrajectoryGenerated, then samples by time up to and beyond m_duration. The moment
 * wrapper also hands out a wrench with the pose, and which wrench it gives depends on the earlier
 * samples, so the order and spacing of the calls matter there.
 */
#include "SimpleCartesianTrajectoryWrapper.h"
#include "StartupLogCapture.h"
#include "QzvAllocCounter.h"
#include "QzvMathDefs.h"

#include <gtest/gtest.h>

using namespace qzv;

namespace {
QzvFrame frame(double x, double y, double z, const Eigen::Quaterniond& q = Eigen::Quaterniond::Identity()) {
  return QzvFrame(Eigen::Vector3d(x, y, z), q.toRotationMatrix());
}
Eigen::Quaterniond aboutZ(double a) { return Eigen::Quaterniond(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ())); }
}  // namespace

TEST(CartesianWrapper, ConstantOrientationUsesLastWaypointRotation) {
  SimpleCartesianTrajectoryWrapper w;
  EXPECT_FALSE(w.isTrajectoryGenerated());
  const Eigen::Quaterniond q = aboutZ(0.4);
  ASSERT_EQ(w.initialize({frame(0, 0, 0, q), frame(0.3, 0, 0, q), frame(0.3, 0.2, 0.1, q)}, 0.05, 0.5, 1.0, 1.0, 1.0),
            QZV_OK);
  ASSERT_TRUE(w.isTrajectoryGenerated());
  EXPECT_EQ(w.m_totalRotationDistance, 0.0);
  // This has to stop the test on failure: the loop below steps by a seventh of the duration, so a
  // zero duration would never let it end.
  ASSERT_GT(w.m_duration, 0.0);
  QzvFrame pose;
  for (double t = 0; t <= w.m_duration; t += w.m_duration / 7) {
    ASSERT_EQ(w.solvePose(t, pose), QZV_OK);
    // The comparison is exact, so the rotation has to be the last waypoint's matrix bit for bit;
    // an interpolated one could differ by rounding.
    EXPECT_EQ(pose.m_rot, w.m_wayPoints.back().m_rot);
  }
  // Beyond the duration: the last pose, at rest.
  ASSERT_EQ(w.solvePose(w.m_duration + 3, pose), QZV_OK);
  EXPECT_LT((pose.m_pos - Eigen::Vector3d(0.3, 0.2, 0.1)).norm(), 1e-9);
  // The vector is passed in empty, so the size check shows that the getter sizes it to three.
  Eigen::VectorXd v;
  ASSERT_EQ(w.getTranslationVelocity(w.m_duration + 3, &v), QZV_OK);
  ASSERT_EQ(v.size(), 3);
  EXPECT_LT(v.norm(), 1e-9);
  Eigen::VectorXd a;
  ASSERT_EQ(w.getTranslationAcceleration(0.5 * w.m_duration, &a), QZV_OK);
  EXPECT_EQ(a.size(), 3);
}

TEST(CartesianWrapper, PureRotationTurnsSpherically) {
  SimpleCartesianTrajectoryWrapper w;
  const Eigen::Quaterniond q0 = Eigen::Quaterniond::Identity(), q1 = aboutZ(M_PI / 2);
  ASSERT_EQ(w.initialize({frame(0.1, 0.2, 0.3, q0), frame(0.1, 0.2, 0.3, q1)}, 0.0, 0.5, 1.0, 1.0, 1.0), QZV_OK);
  ASSERT_TRUE(w.isTrajectoryGenerated());
  // With rotational speed and acceleration limits of 1, a trapezoidal profile lasts dist / 1 + 1 /
  // 1. That form holds while dist is at least 1, so that full speed is reached.
  const double dist = _ComputeQuatDistance(q0, q1);
  EXPECT_NEAR(w.m_totalRotationDistance, dist, 1e-15);
  // Rotation coordinate of length dist at 1/s and 1/s^2.
  EXPECT_NEAR(w.m_duration, dist + 1.0, 0.005);
  QzvFrame pose;
  // An angle from AngleAxisd is not negative, so starting at -1 lets the first sample pass the
  // monotonic check.
  double lastAngle = -1;
  for (int k = 0; k <= 20; ++k) {
    const double t = w.m_duration * k / 20;
    ASSERT_EQ(w.solvePose(t, pose), QZV_OK);
    EXPECT_LT((pose.m_pos - Eigen::Vector3d(0.1, 0.2, 0.3)).norm(), 1e-12);
    const double angle = Eigen::AngleAxisd(pose.m_rot).angle();
    EXPECT_GE(angle, lastAngle - 1e-12);
    lastAngle = angle;
    // The rotation stays about z.
    EXPECT_NEAR(pose.m_rot(2, 2), 1.0, 1e-9);
  }
  EXPECT_NEAR(lastAngle, M_PI / 2, 1e-9);
  ASSERT_EQ(w.solvePose(0.0, pose), QZV_OK);  // smaller time after the search moved: same pair here
  EXPECT_NEAR(Eigen::AngleAxisd(pose.m_rot).angle(), 0.0, 1e-9);
}

TEST(CartesianWrapper, MomentWrapperHandsOutTheWrenchOfThePassedWaypoint) {
  CartesianPoseMomentWrapper w;
  std::vector<Vector6d> wr(3);
  // Each wrench is filled with its waypoint's index, so f[0] tells which waypoint a sample's
  // wrench came from.
  for (int i = 0; i < 3; ++i) wr[i] = Vector6d::Constant(i);
  ASSERT_EQ(w.initialize({frame(0, 0, 0), frame(0.2, 0, 0), frame(0.4, 0, 0)}, wr, 0.0, 0.5, 2.0, 1.0, 1.0), QZV_OK);
  ASSERT_TRUE(w.isTrajectoryGenerated());
  QzvFrame pose;
  Vector6d f;
  // A value of -1 marks a switch not yet seen. The first one records an x position, the second a
  // time.
  double switch1 = -1, switch2 = -1;
  double prevX = 0;
  for (double t = 0; t <= w.m_duration + 0.01; t += 0.001) {
    ASSERT_EQ(w.solvePose(t, pose, f), QZV_OK);
    if (f[0] == 1 && switch1 < 0) {
      switch1 = pose.m_pos.x();
      EXPECT_GE(prevX, 0.2 - 1e-9);  // the previous sample was already at or past waypoint 1
    }
    if (f[0] == 2 && switch2 < 0) switch2 = t;
    prevX = pose.m_pos.x();
  }
  EXPECT_GT(switch1, 0.2);
  // At 0.5 m/s and 1 ms a sample advances at most 0.5 mm, so a handover one sample after the
  // waypoint lands well below 0.21.
  EXPECT_LT(switch1, 0.21);
  EXPECT_GT(switch2, 0.0);
  EXPECT_EQ(f[0], 2.0);

  // Two samples at the same time: the distance does not decrease, the next wrench takes over.
  CartesianPoseMomentWrapper twice;
  ASSERT_EQ(twice.initialize({frame(0, 0, 0), frame(0.2, 0, 0), frame(0.4, 0, 0)}, wr, 0.0, 0.5, 2.0, 1.0, 1.0),
            QZV_OK);
  twice.isTrajectoryGenerated();
  // After 0.1 s at 2 m/s^2 the pose is about 0.01 m along, far from waypoint 1 at 0.2. The change
  // to wrench 1 in the second call therefore comes from the repeated time, not from the position.
  ASSERT_EQ(twice.solvePose(0.1, pose, f), QZV_OK);
  EXPECT_EQ(f[0], 0.0);
  ASSERT_EQ(twice.solvePose(0.1, pose, f), QZV_OK);
  EXPECT_EQ(f[0], 1.0);
}

TEST(CartesianWrapper, PerWaypointLimits) {
  CartesianPoseMomentWrapper w;
  std::vector<QzvFrame> wp = {frame(0, 0, 0), frame(0.2, 0, 0, aboutZ(0.3)), frame(0.2, 0.2, 0)};
  std::vector<Vector6d> wr(3, Vector6d::Zero());
  ASSERT_EQ(w.initialize(wp, wr, {0.02, 0.02}, {0.1, 0.2, 0.2}, {1.0, 1.0, 1.0}, {1, 1, 1}, {1, 1, 1}), QZV_OK);
  ASSERT_TRUE(w.isTrajectoryGenerated());
  // The orientation turns by 0.3 and back again, two equal distances, hence the factor 2. In this
  // mode the sum is scaled by 0.001.
  EXPECT_NEAR(w.m_totalRotationDistance, 0.001 * 2 * _ComputeQuatDistance(wp[0].getQuat(), wp[1].getQuat()), 1e-15);
  QzvFrame pose;
  Vector6d f;
  ASSERT_EQ(w.solvePose(w.m_duration, pose, f), QZV_OK);
  EXPECT_LT((pose.m_pos - wp[2].m_pos).norm(), 1e-9);
  // First stretch limited to 0.1 m/s.
  Eigen::VectorXd v;
  double peak = 0;
  for (double t = 0; t < w.m_duration; t += 0.005) {
    ASSERT_EQ(w.solvePose(t, pose, f), QZV_OK) << t;
    ASSERT_EQ(w.getTranslationVelocity(t, &v), QZV_OK) << t;
    // Samples with x below 0.15 lie on the first stretch, since the second runs along x = 0.2; its
    // higher limit of 0.2 m/s thus stays out of the peak.
    if (pose.m_pos.x() < 0.15) peak = std::max(peak, v.norm());
  }
  EXPECT_NEAR(peak, 0.1, 2e-3);
  LogCapture log;
  // Two wrenches against three waypoints are refused, and the log carries the text of the
  // condition that failed.
  EXPECT_EQ(w.initialize(wp, std::vector<Vector6d>(2), {0.02, 0.02}, {0.1, 0.2, 0.2}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}),
            QZV_FAULT);
  EXPECT_TRUE(log.contains("wayPoints.size() == forceTorques.size()"));
}

TEST(CartesianWrapper, RefusalsAndInvalidProfiles) {
  LogCapture log;
  CartesianPoseMomentWrapper none;
  QzvFrame pose;
  // The value 7 is a marker: finding it again after a refused call shows that the wrench output
  // was left untouched.
  Vector6d f = Vector6d::Constant(7);
  EXPECT_EQ(none.solvePose(0.0, pose, f), QZV_FAULT);
  EXPECT_EQ(none.solveForceTorque(f), QZV_FAULT);
  EXPECT_EQ(f[0], 7.0);
  // No wrenches at all: the pose is produced, the wrench refused.
  ASSERT_EQ(none.initialize({frame(0, 0, 0), frame(0.1, 0, 0)}, {}, 0.0, 0.5, 1.0, 1.0, 1.0), QZV_OK);
  none.isTrajectoryGenerated();
  EXPECT_EQ(none.solvePose(0.1, pose, f), QZV_FAULT);
  EXPECT_EQ(f[0], 7.0);
  // A single waypoint is taken, but there is no path to sample.
  SimpleCartesianTrajectoryWrapper single;
  ASSERT_EQ(single.initialize({frame(0, 0, 0)}, 0.0, 0.5, 1.0, 1.0, 1.0), QZV_OK);
  EXPECT_EQ(single.solvePose(0.0, pose), QZV_FAULT);
  // Zero acceleration limit: the profile cannot be built; reported, not generated.
  log.clear();
  SimpleCartesianTrajectoryWrapper stuck;
  EXPECT_EQ(stuck.initialize({frame(0, 0, 0), frame(0.1, 0, 0)}, 0.0, 0.5, 0.0, 1.0, 1.0), QZV_FAULT);
  EXPECT_FALSE(stuck.isTrajectoryGenerated());
  EXPECT_TRUE(log.contains("Unable to generate translation trajectory with described constraints"));
}

TEST(CartesianWrapper, SamplingAllocatesNothing) {
  CartesianPoseMomentWrapper w;
  std::vector<Vector6d> wr(3, Vector6d::Ones());
  ASSERT_EQ(w.initialize({frame(0, 0, 0), frame(0.2, 0, 0, aboutZ(0.5)), frame(0.2, 0.2, 0)}, wr, 0.02, 0.5, 1.0,
                         1.0, 1.0),
            QZV_OK);
  ASSERT_TRUE(w.isTrajectoryGenerated());
  QzvFrame pose;
  Vector6d f;
  // The vectors get their final size and one sample is taken before the counter exists, so setup
  // and first-use allocations are not counted.
  Eigen::VectorXd v(3), a(3);
  ASSERT_EQ(w.solvePose(0.0, pose, f), QZV_OK);
  // Results are gathered in a flag and checked after the count is read, which keeps the test
  // framework's own work out of the measured stretch.
  bool allOk = true;
  qzv::test::AllocCounter c;
  for (double t = 0.001; t < w.m_duration + 0.01; t += 0.001) {
    allOk &= w.solvePose(t, pose, f) == QZV_OK;
    allOk &= w.getTranslationVelocity(t, &v) == QZV_OK;
    allOk &= w.getTranslationAcceleration(t, &a) == QZV_OK;
  }
  EXPECT_EQ(c.count(), 0u);
  EXPECT_TRUE(allOk);
}
