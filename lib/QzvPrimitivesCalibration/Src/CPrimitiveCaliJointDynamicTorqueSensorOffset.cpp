#include "CPrimitiveCaliJointDynamicTorqueSensorOffset.h"

#include <cmath>

#include "QzvCaliSensorCommon.h"

namespace qzv {

CPrimitiveCaliJointDynamicTorqueSensorOffset::CPrimitiveCaliJointDynamicTorqueSensorOffset() {
  m_typeName = "CALIJOINTDYNAMICTORQUESENSOROFFSET";
}

void CPrimitiveCaliJointDynamicTorqueSensorOffset::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveJointConstantVelocityTest::reserveEntryStorage(dofs);
  m_offsetMean.setZero(dofs);
  m_offsetStd.setZero(dofs);
  m_writes.reserve(dofs);
}

QzvSt CPrimitiveCaliJointDynamicTorqueSensorOffset::beginRun(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveJointConstantVelocityTest::beginRun(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (cmds == nullptr || cmds->m_obvCmdData == nullptr || states.m_obvStateData == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "no observer command record");
  }
  m_offsetMean.setZero(m_numDofs);  // sized at init: no allocation
  m_offsetStd.setZero(m_numDofs);
  m_isResultApplied = false;
  ++m_run;
  m_file = nullptr;
  if (!calisensor::calibrationDirInto(*m_controller->getRobotData(), &m_dir)) {
    return _QZV_ERROR(QZV_FAULT, "the calibration folder [{:s}] is longer than {:d} characters",
                      calisensor::calibrationDirParts(*m_controller->getRobotData()).base, calisensor::k_maxDirChars);
  }
  m_terminated = false;
  m_waitStart = 0.0;
  const QzvJointTorqueSensorOffsetState s = states.m_obvStateData->jnt_torque_offset_state;
  // Already "Uncalibrated" (reset by the previous run of the plan): left as it is.
  if (s == QzvJointTorqueSensorOffsetState::Default || s == QzvJointTorqueSensorOffsetState::Calibrated) {
    cmds->m_obvCmdData->obv_cmd = QzvObvCmd::ResetJointTorqueSensors;
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointDynamicTorqueSensorOffset::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (cmds == nullptr || cmds->m_obvCmdData == nullptr || states.m_obvStateData == nullptr) {
    return _QZV_ERROR(QZV_FAULT);
  }
  if (beginPending()) return CPrimitiveJointConstantVelocityTest::execute(states, cmds);  // the run begins first
  if (states.m_obvStateData->jnt_torque_offset_state != QzvJointTorqueSensorOffsetState::Uncalibrated ||
      m_terminated) {
    return QZV_OK;
  }
  if (analysisTaken() && m_lastTest && !m_isResultApplied) {
    const std::size_t n = std::min<std::size_t>(m_trqSensorOffsets.size(), static_cast<std::size_t>(m_numDofs));
    for (std::size_t i = 0; i < n; ++i) {
      m_offsetMean[static_cast<Eigen::Index>(i)] = calisensor::round2(m_trqSensorOffsets[i]);
      m_offsetStd[static_cast<Eigen::Index>(i)] =
          calisensor::round2(i < m_trqSensorOffsetStds.size() ? m_trqSensorOffsetStds[i] : 0.0);
    }
    QzvSt st = calisensor::checkJointTorqueOffsets(*m_controller->getRobotData(), m_offsetMean, m_offsetStd);
    if (st != QZV_OK) return _QZV_ERROR(st);
    QzvObvCmdData& cmd = *cmds->m_obvCmdData;
    cmd.obv_cmd = QzvObvCmd::SetJointTorqueSensorOffset;
    cmd.tau_ext_offset = m_offsetMean;
    cmd.cmd_vector = m_offsetStd;
    st = m_writes.queue(m_run, m_dir.view(), m_caliFilePrefix, m_offsetMean, m_offsetStd, &m_file);
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_isResultApplied = true;
    m_waitStart = m_ptTime;
  }
  const QzvSt st = CPrimitiveJointConstantVelocityTest::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointDynamicTorqueSensorOffset::runAnalysis() {
  QzvSt st = processData();
  if (st != QZV_OK) return failAnalysis(_QZV_ERROR(st), "the recorded data could not be analysed");
  if (analysisCancelled()) return QZV_OK;
  // Without one velocity measured the joint's offset would stay at the plan's value and be
  // applied as if found.
  unsigned int measured = 0;
  if ((st = m_sensorOffset.getDataSize(&measured)) != QZV_OK) {
    return failAnalysis(_QZV_ERROR(st), "the sensor offset could not be found");
  }
  static_assert(JointTorqueAnalysis::k_minSamplesPerDirection == 100, "the text below names the bound");
  if (measured == 0) {
    return failAnalysis(_QZV_ERROR(QZV_FAULT),
                        "no target velocity gave enough samples each way to find the sensor offset (at least 100 "
                        "on the constant-velocity part of each sweep): widen the range or lower the velocity");
  }
  if ((st = getTorqueAnalysisResult()) != QZV_OK) {
    return failAnalysis(_QZV_ERROR(st), "the friction and sensor offset could not be found");
  }
  if (analysisCancelled()) return QZV_OK;
  if ((st = logProcessedData()) != QZV_OK) return failAnalysis(_QZV_ERROR(st), "the analysed data could not be written");
  if (analysisCancelled()) return QZV_OK;
  m_analysisDone.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointDynamicTorqueSensorOffset::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (states.m_obvStateData == nullptr || cmds == nullptr || cmds->m_obvCmdData == nullptr) {
    return _QZV_ERROR(QZV_FAULT);
  }
  if (beginPending()) return CPrimitiveJointConstantVelocityTest::checkTermination(states, cmds);
  const QzvJointTorqueSensorOffsetState obv = states.m_obvStateData->jnt_torque_offset_state;
  if (!m_terminated) {
    if (sweepEndedAtStart(states)) {
      if (!m_analysisQueued) {
        const QzvSt st = queueAnalysis("TorqueDataAnalysis");
        if (st != QZV_OK) return _QZV_ERROR(st);
      }
      const QzvSt taken = takeAnalysis();
      if (taken != QZV_OK) return _QZV_ERROR(taken);
      if (analysisTaken()) {
        if (!m_lastTest) {
          m_terminated = true;
        } else if (m_isResultApplied) {
          using Outcome = calisensor::OffsetRecordJobs::Outcome;
          const Outcome file = calisensor::OffsetRecordJobs::outcome(m_file, m_run);
          if (file == Outcome::Failed) {
            return _QZV_ERROR(QZV_FAULT, "the joint torque sensor offset record was not written");
          }
          if (file == Outcome::Dropped) {
            return _QZV_ERROR(QZV_FAULT, "the joint torque sensor offset record was not written: its job was dropped");
          }
          if (obv == QzvJointTorqueSensorOffsetState::Calibrated && isFileWritten()) {
            cmds->m_obvCmdData->obv_cmd = QzvObvCmd::Idle;
            m_terminated = true;
          } else if (m_ptTime - m_waitStart > calisensor::k_responseTimeout) {
            return _QZV_ERROR(QZV_FAULT, "the observer did not take the joint torque sensor offsets within {:.0f} s",
                              calisensor::k_responseTimeout);
          }
        }
      }
    }
    if (!m_isResultApplied && obv != QzvJointTorqueSensorOffsetState::Uncalibrated &&
        m_ptTime > calisensor::k_responseTimeout) {
      return _QZV_ERROR(QZV_FAULT, "the observer did not reset the joint torque sensor offsets within {:.0f} s",
                        calisensor::k_responseTimeout);
    }
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
