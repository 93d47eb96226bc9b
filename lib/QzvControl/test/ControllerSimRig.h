#pragma once
// The multi-task controller on the seven-joint test arm driving a simulated
// arm: a robot model of the other engine that the controller's command steps
// through its simulation. The tests add their tasks and close the loop in
// their own cycle (what the plant sees besides the command is theirs).
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "CMultiTaskController.h"
#include "CtrlTestArm.h"
#include "QzvIOData.h"

namespace qzv::ctrltest {

struct ControllerSim {
  QzvRobotData data;
  CMultiTaskController ctl;
  std::unique_ptr<QzvDynamicsBase> plant = test::makeModel("rbdyn");
  QzvIOData io;
  QzvObvStateData obv = obvState();
  QzvActuatorData act;
  std::vector<std::unique_ptr<CTaskBase>> tasks;

  /// The controller on data, the plant on the same data with the other engine, the
  /// simulated arm's records at rest at q.
  void start(const Eigen::VectorXd& q) {
    EXPECT_EQ(ctl.init(&data), QZV_OK);
    QzvRobotData plantData = data;
    plantData.dynamics = "rbdyn";
    EXPECT_EQ(plant->init(plantData), QZV_OK);
    EXPECT_EQ(io.init(7, data.tools, data.gpios), QZV_OK);
    io.sensor = sensorAt(q);
  }
  /// Creates a task from p and makes it active; the rig keeps it.
  CTaskBase* add(const QzvTaskParams& p) {
    CTaskBase* t = nullptr;
    EXPECT_EQ(ctl.createTask(p, &t), QZV_OK) << p.name;
    tasks.emplace_back(t);
    EXPECT_EQ(ctl.addActiveTask(t), QZV_OK);
    return t;
  }
  /// The controller's cycle on the simulated arm's state (running hardware,
  /// link and motor-based positions the joint positions); the command goes into act.
  QzvSt runController() {
    io.sensor.hw_status = QzvRobotHWStatus::Running;
    io.sensor.link_positions = io.sensor.joint_positions;
    io.sensor.motor_based_positions = io.sensor.joint_positions;
    return ctl.run(io.sensor, obv, nullptr, SystemState::WORKING_AUTO_EXECUTE, &act);
  }
};

}  // namespace qzv::ctrltest
