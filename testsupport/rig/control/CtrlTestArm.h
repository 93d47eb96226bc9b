#pragma once
// Seven-joint test arm for the controller tests: the robot model tests' arm
// with joint speed, torque-change and filter settings filled in, the sensor and
// observer records sized, and a small log reader for the reported messages.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DynTestArm.h"
#include "QzvIOData.h"
#include "QzvLogger.h"
#include "QzvObvData.h"
#include "QzvTempDir.h"

namespace qzv::ctrltest {

/// The test arm: 2 rad/s speed limit, 80 N m torque, 20 N m per cycle torque change,
/// +-2.8 rad limits, torque-command filters without filtering, cubic feed-rate splines.
inline QzvRobotData arm(const std::string& engine = "rbdl", QzvRobotType type = QzvRobotType::Bullet) {
  QzvRobotData d = test::armData(engine);
  d.robot_type = type;
  for (std::size_t i = 1; i < d.links.size(); ++i) {
    d.links[i].jointMaxVel = 2.0;
    d.links[i].jointMaxTorqueDiff = 20.0;
    d.links[i].jointPositionModeTorqueCmdCutoff = "FREQ_NONE";
  }
  d.manual_joint_speed_limits = Eigen::VectorXd::Constant(7, 1.0);
  d.auto_joint_speed_limits = Eigen::VectorXd::Constant(7, 2.0);
  d.trajectory_opt_config.splineOrder = 4;  // the feed-rate optimiser needs a configured order
  return d;
}

inline QzvSensorData sensorAt(const Eigen::VectorXd& q, const Eigen::VectorXd& qd = Eigen::VectorXd::Zero(7)) {
  QzvSensorData s;
  const auto n = q.size();
  s.joint_positions = q;
  s.motor_positions = q;
  s.joint_velocities = qd;
  s.link_velocities = qd;
  s.joint_accelerations = Eigen::VectorXd::Zero(n);
  s.joint_torques = Eigen::VectorXd::Zero(n);
  s.link_positions = q;
  s.motor_based_positions = q;
  s.hw_status = QzvRobotHWStatus::Running;
  return s;
}

inline QzvObvStateData obvState() {
  QzvObvStateData o;
  if (o.init(0, 7) != QZV_OK) std::abort();  // a test state that cannot be set up ends the run
  return o;
}

inline Eigen::VectorXd q0() {
  Eigen::VectorXd q(7);
  q << 0.1, -0.4, 0.2, -1.2, 0.3, 0.9, -0.2;
  return q;
}

// ---- reported messages -------------------------------------------------------

inline std::filesystem::path logDir() {
  // The process logger writes to "./log": from the first report on the test
  // binary works in a temporary folder of its own, removed at exit.
  static const test::TempWorkDir s_work("qzvcontrol_log");
  static const std::filesystem::path dir = [] {
    _QzvLogInit("qzvcontrol_test", "", 10485760, 1);
    _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_OFF);
    return std::filesystem::path(s_work.str()) / "log";
  }();
  return dir;
}

inline std::string logText() {
  std::string all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(logDir(), ec)) {
    std::ifstream in(e.path());
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

/// Current end of the log; pass it to logHas to look only at what came after.
inline std::size_t logMark() {
  logDir();
  // Let lines already queued reach the file first.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return logText().size();
}

/// Waits (up to 5 s) for `needle` to appear in the log after `mark`.
inline bool logHas(const std::string& needle, std::size_t mark) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string t = logText();
    if (t.size() > mark && t.find(needle, mark) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace qzv::ctrltest
