#include "CPrimitiveCaliJointTorqueSensorOffset.h"

#include <cmath>

#include "PerfTestSupport.h"
#include "QzvBusyHold.h"
#include "QzvCaliSensorCommon.h"
#include "QzvPtMotionCommon.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {

CPrimitiveCaliJointTorqueSensorOffset::CPrimitiveCaliJointTorqueSensorOffset()
    : m_statsRecords(std::make_shared<std::array<StatsRecord, k_statsRecords>>()) {
  m_typeName = "CALIJOINTTORQUESENSOROFFSET";
}

void CPrimitiveCaliJointTorqueSensorOffset::reserveEntryStorage(Eigen::Index dofs) {
  for (Eigen::VectorXd* v : {&m_offsetMean, &m_offsetStd, &m_sample, &m_runningMean, &m_sumSqDev, &m_delta}) {
    v->setZero(dofs);
  }
  for (StatsRecord& r : *m_statsRecords) {
    if (r.busy.load(std::memory_order_acquire)) continue;
    for (Eigen::VectorXd* v : {&r.runningMean, &r.sumSqDev, &r.mean, &r.stdDev}) v->setZero(dofs);
  }
  m_writes.reserve(dofs);
}

void CPrimitiveCaliJointTorqueSensorOffset::MarkStatsDropped::operator()(StatsRecord& r) const noexcept {
  if (!r.ran) r.dropped.store(r.run, std::memory_order_release);
}

QzvSt CPrimitiveCaliJointTorqueSensorOffset::updateInputParams() {
  // Read in place: the entry runs on the control cycle.
  std::string_view prefix;
  QzvSt st = readTextInput(m_inputParams, "caliFilePrefix", &prefix);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!calisensor::isPlainFilePrefix(prefix)) {
    return _QZV_ERROR(QZV_FAULT, "caliFilePrefix [{:s}] must name a file, not a path", prefix);
  }
  if (!m_caliFilePrefix.assign(prefix)) {
    return _QZV_ERROR(QZV_FAULT, "caliFilePrefix has {:d} characters, more than {:d}", prefix.size(),
                      calisensor::k_maxPrefixChars);
  }
  if ((st = readInput(m_inputParams, "waitTime", &m_waitTime)) != QZV_OK) return _QZV_ERROR(st);
  if (!(m_waitTime >= 0.0) || !std::isfinite(m_waitTime)) {
    return _QZV_ERROR(QZV_FAULT, "m_waitTime should be greater than or equal to zero");
  }
  std::int32_t size = 0;
  if ((st = readInput(m_inputParams, "dataSize", &size)) != QZV_OK) return _QZV_ERROR(st);
  if (!(size > 0)) return _QZV_ERROR(QZV_FAULT, "dataSize > 0");
  if (size > k_maxDataSize) return _QZV_ERROR(QZV_FAULT, "dataSize {:d} exceeds {:d}", size, k_maxDataSize);
  m_dataSize = size;
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorOffset::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (cmds == nullptr || cmds->m_obvCmdData == nullptr) return _QZV_ERROR(QZV_FAULT, "no observer command record");
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find Task Posture Control.");
  const QzvRobotData* rd = m_controller->getRobotData();
  const int n = rd->dof;
  if (states.m_sensorData == nullptr || states.m_sensorData->joint_positions.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "no measured joint positions of the arm");
  }
  if (!calisensor::calibrationDirInto(*rd, &m_dir)) {
    return _QZV_ERROR(QZV_FAULT, "the calibration folder [{:s}] is longer than {:d} characters",
                      calisensor::calibrationDirParts(*rd).base, calisensor::k_maxDirChars);
  }
  posture->m_limitJntVel = true;
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  posture->m_integralForce = Eigen::VectorXd::Zero(n);
  m_controller->m_refPose = m_controller->getDynamics()->m_tcpPose;
  setLEDStatus(LEDStatus::ExternalTorque);
  // Sized at init for the robot's joints: setting them allocates nothing.
  for (Eigen::VectorXd* v : {&m_offsetMean, &m_offsetStd, &m_runningMean, &m_sumSqDev}) v->setZero(n);
  ++m_run;
  m_count = 0;
  m_stats = nullptr;
  m_write = nullptr;
  m_isPostureReached = false;
  m_isResultApplied = false;
  m_isCollectionDone = false;
  m_terminated = false;
  m_stageStart = 0.0;
  cmds->m_obvCmdData->obv_cmd = QzvObvCmd::ResetJointTorqueSensors;
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorOffset::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (cmds == nullptr || cmds->m_obvCmdData == nullptr || states.m_obvStateData == nullptr) {
    return _QZV_ERROR(QZV_FAULT);
  }
  if (m_terminated || states.m_obvStateData->jnt_torque_offset_state != QzvJointTorqueSensorOffsetState::Uncalibrated ||
      !m_isPostureReached) {
    return QZV_OK;
  }
  if (!isStatisticsReady()) {
    const QzvSt st = runCalibration(states);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  if (m_isResultApplied) return QZV_OK;
  m_isResultApplied = true;
  for (Eigen::Index i = 0; i < m_offsetMean.size(); ++i) {
    m_offsetMean[i] = calisensor::round2(m_stats->mean[i]);
    m_offsetStd[i] = calisensor::round2(m_stats->stdDev[i]);
  }
  const QzvRobotData* rd = m_controller->getRobotData();
  QzvSt st = calisensor::checkJointTorqueOffsets(*rd, m_offsetMean, m_offsetStd);
  if (st != QZV_OK) {
    // Nothing is applied; the next cycles report the refusal again.
    m_isResultApplied = false;
    return _QZV_ERROR(st);
  }
  QzvObvCmdData& cmd = *cmds->m_obvCmdData;
  cmd.obv_cmd = QzvObvCmd::SetJointTorqueSensorOffset;
  cmd.tau_ext_offset = m_offsetMean;
  cmd.cmd_vector = m_offsetStd;
  m_stageStart = m_ptTime;
  st = m_writes.queue(m_run, m_dir.view(), m_caliFilePrefix.view(), m_offsetMean, m_offsetStd, &m_write);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorOffset::runCalibration(const QzvStateSet& states) {
  if (!(m_ptTime > m_waitTime) || m_isCollectionDone) return QZV_OK;
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  const Eigen::VectorXd& tau = states.m_sensorData->joint_torques;
  const Eigen::VectorXd& g = m_controller->getDynamics()->m_gravityTorque;
  if (tau.size() != m_sample.size() || g.size() != m_sample.size()) {
    return _QZV_ERROR(QZV_FAULT, "measured joint torques ({:d}) do not match the arm ({:d})", tau.size(),
                      m_sample.size());
  }
  m_sample.noalias() = tau - g;
  calisensor::addSample(m_sample, m_count, &m_runningMean, &m_sumSqDev, &m_delta);
  ++m_count;
  if (m_count >= m_dataSize) {
    m_isCollectionDone = true;
    m_stageStart = m_ptTime;
    const QzvSt st = queueStatistics();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorOffset::queueStatistics() {
  StatsRecord* r = nullptr;
  for (StatsRecord& c : *m_statsRecords) {
    if (!c.busy.load(std::memory_order_acquire) && c.runningMean.size() == m_runningMean.size()) {
      r = &c;
      break;
    }
  }
  if (r == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the joint torque offset statistics are not computed: the jobs of {:d} earlier runs "
                                 "are still pending", k_statsRecords);
  }
  r->run = m_run;
  r->ran = false;
  r->count = m_count;
  r->runningMean = m_runningMean;
  r->sumSqDev = m_sumSqDev;
  r->busy.store(true, std::memory_order_release);
  m_stats = r;
  // The hold frees the record when the pool is done with the job, run or dropped (a
  // dropped job fails its run), and keeps the records while the job lives.
  const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(
      [hold = SharedBusyHold<StatsRecord, MarkStatsDropped>(std::shared_ptr<StatsRecord>(m_statsRecords, r))]()
          -> QzvSt { return calcMeanAndStd(*hold); },
      "CalcTorqueOffsetMeanAndStd", 20);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorOffset::calcMeanAndStd(StatsRecord& r) {
  r.ran = true;
  const double N = static_cast<double>(r.count);
  r.mean = r.runningMean;
  r.stdDev = (r.sumSqDev.array().max(0.0) / N).sqrt().matrix();
  r.ready.store(r.run, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorOffset::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_terminated) return QZV_OK;
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find Task Posture Control.");
  if (states.m_obvStateData == nullptr || cmds == nullptr || cmds->m_obvCmdData == nullptr) {
    return _QZV_ERROR(QZV_FAULT);
  }
  const QzvJointTorqueSensorOffsetState obv = states.m_obvStateData->jnt_torque_offset_state;
  if (posture->reachedTarget()) m_isPostureReached = true;
  const double waited = m_ptTime - m_stageStart;
  if (m_isPostureReached) {
    if (m_isResultApplied) {
      using Outcome = calisensor::OffsetRecordJobs::Outcome;
      const Outcome file = calisensor::OffsetRecordJobs::outcome(m_write, m_run);
      if (file == Outcome::Failed) return _QZV_ERROR(QZV_FAULT, "the joint torque sensor offset record was not written");
      if (file == Outcome::Dropped) {
        return _QZV_ERROR(QZV_FAULT, "the joint torque sensor offset record was not written: its job was dropped");
      }
      if (obv == QzvJointTorqueSensorOffsetState::Calibrated && isFileWritten()) {
        cmds->m_obvCmdData->obv_cmd = QzvObvCmd::Idle;
        m_terminated = true;
      } else if (waited > calisensor::k_responseTimeout) {
        return _QZV_ERROR(QZV_FAULT, "the observer did not take the joint torque sensor offsets within {:.0f} s",
                          calisensor::k_responseTimeout);
      }
    } else if (m_stats != nullptr && m_stats->dropped.load(std::memory_order_acquire) == m_run) {
      return _QZV_ERROR(QZV_FAULT, "the joint torque offset statistics were not computed: their job was dropped");
    } else if (m_isCollectionDone && !isStatisticsReady() && waited > calisensor::k_responseTimeout) {
      return _QZV_ERROR(QZV_FAULT, "the joint torque offset statistics were not ready within {:.0f} s",
                        calisensor::k_responseTimeout);
    }
  }
  if (!m_isCollectionDone && obv != QzvJointTorqueSensorOffsetState::Uncalibrated &&
      m_ptTime > calisensor::k_responseTimeout) {
    return _QZV_ERROR(QZV_FAULT, "the observer did not reset the joint torque sensor offsets within {:.0f} s",
                      calisensor::k_responseTimeout);
  }
  if (!m_isPostureReached && m_ptTime > m_waitTime + calisensor::k_responseTimeout) {
    return _QZV_ERROR(QZV_FAULT, "the arm did not settle at its posture within {:.0f} s", calisensor::k_responseTimeout);
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
