/*
 * Cuts the response to a square wave command into its edges and analyses each as a step response.
 * setParams works out how many edges to expect and sets up a slot for each; updateData finds the
 * edges from the sample time and feeds the samples to the current slot; runAnalysis evaluates the
 * slots and writes one CSV row per edge. reserveRecording has to follow setParams, which replaces
 * the slots it reserves room in.
 */
#include "SquareWaveResponse.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <iomanip>

#include "AnalysisCsvFile.h"

namespace qzv {

namespace {
const std::string k_ananlysisFilePrefix = "static-force-control-stepresponse-test-dir";
}  // namespace

QzvSt SquareWaveResponse::checkParams(double frequency, double dutyCycle, double duration, std::int32_t* edges) {
  if (frequency < 0.0) {
    return _QZV_ERROR(QZV_FAULT, "frequency should be greater than 0.0");
  }
  if (!(dutyCycle >= 0.0 && dutyCycle <= 1.0)) {
    return _QZV_ERROR(QZV_FAULT, "duty cycle should be within [0.0, 1.0], got {}", dutyCycle);
  }
  // A period has two edges, and one is taken off in all: 0.5 Hz over 10 s gives 9. Frequency 0
  // gives -1 and is refused below, where the negated comparison refuses NaN as well.
  const double n = std::floor(2.0 * frequency * duration - 1.0);
  if (!(n >= 0.0) || n > 1e6) {
    return _QZV_ERROR(QZV_FAULT,
                      "a square wave of {} Hz over {} s has no whole edge to analyse (or too many): {} edges",
                      frequency, duration, n);
  }
  if (edges != nullptr) *edges = static_cast<std::int32_t>(n);
  return QZV_OK;
}

QzvSt SquareWaveResponse::setParams(double amplitude, double frequency, double dutyCycle, double offset,
                                    double duration) {
  std::int32_t edges = 0;
  const QzvSt st = checkParams(frequency, dutyCycle, duration, &edges);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_amplitude = amplitude;
  m_freq = frequency;
  m_dutyCycle = dutyCycle;
  m_offset = offset;
  m_duration = duration;
  m_edgeInProgress = false;
  m_curLevel = 0.0;
  m_prevLevel = 0.0;
  m_numEdges = edges;
  // Over the edges kept, assigning keeps their room.
  m_edgeAnalyses.assign(static_cast<std::size_t>(m_numEdges), StepResponse());
  m_recordedEdges = 0;
  return QZV_OK;
}

// Longest window an edge can get, 95 % of the longer level. At 0.5 Hz and duty cycle 0.3 that is
// 0.95 * 0.7 / 0.5 = 1.33 s.
double SquareWaveResponse::maxEdgeWindow(double frequency, double dutyCycle) {
  if (!(frequency > 0.0)) return 0.0;
  return 0.95 * std::max(dutyCycle, 1.0 - dutyCycle) / frequency;
}

double SquareWaveResponse::getMaxEdgeWindow() const { return maxEdgeWindow(m_freq, m_dutyCycle); }

QzvSt SquareWaveResponse::checkRecording(std::int32_t edges, std::size_t samplesPerEdge) {
  // Multiplied as doubles, so a huge request cannot wrap around and pass the limit.
  const double total = static_cast<double>(samplesPerEdge) * static_cast<double>(edges);
  if (total > static_cast<double>(kMaxRecordedSamples)) {
    return _QZV_ERROR(QZV_FAULT,
                      "a square wave recording of {:d} edges with {:d} samples each needs more than the {:d} "
                      "samples allowed",
                      edges, samplesPerEdge, kMaxRecordedSamples);
  }
  return QZV_OK;
}

QzvSt SquareWaveResponse::reserveRecording(std::size_t samplesPerEdge) {
  const QzvSt st = checkRecording(m_numEdges, samplesPerEdge);
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (StepResponse& edge : m_edgeAnalyses) {
    edge.m_data.reserve(samplesPerEdge);
    edge.m_timeStamps.reserve(samplesPerEdge);
  }
  return QZV_OK;
}

// The commanded level follows from t alone, so samples must come in rising time counted from the
// start of the wave. At 0.5 Hz and duty cycle 0.5 the level is high for 1 s, and the edge leading
// to it gets a window of 0.95 s.
QzvSt SquareWaveResponse::updateData(double value, double t) {
  if (t < 0.0) {
    return _QZV_ERROR(QZV_FAULT, "time should be greater than 0.0");
  }
  const double period = 1.0 / m_freq;
  const double phaseTime = std::fmod(t, period);
  const double highTime = m_dutyCycle * period;
  double level = 0.0;
  double window = 0.0;
  if (phaseTime < highTime) {
    level = m_offset + m_amplitude;
    window = 0.95 * highTime;
  } else {
    level = m_offset - m_amplitude;
    window = 0.95 * period * (1.0 - m_dutyCycle);
  }
  m_curLevel = level;
  if (t < highTime) {
    m_prevLevel = level;  // the start of the wave is no edge
  }
  if (level != m_prevLevel) {
    // With all slots used, recording stops and m_prevLevel stays as it is, so later samples go to
    // no slot.
    if (m_recordedEdges >= m_numEdges) {
      m_edgeInProgress = false;
      return QZV_OK;
    }
    StepResponse& edge = m_edgeAnalyses[static_cast<std::size_t>(m_recordedEdges)];
    edge.m_unitType = 3;
    QzvSt st = edge.reset();
    if (st != QZV_OK) return _QZV_ERROR(st);
    edge.m_recordWindow = window;
    m_edgeInProgress = true;
    double stepCmd = 0.0;
    st = edge.setStepCmd(level - m_prevLevel, m_prevLevel, &stepCmd);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = edge.update(value, t);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // The counter and m_prevLevel move on only after the edge has been taken in, so after an error
    // the next sample at this level opens the same slot again.
    ++m_recordedEdges;
    m_prevLevel = level;
    return QZV_OK;
  }
  if (m_edgeInProgress && m_recordedEdges > 0) {
    const QzvSt st = m_edgeAnalyses[static_cast<std::size_t>(m_recordedEdges - 1)].update(value, t);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  m_prevLevel = level;
  return QZV_OK;
}

// Goes through all m_numEdges slots, not just those filled, and the first failure ends it before
// the file is written.
QzvSt SquareWaveResponse::runAnalysis() {
  for (std::int32_t i = 0; i < m_numEdges; ++i) {
    const QzvSt st = m_edgeAnalyses[static_cast<std::size_t>(i)].runAnalysis();
    if (st != QZV_OK) {
      return _QZV_ERROR(st, "analysis of edge {:d} failed", i);
    }
  }
  const QzvSt st = writeToCsvFile();
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt SquareWaveResponse::writeToCsvFile() {
  return detail::writeAnalysisCsv(
      k_ananlysisFilePrefix, m_channelIndex,
      [this](std::ostream& file) {
        file << "riseTime,settlingTime,settligMin,settlingMax,overshoot,undershoot,peak,peakTime,steadyStateError\n";
        for (std::int32_t i = 0; i < m_numEdges; ++i) {
          const StepResponseMetrics& m = m_edgeAnalyses[static_cast<std::size_t>(i)].m_metrics;
          file << std::defaultfloat << std::setprecision(6);
          file << m.riseTime << "," << m.settlingTime << "," << m.settlingMin << "," << m.settlingMax << ",";
          // std::fixed stays in force on the stream, so the next statement switches back to the
          // default notation.
          file << std::fixed << std::setprecision(6) << m.overshoot << "%," << m.undershoot << "%,";
          file << std::defaultfloat << std::setprecision(6) << m.peak << "," << m.peakTime << ","
               << m.steadyStateError << ",\n";
        }
      },
      &m_csvFileName);
}

}  // namespace qzv
