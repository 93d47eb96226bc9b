#pragma once
// Simulated arm of the performance-test and identification primitives: the
// primitive rig (controller + rigid-body plant at 1 ms) with planted joint
// imperfections whose values the tests know:
//  - joint friction on the plant, viscous (Nm s/rad) and Coulomb (Nm, smoothed
//    over +-vs rad/s), per joint;
//  - the joint torque sensor: it reads the motor torque command (the torque
//    that overcomes friction and gravity) times a gain plus an offset, delayed
//    by a number of cycles;
//  - a link-encoder error a sin(q + phi) + o on the link-side position reading.
// The task pool and the sets come from the primitive rig (PtTestArm.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "PtMotionTestUtil.h"
#include "PtTestArm.h"

namespace qzv::perftest {

struct PlantImperfections {
  Eigen::VectorXd viscous = Eigen::VectorXd::Zero(7);  // Nm s/rad
  Eigen::VectorXd coulomb = Eigen::VectorXd::Zero(7);  // Nm
  double coulombSmoothing = 0.002;                     // rad/s of the tanh transition
  Eigen::VectorXd sensorGain = Eigen::VectorXd::Ones(7);
  Eigen::VectorXd sensorOffset = Eigen::VectorXd::Zero(7);  // Nm added to the reading
  int sensorDelayCycles = 0;
  Eigen::VectorXd encAmp = Eigen::VectorXd::Zero(7);    // rad
  Eigen::VectorXd encPhase = Eigen::VectorXd::Zero(7);  // rad
  Eigen::VectorXd encOffset = Eigen::VectorXd::Zero(7); // rad
};

struct PerfSim : pttest::PtSim {
  PlantImperfections imp;
  std::deque<Eigen::VectorXd> trqHistory;  // motor torque commands, newest last
  Eigen::VectorXd applied = Eigen::VectorXd::Zero(7);
  Eigen::VectorXd measured = Eigen::VectorXd::Zero(7);
  QzvObvCmdData obvCmd;

  explicit PerfSim(const Eigen::VectorXd& q = ctrltest::q0()) : pttest::PtSim(q) {
    data.robot_name = "ZK7A";
    pttest::setSpeedLimits(data);
    data.manual_joint_speed_limits = Eigen::VectorXd::Constant(7, 1.0);
    data.auto_joint_speed_limits = Eigen::VectorXd::Constant(7, 2.0);
    cmds.m_obvCmdData = &obvCmd;
    io.sensor.link_positions = io.sensor.joint_positions;
    io.sensor.motor_based_positions = io.sensor.joint_positions;
  }

  /// The link-side reading of joint positions q.
  Eigen::VectorXd linkReading(const Eigen::VectorXd& q) const {
    Eigen::VectorXd l = q;
    for (Eigen::Index i = 0; i < q.size(); ++i) l[i] += imp.encAmp[i] * std::sin(q[i] + imp.encPhase[i]) + imp.encOffset[i];
    return l;
  }

  QzvSt updateModel() {
    return ctl.getDynamics()->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities);
  }
  /// One cycle: model, primitive, termination check, controller and 1 ms of the plant.
  QzvSt cycle(CPrimitiveBase& pt) {
    QzvSt st = updateModel();
    if (st != QZV_OK) return st;
    if ((st = pt.execute(states, &cmds)) != QZV_OK) return st;
    if ((st = pt.checkTermination(states, &cmds)) != QZV_OK) return st;
    return step();
  }
  /// Controller and plant only.
  QzvSt step() {
    auto& s = io.sensor;
    s.hw_status = QzvRobotHWStatus::Running;
    QzvSt st = ctl.run(s, obv, nullptr, sysState, &act);
    if (st != QZV_OK) return st;
    if ((st = plant->updateJointSpaceDynamics(s.joint_positions, s.joint_velocities)) != QZV_OK) return st;
    const Eigen::VectorXd& cmd = act.joint_torque_cmd;
    for (Eigen::Index i = 0; i < cmd.size(); ++i) {
      const double qd = s.joint_velocities[i];
      applied[i] = cmd[i] - imp.viscous[i] * qd - imp.coulomb[i] * std::tanh(qd / imp.coulombSmoothing);
    }
    io.actuator.joint_torque_cmd = applied;
    if ((st = plant->stepSimulation(0.001f, io)) != QZV_OK) return st;
    trqHistory.push_back(cmd);
    while (static_cast<int>(trqHistory.size()) > imp.sensorDelayCycles + 1) trqHistory.pop_front();
    measured = trqHistory.front().cwiseProduct(imp.sensorGain) + imp.sensorOffset;
    s.joint_torques = measured;
    s.link_positions = linkReading(s.joint_positions);
    s.motor_based_positions = s.joint_positions;
    s.time = static_cast<double>(s.servo_cycle) * 0.001;
    return QZV_OK;
  }
  /// Cycles until `done` holds; false after maxCycles or a failed cycle.
  bool runUntil(CPrimitiveBase& pt, const std::function<bool()>& done, int maxCycles) {
    for (int k = 0; k < maxCycles; ++k) {
      if (done()) return true;
      if (cycle(pt) != QZV_OK) return false;
    }
    return done();
  }
  /// Cycles the primitive (it holds the arm; 1 ms of plant each) while real time
  /// passes for its background job, until `ready` holds; false after `limit` of
  /// real time or a failed cycle. The thread sleeps between cycles, so the job
  /// gets the processor even when it shares a single one with the test. Use it
  /// after the part a test measures, whose length is counted in cycles: however
  /// late the job runs, the measured cycles stay the same.
  bool waitForJob(CPrimitiveBase& pt, const std::function<bool()>& ready,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (cycle(pt) != QZV_OK) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  /// As runUntil, for a primitive that holds the arm while a background job of its
  /// own runs (planning the next segment, analysing a step): a cycle begun while
  /// `jobPending` holds is not counted against maxCycles and is followed by a short
  /// real-time wait, as in waitForJob. So maxCycles bounds the cycles the primitive
  /// moves, however late its jobs run; false after `limit` of real time.
  bool runUntilMoving(CPrimitiveBase& pt, const std::function<bool()>& done, int maxCycles,
                      const std::function<bool()>& jobPending,
                      std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int k = 0; k < maxCycles;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      const bool pending = jobPending();
      if (cycle(pt) != QZV_OK) return false;
      if (pending) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        ++k;
      }
    }
    return done();
  }
  /// As runUntil, each cycle's background jobs waited for (real time): the next cycle
  /// comes once the task pool is idle, so the cycles stepped do not depend on how late
  /// the pool runs them; false after `limit`.
  bool runUntilJob(CPrimitiveBase& pt, const std::function<bool()>& done, int maxCycles,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const TaskPool& pool = *Singleton<TaskPool>::instance();
    for (int k = 0; k < maxCycles; ++k) {
      if (done()) return true;
      if (cycle(pt) != QZV_OK) return false;
      while (pool.queuedJobs() != 0 || pool.runningJobs() != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (std::chrono::steady_clock::now() > end) return false;
    }
    return done();
  }
};

}  // namespace qzv::perftest
