#include "CPrimitiveCaliJointTorqueSensorOffset.h"

#include <cmath>

#include "CaliJointTorqueSensorOffset.h"
#include "QzvCaliSensorCommon.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {

CPrimitiveCaliJointTorqueSensorOffset::CPrimitiveCaliJointTorqueSensorOffset() {
  m_typeName = "CALIJOINTTORQUESENSOROFFSET";
}

QzvSt CPrimitiveCaliJointTorqueSensorOffset::updateInputParams() {
  QzvSt st = m_inputParams.getData("caliFilePrefix", &m_caliFilePrefix);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!calisensor::isPlainFilePrefix(m_caliFilePrefix)) {
    return _QZV_ERROR(QZV_FAULT, "caliFilePrefix [{:s}] must name a file, not a path", m_caliFilePrefix);
  }
  if ((st = m_inputParams.getData("waitTime", &m_waitTime)) != QZV_OK) return _QZV_ERROR(st);
  if (!(m_waitTime >= 0.0) || !std::isfinite(m_waitTime)) {
    return _QZV_ERROR(QZV_FAULT, "m_waitTime should be greater than or equal to zero");
  }
  std::int32_t size = 0;
  if ((st = m_inputParams.getData("dataSize", &size)) != QZV_OK) return _QZV_ERROR(st);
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
  posture->m_limitJntVel = true;
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  posture->m_integralForce = Eigen::VectorXd::Zero(n);
  m_controller->m_refPose = m_controller->getDynamics()->m_tcpPose;
  setLEDStatus(LEDStatus::ExternalTorque);
  m_offsetMean = Eigen::VectorXd::Zero(n);
  m_offsetStd = Eigen::VectorXd::Zero(n);
  m_job = std::make_shared<JobData>();
  m_job->samples.resize(n, m_dataSize);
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
    m_offsetMean[i] = calisensor::round2(m_job->mean[i]);
    m_offsetStd[i] = calisensor::round2(m_job->stdDev[i]);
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
  m_job->mean = m_offsetMean;
  m_job->stdDev = m_offsetStd;
  m_stageStart = m_ptTime;
  st = Singleton<TaskPool>::instance()->enqueue(
      [job = m_job, dir = calisensor::calibrationDir(*rd), prefix = m_caliFilePrefix]() -> QzvSt {
        return writeToCaliFile(*job, dir, prefix);
      },
      std::string("WriteToProtoFile"));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorOffset::runCalibration(const QzvStateSet& states) {
  if (!(m_ptTime > m_waitTime) || m_isCollectionDone) return QZV_OK;
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  const Eigen::VectorXd& tau = states.m_sensorData->joint_torques;
  const Eigen::VectorXd& g = m_controller->getDynamics()->m_gravityTorque;
  JobData& d = *m_job;
  if (tau.size() != d.samples.rows() || g.size() != d.samples.rows()) {
    return _QZV_ERROR(QZV_FAULT, "measured joint torques ({:d}) do not match the arm ({:d})", tau.size(),
                      d.samples.rows());
  }
  d.samples.col(d.count).noalias() = tau - g;
  ++d.count;
  if (d.count >= m_dataSize) {
    m_isCollectionDone = true;
    m_stageStart = m_ptTime;
    const QzvSt st = Singleton<TaskPool>::instance()->enqueue([job = m_job]() -> QzvSt { return calcMeanAndStd(*job); },
                                                              PosixThread::Attr{"CalcTorqueOffsetMeanAndStd", 20, -1});
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorOffset::calcMeanAndStd(JobData& d) {
  const Eigen::MatrixXd s = d.samples.leftCols(d.count);
  const double N = static_cast<double>(d.count);
  d.mean = s.rowwise().sum() / N;
  d.stdDev = ((s.colwise() - d.mean).array().square().rowwise().sum() / N).sqrt().matrix();
  d.samples.resize(0, 0);
  d.statisticsReady.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointTorqueSensorOffset::writeToCaliFile(JobData& d, const std::string& dir,
                                                             const std::string& prefix) {
  CaliIOJointTorqueSensorOffset io;
  QzvSt st = io.setOffsetAndStd(d.mean, d.stdDev);
  if (st == QZV_OK) st = io.writeToProtoFile(dir, prefix);
  if (st != QZV_OK) {
    d.fileFailed.store(true, std::memory_order_release);
    return _QZV_ERROR(st, "failed to write the joint torque sensor offset record");
  }
  d.fileWritten.store(true, std::memory_order_release);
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
      if (m_job->fileFailed.load(std::memory_order_acquire)) {
        return _QZV_ERROR(QZV_FAULT, "the joint torque sensor offset record was not written");
      }
      if (obv == QzvJointTorqueSensorOffsetState::Calibrated && isFileWritten()) {
        cmds->m_obvCmdData->obv_cmd = QzvObvCmd::Idle;
        m_terminated = true;
      } else if (waited > calisensor::k_responseTimeout) {
        return _QZV_ERROR(QZV_FAULT, "the observer did not take the joint torque sensor offsets within {:.0f} s",
                          calisensor::k_responseTimeout);
      }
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
