#pragma once
// Square-wave command whose every edge is rated as a step response; the
// metrics of all edges are written to a CSV file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QzvStatus.h"
#include "StepResponse.h"

namespace qzv {

class SquareWaveResponse {
public:
  virtual ~SquareWaveResponse() = default;

  // dutyCycle: share of each period at the high level, within [0, 1].
  // Every edge starts anew (the room reserved for the records stays).
  QzvSt setParams(double amplitude, double frequency, double dutyCycle, double offset, double duration);
  // Longest recording reserveRecording accepts over all edges: ten minutes of
  // 1 ms samples (about 10 MB).
  static constexpr std::size_t kMaxRecordedSamples = 600000;
  // What setParams refuses, without changing anything: the edges to analyse.
  static QzvSt checkParams(double frequency, double dutyCycle, double duration, std::int32_t* edges);
  // What reserveRecording refuses for that many edges.
  static QzvSt checkRecording(std::int32_t edges, std::size_t samplesPerEdge);
  // Longest record window of one edge (s) of a wave: 95 % of the longer level.
  static double maxEdgeWindow(double frequency, double dutyCycle);
  // Longest record window of one edge (s): 95 % of the longer level.
  double getMaxEdgeWindow() const;
  // Reserves samplesPerEdge samples for every edge of the last setParams, so
  // that updateData allocates nothing on the cycle. Refuses more than
  // kMaxRecordedSamples over all edges.
  QzvSt reserveRecording(std::size_t samplesPerEdge);
  // Feeds one measured sample and computes the command level for time t.
  QzvSt updateData(double value, double t);
  // The command level to apply now.
  double getSignal() const { return m_curLevel; }
  QzvSt runAnalysis();
  QzvSt writeToCsvFile();

  const std::vector<StepResponse>& getEdgeAnalyses() const { return m_edgeAnalyses; }
  std::int32_t getEdgeCount() const { return m_numEdges; }
  std::int32_t getRecordedEdges() const { return m_recordedEdges; }
  bool isEdgeInProgress() const { return m_edgeInProgress; }
  // Name of the analysis file of the last successful writeToCsvFile.
  const std::string& getCsvFileName() const { return m_csvFileName; }

  std::int32_t m_channelIndex = 0;  // set by the owner; part of the file name

private:
  std::vector<StepResponse> m_edgeAnalyses;
  bool m_edgeInProgress = false;
  double m_freq = 0.0;
  double m_amplitude = 0.0;
  double m_dutyCycle = 0.0;
  double m_offset = 0.0;
  double m_curLevel = 0.0;
  double m_prevLevel = 0.0;
  double m_duration = 0.0;
  std::int32_t m_numEdges = 0;
  std::int32_t m_recordedEdges = 0;
  std::string m_csvFileName;
};

}  // namespace qzv
