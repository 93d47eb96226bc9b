#pragma once
// The test arm (DynTestArm.h) with an observer configuration, the records of
// the observer facade's cycle, and a reader of the process log for the
// observers' log lines.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DynTestArm.h"
#include "QzvObserver.h"

namespace qzv::test {

/// The test arm (observerArm variant, 7 or 8 joints) with a second camera fixed in
/// the world and an observer configuration: momentum based + static compensation,
/// filters passing signals through.
inline QzvRobotData obsArmData(const std::string& engine, int joints = 7) {
  QzvRobotData d = armData(engine, observerArm(joints));
  QzvCamConfig fixedCam;  // mounted in the world
  fixedCam.poseInLink = QzvFrame(Eigen::Vector3d(1.0, 0.5, 2.0), rpy(M_PI, 0.0, 0.2));
  d.cameras.push_back(fixedCam);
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

/// The observer facade, a robot model ("rbdyn") of the robot data and the
/// records of one cycle; nothing initialised.
struct FacadeRecords {
  explicit FacadeRecords(QzvRobotData d) : data(std::move(d)), model(makeModel("rbdyn")) {}
  QzvRobotData data;
  std::unique_ptr<QzvDynamicsBase> model;
  QzvObserver obs;
  QzvObvCmdData cmd;
  QzvSensorData sensor;
  QzvObvStateData state;
};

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
