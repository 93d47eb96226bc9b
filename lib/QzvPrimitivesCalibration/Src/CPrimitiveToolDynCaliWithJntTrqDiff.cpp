#include "CPrimitiveToolDynCaliWithJntTrqDiff.h"

#include "QzvDynamicsBase.h"

namespace qzv {

CPrimitiveToolDynCaliWithJntTrqDiff::CPrimitiveToolDynCaliWithJntTrqDiff() {
  m_typeName = "TOOLDYNCALIWITHJNTTRQSENSORDIFF";
}
CPrimitiveToolDynCaliWithJntTrqDiff::~CPrimitiveToolDynCaliWithJntTrqDiff() { m_jobs.retire(); }

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::updateInputParams() {
  const QzvSt st = m_inputParams.getData("isToolInstalled", &m_isToolInstalled);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::beginRun(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_noToolDataLoaded.store(false);
  m_comJntTrqNoTool.clear();
  m_inerJntTrqNoTool.clear();
  QzvSt st = CPrimitiveToolDynCaliWithJntTrq::beginRun(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_isToolInstalled) {
    st = queueJobOf("readJntTorWithoutToolFromFile", &CPrimitiveToolDynCaliWithJntTrqDiff::readJntTorWithoutToolFromFile);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

bool CPrimitiveToolDynCaliWithJntTrqDiff::comCaliDataRecord(const QzvStateSet& states) {
  if (m_staticSampleCount >= k_staticSamples) {
    m_comJntTrqSum /= static_cast<double>(k_staticSamples);
    m_staticSampleCount = 0;
    return true;
  }
  m_comJntTrqSum += states.m_sensorData->joint_torques;
  ++m_staticSampleCount;
  return false;
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::caliToolCOM(const QzvStateSet& states) {
  if (!m_isToolInstalled) {
    if (m_curStage == QzvToolInertialCaliState::caliPause && m_comCaliPostures.empty()) {
      m_comCalcQueued = true;
      m_comCaliDone.store(true, std::memory_order_release);
      return QZV_OK;
    }
    if (m_comCalcQueued) return QZV_OK;
  } else if (m_comCalcQueued || !m_noToolDataLoaded.load(std::memory_order_acquire)) {
    return QZV_OK;
  }
  if (states.m_sensorData == nullptr || states.m_sensorData->joint_torques.size() != m_dofs)
    return _QZV_ERROR(QZV_FAULT, "the measured joint torque does not have {} entries", m_dofs);
  // The gated sampling of the base class reads the measured torque through comCaliDataRecord.
  bool finished = false;
  if (moveReachedTarget() && standingStill(states)) finished = comCaliDataRecord(states);
  return advanceComStage(finished);
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::caliToolInertial(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_inertialCalcQueued) return QZV_OK;
  if (!m_isToolInstalled && m_curStage == QzvToolInertialCaliState::caliPause && inertialTrajLeft() == 0) {
    QzvSt st = queueJobOf("writeJntTorWithoutToolToFile", &CPrimitiveToolDynCaliWithJntTrqDiff::writeJntTorWithoutToolToFile);
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_inertialCalcQueued = true;
    return QZV_OK;
  }
  return CPrimitiveToolDynCaliWithJntTrq::caliToolInertial(states, cmds);
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::inertialCaliDataRecord(const QzvStateSet& states) {
  if (m_isToolInstalled) return CPrimitiveToolDynCaliWithJntTrq::inertialCaliDataRecord(states);
  const QzvSensorData* s = states.m_sensorData;
  if (s == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  if (m_inerCount >= m_actJntPos.size())
    return _QZV_ERROR(QZV_FAULT, "more than {} inertia samples", m_actJntPos.size());
  if (!record(m_actJntPos, m_inerCount, s->joint_positions) || !record(m_actJntVel, m_inerCount, s->joint_velocities) ||
      !record(m_inerJntTrq, m_inerCount, s->joint_torques))
    return _QZV_ERROR(QZV_FAULT, "the sensor data do not have {} joints", m_dofs);
  ++m_inerCount;
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::readJntTorWithoutToolFromFile() {
  if (jobCancelled()) return QZV_OK;  // the run was left: nothing is handed over
  std::vector<Eigen::VectorXd> com, iner;
  const std::string comFile = toolCaliFileName(k_comJntTrqNoToolFile);
  const std::string inerFile = toolCaliFileName(k_inerJntTrqNoToolFile);
  if (readJointTorqueFile(comFile, m_dofs, &com) != QZV_OK ||
      readJointTorqueFile(inerFile, m_dofs, &iner) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "Could not find joint torque without tool installed,Please run PLAN-ToolDynCaliNoTool first.");
  if (jobCancelled()) return QZV_OK;
  m_comJntTrqNoTool = std::move(com);
  m_inerJntTrqNoTool = std::move(iner);
  m_noToolDataLoaded.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::writeJntTorWithoutToolToFile() {
  if (jobCancelled()) return QZV_OK;  // the run was left: its reference is not written
  closeRecordings();
  QzvSt st = writeJointTorqueFile(toolCaliFileName(k_comJntTrqNoToolFile), m_comJntTrq, m_dofs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = writeJointTorqueFile(toolCaliFileName(k_inerJntTrqNoToolFile), m_inerJntTrq, m_dofs)) != QZV_OK)
    return _QZV_ERROR(st);
  finishRun();
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::calcCOMWithJntTrqSensor() {
  if (jobCancelled()) return QZV_OK;  // the run was left: nothing is handed over
  closePostures();
  const std::size_t K = m_comJntTrq.size();
  if (K == 0) return _QZV_ERROR(QZV_FAULT, "no posture was recorded");
  if (m_comJntTrqNoTool.size() != K)
    return _QZV_ERROR(QZV_FAULT, "COM joint torque size with({}) and without({}) tool is not consistant", K,
                      m_comJntTrqNoTool.size());
  std::vector<Eigen::VectorXd> b;
  std::vector<Eigen::MatrixXd> A;
  for (std::size_t k = 0; k < K; ++k) {
    m_comJntTrq[k] -= m_comJntTrqNoTool[k];
    b.emplace_back(m_comJntTrq[k].segment(4, 3));
    A.emplace_back(m_comRegMat[k].block(4, 0, 3, 4));
  }
  Eigen::VectorXd x;
  QzvSt st = OLSSolver(b, A, x);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (jobCancelled()) return QZV_OK;
  _QZV_INFO("!!!!!COM res is {},{},{},{}", x[0], x[1], x[2], x[3]);
  if (!(std::abs(x[0]) > 1e-6)) return _QZV_ERROR(QZV_FAULT, "identified mass {} is too small to place a centre", x[0]);
  m_toolDynParams[0] = x[0];
  for (int i = 0; i < 3; ++i) m_toolDynParams[static_cast<std::size_t>(1 + i)] = x[1 + i] / x[0];
  m_comCaliDone.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrqDiff::calcInertialWithJntTrqSensor() {
  if (jobCancelled()) return QZV_OK;  // the run was left: nothing is handed over
  closeRecordings();
  const std::size_t K = m_inerJntTrq.size();
  if (m_inerJntTrqNoTool.size() != K)
    return _QZV_ERROR(QZV_FAULT, "inertial joint torque size with({}) and without({}) tool is not consistant", K,
                      m_inerJntTrqNoTool.size());
  for (std::size_t k = 0; k < K; ++k) m_inerJntTrq[k] -= m_inerJntTrqNoTool[k];
  const std::size_t N = m_actJntVel.size();
  if (N < 3 || m_actJntPos.size() != N || K != N)
    return _QZV_ERROR(QZV_FAULT, "{} inertia samples ({} torques), at least 3 aligned ones are needed", N, K);
  m_actJntAcc.clear();
  for (std::size_t k = 0; k + 2 < N; ++k) m_actJntAcc.push_back((m_actJntVel[k + 2] - m_actJntVel[k]) / 0.002);
  for (auto* list : {&m_inerJntTrq, &m_actJntPos, &m_actJntVel}) {
    list->pop_back();
    list->erase(list->begin());
  }
  for (auto* list : {&m_actJntAcc, &m_actJntVel, &m_actJntPos, &m_inerJntTrq}) {
    if (jobCancelled()) return QZV_OK;
    QzvSt st = filtfilt(CutoffFreqType::FREQ_15, *list);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return fitInertia(m_actJntPos, m_actJntVel, m_actJntAcc, m_inerJntTrq, Eigen::Vector3d::Zero(), true);
}

}  // namespace qzv
