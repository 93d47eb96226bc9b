#pragma once
// Data for the joint torque sensor gain calibration: with a known load
// ("caliLoad") the arm moves through "numOfCaliJntConfigs" joint
// configurations ("caliJntConfig0", ...; degrees) on time-optimal joint
// trajectories computed in task-pool jobs, settles "waitTime" at each, records
// "numOfDataPerConfig" samples of time, joint positions and joint torques, and
// a job appends them to the CSV log <calibration folder><prefix>_<date-time>.csv
// (", " after every column). Configurations listed in
// "skippedConfigurationIndex" are passed without data. The trajectory and
// write jobs, and the log file, end the primitive with an error when they fail
// or do not finish within their time-out. execute allocates nothing in steady
// state.
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "SimpleTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveCaliJointTorqueSensorGain : public CPrimitiveBase {
public:
  enum class Phase { MOVING, SETTLING, COLLECTING, CONFIG_DONE, LAST_CONFIG_DONE };
  static constexpr double k_reachTolerance = 0.003490658503988659;  // 0.2 deg
  static constexpr int k_maxConfigs = 1000;
  static constexpr int k_maxDataPerConfig = 100000;
  /// Longest trajectory or write job, s of primitive time.
  static constexpr double k_jobTimeout = 10.0;

  CPrimitiveCaliJointTorqueSensorGain();
  ~CPrimitiveCaliJointTorqueSensorGain() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// What the jobs share with the cycle (one per run).
  struct JobData {
    // trajectory: the cycle samples `inUse` only while `trajReady` is set
    std::unique_ptr<SimpleTrajectoryGenerator> current, retired;
    std::atomic<SimpleTrajectoryGenerator*> inUse{nullptr};
    std::atomic<bool> trajReady{false};
    std::atomic<bool> trajFailed{false};
    // log file and the buffer of one configuration
    std::ofstream log;
    std::string path;
    Eigen::VectorXd timeBuf;
    Eigen::MatrixXd posBuf, trqBuf;  // one column per sample
    int bufCount = 0;
    unsigned configCounter = 0;
    std::atomic<bool> logReady{false};
    std::atomic<bool> logFailed{false};
    std::atomic<bool> bufferWritten{false};
    std::atomic<bool> writeFailed{false};
    std::mutex fileMutex;  // jobs only, never the cycle
  };
  static QzvSt updateJntTraj(JobData& d, const Eigen::VectorXd& q0, const Eigen::VectorXd& target,
                             const Eigen::VectorXd& maxVel, const Eigen::VectorXd& maxAcc);
  static QzvSt createLogFile(JobData& d, double caliLoad, int numJoints);
  static QzvSt writeBufferDataToLogFile(JobData& d, int expected);

  bool m_calibrationCompleted = false;
  Phase m_phase = Phase::MOVING;
  Eigen::VectorXd m_maxJntVel, m_maxJntAcc;  // rad/s, rad/s^2
  std::vector<unsigned> m_numDataCollected;
  double m_phaseStartTime = 0.0;
  double m_caliLoad = 0.0;
  int m_numJoints = 0;
  int m_numConfigs = 0;
  int m_configIndex = 0;
  double m_waitTime = 0.0;
  int m_numDataPoints = 0;
  std::vector<Eigen::VectorXd> m_caliJntConfigs;  // rad
  std::string m_logFilePrefix;
  std::vector<int> m_skippedConfigs;
  bool m_isBufferWriteQueued = false;
  std::shared_ptr<JobData> m_job;

private:
  QzvSt queueTrajectory(const Eigen::VectorXd& q0, int index);
  QzvSt queueBufferWrite();
  QzvSt advance(const QzvStateSet& states);
  bool isSkipped(int index) const;
  CTaskPosture* postureTask() const { return dynamic_cast<CTaskPosture*>(getControlTask("PostureControl")); }
  Eigen::VectorXd m_p, m_v;  // trajectory sample of the cycle
  double m_waitStart = 0.0;  // primitive time at which the current job wait began
};

}  // namespace qzv
