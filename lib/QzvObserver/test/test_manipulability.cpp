// Manipulability indices against KDL's Jacobian, their gradients against
// finite differences, the two pseudo-inverses, the joint-limit weights and the
// collision flag.
#include <gtest/gtest.h>

#include <kdl/chainjnttojacsolver.hpp>

#include "Manipulability.h"
#include "ObsTestArm.h"

using namespace qzv;

namespace {

// Checks Manipulability and CollisionDetector on a seven-joint arm held at the fixed pose kQ. Arm
// brings the model to that pose, the object under test is initialised with the model, and its
// results are compared with an independent calculation or with hand-set matrices. The order
// matters in the gradient test: the indices are computed at kQ first, because the finite
// differences then move the same model to other poses.
const Eigen::VectorXd kQ = (Eigen::VectorXd(7) << 0.3, -0.5, 0.8, -1.2, 0.4, 1.1, -0.6).finished();

// A constructor cannot use ASSERT macros, so a failed init or update is recorded here and the test
// still goes on with the model.
struct Arm {
  Arm() : data(test::obsArmData("rbdyn")), model(test::makeModel("rbdyn")) {
    EXPECT_EQ(model->init(data), QZV_OK);
    EXPECT_EQ(model->updateKinematicsOnly(kQ), QZV_OK);
  }
  QzvRobotData data;
  std::unique_ptr<QzvDynamicsBase> model;
};

// The root of det(J J^T) is the product of the three singular values: 2, 1 and 0.5 give 1. The
// block needs full row rank, since at a singular pose rounding can push the determinant just below
// zero and the root becomes NaN.
double yoshikawa(const Eigen::MatrixXd& J3) { return std::sqrt((J3 * J3.transpose()).determinant()); }

TEST(Manipulability, IndicesMatchKdlAndGradientsMatchFiniteDifferences) {
  Arm arm;
  Manipulability m;
  ASSERT_EQ(m.init(arm.model.get()), QZV_OK);
  QzvManipulability out;
  QzvObvCmdData cmd;
  ASSERT_EQ(m.computeManipulability(cmd, kQ, &out), QZV_OK);

  // The chain must end at the point the indices refer to: shifting the tip changes the linear rows
  // of the Jacobian, and with them transIndex.
  KDL::Chain chain = test::kdlChain(arm.data, arm.data.flange.pose_in_link);
  KDL::ChainJntToJacSolver solver(chain);
  KDL::JntArray jq(7);
  jq.data = kQ;
  KDL::Jacobian J(7);
  ASSERT_GE(solver.JntToJac(jq, J), 0);
  EXPECT_NEAR(out.transIndex, yoshikawa(J.data.topRows(3)), 1e-12);
  EXPECT_NEAR(out.rotIndex, yoshikawa(J.data.bottomRows(3)), 1e-12);
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(J.data.topRows(3), Eigen::ComputeFullU);
  // JacobiSVD sorts its singular values from largest to smallest, so this also fixes the order in
  // which the plain method publishes them.
  EXPECT_LT((out.transSingularValues - svd.singularValues()).norm(), 1e-12);
  // Each direction is a left singular vector: J J^T u = s^2 u.
  for (int i = 0; i < 3; ++i) {
    const Eigen::Vector3d u = out.transDirections.col(i);
    const Eigen::MatrixXd Jt = J.data.topRows(3);
    // The eigenvalue equation holds for u and -u alike, so the check does not depend on the sign a
    // decomposition happens to pick.
    EXPECT_LT((Jt * Jt.transpose() * u - std::pow(out.transSingularValues[i], 2) * u).norm(), 1e-10);
  }

  ASSERT_EQ(out.transIndexGradient.size(), 7);
  // For a central difference this step leaves a truncation error near h^2 = 1e-12 and a rounding
  // error near 1e-16 / 1e-6 = 1e-10, both well below the 1e-6 tolerance.
  const double h = 1e-6;
  for (int j = 0; j < 7; ++j) {
    Eigen::VectorXd qp = kQ, qm = kQ;
    qp[j] += h;
    qm[j] -= h;
    ASSERT_EQ(arm.model->updateKinematicsOnly(qp), QZV_OK);
    // A copy, because the next kinematics update overwrites the model's Jacobian.
    const Eigen::MatrixXd Jp = arm.model->m_tcpJacobian;
    ASSERT_EQ(arm.model->updateKinematicsOnly(qm), QZV_OK);
    const Eigen::MatrixXd Jm = arm.model->m_tcpJacobian;
    EXPECT_NEAR(out.transIndexGradient[j], (yoshikawa(Jp.topRows(3)) - yoshikawa(Jm.topRows(3))) / (2 * h), 1e-6) << j;
    EXPECT_NEAR(out.rotIndexGradient[j], (yoshikawa(Jp.bottomRows(3)) - yoshikawa(Jm.bottomRows(3))) / (2 * h), 1e-6) << j;
  }
}

TEST(Manipulability, PseudoInverseMethodKeepsIndicesAndPublishesFiniteCounterparts) {
  Arm arm;
  Manipulability m;
  ASSERT_EQ(m.init(arm.model.get()), QZV_OK);
  QzvObvCmdData cmd;
  QzvManipulability plain, pinv;
  cmd.obv_cmd = QzvObvCmd::ManipulabilityDefault;
  ASSERT_EQ(m.computeManipulability(cmd, kQ, &plain), QZV_OK);
  cmd.obv_cmd = QzvObvCmd::ManipulabilityPseudoInverse;
  ASSERT_EQ(m.computeManipulability(cmd, kQ, &pinv), QZV_OK);
  // Exact equality: the chosen method may change only the published singular values and
  // directions, not the indices or gradients.
  EXPECT_EQ(plain.transIndex, pinv.transIndex);
  EXPECT_EQ(plain.rotIndexGradient, pinv.rotIndexGradient);
  // Columns of the damped inverse of the flange Jacobian: their singular values' reciprocals.
  Eigen::MatrixXd Jf;
  ASSERT_EQ(arm.model->getJacobian(arm.model->m_flangeLinkId, arm.model->m_flangePose.m_pos, Jf), QZV_OK);
  Manipulability::MatrixN6 P;
  m.svdDecompositionEDLS(Jf, &P);
  Eigen::JacobiSVD<Eigen::MatrixXd> a(P.leftCols(3));
  // The first three columns belong to the linear part. Their singular values fall, so the
  // reciprocals rise: the published order is the reverse of the plain method's.
  EXPECT_LT((pinv.transSingularValues - a.singularValues().cwiseInverse()).norm(), 1e-9 * pinv.transSingularValues.norm());
  EXPECT_TRUE(pinv.rotSingularValues.allFinite());

  // A rank-deficient block: the missing singular value is published as 0, never as infinity.
  Manipulability::MatrixN3 A = Manipulability::MatrixN3::Zero(7, 3);
  A(0, 0) = 2.0;
  A(1, 1) = 0.5;
  Eigen::Vector3d values;
  Eigen::Matrix3d dirs;
  Manipulability::singularValueCounterparts(A, &values, &dirs);
  // The singular values 2, 0.5 and 0 turn into 0.5, 2 and 0: the reciprocals rise, but the
  // replaced one stays last.
  EXPECT_EQ(values, Eigen::Vector3d(0.5, 2.0, 0.0));
  EXPECT_TRUE(dirs.allFinite());
}

TEST(Manipulability, PseudoInverseCutOffAndDamping) {
  Arm arm;
  Manipulability m;
  ASSERT_EQ(m.init(arm.model.get()), QZV_OK);
  // The plain inverse is 1/s strictly above 1e-6 and 0 from there down. The damped one multiplies
  // 1/s by 1 - 0.02^((s - 1e-6) / 0.000999): at s = 0.001 the exponent is 1, so 0.98 * 1000 = 980,
  // while at s = 1 the factor is practically 1.
  struct Case {
    double s, plain, damped;
  } cases[] = {
      {1e-6, 0.0, 0.0},
      {5e-7, 0.0, 0.0},
      {2e-6, 1.0 / 2e-6, (1.0 - std::pow(0.02, 1e-6 / 0.000999)) / 2e-6},
      {0.001, 1000.0, 980.0},
      {1.0, 1.0, 1.0 - std::pow(0.02, (1.0 - 1e-6) / 0.000999)},
  };
  for (const auto& c : cases) {
    Manipulability::Matrix3N A = Manipulability::Matrix3N::Zero(3, 7);
    // On a diagonal matrix each singular value can be read back alone: s is the smallest of the
    // three, so it is values[2] and its inverse is P(2, 2).
    A(0, 0) = 3.0;
    A(1, 1) = 2.0;
    A(2, 2) = c.s;
    Manipulability::MatrixN3 P;
    Eigen::Vector3d values;
    Eigen::Matrix3d dirs;
    ASSERT_EQ(m.svdDecomposition(A, &P, &values, &dirs), QZV_OK);
    EXPECT_NEAR(P(2, 2), c.plain, 1e-9 * (1.0 + c.plain)) << c.s;
    EXPECT_NEAR(values[2], c.s, 1e-15);
    Manipulability::Matrix6N B = Manipulability::Matrix6N::Zero(6, 7);
    // Four of the six singular values stay zero, so the damped inverse must also drop these; an
    // infinite reciprocal would spread NaN into the entry checked below.
    B(0, 0) = 3.0;
    B(3, 3) = c.s;
    Manipulability::MatrixN6 D;
    m.svdDecompositionEDLS(B, &D);
    ASSERT_EQ(D.rows(), 7);
    EXPECT_NEAR(D(3, 3), c.damped, 1e-9 * (1.0 + c.damped)) << c.s;
  }
  Manipulability::MatrixN3 P;
  Eigen::Vector3d values;
  EXPECT_NE(m.svdDecomposition(Manipulability::Matrix3N::Identity(3, 7), &P, &values, nullptr), QZV_OK);
  Manipulability fresh;
  QzvManipulability out;
  EXPECT_NE(fresh.computeManipulability(QzvObvCmdData(), kQ, &out), QZV_OK);
  EXPECT_NE(fresh.init(nullptr), QZV_OK);
}

TEST(Manipulability, JointLimitWeightsAreZeroAtOrBeyondALimit) {
  Arm arm;
  Manipulability m;
  ASSERT_EQ(m.init(arm.model.get()), QZV_OK);
  Eigen::VectorXd q = Eigen::VectorXd::Zero(7);
  // The pairs around 2.8 and -2.8 show a comparison without tolerance: 2.8 itself gives weight 0,
  // and 1e-12 inside it already gives 1.
  q << 2.8, 2.8 - 1e-12, -2.8, -2.8 + 1e-12, 3.5, -3.0, 0.0;
  Eigen::MatrixXd W;
  ASSERT_EQ(m.computeJointLimitNullSpace(q, &W), QZV_OK);
  Eigen::VectorXd expect(7);
  expect << 0, 1, 0, 1, 0, 0, 1;
  EXPECT_EQ(W, Eigen::MatrixXd(expect.asDiagonal()));
  // A null output is accepted here, unlike in the other methods tested in this group.
  EXPECT_EQ(m.computeJointLimitNullSpace(q, nullptr), QZV_OK);
}

TEST(CollisionDetector, FlagsAnyJointStrictlyAboveItsThreshold) {
  Arm arm;  // thresholds: 5 Nm on every joint
  CollisionDetector d;
  ASSERT_EQ(d.init(arm.model.get()), QZV_OK);
  // The magnitude is compared, so -5.0001 collides and -5.0 does not. An empty torque vector is
  // valid input and means no collision.
  struct Case {
    Eigen::VectorXd tau;
    bool collided;
  } cases[] = {
      {Eigen::VectorXd::Constant(7, 4.9), false},
      {Eigen::VectorXd::Constant(7, -5.0), false},  // equal is no collision
      {(Eigen::VectorXd(7) << 0, 0, 0, 0, 0, 0, -5.0001).finished(), true},
      {(Eigen::VectorXd(7) << 9, 0, 0, 0, 0, 0, 0).finished(), true},
      {Eigen::VectorXd(), false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
    // fails the case.
    bool collided = !c.collided;
    ASSERT_EQ(d.runCollisionDetection(c.tau, &collided), QZV_OK);
    EXPECT_EQ(collided, c.collided) << c.tau.transpose();
  }
  EXPECT_NE(d.runCollisionDetection(Eigen::VectorXd::Zero(7), nullptr), QZV_OK);
  EXPECT_NE(d.runCollisionDetection(Eigen::VectorXd::Zero(8), nullptr), QZV_OK);
  EXPECT_NE(CollisionDetector().init(nullptr), QZV_OK);
}

}  // namespace
