/*
 * Generates the excitation commands of the tests as functions of time: sine, chirp, multi-sine,
 * stair and trapezoid. For each signal setParams derives the constants that getSignal then
 * evaluates, so it has to run first with the wanted values. The sine also rates tracking: update
 * collects absolute errors and feeds the cross-correlation tracker, and runAnalysis condenses both
 * into metrics and writes them to a CSV file. The sine integrals keep running sums between calls,
 * whereas the getSignal methods depend only on the parameters and the time passed in.
 */
#include "ExcitationSignal.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <limits>
#include <numeric>

#include "AnalysisCsvFile.h"

namespace qzv {

namespace {
const std::string k_ananlysisFilePrefix = "static-force-control-sinetrack-test-dir";
constexpr double k2Pi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

// ---------------------------------------------------------------------------
// Sine

SineSignal::SineSignal() : m_tracking(10.0, 0.001) {}

QzvSt SineSignal::setParams(double amplitude, double frequency, double offset, double duration) {
  const QzvSt st = setParams(amplitude, frequency, 0.0, offset, duration);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Starts a new run: both running integrals go back to zero and the tracker is replaced. Errors
// already in m_absTrackingErr stay.
QzvSt SineSignal::setParams(double amplitude, double frequency, double phase, double offset, double duration) {
  if (frequency < 0.0) {
    return _QZV_ERROR(QZV_FAULT, "frequency should be greater than 0.0");
  }
  m_amplitude = amplitude;
  m_freq = frequency;
  m_phase = phase;
  m_offset = offset;
  m_duration = duration;
  m_integral = 0.0;
  m_secondIntegral = 0.0;
  m_halfPeriod = 0.5 / frequency;
  // The window leaves out the first half period, which update skips too. At 2 Hz and 10 s the half
  // period is 0.25 s and the window 9.75 s.
  m_tracking = CmdTrackingCrossCorrelation(duration - m_halfPeriod, 0.001);
  const QzvSt st = m_tracking.reset();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

double SineSignal::getSignal(double t) const {
  if (t < 0.0) {
    _QZV_ERROR(QZV_FAULT, "time should be greater than 0.0");
    return 0.0;
  }
  return m_amplitude * std::sin(k2Pi * m_freq * t + m_phase) + m_offset;
}

double SineSignal::getSignalDerivative(double t) const {
  if (t < 0.0) {
    _QZV_ERROR(QZV_FAULT, "time should be greater than 0.0");
    return 0.0;
  }
  return k2Pi * m_freq * m_amplitude * std::cos(k2Pi * m_freq * t + m_phase);
}

double SineSignal::getSignalSecondDerivative(double t) const {
  if (t < 0.0) {
    _QZV_ERROR(QZV_FAULT, "time should be greater than 0.0");
    return 0.0;
  }
  const double w = k2Pi * m_freq;
  return -m_amplitude * w * w * std::sin(w * t + m_phase);
}

// Rectangle rule with a fixed step of 1 ms: each call adds one step whatever t is, so it must be
// called exactly once per 1 ms cycle. With amplitude 0 and offset 2, 1000 calls give about 2.0.
double SineSignal::getSignalIntegral(double t) {
  if (t < 0.0) {
    _QZV_ERROR(QZV_FAULT, "time should be greater than 0.0");
    return 0.0;
  }
  m_integral += (m_amplitude * std::sin(k2Pi * m_freq * t + m_phase) + m_offset) * 0.001;
  return m_integral;
}

// Integrates the stored m_integral, and t is only checked for its sign. Call getSignalIntegral
// first in the same cycle, otherwise this step uses the previous cycle's value.
double SineSignal::getSignalSecondIntegral(double t) {
  if (t < 0.0) {
    _QZV_ERROR(QZV_FAULT, "time should be greater than 0.0");
    return 0.0;
  }
  m_secondIntegral += m_integral * 0.001;
  return m_secondIntegral;
}

// Turns a duration into a sample count: 10 s at 0.25 s per sample gives 40 + 2 = 42. A negative
// duration counts as 0. The negated comparisons also refuse NaN, which must not reach the integer
// cast.
QzvSt SineSignal::checkRecording(double duration, double samplePeriod, std::size_t* samples) {
  if (!(samplePeriod > 0.0)) {
    return _QZV_ERROR(QZV_FAULT, "the sample period should be greater than 0.0, got {}", samplePeriod);
  }
  // Two spare samples for the ends of the range.
  const double n = std::ceil(std::max(duration, 0.0) / samplePeriod) + 2.0;
  if (!(n <= static_cast<double>(kMaxRecordedSamples))) {
    return _QZV_ERROR(QZV_FAULT,
                      "a sine recording of {} s at {} s per sample needs {} samples, more than the {:d} allowed",
                      duration, samplePeriod, n, kMaxRecordedSamples);
  }
  if (samples != nullptr) *samples = static_cast<std::size_t>(n);
  return QZV_OK;
}

// Must follow setParams, because the count comes from m_duration and setParams replaces the
// tracker whose room is reserved here.
QzvSt SineSignal::reserveRecording(double samplePeriod) {
  std::size_t n = 0;
  const QzvSt st = checkRecording(m_duration, samplePeriod, &n);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_absTrackingErr.reserve(m_absTrackingErr.size() + n);  // earlier errors stay
  m_tracking.reserve(n);
  return QZV_OK;
}

QzvSt SineSignal::update(double command, double actual, double t) {
  // Samples at or before the first half period, and from m_duration on, enter neither the error
  // list nor the correlation. The tracker's clock starts with the first sample accepted here, so
  // its window covers the rest of the run.
  if (m_halfPeriod < t && t < m_duration) {
    m_absTrackingErr.push_back(std::abs(command - actual));
    const QzvSt st = m_tracking.update(command, actual, t);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt SineSignal::runAnalysis() {
  const double n = static_cast<double>(m_absTrackingErr.size());
  // Without recorded errors this is 0 / 0 and reads NaN, like the maximum below.
  m_avgTrackingErr = std::accumulate(m_absTrackingErr.begin(), m_absTrackingErr.end(), 0.0) / n;
  m_maxTrackingErr =
      m_absTrackingErr.empty() ? kNaN : *std::max_element(m_absTrackingErr.begin(), m_absTrackingErr.end());
  _QZV_INFO("=====================================");
  _QZV_INFO(" Command Signal Tracking Metrics:");
  _QZV_INFO(" |-- avg Error: {:f} N or Nm", m_avgTrackingErr);
  _QZV_INFO(" |-- Max Error: {:f} N or Nm", m_maxTrackingErr);
  _QZV_INFO("=====================================");
  QzvSt st = m_tracking.runAnalysis();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = writeToCsvFile();
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt SineSignal::writeToCsvFile() {
  return detail::writeAnalysisCsv(
      k_ananlysisFilePrefix, m_channelIndex,
      [this](std::ostream& file) {
        file << "avgTrackingErr,maxTrackingErr,lag,amplitudeRatio\n";
        file << m_avgTrackingErr << "," << m_maxTrackingErr << "," << m_tracking.getMetrics().lag << ","
             << m_tracking.getMetrics().amplitudeRatio << ",\n";
      },
      &m_csvFileName);
}

// ---------------------------------------------------------------------------
// Chirp

// Fixed defaults that setParams accepts: a constructor has no status to pass on.
ChirpSignal::ChirpSignal() { (void)setParams(0.0, 50.0, 50.0, 1.0, 0.0, "LOGARITHMIC"); }

QzvSt ChirpSignal::setParams(double f0, double f1, double duration, double amplitude, double offset,
                             std::string method) {
  if (f0 < 0.0 || f1 < 0.0) {
    return _QZV_ERROR(QZV_FAULT, "frequency should be greater than 0.0");
  }
  if (duration < 0.0) {
    return _QZV_ERROR(QZV_FAULT, "time duration should be greater than 0.0");
  }
  const std::int32_t slot = _FindNameSlot(ChirpMethodName, method);
  if (slot == static_cast<std::int32_t>(ChirpMethod::LOGARITHMIC)) {
    // A logarithmic sweep between equal frequencies has no defined phase (ln 1 = 0).
    const double start = f0 < 1e-9 ? 1e-6 : f0;
    if (!(std::abs(std::log(f1 / start)) > 0.0)) {
      return _QZV_ERROR(QZV_FAULT, "start and end frequencies of a logarithmic chirp should differ: {} Hz and {} Hz",
                        start, f1);
    }
  }
  // From here on the members change; the refusals above leave the previous chirp untouched.
  m_f0 = f0;
  m_f1 = f1;
  m_duration = duration;
  m_amplitude = amplitude;
  m_offset = offset;
  switch (slot) {
    case static_cast<std::int32_t>(ChirpMethod::LINEAR):
      m_method = slot;
      // getSignal uses the phase 2 pi (f0 t + k t^2), whose frequency is f0 + 2 k t; the factor
      // 0.5 makes it reach f1 at the end. From 1 to 11 Hz in 10 s, k is 0.5 and the final
      // frequency 1 + 2 * 0.5 * 10 = 11 Hz.
      m_k = (m_f1 - m_f0) / m_duration * 0.5;
      break;
    case static_cast<std::int32_t>(ChirpMethod::QUADRATIC):
      m_method = slot;
      // The phase 2 pi (f0 t + k t^3) has the frequency f0 + 3 k t^2, hence the division by 3.
      // From 1 to 28 Hz in 3 s, k is 1 and the end is 1 + 3 * 9 = 28 Hz.
      m_k = (m_f1 - m_f0) / m_duration / m_duration / 3.0;
      break;
    case static_cast<std::int32_t>(ChirpMethod::LOGARITHMIC):
      m_method = slot;
      // A sweep by ratio cannot start at zero. The limit and the substitute must match those of
      // the check above, or the checked ratio would not be the one used.
      if (m_f0 < 1e-9) m_f0 = 1e-6;
      m_k = m_f1 / m_f0;
      break;
    default:
      return _QZV_ERROR(QZV_FAULT, "invalid chirp method");
  }
  return QZV_OK;
}

double ChirpSignal::getSignal(double t) const {
  // Past the end the output is 0, not the offset; t equal to m_duration still belongs to the
  // sweep.
  if (t > m_duration) {
    return 0.0;
  }
  double phase = 0.0;
  switch (m_method) {
    case static_cast<std::int32_t>(ChirpMethod::LINEAR):
      phase = k2Pi * t * (m_f0 + m_k * t);
      break;
    case static_cast<std::int32_t>(ChirpMethod::QUADRATIC):
      phase = k2Pi * t * (m_f0 + m_k * t * t);
      break;
    case static_cast<std::int32_t>(ChirpMethod::LOGARITHMIC):
      // Integral of the frequency f0 * k^(t / duration), which grows by equal factors in equal
      // times: from 1 to 100 Hz in 10 s it passes 10 Hz at 5 s. The phase is 0 at t = 0, so the
      // signal starts at the offset.
      phase = m_f0 * (std::pow(m_k, t / m_duration) - 1.0) * (k2Pi * m_duration / std::log(m_k));
      break;
    default:
      _QZV_ERROR(QZV_FAULT, "invalid chirp method");
      return 0.0;
  }
  return m_amplitude * std::sin(phase) + m_offset;
}

// ---------------------------------------------------------------------------
// Multi-sine

QzvSt MultiSineSignal::setParams(double fmin, double fmax, double duration, unsigned int num, std::string method) {
  if (fmin < 0.0 || fmax < 0.0) {
    return _QZV_ERROR(QZV_FAULT, "frequency should be greater than 0.0");
  }
  if (!(duration > 0.0)) {
    return _QZV_ERROR(QZV_FAULT, "time duration should be greater than 0.0");
  }
  if (num == 0) {
    return _QZV_ERROR(QZV_FAULT, "number of sine should be greater than 0.0");
  }
  if (num == 1) {
    // The components are spread evenly from fmin to fmax: that takes two at least.
    return _QZV_ERROR(QZV_FAULT, "number of sine should be greater than 1");
  }
  m_fmin = fmin;
  m_fmax = fmax;
  m_num = num;
  m_duration = duration;
  // Keeps the sum of num unit sines within plus or minus the amplitude, whatever their phases.
  m_scale = 1.0 / static_cast<double>(num);
  if (_FindNameSlot(MultiSineMethodName, method) != static_cast<std::int32_t>(MultiSineMethod::SCHROEDER)) {
    return _QZV_ERROR(QZV_FAULT, "invalid multi sine method");
  }
  m_method = static_cast<std::int32_t>(MultiSineMethod::SCHROEDER);
  m_phases.assign(num, 0.0);
  m_freqs.assign(num, 0.0);
  // Each phase builds on the one before, so the order matters. For num = 4 the phases are 0, -0.5
  // pi, -2 pi and -5 pi.
  for (std::uint32_t i = 1; i < num; ++i) {
    const std::uint32_t prod = i * (i + 1);
    m_phases[i] = m_phases[i - 1] - kPi * static_cast<double>(prod) / static_cast<double>(num);
  }
  for (std::uint32_t i = 0; i < num; ++i) {
    // Both ends are included: 1 to 10 Hz with 4 components gives 1, 4, 7 and 10 Hz.
    m_freqs[i] = m_fmin + (m_fmax - m_fmin) / static_cast<double>(num - 1) * static_cast<double>(i);
  }
  return QZV_OK;
}

double MultiSineSignal::getSignal(double t, double amplitude) const {
  if (t > m_duration) {
    return 0.0;
  }
  double sum = 0.0;
  const std::size_t n = std::min(m_freqs.size(), m_phases.size());
  for (std::size_t i = 0; i < n; ++i) {
    sum += std::sin(k2Pi * m_freqs[i] * t + m_phases[i]);
  }
  return amplitude * m_scale * sum;
}

// Evaluates the same frequencies with the caller's phases instead of m_phases. Unlike getSignal it
// does not cut off at m_duration. A wrong number of phases yields an empty vector.
std::vector<double> MultiSineSignal::getSignalVec(Eigen::VectorXd times, Eigen::VectorXd phases,
                                                  double amplitude) const {
  std::vector<double> out;
  if (static_cast<std::size_t>(phases.size()) != m_freqs.size()) {
    _QZV_ERROR(QZV_FAULT, "multi sine has {:d} components but {:d} phases were given", m_freqs.size(),
               phases.size());
    return out;
  }
  out.resize(static_cast<std::size_t>(times.size()));
  for (Eigen::Index j = 0; j < times.size(); ++j) {
    double sum = 0.0;
    for (std::size_t i = 0; i < m_freqs.size(); ++i) {
      sum += std::sin(k2Pi * m_freqs[i] * times(j) + phases(static_cast<Eigen::Index>(i)));
    }
    out[static_cast<std::size_t>(j)] = amplitude * m_scale * sum;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Stair

QzvSt StairSignal::setParams(double start, double steps, double height, double width) {
  if (!(width > 0.0)) {
    return _QZV_ERROR(QZV_FAULT, "stair width should be greater than 0.0");
  }
  // The stair number is divided by the step count: at least one step.
  if (!(steps >= 1.0) || steps > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return _QZV_ERROR(QZV_FAULT, "number of stair steps should be at least 1, got {}", steps);
  }
  m_start = start;
  m_height = height;
  m_width = width;
  // A fraction is dropped (3.7 becomes 3), and m_top follows the whole number so that both flights
  // meet. The range check above keeps this cast defined.
  m_steps = static_cast<std::int32_t>(steps);
  m_top = m_start + m_steps * m_height;
  return QZV_OK;
}

double StairSignal::getSignal(double t) const {
  if (!(t >= 0.0)) {
    _QZV_ERROR(QZV_FAULT, "time should be greater than 0.0");
    return 0.0;
  }
  if (m_steps < 1 || !(m_width > 0.0)) {
    _QZV_ERROR(QZV_FAULT, "stair signal is not set up");
    return 0.0;
  }
  // With start 0, height 2, 3 steps and width 1 the levels are 0, 2, 4, 6, 4, 2 and then again
  // from 0. At t = 4.5 the stair is 4, halfCycle 1 and r 1, giving 6 - 2 = 4. Even half cycles
  // climb from m_start, odd ones descend from m_top.
  const double stair = std::floor(t / m_width);
  const double n = static_cast<double>(m_steps);
  const double halfCycle = std::floor(stair / n);
  const double r = stair - n * halfCycle;
  if (std::fmod(halfCycle, 2.0) == 0.0) {
    return m_start + r * m_height;
  }
  return m_top - r * m_height;
}

// ---------------------------------------------------------------------------
// Trapezoid

QzvSt TrapezoidSignal::setParams(double amplitude, double slope, double period, bool invertOddCycles,
                                 bool halfFirstPeriod) {
  m_amplitude = amplitude;
  m_slope = slope;
  m_period = period;
  // Amplitude 2, slope 4 and period 3 give ramps of 0.5 and a flat part of 2. The shape needs a
  // slope with the sign of the amplitude and a period of at least two ramp times, or four when the
  // first period is halved.
  m_rampTime = amplitude / slope;
  m_flatTime = period - 2.0 * m_rampTime;
  m_invertOddCycles = invertOddCycles;
  m_halfFirstPeriod = halfFirstPeriod;
  return QZV_OK;
}

double TrapezoidSignal::getSignal(double t) const {
  if (!(t >= 0.0)) {
    _QZV_ERROR(QZV_FAULT, "time should be greater than 0.0");
    return 0.0;
  }
  const double p = m_period;
  const double r = m_rampTime;
  double d = std::fmod(t, p);
  double cycle = std::floor(t / p);
  double flat = m_flatTime;
  // The first trapezoid is squeezed into half a period and later ones are shifted by that half.
  // With period 4, t = 3 gives d = 1 and cycle 1, t = 7 gives cycle 2. Where cycles meet, d is 0
  // and so is the output, so the sign chosen there does not matter.
  if (m_halfFirstPeriod) {
    if (t < 0.5 * p) {
      flat = 0.5 * p - 2.0 * r;
      d = t;
      cycle = 0.0;
    } else {
      d = std::fmod(t - 0.5 * p, p);
      cycle = std::ceil((t - 0.5 * p) / p);
    }
  }
  double y = d < r ? m_slope * d : m_amplitude;
  // Falling ramp: with amplitude 2, ramp 0.5, flat 2 and slope 4, d = 2.75 lies 0.25 past the flat
  // part and gives 2 - 4 * 0.25 = 1.
  if (d > r + flat) {
    y = m_amplitude - m_slope * (d - r - flat);
  }
  if (m_invertOddCycles && std::fmod(cycle, 2.0) == 1.0) {
    return -y;
  }
  return y;
}

}  // namespace qzv
