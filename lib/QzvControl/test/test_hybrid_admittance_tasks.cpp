// Hybrid control, Cartesian admittance, motion/force admittance and joint admittance tasks.
#include <gtest/gtest.h>

#include <cmath>

#include "CTaskCartAdmit.h"
#include "CTaskHybridCtrl.h"
#include "CTaskJntAdmit.h"
#include "CTaskMotionForceAdmit.h"
#include "ControlLogCapture.h"
#include "InteractionTestRig.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// The constructor sets the arm state first, then builds the task, runs the dynamics once and puts
// the goal on the link's present pose. A test therefore begins without pose error, and any output
// comes from what it changes afterwards. EXPECT is used because a gtest ASSERT cannot return from
// a constructor.
template <class T>
struct TaskRig {
  explicit TaskRig(QzvTaskParams p, Eigen::VectorXd qd = Eigen::VectorXd::Zero(7)) {
    // The type is read from a default-constructed T, so it replaces whatever type the caller put
    // into the parameters.
    p.type = T().type();
    rig.setState(test::armPose(), qd);
    task = rig.make<T>(p);
    EXPECT_EQ(task->computeTaskDynamics(rig.s, rig.obv, nullptr), QZV_OK);
    task->setGoalPose(rig.linkPose(*task));
  }
  QzvSt cycle() { return rig.cycle(*task); }
  Eigen::Matrix3d linkRot() const { return rig.linkPose(*task).m_rot; }
  InteractionRig rig;
  std::unique_ptr<T> task;
};

// A quarter turn sends x to y: the columns of rotZ(pi/2) are (0,1,0), (-1,0,0) and (0,0,1).
Eigen::Matrix3d rotZ(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()).toRotationMatrix(); }

}  // namespace

// ---- hybrid control -----------------------------------------------------------------

TEST(HybridTask, MotionForceCapsTable) {
  // After 250 on axis 0 the entry is still 100, and after -1 on axis 4 it is still 30. Since axis
  // 0 starts at 100, refusing 250 and clamping it to 100 would look the same here. The 20 for axis
  // 5 is accepted.
  CTaskHybridCtrl t;
  t.m_maxMotionCtrlForce = v6(100, 100, 100, 30, 30, 30);
  t.setMaxMotionCtrlForce(250.0, 0);
  t.setMaxMotionCtrlForce(-1.0, 4);
  t.setMaxMotionCtrlForce(20.0, 5);
  EXPECT_EQ(t.m_maxMotionCtrlForce, v6(100, 100, 100, 30, 30, 20));
}

TEST(HybridTask, PureMotionTaskCapsTheProportionalPart) {
  TaskRig<CTaskHybridCtrl> r(forceParams(QzvTaskType::TASK_HYBRIDCTRL, "flange", 1e5, 0.0));
  // With a gain of 1e5 the x error asks for 1000 and is cut to 100, while the y error asks for -50
  // and passes. The cap works per axis: y is not scaled down along with x.
  r.task->m_goalPos += Eigen::Vector3d(0.01, -0.0005, 0.0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  // At rest without goal acceleration the motion output is the capped P part; no force output.
  EXPECT_TRUE(r.task->m_taskForce.isApprox(v6(100, -50, 0, 0, 0, 0), 1e-9)) << r.task->m_taskForce.transpose();
  // The joint torque must come from the capped force, through the transposed projected Jacobian.
  EXPECT_TRUE(r.task->m_jntTorque.isApprox(r.task->m_projJacobian.transpose() * r.task->m_taskForce, 1e-12));
}

TEST(HybridTask, ForceAxesAreMaskedInTaskFrameAxes) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_HYBRIDCTRL, "flange", 0.0, 10.0);
  // Zero force gains, together with the zero desired wrench and feedforward below, leave the
  // motion damping as the part under test.
  p.forceKp = Eigen::VectorXd::Zero(6);
  p.forceKv = Eigen::VectorXd::Zero(6);
  TaskRig<CTaskHybridCtrl> r(p);
  // The frame is set before the first cycle because the transforms built from it are then kept
  // until m_pluckerReady is cleared. The quarter turn makes task x differ from link x, so a mask
  // applied in link axes would fail the test.
  r.task->m_taskFrame = QzvFrame(Eigen::Vector3d::Zero(), rotZ(M_PI / 2));
  r.task->m_forceSelection = v6(1, 0, 0, 0, 0, 0);
  r.task->m_desiredWrench.setZero();
  r.task->m_forceFeedforwardRatio = 0.0;
  // Columns of Rt are the task frame axes seen from the base: link rotation first, then the
  // frame's rotation within the link.
  const Eigen::Matrix3d Rt = r.linkRot() * rotZ(M_PI / 2);
  for (int axis : {0, 1}) {
    r.task->m_goalLinVel = 0.1 * Rt.col(axis);
    ASSERT_EQ(r.cycle(), QZV_OK);
    // The task force is inertia times commanded acceleration, so multiplying by the inverse
    // inertia recovers the acceleration. Comparing forces directly would mix the axes through the
    // inertia's coupling terms.
    const Vec6 D = r.task->m_taskInertia.inverse() * r.task->m_taskForce;
    if (axis == 0) {
      EXPECT_LT(D.norm(), 1e-9) << D.transpose();  // the force axis gets no damping
    } else {
      // Damping gain 10 times a velocity error of 0.1 gives 1.0 along the task y axis, which is
      // still motion controlled.
      EXPECT_TRUE(D.head<3>().isApprox(1.0 * Rt.col(1), 1e-9)) << D.transpose();
    }
  }
}

TEST(HybridTask, AllForceAxesLeaveOnlyTheBiasCompensation) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_HYBRIDCTRL, "flange", 300.0, 30.0);
  p.forceKp = Eigen::VectorXd::Zero(6);
  p.forceKv = Eigen::VectorXd::Zero(6);
  // The joints must move here: at rest the bias term Jdot * qd is zero and the final comparison
  // would have nothing to show.
  Eigen::VectorXd qd(7);
  qd << 0.3, -0.2, 0.4, 0.1, -0.3, 0.2, 0.5;
  TaskRig<CTaskHybridCtrl> r(p, qd);
  // This error would call for an acceleration of 300 * 0.01 = 3 along x, which the full force
  // selection has to mask out.
  r.task->m_goalPos += Eigen::Vector3d(0.01, 0.0, 0.0);
  r.task->m_forceSelection = Vec6::Ones();
  r.task->m_forceFeedforwardRatio = 0.0;
  ASSERT_EQ(r.cycle(), QZV_OK);
  Eigen::VectorXd jdqd(6);
  ASSERT_EQ(r.rig.model->getJacDotQdot(r.task->m_linkId, r.task->m_curPos, jdqd), QZV_OK);
  EXPECT_TRUE(r.task->m_taskForce.isApprox(-r.task->m_taskInertia * jdqd, 1e-9));
}

TEST(HybridTask, ContactForceReachAndIntegralLimits) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_HYBRIDCTRL);
  p.forceKi = Eigen::VectorXd::Constant(6, 1000.0);
  p.maxIForce = Eigen::VectorXd::Constant(6, 0.5);
  TaskRig<CTaskHybridCtrl> r(p);
  // A unit vector spread over three axes, so that 3.0 * dir is about (1, 2, 2). Its norm is 3
  // though no component exceeds 2, which ties the contact test to the norm of the force.
  const Eigen::Vector3d dir = Eigen::Vector3d(1, 2, 2) / 3.0;
  r.rig.obv.jnt_wrench_b << 3.0 * dir, Eigen::Vector3d::Zero();  // exactly the threshold
  r.task->m_forceSelection = v6(0, 0, 1, 0, 0, 0);
  r.task->m_desiredWrench = v6(0, 0, 0.3, 0, 0, 0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  // The comparison is strict: a norm of 3 is not yet contact, while 3.01 further down is.
  EXPECT_FALSE(r.task->m_inContact);
  r.rig.obv.jnt_wrench_b.setZero();
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_TRUE(r.task->m_forceReached);  // an error of exactly the tolerance
  // Just above the tolerance of 0.3, so the reached flag must drop again.
  r.task->m_desiredWrench = v6(0, 0, 0.31, 0, 0, 0);
  // Ten cycles with gain 1000 are enough to drive the integral into its limit, where it is held at
  // 0.5.
  for (int k = 0; k < 10; ++k) ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_FALSE(r.task->m_forceReached);
  EXPECT_NEAR(r.task->m_integralWrench[2], 0.5, 1e-12);
  r.rig.obv.jnt_wrench_b << 3.01 * dir, Eigen::Vector3d::Zero();
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_TRUE(r.task->m_inContact);
}

TEST(HybridTask, ForceGainsOfWrongLengthAreZeroAndFrameChangesNeedAReset) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_HYBRIDCTRL);
  p.forceKp = Eigen::VectorXd::Constant(5, 1.0);
  TaskRig<CTaskHybridCtrl> r(p);
  // A gain vector of length 5 is neither padded nor copied in part: the six gains become zero. The
  // vectors are judged separately, so force_kv with its correct length keeps 2.0.
  EXPECT_EQ(r.task->m_forceKp, Eigen::VectorXd::Zero(6));
  EXPECT_EQ(r.task->m_forceKv, Eigen::VectorXd::Constant(6, 2.0));
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_TRUE(r.task->m_pluckerTaskToLink.r().isZero());
  // Assigning the frame alone has no effect once a cycle has run, because the cached transforms
  // stay in use while m_pluckerReady is true.
  r.task->m_taskFrame = QzvFrame(Eigen::Vector3d(0, 0, 0.05), Eigen::Matrix3d::Identity());
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_TRUE(r.task->m_pluckerTaskToLink.r().isZero());  // old transforms still in use
  // Clearing the flag makes the next cycle rebuild the transforms from the present m_taskFrame.
  r.task->m_pluckerReady = false;
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_TRUE(r.task->m_pluckerTaskToLink.r().isApprox(Eigen::Vector3d(0, 0, 0.05), 1e-12));
}

// ---- Cartesian admittance -------------------------------------------------------------

TEST(CartAdmitTask, DeadBandWithSaturation) {
  struct Case {
    int axis;
    double wrench, deadband, effective;
  };
  // The values fit clipping first and subtracting the dead band afterwards, with clip levels of 8
  // for forces and 4 for torques: 20 becomes 8 - 1 = 7, and 10 about x becomes 4 - 0.5 = 3.5. A
  // wrench equal to the band gives zero. In the last case the clipped 8 lies inside a band of 9,
  // so nothing is left, whereas subtracting first would leave 11.
  const Case cases[] = {{0, 20.0, 1.0, 7.0}, {1, 5.0, 1.0, 4.0}, {3, 10.0, 0.5, 3.5}, {2, 1.0, 1.0, 0.0},
                        {2, 0.9, 1.0, 0.0}, {0, 20.0, 9.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrench);
    // A new rig per case starts the admitted velocity at zero, so damping adds nothing to the
    // first step.
    TaskRig<CTaskCartAdmit> r(forceParams(QzvTaskType::TASK_CART_ADMIT));
    r.task->m_forceDeadband.setConstant(c.deadband);
    Vec6 w = Vec6::Zero();
    w[c.axis] = c.wrench;
    r.rig.obv.jnt_wrench_b = w;
    ASSERT_EQ(r.cycle(), QZV_OK);
    // One step is gain 0.5 times the effective wrench times the 1 ms cycle, for example 0.5 * 7 *
    // 0.001 = 0.0035.
    EXPECT_NEAR(r.task->m_admitVel[c.axis], 0.5 * c.effective * 0.001, 1e-12);
    EXPECT_NEAR(r.task->m_goalLinVel[0], r.task->m_admitVel[0], 1e-15);
  }
}

TEST(CartAdmitTask, BrakingIsFiveTimesStrongerAndReleaseRampsToRest) {
  Eigen::VectorXd qd;
  {
    // TaskRig needs the joint velocity when it is constructed, yet that velocity depends on the
    // Jacobian. A throwaway rig supplies the Jacobian first.
    InteractionRig probe;
    auto t = probe.make<CTaskCartAdmit>(forceParams(QzvTaskType::TASK_CART_ADMIT));
    ASSERT_EQ(t->computeTaskDynamics(probe.s, probe.obv, nullptr), QZV_OK);
    qd = test::jointVelFor(t->m_jacobian, v6(0.2, 0, 0, 0, 0, 0));
  }
  TaskRig<CTaskCartAdmit> r(forceParams(QzvTaskType::TASK_CART_ADMIT), qd);
  // Matches the arm's real velocity along x, so the admitted and the measured motion agree at the
  // start.
  r.task->m_admitVel[0] = 0.2;
  // Pushed against the motion: a = 5 (0.5 * -4 - 2 * 0.2).
  r.rig.obv.jnt_wrench_b = v6(-5, 0, 0, 0, 0, 0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  // The push of -5 less the dead band of 1 is -4, so a = 5 * (-2 - 0.4) = -12 and one cycle takes
  // the velocity from 0.2 to 0.188.
  EXPECT_NEAR(r.task->m_admitVel[0], 0.2 + 5.0 * (0.5 * -4.0 - 2.0 * 0.2) * 0.001, 1e-9);
  // Released while moving at 0.2 m/s: a linear ramp of 0.4 m/s^2 from the velocity at release.
  r.task->m_goalPos = r.task->m_curPos;
  // The braking cycle above changed the velocity, so it is put back before the release is timed.
  r.task->m_admitVel[0] = 0.2;
  r.rig.obv.jnt_wrench_b.setZero();
  for (int k = 0; k < 20; ++k) ASSERT_EQ(r.cycle(), QZV_OK);
  // Twenty cycles of 1 ms take off 0.4 * 0.020 = 0.008, leaving 0.192. An exponential decay would
  // not match this number.
  EXPECT_NEAR(r.task->m_admitVel[0], 0.2 - 0.4 * 0.020, 1e-9);
  EXPECT_NEAR(r.task->m_decelTime[0], 0.020, 1e-12);
}

TEST(CartAdmitTask, TubeBoundaryIsComparedInBaseAxes) {
  TaskRig<CTaskCartAdmit> r(forceParams(QzvTaskType::TASK_CART_ADMIT));
  // A tube lying along base x (its z axis), the control point on its end face 0.1 m off the axis.
  const Eigen::Matrix3d Rw = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()).toRotationMatrix();
  const Eigen::Vector3d p = r.rig.linkPose(*r.task).m_pos;
  // From the tube's centre the point lies 0.1 m along the axis, half the length of 0.2, and 0.1 m
  // sideways, well inside the radius of 0.3. The end face is therefore the only boundary it
  // touches.
  ASSERT_EQ(r.task->setWS(QzvFrame(p - Eigen::Vector3d(0.1, 0.1, 0), Rw), 0.0, 0.3, 0.2, 0.01), QZV_OK);
  // Equal pushes along base x and z. The tube's own z axis is base x, so a comparison made in tube
  // axes would stop the wrong one.
  r.rig.obv.jnt_wrench_b = v6(5, 0, 5, 0, 0, 0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_NEAR(r.task->m_admitVel[0], 0.0, 1e-15);  // outward through the end face: removed
  EXPECT_GT(r.task->m_admitVel[2], 0.0);            // along the face: kept
  r.task->reset();
  // The goal goes back to the current position, so the inward push starts without a tracking error
  // from the first cycle.
  r.task->m_goalPos = r.task->m_curPos;
  r.rig.obv.jnt_wrench_b = v6(-5, 0, 0, 0, 0, 0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_LT(r.task->m_admitVel[0], 0.0);  // inward: kept
  ControlLogCapture log;
  // An inner radius of 0.3 with an outer one of 0.2 leaves a negative wall width and is refused.
  EXPECT_EQ(r.task->setWS(QzvFrame(), 0.3, 0.2, 0.2, 0.01), QZV_FAULT);
  EXPECT_TRUE(log.contains("tube size should not smaller than zero!"));
}

TEST(CartAdmitTask, DefaultDeadbandAndTrackingGuard) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_CART_ADMIT);
  p.forceDeadband = Eigen::VectorXd::Constant(5, 3.0);
  TaskRig<CTaskCartAdmit> r(p);
  // A dead band of the wrong length is dropped as a whole, and the defaults of 1 for forces and
  // 0.5 for torques apply.
  EXPECT_EQ(r.task->m_forceDeadband, v6(1, 1, 1, 0.5, 0.5, 0.5));
  // A position error of 11 mm is already enough to make the cycle fail instead of driving the arm.
  r.task->m_goalPos += Eigen::Vector3d(0.011, 0, 0);
  ControlLogCapture log;
  EXPECT_EQ(r.cycle(), QZV_FAULT);
  EXPECT_TRUE(log.contains("position control reach max error."));
}

// ---- motion/force admittance -------------------------------------------------------------

TEST(MotionForceAdmitTask, GoalForceOfSelectedAxesAndInactiveState) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT);
  TaskRig<CTaskMotionForceAdmit> r(p);
  r.task->m_admitAxes = Eigen::Vector3i(0, 0, 1);
  r.task->setGoalWrench(v6(5, 5, 10, 1, 1, 1), true);
  // Forces on unselected axes are dropped when the goal is set, so the 5 N along x and y never
  // reach m_goalForce.
  EXPECT_EQ(r.task->m_goalForce, Eigen::Vector3d(0, 0, 10));
  const Eigen::Vector3d goal = r.task->m_goalPos;
  r.rig.obv.jnt_wrench_b = v6(0, 0, 4, 0, 0, 0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_EQ(r.task->m_goalPos, goal);  // inactive: the goal is untouched
  // The error is measured minus goal, here -6, and it is updated even while the admittance is
  // inactive.
  EXPECT_NEAR(r.task->m_wrenchError[2], 4.0 - 10.0, 1e-12);
  QzvFrame target = r.rig.linkPose(*r.task);
  target.m_pos.z() += 0.01;
  // While inactive the 0.01 m offset along z counts as a miss. Once active, z is governed by force
  // and no longer decides whether the pose is reached.
  EXPECT_FALSE(r.task->reachedHybridPose(target));
  r.task->m_admitActive = true;
  EXPECT_TRUE(r.task->reachedHybridPose(target));
}

TEST(MotionForceAdmitTask, ConstantForceErrorSettlesAtTheDampedVelocity) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT);
  p.forceKv = Eigen::VectorXd::Constant(6, 20.0);
  p.forceKi = Eigen::VectorXd::Constant(6, 0.001);
  p.maxIForce = Eigen::VectorXd::Constant(6, 0.05);
  TaskRig<CTaskMotionForceAdmit> r(p);
  r.task->m_admitAxes = Eigen::Vector3i(0, 0, 1);
  r.task->setGoalWrench(v6(0, 0, 10, 0, 0, 0), true);
  r.task->m_admitActive = true;
  const Eigen::Vector3d nominal = r.task->m_goalPos;
  for (int k = 1; k <= 600; ++k) {
    // An active task writes its admitted motion into the goal fields, as the m_goalLinVel check
    // below shows. Without this restore, each cycle would start from a goal the previous one had
    // already altered.
    r.task->m_goalPos = nominal;  // the owner sets the nominal goal every cycle
    r.task->m_goalLinVel.setZero();
    r.task->m_goalLinAcc.setZero();
    ASSERT_EQ(r.cycle(), QZV_OK);
    if (k == 3) {
      // The integral grows by 0.001 * -10 = -0.01 per cycle, with no factor for the cycle time. It
      // meets its limit of -0.05 after five cycles.
      EXPECT_NEAR(r.task->m_forceErrorIntegral[2], -0.01 * 3, 1e-12);
    }
  }
  EXPECT_NEAR(r.task->m_forceErrorIntegral[2], -0.05, 1e-12);
  // (force_kp e + I) / force_kv with e = -10.
  EXPECT_NEAR(r.task->m_admitVelocity[2], (0.5 * -10.0 - 0.05) / 20.0, 1e-4);
  EXPECT_NEAR(r.task->m_goalLinVel.z(), r.task->m_admitVelocity[2], 1e-12);
  EXPECT_NEAR(r.task->m_ffForce[2], -10.0, 1e-12);
  EXPECT_EQ(r.task->m_admitVelocity[0], 0.0);
}

// ---- joint admittance -----------------------------------------------------------------

namespace {
QzvTaskParams jointParams() {
  QzvTaskParams p = test::taskParams("JointAdmit", QzvTaskType::TASK_JNTADMIT, 7, 1, 100.0, 20.0);
  p.forceKp = Eigen::VectorXd::Constant(7, 0.5);
  p.forceKv = Eigen::VectorXd::Constant(7, 2.0);
  return p;
}

// Starts with the goal on the present joint position and limits far above what the tests reach, so
// no limit acts unless a test lowers it.
struct JointRig {
  explicit JointRig(const Eigen::VectorXd& q = test::armPose(), const Eigen::VectorXd& qd = Eigen::VectorXd::Zero(7)) {
    rig.setState(q, qd);
    task = rig.make<CTaskJntAdmit>(jointParams());
    task->m_goalJntPos = q;
    task->m_maxJntVel = Eigen::VectorXd::Constant(7, 10.0);
    task->m_maxCartLinVel = 10.0;
    task->m_maxCartAngVel = 10.0;
  }
  // The torque stays in the observer record until the next call overwrites it.
  QzvSt cycle(const Eigen::VectorXd& tau) {
    rig.obv.tau_ext = tau;
    return rig.cycle(*task);
  }
  static Eigen::VectorXd unit(int j, double v) {
    Eigen::VectorXd t = Eigen::VectorXd::Zero(7);
    t[j] = v;
    return t;
  }
  InteractionRig rig;
  std::unique_ptr<CTaskJntAdmit> task;
};
}  // namespace

TEST(JointAdmitTask, DeadBandWithSaturationDrivesTheGoalVelocity) {
  struct Case {
    double tau, effective;
  };
  // The values fit a clip at 10 followed by the default dead band of 2: 15 gives 10 - 2 = 8, and
  // -5 gives -3, so the sign is kept.
  for (const Case& c : {Case{15.0, 8.0}, Case{5.0, 3.0}, Case{-5.0, -3.0}, Case{1.5, 0.0}}) {
    SCOPED_TRACE(c.tau);
    JointRig r;
    ASSERT_EQ(r.cycle(JointRig::unit(2, c.tau)), QZV_OK);
    EXPECT_NEAR(r.task->m_goalJntVel[2], 0.5 * c.effective * 0.001, 1e-12);
    EXPECT_EQ(r.task->m_goalJntVel[1], 0.0);
  }
  // No limits set: nothing moves whatever the torque.
  JointRig r;
  // The other two limits stay at 10: a single limit of zero is enough to hold the joints still.
  r.task->m_maxCartAngVel = 0.0;
  ASSERT_EQ(r.cycle(JointRig::unit(2, 15.0)), QZV_OK);
  EXPECT_EQ(r.task->m_goalJntVel, Eigen::VectorXd::Zero(7));
}

TEST(JointAdmitTask, ReleaseRampsDownAndLimitsHold) {
  Eigen::VectorXd qd = Eigen::VectorXd::Zero(7);
  qd[3] = 0.2;
  JointRig r(test::armPose(), qd);
  r.task->m_goalJntVel[3] = 0.2;
  for (int k = 0; k < 10; ++k) ASSERT_EQ(r.cycle(Eigen::VectorXd::Zero(7)), QZV_OK);
  // Ten cycles at 0.8 rad/s^2 take off 0.008, so the goal velocity is 0.192.
  EXPECT_NEAR(r.task->m_goalJntVel[3], 0.2 - 0.8 * 0.010, 1e-9);

  // 2.9 deg below the upper limit: a positive goal velocity is cancelled, a negative one passes.
  Eigen::VectorXd q = test::armPose();
  q[0] = 2.8 - 2.9 * M_PI / 180.0;
  // A new rig for each sign, so the second push does not inherit velocity from the first.
  for (double tau : {5.0, -5.0}) {
    JointRig lim(q);
    ASSERT_EQ(lim.cycle(JointRig::unit(0, tau)), QZV_OK);
    if (tau > 0) {
      EXPECT_EQ(lim.task->m_goalJntVel[0], 0.0);
    } else {
      EXPECT_LT(lim.task->m_goalJntVel[0], 0.0);
    }
  }
}

TEST(JointAdmitTask, CartesianExcessScalesAllJointsAlike) {
  JointRig r;
  Eigen::VectorXd tau(7);
  // Signs are mixed so that the scaling is checked on joints moving both ways.
  tau << 12, -12, 12, 12, -12, 12, 12;
  ASSERT_EQ(r.cycle(tau), QZV_OK);
  const Eigen::VectorXd free = r.task->m_goalJntVel;
  // The speed of the tool point that the unlimited joint velocities would produce. Half of it
  // becomes the limit for the second rig.
  const double v = (r.rig.model->m_tcpJacobian.topRows(3) * free).norm();
  // The first rig already carries a goal velocity, so the limited run needs one that starts at
  // rest.
  JointRig s;
  s.task->m_maxCartLinVel = v / 2.0;
  ASSERT_EQ(s.cycle(tau), QZV_OK);
  // The tool speed is linear in the joint velocities, so halving them all meets the limit and
  // keeps the direction of motion.
  EXPECT_TRUE(s.task->m_goalJntVel.isApprox(free / 2.0, 1e-9));
}

TEST(JointAdmitTask, DefaultDeadbandAndTrackingGuard) {
  InteractionRig rig;
  QzvTaskParams p = jointParams();
  p.forceDeadband = Eigen::VectorXd::Constant(3, 1.0);
  auto t = rig.make<CTaskJntAdmit>(p);
  EXPECT_EQ(t->m_jntTrqDeadband, Eigen::VectorXd::Constant(7, 2.0));
  t->m_goalJntPos = rig.s.joint_positions;
  // Only joint 0 is displaced, by 0.06 rad, which shows that one joint out of tolerance stops the
  // whole task.
  t->m_goalJntPos[0] += 0.06;
  ControlLogCapture log;
  EXPECT_EQ(rig.cycle(*t), QZV_FAULT);
  EXPECT_TRUE(log.contains("Joint position control reach max error."));
}

TEST(JointAdmitTask, OutsideTheTubeOnlyJointsPushingOutwardAreStopped) {
  JointRig r;
  const Eigen::Vector3d p = r.rig.model->m_flangePose.m_pos;
  // A tube along base z whose outer wall lies 0.2 m short of the flange: outward is base +x.
  ASSERT_EQ(r.task->setWS(QzvFrame(p - Eigen::Vector3d(0.5, 0, 0), Eigen::Matrix3d::Identity()), 0.0, 0.3, 5.0), QZV_OK);
  int flange = -1;
  ASSERT_EQ(r.rig.model->getLinkId("flange", &flange), QZV_OK);
  Eigen::MatrixXd J;
  // Row 0 of J gives the flange velocity along base x per unit of joint velocity. The flange is
  // outside in that direction, so its sign tells which joints push outward.
  ASSERT_EQ(r.rig.model->getJacobian(flange, p, J), QZV_OK);
  // The same positive torque on every joint makes them all want to turn the positive way, so the
  // sign of J(0, j) alone decides the outcome.
  ASSERT_EQ(r.cycle(Eigen::VectorXd::Constant(7, 5.0)), QZV_OK);
  int stopped = 0;
  for (int j = 0; j < 7; ++j) {
    SCOPED_TRACE(j);
    if (J(0, j) > 0.0) {
      EXPECT_EQ(r.task->m_goalJntVel[j], 0.0);
      ++stopped;
    } else {
      // The remaining joints move as if there were no tube: (5 - 2) * 0.5 * 0.001 = 0.0015.
      EXPECT_NEAR(r.task->m_goalJntVel[j], 0.5 * 3.0 * 0.001, 1e-12);
    }
  }
  // Both groups must occur, otherwise one of the two branches above would never have been checked.
  EXPECT_GT(stopped, 0);
  EXPECT_LT(stopped, 7);
}
