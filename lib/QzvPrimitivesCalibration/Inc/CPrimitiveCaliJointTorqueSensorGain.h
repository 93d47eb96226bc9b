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
// or do not finish within their time-out.
//
// Nothing on the cycle allocates: the inputs are read in place into storage sized at
// init, and each run works in a record of its own made with the primitive (the
// folder and the prefix in fixed buffers, the trajectory's ends and limits sized at
// init), which every job of the run holds while it waits or runs; the log job names
// the file and sizes the sample buffers. A run takes a record no job of an earlier
// run holds, so a late job never fills a later run's; a job the pool drops fails
// its run.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "QzvFileSystem.h"
#include "CTaskPosture.h"
#include "QzvCaliSensorCommon.h"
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

  /// Records of runs whose jobs may still be pending at once (the present run's included).
  static constexpr std::size_t k_runRecords = 3;

  /// What the jobs of one run share with the cycle.
  struct JobData {
    std::atomic<int> holders{0};  // the run's jobs that hold it, waiting or running
    std::uint64_t run = 0;
    std::atomic<bool> jobDropped{false};
    // the next trajectory's ends and limits, set by the cycle before it queues the job
    Eigen::VectorXd trajStart, trajTarget, maxVel, maxAcc;
    // trajectory: the cycle samples `inUse` only while `trajReady` is set
    std::unique_ptr<SimpleTrajectoryGenerator> current, retired;
    std::atomic<SimpleTrajectoryGenerator*> inUse{nullptr};
    std::atomic<bool> trajReady{false};
    std::atomic<bool> trajFailed{false};
    // log file and the buffer of one configuration (sized by the log job)
    filesystem::WrittenFile log;
    std::string path;  // made by the log job
    calisensor::DirText dir;
    calisensor::PrefixText prefix;
    double caliLoad = 0.0;
    int numJoints = 0;
    int dataPerConfig = 0;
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
  /// Names the log (folder, prefix, date and time), sizes the buffers, writes the header.
  static QzvSt createLogFile(JobData& d);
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
  std::vector<Eigen::VectorXd> m_caliJntConfigs;  // rad, k_maxConfigs sized at init, the first m_numConfigs used
  calisensor::PrefixText m_logFilePrefix;
  std::vector<int> m_skippedConfigs;  // room for k_maxConfigs made at init
  bool m_isBufferWriteQueued = false;
  JobData* m_job = nullptr;  // this run's record

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;

private:
  enum class Job { Trajectory, Log, Write, Close };
  /// Queues one of the run's jobs on its record.
  [[nodiscard]] QzvSt queueJob(Job job);
  QzvSt queueTrajectory(const Eigen::VectorXd& q0, int index);
  QzvSt queueBufferWrite();
  QzvSt advance(const QzvStateSet& states);
  bool isSkipped(int index) const;
  CTaskPosture* postureTask() const { return dynamic_cast<CTaskPosture*>(getControlTask("PostureControl")); }
  Eigen::VectorXd m_p, m_v;  // trajectory sample of the cycle
  double m_waitStart = 0.0;  // primitive time at which the current job wait began
  std::uint64_t m_run = 0;   // the present entry's number
  std::shared_ptr<std::array<JobData, k_runRecords>> m_records;
};

}  // namespace qzv
