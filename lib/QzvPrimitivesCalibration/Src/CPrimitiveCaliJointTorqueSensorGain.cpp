#include "CPrimitiveCaliJointTorqueSensorGain.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "DifferentiablePath.h"
#include "ParamData.h"
#include "PerfTestSupport.h"
#include "QzvBusyHold.h"
#include "QzvCaliSensorCommon.h"
#include "QzvPtMotionCommon.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTimeUtilities.h"

namespace qzv {

namespace {
constexpr double k_deg = 0.017453292519943295;
constexpr std::int32_t k_jobPriority = 20;

// What one job of a run holds: the run's record (kept alive and counted as held until
// the job is gone) and whether it ran; a job the pool drops marks its run.
class GainJobHold {
public:
  explicit GainJobHold(std::shared_ptr<CPrimitiveCaliJointTorqueSensorGain::JobData> record) noexcept
      : m_hold(std::move(record)) {}
  GainJobHold(GainJobHold&& o) noexcept : m_hold(std::move(o.m_hold)), m_ran(o.m_ran), m_live(o.m_live) {
    o.m_live = false;
  }
  GainJobHold(const GainJobHold&) = delete;
  GainJobHold& operator=(const GainJobHold&) = delete;
  GainJobHold& operator=(GainJobHold&&) = delete;
  ~GainJobHold() {
    if (m_live && !m_ran) (*m_hold).jobDropped.store(true, std::memory_order_release);
  }
  CPrimitiveCaliJointTorqueSensorGain::JobData& take() noexcept {
    m_ran = true;
    return *m_hold;
  }

private:
  CountedHold<CPrimitiveCaliJointTorqueSensorGain::JobData> m_hold;
  bool m_ran = false;
  bool m_live = true;
};
}  // namespace

CPrimitiveCaliJointTorqueSensorGain::CPrimitiveCaliJointTorqueSensorGain()
    : m_records(std::make_shared<std::array<JobData, k_runRecords>>()) {
  m_typeName = "CALIJOINTTORQUESENSORGAIN";
}

CPrimitiveCaliJointTorqueSensorGain::~CPrimitiveCaliJointTorqueSensorGain() = default;

void CPrimitiveCaliJointTorqueSensorGain::reserveEntryStorage(Eigen::Index dofs) {
  m_caliJntConfigs.assign(static_cast<std::size_t>(k_maxConfigs), Eigen::VectorXd::Zero(dofs));
  m_numDataCollected.assign(static_cast<std::size_t>(k_maxConfigs), 0u);
  m_skippedConfigs.reserve(static_cast<std::size_t>(k_maxConfigs));
  for (Eigen::VectorXd* v : {&m_maxJntVel, &m_maxJntAcc, &m_p, &m_v}) v->setZero(dofs);
  for (JobData& r : *m_records) {
    if (r.holders.load(std::memory_order_acquire) != 0) continue;
    for (Eigen::VectorXd* v : {&r.trajStart, &r.trajTarget, &r.maxVel, &r.maxAcc}) v->setZero(dofs);
  }
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::updateInputParams() {
  // Read in place, into storage sized at init: the entry runs on the control cycle.
  QzvSt st = readInput(m_inputParams, "caliLoad", &m_caliLoad);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!(m_caliLoad >= 0.0)) return _QZV_ERROR(QZV_FAULT, "calibration load cannot be negative");
  std::int32_t num = 0;
  if ((st = readInput(m_inputParams, "numOfCaliJntConfigs", &num)) != QZV_OK) return _QZV_ERROR(st);
  if (num < 0) return _QZV_ERROR(QZV_FAULT, "numOfCaliJntConfigs is a negative number");
  if (num == 0 || num > k_maxConfigs) {
    return _QZV_ERROR(QZV_FAULT, "numOfCaliJntConfigs {:d} must lie in 1 .. {:d}", num, k_maxConfigs);
  }
  m_numConfigs = num;
  if ((st = readInput(m_inputParams, "numOfDataPerConfig", &num)) != QZV_OK) return _QZV_ERROR(st);
  if (num < 1) return _QZV_ERROR(QZV_FAULT, "numOfDataPerConfig should be a postive number");
  if (num > k_maxDataPerConfig) {
    return _QZV_ERROR(QZV_FAULT, "numOfDataPerConfig {:d} exceeds {:d}", num, k_maxDataPerConfig);
  }
  m_numDataPoints = num;
  const QzvRobotData* rd = m_controller->getRobotData();
  const int dofs = rd->dof;
  if (m_caliJntConfigs.size() != static_cast<std::size_t>(k_maxConfigs) || m_maxJntVel.size() != dofs) {
    return _QZV_ERROR(QZV_FAULT, "the arm's joints changed since init");
  }
  for (int i = 0; i < m_numConfigs; ++i) {
    ParamVector7d deg;
    char name[32] = "caliJntConfig";
    constexpr std::size_t k_stem = sizeof("caliJntConfig") - 1;
    const auto end = std::to_chars(name + k_stem, name + sizeof(name), i).ptr;
    const std::string_view inputName(name, static_cast<std::size_t>(end - name));
    if ((st = readInput(m_inputParams, inputName, &deg)) != QZV_OK) return _QZV_ERROR(st);
    if (deg.size() < dofs || !deg.allFinite()) {
      return _QZV_ERROR(QZV_FAULT, "{:s} must hold one finite value per joint", inputName);
    }
    Eigen::VectorXd& q = m_caliJntConfigs[static_cast<std::size_t>(i)];
    if (q.size() != dofs) return _QZV_ERROR(QZV_FAULT, "the arm's joints changed since init");
    q = deg.head(dofs) / 180.0 * 3.141592653589793;
  }
  if ((st = readInput(m_inputParams, "waitTime", &m_waitTime)) != QZV_OK) return _QZV_ERROR(st);
  ParamVector7d vel, acc;
  if ((st = readInput(m_inputParams, "maxJntVel", &vel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "maxJntAcc", &acc)) != QZV_OK) return _QZV_ERROR(st);
  if (!((vel.size() == acc.size()) && (vel.size() == dofs))) {
    return _QZV_ERROR(QZV_FAULT, "(maxJntVel.size() == maxJntAcc.size()) && (maxJntVel.size() == "
                                 "m_controller->getRobotData()->m_dofs)");
  }
  m_maxJntVel = vel * k_deg;
  m_maxJntAcc = acc * k_deg;
  for (int j = 0; j < dofs; ++j) {
    const double limit = rd->links[static_cast<std::size_t>(j) + 1].jointMaxVel;
    if (limit > 0.0) m_maxJntVel[j] = std::min(m_maxJntVel[j], limit);
    if (!(m_maxJntVel[j] > 0.0) || !(m_maxJntAcc[j] > 0.0)) {
      return _QZV_ERROR(QZV_FAULT, "maxJntVel and maxJntAcc must be positive");
    }
  }
  std::string_view prefix;
  if ((st = readTextInput(m_inputParams, "logFileCustomizedPrefix", &prefix)) != QZV_OK) return _QZV_ERROR(st);
  if (!calisensor::isPlainFilePrefix(prefix)) {
    return _QZV_ERROR(QZV_FAULT, "logFileCustomizedPrefix [{:s}] must name a file, not a path", prefix);
  }
  if (!m_logFilePrefix.assign(prefix)) {
    return _QZV_ERROR(QZV_FAULT, "logFileCustomizedPrefix has {:d} characters, more than {:d}", prefix.size(),
                      calisensor::k_maxPrefixChars);
  }
  const std::vector<std::int32_t>* skipped = nullptr;
  if ((st = readListInput(m_inputParams, "skippedConfigurationIndex", &skipped)) != QZV_OK) return _QZV_ERROR(st);
  if (skipped->size() > m_skippedConfigs.capacity()) {
    return _QZV_ERROR(QZV_FAULT, "skippedConfigurationIndex lists {:d} configurations, more than {:d}",
                      skipped->size(), m_skippedConfigs.capacity());
  }
  m_skippedConfigs.assign(skipped->begin(), skipped->end());
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::updateStateParams(const QzvStateSet&, QzvCmdSet*) {
  const QzvSt st = setStateData("calibrationCompleted", &m_calibrationCompleted);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

bool CPrimitiveCaliJointTorqueSensorGain::isSkipped(int index) const {
  return std::find(m_skippedConfigs.begin(), m_skippedConfigs.end(), index) != m_skippedConfigs.end();
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::updateJntTraj(JobData& d, const Eigen::VectorXd& q0,
                                                         const Eigen::VectorXd& target, const Eigen::VectorXd& maxVel,
                                                         const Eigen::VectorXd& maxAcc) {
  const DifferentiablePath path(std::vector<Eigen::VectorXd>{q0, target}, 1e5L);
  auto gen = std::make_unique<SimpleTrajectoryGenerator>(path, maxVel, maxAcc, 0.001L, false);
  if (!gen->isValid()) {
    d.trajFailed.store(true, std::memory_order_release);
    return _QZV_ERROR(QZV_FAULT, "Unable to generate trajectory with described constraints.");
  }
  // The generator the cycle may still hold a pointer to stays allocated until
  // the next generation; the cycle dropped it when it cleared the ready flag.
  d.retired = std::move(d.current);
  d.current = std::move(gen);
  d.inUse.store(d.current.get(), std::memory_order_release);
  d.trajReady.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::createLogFile(JobData& d) {
  std::lock_guard<std::mutex> lk(d.fileMutex);
  if (d.log.isOpen()) (void)d.log.close();  // the earlier run's file; its failure was reported by its writes
  const double caliLoad = d.caliLoad;
  const int numJoints = d.numJoints;
  d.path = std::string(d.dir.view()) + std::string(d.prefix.view()) + "_" + getDateTimeStr() + ".csv";
  d.timeBuf.resize(d.dataPerConfig);
  d.posBuf.resize(numJoints, d.dataPerConfig);
  d.trqBuf.resize(numJoints, d.dataPerConfig);
  std::string why;
  if (!d.log.open(d.path, false, &why)) {
    d.logFailed.store(true, std::memory_order_release);
    return _QZV_ERROR(QZV_FAULT, "failed to open file: {:s}: {:s}", d.path, why);
  }
  std::ostream& log = d.log.stream();
  log << "Calibration Load" << ", " << caliLoad << "\n";
  log << "Time [s]" << ", " << "Configuration" << ", ";
  for (int i = 0; i < numJoints; ++i) log << "JntPos " << i << " [rad]" << ", ";
  for (int i = 0; i < numJoints; ++i) log << "JntTrq " << i << " [Nm]" << ", ";
  log << "\n";
  if (!d.log.flush()) {
    d.logFailed.store(true, std::memory_order_release);
    return _QZV_ERROR(QZV_FAULT, "failed to write file: {:s}", d.path);
  }
  d.bufCount = 0;
  d.logReady.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::writeBufferDataToLogFile(JobData& d, int expected) {
  std::lock_guard<std::mutex> lk(d.fileMutex);
  if (d.bufCount != expected) {
    d.writeFailed.store(true, std::memory_order_release);
    return _QZV_ERROR(QZV_FAULT, "m_timeStampBuffer.size(): {:d}. expect: {:d}", d.bufCount, expected);
  }
  std::ostream& log = d.log.stream();
  for (int k = 0; k < d.bufCount; ++k) {
    log << d.timeBuf[k] << ", " << d.configCounter << ", ";
    for (Eigen::Index j = 0; j < d.posBuf.rows(); ++j) log << d.posBuf(j, k) << ", ";
    for (Eigen::Index j = 0; j < d.trqBuf.rows(); ++j) log << d.trqBuf(j, k) << ", ";
    log << "\n";
  }
  if (!d.log.isOpen() || !d.log.flush()) {
    d.writeFailed.store(true, std::memory_order_release);
    return _QZV_ERROR(QZV_FAULT, "failed to write file: {:s}", d.path);
  }
  d.bufCount = 0;
  d.bufferWritten.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::queueJob(Job job) {
  static constexpr const char* k_names[] = {"GenerateConstantVelocityTrajectory", "CreateLogFile",
                                            "WriteBufferDataToLogFile", "CloseLogFile"};
  const auto kind = static_cast<std::size_t>(job);
  const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(
      [hold = GainJobHold(std::shared_ptr<JobData>(m_records, m_job)), job]() mutable -> QzvSt {
        JobData& d = hold.take();
        switch (job) {
          case Job::Trajectory: return updateJntTraj(d, d.trajStart, d.trajTarget, d.maxVel, d.maxAcc);
          case Job::Log: return createLogFile(d);
          case Job::Write: return writeBufferDataToLogFile(d, d.dataPerConfig);
          case Job::Close: {
            std::lock_guard<std::mutex> lk(d.fileMutex);
            if (d.log.isOpen() && !d.log.close()) {
              return _QZV_ERROR(QZV_FAULT, "failed to write file: {:s}", d.path);
            }
            return QZV_OK;
          }
        }
        return QZV_FAULT;
      },
      k_names[kind], job == Job::Close ? 1 : k_jobPriority);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::queueTrajectory(const Eigen::VectorXd& q0, int index) {
  m_job->trajReady.store(false, std::memory_order_release);
  m_waitStart = m_ptTime;
  // The record's ends are the job's once queued; the cycle sets them only while no
  // trajectory job of the run is pending (it waits for the last one to be ready).
  m_job->trajStart = q0;
  m_job->trajTarget = m_caliJntConfigs[static_cast<std::size_t>(index)];
  const QzvSt st = queueJob(Job::Trajectory);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::queueBufferWrite() {
  if (m_isBufferWriteQueued) return QZV_OK;
  m_isBufferWriteQueued = true;
  m_waitStart = m_ptTime;
  const QzvSt st = queueJob(Job::Write);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  const Eigen::VectorXd& q = states.m_sensorData->joint_positions;
  m_numJoints = static_cast<int>(q.size());
  const QzvRobotData* rd = m_controller->getRobotData();
  if (m_numJoints != rd->dof || m_p.size() != m_numJoints) {
    return _QZV_ERROR(QZV_FAULT, "measured joint positions ({:d}) do not match the arm", m_numJoints);
  }
  // A record no job of an earlier run still holds.
  m_job = nullptr;
  for (JobData& r : *m_records) {
    if (r.holders.load(std::memory_order_acquire) == 0 && r.trajStart.size() == m_numJoints) {
      m_job = &r;
      break;
    }
  }
  if (m_job == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the gain calibration does not start: the jobs of {:d} earlier runs are still pending",
                      k_runRecords);
  }
  JobData& d = *m_job;
  if (!calisensor::calibrationDirInto(*rd, &d.dir)) {
    return _QZV_ERROR(QZV_FAULT, "the calibration folder [{:s}] is longer than {:d} characters",
                      calisensor::calibrationDirParts(*rd).base, calisensor::k_maxDirChars);
  }
  d.run = ++m_run;
  d.prefix = m_logFilePrefix;
  d.caliLoad = m_caliLoad;
  d.numJoints = m_numJoints;
  d.dataPerConfig = m_numDataPoints;
  d.maxVel = m_maxJntVel;
  d.maxAcc = m_maxJntAcc;
  d.inUse.store(nullptr, std::memory_order_relaxed);
  for (std::atomic<bool>* f : {&d.trajReady, &d.trajFailed, &d.logReady, &d.logFailed, &d.bufferWritten,
                               &d.writeFailed, &d.jobDropped}) {
    f->store(false, std::memory_order_relaxed);
  }
  d.bufCount = 0;
  d.configCounter = 0;
  m_phaseStartTime = m_ptTime;
  m_calibrationCompleted = false;
  std::fill(m_numDataCollected.begin(), m_numDataCollected.end(), 0u);
  m_configIndex = 0;
  m_isBufferWriteQueued = false;
  m_phase = Phase::MOVING;
  m_p = q;
  m_v.setZero();
  if ((st = queueTrajectory(q, 0)) != QZV_OK) return _QZV_ERROR(st);
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_goalJntPos = q;
  posture->m_goalJntVel.setZero(m_numJoints);
  posture->m_limitJntVel = false;
  posture->m_integralForce.setZero(m_numJoints);
  posture->m_reachTolerance = k_reachTolerance;
  if ((st = queueJob(Job::Log)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::advance(const QzvStateSet& states) {
  ++m_configIndex;
  _QZV_INFO("Move to configuration {:d}", m_configIndex);
  QzvSt st = queueTrajectory(states.m_sensorData->joint_positions, m_configIndex);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_job->bufferWritten.store(false, std::memory_order_release);
  m_isBufferWriteQueued = false;
  m_phaseStartTime = m_ptTime;
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::execute(const QzvStateSet& states, QzvCmdSet*) {
  if (m_job == nullptr) return _QZV_ERROR(QZV_FAULT, "not entered");
  JobData& d = *m_job;
  if (m_calibrationCompleted) return QZV_OK;
  if (d.jobDropped.load(std::memory_order_acquire)) {
    return _QZV_ERROR(QZV_FAULT, "a job of the gain calibration was dropped: the run cannot go on");
  }
  if (d.logFailed.load(std::memory_order_acquire)) return _QZV_ERROR(QZV_FAULT, "the log file could not be opened");
  if (d.trajFailed.load(std::memory_order_acquire)) return _QZV_ERROR(QZV_FAULT, "no trajectory to the configuration");
  if (d.writeFailed.load(std::memory_order_acquire)) return _QZV_ERROR(QZV_FAULT, "the log file could not be written");
  if (!d.logReady.load(std::memory_order_acquire) || !d.trajReady.load(std::memory_order_acquire)) {
    m_phaseStartTime = m_ptTime;
    if (m_ptTime - m_waitStart > k_jobTimeout) {
      return _QZV_ERROR(QZV_FAULT, "the trajectory or the log file was not ready within {:.0f} s", k_jobTimeout);
    }
    return QZV_OK;
  }
  const SimpleTrajectoryGenerator* gen = d.inUse.load(std::memory_order_acquire);
  const double duration = gen->getDuration();
  const double t = std::min(m_ptTime - m_phaseStartTime, duration);
  gen->getPosition(t, m_p);
  gen->getVelocity(t, m_v);
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_goalJntPos = m_p;
  posture->m_goalJntVel = m_v;
  m_controller->m_refPose = m_controller->getDynamics()->m_tcpPose;
  m_controller->m_refPostureJntPos = m_p;
  m_controller->m_refPostureJntVel = m_v;
  const bool skipped = isSkipped(m_configIndex);
  const bool last = m_configIndex + 1 >= m_numConfigs;
  if (!posture->reachedJntPos(m_caliJntConfigs[static_cast<std::size_t>(m_configIndex)])) {
    m_phase = Phase::MOVING;
    return QZV_OK;
  }
  const auto idx = static_cast<std::size_t>(m_configIndex);
  if (skipped) {
    m_numDataCollected[idx] = static_cast<unsigned>(m_numDataPoints);
    if (last) {
      m_phase = Phase::LAST_CONFIG_DONE;
      m_calibrationCompleted = true;
      return QZV_OK;
    }
    m_phase = Phase::CONFIG_DONE;
    return advance(states);
  }
  if ((m_ptTime - m_phaseStartTime) - duration < m_waitTime) {
    m_phase = Phase::SETTLING;
    return QZV_OK;
  }
  if (m_numDataCollected[idx] < static_cast<unsigned>(m_numDataPoints)) {
    m_phase = Phase::COLLECTING;
    const QzvSensorData& s = *states.m_sensorData;
    if (s.joint_torques.size() != m_numJoints) return _QZV_ERROR(QZV_FAULT, "measured joint torques do not match");
    const int k = d.bufCount;
    d.timeBuf[k] = m_ptTime;
    d.posBuf.col(k) = s.joint_positions;
    d.trqBuf.col(k) = s.joint_torques;
    ++d.bufCount;
    ++m_numDataCollected[idx];
    return QZV_OK;
  }
  QzvSt st = queueBufferWrite();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!d.bufferWritten.load(std::memory_order_acquire)) {
    m_phase = last ? Phase::LAST_CONFIG_DONE : Phase::CONFIG_DONE;
    if (m_ptTime - m_waitStart > k_jobTimeout) {
      return _QZV_ERROR(QZV_FAULT, "the log data were not written within {:.0f} s", k_jobTimeout);
    }
    return QZV_OK;
  }
  if (last) {
    m_phase = Phase::LAST_CONFIG_DONE;
    m_calibrationCompleted = true;
    return QZV_OK;
  }
  m_phase = Phase::CONFIG_DONE;
  ++d.configCounter;  // the write job is over: the counter is the cycle's again
  return advance(states);
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_terminated = m_calibrationCompleted;
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}


QzvSt CPrimitiveCaliJointTorqueSensorGain::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Closed by a job: a write still running finishes first (same lock).
  if (m_job != nullptr && queueJob(Job::Close) != QZV_OK) {
    _QZV_WARNING("the gain calibration log is closed when the next run opens its own or the primitive is freed");
  }
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
