/*
 * Checks the rotation helpers, the virtual coupling body, the workspace offset and the model block
 * that chains them with the workspace drift. Expected values are worked out by hand from one or a
 * few 1 ms steps, so they fix the order of integration as well as the formulas. The model tests
 * start from modelData, which leaves the three stages off, and switch on what they need. Blocks
 * keep their velocities between steps, so later expectations in a test depend on the earlier
 * calls.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "CModelBase.h"
#include "CVirtualImpedance.h"
#include "QzvAllocCounter.h"

using namespace qzv;
using V6 = Eigen::Matrix<double, 6, 1>;
using Eigen::Quaterniond;
using Eigen::Vector3d;

TEST(VirtualCoupling, RotationHelpers) {
  Quaterniond q = Quaterniond::Identity();
  // Input and output are the same object, so the helper has to cope with aliasing. Half a turn
  // about z gives w = cos(pi/2) = 0 and z = sin(pi/2) = 1.
  integrateRotation(q, Vector3d(0, 0, M_PI), 1.0, &q);
  EXPECT_NEAR(q.x(), 0.0, 1e-15);
  EXPECT_NEAR(q.y(), 0.0, 1e-15);
  EXPECT_NEAR(q.z(), 1.0, 1e-15);
  EXPECT_NEAR(q.w(), 0.0, 1e-15);

  const Quaterniond a(Eigen::AngleAxisd(0.3, Vector3d(1, 2, 3).normalized()));
  Quaterniond same;
  // The exact comparison requires that a tiny rotation leaves the quaternion untouched;
  // multiplying in the half angle of 5e-10 would already change its coefficients.
  integrateRotation(a, Vector3d(1e-9, 0, 0), 1.0, &same);
  EXPECT_EQ(same.coeffs(), a.coeffs());
  // Base-frame angular velocity: the increment multiplies from the left.
  Quaterniond b;
  // 0.5 rad/s for 0.2 s is 0.1 rad about y. As a turns about another axis, multiplying in the
  // wrong order would give a different result.
  integrateRotation(a, Vector3d(0, 0.5, 0), 0.2, &b);
  EXPECT_TRUE(b.isApprox(Quaterniond(Eigen::AngleAxisd(0.1, Vector3d::UnitY())) * a, 1e-14));

  Vector3d e;
  calcOrientationError(a, a, &e);
  EXPECT_NEAR(e.norm(), 0.0, 1e-12);
  // From identity to a quarter turn about z, the error is the rotation vector (0, 0, pi/2): axis
  // times angle.
  calcOrientationError(Quaterniond::Identity(), Quaterniond(Eigen::AngleAxisd(M_PI / 2, Vector3d::UnitZ())), &e);
  EXPECT_TRUE(e.isApprox(Vector3d(0, 0, M_PI / 2), 1e-14));
  // The error carries a into b, is the shorter way round, and ignores the quaternion's sign.
  const Quaterniond c = Quaterniond(Eigen::AngleAxisd(2.5, Vector3d::UnitX())) * a;
  calcOrientationError(a, Quaterniond(-c.coeffs()), &e);
  EXPECT_TRUE(e.isApprox(Vector3d(2.5, 0, 0), 1e-12));
  // 4.0 rad is more than half a turn, so the expected error runs the other way round: 4.0 - 2 pi =
  // -2.28 about y.
  const Quaterniond d = Quaterniond(Eigen::AngleAxisd(4.0, Vector3d::UnitY())) * a;
  calcOrientationError(a, d, &e);
  EXPECT_TRUE(e.isApprox(Vector3d(0, 4.0 - 2 * M_PI, 0), 1e-12));
}

TEST(VirtualCoupling, RestAndFreeBody) {
  VirtualImpedanceParam prm;
  prm.m_mass = 2.0;
  prm.m_linearStiffness = 100.0;
  prm.m_linearDamping = 10.0;
  prm.m_angularStiffness = 5.0;
  prm.m_angularDamping = 1.0;
  CVirtualImpedance body;
  ASSERT_EQ(body.init(prm), QZV_OK);
  V6 out;
  // Body and target coincide at rest, so no spring or damper acts. The body is still at rest for
  // the spring check further down.
  ASSERT_EQ(body.step(0.001, V6::Zero(), Vector3d::Zero(), Quaterniond::Identity(), V6::Zero(), &out), QZV_OK);
  EXPECT_TRUE(out.isZero());
  EXPECT_TRUE(body.getPosition().isZero() && body.getLinearVelocity().isZero() && body.getAngularVelocity().isZero());

  VirtualImpedanceParam free;
  // Only the mass is set: the target at (5, 5, 5) exerts no pull, and nothing but the applied
  // wrench moves this body.
  free.m_mass = 2.0;
  CVirtualImpedance f;
  ASSERT_EQ(f.init(free), QZV_OK);
  V6 w = V6::Zero();
  w[0] = 2.0;
  ASSERT_EQ(f.step(0.001, w, Vector3d(5, 5, 5), Quaterniond::Identity(), V6::Zero(), &out), QZV_OK);
  // 2 N on 2 kg for 1 ms gives 0.001 m/s. The position is still zero because it advances with the
  // velocity from before the step; the new velocity would already give 1e-6 m.
  EXPECT_TRUE(f.getLinearVelocity().isApprox(Vector3d(0.001, 0, 0)));
  EXPECT_TRUE(f.getPosition().isZero());
  EXPECT_TRUE(out.isZero());  // W is not part of the output

  // A spring pulls the body towards the target and the device feels the opposite.
  ASSERT_EQ(body.step(0.001, V6::Zero(), Vector3d(0.1, 0, 0), Quaterniond(Eigen::AngleAxisd(0.2, Vector3d::UnitZ())),
                      V6::Zero(), &out),
            QZV_OK);
  // Stiffness times offset, negated: 100 * 0.1 = 10 N and 5 * 0.2 = 1 Nm. The damping terms are
  // zero because the body has not moved yet.
  EXPECT_NEAR(out[0], -10.0, 1e-12);
  EXPECT_NEAR(out[5], -1.0, 1e-12);
  EXPECT_GT(body.getLinearVelocity()[0], 0.0);
  EXPECT_GT(body.getAngularVelocity()[2], 0.0);
}

namespace {
// Valid parameters for all three stages, with none of them enabled. The coupling gets a mass but
// no stiffness or damping, so on its own it moves as a free body.
CModelData modelData() {
  CModelData d;
  d.m_maxForce = 10.0;
  d.m_maxTorque = 1.0;
  d.m_couplingParam.m_mass = 1.0;
  d.m_offsetParam.m_max = Vector3d(0.3, 0.3, 0.3);
  d.m_offsetParam.m_min = Vector3d(-0.1, -0.1, -0.1);
  d.m_offsetParam.m_wallOffset = Vector3d(0.05, 0.05, 0.05);  // centre 0.1, usable half-size 0.15
  d.m_offsetParam.m_stiffness = 400.0;
  d.m_offsetParam.m_damping = 7.0;
  d.m_offsetParam.m_mass = 2.0;
  d.m_driftParam.m_radius = 0.5;
  d.m_driftParam.m_driftFactor = 0.2;
  d.m_driftParam.m_scalingFactor = 3.0;
  return d;
}
}  // namespace

TEST(ModelBlock, StagesOffPassThroughAndBoundsOnlyTheCoupling) {
  CModelDirect m;
  ASSERT_EQ(m.init(modelData()), QZV_OK);
  V6 W;
  // The force is twice the 10 N limit, yet it has to come out unchanged, because the limit applies
  // only to what enters the coupling.
  W << 12.0, 16.0, 0.0, 0.0, 0.0, 0.5;  // |f| = 20 N
  V6 v;
  v << 0.1, 0.2, 0.3, 0.4, 0.5, 0.6;
  const Vector3d p(0.01, 0.02, 0.03);
  const Quaterniond q(Eigen::AngleAxisd(0.4, Vector3d::UnitY()));
  V6 twist, wrench;
  ASSERT_EQ(m.step(0.001, W, p, q, v, &twist, &wrench), QZV_OK);
  EXPECT_EQ(twist, v);
  EXPECT_EQ(wrench, W);
  EXPECT_EQ(m.getHIPPosition(), p);
  EXPECT_TRUE(m.getHIPRotation().isApprox(q));
  EXPECT_EQ(m.getHIPAngularVelocity(), v.tail<3>());

  // With the coupling on, the 20 N force enters it as 10 N in the same direction.
  CModelData d = modelData();
  d.m_enableVirtualCoupling = true;
  CModelDirect c;
  ASSERT_EQ(c.init(d), QZV_OK);
  ASSERT_EQ(c.step(0.001, W, Vector3d::Zero(), Quaterniond::Identity(), V6::Zero(), &twist, &wrench), QZV_OK);
  // The second step makes the velocity 2 * 0.001 * (6, 8) / 1 kg = (0.012, 0.016), where (6, 8) is
  // the force scaled down from 20 N to 10 N.
  ASSERT_EQ(c.step(0.001, W, Vector3d::Zero(), Quaterniond::Identity(), V6::Zero(), &twist, &wrench), QZV_OK);
  EXPECT_TRUE(c.getHIPLinearVelocity().isApprox(Vector3d(0.012, 0.016, 0.0), 1e-9));
  EXPECT_EQ(twist.head<3>(), c.getHIPLinearVelocity());
}

TEST(ModelBlock, WorkspaceWallsAndOffsetDecay) {
  WorkspaceOffsetParam prm = modelData().m_offsetParam;
  CWorkspaceOffset off;
  ASSERT_EQ(off.init(prm), QZV_OK);
  // Twice the usable half-size along x from the centre: S = 16, s = 0.5.
  Vector3d F;
  // The point lies 0.3 from the centre, where the usable half-size is 0.15: S = (0.3 / 0.15)^4 =
  // 16 and s = 16^(-1/4) = 0.5. The force is stiffness times the part beyond the wall, 400 * 0.3 *
  // (1 - 0.5) = 60 N.
  ASSERT_EQ(off.step(0.001, Vector3d(0.1 + 0.3, 0.1, 0.1), Vector3d::Zero(), &F), QZV_OK);
  EXPECT_TRUE(F.isApprox(Vector3d(400.0 * 0.3 / 2, 0, 0), 1e-12));
  const double v1 = off.getLinearVelocity()[0];
  EXPECT_NEAR(v1, 0.001 * 60.0 / 2.0, 1e-15);
  // Inside the workspace no force, and the offset velocity decays by (1 - 200 dt / m).
  for (int k = 0; k < 3; ++k) {
    const double before = off.getLinearVelocity()[0];
    // z = 0.2 is 0.1 from the centre and thus inside. The device velocity of 1 must not cause a
    // damping force here. The offset velocity goes from 0.03 to 0.027, 0.0243 and 0.02187.
    ASSERT_EQ(off.step(0.001, Vector3d(0.1, 0.1, 0.2), Vector3d(1, 1, 1), &F), QZV_OK);
    EXPECT_TRUE(F.isZero());
    EXPECT_NEAR(off.getLinearVelocity()[0], before * (1.0 - 200.0 * 0.001 / 2.0), 1e-15);
  }
  // Damping only outside.
  ASSERT_EQ(off.step(0.001, Vector3d(0.1 + 0.3, 0.1, 0.1), Vector3d(0.5, 0, 0), &F), QZV_OK);
  EXPECT_NEAR(F[0], 60.0 + 7.0 * 0.5, 1e-12);

  // The model block subtracts the wall force and adds the offset and drift velocities.
  CModelData d = modelData();
  d.m_enableWorkspaceOffset = true;
  d.m_enableWorkspaceDrift = true;
  CModelDirect m;
  ASSERT_EQ(m.init(d), QZV_OK);
  V6 v = V6::Zero();
  v[0] = 0.1;
  V6 twist, wrench;
  const Vector3d p(0.4, 0.1, 0.1);
  ASSERT_EQ(m.step(0.001, V6::Zero(), p, Quaterniond::Identity(), v, &twist, &wrench), QZV_OK);
  // 60 N from the wall stiffness plus 0.7 N from damping the device's 0.1 m/s.
  const double fx = 400.0 * 0.15 + 7.0 * 0.1;
  EXPECT_NEAR(wrench[0], -fx, 1e-9);
  // Speed times drift factor times scaling over radius gives 0.12, and the drift points along the
  // device position, so x gains 0.12 * 0.4 = 0.048 m/s. With the offset's 0.001 * 60.7 / 2 the
  // twist becomes 0.17835.
  const double k = 0.1 * 0.2 * 3.0 / 0.5;
  EXPECT_TRUE(m.getWorkspaceDriftVelocity().isApprox(k * p, 1e-12));
  EXPECT_NEAR(twist[0], 0.1 + 0.001 * fx / 2.0 + k * 0.4, 1e-12);
  // A device at rest makes no drift.
  ASSERT_EQ(m.step(0.001, V6::Zero(), p, Quaterniond::Identity(), V6::Zero(), &twist, &wrench), QZV_OK);
  EXPECT_TRUE(m.getWorkspaceDriftVelocity().isZero());
}

TEST(ModelBlock, StepAllocatesNothing) {
  CModelData d = modelData();
  d.m_enableVirtualCoupling = d.m_enableWorkspaceOffset = d.m_enableWorkspaceDrift = true;
  d.m_couplingParam.m_linearStiffness = 100.0;
  d.m_couplingParam.m_angularStiffness = 2.0;
  CModelDirect m;
  ASSERT_EQ(m.init(d), QZV_OK);
  V6 twist, wrench, v = V6::Constant(0.1);
  // One step before counting keeps any first-call allocation out of the count. x = 0.5 is beyond
  // the usable workspace, so the wall force is computed in each counted cycle too.
  ASSERT_EQ(m.step(0.001, V6::Ones(), Vector3d(0.5, 0, 0), Quaterniond::Identity(), v, &twist, &wrench), QZV_OK);
  qzv::test::AllocCounter count;
  for (int k = 0; k < 1000; ++k) {
    ASSERT_EQ(m.step(0.001, V6::Ones(), Vector3d(0.5, 0, 0), Quaterniond::Identity(), v, &twist, &wrench), QZV_OK);
  }
  EXPECT_EQ(count.count(), 0u);
}

// Spoils one stage parameter at a time. The same data is accepted just before, so a refusal can
// come only from the spoiled value.
TEST(ModelBlock, UnusableStageParametersAreRefused) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to a plain function pointer.
    void (*spoil)(CModelData&);
  };
  const Case cases[] = {
      {"zero coupling mass", [](CModelData& d) { d.m_couplingParam.m_mass = 0.0; }},
      {"singular inertia", [](CModelData& d) { d.m_couplingParam.m_inertia(2, 2) = 0.0; }},
      {"walls past the centre", [](CModelData& d) { d.m_offsetParam.m_wallOffset.y() = 0.2; }},
      {"zero offset mass", [](CModelData& d) { d.m_offsetParam.m_mass = 0.0; }},
      {"zero drift radius", [](CModelData& d) { d.m_driftParam.m_radius = 0.0; }},
  };
  for (const Case& c : cases) {
    CModelData d = modelData();
    // With an offset of 0.2 in y the usable half-size is exactly 0.2 - 0.2 = 0, so this case sits
    // on the boundary of what is refused.
    d.m_enableVirtualCoupling = d.m_enableWorkspaceOffset = d.m_enableWorkspaceDrift = true;
    ASSERT_EQ(CModelDirect().init(d), QZV_OK) << c.name;
    c.spoil(d);
    EXPECT_EQ(CModelDirect().init(d), QZV_FAULT) << c.name;
    // A stage that is off is not checked.
    d.m_enableVirtualCoupling = d.m_enableWorkspaceOffset = d.m_enableWorkspaceDrift = false;
    EXPECT_EQ(CModelDirect().init(d), QZV_OK) << c.name;
  }
}
