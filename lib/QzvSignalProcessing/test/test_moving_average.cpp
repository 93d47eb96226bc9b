/*
 * Tests a sliding mean over the last N samples and its pose variant, which also has to average
 * quaternions. For poses, run first gives the new quaternion the sign that fits the poses before
 * it, then averages, then scales the quaternion part back to unit length. The window survives a
 * second init, so the tests also check means across a change of length, and one test checks that a
 * filled window needs no further heap allocation.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "StartupLogCapture.h"
#include "MovingAverage.h"
#include "QzvAllocCounter.h"

using namespace qzv;

namespace {
// Pose layout: position in 0 to 2, quaternion in 3 to 6 with w first.
Vector7d pose(double x, double qw, double qx, double qy, double qz) {
  Vector7d v;
  v << x, 0, 0, qw, qx, qy, qz;
  return v;
}
}  // namespace

TEST(MovingAverage, MeansOfFillingAndSlidingWindow) {
  MovingAverage<Vector7d> avg;
  ASSERT_EQ(avg.init(3), QZV_OK);
  // While the window fills, the divisor is the number of samples held: 1, (1 + 2) / 2, (1 + 2 + 3)
  // / 3. After that the oldest sample drops out: (2 + 3 + 4) / 3 = 3.
  const double expected[] = {1, 1.5, 2, 3, 4};
  Vector7d out;
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(avg.run(Vector7d::Constant(k + 1.0), &out), QZV_OK);
    EXPECT_NEAR(out(0), expected[k], 1e-12);
    EXPECT_EQ(avg.getLastOutput(), out);
  }
}

TEST(MovingAverage, ZeroLengthRefused) {
  LogCapture log;
  MovingAverage<Vector7d> avg;
  ASSERT_EQ(avg.init(4), QZV_OK);
  EXPECT_EQ(avg.init(0), QZV_FAULT);
  EXPECT_TRUE(log.contains("data size cannot be zero"));
  // A refused init leaves the former length in force.
  EXPECT_EQ(avg.getWindowLength(), 4u);
}

// After a shorter window length the mean is over the last N samples only.
TEST(MovingAverage, ReinitWithAnotherLengthGivesCorrectMeans) {
  struct Case { unsigned first; unsigned second; };
  const Case cases[] = {{5, 2}, {2, 5}, {4, 4}, {6, 1}};
  for (const Case& c : cases) {
    MovingAverage<Vector7d> avg;
    ASSERT_EQ(avg.init(c.first), QZV_OK);
    std::vector<double> samples;
    Vector7d out;
    for (int k = 0; k < 8; ++k) {
      samples.push_back(k * k);
      ASSERT_EQ(avg.run(Vector7d::Constant(k * k), &out), QZV_OK);
    }
    ASSERT_EQ(avg.init(c.second), QZV_OK);
    for (int k = 8; k < 14; ++k) {
      samples.push_back(k * k);
      ASSERT_EQ(avg.run(Vector7d::Constant(k * k), &out), QZV_OK);
      double sum = 0.0;
      // The window keeps what it held and fills up to the new length.
      const std::size_t held = std::min<std::size_t>(c.first, 8) + static_cast<std::size_t>(k - 7);
      // For {2, 5} at k = 8 the window holds the two old samples and the new one, so the mean is
      // (36 + 49 + 64) / 3. It reaches the full five samples at k = 10.
      const std::size_t n = std::min<std::size_t>(c.second, held);
      for (std::size_t i = samples.size() - n; i < samples.size(); ++i) sum += samples[i];
      EXPECT_NEAR(out(0), sum / n, 1e-9) << c.first << "->" << c.second << " k=" << k;
    }
  }
}

TEST(MovingAveragePose, AlignsQuaternionSigns) {
  MovingAveragePose avg;
  ASSERT_EQ(avg.init(5), QZV_OK);
  Vector7d out;
  ASSERT_EQ(avg.run(pose(1, 1, 0, 0, 0), &out), QZV_OK);
  // q and -q are the same rotation, but their plain mean would be zero. The second pose is
  // therefore turned to w = +1 before it is averaged, and the window stores the turned version.
  ASSERT_EQ(avg.run(pose(3, -1, 0, 0, 0), &out), QZV_OK);
  EXPECT_NEAR(out(0), 2.0, 1e-12);
  EXPECT_NEAR(out(3), 1.0, 1e-12);
  EXPECT_EQ(avg.getWindow().back()(3), 1.0);
}

TEST(MovingAveragePose, FirstPoseKeepsNegativeW) {
  MovingAveragePose avg;
  ASSERT_EQ(avg.init(1), QZV_OK);
  Vector7d out;
  // The first pose has nothing to be aligned with, so its sign stays and becomes the reference for
  // the next one.
  ASSERT_EQ(avg.run(pose(0, -1, 0, 0, 0), &out), QZV_OK);
  EXPECT_EQ(out(3), -1.0);
  // N = 1: every output is the sign-aligned input.
  ASSERT_EQ(avg.run(pose(0, 0.6, 0.8, 0, 0), &out), QZV_OK);
  // The window then holds w = -1, and (-0.6, -0.8) is nearer to it than (0.6, 0.8), so both
  // components are negated.
  EXPECT_NEAR(out(3), -0.6, 1e-12);
  EXPECT_NEAR(out(4), -0.8, 1e-12);
}

TEST(MovingAveragePose, EqualDistanceKeepsSign) {
  MovingAveragePose avg;
  ASSERT_EQ(avg.init(3), QZV_OK);
  // This quaternion is perpendicular to the stored (1, 0, 0, 0): s and -s are both sqrt(2) away.
  // In such a tie the sign must not change. correctQuatSign works on its argument in place.
  Vector7d s = pose(0, 0, 1, 0, 0);
  Vector7d out;
  ASSERT_EQ(avg.run(pose(0, 1, 0, 0, 0), &out), QZV_OK);
  avg.correctQuatSign(s);
  EXPECT_EQ(s(4), 1.0);
}

// The mean of unit quaternions is shorter than 1; the pose handed out has a
// unit quaternion in the direction of the mean.
TEST(MovingAveragePose, AveragedQuaternionIsNormalised) {
  MovingAveragePose avg;
  ASSERT_EQ(avg.init(2), QZV_OK);
  // cos 45° = sin 45°, so (h, 0, 0, h) is a turn of 90 degrees about z.
  const double h = std::sqrt(0.5);
  Vector7d out;
  ASSERT_EQ(avg.run(pose(0, 1, 0, 0, 0), &out), QZV_OK);
  ASSERT_EQ(avg.run(pose(0, h, 0, 0, h), &out), QZV_OK);
  const Eigen::Vector4d mean(0.5 * (1 + h), 0, 0, 0.5 * h);
  EXPECT_NEAR(mean.norm(), 0.924, 1e-3);
  const Eigen::Vector4d q = out.segment<4>(3);
  EXPECT_NEAR(q.norm(), 1.0, 1e-12);
  EXPECT_NEAR((q - mean.normalized()).norm(), 0.0, 1e-12);
  // Half-way between 0 and 90 degrees about z.
  EXPECT_NEAR(2 * std::atan2(q(3), q(0)), M_PI / 4, 1e-12);
}

TEST(MovingAveragePose, FrameInterface) {
  MovingAveragePose avg;
  ASSERT_EQ(avg.init(2), QZV_OK);
  QzvFrame a;
  QzvFrame b;
  Vector7d pa;
  pa << 0.1, 0.2, 0.3, 1, 0, 0, 0;
  Vector7d pb;
  // The halfway mean of these two quaternions has a length of only about 0.707, so this case
  // depends strongly on the scaling to unit length before the rotation matrix is built.
  pb << 0.3, 0.2, 0.1, 0, 0, 0, 1;  // 180 degrees about z
  a.setPoseVec(pa);
  b.setPoseVec(pb);
  QzvFrame out;
  ASSERT_EQ(avg.run(a, &out), QZV_OK);
  ASSERT_EQ(avg.run(b, &out), QZV_OK);
  const Vector7d v = out.getPoseVec();
  EXPECT_NEAR(v(0), 0.2, 1e-12);
  EXPECT_NEAR(v(2), 0.2, 1e-12);
  EXPECT_NEAR(v.segment<4>(3).norm(), 1.0, 1e-9);
  EXPECT_NEAR(out.m_rot.determinant(), 1.0, 1e-9);
}

TEST(MovingAveragePose, SteadyStateAllocatesNothing) {
  MovingAveragePose avg;
  ASSERT_EQ(avg.init(50), QZV_OK);
  Vector7d out;
  // 60 runs fill the window of 50 before counting begins, so allocations made while it grows are
  // not counted.
  for (int k = 0; k < 60; ++k) ASSERT_EQ(avg.run(pose(k, 1, 0, 0, 0), &out), QZV_OK);
  qzv::test::AllocCounter counter;
  // The alternating sign of w makes the sign correction part of the measured path.
  for (int k = 0; k < 200; ++k) ASSERT_EQ(avg.run(pose(k, (k % 2) ? 1 : -1, 0, 0, 0), &out), QZV_OK);
  EXPECT_EQ(counter.count(), 0u);
}
