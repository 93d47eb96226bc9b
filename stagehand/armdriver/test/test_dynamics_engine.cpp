// The arm's dynamics engine against orocos-KDL on the same arm, and its input checks.
#include <gtest/gtest.h>

#include <kdl/chain.hpp>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>

#include "ArmModel.h"
#include "QzvAllocCounter.h"
#include "dynamics_engine.h"

namespace zarnik::arm_driver {
namespace {

// KDL::Rotation takes its nine elements row by row, while Eigen stores a matrix by columns by
// default, hence the element-wise copy.
KDL::Frame ToKdl(const Eigen::Matrix3d& R, const Eigen::Vector3d& p) {
  return KDL::Frame(KDL::Rotation(R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2), R(2, 0), R(2, 1), R(2, 2)),
                    KDL::Vector(p.x(), p.y(), p.z()));
}

// KDL takes the rotational inertia about the centre of mass, in the order xx, yy, zz, xy, xz, yz.
// The index k counts bodies with the base as 0.
KDL::RigidBodyInertia ToKdl(const DynamicsParams& p, int k) {
  const Eigen::Matrix3d& I = p.body_inertias[k];
  const Eigen::Vector3d& c = p.body_coms[k];
  return KDL::RigidBodyInertia(p.body_masses[k], KDL::Vector(c.x(), c.y(), c.z()),
                               KDL::RotationalInertia(I(0, 0), I(1, 1), I(2, 2), I(0, 1), I(0, 2), I(1, 2)));
}

// Each placement as a fixed segment, each link as a revolute segment whose tip
// is its own frame, so KDL holds every body's inertia in the same frame.
KDL::Chain BuildChain(const DynamicsParams& p) {
  KDL::Chain c;
  for (int i = 0; i < 7; ++i) {
    // The stored rotations are transposed because a KDL frame maps tip coordinates into the
    // parent's. This segment has no inertia; it only places the joint.
    c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None),
                              ToKdl(p.joint_rotations[i].transpose(), p.joint_translations[i])));
    // Joint i moves body i + 1, since body 0 is the base, which no joint moves and the chain
    // leaves out.
    c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame::Identity(), ToKdl(p, i + 1)));
  }
  // The flange is fixed to the last link: its mass loads the joints but adds no degree of freedom,
  // so 15 segments still give seven joints.
  c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), ToKdl(p.joint_rotations[7].transpose(),
                                                                p.joint_translations[7]),
                            ToKdl(p, 8)));
  return c;
}

class DynamicsEngineTest : public ::testing::Test {
protected:
  // A fatal failure here keeps the test body from running on an engine without a model.
  void SetUp() override { ASSERT_TRUE(engine.Init(params)); }
  DynamicsParams params = test::TestArmParams();
  DynamicsEngine engine;
};

TEST_F(DynamicsEngineTest, GravityMassMatrixJacobianAndPoseMatchKdl) {
  const KDL::Chain chain = BuildChain(params);
  ASSERT_EQ(chain.getNrOfJoints(), 7u);
  // KDL takes gravity as the vector pointing down, the opposite sign to the engine's
  // ConfigurationGravity of +9.81.
  KDL::ChainDynParam dyn(chain, KDL::Vector(0.0, 0.0, -9.81));
  KDL::ChainJntToJacSolver jacSolver(chain);
  KDL::ChainFkSolverPos_recursive fk(chain);
  const double configs[3][7] = {{0, 0, 0, 0, 0, 0, 0},
                                {0.3, -0.7, 1.1, -1.9, 0.4, 1.3, -0.6},
                                {-2.1, 1.2, -0.4, -0.8, 2.5, -1.0, 2.9}};
  for (const auto& cfg : configs) {
    Eigen::VectorXd q = Eigen::Map<const Eigen::VectorXd>(cfg, 7);
    // Velocities from -1 to 1 rad/s go to the engine alone. The quantities compared depend on
    // position only, so a velocity term leaking into them would show up against KDL.
    Eigen::VectorXd dq = Eigen::VectorXd::LinSpaced(7, -1.0, 1.0);
    ASSERT_TRUE(engine.UpdateModel(q, dq));
    KDL::JntArray kq(7);
    kq.data = q;
    KDL::JntArray kg(7);
    ASSERT_EQ(dyn.JntToGravity(kq, kg), 0);
    EXPECT_TRUE(engine.GravityTorque().isApprox(kg.data, 1e-9)) << engine.GravityTorque().transpose() << "\n"
                                                                 << kg.data.transpose();
    KDL::JntSpaceInertiaMatrix kM(7);
    ASSERT_EQ(dyn.JntToMass(kq, kM), 0);
    Eigen::MatrixXd M;
    engine.MassMatrix(M);
    EXPECT_TRUE(M.isApprox(kM.data, 1e-9));
    // Jacobian of the flange origin: KDL gives it at the chain tip, linear rows first.
    KDL::Jacobian kJ(7);
    ASSERT_EQ(jacSolver.JntToJac(kq, kJ), 0);
    // An empty matrix is sized by the engine to 6 x 7.
    Eigen::MatrixXd J;
    ASSERT_TRUE(engine.Jacobian(J, "flange", Eigen::Vector3d::Zero()));
    ASSERT_EQ(J.rows(), 6);
    ASSERT_EQ(J.cols(), 7);
    EXPECT_TRUE(J.isApprox(kJ.data, 1e-9));
    KDL::Frame tip;
    ASSERT_GE(fk.JntToCart(kq, tip), 0);
    Eigen::Affine3d pose;
    const Eigen::Vector3d point(0.01, -0.02, 0.05);
    // The pose's translation is the given flange point in base coordinates, not the flange origin,
    // so KDL's tip frame is applied to the same point.
    ASSERT_TRUE(engine.BodyTransform(pose, "flange", point));
    const KDL::Vector kp = tip * KDL::Vector(point.x(), point.y(), point.z());
    EXPECT_TRUE(pose.translation().isApprox(Eigen::Vector3d(kp.x(), kp.y(), kp.z()), 1e-12));
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(pose.linear()(r, c), tip.M(r, c), 1e-12);
  }
}

TEST_F(DynamicsEngineTest, ModelShapeAndGravityConvention) {
  EXPECT_EQ(engine.DOF(), 7);
  // Base, seven links and flange make nine bodies, so index 8 is the last and 9 is one past the
  // end.
  EXPECT_EQ(engine.BodyCount(), 9);
  EXPECT_EQ(engine.BodyName(0), "base");
  EXPECT_EQ(engine.BodyName(8), "flange");
  EXPECT_EQ(engine.BodyName(9), "");
  EXPECT_TRUE(engine.ConfigurationGravity().isApprox(Eigen::Vector3d(0, 0, 9.81)));
}

TEST_F(DynamicsEngineTest, GravityIgnoresVelocityAndInputSizesAreChecked) {
  Eigen::VectorXd q = Eigen::VectorXd::Constant(7, 0.4);
  ASSERT_TRUE(engine.UpdateModel(q, Eigen::VectorXd::Zero(7)));
  const Eigen::VectorXd g0 = engine.GravityTorque();
  // Same pose at 2 rad/s: a Coriolis or centrifugal share in the gravity torque would move it away
  // from g0.
  ASSERT_TRUE(engine.UpdateModel(q, Eigen::VectorXd::Constant(7, 2.0)));
  EXPECT_TRUE(engine.GravityTorque().isApprox(g0, 1e-12));
  // Six positions are refused and the model keeps the last ones; eight use the first seven.
  EXPECT_FALSE(engine.UpdateModel(Eigen::VectorXd::Zero(6), Eigen::VectorXd::Zero(7)));
  // The refused call carried a zero pose, so an unchanged torque shows that it did not overwrite
  // the 0.4 rad pose.
  EXPECT_TRUE(engine.GravityTorque().isApprox(g0, 1e-12));
  Eigen::VectorXd q8(8);
  // The eighth value is far from the others, so using it in place of a joint position would change
  // the torque.
  q8 << q, 99.0;
  ASSERT_TRUE(engine.UpdateModel(q8, Eigen::VectorXd::Zero(8)));
  EXPECT_TRUE(engine.GravityTorque().isApprox(g0, 1e-12));
  // A matrix that already has a size must be 6 x 7; another shape is refused, not resized.
  Eigen::MatrixXd J(3, 3);
  EXPECT_FALSE(engine.Jacobian(J, "flange", Eigen::Vector3d::Zero()));
  Eigen::MatrixXd J2;
  EXPECT_FALSE(engine.Jacobian(J2, "no_such_body", Eigen::Vector3d::Zero()));
  // The failed lookup leaves the output matrix unsized.
  EXPECT_EQ(J2.size(), 0);
}

TEST_F(DynamicsEngineTest, GravityPathAllocatesNothing) {
  Eigen::VectorXd q = Eigen::VectorXd::Constant(7, 0.1), dq = Eigen::VectorXd::Zero(7);
  // The first update and torque call run before counting starts, as does the creation of both
  // vectors.
  ASSERT_TRUE(engine.UpdateModel(q, dq));
  (void)engine.GravityTorque();
  qzv::test::AllocCounter counter;
  for (int i = 0; i < 50; ++i) {
    // The pose moves in place each round, so the model is recomputed for new positions without the
    // test itself allocating.
    q(0) += 0.01;
    ASSERT_TRUE(engine.UpdateModel(q, dq));
    (void)engine.GravityTorque();
  }
  EXPECT_EQ(counter.count(), 0u);
}

TEST(DynamicsEngineInit, RefusesWrongParameterCounts) {
  // The counts on either side of the nine bodies: one too few and one too many.
  for (int n : {8, 10}) {
    for (int which = 0; which < 3; ++which) {
      DynamicsParams p = test::TestArmParams();
      // One list at a time gets the wrong length while the other two keep nine entries, so each
      // length check is tested alone. The fill value matters only for 10; for 8 the list is cut.
      if (which == 0) p.body_masses.resize(n, 1.0);
      if (which == 1) p.body_coms.resize(n, Eigen::Vector3d::Zero());
      if (which == 2) p.body_inertias.resize(n, Eigen::Matrix3d::Identity());
      DynamicsEngine e;
      EXPECT_FALSE(e.Init(p)) << n << " " << which;
      // After a failed Init, even correctly sized inputs are refused.
      EXPECT_FALSE(e.UpdateModel(Eigen::VectorXd::Zero(7), Eigen::VectorXd::Zero(7)));
    }
  }
}

}  // namespace
}  // namespace zarnik::arm_driver
