#include "CPrimitiveCaliSensorAnalysis.h"

#include <cmath>

#include "CaliSensorAnalysis.h"
#include "QzvBusyHold.h"
#include "QzvCaliSensorCommon.h"
#include "QzvPtMotionCommon.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {

namespace {
constexpr double k_radToDeg = 57.29577951308232;
constexpr double k_jntPosStdThreshold = 0.01;    // deg
constexpr double k_motorPosStdThreshold = 0.01;  // deg
constexpr double k_jntTorqueStdThreshold[7] = {0.15, 0.15, 0.1, 0.1, 0.1, 0.1, 0.1};  // Nm
constexpr double k_forceSensorStdThreshold = 0.25;
constexpr double k_externalTorqueThreshold[7] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};  // Nm
constexpr double k_externalTorqueStdThreshold = 0.1;                                 // Nm
constexpr double k_motorTemperatureThreshold = 65.0;                                 // degC
constexpr const char* k_axes[6] = {"FX", "FY", "FZ", "MX", "MY", "MZ"};
}  // namespace

CPrimitiveCaliSensorAnalysis::CPrimitiveCaliSensorAnalysis()
    : m_records(std::make_shared<std::array<JobRecord, k_records>>()) {
  m_typeName = "CALISENSORANALYSIS";
}

void CPrimitiveCaliSensorAnalysis::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveHold::reserveEntryStorage(dofs);
  const Eigen::Index rows = 5 * dofs + 6;
  for (Eigen::VectorXd* v : {&m_sample, &m_runningMean, &m_sumSqDev, &m_delta}) v->setZero(rows);
  for (JobRecord& r : *m_records) {
    if (r.busy.load(std::memory_order_acquire)) continue;
    r.runningMean.setZero(rows);
    r.sumSqDev.setZero(rows);
  }
}

void CPrimitiveCaliSensorAnalysis::MarkDropped::operator()(JobRecord& r) const noexcept {
  if (!r.ran) r.dropped.store(r.run, std::memory_order_release);
}

QzvSt CPrimitiveCaliSensorAnalysis::updateInputParams() {
  // Read in place: the entry runs on the control cycle.
  QzvSt st = readInput(m_inputParams, "waitTime", &m_waitTime);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!(m_waitTime > 0.0) || !std::isfinite(m_waitTime)) {
    return _QZV_ERROR(QZV_FAULT, "m_waitTime should be greater than zero");
  }
  if ((st = readInput(m_inputParams, "durationTime", &m_durationTime)) != QZV_OK) return _QZV_ERROR(st);
  if (!(m_durationTime > 0.0)) return _QZV_ERROR(QZV_FAULT, "m_durationTime should be greater than zero");
  if (!(m_durationTime <= k_maxDuration)) {
    return _QZV_ERROR(QZV_FAULT, "m_durationTime {:f} s exceeds {:.0f} s", m_durationTime, k_maxDuration);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliSensorAnalysis::updateStateParams(const QzvStateSet&, QzvCmdSet*) { return QZV_OK; }

QzvSt CPrimitiveCaliSensorAnalysis::updateOutputParams() {
  QzvSt st = CPrimitiveBase::updateOutputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (isFileWritten()) m_testPassed = m_job->testPassed.load(std::memory_order_acquire);
  if ((st = setOutputData("testPassed", &m_testPassed)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliSensorAnalysis::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  _QZV_INFO("Enter Primitive CaliSensorAnalysis.");
  QzvSt st = CPrimitiveHold::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Index rows = 5 * static_cast<Eigen::Index>(m_controller->getRobotData()->dof) + 6;
  if (m_runningMean.size() != rows) return _QZV_ERROR(QZV_FAULT, "the arm's joints changed since init");
  // Every cycle after the wait until the cycle after the duration, and a margin.
  m_maxSamples = static_cast<int>(std::ceil(m_durationTime * 1000.0)) + 3;
  m_runningMean.setZero();
  m_sumSqDev.setZero();
  m_count = 0;
  ++m_run;
  m_job = nullptr;
  m_isCollectionDone = false;
  return QZV_OK;
}

QzvSt CPrimitiveCaliSensorAnalysis::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveHold::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_isCollectionDone && (st = updateCollectionData(states)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliSensorAnalysis::updateCollectionData(const QzvStateSet& states) {
  if (m_ptTime > m_waitTime && m_count < m_maxSamples) {
    if (states.m_sensorData == nullptr || states.m_obvStateData == nullptr) {
      return _QZV_ERROR(QZV_FAULT, "no sensor or observer data");
    }
    const QzvSensorData& s = *states.m_sensorData;
    const Eigen::VectorXd& ext = states.m_obvStateData->tau_ext;
    const auto n = static_cast<int>((m_sample.size() - 6) / 5);
    if (s.joint_positions.size() != n || s.motor_positions.size() != n || s.joint_torques.size() != n ||
        ext.size() != n || s.motor_temperatures.size() != n) {
      return _QZV_ERROR(QZV_FAULT, "a sensor signal does not have one value per joint ({:d})", n);
    }
    m_sample.segment(0, n) = s.joint_positions * k_radToDeg;
    m_sample.segment(n, n) = s.motor_positions * k_radToDeg;
    m_sample.segment(2 * n, n) = s.joint_torques;
    m_sample.segment(3 * n, 6) = s.ft_wrench;
    m_sample.segment(3 * n + 6, n) = ext;
    m_sample.segment(4 * n + 6, n) = s.motor_temperatures;
    calisensor::addSample(m_sample, m_count, &m_runningMean, &m_sumSqDev, &m_delta);
    ++m_count;
  }
  if (m_ptTime > m_waitTime + m_durationTime) {
    _QZV_INFO("Data collection finished!");
    m_isCollectionDone = true;
    m_queuedAt = m_ptTime;
    const QzvSt st = queueAnalysis();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliSensorAnalysis::queueAnalysis() {
  JobRecord* r = nullptr;
  for (JobRecord& c : *m_records) {
    if (!c.busy.load(std::memory_order_acquire) && c.runningMean.size() == m_runningMean.size()) {
      r = &c;
      break;
    }
  }
  if (r == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the sensor analysis is not run: the analyses of {:d} earlier runs are still pending",
                      k_records);
  }
  r->run = m_run;
  r->ran = false;
  r->n = static_cast<int>((m_sample.size() - 6) / 5);
  r->count = m_count;
  r->runningMean = m_runningMean;
  r->sumSqDev = m_sumSqDev;
  r->testPassed.store(true, std::memory_order_relaxed);
  r->busy.store(true, std::memory_order_release);
  m_job = r;
  // The hold frees the record when the pool is done with the job, run or dropped (a
  // dropped job fails its run), and keeps the records while the job lives.
  const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(
      [hold = SharedBusyHold<JobRecord, MarkDropped>(std::shared_ptr<JobRecord>(m_records, r))]() -> QzvSt {
        return writeToCaliFile(*hold);
      },
      "RunAnalysisAndWriteToProtoFile");
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void CPrimitiveCaliSensorAnalysis::calcMeanStd(const JobRecord& r, int row, int len, Eigen::VectorXd* mean,
                                               Eigen::VectorXd* stdDev) {
  const double N = r.count;
  *mean = r.runningMean.segment(row, len);
  *stdDev = (r.sumSqDev.segment(row, len).array().max(0.0) / N).sqrt().matrix();
}

QzvSt CPrimitiveCaliSensorAnalysis::runAnalysis(JobRecord& d) {
  if (d.count < 1) return _QZV_ERROR(QZV_FAULT, "no sample was collected");
  const int n = d.n;
  calcMeanStd(d, 0, n, &d.mean.m_jointPos, &d.stdDev.m_jointPos);
  calcMeanStd(d, n, n, &d.mean.m_motorPos, &d.stdDev.m_motorPos);
  calcMeanStd(d, 2 * n, n, &d.mean.m_jointTorque, &d.stdDev.m_jointTorque);
  calcMeanStd(d, 3 * n, 6, &d.mean.m_forceSensor, &d.stdDev.m_forceSensor);
  calcMeanStd(d, 3 * n + 6, n, &d.mean.m_externalTorque, &d.stdDev.m_externalTorque);
  calcMeanStd(d, 4 * n + 6, n, &d.mean.m_motorTemperature, &d.stdDev.m_motorTemperature);
  bool passed = true;
  const SensorAnalysisData& m = d.mean;
  const SensorAnalysisData& s = d.stdDev;
  for (int i = 0; i < n; ++i) {
    _QZV_INFO("[A{:d} joint pos] avg = {:f} [deg], std = {:f} [deg]", i + 1, m.m_jointPos[i], s.m_jointPos[i]);
    if (s.m_jointPos[i] > k_jntPosStdThreshold) {
      _QZV_WARNING_UI("[A{:d} joint pos] std = {:f} > {:f} [deg], exceeds threshold!", i + 1, s.m_jointPos[i],
                      k_jntPosStdThreshold);
      passed = false;
    }
  }
  for (int i = 0; i < n; ++i) {
    _QZV_INFO("[A{:d} motor pos] avg = {:f} [deg], std = {:f} [deg]", i + 1, m.m_motorPos[i], s.m_motorPos[i]);
    if (s.m_motorPos[i] > k_motorPosStdThreshold) {
      _QZV_WARNING_UI("[A{:d} motor pos] std = {:f} > {:f} [deg], exceeds threshold!", i + 1, s.m_motorPos[i],
                      k_motorPosStdThreshold);
      passed = false;
    }
  }
  for (int i = 0; i < n; ++i) {
    _QZV_INFO("[A{:d} torque] avg = {:f} [Nm], std = {:f} [Nm]", i + 1, m.m_jointTorque[i], s.m_jointTorque[i]);
    // Joints beyond the seventh have no threshold and are only reported.
    if (i < 7 && s.m_jointTorque[i] > k_jntTorqueStdThreshold[i]) {
      _QZV_WARNING_UI("[A{:d} torque] std = {:f} > {:f} [Nm], exceeds threshold!", i + 1, s.m_jointTorque[i],
                      k_jntTorqueStdThreshold[i]);
      passed = false;
    }
  }
  for (int k = 0; k < 6; ++k) {
    _QZV_INFO("[{:s} force sensor] avg = {:f} [N/Nm], std = {:f} [N/Nm]", k_axes[k], m.m_forceSensor[k],
              s.m_forceSensor[k]);
    if (s.m_forceSensor[k] > k_forceSensorStdThreshold) {
      _QZV_WARNING_UI("[{:s} force sensor] std = {:f} > {:f} [Nm], exceeds threshold!", k_axes[k], s.m_forceSensor[k],
                      k_forceSensorStdThreshold);
      passed = false;
    }
  }
  for (int i = 0; i < n; ++i) {
    _QZV_INFO("[A{:d} external torque] avg = {:f} [Nm], std = {:f} [Nm]", i + 1, m.m_externalTorque[i],
              s.m_externalTorque[i]);
    if (i < 7 && m.m_externalTorque[i] > k_externalTorqueThreshold[i]) {
      _QZV_WARNING_UI(
          "[A{:d} external torque] avg = {:f} > {:f} [Nm], exceeds threshold, please recalibrate the link or tool "
          "dynamics!",
          i + 1, m.m_externalTorque[i], k_externalTorqueThreshold[i]);
      passed = false;
    }
    if (s.m_externalTorque[i] > k_externalTorqueStdThreshold) {
      _QZV_WARNING_UI("[[A{:d} external torque] std = {:f} > {:f} [Nm], exceeds threshold!", i + 1,
                      s.m_externalTorque[i], k_externalTorqueStdThreshold);
      passed = false;
    }
  }
  for (int i = 0; i < n; ++i) {
    _QZV_INFO("[A{:d} motor temperature] avg = {:f} [°C], std = {:f} [°C]", i + 1, m.m_motorTemperature[i],
              s.m_motorTemperature[i]);
    if (m.m_motorTemperature[i] > k_motorTemperatureThreshold) {
      _QZV_WARNING_UI("[A{:d} motor temperature] avg = {:f} > {:f} [degree], exceeds threshold!", i + 1,
                      m.m_motorTemperature[i], k_motorTemperatureThreshold);
      passed = false;
    }
  }
  d.testPassed.store(passed, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliSensorAnalysis::writeToCaliFile(JobRecord& d) {
  d.ran = true;
  QzvSt st = runAnalysis(d);
  CaliIOSensorAnalysis io;
  if (st == QZV_OK) st = io.setSensorAnalysis(d.mean, d.stdDev);
  if (st == QZV_OK) st = io.writeToProtoFile("Static_");
  if (st != QZV_OK) {
    d.failed.store(d.run, std::memory_order_release);
    return _QZV_ERROR(st, "the sensor analysis record was not written");
  }
  d.written.store(d.run, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliSensorAnalysis::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (isFileWritten()) {
    if (!m_terminated) _QZV_INFO("Primitive CaliSensorNoise Terminated.");
    m_terminated = true;
  } else if (m_isCollectionDone && m_job != nullptr) {
    if (m_job->failed.load(std::memory_order_acquire) == m_run) return _QZV_ERROR(QZV_FAULT, "the sensor analysis failed");
    if (m_job->dropped.load(std::memory_order_acquire) == m_run) {
      return _QZV_ERROR(QZV_FAULT, "the sensor analysis was not run: its job was dropped");
    }
    if (m_ptTime - m_queuedAt > k_jobTimeout) {
      return _QZV_ERROR(QZV_FAULT, "the sensor analysis did not end within {:.0f} s", k_jobTimeout);
    }
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
