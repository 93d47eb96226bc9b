#pragma once
// The controller the robot interface tests drive an arm with: one posture task
// on the seven joints, closed-loop torque, run cycle by cycle on the records of
// the robot interface.
#include <gtest/gtest.h>

#include <memory>

#include "CMultiTaskController.h"
#include "CTaskPosture.h"
#include "RobotTestUtil.h"

namespace qzv::robottest {

inline QzvTaskParams postureParams(double kp, double kv) {
  QzvTaskParams p;
  p.name = "PostureControl";
  p.type = QzvTaskType::TASK_POSTURE;
  p.linkName = "link7";
  p.dof = 7;
  p.priority = 1;
  p.kp = Eigen::VectorXd::Constant(7, kp);
  p.kv = Eigen::VectorXd::Constant(7, kv);
  p.ki = Eigen::VectorXd::Zero(7);
  p.maxIForce = Eigen::VectorXd::Zero(7);
  return p;
}

struct PostureController {
  CMultiTaskController ctl;
  std::unique_ptr<CTaskBase> task;
  CTaskPosture* posture = nullptr;

  // Builds the controller on the robot data with the posture task pulling every
  // joint towards goal; run under ASSERT_NO_FATAL_FAILURE.
  void init(const QzvRobotData* data, double kp, double kv, double goal) {
    ASSERT_EQ(ctl.init(data), QZV_OK);
    CTaskBase* t = nullptr;
    ASSERT_EQ(ctl.createTask(postureParams(kp, kv), &t), QZV_OK);
    task.reset(t);
    ASSERT_EQ(ctl.addActiveTask(t), QZV_OK);
    posture = dynamic_cast<CTaskPosture*>(t);
    ASSERT_NE(posture, nullptr);
    posture->m_goalJntPos = Eigen::VectorXd::Constant(7, goal);
  }
  // init with every joint in closed-loop torque control.
  void initClosedLoop(const QzvRobotData* data, double kp, double kv, double goal) {
    ASSERT_NO_FATAL_FAILURE(init(data, kp, kv, goal));
    ASSERT_EQ(ctl.setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE), QZV_OK);
  }
  QzvSt run(CycleRecords& rec, SystemState state) {
    return ctl.run(rec.io.sensor, rec.obv, nullptr, state, &rec.io.actuator);
  }
  // One control cycle on the robot: its state read, the controller run, the
  // hardware asked to run, the command written.
  template <typename Robot>
  void cycle(CycleRecords& rec, Robot& robot, SystemState state) {
    ASSERT_EQ(rec.read(robot), QZV_OK);
    ASSERT_EQ(run(rec, state), QZV_OK);
    rec.io.actuator.hw_cmd = QzvRobotHWCmd::Run;
    ASSERT_EQ(rec.write(robot), QZV_OK);
  }
};

}  // namespace qzv::robottest
