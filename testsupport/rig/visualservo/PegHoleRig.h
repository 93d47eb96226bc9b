#pragma once
// A hole in a flat surface for peg-in-hole tests on the camera rig: the peg is
// the TCP point of the simulated arm. Outside the hole the surface pushes the
// tip back along its normal (spring-damper); a tip that crosses the surface
// level within the hole radius is in the hole, where the wall pushes it back
// towards the axis and the floor at the hole depth stops it. The contact force
// acts on the plant through the flange Jacobian and is reported as the
// observer would: world axes at the TCP (jnt_wrench_b) and TCP axes (ext_wrench).
#include <gtest/gtest.h>

#include <algorithm>

#include "VsPtRig.h"

namespace qzv::vstest {

struct PegHoleRig : VsRig {
  using Vec6 = Eigen::Matrix<double, 6, 1>;

  Eigen::Vector3d centre = Eigen::Vector3d::Zero();   // hole centre on the surface
  Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();  // out of the material
  double radius = 0.0006;      // m
  double depth = 0.005;        // m
  double stiffness = 20000.0;  // N/m
  double damping = 200.0;      // N s/m
  bool enabled = false;        // no surface until a test places it
  bool inHole = false;
  Eigen::Vector3d force = Eigen::Vector3d::Zero();  // last contact force on the tip, world
  int flangeId = -1;
  Eigen::MatrixXd J;

  PegHoleRig() {
    EXPECT_EQ(sim.plant->getLinkId("flange", &flangeId), QZV_OK);
    contact();
  }

  /// The peg tip (the TCP) of the plant, world frame.
  Eigen::Vector3d tip(QzvFrame* flange = nullptr) {
    QzvFrame T;
    (void)sim.plant->getTransformationMatrix(flangeId, T);
    if (flange != nullptr) *flange = T;
    return (T * model().m_tcpInFlange).m_pos;
  }
  /// Height of a point above the surface and its distance from the hole axis.
  void where(const Eigen::Vector3d& p, double* height, double* axisDist) const {
    const Eigen::Vector3d d = p - centre;
    *height = d.dot(normal);
    *axisDist = (d - *height * normal).norm();
  }

  /// Contact force of the plant's current state and what the observer reports of it.
  void contact() {
    QzvFrame T;
    const Eigen::Vector3d p = tip(&T);
    (void)sim.plant->getJacobian(flangeId, T.m_pos, J);
    const Vec6 twist = J * sim.io.sensor.joint_velocities;
    const Eigen::Vector3d r = p - T.m_pos;
    const Eigen::Vector3d v = twist.head<3>() + twist.tail<3>().cross(r);
    force.setZero();
    if (enabled) {
      double h = 0.0, rho = 0.0;
      where(p, &h, &rho);
      if (h > 0.0) inHole = false;
      if (!inHole && h <= 0.0 && rho <= radius) inHole = true;
      if (!inHole) {
        if (h < 0.0) force += std::max(0.0, -stiffness * h - damping * v.dot(normal)) * normal;
      } else {
        if (h < -depth) force += std::max(0.0, stiffness * (-depth - h) - damping * v.dot(normal)) * normal;
        if (rho > radius) {
          Eigen::Vector3d lateral = (p - centre) - h * normal;
          lateral /= lateral.norm();
          force -= std::max(0.0, stiffness * (rho - radius) + damping * v.dot(lateral)) * lateral;
        }
      }
    }
    sim.obv.jnt_wrench_b << force, Eigen::Vector3d::Zero();
    const Eigen::Matrix3d rt = (T * model().m_tcpInFlange).m_rot;
    sim.obv.ext_wrench << rt.transpose() * force, Eigen::Vector3d::Zero();
  }

  /// Controller, then 1 ms of the plant under its command and the contact force.
  QzvSt step() {
    pttest::PtSim& s = sim;
    s.io.sensor.hw_status = QzvRobotHWStatus::Running;
    s.io.sensor.link_positions = s.io.sensor.joint_positions;
    s.io.sensor.motor_based_positions = s.io.sensor.joint_positions;
    QzvSt st = s.ctl.run(s.io.sensor, s.obv, nullptr, s.sysState, &s.act);
    if (st != QZV_OK) return st;
    if ((st = s.plant->updateJointSpaceDynamics(s.io.sensor.joint_positions, s.io.sensor.joint_velocities)) != QZV_OK)
      return st;
    contact();
    QzvFrame T;
    const Eigen::Vector3d r = tip(&T) - T.m_pos;
    Vec6 w;
    w << force, r.cross(force);
    s.io.actuator.joint_torque_cmd = s.act.joint_torque_cmd + J.transpose() * w;
    st = s.plant->stepSimulation(0.001f, s.io);
    ++s.io.sensor.servo_cycle;
    return st;
  }
  QzvSt cycle(CPrimitiveBase& pt) {
    QzvSt st = pt.execute(sim.states, &sim.cmds);
    if (st != QZV_OK) return st;
    if ((st = pt.checkTermination(sim.states, &sim.cmds)) != QZV_OK) return st;
    st = step();
    refresh();
    return st;
  }
};

}  // namespace qzv::vstest
