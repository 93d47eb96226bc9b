// Kinematics and dynamics of the engine against orocos-KDL on a seven-joint arm,
// plus the structural identities KDL does not cover (dM/dt = C + C^T, free joints).
#include <gtest/gtest.h>

#include <kdl/chain.hpp>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <kdl/chainjnttojacdotsolver.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <random>

#include "QzvAllocCounter.h"
#include "QzvRigidBodyDynamics.h"

using namespace qzv::rigidbody;

namespace {

struct LinkSpec {
  Vector3 pos;         // joint frame origin in the parent frame
  Vector3 rpy;         // joint frame rotation in the parent frame (roll, pitch, yaw)
  char type;           // 'r' revolute, 'p' prismatic
  Vector3 axis;        // in the joint frame
  double mass;
  Vector3 com;
  Vector3 inertiaDiag;
  Vector3 inertiaOff;  // Ixy, Ixz, Iyz
};

Matrix3 rpyMatrix(const Vector3& rpy) {
  return (Eigen::AngleAxisd(rpy.z(), Vector3::UnitZ()) * Eigen::AngleAxisd(rpy.y(), Vector3::UnitY()) *
          Eigen::AngleAxisd(rpy.x(), Vector3::UnitX()))
      .toRotationMatrix();
}

Matrix3 inertiaOf(const LinkSpec& l) {
  Matrix3 I;
  I << l.inertiaDiag.x(), l.inertiaOff.x(), l.inertiaOff.y(), l.inertiaOff.x(), l.inertiaDiag.y(), l.inertiaOff.z(),
      l.inertiaOff.y(), l.inertiaOff.z(), l.inertiaDiag.z();
  return I;
}

// A seven-joint arm with offsets, tilted joint frames and full inertia tensors.
std::vector<LinkSpec> armLinks(bool withPrismatic) {
  std::vector<LinkSpec> l = {
      {{0.0, 0.0, 0.333}, {0.0, 0.0, 0.0}, 'r', Vector3::UnitZ(), 4.97, {0.003, -0.002, -0.068}, {0.70, 0.70, 0.009}, {-0.00014, 0.0067, 0.019}},
      {{0.0, 0.0, 0.0}, {-M_PI / 2, 0.0, 0.0}, 'r', Vector3::UnitZ(), 0.646, {-0.003, -0.028, 0.003}, {0.008, 0.028, 0.025}, {-0.0039, 0.0102, 0.0007}},
      {{0.0, -0.316, 0.0}, {M_PI / 2, 0.0, 0.0}, 'r', Vector3::UnitZ(), 3.228, {0.027, 0.039, -0.066}, {0.037, 0.036, 0.011}, {-0.0048, -0.0113, -0.0128}},
      {{0.0825, 0.0, 0.0}, {M_PI / 2, 0.0, 0.1}, 'r', Vector3::UnitZ(), 3.587, {-0.053, 0.104, 0.027}, {0.025, 0.020, 0.030}, {0.0078, -0.0033, 0.0086}},
      {{-0.0825, 0.384, 0.0}, {-M_PI / 2, 0.05, 0.0}, 'r', Vector3::UnitZ(), 1.225, {-0.012, 0.041, -0.038}, {0.035, 0.029, 0.008}, {-0.0020, 0.0040, 0.0009}},
      {{0.0, 0.0, 0.0}, {M_PI / 2, 0.0, 0.0}, 'r', Vector3::UnitY(), 1.666, {0.060, -0.014, -0.010}, {0.002, 0.004, 0.005}, {0.0001, -0.0012, -0.0003}},
      {{0.088, 0.0, 0.0}, {M_PI / 2, 0.0, -0.2}, 'r', Vector3(1.0, 1.0, 0.0), 0.735, {0.010, -0.004, 0.061}, {0.013, 0.010, 0.008}, {-0.0004, -0.0011, -0.0013}},
  };
  if (withPrismatic) l[3].type = 'p', l[3].axis = Vector3(0.0, 1.0, 1.0).normalized();
  return l;
}

Model buildModel(const std::vector<LinkSpec>& links) {
  Model m;
  int parent = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    const auto& l = links[i];
    Body b{"link" + std::to_string(i + 1), l.mass, l.com, inertiaOf(l)};
    Joint j = l.type == 'r' ? Joint::revolute(l.axis) : Joint::prismatic(l.axis);
    parent = m.addBody(parent, SpatialTransform::fromPose(rpyMatrix(l.rpy), l.pos), j, b);
  }
  m.setGravity(Vector3(0.3, -0.2, -9.81));
  return m;
}

KDL::Chain buildChain(const std::vector<LinkSpec>& links, const Vector3& tipPoint) {
  KDL::Chain c;
  for (const auto& l : links) {
    const Matrix3 R = rpyMatrix(l.rpy);
    KDL::Rotation kr(R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2), R(2, 0), R(2, 1), R(2, 2));
    c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), KDL::Frame(kr, KDL::Vector(l.pos.x(), l.pos.y(), l.pos.z()))));
    const Matrix3 I = inertiaOf(l);
    KDL::RigidBodyInertia rbi(l.mass, KDL::Vector(l.com.x(), l.com.y(), l.com.z()),
                              KDL::RotationalInertia(I(0, 0), I(1, 1), I(2, 2), I(0, 1), I(0, 2), I(1, 2)));
    KDL::Vector ax(l.axis.x(), l.axis.y(), l.axis.z());
    ax.Normalize();
    KDL::Joint j(KDL::Vector::Zero(), ax, l.type == 'r' ? KDL::Joint::RotAxis : KDL::Joint::TransAxis);
    c.addSegment(KDL::Segment(j, KDL::Frame::Identity(), rbi));
  }
  c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), KDL::Frame(KDL::Vector(tipPoint.x(), tipPoint.y(), tipPoint.z()))));
  return c;
}

KDL::JntArray toKdl(const VectorN& v) {
  KDL::JntArray a(v.size());
  a.data = v;
  return a;
}

constexpr double kTol = 1e-9;

struct Arm {
  explicit Arm(bool prismatic) : links(armLinks(prismatic)), model(buildModel(links)), state(model) {}
  std::vector<LinkSpec> links;
  Model model;
  ModelState state;
};

class AgainstKdl : public ::testing::TestWithParam<bool> {};

TEST_P(AgainstKdl, KinematicsAndDynamicsAgreeOnRandomStates) {
  Arm arm(GetParam());
  const Vector3 tipLocal(0.02, -0.03, 0.107);
  KDL::Chain chain = buildChain(arm.links, tipLocal);
  const KDL::Vector g(0.3, -0.2, -9.81);
  KDL::ChainDynParam dyn(chain, g);
  KDL::ChainIdSolver_RNE idSolver(chain, g);
  KDL::ChainFkSolverPos_recursive fk(chain);
  KDL::ChainJntToJacSolver jacSolver(chain);
  KDL::ChainJntToJacDotSolver jacDotSolver(chain);

  const int n = 7;
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> u(-2.5, 2.5);
  for (int trial = 0; trial < 20; ++trial) {
    VectorN q(n), qd(n), qdd(n);
    for (int i = 0; i < n; ++i) q[i] = u(rng), qd[i] = u(rng), qdd[i] = u(rng);
    if (GetParam()) q[3] *= 0.1;

    updatePositionsVelocities(arm.model, arm.state, q, qd);
    const int end = 7;
    const Vector3 tip = bodyToRoot(arm.state, end, tipLocal);

    KDL::Frame F;
    ASSERT_GE(fk.JntToCart(toKdl(q), F), 0);
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(tip[r], F.p[r], kTol);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(arm.state.R[end](r, c), F.M(r, c), kTol);
    }

    Eigen::MatrixXd J(6, n);
    pointJacobian(arm.model, arm.state, end, tip, J);
    KDL::Jacobian kj(n);
    ASSERT_GE(jacSolver.JntToJac(toKdl(q), kj), 0);
    EXPECT_LT((J.topRows<3>() - kj.data.bottomRows<3>()).norm(), kTol);
    EXPECT_LT((J.bottomRows<3>() - kj.data.topRows<3>()).norm(), kTol);

    const Vector6 jdqd = pointAcceleration(arm.state, end, tip);
    KDL::Twist kjd;
    ASSERT_GE(jacDotSolver.JntToJacDot(KDL::JntArrayVel(toKdl(q), toKdl(qd)), kjd), 0);
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(jdqd[3 + r], kjd.vel[r], kTol);
      EXPECT_NEAR(jdqd[r], kjd.rot[r], kTol);
    }

    Eigen::MatrixXd M(n, n);
    massMatrix(arm.model, arm.state, M);
    KDL::JntSpaceInertiaMatrix km(n);
    ASSERT_GE(dyn.JntToMass(toKdl(q), km), 0);
    EXPECT_LT((M - km.data).norm(), kTol);

    Eigen::VectorXd gt(n), ct(n), tau(n);
    gravityTorques(arm.model, arm.state, gt);
    coriolisTorques(arm.model, arm.state, ct);
    KDL::JntArray kg(n), kc(n), ktau(n);
    ASSERT_GE(dyn.JntToGravity(toKdl(q), kg), 0);
    ASSERT_GE(dyn.JntToCoriolis(toKdl(q), toKdl(qd), kc), 0);
    EXPECT_LT((gt - kg.data).norm(), kTol);
    EXPECT_LT((ct - kc.data).norm(), kTol);

    Eigen::MatrixXd C(n, n);
    coriolisMatrix(arm.model, arm.state, C);
    EXPECT_LT((C * qd - kc.data).norm(), kTol);

    inverseDynamics(arm.model, arm.state, q, qd, qdd, tau);
    KDL::Wrenches fext(chain.getNrOfSegments(), KDL::Wrench::Zero());
    ASSERT_GE(idSolver.CartToJnt(toKdl(q), toKdl(qd), toKdl(qdd), fext, ktau), 0);
    EXPECT_LT((tau - ktau.data).norm(), kTol);

    // Forward dynamics inverts inverse dynamics.
    Eigen::VectorXd acc(n);
    forwardDynamics(arm.model, arm.state, q, qd, tau, acc);
    EXPECT_LT((acc - qdd).norm(), 1e-8);
  }
}

INSTANTIATE_TEST_SUITE_P(RevoluteAndPrismatic, AgainstKdl, ::testing::Values(false, true));

// dM/dt = C + C^T, the property the momentum observers rely on, by central differences.
TEST(CoriolisMatrix, InertiaRateEqualsCPlusCTranspose) {
  Arm arm(true);
  const int n = 7;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (int trial = 0; trial < 10; ++trial) {
    VectorN q(n), qd(n);
    for (int i = 0; i < n; ++i) q[i] = u(rng), qd[i] = u(rng);
    const double h = 1e-6;
    Eigen::MatrixXd Mp(n, n), Mm(n, n), C(n, n);
    updatePositions(arm.model, arm.state, q + h * qd);
    massMatrix(arm.model, arm.state, Mp);
    updatePositions(arm.model, arm.state, q - h * qd);
    massMatrix(arm.model, arm.state, Mm);
    updatePositionsVelocities(arm.model, arm.state, q, qd);
    coriolisMatrix(arm.model, arm.state, C);
    const Eigen::MatrixXd Md = (Mp - Mm) / (2 * h);
    EXPECT_LT((Md - C - C.transpose()).norm(), 1e-6 * (1.0 + Md.norm()));
  }
}

// A free-floating body carrying a branched arm: consistency of the algorithms
// with each other and with finite differences of the kinematics.
TEST(FreeJoint, BranchedFloatingModelIsConsistent) {
  Model m;
  Body base{"trunk", 10.0, Vector3(0.01, 0.02, -0.03), Vector3(0.3, 0.4, 0.5).asDiagonal()};
  const int trunk = m.addBody(0, SpatialTransform(), Joint::free(), base);
  const auto links = armLinks(false);
  int left = trunk, right = trunk;
  for (int i = 0; i < 3; ++i) {
    const auto& l = links[i];
    Body b{"l" + std::to_string(i), l.mass, l.com, inertiaOf(l)};
    left = m.addBody(left, SpatialTransform::fromPose(rpyMatrix(l.rpy), l.pos + Vector3(0.0, 0.2, 0.0)),
                     Joint::revolute(l.axis), b);
    b.name = "r" + std::to_string(i);
    right = m.addBody(right, SpatialTransform::fromPose(rpyMatrix(-l.rpy), l.pos - Vector3(0.0, 0.2, 0.0)),
                      Joint::revolute(Vector3::UnitX()), b);
  }
  ASSERT_EQ(m.nv(), 12);
  ASSERT_EQ(m.nq(), 13);
  ModelState s(m);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  VectorQ q = m.neutralConfiguration();
  VectorN v(m.nv()), acc(m.nv()), tau(m.nv());
  for (int i = 0; i < m.nv(); ++i) v[i] = u(rng), acc[i] = u(rng);
  for (int i = 0; i < m.nq(); ++i) q[i] += 0.5 * u(rng);
  VectorQ qn = q;
  integrate(m, q, VectorN::Zero(m.nv()), 0.0, qn);  // normalises the quaternion
  q = qn;

  inverseDynamics(m, s, q, v, acc, tau);
  VectorN back(m.nv());
  forwardDynamics(m, s, q, v, tau, back);
  EXPECT_LT((back - acc).norm(), 1e-8);

  // Point velocity from the Jacobian equals the finite difference of its position.
  const int body = left;
  const Vector3 local(0.05, -0.02, 0.1);
  updatePositionsVelocities(m, s, q, v);
  const Vector3 x0 = bodyToRoot(s, body, local);
  Eigen::MatrixXd J(6, m.nv());
  pointJacobian(m, s, body, x0, J);
  const double h = 1e-6;
  VectorQ qp(m.nq()), qm(m.nq());
  integrate(m, q, v, h, qp);
  integrate(m, q, v, -h, qm);
  updatePositions(m, s, qp);
  const Vector3 xp = bodyToRoot(s, body, local);
  updatePositions(m, s, qm);
  const Vector3 xm = bodyToRoot(s, body, local);
  EXPECT_LT(((J * v).tail<3>() - (xp - xm) / (2 * h)).norm(), 1e-6);

  // dM/dt = C + C^T along the motion.
  Eigen::MatrixXd Mp(m.nv(), m.nv()), Mm(m.nv(), m.nv()), C(m.nv(), m.nv());
  updatePositions(m, s, qp);
  massMatrix(m, s, Mp);
  updatePositions(m, s, qm);
  massMatrix(m, s, Mm);
  updatePositionsVelocities(m, s, q, v);
  coriolisMatrix(m, s, C);
  EXPECT_LT(((Mp - Mm) / (2 * h) - C - C.transpose()).norm(), 1e-5);
  Eigen::VectorXd ct(m.nv());
  coriolisTorques(m, s, ct);
  EXPECT_LT((C * v - ct).norm(), 1e-9);
}

TEST(Model, RefusesUnknownParentAndTooManyCoordinates) {
  Model m;
  EXPECT_EQ(m.addBody(5, SpatialTransform(), Joint::revolute(Vector3::UnitZ()), Body{}), -1);
  EXPECT_EQ(m.addBody(-1, SpatialTransform(), Joint::revolute(Vector3::UnitZ()), Body{}), -1);
  int parent = 0;
  for (int i = 0; i < kMaxDof; ++i) parent = m.addBody(parent, SpatialTransform(), Joint::revolute(Vector3::UnitZ()), Body{});
  EXPECT_GT(parent, 0);
  EXPECT_EQ(m.addBody(parent, SpatialTransform(), Joint::revolute(Vector3::UnitZ()), Body{}), -1);
  EXPECT_GT(m.addBody(parent, SpatialTransform(), Joint::fixed(), Body{"tip"}), 0);
  EXPECT_EQ(m.bodyIndex("tip"), kMaxDof + 1);
  EXPECT_EQ(m.bodyIndex("Root"), 0);
  EXPECT_EQ(m.bodyIndex("none"), -1);
}

TEST(Allocation, PerCycleAlgorithmsAllocateNothing) {
  Arm arm(false);
  const int n = 7;
  VectorN q = VectorN::Constant(n, 0.3), qd = VectorN::Constant(n, 0.2), qdd = VectorN::Constant(n, 0.1);
  Eigen::MatrixXd M(n, n), C(n, n), J(6, n);
  Eigen::VectorXd tau(n), g(n);
  auto cycle = [&] {
    updatePositionsVelocities(arm.model, arm.state, q, qd);
    massMatrix(arm.model, arm.state, M);
    gravityTorques(arm.model, arm.state, g);
    coriolisMatrix(arm.model, arm.state, C);
    pointJacobian(arm.model, arm.state, 7, arm.state.p[7], J);
    inverseDynamics(arm.model, arm.state, q, qd, qdd, tau);
    forwardDynamics(arm.model, arm.state, q, qd, tau, g);
  };
  cycle();
  qzv::test::AllocCounter c;
  for (int i = 0; i < 3; ++i) cycle();
  EXPECT_EQ(c.count(), 0u);
}

}  // namespace
