#include "CPrimitiveCaliJointTorqueSensorGain.h"

#include <algorithm>
#include <cmath>

#include "DifferentiablePath.h"
#include "ParamData.h"
#include "QzvCaliSensorCommon.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTimeUtilities.h"

namespace qzv {

namespace {
constexpr double k_deg = 0.017453292519943295;
const PosixThread::Attr k_trajAttr{"GenerateConstantVelocityTrajectory", 20, -1};
const PosixThread::Attr k_logAttr{"CreateLogFile", 20, -1};
const PosixThread::Attr k_writeAttr{"WriteBufferDataToLogFile", 20, -1};
}  // namespace

CPrimitiveCaliJointTorqueSensorGain::CPrimitiveCaliJointTorqueSensorGain() {
  m_typeName = "CALIJOINTTORQUESENSORGAIN";
}

CPrimitiveCaliJointTorqueSensorGain::~CPrimitiveCaliJointTorqueSensorGain() = default;

QzvSt CPrimitiveCaliJointTorqueSensorGain::updateInputParams() {
  QzvSt st = m_inputParams.getData("caliLoad", &m_caliLoad);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!(m_caliLoad >= 0.0)) return _QZV_ERROR(QZV_FAULT, "calibration load cannot be negative");
  std::int32_t num = 0;
  if ((st = m_inputParams.getData("numOfCaliJntConfigs", &num)) != QZV_OK) return _QZV_ERROR(st);
  if (num < 0) return _QZV_ERROR(QZV_FAULT, "numOfCaliJntConfigs is a negative number");
  if (num == 0 || num > k_maxConfigs) {
    return _QZV_ERROR(QZV_FAULT, "numOfCaliJntConfigs {:d} must lie in 1 .. {:d}", num, k_maxConfigs);
  }
  m_numConfigs = num;
  if ((st = m_inputParams.getData("numOfDataPerConfig", &num)) != QZV_OK) return _QZV_ERROR(st);
  if (num < 1) return _QZV_ERROR(QZV_FAULT, "numOfDataPerConfig should be a postive number");
  if (num > k_maxDataPerConfig) {
    return _QZV_ERROR(QZV_FAULT, "numOfDataPerConfig {:d} exceeds {:d}", num, k_maxDataPerConfig);
  }
  m_numDataPoints = num;
  const QzvRobotData* rd = m_controller->getRobotData();
  const int dofs = rd->dof;
  m_caliJntConfigs.clear();
  for (int i = 0; i < m_numConfigs; ++i) {
    ParamVector7d deg;
    const std::string name = "caliJntConfig" + std::to_string(i);
    if ((st = m_inputParams.getData(name, &deg)) != QZV_OK) return _QZV_ERROR(st);
    if (deg.size() < dofs || !deg.allFinite()) {
      return _QZV_ERROR(QZV_FAULT, "{:s} must hold one finite value per joint", name);
    }
    m_caliJntConfigs.push_back(deg.head(dofs) / 180.0 * 3.141592653589793);
  }
  if ((st = m_inputParams.getData("waitTime", &m_waitTime)) != QZV_OK) return _QZV_ERROR(st);
  ParamVector7d vel, acc;
  if ((st = m_inputParams.getData("maxJntVel", &vel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData("maxJntAcc", &acc)) != QZV_OK) return _QZV_ERROR(st);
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
  if ((st = m_inputParams.getData("logFileCustomizedPrefix", &m_logFilePrefix)) != QZV_OK) return _QZV_ERROR(st);
  if (!calisensor::isPlainFilePrefix(m_logFilePrefix)) {
    return _QZV_ERROR(QZV_FAULT, "logFileCustomizedPrefix [{:s}] must name a file, not a path", m_logFilePrefix);
  }
  std::vector<std::int32_t> skipped;
  if ((st = m_inputParams.getData("skippedConfigurationIndex", &skipped)) != QZV_OK) return _QZV_ERROR(st);
  m_skippedConfigs.assign(skipped.begin(), skipped.end());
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

QzvSt CPrimitiveCaliJointTorqueSensorGain::createLogFile(JobData& d, double caliLoad, int numJoints) {
  std::lock_guard<std::mutex> lk(d.fileMutex);
  if (d.log.is_open()) {
    d.log.flush();
    d.log.close();
  }
  d.log.open(d.path, std::ios::out | std::ios::trunc);
  if (!d.log) {
    d.logFailed.store(true, std::memory_order_release);
    return _QZV_ERROR(QZV_FAULT, "failed to open file: {:s}", d.path);
  }
  d.log << "Calibration Load" << ", " << caliLoad << "\n";
  d.log << "Time [s]" << ", " << "Configuration" << ", ";
  for (int i = 0; i < numJoints; ++i) d.log << "JntPos " << i << " [rad]" << ", ";
  for (int i = 0; i < numJoints; ++i) d.log << "JntTrq " << i << " [Nm]" << ", ";
  d.log << "\n";
  d.log.flush();
  if (!d.log) {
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
  for (int k = 0; k < d.bufCount; ++k) {
    d.log << d.timeBuf[k] << ", " << d.configCounter << ", ";
    for (Eigen::Index j = 0; j < d.posBuf.rows(); ++j) d.log << d.posBuf(j, k) << ", ";
    for (Eigen::Index j = 0; j < d.trqBuf.rows(); ++j) d.log << d.trqBuf(j, k) << ", ";
    d.log << "\n";
  }
  d.log.flush();
  if (!d.log) {
    d.writeFailed.store(true, std::memory_order_release);
    return _QZV_ERROR(QZV_FAULT, "failed to write file: {:s}", d.path);
  }
  d.bufCount = 0;
  d.bufferWritten.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::queueTrajectory(const Eigen::VectorXd& q0, int index) {
  m_job->trajReady.store(false, std::memory_order_release);
  m_waitStart = m_ptTime;
  const QzvSt st = Singleton<TaskPool>::instance()->enqueue(
      [job = m_job, q0, target = m_caliJntConfigs[static_cast<std::size_t>(index)], vel = m_maxJntVel,
       acc = m_maxJntAcc]() -> QzvSt { return updateJntTraj(*job, q0, target, vel, acc); },
      k_trajAttr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::queueBufferWrite() {
  if (m_isBufferWriteQueued) return QZV_OK;
  m_isBufferWriteQueued = true;
  m_waitStart = m_ptTime;
  const QzvSt st = Singleton<TaskPool>::instance()->enqueue(
      [job = m_job, n = m_numDataPoints]() -> QzvSt { return writeBufferDataToLogFile(*job, n); }, k_writeAttr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorGain::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  const Eigen::VectorXd& q = states.m_sensorData->joint_positions;
  m_numJoints = static_cast<int>(q.size());
  if (m_numJoints != m_controller->getRobotData()->dof) {
    return _QZV_ERROR(QZV_FAULT, "measured joint positions ({:d}) do not match the arm", m_numJoints);
  }
  m_phaseStartTime = m_ptTime;
  m_calibrationCompleted = false;
  m_numDataCollected.assign(static_cast<std::size_t>(m_numConfigs), 0u);
  m_configIndex = 0;
  m_isBufferWriteQueued = false;
  m_phase = Phase::MOVING;
  auto job = std::make_shared<JobData>();
  job->path = calisensor::calibrationDir(*m_controller->getRobotData()) + m_logFilePrefix + "_" + getDateTimeStr() + ".csv";
  job->timeBuf.resize(m_numDataPoints);
  job->posBuf.resize(m_numJoints, m_numDataPoints);
  job->trqBuf.resize(m_numJoints, m_numDataPoints);
  m_job = std::move(job);
  m_p = q;
  m_v = Eigen::VectorXd::Zero(m_numJoints);
  if ((st = queueTrajectory(q, 0)) != QZV_OK) return _QZV_ERROR(st);
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_goalJntPos = q;
  posture->m_goalJntVel = Eigen::VectorXd::Zero(m_numJoints);
  posture->m_limitJntVel = false;
  posture->m_integralForce = Eigen::VectorXd::Zero(m_numJoints);
  posture->m_reachTolerance = k_reachTolerance;
  st = Singleton<TaskPool>::instance()->enqueue(
      [job = m_job, load = m_caliLoad, n = m_numJoints]() -> QzvSt { return createLogFile(*job, load, n); },
      k_logAttr);
  if (st != QZV_OK) return _QZV_ERROR(st);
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
  JobData& d = *m_job;
  if (m_calibrationCompleted) return QZV_OK;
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
  if (m_job) {
    // Closed by a job: a write still running finishes first (same lock).
    const QzvSt st = Singleton<TaskPool>::instance()->enqueue(
        [job = m_job]() -> QzvSt {
          std::lock_guard<std::mutex> lk(job->fileMutex);
          if (job->log.is_open()) {
            job->log.flush();
            job->log.close();
          }
          return QZV_OK;
        },
        std::string("CloseLogFile"));
    if (st != QZV_OK) _QZV_WARNING("the gain calibration log is closed when the primitive is freed");
  }
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
