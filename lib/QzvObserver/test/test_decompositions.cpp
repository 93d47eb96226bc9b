// The observers' small decompositions against exact pseudo-inverses built from
// chosen singular values and random orthonormal factors (cut-offs approached
// from both sides), against the full two-sided SVD they replace on arm
// Jacobians at random and near-singular postures, and without heap use; the
// TCP wrench of the static-compensation observer when the TCP changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <Eigen/QR>
#include <Eigen/SVD>

#include "Manipulability.h"
#include "ObsTestArm.h"
#include "QzvAllocCounter.h"
#include "WrenchExtObserver.h"

using namespace qzv;

namespace {

/// A random orthonormal k x k matrix.
Eigen::MatrixXd randomOrthonormal(int k) {
  // The Q factor of a random matrix is orthonormal, which makes the chosen values in build the
  // true singular values of the product.
  const Eigen::MatrixXd M = Eigen::MatrixXd::Random(k, k);
  Eigen::HouseholderQR<Eigen::MatrixXd> qr(M);
  // The product with the identity turns the stored reflections into a dense k x k matrix.
  return qr.householderQ() * Eigen::MatrixXd::Identity(k, k);
}

/// A = U diag(s) V^T (rows(U) x rows(V)) and its pseudo-inverse with every
/// singular value at or below cutOff dropped: V diag(1/s) U^T.
struct Built {
  Eigen::MatrixXd A, pinv;
};
Built build(const Eigen::VectorXd& s, int rows, int cols, double cutOff) {
  const Eigen::MatrixXd U = randomOrthonormal(rows), V = randomOrthonormal(cols);
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(rows, cols), Sp = Eigen::MatrixXd::Zero(cols, rows);
  // With a cut-off of 0.01, a value of 0.02 gives 50 in the inverse, and 0.005 leaves a zero
  // there.
  for (Eigen::Index i = 0; i < s.size(); ++i) {
    S(i, i) = s[i];
    if (s[i] > cutOff) Sp(i, i) = 1.0 / s[i];
  }
  return {U * S * V.transpose(), V * Sp * U.transpose()};
}

// Largest entry difference, relative to the largest entry of b once that exceeds 1 and absolute
// below it. With entries near 99, a limit of 1e-9 allows a difference of about 1e-7.
double relErr(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  return (a - b).cwiseAbs().maxCoeff() / std::max(1.0, b.cwiseAbs().maxCoeff());
}

// EXPECT is used because the ASSERT macros return from the function and cannot stand in a
// constructor.
struct Arm {
  Arm() : data(test::obsArmData("rbdyn")), model(test::makeModel("rbdyn")) { EXPECT_EQ(model->init(data), QZV_OK); }
  QzvRobotData data;
  std::unique_ptr<QzvDynamicsBase> model;
};

/// Joint positions at random, every third near the stretched elbow and every
/// fifth with the wrist axes lined up.
std::vector<Eigen::VectorXd> postures(int count) {
  // Eigen's Random draws from std::rand, so the fixed seed gives the same postures in each run.
  std::srand(11);
  std::vector<Eigen::VectorXd> out;
  for (int k = 0; k < count; ++k) {
    Eigen::VectorXd q = 2.5 * Eigen::VectorXd::Random(7);
    // The offsets include exact zeros: k = 3 gives 3e-4, while k = 15 gives 0. Posture 0 has both
    // q[3] and q[5] at zero, and the tests that take postures(1)[0] use that one.
    if (k % 3 == 0) q[3] = 1e-4 * (k % 5);
    if (k % 5 == 0) q[5] = 1e-5 * (k % 4);
    out.push_back(q);
  }
  return out;
}

TEST(WrenchPseudoInverse, EqualsTheExactTruncatedInverseOnBothSidesOfTheCutOff) {
  Arm arm;
  WrenchExtObserverStaticComp obs;
  ASSERT_EQ(obs.init(arm.model.get()), QZV_OK);
  // Smallest values just above the cut-off alone (the Cholesky form) and in
  // pairs (the bound cannot tell, the eigen-decomposition decides), dropped
  // values, a rank-deficient matrix and well-conditioned ones.
  const std::vector<std::vector<double>> cases = {
      {2.0, 1.5, 1.0, 0.8, 0.5, 0.3},       {1.2, 1.0, 0.9, 0.7, 0.4, 0.0101},
      {1.2, 1.0, 0.9, 0.7, 0.4, 0.0125},    {1.2, 1.0, 0.9, 0.7, 0.0102, 0.0101},
      {1.2, 1.0, 0.9, 0.0105, 0.0102, 0.0101}, {1.2, 1.0, 0.9, 0.7, 0.4, 0.0099},
      {1.2, 1.0, 0.9, 0.7, 0.02, 0.005},    {1.2, 1.0, 0.9, 0.7, 0.4, 0.0},
      {3.0, 0.02, 0.02, 0.02, 0.02, 0.02},  {1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3},
  };
  // Each trial draws new orthonormal factors for the same singular values. In the case with five
  // values of 0.02 the bound is about 1.8e-4, so the Cholesky form still decides; in the last case
  // all values are dropped and the inverse is zero.
  std::srand(3);
  for (const auto& c : cases) {
    for (int trial = 0; trial < 20; ++trial) {
      // A 7 x 6 matrix has the shape of a seven-joint arm's transposed Jacobian. The cut-off
      // passed here has to match k_cutOff in WrenchExtObserver.cpp.
      const Built b = build(Eigen::Map<const Eigen::VectorXd>(c.data(), 6), 7, 6, 0.01);
      const WrenchExtObserverBase::MatrixN6 A = b.A;
      // Handed over without a size, so the checks below also show that svdDecomposition sizes its
      // output.
      WrenchExtObserverBase::Matrix6N P;
      obs.svdDecomposition(A, P);
      ASSERT_EQ(P.rows(), 6);
      ASSERT_EQ(P.cols(), 7);
      EXPECT_LT(relErr(P, b.pinv), 1e-9) << c.back() << " trial " << trial;
    }
  }
}

TEST(WrenchPseudoInverse, MatchesTheTwoSidedDecompositionAtArmPostures) {
  Arm arm;
  WrenchExtObserverStaticComp obs;
  ASSERT_EQ(obs.init(arm.model.get()), QZV_OK);
  int nearCutOff = 0;
  for (const Eigen::VectorXd& q : postures(300)) {
    // Refreshes m_tcpJacobian, which the next line reads.
    ASSERT_EQ(arm.model->updateKinematicsOnly(q), QZV_OK);
    const WrenchExtObserverBase::MatrixN6 A = arm.model->m_tcpJacobian.transpose();
    WrenchExtObserverBase::Matrix6N P;
    obs.svdDecomposition(A, P);
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(Eigen::MatrixXd(A), Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(6, 7);
    const auto& s = svd.singularValues();
    for (Eigen::Index i = 0; i < s.size(); ++i) {
      if (std::abs(s[i] - 0.01) < 1e-9) continue;  // a coin toss either way
      if (s[i] > 0.01) expected += (svd.matrixV().col(i) / s[i]) * svd.matrixU().col(i).transpose();
    }
    // Singular values come sorted in descending order, so s[5] is the smallest. The count is taken
    // before the skip below, which leaves out the whole posture when a value sits on the cut-off.
    if (s[5] < 0.05) ++nearCutOff;
    if ((s.array() - 0.01).abs().minCoeff() < 1e-9) continue;
    EXPECT_LT(relErr(P, expected), 1e-9) << q.transpose();
  }
  EXPECT_GT(nearCutOff, 10);  // the postures reach the cut-off's neighbourhood
}

TEST(ManipulabilityDecomposition, LeftFactorAndValuesBitEqualToTheTwoSidedSvdAndExactInverse) {
  Arm arm;
  Manipulability m;
  ASSERT_EQ(m.init(arm.model.get()), QZV_OK);
  // Exact inverses around the 1e-6 cut-off.
  std::srand(7);
  for (double smallest : {5e-7, 9.99e-7, 1.001e-6, 2e-6, 1e-5, 1e-3, 0.4}) {
    for (int trial = 0; trial < 20; ++trial) {
      // Listed in descending order, because the values are compared with the result position by
      // position.
      const Eigen::Vector3d s(1.3, 0.6, smallest);
      const Built b = build(s, 3, 7, 1e-6);
      Manipulability::MatrixN3 P;
      Eigen::Vector3d values;
      Eigen::Matrix3d dirs;
      ASSERT_EQ(m.svdDecomposition(b.A, &P, &values, &dirs), QZV_OK);
      EXPECT_LT((values - s).cwiseAbs().maxCoeff(), 1e-14) << smallest;
      // The inverse holds 1/s: compare relative to it (a smallest value of
      // 1e-6 carries a relative rounding of about 1e-10).
      EXPECT_LT(relErr(P, b.pinv), 1e-9) << smallest << " trial " << trial;
    }
  }
  // The published values and directions stay those of the two-sided SVD, bit
  // for bit; the inverse agrees with V S^-1 U^T.
  for (const Eigen::VectorXd& q : postures(300)) {
    ASSERT_EQ(arm.model->updateKinematicsOnly(q), QZV_OK);
    for (int block = 0; block < 2; ++block) {
      // Block 0 takes the translational rows 0 to 2 of the Jacobian, block 1 the rotational rows 3
      // to 5.
      const Manipulability::Matrix3N A = arm.model->m_tcpJacobian.middleRows<3>(3 * block);
      Manipulability::MatrixN3 P;
      Eigen::Vector3d values;
      Eigen::Matrix3d dirs;
      ASSERT_EQ(m.svdDecomposition(A, &P, &values, &dirs), QZV_OK);
      const Eigen::JacobiSVD<Manipulability::Matrix3N> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
      // Exact equality on purpose: a decomposition that rounds differently would fail here, even
      // if it were just as accurate.
      EXPECT_EQ(values, svd.singularValues());
      EXPECT_EQ(dirs, svd.matrixU());
      Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(7, 3);
      for (int i = 0; i < 3; ++i) {
        const double si = svd.singularValues()[i];
        if (si > 1e-6) expected += (svd.matrixV().col(i) / si) * svd.matrixU().col(i).transpose();
      }
      EXPECT_LT(relErr(P, expected), 1e-9) << q.transpose();
    }
  }
}

TEST(ManipulabilityDecomposition, DampedInverseAndCounterpartsEqualTheFullFactorForms) {
  Arm arm;
  Manipulability m;
  ASSERT_EQ(m.init(arm.model.get()), QZV_OK);
  for (const Eigen::VectorXd& q : postures(100)) {
    ASSERT_EQ(arm.model->updateKinematicsOnly(q), QZV_OK);
    Eigen::MatrixXd Jf;
    ASSERT_EQ(arm.model->getJacobian(arm.model->m_flangeLinkId, arm.model->m_flangePose.m_pos, Jf), QZV_OK);
    Manipulability::MatrixN6 D;
    m.svdDecompositionEDLS(Jf, &D);
    const Eigen::JacobiSVD<Manipulability::Matrix6N> svd(Jf, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(7, 6);
    for (int i = 0; i < 6; ++i) {
      const double si = svd.singularValues()[i];
      if (si <= 1e-6) continue;
      // The damping factor grows from 0 at a singular value of 1e-6 to 0.98 at 1e-3, where the
      // exponent is 1, and is about 0.9996 at 2e-3. Small values thus fade out instead of making
      // the inverse jump.
      const double damp = 1.0 - std::pow(0.02, (si - 1e-6) / 0.000999);
      expected += (svd.matrixV().col(i) * (damp / si)) * svd.matrixU().col(i).transpose();
    }
    EXPECT_LT(relErr(D, expected), 1e-12) << q.transpose();

    for (int block = 0; block < 2; ++block) {
      const Manipulability::MatrixN3 B = D.middleCols<3>(3 * block);
      Eigen::Vector3d values;
      Eigen::Matrix3d dirs;
      Manipulability::singularValueCounterparts(B, &values, &dirs);
      const Eigen::JacobiSVD<Manipulability::MatrixN3> full(B, Eigen::ComputeFullU | Eigen::ComputeFullV);
      // B is 7 x 3, so its 3 x 3 factor is V, where the 3 x 7 Jacobian blocks above have it in U.
      EXPECT_EQ(dirs, full.matrixV());
      for (int i = 0; i < 3; ++i) {
        const double si = full.singularValues()[i];
        // Values that are negligible beside the largest one, or beside 1, yield 0 instead of a
        // huge reciprocal. With a largest value of 5 the limit is 5e-12.
        EXPECT_EQ(values[i], si > 1e-12 * std::max(1.0, full.singularValues()[0]) ? 1.0 / si : 0.0);
      }
    }
  }
}

TEST(ManipulabilityDecomposition, GradientsEqualTheTraceOfTheHessianTimesTheInverse) {
  Arm arm;
  Manipulability m;
  ASSERT_EQ(m.init(arm.model.get()), QZV_OK);
  QzvObvCmdData cmd;
  QzvManipulability out;
  std::vector<Eigen::MatrixXd> H;
  for (const Eigen::VectorXd& q : postures(100)) {
    ASSERT_EQ(arm.model->updateKinematicsOnly(q), QZV_OK);
    ASSERT_EQ(m.computeManipulability(cmd, q, &out), QZV_OK);
    ASSERT_EQ(arm.model->getTcpHessian(H), QZV_OK);
    const Eigen::MatrixXd& J = arm.model->m_tcpJacobian;
    for (int block = 0; block < 2; ++block) {
      const Eigen::MatrixXd Jb = J.middleRows(3 * block, 3);
      const Eigen::JacobiSVD<Eigen::MatrixXd> svd(Jb, Eigen::ComputeFullU | Eigen::ComputeFullV);
      Eigen::MatrixXd Pinv = Eigen::MatrixXd::Zero(7, 3);
      for (int i = 0; i < 3; ++i) {
        const double si = svd.singularValues()[i];
        if (si > 1e-6) Pinv += (svd.matrixV().col(i) / si) * svd.matrixU().col(i).transpose();
      }
      // The index is w = sqrt(det(J J^T)). Its derivative by joint j is w times the trace of
      // dJ/dq_j times the pseudo-inverse of J, which the loop below evaluates from the Hessian.
      const double index = std::sqrt((Jb * Jb.transpose()).determinant());
      const Eigen::VectorXd& grad = block == 0 ? out.transIndexGradient : out.rotIndexGradient;
      for (int j = 0; j < 7; ++j) {
        const double expected = index * (H[static_cast<std::size_t>(j)].middleRows(3 * block, 3) * Pinv).trace();
        EXPECT_NEAR(grad[j], expected, 1e-9 * std::max(1.0, std::abs(expected))) << block << " " << j;
      }
    }
  }
}

TEST(ObserverDecompositions, AllocateNothingOnEitherPath) {
  Arm arm;
  WrenchExtObserverStaticComp obs;
  ASSERT_EQ(obs.init(arm.model.get()), QZV_OK);
  Manipulability m;
  ASSERT_EQ(m.init(arm.model.get()), QZV_OK);
  std::srand(5);
  const Built wellConditioned = build((Eigen::VectorXd(6) << 2.0, 1.5, 1.0, 0.8, 0.5, 0.3).finished(), 7, 6, 0.01);
  // Both small values lie above the cut-off, but together they push the bound below 1e-4, so this
  // matrix takes the eigen-decomposition. wellConditioned stays on the Cholesky form, and dropped
  // has a zero singular value.
  const Built nearCut = build((Eigen::VectorXd(6) << 1.2, 1.0, 0.9, 0.7, 0.0102, 0.0101).finished(), 7, 6, 0.01);
  const Built dropped = build((Eigen::VectorXd(6) << 1.2, 1.0, 0.9, 0.7, 0.4, 0.0).finished(), 7, 6, 0.01);
  const WrenchExtObserverBase::MatrixN6 A1 = wellConditioned.A, A2 = nearCut.A, A3 = dropped.A;
  // Sized before the counter starts, so that a first sizing of P cannot show up in the count.
  WrenchExtObserverBase::Matrix6N P = WrenchExtObserverBase::Matrix6N::Zero(6, 7);
  QzvManipulability out;
  QzvObvCmdData cmd;
  const Eigen::VectorXd q = postures(1)[0];
  ASSERT_EQ(arm.model->updateKinematicsOnly(q), QZV_OK);
  ASSERT_EQ(m.computeManipulability(cmd, q, &out), QZV_OK);  // sizes the outputs
  // Starts after the inputs are built and the first manipulability call is done, so only the
  // repeated calls are counted.
  test::AllocCounter c;
  for (int k = 0; k < 3; ++k) {
    obs.svdDecomposition(A1, P);
    obs.svdDecomposition(A2, P);
    obs.svdDecomposition(A3, P);
    ASSERT_EQ(m.computeManipulability(cmd, q, &out), QZV_OK);
  }
  EXPECT_EQ(c.count(), 0u);
}

TEST(WrenchExtObserverStaticComp, TcpWrenchFollowsATcpSwitchBetweenCycles) {
  QzvRobotData d = test::obsArmData("rbdyn");
  d.force_sensor.enable = true;
  d.observer_data.wrenchExtType = 1;
  // With a massless tool and a zero offset nothing is subtracted from the reading, which leaves
  // the change of frame as the thing under test.
  QzvDeviceParams tool = test::toolParams(0.0);
  tool.m_tcps.push_back(QzvFrame(Eigen::Vector3d(-0.05, 0.03, 0.22), test::rpy(0.4, -0.3, 1.1)));
  auto model = test::makeModel("rbdyn");
  ASSERT_EQ(model->init(d), QZV_OK);
  ASSERT_EQ(model->addTool(&tool), QZV_OK);
  const Eigen::VectorXd q = postures(1)[0];
  ASSERT_EQ(model->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(7)), QZV_OK);
  WrenchExtObserverStaticComp obs;
  ASSERT_EQ(obs.init(model.get()), QZV_OK);
  QzvSensorData sensor;
  sensor.joint_positions = q;
  sensor.joint_velocities = sensor.joint_torques = Eigen::VectorXd::Zero(7);
  sensor.ft_wrench << 3.0, -4.0, 10.0, 0.3, -0.2, 0.1;
  QzvObvCmdData cmd;
  cmd.obv_cmd = QzvObvCmd::SetForceSensorOffset;
  cmd.ft_sensor_offset.setZero();
  Vector6d raw, wrench, ft, tcp;
  QzvForceSensorState state;
  const Eigen::VectorXd tauExt = Eigen::VectorXd::Zero(7);
  // The order covers the first build of the cached transform, a switch, a repeat that can reuse
  // it, and a switch back.
  for (int tcpIndex : {0, 1, 1, 0}) {
    ASSERT_EQ(model->setTcpIndex(tcpIndex), QZV_OK);
    // The Jacobian is not refreshed, so the joint-torque wrench stays zero here; the checks use
    // only the sensor outputs.
    ASSERT_EQ(obs.run(false, cmd, sensor, tauExt, tauExt, &raw, &wrench, &ft, &tcp, &state), QZV_OK);
    // Force and moment about the TCP, in TCP axes.
    const QzvFrame& T = model->m_tcpInFlange;
    const Eigen::Vector3d f = ft.head<3>(), n = ft.tail<3>();
    EXPECT_LT((tcp.head<3>() - T.m_rot.transpose() * f).norm(), 1e-12) << tcpIndex;
    // The moment is shifted from the flange to the TCP by subtracting p x f before it is turned
    // into TCP axes. A transform left over from the other TCP would miss by far more than 1e-12.
    EXPECT_LT((tcp.tail<3>() - T.m_rot.transpose() * (n - T.m_pos.cross(f))).norm(), 1e-12) << tcpIndex;
  }
}

}  // namespace
