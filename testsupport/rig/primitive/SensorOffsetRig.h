#pragma once
// The simulated arm with biased sensors: planted offsets on the measured joint
// torques and on the wrist force/torque sensor (which also reads the gravity
// wrench of a carried load), raw torque-sensor channels, motor temperatures,
// and an observer that answers the observer commands as the robot's does:
// the joint torque sensor offsets through the observer's own estimator, the
// force sensor offset through its two-state calibration. Built on ForceSim.
#include <Eigen/Geometry>

#include "ForcePtRig.h"
#include "ObserverEstimators.h"
#include "QzvAllocCounter.h"

namespace qzv::sensortest {

using forcetest::Vec6;

struct SensorOffsetSim : forcetest::ForceSim {
  Eigen::VectorXd jntTrqOffset = Eigen::VectorXd::Zero(7);  // planted, Nm
  Vec6 ftOffset = Vec6::Zero();                             // planted, N and Nm (sensor frame)
  double loadMass = 0.0;                                    // kg, hanging on the sensor
  Eigen::Vector3d loadCom = Eigen::Vector3d::Zero();        // m, in the flange frame
  Eigen::VectorXd channelA = Eigen::VectorXd::Constant(7, 30000.0);  // raw counts
  Eigen::VectorXd channelB = Eigen::VectorXd::Constant(7, 35000.0);
  JointTorqueOffsetEstimator jntTrqEstimator;
  Vec6 ftSensorOffsetApplied = Vec6::Zero();  // what the observer took
  bool observerDeaf = false;                  // ignores every command

  explicit SensorOffsetSim(const forcetest::RigOpts& o = forcetest::RigOpts{}) : ForceSim(o) {
    data.gravity = Eigen::Vector3d(0.0, 0.0, -9.81);
    EXPECT_EQ(jntTrqEstimator.init(Eigen::VectorXd::Zero(7)), QZV_OK);
    obv.jnt_torque_offset_state = jntTrqEstimator.getState();
    obv.tau_ext = Eigen::VectorXd::Zero(7);
    io.sensor.motor_temperatures = Eigen::VectorXd::Constant(7, 40.0);
    applySensors();
  }

  /// Gravity wrench of the load at the sensor, in the flange frame (force first).
  Vec6 loadWrench() {
    const QzvFrame& f = model().m_flangePose;
    const Eigen::Vector3d F = loadMass * data.gravity;
    const Eigen::Vector3d comWorld = f.m_pos + f.m_rot * loadCom;
    Vec6 w;
    w.head<3>() = f.m_rot.transpose() * F;
    w.tail<3>() = f.m_rot.transpose() * (comWorld - f.m_pos).cross(F);
    return w;
  }
  /// Creates and initialises a primitive made directly (not by name).
  template <class T>
  std::unique_ptr<T> make(const PtConfigParams& cfg) {
    auto p = std::make_unique<T>();
    EXPECT_EQ(p->init(keep(cfg), &ctl, &led), QZV_OK);
    return p;
  }
  /// The measurements of the biased sensors.
  void applySensors() {
    io.sensor.joint_torques += jntTrqOffset;
    io.sensor.ft_wrench = ftOffset + loadWrench();
    io.sensor.torque_sensor_channel_a = channelA;
    io.sensor.torque_sensor_channel_b = channelB;
    if (io.sensor.motor_temperatures.size() != 7) io.sensor.motor_temperatures = Eigen::VectorXd::Constant(7, 40.0);
  }
  /// The observer's answer to the command record.
  void runObserver() {
    if (observerDeaf) return;
    Eigen::VectorXd off;
    QzvJointTorqueSensorOffsetState st;
    if (jntTrqEstimator.run(obvCmd, &st, &off) == QZV_OK) obv.jnt_torque_offset_state = st;
    if (obvCmd.obv_cmd == QzvObvCmd::ResetForceSensor) {
      obv.force_sensor_state = QzvForceSensorState::Uncalibrated;
    } else if (obvCmd.obv_cmd == QzvObvCmd::SetForceSensorOffset) {
      ftSensorOffsetApplied = obvCmd.ft_sensor_offset;
      if (obvCmd.tau_ext_offset.size() == 7) {
        QzvObvCmdData c;
        c.obv_cmd = QzvObvCmd::SetJointTorqueSensorOffset;
        c.tau_ext_offset = obvCmd.tau_ext_offset;
        (void)jntTrqEstimator.run(c, &st, &off);  // the same offsets through the estimator
      }
      obv.force_sensor_state = QzvForceSensorState::Calibrated;
    }
  }
  /// As cycleBiased, adding to *allocs the heap allocations of the primitive's
  /// execute and checkTermination alone.
  QzvSt cycleCounted(CPrimitiveBase& pt, std::size_t* allocs) {
    runObserver();
    QzvSt st = updateModel();
    if (st != QZV_OK) return st;
    {
      test::AllocCounter count;
      st = pt.execute(states, &cmds);
      if (st == QZV_OK) st = pt.checkTermination(states, &cmds);
      *allocs += count.count();
    }
    if (st != QZV_OK) return st;
    io.sensor.hw_status = QzvRobotHWStatus::Running;
    io.sensor.link_positions = io.sensor.joint_positions;
    io.sensor.motor_based_positions = io.sensor.joint_positions;
    if ((st = ctl.run(io.sensor, obv, nullptr, sysState, &act)) != QZV_OK) return st;
    if ((st = plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities)) != QZV_OK) {
      return st;
    }
    io.actuator.joint_torque_cmd = act.joint_torque_cmd;
    st = plant->stepSimulation(0.001f, io);
    ++io.sensor.servo_cycle;
    applySensors();
    return st;
  }
  /// Observer, then one cycle of the primitive, controller and plant, then the biased sensors.
  QzvSt cycleBiased(CPrimitiveBase& pt) {
    runObserver();
    const QzvSt st = cycle(pt);
    applySensors();
    return st;
  }
};

}  // namespace qzv::sensortest
