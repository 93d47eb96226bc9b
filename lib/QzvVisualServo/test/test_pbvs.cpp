// Position-based laws: the tracking law with its filter, the eye-in-hand law
// and the PnP law, against simulated object and camera motions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "PBVSEIH.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"
#include "SimCamera.h"
#include "VsLawParams.h"
#include "VsLawTestUtil.h"

namespace qzv {
namespace {

using vstest::keyPointDetection;
using vstest::poseDetection;

// ASSERT_EQ returns only from this helper, so a failed init is reported but the calling test runs
// on. The default limits, 0.5 on the linear norm and 1.0 on the angular norm, can clip a command;
// tests that compare exact values pass larger limits.
template <typename Law>
void prepare(Law& law, Vector6d gains = Vector6d::Constant(2.0), double maxLin = 0.5, double maxAng = 1.0) {
  ASSERT_EQ(law.init(gains, maxLin, maxAng), QZV_OK);
  // Level 1 is the strictest tolerance the tests use: a reach check then needs less than 0.2 mm
  // and 0.1 deg of error. Tests that need a looser check raise the level afterwards.
  law.m_trackTolLevel = 1;
  vstest::setTrackingParams(law);
}

// Angle of the relative rotation between the two matrices. AngleAxisd yields a value in [0, pi],
// so the result is a magnitude that does not depend on argument order and says nothing about the
// sense of the turn.
double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a.transpose() * b).angle();
}

TEST(VisualTrack, FirstThreeDetectionsOnlyRecordTheFourthStartsTheFilter) {
  VisualTrack law;
  prepare(law);
  const QzvFrame obj = test::cameraPose({0.3, -0.1, 0.2}, {0.1, 0.2, 0.3});
  // Starts at ones so that the zero checks below prove that computeTargetVel writes the output
  // during the skipped detections, rather than leaving it as it was.
  Vector6d vel = Vector6d::Ones();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(law.detectUpdate(poseDetection(obj, 0.1 * (i + 1))), QZV_OK);
    EXPECT_FALSE(law.m_kf.isInit());
    ASSERT_EQ(law.observerUpdate(Vector6d::Zero()), QZV_OK);
    ASSERT_EQ(law.computeTargetVel(QzvFrame(), vel), QZV_OK);
    EXPECT_TRUE(vel.isZero());
  }
  ASSERT_EQ(law.detectUpdate(poseDetection(obj, 0.4)), QZV_OK);
  // An assertion, because the filter state is read next. The odd indices checked there are the
  // rates; the object has not moved between the stamps 0.3 and 0.4, so they must be exactly zero.
  ASSERT_TRUE(law.m_kf.isInit());
  // Same pose twice: the velocity entries of the measurement are zero.
  for (int k : {1, 3, 5, 7, 9, 11}) EXPECT_EQ(law.m_kf.m_x(k), 0.0) << k;
  // 0.4 - 0.3 = 0.1 s: the interval runs from the third detection, so a skipped detection still
  // has to leave its stamp and pose behind for the one that starts the filter.
  EXPECT_NEAR(law.m_detectInterval, 0.1, 1e-12);
  ASSERT_EQ(law.observerUpdate(Vector6d::Zero()), QZV_OK);
  EXPECT_TRUE(law.m_objPose.m_pos.isApprox(obj.m_pos, 1e-12));
  EXPECT_LT(angleBetween(law.m_objPose.m_rot, obj.m_rot), 1e-9);
  // reset: three detections are skipped again.
  law.reset();
  EXPECT_FALSE(law.m_isInit);
  EXPECT_FALSE(law.m_kf.isInit());
  EXPECT_EQ(law.m_skipCount, 3);
  test::clearLog();
  // After reset the call faults, whereas during the first three detections above it returned
  // QZV_OK with a zero command. Callers can thus tell a law that needs init from one that is
  // merely waiting for detections.
  EXPECT_EQ(law.computeTargetVel(QzvFrame(), vel), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]VisualTrack is not init yet!"));
}

TEST(VisualTrack, EstimatesTheTwistOfAMovingObject) {
  VisualTrack law;
  prepare(law);
  const Eigen::Vector3d v(0.05, -0.02, 0.01), w(0.0, 0.0, 0.2);
  auto objAt = [&](double t) { return test::cameraPose(Eigen::Vector3d(0.3, 0.1, 0.2) + v * t, w * t + Eigen::Vector3d(0.1, -0.1, 0.5)); };
  // Steps of 1 ms with a detection on every 30th, 101 in total. Three are skipped, so the filter
  // starts at t = 0.09 s and has about 2.9 s to converge before the checks.
  for (int k = 0; k <= 3000; ++k) {
    const double t = 0.001 * k;
    if (k % 30 == 0) {
      ASSERT_EQ(law.detectUpdate(poseDetection(objAt(t), t)), QZV_OK);
    }
    ASSERT_EQ(law.observerUpdate(Vector6d::Zero()), QZV_OK);
  }
  // The twist holds the linear part in its first three entries and the angular part in the last
  // three. Only the final estimate is judged, so the transient after the filter starts does not
  // count against these bounds.
  EXPECT_LT((law.m_objTwist.head<3>() - v).norm(), 0.005);
  EXPECT_LT((law.m_objTwist.tail<3>() - w).norm(), 0.02);
  EXPECT_LT((law.m_objPose.m_pos - objAt(3.0).m_pos).norm(), 0.003);
}

TEST(VisualTrack, YawCrossingTheAngleRangeDoesNotFlipTheEstimate) {
  // The object turns about z from +0.15 to -0.15 rad; the Z-Y-X angles of its
  // detections jump to the other solution when the yaw turns negative.
  VisualTrack law;
  prepare(law);
  double worst = 0.0;
  for (int k = 0; k <= 3000; ++k) {
    const double t = 0.001 * k;
    // The yaw falls at 0.1 rad/s and passes zero at t = 1.5 s, halfway through the run, when the
    // filter has long been running.
    const QzvFrame obj = test::cameraPose({0.3, 0.1, 0.2}, {0.0, 0.0, 0.15 - 0.1 * t});
    if (k % 30 == 0) {
      ASSERT_EQ(law.detectUpdate(poseDetection(obj, t)), QZV_OK);
    }
    ASSERT_EQ(law.observerUpdate(Vector6d::Zero()), QZV_OK);
    // The worst error over the whole run is kept, since a flip that recovers within a few
    // detections would not show in a check at the end. Steps before the filter starts are left out
    // because there is no estimate to judge yet.
    if (law.m_kf.isInit()) worst = std::max(worst, angleBetween(law.m_objPose.m_rot, obj.m_rot));
  }
  EXPECT_LT(worst, 0.02);
}

struct Tracked {
  VisualTrack law;
  QzvFrame obj;
};

// Tracking law running on a static object at the origin.
void startStatic(VisualTrack& law, const QzvFrame& obj) {
  // Four detections are the minimum: three are skipped and the fourth starts the filter. With
  // fewer, computeTargetVel would return a zero command and the tests built on this helper would
  // measure nothing.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(law.detectUpdate(poseDetection(obj, 0.1 * (i + 1))), QZV_OK);
  ASSERT_EQ(law.observerUpdate(Vector6d::Zero()), QZV_OK);
}

TEST(VisualTrack, IntegralActionAndItsThresholds) {
  Vector6d g = Vector6d::Constant(2.0);
  VisualTrack law;
  // Limits of 10 keep the norm limiting out of the way, so the command can be compared with the
  // plain sum of the proportional and integral terms.
  prepare(law, g, 10.0, 10.0);
  startStatic(law, QzvFrame());
  Vector6d vel;
  // Position error of exactly 0.05 m: no integral.
  QzvFrame c;
  // The object sits at the origin, so a control point at -0.05 gives an error of +0.05 along x.
  // The threshold is exclusive: an error equal to it adds nothing, which the second, identical
  // call confirms.
  c.m_pos = Eigen::Vector3d(-0.05, 0, 0);
  ASSERT_EQ(law.computeTargetVel(c, vel), QZV_OK);
  EXPECT_DOUBLE_EQ(vel(0), 2.0 * 0.05);
  ASSERT_EQ(law.computeTargetVel(c, vel), QZV_OK);
  EXPECT_DOUBLE_EQ(vel(0), 2.0 * 0.05);
  // Below it the integral grows by 15 * 0.001 * error per call.
  c.m_pos = Eigen::Vector3d(-0.04, 0, 0);
  ASSERT_EQ(law.computeTargetVel(c, vel), QZV_OK);
  // The sample is added before the command is formed, so the first call already contains one
  // increment: 0.08 + 0.0006 = 0.0806. The second call gives 0.0812.
  EXPECT_NEAR(vel(0), 2.0 * 0.04 + 0.015 * 0.04, 1e-15);
  ASSERT_EQ(law.computeTargetVel(c, vel), QZV_OK);
  EXPECT_NEAR(vel(0), 2.0 * 0.04 + 2 * 0.015 * 0.04, 1e-15);
  // Orientation: 9.9 deg accumulates, 10.1 deg clears.
  for (const auto& [deg, accumulates] : {std::pair{9.9, true}, std::pair{10.1, false}}) {
    // The frame still carries the 0.04 m offset from above; it is dropped so that only the
    // orientation error acts.
    c.clear();
    c.setAxisAngleRotation(Eigen::Vector3d(0, 0, -deg * M_PI / 180));
    ASSERT_EQ(law.computeTargetVel(c, vel), QZV_OK);
    const double first = vel(5);
    ASSERT_EQ(law.computeTargetVel(c, vel), QZV_OK);
    // Two identical calls differ only if the integral grew between them. The 9.9 deg case runs
    // first and leaves an integral behind, so the 10.1 deg case starts with something to clear.
    // The 1e-9 margin absorbs rounding.
    EXPECT_EQ(vel(5) > first + 1e-9, accumulates) << deg;
    EXPECT_GT(first, 0.0);
  }
}

TEST(VisualTrack, ReachToleranceScalesWithTheLevel) {
  VisualTrack law;
  prepare(law);
  startStatic(law, QzvFrame());
  const struct {
    int level;
    Eigen::Vector3d pos;
    double deg;
    // The rows bracket a tolerance of level * 0.2 mm and level * 0.1 deg: level 100 accepts 19 mm
    // together with 9.9 deg, but refuses 21 mm or 10.01 deg alone. An error of exactly 0.2 mm at
    // level 1 does not count as reached.
    bool reached;
  } cases[] = {{1, {0.0002, 0, 0}, 0.0, false}, {1, {0.00019, 0, 0}, 0.0, true}, {1, {0, 0, 0}, 0.1001, false},
               {1, {0, 0, 0}, 0.099, true},     {100, {0.019, 0, 0}, 9.9, true}, {100, {0, 0.021, 0}, 0.0, false},
               {100, {0, 0, 0}, 10.01, false}};
  for (const auto& c : cases) {
    law.m_trackTolLevel = c.level;
    QzvFrame ctrl;
    ctrl.m_pos = c.pos;
    ctrl.setAxisAngleRotation(Eigen::Vector3d(c.deg * M_PI / 180, 0, 0));
    EXPECT_EQ(law.reachTargetCheck(ctrl), c.reached) << c.level << " " << c.pos.transpose() << " " << c.deg;
  }
}

TEST(VisualTrack, CommandNormsAreLimitedKeepingTheirDirection) {
  VisualTrack law;
  prepare(law, Vector6d::Constant(5.0), 0.05, 0.1);
  startStatic(law, QzvFrame());
  QzvFrame c = test::cameraPose({0.2, -0.1, 0.3}, {0.3, -0.2, 0.5});
  Vector6d vel;
  ASSERT_EQ(law.computeTargetVel(c, vel), QZV_OK);
  EXPECT_NEAR(vel.head<3>().norm(), 0.05, 1e-12);
  EXPECT_NEAR(vel.tail<3>().norm(), 0.1, 1e-12);
  // The position error is about 0.37 m, so with gain 5 the demand is near 1.9 against a limit of
  // 0.05. It is also beyond the 0.05 m integral threshold, and the gains are equal, so the command
  // must point straight from the control point to the origin.
  EXPECT_TRUE(vel.head<3>().normalized().isApprox(-c.m_pos.normalized(), 1e-12));
}

// Control point moved by the world-frame command; returns the distance to the
// target each second.
template <typename Law>
std::vector<double> trackLoop(Law& law, const QzvFrame& obj, QzvFrame& ctrl, int seconds, bool eyeInHand) {
  const QzvFrame target = obj * law.m_cmdPoseInObj;
  // Entry 0 is the error before the first step. Metres and radians are added into one number, so a
  // bound on an entry bounds the position and the angle error at once.
  std::vector<double> history{(target.m_pos - ctrl.m_pos).norm() + angleBetween(target.m_rot, ctrl.m_rot)};
  test::SimCamera body;
  body.pose = ctrl;
  Vector6d v;
  for (int k = 1; k <= seconds * 1000; ++k) {
    // The remainder 1 puts a detection on the very first step. The filter starts with the fourth,
    // at k = 91, and the body stands still until then.
    if (k % 30 == 1) {
      // An eye-in-hand law sees the object in the camera frame, so the detection changes as the
      // body moves. The other law gets the same world pose again and again.
      const QzvFrame seen = eyeInHand ? body.pose.inverse() * obj : obj;
      EXPECT_EQ(law.detectUpdate(poseDetection(seen, k * 0.001)), QZV_OK);
      (void)law.reachTargetCheck(body.pose);
    }
    // EXPECT is used because ASSERT macros need a function returning void. Within a step the order
    // is detection, observer, command, motion, so a command is computed from the pose the body had
    // when it was detected.
    EXPECT_EQ(law.observerUpdate(Vector6d::Zero()), QZV_OK);
    EXPECT_EQ(law.computeTargetVel(body.pose, v), QZV_OK);
    body.moveWorld(v, 0.001);
    if (k % 1000 == 0) {
      history.push_back((target.m_pos - body.pose.m_pos).norm() + angleBetween(target.m_rot, body.pose.m_rot));
    }
  }
  ctrl = body.pose;
  return history;
}

TEST(VisualTrack, ClosedLoopReachesThePoseRelativeToTheObject) {
  VisualTrack law;
  prepare(law);
  const QzvFrame obj = test::cameraPose({0.4, 0.1, 0.3}, {0.2, -0.1, 0.6});
  law.m_cmdPoseInObj = test::cameraPose({0.0, 0.0, -0.15}, {0.0, 0.3, 0.0});
  QzvFrame ctrl = test::cameraPose({0.3, 0.2, 0.5}, {0.1, 0.0, 0.2});
  const auto h = trackLoop(law, obj, ctrl, 6, false);
  for (size_t i = 1; i < h.size(); ++i) EXPECT_LT(h[i], h[i - 1]) << i;
  EXPECT_LT(h.back(), 1e-3);
  // Level 10 allows 2 mm and 1 deg, which the bound of 1e-3 on the last entry already satisfies.
  law.m_trackTolLevel = 10;
  EXPECT_TRUE(law.reachTargetCheck(ctrl));
}

TEST(PBVSEIH, RefusesDetectionsWithoutCameraPose) {
  PBVSEIH law;
  prepare(law);
  test::clearLog();
  EXPECT_EQ(law.detectUpdate(poseDetection(QzvFrame(), 0.1)), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]camera pose is not init yet"));
  // reset must drop the camera pose flag, so that a pose from an earlier run cannot be combined
  // with new detections.
  law.m_isCamPoseSet = true;
  law.reset();
  EXPECT_FALSE(law.m_isCamPoseSet);
}

TEST(PBVSEIH, IntegralOnlyAcrossTheOpticalAxis) {
  PBVSEIH law;
  prepare(law, Vector6d::Constant(1.0), 10.0, 10.0);
  law.m_camPose = QzvFrame();
  law.m_isCamPoseSet = true;
  startStatic(law, QzvFrame());
  // The camera (control point) turned so that its z axis is world x.
  QzvFrame c = test::cameraPose({0, 0, 0}, {0, M_PI / 2, 0});
  Vector6d v1, v2;
  // The target is the origin, so placing the camera 2 cm back along its own z gives an error
  // purely along the optical axis. It is below the 0.05 m threshold, yet the two calls must agree
  // because that direction is not integrated.
  c.m_pos = -0.02 * c.m_rot.col(2);  // error along the camera's z
  ASSERT_EQ(law.computeTargetVel(c, v1), QZV_OK);
  ASSERT_EQ(law.computeTargetVel(c, v2), QZV_OK);
  EXPECT_TRUE(v1.head<3>().isApprox(v2.head<3>(), 1e-12));
  EXPECT_TRUE(v1.head<3>().isApprox(0.02 * c.m_rot.col(2), 1e-12));
  // Cleared so that the second half starts from nothing and the difference between its calls is a
  // single increment.
  law.m_velIntegral.setZero();
  c.m_pos = -0.02 * c.m_rot.col(0);  // error along the camera's x
  ASSERT_EQ(law.computeTargetVel(c, v1), QZV_OK);
  ASSERT_EQ(law.computeTargetVel(c, v2), QZV_OK);
  // One increment is 0.001 * 5 * 0.02 = 1e-4, directed along the camera's x axis but expressed in
  // the world frame. The angular integral stays zero although the camera is turned by 90 deg.
  EXPECT_TRUE((v2.head<3>() - v1.head<3>()).isApprox(0.001 * 5.0 * 0.02 * c.m_rot.col(0), 1e-9));
  EXPECT_TRUE(law.m_velIntegral.tail<3>().isZero());
}

TEST(PBVSEIH, ClosedLoopCameraReachesThePoseRelativeToTheObject) {
  PBVSEIH law;
  prepare(law);
  const QzvFrame obj = test::cameraPose({0.4, 0.1, 0.6}, {0.2, -0.1, 0.6});
  law.m_cmdPoseInObj = test::cameraPose({0.0, 0.0, -0.3}, {0.0, 0.0, 0.0});
  QzvFrame cam = test::cameraPose({0.35, 0.05, 0.2}, {0.1, -0.05, 0.4});
  // The law's camera pose is seeded once here. During the loop, later poses reach the law through
  // the arguments of computeTargetVel and reachTargetCheck.
  law.m_camPose = cam;
  law.m_isCamPoseSet = true;
  const auto h = trackLoop(law, obj, cam, 5, true);
  for (size_t i = 1; i < h.size(); ++i) EXPECT_LT(h[i], h[i - 1]) << i;
  EXPECT_LT(h.back(), 2e-3);
}

// The fourth point lies 6 cm out of the plane of the other three, because setTarget refuses
// coplanar points.
const std::vector<Eigen::Vector3d> k_objPts = {{0.0, 0.0, 0.0}, {0.1, 0.0, 0.0}, {0.03, 0.08, 0.0}, {0.05, 0.04, 0.06}};

// Pixels come out in the order of k_objPts. That order is what pairs a pixel with its object point
// in setTarget and in later detections.
std::vector<Eigen::Vector2d> keyPoints(const QzvFrame& camInWorld, const QzvFrame& obj) {
  test::SimCamera cam;
  cam.pose = camInWorld;
  std::vector<Eigen::Vector2d> px;
  for (const auto& p : k_objPts) px.push_back(cam.project(obj * p));
  return px;
}

TEST(PNPVS, TargetAndDetectionChecks) {
  PNPVS law;
  law.m_camIntr = test::testIntrinsics();
  const QzvFrame obj = test::cameraPose({0.05, 0.02, 0.4}, {0.3, -0.2, 0.1});
  const auto px = keyPoints(QzvFrame(), obj);
  test::clearLog();
  // Filling m_camIntr alone is not enough: the target is refused until prepare has run.
  EXPECT_EQ(law.setTarget(px, k_objPts), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]camera parameters is not init yet"));
  prepare(law);
  FeaturePoints f;
  test::clearLog();
  EXPECT_EQ(law.computeFeaturePts({px[0], px[1], px[2]}, &f), QZV_FAULT);
  EXPECT_EQ(law.computeFeaturePts({}, &f), QZV_FAULT);
  EXPECT_EQ(test::logCount("[UI]the size of feature points is empty or odd"), 2);
  ASSERT_EQ(law.computeFeaturePts(px, &f), QZV_OK);
  EXPECT_NEAR(f[0].normPt(0), (px[0](0) - 320) / 600, 1e-12);
  // Coplanar object points are refused by the target set-up.
  const std::vector<Eigen::Vector3d> planar = {{0, 0, 0}, {0.1, 0, 0}, {0, 0.08, 0}, {0.07, 0.06, 0}};
  test::clearLog();
  EXPECT_EQ(law.setTarget(px, planar), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]Can not solve P3P with input points(At least 4 non-coplanar points)"));
  ASSERT_EQ(law.setTarget(px, k_objPts), QZV_OK);
  // The commanded pose is the camera in the object frame at the target.
  const QzvFrame expect = obj.inverse();
  EXPECT_LT((law.m_cmdPoseInObj.m_pos - expect.m_pos).norm(), 1e-6);
  // Six key points against four.
  law.m_camPose = QzvFrame();
  law.m_isCamPoseSet = true;
  // Six points are an even number and pass the check on the count's parity, so the refusal must
  // come from the comparison with the four target points.
  auto six = px;
  six.push_back(px[0]);
  six.push_back(px[1]);
  test::clearLog();
  EXPECT_EQ(law.detectUpdate(keyPointDetection(six, 0.1)), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]Part of feature points are miss!!!"));
}

TEST(PNPVS, ClosedLoopCameraReachesTheTargetView) {
  PNPVS law;
  prepare(law);
  law.m_camIntr = test::testIntrinsics();
  law.m_isCamIntrSet = true;
  const QzvFrame obj = test::cameraPose({0.05, 0.02, 0.4}, {0.3, -0.2, 0.1});
  const QzvFrame goalCam;  // the target view is taken from the world origin
  ASSERT_EQ(law.setTarget(keyPoints(goalCam, obj), k_objPts), QZV_OK);
  test::SimCamera cam;
  cam.pose = test::cameraPose({0.03, -0.02, -0.05}, {0.05, 0.08, -0.1});
  law.m_camPose = cam.pose;
  law.m_isCamPoseSet = true;
  // The goal is the world origin, so the camera pose is itself the error. This entry holds the
  // position alone while later ones add the angle, hence the comparison with the largest entry
  // instead of the first.
  std::vector<double> h{cam.pose.m_pos.norm()};
  Vector6d v;
  for (int k = 1; k <= 10000; ++k) {
    if (k % 30 == 1) {
      EXPECT_EQ(law.detectUpdate(keyPointDetection(keyPoints(cam.pose, obj), k * 0.001)), QZV_OK);
      (void)law.reachTargetCheck(cam.pose);
    }
    EXPECT_EQ(law.observerUpdate(Vector6d::Zero()), QZV_OK);
    EXPECT_EQ(law.computeTargetVel(cam.pose, v), QZV_OK);
    cam.moveWorld(v, 0.001);
    if (k % 500 == 0) h.push_back(cam.pose.m_pos.norm() + Eigen::AngleAxisd(cam.pose.m_rot).angle());
  }
  // Half-second samples: down to a tenth of the largest within 2.5 s, then to
  // about a millimetre (the position integral keeps what it gathered along the
  // optical axis while the camera was turned).
  const double peak = *std::max_element(h.begin(), h.end());
  // Samples are 500 steps apart, so index 5 is k = 2500, or 2.5 s.
  EXPECT_LT(h[5], 0.1 * peak);
  EXPECT_LT(h.back(), 2e-3);
  law.m_trackTolLevel = 100;
  EXPECT_TRUE(law.reachTargetCheck(cam.pose));
  EXPECT_LT(Eigen::AngleAxisd(cam.pose.m_rot).angle(), 5e-3);
}

TEST(PositionBasedLaws, CycleAllocatesNothing) {
  PNPVS pnp;
  prepare(pnp);
  pnp.m_camIntr = test::testIntrinsics();
  pnp.m_isCamIntrSet = true;
  const QzvFrame obj = test::cameraPose({0.05, 0.02, 0.4}, {0.3, -0.2, 0.1});
  ASSERT_EQ(pnp.setTarget(keyPoints(QzvFrame(), obj), k_objPts), QZV_OK);
  const QzvFrame cam = test::cameraPose({0.03, -0.02, -0.05}, {0.05, 0.08, -0.1});
  pnp.m_camPose = cam;
  pnp.m_isCamPoseSet = true;
  VisualTrack track;
  prepare(track);
  std::vector<QzvObjState> keyDet, poseDet;
  // Detections are built ahead because filling their vectors allocates. Six of the twelve warm the
  // laws up, past the three skipped ones, and six are used while counting.
  for (int i = 0; i < 12; ++i) {
    keyDet.push_back(keyPointDetection(keyPoints(cam, obj), 0.05 * (i + 1)));
    poseDet.push_back(poseDetection(obj, 0.05 * (i + 1)));
  }
  Vector6d v;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(pnp.detectUpdate(keyDet[i]), QZV_OK);
    ASSERT_EQ(track.detectUpdate(poseDet[i]), QZV_OK);
  }
  // Created after the warm-up, so allocations made by the target set-up and the first detections
  // stay out of the count.
  test::AllocCounter count;
  for (int k = 0; k < 300; ++k) {
    if (k % 50 == 0) {
      // k / 50 runs from 0 to 5, which picks detections 6 to 11, the last ones prepared.
      EXPECT_EQ(pnp.detectUpdate(keyDet[6 + k / 50]), QZV_OK);
      (void)pnp.reachTargetCheck(cam);
      EXPECT_EQ(track.detectUpdate(poseDet[6 + k / 50]), QZV_OK);
      (void)track.reachTargetCheck(cam);
    }
    EXPECT_EQ(pnp.observerUpdate(v), QZV_OK);
    EXPECT_EQ(pnp.computeTargetVel(cam, v), QZV_OK);
    EXPECT_EQ(track.observerUpdate(v), QZV_OK);
    EXPECT_EQ(track.computeTargetVel(cam, v), QZV_OK);
  }
  EXPECT_EQ(count.count(), 0u);
}

}  // namespace
}  // namespace qzv
