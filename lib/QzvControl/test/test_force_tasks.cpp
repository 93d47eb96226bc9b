// Cartesian force task base, unified motion/force and unified impedance tasks.
#include <gtest/gtest.h>

#include <cmath>

#include "CTaskCartForce.h"
#include "CTaskILCUnifiedImpedanceMotionForce.h"
#include "CTaskUnifiedImpedanceMotionForce.h"
#include "CTaskUnifiedMotionForce.h"
#include "ControlLogCapture.h"
#include "InteractionTestRig.h"
#include "TaskAtRestRig.h"

using namespace qzv;
using namespace qzv::test;

namespace {

using Vector6i = CTaskUnifiedMotionForce::Vector6i;

Vector6i axes(int x, int y, int z, int rx, int ry, int rz) {
  Vector6i a;
  a << x, y, z, rx, ry, rz;
  return a;
}

Vec6 rot6(const Eigen::Matrix3d& R, const Vec6& w) {
  Vec6 o;
  o << R * w.head<3>(), R * w.tail<3>();
  return o;
}

/// A unified-family task at rest with its goal on the current pose.
template <class T>
struct ForceRig : TaskAtRest<T> {
  using TaskAtRest<T>::TaskAtRest;
  /// External wrench given in base axes at the control point (the joint-torque estimate).
  void push(const Vec6& wBase) { this->rig.obv.jnt_wrench_b = wBase; }
};

}  // namespace

// ---- force task base ------------------------------------------------------------

TEST(ForceTaskBase, WithoutSensorTheEstimateIsRotatedIntoTheControlFrame) {
  InteractionRig rig;
  auto t = rig.make<CTaskCartForce>(forceParams(QzvTaskType::TASK_CART_FORCE));
  EXPECT_FALSE(t->m_hasForceSensor);
  t->m_curRot = rig.linkPose(*t).m_rot;
  rig.obv.jnt_wrench_b = v6(3, -2, 5, 0.4, 0.1, -0.3);
  rig.obv.ext_wrench_a = v6(100, 100, 100, 100, 100, 100);  // not read without a sensor
  Vec6 w = Vec6::Zero();
  ASSERT_EQ(t->computeExternalWrench(rig.obv, &w), QZV_OK);
  EXPECT_TRUE(rot6(t->m_curRot, w).isApprox(rig.obv.jnt_wrench_b, 1e-12));
  ControlLogCapture log;
  EXPECT_EQ(t->computeExternalWrench(rig.obv, nullptr), QZV_FAULT);
  EXPECT_EQ(t->computeJointTorque(rig.s, rig.obv, nullptr), QZV_FAULT);
  EXPECT_TRUE(log.contains("CTaskCartForce is currently only used to define some common functions for force control."));
}

TEST(ForceTaskBase, SensorWrenchIsCarriedFromTheFlangeToTheTcp) {
  struct Case {
    bool tool;
    Vec6 sensor, expected;
  };
  // TCP 0.1 m along the flange z axis: a z force has no moment at the TCP, an x
  // force of F has the moment -0.1 F about y.
  const Case cases[] = {
      {false, v6(2, -3, 4, 0.5, 0.1, -0.2), v6(2, -3, 4, 0.5, 0.1, -0.2)},
      {true, v6(0, 0, 10, 0, 0, 0), v6(0, 0, 10, 0, 0, 0)},
      {true, v6(10, 0, 0, 0, 0, 0), v6(10, 0, 0, 0, -1.0, 0)},
  };
  for (const Case& c : cases) {
    RigOptions o;
    o.forceSensor = true;
    o.tool = c.tool;
    InteractionRig rig(o);
    auto t = rig.make<CTaskCartForce>(forceParams(QzvTaskType::TASK_CART_FORCE, "tcp"));
    ASSERT_TRUE(t->m_hasForceSensor);
    rig.obv.ext_wrench_a = c.sensor;
    Vec6 w = Vec6::Constant(7.0);
    {
      ControlLogCapture log;
      EXPECT_EQ(t->computeExternalWrench(rig.obv, &w), QZV_FAULT);
      EXPECT_TRUE(log.contains("6D force sensor has not been calibrated yet"));
      EXPECT_EQ(w, Vec6::Constant(7.0));
    }
    rig.obv.force_sensor_state = QzvForceSensorState::Calibrated;
    ASSERT_EQ(t->computeExternalWrench(rig.obv, &w), QZV_OK);
    EXPECT_TRUE(w.isApprox(c.expected, 1e-12)) << w.transpose();
  }
}

TEST(ForceTaskBase, SensorNeedsTheControlPointOnTheTcpLink) {
  RigOptions o;
  o.forceSensor = true;
  InteractionRig rig(o);
  CTaskCartForce t;
  const QzvTaskParams p = forceParams(QzvTaskType::TASK_CART_FORCE, "flange");
  ControlLogCapture log;
  EXPECT_EQ(t.init(&p, rig.model.get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("control point is not at tcp link"));
}

// ---- unified motion/force task -----------------------------------------------------

TEST(UnifiedTask, ForceRatioRampsInOverOneHundredCyclesOfContact) {
  ForceRig<CTaskUnifiedMotionForce> r;
  ASSERT_EQ(r.task->setForceConstraintAxis(axes(1, 0, 0, 0, 0, 0)), QZV_OK);
  // 1 N is no contact: the ratio stays 0 and every axis is motion controlled.
  // (A hair below 1 N: the wrench goes to world axes and back, and the
  // round trip's last bit must not decide.)
  r.push(Vec6::Zero());
  r.task->m_curRot = r.rig.linkPose(*r.task).m_rot;
  r.push(rot6(r.task->m_curRot, v6(1.0 - 1e-12, 0, 0, 0, 0, 0)));
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_FALSE(r.task->m_inContact);
  EXPECT_EQ(r.task->m_forceRatio, 0.0);
  EXPECT_TRUE(r.task->m_globalMotionSel.isApprox(Eigen::Matrix<double, 6, 6>::Identity(), 1e-12));

  r.push(rot6(r.task->m_curRot, v6(1.5, 0, 0, 0, 0, 0)));
  ControlLogCapture log;
  for (int k = 1; k <= 100; ++k) {
    ASSERT_EQ(r.cycle(), QZV_OK);
    ASSERT_TRUE(r.task->m_inContact);
    if (k < 100) {
      ASSERT_LT(r.task->m_forceRatio, 1.0) << k;
    }
  }
  EXPECT_EQ(r.task->m_forceRatio, 1.0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_TRUE(log.contains("Reached full force control state"));
  // The force axis is the control frame's x axis, in base axes.
  const Eigen::Vector3d x = r.task->m_curRot.col(0);
  EXPECT_TRUE((r.task->m_globalForceSel.topLeftCorner<3, 3>() * x).isApprox(x, 1e-12));
  EXPECT_LT((r.task->m_globalMotionSel.topLeftCorner<3, 3>() * x).norm(), 1e-12);
  // Leaving contact drops the ratio to 0 at once.
  r.push(Vec6::Zero());
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_EQ(r.task->m_forceRatio, 0.0);
}

TEST(UnifiedTask, PathFrameTurnsTheForceAxes) {
  ForceRig<CTaskUnifiedMotionForce> r;
  r.task->m_enableForceRamp = false;
  r.task->m_pathFrame = QzvFrame(Eigen::Vector3d::Zero(), Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix());
  ASSERT_EQ(r.task->setForceConstraintAxis(axes(1, 0, 0, 0, 0, 0)), QZV_OK);
  EXPECT_EQ(r.task->m_forceRatio, 1.0);  // ramp disabled: full force control at once
  ASSERT_EQ(r.cycle(), QZV_OK);
  const Eigen::Matrix3d Rl = r.rig.linkPose(*r.task).m_rot;
  // Path x is the link's y axis.
  const Eigen::Vector3d y = Rl.col(1);
  EXPECT_TRUE((r.task->m_globalForceSel.topLeftCorner<3, 3>() * y).isApprox(y, 1e-12));
  EXPECT_LT((r.task->m_globalForceSel.topLeftCorner<3, 3>() * Rl.col(0)).norm(), 1e-12);
}

TEST(UnifiedTask, ForceAxisIgnoresPositionErrorAndFollowsTheGoalWrench) {
  ForceRig<CTaskUnifiedMotionForce> r;
  r.task->m_enableForceRamp = false;
  ASSERT_EQ(r.task->setForceConstraintAxis(axes(0, 0, 1, 0, 0, 0)), QZV_OK);
  r.task->setGoalWrench(v6(0, 0, -10, 0, 0, 0), true);
  ASSERT_EQ(r.cycle(), QZV_OK);
  const Eigen::Vector3d z = r.task->m_curRot.col(2);
  const Vec6 F0 = r.task->m_taskForce;
  // A goal displaced along the force axis changes nothing.
  r.task->m_goalPos += 0.005 * z;
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_LT((r.task->m_taskForce - F0).norm(), 1e-9);
  // Displaced across it, the motion law acts.
  r.task->m_goalPos += 0.005 * r.task->m_curRot.col(0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_GT((r.task->m_taskForce - F0).norm(), 1e-3);
  // At rest without contact the task acceleration along z is force_kp * (0 - (-10)) = 5 m/s^2 in path axes.
  r.task->m_goalPos -= 0.005 * r.task->m_curRot.col(0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  const Eigen::MatrixXd lambda = r.task->m_taskInertia;
  Vec6 a = Vec6::Zero();
  a.head<3>() = 5.0 * z;
  Vec6 g = Vec6::Zero();
  g.head<3>() = -10.0 * z;
  EXPECT_TRUE(r.task->m_taskForce.isApprox(lambda * a - g, 1e-9));
}

TEST(UnifiedTask, IntegralIsLimitedAndForceIntegralRunsOnlyInContact) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_UNIFIED);
  p.forceKi = Eigen::VectorXd::Constant(6, 0.2);
  p.maxIForce = Eigen::VectorXd::Constant(6, 0.3);
  ForceRig<CTaskUnifiedMotionForce> r(p);
  r.task->m_enableForceRamp = false;
  ASSERT_EQ(r.task->setForceConstraintAxis(axes(0, 0, 1, 0, 0, 0)), QZV_OK);
  r.task->setGoalWrench(v6(0, 0, -5, 0, 0, 0), true);
  // A force error without contact: nothing accumulates.
  for (int k = 0; k < 50; ++k) ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_EQ(r.task->m_integralForce, Vec6::Zero());
  // In contact (2 N measured against -5 N wanted) it grows up to the limit and stays there.
  r.push(rot6(r.task->m_curRot, v6(0, 0, 2, 0, 0, 0)));
  for (int k = 0; k < 200; ++k) {
    ASSERT_EQ(r.cycle(), QZV_OK);
    ASSERT_LE(r.task->m_integralForce.cwiseAbs().maxCoeff(), 0.3 + 1e-12);
  }
  EXPECT_NEAR(r.task->m_integralForce.cwiseAbs().maxCoeff(), 0.3, 1e-12);
  // The motion integral (a goal 1 cm off on a motion axis) is limited alike.
  r.task->resetIntegralForce();
  r.push(Vec6::Zero());
  r.task->m_taskParams.ki = Eigen::VectorXd::Constant(6, 50.0);
  r.task->m_goalPos += 0.01 * r.task->m_curRot.col(0);
  for (int k = 0; k < 200; ++k) {
    ASSERT_EQ(r.cycle(), QZV_OK);
    ASSERT_LE(r.task->m_integralForce.cwiseAbs().maxCoeff(), 0.3 + 1e-12);
  }
  EXPECT_NEAR(r.task->m_integralForce.cwiseAbs().maxCoeff(), 0.3, 1e-12);
  // No integral input unless the hardware runs.
  r.task->resetIntegralForce();
  r.rig.s.hw_status = QzvRobotHWStatus::Stopped;
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_EQ(r.task->m_integralForce, Vec6::Zero());
}

TEST(UnifiedTask, ReachedHybridPoseMasksOnlyAxesMarkedOne) {
  ForceRig<CTaskUnifiedMotionForce> r;
  ASSERT_EQ(r.cycle(), QZV_OK);
  QzvFrame target = r.rig.linkPose(*r.task);
  target.m_pos += 0.01 * r.task->m_curRot.col(2);
  for (int mark : {0, 1, 2}) {
    ASSERT_EQ(r.task->setForceConstraintAxis(axes(0, 0, mark, 0, 0, 0)), QZV_OK);
    EXPECT_EQ(r.task->reachedHybridPose(target), mark == 1) << mark;
  }
  EXPECT_TRUE(r.task->reachedHybridPose(r.rig.linkPose(*r.task)));
}

TEST(UnifiedTask, ZeroDesiredVelocityAndZeroDampingGiveFiniteTorque) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_UNIFIED);
  p.kv = Eigen::VectorXd::Zero(6);
  ForceRig<CTaskUnifiedMotionForce> r(p);
  r.task->m_goalPos += Eigen::Vector3d(0.01, 0, 0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_TRUE(r.task->m_jntTorque.allFinite());
}

TEST(UnifiedTask, InitRefusesShortGainVectors) {
  InteractionRig rig;
  CTaskUnifiedMotionForce t;
  QzvTaskParams p = forceParams(QzvTaskType::TASK_UNIFIED);
  p.forceKv = Eigen::VectorXd::Zero(3);
  ControlLogCapture log;
  EXPECT_EQ(t.init(&p, rig.model.get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("needs six \"force_kv\" values"));
}

// ---- unified impedance task -------------------------------------------------------

TEST(UnifiedImpedanceTask, DampingIsTwiceRatioTimesRootStiffnessForUnitInertia) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_UNIFIED_IMPEDANCEMOTION, "flange", 100.0, 0.7);
  ForceRig<CTaskUnifiedImpedanceMotionForce> r(p);
  ASSERT_EQ(r.cycle(), QZV_OK);
  r.task->m_taskInertia = Eigen::MatrixXd::Identity(6, 6);
  r.task->m_taskInertiaInv = Eigen::MatrixXd::Identity(6, 6);
  r.task->m_globalMotionSel.setIdentity();
  const Vec6 ev = v6(0.1, -0.2, 0.3, 0.05, -0.1, 0.2);
  r.task->m_goalLinVel = r.task->m_curLinVel + ev.head<3>();
  r.task->m_goalAngVel = r.task->m_curAngVel + ev.tail<3>();
  Vec6 F, Fi;
  ASSERT_EQ(r.task->computeMotionControlForce(F, Fi), QZV_OK);
  EXPECT_TRUE(F.isApprox(14.0 * ev, 1e-9)) << F.transpose();  // D = diag(2 * 0.7 * sqrt(100))
}

TEST(UnifiedImpedanceTask, StaticMotionForceIsTheSpringAndForceAxesGetNone) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_UNIFIED_IMPEDANCEMOTION, "flange", 300.0, 0.7);
  ForceRig<CTaskUnifiedImpedanceMotionForce> r(p);
  ASSERT_EQ(r.cycle(), QZV_OK);
  const Eigen::Matrix3d R = r.task->m_curRot;
  r.task->m_goalPos += R * Eigen::Vector3d(0.004, -0.002, 0.003);
  ASSERT_EQ(r.cycle(), QZV_OK);
  Vec6 F, Fi;
  ASSERT_EQ(r.task->computeMotionControlForce(F, Fi), QZV_OK);
  EXPECT_TRUE(F.isApprox(300.0 * Vec6(r.task->m_poseError), 1e-8));
  // Full force control on path z: no stiffness along it.
  r.task->m_enableForceRamp = false;
  ASSERT_EQ(r.task->setForceConstraintAxis(axes(0, 0, 1, 0, 0, 0)), QZV_OK);
  ASSERT_EQ(r.cycle(), QZV_OK);
  ASSERT_EQ(r.task->computeMotionControlForce(F, Fi), QZV_OK);
  const Vec6 a = r.task->m_taskInertiaInv * F;  // the commanded acceleration
  EXPECT_LT(std::abs(R.col(2).dot(a.head<3>())), 1e-9);
  EXPECT_GT(std::abs(R.col(0).dot(a.head<3>())), 1e-3);
}

TEST(UnifiedImpedanceTask, IntegralSumsAreLimitedAndTheForceSumRunsOnlyInContact) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_UNIFIED_IMPEDANCEMOTION, "flange", 100.0, 0.7);
  p.ki = Eigen::VectorXd::Constant(6, 5.0);
  p.forceKi = Eigen::VectorXd::Constant(6, 0.5);
  p.maxIForce = Eigen::VectorXd::Constant(6, 2.0);
  ForceRig<CTaskUnifiedImpedanceMotionForce> r(p);
  r.task->m_enableForceRamp = false;
  ASSERT_EQ(r.task->setForceConstraintAxis(axes(0, 0, 1, 0, 0, 0)), QZV_OK);
  r.task->setGoalWrench(v6(0, 0, -5, 0, 0, 0), true);
  r.task->m_goalPos += 0.01 * r.rig.linkPose(*r.task).m_rot.col(0);
  for (int k = 0; k < 300; ++k) ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_EQ(r.task->m_forceIntegral, Vec6::Zero());  // out of contact
  EXPECT_NEAR(r.task->m_motionIntegral.cwiseAbs().maxCoeff(), 2.0, 1e-12);
  r.push(rot6(r.task->m_curRot, v6(0, 0, 2, 0, 0, 0)));
  for (int k = 0; k < 300; ++k) ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_NEAR(r.task->m_forceIntegral.cwiseAbs().maxCoeff(), 2.0, 1e-12);
  EXPECT_LE(r.task->m_integralForce.cwiseAbs().maxCoeff(), 2.0 + 1e-12);
  // A goal-wrench reset leaves the sums; resetIntegralForce clears them.
  r.task->setGoalWrench(v6(0, 0, -5, 0, 0, 0), true);
  EXPECT_NE(r.task->m_forceIntegral, Vec6::Zero());
  r.task->resetIntegralForce();
  EXPECT_EQ(r.task->m_forceIntegral, Vec6::Zero());
  EXPECT_EQ(r.task->m_motionIntegral, Vec6::Zero());
}

TEST(UnifiedImpedanceTask, PartialClosedLoopModeSplitsMotionFromForce) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_UNIFIED_IMPEDANCEMOTION, "flange", 200.0, 0.7);
  ForceRig<CTaskUnifiedImpedanceMotionForce> r(p);
  r.task->m_goalPos += Eigen::Vector3d(0.003, 0.002, -0.001);
  r.push(v6(0.5, 0, 0, 0, 0, 0));
  ASSERT_EQ(r.cycle(), QZV_OK);
  const Eigen::VectorXd whole = r.task->m_jntTorque;
  EXPECT_EQ(r.task->m_pclJntTorque, Eigen::VectorXd::Zero(7));
  ASSERT_EQ(r.task->enablePartialClosedLoopTrqMode(true), QZV_OK);
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_TRUE((r.task->m_jntTorque + r.task->m_pclJntTorque).isApprox(whole, 1e-9));
  EXPECT_GT(r.task->m_pclJntTorque.norm(), 1e-3);
}

TEST(UnifiedImpedanceTask, LearnedFeedforwardActsOnForceAxesOnly) {
  QzvTaskParams p = forceParams(QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE, "flange", 100.0, 0.7);
  ForceRig<CTaskILCUnifiedImpedanceMotionForce> r(p);
  r.task->m_enableForceRamp = false;
  ASSERT_EQ(r.task->setForceConstraintAxis(axes(0, 0, 1, 0, 0, 0)), QZV_OK);
  r.task->setGoalWrench(v6(0, 0, -4, 0, 0, 0), true);
  r.push(rot6(r.task->m_curRot, v6(0, 0, -1, 0, 0, 0)));
  ASSERT_EQ(r.cycle(), QZV_OK);
  const Vec6 F0 = r.task->m_taskForce;
  EXPECT_TRUE(r.task->m_ilcError.isApprox(v6(0, 0, 3, 0, 0, 0), 1e-9)) << r.task->m_ilcError.transpose();
  // Feed-forward on a motion axis changes nothing; on the force axis it adds Lambda S_f B(R) ff.
  r.task->m_ilcFeedforward = v6(2, 0, 0, 0, 0, 0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  EXPECT_LT((r.task->m_taskForce - F0).norm(), 1e-9);
  r.task->m_ilcFeedforward = v6(0, 0, 2, 0, 0, 0);
  ASSERT_EQ(r.cycle(), QZV_OK);
  const Eigen::Vector3d z = r.task->m_curRot.col(2);
  Vec6 a = Vec6::Zero();
  a.head<3>() = 2.0 * z;
  EXPECT_TRUE((r.task->m_taskForce - F0).isApprox(r.task->m_taskInertia * a, 1e-9));
  EXPECT_TRUE(r.task->m_ilcFeedforward.head<3>().isApprox(2.0 * z, 1e-12));  // left in base axes
}
