// Position, orientation and pose tasks with their torque-mode and gain-capped
// variants: the force laws, integral rules, speed limits and reach tests.
#include <gtest/gtest.h>

#include <cmath>

#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>

#include "CTaskOri.h"
#include "CTaskPos.h"
#include "CTaskPosOri.h"
#include "CTaskPosOriGainCap.h"
#include "CTaskPosOriTorqueMode.h"
#include "ControlLogCapture.h"
#include "ControlTestArm.h"
#include "QzvMathDefs.h"

using namespace qzv;
using qzv::test::ArmModel;

namespace {

// An empty observer record (built once, on first use).
const QzvObvStateData& noObv() {
  // The function-local static is constructed on the first call and then shared by the tests; the
  // const reference keeps one test from changing what another one sees.
  static const QzvObvStateData obv;
  return obv;
}

// The arm at one joint state, with the sensor record of that state.
struct Rig {
  // The joint velocities default to zero, so a test that passes none runs at rest and its damping
  // terms vanish. The arm is built first because setState needs it.
  explicit Rig(bool realArm = false, Eigen::VectorXd qd = Eigen::VectorXd::Zero(7)) : arm(realArm) {
    setState(test::armPose(), qd);
  }
  // Model and sensor record change together, because the tasks get both and the expected values
  // mix quantities from the two. The record is replaced as a whole, so fields set by hand, such as
  // hw_status, must be set after this call. A task's own m_jacobian and m_curPos stay old until
  // its next computeTaskDynamics.
  void setState(const Eigen::VectorXd& q, const Eigen::VectorXd& qd) {
    arm.update(q, qd);
    s = test::sensorAt(q, qd);
  }
  // The torque step works on the Jacobian and pose left by the dynamics step, so the order is
  // fixed, and a failed dynamics step returns its status before any torque is computed.
  QzvSt cycle(CTaskBase& t) {
    const QzvSt st = t.computeTaskDynamics(s, noObv(), nullptr);
    if (st != QZV_OK) return st;
    return t.computeJointTorque(s, noObv(), nullptr);
  }
  template <class T>
  void init(T& t, QzvTaskParams p) {
    // A failing ASSERT leaves only this helper, not the calling test, so the test body would go on
    // with a task that is not initialised. The parameters are a by-value copy, so the caller can
    // change its own set and use it again.
    ASSERT_EQ(t.init(&p, arm.model.get()), QZV_OK);
  }
  // Task-space inertia (J M^-1 J^T)^-1, computed apart from the task under test. The plain inverse
  // needs J to have full row rank; near a singular pose the result is meaningless, which is why
  // the accel-based pose test uses smoothInverse instead.
  Eigen::MatrixXd lambda(const Eigen::MatrixXd& J) const {
    return (J * arm.massInverse() * J.transpose()).inverse();
  }
  ArmModel arm;
  QzvSensorData s;
};

// The smooth pseudo-inverse of a symmetric matrix with the default thresholds.
Eigen::MatrixXd smoothInverse(const Eigen::MatrixXd& A) {
  // The solver reads one triangle of A and assumes symmetry, which holds for the J J^T passed in
  // here.
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(A);
  Eigen::VectorXd d = es.eigenvalues();
  for (Eigen::Index i = 0; i < d.size(); ++i) {
    const double s = d[i];
    // The factor rises smoothly from 0 at 1e-6 towards 1. At s = 0.001 the exponent is 1, so the
    // result is 0.98 / 0.001 = 980 instead of 1000; at 1e-6 or below it is 0, which also avoids a
    // division by zero.
    d[i] = s > 1e-6 ? (1.0 - std::pow(0.02, (s - 1e-6) / (0.001 - 1e-6))) / s : 0.0;
  }
  return es.eigenvectors() * d.asDiagonal() * es.eigenvectors().transpose();
}

// The callers put the three linear entries first and the three angular ones after them, the row
// order of the six-row Jacobian.
Eigen::VectorXd vec6(double a, double b, double c, double d, double e, double f) {
  Eigen::VectorXd v(6);
  v << a, b, c, d, e, f;
  return v;
}

}  // namespace

// ---- position task -----------------------------------------------------------

TEST(ControlPosTask, LawMatchesInertiaShapedPd) {
  Rig rig;
  CTaskPos t;
  rig.init(t, test::taskParams("Pos", QzvTaskType::TASK_POS, 3, 1, 80, 15));
  // This first call only fills m_jacobian and m_curPos: the joint velocity for a wanted tip
  // velocity cannot be found without the Jacobian. The pose stays the same afterwards, so both
  // remain valid for setting up the real cycle.
  ASSERT_EQ(t.computeTaskDynamics(rig.s, noObv(), nullptr), QZV_OK);
  const Eigen::Vector3d v(0.02, -0.01, 0.03);
  rig.setState(test::armPose(), test::jointVelFor(t.m_jacobian, v));
  t.m_goalPos = t.m_curPos + Eigen::Vector3d(0.01, 0.02, -0.03);
  t.m_goalVel = Eigen::Vector3d(0.1, 0.0, 0.0);
  ASSERT_EQ(rig.cycle(t), QZV_OK);
  QzvFrame T;
  ASSERT_EQ(rig.arm.model->getTransformationMatrix(t.m_linkId, T), QZV_OK);
  EXPECT_TRUE(t.m_curPos.isApprox(T.m_pos, 1e-12));
  EXPECT_TRUE(t.m_curVel.isApprox(v, 1e-9));
  // Along x this is 80 * 0.01 + 15 * (0.1 - 0.02) = 2.0, along y 80 * 0.02 + 15 * 0.01 = 1.75 and
  // along z 80 * -0.03 + 15 * -0.03 = -2.85. The inertia then couples the axes, so the force is
  // not parallel to this acceleration.
  const Eigen::Vector3d a = 80.0 * (t.m_goalPos - t.m_curPos) + 15.0 * (t.m_goalVel - v);
  const Eigen::Vector3d F = rig.lambda(t.m_jacobian) * a;
  EXPECT_TRUE(t.m_taskForce.isApprox(F, 1e-8));
  EXPECT_TRUE(t.m_jntTorque.isApprox(t.m_jacobian.transpose() * F, 1e-8));
}

TEST(ControlPosTask, IntegralGates) {
  // Each row runs one cycle with a single x error. The update is ki * error per cycle with no time
  // step in it: 100 * 0.01 gives 1.0, and a limit of 0.4 clamps that to 0.4. When a gate is closed
  // the old value is kept, not cleared.
  struct Case {
    const char* what;
    double err;     // x position error, m
    double vel;     // x speed, m/s
    int kiSize;
    double ki, maxI;
    double start;   // integral force before the cycle
    double expected;
  };
  const Case cases[] = {
      {"error within the deadband", 0.0019999, 0.0, 3, 100.0, 10.0, 0.0, 0.0},
      {"error above the deadband", 0.01, 0.0, 3, 100.0, 10.0, 0.0, 1.0},
      {"moving at 0.1 m/s keeps the value", 0.01, 0.1001, 3, 100.0, 10.0, 0.7, 0.7},
      {"moving slowly", 0.01, 0.05, 3, 100.0, 10.0, 0.0, 1.0},
      {"saturates exactly", 0.01, 0.0, 3, 100.0, 0.4, 0.0, 0.4},
      {"saturates negative", -0.01, 0.0, 3, 100.0, 0.4, 0.0, -0.4},
      {"ki of another size", 0.01, 0.0, 2, 100.0, 10.0, 0.3, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    CTaskPos t;
    QzvTaskParams p = test::taskParams("Pos", QzvTaskType::TASK_POS, 3, 1, 0.0, 0.0, c.ki, c.maxI);
    // The size is overridden after taskParams so that one row can carry two gains for three axes;
    // that mismatch must switch integration off and leave the start value of 0.3 alone.
    p.ki = Eigen::VectorXd::Constant(c.kiSize, c.ki);
    rig.init(t, p);
    ASSERT_EQ(t.computeTaskDynamics(rig.s, noObv(), nullptr), QZV_OK);
    rig.setState(test::armPose(), test::jointVelFor(t.m_jacobian, Eigen::Vector3d(c.vel, 0.0, 0.0)));
    t.m_goalPos = t.m_curPos + Eigen::Vector3d(c.err, 0.0, 0.0);
    // The start value is written after init and the first dynamics call, and the cycle below must
    // carry it through its own dynamics step to the update.
    t.m_integralForce = Eigen::Vector3d(c.start, 0.0, 0.0);
    ASSERT_EQ(rig.cycle(t), QZV_OK);
    EXPECT_NEAR(t.m_integralForce[0], c.expected, 1e-9);
    // With zero gains the task force is the integral force alone.
    EXPECT_TRUE(t.m_taskForce.isApprox(t.m_integralForce, 1e-12) || t.m_integralForce.isZero());
  }
}

TEST(ControlPosTask, AccelBasedVariantAddsRealArmTermOnlyOnTheRealArm) {
  for (bool real : {false, true}) {
    SCOPED_TRACE(real ? "real arm" : "simulation");
    Rig rig(real);
    CTaskPosAccelBasedTorqueMode t;
    rig.init(t, test::taskParams("Pos", QzvTaskType::TASK_POS_ACCELBASED_TORQUEMODE, 3, 1, 50, 10, 100, 2));
    ASSERT_EQ(t.computeTaskDynamics(rig.s, noObv(), nullptr), QZV_OK);
    t.m_goalPos = t.m_curPos + Eigen::Vector3d(0.01, -0.02, 0.005);
    ASSERT_EQ(rig.cycle(t), QZV_OK);
    const Eigen::MatrixXd& J = t.m_jacobian;
    // Right pseudo-inverse without inertia weighting. J has three rows and seven columns, so J J^T
    // is 3 x 3 and can be inverted as long as the three rows are independent.
    const Eigen::MatrixXd Jp = J.transpose() * (J * J.transpose()).inverse();
    const Eigen::MatrixXd& M = rig.arm.model->m_jntInertia;
    // The feedback acceleration goes through the joint inertia while the integral force goes
    // through J^T directly. The ki of 100 and the limit of 2 make that second part take effect:
    // the x error of 0.01 alone asks for 1.0.
    Eigen::VectorXd expected = M * Jp * t.m_feedbackAcc + J.transpose() * t.m_integralForce;
    Eigen::VectorXd w(7);
    w << 1, 1, 0.5, 0.5, 0.1, 0.1, 0.1;
    // The extra term skips the inertia matrix and scales each joint by a fixed weight, from 1 for
    // the first two joints down to 0.1 for the last three. It takes m_cmdAcc, whereas the inertia
    // term takes m_feedbackAcc; the orientation variant is laid out differently, so the two
    // formulas are not interchangeable.
    if (real) expected += w.cwiseProduct(Jp * t.m_cmdAcc);
    EXPECT_TRUE(t.m_jntTorque.isApprox(expected, 1e-8));
  }
}

// ---- orientation task --------------------------------------------------------

TEST(ControlOriTask, AtGoalAndRestNoTorqueAndEitherGoalSignAlike) {
  Rig rig;
  CTaskOri t;
  rig.init(t, test::taskParams("Ori", QzvTaskType::TASK_ORI, 3, 1, 50, 10, 0, 0, "link6"));
  QzvFrame T;
  // The pose is taken from the model because the task has not run a cycle yet; init has already
  // set m_linkId, and the Rig constructor has updated the model.
  ASSERT_EQ(rig.arm.model->getTransformationMatrix(t.m_linkId, T), QZV_OK);
  // A quaternion and its negative describe the same rotation. Starting from the negated one checks
  // that the error is zero at the goal for that sign too, not a full turn.
  t.m_goalQuat = -T.getQuatVec();
  ASSERT_EQ(rig.cycle(t), QZV_OK);
  EXPECT_LT(t.m_jntTorque.norm(), 1e-9);

  const Eigen::Vector4d g = test::rotateQuat(T.getQuatVec(), Eigen::Vector3d(1, 2, 0.5), 0.2);
  t.m_goalQuat = g;
  ASSERT_EQ(rig.cycle(t), QZV_OK);
  // A copy is needed, since the next cycle overwrites m_jntTorque. The norm check after it keeps
  // the later comparison from passing on two zero torques.
  const Eigen::VectorXd tau = t.m_jntTorque;
  EXPECT_GT(tau.norm(), 1e-3);
  t.m_goalQuat = -g;
  ASSERT_EQ(rig.cycle(t), QZV_OK);
  EXPECT_TRUE(t.m_jntTorque.isApprox(tau, 1e-12));
}

TEST(ControlOriTask, SpeedLimitShortensTheFeedbackVelocity) {
  Rig rig;
  CTaskOri t;
  rig.init(t, test::taskParams("Ori", QzvTaskType::TASK_ORI, 3, 1, 100, 10, 0, 0, "link6"));
  QzvFrame T;
  ASSERT_EQ(rig.arm.model->getTransformationMatrix(t.m_linkId, T), QZV_OK);
  struct Case {
    double angle;
    bool limited;
  };
  // For 0.5 rad the error is 2 sin(0.25) = 0.495, so the velocity would be 4.95 and is cut to 2.5,
  // giving an acceleration of 25. For 0.01 rad the velocity is about 0.1, below the limit, and the
  // acceleration is about 1.
  for (const Case c : {Case{0.5, true}, Case{0.01, false}}) {
    t.m_goalQuat = test::rotateQuat(T.getQuatVec(), Eigen::Vector3d::UnitZ(), c.angle);
    ASSERT_EQ(rig.cycle(t), QZV_OK);
    // The error is twice the vector part of the error quaternion, so its length is 2 sin(angle /
    // 2) and not the angle itself. The arm is at rest, so no measured angular velocity enters the
    // expected value.
    const Eigen::Vector3d e = 2.0 * std::sin(c.angle / 2) * Eigen::Vector3d::UnitZ();
    Eigen::Vector3d v = 10.0 * e;  // kp / kv * e
    if (c.limited) {
      ASSERT_GT(v.norm(), 2.5);
      // The whole vector is scaled, which keeps the rotation axis; clipping each component would
      // turn it.
      v *= 2.5 / v.norm();
    }
    EXPECT_TRUE(t.m_feedbackAcc.isApprox(10.0 * v, 1e-9)) << t.m_feedbackAcc.transpose();
    EXPECT_TRUE(t.m_taskForce.isApprox(rig.lambda(t.m_jacobian) * t.m_feedbackAcc, 1e-8));
  }
}

TEST(ControlOriTask, LookAtGoalIsAProperRotation) {
  Rig rig;
  CTaskOri t;
  rig.init(t, test::taskParams("Ori", QzvTaskType::TASK_ORI, 3, 1, 50, 10, 0, 0, "link6"));
  // One cycle is needed before the look-at calls, because they start from m_curPos and the test
  // takes its special directions from m_curRot.
  ASSERT_EQ(rig.cycle(t), QZV_OK);
  struct Case {
    const char* what;
    Eigen::Vector3d target;  // relative to the control point
  };
  // With the target on this axis, in either direction, a cross product of y and the target
  // direction is zero and gives no x axis. The last two rows check that a valid rotation still
  // comes out.
  const Eigen::Vector3d yAxis = t.m_curRot.col(1);
  const Case cases[] = {
      {"general target", Eigen::Vector3d(0.3, -0.2, 0.4)},
      {"target along the current y axis", 0.5 * yAxis},
      {"target against the current y axis", -0.2 * yAxis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.m_lookAtTarget = t.m_curPos + c.target;
    ASSERT_EQ(t.computeGoalOri(), QZV_OK);
    // Unit length matters here because toRotationMatrix does not normalise; a longer quaternion
    // would give a matrix that is no rotation.
    EXPECT_NEAR(t.m_goalQuat.norm(), 1.0, 1e-12);
    // Element 0 of the stored vector is the scalar part, which the Eigen constructor takes first.
    // Eigen's own coeffs() order puts it last, so the vector cannot be mapped onto a Quaterniond
    // directly.
    const Eigen::Quaterniond q(t.m_goalQuat[0], t.m_goalQuat[1], t.m_goalQuat[2], t.m_goalQuat[3]);
    const Eigen::Matrix3d R = q.toRotationMatrix();
    // The z column must point from the control point to the target, whatever the distance: 0.5 and
    // -0.2 along y differ only in direction after normalising.
    EXPECT_TRUE(R.col(2).isApprox(c.target.normalized(), 1e-12));
    EXPECT_NEAR(R.determinant(), 1.0, 1e-12);
  }
  // The general case keeps x perpendicular to the current y axis.
  t.m_lookAtTarget = t.m_curPos + cases[0].target;
  ASSERT_EQ(t.computeGoalOri(), QZV_OK);
  const Eigen::Quaterniond q(t.m_goalQuat[0], t.m_goalQuat[1], t.m_goalQuat[2], t.m_goalQuat[3]);
  EXPECT_NEAR(q.toRotationMatrix().col(0).dot(yAxis), 0.0, 1e-12);
  // A target on the control point leaves the goal as it was.
  const Eigen::Vector4d before = t.m_goalQuat;
  // The direction has length zero and cannot be normalised. The call still returns QZV_OK, and the
  // comparison is exact because the goal must not be rewritten at all.
  t.m_lookAtTarget = t.m_curPos;
  ASSERT_EQ(t.computeGoalOri(), QZV_OK);
  EXPECT_EQ(t.m_goalQuat, before);
}

TEST(ControlOriTask, LookAtModeSetsTheGoalInTheCycle) {
  Rig rig;
  CTaskOri t;
  rig.init(t, test::taskParams("Ori", QzvTaskType::TASK_ORI, 3, 1, 50, 10, 0, 0, "link6"));
  ASSERT_EQ(t.computeTaskDynamics(rig.s, noObv(), nullptr), QZV_OK);
  const Eigen::Vector3d dir(0.2, 0.5, -0.3);
  t.m_lookAtTarget = t.m_curPos + dir;
  // With the mode set, computeJointTorque works out the goal itself; the test never calls
  // computeGoalOri. It uses the position from the dynamics call above, so the target must be
  // placed after that call.
  t.m_lookAtMode = 1;
  ASSERT_EQ(t.computeJointTorque(rig.s, noObv(), nullptr), QZV_OK);
  const Eigen::Quaterniond q(t.m_goalQuat[0], t.m_goalQuat[1], t.m_goalQuat[2], t.m_goalQuat[3]);
  EXPECT_TRUE(q.toRotationMatrix().col(2).isApprox(dir.normalized(), 1e-12));
  // The error of this cycle is taken towards the new goal.
  const Eigen::Vector3d e = t.m_eMatrixT4 * t.m_goalQuat;
  // m_eMatrixT4 turns a goal quaternion into the three-element orientation error from the current
  // orientation. A clear length shows that the goal differs from the current pose, so the force
  // check below is not about zero vectors.
  EXPECT_GT(e.norm(), 1e-3);
  EXPECT_TRUE(t.m_taskForce.isApprox(rig.lambda(t.m_jacobian) * t.m_feedbackAcc, 1e-8));
}

TEST(ControlOriTask, AccelBasedVariant) {
  for (bool real : {false, true}) {
    Rig rig(real);
    CTaskOriAccelBasedTorqueMode t;
    rig.init(t, test::taskParams("Ori", QzvTaskType::TASK_ORI_ACCELBASED_TORQUEMODE, 3, 1, 50, 10, 0, 0, "link6"));
    QzvFrame T;
    ASSERT_EQ(rig.arm.model->getTransformationMatrix(t.m_linkId, T), QZV_OK);
    t.m_goalQuat = test::rotateQuat(T.getQuatVec(), Eigen::Vector3d(0, 1, 1), 0.1);
    ASSERT_EQ(rig.cycle(t), QZV_OK);
    const Eigen::MatrixXd& J = t.m_jacobian;
    const Eigen::MatrixXd Jp = J.transpose() * (J * J.transpose()).inverse();
    // There is no integral part here, since ki is 0. The inertia term takes m_cmdAngAcc and the
    // weighted term of the real arm takes m_feedbackAcc, the other way round from the position
    // variant.
    Eigen::VectorXd expected = rig.arm.model->m_jntInertia * Jp * t.m_cmdAngAcc;
    Eigen::VectorXd w(7);
    w << 1, 1, 0.5, 0.5, 0.1, 0.1, 0.1;
    if (real) expected += w.cwiseProduct(Jp * t.m_feedbackAcc);
    EXPECT_TRUE(t.m_jntTorque.isApprox(expected, 1e-8)) << real;
  }
}

// ---- position and orientation task ---------------------------------------------

TEST(ControlPosOriTask, LawWithFeedForwardJacobianDerivativeAndFeedForwardForce) {
  Eigen::VectorXd qd(7);
  // The joints must move, otherwise the Jacobian derivative term and the measured velocity would
  // both be zero and errors in them would go unseen.
  qd << 0.2, -0.1, 0.3, 0.1, -0.2, 0.25, 0.1;
  Rig rig(false, qd);
  CTaskPosOri t;
  rig.init(t, test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 100, 20));
  ASSERT_EQ(t.computeTaskDynamics(rig.s, noObv(), nullptr), QZV_OK);
  QzvFrame goal;
  // The goal starts as the current pose and is then shifted a little, so the errors stay small and
  // known: 0.01 and -0.02 in position, 0.05 rad about x.
  ASSERT_EQ(rig.arm.model->getTransformationMatrix(t.m_linkId, goal), QZV_OK);
  goal.m_pos += Eigen::Vector3d(0.01, 0.0, -0.02);
  goal.setRotVec(test::rotateQuat(goal.getQuatVec(), Eigen::Vector3d::UnitX(), 0.05));
  t.setGoalPose(goal);
  t.m_goalLinVel = Eigen::Vector3d(0.1, 0, 0);
  t.m_goalAngVel = Eigen::Vector3d(0, 0.2, 0);
  t.m_goalLinAcc = Eigen::Vector3d(0.5, 0, 0);
  t.m_goalAngAcc = Eigen::Vector3d(0, 0, 1.0);
  // The ratio scales the force but not the offset: the z entry becomes 0.5 * 3 + 1 = 2.5. The
  // result goes into m_ffJntTorque and is kept out of m_jntTorque, as the two separate checks
  // below show.
  t.m_ffForce = vec6(1, 2, 3, 0.1, 0.2, 0.3);
  t.m_ffRatio = 0.5;
  t.m_ffForceOffset = vec6(0, 0, 1, 0, 0, 0);
  // Only the torque half runs here; the dynamics call above was made at this same joint state, so
  // its Jacobian and pose still hold.
  ASSERT_EQ(t.computeJointTorque(rig.s, noObv(), nullptr), QZV_OK);

  const Eigen::MatrixXd& J = t.m_jacobian;
  const Eigen::VectorXd v = J * qd;
  Eigen::VectorXd e(6), ed(6);
  e << goal.m_pos - t.m_curPos, t.m_eMatrixT4 * goal.getQuatVec();
  ed << t.m_goalLinVel - v.head(3), t.m_goalAngVel - v.tail(3);
  // This is the acceleration the control point has from the joint motion alone. It is subtracted
  // in the law, because otherwise the tip would accelerate by that amount more than asked.
  Eigen::VectorXd jdqd = Eigen::VectorXd::Zero(6);
  ASSERT_EQ(rig.arm.model->getJacDotQdot(t.m_linkId, t.m_curPos, jdqd), QZV_OK);
  const Eigen::VectorXd ad = vec6(0.5, 0, 0, 0, 0, 1.0);
  // Along x the law gives 0.5 feed-forward plus 100 * 0.01 = 1.0 from the position error, then 20
  // * (0.1 - v) for the velocity error, less the derivative term.
  const Eigen::VectorXd F = rig.lambda(J) * (ad + 100.0 * e + 20.0 * ed - jdqd);
  EXPECT_TRUE(t.m_taskForce.isApprox(F, 1e-8));
  EXPECT_TRUE(t.m_jntTorque.isApprox(J.transpose() * F, 1e-8));
  EXPECT_TRUE(t.m_ffJntTorque.isApprox(J.transpose() * vec6(0.5, 1, 2.5, 0.05, 0.1, 0.15), 1e-12));
  // The orientation error is twice the vector part of goal * current^-1.
  const Eigen::Quaterniond qg(goal.getQuat()), qc(t.m_curQuat[0], t.m_curQuat[1], t.m_curQuat[2], t.m_curQuat[3]);
  EXPECT_TRUE(e.tail(3).isApprox(2.0 * (qg * qc.inverse()).vec(), 1e-12));
  EXPECT_NEAR(t.m_quatDistance, _ComputeQuatDistanceVec(t.m_curQuat, t.m_goalQuat), 1e-15);

  // The reset must clear the joint torque already computed as well as its inputs; otherwise a
  // caller would go on reading the old torque until the next cycle.
  t.resetFFForceAndRatio();
  EXPECT_TRUE(t.m_ffJntTorque.isZero());
  EXPECT_TRUE(t.m_ffForce.isZero());
  EXPECT_EQ(t.m_ffRatio, 0.0);
}

TEST(ControlPosOriTask, VelocityLimitedLaw) {
  Rig rig;
  CTaskPosOri t;
  rig.init(t, test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 100, 10));
  ASSERT_EQ(t.computeTaskDynamics(rig.s, noObv(), nullptr), QZV_OK);
  t.m_limitVel = true;
  t.m_maxLinVel = 0.2;
  t.m_goalLinVel = Eigen::Vector3d(5, 5, 5);  // not used by this law
  struct Case {
    Eigen::Vector3d err;
    double scale;
  };
  // The wanted velocity is kp / kv * error = 10 * error. For (0.3, 0, -0.4) its length is 5.0, so
  // the scale is 0.2 / 5.0 = 0.04 and the acceleration 10 * (0.12, 0, -0.16). The second row stays
  // at 0.022 and is not scaled; the zero row must not divide by its own length.
  const Case cases[] = {{Eigen::Vector3d(0.3, 0.0, -0.4), 0.2 / 5.0}, {Eigen::Vector3d(0.001, 0.002, 0.0), 1.0},
                        {Eigen::Vector3d::Zero(), 1.0}};
  for (const Case& c : cases) {
    QzvFrame T;
    ASSERT_EQ(rig.arm.model->getTransformationMatrix(t.m_linkId, T), QZV_OK);
    t.m_goalPos = T.m_pos + c.err;
    // With the goal orientation equal to the current one, the angular part stays out of the way
    // and only the three linear entries are checked.
    t.m_goalQuat = T.getQuatVec();
    ASSERT_EQ(t.computeJointTorque(rig.s, noObv(), nullptr), QZV_OK);
    EXPECT_TRUE(t.m_feedbackAcc.head(3).isApprox(10.0 * c.scale * 10.0 * c.err, 1e-9) ||
                (c.err.isZero() && t.m_feedbackAcc.head(3).isZero()))
        << t.m_feedbackAcc.transpose();
  }
}

TEST(ControlPosOriTask, IntegralRules) {
  // A step is ki * error = 50 * 0.01 = 0.5. Unlike the position task, a step that would reach the
  // limit is dropped, not clamped: 0.6 + 0.5 exceeds 1.0, so 0.6 stays. While moving, 1 % of the
  // last value is taken off: 0.8 - 0.01 * 1.0 = 0.79.
  struct Case {
    const char* what;
    QzvRobotHWStatus hw;
    int kiSize;
    double linVel;   // x speed, m/s
    double start;    // integral force of axis x before
    double last;     // its value after its last integration
    double err;      // x error
    double maxI;
    double expectedX;
  };
  const Case cases[] = {
      {"integrates at rest", QzvRobotHWStatus::Running, 6, 0.0, 0.0, 0.0, 0.01, 10.0, 0.5},
      {"hardware not running", QzvRobotHWStatus::Stopped, 6, 0.0, 0.3, 0.3, 0.01, 10.0, 0.3},
      {"ki of five entries", QzvRobotHWStatus::Running, 5, 0.0, 0.3, 0.3, 0.01, 10.0, 0.3},
      {"step reaching the limit is not taken", QzvRobotHWStatus::Running, 6, 0.0, 0.6, 0.6, 0.01, 1.0, 0.6},
      {"decays by 1 % of the last value", QzvRobotHWStatus::Running, 6, 0.15, 0.8, 1.0, 0.01, 10.0, 0.79},
      {"cleared within 0.05", QzvRobotHWStatus::Running, 6, 0.2, 0.05, 1.0, 0.01, 10.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    CTaskPosOri t;
    QzvTaskParams p = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 0.0, 1.0, 50.0, c.maxI);
    p.ki = Eigen::VectorXd::Constant(c.kiSize, 50.0);
    rig.init(t, p);
    ASSERT_EQ(t.computeTaskDynamics(rig.s, noObv(), nullptr), QZV_OK);
    rig.setState(test::armPose(), test::jointVelFor(t.m_jacobian, vec6(c.linVel, 0, 0, 0, 0, 0)));
    // This has to follow setState, which replaces the whole sensor record and would undo it.
    rig.s.hw_status = c.hw;
    QzvFrame T;
    ASSERT_EQ(rig.arm.model->getTransformationMatrix(t.m_linkId, T), QZV_OK);
    t.m_goalPos = T.m_pos + Eigen::Vector3d(c.err, 0, 0);
    // The goal is turned about z so that a rotational error exists on entry 5. That entry must
    // still be exactly zero at the end, which shows that the error is not integrated.
    t.m_goalQuat = test::rotateQuat(T.getQuatVec(), Eigen::Vector3d::UnitZ(), 0.1);
    t.m_integralForce = vec6(c.start, 0, 0, 0.4, 0, 0);
    // Start and last value are set separately because the decay step is a share of the last
    // integrated value, not of the present one; a row with 0.8 and 1.0 tells the two apart.
    t.m_lastIntegralForce = vec6(c.last, 0, 0, 0.4, 0, 0);
    ASSERT_EQ(rig.cycle(t), QZV_OK);
    EXPECT_NEAR(t.m_integralForce[0], c.expectedX, 1e-9);
    // Stopped hardware or a ki of the wrong size freezes all axes, so the rotational entry keeps
    // 0.4. Otherwise it loses 0.01 * 0.4 = 0.004, even in the rows at rest where x integrates.
    const bool runs = c.hw == QzvRobotHWStatus::Running && c.kiSize == 6;
    // The rotational axes never integrate: they only decay.
    EXPECT_NEAR(t.m_integralForce[3], runs ? 0.4 - 0.004 : 0.4, 1e-12);
    EXPECT_EQ(t.m_integralForce[5], 0.0);
  }
}

TEST(ControlPosOriTask, ReachTests) {
  Rig rig;
  CTaskPosOri t;
  rig.init(t, test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1));
  // Before the first cycle the orientation operator is zero and the position zero.
  t.m_goalPos = Eigen::Vector3d(0.0001, 0, 0);
  t.m_goalQuat = Eigen::Vector4d(0, 1, 0, 0);
  EXPECT_TRUE(t.reachGoalPose());
  ASSERT_EQ(rig.cycle(t), QZV_OK);
  QzvFrame T;
  ASSERT_EQ(rig.arm.model->getTransformationMatrix(t.m_linkId, T), QZV_OK);
  // A turn of 0.004 rad gives an error of 2 sin(0.002), about 0.004: inside the tolerance of 0.005
  // used below and outside 0.0001.
  const Eigen::Vector4d goalQ = test::rotateQuat(T.getQuatVec(), Eigen::Vector3d::UnitY(), 0.004);
  t.m_goalQuat = goalQ;
  ASSERT_EQ(rig.cycle(t), QZV_OK);
  // The error is computed from the task's own operator, so using it as the tolerance in one row
  // tests equality, and the strict comparison must answer false.
  const double oriErr = (t.m_eMatrixT4 * goalQ).norm();
  struct Case {
    Eigen::Vector3d dp;
    double posTol, oriTol;
    bool mask[3];
    bool expected;
  };
  // A true mask entry leaves that position axis out. With an offset of (0.5, 0, 0.3), masking x
  // and z leaves y, whose error is 0; masking x alone leaves 0.3 on z and fails. The mask never
  // covers orientation: with all three set, a tolerance of 0.0001 still fails.
  const Case cases[] = {
      {Eigen::Vector3d(0.0001, 0, 0), 0.0002, 0.005, {false, false, false}, true},
      {Eigen::Vector3d(0.0002, 0, 0), 0.0002, 0.005, {false, false, false}, false},  // equal: not reached
      {Eigen::Vector3d(0.0001, 0, 0), 0.0002, oriErr, {false, false, false}, false},
      {Eigen::Vector3d(0.5, 0, 0.3), 1e-6, 0.005, {true, false, true}, true},
      {Eigen::Vector3d(0.5, 0, 0.3), 1e-6, 0.0001, {true, true, true}, false},
      {Eigen::Vector3d(0.5, 0, 0.3), 1e-6, 0.005, {true, false, false}, false},
  };
  for (const Case& c : cases) {
    t.m_goalPos = t.m_curPos + c.dp;
    t.m_posTolerance = c.posTol;
    t.m_oriTolerance = c.oriTol;
    const Eigen::Matrix<bool, 3, 1> mask(c.mask[0], c.mask[1], c.mask[2]);
    const bool anyMask = c.mask[0] || c.mask[1] || c.mask[2];
    EXPECT_EQ(anyMask ? t.reachGoalPose(mask) : t.reachGoalPose(), c.expected) << c.dp.transpose();
    QzvFrame f;
    f.m_pos = t.m_goalPos;
    f.setRotVec(goalQ);
    // reachedPose takes a frame but no mask, so it can be compared with the goal test only in the
    // rows without one.
    if (!anyMask) {
      EXPECT_EQ(t.reachedPose(f), c.expected);
    }
  }
}

TEST(ControlPosOriTask, FrictionCompensationFollowsLatchedGoalAcceleration) {
  Eigen::VectorXd qd = Eigen::VectorXd::Constant(7, 0.2);
  Rig rig(false, qd);
  CTaskPosOri t;
  QzvTaskParams p = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 0.0, 1.0);
  p.frictionCompensation = true;
  rig.init(t, p);
  ASSERT_EQ(t.computeTaskDynamics(rig.s, noObv(), nullptr), QZV_OK);
  // The friction direction comes from the goal acceleration latched by an earlier torque step, not
  // from the one just set. That is why the first call yields zero friction and the second cycle is
  // the one checked.
  t.m_goalLinAcc = Eigen::Vector3d(1.0, -2.0, 0.5);
  ASSERT_EQ(t.computeJointTorque(rig.s, noObv(), nullptr), QZV_OK);
  EXPECT_TRUE(t.m_taskFriction.isZero());  // the latch was zero
  ASSERT_EQ(rig.cycle(t), QZV_OK);
  const Eigen::VectorXd ref = t.m_projJacobian.transpose() * t.m_taskInertia * vec6(1.0, -2.0, 0.5, 0, 0, 0);
  // Only the sign of each reference torque counts; the size comes from the joint's friction
  // torque. A reference of 3.0 gives +1, -0.5 gives -1 and exactly 0 gives no compensation.
  const Eigen::VectorXd f = ref.unaryExpr([](double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); })
                                .cwiseProduct(rig.arm.model->m_frictionTorque);
  ASSERT_GT(f.norm(), 0.0);
  // The joint friction is mapped into task space with the transposed dynamically consistent
  // inverse, so it can be added to the task force.
  EXPECT_TRUE(t.m_taskFriction.isApprox(t.m_dynConsistentInv.transpose() * f, 1e-10));
}

// ---- torque-mode and gain-capped variants ------------------------------------------

TEST(ControlPosOriVariants, TorqueModeMatchesPoseTaskInSimulationAndAddsAngularShareOnTheRealArm) {
  for (bool real : {false, true}) {
    SCOPED_TRACE(real ? "real arm" : "simulation");
    Eigen::VectorXd qd = Eigen::VectorXd::Constant(7, 0.1);
    Rig rig(real, qd);
    CTaskPosOri ref;
    CTaskPosOriTorqueMode tm;
    QzvTaskParams p = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 100, 20);
    rig.init(ref, p);
    // The same parameter set serves both tasks; only the type changes, so a difference in the
    // results comes from the variant and not from the gains.
    p.type = QzvTaskType::TASK_POS_ORI_TORQUEMODE;
    rig.init(tm, p);
    ASSERT_EQ(ref.computeTaskDynamics(rig.s, noObv(), nullptr), QZV_OK);
    const Eigen::Vector3d goal = ref.m_curPos + Eigen::Vector3d(0.02, 0.01, 0);
    // The cast gives both entries one pointer type, as the initialiser list requires. Both tasks
    // get the goal derived from the reference task, as the variant has not computed a position
    // yet.
    for (CTaskPosOri* t : {&ref, static_cast<CTaskPosOri*>(&tm)}) {
      t->m_goalPos = goal;
      t->m_goalQuat = Eigen::Vector4d(0, 0, 1, 0);
      ASSERT_EQ(rig.cycle(*t), QZV_OK);
    }
    Eigen::VectorXd dF = Eigen::VectorXd::Zero(6);
    // On the real arm 0.8 times the angular feedback acceleration is added to the force directly,
    // without the task inertia. The linear part must stay identical.
    if (real) dF.tail(3) = 0.8 * ref.m_feedbackAcc.tail(3);
    EXPECT_TRUE((tm.m_taskForce - ref.m_taskForce).isApprox(dF, 1e-9) ||
                (dF.isZero() && tm.m_taskForce == ref.m_taskForce));
    EXPECT_TRUE(tm.m_jntTorque.isApprox(tm.m_projJacobian.transpose() * tm.m_taskForce, 1e-12));
  }
}

TEST(ControlPosOriVariants, AccelBasedTorqueMode) {
  for (bool real : {false, true}) {
    SCOPED_TRACE(real ? "real arm" : "simulation");
    Rig rig(real, Eigen::VectorXd::Constant(7, 0.05));
    CTaskPosOriAccelBasedTorqueMode t;
    QzvTaskParams p = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI_ACCELBASED_TORQUEMODE, 6, 1, 100,
                                       20, 10, 5);
    p.frictionCompensation = true;
    rig.init(t, p);
    ASSERT_EQ(t.computeTaskDynamics(rig.s, noObv(), nullptr), QZV_OK);
    t.m_goalPos = t.m_curPos + Eigen::Vector3d(0.02, 0.01, 0);
    t.m_goalLinAcc = Eigen::Vector3d(0.3, 0, 0);
    t.m_goalAngAcc = Eigen::Vector3d(0, 0.2, 0);
    ASSERT_EQ(rig.cycle(t), QZV_OK);
    // The second cycle is needed for the friction term, which works from the goal acceleration
    // latched in the cycle before.
    ASSERT_EQ(rig.cycle(t), QZV_OK);
    // In this variant m_taskForce holds the integral and friction parts alone. The accelerations
    // go through the joint inertia instead, so adding them to the force as well would count them
    // twice.
    EXPECT_TRUE(t.m_taskForce.isApprox(t.m_integralForce + t.m_taskFriction, 1e-12));
    const Eigen::MatrixXd& J = t.m_jacobian;
    // J J^T has a singular value below 0.001 here: the smooth inverse fades it.
    const Eigen::MatrixXd Jp = J.transpose() * smoothInverse(J * J.transpose());
    Eigen::VectorXd expected =
        rig.arm.model->m_jntInertia * Jp * (t.m_desiredAcc + t.m_feedbackAcc) + J.transpose() * t.m_taskForce;
    Eigen::VectorXd w(7);
    w << 1, 1, 0.5, 0.5, 0.1, 0.1, 0.1;
    // The real-arm term takes the feedback acceleration only; the desired acceleration stays in
    // the inertia term.
    if (real) expected += w.cwiseProduct(Jp * t.m_feedbackAcc);
    EXPECT_TRUE(t.m_jntTorque.isApprox(expected, 1e-7)) << t.m_jntTorque.transpose() << "\n" << expected.transpose();
  }
}

TEST(ControlPosOriVariants, GainCapLawAndCaps) {
  struct Case {
    bool real;
    double kp, kv;
  };
  // The first two rows differ only in the arm, so they separate the simulated law from the capped
  // one. The third pairs a huge kp with a tiny kv to push towards the upper Kp cap and the lower
  // Kv bound.
  for (const Case c : {Case{false, 400, 30}, Case{true, 400, 30}, Case{true, 1e6, 0.01}}) {
    SCOPED_TRACE(testing::Message() << c.real << " kp " << c.kp);
    Eigen::VectorXd qd = Eigen::VectorXd::Constant(7, 0.05);
    Rig rig(c.real, qd);
    CTaskPosOriGainCap t;
    rig.init(t, test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI_GAINCAP, 6, 1, c.kp, c.kv));
    ASSERT_EQ(t.computeTaskDynamics(rig.s, noObv(), nullptr), QZV_OK);
    t.m_goalPos = t.m_curPos + Eigen::Vector3d(0.01, -0.01, 0.02);
    t.m_goalAngVel = Eigen::Vector3d(1, 1, 1);  // does not enter
    t.m_limitVel = true;                         // has no effect
    ASSERT_EQ(rig.cycle(t), QZV_OK);
    const Eigen::MatrixXd& Jp = t.m_projJacobian;
    const Eigen::MatrixXd& Jb = t.m_dynConsistentInv;
    Eigen::MatrixXd M = rig.arm.model->m_jntInertia;
    // The real arm gets 0.1 more inertia on the last three joints before the gains are formed, so
    // the addition changes Kp and Kv alike.
    if (c.real) M.diagonal().tail(3) += Eigen::Vector3d::Constant(0.1);
    // The task gains become 7 x 7 joint gains: projected Jacobian, scalar gain, consistent
    // inverse, then inertia. The caps below need this joint form because they are given per joint.
    Eigen::MatrixXd Kp = M * Jb * (c.kp * Jp), Kv = M * Jb * (c.kv * Jp);
    const double maxKp[7] = {5000, 5000, 4000, 3000, 500, 500, 500};
    const double maxKv[7] = {100, 100, 80, 60, 10, 10, 10};
    if (c.real) {
      for (int i = 0; i < 7; ++i) {
        // Only diagonal entries are capped; the coupling between joints stays as computed. Kp has
        // just an upper cap, while Kv also has a floor of 30 % of its cap, such as 30 to 100 for
        // the first joint and 3 to 10 for the last.
        Kp(i, i) = std::min(Kp(i, i), maxKp[i]);
        Kv(i, i) = std::clamp(Kv(i, i), 0.3 * maxKv[i], maxKv[i]);
      }
    }
    Eigen::VectorXd e(6), ed(6);
    e << t.m_goalPos - t.m_curPos, t.m_eMatrixT4 * t.m_goalQuat;
    const Eigen::VectorXd v = t.m_jacobian * qd;
    // The velocity error is pure damping here: the measured velocity is negated, and the angular
    // goal velocity of 1 set above must leave no trace.
    ed << -v.head(3), -v.tail(3);
    const Eigen::VectorXd expected = Kp * Jb * e + Kv * Jb * ed;
    EXPECT_TRUE(t.m_jntTorque.isApprox(expected, 1e-8));
    EXPECT_TRUE(t.m_desiredAcc.tail(3).isZero());
  }
}

TEST(ControlPosOriVariants, GainCapIntegralSaturatesAtTheLimit) {
  Rig rig;
  CTaskPosOriGainCap t;
  // Both gains are zero, so the joint torque is the mapped integral force and nothing else. The
  // step is 100 * error with a limit of 0.5: 0.4 on x is taken as it is, and y is clamped, where
  // the plain pose task would have dropped the step.
  rig.init(t, test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI_GAINCAP, 6, 1, 0, 0, 100, 0.5));
  ASSERT_EQ(t.computeTaskDynamics(rig.s, noObv(), nullptr), QZV_OK);
  t.m_goalPos = t.m_curPos + Eigen::Vector3d(0.004, -0.01, 0.0);
  t.m_integralForce = vec6(0, 0, 0, 0.2, 0, 0);
  ASSERT_EQ(rig.cycle(t), QZV_OK);
  EXPECT_NEAR(t.m_integralForce[0], 0.4, 1e-9);
  EXPECT_NEAR(t.m_integralForce[1], -0.5, 1e-12);  // -1.0 saturated
  EXPECT_EQ(t.m_integralForce[3], 0.2);            // no decay, no rotational integration
  EXPECT_TRUE(t.m_jntTorque.isApprox(t.m_projJacobian.transpose() * t.m_integralForce, 1e-10));
}

// ---- kinematics against orocos-KDL ------------------------------------------------

TEST(ControlPosOriTask, ControlPointAndJacobianMatchKdl) {
  Rig rig;
  CTaskPosOri t;
  QzvTaskParams p = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 10, 1, 0, 0, "link7");
  // The control point is moved off the link origin so that a Jacobian taken at the origin by
  // mistake would differ in its linear rows.
  p.posInParent = Eigen::Vector3d(0.03, -0.02, 0.12);
  rig.init(t, p);
  ASSERT_EQ(rig.cycle(t), QZV_OK);

  // The same offset is the tip of the KDL chain, with no extra rotation, so both sides describe
  // one point and one orientation.
  const KDL::Chain chain = test::kdlChain(rig.arm.data, QzvFrame(p.posInParent, Eigen::Matrix3d::Identity()));
  KDL::JntArray q(7);
  for (int i = 0; i < 7; ++i) q(i) = test::armPose()[i];
  KDL::Frame tip;
  ASSERT_GE(KDL::ChainFkSolverPos_recursive(chain).JntToCart(q, tip), 0);
  KDL::Jacobian jac(7);
  // KDL gives the Jacobian in base axes at the chain tip with the linear rows first, so it can be
  // compared entry by entry. Its solvers report errors as negative values, hence the checks
  // against 0.
  ASSERT_GE(KDL::ChainJntToJacSolver(chain).JntToJac(q, jac), 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.m_curPos[i], tip.p(i), 1e-9);
  EXPECT_TRUE(t.m_jacobian.isApprox(jac.data, 1e-9)) << t.m_jacobian << "\n" << jac.data;
  Eigen::Matrix3d R;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R(r, c) = tip.M(r, c);
  EXPECT_TRUE(t.m_curRot.isApprox(R, 1e-9));
}
