#pragma once
// Records a command signal and the actual signal that follows it during a
// test window and rates the tracking: lag (s) and amplitude ratio.
#include <cstddef>
#include <vector>

#include "CrossCorrelation.h"
#include "Interpolation.h"
#include "QzvStatus.h"

namespace qzv {

struct TrackingCrossCorrelationMetrics {
  double lag = 0.0;             // s; positive when the actual signal lags behind the command
  double amplitudeRatio = 0.0;  // actual over command
};

class CmdTrackingCrossCorrelation {
public:
  CmdTrackingCrossCorrelation(double windowDuration, double resamplingPeriod);
  virtual ~CmdTrackingCrossCorrelation() = default;

  // Empties the recording; the next update starts a new one.
  QzvSt reset();
  // Makes room for this many recorded samples so that update allocates nothing
  // until the recording grows past it (reset keeps the room).
  void reserve(std::size_t samples);
  // Records one sample pair while the window is open.
  QzvSt update(double command, double actual, double time);
  // Computes lag and amplitude ratio from the recording and logs them.
  QzvSt runAnalysis();

  const TrackingCrossCorrelationMetrics& getMetrics() const { return m_metrics; }
  bool isAnalysed() const { return m_analysed; }
  bool isWindowComplete() const { return m_windowComplete; }
  bool isStartPending() const { return m_startPending; }
  const std::vector<double>& getCommands() const { return m_cmds; }
  const std::vector<double>& getActuals() const { return m_acts; }
  const std::vector<double>& getTimes() const { return m_times; }
  double getWindowDuration() const { return m_windowDuration; }
  double getResamplingPeriod() const { return m_resamplingPeriod; }

private:
  Interpolation<double> m_interp;
  CrossCorrelation<double> m_corr;
  std::vector<double> m_cmds;
  std::vector<double> m_acts;
  std::vector<double> m_cmdsResampled;
  std::vector<double> m_actsResampled;
  std::vector<double> m_times;
  double m_startTime = 0.0;
  TrackingCrossCorrelationMetrics m_metrics;
  bool m_startPending = false;
  bool m_analysed = false;
  bool m_windowComplete = false;
  double m_windowDuration = 0.0;
  double m_resamplingPeriod = 0.0;
};

}  // namespace qzv
