// Detections that are not finite or far outside the image or the workspace are
// refused by every law before they reach its filter, and a law whose command
// comes out non-finite or beyond its limits fails with a zero command instead
// of answering QZV_OK.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LineIBVS.h"
#include "PBVSEIH.h"
#include "PointIBVS.h"
#include "RuntimeTestEnv.h"
#include "SimCamera.h"
#include "VisualServoPartitionedIBVS.h"
#include "VisualTrack.h"
#include "VsLawParams.h"
#include "VsLawTestUtil.h"

namespace qzv {
namespace {

// NaN compares false with every number, so a check written as "refuse when value > limit" lets it
// through, while infinity does trip such a check. Both are needed to show that a refusal tests for
// finite values as well as for range.
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_inf = std::numeric_limits<double>::infinity();

// With the focal length of 600 pixels and the centre at (320, 240), 0.05 m at 0.5 m depth is 60
// pixels, so the unmoved camera sees the corners at u = 260 or 380 and v = 180 or 300, well inside
// the image.
const std::vector<Eigen::Vector3d> k_square = {
    {-0.05, -0.05, 0.5}, {0.05, -0.05, 0.5}, {0.05, 0.05, 0.5}, {-0.05, 0.05, 0.5}};

// Key points that no camera of 640 x 480 pixels reports.
const Eigen::Vector2d k_badPixels[] = {{k_nan, 200.0}, {300.0, k_inf}, {-k_inf, 0.0}, {1e34, 200.0},
                                       {300.0, -1e34}, {3 * 640.0, 200.0}};

// Returns void because ASSERT_EQ needs that. A failed ASSERT leaves just this helper, and the
// calling test runs on. The limits are parameters so that a test can pass one that is unusable.
void preparePoint(PointIBVS& law, double maxLin = 0.2, double maxAng = 0.5) {
  ASSERT_EQ(law.init(Vector6d::Ones(), maxLin, maxAng), QZV_OK);
  law.m_camIntr = test::testIntrinsics();
  law.m_isCamIntrSet = true;
  law.m_motionAxis = Vector6i::Ones();
  law.m_reachTol = 1.0;
  law.m_kfMeasNoise = 1.0;
  // The goal is the view from the default camera pose, so a detection from offGoal() has an error
  // to correct and calls for a command that is not zero.
  ASSERT_EQ(law.setTarget(vstest::pixelsOf(test::SimCamera{}, k_square), 0.5), QZV_OK);
}

// The camera moved a little off the goal view.
test::SimCamera offGoal() {
  test::SimCamera cam;
  cam.pose = test::cameraPose({0.02, -0.01, 0.03}, {0.02, 0.01, 0.1});
  return cam;
}

// Each bad pixel meets a fresh law, so nothing accepted in an earlier round can hide a missing
// check. One bad corner among three good ones must sink the whole detection.
TEST(HostileDetections, PointLawRefusesKeyPointsOutsideTheImageBeforeItsFilter) {
  for (const Eigen::Vector2d& bad : k_badPixels) {
    SCOPED_TRACE(::testing::Message() << bad.transpose());
    PointIBVS law;
    preparePoint(law);
    auto px = vstest::pixelsOf(offGoal(), k_square);
    px[1] = bad;
    // Emptied right before the call, so that a message found afterwards can come just from this
    // detection.
    test::clearLog();
    EXPECT_EQ(law.detectUpdate(vstest::keyPointDetection(px)), QZV_FAULT);
    EXPECT_TRUE(test::logContains("is not finite or lies beyond the 640x480 image"));
    // A filter that is still uninitialised shows that the check ran before the first measurement
    // was handed over; one NaN inside the filter would stay in its state.
    EXPECT_FALSE(law.m_kf.isInit());
    // Starts as ones, so the zero below proves that the law wrote the output.
    Vector6d vc = Vector6d::Ones();
    EXPECT_EQ(law.computeTargetVel(vc), QZV_OK);  // no detection taken: no command
    EXPECT_TRUE(vc.isZero());
  }
  // Just outside the image is a detection (an object entering the view).
  PointIBVS law;
  preparePoint(law);
  auto px = vstest::pixelsOf(offGoal(), k_square);
  // This is 20 pixels left of the image and 10 below its last row, and is accepted, while u = 1920
  // in k_badPixels is refused. The permitted margin therefore lies between these.
  px[1] = Eigen::Vector2d(-20.0, 490.0);
  EXPECT_EQ(law.detectUpdate(vstest::keyPointDetection(px)), QZV_OK);
}

TEST(HostileDetections, PointLawFailsWhenItsCommandIsNotFiniteOrUnbounded) {
  {  // A depth estimate gone bad.
    PointIBVS law;
    preparePoint(law);
    ASSERT_EQ(law.detectUpdate(vstest::keyPointDetection(vstest::pixelsOf(offGoal(), k_square))), QZV_OK);
    // Written after the detection was accepted, so no input check can catch it. What is left to
    // stop the NaN is the check on the finished command.
    law.m_estDepth(0) = k_nan;
    Vector6d vc;
    test::clearLog();
    EXPECT_EQ(law.computeTargetVel(vc), QZV_FAULT);
    EXPECT_TRUE(vc.isZero());
    EXPECT_TRUE(test::logContains("PointIBVS computed a command"));
  }
  for (const double limit : {k_nan, -1.0}) {  // a speed limit that holds nothing
    PointIBVS law;
    // preparePoint asserts that init returns QZV_OK, so these limits get past the set-up and the
    // refusal has to come from computeTargetVel.
    preparePoint(law, limit, 0.5);
    ASSERT_EQ(law.detectUpdate(vstest::keyPointDetection(vstest::pixelsOf(offGoal(), k_square))), QZV_OK);
    Vector6d vc;
    EXPECT_EQ(law.computeTargetVel(vc), QZV_FAULT) << limit;
    EXPECT_TRUE(vc.isZero());
  }
}

// This law gets its limits through its fields, not through an init call. The intrinsics and their
// flag must be in place before setTarget, which fails without a camera model.
void preparePartitioned(VisualServoPartitionedIBVS& law, double maxLin = 0.2, double maxAng = 0.5) {
  law.reset();
  law.m_maxLinVel = maxLin;
  law.m_maxAngVel = maxAng;
  law.m_camIntr = test::testIntrinsics();
  law.m_isCamIntrSet = true;
  ASSERT_EQ(law.setDefaultDepth(0.5), QZV_OK);
  Eigen::VectorXd goal(8);
  const auto px = vstest::pixelsOf(test::SimCamera{}, k_square);
  // The goal is one flat vector u0, v0, u1, v1 and so on, so point 3 fills entries 6 and 7.
  for (int i = 0; i < 4; ++i) goal.segment<2>(2 * i) = px[static_cast<size_t>(i)];
  ASSERT_EQ(law.setTarget(goal, 1.0), QZV_OK);
}

// A refusal must leave the desired pose where the last good detection put it. Each case spoils
// either the pixel or the position and keeps the other good, so one check cannot cover for the
// other.
TEST(HostileDetections, PartitionedLawRefusesPointsAndDepthsAndHoldsItsDesiredPose) {
  const QzvFrame start = test::cameraPose({0.1, 0.2, 0.3}, {0.1, 0.0, 0.0});
  struct Case {
    const char* name;
    Eigen::Vector2d px;
    Eigen::Vector3d pos;
  };
  std::vector<Case> cases;
  for (const Eigen::Vector2d& bad : k_badPixels) cases.push_back({"pixel", bad, {0.0, 0.0, 0.5}});
  cases.push_back({"NaN depth", {300, 200}, {0.0, 0.0, k_nan}});
  cases.push_back({"infinite depth", {300, 200}, {0.0, 0.0, k_inf}});
  cases.push_back({"depth of 1e300 m", {300, 200}, {0.0, 0.0, 1e300}});
  // The depth of 0.3 is fine here, so the refusal has to come from x and y.
  cases.push_back({"position of 1e300 m", {300, 200}, {1e300, -1e300, 0.3}});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " " << c.px.transpose() << " " << c.pos.transpose());
    VisualServoPartitionedIBVS law;
    preparePartitioned(law);
    QzvFrame out;
    // A first, good detection sets the desired pose.
    ASSERT_EQ(law.computeDesiredMotion(offGoal().detect(k_square, 1.0), start, Vector6d::Zero(), 0.0, &out), QZV_OK);
    const QzvFrame held = out;
    // The time 2.0 is newer than the first detection's 1.0, so this counts as a new measurement
    // and not as a repeat of the old one.
    QzvObjState det = offGoal().detect(k_square, 2.0);
    det.m_objMetaData[0].m_kpts[2] = c.px;
    det.m_objMetaData[0].m_kptsPos[2] = c.pos;
    EXPECT_EQ(law.computeDesiredMotion(det, start, Vector6d::Zero(), 0.0, &out), QZV_FAULT);
    // Exact comparison on purpose: the refused call may not shift the pose even by a rounding
    // error.
    EXPECT_TRUE(out.m_pos == held.m_pos && out.m_rot == held.m_rot);
  }
  // A detection time that is not finite.
  VisualServoPartitionedIBVS law;
  preparePartitioned(law);
  QzvFrame out;
  // This is the first call on a fresh law, with good points, so the time alone is the reason for
  // the refusal.
  EXPECT_EQ(law.computeDesiredMotion(offGoal().detect(k_square, k_nan), start, Vector6d::Zero(), 0.0, &out),
            QZV_FAULT);
  // Depths and goal points from the plan are held to the workspace and the image as well.
  for (const double depth : {k_nan, k_inf, 1e300, -0.5}) EXPECT_EQ(law.setDefaultDepth(depth), QZV_FAULT) << depth;
  Eigen::VectorXd goal = Eigen::VectorXd::Constant(8, 100.0);
  // Entry 3 is the v coordinate of the second goal point. The value 1e34 further down is finite,
  // so it needs the image bound and not just a test for NaN.
  goal(3) = k_nan;
  EXPECT_EQ(law.setTarget(goal, 1.0), QZV_FAULT);
  goal(3) = 1e34;
  EXPECT_EQ(law.setTarget(goal, 1.0), QZV_FAULT);
}

TEST(HostileDetections, PartitionedLawFailsOnAnUnboundedTwist) {
  // A linear limit that is not a number used to leave the linear part unscaled.
  VisualServoPartitionedIBVS law;
  preparePartitioned(law, k_nan, 0.5);
  QzvFrame out;
  const QzvFrame start = test::cameraPose({0.1, 0.2, 0.3}, {0.1, 0.0, 0.0});
  test::clearLog();
  EXPECT_EQ(law.computeDesiredMotion(offGoal().detect(k_square, 1.0), start, Vector6d::Zero(), 0.0, &out),
            QZV_FAULT);
  EXPECT_TRUE(test::logContains("VisualServoPartitionedIBVS computed a command"));
  // The call failed, yet the caller still holds this frame, so the NaN may not have reached its
  // position.
  EXPECT_TRUE(out.m_pos.allFinite());
  // A zero angular limit stops the whole twist rather than letting the linear part through unscaled.
  VisualServoPartitionedIBVS locked;
  preparePartitioned(locked, 0.2, 0.0);
  // Unlike NaN, a limit of zero is a valid one: the call succeeds and the pose stays at start.
  ASSERT_EQ(locked.computeDesiredMotion(offGoal().detect(k_square, 1.0), start, Vector6d::Zero(), 0.0, &out), QZV_OK);
  EXPECT_TRUE(out.m_pos.isApprox(start.m_pos, 1e-15));
}

void prepareTrack(VisualTrack& law) {
  ASSERT_EQ(law.init(Vector6d::Constant(2.0), 0.5, 1.0), QZV_OK);
  law.m_trackTolLevel = 1;
  vstest::setTrackingParams(law);
}

// The law first takes four good poses, so its filter is running when the bad one arrives. The five
// bad frames differ from the good pose in just the rotation or just the position.
TEST(HostileDetections, TrackingLawRefusesPosesOutsideTheWorkspaceBeforeItsFilter) {
  const QzvFrame obj = test::cameraPose({0.3, -0.1, 0.2}, {0.1, 0.2, 0.3});
  QzvFrame nanRot = obj;
  nanRot.m_rot(1, 2) = k_nan;
  QzvFrame farAway = obj;
  farAway.m_pos = Eigen::Vector3d(1e300, -1e300, 0.3);
  QzvFrame nanPos = obj;
  nanPos.m_pos.y() = k_nan;
  QzvFrame infPos = obj;
  infPos.m_pos.z() = -k_inf;
  QzvFrame beyond = obj;
  // An ordinary number, unlike 1e300, so this case pins the workspace bound: 11 m must already lie
  // outside.
  beyond.m_pos.x() = 11.0;
  for (const QzvFrame& bad : {nanRot, farAway, nanPos, infPos, beyond}) {
    VisualTrack law;
    prepareTrack(law);
    // The times run from 0.1 to 0.4, and the bad pose follows at 0.5 with the same spacing, so its
    // time gives no reason to refuse it.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(law.detectUpdate(vstest::poseDetection(obj, 0.1 * (i + 1))), QZV_OK);
    // A copy of the filter state, compared exactly below: a refused pose may change no entry.
    const KfVec before = law.m_kf.m_x;
    test::clearLog();
    EXPECT_EQ(law.detectUpdate(vstest::poseDetection(bad, 0.5)), QZV_FAULT);
    EXPECT_TRUE(test::logContains("detected object pose"));
    EXPECT_EQ(law.m_kf.m_x, before);
  }
  VisualTrack law;
  prepareTrack(law);
  EXPECT_EQ(law.detectUpdate(vstest::poseDetection(obj, k_nan)), QZV_FAULT);
}

TEST(HostileDetections, TrackingLawFailsWhenItsCommandIsNotFinite) {
  const QzvFrame obj = test::cameraPose({0.3, -0.1, 0.2}, {0.1, 0.2, 0.3});
  VisualTrack law;
  prepareTrack(law);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(law.detectUpdate(vstest::poseDetection(obj, 0.1 * (i + 1))), QZV_OK);
  ASSERT_EQ(law.observerUpdate(Vector6d::Zero()), QZV_OK);
  // Spoiled after the observer step and right before the command, past the checks on detections.
  law.m_objPose.m_pos.x() = k_nan;  // an estimate gone bad
  Vector6d vel = Vector6d::Ones();
  test::clearLog();
  EXPECT_EQ(law.computeTargetVel(QzvFrame(), vel), QZV_FAULT);
  EXPECT_TRUE(vel.isZero());
  // NaN plus a number stays NaN, so an integral that took it in once would spoil the commands of
  // later cycles too.
  EXPECT_TRUE(law.m_velIntegral.allFinite());
  EXPECT_TRUE(test::logContains("VisualTrack computed a command"));
}

TEST(HostileDetections, PnpLawRefusesKeyPointsOutsideTheImage) {
  PNPVS law;
  law.m_camIntr = test::testIntrinsics();
  FeaturePoints f;
  const std::vector<Eigen::Vector2d> good = {{100, 100}, {200, 100}, {200, 200}, {100, 200}};
  // The same f is passed on to the refused calls, which must hand it back empty and not with
  // points from an earlier call.
  ASSERT_EQ(law.computeFeaturePts(good, &f), QZV_OK);
  for (const Eigen::Vector2d& bad : k_badPixels) {
    auto px = good;
    px[3] = bad;
    EXPECT_EQ(law.computeFeaturePts(px, &f), QZV_FAULT) << bad.transpose();
    EXPECT_TRUE(f.empty());
  }
}

// Both ways in are covered: the goal with its pixels and depths, then the detection. Different
// indices are spoiled, so a check that looks at just the first point would fail here.
TEST(HostileDetections, LineLawRefusesPointsOutsideTheImageAndDepthsOutsideTheWorkspace) {
  LineIBVS law;
  ASSERT_EQ(law.init(Vector6d::Ones(), 0.2, 0.5), QZV_OK);
  law.m_camIntr = test::testIntrinsics();
  law.m_isCamIntrSet = true;
  law.m_motionAxis = Vector6i::Ones();
  // Four edges of a square (two points each).
  const std::vector<Eigen::Vector2d> square = {{200, 150}, {440, 150}, {440, 150}, {440, 330},
                                               {440, 330}, {200, 330}, {200, 330}, {200, 150}};
  const Eigen::VectorXd depth = Eigen::VectorXd::Constant(8, 0.5);
  for (const Eigen::Vector2d& bad : k_badPixels) {
    auto px = square;
    // Points 4 and 5 span the third line, so this spoils the second end of that line.
    px[5] = bad;
    EXPECT_EQ(law.setTarget(px, depth), QZV_FAULT) << bad.transpose();
  }
  // The value -0.5 is finite and small but lies behind the camera, so the depth needs a lower
  // bound as well as an upper one.
  for (const double z : {k_nan, k_inf, 1e300, -0.5}) {
    Eigen::VectorXd d = depth;
    d(2) = z;
    EXPECT_EQ(law.setTarget(square, d), QZV_FAULT) << z;
  }
  // The same law must still accept a good goal after the refusals, and the detections below need
  // that goal.
  ASSERT_EQ(law.setTarget(square, depth), QZV_OK);
  for (const Eigen::Vector2d& bad : k_badPixels) {
    auto px = square;
    px[1] = bad;
    test::clearLog();
    EXPECT_EQ(law.detectUpdate(vstest::keyPointDetection(px)), QZV_FAULT) << bad.transpose();
    EXPECT_TRUE(test::logContains("detected line point"));
  }
}

}  // namespace
}  // namespace qzv
