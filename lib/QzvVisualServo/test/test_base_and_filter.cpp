// Law base, truncated pseudo-inverse and the Kalman filter.
#include <gtest/gtest.h>

#include <random>

#include <Eigen/QR>

#include "KalmanFilterBase.h"
#include "PointIBVS.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {

// The base is tested through a concrete law. A new law has gains of 5 and zero speed limits, so
// init must supply usable limits.
TEST(VisualServoBase, ConstructionInitAndReset) {
  PointIBVS law;
  EXPECT_TRUE(law.m_gains.isApprox(Vector6d::Constant(5.0)));
  EXPECT_EQ(law.m_maxLinVel, 0.0);
  EXPECT_EQ(law.m_maxAngVel, 0.0);
  EXPECT_FALSE(law.m_isInit);
  EXPECT_FALSE(law.m_isCamIntrSet);
  Vector6d g;
  g << 1, 2, 3, 4, 5, 6;
  ASSERT_EQ(law.init(g, 0.1, 0.2), QZV_OK);
  // A second init without a reset is allowed and replaces the gains and limits of the first.
  ASSERT_EQ(law.init(2 * g, 0.3, 0.4), QZV_OK);
  EXPECT_TRUE(law.m_isInit);
  EXPECT_TRUE(law.m_gains.isApprox(2 * g));
  law.m_camIntr.fx = 500.0f;
  law.m_isCamIntrSet = true;
  // Reset clears the two flags but keeps the values behind them. A caller must therefore run init
  // and raise the intrinsics flag again, even though gains, limits and intrinsics are still there.
  law.reset();
  EXPECT_FALSE(law.m_isInit);
  EXPECT_FALSE(law.m_isCamIntrSet);
  EXPECT_TRUE(law.m_gains.isApprox(2 * g));
  EXPECT_EQ(law.m_maxLinVel, 0.3);
  EXPECT_EQ(law.m_camIntr.fx, 500.0f);
}

TEST(TruncatedPseudoInverse, WorkedExamples) {
  PointIBVS law;
  Eigen::MatrixXd out;
  // These two cases fix the cutoff from both sides. Next to a singular value of 10, 0.4 is dropped
  // and gives 0, while 0.5 is still inverted and gives 2.
  ASSERT_EQ(law.computeInverseMatrix(Eigen::Vector2d(10, 0.4).asDiagonal().toDenseMatrix(), &out), QZV_OK);
  EXPECT_TRUE(out.isApprox(Eigen::Vector2d(0.1, 0).asDiagonal().toDenseMatrix(), 1e-14));
  ASSERT_EQ(law.computeInverseMatrix(Eigen::Vector2d(10, 0.5).asDiagonal().toDenseMatrix(), &out), QZV_OK);
  EXPECT_TRUE(out.isApprox(Eigen::Vector2d(0.1, 2).asDiagonal().toDenseMatrix(), 1e-14));
  // A matrix without any usable singular value is no error: the result is zero, with the
  // transposed shape.
  ASSERT_EQ(law.computeInverseMatrix(Eigen::MatrixXd::Zero(4, 2), &out), QZV_OK);
  EXPECT_EQ(out.rows(), 2);
  EXPECT_EQ(out.cols(), 4);
  EXPECT_TRUE(out.isZero());
  // Both singular values are equal here, so a cutoff relative to the largest alone would keep them
  // and return entries of 1e10. Tiny matrices must give zero instead.
  ASSERT_EQ(law.computeInverseMatrix(Eigen::MatrixXd::Identity(3, 2) * 1e-10, &out), QZV_OK);
  EXPECT_TRUE(out.isZero());
}

TEST(TruncatedPseudoInverse, EqualsMoorePenroseOnWellConditionedMatrices) {
  std::mt19937 rng(7);
  // The fixed seed makes every run use the same matrices.
  std::uniform_real_distribution<double> u(-1, 1);
  PointIBVS law;
  for (int n : {1, 2, 4, 8}) {
    Eigen::MatrixXd a(2 * n, 2);
    for (int i = 0; i < a.size(); ++i) a(i) = u(rng);
    // The first column ends up between 1 and 3, while the second gets a ramp from +2 down to -2.
    // With columns this different no singular value falls under the cutoff, and only then must the
    // truncated inverse equal the full one.
    a.col(0) += Eigen::VectorXd::Constant(2 * n, 2.0);  // keeps the columns apart
    a.col(1) -= Eigen::VectorXd::LinSpaced(2 * n, -2.0, 2.0);
    Eigen::MatrixXd out;
    ASSERT_EQ(law.computeInverseMatrix(a, &out), QZV_OK);
    const Eigen::MatrixXd ref = a.completeOrthogonalDecomposition().pseudoInverse();
    EXPECT_TRUE(out.isApprox(ref, 1e-10)) << n;
    // Only this order gives the identity: the matrices have two columns and up to 16 rows, so a *
    // out is a mere projection once there are more than two rows.
    EXPECT_TRUE((out * a).isApprox(Eigen::Matrix2d::Identity(), 1e-10));
  }
}

TEST(KalmanFilter, ScalarSequence) {
  KalmanFilterBase kf;
  const Eigen::MatrixXd one = Eigen::MatrixXd::Constant(1, 1, 1.0);
  // The arguments are state, transition, process noise, measurement matrix and measurement noise.
  // There is none for the initial covariance: it starts as the process noise, 0.5 here.
  ASSERT_EQ(kf.init(Eigen::VectorXd::Constant(1, 1.0), one, one * 0.5, one, one), QZV_OK);
  EXPECT_DOUBLE_EQ(kf.m_P(0, 0), 0.5);
  const Eigen::MatrixXd b = Eigen::MatrixXd::Zero(1, 1);
  const Eigen::VectorXd u = Eigen::VectorXd::Zero(1);
  ASSERT_EQ(kf.predict(b, u), QZV_OK);
  ASSERT_EQ(kf.predict(b, u), QZV_OK);
  // Each prediction adds the process noise: 0.5 + 0.5 + 0.5 = 1.5.
  EXPECT_DOUBLE_EQ(kf.m_P(0, 0), 1.5);
  ASSERT_EQ(kf.correct(Eigen::VectorXd::Constant(1, 2.0)), QZV_OK);
  // The gain is 1.5 / (1.5 + 1) = 0.6, so the state becomes 1 + 0.6 * (2 - 1) = 1.6 and the
  // covariance (1 - 0.6) * 1.5 = 0.6.
  EXPECT_NEAR(kf.m_x(0), 1.6, 1e-15);
  EXPECT_NEAR(kf.m_P(0, 0), 0.6, 1e-15);
  KfVec pred;
  // After a correction the prediction is the corrected state, until the next predict.
  ASSERT_TRUE(kf.getPrediction(pred));
  EXPECT_NEAR(pred(0), 1.6, 1e-15);
}

TEST(KalmanFilter, RefusalsLeaveTheFilterAsItWas) {
  test::clearLog();
  KalmanFilterBase kf;
  // The 7 is a marker that shows a refused call does not write to its output.
  KfVec out = KfVec::Constant(2, 7.0);
  EXPECT_FALSE(kf.getPrediction(out));
  EXPECT_EQ(out(0), 7.0);
  const Eigen::MatrixXd i2 = Eigen::MatrixXd::Identity(2, 2);
  EXPECT_EQ(kf.predict(Eigen::MatrixXd::Zero(2, 1), Eigen::VectorXd::Zero(1)), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Filter is not initialized yes!"));
  EXPECT_EQ(kf.correct(Eigen::VectorXd::Zero(2)), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Kalman filter is not init yet!"));
  ASSERT_EQ(kf.init(Eigen::Vector2d(1, 2), i2, i2, i2, i2), QZV_OK);
  // A size mismatch logs the same text as a missing init, so the earlier message has to be cleared
  // or the check below would pass on it.
  test::clearLog();
  // The input matrix has two columns but the input one element. The refusal must come before the
  // state or covariance is touched.
  EXPECT_EQ(kf.predict(Eigen::MatrixXd::Zero(2, 2), Eigen::VectorXd::Zero(1)), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Filter is not initialized yes!"));
  EXPECT_TRUE(kf.m_xPred.isApprox(Eigen::Vector2d(1, 2)));
  EXPECT_TRUE(kf.m_P.isApprox(i2));
  // Sizes beyond the fixed storage, or inconsistent, are refused.
  EXPECT_EQ(kf.init(Eigen::VectorXd::Zero(40), Eigen::MatrixXd::Identity(40, 40), Eigen::MatrixXd::Identity(40, 40),
                    Eigen::MatrixXd::Identity(40, 40), Eigen::MatrixXd::Identity(40, 40)),
            QZV_FAULT);
  // The measurement matrix has three columns for two states. The filter was already running, and a
  // refused init must leave its old state in place.
  EXPECT_EQ(kf.init(Eigen::Vector2d(0, 0), i2, i2, Eigen::MatrixXd::Identity(3, 3), i2), QZV_FAULT);
  EXPECT_TRUE(kf.m_x.isApprox(Eigen::Vector2d(1, 2)));
  EXPECT_EQ(kf.correct(Eigen::VectorXd::Zero(3)), QZV_FAULT);
}

TEST(KalmanFilter, SingularInnovationIsRefusedAndTheStateKept) {
  KalmanFilterBase kf;
  const Eigen::MatrixXd zero = Eigen::MatrixXd::Zero(2, 2), i2 = Eigen::MatrixXd::Identity(2, 2);
  // With zero process noise the covariance starts at zero, and the measurement noise is zero too,
  // so the innovation covariance H P H^T + R is exactly zero and has no inverse.
  ASSERT_EQ(kf.init(Eigen::Vector2d(1, 2), i2, zero, i2, zero), QZV_OK);
  test::clearLog();
  EXPECT_EQ(kf.correct(Eigen::Vector2d(3, 4)), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Innovation covariance is singular"));
  EXPECT_TRUE(kf.m_x.isApprox(Eigen::Vector2d(1, 2)));
  // No infinity or NaN from a failed inversion may reach the covariance, where it would spoil
  // every later step.
  EXPECT_TRUE(kf.m_P.allFinite());
}

TEST(KalmanFilter, CorrectionMatchesTheInformationForm) {
  // Independent form of the same update: P+ = (P^-1 + H^T R^-1 H)^-1,
  // x+ = x^ + P+ H^T R^-1 (z - H x^).
  KalmanFilterBase kf;
  Eigen::Matrix3d a;
  // Each state takes in a tenth of the next one, which gives the predicted covariance off-diagonal
  // terms.
  a << 1, 0.1, 0, 0, 1, 0.1, 0, 0, 1;
  const Eigen::Matrix3d q = Eigen::Vector3d(0.2, 0.1, 0.05).asDiagonal();
  Eigen::Matrix<double, 2, 3> h;
  // Measures state 0 and twice state 2. State 1 is not measured, so it is corrected only through
  // those off-diagonal terms.
  h << 1, 0, 0, 0, 0, 2;
  const Eigen::Matrix2d r = Eigen::Vector2d(0.3, 0.4).asDiagonal();
  ASSERT_EQ(kf.init(Eigen::Vector3d(1, -1, 0.5), a, q, h, r), QZV_OK);
  const Eigen::Vector3d b(0, 0, 1);
  ASSERT_EQ(kf.predict(b, Eigen::VectorXd::Constant(1, 0.7)), QZV_OK);
  // Worked out: 1 - 0.1 = 0.9, -1 + 0.05 = -0.95 and 0.5 + 0.7 = 1.2.
  const Eigen::Vector3d xPred = a * Eigen::Vector3d(1, -1, 0.5) + b * 0.7;
  // The inner q is the initial covariance, the added one the process noise of the step.
  const Eigen::Matrix3d pPred = a * q * a.transpose() + q;
  EXPECT_TRUE(kf.m_xPred.isApprox(xPred, 1e-14));
  EXPECT_TRUE(kf.m_P.isApprox(pPred, 1e-14));
  const Eigen::Vector2d z(1.5, 0.2);
  ASSERT_EQ(kf.correct(z), QZV_OK);
  const Eigen::Matrix3d pPost = (pPred.inverse() + h.transpose() * r.inverse() * h).inverse();
  const Eigen::Vector3d xPost = xPred + pPost * h.transpose() * r.inverse() * (z - h * xPred);
  EXPECT_TRUE(kf.m_P.isApprox(pPost, 1e-12));
  EXPECT_TRUE(kf.m_x.isApprox(xPost, 1e-12));
  EXPECT_TRUE(kf.m_xPred.isApprox(xPost, 1e-12));
  // A second correction starts from the first one's result.
  ASSERT_EQ(kf.correct(z), QZV_OK);
  // No prediction lies between the two corrections, so the first posterior is the prior here and
  // no process noise is added.
  const Eigen::Matrix3d pPost2 = (pPost.inverse() + h.transpose() * r.inverse() * h).inverse();
  EXPECT_TRUE(kf.m_P.isApprox(pPost2, 1e-12));
}

}  // namespace
}  // namespace qzv
