#pragma once
// Test support of the application core: a private copy of the sample
// configuration tree, a scripted robot interface and a robot fixture that
// loads the copy into a fresh database and initialises a robot over it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CQzvDatabase.h"
#include "CRobot.h"
#include "HelmsmanApp.h"
#include "QzvEventQueue.h"
#include "QzvParserSettings.h"
#include "QzvPosixThread.h"
#include "QzvTempDir.h"
#include "RobotInterface.h"

namespace qzv::test {

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A copy of the sample tree in a fresh folder, removed at the end; the
/// parser's firmware version file points into it.
class SampleTree {
public:
  explicit SampleTree(const std::string& tag) : m_dir(tag) {
    std::filesystem::copy(QZV_SAMPLE_CONFIG_DIR, m_dir.str(), std::filesystem::copy_options::recursive);
    parser::QzvParserSettings s;
    s.programsDir = m_dir.str();
    s.firmwareVersionFile = m_dir + "firmware.info";
    writeFile(s.firmwareVersionFile, "armdriver_version :1.0.0\n");
    parser::setParserSettings(s);
  }
  ~SampleTree() { parser::setParserSettings(parser::QzvParserSettings{}); }  // m_dir then goes
  const std::string& root() const { return m_dir.str(); }
  std::string specs() const { return m_dir + "specs/"; }

private:
  TempDir m_dir;
};

/// A robot interface whose measured state the test sets.
class ScriptedRobot : public RobotInterface {
public:
  QzvSt init(const QzvRobotData&) override { return QZV_OK; }
  QzvSt stepReadState(const QzvActuatorData&, const QzvMultiDeviceParamSet&, const ParamSet&, const QzvObvStateData&,
                      const SystemState&, QzvUserInputData* ui, QzvSensorData* sensor, QzvMultiDeviceParamSet*,
                      ParamSet*, QzvExternalOut*, QzvExternalIn*) override {
    ++reads;
    // Each read is the arm's next state (its servo cycle moves on) unless the states stopped.
    if (!armStatesStopped) ++servoCycle;
    sensor->servo_cycle = servoCycle;
    sensor->hw_status = hw;
    sensor->aux_status = brake;
    sensor->safety_state = safety;
    if (q.size() == sensor->joint_positions.size()) sensor->joint_positions = q;
    if (v.size() == sensor->joint_velocities.size()) sensor->joint_velocities = v;
    lastReadSpeed = v.size() > 0 ? v.cwiseAbs().maxCoeff() : 0.0;
    ui->motion_bar.motion_bar_mode = mode;
    ui->motion_bar.is_emergency = brake == 1;
    ui->motion_bar.is_confirmed = confirm;
    return failRead ? QZV_FAULT : QZV_OK;
  }
  QzvSt stepWriteCommand(const QzvActuatorData& act, const QzvObvStateData&, QzvSensorData*) override {
    ++writes;
    lastCmd = act.hw_cmd;
    return QZV_OK;
  }
  bool endArm() override {
    if (endArms++ == 0) {
      speedAtEnd = lastReadSpeed;
      readsAtEnd = reads;
    }
    return ending;
  }
  QzvRobotHWStatus hw = QzvRobotHWStatus::Stopped;
  int brake = 1;
  int safety = 12;
  int mode = 1;
  bool confirm = false;
  Eigen::VectorXd q;
  Eigen::VectorXd v;  // measured joint velocities (rad/s), when sized to the arm
  bool failRead = false;
  bool armStatesStopped = false;  // the reads repeat the last arm state (an arm driver gone silent)
  std::uint64_t servoCycle = 0;   // the servo cycle of the last read
  int reads = 0;
  int writes = 0;
  bool ending = false;  // endArm's answer: the arm driver still takes joint commands
  int endArms = 0;
  double lastReadSpeed = 0.0;  // the largest joint speed of the last read
  double speedAtEnd = -1.0;     // the largest measured joint speed at the first endArm
  int readsAtEnd = -1;       // the reads done by then
  QzvRobotHWCmd lastCmd = QzvRobotHWCmd::Unknown;
};

/// The sample tree loaded into a fresh database and a robot over it, with a
/// scripted robot interface and an event queue of its own (not started).
class RobotFixture : public ::testing::Test {
protected:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    tree = std::make_unique<SampleTree>("helmsman_robot");
    db = CQzvDatabase::getInstance();
    ASSERT_EQ(loadDatabase(*db, tree->specs(), "simulatedCell.xml"), QZV_OK);
    robot = std::make_unique<CRobot>();
    robot->setRobotInterface(&fake);
    ASSERT_EQ(robot->init(db, &events), QZV_OK);
    fake.q = Eigen::VectorXd::Zero(db->m_robotData.dof);
    fake.v = Eigen::VectorXd::Zero(db->m_robotData.dof);
    db->setRunning(true);
  }
  void TearDown() override {
    robot.reset();
    CQzvDatabase::destroyInstance();
    tree.reset();
  }
  /// Runs n cycles; the number that did not return OK.
  int cycles(int n) {
    int bad = 0;
    for (int i = 0; i < n; ++i) bad += robot->periodicPrimitiveTaskCore() != QZV_OK;
    return bad;
  }

  std::unique_ptr<SampleTree> tree;
  CQzvDatabase* db = nullptr;
  ScriptedRobot fake;
  QzvEventQueue events;
  std::unique_ptr<CRobot> robot;
};

}  // namespace qzv::test
