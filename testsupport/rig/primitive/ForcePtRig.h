#pragma once
// Fixture of the contact and force primitive tests: the controller on the
// seven-joint test arm (optionally scaled up, with a flange force/torque
// sensor), a second model as the simulated plant (forward dynamics at 1 ms),
// the observer, user-input and command records wired into the state and
// command sets, and short-hands for primitive configurations. The external
// wrench is injected into the observer record the way the observer would
// report it.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "CMultiTaskController.h"
#include "CPrimitiveBase.h"
#include "InteractionTestRig.h"
#include "PrimitiveFactory.h"
#include "PtTestArm.h"
#include "QzvLEDController.h"

namespace qzv::forcetest {

using pttest::paramCfg;
using pttest::ptConfig;
using Vec6 = Eigen::Matrix<double, 6, 1>;
constexpr double k_deg = 0.017453292519943295;

struct RigOpts {
  double scale = 1.0;        // arm lengths scaled (test::scaleArm)
  bool forceSensor = false;  // a calibrated flange force/torque sensor
  Eigen::VectorXd q;         // start joints (default: ctrltest::q0, or floatingPose when scaled)
};

/// The arm scaled by 10 at a pose away from singularities and limits.
inline RigOpts scaledArm(bool forceSensor = false) {
  RigOpts o;
  o.scale = 10.0;
  o.forceSensor = forceSensor;
  return o;
}

inline void addInput(PtConfigParams& c, const std::string& name, ParamType t) {
  c.m_inputParamConfigs.push_back(paramCfg(name, t, ParamCategory::PT_INPUT));
}
inline void addState(PtConfigParams& c, const std::string& name, ParamType t) {
  c.m_stateParamConfigs.push_back(paramCfg(name, t, ParamCategory::PT_STATE));
}

inline QzvTaskParams task(const std::string& name, QzvTaskType type, int dof, unsigned prio, double kp = 400.0,
                          double kv = 40.0, const std::string& link = "tcp") {
  QzvTaskParams p = test::taskParams(name, type, dof, prio, kp, kv, 0.0, 0.0, link);
  if (dof == 6) {
    p.forceKp = Eigen::VectorXd::Constant(6, 0.5);
    p.forceKv = Eigen::VectorXd::Constant(6, 2.0);
    p.forceKi = Eigen::VectorXd::Zero(6);
    p.copKp = Eigen::VectorXd::Constant(6, 1.0);
    p.copKv = Eigen::VectorXd::Constant(6, 0.1);
    p.copKi = Eigen::VectorXd::Zero(6);
    p.forceDeadband = Eigen::VectorXd::Constant(6, 1.0);
  } else {
    p.forceKp = Eigen::VectorXd::Constant(dof, 1.0);
    p.forceKv = Eigen::VectorXd::Constant(dof, 1.0);
    p.forceDeadband = Eigen::VectorXd::Constant(dof, 1.0);
  }
  return p;
}
inline QzvTaskParams posture(unsigned prio = 2, double kp = 400.0, double kv = 40.0) {
  return task("PostureControl", QzvTaskType::TASK_POSTURE, 7, prio, kp, kv, "link7");
}

struct ForceSim {
  QzvRobotData data;
  CMultiTaskController ctl;
  std::unique_ptr<QzvDynamicsBase> plant = test::makeModel("rbdyn");
  QzvIOData io;
  QzvObvStateData obv = ctrltest::obvState();
  QzvActuatorData act;
  QzvLEDController led;
  QzvUserInputData ui;
  QzvObvCmdData obvCmd;
  QzvStateSet states;
  QzvCmdSet cmds;
  SystemState sysState = SystemState::WORKING_AUTO_EXECUTE;
  std::deque<PtConfigParams> configs;
  Eigen::VectorXd plantExtTorque;  // joint torques of an environment acting on the plant

  explicit ForceSim(const RigOpts& o = RigOpts{}) : data(ctrltest::arm()) {
    if (o.scale != 1.0) test::scaleArm(data, o.scale);
    data.force_sensor.enable = o.forceSensor;
    data.robot_name = "ZK7A";
    data.manual_tcp_speed_limit = 0.25;
    data.manual_tcp_angular_speed_limit = 0.5;
    data.max_payload_limit = 10.0;
    for (std::size_t i = 1; i < data.links.size(); ++i) {
      data.links[i].jointMaxTorque = 3000.0;
      data.links[i].jointMaxTorqueDiff = 10000.0;
    }
    const Eigen::VectorXd q = o.q.size() == 7 ? o.q : (o.scale != 1.0 ? test::floatingPose() : ctrltest::q0());
    obv.force_sensor_state = QzvForceSensorState::Calibrated;
    pttest::wireArmRig(*this, q);
    states.m_userInput = &ui;
    cmds.m_obvCmdData = &obvCmd;
  }
  QzvDynamicsBase& model() { return *ctl.getDynamics(); }
  int32_t ledStatus() const { return led.m_ledStatus; }
  const QzvFrame& tcp() { return ctl.getDynamics()->m_tcpPose; }

  /// Model update of the measured state (what the cycle does before the primitive runs).
  QzvSt updateModel() {
    return ctl.getDynamics()->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities);
  }
  /// One cycle: model update, primitive, termination check, controller and 1 ms of the plant.
  QzvSt cycle(CPrimitiveBase& pt) {
    QzvSt st = updateModel();
    if (st != QZV_OK) return st;
    if ((st = pt.execute(states, &cmds)) != QZV_OK) return st;
    if ((st = pt.checkTermination(states, &cmds)) != QZV_OK) return st;
    io.sensor.hw_status = QzvRobotHWStatus::Running;
    io.sensor.link_positions = io.sensor.joint_positions;
    io.sensor.motor_based_positions = io.sensor.joint_positions;
    if ((st = ctl.run(io.sensor, obv, nullptr, sysState, &act)) != QZV_OK) return st;
    if ((st = plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities)) != QZV_OK) {
      return st;
    }
    io.actuator.joint_torque_cmd = act.joint_torque_cmd;
    if (plantExtTorque.size() == io.actuator.joint_torque_cmd.size()) io.actuator.joint_torque_cmd += plantExtTorque;
    st = plant->stepSimulation(0.001f, io);
    ++io.sensor.servo_cycle;
    return st;
  }
  const PtConfigParams& keep(const PtConfigParams& cfg) {
    configs.push_back(cfg);
    return configs.back();
  }
  /// Creates the primitive by its public name and initialises it.
  template <class T>
  std::unique_ptr<T> byName(const std::string& name, const PtConfigParams& cfg) {
    std::unique_ptr<CPrimitiveBase> p = PrimitiveFactory::getInstance().createPrimitive(name);
    EXPECT_NE(p, nullptr) << name;
    if (!p) return nullptr;
    EXPECT_EQ(p->init(keep(cfg), &ctl, &led), QZV_OK);
    auto* typed = dynamic_cast<T*>(p.get());
    EXPECT_NE(typed, nullptr) << name;
    if (typed) p.release();
    return std::unique_ptr<T>(typed);
  }
  /// An environment wrench (base axes, at the TCP) acting on the plant and seen by the observer.
  void contact(const Vec6& w) {
    push(w);
    plantExtTorque = model().m_tcpJacobian.transpose() * w;
  }
  /// The external wrench (base axes, at the TCP) as the observer estimates it.
  void push(const Vec6& w) {
    obv.jnt_wrench_b = w;
    obv.jnt_wrench_a = w;
  }
};

template <class V>
inline bool setIn(CPrimitiveBase& p, const std::string& name, const V& v) {
  return p.setInputParamsData(name, &v) == QZV_OK;
}

}  // namespace qzv::forcetest
