// Line-feature image-based law: line parameters, goal set-up, refusals and
// closed loops on a simulated camera.
#include <gtest/gtest.h>

#include <cmath>

#include "LineIBVS.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"
#include "SimCamera.h"
#include "VsLawTestUtil.h"

namespace qzv {
namespace {

// Corners of a 12 x 8 cm rectangle at 0.5 m; its edges are the lines.
const std::vector<Eigen::Vector3d> k_corners = {
    {-0.06, -0.04, 0.5}, {0.06, -0.04, 0.5}, {0.06, 0.04, 0.5}, {-0.06, 0.04, 0.5}};

// The world points that span the four edges, two per line.
std::vector<Eigen::Vector3d> edgePoints() {
  std::vector<Eigen::Vector3d> e;
  for (size_t i = 0; i < 4; ++i) {
    e.push_back(k_corners[i]);
    // The remainder closes the outline: for i = 3 the second point is corner 0 again. The eight
    // points are corners 0-1, 1-2, 2-3 and 3-0, so line i owns points 2i and 2i + 1.
    e.push_back(k_corners[(i + 1) % 4]);
  }
  return e;
}

using vstest::keyPointDetection;
using vstest::pixelsOf;

// Returns void because ASSERT_EQ needs that. Tests that study the raw command pass limits of 10,
// so that the speed limit does not shape the result.
void prepare(LineIBVS& law, double maxLin = 0.2, double maxAng = 0.5) {
  ASSERT_EQ(law.init(Vector6d::Ones(), maxLin, maxAng), QZV_OK);
  law.m_camIntr = test::testIntrinsics();
  law.m_isCamIntrSet = true;
  law.m_motionAxis = Vector6i::Ones();
  law.m_reachDistTol = 1.0;
  // The angle tolerance is in radians: 0.2 degrees is about 0.0035.
  law.m_reachAngTol = 0.2 * M_PI / 180;
}

void setRectangleGoal(LineIBVS& law) {
  test::SimCamera cam;
  // One depth for each of the eight points; setTarget refuses a different count.
  ASSERT_EQ(law.setTarget(pixelsOf(cam, edgePoints()), Eigen::VectorXd::Constant(8, 0.5)), QZV_OK);
}

// A line is stored as the angle theta of its normal and its signed distance rho from the principal
// point, in normalised units.
TEST(LineIBVS, LineParameters) {
  LineIBVS law;
  prepare(law);
  Eigen::Vector2d l;
  // Vertical line at x = 0.1 (u = 380), horizontal line at y = -0.05 (v = 210).
  ASSERT_EQ(law.computeImgLineParams({380, 100}, {380, 300}, l), QZV_OK);
  // (380 - 320) / 600 gives 0.1. The normal of a vertical line lies along x, so theta is exactly
  // 0, not pi.
  EXPECT_EQ(l(0), 0.0);
  EXPECT_NEAR(l(1), 0.1, 1e-15);
  ASSERT_EQ(law.computeImgLineParams({100, 210}, {500, 210}, l), QZV_OK);
  EXPECT_DOUBLE_EQ(l(0), M_PI / 2);
  // (210 - 240) / 600 gives -0.05. The line is above the centre while its normal points down, so
  // the sign goes into rho.
  EXPECT_NEAR(l(1), -0.05, 1e-15);
  // A slanted line: both points satisfy x cos(theta) + y sin(theta) = rho.
  const Eigen::Vector2d p1(150, 420), p2(500, 60);
  ASSERT_EQ(law.computeImgLineParams(p1, p2, l), QZV_OK);
  // (theta, rho) and (theta + pi, -rho) are the same line. Keeping theta at or above 0 and below
  // pi leaves one form for each line.
  EXPECT_GE(l(0), 0.0);
  EXPECT_LT(l(0), M_PI);
  for (const auto& p : {p1, p2}) {
    const double x = (p(0) - 320) / 600, y = (p(1) - 240) / 600;
    // Both points must fit: a wrong normal could still satisfy one of them. The tolerance is 1e-7
    // because the law rounds one difference to float.
    EXPECT_NEAR(x * std::cos(l(0)) + y * std::sin(l(0)), l(1), 1e-7);
  }
}

TEST(LineIBVS, PlaneThroughAGoalLineContainsItsPointsAndTheCentre) {
  LineIBVS law;
  prepare(law);
  const Eigen::Vector3d a(0.1, -0.05, 0.5), b(-0.02, 0.07, 0.6);
  Eigen::Vector4d plane;
  ASSERT_EQ(law.computeCamLineParams(a, b, plane), QZV_OK);
  // The plane's normal is not scaled to length one, so the rounding error grows with it; the
  // tolerance follows its squared length.
  const double scale = plane.head<3>().norm() * plane.head<3>().norm();
  EXPECT_NEAR(plane.head<3>().dot(a) + plane(3), 0.0, 1e-12 * scale + 1e-12);
  EXPECT_NEAR(plane.head<3>().dot(b) + plane(3), 0.0, 1e-12 * scale + 1e-12);
  test::clearLog();
  EXPECT_EQ(law.computeCamLineParams(a, a, plane), QZV_FAULT);
  // a and 2a lie on one ray through the camera centre. Endlessly many planes contain that ray, so
  // there is no single normal, just as for two equal points.
  EXPECT_EQ(law.computeCamLineParams(a, 2.0 * a, plane), QZV_FAULT);
  EXPECT_EQ(test::logCount("[UI]Input points on one feature line should not be same or pass origin"), 2);
}

TEST(LineIBVS, GoalInteractionMatrixMatchesNumericalDerivative) {
  // Independent line parameters of two camera-frame points: normal angle kept
  // near a reference, distance from the principal point (normalised units).
  auto lineOf = [](const Eigen::Vector3d& a, const Eigen::Vector3d& b, double near) {
    const Eigen::Vector2d pa = a.head<2>() / a.z(), pb = b.head<2>() / b.z();
    const Eigen::Vector2d d = (pb - pa).normalized();
    // This is the angle of (-dy, dx), the line's direction turned by 90 degrees. The loops then
    // shift it by half turns until it is within 90 degrees of near. Without them a line at the
    // wrap could jump by pi between two views, and the difference quotient would be about pi /
    // 1e-7.
    double theta = std::atan2(d.x(), -d.y());
    while (theta - near > M_PI / 2) theta -= M_PI;
    while (theta - near < -M_PI / 2) theta += M_PI;
    return Eigen::Vector2d(theta, pa.x() * std::cos(theta) + pa.y() * std::sin(theta));
  };
  LineIBVS law;
  prepare(law);
  test::SimCamera cam;
  // A slanted scene: the edges at different depths.
  std::vector<Eigen::Vector3d> edges = edgePoints();
  // Depth now depends linearly on x and y, so the corners stay in one plane but differ in depth:
  // corner (0.06, -0.04) moves to 0.568 m and (-0.06, 0.04) to 0.432 m. With equal depths, an
  // error in the terms for a slanted plane would not show.
  for (auto& p : edges) p.z() += 0.8 * p.x() - 0.5 * p.y();
  Eigen::VectorXd depth(8);
  for (int i = 0; i < 8; ++i) depth(i) = edges[i].z();
  ASSERT_EQ(law.setTarget(pixelsOf(cam, edges), depth), QZV_OK);
  // Small enough that the curvature of the motion stays far below the 1e-5 tolerance, and large
  // enough that rounding, about 1e-16 / 1e-7, does too.
  const double h = 1e-7;
  for (size_t i = 0; i < 4; ++i) {
    const Eigen::Vector2d l0 = lineOf(edges[2 * i], edges[2 * i + 1], law.m_goalImgLines[i].theta);
    EXPECT_NEAR(l0(0), law.m_goalImgLines[i].theta, 1e-7);  // the law rounds one difference to float
    EXPECT_NEAR(l0(1), law.m_goalImgLines[i].rho, 1e-7);
    for (int k = 0; k < 6; ++k) {
      Vector6d v = Vector6d::Zero();
      v(k) = 1.0;
      test::SimCamera moved;
      // The camera moves for the time h at unit speed along or about one axis, so the change of
      // the line divided by h is column k of the interaction matrix.
      moved.moveBody(v, h);
      // Uses the first angle as the reference, so both views describe the line with the same
      // normal.
      const Eigen::Vector2d l1 = lineOf(moved.toCam(edges[2 * i]), moved.toCam(edges[2 * i + 1]), l0(0));
      const Eigen::Vector2d num = (l1 - l0) / h;
      // Row 2i holds the change of theta and row 2i + 1 the change of rho.
      EXPECT_NEAR(num(0), law.m_goalInteractMat(2 * i, k), 1e-5) << "line " << i << " column " << k;
      EXPECT_NEAR(num(1), law.m_goalInteractMat(2 * i + 1, k), 1e-5) << "line " << i << " column " << k;
    }
  }
}

TEST(LineIBVS, RectangleGoal) {
  LineIBVS law;
  prepare(law);
  setRectangleGoal(law);
  ASSERT_EQ(law.m_goalImgLines.size(), 4u);
  EXPECT_EQ(law.m_paraIdx, Eigen::Vector2i(0, 2));
  EXPECT_NEAR(law.m_goalLineArea, 0.16, 1e-12);  // gap of the top and bottom edges (normalised)
  EXPECT_TRUE(law.m_goalQuad.m_isValid);
  EXPECT_EQ(law.m_goalInteractMat.rows(), 8);
}

TEST(LineIBVS, TriangleGoalHasNoParallelPair) {
  LineIBVS law;
  prepare(law);
  test::SimCamera cam;
  const std::vector<Eigen::Vector3d> tri = {{-0.05, -0.04, 0.5}, {0.06, -0.02, 0.5}, {0.06, -0.02, 0.5},
                                            {0.0, 0.05, 0.5},    {0.0, 0.05, 0.5},   {-0.05, -0.04, 0.5}};
  ASSERT_EQ(law.setTarget(pixelsOf(cam, tri), Eigen::VectorXd::Constant(6, 0.5)), QZV_OK);
  // The pair (0, 0) means that no two lines are parallel; a real pair has two different indices.
  // The area of the figure then takes the place of the gap.
  EXPECT_EQ(law.m_paraIdx, Eigen::Vector2i(0, 0));
  EXPECT_FALSE(law.m_goalQuad.m_isValid);
  // Area of the triangle in normalised units (shoelace of the corners / 0.5 m).
  const double area = 0.5 * std::abs((0.11 * 0.09 - 0.02 * 0.05)) / (0.5 * 0.5);
  EXPECT_NEAR(law.m_goalLineArea, area, 1e-9);
  // A detection turned slightly: no image-axis rotation without a valid quadrilateral.
  std::vector<Eigen::Vector2d> px = pixelsOf(cam, tri);
  // Points 0 and 5 are the same corner, the start of the first edge and the end of the third, so
  // both must move for the triangle to stay closed.
  px[0] += Eigen::Vector2d(0, 3);
  px[5] += Eigen::Vector2d(0, 3);
  ASSERT_EQ(law.detectUpdate(keyPointDetection(px)), QZV_OK);
  Vector6d vc;
  ASSERT_EQ(law.computeTargetVel(vc), QZV_OK);
  EXPECT_EQ(vc(3), 0.0);
  EXPECT_EQ(vc(4), 0.0);
}

TEST(LineIBVS, DetectedLineTakesTheGoalsRepresentation) {
  LineIBVS law;
  prepare(law);
  // Goal: a nearly vertical line with normal angle 0.05; detected: one whose normal angle is 3.1.
  auto pointsOf = [](double theta, double rho) {
    // n is the line's normal and d runs along the line. The two points lie 0.1 on either side of
    // the foot point rho * n, which makes 120 pixels between them.
    const Eigen::Vector2d n(std::cos(theta), std::sin(theta)), d(-std::sin(theta), std::cos(theta));
    const Eigen::Vector2d a = rho * n - 0.1 * d, b = rho * n + 0.1 * d;
    return std::vector<Eigen::Vector2d>{{320 + 600 * a(0), 240 + 600 * a(1)}, {320 + 600 * b(0), 240 + 600 * b(1)}};
  };
  ASSERT_EQ(law.setTarget(pointsOf(0.05, 0.05), Eigen::VectorXd::Constant(2, 0.5)), QZV_OK);
  FeatureLines lines;
  QzvObjMetaData m;
  m.m_kpts = pointsOf(3.1, -0.04);
  ASSERT_EQ(law.computeFeatureLines(m, lines), QZV_OK);
  ASSERT_EQ(lines.size(), 1u);
  // The goal's angle is 0.05. Taken as 3.1, the detected line would seem 3.05 rad away although
  // the two are almost parallel. Shifted by pi it is -0.042, a difference of about 0.09, and rho
  // changes sign with it. The result may thus be negative, unlike that of computeImgLineParams.
  EXPECT_NEAR(lines[0].theta, 3.1 - M_PI, 1e-6);
  EXPECT_NEAR(lines[0].rho, 0.04, 1e-6);
}

// The steps build on each other: before init, after the goal, after refused detections, then after
// a good one. Their order matters because one law is used throughout.
TEST(LineIBVS, RefusedDetections) {
  LineIBVS law;
  Vector6d vc = Vector6d::Ones();
  test::clearLog();
  EXPECT_EQ(law.computeTargetVel(vc), QZV_FAULT);
  EXPECT_TRUE(vc.isZero());
  EXPECT_FALSE(law.reachTargetCheck(keyPointDetection({})));
  EXPECT_TRUE(test::logContains("[UI]LineIBVS is not init yet!"));
  prepare(law);
  setRectangleGoal(law);
  EXPECT_EQ(law.computeTargetVel(vc), QZV_OK);  // before the first detection
  EXPECT_TRUE(vc.isZero());
  test::SimCamera cam;
  auto px = pixelsOf(cam, edgePoints());
  test::clearLog();
  // Five points are two lines and a half, so the last point has no partner.
  EXPECT_EQ(law.detectUpdate(keyPointDetection(std::vector<Eigen::Vector2d>(px.begin(), px.begin() + 5))), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]AI input point number should not be odd"));
  // More lines than the goal has: refused before any goal line is read.
  auto more = px;
  more.push_back({100, 100});
  more.push_back({120, 300});
  test::clearLog();
  EXPECT_EQ(law.detectUpdate(keyPointDetection(more)), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]Part of feature lines are miss!!!"));
  // Neither refused detection may have started the prediction; otherwise the next command would
  // rest on it.
  EXPECT_FALSE(law.m_prediction.m_isInit);
  EXPECT_FALSE(law.reachTargetCheck(keyPointDetection(more)));
  // The goal detected as it is: reached, zero command.
  ASSERT_EQ(law.detectUpdate(keyPointDetection(px)), QZV_OK);
  // The detected points are the goal's own pixels, so the error is zero up to rounding and the
  // command vanishes.
  EXPECT_TRUE(law.reachTargetCheck(keyPointDetection(px)));
  ASSERT_EQ(law.computeTargetVel(vc), QZV_OK);
  EXPECT_LT(vc.norm(), 1e-12);
  // The goal's size checks.
  test::clearLog();
  EXPECT_EQ(law.setTarget(px, Eigen::VectorXd::Constant(7, 0.5)), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]The size of feature line points in image coordiante is not right"));
}

TEST(LineIBVS, HalfSetGoalCommandsNothing) {
  LineIBVS law;
  prepare(law);
  test::SimCamera cam;
  // First a goal of six lines: the rectangle's edges and both diagonals.
  auto six = pixelsOf(cam, edgePoints());
  for (const auto& p : {k_corners[0], k_corners[2], k_corners[1], k_corners[3]}) six.push_back(cam.project(p));
  // This success leaves a complete goal for six lines in the law, so the failed set-up below has
  // old data it could fall back on.
  ASSERT_EQ(law.setTarget(six, Eigen::VectorXd::Constant(12, 0.5)), QZV_OK);
  // Then four lines whose last repeats the second: two goal vertices coincide and
  // the set-up stops half-way.
  const std::vector<Eigen::Vector2d> four = {{100, 100}, {500, 120}, {200, 150}, {420, 330},
                                            {450, 100}, {250, 400}, {200, 150}, {420, 330}};
  test::clearLog();
  EXPECT_EQ(law.setTarget(four, Eigen::VectorXd::Constant(8, 0.5)), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]Position of image points should not be same!"));
  // The detection is accepted even though the goal set-up failed, so computeTargetVel is the one
  // that has to refuse.
  ASSERT_EQ(law.detectUpdate(keyPointDetection(four)), QZV_OK);
  Vector6d vc = Vector6d::Ones();
  EXPECT_EQ(law.computeTargetVel(vc), QZV_FAULT);
  EXPECT_TRUE(vc.isZero());
}

TEST(LineIBVS, LockedAxisIsZeroInTheMatrixAndTheCommand) {
  LineIBVS law;
  prepare(law, 10.0, 10.0);
  // Set before the goal, because setTarget builds the matrix whose column 5 must already be zero.
  law.m_motionAxis << 1, 1, 1, 1, 1, 0;
  setRectangleGoal(law);
  EXPECT_TRUE(law.m_goalInteractMat.col(5).isZero());
  test::SimCamera cam;
  // The view is turned by 0.1 rad about the optical axis, so an unlocked law would have a reason
  // to command the rotation that is locked here.
  cam.pose = test::cameraPose({0.01, 0.0, 0.02}, {0.0, 0.0, 0.1});
  ASSERT_EQ(law.detectUpdate(keyPointDetection(pixelsOf(cam, edgePoints()))), QZV_OK);
  Vector6d vc;
  ASSERT_EQ(law.computeTargetVel(vc), QZV_OK);
  EXPECT_EQ(vc(5), 0.0);
  EXPECT_NE(vc(0), 0.0);
}

TEST(LineIBVS, ImageAxisRotationsOnlyWithinTwoDegreesEitherWay) {
  // Both signs are tried because a limit on the signed angle alone would let -8 degrees pass as
  // small.
  for (const auto& [deg, expectXY] : {std::pair{0.5, true}, std::pair{-0.5, true}, std::pair{8.0, false},
                                      std::pair{-8.0, false}}) {
    LineIBVS law;
    prepare(law, 10.0, 10.0);
    setRectangleGoal(law);
    test::SimCamera cam;
    // Seen at a slant and turned about the optical axis.
    cam.pose = test::cameraPose({0.0, 0.0, 0.0}, {0.15, 0.0, deg * M_PI / 180});
    ASSERT_EQ(law.detectUpdate(keyPointDetection(pixelsOf(cam, edgePoints()))), QZV_OK);
    Vector6d vc;
    ASSERT_EQ(law.computeTargetVel(vc), QZV_OK);
    EXPECT_EQ(vc.segment<2>(3).norm() > 1e-6, expectXY) << deg << " deg: " << vc.transpose();
  }
}

std::vector<double> closedLoop(LineIBVS& law, test::SimCamera& cam, int seconds) {
  const test::SimCamera goalCam;
  // The error is the largest corner distance in pixels, measured apart from the line parameters
  // the law works with, so a flaw in those cannot hide itself.
  auto err = [&] {
    double e = 0.0;
    for (const auto& c : k_corners) e = std::max(e, (cam.project(c) - goalCam.project(c)).norm());
    return e;
  };
  const auto edges = edgePoints();
  // The detection callback captures the camera by reference, so each call sees the pose the loop
  // has reached by then.
  return vstest::closedLoop(
      law, cam, seconds, [&](double t) { return keyPointDetection(pixelsOf(cam, edges), t); }, err);
}

TEST(LineIBVS, ClosedLoopDrivesTheLinesToTheGoal) {
  // The third start is tilted about the image axes as well, and its turn of 0.05 rad, about 2.9
  // degrees, begins outside the two degrees of the test above.
  const struct {
    Eigen::Vector3d pos, rot;
  } starts[] = {{{0.02, -0.015, -0.06}, {0.0, 0.0, 0.2}},
                {{-0.03, 0.02, 0.05}, {0.0, 0.0, -0.3}},
                {{0.01, 0.01, -0.04}, {0.03, -0.03, 0.05}}};
  for (const auto& s : starts) {
    LineIBVS law;
    prepare(law);
    setRectangleGoal(law);
    test::SimCamera cam;
    cam.pose = test::cameraPose(s.pos, s.rot);
    vstest::expectDecays(closedLoop(law, cam, 8), 1.5, s.pos);
  }
}

TEST(LineIBVS, CycleAllocatesNothing) {
  LineIBVS law;
  prepare(law);
  setRectangleGoal(law);
  test::SimCamera cam;
  cam.pose = test::cameraPose({0.02, -0.015, -0.06}, {0.02, 0.0, 0.2});
  std::vector<QzvObjState> detections;
  // Built before counting starts, since filling these vectors allocates.
  for (int i = 0; i < 4; ++i) detections.push_back(keyPointDetection(pixelsOf(cam, edgePoints()), 0.1 * (i + 1)));
  Vector6d v = Vector6d::Zero();
  // One full cycle runs uncounted, so that storage set up on first use is not held against the
  // law.
  ASSERT_EQ(law.detectUpdate(detections[0]), QZV_OK);
  ASSERT_EQ(law.observerUpdate(v), QZV_OK);
  ASSERT_EQ(law.computeTargetVel(v), QZV_OK);
  test::AllocCounter count;
  for (int k = 0; k < 300; ++k) {
    // New detections come at k = 0, 100 and 200 and use entries 1, 2 and 3, the last of the four.
    // The steps between run on the observer alone.
    if (k % 100 == 0) {
      EXPECT_EQ(law.detectUpdate(detections[1 + k / 100]), QZV_OK);
      (void)law.reachTargetCheck(detections[1 + k / 100]);
    }
    EXPECT_EQ(law.observerUpdate(v), QZV_OK);
    EXPECT_EQ(law.computeTargetVel(v), QZV_OK);
  }
  EXPECT_EQ(count.count(), 0u);
}

}  // namespace
}  // namespace qzv
