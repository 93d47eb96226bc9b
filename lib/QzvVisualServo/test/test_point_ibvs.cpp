// Point-feature image-based law: goal checks, the command's parts, and closed
// loops on a simulated camera.
#include <gtest/gtest.h>

#include <cmath>

#include "PointIBVS.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"
#include "SimCamera.h"
#include "VsLawTestUtil.h"

namespace qzv {
namespace {

// A 10 cm square at 0.5 m in front of the camera at the origin; its pixels are the goal.
const std::vector<Eigen::Vector3d> k_square = {
    {-0.05, -0.05, 0.5}, {0.05, -0.05, 0.5}, {0.05, 0.05, 0.5}, {-0.05, 0.05, 0.5}};

// A default SimCamera stands at the origin. With a focal length of 600 and centre (320, 240), a
// corner at 0.05 m and depth 0.5 m lies 600 * 0.05 / 0.5 = 60 px from the centre, so k_square
// spans 260 to 380 by 180 to 300.
std::vector<Eigen::Vector2d> goalPixels(const std::vector<Eigen::Vector3d>& world) {
  return vstest::pixelsOf(test::SimCamera{}, world);
}

// Key points at the goal depth.
QzvObjState detectionOf(const std::vector<Eigen::Vector2d>& px, double stamp = 1.0) {
  QzvObjState s = vstest::keyPointDetection(px, stamp);
  // The points share the position (0, 0, 0.5), so only the depth carries information. It suits
  // pixels made up directly in a test, which have no 3D points behind them.
  s.m_objMetaData[0].m_kptsPos.assign(px.size(), Eigen::Vector3d(0, 0, 0.5));
  return s;
}

// The fields are written after init, and reset clears the intrinsics flag, so a law has to pass
// through here again before it is given a new target.
void prepare(PointIBVS& law, Vector6d gains = Vector6d::Ones(), double maxLin = 0.2, double maxAng = 0.5) {
  ASSERT_EQ(law.init(gains, maxLin, maxAng), QZV_OK);
  law.m_camIntr = test::testIntrinsics();
  law.m_isCamIntrSet = true;
  law.m_motionAxis = Vector6i::Ones();
  law.m_reachTol = 1.0;
  law.m_kfMeasNoise = 1.0;
}

// Pixels rotated by angle (rad) about the image centre of the points.
std::vector<Eigen::Vector2d> rotated(const std::vector<Eigen::Vector2d>& px, double angle) {
  Eigen::Vector2d c = Eigen::Vector2d::Zero();
  // The centre is the mean of the points, so the rotation leaves their mean in place and adds no
  // lateral error.
  for (const auto& p : px) c += p / static_cast<double>(px.size());
  const Eigen::Matrix2d r = Eigen::Rotation2Dd(angle).toRotationMatrix();
  std::vector<Eigen::Vector2d> out;
  // With v pointing down, a positive angle turns the points clockwise as seen in the image.
  for (const auto& p : px) out.push_back(c + r * (p - c));
  return out;
}

TEST(PointIBVS, InteractionMatrixMatchesNumericalJacobian) {
  // Points at one depth (the law's goal depth) off the optical axis.
  const std::vector<Eigen::Vector3d> world = {{-0.08, -0.05, 0.4}, {0.1, -0.03, 0.4}, {0.06, 0.09, 0.4}};
  PointIBVS law;
  prepare(law);
  test::SimCamera cam;
  std::vector<Eigen::Vector2d> px;
  for (const auto& p : world) px.push_back(cam.project(p));
  ASSERT_EQ(law.setTarget(px, 0.4), QZV_OK);
  // Copied into a dynamic matrix so that both sides can be compared whatever storage the law uses.
  // isApprox is relative, so 1e-6 scales with the size of the entries.
  EXPECT_TRUE(Eigen::MatrixXd(law.m_goalInteractMat).isApprox(test::numericalPointJacobian(world), 1e-6));
}

TEST(PointIBVS, GoalChecks) {
  PointIBVS law;
  prepare(law);
  auto goal = goalPixels(k_square);
  ASSERT_EQ(law.setTarget(goal, 0.5), QZV_OK);
  // Equal sides: the pair (0, n-1) stays the reference.
  EXPECT_EQ(law.m_maxDisIdx, Eigen::Vector2i(0, 3));
  // The area is in square pixels: a side of 0.1 m at 0.5 m depth is 120 px.
  EXPECT_NEAR(law.m_goalArea, 120.0 * 120.0, 1e-9);
  EXPECT_TRUE(law.m_goalQuad.m_isValid);
  // P2 moved right: sides 120, 123.7, 150, 120; the longest neighbours (2, 3) are the pair.
  auto wide = goal;
  wide[2].x() += 30;
  ASSERT_EQ(law.setTarget(wide, 0.5), QZV_OK);
  EXPECT_EQ(law.m_maxDisIdx, Eigen::Vector2i(2, 3));

  // The other points in a bad row are harmless, so its message identifies the check that fired.
  // The image range excludes both 0 and 640, and a point exactly on the 3 % margin, 0.03 * 640 =
  // 19.2 px, is refused as well.
  const struct {
    std::vector<Eigen::Vector2d> pts;
    const char* message;
  } bad[] = {
      {{{260, 180}, {260, 180}, {380, 300}, {260, 300}}, "[UI]Position of image points should not be same!"},
      {{{0, 180}, {380, 180}, {380, 300}, {260, 300}}, "[UI]Target feature points shoule be within image!"},
      {{{260, 180}, {640, 180}, {380, 300}, {260, 300}}, "[UI]Target feature points shoule be within image!"},
      {{{0.03 * 640, 180}, {380, 180}, {380, 300}, {260, 300}},
       "[UI]Target feature points should be within image boundary buffer!"},
      {{}, "didn't specify the target feature point yet"},
  };
  for (const auto& b : bad) {
    // Cleared per row, because two rows expect the same message and the second could otherwise
    // pass on the log of the first.
    test::clearLog();
    EXPECT_EQ(law.setTarget(b.pts, 0.5), QZV_FAULT) << b.message;
    EXPECT_TRUE(test::logContains(b.message)) << b.message;
  }
}

TEST(PointIBVS, RefusesWhileNotReadyAndMissingPoints) {
  PointIBVS law;
  // Ones make the zero checks meaningful: the command must be overwritten even when the call
  // fails, so that a caller ignoring the result does not send an old velocity.
  Vector6d vc = Vector6d::Ones();
  test::clearLog();
  EXPECT_EQ(law.computeTargetVel(vc), QZV_FAULT);
  EXPECT_TRUE(vc.isZero());
  EXPECT_EQ(law.detectUpdate(detectionOf(goalPixels(k_square))), QZV_FAULT);
  EXPECT_FALSE(law.reachTargetCheck(QzvObjState()));
  EXPECT_TRUE(test::logContains("[UI]PointIBVS is not init yet!"));
  prepare(law);
  ASSERT_EQ(law.setTarget(goalPixels(k_square), 0.5), QZV_OK);
  // Before the first detection: no command, no failure.
  EXPECT_EQ(law.computeTargetVel(vc), QZV_OK);
  EXPECT_TRUE(vc.isZero());
  auto three = goalPixels(k_square);
  three.pop_back();
  test::clearLog();
  EXPECT_EQ(law.detectUpdate(detectionOf(three)), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]Part of feature points are miss!!!"));
  // A refused detection must leave the filter unstarted, or it would run from an incomplete set of
  // points.
  EXPECT_FALSE(law.m_kf.isInit());
  // Far more points than the law takes are refused too.
  EXPECT_EQ(law.detectUpdate(detectionOf(std::vector<Eigen::Vector2d>(20, Eigen::Vector2d(300, 200)))), QZV_FAULT);
}

TEST(PointIBVS, AtTheGoalTheCommandIsZeroAndTheTargetReached) {
  PointIBVS law;
  prepare(law);
  ASSERT_EQ(law.setTarget(goalPixels(k_square), 0.5), QZV_OK);
  ASSERT_EQ(law.detectUpdate(detectionOf(goalPixels(k_square))), QZV_OK);
  Vector6d vc;
  ASSERT_EQ(law.computeTargetVel(vc), QZV_OK);
  EXPECT_LT(vc.norm(), 1e-12);
  // An empty state is passed and the result is still true, so the check rests on what detectUpdate
  // stored and not on this argument.
  EXPECT_TRUE(law.reachTargetCheck(QzvObjState()));
}

TEST(PointIBVS, OpticalAxisPartsAndTheirSigns) {
  PointIBVS law;
  prepare(law, Vector6d::Ones(), 10.0, 10.0);
  const auto goal = goalPixels(k_square);
  ASSERT_EQ(law.setTarget(goal, 0.5), QZV_OK);
  // Points smaller than the goal (camera too far): move forward.
  std::vector<Eigen::Vector2d> small;
  // Scaling about the image centre (320, 240) keeps the square centred and upright, so neither a
  // lateral nor a rotation error is mixed in.
  for (const auto& p : goal) small.push_back(Eigen::Vector2d(320, 240) + 0.8 * (p - Eigen::Vector2d(320, 240)));
  ASSERT_EQ(law.detectUpdate(detectionOf(small)), QZV_OK);
  Vector6d vc;
  ASSERT_EQ(law.computeTargetVel(vc), QZV_OK);
  // The part along the optical axis follows the area ratio, not the side ratio: 0.8 * 0.8 = 0.64,
  // which leaves 0.36 at gain 1.
  EXPECT_NEAR(vc(2), 1.0 - 0.64, 1e-9);
  EXPECT_NEAR(vc(5), 0.0, 1e-12);
  // Points turned by +5 deg in the image (v down): the camera turns about its axis to undo it.
  PointIBVS turn;
  prepare(turn, Vector6d::Ones(), 10.0, 10.0);
  ASSERT_EQ(turn.setTarget(goal, 0.5), QZV_OK);
  ASSERT_EQ(turn.detectUpdate(detectionOf(rotated(goal, 5.0 * M_PI / 180))), QZV_OK);
  ASSERT_EQ(turn.computeTargetVel(vc), QZV_OK);
  EXPECT_NEAR(vc(5), 5.0 * M_PI / 180, 1e-9);
  // Undoing it: the feature angle changes by -wz per second.
  // Wrapping: goal angle 179 deg, current -179 deg gives an error of -2 deg, not 358.
  std::vector<Eigen::Vector2d> pair = {{200, 240}, {440, 240.0 + 240.0 * std::tan(M_PI / 180)}};
  PointIBVS two;
  prepare(two, Vector6d::Ones(), 10.0, 10.0);
  std::vector<Eigen::Vector2d> goalPair = {pair[1], pair[0]};  // direction 180 - 1 deg
  ASSERT_EQ(two.setTarget(goalPair, 0.5), QZV_OK);
  // The angle is taken from the first point to the second: (-240, -4.19) px points to -179 deg.
  EXPECT_NEAR(two.m_goalAngle, -179.0 * M_PI / 180, 1e-6);
  std::vector<Eigen::Vector2d> cur = {{440, 240.0 - 240.0 * std::tan(M_PI / 180)}, {200, 240}};  // 179 deg
  ASSERT_EQ(two.detectUpdate(detectionOf(cur)), QZV_OK);
  ASSERT_EQ(two.computeTargetVel(vc), QZV_OK);
  // The current direction (-240, +4.19) px is at 179 deg. Current minus goal is 179 + 179 = 358
  // deg, which wraps to -2 deg; without the wrap the camera would turn nearly a full circle the
  // other way.
  EXPECT_NEAR(vc(5), -2.0 * M_PI / 180, 1e-6);
}

TEST(PointIBVS, ImageAxisRotationsOnlyWithinTwoDegreesEitherWay) {
  // A goal seen at a slant (trapezoid) and current points that are the square.
  const std::vector<Eigen::Vector2d> trapezoid = {{250, 180}, {390, 180}, {380, 300}, {260, 300}};
  for (const auto& [deg, expectXY] : {std::pair{0.0, true}, std::pair{1.0, true}, std::pair{-1.0, true},
                                      std::pair{10.0, false}, std::pair{-10.0, false}}) {
    // A new law per angle, so no filter state from the previous case leaks into the command.
    PointIBVS law;
    prepare(law, Vector6d::Ones(), 10.0, 10.0);
    ASSERT_EQ(law.setTarget(trapezoid, 0.5), QZV_OK);
    ASSERT_EQ(law.detectUpdate(detectionOf(rotated(goalPixels(k_square), deg * M_PI / 180))), QZV_OK);
    Vector6d vc;
    ASSERT_EQ(law.computeTargetVel(vc), QZV_OK);
    // Only whether the two rotations about the image axes are present is compared. Negative angles
    // are included because a test on the signed error instead of its magnitude would let -10 deg
    // through.
    EXPECT_EQ(vc.segment<2>(3).norm() > 1e-6, expectXY) << deg << " deg: " << vc.transpose();
  }
}

TEST(PointIBVS, ThreePointsGiveNoImageAxisRotation) {
  auto goal = goalPixels(k_square);
  goal.pop_back();
  PointIBVS law;
  prepare(law, Vector6d::Ones(), 10.0, 10.0);
  ASSERT_EQ(law.setTarget(goal, 0.5), QZV_OK);
  EXPECT_FALSE(law.m_goalQuad.m_isValid);
  auto cur = goal;
  // Moving one point creates an error to act on, so the zeros at entries 3 and 4 are not merely
  // the result of being at the goal.
  cur[0] += Eigen::Vector2d(-10, 5);
  ASSERT_EQ(law.detectUpdate(detectionOf(cur)), QZV_OK);
  Vector6d vc;
  ASSERT_EQ(law.computeTargetVel(vc), QZV_OK);
  EXPECT_EQ(vc(3), 0.0);
  EXPECT_EQ(vc(4), 0.0);
  EXPECT_GT(vc.head<2>().norm(), 0.0);
}

TEST(PointIBVS, CommandNormsAreLimitedKeepingTheirDirection) {
  PointIBVS law;
  prepare(law, Vector6d::Constant(5.0), 0.01, 0.02);
  const auto goal = goalPixels(k_square);
  ASSERT_EQ(law.setTarget(goal, 0.5), QZV_OK);
  std::vector<Eigen::Vector2d> cur;
  for (const auto& p : rotated(goal, 0.01)) cur.push_back(p + Eigen::Vector2d(40, -25));
  ASSERT_EQ(law.detectUpdate(detectionOf(cur)), QZV_OK);
  Vector6d vc;
  ASSERT_EQ(law.computeTargetVel(vc), QZV_OK);
  EXPECT_NEAR(vc.head<3>().norm(), 0.01, 1e-12);
  // Only an upper bound is checked for the angular part, while the linear part must sit exactly on
  // its limit.
  EXPECT_LE(vc.tail<3>().norm(), 0.02 + 1e-12);
  PointIBVS free;
  // A second law with limits too wide to matter supplies the unclipped command. Its linear
  // direction is the reference, since limiting may shorten the vector but not turn it.
  prepare(free, Vector6d::Constant(5.0), 100.0, 100.0);
  ASSERT_EQ(free.setTarget(goal, 0.5), QZV_OK);
  ASSERT_EQ(free.detectUpdate(detectionOf(cur)), QZV_OK);
  Vector6d big;
  ASSERT_EQ(free.computeTargetVel(big), QZV_OK);
  EXPECT_TRUE(vc.head<3>().normalized().isApprox(big.head<3>().normalized(), 1e-9));
}

// Runs the law on the simulated camera; returns the largest pixel distance to the
// goal at each whole second.
std::vector<double> closedLoop(PointIBVS& law, test::SimCamera& cam, const std::vector<Eigen::Vector3d>& world,
                               const std::vector<Eigen::Vector2d>& goal, int seconds) {
  auto err = [&] {
    double e = 0.0;
    // The error uses the true projection of the world points, not the law's filtered features, so
    // a filter that drifted from the image could not hide a remaining error. The worst point
    // counts.
    for (size_t i = 0; i < world.size(); ++i) e = std::max(e, (cam.project(world[i]) - goal[i]).norm());
    return e;
  };
  return vstest::closedLoop(law, cam, seconds, [&](double t) { return cam.detect(world, t); }, err);
}

TEST(PointIBVS, ClosedLoopDrivesTheFeaturesToTheGoal) {
  const auto goal = goalPixels(k_square);
  // The first start is farther from the square than the goal (0.58 m), the second nearer (0.44 m)
  // with the opposite turn, and the third adds a tilt about the image axes.
  const struct {
    Eigen::Vector3d pos, rot;
  } starts[] = {{{0.02, -0.015, -0.08}, {0.0, 0.0, 0.25}},
                {{-0.03, 0.02, 0.06}, {0.0, 0.0, -0.4}},
                {{0.01, 0.01, -0.05}, {0.04, -0.03, 0.1}}};
  for (const auto& s : starts) {
    PointIBVS law;
    prepare(law);
    ASSERT_EQ(law.setTarget(goal, 0.5), QZV_OK);
    test::SimCamera cam;
    cam.pose = test::cameraPose(s.pos, s.rot);
    // Exponential decrease: smaller every second, at least halved in four.
    vstest::expectDecays(closedLoop(law, cam, k_square, goal, 8), 1.0, s.pos);
    EXPECT_TRUE(law.reachTargetCheck(QzvObjState()));
  }
}

TEST(PointIBVS, ResetStopsTheFilterAndTheObserver) {
  PointIBVS law;
  prepare(law);
  const auto goal = goalPixels(k_square);
  ASSERT_EQ(law.setTarget(goal, 0.5), QZV_OK);
  ASSERT_EQ(law.detectUpdate(detectionOf(goal)), QZV_OK);
  ASSERT_EQ(law.observerUpdate(Vector6d::Zero()), QZV_OK);
  // These two assertions keep the checks after reset from passing on parts that were never
  // started. The depth observer is started by this point because a detection and an observer step
  // have both run.
  ASSERT_TRUE(law.m_kf.isInit());
  ASSERT_TRUE(law.m_depthObv.m_isInit);
  law.reset();
  EXPECT_FALSE(law.m_isInit);
  EXPECT_FALSE(law.m_isCamIntrSet);
  EXPECT_FALSE(law.m_kf.isInit());
  EXPECT_FALSE(law.m_depthObv.m_isInit);
  EXPECT_EQ(law.m_depthObv.m_states.cols(), 0);
  // A new set-up and target start afresh from the next detection.
  prepare(law);
  ASSERT_EQ(law.setTarget(goal, 0.5), QZV_OK);
  Vector6d vc;
  // The old detection must be gone: a zero command with QZV_OK is the answer of a law that has a
  // target but has seen no detection.
  ASSERT_EQ(law.computeTargetVel(vc), QZV_OK);
  EXPECT_TRUE(vc.isZero());
}

TEST(PointIBVS, CycleAllocatesNothing) {
  PointIBVS law;
  prepare(law);
  const auto goal = goalPixels(k_square);
  ASSERT_EQ(law.setTarget(goal, 0.5), QZV_OK);
  test::SimCamera cam;
  cam.pose = test::cameraPose({0.02, -0.015, -0.08}, {0.02, 0.0, 0.2});
  std::vector<QzvObjState> detections;
  for (int i = 0; i < 4; ++i) detections.push_back(cam.detect(k_square, 0.1 * (i + 1)));
  Vector6d v = Vector6d::Zero();
  // One full cycle runs before counting, so buffers sized on first use are already in place.
  ASSERT_EQ(law.detectUpdate(detections[0]), QZV_OK);
  ASSERT_EQ(law.observerUpdate(v), QZV_OK);
  ASSERT_EQ(law.computeTargetVel(v), QZV_OK);
  test::AllocCounter count;
  for (int k = 0; k < 300; ++k) {
    if (k % 100 == 0) {
      // k / 100 is 0, 1 and 2, which uses detections 1 to 3; number 0 served the warm-up.
      EXPECT_EQ(law.detectUpdate(detections[1 + k / 100]), QZV_OK);
    }
    EXPECT_EQ(law.observerUpdate(v), QZV_OK);
    EXPECT_EQ(law.computeTargetVel(v), QZV_OK);
    (void)law.reachTargetCheck(detections[0]);
  }
  EXPECT_EQ(count.count(), 0u);
}

}  // namespace
}  // namespace qzv
