#include "CPrimitiveCaliJointStaticTorqueChannelOffset.h"

#include <cmath>

#include "CTaskPosture.h"
#include "PerfTestSupport.h"
#include "QzvBusyHold.h"
#include "QzvCaliSensorCommon.h"
#include "QzvPtMotionCommon.h"
#include "QzvEventQueue.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "RobotEvents.h"

namespace qzv {

namespace {
/// Longest collection after the wait: two sampling calls per sample.
constexpr double k_collectionTimeout = 2.0 * (CPrimitiveCaliJointStaticTorqueChannelOffset::k_numSamples + 1) *
                                       (CPrimitiveCaliJointStaticTorqueChannelOffset::k_samplePeriod + 1) * 0.001;
}  // namespace

CPrimitiveCaliJointStaticTorqueChannelOffset::CPrimitiveCaliJointStaticTorqueChannelOffset()
    : m_records(std::make_shared<std::array<JobData, k_records>>()) {
  m_typeName = "CALIJOINTSTATICTORQUECHANNELOFFSET";
}

void CPrimitiveCaliJointStaticTorqueChannelOffset::reserveEntryStorage(Eigen::Index dofs) {
  m_prevChannelA.setZero(dofs);
  m_prevChannelB.setZero(dofs);
  for (JobData& r : *m_records) {
    if (r.busy.load(std::memory_order_acquire)) continue;
    for (Eigen::MatrixXd* m : {&r.channelA, &r.channelB, &r.torqueCmd, &r.torqueOffset}) m->setZero(dofs, k_numSamples);
    r.maxTorque.setZero(dofs);
  }
}

void CPrimitiveCaliJointStaticTorqueChannelOffset::MarkDropped::operator()(JobData& r) const noexcept {
  if (!r.ran) r.dropped.store(r.run, std::memory_order_release);
}

QzvSt CPrimitiveCaliJointStaticTorqueChannelOffset::updateInputParams() {
  // Read in place: the entry runs on the control cycle.
  QzvSt st = readInput(m_inputParams, "waitTime", &m_waitTime);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!(m_waitTime >= 0.0) || !std::isfinite(m_waitTime)) {
    return _QZV_ERROR(QZV_FAULT, "m_waitTime should be greater than zero");
  }
  std::string_view prefix;
  if ((st = readTextInput(m_inputParams, "caliFilePrefix", &prefix)) != QZV_OK) return _QZV_ERROR(st);
  if (!calisensor::isPlainFilePrefix(prefix)) {
    return _QZV_ERROR(QZV_FAULT, "caliFilePrefix [{:s}] must name a file, not a path", prefix);
  }
  if (!m_caliFilePrefix.assign(prefix)) {
    return _QZV_ERROR(QZV_FAULT, "caliFilePrefix has {:d} characters, more than {:d}", prefix.size(),
                      calisensor::k_maxPrefixChars);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointStaticTorqueChannelOffset::updateOutputParams() {
  QzvSt st = CPrimitiveBase::updateOutputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Only a finished analysis gives a verdict: a run left before its analysis has posted
  // its result (the job may still be judging the samples) has not passed.
  if (m_job != nullptr) m_testPassed = isEventPosted() && m_job->testPassed.load(std::memory_order_acquire);
  if ((st = setOutputData("testPassed", &m_testPassed)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointStaticTorqueChannelOffset::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (cmds == nullptr || cmds->m_obvCmdData == nullptr || cmds->m_actuatorData == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "no observer or actuator command record");
  }
  const QzvRobotData* rd = m_controller->getRobotData();
  m_numDofs = static_cast<unsigned>(rd->dof);
  const Eigen::Index n = rd->dof;
  if (states.m_sensorData == nullptr || states.m_sensorData->joint_positions.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "no measured joint positions of the arm");
  }
  // This run's record: one no earlier run's analysis holds (sized at init for the arm's joints).
  ++m_run;
  m_job = nullptr;
  for (JobData& r : *m_records) {
    if (!r.busy.load(std::memory_order_acquire) && r.channelA.rows() == n && r.maxTorque.size() == n &&
        m_prevChannelA.size() == n) {
      m_job = &r;
      break;
    }
  }
  if (m_job == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the torque channels are not sampled: the analyses of {:d} earlier runs are still "
                                 "pending", k_records);
  }
  cmds->m_actuatorData->sensor_info_request = true;
  for (Eigen::MatrixXd* m : {&m_job->channelA, &m_job->channelB, &m_job->torqueCmd, &m_job->torqueOffset}) m->setZero();
  for (Eigen::Index i = 0; i < n; ++i) m_job->maxTorque[i] = calisensor::jointMaxTorque(*rd, static_cast<int>(i));
  m_job->count = 0;
  m_job->run = m_run;
  m_job->prefix = m_caliFilePrefix;
  m_job->testPassed.store(true, std::memory_order_relaxed);
  m_prevChannelA.setZero();
  m_prevChannelB.setZero();
  m_sampleCounter = 0;
  m_isCollectionDone = false;
  m_isAnalysisQueued = false;
  cmds->m_obvCmdData->obv_cmd = QzvObvCmd::ResetJointTorqueSensors;
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_limitJntVel = true;
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  posture->m_integralForce = Eigen::VectorXd::Zero(n);
  m_controller->m_refPose = m_controller->getDynamics()->m_tcpPose;
  setLEDStatus(LEDStatus::ExternalTorque);
  m_testPassed = true;
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointStaticTorqueChannelOffset::execute(const QzvStateSet& states, QzvCmdSet*) {
  if (m_sampleCounter > k_samplePeriod - 1) {
    const QzvSt st = updateCalibrationData(states);
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_sampleCounter = 0;
  } else {
    ++m_sampleCounter;
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointStaticTorqueChannelOffset::updateCalibrationData(const QzvStateSet& states) {
  JobData& d = *m_job;
  if (d.count >= k_numSamples) {
    m_isCollectionDone = true;
    return QZV_OK;
  }
  if (!(m_ptTime > m_waitTime)) return QZV_OK;
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  const QzvSensorData& s = *states.m_sensorData;
  const Eigen::Index n = m_numDofs;
  const Eigen::VectorXd& g = m_controller->getDynamics()->m_gravityTorque;
  if (s.torque_sensor_channel_a.size() != n || s.torque_sensor_channel_b.size() != n || s.joint_torques.size() != n ||
      g.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "torque sensor channels or joint torques do not match the arm ({:d} joints)", n);
  }
  const bool valid = m_controller->getRobotData()->robot_type == QzvRobotType::Bullet || n == 0 ||
                     ((m_prevChannelA.array() != 0.0).all() && (m_prevChannelB.array() != 0.0).all());
  if (valid) {
    d.torqueCmd.col(d.count) = g;
    d.torqueOffset.col(d.count).noalias() = s.joint_torques - g;
    d.channelA.col(d.count) = s.torque_sensor_channel_a;
    d.channelB.col(d.count) = s.torque_sensor_channel_b;
    ++d.count;
  }
  m_prevChannelA = s.torque_sensor_channel_a;
  m_prevChannelB = s.torque_sensor_channel_b;
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointStaticTorqueChannelOffset::calcMeanAndStd(const Eigen::MatrixXd& samples,
                                                                   Eigen::VectorXd* mean, Eigen::VectorXd* stdDev) {
  if (mean == nullptr || stdDev == nullptr) return _QZV_ERROR(QZV_FAULT, "no output for the statistics");
  constexpr double k_inv = 1.0 / k_numSamples;
  *mean = samples.rowwise().sum() * k_inv;
  *stdDev = ((samples.colwise() - *mean).array().square().rowwise().sum() * k_inv).sqrt().matrix();
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointStaticTorqueChannelOffset::runAnalysis(JobData& d) {
  QzvSt st = calcMeanAndStd(d.channelA, &d.channelAMean, &d.channelAStd);
  if (st == QZV_OK) st = calcMeanAndStd(d.channelB, &d.channelBMean, &d.channelBStd);
  if (st == QZV_OK) st = calcMeanAndStd(d.torqueCmd, &d.torqueCmdMean, &d.torqueCmdStd);
  if (st == QZV_OK) st = calcMeanAndStd(d.torqueOffset, &d.torqueOffsetMean, &d.torqueOffsetStd);
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (Eigen::VectorXd* v : {&d.channelAMean, &d.channelAStd, &d.channelBMean, &d.channelBStd}) {
    for (Eigen::Index i = 0; i < v->size(); ++i) (*v)[i] = calisensor::round0((*v)[i]);
  }
  for (Eigen::VectorXd* v : {&d.torqueOffsetMean, &d.torqueOffsetStd}) {
    for (Eigen::Index i = 0; i < v->size(); ++i) (*v)[i] = calisensor::round2((*v)[i]);
  }
  const Eigen::Index n = d.channelAMean.size();
  for (Eigen::Index i = 0; i < n; ++i) {
    _QZV_INFO("[Joint torque data] channel A[{:d}] = {:.0f}, std[{:d}] = {:.2f}", i, d.channelAMean[i], i,
              d.channelAStd[i]);
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    _QZV_INFO("[Joint torque data] channel B[{:d}] = {:.0f} std[{:d}] = {:.2f}", i, d.channelBMean[i], i,
              d.channelBStd[i]);
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    _QZV_INFO("[Joint torque cmd] mean[{:d}] = {:.2f}, std[{:d}] = {:.2f}", i, d.torqueCmdMean[i], i,
              d.torqueCmdStd[i]);
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    _QZV_INFO("[Joint torque offset] mean[{:d}] = {:.2f}, std[{:d}] = {:.2f}", i, d.torqueOffsetMean[i], i,
              d.torqueOffsetStd[i]);
  }
  for (Eigen::Index i = 0; i < n && i < 7; ++i) {
    if (std::fabs(d.torqueOffsetMean[i]) > k_trqOffsetThresScale[i] * d.maxTorque[i]) {
      _QZV_WARNING_UI("torque offset [{:d}] exceeds threshold", i);
      d.testPassed.store(false, std::memory_order_release);
    }
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointStaticTorqueChannelOffset::writeToCaliFile(JobData& d) {
  d.ran = true;
  QzvSt st = runAnalysis(d);
  if (st != QZV_OK) {
    d.failed.store(d.run, std::memory_order_release);
    return _QZV_ERROR(st);
  }
  auto e = std::make_shared<EventCaliTorqueChannelOffset>("CaliJointTorqueChannelOffset");
  e->channelAOffsets = d.channelAMean;
  e->channelAOffsetsStd = d.channelAStd;
  e->channelBOffsets = d.channelBMean;
  e->channelBOffsetsStd = d.channelBStd;
  e->torqueCmd = d.torqueCmdMean;
  e->torqueCmdStd = d.torqueCmdStd;
  e->torqueOffset = d.torqueOffsetMean;
  e->torqueOffsetStd = d.torqueOffsetStd;
  e->fileName = std::string(d.prefix.view());
  if ((st = d.queue->enqueue(k_eventIdCaliTorqueChannelOffset, std::move(e))) != QZV_OK) {
    d.failed.store(d.run, std::memory_order_release);
    return _QZV_ERROR(st, "the torque channel offset result was not posted");
  }
  d.posted.store(d.run, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointStaticTorqueChannelOffset::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_isCollectionDone && !m_isAnalysisQueued) {
    m_job->queue = m_eventQueue != nullptr ? m_eventQueue : Singleton<QzvEventQueue>::instance();
    m_job->ran = false;
    m_job->busy.store(true, std::memory_order_release);
    m_isAnalysisQueued = true;
    m_queuedAt = m_ptTime;
    // The hold frees the record when the pool is done with the job, run or dropped (a
    // dropped job fails its run), and keeps the records while the job lives.
    const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(
        [hold = SharedBusyHold<JobData, MarkDropped>(std::shared_ptr<JobData>(m_records, m_job))]() -> QzvSt {
          return writeToCaliFile(*hold);
        },
        "RunAnalysisAndWriteToProtoFile");
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  if (!m_terminated && isEventPosted()) {
    m_terminated = true;
    if (cmds != nullptr && cmds->m_actuatorData != nullptr) cmds->m_actuatorData->sensor_info_request = false;
  }
  if (!m_terminated) {
    if (m_isAnalysisQueued && m_job->failed.load(std::memory_order_acquire) == m_run) {
      return _QZV_ERROR(QZV_FAULT, "the torque channel offset analysis failed");
    }
    if (m_isAnalysisQueued && m_job->dropped.load(std::memory_order_acquire) == m_run) {
      return _QZV_ERROR(QZV_FAULT, "the torque channel offset analysis was not run: its job was dropped");
    }
    if (m_isAnalysisQueued && m_ptTime - m_queuedAt > k_jobTimeout) {
      return _QZV_ERROR(QZV_FAULT, "the torque channel offset analysis did not end within {:.0f} s", k_jobTimeout);
    }
    if (!m_isCollectionDone && m_ptTime > m_waitTime + k_collectionTimeout) {
      return _QZV_ERROR(QZV_FAULT, "the torque sensor channels gave {:d} valid samples of {:d} within {:.1f} s",
                        m_job->count, k_numSamples, k_collectionTimeout);
    }
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointStaticTorqueChannelOffset::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (cmds != nullptr && cmds->m_actuatorData != nullptr) cmds->m_actuatorData->sensor_info_request = false;
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
