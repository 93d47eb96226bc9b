#pragma once
// Time signals injected into the arm by tests, identification runs and force
// waveforms: sine (with tracking analysis), chirp, multi-sine, stair and
// trapezoid. Times in s, frequencies in Hz, phases in rad.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CmdTrackingCrossCorrelation.h"
#include "QzvStatus.h"
#include "SignalProcessingTypes.h"

namespace qzv {

class SineSignal {
public:
  SineSignal();

  QzvSt setParams(double amplitude, double frequency, double offset, double duration);
  // Restarts the integrals and the tracking analysis; earlier tracking errors stay.
  QzvSt setParams(double amplitude, double frequency, double phase, double offset, double duration);

  double getSignal(double t) const;
  double getSignalDerivative(double t) const;
  double getSignalSecondDerivative(double t) const;
  // Running integrals, one call per 1 ms cycle (first integral before the second).
  double getSignalIntegral(double t);
  double getSignalSecondIntegral(double t);

  // Longest recording reserveRecording accepts: ten minutes of 1 ms samples
  // (about 19 MB for the error list and the tracking record together).
  static constexpr std::size_t kMaxRecordedSamples = 600000;
  // Reserves the recording of one update every samplePeriod seconds over the
  // duration of the last setParams, so that update allocates nothing on the
  // cycle. Refuses a non-positive period or more than kMaxRecordedSamples.
  QzvSt reserveRecording(double samplePeriod);
  // What reserveRecording refuses for a duration: the samples it reserves.
  static QzvSt checkRecording(double duration, double samplePeriod, std::size_t* samples);
  // Forgets the tracking errors recorded so far (their room stays).
  void clearTrackingErrors() { m_absTrackingErr.clear(); }
  // Records the tracking error between half a period and the duration.
  QzvSt update(double command, double actual, double t);
  // Tracking errors, lag and amplitude ratio; logged and written to the CSV file.
  QzvSt runAnalysis();
  QzvSt writeToCsvFile();

  const CmdTrackingCrossCorrelation& getTracking() const { return m_tracking; }
  double getAvgTrackingError() const { return m_avgTrackingErr; }
  double getMaxTrackingError() const { return m_maxTrackingErr; }
  const std::vector<double>& getAbsTrackingErrors() const { return m_absTrackingErr; }
  double getHalfPeriod() const { return m_halfPeriod; }
  // Name of the analysis file of the last successful writeToCsvFile.
  const std::string& getCsvFileName() const { return m_csvFileName; }

  std::int32_t m_channelIndex = 0;  // set by the owner; part of the file name

private:
  CmdTrackingCrossCorrelation m_tracking;
  double m_freq = 0.0;
  double m_amplitude = 0.0;
  double m_phase = 0.0;
  double m_offset = 0.0;
  double m_integral = 0.0;
  double m_secondIntegral = 0.0;
  double m_duration = 0.0;
  double m_halfPeriod = 0.0;
  double m_avgTrackingErr = 0.0;
  double m_maxTrackingErr = 0.0;
  std::vector<double> m_absTrackingErr;
  std::string m_csvFileName;
};

class ChirpSignal {
public:
  ChirpSignal();

  // method: "LINEAR", "QUADRATIC" or "LOGARITHMIC".
  QzvSt setParams(double f0, double f1, double duration, double amplitude, double offset, std::string method);
  // 0.0 after the duration.
  double getSignal(double t) const;

  double getStartFreq() const { return m_f0; }
  double getEndFreq() const { return m_f1; }
  double getSweepCoeff() const { return m_k; }
  std::int32_t getMethod() const { return m_method; }

private:
  double m_f0 = 0.0;
  double m_f1 = 0.0;
  double m_k = 0.0;
  double m_duration = 0.0;
  double m_amplitude = 0.0;
  double m_offset = 0.0;
  std::int32_t m_method = static_cast<std::int32_t>(ChirpMethod::UNKNOWN);
};

class MultiSineSignal {
public:
  // method: "SCHROEDER".
  QzvSt setParams(double fmin, double fmax, double duration, unsigned int num, std::string method);
  // Mean of the components scaled by amplitude; 0.0 after the duration.
  double getSignal(double t, double amplitude) const;
  // Values at the given times with the given phases (one per component).
  std::vector<double> getSignalVec(Eigen::VectorXd times, Eigen::VectorXd phases, double amplitude) const;

  const std::vector<double>& getFrequencies() const { return m_freqs; }
  const std::vector<double>& getPhases() const { return m_phases; }
  std::int32_t getMethod() const { return m_method; }

private:
  double m_fmin = 0.0;
  double m_fmax = 0.0;
  double m_duration = 0.0;
  std::uint32_t m_num = 0;
  double m_scale = 0.0;
  std::vector<double> m_freqs;
  std::vector<double> m_phases;
  std::int32_t m_method = static_cast<std::int32_t>(MultiSineMethod::UNKNOWN);
};

class StairSignal {
public:
  // steps is truncated toward zero; at least one step.
  QzvSt setParams(double start, double steps, double height, double width);
  double getSignal(double t) const;

private:
  double m_start = 0.0;
  double m_top = 0.0;
  std::int32_t m_steps = 0;
  double m_height = 0.0;
  double m_width = 0.0;
};

class TrapezoidSignal {
public:
  QzvSt setParams(double amplitude, double slope, double period, bool invertOddCycles, bool halfFirstPeriod);
  double getSignal(double t) const;

private:
  double m_amplitude = 0.0;
  double m_slope = 0.0;
  double m_period = 0.0;
  double m_rampTime = 0.0;
  double m_flatTime = 0.0;
  bool m_invertOddCycles = false;
  bool m_halfFirstPeriod = false;
};

}  // namespace qzv
