// P3P pose solver on synthetic projections of known poses.
#include <gtest/gtest.h>

#include <cmath>

#include <Eigen/Geometry>

#include "P3PSolver.h"
#include "RuntimeTestEnv.h"
#include "SimCamera.h"

namespace qzv {
namespace {

// The first three points lie in the plane z = 0 and the fourth is 0.06 m off it, so the object
// passes the coplanarity test.
const std::vector<Eigen::Vector3d> k_obj = {
    {0.0, 0.0, 0.0}, {0.1, 0.0, 0.0}, {0.03, 0.08, 0.0}, {0.05, 0.04, 0.06}, {0.09, 0.07, 0.02}};

QzvFrame poseOf(const Eigen::Vector3d& rotVec, const Eigen::Vector3d& pos) {
  QzvFrame f;
  f.setAxisAngleRotation(rotVec);
  f.m_pos = pos;
  return f;
}

// Pixels of the object points seen with the object at pose objInCam.
FeaturePoints project(const QzvFrame& objInCam, const std::vector<Eigen::Vector3d>& obj) {
  const CameraIntrParams c = test::testIntrinsics();
  FeaturePoints f;
  for (const auto& p : obj) {
    const Eigen::Vector3d pc = objInCam * p;
    FeaturePoint fp;
    // Plain pinhole projection without a check on z. The object reaches less than 0.13 m from its
    // origin, so with the poses used here, at 0.25 m or farther, the points stay in front of the
    // camera.
    fp.imgPt = Eigen::Vector2d(c.fx * pc.x() / pc.z() + c.cx, c.fy * pc.y() / pc.z() + c.cy);
    f.push_back(fp);
  }
  return f;
}

// Three points generally leave several poses, and the fourth decides between them. The test checks
// the final pose and then looks at the candidates themselves.
TEST(P3P, RecoversTheTruePoseAndTheFourthPointChooses) {
  const QzvFrame truths[] = {
      poseOf({0.2, -0.3, 0.1}, {0.02, -0.01, 0.6}), poseOf({-0.4, 0.1, 0.9}, {-0.05, 0.03, 0.45}),
      poseOf({0.1, 0.05, 0.0}, {0.0, 0.0, 0.3}),     poseOf({1.0, 0.2, -0.3}, {0.04, 0.06, 0.7}),
      poseOf({0.3, 0.5, 2.0}, {-0.02, -0.04, 0.35}), poseOf({-0.6, -0.2, -1.2}, {0.1, -0.05, 0.45})};
  P3PSolver solver(test::testIntrinsics());
  int withSeveral = 0;
  for (const auto& truth : truths) {
    const FeaturePoints px = project(truth, k_obj);
    QzvFrame pose;
    ASSERT_TRUE(solver.calc(px, k_obj, pose, true)) << truth.m_pos.transpose();
    EXPECT_TRUE(pose.m_rot.isApprox(truth.m_rot, 1e-6)) << pose.m_rot << "\n" << truth.m_rot;
    EXPECT_LT((pose.m_pos - truth.m_pos).norm(), 1e-6) << truth.m_pos.transpose();
    // The candidates of the first three points: one is the truth; when there are
    // several, the others place the fourth point elsewhere and lose.
    P3PSolver::Candidates c;
    // preCalc takes just the pixels of four points, while calc gets the whole list.
    const std::array<Eigen::Vector2d, 4> pix{px[0].imgPt, px[1].imgPt, px[2].imgPt, px[3].imgPt};
    ASSERT_TRUE(solver.preCalc(pix, k_obj, c));
    ASSERT_GE(c.count, 1);
    int matching = 0;
    for (int i = 0; i < c.count; ++i) {
      Eigen::Matrix3d expect;
      // A candidate holds the first three object points in camera coordinates, one in each column,
      // so the truth is the true pose applied to those points.
      for (int k = 0; k < 3; ++k) expect.col(k) = truth * k_obj[k];
      if (c.m[i].isApprox(expect, 1e-6)) ++matching;
    }
    EXPECT_GE(matching, 1) << truth.m_pos.transpose() << " candidates " << c.count;
    if (c.count >= 2) ++withSeveral;
  }
  // If each pose gave a single candidate, the choice by the fourth point would go untested.
  EXPECT_GE(withSeveral, 1) << "no configuration with more than one candidate";
}

TEST(P3P, FrontalViewWithADoubleRootIsSolved) {
  // Seen straight on, the true distance ratio is a double root of the quartic;
  // the solver must not lose it and pick a wrong candidate instead.
  const QzvFrame truth = poseOf({0.0, 0.0, 0.0}, {0.0, 0.0, 0.25});
  QzvFrame pose;
  ASSERT_TRUE(P3PSolver(test::testIntrinsics()).calc(project(truth, k_obj), k_obj, pose, true));
  EXPECT_TRUE(pose.m_rot.isApprox(truth.m_rot, 1e-6));
  EXPECT_LT((pose.m_pos - truth.m_pos).norm(), 1e-6);
}

TEST(P3P, OnlyTheFirstFourPointsCount) {
  const QzvFrame truth = poseOf({0.2, -0.3, 0.1}, {0.02, -0.01, 0.6});
  FeaturePoints px = project(truth, k_obj);
  // A solver that fitted the fifth point as well would be pulled far off the true pose.
  px[4].imgPt = Eigen::Vector2d(1, 1);  // nonsense for the fifth
  QzvFrame pose;
  ASSERT_TRUE(P3PSolver(test::testIntrinsics()).calc(px, k_obj, pose, true));
  EXPECT_LT((pose.m_pos - truth.m_pos).norm(), 1e-6);
}

TEST(P3P, CoplanarityTestAt5And10Degrees) {
  P3PSolver solver(test::testIntrinsics());
  auto objAt = [](double deg) {
    const double a = deg * M_PI / 180.0;
    // The fourth point is turned about the x axis out of the plane of the other three, so its
    // height at distance 1 is sin(deg): 0.087 at 5 degrees and 0.174 at 10.
    return std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, std::cos(a), std::sin(a)}};
  };
  // The result is true when the points may be used, that is when they are not coplanar. The
  // threshold lies between 5 and 10 degrees.
  EXPECT_FALSE(solver.coplanarCheck(objAt(5.0)));
  EXPECT_TRUE(solver.coplanarCheck(objAt(10.0)));
  EXPECT_FALSE(solver.coplanarCheck(objAt(0.0)));
}

TEST(P3P, PlanarObjectRefusedOnlyWithTheTestOn) {
  const std::vector<Eigen::Vector3d> planar = {{0, 0, 0}, {0.1, 0, 0}, {0, 0.08, 0}, {0.07, 0.06, 0}};
  const QzvFrame truth = poseOf({0.3, -0.2, 0.4}, {0.01, 0.02, 0.5});
  const FeaturePoints px = project(truth, planar);
  P3PSolver solver(test::testIntrinsics());
  // The nines mark the output, so the check below shows that a refused call leaves the pose
  // untouched.
  QzvFrame pose = poseOf({0, 0, 0}, {9, 9, 9});
  test::clearLog();
  EXPECT_FALSE(solver.calc(px, planar, pose, true));
  EXPECT_TRUE(test::logContains("image points should not be coplanar"));
  EXPECT_EQ(pose.m_pos.x(), 9.0);
  // The flag switches off just the refusal: the pose of this flat object can still be found.
  ASSERT_TRUE(solver.calc(px, planar, pose, false));
  EXPECT_LT((pose.m_pos - truth.m_pos).norm(), 1e-6);
}

TEST(P3P, NoPoseIsReportedWithoutAFiniteReprojection) {
  P3PSolver solver(test::testIntrinsics());
  P3PSolver::Candidates c;
  c.count = 1;
  // A candidate that puts the fourth point in the camera's own plane (z = 0).
  const Eigen::Vector3d shift(0, 0, -k_obj[3].z());
  for (int k = 0; k < 3; ++k) c.m[0].col(k) = k_obj[k] + shift;
  const std::array<Eigen::Vector2d, 4> pix{Eigen::Vector2d(300, 200), Eigen::Vector2d(350, 200),
                                          Eigen::Vector2d(300, 260), Eigen::Vector2d(330, 230)};
  QzvFrame pose = poseOf({0, 0, 0}, {9, 9, 9});
  EXPECT_FALSE(solver.verify(c, k_obj, pix, pose));
  EXPECT_EQ(pose.m_pos.x(), 9.0);
}

TEST(P3P, RefusedInputs) {
  P3PSolver solver(test::testIntrinsics());
  const QzvFrame truth = poseOf({0.2, -0.3, 0.1}, {0.02, -0.01, 0.6});
  FeaturePoints px = project(truth, k_obj);
  QzvFrame pose;
  // Fewer than four, or unequal counts.
  EXPECT_FALSE(solver.calc(FeaturePoints(px.begin(), px.begin() + 3),
                           std::vector<Eigen::Vector3d>(k_obj.begin(), k_obj.begin() + 3), pose, false));
  // Four pixels against five object points: enough of each, but the pairing is unclear.
  EXPECT_FALSE(solver.calc(FeaturePoints(px.begin(), px.begin() + 4), k_obj, pose, false));
  // Three collinear image points put the bearings on one plane.
  px[0].imgPt = Eigen::Vector2d(100, 100);
  px[1].imgPt = Eigen::Vector2d(200, 150);
  px[2].imgPt = Eigen::Vector2d(300, 200);
  test::clearLog();
  EXPECT_FALSE(solver.calc(px, k_obj, pose, false));
  EXPECT_TRUE(test::logContains("image points should not be coplanar"));
}

}  // namespace
}  // namespace qzv
