/*
 * Collects x/y samples of a joint signal and reduces them to statistics, a fitted line or a fitted
 * sine. Samples are appended by updateData; getYDataStatistics, linearRegression and
 * sineCurveFitting compute from them on demand and store their results, which the getters copy
 * out. New samples do not refresh stored results, so the matching computation has to be run again.
 * The friction and sensor-offset classes build on this by keeping the line coefficients or the
 * mean and deviation under their own members.
 */
#include "JointSignal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qzv {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

// Two line coefficients and three sine parameters (amplitude, phase, offset), in the order in
// which the rest of the code indexes them.
SignalComponent::SignalComponent() : m_lineParams(2, 0.0), m_sineParams(3, 0.0) {}

// Drops samples and results together. The parameter vectors become empty rather than zero, which
// makes the single-value sine getters refuse until the next fit.
QzvSt SignalComponent::reset() {
  m_xData.clear();
  m_yData.clear();
  m_lineParams.clear();
  m_fittedLine.clear();
  m_sineParams.clear();
  m_fittedSine.clear();
  m_yDataAvg = 0.0;
  m_yDataStd = 0.0;
  m_lineFitErr = 0.0;
  m_sineFitErr = 0.0;
  return QZV_OK;
}

QzvSt SignalComponent::updateData(const double& x, const double& y) {
  m_xData.push_back(x);
  m_yData.push_back(y);
  return QZV_OK;
}

QzvSt SignalComponent::updateData(const std::vector<double>& xs, const std::vector<double>& ys) {
  if (m_xData.size() != m_yData.size()) {
    return _QZV_ERROR(QZV_FAULT, "dimension error: size of x is not equal to size of y");
  }
  QzvSt st = appendVectorA2B(xs, m_xData);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = appendVectorA2B(ys, m_yData);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt SignalComponent::appendVectorA2B(const std::vector<double>& a, std::vector<double>& b) const {
  // Inserting a vector's own range into itself is undefined, since growing it can invalidate the
  // source iterators; a copy is appended instead.
  if (&a == &b) {
    const std::vector<double> copy(a);
    b.insert(b.end(), copy.begin(), copy.end());
  } else {
    b.insert(b.end(), a.begin(), a.end());
  }
  return QZV_OK;
}

QzvSt SignalComponent::getXData(std::vector<double>* xData) const {
  _QZV_ASSERT(xData != nullptr);
  *xData = m_xData;
  return QZV_OK;
}

QzvSt SignalComponent::getYData(std::vector<double>* yData) const {
  _QZV_ASSERT(yData != nullptr);
  *yData = m_yData;
  return QZV_OK;
}

// Without samples the extremes are undetermined and read as NaN.
QzvSt SignalComponent::getYDataMax(double* yDataMax) const {
  _QZV_ASSERT(yDataMax != nullptr);
  *yDataMax = m_yData.empty() ? kNaN : *std::max_element(m_yData.begin(), m_yData.end());
  return QZV_OK;
}

QzvSt SignalComponent::getYDataMin(double* yDataMin) const {
  _QZV_ASSERT(yDataMin != nullptr);
  *yDataMin = m_yData.empty() ? kNaN : *std::min_element(m_yData.begin(), m_yData.end());
  return QZV_OK;
}

// Computed from the current samples at each call, like the maximum and minimum. A single sample
// gives 0, no samples give NaN.
QzvSt SignalComponent::getYDataP2p(double* yDataP2p) const {
  _QZV_ASSERT(yDataP2p != nullptr);
  if (m_yData.empty()) {
    *yDataP2p = kNaN;
    return QZV_OK;
  }
  const auto [mn, mx] = std::minmax_element(m_yData.begin(), m_yData.end());
  *yDataP2p = *mx - *mn;
  return QZV_OK;
}

// Hands out the value stored by the last getYDataStatistics, 0 after a reset; samples added since
// then are not reflected.
QzvSt SignalComponent::getYDataStd(double* yDataStd) const {
  _QZV_ASSERT(yDataStd != nullptr);
  *yDataStd = m_yDataStd;
  return QZV_OK;
}

QzvSt SignalComponent::getYDataAvg(double* yDataAvg) const {
  _QZV_ASSERT(yDataAvg != nullptr);
  *yDataAvg = m_yDataAvg;
  return QZV_OK;
}

QzvSt SignalComponent::getDataSize(unsigned int* dataSize) const {
  _QZV_ASSERT(dataSize != nullptr);
  *dataSize = static_cast<unsigned int>(m_yData.size());
  return QZV_OK;
}

// Copies whatever is stored, even an empty vector, whereas the overload below refuses when fewer
// than three parameters exist.
QzvSt SignalComponent::getSineParams(std::vector<double>* fittedSineParams) const {
  _QZV_ASSERT(fittedSineParams != nullptr);
  *fittedSineParams = m_sineParams;
  return QZV_OK;
}

// Without a stored sine fit there are no parameters to hand out: refused.
QzvSt SignalComponent::getSineParams(SineFitParams* fittedSineParams) const {
  _QZV_ASSERT(fittedSineParams != nullptr);
  if (m_sineParams.size() < 3) {
    return _QZV_ERROR(QZV_FAULT, "no sine fit result available");
  }
  *fittedSineParams = SineFitParams(m_sineParams);
  return QZV_OK;
}

QzvSt SignalComponent::getFittedSine(std::vector<double>* fittedSine) const {
  _QZV_ASSERT(fittedSine != nullptr);
  *fittedSine = m_fittedSine;
  return QZV_OK;
}

QzvSt SignalComponent::getSineFitErr(double* sineFitErr) const {
  _QZV_ASSERT(sineFitErr != nullptr);
  *sineFitErr = m_sineFitErr;
  return QZV_OK;
}

QzvSt SignalComponent::getSineFitAmplitude(double* amplitdue) const {
  _QZV_ASSERT(amplitdue != nullptr);
  // Checked first because at() would throw on an empty vector instead of returning a status.
  if (m_sineParams.size() < 1) {
    return _QZV_ERROR(QZV_FAULT, "no sine fit result available");
  }
  *amplitdue = m_sineParams.at(0);
  return QZV_OK;
}

QzvSt SignalComponent::getSineFitPhase(double* phase) const {
  _QZV_ASSERT(phase != nullptr);
  if (m_sineParams.size() < 2) {
    return _QZV_ERROR(QZV_FAULT, "no sine fit result available");
  }
  *phase = m_sineParams.at(1);
  return QZV_OK;
}

QzvSt SignalComponent::getSineFitOffset(double* offset) const {
  _QZV_ASSERT(offset != nullptr);
  if (m_sineParams.size() < 3) {
    return _QZV_ERROR(QZV_FAULT, "no sine fit result available");
  }
  *offset = m_sineParams.at(2);
  return QZV_OK;
}

QzvSt SignalComponent::getLineParams(std::vector<double>* fittedLineParams) const {
  _QZV_ASSERT(fittedLineParams != nullptr);
  *fittedLineParams = m_lineParams;
  return QZV_OK;
}

QzvSt SignalComponent::getFittedLine(std::vector<double>* fittedLine) const {
  _QZV_ASSERT(fittedLine != nullptr);
  *fittedLine = m_fittedLine;
  return QZV_OK;
}

QzvSt SignalComponent::getLineFitErr(double* lineFitErr) const {
  _QZV_ASSERT(lineFitErr != nullptr);
  *lineFitErr = m_lineFitErr;
  return QZV_OK;
}

// Stores the mean and the sample standard deviation. For 2, 4, 6 the mean is 4, the squared
// deviations sum to 8, and 8 / 2 = 4 gives a deviation of 2. Without samples it fails and leaves
// the stored values alone.
QzvSt SignalComponent::getYDataStatistics() {
  const std::size_t n = m_yData.size();
  if (n == 0) {
    return _QZV_ERROR(QZV_FAULT, "empty data vector");
  }
  double sum = 0.0;
  for (double y : m_yData) sum += y;
  const double mean = sum / static_cast<double>(n);
  double s = 0.0;
  for (double y : m_yData) s += (y - mean) * (y - mean);
  // A single sample would divide by zero here; its sum of squares is already 0, so the deviation
  // becomes 0.
  if (n >= 2) s /= static_cast<double>(n - 1);
  m_yDataAvg = mean;
  m_yDataStd = std::sqrt(s);
  return QZV_OK;
}

// The data must be handed over before results are requested. The first failure ends the sequence,
// so the outputs of the remaining calls keep their earlier values; after an error the line members
// may therefore stem from different fits.
QzvSt SignalComponent::linearRegression() {
  QzvSt st = m_lineRegression.setData(m_xData, m_yData);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_lineRegression.getCoeff(&m_lineParams);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_lineRegression.getFittedVector(&m_fittedLine);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_lineRegression.getNormalizedLsError(&m_lineFitErr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Same sequence as linearRegression, filling the parameters, curve and error that the sine getters
// return.
QzvSt SignalComponent::sineCurveFitting() {
  QzvSt st = m_sineRegression.setData(m_xData, m_yData);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_sineRegression.getCoeff(&m_sineParams);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_sineRegression.getFittedVector(&m_fittedSine);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_sineRegression.getNormalizedLsError(&m_sineFitErr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt TrqFriction::getFrictionData() {
  const QzvSt st = linearRegression();
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  // The samples are read as a straight line whose first coefficient is the damping and second the
  // Coulomb friction. If the fit fails, the three friction members keep their previous values.
  m_dampingCoefficient = m_lineParams.at(0);
  m_coulombFriction = m_lineParams.at(1);
  m_fittingError = m_lineFitErr;
  return QZV_OK;
}

// Takes the mean of the y samples as the offset and their deviation as its spread; the x values
// play no part.
QzvSt TrqSensorOffset::getOffsetData() {
  const QzvSt st = getYDataStatistics();
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  m_offset = m_yDataAvg;
  m_offsetStd = m_yDataStd;
  return QZV_OK;
}

// Shows the values stored by the last getOffsetData, so call that first. The index is zero-based
// and shown from one: 0 prints as A1.
QzvSt TrqSensorOffset::printInfo(const unsigned int& jointIndex) const {
  _QZV_INFO("=====================================");
  _QZV_INFO(" A{:d} Torque Sensor Offset Result:", jointIndex + 1);
  _QZV_INFO(" |-- torque sensor offset avg: {:.2f} Nm", m_offset);
  _QZV_INFO(" |-- torque sensor offset std: {:.2f} Nm", m_offsetStd);
  _QZV_INFO("=====================================");
  return QZV_OK;
}

}  // namespace qzv
