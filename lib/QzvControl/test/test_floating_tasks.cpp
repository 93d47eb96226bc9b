// Cartesian floating task with its target update and guards, joint floating and floating impedance tasks.
#include <gtest/gtest.h>

#include <cmath>

#include "CTaskCartFloating.h"
#include "CTaskJntFloating.h"
#include "CTaskPosOriImpedance.h"
#include "CTaskPosOriImpedanceFloating.h"
#include "ControlLogCapture.h"
#include "InteractionTestRig.h"

using namespace qzv;
using namespace qzv::test;

namespace {

constexpr double k_deg = M_PI / 180.0;

// The gains 500 and 50 act on held axes; forceKp and forceKv take over on floating ones, which get
// no spring and a damping of 5. The dead band of 2 / sqrt(3) per linear axis has the norm sqrt(3 *
// 4 / 3) = 2 N.
QzvTaskParams floatParams(double deadband = 2.0 / std::sqrt(3.0)) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_CARTFLOATING, "flange", 500.0, 50.0);
  p.name = "CartAdmit";
  p.forceKp = Eigen::VectorXd::Zero(6);
  p.forceKv = Eigen::VectorXd::Constant(6, 5.0);
  p.forceDeadband = v6(deadband, deadband, deadband, 0.3, 0.3, 0.5);
  return p;
}

RigOptions longArm() {
  RigOptions o;
  o.scale = 10.0;
  return o;
}

/// The floating task on the arm scaled by 10: the hand-guiding guards hold on it.
struct FloatRig {
  // The first dynamics call works out the task at this state, the goal is then put on the link
  // pose, and the second call recomputes against that goal. The tests thus start with no target
  // distance.
  explicit FloatRig(const QzvTaskParams& p = floatParams(), Eigen::VectorXd q = test::floatingPose(),
                    Eigen::VectorXd qd = Eigen::VectorXd::Zero(7))
      : rig(longArm()) {
    rig.setState(q, qd);
    task = rig.make<CTaskCartFloating>(p);
    EXPECT_EQ(task->computeTaskDynamics(rig.s, rig.obv, nullptr), QZV_OK);
    task->setGoalPose(rig.linkPose(*task));
    EXPECT_EQ(task->computeTaskDynamics(rig.s, rig.obv, nullptr), QZV_OK);
  }
  /// External wrench in tool axes at the control point, as the observer's joint torques.
  void pushTool(const Vec6& wTool) {
    // Force and moment are rotated separately, with no lever arm, since both sets of axes share
    // the control point. The transposed Jacobian then gives the joint torques of this wrench, so
    // the task must have computed its rotation and Jacobian first.
    Vec6 wb;
    wb << task->m_curRot * wTool.head<3>(), task->m_curRot * wTool.tail<3>();
    rig.obv.tau_ext_sum = task->m_jacobian.transpose() * wb;
  }
  Vec6 toTool(const Vec6& w) const {
    Vec6 o;
    o << task->m_curRot.transpose() * w.head<3>(), task->m_curRot.transpose() * w.tail<3>();
    return o;
  }
  InteractionRig rig;
  std::unique_ptr<CTaskCartFloating> task;
};

}  // namespace

// ---- Cartesian floating ------------------------------------------------------------------

TEST(CartFloatingTask, ExternalWrenchDeadBandAndSaturation) {
  // The dead band is subtracted from the magnitude and the rest is capped. 20 N leaves 18 and is
  // cut to 6, 5 N leaves 3, and 1.5 N is inside the band and gives 0. About the tool z axis 3 N m
  // leaves 2.5, and 10 leaves 9.5, cut to 3.5. A set flag means the push stayed inside its band.
  struct Case {
    Vec6 push, expected;
    bool forceFlags;
  };
  // Translational dead bands of norm 2 N; twisting dead band 0.5 N m.
  const Case cases[] = {
      {v6(20, 0, 0, 0, 0, 0), v6(6, 0, 0, 0, 0, 0), false},
      {v6(5, 0, 0, 0, 0, 0), v6(3, 0, 0, 0, 0, 0), false},
      {v6(1.5, 0, 0, 0, 0, 0), v6(0, 0, 0, 0, 0, 0), true},
      {v6(0, 0, 0, 0, 0, 3), v6(0, 0, 0, 0, 0, 2.5), true},
      {v6(0, 0, 0, 0, 0, 10), v6(0, 0, 0, 0, 0, 3.5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.push.transpose());
    FloatRig r;
    r.pushTool(c.push);
    Vec6 out = Vec6::Zero();
    ASSERT_EQ(r.task->computeExternalWrench(r.rig.s, r.rig.obv, out), QZV_OK);  // the filter passes its first input
    // isApprox compares relative to the norms, which leaves no tolerance against a zero vector;
    // the zero cases need the absolute bound.
    EXPECT_TRUE(r.toTool(out).isApprox(c.expected, 1e-9) || (c.expected.isZero() && out.norm() < 1e-9))
        << r.toTool(out).transpose();
    EXPECT_EQ(r.task->m_deadbandFlag[0] == 1, c.forceFlags);
    EXPECT_EQ(r.task->m_deadbandFlag[3], 1);  // no tilting torque
  }
  // All floating flags off: nothing passes.
  FloatRig off;
  off.task->m_floatingAxis.setZero();
  off.pushTool(v6(20, 0, 0, 0, 0, 10));
  Vec6 out = Vec6::Ones();
  ASSERT_EQ(off.task->computeExternalWrench(off.rig.s, off.rig.obv, out), QZV_OK);
  EXPECT_LT(out.norm(), 1e-12);
  EXPECT_EQ(off.task->m_deadbandFlag, CTaskCartFloating::Vector6i::Ones());
}

TEST(CartFloatingTask, DeadBandThatWouldTurnTheScaleNegativeIsRefused) {
  // Each vector breaks one rule: a linear norm of sqrt(75) = 8.66 N above the 6 N cap, a tilting
  // norm of 4.24 N m, a twisting band of 4.0 above the 3.5 N m cap, and a negative entry, whose
  // sign the norm alone would hide.
  for (const Vec6& d : {v6(5, 5, 5, 0.3, 0.3, 0.5), v6(1, 1, 1, 3, 3, 0.5), v6(1, 1, 1, 0.3, 0.3, 4.0),
                        v6(1, -1, 1, 0.3, 0.3, 0.5)}) {
    InteractionRig rig;
    QzvTaskParams p = floatParams();
    p.forceDeadband = d;
    CTaskCartFloating t;
    ControlLogCapture log;
    EXPECT_EQ(t.init(&p, rig.model.get()), QZV_FAULT) << d.transpose();
    EXPECT_TRUE(log.contains("forceDeadband"));
  }
}

TEST(CartFloatingTask, AxisStatesFollowPushAndRest) {
  FloatRig r;
  using V6i = CTaskCartFloating::Vector6i;
  // The steps share one rig because the next state depends on the last, so their order matters. A
  // clear flag makes an axis float; it is held again once the flag is set and its speed is low. At
  // 0.01 the linear axes still count as moving and the angular ones do not, so the two have
  // different speed thresholds.
  auto step = [&](int flag, double speed) {
    r.task->m_deadbandFlag.setConstant(flag);
    r.task->m_toolTwist.setConstant(speed);
    EXPECT_EQ(r.task->updateImpParams(r.rig.s), QZV_OK);
    return r.task->m_axisState;
  };
  EXPECT_EQ(step(1, 0.0), V6i::Zero());    // held and not pushed
  EXPECT_EQ(step(0, 0.0), V6i::Ones());    // pushed
  EXPECT_EQ(step(1, 0.1), V6i::Ones());    // released but still moving
  V6i s = step(1, 0.01);                   // 0.01 m/s or rad/s: linear axes still moving, angular at rest
  EXPECT_EQ(s, (V6i() << 1, 1, 1, 0, 0, 0).finished());
  EXPECT_EQ(step(1, 0.002), V6i::Zero());
  EXPECT_DOUBLE_EQ(r.task->m_effStiffness[0], 500.0);
  EXPECT_DOUBLE_EQ(r.task->m_effDamping[0], 50.0);
  // An axis switched off for floating stays held even when it is pushed.
  r.task->m_floatingAxis[2] = 0;
  s = step(0, 0.0);
  EXPECT_EQ(s[2], 0);
  EXPECT_EQ(s[1], 1);
  EXPECT_DOUBLE_EQ(r.task->m_effStiffness[1], 0.0);  // force_kp
  EXPECT_DOUBLE_EQ(r.task->m_effDamping[1], 5.0);    // floating damping
}

TEST(CartFloatingTask, ScaleAndJointFriction) {
  FloatRig r;
  for (double m : {2.0, 4.0, 6.0, 8.0}) {
    FloatRig f;
    f.task->m_taskInertia(0, 0) = m;
    f.task->m_taskInertia(3, 3) = 0.03;
    Vec6 s;
    ASSERT_EQ(f.task->admitWrenchScale(s), QZV_OK);
    // The factor grows with the inertia along the axis, within 1 to 1.35: 2 gives 0.825 and is
    // raised to 1, 4 gives 1, 6 gives 1.175, and 8 gives the upper bound 1.35.
    EXPECT_NEAR(s[0], std::clamp(0.35 * (m / 4.0 - 1.0) + 1.0, 1.0, 1.35), 1e-12);
    EXPECT_DOUBLE_EQ(s[3], 1.0);
  }
  Eigen::VectorXd qd = Eigen::VectorXd::Zero(7);
  qd[0] = 2.0 * k_deg;
  qd[1] = -0.1;
  r.rig.s.joint_velocities = qd;
  ASSERT_EQ(r.task->updateVirtualFriction(r.rig.s), QZV_OK);
  EXPECT_NEAR(r.task->m_jntFrictionTorque[0], -qd[0], 1e-15);         // no Coulomb part at exactly 2 deg/s
  // Joint 1 turns at -0.1 rad/s, about 5.7 deg/s and past the 2 deg/s threshold, so a constant 0.5
  // joins the viscous 1.0 * 0.1. Both are positive because the motion is negative.
  EXPECT_NEAR(r.task->m_jntFrictionTorque[1], 0.5 + 0.1, 1e-15);       // against the motion
}

TEST(CartFloatingTask, QuaternionIsAlignedWithTheTarget) {
  FloatRig r;
  const Eigen::Vector4d q = r.rig.linkPose(*r.task).getQuatVec();
  // q and -q are the same rotation. The task has to flip the measured quaternion to the target's
  // sign; otherwise this goal would look far away although the pose already matches.
  r.task->m_goalQuat = -q;
  ASSERT_EQ(r.task->computeTaskDynamics(r.rig.s, r.rig.obv, nullptr), QZV_OK);
  EXPECT_TRUE(r.task->m_curQuat.isApprox(-q, 1e-12));
}

TEST(CartFloatingTask, SafetyGuardOnTheTargetDistance) {
  struct Case {
    Eigen::Vector3d dp;
    double angle;
    bool ok;
  };
  const Case cases[] = {{{0.05 - 1e-9, 0, 0}, 0.0, true},
                        {{0.0501, 0, 0}, 0.0, false},
                        {{0, 0, 0}, 10.0 * k_deg - 1e-9, true},
                        {{0, 0, 0}, 10.1 * k_deg, false}};
  for (const Case& c : cases) {
    FloatRig r;
    r.task->m_goalPos += c.dp;
    r.task->m_goalQuat = test::rotateQuat(r.task->m_goalQuat, Eigen::Vector3d::UnitZ(), c.angle);
    // Copied before the call, to show that a refused update leaves the target where it was.
    const Eigen::Vector3d goal = r.task->m_goalPos;
    ControlLogCapture log;
    EXPECT_EQ(r.task->updateTargetPose(r.rig.s.joint_positions) == QZV_OK, c.ok);
    if (!c.ok) {
      EXPECT_TRUE(log.contains("Reach safety pose error!"));
      EXPECT_EQ(r.task->m_goalPos, goal);
    }
  }
}

TEST(CartFloatingTask, JointLimitBufferRatios) {
  FloatRig r;
  struct Case {
    double below;  // distance below the upper limit, deg
    bool ok;
    double ratio;
  };
  // The ratio rises from 0 at 10 deg below the limit to 1 at 8 deg and is clamped there: 9 deg
  // gives (10 - 9) / 2 = 0.5, 6 deg still 1. Inside the buffer the ok output turns false, yet the
  // call itself returns QZV_OK.
  for (const Case& c : {Case{10.0, true, 0.0}, Case{9.0, false, 0.5}, Case{8.0, false, 1.0}, Case{6.0, false, 1.0}}) {
    Eigen::VectorXd q = Eigen::VectorXd::Zero(7);
    q[2] = 2.8 - c.below * k_deg;
    bool ok = false;
    double ratio = -1.0;
    ASSERT_EQ(r.task->jointLimitCheck(q, ok, ratio), QZV_OK);
    EXPECT_EQ(ok, c.ok) << c.below;
    EXPECT_NEAR(ratio, c.ratio, 1e-9) << c.below;
  }
  // Exactly at the hard limit still counts as the buffer; a later joint in its buffer changes nothing.
  Eigen::VectorXd q = Eigen::VectorXd::Zero(7);
  q[2] = r.task->m_upperHardLimit[2];
  q[4] = -2.8 + 9.0 * k_deg;
  bool ok = true;
  double ratio = 0.0;
  ASSERT_EQ(r.task->jointLimitCheck(q, ok, ratio), QZV_OK);
  EXPECT_DOUBLE_EQ(ratio, 1.0);
  q[2] = 0.0;
  ASSERT_EQ(r.task->jointLimitCheck(q, ok, ratio), QZV_OK);
  // With joint 2 back at zero, joint 4 sets the ratio, (10 - 9) / 2 = 0.5, so its lower limit is
  // buffered like an upper one.
  EXPECT_NEAR(ratio, 0.5, 1e-9);
  // Past the hard limit the task stops.
  q[1] = -2.8 + 4.9 * k_deg;
  ControlLogCapture log;
  EXPECT_EQ(r.task->jointLimitCheck(q, ok, ratio), QZV_FAULT);
  EXPECT_TRUE(log.contains("Joint[1] violates joint limit!"));
}

TEST(CartFloatingTask, ManipulabilityGuard) {
  FloatRig r;
  bool linOk = false, rotOk = false;
  double linRatio = -1.0, rotRatio = -1.0;
  ASSERT_EQ(r.task->manipulabilityCheck(linOk, rotOk, linRatio, rotRatio), QZV_OK);
  EXPECT_TRUE(linOk && rotOk);
  EXPECT_EQ(linRatio, 0.0);
  // A stretched arm is singular.
  Eigen::VectorXd q = Eigen::VectorXd::Zero(7);
  FloatRig s(floatParams(), q);
  ControlLogCapture log;
  EXPECT_EQ(s.task->manipulabilityCheck(linOk, rotOk, linRatio, rotRatio), QZV_FAULT);
  EXPECT_TRUE(log.contains("Robot is reaching singurality!"));
  EXPECT_GT(std::max(linRatio, rotRatio), 0.99);
}

TEST(CartFloatingTask, LowManipulabilityRaisesDampingAndFreezesTheTarget) {
  // With the elbow nearly stretched both manipulabilities lie between 0.08 and 0.11.
  Eigen::VectorXd q = test::armPose();
  q[3] = -0.3;
  q[4] = 1.0;
  FloatRig r(floatParams(), q);
  // The expected values are computed independently of the task. The largest singular value of the
  // pseudo-inverse's linear or angular columns is the greatest joint speed that a unit tool
  // velocity can need; its reciprocal falls towards 0 near a singularity.
  const Eigen::MatrixXd J = r.rig.model->m_tcpJacobian;
  const Eigen::MatrixXd P = J.completeOrthogonalDecomposition().pseudoInverse();
  const double muLin = 1.0 / Eigen::JacobiSVD<Eigen::MatrixXd>(P.leftCols(3)).singularValues()[0];
  const double muRot = 1.0 / Eigen::JacobiSVD<Eigen::MatrixXd>(P.rightCols(3)).singularValues()[0];
  ASSERT_GT(std::min(muLin, muRot), 0.08);
  ASSERT_LT(std::max(muLin, muRot), 0.11);
  bool linOk = true, rotOk = true;
  double linRatio = 0.0, rotRatio = 0.0;
  ASSERT_EQ(r.task->manipulabilityCheck(linOk, rotOk, linRatio, rotRatio), QZV_OK);
  EXPECT_FALSE(linOk || rotOk);
  EXPECT_NEAR(linRatio, (0.11 - muLin) / 0.03, 1e-9);
  EXPECT_NEAR(rotRatio, (0.11 - muRot) / 0.03, 1e-9);
  // Floating axes with the goal off the pose: the target stays, friction stops, damping grows with the ratio.
  r.task->m_goalPos += r.task->m_curRot.col(0) * 0.01;
  const Eigen::Vector3d goal = r.task->m_goalPos;
  // Without the floating state and a non-zero friction wrench, the unchanged goal and the zero
  // wrench checked below would prove nothing. The 1 cm offset is inside the 5 cm guard, so that
  // guard does not step in.
  r.task->m_axisState.setOnes();
  r.task->m_frictionWrench.setOnes();
  ASSERT_EQ(r.task->updateTargetPose(r.rig.s.joint_positions), QZV_OK);
  EXPECT_EQ(r.task->m_goalPos, goal);
  EXPECT_EQ(r.task->m_frictionWrench, Vec6::Zero());
  // kv is 50 here, so a ratio of 0.5 would give a damping of 25 in place of the usual 5.
  EXPECT_TRUE(r.task->m_floatingDamping.isApprox(linRatio * Vec6(r.task->m_taskParams.kv), 1e-12));
}

TEST(CartFloatingTask, TargetFollowsTheFloatingAxesOnly) {
  FloatRig r;
  const Eigen::Matrix3d R = r.task->m_curRot;
  r.task->m_goalPos += R * Eigen::Vector3d(0.01, 0.02, 0.0);
  const Eigen::Vector4d q0 = r.task->m_goalQuat;
  r.task->m_goalQuat = test::rotateQuat(q0, R.col(2), 0.05);
  // X alone floats. The offset was given in tool axes, so the update removes its 0.01 along x and
  // leaves the 0.02 along y and the 0.05 rad turn.
  r.task->m_axisState << 1, 0, 0, 0, 0, 0;
  ASSERT_EQ(r.task->updateTargetPose(r.rig.s.joint_positions), QZV_OK);
  const Eigen::Vector3d e = R.transpose() * (r.task->m_goalPos - r.task->m_curPos);
  EXPECT_NEAR(e.x(), 0.0, 1e-12);
  EXPECT_NEAR(e.y(), 0.02, 1e-12);
  EXPECT_LT((r.task->m_goalQuat - test::rotateQuat(q0, R.col(2), 0.05)).norm(), 1e-9);  // rotation held
  EXPECT_EQ(r.task->m_floatingDamping, Vec6::Constant(5.0));
  r.task->m_axisState << 1, 1, 1, 1, 1, 1;
  ASSERT_EQ(r.task->updateTargetPose(r.rig.s.joint_positions), QZV_OK);
  EXPECT_LT((r.task->m_goalPos - r.task->m_curPos).norm(), 1e-12);
  EXPECT_LT(std::min((r.task->m_goalQuat - q0).norm(), (r.task->m_goalQuat + q0).norm()), 1e-9);
}

// ---- joint floating -------------------------------------------------------------------------

namespace {
QzvTaskParams jointFloatParams() {
  QzvTaskParams p = test::taskParams("JointAdmit", QzvTaskType::TASK_JNTFLOATING, 7, 1, 100.0, 5.0);
  p.forceKp = Eigen::VectorXd::Constant(7, 2.0);
  p.forceKv = Eigen::VectorXd::Constant(7, 0.5);
  p.forceDeadband = Eigen::VectorXd::Constant(7, 1.5);
  return p;
}
}  // namespace

TEST(JointFloatingTask, TermsOfTheLaw) {
  InteractionRig rig;
  auto t = rig.make<CTaskJntFloating>(jointFloatParams());
  Eigen::VectorXd qd = Eigen::VectorXd::Zero(7), tau = Eigen::VectorXd::Zero(7), out;
  tau[0] = 2.5;               // threshold + 1 at rest
  qd[1] = 10.0 * k_deg;       // moving, pushed against
  tau[1] = -5.0;
  ASSERT_EQ(t->computeFrictionTorque(qd, tau, out), QZV_OK);
  EXPECT_DOUBLE_EQ(out[0], -1.5);
  // Joint 0 is at rest, so its friction opposes the push; joint 1 moves, so its friction opposes
  // the motion. Going by its push of -5 would give +1.5 instead.
  EXPECT_DOUBLE_EQ(out[1], -1.5);
  EXPECT_DOUBLE_EQ(out[2], 0.0);
  Eigen::VectorXd q = rig.s.joint_positions;
  q[3] = 2.8 - 5.0 * k_deg + 3.0 * k_deg;  // 3 deg into the upper limit zone
  tau[3] = 5.0;
  qd[3] = 0.1;
  ASSERT_EQ(t->computeJntLimitTorque(q, qd, out), QZV_OK);
  // 3 deg is 0.05236 rad: the spring gives -5.236 and the damper -0.5, together -5.736 N m away
  // from the limit.
  EXPECT_NEAR(out[3], -3.0 * k_deg * 100.0 - 5.0 * 0.1, 1e-9);
  EXPECT_EQ(out[0], 0.0);
  // This call receives no positions, so it relies on the zone found by computeJntLimitTorque just
  // before; the order matters. Without it, joint 3 would add 2.0 * (5.0 - 1.5) = 7 N m towards its
  // limit.
  ASSERT_EQ(t->computeAdmittanceForce(qd, tau, out), QZV_OK);
  EXPECT_NEAR(out[0], 2.0 * 1.0, 1e-12);
  EXPECT_NEAR(out[3], -0.5 * 0.1, 1e-12);  // no admittance inside the limit zone
  QzvTaskParams p = jointFloatParams();
  p.forceDeadband = Eigen::VectorXd::Constant(6, 1.0);
  auto d = rig.make<CTaskJntFloating>(p);
  // Six dead-band values do not fit seven joints, so the task falls back to 2.0 per joint.
  EXPECT_EQ(d->m_trqThreshold, Eigen::VectorXd::Constant(7, 2.0));
}

TEST(JointFloatingTask, SwitchedOffJointsAreHeldStifflyAndTorquesLimited) {
  InteractionRig rig;
  auto t = rig.make<CTaskJntFloating>(jointFloatParams());
  ASSERT_EQ(t->computeTaskDynamics(rig.s, rig.obv, nullptr), QZV_OK);
  std::vector<bool> sw(7, true);
  sw[0] = sw[2] = sw[6] = false;
  ASSERT_EQ(t->setJointAdmitSwitch(sw), QZV_OK);
  {
    ControlLogCapture log;
    // The rejected list would float each joint; the held torques further down show that the
    // earlier switches survive.
    EXPECT_EQ(t->setJointAdmitSwitch(std::vector<bool>(6, true)), QZV_FAULT);
  }
  // Held joints use stiffnesses of their own in place of the parameter value 100: 3000 * 0.02 =
  // 60, 2000 * 0.001 = 2 and 300 * 7 / 300 = 7 N m. The push of 8 N m set below does not enter
  // their torque.
  Eigen::VectorXd hold = rig.s.joint_positions;
  hold[0] += 0.02;          // 60 N m before the 50 N m limit
  hold[2] += 0.001;         // 2 N m
  hold[6] -= 7.0 / 300.0;   // -7 N m before the 5 N m limit
  t->setDsrJntPos(hold);
  rig.obv.tau_ext = Eigen::VectorXd::Constant(7, 8.0);  // every joint pushed
  ASSERT_EQ(t->computeJointTorque(rig.s, rig.obv, nullptr), QZV_OK);
  EXPECT_NEAR(t->m_jntTorque[0], 50.0, 1e-9);
  EXPECT_NEAR(t->m_jntTorque[2], 2.0, 1e-9);
  EXPECT_NEAR(t->m_jntTorque[6], -5.0, 1e-9);
  // A pushed floating joint: friction plus admittance, and its hold position follows.
  EXPECT_NEAR(t->m_jntTorque[1], -1.5 + 2.0 * (8.0 - 1.5), 1e-9);
  // The hold position follows a floating joint, so holding it later can start from where it stands
  // instead of pulling it back to an old position.
  EXPECT_EQ(t->m_posHold[1], rig.s.joint_positions[1]);
}

// ---- floating impedance ---------------------------------------------------------------------

TEST(FloatingImpedanceTask, SettersAndModelCheck) {
  InteractionRig rig;
  QzvTaskParams p = forceParams(QzvTaskType::TASK_POS_ORI_IMPEDANCEFLOATING, "flange", 100.0, 0.7);
  p.kp = v6(100, 200, 300, 10, 20, 30);
  auto t = rig.make<CTaskPosOriImpedanceFloating>(p);
  using V6i = CTaskPosOriImpedanceFloating::Vector6i;
  ASSERT_EQ(t->setFloatingAxis((V6i() << 1, 0, 1, 0, 0, 1).finished()), QZV_OK);
  for (int bad : {2, -1}) {
    ControlLogCapture log;
    EXPECT_EQ(t->setFloatingAxis((V6i() << 1, bad, 1, 0, 0, 1).finished()), QZV_FAULT);
    EXPECT_TRUE(log.contains("Invalid flag for Cart floating axis."));
  }
  EXPECT_EQ(t->m_floatingAxis, (V6i() << 1, 0, 1, 0, 0, 1).finished());
  ASSERT_EQ(t->setFloatingVelCap(0.2, 1.0), QZV_OK);
  EXPECT_DOUBLE_EQ(t->m_linVelCap, 0.1);
  EXPECT_DOUBLE_EQ(t->m_angVelCap, 0.8);
  ASSERT_EQ(t->scaleKpKv(Vec6::Constant(0.5), Vec6::Zero()), QZV_OK);
  // A zero damping scale ends at a floor of 0.05, while the stiffness is simply halved.
  EXPECT_EQ(t->m_taskParams.kv, Eigen::VectorXd::Constant(6, 0.05));
  EXPECT_EQ(t->m_taskParams.kp, Eigen::VectorXd(v6(50, 100, 150, 5, 10, 15)));
  ASSERT_EQ(t->scaleKpKv(Vec6::Ones(), Vec6::Ones()), QZV_OK);  // scales act on the nominal gains
  EXPECT_EQ(t->m_taskParams.kp, Eigen::VectorXd(p.kp));
  ASSERT_EQ(t->setFloatingFrame(QzvFrame(Eigen::Vector3d::Zero(),
                                         Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix())),
            QZV_OK);
  Matrix6d K;
  ASSERT_EQ(t->getStiffnessMatrix(K), QZV_OK);
  // The gains are given in the floating frame. Its quarter turn about z swaps x and y in the
  // returned matrix, for translation and rotation alike.
  EXPECT_TRUE(K.diagonal().isApprox(v6(200, 100, 300, 20, 10, 30), 1e-12));
  EXPECT_EQ(t->updateDampingFromTool(0.0), QZV_OK);
  {
    ControlLogCapture log;
    EXPECT_EQ(t->updateDampingFromTool(-0.1), QZV_FAULT);
    EXPECT_TRUE(log.contains("tool mass should be no less than 0!"));
  }
  for (const char* name : {"ZK6", "UNKNOWN", ""}) {
    RigOptions o;
    o.robotName = name;
    InteractionRig other(o);
    CTaskPosOriImpedanceFloating f;
    ControlLogCapture log;
    EXPECT_EQ(f.init(&p, other.model.get()), QZV_FAULT) << name;
    EXPECT_TRUE(log.contains("cannot recognize robot_name specifed in zarnikCfg.xml"));
  }
  RigOptions o;
  o.robotName = "ZK7C";
  InteractionRig served(o);
  CTaskPosOriImpedanceFloating f;
  EXPECT_EQ(f.init(&p, served.model.get()), QZV_OK);
}

TEST(FloatingImpedanceTask, BrakeAndFeedforwardAddToTheImpedance) {
  Eigen::VectorXd qd;
  {
    // A separate rig supplies the Jacobian needed to turn 0.3 m/s along x into joint velocities.
    // They fit the main rig as long as both stand in the same pose.
    InteractionRig probe;
    auto t = probe.make<CTaskPosOriImpedance>(forceParams(QzvTaskType::TASK_POS_ORI_IMPEDANCE, "flange", 100.0, 0.7));
    ASSERT_EQ(t->computeTaskDynamics(probe.s, probe.obv, nullptr), QZV_OK);
    qd = test::jointVelFor(t->m_jacobian, v6(0.3, 0, 0, 0, 0, 0));
  }
  InteractionRig rig;
  rig.setState(test::armPose(), qd);
  auto imp = rig.make<CTaskPosOriImpedance>(forceParams(QzvTaskType::TASK_POS_ORI_IMPEDANCE, "flange", 100.0, 0.7));
  auto flt =
      rig.make<CTaskPosOriImpedanceFloating>(forceParams(QzvTaskType::TASK_POS_ORI_IMPEDANCEFLOATING, "flange", 100.0, 0.7));
  for (CTaskPosOri* t : {static_cast<CTaskPosOri*>(imp.get()), static_cast<CTaskPosOri*>(flt.get())}) {
    ASSERT_EQ(t->computeTaskDynamics(rig.s, rig.obv, nullptr), QZV_OK);
    t->setGoalPose(rig.linkPose(*t));
  }
  ASSERT_EQ(flt->setFloatingVelCap(0.2, 100.0), QZV_OK);
  ASSERT_EQ(flt->setFeedforwardWrench(v6(1, 2, 3, 0.1, 0.2, 0.3)), QZV_OK);
  ASSERT_EQ(rig.cycle(*imp), QZV_OK);
  ASSERT_EQ(rig.cycle(*flt), QZV_OK);
  // Both tasks share state, gains and goal, so the impedance terms cancel and the brake and the
  // feedforward remain: along x 1 - 24 = -23 N, while the other axes show the feedforward alone.
  const Vec6 d = flt->m_taskForce - imp->m_taskForce;
  EXPECT_TRUE(d.isApprox(v6(1 - 24.0, 2, 3, 0.1, 0.2, 0.3), 1e-6)) << d.transpose();
}

TEST(JointFloatingTask, ServesArmsOfUpToSevenJoints) {
  RigOptions o;
  o.joints = 6;
  InteractionRig rig(o);
  QzvTaskParams p = test::taskParams("JointAdmit", QzvTaskType::TASK_JNTFLOATING, 6, 1, 100.0, 5.0);
  p.forceKp = Eigen::VectorXd::Constant(6, 2.0);
  p.forceKv = Eigen::VectorXd::Constant(6, 0.5);
  auto t = rig.make<CTaskJntFloating>(p);
  ASSERT_EQ(t->computeTaskDynamics(rig.s, rig.obv, nullptr), QZV_OK);
  rig.obv.tau_ext = Eigen::VectorXd::Constant(6, 60.0);
  ASSERT_EQ(t->computeJointTorque(rig.s, rig.obv, nullptr), QZV_OK);
  ASSERT_EQ(t->m_jntTorque.size(), 6);
  // The limits go by joint index, not by distance from the tool: index 5 gets 10 N m although it
  // is the last joint here, while the last of seven joints gets 5.
  EXPECT_NEAR(t->m_jntTorque[5], 10.0, 1e-9);  // joint 6's limit of the table
  EXPECT_NEAR(t->m_jntTorque[0], 50.0, 1e-9);
}
