#pragma once
// Robot data of a seven-joint arm for the robot model tests, and the same arm as
// an orocos-KDL chain built independently from the link records.
#include <kdl/chain.hpp>
#include <cstdlib>
#include <memory>
#include <string>

#include "QzvDynamicsBase.h"
#include "RbdlDynamics.h"
#include "RigidBodyDyn.h"

namespace qzv::test {

inline Eigen::Matrix3d rpy(double r, double p, double y) {
  return (Eigen::AngleAxisd(y, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(p, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(r, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

inline QzvFrame frame(const Eigen::Vector3d& p, const Eigen::Matrix3d& R) { return QzvFrame(p, R); }

/// "base" then link1 ... link7, each the parent of the next; joint types rz and rx mixed.
/// The elbow (joint 4) turns about an axis perpendicular to the upper arm (joint 3):
/// with the two nearly parallel the arm has no elbow, its Jacobian has a singular value
/// below 0.01 at most postures and goals along the shoulder-wrist line out of reach.
inline QzvRobotData armData(const std::string& engine) {
  struct L {
    Eigen::Vector3d pos, rpy;
    int type;
    double m;
    Eigen::Vector3d com, diag, off;
  };
  const L links[] = {
      {{0.0, 0.0, 0.333}, {0, 0, 0}, 2, 4.97, {0.003, -0.002, -0.068}, {0.70, 0.70, 0.009}, {-0.00014, 0.0067, 0.019}},
      {{0.0, 0.0, 0.0}, {-M_PI / 2, 0, 0}, 2, 0.646, {-0.003, -0.028, 0.003}, {0.008, 0.028, 0.025}, {-0.0039, 0.0102, 0.0007}},
      {{0.0, -0.316, 0.0}, {M_PI / 2, 0, 0}, 2, 3.228, {0.027, 0.039, -0.066}, {0.037, 0.036, 0.011}, {-0.0048, -0.0113, -0.0128}},
      {{0.0825, 0.0, 0.0}, {M_PI / 2, 0, 0.1}, 2, 3.587, {-0.053, 0.104, 0.027}, {0.025, 0.020, 0.030}, {0.0078, -0.0033, 0.0086}},
      {{-0.0825, 0.384, 0.0}, {-M_PI / 2, 0.05, 0}, 2, 1.225, {-0.012, 0.041, -0.038}, {0.035, 0.029, 0.008}, {-0.0020, 0.0040, 0.0009}},
      {{0.0, 0.0, 0.0}, {M_PI / 2, 0, 0}, 0, 1.666, {0.060, -0.014, -0.010}, {0.002, 0.004, 0.005}, {0.0001, -0.0012, -0.0003}},
      {{0.088, 0.0, 0.0}, {M_PI / 2, 0, -0.2}, 2, 0.735, {0.010, -0.004, 0.061}, {0.013, 0.010, 0.008}, {-0.0004, -0.0011, -0.0013}},
  };
  QzvRobotData d;
  if (d.init(7) != QZV_OK) std::abort();  // a test arm that cannot be set up ends the run
  d.dynamics = engine;
  d.gravity = Eigen::Vector3d(0.0, 0.0, -9.81);
  d.robot_type = QzvRobotType::Zarnik;
  QzvRobotLinkParams base;
  base.linkName = "base";
  base.jointIndex = -1;
  base.mass = 3.0;
  base.poseInParent = frame(Eigen::Vector3d(0.1, -0.2, 0.05), rpy(0.02, -0.03, 0.4));
  d.links.push_back(base);
  for (int i = 0; i < 7; ++i) {
    const L& s = links[i];
    QzvRobotLinkParams l;
    l.linkName = "link" + std::to_string(i + 1);
    l.parentLinkName = i == 0 ? "base" : "link" + std::to_string(i);
    l.jointName = "joint" + std::to_string(i + 1);
    l.jointIndex = i;
    l.jointType = s.type;
    l.poseInParent = frame(s.pos, rpy(s.rpy.x(), s.rpy.y(), s.rpy.z()));
    l.mass = s.m;
    l.centerOfMass = s.com;
    l.inertia << s.diag.x(), s.off.x(), s.off.y(), s.off.x(), s.diag.y(), s.off.z(), s.off.y(), s.off.z(), s.diag.z();
    l.jointLimitLower = -2.8;
    l.jointLimitUpper = 2.8;
    l.jointMaxTorque = 80.0;
    l.coulombFriction = 0.5;
    l.viscousFriction = 0.1;
    d.links.push_back(l);
  }
  for (size_t i = 1; i < d.links.size(); ++i) d.links[i].parentLink = &d.links[i - 1];
  d.flange.parent_link_name = "link7";
  d.flange.parent_link = &d.links.back();
  d.flange.pose_in_link = frame(Eigen::Vector3d(0.0, 0.01, 0.107), rpy(0.0, 0.0, -M_PI / 4));
  QzvCamConfig cam;
  cam.parentLink = &d.links.back();
  cam.poseInLink = frame(Eigen::Vector3d(0.05, 0.0, 0.05), rpy(0.1, 0.2, 0.3));
  d.cameras.push_back(cam);
  d.system_robot_cfg.m_jointParams.resize(7);
  for (int i = 0; i < 7; ++i) {
    auto& jp = d.system_robot_cfg.m_jointParams[i];
    jp.gearRatio = 100.0f + i;
    jp.motorInertia = 1e-5f * (i + 1);
    jp.torqueKt = 2.0f;
  }
  return d;
}

/// A tool on the flange with non-identity mount and TCP frames.
inline QzvDeviceParams toolParams(const std::string& name, double mass) {
  QzvDeviceParams t;
  t.m_toolName = name;
  t.m_linkName = "flange";
  t.m_mass = mass;
  t.m_centerOfMass = Eigen::Vector3d(0.01, -0.02, 0.06);
  t.m_inertia << 0.004, 0.0002, -0.0001, 0.0002, 0.003, 0.0003, -0.0001, 0.0003, 0.002;
  t.m_poseInLink = frame(Eigen::Vector3d(0.0, 0.02, 0.01), rpy(0.3, -0.2, 0.5));
  t.m_tcps.push_back(frame(Eigen::Vector3d(0.0, 0.0, 0.15), rpy(0.0, 0.4, 0.0)));
  t.m_tcps.push_back(frame(Eigen::Vector3d(0.05, 0.0, 0.1), Eigen::Matrix3d::Identity()));
  return t;
}

inline std::unique_ptr<QzvDynamicsBase> makeModel(const std::string& engine) {
  if (engine == "rbdl") return std::make_unique<RbdlDynamics>();
  return std::make_unique<RigidBodyDyn>();
}

inline KDL::Frame kdlFrame(const QzvFrame& f) {
  const auto& R = f.m_rot;
  return KDL::Frame(KDL::Rotation(R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2), R(2, 0), R(2, 1), R(2, 2)),
                    KDL::Vector(f.m_pos.x(), f.m_pos.y(), f.m_pos.z()));
}

/// The serial chain of the records: fixed base pose, then per link a fixed placement
/// and a joint segment with the link's inertia; a last fixed segment ends at tip
/// (given in the end link's frame). endMass etc. replace the end link's mass properties.
inline KDL::Chain kdlChain(const QzvRobotData& d, const QzvFrame& tip) {
  KDL::Chain c;
  c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), kdlFrame(d.links[0].poseInParent)));
  for (size_t i = 1; i < d.links.size(); ++i) {
    const auto& l = d.links[i];
    c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), kdlFrame(l.poseInParent)));
    const auto& I = l.inertia;
    KDL::RigidBodyInertia rbi(l.mass, KDL::Vector(l.centerOfMass.x(), l.centerOfMass.y(), l.centerOfMass.z()),
                              KDL::RotationalInertia(I(0, 0), I(1, 1), I(2, 2), I(0, 1), I(0, 2), I(1, 2)));
    const KDL::Joint::JointType types[] = {KDL::Joint::RotX, KDL::Joint::RotY, KDL::Joint::RotZ,
                                           KDL::Joint::TransX, KDL::Joint::TransY, KDL::Joint::TransZ};
    c.addSegment(KDL::Segment(KDL::Joint(types[l.jointType]), KDL::Frame::Identity(), rbi));
  }
  c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), kdlFrame(tip)));
  return c;
}

}  // namespace qzv::test
