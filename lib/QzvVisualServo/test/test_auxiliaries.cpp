// Depth observer, quadrilateral measures, image boundary margin, forward
// prediction and the feature filter's noise hooks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include "IBVSAuxiliaries.h"
#include "RuntimeTestEnv.h"
#include "SimCamera.h"

namespace qzv {
namespace {

FeaturePoints pointsAt(const std::vector<Eigen::Vector2d>& norm) {
  FeaturePoints pts;
  for (const auto& n : norm) {
    FeaturePoint p;
    p.normPt = n;
    pts.push_back(p);
  }
  return pts;
}

VsPts2 cols(std::initializer_list<Eigen::Vector2d> pts) {
  VsPts2 m(2, static_cast<Eigen::Index>(pts.size()));
  Eigen::Index i = 0;
  for (const auto& p : pts) m.col(i++) = p;
  return m;
}

TEST(DepthObserver, StillPointsKeepTheirStates) {
  IBVSPtsDepthObv obs;
  const FeaturePoints pts = pointsAt({{0.1, -0.2}, {-0.05, 0.15}});
  VsPerFeatVec z0(2);
  z0 << 0.5, 0.4;
  ASSERT_EQ(obs.init(test::testIntrinsics(), pts, z0), QZV_OK);
  const auto before = obs.m_states;
  VsPerFeatVec z;
  for (int k = 0; k < 100; ++k) ASSERT_EQ(obs.run(pts, Vector6d::Zero(), z), QZV_OK);
  EXPECT_TRUE(obs.m_states.isApprox(before, 1e-15));
  EXPECT_NEAR(z(0), 0.5, 1e-12);
  EXPECT_NEAR(z(1), 0.4, 1e-12);
}

TEST(DepthObserver, InverseDepthIsClampedToItsRange) {
  IBVSPtsDepthObv obs;
  const FeaturePoints pts = pointsAt({{0.0, 0.0}});
  VsPerFeatVec z;
  // Inverse depth 0.5 (from 2 m) and 8 (from 0.125 m) would stay put without motion:
  // the step clamps them to 1 and 6.666...
  for (const auto& [depth, rho, expectZ] : {std::tuple{2.0, 1.0, 1.0}, std::tuple{0.125, 6.666666666666667, 0.15}}) {
    VsPerFeatVec z0 = VsPerFeatVec::Constant(1, depth);
    ASSERT_EQ(obs.init(test::testIntrinsics(), pts, z0), QZV_OK);
    ASSERT_EQ(obs.run(pts, Vector6d::Zero(), z), QZV_OK);
    EXPECT_DOUBLE_EQ(obs.m_states(2, 0), rho);
    EXPECT_DOUBLE_EQ(z(0), expectZ);
  }
}

TEST(DepthObserver, MovesTowardsTheTrueDepthOfAMovingCamera) {
  // A camera that translates sideways sees a point at 0.5 m; the observer starts
  // too far or too near and must close at least half of the inverse-depth gap, from the right side.
  for (const double start : {0.8, 0.3}) {
    test::SimCamera cam;
    const Eigen::Vector3d pw(0.02, -0.03, 0.5);
    auto norm = [&] {
      const Eigen::Vector3d pc = cam.toCam(pw);
      return Eigen::Vector2d(pc.x() / pc.z(), pc.y() / pc.z());
    };
    IBVSPtsDepthObv obs;
    FeaturePoints pts = pointsAt({norm()});
    ASSERT_EQ(obs.init(cam.intr, pts, VsPerFeatVec::Constant(1, start)), QZV_OK);
    Vector6d v;
    v << 0.2, 0.15, 0.0, 0.0, 0.0, 0.0;
    VsPerFeatVec z;
    for (int k = 0; k < 30000; ++k) {
      if (k % 500 == 250) v.head<2>() = -v.head<2>();  // stay near the point
      ASSERT_EQ(obs.run(pts, v, z), QZV_OK);
      cam.moveBody(v, 0.001);
      pts[0].normPt = norm();
    }
    const double truth = cam.toCam(pw).z();
    // The observer's own quantity is the inverse depth.
    EXPECT_LT(std::abs(1 / z(0) - 1 / truth), 0.5 * std::abs(1 / start - 1 / truth)) << start;
    EXPECT_GT((z(0) - truth) * (start - truth), 0.0) << start;
  }
}

TEST(DepthObserverDeathTest, MismatchedCountsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IBVSPtsDepthObv obs;
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        (void)obs.init(test::testIntrinsics(), pointsAt({{0, 0}}), VsPerFeatVec::Constant(2, 1.0));
      },
      "actImgPts.size\\(\\) == static_cast<size_t>\\(initDepth.size\\(\\)\\)");
}

TEST(Quad, SquareThreePointsAndCoincidingPoints) {
  imgPtsQuad q;
  ASSERT_EQ(q.calc(cols({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), true), QZV_OK);
  EXPECT_TRUE(q.m_isValid);
  EXPECT_DOUBLE_EQ(q.m_hRatio, 1.0);
  EXPECT_DOUBLE_EQ(q.m_vRatio, 1.0);
  EXPECT_TRUE(q.m_hDir.isApprox(Eigen::Vector2d(1, 0)));
  EXPECT_TRUE(q.m_vDir.isApprox(Eigen::Vector2d(0, 1)));
  EXPECT_TRUE(q.m_isClockwise);
  // The other winding, and no winding asked: the flag keeps its value.
  ASSERT_EQ(q.calc(cols({{0, 0}, {0, 10}, {10, 10}, {10, 0}}), true), QZV_OK);
  EXPECT_FALSE(q.m_isClockwise);
  ASSERT_EQ(q.calc(cols({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), false), QZV_OK);
  EXPECT_FALSE(q.m_isClockwise);
  // A trapezoid: top 20, bottom 10.
  ASSERT_EQ(q.calc(cols({{0, 0}, {20, 0}, {15, 10}, {5, 10}}), false), QZV_OK);
  EXPECT_DOUBLE_EQ(q.m_hRatio, 2.0);
  ASSERT_EQ(q.calc(cols({{0, 0}, {10, 0}, {10, 10}}), true), QZV_OK);
  EXPECT_FALSE(q.m_isValid);
  test::clearLog();
  EXPECT_EQ(q.calc(cols({{0, 0}, {10, 0}, {10, 10}, {0, 0}}), true), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]Position of image points should not be same!"));
  EXPECT_FALSE(q.m_isValid);
}

TEST(ImageBoundary, MarginExampleAndGoalCheck) {
  IBVSImgBoundaryConstraint b;
  FeaturePoints goal(1);
  goal[0].imgPt = Eigen::Vector2d(320, 240);
  ASSERT_EQ(b.init(test::testIntrinsics(), 0.05, goal), QZV_OK);
  FeaturePoints pts(2);
  pts[0].imgPt = Eigen::Vector2d(320, 240);
  pts[1].imgPt = Eigen::Vector2d(16, 240);  // 2.5 % of the width
  Vector6d vc;
  vc << 0.1, 0.2, 0.3, 0.4, 0.5, 0.6;
  const Vector6d before = vc;
  ASSERT_EQ(b.run(pts, vc), QZV_OK);
  EXPECT_NEAR(vc(2), (1 - std::tanh(2.5)) * 0.3 - 5.0, 1e-12);
  vc(2) = before(2);
  EXPECT_TRUE(vc.isApprox(before));
  // Inside the margin nothing changes.
  pts[1].imgPt = Eigen::Vector2d(100, 240);
  ASSERT_EQ(b.run(pts, vc), QZV_OK);
  EXPECT_TRUE(vc.isApprox(before));
  // A goal point at 4 % of the width is refused.
  goal[0].imgPt = Eigen::Vector2d(0.04 * 640, 240);
  test::clearLog();
  EXPECT_EQ(b.init(test::testIntrinsics(), 0.05, goal), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]Target feature points should be within image boundary buffer!"));
}

TEST(ForwardPrediction, BlendsAndExtrapolates) {
  IBVSForwardPrediction p;
  VsFeatVec out = VsFeatVec::Constant(2, 9.0);
  EXPECT_FALSE(p.getFeatures(out));
  EXPECT_EQ(out(0), 9.0);
  ASSERT_EQ(p.update(Eigen::Vector2d(1, 2)), QZV_OK);
  ASSERT_EQ(p.update(Eigen::Vector2d(3, 4)), QZV_OK);
  ASSERT_TRUE(p.getFeatures(out));
  EXPECT_TRUE(out.isApprox(Eigen::Vector2d(2.4, 3.4), 1e-15));
  VsInteractMat l = VsInteractMat::Zero(2, 6);
  l(0, 0) = 1.0;
  l(1, 5) = -2.0;
  Vector6d v;
  v << 0.5, 0, 0, 0, 0, 0.25;
  ASSERT_EQ(p.predict(l, v), QZV_OK);
  ASSERT_TRUE(p.getFeatures(out));
  EXPECT_TRUE(out.isApprox(Eigen::Vector2d(2.4 + 0.0005, 3.4 - 0.0005), 1e-15));
}

TEST(FeatureFilter, NoiseHooks) {
  IBVSKF kf;
  const int n = 8;  // two points
  KfMat q = KfMat::Zero(n, n);
  for (int i = 0; i < n; ++i) q(i, i) = 0.1 * (i + 1);
  KfMat h = KfMat::Zero(4, n);
  h(0, 0) = 600;
  h(1, 2) = 600;
  h(2, 4) = 600;
  h(3, 6) = 600;
  ASSERT_EQ(kf.init(KfVec::Zero(n), KfMat::Identity(n, n), q, h, KfMat::Identity(4, 4)), QZV_OK);
  const KfMat b = KfMat::Zero(n, 6);
  KfVec u = KfVec::Zero(6);
  KfMat qk = kf.adaptQ(b, u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(qk(4 * i + 3, 4 * i + 3), q(4 * i + 1, 4 * i + 1));
    EXPECT_DOUBLE_EQ(qk(4 * i + 1, 4 * i + 1), q(4 * i + 1, 4 * i + 1));
    EXPECT_DOUBLE_EQ(qk(4 * i, 4 * i), q(4 * i, 4 * i));
  }
  u << 0.3, 0.4, 0, 1, 1, 1;  // linear speed 0.5
  qk = kf.adaptQ(b, u);
  EXPECT_DOUBLE_EQ(qk(1, 1), q(1, 1) + 0.0025 * 0.0025);
  EXPECT_DOUBLE_EQ(qk(7, 7), q(5, 5) + 0.0025 * 0.0025);
  // Measurement noise grows with the drift of the prediction since the last correction.
  EXPECT_TRUE(kf.adaptR().isApprox(KfMat::Identity(4, 4)));
  kf.m_xPred(0) = 0.001;  // 0.6 pixel drift of the first coordinate
  const KfMat rk = kf.adaptR();
  EXPECT_NEAR(rk(0, 0), 1.0 + 0.36, 1e-12);
  EXPECT_DOUBLE_EQ(rk(1, 1), 1.0);
}

}  // namespace
}  // namespace qzv
