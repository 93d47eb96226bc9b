#pragma once
// Fixture of the contact primitive tests: the controller on the seven-joint
// test arm and a second robot model as the plant (forward dynamics at 1 ms),
// plus simulated contact. A contact is a set of tool points (TCP axes)
// pressed against a stiff surface: a plane, or the outside of a vertical
// cylinder (a curved contour). Each point that penetrates is pushed back by a
// spring-damper along the surface normal; the sum acts on the plant through
// the TCP Jacobian and is reported as the observers would: the estimate at the
// TCP in base axes, in TCP axes, and (with a sensor) in flange axes.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DynTestArm.h"
#include "CMultiTaskController.h"
#include "CPrimitiveBase.h"
#include "ControlTestArm.h"
#include "CtrlTestArm.h"
#include "PtTestArm.h"
#include "QzvLEDController.h"

namespace qzv::cptest {

using pttest::paramCfg;
using Vec6 = Eigen::Matrix<double, 6, 1>;

struct Surface {
  enum Kind { None, Plane, Cylinder } kind = None;
  Eigen::Vector3d point = Eigen::Vector3d::Zero();   // a point of the plane, or the cylinder axis point
  Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();  // plane: out of the material; cylinder: its axis
  double radius = 0.0;
  double stiffness = 20000.0;  // N/m
  double damping = 200.0;      // N s/m
  /// Penetration depth (> 0 inside the material) and the outward normal at p.
  double depth(const Eigen::Vector3d& p, Eigen::Vector3d& n) const {
    if (kind == Plane) {
      n = normal;
      return -(p - point).dot(normal);
    }
    if (kind == Cylinder) {
      Eigen::Vector3d r = p - point;
      r -= normal * r.dot(normal);
      const double d = r.norm();
      n = d > 1e-9 ? Eigen::Vector3d(r / d) : Eigen::Vector3d::UnitX();
      return radius - d;
    }
    n.setZero();
    return -1.0;
  }
};

inline QzvTaskParams taskCfg(const std::string& name, QzvTaskType type, double kp = 400.0, double kv = 40.0) {
  QzvTaskParams p = test::taskParams(name, type, 6, 1, kp, kv, 0.0, 0.0, "flange");
  p.forceKp = Eigen::VectorXd::Constant(6, 0.1);
  p.forceKv = Eigen::VectorXd::Constant(6, 4.0);
  p.forceKi = Eigen::VectorXd::Zero(6);
  p.copKp = Eigen::VectorXd::Constant(6, 1.0);
  p.copKv = Eigen::VectorXd::Constant(6, 0.1);
  p.copKi = Eigen::VectorXd::Zero(6);
  p.forceDeadband = Eigen::VectorXd::Constant(6, 1.0);
  return p;
}

inline QzvTaskParams postureCfg(QzvTaskType type = QzvTaskType::TASK_POSTURE) {
  QzvTaskParams p = pttest::postureTask(100.0, 20.0, 2);
  p.type = type;
  return p;
}

struct ContactSim {
  QzvRobotData data;
  CMultiTaskController ctl;
  std::unique_ptr<QzvDynamicsBase> plant = test::makeModel("rbdyn");
  QzvIOData io;
  QzvObvStateData obv = ctrltest::obvState();
  QzvActuatorData act;
  QzvLEDController led;
  QzvStateSet states;
  QzvCmdSet cmds;
  SystemState sysState = SystemState::WORKING_AUTO_EXECUTE;
  Surface surface;
  std::vector<Eigen::Vector3d> toolPoints{Eigen::Vector3d::Zero()};  // TCP axes
  Vec6 extra = Vec6::Zero();  // an additional wrench at the TCP, base axes (a push by hand)
  Vec6 wrench = Vec6::Zero();  // last contact + extra wrench at the TCP, base axes
  int flangeId = -1;
  Eigen::MatrixXd J;
  std::deque<PtConfigParams> configs;

  explicit ContactSim(bool sensor = false, const Eigen::VectorXd& q = ctrltest::q0()) {
    data = ctrltest::arm();
    data.force_sensor.enable = sensor;
    for (std::size_t i = 1; i < data.links.size(); ++i) {
      data.links[i].jointMaxTorque = 1e4;
      data.links[i].jointMaxTorqueDiff = 1e5;
    }
    pttest::wireArmRig(*this, q);
    EXPECT_EQ(plant->getLinkId("flange", &flangeId), QZV_OK);
    EXPECT_EQ(plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities), QZV_OK);
    observe();
  }

  QzvFrame tcp() const { return ctl.getDynamics()->m_tcpPose; }

  /// Puts the arm back at rest in joint positions q (for a further run of a primitive).
  void restart(const Eigen::VectorXd& q = ctrltest::q0()) {
    io.sensor.joint_positions = q;
    io.sensor.joint_velocities.setZero();
    ctl.m_sensorData = io.sensor;
    EXPECT_EQ(ctl.getDynamics()->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities),
              QZV_OK);
    EXPECT_EQ(plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities), QZV_OK);
    observe();
  }

  /// Contact wrench of the plant's current state and what the observers report of it.
  void observe() {
    QzvFrame T;
    (void)plant->getTransformationMatrix(flangeId, T);
    (void)plant->getJacobian(flangeId, T.m_pos, J);
    const Vec6 twist = J * io.sensor.joint_velocities;
    wrench = extra;
    for (const Eigen::Vector3d& local : toolPoints) {
      const Eigen::Vector3d r = T.m_rot * local;
      const Eigen::Vector3d p = T.m_pos + r;
      Eigen::Vector3d n;
      const double d = surface.depth(p, n);
      if (d <= 0.0) continue;
      const Eigen::Vector3d v = twist.head<3>() + twist.tail<3>().cross(r);
      const double fn = std::max(0.0, surface.stiffness * d - surface.damping * v.dot(n));
      wrench.head<3>() += fn * n;
      wrench.tail<3>() += r.cross(fn * n);
    }
    obv.jnt_wrench_b = wrench;
    obv.ext_wrench.head<3>() = T.m_rot.transpose() * wrench.head<3>();
    obv.ext_wrench.tail<3>() = T.m_rot.transpose() * wrench.tail<3>();
    obv.ext_wrench_a = data.force_sensor.enable ? obv.ext_wrench : Vec6::Zero();
    obv.tcp_pose = T;
    obv.flange_pose = T;
    obv.tcp_vel = twist;
  }

  /// Controller, then 1 ms of the plant under the command and the contact wrench.
  QzvSt step() {
    io.sensor.hw_status = QzvRobotHWStatus::Running;
    io.sensor.link_positions = io.sensor.joint_positions;
    io.sensor.motor_based_positions = io.sensor.joint_positions;
    QzvSt st = ctl.run(io.sensor, obv, nullptr, sysState, &act);
    if (st != QZV_OK) return st;
    io.actuator.joint_torque_cmd = act.joint_torque_cmd + J.transpose() * wrench;
    if ((st = plant->stepSimulation(0.001f, io)) != QZV_OK) return st;
    if ((st = plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities)) != QZV_OK)
      return st;
    ++io.sensor.servo_cycle;
    observe();
    return QZV_OK;
  }
  QzvSt cycle(CPrimitiveBase& pt) {
    QzvSt st = pt.execute(states, &cmds);
    if (st != QZV_OK) return st;
    if ((st = pt.checkTermination(states, &cmds)) != QZV_OK) return st;
    return step();
  }
  const PtConfigParams& keep(const PtConfigParams& cfg) {
    configs.push_back(cfg);
    return configs.back();
  }
  template <class T>
  std::unique_ptr<T> make(const PtConfigParams& cfg) {
    auto p = std::make_unique<T>();
    EXPECT_EQ(p->init(keep(cfg), &ctl, &led), QZV_OK);
    return p;
  }
};

/// A primitive configuration: the common parameters, the given inputs and states and tasks.
inline PtConfigParams config(const std::string& type, const std::vector<std::pair<std::string, ParamType>>& inputs,
                             const std::vector<std::pair<std::string, ParamType>>& stateParams,
                             const std::vector<QzvTaskParams>& tasks) {
  PtConfigParams c = pttest::ptConfig(type, type);
  for (const auto& [n, t] : inputs) c.m_inputParamConfigs.push_back(paramCfg(n, t, ParamCategory::PT_INPUT));
  for (const auto& [n, t] : stateParams) c.m_stateParamConfigs.push_back(paramCfg(n, t, ParamCategory::PT_STATE));
  c.m_taskParams = tasks;
  return c;
}

template <class T>
void setIn(CPrimitiveBase& p, const std::string& name, const T& v) {
  ASSERT_EQ(p.setInputParamsData(name, &v), QZV_OK) << name;
}

template <class T>
T stateOf(const CPrimitiveBase& p, const std::string& name) {
  T v{};
  EXPECT_EQ(p.getStateParamsData(name, &v), QZV_OK) << name;
  return v;
}

}  // namespace qzv::cptest
