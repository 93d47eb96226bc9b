/*
 * Builds the seven-joint arm, its sensor record and its task parameters for null-space tests. Arm
 * fills in the robot data and initialises the model from it, but computes no dynamics until update
 * is called. The sensor record is built separately, so a test passes the same q and qd to both to
 * keep them in agreement.
 */
#pragma once
// Seven-joint arm on the "rbdyn" engine for the null-space posture and swivel
// tasks: joint speed limits and joint spring constants filled in.
#include <memory>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>

#include "DynTestArm.h"
#include "QzvIOData.h"
#include "QzvObvData.h"
#include "QzvTaskParams.h"

namespace qzv::swiveltest {

struct Arm {
  QzvRobotData data;
  std::unique_ptr<QzvDynamicsBase> model;

  explicit Arm(const std::string& engine = "rbdyn", double maxVel = 2.0) {
    data = test::armData(engine);
    // Starts at 1 because links[0] is the fixed base, which has no joint.
    for (std::size_t i = 1; i < data.links.size(); ++i) data.links[i].jointMaxVel = maxVel;
    // Each joint gets a different stiffness, from 8000 at index 0 to 11000 at index 6.
    for (std::size_t i = 0; i < data.system_robot_cfg.m_jointParams.size(); ++i)
      data.system_robot_cfg.m_jointParams[i].springConstant = 8000.0f + 500.0f * static_cast<float>(i);
    model = test::makeModel(engine);
    if (model->init(data) != QZV_OK) throw std::runtime_error("robot model init failed");
  }
  void update(const Eigen::VectorXd& q, const Eigen::VectorXd& qd = Eigen::VectorXd::Zero(7)) {
    if (model->updateJointSpaceDynamics(q, qd) != QZV_OK) throw std::runtime_error("model update failed");
  }
};

inline Eigen::VectorXd pose() {
  Eigen::VectorXd q(7);
  q << 0.3, -0.5, 0.4, -1.6, 0.2, 1.1, -0.4;
  return q;
}

// Motor and link positions both equal q, so the record shows no joint deflection. Pass qd
// explicitly when q has not seven entries.
inline QzvSensorData sensor(const Eigen::VectorXd& q, const Eigen::VectorXd& qd = Eigen::VectorXd::Zero(7)) {
  QzvSensorData s;
  s.joint_positions = q;
  s.motor_positions = q;
  s.motor_based_positions = q;
  s.link_positions = q;
  s.joint_velocities = qd;
  s.link_velocities = qd;
  s.joint_accelerations = Eigen::VectorXd::Zero(q.size());
  s.joint_torques = Eigen::VectorXd::Zero(q.size());
  s.hw_status = QzvRobotHWStatus::Running;
  return s;
}

inline QzvTaskParams params(QzvTaskType type, unsigned dof, double kp = 100.0, double kv = 20.0) {
  QzvTaskParams p;
  p.name = "PostureControl";
  p.type = type;
  p.dof = dof;
  p.priority = 2;
  p.kp = Eigen::VectorXd::Constant(dof, kp);
  p.kv = Eigen::VectorXd::Constant(dof, kv);
  p.ki = Eigen::VectorXd::Zero(dof);
  p.maxIForce = Eigen::VectorXd::Zero(dof);
  return p;
}

}  // namespace qzv::swiveltest
