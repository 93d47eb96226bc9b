#pragma once
// Seven-joint arm fixture of the controller tests: an initialised robot model
// at a chosen joint state, sensor records of that state and task parameters.
#include <memory>
#include <string>

#include <Eigen/Dense>

#include "DynTestArm.h"
#include "CTaskBase.h"
#include "QzvTaskParams.h"

namespace qzv::test {

inline Eigen::VectorXd armPose() {
  Eigen::VectorXd q(7);
  q << 0.3, -0.5, 0.4, -1.6, 0.2, 1.1, -0.4;
  return q;
}

/// A robot model of the test arm, as the real arm or a simulated one, updated at (q, qd).
struct ArmModel {
  QzvRobotData data;
  std::unique_ptr<QzvDynamicsBase> model;

  explicit ArmModel(bool realArm = false, const std::string& engine = "rbdl") {
    data = armData(engine);
    data.robot_type = realArm ? QzvRobotType::Zarnik : QzvRobotType::RirIveZev;
    model = makeModel(engine);
    if (model->init(data) != QZV_OK) throw std::runtime_error("robot model init failed");
  }
  void update(const Eigen::VectorXd& q, const Eigen::VectorXd& qd) {
    if (model->updateJointSpaceDynamics(q, qd) != QZV_OK) throw std::runtime_error("model update failed");
  }
  /// (M + B)^-1 of the model's last update.
  Eigen::MatrixXd massInverse() const {
    Eigen::MatrixXd A = model->m_jntInertia;
    A.diagonal() += model->m_reflectedMotorInertia;
    return A.inverse();
  }
};

inline QzvSensorData sensorAt(const Eigen::VectorXd& q, const Eigen::VectorXd& qd,
                              QzvRobotHWStatus hw = QzvRobotHWStatus::Running) {
  QzvSensorData s;
  s.joint_positions = q;
  s.joint_velocities = qd;
  s.joint_accelerations = Eigen::VectorXd::Zero(q.size());
  s.motor_based_positions = q;
  s.link_positions = q;
  s.hw_status = hw;
  return s;
}

inline QzvTaskParams taskParams(const std::string& name, QzvTaskType type, int dof, unsigned priority,
                                double kp = 100.0, double kv = 20.0, double ki = 0.0, double maxI = 0.0,
                                const std::string& link = "flange") {
  QzvTaskParams p;
  p.name = name;
  p.type = type;
  p.linkName = link;
  p.dof = static_cast<std::uint32_t>(dof);
  p.priority = priority;
  p.kp = Eigen::VectorXd::Constant(dof, kp);
  p.kv = Eigen::VectorXd::Constant(dof, kv);
  p.ki = Eigen::VectorXd::Constant(dof, ki);
  p.maxIForce = Eigen::VectorXd::Constant(dof, maxI);
  return p;
}

/// Joint velocities that move the rows of J at the given task velocity (least squares).
inline Eigen::VectorXd jointVelFor(const Eigen::MatrixXd& J, const Eigen::VectorXd& v) {
  return J.transpose() * (J * J.transpose()).ldlt().solve(v);
}

/// Quaternion (w, x, y, z) of a rotation of angle about axis, composed before q: r * q.
inline Eigen::Vector4d rotateQuat(const Eigen::Vector4d& q, const Eigen::Vector3d& axis, double angle) {
  const Eigen::Quaterniond r(Eigen::AngleAxisd(angle, axis.normalized()));
  const Eigen::Quaterniond qq(q[0], q[1], q[2], q[3]);
  const Eigen::Quaterniond out = r * qq;
  return Eigen::Vector4d(out.w(), out.x(), out.y(), out.z());
}

}  // namespace qzv::test
