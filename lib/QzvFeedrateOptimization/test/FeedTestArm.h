#pragma once
// Robot data of a seven-joint arm for the feed-rate optimiser tests, limits
// and curve files.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "QzvRobotData.h"
#include "QzvTempDir.h"

namespace qzv::test {

inline Eigen::Matrix3d feedRpy(double r, double p, double y) {
  return (Eigen::AngleAxisd(y, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(p, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(r, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

/// "base" then link1 ... link7, a serial arm of revolute joints.
inline QzvRobotData feedArmData(const std::string& engine = "rbdl", double maxTorque = 80.0) {
  struct L {
    Eigen::Vector3d pos, rpy;
    int type;
    double m;
    Eigen::Vector3d com, diag;
  };
  const L links[] = {
      {{0.0, 0.0, 0.333}, {0, 0, 0}, 2, 4.97, {0.003, -0.002, -0.068}, {0.70, 0.70, 0.009}},
      {{0.0, 0.0, 0.0}, {-M_PI / 2, 0, 0}, 2, 0.646, {-0.003, -0.028, 0.003}, {0.008, 0.028, 0.025}},
      {{0.0, -0.316, 0.0}, {M_PI / 2, 0, 0}, 2, 3.228, {0.027, 0.039, -0.066}, {0.037, 0.036, 0.011}},
      {{0.0825, 0.0, 0.0}, {M_PI / 2, 0, 0}, 2, 3.587, {-0.053, 0.104, 0.027}, {0.025, 0.020, 0.030}},
      {{-0.0825, 0.384, 0.0}, {-M_PI / 2, 0, 0}, 2, 1.225, {-0.012, 0.041, -0.038}, {0.035, 0.029, 0.008}},
      {{0.0, 0.0, 0.0}, {M_PI / 2, 0, 0}, 2, 1.666, {0.060, -0.014, -0.010}, {0.002, 0.004, 0.005}},
      {{0.088, 0.0, 0.0}, {M_PI / 2, 0, 0}, 2, 0.735, {0.010, -0.004, 0.061}, {0.013, 0.010, 0.008}},
  };
  QzvRobotData d;
  if (d.init(7) != QZV_OK) std::abort();  // a test arm that cannot be set up ends the run
  d.dynamics = engine;
  d.gravity = Eigen::Vector3d(0.0, 0.0, -9.81);
  QzvRobotLinkParams base;
  base.linkName = "base";
  base.jointIndex = -1;
  base.mass = 3.0;
  d.links.push_back(base);
  for (int i = 0; i < 7; ++i) {
    const L& s = links[i];
    QzvRobotLinkParams l;
    l.linkName = "link" + std::to_string(i + 1);
    l.parentLinkName = i == 0 ? "base" : "link" + std::to_string(i);
    l.jointName = "joint" + std::to_string(i + 1);
    l.jointIndex = i;
    l.jointType = s.type;
    l.poseInParent = QzvFrame(s.pos, feedRpy(s.rpy.x(), s.rpy.y(), s.rpy.z()));
    l.mass = s.m;
    l.centerOfMass = s.com;
    l.inertia = s.diag.asDiagonal();
    l.jointLimitLower = -2.8;
    l.jointLimitUpper = 2.8;
    l.jointMaxTorque = maxTorque;
    d.links.push_back(l);
  }
  for (size_t i = 1; i < d.links.size(); ++i) d.links[i].parentLink = &d.links[i - 1];
  d.flange.parent_link_name = "link7";
  d.flange.parent_link = &d.links.back();
  d.flange.pose_in_link = QzvFrame(Eigen::Vector3d(0.0, 0.0, 0.107), Eigen::Matrix3d::Identity());
  QzvCamConfig cam;
  cam.parentLink = &d.links.back();
  cam.poseInLink = QzvFrame(Eigen::Vector3d(0.05, 0.0, 0.05), Eigen::Matrix3d::Identity());
  d.cameras.push_back(cam);
  TrajectoryOptConfig& c = d.trajectory_opt_config;
  c.splineOrder = 4;
  c.maxJntVel = Eigen::VectorXd::Constant(7, 1.0);
  c.maxJntAcc = Eigen::VectorXd::Constant(7, 4.0);
  c.maxJntJerk = Eigen::VectorXd::Constant(7, 40.0);
  return d;
}

/// Writes curve lines ("MOVJ q1..q7 (deg) 0 0 zone") into a fresh file in dir.
inline std::string writeCurveFile(const TempDir& dir, const std::vector<std::pair<std::vector<double>, std::string>>& lines) {
  static int s_count = 0;
  const std::string path = dir + ("curves" + std::to_string(++s_count) + ".txt");
  std::ofstream out(path);
  for (const auto& [q, zone] : lines) {
    out << "MOVJ";
    for (double v : q) out << ' ' << v;
    out << " 0 0 " << zone << "\n";
  }
  return path;
}

}  // namespace qzv::test
