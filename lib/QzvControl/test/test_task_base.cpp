// Task base: configuration, smooth pseudo-inverse, operational-space quantities
// and the gain accessors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "CTaskPos.h"
#include "CTaskPosOri.h"
#include "ControlLogCapture.h"
#include "ControlTestArm.h"
#include "QzvAllocCounter.h"

using namespace qzv;
using qzv::test::ArmModel;
using qzv::test::ControlLogCapture;

namespace {

// An empty observer record (built once, on first use).
const QzvObvStateData& noObv() {
  static const QzvObvStateData obv;
  return obv;
}

// A joint-space task type with a fixed Jacobian, to reach the base on its own.
class FixedJacobianTask : public CTaskBase {
public:
  explicit FixedJacobianTask(QzvTaskType t) { m_type = t; }
  QzvSt computeTaskDynamics(const QzvSensorData&, const QzvObvStateData&, const GridMap*) override {
    m_jacobian = jac;
    return updateTaskDynamics();
  }
  QzvSt computeJointTorque(const QzvSensorData&, const QzvObvStateData&, const GridMap*) override { return QZV_OK; }
  Eigen::MatrixXd jac;
};

/// A joint-space task of dof rows on the arm's model with the posture task's parameters.
QzvSt initPostureTask(CTaskBase& task, const ArmModel& arm, int dof = 7) {
  const QzvTaskParams p = test::taskParams("PostureControl", QzvTaskType::TASK_POSTURE, dof, 2);
  return task.init(&p, arm.model.get());
}

}  // namespace

TEST(ControlTaskBase, InitRefusesBadConfiguration) {
  ArmModel arm;
  struct Case {
    const char* what;
    QzvTaskType paramType;
    bool nullParams;
    bool nullModel;
    const char* link;
    const char* message;
  };
  const Case cases[] = {
      {"null params", QzvTaskType::TASK_POS, true, false, "flange", "task data is null"},
      {"null model", QzvTaskType::TASK_POS, false, true, "flange", "dynamics pointer is null or not initialized yet"},
      {"other type", QzvTaskType::TASK_ORI, false, false, "flange", "task data type is not TASK_POS"},
      {"unknown link", QzvTaskType::TASK_POS, false, false, "no_such_link", "cannot find the link id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlLogCapture log;
    CTaskPos task;
    QzvTaskParams p = test::taskParams("PosControl", c.paramType, 3, 1);
    p.linkName = c.link;
    EXPECT_NE(task.init(c.nullParams ? nullptr : &p, c.nullModel ? nullptr : arm.model.get()), QZV_OK);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_TRUE(log.contains("cannot initialize the base class")) << log.text();
  }
  // An uninitialised model is refused like a missing one.
  auto raw = test::makeModel("rbdl");
  CTaskPos task;
  const QzvTaskParams p = test::taskParams("PosControl", QzvTaskType::TASK_POS, 3, 1);
  EXPECT_NE(task.init(&p, raw.get()), QZV_OK);
}

TEST(ControlTaskBase, JointSpaceTypesNeedNoLink) {
  ArmModel arm;
  for (const char* link : {"", "nowhere"}) {
    FixedJacobianTask task(QzvTaskType::TASK_POSTURE);
    const QzvTaskParams p = test::taskParams("PostureControl", QzvTaskType::TASK_POSTURE, 7, 2, 1, 1, 0, 0, link);
    EXPECT_EQ(task.init(&p, arm.model.get()), QZV_OK) << link;
    EXPECT_EQ(task.m_jntTorque.size(), 7);
    EXPECT_TRUE(task.m_nullspace.isIdentity());
    EXPECT_TRUE(task.m_prevNullspace.isIdentity());
    EXPECT_EQ(task.m_sigmaMin, 1e-6);
    EXPECT_EQ(task.m_sigmaMax, 0.001);
    EXPECT_EQ(task.m_sigmaDecay, 0.02);
  }
}

TEST(ControlTaskBase, SmoothPseudoInverseThresholds) {
  ArmModel arm;
  FixedJacobianTask task(QzvTaskType::TASK_POSTURE);
  ASSERT_EQ(initPostureTask(task, arm), QZV_OK);
  struct Case {
    double sigma;
    double expectedInverse;
  };
  const Case cases[] = {
      {2.0, 0.5},                  // well above the upper threshold: exact
      {0.001, 0.98 / 0.001},       // at the upper threshold: factor 1 - 0.02
      {1e-6, 0.0},                 // at the lower threshold: dropped
      {5e-7, 0.0},                 // below: dropped
      {0.0005, (1.0 - std::pow(0.02, (0.0005 - 1e-6) / (0.001 - 1e-6))) / 0.0005},
  };
  // A rotated diagonal matrix with these singular values.
  const int r = 5;
  Eigen::MatrixXd Q = Eigen::MatrixXd::Random(r, r).householderQr().householderQ();
  Eigen::VectorXd s(r);
  for (int i = 0; i < r; ++i) s[i] = cases[i].sigma;
  const Eigen::MatrixXd A = Q * s.asDiagonal() * Q.transpose();
  Eigen::MatrixXd Ainv;
  task.svdDecomposition(A, &Ainv);
  for (int i = 0; i < r; ++i) {
    const Eigen::VectorXd u = Q.col(i);
    EXPECT_NEAR(u.dot(Ainv * u), cases[i].expectedInverse, 1e-6 * std::max(1.0, cases[i].expectedInverse)) << i;
  }
  // Non-square: c x r result.
  Eigen::MatrixXd B(2, 3);
  B << 1, 0, 0, 0, 2, 0;
  task.svdDecomposition(B, &Ainv);
  ASSERT_EQ(Ainv.rows(), 3);
  ASSERT_EQ(Ainv.cols(), 2);
  EXPECT_TRUE((B * Ainv).isApprox(Eigen::Matrix2d::Identity(), 1e-12));
}

TEST(ControlTaskBase, SymmetricPseudoInverseEqualsTheGeneralDecomposition) {
  // Random symmetric matrices of every task size, with eigenvalues spread over
  // the exact, faded and dropped ranges (and a few slightly negative ones, as
  // round-off leaves them): the eigen-decomposition path gives what the full
  // SVD gives.
  ArmModel arm;
  FixedJacobianTask task(QzvTaskType::TASK_POSTURE);
  ASSERT_EQ(initPostureTask(task, arm), QZV_OK);
  std::srand(42);
  // Not within a few per cent of the lower cut-off, where the filter's slope
  // makes any two decompositions' round-off differ visibly.
  const double levels[] = {50.0, 2.0, 0.3, 0.004, 0.0008, 0.0003, 2e-5, 4e-5, 5e-7, 0.0, -3e-8, -0.002};
  const int nLevels = static_cast<int>(sizeof(levels) / sizeof(levels[0]));
  for (int trial = 0; trial < 300; ++trial) {
    const int m = 1 + trial % 7;
    const Eigen::MatrixXd Q = Eigen::MatrixXd::Random(m, m).householderQr().householderQ();
    Eigen::VectorXd lambda(m);
    for (int i = 0; i < m; ++i) {
      const double base = levels[(trial * 7 + i * 5) % nLevels];
      lambda[i] = base * (1.0 + 0.25 * Eigen::VectorXd::Random(1)[0]);
    }
    Eigen::MatrixXd A = Q * lambda.asDiagonal() * Q.transpose();
    A = 0.5 * (A + A.transpose()).eval();
    Eigen::MatrixXd fromSvd, fromEig;
    task.svdDecomposition(A, &fromSvd);
    task.symmetricPseudoInverse(A, &fromEig);
    ASSERT_EQ(fromEig.rows(), m);
    ASSERT_EQ(fromEig.cols(), m);
    const double scale = std::max(1.0, fromSvd.cwiseAbs().maxCoeff());
    EXPECT_LT((fromEig - fromSvd).cwiseAbs().maxCoeff(), 1e-8 * scale) << "trial " << trial << "\n" << lambda.transpose();
  }
}

TEST(ControlTaskBase, SymmetricPseudoInverseOfAWellConditionedMatrixIsItsInverse) {
  ArmModel arm;
  FixedJacobianTask task(QzvTaskType::TASK_POSTURE);
  ASSERT_EQ(initPostureTask(task, arm), QZV_OK);
  const Eigen::MatrixXd R = Eigen::MatrixXd::Random(6, 6);
  const Eigen::MatrixXd A = R * R.transpose() + 0.5 * Eigen::MatrixXd::Identity(6, 6);
  Eigen::MatrixXd Ainv;
  task.symmetricPseudoInverse(A, &Ainv);
  // Eigenvalues far above the fade band: the exact inverse, checked by an LU solve.
  EXPECT_TRUE(Ainv.isApprox(A.fullPivLu().inverse(), 1e-10));
  // Rank two (three zero eigenvalues): the Moore-Penrose conditions hold.
  const Eigen::MatrixXd B = R.leftCols(2) * R.leftCols(2).transpose();
  task.symmetricPseudoInverse(B, &Ainv);
  EXPECT_TRUE((B * Ainv * B).isApprox(B, 1e-9));
  EXPECT_TRUE((Ainv * B * Ainv).isApprox(Ainv, 1e-9));
  EXPECT_TRUE((B * Ainv).isApprox((B * Ainv).transpose(), 1e-9));
}

TEST(ControlTaskBase, SymmetricPseudoInverseAllocatesNothing) {
  ArmModel arm;
  FixedJacobianTask task(QzvTaskType::TASK_POSTURE);
  ASSERT_EQ(initPostureTask(task, arm), QZV_OK);
  const Eigen::MatrixXd R = Eigen::MatrixXd::Random(7, 7);
  const Eigen::MatrixXd A = R * R.transpose();
  Eigen::MatrixXd Ainv(7, 7);
  task.symmetricPseudoInverse(A, &Ainv);
  test::AllocCounter count;
  for (int i = 0; i < 10; ++i) task.symmetricPseudoInverse(A, &Ainv);
  EXPECT_EQ(count.count(), 0u);
}

TEST(ControlTaskBase, SemiDefinitePseudoInverseEqualsTheGeneralDecomposition) {
  // Semi-definite matrices of every task size and rank, with eigenvalues in
  // the exact, faded and dropped ranges, made both as Q diag Q^T and as the
  // Gram matrix of a thin factor (exact rank); and matrices the factorisation
  // must hand on: indefinite ones, a non-finite one. Every result equals what
  // the full SVD gives.
  ArmModel arm;
  FixedJacobianTask task(QzvTaskType::TASK_POSTURE);
  ASSERT_EQ(initPostureTask(task, arm), QZV_OK);
  std::srand(7);
  const double levels[] = {80.0, 3.0, 0.4, 0.02, 0.004, 0.0008, 0.0003, 4e-5, 5e-7, 1e-9, 0.0};
  const int nLevels = static_cast<int>(sizeof(levels) / sizeof(levels[0]));
  auto expectSame = [&](const Eigen::MatrixXd& A, const char* what, int trial) {
    Eigen::MatrixXd fromSvd, fromFactor;
    task.svdDecomposition(A, &fromSvd);
    task.semiDefinitePseudoInverse(A, &fromFactor);
    ASSERT_EQ(fromFactor.rows(), A.rows());
    ASSERT_EQ(fromFactor.cols(), A.rows());
    const double scale = std::max(1.0, fromSvd.cwiseAbs().maxCoeff());
    EXPECT_LT((fromFactor - fromSvd).cwiseAbs().maxCoeff(), 1e-8 * scale)
        << what << " trial " << trial << ", eigenvalues "
        << Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(A).eigenvalues().transpose();
  };
  for (int trial = 0; trial < 400; ++trial) {
    const int m = 1 + trial % 7;
    const Eigen::MatrixXd Q = Eigen::MatrixXd::Random(m, m).householderQr().householderQ();
    Eigen::VectorXd lambda(m);
    for (int i = 0; i < m; ++i) {
      const double base = levels[(trial * 5 + i * 3) % nLevels];
      lambda[i] = base * (1.0 + 0.25 * Eigen::VectorXd::Random(1)[0]);
    }
    Eigen::MatrixXd A = Q * lambda.asDiagonal() * Q.transpose();
    A = 0.5 * (A + A.transpose()).eval();
    expectSame(A, "spectrum", trial);
    // Rank r from an m x r factor with columns of mixed scale (not so mixed
    // that an eigenvalue in the fade band sits below the round-off the slope
    // there magnifies).
    const int r = trial % (m + 1);
    Eigen::MatrixXd W = Eigen::MatrixXd::Random(m, std::max(r, 1));
    for (int k = 0; k < W.cols(); ++k) W.col(k) *= std::pow(10.0, (trial + k) % 3 - 1);
    const Eigen::MatrixXd G = r == 0 ? Eigen::MatrixXd::Zero(m, m) : Eigen::MatrixXd(W * W.transpose());
    expectSame(G, "factor", trial);
  }
  // Handed on: indefinite (zero diagonal and a negative eigenvalue) and non-finite.
  Eigen::MatrixXd swap2(2, 2);
  swap2 << 0.0, 1.0, 1.0, 0.0;
  expectSame(swap2, "zero diagonal, eigenvalues +-1", 0);
  const Eigen::MatrixXd Q = Eigen::MatrixXd::Random(6, 6).householderQr().householderQ();
  Eigen::VectorXd mixed(6);
  mixed << 4.0, 1.0, 0.5, 0.0, -0.3, 2e-4;
  expectSame(Q * mixed.asDiagonal() * Q.transpose(), "indefinite", 0);
  Eigen::MatrixXd nan = Eigen::MatrixXd::Identity(3, 3);
  nan(2, 1) = std::numeric_limits<double>::quiet_NaN();
  Eigen::MatrixXd out;
  task.semiDefinitePseudoInverse(nan, &out);
  ASSERT_EQ(out.rows(), 3);
  Eigen::MatrixXd ref;
  task.symmetricPseudoInverse(nan, &ref);
  EXPECT_EQ(out.hasNaN(), ref.hasNaN());
}

TEST(ControlTaskBase, SemiDefinitePseudoInverseOfAProjectedInertia) {
  // The posture task under a pose task: P^T M^-1 P with the pose task's
  // null-space projector has rank one on the seven-joint arm. The result is the
  // SVD's, and a Moore-Penrose inverse of the projected inertia.
  ArmModel arm;
  const Eigen::VectorXd q = test::armPose();
  arm.update(q, Eigen::VectorXd::Zero(7));
  CTaskPosOri pose;
  const QzvTaskParams pp = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1);
  ASSERT_EQ(pose.init(&pp, arm.model.get()), QZV_OK);
  ASSERT_EQ(pose.computeTaskDynamics(test::sensorAt(q, Eigen::VectorXd::Zero(7)), noObv(), nullptr), QZV_OK);
  FixedJacobianTask posture(QzvTaskType::TASK_POSTURE);
  ASSERT_EQ(initPostureTask(posture, arm), QZV_OK);
  const Eigen::MatrixXd& N = pose.m_nullspace;
  const Eigen::MatrixXd A = N.transpose() * arm.model->m_jntInertiaInv * N;
  Eigen::MatrixXd fromSvd, fromFactor;
  posture.svdDecomposition(A, &fromSvd);
  posture.semiDefinitePseudoInverse(A, &fromFactor);
  EXPECT_LT((fromFactor - fromSvd).norm(), 1e-9 * fromSvd.norm());
  EXPECT_TRUE((A * fromFactor * A).isApprox(A, 1e-8));
  EXPECT_TRUE((fromFactor * A * fromFactor).isApprox(fromFactor, 1e-8));
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A);
  EXPECT_GT(svd.singularValues()[0], 1e-3);
  EXPECT_LT(svd.singularValues()[1], 1e-9);
}

TEST(ControlTaskBase, SemiDefinitePseudoInverseAllocatesNothing) {
  ArmModel arm;
  FixedJacobianTask task(QzvTaskType::TASK_POSTURE);
  ASSERT_EQ(initPostureTask(task, arm), QZV_OK);
  const Eigen::MatrixXd R = Eigen::MatrixXd::Random(7, 7);
  // Full rank, rank three, and a fade-band eigenvalue at full rank (the fallback).
  const Eigen::MatrixXd full = R * R.transpose() + Eigen::MatrixXd::Identity(7, 7);
  const Eigen::MatrixXd low = R.leftCols(3) * R.leftCols(3).transpose();
  const Eigen::MatrixXd faded = R.leftCols(6) * R.leftCols(6).transpose() + 1e-4 * R.col(6) * R.col(6).transpose();
  Eigen::MatrixXd Ainv(7, 7);
  const Eigen::MatrixXd* cases[] = {&full, &low, &faded};
  for (const Eigen::MatrixXd* A : cases) task.semiDefinitePseudoInverse(*A, &Ainv);
  test::AllocCounter count;
  for (int i = 0; i < 5; ++i)
    for (const Eigen::MatrixXd* A : cases) task.semiDefinitePseudoInverse(*A, &Ainv);
  EXPECT_EQ(count.count(), 0u);
}

TEST(ControlTaskBase, OperationalSpaceQuantitiesAgainstDirectFormulas) {
  ArmModel arm;
  const Eigen::VectorXd q = test::armPose();
  arm.update(q, Eigen::VectorXd::Zero(7));
  CTaskPosOri task;
  const QzvTaskParams p = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1);
  ASSERT_EQ(task.init(&p, arm.model.get()), QZV_OK);
  const QzvSensorData s = test::sensorAt(q, Eigen::VectorXd::Zero(7));
  ASSERT_EQ(task.computeTaskDynamics(s, noObv(), nullptr), QZV_OK);

  const Eigen::MatrixXd& J = task.m_jacobian;
  const Eigen::MatrixXd Minv = arm.massInverse();
  const Eigen::MatrixXd lambda = (J * Minv * J.transpose()).inverse();
  EXPECT_TRUE(task.m_projJacobian.isApprox(J, 1e-12));
  EXPECT_TRUE(task.m_taskInertia.isApprox(lambda, 1e-8));
  const Eigen::MatrixXd Jbar = Minv * J.transpose() * lambda;
  EXPECT_TRUE(task.m_dynConsistentInv.isApprox(Jbar, 1e-8));
  EXPECT_TRUE((J * task.m_dynConsistentInv).isApprox(Eigen::MatrixXd::Identity(6, 6), 1e-8));
  const Eigen::MatrixXd N = Eigen::MatrixXd::Identity(7, 7) - J.transpose() * Jbar.transpose();
  EXPECT_TRUE(task.m_nullspace.isApprox(N, 1e-8));
  // A torque through the projector accelerates nothing at the control point.
  EXPECT_LT((J * Minv * task.m_nullspace).norm(), 1e-9);
}

TEST(ControlTaskBase, RankDeficientTaskInertiaStaysBounded) {
  ArmModel arm;
  arm.update(test::armPose(), Eigen::VectorXd::Zero(7));
  FixedJacobianTask task(QzvTaskType::TASK_POSTURE);
  ASSERT_EQ(initPostureTask(task, arm, 3), QZV_OK);
  task.jac = Eigen::MatrixXd::Zero(3, 7);
  task.jac(0, 0) = 1.0;
  task.jac(1, 0) = 1.0;  // two equal rows: rank 2
  task.jac(2, 3) = 1.0;
  ASSERT_EQ(task.computeTaskDynamics(QzvSensorData{}, noObv(), nullptr), QZV_OK);
  EXPECT_TRUE(task.m_taskInertia.allFinite());
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(task.m_taskInertiaInv, Eigen::ComputeFullU);
  const Eigen::VectorXd nullDir = svd.matrixU().col(2);
  EXPECT_NEAR((task.m_taskInertia * nullDir).norm(), 0.0, 1e-9);
}

TEST(ControlTaskBase, GainAccessors) {
  ArmModel arm;
  CTaskPos task;
  const QzvTaskParams p = test::taskParams("PosControl", QzvTaskType::TASK_POS, 3, 1, 10, 2, 1, 5);
  ASSERT_EQ(task.init(&p, arm.model.get()), QZV_OK);
  const Eigen::VectorXd three = Eigen::VectorXd::Constant(3, 7.0);
  const Eigen::VectorXd two = Eigen::VectorXd::Constant(2, 7.0);
  struct Case {
    Eigen::VectorXd kp, kv, ki;
    const char* message;
  };
  const Case cases[] = {
      {two, three, three, "Kp(2)= taskDofs(3)"},
      {three, two, three, "Kv(2)!= taskDofs(3)"},
      {three, three, two, "Ki(2)!= taskDofs(3)"},
  };
  for (const Case& c : cases) {
    ControlLogCapture log;
    EXPECT_EQ(task.setTaskParamsPID(c.kp, c.kv, c.ki), QZV_FAULT);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    Eigen::VectorXd kp, kv, ki;
    EXPECT_EQ(task.getTaskParamsPID(kp, kv, ki), QZV_OK);
    EXPECT_EQ(kp, Eigen::VectorXd::Constant(3, 10.0));
    EXPECT_EQ(kv, Eigen::VectorXd::Constant(3, 2.0));
    EXPECT_EQ(ki, Eigen::VectorXd::Constant(3, 1.0));
  }
  EXPECT_EQ(task.setTaskParamsPID(three, three, three), QZV_OK);
  Eigen::VectorXd *kp = nullptr, *kv = nullptr, *ki = nullptr;
  EXPECT_EQ(task.getTaskParamsPID(kp, kv, ki), QZV_OK);
  (*kv)[1] = -3.0;
  EXPECT_EQ(task.m_taskParams.kv[1], -3.0);
  EXPECT_EQ(task.m_taskParams.kp, three);
}

TEST(ControlTaskBase, PartialClosedLoopSwitch) {
  ArmModel arm;
  CTaskPos task;
  const QzvTaskParams p = test::taskParams("PosControl", QzvTaskType::TASK_POS, 3, 1);
  ASSERT_EQ(task.init(&p, arm.model.get()), QZV_OK);
  task.m_pclJntTorque.setConstant(2.0);
  EXPECT_EQ(task.enablePartialClosedLoopTrqMode(true), QZV_OK);
  EXPECT_TRUE(task.m_pclMode);
  EXPECT_EQ(task.m_pclJntTorque, Eigen::VectorXd::Constant(7, 2.0));
  EXPECT_EQ(task.enablePartialClosedLoopTrqMode(false), QZV_OK);
  EXPECT_FALSE(task.m_pclMode);
  EXPECT_TRUE(task.m_pclJntTorque.isZero());
}

TEST(ControlTaskBase, TaskFrictionFollowsDirectionSign) {
  ArmModel arm;
  Eigen::VectorXd qd(7);
  qd << 0.2, -0.1, 0.05, 0.3, -0.2, 0.1, 0.4;
  const Eigen::VectorXd q = test::armPose();
  arm.update(q, qd);
  CTaskPosOri task;
  const QzvTaskParams p = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1);
  ASSERT_EQ(task.init(&p, arm.model.get()), QZV_OK);
  ASSERT_EQ(task.computeTaskDynamics(test::sensorAt(q, qd), noObv(), nullptr), QZV_OK);
  Eigen::VectorXd dir(7);
  dir << 1.0, -2.0, 0.0, 3.0, -0.5, 0.0, 1.0;
  Eigen::VectorXd f(7);
  for (int i = 0; i < 7; ++i) f[i] = (dir[i] > 0 ? 1.0 : (dir[i] < 0 ? -1.0 : 0.0)) * arm.model->m_frictionTorque[i];
  Eigen::VectorXd out;
  ASSERT_EQ(task.computeTaskFriction(dir, qd, out), QZV_OK);
  EXPECT_TRUE(out.isApprox(task.m_dynConsistentInv.transpose() * f, 1e-12));
  ControlLogCapture log;
  EXPECT_EQ(task.computeTaskFriction(dir.head(6), qd, out), QZV_FAULT);
  EXPECT_EQ(task.computeTaskFriction(dir, qd.head(6), out), QZV_FAULT);
}

// A joint-space task (J = 1) under a pose task takes the projector's transpose
// as its projected Jacobian. Its operational-space quantities must be those of
// the general product path, reached here through a permuted identity P as the
// Jacobian: Jp' = P Jp, Lambda' = P Lambda P^T, Jbar' = Jbar P^T, same N. The
// pose task above them, with no task above it, against the direct formulas.
TEST(ControlTaskBase, JointSpaceTaskMatchesTheGeneralPathOnRandomStates) {
  ArmModel arm;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-0.6, 0.6);
  Eigen::MatrixXd P = Eigen::MatrixXd::Zero(7, 7);
  const int perm[7] = {3, 0, 6, 1, 5, 2, 4};
  for (int i = 0; i < 7; ++i) P(i, perm[i]) = 1.0;
  for (int trial = 0; trial < 20; ++trial) {
    Eigen::VectorXd q = test::armPose();
    for (int i = 0; i < 7; ++i) q[i] += u(rng);
    arm.update(q, Eigen::VectorXd::Zero(7));
    CTaskPosOri pose;
    const QzvTaskParams pp = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1);
    ASSERT_EQ(pose.init(&pp, arm.model.get()), QZV_OK);
    ASSERT_EQ(pose.computeTaskDynamics(test::sensorAt(q, Eigen::VectorXd::Zero(7)), noObv(), nullptr), QZV_OK);
    // The top task (nothing above it) against the direct formulas.
    const Eigen::MatrixXd& J = pose.m_jacobian;
    EXPECT_EQ(pose.m_projJacobian, J);
    const Eigen::MatrixXd lambda = (J * arm.massInverse() * J.transpose()).inverse();
    EXPECT_LT((pose.m_taskInertia - lambda).norm(), 1e-8 * lambda.norm()) << "trial " << trial;
    const QzvTaskParams p = test::taskParams("PostureControl", QzvTaskType::TASK_POSTURE, 7, 2);
    FixedJacobianTask ident(QzvTaskType::TASK_POSTURE), permuted(QzvTaskType::TASK_POSTURE);
    ASSERT_EQ(ident.init(&p, arm.model.get()), QZV_OK);
    ASSERT_EQ(permuted.init(&p, arm.model.get()), QZV_OK);
    ident.jac = Eigen::MatrixXd::Identity(7, 7);
    permuted.jac = P;
    // Under the pose task (rank one left) and alone (full rank).
    for (const bool underPose : {true, false}) {
      const Eigen::MatrixXd N = underPose ? pose.m_nullspace : Eigen::MatrixXd::Identity(7, 7);
      ident.m_prevNullspace = N;
      permuted.m_prevNullspace = N;
      ASSERT_EQ(ident.computeTaskDynamics(QzvSensorData{}, noObv(), nullptr), QZV_OK);
      ASSERT_EQ(permuted.computeTaskDynamics(QzvSensorData{}, noObv(), nullptr), QZV_OK);
      EXPECT_EQ(ident.m_projJacobian, Eigen::MatrixXd(N.transpose()));
      EXPECT_EQ(permuted.m_projJacobian, Eigen::MatrixXd(P * ident.m_projJacobian));
      const double scale = 1.0 + ident.m_taskInertia.norm();
      EXPECT_LT((permuted.m_taskInertia - P * ident.m_taskInertia * P.transpose()).norm(), 1e-9 * scale)
          << "trial " << trial << " under pose " << underPose;
      EXPECT_LT((permuted.m_dynConsistentInv - ident.m_dynConsistentInv * P.transpose()).norm(),
                1e-9 * (1.0 + ident.m_dynConsistentInv.norm()));
      EXPECT_LT((permuted.m_nullspace - ident.m_nullspace).norm(), 1e-9 * (1.0 + ident.m_nullspace.norm()));
      if (!underPose) {
        EXPECT_LT(ident.m_nullspace.norm(), 1e-9);  // a full-rank task leaves nothing below it
      }
    }
  }
}

// The lowest task's projector is skipped on request; everything else is unchanged.
TEST(ControlTaskBase, SkippedNullspaceLeavesTheProjectorAndChangesNothingElse) {
  ArmModel arm;
  const Eigen::VectorXd q = test::armPose();
  arm.update(q, Eigen::VectorXd::Zero(7));
  const QzvTaskParams p = test::taskParams("PostureControl", QzvTaskType::TASK_POSTURE, 3, 2);
  FixedJacobianTask a(QzvTaskType::TASK_POSTURE), b(QzvTaskType::TASK_POSTURE);
  ASSERT_EQ(a.init(&p, arm.model.get()), QZV_OK);
  ASSERT_EQ(b.init(&p, arm.model.get()), QZV_OK);
  a.jac = b.jac = Eigen::MatrixXd::Random(3, 7);
  b.m_skipNullspace = true;
  const Eigen::MatrixXd sentinel = Eigen::MatrixXd::Constant(7, 7, 42.0);
  b.m_nullspace = sentinel;
  ASSERT_EQ(a.computeTaskDynamics(QzvSensorData{}, noObv(), nullptr), QZV_OK);
  ASSERT_EQ(b.computeTaskDynamics(QzvSensorData{}, noObv(), nullptr), QZV_OK);
  EXPECT_EQ(b.m_nullspace, sentinel);
  EXPECT_EQ(a.m_projJacobian, b.m_projJacobian);
  EXPECT_EQ(a.m_taskInertia, b.m_taskInertia);
  EXPECT_EQ(a.m_dynConsistentInv, b.m_dynConsistentInv);
  EXPECT_FALSE(a.m_nullspace.isApprox(sentinel));
}
