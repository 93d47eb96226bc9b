/*
 * Splits the torque of a joint moved both ways at constant velocity into a part common to both
 * directions and a part that flips with the direction. update gathers samples until processData
 * succeeds, which puts both directions on one position grid, filters them, forms half sum and half
 * difference, and fits sines to torque and position error. m_waitForStep and m_metricsUpdated
 * steer this: the first sample after reset opens a run, and a processed run takes no more samples
 * until the next reset. compareGravityTrq and saveFile then work on the stored results.
 */
#include "JointTorqueAnalysis.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "QzvFileSystem.h"
#include "RootMeanSquareError.h"

namespace qzv {

namespace {
const std::string k_analysisFilePrefix = "CaliDataJointTorqueAnalysis_";
constexpr double kRad2Deg = 57.29577951308232;
constexpr double kPi = 3.141592653589793;
constexpr std::size_t k_edgeGridPoints = 20;

// Puts the text in the file whole (after what it held when appending), the one way a file is written.
QzvSt putText(const std::string& path, const std::string& text, bool append) {
  std::string held, why;
  // Appending reads the old text and rewrites the file whole, so the read limit applies to it too.
  // A file not there yet counts as empty, and only the wording of the reason tells it from a real
  // read failure, so this text must match what _ReadNamedFile reports.
  if (append && filesystem::_ReadNamedFile(path, filesystem::k_maxReadFileBytes, &held, &why) != QZV_OK &&
      why != "it does not exist") {
    _QZV_INFO("failed to open file: {:s}: {:s}", path, why);
    return QZV_FAULT;
  }
  if (filesystem::_WriteFileAtomic(path, held + text) != QZV_OK) {
    _QZV_INFO("failed to open file: {:s}", path);
    return QZV_FAULT;
  }
  return QZV_OK;
}
}  // namespace

JointTorqueAnalysis::JointTorqueAnalysis() {
  m_waitForStep = true;
  m_metricsUpdated = false;
}

// Empties the sample lists, grids and signal components but leaves the two state flags to the
// caller. Scalars such as m_frictionAvg keep their old values; m_analysed going false marks them
// as belonging to no current run.
void JointTorqueAnalysis::clearRun() {
  m_analysed = false;
  m_signals.clear();
  m_plus.clear();
  m_minus.clear();
  m_posGrid.clear();
  m_trqPlus.clear();
  m_trqMinus.clear();
  m_trqPlusFilt.clear();
  m_trqMinusFilt.clear();
  // Resetting a signal component only empties it and cannot fail.
  (void)m_trqComm.reset();
  (void)m_trqDiff.reset();
  (void)m_posDiff.reset();
  (void)m_trq.reset();
  (void)m_gravityTrqModel.reset();
}

QzvSt JointTorqueAnalysis::reset() {
  clearRun();
  m_waitForStep = true;
  m_metricsUpdated = false;
  return QZV_OK;
}

// Stores one sample with its time counted from the first sample of the run. vel only picks the
// direction list, where 0.0 counts as positive. m_signals keeps all samples in order of arrival
// for the sine fits and the raw file.
QzvSt JointTorqueAnalysis::update(double pos, double aux, double trq, double refPos, double gravityTrq, double vel,
                                  double time) {
  if (m_waitForStep) {
    clearRun();
    m_metricsUpdated = false;
    m_waitForStep = false;
    m_initTime = time;
  } else if (m_metricsUpdated) {
    return QZV_OK;
  }
  const JointSignal sample{pos, aux, trq, refPos, gravityTrq, time - m_initTime};
  if (vel >= 0.0) {
    m_plus.push_back(sample);
  } else {
    m_minus.push_back(sample);
  }
  m_signals.push_back(sample);
  return QZV_OK;
}

// Evaluates the run; once this has succeeded, later calls return at once. jntVel is in rad/s and
// must be positive and finite, with NaN caught by the negated comparison.
QzvSt JointTorqueAnalysis::processData(double jntVel, bool /*flag*/) {
  if (m_metricsUpdated) {
    return QZV_OK;
  }
  // The position grid advances by the distance of one cycle at this velocity.
  if (!(jntVel > 0.0) || !std::isfinite(jntVel)) {
    return _QZV_ERROR(QZV_FAULT, "target joint velocity should be greater than 0.0, got {}", jntVel);
  }
  m_jntVel = jntVel;
  QzvSt st = QZV_OK;
  // Half sum and half difference pair the two directions, so both need enough samples. With too
  // few the run is not rejected: the torque split is skipped with a warning, while the sine fits
  // below still use all samples and can complete the run.
  if (m_plus.size() >= k_minSamplesPerDirection && m_minus.size() >= k_minSamplesPerDirection) {
    st = signalInterp();
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = signalFiltering();
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = signalAnalysis();
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_analysed = true;
    // The summary is only logged: a failure to print it reports itself and leaves the analysis valid.
    (void)printInfo();
  } else {
    _QZV_INFO("m_plus.size() = {:d}, m_minus.size() = {:d}", m_plus.size(), m_minus.size());
    _QZV_WARNING(
        "cannot extract enough data with the target joint velocity {:f} deg/s, please tune the maximum acceleration "
        "to get more data point",
        jntVel * kRad2Deg);
  }
  // Filled afresh, so that a retry after a failure does not see samples twice.
  st = m_posDiff.reset();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = getPosDiffData();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = sineFitPosDiff();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_trq.reset();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = getTrqData();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = sineFitTrq();
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Set last, so that a failure in an earlier step leaves the run open: update goes on collecting
  // and processData can be called again.
  m_metricsUpdated = true;
  return QZV_OK;
}

// Brings both directions onto one position grid, since their samples lie at different positions
// and cannot be paired directly. The spacing is the travel in 1 ms: 0.5 rad/s gives 0.0005 rad, so
// an overlap of 0.1 rad has about 201 points.
QzvSt JointTorqueAnalysis::signalInterp() {
  if (m_plus.empty() || m_minus.empty()) {
    return _QZV_ERROR(QZV_FAULT, "samples in both directions are needed: {:d} positive, {:d} negative",
                      m_plus.size(), m_minus.size());
  }
  const double step = m_jntVel * 0.001;
  if (!(step > 0.0) || !std::isfinite(step)) {
    return _QZV_ERROR(QZV_FAULT, "target joint velocity should be greater than 0.0, got {}", m_jntVel);
  }
  // Sorting makes front and back the position extremes used below and gives the interpolation
  // ascending positions. It reorders the lists in place, so the _plus and _minus files come out by
  // position, not by time.
  std::sort(m_plus.begin(), m_plus.end(), compareByPos);
  std::sort(m_minus.begin(), m_minus.end(), compareByPos);
  // Only the range covered in both directions is usable: 0.1 to 1.2 rad one way and 0.0 to 1.0 rad
  // the other leave 0.1 to 1.0 rad. Without an overlap the minimum lies above the maximum and the
  // grid stays empty.
  m_validPosMin = std::max(m_plus.front().pos, m_minus.front().pos);
  m_validPosMax = std::min(m_plus.back().pos, m_minus.back().pos);

  m_posGrid.clear();
  const double bound = m_validPosMax + 1e-9;
  for (double q = m_validPosMin; q < bound; q += step) {
    // A step below the resolution of a double at q would leave q unchanged, and the loop would
    // fill memory without end.
    if (q + step == q) {
      m_posGrid.clear();
      return _QZV_ERROR(QZV_FAULT, "grid step {} rad is too small for the position {} rad", step, q);
    }
    m_posGrid.push_back(q);
  }

  const auto interpolate = [this](const std::vector<JointSignal>& samples, std::vector<double>& out) -> QzvSt {
    std::vector<double> xs;
    std::vector<double> ys;
    for (const JointSignal& s : samples) {
      if (s.pos > m_validPosMin && s.pos < m_validPosMax) {
        xs.push_back(s.pos);
        ys.push_back(s.trq);
      }
    }
    QzvSt st = m_interp.setData(xs, ys);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = m_interp.getLinear(m_posGrid, out);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  };
  QzvSt st = interpolate(m_plus, m_trqPlus);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = interpolate(m_minus, m_trqMinus);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Both directions get the same filter settings, so that their sum and difference are not skewed by
// unequal smoothing. The outputs are emptied first because a repeated processData finds the
// previous ones still there.
QzvSt JointTorqueAnalysis::signalFiltering() {
  QzvSt st = m_filter.init(CutoffFreqType::FREQ_2, SECOND_ORDER);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_trqPlusFilt.clear();
  m_trqMinusFilt.clear();
  st = m_filter.run(m_trqPlus, m_trqPlusFilt);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_filter.run(m_trqMinus, m_trqMinusFilt);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Friction opposes the motion and changes sign with it, while a load such as gravity does not: 5
// Nm in positive and 1 Nm in negative direction give a common part of 3 Nm and a friction of 2 Nm.
// m_trqComm gets a sine fit over position, and the average of m_trqDiff becomes m_frictionAvg.
QzvSt JointTorqueAnalysis::signalAnalysis() {
  QzvSt st = m_trqComm.reset();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_trqDiff.reset();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const std::size_t n = std::min({m_posGrid.size(), m_trqPlusFilt.size(), m_trqMinusFilt.size()});
  // Leaves out 20 grid points at either end, so a grid of 41 points yields a single sample and a
  // shorter one none.
  for (std::size_t i = k_edgeGridPoints; i + k_edgeGridPoints < n; ++i) {
    const double p = m_trqPlusFilt[i];
    const double m = m_trqMinusFilt[i];
    st = m_trqComm.updateData(m_posGrid[i], (p + m) * 0.5);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = m_trqDiff.updateData(m_posGrid[i], (p - m) * 0.5);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  st = m_trqComm.sineCurveFitting();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_trqDiff.getYDataStatistics();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_trqDiff.getYDataAvg(&m_frictionAvg);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_trqComm.getSineFitOffset(&m_trqCommOffset);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_trqComm.getSineFitPhase(&m_trqCommPhase);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_trqComm.getSineFitAmplitude(&m_trqCommAmplitude);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt JointTorqueAnalysis::sineFitPosDiff() {
  QzvSt st = m_posDiff.sineCurveFitting();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_posDiff.getSineParams(&m_posDiffSineParams);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_posDiff.getFittedSine(&m_posDiffFittedSine);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_posDiff.getSineFitErr(&m_posDiffSineFitErr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt JointTorqueAnalysis::sineFitTrq() {
  QzvSt st = m_trq.sineCurveFitting();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_trq.getSineParams(&m_trqSineParams);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt JointTorqueAnalysis::sineFitGravityTrqModel() {
  QzvSt st = m_gravityTrqModel.sineCurveFitting();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_gravityTrqModel.getSineParams(&m_gravityTrqModelParams);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Takes the tracking error, actual minus reference position, over the reference position. It only
// adds samples, so the caller resets m_posDiff first.
QzvSt JointTorqueAnalysis::getPosDiffData() {
  for (const JointSignal& s : m_signals) {
    const QzvSt st = m_posDiff.updateData(s.refPos, s.pos - s.refPos);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt JointTorqueAnalysis::getTrqData() {
  for (const JointSignal& s : m_signals) {
    const QzvSt st = m_trq.updateData(s.refPos, s.trq);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Unlike the other two collectors this one goes by the measured position, the same axis as
// m_posGrid, so that its sine can be compared with that of m_trqComm.
QzvSt JointTorqueAnalysis::getGravityTrqModelData() {
  for (const JointSignal& s : m_signals) {
    const QzvSt st = m_gravityTrqModel.updateData(s.pos, s.gravityTrq);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Evaluates the sine at the angles in x, in radians, and resizes the output to match. With
// amplitude 2, phase 0 and offset 1 the value at pi/2 is 3.
QzvSt JointTorqueAnalysis::getSineFitCurve(const SineFitParams& params, const Eigen::VectorXd& x,
                                           Eigen::VectorXd* sinFitVec) const {
  _QZV_ASSERT(sinFitVec != nullptr);
  sinFitVec->resize(x.size());
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    (*sinFitVec)(i) = params.amplitude * std::sin(x(i) + params.phase) + params.offset;
  }
  return QZV_OK;
}

QzvSt JointTorqueAnalysis::printInfo() {
  std::vector<double> sineParams;
  double sineFitErr = 0.0;
  QzvSt st = m_trqComm.getSineParams(&sineParams);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_trqComm.getSineFitErr(&sineFitErr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (sineParams.size() < 3) {
    return _QZV_ERROR(QZV_FAULT, "no sine fit of the direction-independent torque available");
  }
  const double total = static_cast<double>(m_signals.size());
  _QZV_INFO("=====================================");
  _QZV_INFO(" Constant Velocity Motion Characteristics:");
  _QZV_INFO(" |-- joint velocity    : {:.2f} deg", m_jntVel * kRad2Deg);
  _QZV_INFO(" |-- valid position range    : {:.2f} deg - {:.2f} deg ", m_validPosMin * kRad2Deg,
            m_validPosMax * kRad2Deg);
  _QZV_INFO(" |-- extracted data percentage (max 50 %): vel+: {:.2f} %, vel-: {:.2f} %",
            100.0 * static_cast<double>(m_plus.size()) / total, 100.0 * static_cast<double>(m_minus.size()) / total);
  _QZV_INFO(" |-- torque data (comm/diff) size: {:d}", m_posGrid.size());
  _QZV_INFO(" |-- torque_comm sine parms  : {:.2f} (mag), {:.3f} rad, {:.2f} (offset, Nm)", sineParams[0],
            sineParams[1], sineParams[2]);
  _QZV_INFO(" |-- torque_comm sine fitting error  : {:.2f}", sineFitErr);
  _QZV_INFO(" |-- friction average: {:.2f} Nm ", m_frictionAvg);
  _QZV_INFO("=====================================");
  return QZV_OK;
}

// Compares two fitted sines, not raw samples: the gravity model and the direction-independent
// torque. processData must have completed first. The model component is reset before filling, so
// repeated calls do not count samples twice.
QzvSt JointTorqueAnalysis::compareGravityTrq(const unsigned int& jointIndex) {
  _QZV_ASSERT(m_metricsUpdated);
  QzvSt st = m_gravityTrqModel.reset();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = getGravityTrqModelData();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = sineFitGravityTrqModel();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_trqComm.getSineParams(&m_gravityTrqSensorParams);
  if (st != QZV_OK) return _QZV_ERROR(st);

  // The curves are compared over a full turn, even where the joint has not moved. The 1000 points
  // include both ends, hence the division by 999, and the last is set directly so that it is
  // exactly kPi.
  constexpr int kCount = 1000;
  Eigen::VectorXd theta(kCount);
  for (int i = 0; i < kCount - 1; ++i) {
    theta(i) = i * 2.0 * kPi / (kCount - 1) - kPi;
  }
  theta(kCount - 1) = kPi;
  Eigen::VectorXd sensorCurve;
  Eigen::VectorXd modelCurve;
  st = getSineFitCurve(m_gravityTrqSensorParams, theta, &sensorCurve);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = getSineFitCurve(m_gravityTrqModelParams, theta, &modelCurve);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The sensor curve comes first because _GetNRMSE divides by the range of its first argument.
  m_gravityRmse = _GetRMSE(sensorCurve, modelCurve);
  m_gravityNrmse = _GetNRMSE(sensorCurve, modelCurve);

  const double rad2deg = 180.0 / kPi;
  _QZV_INFO("=====================================");
  _QZV_INFO(" A{:d} Gravity Torque Model Sinefit Result:", jointIndex + 1);
  _QZV_INFO(" |-- amplitdue: {:.2f} Nm", m_gravityTrqModelParams.amplitude);
  _QZV_INFO(" |-- phase: {:.2f} deg", m_gravityTrqModelParams.phase * rad2deg);
  _QZV_INFO(" |-- offset: {:.2f} Nm", m_gravityTrqModelParams.offset);
  _QZV_INFO("=====================================");
  _QZV_INFO(" A{:d}  Gravity Torque Sensor Signal Sinefit Result:", jointIndex + 1);
  _QZV_INFO(" |-- amplitdue: {:.2f} Nm", m_gravityTrqSensorParams.amplitude);
  _QZV_INFO(" |-- phase: {:.2f} deg", m_gravityTrqSensorParams.phase * rad2deg);
  _QZV_INFO(" |-- offset: {:.2f} Nm", m_gravityTrqSensorParams.offset);
  _QZV_INFO("=====================================");
  _QZV_INFO("Gravity Torque Comparison:");
  _QZV_INFO(" |-- Root mean square error: {:.2f} Nm", m_gravityRmse);
  _QZV_INFO(" |-- Normalized root mean square error: {:.2f}", m_gravityNrmse);
  _QZV_INFO("=====================================");
  return QZV_OK;
}

QzvSt JointTorqueAnalysis::getAnalysisFilePrefix(std::string* analysisFilePrefix) const {
  _QZV_ASSERT(analysisFilePrefix != nullptr);
  *analysisFilePrefix = k_analysisFilePrefix;
  return QZV_OK;
}

// Indices count from 0 but are written from 1: joint 0 and velocity 2 give "_Jnt1_Vel3".
// JTA_IO_ALL falls through to write the raw file as well; a type without a case writes nothing and
// still returns QZV_OK.
QzvSt JointTorqueAnalysis::saveFile(std::string name, unsigned int jointIndex, unsigned int velIndex,
                                    JointTorqueAnalysisFileIOType type) {
  const std::string base = k_analysisFilePrefix + name + "_Jnt" + std::to_string(jointIndex + 1) + "_Vel" +
                           std::to_string(velIndex + 1);
  QzvSt st = QZV_OK;
  switch (type) {
    case JTA_IO_ALL: {
      st = writeToFile(base + "_plus.txt", m_plus, false);
      if (st != QZV_OK) return _QZV_ERROR(st);
      st = writeToFile(base + "_minus.txt", m_minus, false);
      if (st != QZV_OK) return _QZV_ERROR(st);
      std::vector<double> trqDiff;
      std::vector<double> trqComm;
      std::vector<double> trqCommSine;
      st = m_trqDiff.getYData(&trqDiff);
      if (st != QZV_OK) return _QZV_ERROR(st);
      st = m_trqComm.getYData(&trqComm);
      if (st != QZV_OK) return _QZV_ERROR(st);
      st = m_trqComm.getFittedSine(&trqCommSine);
      if (st != QZV_OK) return _QZV_ERROR(st);
      const std::string anaFile = base + "_trqAna.txt";
      // The first write replaces any older file and the next three append, giving four lines in
      // this order: grid, half difference, common torque, fitted sine.
      st = writeToFile(anaFile, m_posGrid, false);
      if (st != QZV_OK) return _QZV_ERROR(st);
      st = writeToFile(anaFile, trqDiff, true);
      if (st != QZV_OK) return _QZV_ERROR(st);
      st = writeToFile(anaFile, trqComm, true);
      if (st != QZV_OK) return _QZV_ERROR(st);
      st = writeToFile(anaFile, trqCommSine, true);
      if (st != QZV_OK) return _QZV_ERROR(st);
      [[fallthrough]];
    }
    case JTA_IO_RAW:
    case JTA_IO_RAW_DATA:
      st = writeToFile(base + "_raw.txt", m_signals, false);
      if (st != QZV_OK) return _QZV_ERROR(st);
      break;
    default:
      break;
  }
  return QZV_OK;
}

// One line per sample, at the stream's default of six significant digits, so a time of 123.4567 is
// written as 123.457.
QzvSt JointTorqueAnalysis::writeToFile(std::string path, const std::vector<JointSignal>& signals, bool append) {
  std::ostringstream file;
  for (const JointSignal& s : signals) {
    file << s.pos << " " << s.aux << " " << s.trq << " " << s.refPos << " " << s.gravityTrq << " " << s.time << "\n";
  }
  return putText(path, file.str(), append);
}

QzvSt JointTorqueAnalysis::writeToFile(std::string path, std::vector<double> values, bool append) {
  std::ostringstream file;
  for (double v : values) file << v << " ";
  file << "\n";
  return putText(path, file.str(), append);
}

// The two line-fit coefficients close the same line as the samples, so a reader has to split off
// the last two numbers. A missing fit is refused before writing, which leaves an existing file as
// it was.
QzvSt JointTorqueAnalysis::writeToFile(std::string path, TrqFriction friction, bool append) {
  std::vector<double> ys;
  std::vector<double> line;
  QzvSt st = friction.getYData(&ys);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = friction.getLineParams(&line);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (line.size() < 2) {
    return _QZV_ERROR(QZV_FAULT, "no line fit of the friction samples available for file {:s}", path);
  }
  std::ostringstream file;
  unsigned int count = 0;
  st = friction.getDataSize(&count);
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (unsigned int i = 0; i < count && i < ys.size(); ++i) file << ys[i] << " ";
  file << line[0] << " " << line[1] << " \n";
  return putText(path, file.str(), append);
}

// Same layout as for friction, but the two numbers closing the line are mean and standard
// deviation.
QzvSt JointTorqueAnalysis::writeToFile(std::string path, TrqSensorOffset offset, bool append) {
  std::vector<double> ys;
  unsigned int count = 0;
  QzvSt st = offset.getYData(&ys);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = offset.getDataSize(&count);
  if (st != QZV_OK) return _QZV_ERROR(st);
  std::ostringstream file;
  for (unsigned int i = 0; i < count && i < ys.size(); ++i) file << ys[i] << " ";
  double mean = 0.0;
  double stdDev = 0.0;
  st = offset.getYDataAvg(&mean);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = offset.getYDataStd(&stdDev);
  if (st != QZV_OK) return _QZV_ERROR(st);
  file << mean << " " << stdDev << " \n";
  return putText(path, file.str(), append);
}

}  // namespace qzv
