// Workspaces, camera intrinsics and object motion models.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "CameraIntrParams.h"
#include "CartTubeWorkSpace.h"
#include "CartWorkSpace.h"
#include "ObjMotion.h"
#include "QzvAllocCounter.h"
#include "QzvLogCapture.h"

using namespace qzv;
using Eigen::Vector3d;

namespace {
// Gives the 30 degree tool angle as kPi / 6 where the expected TCP position is worked out by hand.
constexpr double kPi = 3.14159265358979323846;
}

// The size given to init is the full edge length, centred on the pose: 0.4, 0.2, 0.2 reaches 0.2,
// 0.1 and 0.1 to each side. The face itself counts as inside, so x = 0.2 passes and 0.2001 does
// not.
TEST(CartWorkSpace, BoxTestsProjectsAndReportsSides) {
  CartWorkSpace box;
  ASSERT_EQ(box.init(QzvFrame(), Vector3d(0.4, 0.2, 0.2)), QZV_OK);
  EXPECT_TRUE(box.withinWorkspace(Vector3d(0.2, 0, 0)));
  EXPECT_FALSE(box.withinWorkspace(Vector3d(0.2001, 0, 0)));
  Vector3d out;
  // Each axis is clamped by itself, so a point outside on all three lands on a corner; one already
  // inside comes back unchanged rather than being pushed out to a face.
  ASSERT_EQ(box.projectToBoundary(Vector3d(1, 1, -1), out), QZV_OK);
  EXPECT_TRUE(out.isApprox(Vector3d(0.2, 0.1, -0.1)));
  ASSERT_EQ(box.projectToBoundary(Vector3d(0.05, -0.02, 0.01), out), QZV_OK);
  EXPECT_TRUE(out.isApprox(Vector3d(0.05, -0.02, 0.01)));
  // Starts at 9 so that the 0 expected for y must really be written, not left over.
  Eigen::Vector3i dir(9, 9, 9);
  ASSERT_EQ(box.boundaryViolationDir(Vector3d(1, 0, -1), dir), QZV_OK);
  EXPECT_EQ(dir, Eigen::Vector3i(1, 0, -1));
}

TEST(CartWorkSpace, RotatedBoxReportsInItsOwnAxes) {
  QzvFrame pose;
  pose.setUserEulerAngleZYX(90, 0, 0);
  pose.m_pos = Vector3d(1, 0, 0);
  CartWorkSpace box;
  ASSERT_EQ(box.init(pose, Vector3d(0.4, 0.2, 0.2)), QZV_OK);
  Eigen::Vector3i dir;
  // Relative to the box centre this is (0, 0.5, 0); turned back by 90 degrees about z it is (0.5,
  // 0, 0) in box axes, past the half edge of 0.2 on +x.
  ASSERT_EQ(box.boundaryViolationDir(Vector3d(1, 0.5, 0), dir), QZV_OK);  // beyond +y of the reference
  EXPECT_EQ(dir, Eigen::Vector3i(1, 0, 0));
  // An unrotated box would refuse this point, as 0.15 exceeds its half edge of 0.1 along y.
  EXPECT_TRUE(box.withinWorkspace(Vector3d(1, 0.15, 0.05)));  // box x runs along reference y
  Vector3d out;
  // Unlike the direction, the projected point is given in the reference frame: the clamped box x
  // of 0.2 becomes y = 0.2 there.
  ASSERT_EQ(box.projectToBoundary(Vector3d(1, 0.5, 0), out), QZV_OK);
  EXPECT_TRUE(out.isApprox(Vector3d(1, 0.2, 0)));
}

TEST(CartWorkSpace, RefusalsAndUseBeforeInit) {
  qzv::test::initTestLogger();
  CartWorkSpace box;
  // One negative edge refuses the whole box and leaves it uninitialized.
  EXPECT_EQ(box.init(QzvFrame(), Vector3d(0.1, -0.1, 0.1)), QZV_FAULT);
  EXPECT_FALSE(box.m_initialized);
  EXPECT_FALSE(box.withinWorkspace(Vector3d::Zero()));
  // A refused call must leave the caller's output as it was, which the 5s show.
  Eigen::Vector3i dir(5, 5, 5);
  EXPECT_EQ(box.boundaryViolationDir(Vector3d::Zero(), dir), QZV_FAULT);
  EXPECT_EQ(dir, Eigen::Vector3i(5, 5, 5));

  CartTubeWorkSpace tube;
  // The inner radius must be strictly below the outer one; equal radii leave no wall and are
  // refused.
  EXPECT_EQ(tube.init(QzvFrame(), 0.5, 0.5, 0.4, 0.0), QZV_FAULT);
  EXPECT_EQ(qzv::test::waitForEntry("tube size should not smaller than zero!").level, "error");
  EXPECT_EQ(tube.init(QzvFrame(), -0.1, 0.5, 0.4, 0.0), QZV_FAULT);
  EXPECT_EQ(tube.init(QzvFrame(), 0.1, 0.5, -0.4, 0.0), QZV_FAULT);
  EXPECT_FALSE(tube.m_initialized);
  EXPECT_FALSE(tube.withinWorkspace(Vector3d(0.3, 0, 0)));
  Vector3d tdir(5, 5, 5);
  EXPECT_EQ(tube.boundaryViolationDir(Vector3d::Zero(), tdir), QZV_FAULT);
  EXPECT_EQ(tdir, Vector3d(5, 5, 5));
}

TEST(CartTubeWorkSpace, InsideDirectionsAndProjection) {
  CartTubeWorkSpace tube;
  // Inner radius 0.3, outer radius 0.8, full height 0.4 (z from -0.2 to 0.2), and a margin of 0.05
  // within which a boundary is already reported.
  ASSERT_EQ(tube.init(QzvFrame(), 0.3, 0.8, 0.4, 0.05), QZV_OK);
  struct Case {
    Vector3d p;
    bool inside;
    Vector3d dir;
  };
  // A direction can be non-zero for a point that is inside: radius 0.78 lies within 0.05 of 0.8
  // and reports outward, while radius 0.32 with z = 0.19 is close to both the inner wall and the
  // top. On the axis no radial direction exists, so the result is zero although the point is
  // outside.
  const Case cases[] = {
      {Vector3d(0.5, 0, 0), true, Vector3d(0, 0, 0)},
      {Vector3d(0.78, 0, 0), true, Vector3d(1, 0, 0)},
      {Vector3d(0.32, 0, 0.19), true, Vector3d(-1, 0, 1)},
      {Vector3d(0, 0.5, -0.3), false, Vector3d(0, 0, -1)},
      {Vector3d(0.1, 0, 0), false, Vector3d(-1, 0, 0)},
      {Vector3d(0, 0, 0), false, Vector3d(0, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tube.withinWorkspace(c.p), c.inside) << c.p.transpose();
    Vector3d dir;
    ASSERT_EQ(tube.boundaryViolationDir(c.p, dir), QZV_OK);
    EXPECT_TRUE((dir - c.dir).norm() < 1e-12) << c.p.transpose() << " -> " << dir.transpose();
  }
  Vector3d out;
  ASSERT_EQ(tube.projectToBoundary(Vector3d(0.1, 0, 0), out), QZV_OK);
  EXPECT_TRUE(out.isApprox(Vector3d(0.3, 0, 0)));
  // A point on the axis has no nearest side of the inner wall, so it is returned as it is, with
  // QZV_OK; success alone does not mean the result is within the workspace.
  ASSERT_EQ(tube.projectToBoundary(Vector3d(0, 0, 0), out), QZV_OK);
  EXPECT_EQ(out, Vector3d(0, 0, 0));
  // Radius and height are clamped separately: 2 comes down to 0.8 and z = 1 to half the height,
  // 0.2.
  ASSERT_EQ(tube.projectToBoundary(Vector3d(0, 2, 1), out), QZV_OK);
  EXPECT_TRUE(out.isApprox(Vector3d(0, 0.8, 0.2)));
  ASSERT_EQ(tube.projectToBoundary(Vector3d(0.5, 0, 0.1), out), QZV_OK);
  EXPECT_TRUE(out.isApprox(Vector3d(0.5, 0, 0.1)));
}

TEST(Workspaces, TestsAllocateNothing) {
  CartWorkSpace box;
  CartTubeWorkSpace tube;
  ASSERT_EQ(box.init(QzvFrame(), Vector3d(0.4, 0.2, 0.2)), QZV_OK);
  ASSERT_EQ(tube.init(QzvFrame(), 0.3, 0.8, 0.4, 0.05), QZV_OK);
  Vector3d out, dir;
  Eigen::Vector3i idir;
  // Created after both init calls, so that only the loop is counted.
  qzv::test::AllocCounter c;
  for (int k = 0; k < 10; ++k) {
    // The points run from the centre outwards, so the tube sees its hole, its wall (k = 3 to 7)
    // and the space beyond radius 0.8 (k = 8 and 9).
    const Vector3d p(0.1 * k, -0.05 * k, 0.02 * k);
    box.withinWorkspace(p);
    (void)box.projectToBoundary(p, out);  // only the allocations are under test here
    (void)box.boundaryViolationDir(p, idir);  // only the allocations are under test here
    tube.withinWorkspace(p);
    (void)tube.projectToBoundary(p, out);  // only the allocations are under test here
    (void)tube.boundaryViolationDir(p, dir);  // only the allocations are under test here
  }
  EXPECT_EQ(c.count(), 0u);
}

TEST(CameraIntrParams, PyramidLevelAndText) {
  CameraIntrParams cam(500, 500, 320, 240, 640, 480, 0.001f);
  cam.k1 = 0.1f;
  // Each level halves focal lengths, principal point and frame size; the depth scale is kept and
  // the distortion is not carried over, so k1 returns to 0.
  const CameraIntrParams l1 = cam(1);
  EXPECT_EQ(l1.fx, 250.0f);
  EXPECT_EQ(l1.fy, 250.0f);
  EXPECT_EQ(l1.cx, 160.0f);
  EXPECT_EQ(l1.cy, 120.0f);
  EXPECT_EQ(l1.width, 320u);
  EXPECT_EQ(l1.height, 240u);
  EXPECT_EQ(l1.depthScale, 0.001f);
  EXPECT_EQ(l1.k1, 0.0f);
  EXPECT_EQ(cam(40).width, 0u);  // out-of-range level taken as 31
  EXPECT_EQ(CameraIntrParams().depthScale, 1.0f);
  EXPECT_EQ(cam.str(),
            "Camera Intrinsic Parameters\n-- Principal Point [cx, cy]: [320, 240]\n"
            "-- Focal Length [fx, fy]   : [500, 500]\n-- Frame [width, height]   : [640, 480]\n"
            "-- Depth Scale             : [0.001]\n-- Distortion Coefficients\n"
            "----- [k1, k2, p1, p2, k3] : [0.1, 0, 0, 0, 0]");
}

TEST(ObjMotion, PtpMovesToTheGoalAndRests) {
  ObjMotionPTP m;
  m.init(0.1, 0.0, 0.0, 0.0);
  m.m_goal.m_pos = Vector3d(0.3, 0, 0);
  const double expected[] = {0.1, 0.2, 0.3, 0.3, 0.3};
  for (double x : expected) {
    ASSERT_EQ(m.step(1.0), QZV_OK);
    EXPECT_NEAR(m.m_pose.m_pos.x(), x, 1e-12);
  }
  // Steps are not shortened to hit the goal: with 0.1 per step and a goal at 0.25 the pose goes
  // 0.1, 0.2, 0.3 and then rests there, without turning back.
  ObjMotionPTP over;
  over.init(0.1, 0.0, 0.0, 0.0);
  over.m_goal.m_pos = Vector3d(0.25, 0, 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(over.step(1.0), QZV_OK);
  EXPECT_NEAR(over.m_pose.m_pos.x(), 0.3, 1e-12);

  // Start and goal coincide here, so neither the speeds nor the noise may move the pose.
  ObjMotionPTP still;
  still.init(0.1, 0.05, 0.5, 0.0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(still.step(1.0), QZV_OK);
  EXPECT_TRUE(still.m_pose.m_pos.isZero());
  EXPECT_TRUE(still.m_pose.m_rot.isIdentity());
}

TEST(ObjMotion, PtpRotatesAtConstantSpeed) {
  ObjMotionPTP m;
  m.init(0.0, 0.0, 0.5, 0.0);
  m.m_goal.setUserEulerAngleZYX(90, 0, 0);
  // The goal is about 1.571 rad; 1.5 is still short of it, so one more full step of 0.5 ends at
  // 2.0, where the rotation rests.
  const double expected[] = {0.5, 1.0, 1.5, 2.0, 2.0};
  for (double a : expected) {
    EXPECT_EQ(m.step(1.0), QZV_OK);
    const Eigen::AngleAxisd aa(m.m_pose.m_rot);
    EXPECT_NEAR(aa.angle(), a, 1e-9);
    EXPECT_NEAR(aa.axis().z(), 1.0, 1e-9);
  }
}

TEST(ObjMotion, NoisySpeedStaysInItsBand) {
  ObjMotionPTP m;
  m.init(0.1, 0.02, 0.0, 0.0);
  // Far enough never to be reached: 200 steps of at most 0.06 cover 12.
  m.m_goal.m_pos = Vector3d(100, 0, 0);
  double prev = 0.0, lo = 1.0, hi = 0.0;
  for (int k = 0; k < 200; ++k) {
    EXPECT_EQ(m.step(0.5), QZV_OK);
    const double d = m.m_pose.m_pos.x() - prev;
    prev = m.m_pose.m_pos.x();
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  // Speed 0.1 give or take 0.02, over a time step of 0.5, gives 0.04 to 0.06 per step.
  EXPECT_GE(lo, 0.04 - 1e-12);
  EXPECT_LE(hi, 0.06 + 1e-12);
  EXPECT_GT(hi - lo, 0.005);  // the speed does vary
}

TEST(ObjMotion, TcpFollowsTheToolWithItsOffset) {
  ObjMotionTcp m;
  m.m_tcpPose.m_pos = Vector3d(1, 2, 3);
  m.m_tcpPose.setUserEulerAngleZYX(30, 0, 0);
  EXPECT_EQ(m.step(0.1), QZV_OK);
  EXPECT_TRUE(m.m_pose.m_pos.isApprox(Vector3d(1, 2, 3)));
  EXPECT_TRUE(m.m_pose.m_rot.isApprox(m.m_tcpPose.m_rot));
  // The offset is in tool axes, so the 30 degree turn spreads it over x and y. The pose is rebuilt
  // from the tool pose at each step, not added to the previous one.
  m.m_offset.m_pos = Vector3d(0.1, 0, 0);
  EXPECT_EQ(m.step(0.1), QZV_OK);
  EXPECT_TRUE(m.m_pose.m_pos.isApprox(Vector3d(1 + 0.1 * std::cos(kPi / 6), 2 + 0.1 * std::sin(kPi / 6), 3)));
}

TEST(ObjMotion, ShuttleTravelsBetweenItsEnds) {
  ObjMotionShuttle m;
  m.init(0.1, 0.0, 0.0, 0.0);
  m.m_endPose1.m_pos = Vector3d(0.2, 0, 0);
  m.m_endPose2.m_pos = Vector3d(-0.2, 0, 0);
  // The first goal is set by hand to one of the ends; after that the motion swaps it on arrival,
  // using up a step in which the pose stays put.
  m.m_goal = m.m_endPose1;
  // Out to 0.2 (two steps), an arrival step, back to -0.2 (four steps), an
  // arrival step, then towards 0.2 again.
  const double expected[] = {0.1, 0.2, 0.2, 0.1, 0.0, -0.1, -0.2, -0.2, -0.1, 0.0};
  for (double x : expected) {
    EXPECT_EQ(m.step(1.0), QZV_OK);
    EXPECT_NEAR(m.m_pose.m_pos.x(), x, 1e-9);
  }
  EXPECT_TRUE(m.m_switched);
}
