// Variable-stiffness family, gain-capped joint-space cycle and centre-of-pressure admittance.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CTaskCOPAdmit.h"
#include "CTaskILCUnifiedMotionForce.h"
#include "CTaskVariableMotionStiffness.h"
#include "CTaskVariableMotionStiffnessGainCap.h"
#include "CTaskVariableMotionStiffnessTorqueMode.h"
#include "ControlLogCapture.h"
#include "InteractionTestRig.h"
#include "TaskAtRestRig.h"

using namespace qzv;
using namespace qzv::test;

namespace {

using Vector6i = CTaskUnifiedMotionForce::Vector6i;
using JointMatrix = CTaskVariableMotionStiffnessGainCap::JointMatrix;
using JointVector = CTaskVariableMotionStiffnessGainCap::JointVector;

// Entries follow the order x, y, z, rx, ry, rz; 1 selects an axis and 0 leaves it out.
Vector6i axes(int x, int y, int z, int rx, int ry, int rz) {
  Vector6i a;
  a << x, y, z, rx, ry, rz;
  return a;
}

template <class T>
using TaskRig = TaskAtRest<T>;

Eigen::Matrix3d rotZ(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()).toRotationMatrix(); }

}  // namespace

// ---- variable stiffness -------------------------------------------------------------

TEST(VariableStiffness, PercentagesBecomeFactors) {
  // One percentage with the factors it must give: kp for both position and orientation, kvLin for
  // linear damping, kvRot for angular damping.
  struct Row {
    double percent, kp, kvLin, kvRot;
  };
  // The stiffness factor falls exponentially: every 10 points below 100 multiply it by 0.586073,
  // so 80 gives 0.586073^2 = 0.343481. Linear damping takes the square root of the stiffness
  // factor (0.586073 at 80) and angular damping the fourth root (0.765554). Below 20 the factors
  // stop falling, so the last three rows equal the 20 row.
  const Row rows[] = {{100, 1.0, 1.0, 1.0},
                      {90, 0.586073, 0.765554, 0.874959},
                      {80, 0.343481, 0.586073, 0.765554},
                      {50, 0.069145, 0.262954, 0.51279},
                      {20, 0.013919, 0.11798, 0.343481},
                      {19, 0.013919, 0.11798, 0.343481},
                      {10, 0.013919, 0.11798, 0.343481},
                      {0, 0.013919, 0.11798, 0.343481}};
  CTaskVariableMotionStiffness t;
  EXPECT_EQ(t.m_posLocalKpScaleFactor, Eigen::VectorXd::Ones(3));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.percent);
    ASSERT_EQ(t.setMotionStiffnessScalePercentage(Vec6::Constant(r.percent)), QZV_OK);
    EXPECT_NEAR(t.m_posLocalKpScaleFactor[1], r.kp, 1e-6);
    EXPECT_NEAR(t.m_oriLocalKpScaleFactor[2], r.kp, 1e-6);
    EXPECT_NEAR(t.m_posLocalKvScaleFactor[0], r.kvLin, 1e-5);
    EXPECT_NEAR(t.m_oriLocalKvScaleFactor[0], r.kvRot, 1e-5);
    // The stored percentage is the clamped one: a request of 10 is accepted but kept as 20.
    EXPECT_EQ(t.m_kpScalePercentage[0], std::max(r.percent, 20.0));
  }
  // A known accepted state, so that the refused calls below can be seen to leave it alone.
  ASSERT_EQ(t.setMotionStiffnessScalePercentage(Vec6::Constant(80.0)), QZV_OK);
  // Only the last of the six entries is bad, while the first five ask for 90. A setter that stored
  // entries while checking them would leave 0.586073 in entry 0. NaN needs its own case because
  // every ordered comparison with it is false.
  for (double bad : {-0.1, 100.1, std::numeric_limits<double>::quiet_NaN()}) {
    ControlLogCapture log;
    EXPECT_EQ(t.setMotionStiffnessScalePercentage(v6(90, 90, 90, 90, 90, bad)), QZV_FAULT) << bad;
    EXPECT_TRUE(log.contains("percentage should be in the range of 0.0 - 100.0"));
    EXPECT_NEAR(t.m_posLocalKpScaleFactor[0], 0.343481, 1e-6);  // nothing stored
    EXPECT_EQ(t.m_kpScalePercentage[0], 80.0);
  }
}

TEST(VariableStiffness, FactorsActAlongTheControlFrameAxes) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_VARIABLESTIFFNESS, "flange", 100.0, 20.0);
  TaskRig<CTaskVariableMotionStiffness> r(p);
  ASSERT_EQ(r.cycle(), QZV_OK);
  ASSERT_EQ(r.task->setMotionStiffnessScalePercentage(v6(80, 100, 100, 100, 100, 100)), QZV_OK);
  // A control frame turned 90 deg about base z: its x axis is base y.
  r.task->m_curRot = rotZ(M_PI / 2);
  // Zero velocities remove the damping term, and without the speed limit the result is just the
  // scaled stiffness times the position error.
  r.task->m_curLinVel.setZero();
  r.task->m_curAngVel.setZero();
  r.task->m_limitVel = false;
  r.task->m_goalPos = r.task->m_curPos + Eigen::Vector3d(0.01, 0.01, 0.0);
  Vec6 a, ai;
  ASSERT_EQ(r.task->computeMotionControlAcc(a, ai), QZV_OK);
  // Gain 100 times 0.01 m gives 1.0 on each base axis. The 80 percent belongs to control x, which
  // is base y here, so only a[1] shrinks, to 0.343481.
  EXPECT_NEAR(a[0], 1.0, 1e-9);
  EXPECT_NEAR(a[1], 0.343481, 1e-6);
  // All factors 1 with the flag set: the unified law.
  ASSERT_EQ(r.task->setMotionStiffnessScalePercentage(Vec6::Constant(100.0)), QZV_OK);
  r.task->m_limitVel = true;
  // The error is about 0.374 m long, so kp/kv times it is 100 / 20 * 0.374 = 1.87, above the limit
  // of 1.0 that the norm check below expects.
  r.task->m_goalPos = r.task->m_curPos + Eigen::Vector3d(0.3, -0.2, 0.1);  // beyond the speed limit
  Vec6 b, bi;
  ASSERT_EQ(r.task->computeMotionControlAcc(a, ai), QZV_OK);
  // The qualified name calls the base class law on the same state, bypassing the override.
  ASSERT_EQ(r.task->CTaskUnifiedMotionForce::computeMotionControlAcc(b, bi), QZV_OK);
  EXPECT_TRUE(a.isApprox(b, 1e-12));
  EXPECT_NEAR((a.head<3>() / 20.0).norm(), 1.0, 1e-9);  // kv (v_max e/|e| - 0)
}

// In torque mode the rotational part of the command is used directly as a moment, while the
// translational part is still weighted by the task inertia.
TEST(VariableStiffness, TorqueModeRotationPassesThroughAsMoment) {
  TaskRig<CTaskVariableMotionStiffnessTorqueMode> r(forceParams(QzvTaskType::TASK_VARIABLESTIFFNESS_TORQUEMODE));
  ASSERT_EQ(r.cycle(), QZV_OK);
  // With the integral and the goal wrench at zero, the task force depends on the passed
  // acceleration alone.
  r.task->m_integralForce.setZero();
  r.task->setGoalWrench(Vec6::Zero(), true);
  ASSERT_EQ(r.task->computeTaskForce(v6(0, 0, 0, 0, 0, 1)), QZV_OK);
  EXPECT_TRUE(r.task->m_taskForce.isApprox(v6(0, 0, 0, 0, 0, 1), 1e-12));
  // A unit acceleration along x picks out the first column of the task inertia.
  ASSERT_EQ(r.task->computeTaskForce(v6(1, 0, 0, 0, 0, 0)), QZV_OK);
  EXPECT_TRUE(r.task->m_taskForce.isApprox(r.task->m_taskInertia.col(0), 1e-12));
}

TEST(VariableStiffness, LearningVariantAddsFeedforwardOnForceAxesOnly) {
  TaskRig<CTaskILCUnifiedMotionForce> ilc(forceParams(QzvTaskType::TASK_ILCUNIFIED));
  TaskRig<CTaskVariableMotionStiffness> ref(forceParams(QzvTaskType::TASK_VARIABLESTIFFNESS));
  // Both tasks get identical settings through their common base class, so a difference in task
  // force can only come from what the learning variant adds.
  for (auto* t : {static_cast<CTaskUnifiedMotionForce*>(ilc.task.get()), static_cast<CTaskUnifiedMotionForce*>(ref.task.get())}) {
    // Without the ramp the full goal force of -3 counts from the first cycle.
    t->m_enableForceRamp = false;
    ASSERT_EQ(t->setForceConstraintAxis(axes(0, 0, 1, 0, 0, 0)), QZV_OK);
    t->setGoalWrench(v6(0, 0, -3, 0, 0, 0), true);
    t->m_goalPos += Eigen::Vector3d(0.002, 0.001, 0.0);
  }
  ASSERT_EQ(ilc.cycle(), QZV_OK);
  ASSERT_EQ(ref.cycle(), QZV_OK);
  EXPECT_TRUE(ilc.task->m_taskForce.isApprox(ref.task->m_taskForce, 1e-12));
  // The error has the opposite sign to the goal, -3 giving +3, and stays zero on the motion axes
  // although the goal position was shifted there.
  EXPECT_TRUE(ilc.task->m_ilcError.isApprox(v6(0, 0, 3, 0, 0, 0), 1e-12));
  ilc.task->m_ilcFeedforward = v6(1, 0, 0, 0, 0, 0);  // ratio 0 on x: no change
  ASSERT_EQ(ilc.cycle(), QZV_OK);
  // The reference task is not cycled again; its force from the single cycle above remains the
  // baseline for the later comparisons.
  EXPECT_TRUE(ilc.task->m_taskForce.isApprox(ref.task->m_taskForce, 1e-12));
  ilc.task->m_ilcFeedforward = v6(0, 0, 1, 0, 0, 0);
  ASSERT_EQ(ilc.cycle(), QZV_OK);
  Vec6 a = Vec6::Zero();
  // The feedforward is given along control z, so its direction in the base frame is the third
  // column of the control rotation. The task inertia then turns this unit acceleration into the
  // extra force.
  a.head<3>() = ilc.task->m_curRot.col(2);
  EXPECT_TRUE((ilc.task->m_taskForce - ref.task->m_taskForce).isApprox(ilc.task->m_taskInertia * a, 1e-9));
}

// ---- gain-capped joint-space cycle -----------------------------------------------------

TEST(GainCapTask, SimulationGainsAreInertiaShapedWithoutCaps) {
  TaskRig<CTaskVariableMotionStiffnessGainCap> r(forceParams(QzvTaskType::TASK_VARIABLESTIFFNESS_GAINCAP));
  ASSERT_EQ(r.cycle(), QZV_OK);
  // Six different gains, so that a mixed-up axis order would change the product.
  const Vec6 k = v6(1e6, 2e5, 3e5, 4e4, 5e4, 6e4);
  JointMatrix Kp, Kd;
  // The last argument asks for the cap, yet in simulation the result must remain the plain product
  // M * Jbar * K * J, with no inertia added and no diagonal cut.
  ASSERT_EQ(r.task->computeInertiaShapedJointGains(k, k, Kp, Kd, true), QZV_OK);
  const Eigen::MatrixXd expect =
      r.rig.model->m_jntInertia * r.task->m_dynConsistentInv * k.asDiagonal() * r.task->m_projJacobian;
  EXPECT_TRUE(Eigen::MatrixXd(Kp).isApprox(expect, 1e-12));
  EXPECT_TRUE(Eigen::MatrixXd(Kd).isApprox(expect, 1e-12));
}

TEST(GainCapTask, RealArmCapsTheMotionDiagonalsOnly) {
  RigOptions o;
  o.realArm = true;
  TaskRig<CTaskVariableMotionStiffnessGainCap> r(forceParams(QzvTaskType::TASK_VARIABLESTIFFNESS_GAINCAP), o);
  ASSERT_EQ(r.cycle(), QZV_OK);
  const double maxKp[] = {5000, 5000, 4000, 3000, 500, 500, 500};
  const double maxKv[] = {100, 100, 80, 60, 10, 10, 10};
  Eigen::MatrixXd M = r.rig.model->m_jntInertia;
  // On the real arm the last three joints get 0.1 added to their inertia diagonal before the gains
  // are shaped, so the expected values need the same change.
  for (int i = 4; i < 7; ++i) M(i, i) += 0.1;
  const Eigen::MatrixXd shape = M * r.task->m_dynConsistentInv;
  // The large gain drives the damping diagonals to their upper limits, the tiny one to their lower
  // limits.
  for (double k : {1e7, 1e-7}) {
    SCOPED_TRACE(k);
    JointMatrix Kp, Kd;
    ASSERT_EQ(r.task->computeInertiaShapedJointGains(Vec6::Constant(k), Vec6::Constant(k), Kp, Kd, true), QZV_OK);
    const Eigen::MatrixXd raw = k * shape * r.task->m_projJacobian;
    for (int i = 0; i < 7; ++i) {
      // Stiffness diagonals have an upper limit only. The tolerance scales with the raw value
      // because that can be very large.
      EXPECT_NEAR(Kp(i, i), std::min(raw(i, i), maxKp[i]), 1e-9 * std::abs(raw(i, i)));
      // Damping diagonals also have a floor of 30 percent of the maximum: joint 0 stays within 30
      // to 100 and joint 4 within 3 to 10.
      EXPECT_DOUBLE_EQ(Kd(i, i), k > 1.0 ? maxKv[i] : 0.3 * maxKv[i]);
      for (int j = 0; j < 7; ++j) {
        // Off-diagonal terms keep their raw values, so capping changes the diagonal without
        // rescaling its row or column.
        if (i != j) {
          EXPECT_NEAR(Kp(i, j), raw(i, j), 1e-9 * std::abs(k) + 1e-12);
        }
      }
    }
    // Without the cap (the force controller's gains) the added inertia stays and nothing is cut.
    ASSERT_EQ(r.task->computeInertiaShapedJointGains(Vec6::Constant(k), Vec6::Constant(k), Kp, Kd, false), QZV_OK);
    EXPECT_TRUE(Eigen::MatrixXd(Kp).isApprox(raw, 1e-12));
  }
}

TEST(GainCapTask, ZeroGainsLeaveOnlyTheIntegralAndPathFrameHasNoEffect) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_VARIABLESTIFFNESS_GAINCAP, "flange", 0.0, 0.0);
  p.forceKp = Eigen::VectorXd::Zero(6);
  p.forceKv = Eigen::VectorXd::Zero(6);
  TaskRig<CTaskVariableMotionStiffnessGainCap> r(p);
  // A position error that would produce torque if a motion gain were still in effect.
  r.task->m_goalPos += Eigen::Vector3d(0.01, 0, 0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  r.task->m_integralForce = v6(0.1, -0.2, 0.3, 0, 0, 0);
  // A limit of 1 leaves the integral entries written above, at most 0.3 in size, unclipped.
  r.task->m_taskParams.maxIForce = Eigen::VectorXd::Constant(6, 1.0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_TRUE(r.task->m_jntTorque.isApprox(r.task->m_projJacobian.transpose() * r.task->m_integralForce, 1e-12));
  // Stiffness percentages and a path frame change nothing in this cycle.
  r.task->m_taskParams.kp = Eigen::VectorXd::Constant(6, 200.0);
  // The gains must be nonzero from here on; with zero gains the comparison would hold even if the
  // percentages were applied.
  r.task->m_taskParams.kv = Eigen::VectorXd::Constant(6, 30.0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  // Taken as a copy, since the next cycle overwrites the member.
  const Eigen::VectorXd tau = r.task->m_jntTorque;
  ASSERT_EQ(r.task->setMotionStiffnessScalePercentage(Vec6::Constant(30.0)), QZV_OK);
  r.task->m_pathFrame = QzvFrame(Eigen::Vector3d::Zero(), rotZ(1.0));
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_TRUE(r.task->m_jntTorque.isApprox(tau, 1e-12));
}

TEST(GainCapTask, ForcePartIsZeroWithoutForceAxesOrContact) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_VARIABLESTIFFNESS_GAINCAP);
  // A nonzero integral gain, so that the zero integral input at the end comes from the missing
  // contact and not from the gain.
  p.forceKi = Eigen::VectorXd::Constant(6, 1.0);
  p.maxIForce = Eigen::VectorXd::Constant(6, 10.0);
  TaskRig<CTaskVariableMotionStiffnessGainCap> r(p);
  r.rig.obv.jnt_wrench_b = v6(0.5, 0.2, -0.3, 0, 0, 0);  // below contact
  ASSERT_EQ(r.cycle(), QZV_OK);
  JointVector tauF;
  Vec6 ai;
  ASSERT_EQ(r.task->computeForceControlPD(tauF, ai), QZV_OK);
  EXPECT_LT(tauF.norm(), 1e-12);  // no force axis
  r.task->m_enableForceRamp = false;
  ASSERT_EQ(r.task->setForceConstraintAxis(axes(1, 1, 1, 0, 0, 0)), QZV_OK);
  ASSERT_EQ(r.cycle(), QZV_OK);
  ASSERT_EQ(r.task->computeForceControlPD(tauF, ai), QZV_OK);
  // Once force axes are selected, the proportional-derivative part produces torque even below the
  // contact threshold; only the integral input waits for contact.
  EXPECT_GT(tauF.norm(), 1e-6);
  EXPECT_EQ(ai, Vec6::Zero());  // no contact, no force integral input
}

// The real-arm path adds inertia and caps per joint, so this runs it with a joint count other than
// seven and checks the torque size.
TEST(GainCapTask, ArmWithSixJointsGetsSixTorques) {
  RigOptions o;
  o.realArm = true;
  o.joints = 6;
  TaskRig<CTaskVariableMotionStiffnessGainCap> r(forceParams(QzvTaskType::TASK_VARIABLESTIFFNESS_GAINCAP), o);
  r.task->m_goalPos += Eigen::Vector3d(0.01, 0, 0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_EQ(r.task->m_jntTorque.size(), 6);
  EXPECT_TRUE(r.task->m_jntTorque.allFinite());
}

// ---- centre-of-pressure admittance ----------------------------------------------------

namespace {
struct CopRig : TaskRig<CTaskCOPAdmit> {
  CopRig() : TaskRig<CTaskCOPAdmit>(forceParams(QzvTaskType::TASK_COPADMIT)) {}
  /// Contact seen in the control frame.
  void contact(const Vec6& w) {
    task->m_extWrench = w;
    // The goal wrench must be set before this call, because the normal force used by computeCop()
    // is copied from it here.
    task->m_copNormalForce = task->m_copGoalWrench[2];
  }
};
}  // namespace

TEST(CopAdmitTask, CentreOfPressureFromTheContactMoments) {
  struct Case {
    double fz, mx, my, goalFz;
    Eigen::Vector3d cop;
  };
  // The centre of pressure is x = -my / fz and y = mx / fz: a moment of 0.5 about x with -10 N
  // gives y = -0.05 m. Either normal force, measured or goal, below 1 N in size gives zero.
  const Case cases[] = {
      {-10, 0.5, 0.0, -10, {0.0, -0.05, 0.0}},
      {-10, 0.0, 0.5, -10, {0.05, 0.0, 0.0}},
      {-0.9, 0.5, 0.0, -10, {0.0, 0.0, 0.0}},   // below 1 N measured
      {-10, 0.5, 0.0, -0.5, {0.0, 0.0, 0.0}},   // goal normal force below 1 N
  };
  for (const Case& c : cases) {
    // A new rig for each case, so the filter and the centre of pressure carry nothing over.
    CopRig r;
    r.task->setGoalWrench(v6(0, 0, c.goalFz, 0, 0, 0), true);
    r.contact(v6(0, 0, c.fz, c.mx, c.my, 0));
    ASSERT_EQ(r.task->computeCop(), QZV_OK);
    Eigen::Vector3d cop;
    ASSERT_EQ(r.task->getCop(cop), QZV_OK);
    // isApprox() compares relative to the size of its operands and is of no use against a zero
    // vector, hence the separate isZero() branch.
    EXPECT_TRUE(cop.isApprox(c.cop, 1e-12) || (c.cop.isZero() && cop.isZero())) << cop.transpose();
    // The restarted filter passes its first input: velocity = COP / 1 ms.
    EXPECT_TRUE(r.task->m_copVel.isApprox(c.cop / 0.001, 1e-9) || c.cop.isZero());
  }
}

TEST(CopAdmitTask, GoalAngularVelocityIsCappedAndStillWithoutContact) {
  CopRig r;
  ASSERT_EQ(r.task->setCopAxis(axes(1, 1, 0, 1, 1, 1)), QZV_OK);
  ASSERT_EQ(r.task->setGoalCop(Eigen::Vector3d(0.0, 3.0, 0.0)), QZV_OK);  // cop_kp 1: demands 3 rad/s about x
  r.task->setGoalWrench(v6(0, 0, -10, 0, 0, 0), true);
  r.contact(v6(0, 0, -10, 0, 0, 0));
  ASSERT_EQ(r.task->computeCop(), QZV_OK);
  ASSERT_EQ(r.task->computeGoalOri(), QZV_OK);
  // The demanded 3 rad/s is cut to pi/2 = 1.5708 rad/s; over a 1 ms cycle that is a step of
  // 0.0015708 rad.
  EXPECT_TRUE(r.task->m_goalWVel.isApprox(Eigen::Vector3d(M_PI / 2, 0, 0), 1e-12)) << r.task->m_goalWVel.transpose();
  EXPECT_TRUE(r.task->m_oriStep.isApprox(Eigen::Vector3d(M_PI / 2 * 0.001, 0, 0), 1e-12));
  const Eigen::Vector4d q = r.task->m_goalQuat;
  // The scalar part comes first, so entry 1 is the x component, the sine of half the step angle.
  EXPECT_NEAR(q[1], std::sin(M_PI / 4 * 0.001), 1e-12);
  // 0.9 N: no angular velocity, the goal pose does not move.
  r.contact(v6(0, 0, -0.9, 0, 0, 0));
  const Eigen::Vector3d goalPos = r.task->m_goalPos;
  ASSERT_EQ(r.task->computeCop(), QZV_OK);
  ASSERT_EQ(r.task->computeGoalOri(), QZV_OK);
  ASSERT_EQ(r.task->computeGoalPos(), QZV_OK);
  // The goal centre of pressure is still 3 m away, so the zero velocity comes from the lost
  // contact and not from a vanished error.
  EXPECT_EQ(r.task->m_goalWVel, Eigen::Vector3d::Zero());
  EXPECT_EQ(r.task->m_goalQuat, q);
  EXPECT_EQ(r.task->m_goalPos, goalPos);
  // All COP axes off: the goal never moves even in contact.
  ASSERT_EQ(r.task->setCopAxis(axes(0, 0, 0, 0, 0, 0)), QZV_OK);
  r.contact(v6(0, 0, -10, 0.3, 0.2, 0));
  ASSERT_EQ(r.task->computeCop(), QZV_OK);
  ASSERT_EQ(r.task->computeGoalOri(), QZV_OK);
  ASSERT_EQ(r.task->computeGoalPos(), QZV_OK);
  EXPECT_EQ(r.task->m_goalWVel, Eigen::Vector3d::Zero());
  EXPECT_EQ(r.task->m_goalPos, goalPos);
}

TEST(CopAdmitTask, SelectionBlendsCopForceAxesAndFollowsTheWorkFrame) {
  CopRig r;
  ASSERT_EQ(r.task->setForceConstraintAxis(axes(1, 0, 1, 0, 0, 0)), QZV_OK);
  ASSERT_EQ(r.task->setCopAxis(axes(1, 0, 0, 0, 0, 0)), QZV_OK);
  ASSERT_EQ(r.task->setFMRatio(0.3), QZV_OK);
  ASSERT_EQ(r.task->computeLocalSelMatrix(), QZV_OK);
  // An axis selected for both force and centre of pressure is shared by the ratio: 0.3 to force
  // and the remaining 0.7 to motion.
  EXPECT_DOUBLE_EQ(r.task->m_workForceSel(0, 0), 0.3);
  EXPECT_DOUBLE_EQ(r.task->m_workMotionSel(0, 0), 0.7);
  EXPECT_DOUBLE_EQ(r.task->m_workForceSel(2, 2), 1.0);  // force axis without COP: pure force
  EXPECT_DOUBLE_EQ(r.task->m_workMotionSel(1, 1), 1.0);
  // Work frame turned 90 deg about the TCP z axis: work x acts on control y; the goal wrench keeps its z force.
  ASSERT_EQ(r.task->setWorkFrameToTcp(QzvFrame(Eigen::Vector3d::Zero(), rotZ(M_PI / 2))), QZV_OK);
  // The selection has to be computed again after the frame change. A quarter turn about z swaps
  // the x and y diagonals, so the 0.3 moves from entry 0 to entry 1.
  ASSERT_EQ(r.task->computeLocalSelMatrix(), QZV_OK);
  EXPECT_NEAR(r.task->m_localForceSel(1, 1), 0.3, 1e-12);
  EXPECT_NEAR(r.task->m_localForceSel(0, 0), 0.0, 1e-12);
  r.task->setGoalWrench(v6(0, 0, -10, 0, 0, 0), false);
  ASSERT_EQ(r.task->computeGoalWrench(), QZV_OK);
  EXPECT_TRUE(r.task->m_goalWrench.isApprox(v6(0, 0, -10, 0, 0, 0), 1e-12));
  // The integral is cleared by a reset only.
  r.task->m_integralForce.setOnes();
  r.task->setGoalWrench(v6(0, 0, -10, 0, 0, 0), false);
  EXPECT_EQ(r.task->m_integralForce, Vec6::Ones());
  r.task->setGoalWrench(v6(0, 0, -10, 0, 0, 0), true);
  EXPECT_EQ(r.task->m_integralForce, Vec6::Zero());
}

TEST(CopAdmitTask, BothCyclesRunInContact) {
  CopRig r;
  ASSERT_EQ(r.task->setForceConstraintAxis(axes(0, 0, 1, 0, 0, 0)), QZV_OK);
  ASSERT_EQ(r.task->setCopAxis(axes(1, 1, 0, 1, 1, 0)), QZV_OK);
  ASSERT_EQ(r.task->setStartPose(r.rig.linkPose(*r.task)), QZV_OK);
  r.task->setGoalWrench(v6(0, 0, -10, 0, 0, 0), true);
  ASSERT_EQ(r.task->setFMRatio(1.0), QZV_OK);
  const Eigen::Matrix3d R = r.rig.linkPose(*r.task).m_rot;
  // The wrench is rotated into the base frame so that the control frame sees -8 N along z and 0.2
  // Nm about x.
  r.rig.obv.jnt_wrench_b << R * Eigen::Vector3d(0, 0, -8), R * Eigen::Vector3d(0.2, 0, 0);
  const Eigen::Vector3d p0 = r.task->m_goalPos;
  // The second pass continues from the state the first one left, so the switch to closed-loop
  // torque control happens while in contact.
  for (bool closed : {false, true}) {
    ASSERT_EQ(r.task->setCloseLoopTorqueControl(closed), QZV_OK);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(r.cycle(), QZV_OK);
    EXPECT_TRUE(r.task->m_jntTorque.allFinite());
  }
  Eigen::Vector3d cop;
  ASSERT_EQ(r.task->getCop(cop), QZV_OK);
  // With the ratio at 1.0 the moment is divided by the goal normal force: 0.2 / -10 = -0.02 m. The
  // measured -8 N would give -0.025 m.
  EXPECT_TRUE(cop.isApprox(Eigen::Vector3d(0, -0.02, 0), 1e-9)) << cop.transpose();
  EXPECT_GT((r.task->m_goalPos - p0).norm(), 0.0);  // the goal moves by admittance
}
