// Assembly helpers against worked examples and independent computations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/QR>

#include "AssemblyUtilities.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {

TEST(MotionVecAtoB, WorkedExamples) {
  Vector6d vec;
  vec << 0.1, -0.2, 0.3, 0.4, 0.5, -0.6;
  EXPECT_TRUE(_MotionVecAtoB(vec, QzvFrame()).isApprox(vec, 1e-15));
  QzvFrame f;
  f.m_pos = Eigen::Vector3d(0, 0, 1);
  Vector6d w;
  w << 0, 0, 0, 1, 0, 0;
  Vector6d expect;
  expect << 0, -1, 0, 1, 0, 0;
  EXPECT_TRUE(_MotionVecAtoB(w, f).isApprox(expect, 1e-15));
}

TEST(MotionVecAtoB, IsTheVelocityOfTheShiftedPointRotated) {
  // Independent reading: a rigid body with twist (v, w) about the origin moves
  // the point p with v + w x p; the result expresses that velocity and w rotated by R.
  QzvFrame f;
  f.m_pos = Eigen::Vector3d(0.3, -0.2, 0.5);
  f.setAxisAngleRotation(Eigen::Vector3d(0.2, -0.4, 0.7));
  Vector6d vec;
  vec << 0.1, 0.2, -0.3, 0.5, -0.1, 0.2;
  // Velocity of the point p by finite differences of the body motion.
  const double h = 1e-7;
  const Eigen::Vector3d v = vec.head<3>(), w = vec.tail<3>();
  const Eigen::Matrix3d dR = Eigen::AngleAxisd(w.norm() * h, w.normalized()).toRotationMatrix();
  const Eigen::Vector3d moved = dR * f.m_pos + v * h;
  const Eigen::Vector3d pointVel = (moved - f.m_pos) / h;
  const Vector6d out = _MotionVecAtoB(vec, f);
  EXPECT_TRUE(out.head<3>().isApprox(f.m_rot * pointVel, 1e-6));
  EXPECT_TRUE(out.tail<3>().isApprox(f.m_rot * w, 1e-12));
}

TEST(ImagePointJacobian, AtPrincipalPoint) {
  const auto l = _ImagePointJacobian(Eigen::Vector2d(0, 0), 1.0);
  Eigen::Matrix<double, 2, 6> expect;
  expect << -1, 0, 0, 0, -1, 0, 0, -1, 0, 1, 0, 0;
  EXPECT_TRUE(l.isApprox(expect, 1e-15));
}

TEST(ImagePointJacobian, MatchesNumericalDerivativeOfProjection) {
  // A point fixed in the scene seen by a camera that moves with twist v in its own frame.
  const Eigen::Vector3d pc(0.12, -0.08, 0.7);
  const Eigen::Vector2d pt(pc.x() / pc.z(), pc.y() / pc.z());
  const auto l = _ImagePointJacobian(pt, pc.z());
  const double h = 1e-7;
  for (int k = 0; k < 6; ++k) {
    Vector6d v = Vector6d::Zero();
    v(k) = 1.0;
    // Camera moves by h*v: the point in the new camera frame is R^T (p - t).
    Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
    if (k >= 3) r = Eigen::AngleAxisd(h, v.tail<3>()).toRotationMatrix();
    const Eigen::Vector3d np = r.transpose() * (pc - h * v.head<3>());
    const Eigen::Vector2d d = (Eigen::Vector2d(np.x() / np.z(), np.y() / np.z()) - pt) / h;
    EXPECT_NEAR(d(0), l(0, k), 1e-5) << "column " << k;
    EXPECT_NEAR(d(1), l(1, k), 1e-5) << "column " << k;
  }
}

TEST(IsPrincipalAxis, Table) {
  const struct {
    Eigen::Vector3d axis;
    bool expect;
  } cases[] = {{{0, -1, 0}, true},    {{1e-12, 0, 1}, true}, {{0.6, 0.8, 0}, false}, {{0, 0, 0}, false},
               {{2, 0, 0}, false},    {{0, 0, -1}, true},    {{0, 0, 2}, false},     {{1, 0, 0}, true},
               {{0, 1e-6, 1}, false}, {{-1, 0, 0}, true}};
  for (const auto& c : cases) EXPECT_EQ(_IsPrincipalAxis(c.axis), c.expect) << c.axis.transpose();
}

TEST(SvdEdlsInverse, ShapeAndLargeSingularValuesInvertedAlmostExactly) {
  Eigen::MatrixXd m(2, 6);
  m << 1, 2, 0, -1, 0.5, 3, 0, 1, 4, 2, -1, 0;
  const Eigen::MatrixXd inv = _SvdEdlsInverse(m, 1e-12, 1e-3, 1e-2);
  ASSERT_EQ(inv.rows(), 6);
  ASSERT_EQ(inv.cols(), 2);
  const Eigen::MatrixXd pinv = m.completeOrthogonalDecomposition().pseudoInverse();
  EXPECT_TRUE(inv.isApprox(pinv, 1e-9));
}

TEST(SvdEdlsInverse, DampingFollowsTheExponentialSwitch) {
  // diag(3, 1, 0.1): with tMinus 0.1 the last value is dropped; with tPlus 1 the
  // middle one is inverted with the factor 1 - beta.
  const Eigen::MatrixXd m = Eigen::Vector3d(3, 1, 0.1).asDiagonal();
  const double beta = 0.2;
  const Eigen::MatrixXd inv = _SvdEdlsInverse(m, beta, 0.1, 1.0);
  EXPECT_NEAR(inv(0, 0), (1 - std::pow(beta, (3 - 0.1) / 0.9)) / 3, 1e-12);
  EXPECT_NEAR(inv(1, 1), (1 - beta) / 1.0, 1e-12);
  EXPECT_EQ(inv(2, 2), 0.0);
}

TEST(SvdEdlsInverseDeathTest, RefusesBadParameters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Eigen::MatrixXd m = Eigen::MatrixXd::Identity(2, 2);
  // The assertion report goes to the console (standard output), sent to the captured stderr here.
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        (void)_SvdEdlsInverse(m, 0.0, 0.1, 1.0);
      },
      "Assert Condition : beta > 0 && tMinus > 0 && tPlus > 0 && M.cols\\(\\) > 0 && M.rows\\(\\) > 0");
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        (void)_SvdEdlsInverse(Eigen::MatrixXd(0, 0), 0.5, 0.1, 1.0);
      },
      "please check input parameters against assertion statement");
}

TEST(ScaledEulerPoseIntegration, ZeroVelocityOrScaleKeepsThePose) {
  QzvFrame pose;
  pose.m_pos = Eigen::Vector3d(0.1, 0.2, 0.3);
  pose.setAxisAngleRotation(Eigen::Vector3d(0.3, 0.1, -0.2));
  Vector6d vel;
  vel << 1, 2, 3, 0.1, 0.2, 0.3;
  for (const auto& [v, s] : {std::pair{Vector6d::Zero().eval(), Vector6d::Ones().eval()},
                             std::pair{vel, Vector6d::Zero().eval()}}) {
    const QzvFrame out = _ScaledEulerPoseIntegration(pose, v, 0.01, s);
    EXPECT_TRUE(out.m_rot.isApprox(pose.m_rot, 1e-15));
    EXPECT_TRUE(out.m_pos.isApprox(pose.m_pos, 1e-15));
    EXPECT_TRUE(out.m_userEulerAngle.isZero());
  }
}

TEST(ScaledEulerPoseIntegration, StepIsTakenInThePoseAxes) {
  QzvFrame pose;
  pose.setAxisAngleRotation(Eigen::Vector3d(0, 0, M_PI / 2));  // x of the pose is world y
  Vector6d vel;
  vel << 1, 0, 0, 0, 0, 2;
  Vector6d scale;
  scale << 0.5, 1, 1, 1, 1, 0.25;
  const QzvFrame out = _ScaledEulerPoseIntegration(pose, vel, 0.1, scale);
  EXPECT_TRUE(out.m_pos.isApprox(Eigen::Vector3d(0, 0.05, 0), 1e-12));
  const Eigen::Matrix3d expect = pose.m_rot * Eigen::AngleAxisd(0.05, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  EXPECT_TRUE(out.m_rot.isApprox(expect, 1e-12));
}

TEST(RaiiWatch, ReportsTotalAndAverage) {
  test::clearLog();
  { RaiiWatch w("probe-once", 0); }
  EXPECT_EQ(test::logCount("probe-once] total time:"), 1);
  EXPECT_EQ(test::logCount("probe-once] cycle avg:"), 0);
  { RaiiWatch w("probe-cycles", 4); }
  EXPECT_EQ(test::logCount("probe-cycles] total time:"), 1);
  EXPECT_EQ(test::logCount("probe-cycles] cycle avg:  ["), 1);
  { RaiiWatch w; }
  EXPECT_EQ(test::logCount("RAII watch] total time:"), 1);
}

}  // namespace
}  // namespace qzv
