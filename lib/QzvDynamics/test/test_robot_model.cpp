// The robot model on both engines: link ids, tool handling, joint-space terms
// against orocos-KDL, agreement of the two engines, IK and allocation-free cycles.
#include <gtest/gtest.h>

#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <kdl/chainjnttojacdotsolver.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <algorithm>
#include <random>
#include <vector>

#include "DynTestArm.h"
#include "QzvAllocCounter.h"
#include "RbdlDynamicsIKNoFault.h"

using namespace qzv;
using qzv::test::armData;
using qzv::test::makeModel;
using qzv::test::toolParams;

namespace {

// Any length works, since the array is sized from v. KDL keeps joint values in an Eigen vector
// called data, so the copy needs no loop and KDL results can be compared through .data as well.
KDL::JntArray kdlArray(const Eigen::VectorXd& v) {
  KDL::JntArray a(v.size());
  a.data = v;
  return a;
}

// Draws seven values between -range and range. Each call advances rng, so with a fixed seed the
// postures of a test depend on the order of its draws; adding or moving a call changes all later
// ones.
Eigen::VectorXd randomVector(std::mt19937& rng, double range) {
  std::uniform_real_distribution<double> u(-range, range);
  Eigen::VectorXd v(7);
  for (int i = 0; i < 7; ++i) v[i] = u(rng);
  return v;
}

// The parameter is the engine name, handed to both armData and makeModel. gtest builds a new
// fixture for each test, so edits to data or model never reach another test, and a failed init in
// SetUp keeps the test body from running.
class RobotModel : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    data = armData(GetParam());
    model = makeModel(GetParam());
    ASSERT_EQ(model->init(data), QZV_OK);
  }
  // Record the model was initialised from. Tests also use it to build reference chains and further
  // models, so those describe the same arm.
  QzvRobotData data;
  std::unique_ptr<QzvDynamicsBase> model;
};

// Pins the numbering that callers rely on: moving links count from 0, the base is -1, and endLink
// is another name for link7, both giving 6.
TEST_P(RobotModel, LinkIdsOfTheSerialArm) {
  struct Case {
    const char* name;
    int id;
  } cases[] = {{"endLink", 6}, {"flange", 8}, {"tcp", 9}, {"camera", 10}, {"base", -1}, {"link1", 0}, {"link7", 6}};
  for (const auto& c : cases) {
    // 99 is no expected id, so a lookup that reports success without writing its output fails the
    // next check.
    int id = 99;
    EXPECT_EQ(model->getLinkId(c.name, &id), QZV_OK) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
  }
  // A refused name must leave the caller's id untouched: 42 goes in and has to be there after both
  // failed lookups.
  int id = 42;
  EXPECT_NE(model->getLinkId("world", &id), QZV_OK);
  EXPECT_NE(model->getLinkId("link8", &id), QZV_OK);
  EXPECT_EQ(id, 42);
  EXPECT_NE(model->getLinkId("tcp", nullptr), QZV_OK);
  EXPECT_TRUE(model->m_isInitialized);
  EXPECT_EQ(model->m_jntTorqueMax, Eigen::VectorXd::Constant(7, 80.0));
}

// The camera is checked after the end link id and the joint limits are stored, so a model that
// failed init is partly filled. m_isInitialized, not the presence of ids, tells whether it can be
// used.
TEST_P(RobotModel, InitFailsWithoutInHandCameraAfterSettingIds) {
  data.cameras.clear();
  auto m = makeModel(GetParam());
  EXPECT_NE(m->init(data), QZV_OK);
  EXPECT_FALSE(m->m_isInitialized);
  EXPECT_EQ(m->m_endLinkId, 6);
  EXPECT_EQ(m->m_jntPosMax.size(), 7);
}

// Each row breaks one property of the link list. The lambdas capture nothing, which is what lets
// them convert to the plain function pointer in Case.
TEST_P(RobotModel, CreateRobotRefusesBadLinkLists) {
  struct Case {
    const char* what;
    void (*edit)(QzvRobotData&);
  } cases[] = {
      {"no base", [](QzvRobotData& d) { d.links[0].linkName = "pedestal"; }},
      {"fixed joint", [](QzvRobotData& d) { d.links[4].jointType = 6; }},
      {"no links", [](QzvRobotData& d) { d.links.clear(); }},
  };
  for (const auto& c : cases) {
    // Every case edits its own copy; otherwise the renamed base of the first row would still be
    // there in the second and hide its cause of failure.
    QzvRobotData d = data;
    c.edit(d);
    auto m = makeModel(GetParam());
    EXPECT_NE(m->init(d), QZV_OK) << c.what;
  }
}

// Covers a model that never saw init and models whose init failed because dof disagrees with the
// seven moving links, by one in each direction. In all three states every call must return an
// error.
TEST_P(RobotModel, UnusableModelRefusesEveryCallInsteadOfCrashing) {
  struct Case {
    const char* what;
    void (*edit)(QzvRobotData&);
  } cases[] = {
      {"not initialised", nullptr},
      {"more joints than links move", [](QzvRobotData& d) { d.dof = 8; }},
      {"fewer joints than links move", [](QzvRobotData& d) { d.dof = 6; }},
  };
  for (const auto& c : cases) {
    auto m = makeModel(GetParam());
    // A null edit marks the row in which init is skipped altogether.
    if (c.edit) {
      QzvRobotData d = data;
      c.edit(d);
      EXPECT_NE(m->init(d), QZV_OK) << c.what;
    }
    // The vectors take their length from the model's own joint count, so the refusals below have
    // to come from the state of the model and not from a mismatch with that count.
    const Eigen::VectorXd q = Eigen::VectorXd::Zero(m->m_dofs);
    Eigen::VectorXd tau, out;
    Eigen::MatrixXd J;
    QzvFrame f;
    EXPECT_NE(m->updateJointSpaceDynamics(q, q), QZV_OK) << c.what;
    EXPECT_NE(m->updateKinematicsOnly(q), QZV_OK) << c.what;
    EXPECT_NE(m->computeInverseDynamics(q, q, q, tau), QZV_OK) << c.what;
    EXPECT_NE(m->getJacobian(0, Eigen::Vector3d::Zero(), J), QZV_OK) << c.what;
    EXPECT_NE(m->getJacDotQdot(0, Eigen::Vector3d::Zero(), out), QZV_OK) << c.what;
    EXPECT_NE(m->getTransformationMatrix(0, f), QZV_OK) << c.what;
    EXPECT_NE(m->solveLevenbergMarquandIK(q, f, IK_POS, out), QZV_OK) << c.what;
  }
}

TEST_P(RobotModel, JointSpaceTermsAgreeWithKdl) {
  // The KDL chain has to end at the same point as the model. No tool is mounted here, so the
  // flange frame in the end link is the tip for the flange and for the TCP quantities.
  const QzvFrame tip = model->m_flangeInEndLink;
  KDL::Chain chain = qzv::test::kdlChain(data, tip);
  const KDL::Vector g(0.0, 0.0, -9.81);
  KDL::ChainDynParam dyn(chain, g);
  KDL::ChainIdSolver_RNE id(chain, g);
  KDL::ChainFkSolverPos_recursive fk(chain);
  KDL::ChainJntToJacSolver jac(chain);
  KDL::ChainJntToJacDotSolver jacDot(chain);
  std::mt19937 rng(11);
  constexpr double tol = 1e-9;
  for (int trial = 0; trial < 10; ++trial) {
    const Eigen::VectorXd q = randomVector(rng, 2.5), dq = randomVector(rng, 2.0), ddq = randomVector(rng, 3.0);
    // Everything compared below is read from the state this call leaves behind, so it comes first
    // in each trial and a failure ends the test.
    ASSERT_EQ(model->updateJointSpaceDynamics(q, dq), QZV_OK);
    KDL::JntSpaceInertiaMatrix M(7);
    KDL::JntArray grav(7), cor(7), tau(7);
    dyn.JntToMass(kdlArray(q), M);
    dyn.JntToGravity(kdlArray(q), grav);
    dyn.JntToCoriolis(kdlArray(q), kdlArray(dq), cor);
    EXPECT_LT((model->m_jntInertia - M.data).norm(), tol);
    // The inverse is checked through its product with the inertia, because KDL offers no inverse
    // to compare with. Together with the line above this ties it to KDL's matrix.
    EXPECT_LT((model->m_jntInertia * model->m_jntInertiaInv - Eigen::MatrixXd::Identity(7, 7)).norm(), 1e-9);
    EXPECT_LT((model->m_gravityTorque - grav.data).norm(), tol);
    EXPECT_LT((model->m_coriolisTorque - cor.data).norm(), tol);

    KDL::Frame F;
    fk.JntToCart(kdlArray(q), F);
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(model->m_flangePose.m_pos[r], F.p[r], tol);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(model->m_flangePose.m_rot(r, c), F.M(r, c), tol);
    }
    KDL::Jacobian J(7);
    jac.JntToJac(kdlArray(q), J);
    Eigen::MatrixXd ours;
    // The point is given in base coordinates, hence the flange position and not an offset within
    // the link. KDL also refers its Jacobian to the tip and expresses it in the base frame, so the
    // matrices compare without a conversion.
    ASSERT_EQ(model->getJacobian(model->m_flangeLinkId, model->m_flangePose.m_pos, ours), QZV_OK);
    EXPECT_LT((ours - J.data).norm(), tol);
    EXPECT_LT((model->m_tcpJacobian - J.data).norm(), tol);  // no tool: the TCP is the flange

    Eigen::VectorXd jdqd;
    // This is the acceleration of the point when the joint accelerations are zero. It depends on
    // dq, which the model took from the dynamics update above.
    ASSERT_EQ(model->getJacDotQdot(model->m_tcpLinkId, model->m_tcpPose.m_pos, jdqd), QZV_OK);
    KDL::Twist t;
    jacDot.JntToJacDot(KDL::JntArrayVel(kdlArray(q), kdlArray(dq)), t);
    // Linear part in rows 0 to 2, angular part in rows 3 to 5, the same order as in the Jacobian.
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(jdqd[r], t.vel[r], tol);
      EXPECT_NEAR(jdqd[3 + r], t.rot[r], tol);
    }

    Eigen::VectorXd ours_tau;
    ASSERT_EQ(model->computeInverseDynamics(q, dq, ddq, ours_tau), QZV_OK);
    // The solver wants one external wrench per chain segment, not per joint; all are zero because
    // the model's call takes no external load.
    KDL::Wrenches f(chain.getNrOfSegments(), KDL::Wrench::Zero());
    id.CartToJnt(kdlArray(q), kdlArray(dq), kdlArray(ddq), f, tau);
    EXPECT_LT((ours_tau - tau.data).norm(), tol);
  }
}

// With zero velocity and acceleration the equation of motion reduces to the gravity torque. The
// second half pins a side effect: inverse dynamics moves the model's kinematics to the posture it
// was given.
TEST_P(RobotModel, InverseDynamicsAtRestIsGravityAndLeavesTheKinematicsThere) {
  const Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(7, -1.0, 1.0), z = Eigen::VectorXd::Zero(7);
  ASSERT_EQ(model->updateJointSpaceDynamics(q, z), QZV_OK);
  const Eigen::VectorXd g = model->m_gravityTorque;
  // The values run evenly from -1 to 1, so reversing them gives -q, a clearly different posture.
  // Without that, a model that stayed at q would pass the pose check.
  const Eigen::VectorXd q2 = q.reverse();
  Eigen::VectorXd tau;
  ASSERT_EQ(model->computeInverseDynamics(q, z, z, tau), QZV_OK);
  EXPECT_LT((tau - g).norm(), 1e-12);
  // No kinematics update follows, so the pose read next must already be that of q2. Callers that
  // still need poses at the earlier posture have to update again after this call.
  ASSERT_EQ(model->computeInverseDynamics(q2, z, z, tau), QZV_OK);
  QzvFrame end, expected;
  ASSERT_EQ(model->getTransformationMatrix(6, end), QZV_OK);
  // A second model that only ever saw q2 supplies the expected pose, free of anything the calls
  // above left in the first one.
  auto other = makeModel(GetParam());
  ASSERT_EQ(other->init(data), QZV_OK);
  ASSERT_EQ(other->updateKinematicsOnly(q2), QZV_OK);
  ASSERT_EQ(other->getTransformationMatrix(6, expected), QZV_OK);
  EXPECT_LT((end.m_pos - expected.m_pos).norm(), 1e-12);
  // Wrong vector sizes are refused instead of read past their end.
  EXPECT_NE(model->computeInverseDynamics(Eigen::VectorXd::Zero(6), z, z, tau), QZV_OK);
  EXPECT_NE(model->updateKinematicsOnly(Eigen::VectorXd::Zero(8)), QZV_OK);
  EXPECT_NE(model->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(3)), QZV_OK);
}

TEST_P(RobotModel, CycleOrderKinematicsThenDynamicsAgreesWithKdl) {
  // The cycle updates the kinematics at the measured positions, reads link
  // poses, and later updates the dynamics at the same positions; in between,
  // other users of the model (inverse dynamics, IK, a tool change) may move or
  // change it. Every link pose, the joint-space terms and the TCP quantities
  // must still be those of the measured positions.
  const QzvFrame tip = model->m_flangeInEndLink;
  KDL::Chain chain = qzv::test::kdlChain(data, tip);
  const KDL::Vector g(0.0, 0.0, -9.81);
  KDL::ChainDynParam dyn(chain, g);
  KDL::ChainFkSolverPos_recursive fk(chain);
  KDL::ChainJntToJacSolver jac(chain);
  std::mt19937 rng(23);
  constexpr double tol = 1e-9;
  // Checks all seven link poses against KDL at q without updating the model, so it tests whatever
  // state the model is in. The ASSERTs leave the lambda only; the calling test carries on.
  auto posesMatch = [&](const Eigen::VectorXd& q, const char* when) {
    for (int j = 0; j < 7; ++j) {
      QzvFrame T;
      ASSERT_EQ(model->getTransformationMatrix(j, T), QZV_OK);
      KDL::Frame F;
      // The last argument is the number of chain segments to run through. Link j is reached after
      // 2j + 3 of them: 3 for link 0, 15 for link 6.
      ASSERT_GE(fk.JntToCart(kdlArray(q), F, 2 * j + 3), 0);
      for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(T.m_pos[r], F.p[r], tol) << when << " link " << j;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(T.m_rot(r, c), F.M(r, c), tol) << when << " link " << j;
      }
      // The tolerance is close to the rounding of a double, so the rotation must be orthonormal in
      // its own right and not merely near KDL's. The determinant check then rules out a
      // reflection, which is orthogonal too.
      EXPECT_LT((T.m_rot.transpose() * T.m_rot - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-15);
      EXPECT_GT(T.m_rot.determinant(), 0.0);
    }
  };
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE(trial);
    const Eigen::VectorXd q = randomVector(rng, 2.5), dq = randomVector(rng, 2.0);
    ASSERT_EQ(model->updateKinematicsOnly(q), QZV_OK);
    posesMatch(q, "after kinematics");
    // Reading a pose must not change it, so a second pass over all links has to give the same
    // result.
    posesMatch(q, "read again");
    // Drawn in every trial, though only odd ones use it, so the random sequence does not depend on
    // which branch is taken.
    const Eigen::VectorXd other = randomVector(rng, 2.5);
    Eigen::VectorXd tau;
    // Odd trials move the model to another posture between the two updates and even trials do not.
    // The dynamics update must end at q either way, whether or not the kinematics are still those
    // of q.
    if (trial % 2 == 1) {
      ASSERT_EQ(model->computeInverseDynamics(other, dq, dq, tau), QZV_OK);
    }
    ASSERT_EQ(model->updateJointSpaceDynamics(q, dq), QZV_OK);
    posesMatch(q, "after dynamics");
    KDL::JntSpaceInertiaMatrix M(7);
    KDL::JntArray grav(7), cor(7);
    dyn.JntToMass(kdlArray(q), M);
    dyn.JntToGravity(kdlArray(q), grav);
    dyn.JntToCoriolis(kdlArray(q), kdlArray(dq), cor);
    EXPECT_LT((model->m_jntInertia - M.data).norm(), tol);
    EXPECT_LT((model->m_gravityTorque - grav.data).norm(), tol);
    EXPECT_LT((model->m_coriolisTorque - cor.data).norm(), tol);
    KDL::Jacobian J(7);
    jac.JntToJac(kdlArray(q), J);
    EXPECT_LT((model->m_tcpJacobian - J.data).norm(), tol);
  }
  // A tool mounted between the two updates changes the end link's inertia:
  // the dynamics at the same positions carry it (the same as a model that had
  // the tool from the start).
  const Eigen::VectorXd q = randomVector(rng, 2.0), dq = randomVector(rng, 1.0);
  // The order matters here: kinematics without the tool, then the tool, then dynamics at the same
  // q. An update that took the unchanged q as a sign that nothing has to be recomputed would miss
  // the added mass.
  ASSERT_EQ(model->updateKinematicsOnly(q), QZV_OK);
  const QzvDeviceParams tool = qzv::test::toolParams("gripper", 2.5);
  ASSERT_EQ(model->addTool(&tool), QZV_OK);
  ASSERT_EQ(model->updateJointSpaceDynamics(q, dq), QZV_OK);
  // The fresh model never had kinematics computed without the tool, so any difference from it
  // comes from results kept across the mounting.
  auto fresh = makeModel(GetParam());
  ASSERT_EQ(fresh->init(data), QZV_OK);
  ASSERT_EQ(fresh->addTool(&tool), QZV_OK);
  ASSERT_EQ(fresh->updateJointSpaceDynamics(q, dq), QZV_OK);
  EXPECT_LT((model->m_jntInertia - fresh->m_jntInertia).norm(), 1e-12);
  EXPECT_LT((model->m_gravityTorque - fresh->m_gravityTorque).norm(), 1e-12);
  EXPECT_LT((model->m_tcpPose.m_pos - fresh->m_tcpPose.m_pos).norm(), 1e-12);
  EXPECT_LT((model->m_tcpJacobian - fresh->m_tcpJacobian).norm(), 1e-12);
}

// H[k] must be the derivative of the whole 6 by 7 TCP Jacobian with respect to joint k. A tool is
// mounted so that the TCP lies away from the flange.
TEST_P(RobotModel, TcpHessianIsTheDerivativeOfTheTcpJacobian) {
  QzvDeviceParams tool = toolParams("gripper", 1.2);
  ASSERT_EQ(model->addTool(&tool), QZV_OK);
  const Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(7, 0.3, -0.9);
  ASSERT_EQ(model->updateKinematicsOnly(q), QZV_OK);
  std::vector<Eigen::MatrixXd> H;
  // Taken before the loop, because the loop moves the model away from q. A kinematics update is
  // enough for this call; no velocities are involved.
  ASSERT_EQ(model->getTcpHessian(H), QZV_OK);
  ASSERT_EQ(H.size(), 7u);
  // For central differences the truncation error is of order h squared, 1e-12, and the rounding
  // error about 1e-16 / 1e-6 = 1e-10. Both stay well below the tolerance of 1e-6.
  const double h = 1e-6;
  for (int k = 0; k < 7; ++k) {
    Eigen::VectorXd qp = q, qm = q;
    qp[k] += h;
    qm[k] -= h;
    EXPECT_EQ(model->updateKinematicsOnly(qp), QZV_OK);
    // Has to be a copy: the next update overwrites m_tcpJacobian, and a reference would make the
    // difference zero.
    const Eigen::MatrixXd Jp = model->m_tcpJacobian;
    EXPECT_EQ(model->updateKinematicsOnly(qm), QZV_OK);
    const Eigen::MatrixXd Jm = model->m_tcpJacobian;
    EXPECT_LT((H[k] - (Jp - Jm) / (2 * h)).norm(), 1e-6) << k;
  }
}

// The composite body of the end link and a tool equals the end link with the tool
// hung on it as a separate rigid body at the mount frame.
TEST_P(RobotModel, ToolMassPropertiesArePlacedThroughFlangeAndMountFrames) {
  QzvDeviceParams tool = toolParams("gripper", 1.7);
  ASSERT_EQ(model->addTool(&tool), QZV_OK);
  EXPECT_DOUBLE_EQ(model->m_toolMass, 1.7);

  // Reference: the bare arm of the same records plus the tool as its own body.
  auto bare = makeModel("rbdl");
  // The reference uses the rbdl engine whichever engine is under test, because the rigidbody
  // functions below need its model type.
  ASSERT_EQ(bare->init(data), QZV_OK);
  // The cast by value yields a separate model, so the body added next does not change bare.
  auto ref = boost::any_cast<rigidbody::Model>(bare->getRobotModel());
  // The tool's pose is relative to the flange, so the flange's own pose in the end link comes
  // first. Swapping the factors would place the tool wrongly as soon as either frame is rotated.
  const QzvFrame mount = model->m_flangeInEndLink * tool.m_poseInLink;
  ref.addBody(7, rigidbody::SpatialTransform::fromPose(mount.m_rot, mount.m_pos), rigidbody::Joint::fixed(),
              rigidbody::Body{"tool", tool.m_mass, tool.m_centerOfMass, tool.m_inertia});
  // Built only after the tool body has been added, so the state has room for it. The functions
  // below read positions and velocities from this state, hence the update before them.
  rigidbody::ModelState st(ref);
  const Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(7, -0.7, 1.1), dq = Eigen::VectorXd::LinSpaced(7, 1.0, -1.0);
  ASSERT_EQ(model->updateJointSpaceDynamics(q, dq), QZV_OK);
  rigidbody::updatePositionsVelocities(ref, st, q, dq);
  // Still seven by seven: the tool hangs on a fixed joint and adds a body but no coordinate.
  Eigen::MatrixXd M(7, 7);
  Eigen::VectorXd g(7), c(7);
  rigidbody::massMatrix(ref, st, M);
  rigidbody::gravityTorques(ref, st, g);
  rigidbody::coriolisTorques(ref, st, c);
  EXPECT_LT((model->m_jntInertia - M).norm(), 1e-12);
  EXPECT_LT((model->m_gravityTorque - g).norm(), 1e-12);
  EXPECT_LT((model->m_coriolisTorque - c).norm(), 1e-12);

  // The TCP follows flange, mount and TCP frames.
  const QzvFrame tcp = model->m_flangePose * tool.m_poseInLink * tool.m_tcps[0];
  EXPECT_LT((model->m_tcpPose.m_pos - tcp.m_pos).norm(), 1e-12);
  EXPECT_LT((model->m_tcpPose.m_rot - tcp.m_rot).norm(), 1e-12);
  // Switching the TCP takes effect at once. The pose is compared without another kinematics
  // update, at the posture set above.
  ASSERT_EQ(model->setTcpIndex(1), QZV_OK);
  const QzvFrame tcp1 = model->m_flangePose * tool.m_poseInLink * tool.m_tcps[1];
  EXPECT_LT((model->m_tcpPose.m_pos - tcp1.m_pos).norm(), 1e-12);
}

TEST_P(RobotModel, RejectedToolOrTcpIndexLeavesTheModelAsItWas) {
  QzvDeviceParams tool = toolParams("gripper", 1.7);
  ASSERT_EQ(model->addTool(&tool), QZV_OK);
  const Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(7, -0.4, 0.9);
  // Records gravity torque and TCP pose with the good tool in place, as the state that every
  // refused call below must preserve.
  ASSERT_EQ(model->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(7)), QZV_OK);
  const Eigen::VectorXd g0 = model->m_gravityTorque;
  const QzvFrame tcp0 = model->m_tcpPose;

  // Two separate reasons for refusal: a tool that belongs to another link, and a tool without any
  // TCP.
  QzvDeviceParams elsewhere = toolParams("camera mount", 0.5);
  elsewhere.m_linkName = "link3";
  QzvDeviceParams noTcp = toolParams("bare", 0.5);
  noTcp.m_tcps.clear();
  for (const QzvDeviceParams* bad : {&elsewhere, &noTcp}) {
    EXPECT_NE(model->addTool(bad), QZV_OK) << bad->m_toolName;
    // The model keeps the address of the caller's record, not a copy, so a record passed to
    // addTool must stay in place for as long as the model uses it.
    EXPECT_EQ(model->m_tool, &tool);
    EXPECT_DOUBLE_EQ(model->m_toolMass, 1.7);
  }
  // The tool has two TCPs, so 0 and 1 are valid and these are the first values outside on either
  // side.
  for (int index : {-1, 2}) {
    EXPECT_NE(model->setTcpIndex(index), QZV_OK) << index;
    EXPECT_EQ(model->m_tcpIndex, 0);
  }
  // Recomputed on purpose: stored torques would look right even if a refused tool had altered the
  // end link's mass, while a new computation shows it.
  ASSERT_EQ(model->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(7)), QZV_OK);
  EXPECT_LT((model->m_gravityTorque - g0).norm(), 1e-12);
  EXPECT_LT((model->m_tcpPose.m_pos - tcp0.m_pos).norm(), 1e-12);

  // Taking the tool off restores the end link and the flange as TCP.
  ASSERT_EQ(model->addTool(nullptr), QZV_OK);
  EXPECT_EQ(model->m_tool, nullptr);
  EXPECT_DOUBLE_EQ(model->m_toolMass, 0.0);
  EXPECT_NE(model->removeTool(), QZV_OK);
  EXPECT_DOUBLE_EQ(model->m_toolMass, 0.0);
  // An arm that never carried a tool is the measure for removal: any mass left in the end link
  // would show in the gravity torque.
  auto bare = makeModel(GetParam());
  ASSERT_EQ(bare->init(data), QZV_OK);
  ASSERT_EQ(bare->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(7)), QZV_OK);
  ASSERT_EQ(model->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(7)), QZV_OK);
  EXPECT_LT((model->m_gravityTorque - bare->m_gravityTorque).norm(), 1e-12);
  EXPECT_LT((model->m_tcpPose.m_pos - model->m_flangePose.m_pos).norm(), 1e-15);
}

TEST_P(RobotModel, FlangeToolsAtInitFirstOneWinsOthersIgnored) {
  QzvRobotData d = data;
  d.tools.push_back(toolParams("first", 1.0));
  d.tools.push_back(toolParams("second", 2.0));
  QzvDeviceParams onLink = toolParams("elsewhere", 3.0);
  onLink.m_linkName = "link2";
  d.tools.push_back(onLink);
  auto m = makeModel(GetParam());
  // Extra tools are no reason for init to fail. Only the first flange tool counts, so the mass
  // ends at 1.0 and not at 3.0 for both flange tools or 6.0 for all three.
  ASSERT_EQ(m->init(d), QZV_OK);
  ASSERT_NE(m->m_tool, nullptr);
  EXPECT_EQ(m->m_tool->m_toolName, "first");
  EXPECT_EQ(m->m_tool, &m->m_robotData.tools[0]);  // the model's own copy
  EXPECT_DOUBLE_EQ(m->m_toolMass, 1.0);
}

TEST_P(RobotModel, FrictionReflectedInertiaAndSimulationStep) {
  // Friction: zero at rest, tanh(1) Fc at the velocity scale, never beyond 1 Nm.
  const double v[] = {0.0, k_fricVelTol, -k_fricVelTol, 50.0, -50.0};
  for (double vel : v) {
    ASSERT_EQ(model->updateJointSpaceDynamics(Eigen::VectorXd::Zero(7), Eigen::VectorXd::Constant(7, vel)), QZV_OK);
    // Dry friction of 0.5 smoothed by tanh plus 0.1 per unit of velocity, then limited. At 50 the
    // sum is 0.5 + 5 = 5.5 and the limit gives 1; at -50 it gives -1.
    const double expect = std::clamp(std::tanh(vel / k_fricVelTol) * 0.5 + vel * 0.1, -1.0, 1.0);
    for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(model->m_frictionTorque[i], expect);
  }
  // Reflected motor inertia: g^2 Im open loop, g^2 Im / (kt + 1) closed loop, else zero.
  const double g0 = 100.0, im0 = double(1e-5f);
  EXPECT_EQ(model->updateReflectedMotorInertia(QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE), QZV_OK);
  EXPECT_NEAR(model->m_reflectedMotorInertia[0], g0 * g0 * im0, 1e-12);
  EXPECT_EQ(model->updateReflectedMotorInertia(QzvCtrlModeCmd::CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE), QZV_OK);
  // 100 squared times 1e-5 is 0.1, and the closed loop divides it by kt + 1 = 3, leaving about
  // 0.033.
  EXPECT_NEAR(model->m_reflectedMotorInertia[0], g0 * g0 * im0 / 3.0, 1e-12);
  EXPECT_EQ(model->updateReflectedMotorInertia(QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR), QZV_OK);
  EXPECT_EQ(model->m_reflectedMotorInertia, Eigen::VectorXd::Zero(7));
  // Changed directly in the model's own record, without a new init. For this robot type the result
  // is zero even in the open-loop mode that gave 0.1 above.
  model->m_robotData.robot_type = QzvRobotType::Bullet;
  EXPECT_EQ(model->updateReflectedMotorInertia(QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE), QZV_OK);
  EXPECT_EQ(model->m_reflectedMotorInertia, Eigen::VectorXd::Zero(7));

  // Simulation step: holding torque = gravity keeps a resting arm at rest; the counter advances.
  const Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(7, 0.2, -0.2);
  ASSERT_EQ(model->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(7)), QZV_OK);
  // No joint positions are filled in: the step starts from the posture and velocity of the last
  // dynamics update and writes the sensor values itself.
  QzvIOData io;
  io.actuator.joint_torque_cmd = model->m_gravityTorque;
  io.sensor.servo_cycle = 41;
  ASSERT_EQ(model->stepSimulation(0.001f, io), QZV_OK);
  EXPECT_LT((io.sensor.joint_positions - q).norm(), 1e-12);
  EXPECT_LT(io.sensor.joint_velocities.norm(), 1e-12);
  EXPECT_EQ(io.sensor.servo_cycle, 42u);
  // Without the holding torque it falls with qdd = -M^-1 g.
  io.actuator.joint_torque_cmd.setZero();
  // Puts the model back at q with zero velocity, so the second step also starts from rest and the
  // expected values stay simple.
  ASSERT_EQ(model->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(7)), QZV_OK);
  ASSERT_EQ(model->stepSimulation(0.001f, io), QZV_OK);
  const Eigen::VectorXd qdd = -model->m_jntInertiaInv * model->m_gravityTorque;
  EXPECT_LT((io.sensor.joint_accelerations - qdd).norm(), 1e-9);
  const double h = 0.001f;  // the step the simulation takes
  // From rest, a constant acceleration over h moves each joint by half h squared times qdd: 10
  // rad/s^2 over 1 ms gives 5e-6 rad.
  EXPECT_LT((io.sensor.joint_positions - (q + 0.5 * h * h * qdd)).norm(), 1e-12);
  // A command with three entries for seven joints must be refused.
  io.actuator.joint_torque_cmd.resize(3);
  EXPECT_NE(model->stepSimulation(0.001f, io), QZV_OK);
}

TEST_P(RobotModel, IkReachesTcpTargetsIncludingAHalfTurn) {
  QzvDeviceParams tool = toolParams("gripper", 1.0);
  ASSERT_EQ(model->addTool(&tool), QZV_OK);
  Eigen::VectorXd qGoal(7);
  qGoal << 0.4, -0.6, 0.3, 1.2, -0.5, 0.8, 0.2;
  ASSERT_EQ(model->updateKinematicsOnly(qGoal), QZV_OK);
  // A copy, since every later kinematics update changes m_tcpPose. Being the pose of a real
  // posture, the target is certain to be reachable.
  const QzvFrame target = model->m_tcpPose;
  const Eigen::VectorXd qInit = qGoal + Eigen::VectorXd::Constant(7, 0.1);
  // 5 is none of the three named types. The call must still succeed, and the checks below hold it
  // to the target orientation.
  for (IKType type : {IK_POS_ORI, IK_POS, IK_ORI, static_cast<IKType>(5)}) {
    Eigen::VectorXd q;
    ASSERT_EQ(model->solveLevenbergMarquandIK(qInit, target, type, q), QZV_OK) << type;
    // The result is judged at the returned q, so the test does not depend on where the solver left
    // the model.
    ASSERT_EQ(model->updateKinematicsOnly(q), QZV_OK);
    if (type == IK_POS || type == IK_POS_ORI) {
      EXPECT_LT((model->m_tcpPose.m_pos - target.m_pos).norm(), 1e-9);
    }
    if (type != IK_POS) {
      // The rotation still missing between reached and target orientation, as axis times angle;
      // its norm is the remaining angle in radians.
      EXPECT_LT(rigidbody::rotationVector(model->m_tcpPose.m_rot.transpose() * target.m_rot).norm(), 1e-9);
    }
  }
  // A target turned by pi about the TCP's own axis is not mistaken for the start.
  ASSERT_EQ(model->updateKinematicsOnly(qInit), QZV_OK);
  QzvFrame turned = model->m_tcpPose;
  // Multiplying on the right turns about the TCP's own x axis. At pi the rotation matrix is
  // symmetric, so an error taken from its antisymmetric part, proportional to sin(pi), would
  // vanish and the start would look like the solution.
  turned.m_rot = turned.m_rot * Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitX()).toRotationMatrix();
  Eigen::VectorXd q;
  const QzvSt st = model->solveLevenbergMarquandIK(qInit, turned, IK_ORI, q);
  ASSERT_EQ(model->updateKinematicsOnly(q), QZV_OK);
  const double err = rigidbody::rotationVector(model->m_tcpPose.m_rot.transpose() * turned.m_rot).norm();
  // Convergence is not demanded for this target. If the solver claims it, the error must be small;
  // in either case it must have moved away from the seed.
  if (st == QZV_OK) {
    EXPECT_LT(err, 1e-9);
  }
  EXPECT_GT((q - qInit).norm(), 1e-3);
}

TEST_P(RobotModel, TestArmIsWellConditionedAtMostPostures) {
  // A redundant arm, not a six-joint one with a seventh joint nearly repeating
  // another: the smallest singular value of the TCP Jacobian at random postures
  // is mostly well above zero (its median is below 0.01 with the elbow axis
  // nearly parallel to the upper arm).
  std::mt19937 rng(3);
  std::vector<double> sigma;
  for (int trial = 0; trial < 40; ++trial) {
    ASSERT_EQ(model->updateKinematicsOnly(randomVector(rng, 2.5)), QZV_OK);
    // A 6 by 7 Jacobian has six singular values, which Eigen sorts in decreasing order, so index 5
    // is the smallest.
    sigma.push_back(Eigen::JacobiSVD<Eigen::MatrixXd>(model->m_tcpJacobian).singularValues()[5]);
  }
  std::sort(sigma.begin(), sigma.end());
  // With 40 sorted values this is index 20, the upper of the two middle ones, so single postures
  // near a singularity do not fail the test.
  EXPECT_GT(sigma[sigma.size() / 2], 0.05);
}

TEST_P(RobotModel, IkConvergesFromSeedsFarFromTheSolution) {
  // Reachable TCP targets (the pose of a goal configuration, by KDL's forward
  // kinematics) and seeds whose largest joint offset from that configuration is
  // 0.3 to 0.5 rad. The damping stays 0.001: on an arm whose Jacobian has a
  // singular value well below its square root the iteration runs out of steps.
  QzvDeviceParams tool = toolParams("gripper", 1.0);
  ASSERT_EQ(model->addTool(&tool), QZV_OK);
  // Built from the robot and tool records and not read from the model, so targets and results are
  // judged independently of the kinematics under test.
  const QzvFrame tip = data.flange.pose_in_link * tool.m_poseInLink * tool.m_tcps[0];
  const KDL::Chain chain = qzv::test::kdlChain(data, tip);
  KDL::ChainFkSolverPos_recursive fk(chain);
  auto kdlPose = [&](const Eigen::VectorXd& q) {
    KDL::Frame F;
    // EXPECT and not ASSERT, because an ASSERT returns without a value and this lambda has to
    // return a frame.
    EXPECT_GE(fk.JntToCart(kdlArray(q), F), 0);
    QzvFrame f;
    for (int r = 0; r < 3; ++r) {
      f.m_pos[r] = F.p[r];
      for (int c = 0; c < 3; ++c) f.m_rot(r, c) = F.M(r, c);
    }
    return f;
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> radius(0.3, 0.5);
  for (int trial = 0; trial < 12; ++trial) {
    const Eigen::VectorXd qGoal = randomVector(rng, 1.8);
    Eigen::VectorXd dir = randomVector(rng, 1.0);
    // Dividing by the largest absolute entry makes that entry 1 in size, so the drawn radius is
    // exactly the largest joint offset. With a largest entry of 0.8 and a radius of 0.4, that
    // joint is off by 0.4 and the others by less.
    const Eigen::VectorXd qInit = qGoal + radius(rng) * dir / dir.cwiseAbs().maxCoeff();
    const QzvFrame target = kdlPose(qGoal);
    Eigen::VectorXd q;
    const QzvSt st = model->solveLevenbergMarquandIK(qInit, target, IK_POS_ORI, q);
    const QzvFrame reached = kdlPose(q);
    const double dp = (reached.m_pos - target.m_pos).norm();
    const double dr = rigidbody::rotationVector(reached.m_rot.transpose() * target.m_rot).norm();
    EXPECT_EQ(st, QZV_OK) << trial;
    EXPECT_LT(dp, 1e-9) << trial;
    EXPECT_LT(dr, 1e-9) << trial;
  }
}

TEST_P(RobotModel, PerCycleCallsAllocateNothing) {
  QzvDeviceParams tool = toolParams("gripper", 1.0);
  ASSERT_EQ(model->addTool(&tool), QZV_OK);
  const Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(7, -0.5, 0.7), dq = Eigen::VectorXd::LinSpaced(7, 0.3, -0.2);
  // The outputs have their final size from the start, so writing them needs no new memory. H
  // starts empty and gets its storage in the first cycle.
  Eigen::MatrixXd J(6, 7);
  Eigen::VectorXd tau(7), jd(6);
  std::vector<Eigen::MatrixXd> H;
  auto cycle = [&] {
    EXPECT_EQ(model->updateJointSpaceDynamics(q, dq), QZV_OK);
    EXPECT_EQ(model->updateKinematicsOnly(q), QZV_OK);
    EXPECT_EQ(model->getJacobian(model->m_tcpLinkId, model->m_tcpPose.m_pos, J), QZV_OK);
    EXPECT_EQ(model->getJacDotQdot(model->m_tcpLinkId, model->m_tcpPose.m_pos, jd), QZV_OK);
    EXPECT_EQ(model->computeInverseDynamics(q, dq, dq, tau), QZV_OK);
    EXPECT_EQ(model->getTcpHessian(H), QZV_OK);
  };
  // One uncounted cycle lets buffers that are allocated on first use reach their size; only
  // repeated cycles have to be free of allocations.
  cycle();
  qzv::test::AllocCounter c;
  for (int i = 0; i < 3; ++i) cycle();
  EXPECT_EQ(c.count(), 0u);
}

// gtest joins tests and parameters when it registers them, not in the order of the source, so the
// TEST_P that follows runs on both engines as well.
INSTANTIATE_TEST_SUITE_P(Engines, RobotModel, ::testing::Values("rbdl", "rbdyn"));

// A 1 kg tool whose centre of mass lies 0.1 m along z on a 2 kg end link with its
// centre of mass at the origin, flange and mount frames at the end-link frame.
TEST_P(RobotModel, CompositeOfToolAndEndLink) {
  Eigen::Vector3d c;
  Eigen::Matrix3d I;
  double mass = 0.0;
  ASSERT_EQ(model->computeCompositeInertia(Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity() * 0.01, 2.0,
                                           Eigen::Vector3d(0, 0, 0.1), Eigen::Matrix3d::Zero(), 1.0, &c, &I, &mass),
            QZV_OK);
  EXPECT_DOUBLE_EQ(mass, 3.0);
  EXPECT_NEAR(c.z(), 0.1 / 3.0, 1e-15);
  // The common centre of mass is at (2 * 0 + 1 * 0.1) / 3 = 0.0333, which is 0.0333 from the
  // link's and 0.0667 from the tool's. The shifts add 0.00222 + 0.00444 = 0.00667 about x and y,
  // and nothing about z, along which the masses are displaced.
  const double added = 2.0 * std::pow(0.1 / 3.0, 2) + 1.0 * std::pow(0.2 / 3.0, 2);
  EXPECT_NEAR(added, 0.02 / 3.0, 1e-15);
  EXPECT_NEAR(I(0, 0), 0.01 + added, 1e-15);
  EXPECT_NEAR(I(1, 1), 0.01 + added, 1e-15);
  EXPECT_NEAR(I(2, 2), 0.01, 1e-15);
  // A missing output pointer is an error, not a request to leave that value out.
  EXPECT_NE(model->computeCompositeInertia(c, I, 1.0, c, I, 1.0, nullptr, &I, &mass), QZV_OK);

  // The same through addTool on such an end link.
  QzvRobotData d = data;
  // Link, flange and tool are set to the numbers used above, with both frames left at their
  // defaults, so the same results must appear in the engine's own end-link body.
  d.links.back().mass = 2.0;
  d.links.back().centerOfMass.setZero();
  d.links.back().inertia = Eigen::Matrix3d::Identity() * 0.01;
  d.flange.pose_in_link = QzvFrame();
  QzvDeviceParams tool = toolParams("probe", 1.0);
  tool.m_poseInLink = QzvFrame();
  tool.m_centerOfMass = Eigen::Vector3d(0, 0, 0.1);
  tool.m_inertia.setZero();
  auto m = makeModel(GetParam());
  ASSERT_EQ(m->init(d), QZV_OK);
  ASSERT_EQ(m->addTool(&tool), QZV_OK);
  const rigidbody::Body* end = nullptr;
  // Must outlive end: both casts below return references into this object, and the pointer would
  // dangle if the any were a temporary.
  boost::any held = m->getRobotModel();
  // Each engine hands out its own model type, and a cast to the other one would throw.
  if (GetParam() == "rbdl") {
    const auto& mb = boost::any_cast<const rigidbody::Model&>(held);
    end = &mb.body(mb.bodyIndex("link7"));
  } else {
    const auto& rb = boost::any_cast<const RBDynModel&>(held);
    end = &rb.mb.body(rb.mb.bodyIndex("link7"));
  }
  EXPECT_DOUBLE_EQ(end->mass, 3.0);
  EXPECT_LT((end->com - Eigen::Vector3d(0, 0, 0.1 / 3.0)).norm(), 1e-15);
  EXPECT_LT((end->inertia - Eigen::Vector3d(0.01 + added, 0.01 + added, 0.01).asDiagonal().toDenseMatrix()).norm(), 1e-15);
}

TEST(Engines, AgreeWithEachOther) {
  // Both engines get the same record, so any difference below comes from the engines and not from
  // the data.
  const QzvRobotData d = armData("rbdl");
  RbdlDynamics a;
  RigidBodyDyn b;
  ASSERT_EQ(a.init(d), QZV_OK);
  ASSERT_EQ(b.init(d), QZV_OK);
  QzvDeviceParams tool = toolParams("gripper", 1.3);
  ASSERT_EQ(a.addTool(&tool), QZV_OK);
  ASSERT_EQ(b.addTool(&tool), QZV_OK);
  std::mt19937 rng(5);
  for (int trial = 0; trial < 5; ++trial) {
    const Eigen::VectorXd q = randomVector(rng, 2.5), dq = randomVector(rng, 2.0);
    ASSERT_EQ(a.updateJointSpaceDynamics(q, dq), QZV_OK);
    ASSERT_EQ(b.updateJointSpaceDynamics(q, dq), QZV_OK);
    EXPECT_LT((a.m_jntInertia - b.m_jntInertia).norm(), 1e-12);
    // Looser than the other limits because inverting the inertia magnifies rounding differences by
    // its condition number.
    EXPECT_LT((a.m_jntInertiaInv - b.m_jntInertiaInv).norm(), 1e-9);
    EXPECT_LT((a.m_gravityTorque - b.m_gravityTorque).norm(), 1e-12);
    EXPECT_LT((a.m_coriolisTorque - b.m_coriolisTorque).norm(), 1e-12);
    EXPECT_LT((a.m_tcpJacobian - b.m_tcpJacobian).norm(), 1e-12);
    EXPECT_LT((a.m_tcpPose.m_pos - b.m_tcpPose.m_pos).norm(), 1e-12);
    EXPECT_LT((a.m_camPose.m_rot - b.m_camPose.m_rot).norm(), 1e-12);
    Eigen::VectorXd ja, jb;
    // Link 3 is evaluated at the TCP, a point far along the chain from it, so the term is also
    // compared for a body other than the last and a point not tied to it.
    ASSERT_EQ(a.getJacDotQdot(3, a.m_tcpPose.m_pos, ja), QZV_OK);
    ASSERT_EQ(b.getJacDotQdot(3, b.m_tcpPose.m_pos, jb), QZV_OK);
    EXPECT_LT((ja - jb).norm(), 1e-12);
  }
  // Only the explicit engine fills the Coriolis matrix; its transpose product is exact.
  EXPECT_EQ(a.m_coriolisMatrix, Eigen::MatrixXd::Zero(7, 7));
  EXPECT_LT((b.m_coriolisTransTorque - b.m_coriolisMatrix.transpose() * b.m_jntVel).norm(), 1e-12);
  // The base link is a body only in the explicit engine.
  QzvFrame base;
  EXPECT_NE(a.getTransformationMatrix(-1, base), QZV_OK);
  // The base pose must equal the first record's pose in its parent, so links of this engine are
  // placed relative to that parent and not to the base.
  ASSERT_EQ(b.getTransformationMatrix(-1, base), QZV_OK);
  EXPECT_LT((base.m_pos - d.links[0].poseInParent.m_pos).norm(), 1e-15);
}

TEST(RbdlEngine, FirstCoriolisEstimateAfterInitDoesNotDifferenceAgainstZero) {
  RbdlDynamics m;
  ASSERT_EQ(m.init(armData("rbdl")), QZV_OK);
  const Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(7, -0.5, 0.7), dq = Eigen::VectorXd::LinSpaced(7, 0.3, -0.2);
  ASSERT_EQ(m.updateJointSpaceDynamics(q, dq), QZV_OK);
  // With no earlier inertia the rate term is zero: the estimate is -C qd, not M qd / 0.001.
  EXPECT_LT((m.m_coriolisTransTorque + m.m_coriolisTorque).norm(), 1e-12);
  // Along a smooth motion the estimate follows C^T qd of the explicit engine.
  RigidBodyDyn ref;
  ASSERT_EQ(ref.init(armData("rbdyn")), QZV_OK);
  Eigen::VectorXd qk = q;
  // 400 steps of 0.001 at constant dq, the same 0.001 by which the estimate divides. The first
  // joint, at 0.3, travels 0.12 rad in total.
  for (int k = 0; k < 400; ++k) {
    qk += 0.001 * dq;
    ASSERT_EQ(m.updateJointSpaceDynamics(qk, dq), QZV_OK);
  }
  // One update at the final posture is enough for the reference: it takes the term from its
  // Coriolis matrix and needs no history.
  ASSERT_EQ(ref.updateJointSpaceDynamics(qk, dq), QZV_OK);
  // The estimate looks back over one step and so trails the true rate by an error of the order of
  // the step, which this limit allows for.
  EXPECT_LT((m.m_coriolisTransTorque - ref.m_coriolisTransTorque).norm(), 1e-3 * (1.0 + ref.m_coriolisTransTorque.norm()));
}

// Moving q by h along dq in both directions gives the time derivative of the inertia matrix, which
// must equal C + C^T. Control laws that rely on the rate minus 2C being skew-symmetric need
// exactly this.
TEST(RbdynEngine, CoriolisMatrixMatchesTheInertiaRate) {
  RigidBodyDyn m;
  ASSERT_EQ(m.init(armData("rbdyn")), QZV_OK);
  const Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(7, 0.9, -0.4), dq = Eigen::VectorXd::LinSpaced(7, -1.0, 1.4);
  const double h = 1e-6;
  ASSERT_EQ(m.updateJointSpaceDynamics(q + h * dq, dq), QZV_OK);
  const Eigen::MatrixXd Mp = m.m_jntInertia;
  ASSERT_EQ(m.updateJointSpaceDynamics(q - h * dq, dq), QZV_OK);
  const Eigen::MatrixXd Mm = m.m_jntInertia;
  // The update at q comes last, so that C, a reference to the live member, belongs to the midpoint
  // of the difference.
  ASSERT_EQ(m.updateJointSpaceDynamics(q, dq), QZV_OK);
  const Eigen::MatrixXd& C = m.m_coriolisMatrix;
  EXPECT_LT(((Mp - Mm) / (2 * h) - C - C.transpose()).norm(), 1e-6);
  // The gravity step leaves the configuration's velocities at the model's.
  const RBDynModel copy = boost::any_cast<RBDynModel>(m.getRobotModel());
  // Compared exactly, as the velocities should be stored and not computed. The map leads from a
  // coordinate to its joint and the place within that joint.
  for (const auto& [i, jk] : m.m_coordToJoint) EXPECT_EQ(copy.mbc.alpha[jk.first][jk.second], dq[i]);
}

TEST(RbdlEngine, LinkBeforeItsParentIsRefused) {
  QzvRobotData d = armData("rbdl");
  // Puts a child ahead of its parent in the list.
  std::swap(d.links[3], d.links[4]);
  // All records but the first go in without a parent pointer, so no such pointer can make up for
  // the wrong order.
  for (size_t i = 1; i < d.links.size(); ++i) d.links[i].parentLink = nullptr;
  RbdlDynamics m;
  EXPECT_NE(m.init(d), QZV_OK);
}

TEST(RbdynEngine, ModelRecordCopiesAndRunsOnItsOwn) {
  RigidBodyDyn m;
  // Before init the returned any holds a status and not a model. A caller that casts straight to
  // RBDynModel would get an exception.
  EXPECT_EQ(boost::any_cast<QzvSt>(m.getRobotModel()), QZV_FAULT);
  const QzvRobotData d = armData("rbdyn");
  ASSERT_EQ(m.init(d), QZV_OK);
  const Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(7, 0.1, 0.7);
  ASSERT_EQ(m.updateKinematicsOnly(q), QZV_OK);
  RBDynModel copy = boost::any_cast<RBDynModel>(m.getRobotModel());
  EXPECT_EQ(copy.mbg.rootJointName(), "Root");
  // Upward, opposite in sign to the vector given to KDL: this engine treats gravity as an upward
  // acceleration of the base.
  EXPECT_EQ(copy.mbc.gravity, Eigen::Vector3d(0.0, 0.0, 9.81));
  // Set the copy joint by joint through the coordinate map, run its kinematics.
  for (const auto& [i, jk] : m.m_coordToJoint) copy.mbc.q[jk.first][jk.second] = q[i];
  forwardKinematics(copy.mb, copy.mbc);
  const int b = bodyIndexByName(copy.mb, "link7");
  QzvFrame end;
  ASSERT_EQ(m.getTransformationMatrix(6, end), QZV_OK);
  EXPECT_LT((copy.mbc.bodyPosW[b].r - end.m_pos).norm(), 1e-15);
  // E rotates from world to body coordinates while m_rot goes from link to base, hence the
  // transpose.
  EXPECT_LT((copy.mbc.bodyPosW[b].E - end.m_rot.transpose()).norm(), 1e-15);
  EXPECT_EQ(CalcAngularVelocityfromMatrix(Eigen::Matrix3d::Identity()), Eigen::Vector3d::Zero());
  // Only the length is checked, because at a half turn the axis and its opposite describe the same
  // rotation.
  EXPECT_NEAR(CalcAngularVelocityfromMatrix(Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ()).toRotationMatrix()).norm(),
              M_PI, 1e-12);
}

TEST(RbdlIkNoFault, UnreachableTargetIsAFlagNotAFault) {
  RbdlDynamicsIKNoFault m;
  ASSERT_EQ(m.init(armData("rbdl")), QZV_OK);
  QzvFrame far;
  // Three metres out is beyond the arm's reach, so no posture can satisfy the position target.
  far.m_pos = Eigen::Vector3d(3.0, 0.0, 0.5);
  Eigen::VectorXd q;
  // Starts as true so that the false expected below must have been written by the call.
  bool solved = true;
  EXPECT_EQ(m.solveLevenbergMarquandIKNoFault(Eigen::VectorXd::Zero(7), far, IK_POS, q, solved, false), QZV_OK);
  EXPECT_FALSE(solved);
  EXPECT_EQ(q.size(), 7);
  // The ordinary solver returns an error for the same seed and target, so callers of the other one
  // have to look at the flag and not only at the status.
  EXPECT_NE(m.solveLevenbergMarquandIK(Eigen::VectorXd::Zero(7), far, IK_POS, q), QZV_OK);
}

}  // namespace
