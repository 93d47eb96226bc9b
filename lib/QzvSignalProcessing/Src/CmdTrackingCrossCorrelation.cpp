/*
 * Records pairs of commanded and actual values over a time window and rates how late and how
 * strongly the actual signal follows the command. After reset, update collects samples until the
 * window closes; runAnalysis then resamples both sequences to a uniform period, removes their
 * means and compares the command's autocorrelation with the cross-correlation.
 */
#include "CmdTrackingCrossCorrelation.h"

#include <cmath>
#include <numeric>

namespace qzv {

namespace {
// Without this an offset shared by both signals would dominate the products and pull the
// correlation peak towards zero lag.
void removeMean(std::vector<double>& v) {
  if (v.empty()) return;
  const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  for (double& e : v) e -= mean;
}
}  // namespace

CmdTrackingCrossCorrelation::CmdTrackingCrossCorrelation(double windowDuration, double resamplingPeriod)
    : m_windowDuration(windowDuration), m_resamplingPeriod(resamplingPeriod) {}

QzvSt CmdTrackingCrossCorrelation::reset() {
  m_cmds.clear();
  m_acts.clear();
  m_times.clear();
  m_startPending = true;
  m_analysed = false;
  m_windowComplete = false;
  return QZV_OK;
}

void CmdTrackingCrossCorrelation::reserve(std::size_t samples) {
  m_cmds.reserve(samples);
  m_acts.reserve(samples);
  m_times.reserve(samples);
}

QzvSt CmdTrackingCrossCorrelation::update(double command, double actual, double time) {
  if (m_startPending) {
    m_cmds.clear();
    m_acts.clear();
    m_times.clear();
    m_analysed = false;
    m_windowComplete = false;
    m_startPending = false;
    m_startTime = time;
    if (!(m_windowDuration > 0.0)) {
      m_windowComplete = true;
      return QZV_OK;
    }
  } else if (!(m_windowDuration > time - m_startTime)) {
    m_windowComplete = true;
    return QZV_OK;
  }
  m_cmds.push_back(command);
  m_acts.push_back(actual);
  m_times.push_back(time);
  return QZV_OK;
}

QzvSt CmdTrackingCrossCorrelation::runAnalysis() {
  m_cmdsResampled.clear();
  m_actsResampled.clear();
  // A recording too short to resample leaves the sequences empty; the
  // correlation below then reports it and the metrics stay zero.
  (void)m_interp.getLinear(m_times, m_cmds, m_resamplingPeriod, m_cmdsResampled);
  (void)m_interp.getLinear(m_times, m_acts, m_resamplingPeriod, m_actsResampled);
  removeMean(m_cmdsResampled);
  removeMean(m_actsResampled);

  int lagAuto = 0;
  int lagCross = 0;
  double maxAuto = 0.0;
  double maxCross = 0.0;
  if (m_corr.findLagAndMaxCorrelation(m_cmdsResampled, m_cmdsResampled, &lagAuto, &maxAuto) != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "auto correlation of the command signal failed");
  }
  if (m_corr.findLagAndMaxCorrelation(m_cmdsResampled, m_actsResampled, &lagCross, &maxCross) != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "cross correlation of the command and actual signals failed");
  }
  // Samples times period: a lag of 12 at 0.001 s gives 0.012 s, positive when the actual signal
  // trails the command.
  m_metrics.lag = lagCross * m_resamplingPeriod;
  // A constant command is zero after mean removal and leaves nothing to divide by, so the ratio is
  // set to 0.
  if (std::abs(maxAuto) > 1e-9) {
    m_metrics.amplitudeRatio = maxCross / maxAuto;
  } else {
    m_metrics.amplitudeRatio = 0.0;
    _QZV_WARNING(
        "max auto correlation of command signal is too small ({:1.12f}). max cross correlation between command and "
        "actual signals is {:1.12f}.",
        maxAuto, maxCross);
  }
  _QZV_INFO("=====================================");
  _QZV_INFO(" Command Signal Tracking Metrics:");
  _QZV_INFO(" |-- lag            : {:f} sec", m_metrics.lag);
  _QZV_INFO(" |-- amplitude ratio: {:f}    ", m_metrics.amplitudeRatio);
  _QZV_INFO("=====================================");
  m_analysed = true;
  return QZV_OK;
}

}  // namespace qzv
