// Kinematics and dynamics of the engine against orocos-KDL on a seven-joint arm,
// plus the structural identities KDL does not cover (dM/dt = C + C^T, free joints).
#include <gtest/gtest.h>

#include <kdl/chain.hpp>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <kdl/chainjnttojacdotsolver.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <limits>
#include <random>

#include "QzvAllocCounter.h"
#include "QzvInverseKinematics.h"
#include "QzvRigidBodyDynamics.h"

using namespace qzv::rigidbody;

namespace {

// One description feeds both the engine's model and the KDL chain, so a difference in results
// cannot come from different input numbers.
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

// The product Rz * Ry * Rx applies roll first, about the fixed parent axes. For example, rpy
// (-pi/2, 0, 0) sends the y axis to -z.
Matrix3 rpyMatrix(const Vector3& rpy) {
  return (Eigen::AngleAxisd(rpy.z(), Vector3::UnitZ()) * Eigen::AngleAxisd(rpy.y(), Vector3::UnitY()) *
          Eigen::AngleAxisd(rpy.x(), Vector3::UnitX()))
      .toRotationMatrix();
}

// The tensor is taken about the centre of mass, in joint frame axes. The off-diagonal values are
// entered as they stand, with no sign change, on both sides of the diagonal.
Matrix3 inertiaOf(const LinkSpec& l) {
  Matrix3 I;
  I << l.inertiaDiag.x(), l.inertiaOff.x(), l.inertiaOff.y(), l.inertiaOff.x(), l.inertiaDiag.y(), l.inertiaOff.z(),
      l.inertiaOff.y(), l.inertiaOff.z(), l.inertiaDiag.z();
  return I;
}

// A seven-joint arm with offsets, tilted joint frames and full inertia tensors.
std::vector<LinkSpec> armLinks(bool withPrismatic) {
  // The sixth joint turns about y and the seventh has the axis (1, 1, 0), which is not of unit
  // length, so axis handling is tested beyond plain z rotations.
  std::vector<LinkSpec> l = {
      {{0.0, 0.0, 0.333}, {0.0, 0.0, 0.0}, 'r', Vector3::UnitZ(), 4.97, {0.003, -0.002, -0.068}, {0.70, 0.70, 0.009}, {-0.00014, 0.0067, 0.019}},
      {{0.0, 0.0, 0.0}, {-M_PI / 2, 0.0, 0.0}, 'r', Vector3::UnitZ(), 0.646, {-0.003, -0.028, 0.003}, {0.008, 0.028, 0.025}, {-0.0039, 0.0102, 0.0007}},
      {{0.0, -0.316, 0.0}, {M_PI / 2, 0.0, 0.0}, 'r', Vector3::UnitZ(), 3.228, {0.027, 0.039, -0.066}, {0.037, 0.036, 0.011}, {-0.0048, -0.0113, -0.0128}},
      {{0.0825, 0.0, 0.0}, {M_PI / 2, 0.0, 0.1}, 'r', Vector3::UnitZ(), 3.587, {-0.053, 0.104, 0.027}, {0.025, 0.020, 0.030}, {0.0078, -0.0033, 0.0086}},
      {{-0.0825, 0.384, 0.0}, {-M_PI / 2, 0.05, 0.0}, 'r', Vector3::UnitZ(), 1.225, {-0.012, 0.041, -0.038}, {0.035, 0.029, 0.008}, {-0.0020, 0.0040, 0.0009}},
      {{0.0, 0.0, 0.0}, {M_PI / 2, 0.0, 0.0}, 'r', Vector3::UnitY(), 1.666, {0.060, -0.014, -0.010}, {0.002, 0.004, 0.005}, {0.0001, -0.0012, -0.0003}},
      {{0.088, 0.0, 0.0}, {M_PI / 2, 0.0, -0.2}, 'r', Vector3(1.0, 1.0, 0.0), 0.735, {0.010, -0.004, 0.061}, {0.013, 0.010, 0.008}, {-0.0004, -0.0011, -0.0013}},
  };
  // The comma keeps both assignments under the if. The fourth joint then slides along a tilted
  // axis instead of turning, and the other joints stay as they are.
  if (withPrismatic) l[3].type = 'p', l[3].axis = Vector3(0.0, 1.0, 1.0).normalized();
  return l;
}

// Makes a serial chain by using the number returned for one body as the parent of the next. Link i
// of the list becomes body i + 1, because body 0 is the root. Gravity has x and y parts too, so an
// error in those directions would show in the torques.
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

// A KDL segment applies its joint first and its fixed frame after, while the model places the
// joint frame first and moves after. Each link therefore becomes two segments: a fixed one for the
// placement, then a moving one with the inertia. Seven links and the tip give 15 segments but
// still 7 joints.
KDL::Chain buildChain(const std::vector<LinkSpec>& links, const Vector3& tipPoint) {
  KDL::Chain c;
  for (const auto& l : links) {
    const Matrix3 R = rpyMatrix(l.rpy);
    // The KDL constructor takes the nine entries row by row, so they are passed by index rather
    // than from Eigen's column-ordered storage.
    KDL::Rotation kr(R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2), R(2, 0), R(2, 1), R(2, 2));
    c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), KDL::Frame(kr, KDL::Vector(l.pos.x(), l.pos.y(), l.pos.z()))));
    const Matrix3 I = inertiaOf(l);
    // KDL expects the tensor about the centre of mass, as inertiaOf gives it, with the three
    // diagonal terms before Ixy, Ixz and Iyz.
    KDL::RigidBodyInertia rbi(l.mass, KDL::Vector(l.com.x(), l.com.y(), l.com.z()),
                              KDL::RotationalInertia(I(0, 0), I(1, 1), I(2, 2), I(0, 1), I(0, 2), I(1, 2)));
    KDL::Vector ax(l.axis.x(), l.axis.y(), l.axis.z());
    // Matches the unit axis that Model::addBody stores; the two sides would otherwise scale the
    // (1, 1, 0) joint differently.
    ax.Normalize();
    KDL::Joint j(KDL::Vector::Zero(), ax, l.type == 'r' ? KDL::Joint::RotAxis : KDL::Joint::TransAxis);
    c.addSegment(KDL::Segment(j, KDL::Frame::Identity(), rbi));
  }
  // A massless fixed segment moves the chain's end to the tip point, so KDL's position and
  // Jacobian refer to that point without changing the dynamics.
  c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), KDL::Frame(KDL::Vector(tipPoint.x(), tipPoint.y(), tipPoint.z()))));
  return c;
}

KDL::JntArray toKdl(const VectorN& v) {
  KDL::JntArray a(v.size());
  a.data = v;
  return a;
}

// Absolute bound for the comparisons with KDL. Checks that pass through a linear solve or a
// difference quotient carry their own, looser bounds.
constexpr double kTol = 1e-9;

// Members are initialised in the order they are declared: the model is built from links and the
// state is sized from the model. Changing the declaration order would read members before they
// exist.
struct Arm {
  explicit Arm(bool prismatic) : links(armLinks(prismatic)), model(buildModel(links)), state(model) {}
  std::vector<LinkSpec> links;
  Model model;
  ModelState state;
};

// The parameter selects the arm: false for seven revolute joints, true for the variant with a
// sliding fourth joint.
class AgainstKdl : public ::testing::TestWithParam<bool> {};

TEST_P(AgainstKdl, KinematicsAndDynamicsAgreeOnRandomStates) {
  Arm arm(GetParam());
  const Vector3 tipLocal(0.02, -0.03, 0.107);
  KDL::Chain chain = buildChain(arm.links, tipLocal);
  // Has to equal the vector set in buildModel, or the gravity and inverse dynamics comparisons
  // would differ for no reason in the algorithms.
  const KDL::Vector g(0.3, -0.2, -9.81);
  KDL::ChainDynParam dyn(chain, g);
  KDL::ChainIdSolver_RNE idSolver(chain, g);
  KDL::ChainFkSolverPos_recursive fk(chain);
  KDL::ChainJntToJacSolver jacSolver(chain);
  KDL::ChainJntToJacDotSolver jacDotSolver(chain);

  const int n = 7;
  // A fixed seed makes a failing trial repeat on the next run.
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> u(-2.5, 2.5);
  for (int trial = 0; trial < 20; ++trial) {
    VectorN q(n), qd(n), qdd(n);
    for (int i = 0; i < n; ++i) q[i] = u(rng), qd[i] = u(rng), qdd[i] = u(rng);
    // The fourth coordinate is a distance here, so the range of 2.5 is cut to 0.25 to keep the
    // slide in proportion to the links.
    if (GetParam()) q[3] *= 0.1;

    // Stores poses and velocities in the state. The Jacobian, mass matrix and torque calls below
    // take no q and read them from there, so this has to come first.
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
    // The point is given in root coordinates, hence tip and not tipLocal.
    pointJacobian(arm.model, arm.state, end, tip, J);
    KDL::Jacobian kj(n);
    ASSERT_GE(jacSolver.JntToJac(toKdl(q), kj), 0);
    // The engine puts the three angular rows above the linear ones and KDL does the opposite, so
    // the top block of one is compared with the bottom block of the other.
    EXPECT_LT((J.topRows<3>() - kj.data.bottomRows<3>()).norm(), kTol);
    EXPECT_LT((J.bottomRows<3>() - kj.data.topRows<3>()).norm(), kTol);

    // No joint accelerations have been supplied to this state since the update, so the point's
    // acceleration is just the velocity-dependent part, dJ/dt * qd. KDL's Jacobian rate solver
    // returns that same product.
    const Vector6 jdqd = pointAcceleration(arm.state, end, tip);
    EXPECT_LT((jdqd - pointBiasAcceleration(arm.model, arm.state, end, tip)).norm(), 1e-12);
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

    // Many matrices C give the same torques, so C itself is not compared with KDL. The product C *
    // qd is fixed by the motion and is what has to agree.
    Eigen::MatrixXd C(n, n);
    coriolisMatrix(arm.model, arm.state, C);
    EXPECT_LT((C * qd - kc.data).norm(), kTol);

    inverseDynamics(arm.model, arm.state, q, qd, qdd, tau);
    // The solver wants one external wrench per segment, 15 in all and not one per joint, and
    // reports an error for another length.
    KDL::Wrenches fext(chain.getNrOfSegments(), KDL::Wrench::Zero());
    ASSERT_GE(idSolver.CartToJnt(toKdl(q), toKdl(qd), toKdl(qdd), fext, ktau), 0);
    EXPECT_LT((tau - ktau.data).norm(), kTol);

    // Forward dynamics inverts inverse dynamics.
    Eigen::VectorXd acc(n);
    // Feeding the torques back must return the qdd they came from. The bound is looser because
    // solving with the mass matrix magnifies rounding.
    forwardDynamics(arm.model, arm.state, q, qd, tau, acc);
    EXPECT_LT((acc - qdd).norm(), 1e-8);
  }
}

INSTANTIATE_TEST_SUITE_P(RevoluteAndPrismatic, AgainstKdl, ::testing::Values(false, true));

// Each body's root-frame spatial inertia equals its inertia about its own origin
// in its own axes, carried to the root by the force transform of its pose:
// I_root = X I_body X^T, X = [R  [p]x R; 0  R]. Exactly symmetric, to round-off
// equal to the transform, on random poses of both arm variants.
TEST(RootInertia, EqualsTheBodyInertiaCarriedByThePoseTransform) {
  for (const bool prismatic : {false, true}) {
    Arm arm(prismatic);
    const int n = 7;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (int trial = 0; trial < 50; ++trial) {
      VectorN q(n);
      for (int i = 0; i < n; ++i) q[i] = u(rng);
      // As above, the sliding coordinate is kept small, here within 0.3.
      if (prismatic) q[3] *= 0.1;
      updatePositions(arm.model, arm.state, q);
      Eigen::MatrixXd M(n, n);
      massMatrix(arm.model, arm.state, M);  // brings the root-frame inertias up to date
      for (int b = 1; b <= n; ++b) {
        const LinkSpec& l = arm.links[static_cast<size_t>(b - 1)];
        const Matrix3 cx = skew(l.com);
        Matrix6 Ib;
        // Spatial inertia about the body origin, angular part first. The term -m * cx * cx is the
        // parallel axis shift: a mass of 2 at (0, 0, 0.1) adds 0.02 to Ixx and Iyy and nothing to
        // Izz.
        Ib << inertiaOf(l) - l.mass * cx * cx, l.mass * cx, -l.mass * cx, l.mass * Matrix3::Identity();
        const Matrix3& R = arm.state.R[static_cast<size_t>(b)];
        Matrix6 X = Matrix6::Zero();
        X.topLeftCorner<3, 3>() = R;
        X.bottomRightCorner<3, 3>() = R;
        // This block adds the moment p x f that a force acting at the body origin has about the
        // root.
        X.topRightCorner<3, 3>() = skew(arm.state.p[static_cast<size_t>(b)]) * R;
        const Matrix6 expected = X * Ib * X.transpose();
        const Matrix6& Iw = arm.state.Iw[static_cast<size_t>(b)];
        // The bound grows with the size of the matrix, since rounding does too. The symmetry check
        // below has no tolerance at all.
        EXPECT_LT((Iw - expected).norm(), 1e-13 * (1.0 + expected.norm())) << "body " << b << " trial " << trial;
        EXPECT_EQ(Iw, Iw.transpose()) << "body " << b;
      }
    }
  }
}

// dM/dt = C + C^T, the property the momentum observers rely on, by central differences.
TEST(CoriolisMatrix, InertiaRateEqualsCPlusCTranspose) {
  Arm arm(true);
  const int n = 7;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (int trial = 0; trial < 10; ++trial) {
    VectorN q(n), qd(n);
    for (int i = 0; i < n; ++i) q[i] = u(rng), qd[i] = u(rng);
    // With a central difference the truncation error goes with h squared, about 1e-12, and
    // rounding with 1e-16 / h, about 1e-10. Both lie well under the 1e-6 allowed.
    const double h = 1e-6;
    Eigen::MatrixXd Mp(n, n), Mm(n, n), C(n, n);
    // Both samples lie along qd, so their difference quotient is the rate of M during this very
    // motion.
    updatePositions(arm.model, arm.state, q + h * qd);
    massMatrix(arm.model, arm.state, Mp);
    updatePositions(arm.model, arm.state, q - h * qd);
    massMatrix(arm.model, arm.state, Mm);
    // The state still holds the pose q - h * qd, so it is brought back to q, with velocities,
    // before C is formed.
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
  // The branches grow in turn from the trunk, body 1: left gets 2, 4, 6 and right gets 3, 5, 7. A
  // parent is then often not the preceding number, which a serial arm would never test.
  int left = trunk, right = trunk;
  for (int i = 0; i < 3; ++i) {
    const auto& l = links[i];
    Body b{std::string("l").append(std::to_string(i)), l.mass, l.com, inertiaOf(l)};
    left = m.addBody(left, SpatialTransform::fromPose(rpyMatrix(l.rpy), l.pos + Vector3(0.0, 0.2, 0.0)),
                     Joint::revolute(l.axis), b);
    b.name = std::string("r").append(std::to_string(i));
    right = m.addBody(right, SpatialTransform::fromPose(rpyMatrix(-l.rpy), l.pos - Vector3(0.0, 0.2, 0.0)),
                      Joint::revolute(Vector3::UnitX()), b);
  }
  // The free joint has 6 velocity but 7 position coordinates because of its quaternion; the six
  // revolute joints add one of each, giving 12 and 13.
  ASSERT_EQ(m.nv(), 12);
  ASSERT_EQ(m.nq(), 13);
  // Created after the last addBody, because its arrays take their size from the model at this
  // point.
  ModelState s(m);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  VectorQ q = m.neutralConfiguration();
  VectorN v(m.nv()), acc(m.nv()), tau(m.nv());
  for (int i = 0; i < m.nv(); ++i) v[i] = u(rng), acc[i] = u(rng);
  for (int i = 0; i < m.nq(); ++i) q[i] += 0.5 * u(rng);
  VectorQ qn = q;
  // With zero velocity and a zero step, no coordinate moves apart from the scaling of the
  // quaternion, which the random offsets left off unit length.
  integrate(m, q, VectorN::Zero(m.nv()), 0.0, qn);  // normalises the quaternion
  q = qn;

  // The state has not been posed yet; inverse dynamics takes q and v and does that itself.
  inverseDynamics(m, s, q, v, acc, tau);
  VectorN back(m.nv());
  forwardDynamics(m, s, q, v, tau, back);
  EXPECT_LT((back - acc).norm(), 1e-8);

  // Point velocity from the Jacobian equals the finite difference of its position.
  const int body = left;
  const Vector3 local(0.05, -0.02, 0.1);
  // Poses the state at q for the reference point and the Jacobian. J must be formed now, before
  // the state moves to the shifted poses.
  updatePositionsVelocities(m, s, q, v);
  const Vector3 x0 = bodyToRoot(s, body, local);
  Eigen::MatrixXd J(6, m.nv());
  pointJacobian(m, s, body, x0, J);
  const double h = 1e-6;
  VectorQ qp(m.nq()), qm(m.nq());
  // q + h * v is not possible here: q has 13 entries and v has 12, and the quaternion has to
  // advance as a rotation.
  integrate(m, q, v, h, qp);
  integrate(m, q, v, -h, qm);
  updatePositions(m, s, qp);
  const Vector3 xp = bodyToRoot(s, body, local);
  updatePositions(m, s, qm);
  const Vector3 xm = bodyToRoot(s, body, local);
  // The last three rows of J * v are the linear velocity of the point, to be matched by its
  // displacement over 2h.
  EXPECT_LT(((J * v).tail<3>() - (xp - xm) / (2 * h)).norm(), 1e-6);

  // dM/dt = C + C^T along the motion.
  Eigen::MatrixXd Mp(m.nv(), m.nv()), Mm(m.nv(), m.nv()), C(m.nv(), m.nv());
  updatePositions(m, s, qp);
  massMatrix(m, s, Mp);
  updatePositions(m, s, qm);
  massMatrix(m, s, Mm);
  // Returns from the shifted pose to q and restores the velocities that C depends on.
  updatePositionsVelocities(m, s, q, v);
  coriolisMatrix(m, s, C);
  EXPECT_LT(((Mp - Mm) / (2 * h) - C - C.transpose()).norm(), 1e-5);
  Eigen::VectorXd ct(m.nv());
  coriolisTorques(m, s, ct);
  EXPECT_LT((C * v - ct).norm(), 1e-9);
}

// A fresh model holds body 0 alone, so parent 5 is unknown, and -1 is never a valid parent.
TEST(Model, RefusesUnknownParentAndTooManyCoordinates) {
  Model m;
  EXPECT_EQ(m.addBody(5, SpatialTransform(), Joint::revolute(Vector3::UnitZ()), Body{}), -1);
  EXPECT_EQ(m.addBody(-1, SpatialTransform(), Joint::revolute(Vector3::UnitZ()), Body{}), -1);
  int parent = 0;
  // A refused body would return -1, and with that as parent the later ones would be refused too.
  // The single check after the loop therefore covers the whole chain.
  for (int i = 0; i < kMaxDof; ++i) parent = m.addBody(parent, SpatialTransform(), Joint::revolute(Vector3::UnitZ()), Body{});
  EXPECT_GT(parent, 0);
  EXPECT_EQ(m.addBody(parent, SpatialTransform(), Joint::revolute(Vector3::UnitZ()), Body{}), -1);
  // A fixed joint takes no coordinates, so it still fits when the limit is reached. The tip gets
  // number kMaxDof + 1, after the root and kMaxDof links.
  EXPECT_GT(m.addBody(parent, SpatialTransform(), Joint::fixed(), Body{"tip"}), 0);
  EXPECT_EQ(m.bodyIndex("tip"), kMaxDof + 1);
  EXPECT_EQ(m.bodyIndex("Root"), 0);
  EXPECT_EQ(m.bodyIndex("none"), -1);
}

TEST(Allocation, PerCycleAlgorithmsAllocateNothing) {
  Arm arm(false);
  const int n = 7;
  VectorN q = VectorN::Constant(n, 0.3), qd = VectorN::Constant(n, 0.2), qdd = VectorN::Constant(n, 0.1);
  // Outputs are sized before counting starts, so the algorithms need only write into them.
  Eigen::MatrixXd M(n, n), C(n, n), J(6, n);
  Eigen::VectorXd tau(n), g(n);
  auto cycle = [&] {
    updatePositionsVelocities(arm.model, arm.state, q, qd);
    massMatrix(arm.model, arm.state, M);
    gravityTorques(arm.model, arm.state, g);
    coriolisMatrix(arm.model, arm.state, C);
    pointJacobian(arm.model, arm.state, 7, arm.state.p[7], J);
    inverseDynamics(arm.model, arm.state, q, qd, qdd, tau);
    // g is reused as the output for the accelerations; its values do not matter here.
    forwardDynamics(arm.model, arm.state, q, qd, tau, g);
  };
  // One uncounted round first, so that setup on first use is not charged to the repeated cycle.
  cycle();
  qzv::test::AllocCounter c;
  for (int i = 0; i < 3; ++i) cycle();
  EXPECT_EQ(c.count(), 0u);
}

}  // namespace

namespace {

Matrix3 rotZ(double a) { return Eigen::AngleAxisd(a, Vector3::UnitZ()).toRotationMatrix(); }

TEST(RotationVector, KnownRotations) {
  // The cases sit where the formula changes. At angle 0 there is no axis, and at pi the difference
  // R - R^T vanishes, so the axis has to come from another part of the matrix. The last case lies
  // just below pi, where that difference is tiny but not zero.
  struct Case {
    Vector3 axis;
    double angle;
  } cases[] = {{Vector3::UnitZ(), 0.0},        {Vector3::UnitZ(), 0.1},
               {Vector3(1, 2, 3).normalized(), 2.0}, {Vector3::UnitZ(), M_PI},
               {Vector3::UnitX(), M_PI},       {Vector3(1, -2, 0.5).normalized(), M_PI},
               {Vector3(-1, 1, 1).normalized(), M_PI - 1e-7}};
  for (const auto& c : cases) {
    const Matrix3 R = Eigen::AngleAxisd(c.angle, c.axis).toRotationMatrix();
    const Vector3 w = rotationVector(R);
    EXPECT_NEAR(w.norm(), c.angle, 1e-6) << c.angle;
    // A zero vector has no direction to rebuild the rotation from.
    if (c.angle > 0.0) {
      // The vector rebuilds the rotation (a half turn about -a equals one about a).
      const Matrix3 back = Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix();
      EXPECT_LT((back - R).norm(), 1e-6);
    }
  }
  // For a small turn the vector is checked directly, with its sign, to nearly full precision.
  EXPECT_LT((rotationVector(rotZ(0.1)) - Vector3(0, 0, 0.1)).norm(), 1e-15);
}

class IkOnArm : public ::testing::Test {
 protected:
  IkOnArm() : arm(false) {
    qMin = VectorN::Constant(7, -2.8);
    qMax = VectorN::Constant(7, 2.8);
  }
  Arm arm;
  VectorN qMin, qMax;
  const Vector3 tool{0.0, 0.0, 0.1};

  // Pose of the tool point at q.
  std::pair<Vector3, Matrix3> toolPose(const VectorN& q) {
    updatePositions(arm.model, arm.state, q);
    // R maps body to root coordinates, and its transpose maps root to body, which is the form the
    // constraints take as target orientation. The call leaves arm.state posed at q.
    return {bodyToRoot(arm.state, 7, tool), arm.state.R[7].transpose()};
  }
};

TEST_F(IkOnArm, ReachesPoseTargetsOfEveryKind) {
  // Taking the target from known joint values guarantees that it can be reached within the limits.
  VectorN qGoal(7);
  qGoal << 0.4, -0.6, 0.3, 1.2, -0.5, 0.8, 0.2;
  const auto [pos, ori] = toolPose(qGoal);
  // The start is 0.15 away in every joint, so the solver has real work to do but begins near a
  // solution.
  VectorN qInit = qGoal + VectorN::Constant(7, 0.15);
  for (auto type : {IkConstraintType::Full, IkConstraintType::Position, IkConstraintType::Orientation}) {
    IkProblem cs;
    cs.add({7, tool, pos, ori, type});
    VectorN q(7);
    ASSERT_TRUE(solveInverseKinematics(arm.model, arm.state, qMin, qMax, qInit, cs, q)) << int(type);
    const auto [p, E] = toolPose(q);
    // A constraint of one kind leaves the other quantity free, so only what was asked for is
    // checked.
    if (type != IkConstraintType::Orientation) {
      EXPECT_LT((p - pos).norm(), 1e-9);
    }
    if (type != IkConstraintType::Position) {
      // The product is the identity when both orientations agree, so the length of its rotation
      // vector is the remaining angle.
      EXPECT_LT(rotationVector(E * ori.transpose()).norm(), 1e-9);
    }
  }
}

TEST_F(IkOnArm, HalfTurnAwayIsNotReported) {
  VectorN q0(7);
  q0 << 0.1, 0.5, -0.2, 1.0, 0.3, -0.4, 0.6;
  const auto [pos, ori] = toolPose(q0);
  // Same point, end link turned by pi about its own z axis: the residual must not vanish.
  const Matrix3 target = rotZ(M_PI).transpose() * ori;
  IkProblem cs;
  cs.add({7, tool, pos, target, IkConstraintType::Orientation});
  cs.maxSteps = 1;
  VectorN q(7);
  EXPECT_FALSE(solveInverseKinematics(arm.model, arm.state, qMin, qMax, q0, cs, q));
  // An error taken from R - R^T alone would be zero at a half turn, and the start would pass as
  // solved. The reported norm has to be the full angle.
  EXPECT_NEAR(cs.errorNorm, M_PI, 1e-9);
}

TEST(Ik, StationaryPointShortOfTheTargetIsAFailure) {
  // One revolute joint carrying a point at radius 1; a target at radius 0.5 can only
  // be approached: the step vanishes at the closest point, which is not the target.
  Model m;
  m.addBody(0, SpatialTransform(), Joint::revolute(Vector3::UnitZ()), Body{"arm", 1.0});
  ModelState s(m);
  IkProblem cs;
  cs.add({1, Vector3(1.0, 0.0, 0.0), Vector3(0.0, 2.0, 0.0), Matrix3::Identity(), IkConstraintType::Position});
  // The point moves on a circle of radius 1. Its closest position to (0, 0.5, 0) is (0, 1, 0),
  // reached at angle pi/2 with 0.5 left over, which are the values expected below.
  cs.constraints[0].targetPos = Vector3(0.0, 0.5, 0.0);
  VectorN q(1), lo = VectorN::Constant(1, -4.0), hi = VectorN::Constant(1, 4.0), q0 = VectorN::Constant(1, 0.3);
  EXPECT_FALSE(solveInverseKinematics(m, s, lo, hi, q0, cs, q));
  // converged says that the iteration came to rest, not that the target was met, so it can be true
  // while the solver returns false.
  EXPECT_TRUE(cs.converged);
  EXPECT_LT(cs.numSteps, cs.maxSteps);
  EXPECT_NEAR(q[0], M_PI / 2, 1e-9);
  EXPECT_NEAR(cs.errorNorm, 0.5, 1e-9);
  // The same geometry with the target on the circle is reached.
  cs.clear();
  cs.add({1, Vector3(1.0, 0.0, 0.0), Vector3(0.0, 1.0, 0.0), Matrix3::Identity(), IkConstraintType::Position});
  EXPECT_TRUE(solveInverseKinematics(m, s, lo, hi, q0, cs, q));
  EXPECT_NEAR(q[0], M_PI / 2, 1e-9);
}

TEST_F(IkOnArm, StartIsClampedAndLimitsHold) {
  VectorN lo = qMin, hi = qMax;
  // With coinciding limits this joint has no freedom, and clamping must put it at exactly 0.25.
  lo[2] = hi[2] = 0.25;  // a joint whose limits coincide
  VectorN qInit = VectorN::Constant(7, 5.0);
  IkProblem cs;
  // No steps and no constraints: the call fails, but q still receives the clamped start. As 5.0
  // lies above the limits, that start equals hi exactly.
  cs.maxSteps = 0;
  VectorN q(7);
  EXPECT_FALSE(solveInverseKinematics(arm.model, arm.state, lo, hi, qInit, cs, q));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(q[i], hi[i]);
  // A start that already meets the target returns at once.
  const auto [pos, ori] = toolPose(q);
  cs.maxSteps = 300;
  // The target is the pose at the clamped start, so success is due before the first step, with
  // zero steps counted and q unchanged to the last bit.
  cs.add({7, tool, pos, ori, IkConstraintType::Full});
  VectorN q2(7);
  EXPECT_TRUE(solveInverseKinematics(arm.model, arm.state, lo, hi, qInit, cs, q2));
  EXPECT_EQ(q2, q);
  EXPECT_EQ(cs.numSteps, 0u);
}

TEST(MultiBodyGraph, BuildsTheSameTreeAsDirectConstruction) {
  const auto links = armLinks(false);
  MultiBodyGraph g;
  ASSERT_TRUE(g.addBody(Body{"base", 2.0, Vector3::Zero(), Matrix3::Identity()}));
  // Names identify bodies in the graph, so a second "base" is refused even though its other data
  // differ.
  EXPECT_FALSE(g.addBody(Body{"base"}));
  std::string parent = "base";
  for (size_t i = 0; i < links.size(); ++i) {
    const auto& l = links[i];
    const std::string name = "link" + std::to_string(i + 1);
    ASSERT_TRUE(g.addBody(Body{name, l.mass, l.com, inertiaOf(l)}));
    ASSERT_TRUE(g.addJoint("joint" + std::to_string(i + 1), Joint::revolute(l.axis)));
    ASSERT_TRUE(g.linkBodies(parent, SpatialTransform::fromPose(rpyMatrix(l.rpy), l.pos), name,
                             "joint" + std::to_string(i + 1)));
    parent = name;
  }
  // The first link fails because no joint9 was added.
  EXPECT_FALSE(g.linkBodies("link1", SpatialTransform(), "link3", "joint9"));
  EXPECT_FALSE(g.linkBodies("link1", SpatialTransform(), "link3", "joint2"));  // joint used
  ASSERT_TRUE(g.addBody(Body{"flange"}));
  ASSERT_TRUE(g.addJoint("link7_to_flange", Joint::fixed()));
  ASSERT_TRUE(g.linkBodies("link7", SpatialTransform(Matrix3::Identity(), Vector3(0, 0, 0.1)), "flange",
                           "link7_to_flange"));
  Model m;
  EXPECT_FALSE(g.makeModel("nobody", SpatialTransform(), m));
  ASSERT_TRUE(g.makeModel("base", SpatialTransform(), m));
  EXPECT_EQ(m.nv(), 7);
  // Root, base, seven links and the flange make 10 bodies. Fixed joints add no coordinates, so nv
  // stays 7.
  EXPECT_EQ(m.numBodies(), 10);
  EXPECT_EQ(m.bodyIndex("flange"), 9);
  // Body 1 is the base, held by the root joint, so joint1 moves body 2.
  EXPECT_EQ(m.jointIndex("joint1"), 2);
  EXPECT_EQ(m.jointName(1), "Root");

  Model direct = buildModel(links);
  // makeModel starts from a new Model, so gravity is set after it to match the direct model.
  m.setGravity(direct.gravity());
  ModelState s1(m), s2(direct);
  VectorN q(7), qd(7), qdd(7), t1(7), t2(7);
  q << 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7;
  qd = q.reverse();
  qdd = -q;
  inverseDynamics(m, s1, q, qd, qdd, t1);
  inverseDynamics(direct, s2, q, qd, qdd, t2);
  // The base is fixed to the root, so its mass puts no load on a joint and the torques must agree
  // although the numbering differs.
  EXPECT_LT((t1 - t2).norm(), 1e-12);
  // The flange is body 9 here, and link 7 is body 7 in the direct model. It must sit 0.1 along
  // that link's z axis, which also shows that inverse dynamics filled in the poses.
  EXPECT_LT((s1.p[9] - s2.p[7] - s2.R[7] * Vector3(0, 0, 0.1)).norm(), 1e-12);
}

}  // namespace

namespace {
TEST(ModelState, MassChangeAfterPoseUpdateIsSeen) {
  Arm arm(false);
  VectorN q = VectorN::Constant(7, 0.4);
  Eigen::VectorXd g1(7), g2(7);
  updatePositions(arm.model, arm.state, q);
  gravityTorques(arm.model, arm.state, g1);
  const Body& b = arm.model.body(7);
  arm.model.setBodyMass(7, b.mass + 2.0, b.com + Vector3(0.0, 0.0, 0.1), b.inertia);
  // No position update comes between the mass change and this call, so it passes only if inertias
  // stored in the state are renewed when the model's masses change.
  gravityTorques(arm.model, arm.state, g2);
  EXPECT_GT((g2 - g1).norm(), 0.1);
  // A state created after the change has nothing stored from before and serves as the reference.
  ModelState fresh(arm.model);
  Eigen::VectorXd g3(7);
  updatePositions(arm.model, fresh, q);
  gravityTorques(arm.model, fresh, g3);
  EXPECT_LT((g2 - g3).norm(), 1e-12);
}
}  // namespace

namespace {
// Holding torque of a point mass on a horizontal arm: its sign follows the gravity vector.
TEST(Gravity, HoldingTorqueSignOfAHorizontalArm) {
  // The expected value is -(com x m * g) along the axis. For com (1, 0, 0) and gravity -9.81 in z,
  // the cross product has y = 9.81, so the holding torque about y is -9.81. About z, gravity has
  // no lever and the result is 0.
  struct Case {
    Vector3 axis, com, gravity;
    double expected;
  } cases[] = {
      {Vector3::UnitY(), Vector3(1.0, 0.0, 0.0), Vector3(0.0, 0.0, -9.81), -9.81},
      {Vector3::UnitY(), Vector3(-0.5, 0.0, 0.0), Vector3(0.0, 0.0, -9.81), 4.905},
      {Vector3::UnitY(), Vector3(1.0, 0.0, 0.0), Vector3(0.0, 0.0, 9.81), 9.81},
      {Vector3::UnitZ(), Vector3(1.0, 0.0, 0.0), Vector3(0.0, 0.0, -9.81), 0.0},
  };
  for (const auto& c : cases) {
    Model m;
    // A zero inertia tensor makes the body a point mass at com.
    m.addBody(0, SpatialTransform(), Joint::revolute(c.axis), Body{"arm", 1.0, c.com, Matrix3::Zero()});
    m.setGravity(c.gravity);
    ModelState s(m);
    VectorN q = VectorN::Zero(1);
    Eigen::VectorXd g(1);
    updatePositions(m, s, q);
    gravityTorques(m, s, g);
    EXPECT_NEAR(g[0], c.expected, 1e-12);
  }
}
}  // namespace

#include "QzvSmallDense.h"

namespace {

// The Cholesky inverse against Eigen's pivoted LU on the engine's own mass
// matrices and on random positive definite matrices of every size up to the
// limit; a matrix that is not positive definite is refused and leaves the
// output as it was.
TEST(SmallDense, CholeskyInverseOfPositiveDefiniteMatrices) {
  Arm arm(false);
  MatrixN work;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  for (int trial = 0; trial < 20; ++trial) {
    VectorN q(7);
    for (int i = 0; i < 7; ++i) q[i] = u(rng);
    updatePositions(arm.model, arm.state, q);
    // Minv starts empty, so the function has to size its output.
    Eigen::MatrixXd M(7, 7), Minv;
    massMatrix(arm.model, arm.state, M);
    ASSERT_TRUE(choleskyInverse(M, Minv, work));
    const Eigen::MatrixXd ref = M.fullPivLu().inverse();
    EXPECT_LT((Minv - ref).norm(), 1e-10 * ref.norm()) << trial;
    // A tolerance of zero demands exact symmetry.
    EXPECT_TRUE(Minv.isApprox(Minv.transpose(), 0.0));
  }
  for (int n = 1; n <= kMaxDof; ++n) {
    Eigen::MatrixXd R = Eigen::MatrixXd::Random(n, n);
    // R * R^T alone may be nearly singular. Adding 0.1 on the diagonal keeps the eigenvalues at
    // 0.1 or more, up to rounding, and so limits the error of the inverse.
    const Eigen::MatrixXd A = R * R.transpose() + 0.1 * Eigen::MatrixXd::Identity(n, n);
    MatrixN Ainv;
    ASSERT_TRUE(choleskyInverse(A, Ainv, work)) << n;
    EXPECT_TRUE((A * Ainv).isApprox(Eigen::MatrixXd::Identity(n, n), 1e-9)) << n;
  }
  struct Bad {
    const char* what;
    Eigen::MatrixXd A;
  };
  Eigen::MatrixXd indefinite = Eigen::MatrixXd::Identity(4, 4);
  indefinite(2, 2) = -1.0;
  // With all ones the second pivot is 1 - 1 = 0, the edge between accepted and refused.
  Eigen::MatrixXd singular = Eigen::MatrixXd::Ones(3, 3);
  Eigen::MatrixXd notFinite = Eigen::MatrixXd::Identity(3, 3);
  // NaN compares false with any number, so a test written as pivot <= 0 would let it through.
  notFinite(1, 1) = std::numeric_limits<double>::quiet_NaN();
  const Bad bad[] = {{"indefinite", indefinite},
                     {"singular", singular},
                     {"not finite", notFinite},
                     {"not square", Eigen::MatrixXd::Identity(3, 4)},
                     {"too large", Eigen::MatrixXd::Identity(kMaxDof + 1, kMaxDof + 1)}};
  for (const Bad& b : bad) {
    // The 2 x 2 size matches none of the inputs, so even a mere resize before the refusal would be
    // noticed.
    Eigen::MatrixXd out = Eigen::MatrixXd::Constant(2, 2, 5.0);
    EXPECT_FALSE(choleskyInverse(b.A, out, work)) << b.what;
    EXPECT_EQ(out, Eigen::MatrixXd::Constant(2, 2, 5.0)) << b.what;
  }
  // Only the lower triangle is read.
  Eigen::MatrixXd lower = Eigen::MatrixXd::Identity(3, 3) * 2.0;
  lower(0, 2) = 100.0;
  Eigen::MatrixXd out;
  ASSERT_TRUE(choleskyInverse(lower, out, work));
  EXPECT_TRUE(out.isApprox(Eigen::MatrixXd::Identity(3, 3) * 0.5, 1e-15));
  // Sized storage: no heap use.
  const Eigen::MatrixXd A = Eigen::MatrixXd::Identity(7, 7) * 3.0;
  Eigen::MatrixXd Ainv(7, 7);
  qzv::test::AllocCounter c;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(choleskyInverse(A, Ainv, work));
  EXPECT_EQ(c.count(), 0u);
}

TEST(SmallDense, CholeskySolveMatchesAnIndependentSolveAndRejectsBadSystems) {
  MatrixN work;
  for (int n = 1; n <= kMaxDof; ++n) {
    const Eigen::MatrixXd R = Eigen::MatrixXd::Random(n, n);
    const Eigen::MatrixXd A = R * R.transpose() + 0.1 * Eigen::MatrixXd::Identity(n, n);
    const Eigen::VectorXd b = Eigen::VectorXd::Random(n);
    // The solve works in place: x goes in as the right side and comes out as the solution. b is
    // kept for the reference solver.
    VectorN x = b;
    ASSERT_TRUE(choleskySolve(A, x, work)) << n;
    const Eigen::VectorXd ref = A.fullPivLu().solve(b);
    EXPECT_LT((x - ref).norm(), 1e-10 * (1.0 + ref.norm())) << n;
  }
  Eigen::MatrixXd indefinite = Eigen::MatrixXd::Identity(4, 4);
  indefinite(2, 2) = -1.0;
  Eigen::MatrixXd notFinite = Eigen::MatrixXd::Identity(3, 3);
  notFinite(1, 1) = std::numeric_limits<double>::quiet_NaN();
  struct Bad {
    const char* what;
    Eigen::MatrixXd A;
    int rhs;
  };
  // The right side matches the row count in all but one case, so that case alone tests the length
  // check.
  const Bad bad[] = {{"indefinite", indefinite, 4},
                     {"singular", Eigen::MatrixXd::Ones(3, 3), 3},
                     {"not finite", notFinite, 3},
                     {"not square", Eigen::MatrixXd::Identity(3, 4), 3},
                     {"right side of another length", Eigen::MatrixXd::Identity(3, 3), 4},
                     {"too large", Eigen::MatrixXd::Identity(kMaxDof + 1, kMaxDof + 1), kMaxDof + 1}};
  for (const Bad& c : bad) {
    // Because the right side is overwritten by the solution, a refused system must leave it
    // exactly as it was, for the caller to use again.
    Eigen::VectorXd x = Eigen::VectorXd::Constant(c.rhs, 5.0);
    EXPECT_FALSE(choleskySolve(c.A, x, work)) << c.what;
    EXPECT_EQ(x, Eigen::VectorXd::Constant(c.rhs, 5.0)) << c.what;
  }
  // Only the lower triangle is read.
  Eigen::MatrixXd lower = Eigen::MatrixXd::Identity(3, 3) * 2.0;
  lower(0, 2) = 100.0;
  Eigen::VectorXd x = Eigen::VectorXd::Constant(3, 1.0);
  ASSERT_TRUE(choleskySolve(lower, x, work));
  EXPECT_TRUE(x.isApprox(Eigen::VectorXd::Constant(3, 0.5), 1e-15));
  const Eigen::MatrixXd A = Eigen::MatrixXd::Identity(7, 7) * 3.0;
  VectorN y = VectorN::Ones(7);
  qzv::test::AllocCounter c;
  // Each round solves for the previous result, so y shrinks by 3 each time; only the allocation
  // count matters.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(choleskySolve(A, y, work));
  EXPECT_EQ(c.count(), 0u);
}

}  // namespace
