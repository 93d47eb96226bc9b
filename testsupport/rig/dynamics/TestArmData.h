#pragma once
// The one seven-joint test arm of every library's tests: its links, masses,
// inertias, joint limits, flange and camera, as robot data records. The arm
// comes in a few named variants (an ArmVariant) whose numbers the tests'
// expected values depend on; the helpers of a kind of test (robot model and
// KDL chain, observers, feed rates) are thin headers on top of this one.
#include <cmath>
#include <cstdlib>
#include <string>

#include <Eigen/Geometry>

#include "QzvRobotData.h"

namespace qzv::test {

inline Eigen::Matrix3d rpy(double r, double p, double y) {
  return (Eigen::AngleAxisd(y, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(p, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(r, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

inline QzvFrame frame(const Eigen::Vector3d& p, const Eigen::Matrix3d& R) { return QzvFrame(p, R); }

/// What the drives of the joints carry in the robot configuration's joint records.
enum class ArmDrives {
  none,    // no joint records
  plain,   // one default record per joint
  geared,  // gear ratio 100 + i, motor inertia 1e-5 (i + 1) kg m^2, torque constant 2 N m/A
};

/// A variant of the test arm. The default is the arm of the robot model tests.
struct ArmVariant {
  /// true: the arm with its offsets (joint 4 turned 0.1 rad about its z axis, joint 5
  /// tilted 0.05 rad, joint 6 about x, joint 7 turned -0.2 rad, full inertia tensors,
  /// base placed off the origin, flange and camera turned), whose elbow axis is
  /// nearly parallel to the upper arm. false: the straight arm: every joint about its
  /// z axis, principal inertias only, base at the origin, flange and camera straight
  /// along the last link's z axis.
  bool skewed = true;
  /// 7, or 8 for a short end link of 0.3 kg behind the seventh.
  int joints = 7;
  double maxTorque = 80.0;  // N m, every joint
  /// Coulomb 0.5 N m and viscous 0.1 N m s/rad friction on every joint (else none).
  bool friction = true;
  ArmDrives drives = ArmDrives::geared;
};

/// The arm of the observer tests: no friction, default drive records.
inline ArmVariant observerArm(int joints = 7) {
  ArmVariant v;
  v.joints = joints;
  v.friction = false;
  v.drives = ArmDrives::plain;
  return v;
}

/// The arm of the feed-rate tests: straight, no friction, no drive records.
inline ArmVariant straightArm(double maxTorque = 80.0) {
  ArmVariant v;
  v.skewed = false;
  v.maxTorque = maxTorque;
  v.friction = false;
  v.drives = ArmDrives::none;
  return v;
}

/// "base" then link1 ... link7 (link8), each the parent of the next, revolute joints.
/// In the skewed arm the elbow (joint 4) turns about an axis perpendicular to the
/// upper arm (joint 3): with the two nearly parallel the arm has no elbow, its
/// Jacobian has a singular value below 0.01 at most postures and goals along the
/// shoulder-wrist line out of reach.
inline QzvRobotData armData(const std::string& engine, const ArmVariant& v = {}) {
  struct L {
    Eigen::Vector3d pos, rpy, skewRpy;  // skewRpy: added in the skewed arm
    int type, straightType;             // joint axis of the skewed and of the straight arm
    double m;
    Eigen::Vector3d com, diag, off;     // off: products of inertia, skewed arm only
  };
  const L links[] = {
      {{0.0, 0.0, 0.333}, {0, 0, 0}, {0, 0, 0}, 2, 2, 4.97, {0.003, -0.002, -0.068}, {0.70, 0.70, 0.009}, {-0.00014, 0.0067, 0.019}},
      {{0.0, 0.0, 0.0}, {-M_PI / 2, 0, 0}, {0, 0, 0}, 2, 2, 0.646, {-0.003, -0.028, 0.003}, {0.008, 0.028, 0.025}, {-0.0039, 0.0102, 0.0007}},
      {{0.0, -0.316, 0.0}, {M_PI / 2, 0, 0}, {0, 0, 0}, 2, 2, 3.228, {0.027, 0.039, -0.066}, {0.037, 0.036, 0.011}, {-0.0048, -0.0113, -0.0128}},
      {{0.0825, 0.0, 0.0}, {M_PI / 2, 0, 0}, {0, 0, 0.1}, 2, 2, 3.587, {-0.053, 0.104, 0.027}, {0.025, 0.020, 0.030}, {0.0078, -0.0033, 0.0086}},
      {{-0.0825, 0.384, 0.0}, {-M_PI / 2, 0, 0}, {0, 0.05, 0}, 2, 2, 1.225, {-0.012, 0.041, -0.038}, {0.035, 0.029, 0.008}, {-0.0020, 0.0040, 0.0009}},
      {{0.0, 0.0, 0.0}, {M_PI / 2, 0, 0}, {0, 0, 0}, 0, 2, 1.666, {0.060, -0.014, -0.010}, {0.002, 0.004, 0.005}, {0.0001, -0.0012, -0.0003}},
      {{0.088, 0.0, 0.0}, {M_PI / 2, 0, 0}, {0, 0, -0.2}, 2, 2, 0.735, {0.010, -0.004, 0.061}, {0.013, 0.010, 0.008}, {-0.0004, -0.0011, -0.0013}},
      {{0.0, 0.0, 0.1}, {0, 0, 0}, {0, 0, 0}, 2, 2, 0.3, {0.0, 0.0, 0.02}, {0.001, 0.001, 0.001}, {0.0, 0.0, 0.0}},
  };
  constexpr int k_maxJoints = static_cast<int>(sizeof(links) / sizeof(links[0]));
  if (v.joints < 1 || v.joints > k_maxJoints) std::abort();  // no such test arm: the run ends
  QzvRobotData d;
  if (d.init(v.joints) != QZV_OK) std::abort();  // a test arm that cannot be set up ends the run
  d.dynamics = engine;
  d.gravity = Eigen::Vector3d(0.0, 0.0, -9.81);
  if (v.skewed) d.robot_type = QzvRobotType::Zarnik;  // the straight arm leaves the type unknown
  QzvRobotLinkParams base;
  base.linkName = "base";
  base.jointIndex = -1;
  base.mass = 3.0;
  if (v.skewed) base.poseInParent = frame(Eigen::Vector3d(0.1, -0.2, 0.05), rpy(0.02, -0.03, 0.4));
  d.links.push_back(base);
  for (int i = 0; i < v.joints; ++i) {
    const L& s = links[i];
    const Eigen::Vector3d r = v.skewed ? Eigen::Vector3d(s.rpy + s.skewRpy) : s.rpy;
    QzvRobotLinkParams l;
    l.linkName = "link" + std::to_string(i + 1);
    l.parentLinkName = i == 0 ? "base" : "link" + std::to_string(i);
    l.jointName = "joint" + std::to_string(i + 1);
    l.jointIndex = i;
    l.jointType = v.skewed ? s.type : s.straightType;
    l.poseInParent = frame(s.pos, rpy(r.x(), r.y(), r.z()));
    l.mass = s.m;
    l.centerOfMass = s.com;
    if (v.skewed) {
      l.inertia << s.diag.x(), s.off.x(), s.off.y(), s.off.x(), s.diag.y(), s.off.z(), s.off.y(), s.off.z(), s.diag.z();
    } else {
      l.inertia = s.diag.asDiagonal();
    }
    l.jointLimitLower = -2.8;
    l.jointLimitUpper = 2.8;
    l.jointMaxTorque = v.maxTorque;
    if (v.friction) {
      l.coulombFriction = 0.5;
      l.viscousFriction = 0.1;
    }
    d.links.push_back(l);
  }
  for (size_t i = 1; i < d.links.size(); ++i) d.links[i].parentLink = &d.links[i - 1];
  d.flange.parent_link_name = d.links.back().linkName;
  d.flange.parent_link = &d.links.back();
  d.flange.pose_in_link = v.skewed ? frame(Eigen::Vector3d(0.0, 0.01, 0.107), rpy(0.0, 0.0, -M_PI / 4))
                                   : frame(Eigen::Vector3d(0.0, 0.0, 0.107), Eigen::Matrix3d::Identity());
  QzvCamConfig cam;
  cam.parentLink = &d.links.back();
  cam.poseInLink = v.skewed ? frame(Eigen::Vector3d(0.05, 0.0, 0.05), rpy(0.1, 0.2, 0.3))
                            : frame(Eigen::Vector3d(0.05, 0.0, 0.05), Eigen::Matrix3d::Identity());
  d.cameras.push_back(cam);
  if (v.drives != ArmDrives::none) d.system_robot_cfg.m_jointParams.resize(static_cast<std::size_t>(v.joints));
  if (v.drives == ArmDrives::geared) {
    for (int i = 0; i < v.joints; ++i) {
      auto& jp = d.system_robot_cfg.m_jointParams[static_cast<std::size_t>(i)];
      jp.gearRatio = 100.0f + static_cast<float>(i);
      jp.motorInertia = 1e-5f * static_cast<float>(i + 1);
      jp.torqueKt = 2.0f;
    }
  }
  return d;
}

}  // namespace qzv::test
