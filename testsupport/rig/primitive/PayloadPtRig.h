#pragma once
// A payload of known mass, centre of mass and inertia fixed to the flange of
// the simulated arm (PtSim). The plant carries it; the controller's model has
// the same tool frame installed without mass, as before an identification (or,
// when asked, with the payload's mass properties). The
// rig fills what the arm's sensors would report about it: the external joint
// torque estimate (the arm-only model's inverse dynamics at the measured state
// minus the applied torque) and the wrist force/torque reading (the payload's
// wrench on the flange, plus an optional bias).
#include <memory>

#include <Eigen/Core>

#include "PtTestArm.h"
#include "QzvDeviceParams.h"

namespace qzv::payloadtest {

struct Payload {
  double mass = 1.8;
  Eigen::Vector3d com{0.01, -0.02, 0.06};  // tool frame, m
  Eigen::Matrix3d inertia;                 // about the centre of mass, tool axes, kg m^2
  QzvFrame poseInFlange;                   // the tool frame on the flange
  Payload() {
    inertia << 0.006, 0.0004, -0.0003, 0.0004, 0.005, 0.0002, -0.0003, 0.0002, 0.003;
    poseInFlange = QzvFrame(Eigen::Vector3d(0.0, 0.02, 0.01), test::rpy(0.3, -0.2, 0.5));
  }
  QzvDeviceParams tool(const std::string& name, bool massive) const {
    QzvDeviceParams t;
    t.m_toolName = name;
    t.m_linkName = "flange";
    t.m_mass = massive ? mass : 0.0;
    t.m_centerOfMass = com;
    t.m_inertia = massive ? inertia : Eigen::Matrix3d::Zero();
    t.m_poseInLink = poseInFlange;
    t.m_tcps.push_back(QzvFrame(Eigen::Vector3d(0.0, 0.0, 0.1), Eigen::Matrix3d::Identity()));
    return t;
  }
};

struct PayloadSim : pttest::PtSim {
  Payload payload;
  bool carrying;
  QzvDeviceParams plantTool, ctlTool;
  std::unique_ptr<QzvDynamicsBase> armModel = test::makeModel("rbdyn");
  Eigen::Matrix<double, 6, 1> ftBias = Eigen::Matrix<double, 6, 1>::Zero();
  Eigen::VectorXd tauId;
  Eigen::MatrixXd jac;
  Eigen::VectorXd jdqd;

  /// withPayload: the plant carries it; modelled: the controller's model has its mass properties too
  /// (its motion then does not depend on the payload), otherwise only its frame.
  PayloadSim(bool withPayload, bool wristSensor, bool modelled = false, const Eigen::VectorXd& q = ctrltest::q0(),
             Payload p = Payload())
      : PtSim(q), payload(p), carrying(withPayload) {
    data.force_sensor.enable = wristSensor;
    plantTool = payload.tool("payload", true);
    ctlTool = payload.tool("payload", modelled && withPayload);
    if (carrying) {
      EXPECT_EQ(plant->addTool(&plantTool), QZV_OK);
    }
    EXPECT_EQ(ctl.getDynamics()->addTool(&ctlTool), QZV_OK);
    QzvRobotData armData = data;
    armData.dynamics = "rbdyn";
    EXPECT_EQ(armModel->init(armData), QZV_OK);
    tauId = Eigen::VectorXd::Zero(7);
    jac = Eigen::MatrixXd::Zero(6, 7);
    jdqd = Eigen::VectorXd::Zero(6);
    EXPECT_EQ(plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities), QZV_OK);
    io.sensor.joint_accelerations = Eigen::VectorXd::Zero(7);
    io.sensor.joint_torques = plant->m_gravityTorque;
    EXPECT_EQ(sense(), QZV_OK);
  }

  /// One cycle of the primitive, controller and plant, then the sensors' view of the payload.
  QzvSt cycle(CPrimitiveBase& pt) {
    QzvSt st = pt.execute(states, &cmds);
    if (st != QZV_OK) return st;
    if ((st = pt.checkTermination(states, &cmds)) != QZV_OK) return st;
    if ((st = step()) != QZV_OK) return st;
    return sense();
  }

  QzvSt sense() {
    const auto& s = io.sensor;
    QzvSt st = armModel->computeInverseDynamics(s.joint_positions, s.joint_velocities, s.joint_accelerations, tauId);
    if (st != QZV_OK) return st;
    obv.tau_ext = tauId - s.joint_torques;
    // Wrist reading: the wrench the payload puts on the flange, flange axes.
    if ((st = plant->updateJointSpaceDynamics(s.joint_positions, s.joint_velocities)) != QZV_OK) return st;
    int id = 0;
    if ((st = plant->getLinkId("flange", &id)) != QZV_OK) return st;
    const Eigen::Vector3d p = plant->m_flangePose.m_pos;
    if ((st = plant->getJacobian(id, p, jac)) != QZV_OK) return st;
    if ((st = plant->getJacDotQdot(id, p, jdqd)) != QZV_OK) return st;
    const Eigen::Matrix3d Rt = plant->m_flangePose.m_rot.transpose();
    const Eigen::Matrix<double, 6, 1> twist = jac * s.joint_velocities;
    const Eigen::Matrix<double, 6, 1> acc = jac * s.joint_accelerations + jdqd;
    const Eigen::Vector3d w = Rt * twist.tail<3>(), al = Rt * acc.tail<3>(), ao = Rt * acc.head<3>();
    const Eigen::Vector3d gf = Rt * data.gravity;
    const Eigen::Matrix3d Rtool = payload.poseInFlange.m_rot;
    const Eigen::Vector3d c = payload.poseInFlange.m_pos + Rtool * payload.com;
    const Eigen::Matrix3d Ic = Rtool * payload.inertia * Rtool.transpose();
    Eigen::Matrix<double, 6, 1> wrench = Eigen::Matrix<double, 6, 1>::Zero();
    if (carrying) {
      const Eigen::Vector3d ac = ao + al.cross(c) + w.cross(w.cross(c));
      const Eigen::Vector3d F = payload.mass * (gf - ac);
      wrench.head<3>() = F;
      wrench.tail<3>() = c.cross(F) - (Ic * al + w.cross(Ic * w));
    }
    io.sensor.ft_wrench = wrench + ftBias;
    return QZV_OK;
  }

  /// The payload's tensor about its centre of mass in tool axes and its centre of mass in the tool frame.
  Eigen::Matrix3d trueInertia() const { return payload.inertia; }
  Eigen::Vector3d trueCom() const { return payload.com; }
};

}  // namespace qzv::payloadtest
