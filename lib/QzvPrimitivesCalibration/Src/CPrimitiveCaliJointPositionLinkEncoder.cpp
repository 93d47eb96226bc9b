#include "CPrimitiveCaliJointPositionLinkEncoder.h"

#include <cmath>

#include <Eigen/SVD>

#include "QzvPtMotionCommon.h"

namespace qzv {
namespace {
constexpr double k_pi = 3.14159265358979323846;

SineFitParams meanOf(const std::vector<SineFitParams>& v) {
  SineFitParams m;
  for (const auto& p : v) {
    m.amplitude += p.amplitude;
    m.phase += p.phase;
    m.offset += p.offset;
  }
  const double n = static_cast<double>(v.size());
  return SineFitParams(m.amplitude / n, m.phase / n, m.offset / n);
}
}  // namespace

CPrimitiveCaliJointPositionLinkEncoder::CPrimitiveCaliJointPositionLinkEncoder() {
  m_typeName = "CALIJOINTPOSITIONLINKENCODER";
}

CPrimitiveCaliJointPositionLinkEncoder::~CPrimitiveCaliJointPositionLinkEncoder() { (void)m_jobs.waitIdle(); }

QzvSt CPrimitiveCaliJointPositionLinkEncoder::updateInputParams() {
  QzvSt st = CPrimitiveJointConstantVelocityTest::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Read in place: the entry runs on the control cycle.
  std::string_view type;
  if ((st = readTextInput(m_inputParams, "linkPosCaliTestType", &type)) != QZV_OK) return _QZV_ERROR(st);
  m_testType = nameIndex(linkPosCaliTestTypeName, type);
  if (m_testType == 0) return _QZV_ERROR(QZV_FAULT, "Unknown joint position correction test type");
  if (m_testType == static_cast<std::int32_t>(LinkPosCaliTestType::DOUBLE_TESTS_2ND)) {
    if ((st = readInput(m_inputParams, "sineFitAmplitude", &m_firstTrqAmplitude)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = readInput(m_inputParams, "sineFitPhase", &m_firstTrqPhase)) != QZV_OK) return _QZV_ERROR(st);
    const std::vector<double>* list = nullptr;
    if ((st = readListInput(m_inputParams, "sineFitParams", &list)) != QZV_OK) return _QZV_ERROR(st);
    const std::vector<double>& p = *list;
    // Amplitude, phase and offset: fewer values cannot be read.
    if (p.size() < 3) return _QZV_ERROR(QZV_FAULT, "sineFitParams needs 3 values, has {:d}", p.size());
    m_firstPosDiffFit = SineFitParams(p);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointPositionLinkEncoder::updateOutputParams() {
  if (beginPending()) return QZV_OK;  // a run that never began has no outputs
  QzvSt st = QZV_OK;
  // The date of the entry is the first segment's job's to write until it has.
  if (runPrepared() && (st = setOutputData("dateTimeString", &m_dateTimeString)) != QZV_OK) return _QZV_ERROR(st);
  // The first test's fits go out only from its analysis, once the cycle has taken it.
  if (analysisTaken() && m_testType == static_cast<std::int32_t>(LinkPosCaliTestType::DOUBLE_TESTS_1ST)) {
    if ((st = setOutputData("sineFitAmplitude", &m_firstTrqAmplitude)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = setOutputData("sineFitPhase", &m_firstTrqPhase)) != QZV_OK) return _QZV_ERROR(st);
    const std::vector<double> p{m_firstPosDiffFit.amplitude, m_firstPosDiffFit.phase, m_firstPosDiffFit.offset};
    if ((st = setOutputData("sineFitParams", &p)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

void CPrimitiveCaliJointPositionLinkEncoder::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveJointConstantVelocityTest::reserveEntryStorage(dofs);
  m_readBack.reserve(static_cast<std::size_t>(dofs));
}

QzvSt CPrimitiveCaliJointPositionLinkEncoder::beginRun(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveJointConstantVelocityTest::beginRun(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_readBack.assign(m_numDofs, SineFitParams());
  // The analysis job's own: the fits of this run alone, and what it gives back.
  m_posDiffFits.clear();
  m_trqFits.clear();
  m_linkOut = LinkResult{m_firstPosDiffFit, m_firstTrqAmplitude, m_firstTrqPhase, m_result};
  m_terminated = false;
  m_correctionSent.store(false);
  m_correctionRead.store(false);
  m_correctionFailed.store(false);
  m_writeQueued = false;
  m_positionAnalysisQueued = false;
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointPositionLinkEncoder::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (cmds == nullptr || cmds->m_obvCmdData == nullptr) return _QZV_ERROR(QZV_FAULT, "no observer command record");
  if (beginPending()) return CPrimitiveJointConstantVelocityTest::execute(states, cmds);  // the run begins first
  if (m_terminated) return QZV_OK;
  const QzvObvStateData* obv = states.m_obvStateData;
  const auto state = obv != nullptr ? obv->link_encoder_state : QzvJointPositionLinkEncoderCorrectionState::Uncalibrated;
  if (state == QzvJointPositionLinkEncoderCorrectionState::Calibrated) {
    cmds->m_obvCmdData->obv_cmd = QzvObvCmd::ResetLinkEncoderCorrection;  // the sweep measures uncorrected positions
  } else if (state != QzvJointPositionLinkEncoderCorrectionState::Uncalibrated) {
    const auto i = static_cast<std::size_t>(state);
    return _QZV_ERROR(QZV_FAULT, "did not specify the action for the state [{:s}]",
                      i < QzvJointPositionLinkEncoderCorrectionStateName.size()
                          ? std::string(QzvJointPositionLinkEncoderCorrectionStateName[i])
                          : std::string("?"));
  }
  const QzvSt st = CPrimitiveJointConstantVelocityTest::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointPositionLinkEncoder::processData() {
  QzvSt st = QZV_OK;
  const bool dbl = m_testType == static_cast<std::int32_t>(LinkPosCaliTestType::DOUBLE_TESTS_1ST) ||
                   m_testType == static_cast<std::int32_t>(LinkPosCaliTestType::DOUBLE_TESTS_2ND);
  for (std::uint32_t i = 0; i < m_numVelocities; ++i) {
    if ((st = m_torqueAnalyses[i].processData(m_targetVelocities[i], m_showDetails)) != QZV_OK) return _QZV_ERROR(st);
    const std::vector<double>& p = m_torqueAnalyses[i].getPosDiffSineParams();
    if (p.size() >= 3) m_posDiffFits.emplace_back(p);
    if (dbl) {
      const std::vector<double>& q = m_torqueAnalyses[i].getTrqSineParams();
      if (q.size() >= 3) m_trqFits.emplace_back(q);
    }
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointPositionLinkEncoder::runFirstStepInDoubleTests() {
  if (m_posDiffFits.empty() || m_trqFits.empty()) return _QZV_ERROR(QZV_FAULT, "empty data vector");
  m_linkOut.firstPosDiffFit = meanOf(m_posDiffFits);
  const SineFitParams t = meanOf(m_trqFits);
  m_linkOut.firstTrqAmplitude = t.amplitude;
  m_linkOut.firstTrqPhase = t.phase;
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointPositionLinkEncoder::runSecondStepInDoubleTests() {
  if (m_posDiffFits.empty() || m_trqFits.empty()) return _QZV_ERROR(QZV_FAULT, "empty data vector");
  const SineFitParams p2 = meanOf(m_posDiffFits), t2 = meanOf(m_trqFits);
  const double a1 = m_firstPosDiffFit.amplitude, p1 = m_firstPosDiffFit.phase, o1 = m_firstPosDiffFit.offset;
  const double T1 = m_firstTrqAmplitude, q1 = m_firstTrqPhase, T2 = t2.amplitude, q2 = t2.phase;
  if (!(std::abs(T1) > 0.0)) return _QZV_ERROR(QZV_FAULT, "the first test's torque amplitude is zero");
  const int N = 1000;
  Eigen::VectorXd x(N), d(N), col(N);
  for (int i = 0; i < N; ++i) x[i] = i == N - 1 ? k_pi : -k_pi + i * 2.0 * k_pi / (N - 1);
  const double r = T2 / T1;
  for (int i = 0; i < N; ++i) {
    const double y1 = a1 * std::sin(x[i] + p1) + o1, y2 = p2.amplitude * std::sin(x[i] + p2.phase) + p2.offset;
    d[i] = y1 - y2;
    col[i] = std::sin(x[i] + q1) - r * std::sin(x[i] + q2);
  }
  const Eigen::MatrixXd A = col;
  const Eigen::VectorXd kv = A.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV).solve(d);
  const double k = kv.size() == 1 && std::isfinite(kv[0]) ? kv[0] : 0.0;
  std::vector<double> xs(N), mean(N);
  for (int i = 0; i < N; ++i) {
    const double y1 = a1 * std::sin(x[i] + p1) + o1, y2 = p2.amplitude * std::sin(x[i] + p2.phase) + p2.offset;
    const double c1 = y1 - k * std::sin(x[i] + q1), c2 = y2 - k * r * std::sin(x[i] + q2);
    xs[i] = x[i];
    mean[i] = 0.5 * (c1 + c2);
  }
  SignalComponent fit;
  QzvSt st = fit.updateData(xs, mean);
  if (st == QZV_OK) st = fit.sineCurveFitting();
  SineFitParams res;
  if (st == QZV_OK) st = fit.getSineParams(&res);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_linkOut.result = res;
  _QZV_INFO("=====================================");
  _QZV_INFO(" |-- DOUBLE TESTS RESULTS:");
  _QZV_INFO("=====================================");
  _QZV_INFO(" |-- 1ST TEST:");
  _QZV_INFO(" |-- trq amplitude: {:.4f}", T1);
  _QZV_INFO(" |-- trq phase: {:.3f} rad", q1);
  _QZV_INFO("=====================================");
  _QZV_INFO(" |-- 2ST TEST:");
  _QZV_INFO(" |-- trq amplitude: {:.4f}", T2);
  _QZV_INFO(" |-- trq phase: {:.3f} rad", q2);
  _QZV_INFO("=====================================");
  _QZV_INFO(" |-- amplitude ratio: {:.3f}", r);
  _QZV_INFO(" |-- max deflection of gravity torque (1ST TEST): {:.3f} rad", k);
  _QZV_INFO(" |-- max deflection of gravity torque (2ND TEST): {:.3f} rad", k * r);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointPositionLinkEncoder::getPosCaliResult() {
  QzvSt st = QZV_OK;
  SineFitParams& result = m_linkOut.result;  // the job's own
  switch (static_cast<LinkPosCaliTestType>(m_testType)) {
    case LinkPosCaliTestType::SINGLE_TEST:
      if (m_posDiffFits.empty()) return _QZV_ERROR(QZV_FAULT, "empty data vector");
      result = meanOf(m_posDiffFits);
      break;
    case LinkPosCaliTestType::DOUBLE_TESTS_1ST:
      if ((st = runFirstStepInDoubleTests()) != QZV_OK) return _QZV_ERROR(st);
      return QZV_OK;
    case LinkPosCaliTestType::DOUBLE_TESTS_2ND:
      if ((st = runSecondStepInDoubleTests()) != QZV_OK) return _QZV_ERROR(st);
      break;
    default:
      return QZV_OK;
  }
  result.amplitude = roundTo(result.amplitude, 10000.0);
  result.phase = roundTo(result.phase, 10000.0);
  result.offset = roundTo(result.offset, 10000.0);
  if (std::abs(result.amplitude) >= 0.01 || std::abs(result.offset) >= 0.01) result = SineFitParams();
  if ((st = m_posCaliIO.updateSineParams(m_testJointIndex, result)) != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("=====================================");
  _QZV_INFO(" A{:d} Sine Parameters for Correcting Joint Position from Link Encoder:", m_testJointIndex + 1);
  _QZV_INFO(" |-- amplitude: {:.4f}", result.amplitude);
  _QZV_INFO(" |-- phase: {:.3f} rad", result.phase);
  _QZV_INFO(" |-- offset: {:.3f} rad", result.offset);
  _QZV_INFO("=====================================");
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointPositionLinkEncoder::writeToPosCaliFile() {
  const QzvSt st = m_posCaliIO.writeToProtoFile(m_controller->getRobotData()->calibration_folder, m_dateTimeString,
                                                m_appendData);
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to write the link-encoder record");
  return QZV_OK;
}

void CPrimitiveCaliJointPositionLinkEncoder::takeAnalysisResult() {
  m_firstPosDiffFit = m_linkOut.firstPosDiffFit;
  m_firstTrqAmplitude = m_linkOut.firstTrqAmplitude;
  m_firstTrqPhase = m_linkOut.firstTrqPhase;
  m_result = m_linkOut.result;
}

QzvSt CPrimitiveCaliJointPositionLinkEncoder::runAnalysis() {
  QzvSt st = QZV_OK;
  if ((st = processData()) != QZV_OK) return failAnalysis(_QZV_ERROR(st), "the recorded data could not be analysed");
  if (analysisCancelled()) return QZV_OK;
  if ((st = getPosCaliResult()) != QZV_OK) {
    return failAnalysis(_QZV_ERROR(st), "the link-encoder sine parameters could not be found");
  }
  if (analysisCancelled()) return QZV_OK;
  const bool writes = m_testType == static_cast<std::int32_t>(LinkPosCaliTestType::SINGLE_TEST) ||
                      m_testType == static_cast<std::int32_t>(LinkPosCaliTestType::DOUBLE_TESTS_2ND);
  if (writes && (m_filePrintLevel == 1 || m_filePrintLevel == 2) && !m_posDiffFits.empty() &&
      (st = writeToPosCaliFile()) != QZV_OK) {
    return failAnalysis(_QZV_ERROR(st), "the link-encoder record could not be written");
  }
  if (analysisCancelled()) return QZV_OK;
  m_analysisDone.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointPositionLinkEncoder::readAndSetEncoderCorrection() {
  CaliIOJointPositionLinkEncoder io;
  std::vector<SineFitParams> params;
  QzvSt st = io.readFromProtoFile(io.getFilename(m_dateTimeString));
  if (st == QZV_OK) st = io.getSineParams(&params);
  bool ordered = st == QZV_OK && params.size() == m_numDofs &&
                 io.m_protoData.sine_parameters_size() == static_cast<int>(m_numDofs);
  for (int i = 0; ordered && i < io.m_protoData.sine_parameters_size(); ++i) {
    ordered = io.m_protoData.sine_parameters(i).jntindex() == static_cast<std::uint32_t>(i);
  }
  // The observer takes the list as every joint's correction in joint order.
  if (!ordered) {
    m_correctionFailed.store(true, std::memory_order_release);
    return _QZV_ERROR(QZV_FAULT, "the link-encoder record {:s} does not hold one entry per joint ({:d}) in joint order",
                      io.getFilename(m_dateTimeString), m_numDofs);
  }
  // The cycle hands the list to the observer: the command set is the cycle's alone.
  m_readBack = params;
  m_correctionRead.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCaliJointPositionLinkEncoder::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (beginPending()) return CPrimitiveJointConstantVelocityTest::checkTermination(states, cmds);
  QzvSt st = QZV_OK;
  if (!m_positionAnalysisQueued && sweepEndedAtStart(states)) {
    st = queueAnalysis("PositionDataAnalysis");
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_positionAnalysisQueued = true;
  }
  if ((st = takeAnalysis()) != QZV_OK) return _QZV_ERROR(st);
  if (analysisTaken()) {
    if (!m_lastTest) {
      m_terminated = true;
    } else {
      if (!m_writeQueued && cmds != nullptr && cmds->m_obvCmdData != nullptr) {
        st = m_jobs.enqueue("WriteToProtoFile", [this]() -> QzvSt { return readAndSetEncoderCorrection(); }, -1);
        if (st != QZV_OK) return _QZV_ERROR(st);
        m_writeQueued = true;
      }
      if (m_correctionRead.load(std::memory_order_acquire) && !m_correctionSent.load() && cmds != nullptr &&
          cmds->m_obvCmdData != nullptr) {
        cmds->m_obvCmdData->sine_fit_params = m_readBack;
        cmds->m_obvCmdData->obv_cmd = QzvObvCmd::SetLinkEncoderCorrection;
        m_correctionSent.store(true);
      }
      if (m_correctionSent.load(std::memory_order_acquire)) m_terminated = true;
      if (m_correctionFailed.load(std::memory_order_acquire)) {
        return _QZV_ERROR(QZV_FAULT, "the link-encoder correction was not sent to the observer");
      }
    }
  }
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
