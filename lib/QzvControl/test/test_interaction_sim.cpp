// The interaction tasks inside the controller: the factory builds each class by
// its configured type, every type's steady-state cycle allocates nothing, and on
// the simulated seven-joint arm (the rigid-body engine's forward dynamics at
// 1 ms) an admittance task under a constant wrench settles at the velocity its
// damping predicts and a floating task pushed by a wrench comes to rest once
// the wrench is gone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "CMultiTaskController.h"
#include "CTaskCOPAdmit.h"
#include "CTaskCartAdmit.h"
#include "CTaskCartFloating.h"
#include "CTaskHybridCtrl.h"
#include "CTaskILCUnifiedImpedanceMotionForce.h"
#include "CTaskILCUnifiedMotionForce.h"
#include "CTaskJntAdmit.h"
#include "CTaskJntFloating.h"
#include "CTaskMotionForceAdmit.h"
#include "CTaskPosOriImpedanceFloating.h"
#include "CTaskPosture.h"
#include "CTaskUnifiedImpedanceMotionForce.h"
#include "CTaskVariableMotionStiffnessGainCap.h"
#include "ControllerSimRig.h"
#include "CtrlTestArm.h"
#include "InteractionTestRig.h"
#include "QzvAllocCounter.h"

namespace qzv {
namespace {

using test::v6;
using test::Vec6;

/// Controller plus a simulated arm: a model of the other engine stepped by the
/// command and by the joint torques of an external wrench at the flange.
struct SimArm : ctrltest::ControllerSim {
  Vec6 wrench = Vec6::Zero();  // external wrench at the flange, base axes
  double viscousFriction = 0.0;  // viscous joint friction of the simulated joints, N m s/rad
  int flangeId = -1;
  Eigen::MatrixXd J;

  explicit SimArm(double scale = 1.0, const Eigen::VectorXd& q0 = ctrltest::q0(), double coulomb = 0.5) {
    data = ctrltest::arm("rbdl", QzvRobotType::RirIveZev);
    data.robot_name = "ZK7A";
    if (scale != 1.0) test::scaleArm(data, scale);
    for (std::size_t i = 1; i < data.links.size(); ++i) {
      data.links[i].coulombFriction = coulomb;
      data.links[i].jointMaxTorque = 1e5;
      data.links[i].jointMaxTorqueDiff = 1e5;
    }
    start(q0);
    EXPECT_EQ(plant->getLinkId("flange", &flangeId), QZV_OK);
    EXPECT_EQ(plant->updateJointSpaceDynamics(q0, Eigen::VectorXd::Zero(7)), QZV_OK);
  }
  /// Pose of a link of the controller's model at the current joint state.
  QzvFrame pose(int linkId) {
    QzvFrame T;
    EXPECT_EQ(ctl.m_dynamics->updateKinematicsOnly(io.sensor.joint_positions), QZV_OK);
    EXPECT_EQ(ctl.m_dynamics->getTransformationMatrix(linkId, T), QZV_OK);
    return T;
  }
  /// Flange twist of the plant, base axes.
  Vec6 flangeTwist() {
    QzvFrame T;
    EXPECT_EQ(plant->getTransformationMatrix(flangeId, T), QZV_OK);
    EXPECT_EQ(plant->getJacobian(flangeId, T.m_pos, J), QZV_OK);
    return J * io.sensor.joint_velocities;
  }
  QzvSt cycle() {
    // What the observers would report of the wrench: the estimate in base axes and the joint torques.
    QzvFrame T;
    QzvSt st = plant->getTransformationMatrix(flangeId, T);
    if (st != QZV_OK) return st;
    if ((st = plant->getJacobian(flangeId, T.m_pos, J)) != QZV_OK) return st;
    // The joints' own friction acts on the arm and shows in the joint-torque estimate.
    const Eigen::VectorXd tauExt = J.transpose() * wrench - viscousFriction * io.sensor.joint_velocities;
    obv.jnt_wrench_b = wrench;
    obv.tau_ext_sum = tauExt;
    obv.tau_ext = tauExt;
    if ((st = runController()) != QZV_OK) return st;
    io.actuator.joint_torque_cmd = act.joint_torque_cmd + tauExt;
    if ((st = plant->stepSimulation(0.001f, io)) != QZV_OK) return st;
    return plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities);
  }
};

QzvTaskParams interactionParams(const std::string& name, QzvTaskType type, int dof, unsigned priority) {
  QzvTaskParams p = test::taskParams(name, type, dof, priority, 400.0, 40.0, 0.0, 0.0, "flange");
  p.forceKp = Eigen::VectorXd::Constant(dof, 0.1);
  p.forceKv = Eigen::VectorXd::Constant(dof, 4.0);
  p.forceKi = Eigen::VectorXd::Zero(dof);
  p.copKp = Eigen::VectorXd::Constant(dof, 1.0);
  p.copKv = Eigen::VectorXd::Constant(dof, 0.1);
  p.copKi = Eigen::VectorXd::Zero(dof);
  p.forceDeadband = Eigen::VectorXd::Constant(dof, 1.0);
  p.maxIForce = Eigen::VectorXd::Constant(dof, 1.0);
  return p;
}

QzvTaskParams postureParams() {
  return test::taskParams("PostureControl", QzvTaskType::TASK_POSTURE, 7, 9, 20.0, 5.0, 0.0, 0.0);
}

}  // namespace

TEST(InteractionSimulation, AdmittanceSettlesAtTheVelocityItsDampingPredicts) {
  // The long arm in a well-conditioned posture: every Cartesian direction is controllable.
  SimArm sim(10.0, test::floatingPose());
  QzvTaskParams p = interactionParams("CartAdmit", QzvTaskType::TASK_CART_ADMIT, 6, 1);
  p.kp = Vec6::Constant(1000.0);
  p.kv = Vec6::Constant(63.0);
  auto* admit = dynamic_cast<CTaskCartAdmit*>(sim.add(p));
  ASSERT_NE(admit, nullptr);
  auto* posture = dynamic_cast<CTaskPosture*>(sim.add(postureParams()));
  ASSERT_NE(posture, nullptr);
  posture->m_goalJntPos = test::floatingPose();
  admit->setGoalPose(sim.pose(admit->m_linkId));
  admit->reset();
  // 5 N along base x through a 1 N dead band: 4 N, against 4 N s/m of admittance damping
  // with a gain of 0.1: v = 0.1 * 4 / 4 = 0.1 m/s.
  sim.wrench = v6(5, 0, 0, 0, 0, 0);
  double lag = 0.0;
  for (int k = 0; k < 1500; ++k) {
    ASSERT_EQ(sim.cycle(), QZV_OK) << k << " lag " << lag;
    lag = (admit->m_goalPos - admit->m_curPos).norm();
  }
  const Vec6 twist = sim.flangeTwist();
  EXPECT_NEAR(twist[0], 0.1, 0.003) << twist.transpose();
  EXPECT_LT(twist.segment<2>(1).norm(), 0.003);
  EXPECT_LT(twist.tail<3>().norm(), 0.01);
  EXPECT_NEAR(admit->m_admitVel[0], 0.1, 1e-3);
  // Released, the axis ramps to rest within the half second of its deceleration.
  sim.wrench.setZero();
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(sim.cycle(), QZV_OK) << k;
  EXPECT_EQ(admit->m_admitVel, Vec6::Zero());
  EXPECT_LT(sim.flangeTwist().norm(), 1e-3);
}

TEST(InteractionSimulation, FloatingTaskComesToRestWhenTheWrenchIsRemoved) {
  // The simulated joints have the viscous friction the task assumes (1 N m s/rad) and no Coulomb friction.
  SimArm sim(10.0, test::floatingPose(), 0.0);
  sim.viscousFriction = 1.0;
  QzvTaskParams p = interactionParams("CartAdmit", QzvTaskType::TASK_CARTFLOATING, 6, 1);
  p.kp = v6(2000, 2000, 2000, 1000, 1000, 1000);
  p.kv = v6(100, 100, 100, 300, 300, 300);
  p.forceKp = Vec6::Zero();
  p.forceKv = Vec6::Constant(20.0);
  p.forceDeadband = v6(0.6, 0.6, 0.6, 1.0, 1.0, 1.0);
  auto* floating = dynamic_cast<CTaskCartFloating*>(sim.add(p));
  ASSERT_NE(floating, nullptr);
  auto* posture = dynamic_cast<CTaskPosture*>(sim.add(postureParams()));
  ASSERT_NE(posture, nullptr);
  posture->m_goalJntPos = test::floatingPose();
  floating->setGoalPose(sim.pose(floating->m_linkId));
  const Eigen::Vector3d start = sim.pose(floating->m_linkId).m_pos;

  sim.wrench = v6(0, 5, 0, 0, 0, 0);
  double peak = 0.0;
  for (int k = 0; k < 600; ++k) {
    ASSERT_EQ(sim.cycle(), QZV_OK) << k;
    peak = std::max(peak, sim.flangeTwist()[1]);
  }
  EXPECT_GT(peak, 0.02);  // the arm yields along the push
  EXPECT_EQ(floating->m_axisState.head<3>(), Eigen::Vector3i::Ones());
  sim.wrench.setZero();
  for (int k = 0; k < 2500; ++k) ASSERT_EQ(sim.cycle(), QZV_OK) << k;
  const Eigen::Vector3d rest = sim.pose(floating->m_linkId).m_pos;
  EXPECT_GT(rest.y() - start.y(), 0.005);
  EXPECT_LT(sim.flangeTwist().norm(), 1e-3);
  EXPECT_EQ(floating->m_axisState, CTaskCartFloating::Vector6i::Zero());  // every axis held again
  for (int k = 0; k < 500; ++k) ASSERT_EQ(sim.cycle(), QZV_OK) << k;
  EXPECT_LT((sim.pose(floating->m_linkId).m_pos - rest).norm(), 1e-3);
}

TEST(InteractionSimulation, FactoryBuildsEveryTypeAndItsCycleAllocatesNothing) {
  struct Case {
    QzvTaskType type;
    int dof;
    std::function<bool(CTaskBase*)> isClass;
  };
  auto is = [](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    return std::function<bool(CTaskBase*)>([](CTaskBase* t) { return typeid(*t) == typeid(T); });
  };
  const Case cases[] = {
      {QzvTaskType::TASK_POS_ORI_IMPEDANCEFLOATING, 6, is((CTaskPosOriImpedanceFloating*)nullptr)},
      {QzvTaskType::TASK_JNTADMIT, 7, is((CTaskJntAdmit*)nullptr)},
      {QzvTaskType::TASK_JNTFLOATING, 7, is((CTaskJntFloating*)nullptr)},
      {QzvTaskType::TASK_CART_ADMIT, 6, is((CTaskCartAdmit*)nullptr)},
      {QzvTaskType::TASK_CARTFLOATING, 6, is((CTaskCartFloating*)nullptr)},
      {QzvTaskType::TASK_UNIFIED, 6, is((CTaskUnifiedMotionForce*)nullptr)},
      {QzvTaskType::TASK_ILCUNIFIED, 6, is((CTaskILCUnifiedMotionForce*)nullptr)},
      {QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE, 6, is((CTaskILCUnifiedImpedanceMotionForce*)nullptr)},
      {QzvTaskType::TASK_UNIFIED_IMPEDANCEMOTION, 6, is((CTaskUnifiedImpedanceMotionForce*)nullptr)},
      {QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT, 6, is((CTaskMotionForceAdmit*)nullptr)},
      {QzvTaskType::TASK_HYBRIDCTRL, 6, is((CTaskHybridCtrl*)nullptr)},
      {QzvTaskType::TASK_VARIABLESTIFFNESS, 6, is((CTaskVariableMotionStiffness*)nullptr)},
      {QzvTaskType::TASK_VARIABLESTIFFNESS_TORQUEMODE, 6, is((CTaskVariableMotionStiffnessTorqueMode*)nullptr)},
      {QzvTaskType::TASK_VARIABLESTIFFNESS_GAINCAP, 6, is((CTaskVariableMotionStiffnessGainCap*)nullptr)},
      {QzvTaskType::TASK_COPADMIT, 6, is((CTaskCOPAdmit*)nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(QzvTaskTypeName[static_cast<std::size_t>(c.type)]));
    const bool floating = c.type == QzvTaskType::TASK_CARTFLOATING;
    SimArm sim(floating ? 10.0 : 1.0, floating ? test::floatingPose() : ctrltest::q0());
    QzvTaskParams p = interactionParams("Task", c.type, c.dof, 1);
    if (c.type == QzvTaskType::TASK_POS_ORI_IMPEDANCEFLOATING || c.type == QzvTaskType::TASK_UNIFIED_IMPEDANCEMOTION ||
        c.type == QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE)
      p.kv = Eigen::VectorXd::Constant(c.dof, 0.7);  // damping ratios
    p.ki = Eigen::VectorXd::Constant(c.dof, 0.01);
    p.forceKi = Eigen::VectorXd::Constant(c.dof, 0.01);
    CTaskBase* t = sim.add(p);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type(), c.type);
    EXPECT_TRUE(c.isClass(t));
    sim.add(postureParams());
    static_cast<CTaskPosture*>(sim.ctl.getTask("PostureControl"))->m_goalJntPos = sim.io.sensor.joint_positions;
    if (auto* cart = dynamic_cast<CTaskPosOri*>(t)) cart->setGoalPose(sim.pose(t->m_linkId));
    if (auto* ja = dynamic_cast<CTaskJntAdmit*>(t)) {
      ja->m_goalJntPos = sim.io.sensor.joint_positions;
      ja->m_maxJntVel = Eigen::VectorXd::Constant(7, 1.0);
      ja->m_maxCartLinVel = 0.5;
      ja->m_maxCartAngVel = 1.0;
      ASSERT_EQ(ja->setWS(QzvFrame(), 0.0, 5.0, 5.0), QZV_OK);
    }
    if (auto* ca = dynamic_cast<CTaskCartAdmit*>(t)) {
      ASSERT_EQ(ca->setWS(QzvFrame(), 0.0, 5.0, 5.0, 0.01), QZV_OK);
    }
    if (auto* u = dynamic_cast<CTaskUnifiedMotionForce*>(t)) {
      ASSERT_EQ(u->setForceConstraintAxis((CTaskUnifiedMotionForce::Vector6i() << 0, 0, 1, 0, 0, 0).finished()), QZV_OK);
      u->setGoalWrench(v6(0, 0, -3, 0, 0, 0), true);
    }
    if (auto* cop = dynamic_cast<CTaskCOPAdmit*>(t)) {
      ASSERT_EQ(cop->setCopAxis((CTaskUnifiedMotionForce::Vector6i() << 1, 1, 0, 1, 1, 0).finished()), QZV_OK);
      ASSERT_EQ(cop->setStartPose(sim.pose(t->m_linkId)), QZV_OK);
      cop->setGoalWrench(v6(0, 0, -3, 0, 0, 0), true);
    }
    if (auto* h = dynamic_cast<CTaskHybridCtrl*>(t)) {
      h->m_forceSelection = v6(0, 0, 1, 0, 0, 0);
      h->m_desiredWrench = v6(0, 0, 2, 0, 0, 0);
    }
    if (auto* m = dynamic_cast<CTaskMotionForceAdmit*>(t)) {
      m->m_admitAxes = Eigen::Vector3i(0, 0, 1);
      m->setGoalWrench(v6(0, 0, 2, 0, 0, 0), true);
      m->m_admitActive = true;
    }
    // A light contact: 1.5 N along z and a small moment, so that the contact branches run.
    sim.wrench = v6(0.2, -0.1, 1.5, 0.05, -0.05, 0.0);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(sim.cycle(), QZV_OK) << k;
    if (auto* cop = dynamic_cast<CTaskCOPAdmit*>(t)) {
      ASSERT_EQ(cop->setCloseLoopTorqueControl(true), QZV_OK);
    }
    for (int k = 0; k < 3; ++k) ASSERT_EQ(sim.cycle(), QZV_OK) << k;
    test::AllocCounter count;
    for (int k = 0; k < 5; ++k) {
      ASSERT_EQ(sim.ctl.run(sim.io.sensor, sim.obv, nullptr, SystemState::WORKING_AUTO_EXECUTE, &sim.act), QZV_OK);
    }
    EXPECT_EQ(count.count(), 0u);
  }
}

}  // namespace qzv
