#pragma once
// Fixture of the interaction-task tests: the seven-joint test arm (optionally
// the real arm, with a flange force/torque sensor, a tool, a robot model name),
// a sensor record and an observer record of one joint state, and helpers that
// create a task, run its two cycle steps and aim its goal at the current pose.
#include <memory>
#include <string>

#include <Eigen/Dense>

#include "ControlTestArm.h"
#include "QzvObvData.h"

namespace qzv::test {

using Vec6 = Eigen::Matrix<double, 6, 1>;

inline Vec6 v6(double a, double b, double c, double d, double e, double f) {
  Vec6 v;
  v << a, b, c, d, e, f;
  return v;
}

struct RigOptions {
  bool realArm = false;
  bool forceSensor = false;
  bool tool = false;               // a tool whose TCP lies 0.1 m along the flange z axis
  std::string robotName = "ZK7A";
  int joints = 7;                  // 6 drops the last link
  double scale = 1.0;              // lengths scaled (inertias with the square): a longer arm
};

/// The test arm with every length multiplied by s: its linear manipulability grows with s.
inline void scaleArm(QzvRobotData& d, double s) {
  for (auto& l : d.links) {
    l.poseInParent.m_pos *= s;
    l.centerOfMass *= s;
    l.inertia *= s * s;
  }
  d.flange.pose_in_link.m_pos *= s;
  for (auto& c : d.cameras) c.poseInLink.m_pos *= s;
}

/// A posture of the arm scaled by 10 well away from singularities and joint limits (linear and
/// angular manipulability of the TCP Jacobian above 0.17).
inline Eigen::VectorXd floatingPose() {
  Eigen::VectorXd q(7);
  q << -1.910, 0.595, -2.237, 1.956, 2.135, 0.176, 0.372;
  return q;
}

struct InteractionRig {
  QzvRobotData data;
  std::unique_ptr<QzvDynamicsBase> model;
  QzvDeviceParams tool;
  QzvSensorData s;
  QzvObvStateData obv;

  explicit InteractionRig(const RigOptions& o = RigOptions{}) {
    data = armData("rbdl");
    data.robot_type = o.realArm ? QzvRobotType::Zarnik : QzvRobotType::RirIveZev;
    data.robot_name = o.robotName;
    data.force_sensor.enable = o.forceSensor;
    if (o.scale != 1.0) scaleArm(data, o.scale);
    if (o.joints == 6) {
      (void)data.init(6);
      data.links.pop_back();
      data.flange.parent_link_name = "link6";
      data.flange.parent_link = &data.links.back();
      data.cameras.front().parentLink = &data.links.back();
      data.system_robot_cfg.m_jointParams.resize(6);
    }
    model = makeModel("rbdl");
    if (model->init(data) != QZV_OK) throw std::runtime_error("robot model init failed");
    if (o.tool) {
      tool.m_toolName = "probe";
      tool.m_linkName = "flange";
      tool.m_mass = 0.0;
      tool.m_tcps.push_back(QzvFrame(Eigen::Vector3d(0.0, 0.0, 0.1), Eigen::Matrix3d::Identity()));
      if (model->addTool(&tool) != QZV_OK) throw std::runtime_error("tool not accepted");
    }
    (void)obv.init(0, static_cast<uint32_t>(o.joints));
    setState(armPose().head(o.joints), Eigen::VectorXd::Zero(o.joints));
  }
  void setState(const Eigen::VectorXd& q, const Eigen::VectorXd& qd) {
    if (model->updateJointSpaceDynamics(q, qd) != QZV_OK) throw std::runtime_error("model update failed");
    s = sensorAt(q, qd);
    obv.tcp_pose = model->m_tcpPose;
  }
  int n() const { return data.dof; }

  template <class T>
  std::unique_ptr<T> make(const QzvTaskParams& p) {
    auto t = std::make_unique<T>();
    const QzvSt st = t->init(&p, model.get());
    if (st != QZV_OK) throw std::runtime_error("task init failed");
    return t;
  }
  QzvSt cycle(CTaskBase& t) {
    const QzvSt st = t.computeTaskDynamics(s, obv, nullptr);
    return st != QZV_OK ? st : t.computeJointTorque(s, obv, nullptr);
  }
  QzvFrame linkPose(const CTaskBase& t) const {
    QzvFrame T;
    (void)model->getTransformationMatrix(t.m_linkId, T);
    return T;
  }
};

/// Six-axis force-task parameters with every gain vector filled.
inline QzvTaskParams forceParams(QzvTaskType type, const std::string& link = "flange", double kp = 100.0,
                                 double kv = 20.0) {
  QzvTaskParams p = taskParams("UnifiedControl", type, 6, 1, kp, kv, 0.0, 0.0, link);
  p.forceKp = Eigen::VectorXd::Constant(6, 0.5);
  p.forceKv = Eigen::VectorXd::Constant(6, 2.0);
  p.forceKi = Eigen::VectorXd::Zero(6);
  p.copKp = Eigen::VectorXd::Constant(6, 1.0);
  p.copKv = Eigen::VectorXd::Constant(6, 0.1);
  p.copKi = Eigen::VectorXd::Zero(6);
  p.forceDeadband = Eigen::VectorXd::Constant(6, 1.0);
  return p;
}

}  // namespace qzv::test
