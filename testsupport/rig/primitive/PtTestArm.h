#pragma once
// Fixture of the primitive tests: the controller on the seven-joint test arm,
// a second robot model as the simulated plant (forward dynamics integrated at
// 1 ms), the LED controller, the state and command sets wired to the records,
// and short-hands for primitive configurations.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "DynTestArm.h"
#include "CMultiTaskController.h"
#include "CPrimitiveBase.h"
#include "CtrlTestArm.h"
#include "PtConfigParams.h"
#include "QzvLEDController.h"

namespace qzv::pttest {

inline ParamConfig paramCfg(const std::string& name, ParamType type, ParamCategory cat) {
  ParamConfig c;
  c.m_name = name;
  c.m_type = type;
  c.m_category = cat;
  return c;
}

/// A primitive configuration with the common parameters every primitive declares.
inline PtConfigParams ptConfig(const std::string& name, const std::string& type) {
  PtConfigParams c;
  c.m_name = name;
  c.m_type = type;
  c.m_ctrlMode = QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE;
  c.m_stateParamConfigs.push_back(paramCfg("terminated", ParamType::BOOL, ParamCategory::PT_STATE));
  c.m_stateParamConfigs.push_back(paramCfg("timePeriod", ParamType::DOUBLE, ParamCategory::PT_STATE));
  c.m_outputParamConfigs.push_back(paramCfg("tcpPoseOut", ParamType::COORD, ParamCategory::PT_OUTPUT));
  return c;
}

inline QzvTaskParams postureTask(double kp = 400.0, double kv = 40.0, unsigned priority = 1) {
  QzvTaskParams p;
  p.name = "PostureControl";
  p.type = QzvTaskType::TASK_POSTURE;
  p.linkName = "link7";
  p.dof = 7;
  p.priority = priority;
  p.kp = Eigen::VectorXd::Constant(7, kp);
  p.kv = Eigen::VectorXd::Constant(7, kv);
  p.ki = Eigen::VectorXd::Zero(7);
  p.maxIForce = Eigen::VectorXd::Zero(7);
  return p;
}

/// The configuration of "Hold": a posture task and the state "reachedTarget".
inline PtConfigParams holdConfig() {
  PtConfigParams c = ptConfig("Hold", "HOLD");
  c.m_taskParams.push_back(postureTask());
  c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
  return c;
}

/// Sets up a rig of the primitive tests for its arm `data` (the controller, the rbdyn
/// plant, the IO records and the LED controller, with PtSim's member names), the arm at
/// rest at q with a healthy safety board, the state and command sets wired to the
/// records. The primitive system hands the controller the arm's state once before the
/// first primitive is entered; the model follows it.
template <class Rig>
void wireArmRig(Rig& r, const Eigen::VectorXd& q) {
  EXPECT_EQ(r.ctl.init(&r.data), QZV_OK);
  QzvRobotData plantData = r.data;
  plantData.dynamics = "rbdyn";
  EXPECT_EQ(r.plant->init(plantData), QZV_OK);
  EXPECT_EQ(r.io.init(7, r.data.tools, r.data.gpios), QZV_OK);
  EXPECT_EQ(r.led.init(r.data), QZV_OK);
  r.io.sensor = ctrltest::sensorAt(q);
  r.io.sensor.safety_state = static_cast<int32_t>(SafetyBoardState::NORMAL);
  r.io.sensor.command_allowed = true;
  r.states.m_sensorData = &r.io.sensor;
  r.states.m_obvStateData = &r.obv;
  r.states.m_systemState = &r.sysState;
  r.cmds.m_actuatorData = &r.act;
  r.ctl.m_sensorData = r.io.sensor;
  EXPECT_EQ(r.ctl.getDynamics()->updateJointSpaceDynamics(r.io.sensor.joint_positions, r.io.sensor.joint_velocities),
            QZV_OK);
}

/// Controller + simulated plant + LED controller, with the sets wired up.
struct PtSim {
  QzvRobotData data = ctrltest::arm();
  CMultiTaskController ctl;
  std::unique_ptr<QzvDynamicsBase> plant = test::makeModel("rbdyn");
  QzvIOData io;
  QzvObvStateData obv = ctrltest::obvState();
  QzvActuatorData act;
  QzvLEDController led;
  QzvStateSet states;
  QzvCmdSet cmds;
  SystemState sysState = SystemState::WORKING_AUTO_EXECUTE;

  explicit PtSim(const Eigen::VectorXd& q = ctrltest::q0()) {
    for (std::size_t i = 1; i < data.links.size(); ++i) {
      data.links[i].jointMaxTorque = 300.0;
      data.links[i].jointMaxTorqueDiff = 1000.0;
    }
    wireArmRig(*this, q);
  }

  /// One control cycle of the primitive, then the controller, then 1 ms of the plant.
  QzvSt cycle(CPrimitiveBase& pt) {
    QzvSt st = pt.execute(states, &cmds);
    if (st != QZV_OK) return st;
    if ((st = pt.checkTermination(states, &cmds)) != QZV_OK) return st;
    return step();
  }
  /// Controller and plant only.
  QzvSt step() {
    io.sensor.hw_status = QzvRobotHWStatus::Running;
    io.sensor.link_positions = io.sensor.joint_positions;
    io.sensor.motor_based_positions = io.sensor.joint_positions;
    QzvSt st = ctl.run(io.sensor, obv, nullptr, sysState, &act);
    if (st != QZV_OK) return st;
    if ((st = plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities)) != QZV_OK) {
      return st;
    }
    io.actuator.joint_torque_cmd = act.joint_torque_cmd;
    return plant->stepSimulation(0.001f, io);
  }
  /// A copy of the configuration that lives as long as the fixture (a primitive
  /// refers to its configuration for its whole life).
  const PtConfigParams& keep(const PtConfigParams& cfg) {
    configs.push_back(cfg);
    return configs.back();
  }
  /// Creates-and-initialises helper for primitives made directly (not by name).
  template <class T>
  std::unique_ptr<T> make(const PtConfigParams& cfg) {
    auto p = std::make_unique<T>();
    EXPECT_EQ(p->init(keep(cfg), &ctl, &led), QZV_OK);
    return p;
  }
  std::deque<PtConfigParams> configs;
  int32_t ledStatus() const { return led.m_ledStatus; }
};

}  // namespace qzv::pttest
