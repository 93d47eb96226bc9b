#pragma once
// The test arm for the feed-rate optimiser tests, its limits, and curve files.
#include <fstream>
#include <string>
#include <vector>

#include "QzvTempDir.h"
#include "TestArmData.h"

namespace qzv::test {

/// The test arm's straight variant (TestArmData.h) with joint speed, acceleration
/// and jerk limits for the optimiser.
inline QzvRobotData feedArmData(const std::string& engine = "rbdl", double maxTorque = 80.0) {
  QzvRobotData d = armData(engine, straightArm(maxTorque));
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
