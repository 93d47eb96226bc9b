// The simulated robot through the robot interface contract: the controller
// reads the state and writes its commands cycle by cycle; a posture task holds
// the arm against gravity, without torque it falls as an independent model
// (orocos-KDL) predicts.
#include <gtest/gtest.h>

#include <kdl/chaindynparam.hpp>

#include <algorithm>
#include <cmath>

#include "PostureTestController.h"
#include "QzvCycleGuard.h"
#include "RirIveZev.h"

namespace qzv {
namespace {

struct SimRobot : ::testing::Test {
  QzvRobotData data = robottest::armData();
  RirIveZev robot;
  robottest::CycleRecords rec{data};

  void SetUp() override {
    for (std::size_t i = 1; i < data.links.size(); ++i) {
      data.links[i].jointMaxTorque = 300.0;
      data.links[i].jointMaxTorqueDiff = 1000.0;
    }
    ASSERT_EQ(robot.init(data), QZV_OK);
    rec.state = SystemState::WORKING_AUTO_EXECUTE;
  }
};

TEST_F(SimRobot, StartsInitializedNormalAndInAutoWithoutMotionBar) {
  ASSERT_EQ(rec.read(robot), QZV_OK);
  const QzvSensorData& s = rec.io.sensor;
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Initialized);
  EXPECT_FALSE(s.command_allowed);
  EXPECT_EQ(s.safety_state, 12);
  EXPECT_EQ(s.safety_mode_bit, 1);
  EXPECT_EQ(s.aux_status, 1) << "brakes released once powered";
  EXPECT_EQ(rec.io.user_input.motion_bar.motion_bar_mode, 1);
  EXPECT_TRUE(robot.m_safetyBoardNormal);
  // An unknown engine name fails init.
  QzvRobotData bad = data;
  bad.dynamics = "bullet";
  RirIveZev other;
  LogCapture log;
  EXPECT_EQ(other.init(bad), QZV_FAULT);
  EXPECT_TRUE(log.contains("did not support the dynamics engine bullet"));
}

TEST_F(SimRobot, PostureTaskHoldsTheArmAndWithoutTorqueItFalls) {
  robottest::PostureController pc;
  ASSERT_NO_FATAL_FAILURE(pc.init(&data, 400.0, 40.0, 0.0));
  QzvActuatorData& act = rec.io.actuator;

  // 1.5 s of control cycles, the safety check included after the first second.
  for (int k = 0; k < 1500; ++k) ASSERT_NO_FATAL_FAILURE(pc.cycle(rec, robot, rec.state)) << k;
  const QzvSensorData& s = rec.io.sensor;
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Running);
  EXPECT_TRUE(s.command_allowed);
  EXPECT_EQ(s.servo_cycle, 1499u);
  EXPECT_NEAR(s.time, 1.499, 1e-12);
  EXPECT_GT(act.torque_part_1.cwiseAbs().maxCoeff(), 1.0) << "gravity acts at this posture";
  EXPECT_LT(s.joint_positions.cwiseAbs().maxCoeff(), 1e-3);
  EXPECT_LT(s.joint_velocities.cwiseAbs().maxCoeff(), 1e-2);
  EXPECT_TRUE(s.joint_torques.isApprox(act.joint_torque_cmd)) << "the reported torque is the commanded one";

  // Without torque the arm falls.
  for (int k = 0; k < 300; ++k) {
    act.joint_torque_cmd.setZero();
    ASSERT_EQ(rec.write(robot), QZV_OK);
    ASSERT_EQ(rec.read(robot), QZV_OK);
  }
  EXPECT_GT(rec.io.sensor.joint_positions.cwiseAbs().maxCoeff(), 0.05);
}

TEST_F(SimRobot, FallsFromRestAsAnIndependentModelPredicts) {
  // First cycle at rest without torque: q'' = -M^-1 g (KDL).
  const KDL::Chain chain = test::kdlChain(data, QzvFrame());
  KDL::ChainDynParam dyn(chain, KDL::Vector(0.0, 0.0, -9.81));
  KDL::JntArray q(7), g(7);
  KDL::JntSpaceInertiaMatrix M(7);
  ASSERT_GE(dyn.JntToGravity(q, g), 0);
  ASSERT_GE(dyn.JntToMass(q, M), 0);
  const Eigen::VectorXd expected = -M.data.ldlt().solve(g.data);
  rec.io.actuator.joint_torque_cmd.setZero();
  rec.io.actuator.hw_cmd = QzvRobotHWCmd::Run;
  ASSERT_EQ(rec.write(robot), QZV_OK);
  ASSERT_EQ(rec.read(robot), QZV_OK);
  EXPECT_TRUE(rec.io.sensor.joint_accelerations.isApprox(expected, 1e-6))
      << rec.io.sensor.joint_accelerations.transpose() << "\n" << expected.transpose();
  EXPECT_EQ(rec.io.sensor.servo_cycle, 1u);
}

TEST_F(SimRobot, StopHoldsTheArmStillAndReportsStoppedAtOnce) {
  rec.io.actuator.hw_cmd = QzvRobotHWCmd::Stop;
  ASSERT_EQ(rec.write(robot), QZV_OK);
  ASSERT_EQ(rec.read(robot), QZV_OK);
  EXPECT_EQ(rec.io.sensor.hw_status, QzvRobotHWStatus::Stopped);
  for (int k = 0; k < 50; ++k) {
    ASSERT_EQ(rec.write(robot), QZV_OK);
    ASSERT_EQ(rec.read(robot), QZV_OK);
  }
  EXPECT_EQ(rec.io.sensor.joint_positions.cwiseAbs().maxCoeff(), 0.0);
  EXPECT_EQ(rec.io.sensor.servo_cycle, 0u);
}

TEST_F(SimRobot, SafetyCheckStartsAfterTheFirstSimulatedSecond) {
  rec.obv.tcp_vel << 50.0, 0.0, 0.0, 0.0, 0.0, 0.0;  // far above every limit
  rec.io.actuator.hw_cmd = QzvRobotHWCmd::Stop;
  rec.io.sensor.time = 1.0;
  EXPECT_EQ(rec.read(robot), QZV_OK);
  rec.io.sensor.time = 1.001;
  LogCapture log;
  EXPECT_EQ(rec.read(robot), QZV_FAULT);
  EXPECT_TRUE(log.contains("safety check failed")) << log.text();
}

TEST_F(SimRobot, SimulatedForceBecomesJointTorque) {
  // Link index 0 or below: no torque, whatever the force.
  rec.io.user_input.sim_ext_force = Eigen::Vector3d(0.0, 30.0, -20.0);
  rec.io.user_input.sim_ext_force_link = 0;
  ASSERT_EQ(rec.read(robot), QZV_OK);
  EXPECT_EQ(robot.m_extTorque.cwiseAbs().maxCoeff(), 0.0);
  // On link 7 at a point: J^T F of an independent model.
  int link = 0;
  ASSERT_EQ(robot.m_engine->getLinkId("link7", &link), QZV_OK);
  rec.io.user_input.sim_ext_force_link = link;
  rec.io.user_input.sim_ext_force_point = Eigen::Vector3d(0.0, 0.0, 0.1);
  ASSERT_EQ(robot.m_engine->updateJointSpaceDynamics(Eigen::VectorXd::Zero(7), Eigen::VectorXd::Zero(7)), QZV_OK);
  ASSERT_EQ(rec.read(robot), QZV_OK);
  Eigen::MatrixXd J;
  ASSERT_EQ(robot.m_engine->getJacobian(link, rec.io.user_input.sim_ext_force_point, J), QZV_OK);
  const Eigen::VectorXd expected = J.topRows<3>().transpose() * rec.io.user_input.sim_ext_force;
  EXPECT_GT(expected.cwiseAbs().maxCoeff(), 1.0);
  EXPECT_TRUE(robot.m_extTorque.isApprox(expected));
  // It drives the arm but is not reported as measured torque.
  rec.io.actuator.joint_torque_cmd.setZero();
  rec.io.actuator.hw_cmd = QzvRobotHWCmd::Run;
  ASSERT_EQ(rec.write(robot), QZV_OK);
  EXPECT_LT(robot.m_sim.sensor.joint_torques.cwiseAbs().maxCoeff(), 1e-12);
}

TEST_F(SimRobot, MotionBarDecidesModeAndSafetyState) {
  auto bar = std::make_unique<robottest::FakeMotionBar>();
  auto* fake = bar.get();
  robot.m_motionBar = std::move(bar);
  fake->report.motion_bar_mode = 0;
  fake->report.is_enabled = false;
  ASSERT_EQ(rec.read(robot), QZV_OK);
  EXPECT_EQ(rec.io.sensor.safety_mode_bit, 0);
  EXPECT_EQ(rec.io.sensor.safety_state, 136);
  fake->report.is_enabled = true;
  ASSERT_EQ(rec.read(robot), QZV_OK);
  EXPECT_EQ(rec.io.sensor.safety_state, 12);
  fake->result = QZV_FAULT;
  LogCapture log;
  EXPECT_EQ(rec.read(robot), QZV_FAULT);
  EXPECT_TRUE(log.contains("motion step failed"));
  EXPECT_FALSE(rec.io.user_input.motion_bar.is_enabled);
}

// The stop primitive's deceleration mode on the simulated arm: with the controller's
// command only balancing the arm (no task gains) the joints keep their speed in the
// closed-loop mode; in the deceleration mode the model slows every joint down as the
// arm driver's joint damping does, to below 1 deg/s within half a second, with no joint
// torque beyond its limit, on write steps that allocate nothing and never wait.
TEST_F(SimRobot, DecelerationModeBringsTheMovingArmToRestWithinTheJointLimits) {
  struct Case {
    QzvCtrlModeCmd mode;
    bool comesToRest;
  } cases[] = {{QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE, false}, {QzvCtrlModeCmd::CMD_CTRL_DECELERATION, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    RirIveZev arm;
    ASSERT_EQ(arm.init(data), QZV_OK);
    robottest::CycleRecords r{data};
    r.state = SystemState::WORKING_AUTO_EXECUTE;
    robottest::PostureController pc;
    ASSERT_NO_FATAL_FAILURE(pc.init(&data, 0.0, 0.0, 0.0));
    ASSERT_EQ(pc.ctl.setCtrlModeAll(c.mode), QZV_OK);
    ASSERT_NO_FATAL_FAILURE(pc.cycle(r, arm, r.state));  // powered and running
    arm.m_sim.sensor.joint_velocities = Eigen::VectorXd::Constant(7, 0.3);
    test::CycleCounts writes;
    double maxTorqueRatio = 0.0;
    for (int k = 0; k < 500; ++k) {
      ASSERT_EQ(r.read(arm), QZV_OK) << k;
      ASSERT_EQ(pc.run(r, r.state), QZV_OK) << k;
      r.io.actuator.hw_cmd = QzvRobotHWCmd::Run;
      {
        test::CycleGuard guard;
        ASSERT_EQ(r.write(arm), QZV_OK) << k;
        writes += guard.counts();
      }
      for (int j = 0; j < 7; ++j) {
        maxTorqueRatio = std::max(maxTorqueRatio, std::fabs(arm.m_sim.actuator.joint_torque_cmd[j]) /
                                                      data.links[static_cast<std::size_t>(j) + 1].jointMaxTorque);
      }
    }
    const double speed = arm.m_sim.sensor.joint_velocities.cwiseAbs().maxCoeff();
    if (c.comesToRest) {
      EXPECT_LT(speed, 0.017453292519943295) << "below 1 deg/s, the controller's standstill speed";
    } else {
      EXPECT_GT(speed, 0.1) << "nothing but the deceleration mode slows the arm here";
    }
    EXPECT_LE(maxTorqueRatio, 1.0);
    EXPECT_TRUE(writes.clean()) << writes.describe();
  }
}

// The deceleration mode joint by joint: a joint commanded in it gets the torque that slows
// it down, within its torque limit however fast the arm moves; a command already beyond
// the limit is neither made larger nor cut down to the limit; a joint commanded in another
// mode beside it keeps the controller's command as it is.
TEST_F(SimRobot, DecelerationTorqueActsOnItsOwnJointsOnlyWithinTheirLimit) {
  constexpr double limit = 5.0;  // Nm: far below what the stop from 3 rad/s asks for
  for (std::size_t i = 1; i < data.links.size(); ++i) data.links[i].jointMaxTorque = limit;
  RirIveZev arm;
  ASSERT_EQ(arm.init(data), QZV_OK);
  QzvActuatorData act;
  act.hw_cmd = QzvRobotHWCmd::Run;
  act.joint_torque_cmd = Eigen::VectorXd::Zero(7);
  act.ctrl_modes.assign(7, QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE);
  QzvObvStateData obv;
  obv.jnt_torque_offsets = Eigen::VectorXd::Zero(7);
  ASSERT_EQ(arm.stepWriteCommand(act, obv, nullptr), QZV_OK);  // the model's state is computed
  for (int j = 0; j < 4; ++j) act.ctrl_modes[static_cast<std::size_t>(j)] = QzvCtrlModeCmd::CMD_CTRL_DECELERATION;
  const Eigen::VectorXd v = Eigen::VectorXd::Constant(7, 3.0);
  // The decelerated joints' commands: within the limit, then beyond it (8 Nm) in the
  // direction the stop pushes, so that the stop's torque alone would take them further.
  for (const bool beyond : {false, true}) {
    SCOPED_TRACE(beyond ? "commands beyond the limit" : "commands within the limit");
    arm.m_sim.sensor.joint_velocities = v;
    act.joint_torque_cmd << 0.0, 0.0, 1.0, -1.0, 2.0, -2.0, 0.5;
    if (beyond) {
      // The stop's push on a joint opposes its momentum, M v (M: the model's mass matrix
      // at the state it decelerates from).
      const Eigen::VectorXd momentum = arm.m_engine->m_jntInertia * v;
      for (int j = 0; j < 4; ++j) act.joint_torque_cmd[j] = momentum[j] > 0.0 ? -8.0 : 8.0;
    }
    ASSERT_EQ(arm.stepWriteCommand(act, obv, nullptr), QZV_OK);  // decelerated from the state of the last step
    const Eigen::VectorXd& tau = arm.m_sim.actuator.joint_torque_cmd;
    int atLimit = 0;
    for (int j = 0; j < 7; ++j) {
      SCOPED_TRACE(j);
      if (j >= 4) {
        EXPECT_DOUBLE_EQ(tau[j], act.joint_torque_cmd[j]) << "not commanded in the deceleration mode";
      } else if (beyond) {
        EXPECT_DOUBLE_EQ(tau[j], act.joint_torque_cmd[j]) << "a command beyond the limit is left as it was";
      } else {
        EXPECT_LE(std::fabs(tau[j]), limit + 1e-9);
        atLimit += std::fabs(tau[j]) > limit - 1e-9;
      }
    }
    if (!beyond) {
      EXPECT_GT(atLimit, 0) << "the stop asks for more than a joint may give";
    }
  }
}

}  // namespace
}  // namespace qzv

namespace qzv {
namespace {

TEST(SimRobotTools, AMountedToolJoinsTheSimulatedArm) {
  QzvRobotData d = robottest::armData();
  d.tools.push_back(test::toolParams("gripper", 2.0));
  RirIveZev robot;
  // No tool device of that type exists yet: the tool list cannot be served.
  LogCapture log;
  EXPECT_EQ(robot.init(d), QZV_FAULT);
  // The engine's part alone: the tool's mass joins the model when it is mounted.
  d.tools.clear();
  RirIveZev bare;
  ASSERT_EQ(bare.init(d), QZV_OK);
  const QzvRobotData withTool = [&] {
    QzvRobotData t = d;
    t.tools.push_back(test::toolParams("gripper", 2.0));
    return t;
  }();
  bare.m_robotData = &withTool;
  robottest::CycleRecords rec(d);
  rec.io.tool_cmds.m_flangeToolName = "gripper";
  ASSERT_EQ(rec.read(bare), QZV_OK);
  EXPECT_EQ(bare.m_curToolName, "gripper");
  EXPECT_DOUBLE_EQ(bare.m_engine->m_toolMass, 2.0);
  rec.io.tool_cmds.m_flangeToolName = "hammer";
  EXPECT_EQ(rec.read(bare), QZV_FAULT);
  EXPECT_TRUE(log.contains("tool [hammer] is not in the tool list"));
}

}  // namespace
}  // namespace qzv
