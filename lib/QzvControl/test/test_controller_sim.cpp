// The whole cycle on a simulated seven-joint arm: the controller's command
// drives a second robot model through its simulation step, and the posture
// task holds the arm against gravity and moves it to a new posture. Also the
// allocation-free steady state of a cycle with a joint-limit constraint, a pose
// task and a posture task.
#include <gtest/gtest.h>

#include <memory>

#include "CMultiTaskController.h"
#include "CTaskCartConstraint.h"
#include "CTaskJntCtrl.h"
#include "CTaskJointTorque.h"
#include "CTaskPosOri.h"
#include "CTaskPosture.h"
#include "CTaskPostureBlending.h"
#include "ControlLogCapture.h"
#include "ControllerSimRig.h"
#include "ControllerTestRig.h"
#include "CtrlTestArm.h"
#include "QzvAllocCounter.h"

namespace qzv {
namespace {

using ctrltest::params;

/// Controller plus a simulated arm (a model of the other engine stepped by the command).
struct SimArm : ctrltest::ControllerSim {
  SimArm() {
    data = ctrltest::arm();
    for (std::size_t i = 1; i < data.links.size(); ++i) {
      data.links[i].jointMaxTorque = 300.0;
      data.links[i].jointMaxTorqueDiff = 1000.0;
    }
    start(ctrltest::q0());
  }
  QzvSt cycle() {
    QzvSt st = runController();
    if (st != QZV_OK) return st;
    st = plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities);
    if (st != QZV_OK) return st;
    io.actuator.joint_torque_cmd = act.joint_torque_cmd;
    return plant->stepSimulation(0.001f, io);
  }
};

TEST(ControllerSimulation, PostureTaskHoldsTheArmAgainstGravityAndMovesIt) {
  SimArm sim;
  auto* posture = dynamic_cast<CTaskPosture*>(sim.add(params("PostureControl", QzvTaskType::TASK_POSTURE, 7, 1, 400.0, 40.0)));
  ASSERT_NE(posture, nullptr);
  const Eigen::VectorXd q0 = ctrltest::q0();
  posture->m_goalJntPos = q0;
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(sim.cycle(), QZV_OK) << k;
  // Gravity is large at this posture, yet the arm stays where it is.
  EXPECT_GT(actGravityTorque(sim.act).cwiseAbs().maxCoeff(), 5.0);
  EXPECT_LT((sim.io.sensor.joint_positions - q0).cwiseAbs().maxCoeff(), 1e-4);
  EXPECT_LT(sim.io.sensor.joint_velocities.cwiseAbs().maxCoeff(), 1e-3);
  EXPECT_TRUE(posture->reachedTarget());

  // A new goal is reached well damped (20 rad/s, critical damping) within half a second.
  Eigen::VectorXd goal = q0;
  goal[1] += 0.1;
  goal[3] -= 0.1;
  posture->m_goalJntPos = goal;
  double overshoot = 0.0;
  for (int k = 0; k < 500; ++k) {
    ASSERT_EQ(sim.cycle(), QZV_OK) << k;
    overshoot = std::max(overshoot, sim.io.sensor.joint_positions[1] - goal[1]);
  }
  EXPECT_LT((sim.io.sensor.joint_positions - goal).cwiseAbs().maxCoeff(), 1e-3);
  EXPECT_LT(overshoot, 1e-3);

  // Without the task the same arm falls.
  ASSERT_EQ(sim.ctl.clearAllActiveTasks(), QZV_OK);
  auto* stop = sim.add(params("Stop", QzvTaskType::TASK_STOP, 7, 1, 0.0, 0.0));
  ASSERT_NE(stop, nullptr);
  ASSERT_EQ(sim.ctl.setGravityCompensationScale(Eigen::VectorXd::Zero(7)), QZV_OK);
  for (int k = 0; k < 200; ++k) ASSERT_EQ(sim.cycle(), QZV_OK) << k;
  EXPECT_GT((sim.io.sensor.joint_positions - goal).cwiseAbs().maxCoeff(), 0.05);
}

TEST(ControllerSimulation, PoseTaskReachesGoalsInEveryDirection) {
  // The pose task above a posture task moves the flange 5 cm along each axis and
  // diagonal at a fixed orientation and settles on the goal; the posture task
  // only takes the redundancy. The plant is the other engine's model.
  const Eigen::Vector3d dirs[] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}, {0, 0, 1},
                                  {0, 0, -1}, {1, 1, 0},  {1, 0, 1},  {0, -1, 1}, {-1, 1, -1}};
  for (const Eigen::Vector3d& d : dirs) {
    SCOPED_TRACE(::testing::Message() << "direction " << d.transpose());
    SimArm sim;
    QzvTaskParams pp = params("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200.0, 28.0);
    pp.linkName = "flange";
    auto* pose = dynamic_cast<CTaskPosOri*>(sim.add(pp));
    auto* posture = dynamic_cast<CTaskPosture*>(sim.add(params("PostureControl", QzvTaskType::TASK_POSTURE, 7, 2, 50.0, 10.0)));
    ASSERT_TRUE(pose && posture);
    const Eigen::VectorXd q0 = ctrltest::q0();
    posture->m_goalJntPos = q0;
    QzvFrame goal;
    ASSERT_EQ(sim.plant->updateKinematicsOnly(q0), QZV_OK);
    ASSERT_EQ(sim.plant->getTransformationMatrix(pose->m_linkId, goal), QZV_OK);
    goal.m_pos += 0.05 * d.normalized();
    pose->setGoalPose(goal);
    for (int k = 0; k < 2500; ++k) ASSERT_EQ(sim.cycle(), QZV_OK) << k;
    QzvFrame reached;
    ASSERT_EQ(sim.plant->updateKinematicsOnly(sim.io.sensor.joint_positions), QZV_OK);
    ASSERT_EQ(sim.plant->getTransformationMatrix(pose->m_linkId, reached), QZV_OK);
    EXPECT_LT((reached.m_pos - goal.m_pos).norm(), 1e-6);
    EXPECT_LT(rigidbody::rotationVector(reached.m_rot.transpose() * goal.m_rot).norm(), 1e-6);
    EXPECT_TRUE(pose->reachGoalPose());
  }
}

TEST(ControllerSimulation, ConstraintPoseAndPostureCycleAllocatesNothing) {
  SimArm sim;
  sim.add(params("JointConstraint", QzvTaskType::TASK_JOINTCONSTRAINT, 7, 1, 50.0, 10.0));
  auto* pose = dynamic_cast<CTaskPosOri*>(sim.add(params("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 2, 200.0, 30.0, 0.5, 5.0)));
  auto* posture = dynamic_cast<CTaskPosture*>(sim.add(params("PostureControl", QzvTaskType::TASK_POSTURE, 7, 3, 50.0, 10.0, 0.1, 1.0)));
  ASSERT_TRUE(pose && posture);
  Eigen::VectorXd q = ctrltest::q0();
  q[5] = -2.8 + 0.1;  // joint 6 inside the lower buffer zone: the constraint is active
  sim.io.sensor = ctrltest::sensorAt(q);
  posture->m_goalJntPos = q;
  // Pose goal: the current pose of the control point.
  QzvFrame T;
  ASSERT_EQ(sim.ctl.m_dynamics->updateKinematicsOnly(q), QZV_OK);
  ASSERT_EQ(sim.ctl.m_dynamics->getTransformationMatrix(pose->m_linkId, T), QZV_OK);
  pose->setGoalPose(T);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(sim.cycle(), QZV_OK);
  {
    test::AllocCounter count;
    for (int k = 0; k < 20; ++k) {
      ASSERT_EQ(sim.ctl.run(sim.io.sensor, sim.obv, nullptr, SystemState::WORKING_AUTO_EXECUTE, &sim.act), QZV_OK);
    }
    EXPECT_EQ(count.count(), 0u);
  }
  auto* jc = sim.ctl.getTask("JointConstraint");
  ASSERT_NE(jc, nullptr);
  // A fault deep in a task, repeated every cycle, is reported once at each level it
  // passes; the following failing cycles report nothing and allocate nothing.
  const int linkId = pose->m_linkId;
  pose->m_linkId = 9999;
  {
    test::ControlLogCapture log;
    EXPECT_EQ(sim.ctl.run(sim.io.sensor, sim.obv, nullptr, SystemState::WORKING_AUTO_EXECUTE, &sim.act), QZV_FAULT);
    test::AllocCounter count;
    for (int k = 0; k < 50; ++k)
      EXPECT_EQ(sim.ctl.run(sim.io.sensor, sim.obv, nullptr, SystemState::WORKING_AUTO_EXECUTE, &sim.act), QZV_FAULT);
    EXPECT_EQ(count.count(), 0u);
    const std::string needle = "failed to computeTaskDynamic, task = PosOriControl";
    ASSERT_TRUE(log.contains(needle));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a file log is written by the logger's thread
    const std::string text = log.text();
    std::size_t found = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++found;
    EXPECT_EQ(found, 1u) << text;
  }
  pose->m_linkId = linkId;
  ASSERT_EQ(sim.ctl.run(sim.io.sensor, sim.obv, nullptr, SystemState::WORKING_AUTO_EXECUTE, &sim.act), QZV_OK);
  EXPECT_LT(jc->m_nullspace(5, 5), 1.0);
}

TEST(ControllerSimulation, EveryJointTaskCycleAllocatesNothing) {
  struct Case {
    QzvTaskType type;
    int dof;
  };
  const Case cases[] = {{QzvTaskType::TASK_POSTURE_TORQUEMODE, 7},        {QzvTaskType::TASK_POSTURE_JOINTLEVELTESTING, 7},
                        {QzvTaskType::TASK_POSTURE_GAINCAP, 7},           {QzvTaskType::TASK_POSTURE_BLENDING, 7},
                        {QzvTaskType::TASK_POSTURE_TRQREG, 7},            {QzvTaskType::TASK_JNTCTRL, 7},
                        {QzvTaskType::TASK_JOINTTORQUE, 7},               {QzvTaskType::TASK_STOP, 7},
                        {QzvTaskType::TASK_CARTCONSTRAINT, 6},            {QzvTaskType::TASK_CARTCONSTRAINT_TORQUEMODE, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(QzvTaskTypeName[static_cast<std::size_t>(c.type)]));
    SimArm sim;
    QzvTaskParams p = params("Task", c.type, c.dof, 1, 50.0, 10.0, 0.01, 1.0);
    p.frictionCompensation = true;
    CTaskBase* t = sim.add(p);
    ASSERT_NE(t, nullptr);
    sim.io.sensor = ctrltest::sensorAt(ctrltest::q0(), Eigen::VectorXd::Constant(7, 0.01));
    if (auto* posture = dynamic_cast<CTaskPosture*>(t)) posture->m_goalJntPos = ctrltest::q0();
    if (auto* blend = dynamic_cast<CTaskPostureBlending*>(t)) {
      ASSERT_EQ(blend->startMotionWithBlending(1.0, 0.3, 0.3, ctrltest::q0()), QZV_OK);
    }
    if (auto* jc = dynamic_cast<CTaskJntCtrl*>(t)) {
      ASSERT_EQ(jc->setCtrlJnt(2, true), QZV_OK);
    }
    if (auto* jt = dynamic_cast<CTaskJointTorque*>(t)) {
      ASSERT_EQ(jt->setAllJointsTorqueCmd(Eigen::VectorXd::Constant(7, 1.0), 0.5), QZV_OK);
    }
    auto* cc = dynamic_cast<CTaskCartConstraint*>(t);
    Eigen::Vector3d goal = Eigen::Vector3d::Zero();
    if (cc) {
      // Control point on a face of the box, goal just beyond it: the constraint works.
      ASSERT_EQ(sim.ctl.m_dynamics->updateKinematicsOnly(ctrltest::q0()), QZV_OK);
      QzvFrame T;
      ASSERT_EQ(sim.ctl.m_dynamics->getTransformationMatrix(cc->m_linkId, T), QZV_OK);
      ASSERT_EQ(cc->setWorkspace(QzvFrame(T.m_pos - Eigen::Vector3d(0.1, 0, 0), Eigen::Matrix3d::Identity()),
                                 Eigen::Vector3d(0.2, 0.2, 0.2)),
                QZV_OK);
      cc->setGoalPose(T);
      goal = T.m_pos + Eigen::Vector3d(0.01, 0.0, 0.0);
    }
    // The primitive writes the goal every cycle (the task keeps the projection otherwise).
    auto cycle = [&] {
      if (cc) cc->m_goalPos = goal;
      return sim.ctl.run(sim.io.sensor, sim.obv, nullptr, SystemState::WORKING_AUTO_EXECUTE, &sim.act);
    };
    for (int k = 0; k < 3; ++k) ASSERT_EQ(cycle(), QZV_OK);
    if (cc) {
      EXPECT_TRUE(cc->m_constraintActive);
    }
    test::AllocCounter count;
    for (int k = 0; k < 5; ++k) ASSERT_EQ(cycle(), QZV_OK);
    EXPECT_EQ(count.count(), 0u);
  }
}

}  // namespace
}  // namespace qzv
