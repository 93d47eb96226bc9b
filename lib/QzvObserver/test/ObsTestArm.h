#pragma once
// Seven-joint test arm with an observer configuration, the same arm as an
// orocos-KDL chain, and a reader of the process log for the observers' log lines.
#include <kdl/chain.hpp>
#include <memory>
#include <string>
#include <vector>

#include "QzvDynamicsBase.h"
#include "RbdlDynamics.h"
#include "RigidBodyDyn.h"

namespace qzv::test {

inline Eigen::Matrix3d rpy(double r, double p, double y) {
  return (Eigen::AngleAxisd(y, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(p, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(r, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

/// "base" then link1 ... link<joints>, each the parent of the next. Observers:
/// momentum based + static compensation, filters passing signals through.
inline QzvRobotData armData(const std::string& engine, int joints = 7) {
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
      {{0.0, 0.0, 0.1}, {0, 0, 0}, 2, 0.3, {0.0, 0.0, 0.02}, {0.001, 0.001, 0.001}, {0.0, 0.0, 0.0}},
  };
  QzvRobotData d;
  _QZV_ASSERT(d.init(joints) == QZV_OK, "the test arm's joint count {} is refused", joints);
  d.dynamics = engine;
  d.gravity = Eigen::Vector3d(0.0, 0.0, -9.81);
  d.robot_type = QzvRobotType::Zarnik;
  QzvRobotLinkParams base;
  base.linkName = "base";
  base.jointIndex = -1;
  base.mass = 3.0;
  base.poseInParent = QzvFrame(Eigen::Vector3d(0.1, -0.2, 0.05), rpy(0.02, -0.03, 0.4));
  d.links.push_back(base);
  for (int i = 0; i < joints; ++i) {
    const L& s = links[i];
    QzvRobotLinkParams l;
    l.linkName = "link" + std::to_string(i + 1);
    l.parentLinkName = i == 0 ? "base" : "link" + std::to_string(i);
    l.jointName = "joint" + std::to_string(i + 1);
    l.jointIndex = i;
    l.jointType = s.type;
    l.poseInParent = QzvFrame(s.pos, rpy(s.rpy.x(), s.rpy.y(), s.rpy.z()));
    l.mass = s.m;
    l.centerOfMass = s.com;
    l.inertia << s.diag.x(), s.off.x(), s.off.y(), s.off.x(), s.diag.y(), s.off.z(), s.off.y(), s.off.z(), s.diag.z();
    l.jointLimitLower = -2.8;
    l.jointLimitUpper = 2.8;
    l.jointMaxTorque = 80.0;
    d.links.push_back(l);
  }
  for (size_t i = 1; i < d.links.size(); ++i) d.links[i].parentLink = &d.links[i - 1];
  d.flange.parent_link_name = d.links.back().linkName;
  d.flange.parent_link = &d.links.back();
  d.flange.pose_in_link = QzvFrame(Eigen::Vector3d(0.0, 0.01, 0.107), rpy(0.0, 0.0, -M_PI / 4));
  QzvCamConfig cam;
  cam.parentLink = &d.links.back();
  cam.poseInLink = QzvFrame(Eigen::Vector3d(0.05, 0.0, 0.05), rpy(0.1, 0.2, 0.3));
  d.cameras.push_back(cam);
  QzvCamConfig fixedCam;  // mounted in the world
  fixedCam.poseInLink = QzvFrame(Eigen::Vector3d(1.0, 0.5, 2.0), rpy(M_PI, 0.0, 0.2));
  d.cameras.push_back(fixedCam);
  d.system_robot_cfg.m_jointParams.resize(joints);
  d.disturbance_cutoff.assign(joints, "FREQ_10");

  const int n = joints;
  QzvObserverData& o = d.observer_data;
  o.tauExtType = 1;
  o.wrenchExtType = 1;
  o.jntFilterCutoffs.assign(n, CutoffFreqType::FREQ_NONE);
  o.jntFilterType = 1;
  o.jntDeadband = Eigen::VectorXd::Zero(n);
  o.jntCollisionThreshold = Eigen::VectorXd::Constant(n, 5.0);
  o.cartWrenchFilterCutoffs.assign(6, CutoffFreqType::FREQ_NONE);
  o.cartWrenchFilterType = 1;
  o.ftSensorFilterCutoff = CutoffFreqType::FREQ_NONE;
  o.ftSensorFilterType = 1;
  o.momentumKo = Eigen::VectorXd::Constant(n, 20.0);
  o.finiteTimeGain1 = Eigen::VectorXd::Constant(n, 50.0);
  o.finiteTimeGain2 = Eigen::VectorXd::Constant(n, 500.0);
  o.slidingModeT1 = Eigen::VectorXd::Constant(n, 1.0);
  o.slidingModeT2 = Eigen::VectorXd::Constant(n, 50.0);
  o.slidingModeS1 = Eigen::VectorXd::Constant(n, 1.0);
  o.slidingModeS2 = Eigen::VectorXd::Constant(n, 500.0);
  o.extendedMomentumKo = Eigen::VectorXd::Constant(n + 6, 50.0);
  return d;
}

/// A tool on the flange: identity mount, TCP shifted along and turned about the flange z axis.
inline QzvDeviceParams toolParams(double mass) {
  QzvDeviceParams t;
  t.m_toolName = "gripper";
  t.m_linkName = "flange";
  t.m_mass = mass;
  t.m_centerOfMass = Eigen::Vector3d(0.01, -0.02, 0.06);
  t.m_inertia << 0.004, 0.0002, -0.0001, 0.0002, 0.003, 0.0003, -0.0001, 0.0003, 0.002;
  t.m_tcps.push_back(QzvFrame(Eigen::Vector3d(0.02, 0.0, 0.15), rpy(0.0, 0.0, 0.7)));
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

/// The serial chain of the link records, ending at tip (given in the end link's frame).
inline KDL::Chain kdlChain(const QzvRobotData& d, const QzvFrame& tip) {
  KDL::Chain c;
  c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), kdlFrame(d.links[0].poseInParent)));
  for (size_t i = 1; i < d.links.size(); ++i) {
    const auto& l = d.links[i];
    c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), kdlFrame(l.poseInParent)));
    const auto& I = l.inertia;
    KDL::RigidBodyInertia rbi(l.mass, KDL::Vector(l.centerOfMass.x(), l.centerOfMass.y(), l.centerOfMass.z()),
                              KDL::RotationalInertia(I(0, 0), I(1, 1), I(2, 2), I(0, 1), I(0, 2), I(1, 2)));
    const KDL::Joint::JointType types[] = {KDL::Joint::RotX, KDL::Joint::RotY, KDL::Joint::RotZ};
    c.addSegment(KDL::Segment(KDL::Joint(types[l.jointType]), KDL::Frame::Identity(), rbi));
  }
  c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), kdlFrame(tip)));
  return c;
}

struct LogEntry {
  std::string level;
  std::string text;
};

/// Starts the process logger once, writing into a file of a fresh temporary folder.
void initTestLogger();
/// Logs a unique marker, waits until it is written and returns every entry
/// logged after `since` (an earlier marker, or empty for the whole log).
std::vector<LogEntry> logSince(const std::string& since, std::string* marker);
/// Number of entries containing text.
int countEntries(const std::vector<LogEntry>& entries, const std::string& text);

}  // namespace qzv::test
