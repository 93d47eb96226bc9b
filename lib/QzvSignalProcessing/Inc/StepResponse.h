#pragma once
// Step response recorded sample by sample (normalised to the step direction,
// time relative to the first sample) and its classic metrics.
#include <vector>

#include "QzvStatus.h"

namespace qzv {

struct StepResponseMetrics {
  double riseTime = 0.0;      // s
  double settlingTime = 0.0;  // s
  double settlingMax = 0.0;
  double settlingMin = 0.0;
  double overshoot = 0.0;   // %
  double undershoot = 0.0;  // %
  double peak = 0.0;
  double peakTime = 0.0;  // s
  double steadyStateError = 0.0;
};

class StepResponse {
public:
  virtual ~StepResponse() = default;

  QzvSt reset();
  // Fixes the step while waiting for it; writes the absolute step command.
  QzvSt setStepCmd(double step, double base, double* stepCmd);
  QzvSt update(double value, double time);
  QzvSt runAnalysis();

  QzvSt calcPeak(const std::vector<double>& data, const std::vector<double>& times, double* peak,
                 double* peakTime) const;
  QzvSt calcOvershootAndUndershoot(const std::vector<double>& data, double stepSize, double* overshoot,
                                   double* undershoot) const;
  QzvSt calcRiseSettlingAndSteadyStateErr(const std::vector<double>& data, const std::vector<double>& times,
                                          double stepSize, double* riseTime, double* settlingTime,
                                          double* settlingMax, double* settlingMin,
                                          double* steadyStateError) const;
  QzvSt printMetrics(const StepResponseMetrics& metrics) const;

  // Read and set directly by the owner.
  StepResponseMetrics m_metrics;
  std::vector<double> m_data;
  std::vector<double> m_timeStamps;
  double m_stepSize = 0.0;
  double m_initValue = 0.0;
  double m_initTime = 0.0;
  double m_stepCmd = 0.0;
  double m_stepSign = 1.0;
  bool m_waitForStep = false;
  bool m_metricsUpdated = false;
  double m_recordWindow = 5.0;  // s
  int m_unitType = 0;           // 1: m shown in mm, 2: rad shown in deg, other: unscaled
  bool m_windowClosed = false;
};

}  // namespace qzv
