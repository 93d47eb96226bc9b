/*
 * Turns the samples that follow a commanded step into rise time, settling, overshoot, peak and
 * steady-state figures. After reset(), setStepCmd() latches the step and the first update() fixes
 * the zero of value and time, so the command has to be set before the first sample. Samples are
 * stored relative to that zero and flipped for negative steps, which lets the calculations assume
 * a rising response. runAnalysis() evaluates whatever has been stored and logs the result.
 */
#include "StepResponse.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qzv {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kRad2Deg = 57.29577951308232;
}  // namespace

QzvSt StepResponse::reset() {
  m_data.clear();
  m_timeStamps.clear();
  // Arms the recorder: the next update() becomes sample zero, and until then setStepCmd() accepts
  // a new step.
  m_waitForStep = true;
  m_metricsUpdated = false;
  m_windowClosed = false;
  m_recordWindow = 5.0;
  return QZV_OK;
}

QzvSt StepResponse::setStepCmd(double step, double base, double* stepCmd) {
  _QZV_ASSERT(stepCmd != nullptr);
  // Once recording has started the step is frozen, and later calls just hand back the latched
  // command. With step = -0.2 and base = 1.0 the sign is -1, the size 0.2 and the command 0.8.
  if (m_waitForStep) {
    m_stepSign = step < 0.0 ? -1.0 : 1.0;
    m_stepSize = std::abs(step);
    m_stepCmd = step + base;
  }
  *stepCmd = m_stepCmd;
  return QZV_OK;
}

QzvSt StepResponse::update(double value, double time) {
  if (m_waitForStep) {
    m_data.clear();
    m_timeStamps.clear();
    m_metricsUpdated = false;
    m_windowClosed = false;
    m_waitForStep = false;
    m_initValue = value;
    m_initTime = time;
  }
  // A fall from 1.0 to 0.8 after a negative step is stored as +0.2, directly comparable with
  // m_stepSize.
  const double y = (value - m_initValue) * m_stepSign;
  const double r = time - m_initTime;
  // The window is half open: with 5.0 s, a sample exactly 5.0 s after the first is not stored and
  // closes the window.
  if (r < m_recordWindow) {
    m_data.push_back(y);
    m_timeStamps.push_back(r);
  } else {
    m_windowClosed = true;
  }
  return QZV_OK;
}

QzvSt StepResponse::runAnalysis() {
  if (m_data.empty()) {
    return _QZV_ERROR(QZV_FAULT, "no step response sample has been recorded");
  }
  if (m_data.size() != m_timeStamps.size()) {
    return _QZV_ERROR(QZV_FAULT, "step response has {:d} samples but {:d} time stamps", m_data.size(),
                      m_timeStamps.size());
  }
  StepResponseMetrics& m = m_metrics;
  QzvSt st = calcPeak(m_data, m_timeStamps, &m.peak, &m.peakTime);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = calcRiseSettlingAndSteadyStateErr(m_data, m_timeStamps, m_stepSize, &m.riseTime, &m.settlingTime,
                                         &m.settlingMax, &m.settlingMin, &m.steadyStateError);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = calcOvershootAndUndershoot(m_data, m_stepSize, &m.overshoot, &m.undershoot);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = printMetrics(m);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Set last, so a failing calculation leaves the flag as it was, even though m_metrics may
  // already be partly overwritten.
  m_metricsUpdated = true;
  return QZV_OK;
}

QzvSt StepResponse::calcPeak(const std::vector<double>& data, const std::vector<double>& times, double* peak,
                             double* peakTime) const {
  _QZV_ASSERT(peak != nullptr);
  _QZV_ASSERT(peakTime != nullptr);
  if (data.empty()) {
    *peak = kNaN;
    *peakTime = kNaN;
    return QZV_OK;
  }
  // The first of equal maxima wins, so a flat top reports its earliest time.
  const auto it = std::max_element(data.begin(), data.end());
  const std::size_t i = static_cast<std::size_t>(it - data.begin());
  *peak = *it;
  *peakTime = i < times.size() ? times[i] : kNaN;
  return QZV_OK;
}

QzvSt StepResponse::calcOvershootAndUndershoot(const std::vector<double>& data, double stepSize,
                                               double* overshoot, double* undershoot) const {
  _QZV_ASSERT(overshoot != nullptr);
  _QZV_ASSERT(undershoot != nullptr);
  if (data.empty()) {
    *overshoot = kNaN;
    *undershoot = kNaN;
    return QZV_OK;
  }
  const auto [mn, mx] = std::minmax_element(data.begin(), data.end());
  // For a step of 2.0, a maximum of 2.3 gives 15 % overshoot and a minimum of -0.1 gives 5 %
  // undershoot. The clamps yield 0 % when the response never passes the step or never drops below
  // zero. Tiny steps take the other branch to avoid the division.
  if (stepSize > 1e-9) {
    *overshoot = (std::max(stepSize, *mx) - stepSize) / stepSize * 100.0;
    *undershoot = -std::min(0.0, *mn) / stepSize * 100.0;
  } else {
    *overshoot = kInf;
    *undershoot = *mn < 0.0 ? kInf : 0.0;
  }
  return QZV_OK;
}

QzvSt StepResponse::calcRiseSettlingAndSteadyStateErr(const std::vector<double>& data,
                                                      const std::vector<double>& times, double stepSize,
                                                      double* riseTime, double* settlingTime,
                                                      double* settlingMax, double* settlingMin,
                                                      double* steadyStateError) const {
  _QZV_ASSERT(riseTime != nullptr);
  _QZV_ASSERT(settlingTime != nullptr);
  _QZV_ASSERT(settlingMax != nullptr);
  _QZV_ASSERT(settlingMin != nullptr);
  _QZV_ASSERT(steadyStateError != nullptr);
  *riseTime = kNaN;
  *settlingTime = kNaN;
  *settlingMax = kNaN;
  *settlingMin = kNaN;
  *steadyStateError = kNaN;
  // The count is signed so that n - 2 below becomes -1 for a single sample and the backward loop
  // is skipped.
  const long n = static_cast<long>(std::min(times.size(), data.size()));
  if (n == 0) {
    return QZV_OK;
  }
  const double x = stepSize;
  const double d0 = data[0];
  // Both levels are fractions of the way from the first sample to the step: 0.2 and 1.8 for d0 = 0
  // and a step of 2.0.
  const double level10 = d0 + 0.1 * (x - d0);
  const double level90 = d0 + 0.9 * (x - d0);

  double t10 = 0.0;
  for (long i = 0; i + 1 < n; ++i) {
    if (data[i] < level10 && level10 < data[i + 1]) {
      // Takes the sample just before the crossing, without interpolation.
      t10 = times[i];
      break;
    }
  }
  long j90 = 0;
  bool found90 = false;
  for (long j = 0; j + 1 < n; ++j) {
    if (data[j] < level90 && level90 < data[j + 1]) {
      j90 = j;
      found90 = true;
      break;
    }
  }
  // Zero also stands for "no crossing found" in t10, so a rise time needs both crossings to begin
  // after time 0. Otherwise rise time and settling extremes stay NaN.
  if (found90 && t10 > 0.0 && times[j90] > 0.0) {
    *riseTime = times[j90] - t10;
    const auto [mn, mx] = std::minmax_element(data.begin() + j90, data.begin() + n);
    *settlingMax = *mx;
    *settlingMin = *mn;
  }

  std::vector<double> err(static_cast<std::size_t>(n));
  double maxErr = 0.0;
  for (long i = 0; i < n; ++i) {
    err[i] = std::abs(data[i] - x);
    maxErr = std::max(maxErr, err[i]);
  }
  // The band is 10 % of the largest error seen, not of the step size.
  const double band = 0.1 * maxErr;
  // Searches backwards for the last sample outside the band; settling begins one sample later. For
  // a step of 1 and data 0, 0.5, 0.95, 1.02, 1.0 the band is 0.1 and the scan stops at 0.5. The
  // settling time is then that of 0.95, and the steady-state error is (0.05 + 0.02 + 0) / 3.
  for (long k = n - 2; k >= j90; --k) {
    if (err[k] > band) {
      *settlingTime = times[k + 1];
      double sum = 0.0;
      for (long i = k + 1; i < n; ++i) sum += err[i];
      *steadyStateError = sum / static_cast<double>(n - k - 1);
      return QZV_OK;
    }
  }
  // No sample from j90 on left the band, so the settling time stays NaN and the error is averaged
  // over the last tenth of the samples. Fewer than ten samples leave it NaN too.
  const long lastCount = static_cast<long>(0.1 * static_cast<double>(n));
  if (lastCount > 0) {
    double sum = 0.0;
    for (long i = n - lastCount; i < n; ++i) sum += err[i];
    *steadyStateError = sum / static_cast<double>(lastCount);
  }
  return QZV_OK;
}

QzvSt StepResponse::printMetrics(const StepResponseMetrics& metrics) const {
  const char* unitTxt = "";
  const char* sseUnitTxt = " mm";
  double factor = 1.0;
  // Scaling affects only the log text; the stored metrics keep the recorded units.
  if (m_unitType == 1) {
    unitTxt = " mm";
    factor = 1000.0;
  } else if (m_unitType == 2) {
    unitTxt = " deg";
    sseUnitTxt = " deg";
    factor = kRad2Deg;
  }
  _QZV_INFO("=====================================");
  _QZV_INFO(" Step Response Characteristics:");
  _QZV_INFO(" |-- rise time    : {:f} sec", metrics.riseTime);
  _QZV_INFO(" |-- settling time: {:f} sec", metrics.settlingTime);
  _QZV_INFO(" |-- settling min : {:f}{}", metrics.settlingMin * factor, unitTxt);
  _QZV_INFO(" |-- settling max : {:f}{}", metrics.settlingMax * factor, unitTxt);
  _QZV_INFO(" |-- overshoot    : {:f} %", metrics.overshoot);
  _QZV_INFO(" |-- undershoot   : {:f} %", metrics.undershoot);
  _QZV_INFO(" |-- peak         : {:f}{}", metrics.peak * factor, unitTxt);
  _QZV_INFO(" |-- peak time    : {:f} sec", metrics.peakTime);
  _QZV_INFO(" |-- steady state error    : {:f}{}", metrics.steadyStateError * factor, sseUnitTxt);
  _QZV_INFO("=====================================");
  return QZV_OK;
}

}  // namespace qzv
