/*
 * Checks the analysis of a recorded step and of a square wave treated as a series of steps.
 * StepResponse is told its step first, then records samples shifted and signed so that a step in
 * either direction rises from zero, and runAnalysis derives the metrics from that record.
 * SquareWaveResponse produces the command level, gives each edge its own StepResponse, and writes
 * one CSV row per edge. Expected values come from closed-form first-order curves or from short
 * sample lists worked by hand.
 */
#include <cmath>
#include <regex>

#include <gtest/gtest.h>

#include "StartupLogCapture.h"
#include "ScopedCwd.h"
#include "SquareWaveResponse.h"
#include "StepResponse.h"

using namespace qzv;
using qzv::test::ScopedCwd;

namespace {
// First-order response to a unit step, sampled every 1 ms from t0.
void feedFirstOrder(StepResponse& s, double base, double step, double tau, double t0, int n) {
  for (int k = 0; k < n; ++k) {
    const double t = k * 0.001;
    ASSERT_EQ(s.update(base + step * (1.0 - std::exp(-t / tau)), t0 + t), QZV_OK);
  }
}
}  // namespace

TEST(StepResponse, FirstOrderMetrics) {
  StepResponse s;
  ASSERT_EQ(s.reset(), QZV_OK);
  double cmd = 0.0;
  // The arguments are the step and the starting level; the command handed back is their sum.
  ASSERT_EQ(s.setStepCmd(1.0, 0.0, &cmd), QZV_OK);
  EXPECT_EQ(cmd, 1.0);
  const double tau = 0.1;
  // The first time stamp is 12.0 s, while the times checked below count from zero: they are
  // relative to the first sample.
  feedFirstOrder(s, 0.0, 1.0, tau, 12.0, 2000);
  ASSERT_EQ(s.runAnalysis(), QZV_OK);
  EXPECT_TRUE(s.m_metricsUpdated);
  const StepResponseMetrics& m = s.m_metrics;
  // Crossing samples are the ones just below each level (no interpolation).
  const double t10 = std::floor(-tau * std::log(0.9) / 0.001) * 0.001;
  const double t90 = std::floor(-tau * std::log(0.1) / 0.001) * 0.001;
  // With tau = 0.1 the levels fall at 10.5 and 230.3 ms, so the samples are 10 and 230 and the
  // rise time is 0.220 s.
  EXPECT_NEAR(m.riseTime, t90 - t10, 1e-9);
  EXPECT_EQ(m.overshoot, 0.0);
  EXPECT_EQ(m.undershoot, 0.0);
  // The curve is still rising when the record ends, so the peak is the last sample, at 1.999 s.
  EXPECT_NEAR(m.peak, 1.0 - std::exp(-1.999 / tau), 1e-12);
  EXPECT_NEAR(m.peakTime, 1.999, 1e-9);
  // Settling: last sample whose error exceeds 10 % of the largest error (1.0).
  const double tSettle = std::floor(-tau * std::log(0.1) / 0.001) * 0.001 + 0.001;
  // The error is 0.1003 at 230 ms and 0.0993 at 231 ms, so the settling time is 0.231 s, the first
  // sample inside the band.
  EXPECT_NEAR(m.settlingTime, tSettle, 1e-9);
  EXPECT_NEAR(m.settlingMin, 1.0 - std::exp(-t90 / tau), 1e-12);
  EXPECT_TRUE(std::isfinite(m.steadyStateError));
}

TEST(StepResponse, NegativeStepIsNormalised) {
  StepResponse s;
  ASSERT_EQ(s.reset(), QZV_OK);
  double cmd = 0.0;
  ASSERT_EQ(s.setStepCmd(-0.5, 2.0, &cmd), QZV_OK);
  EXPECT_EQ(cmd, 1.5);
  EXPECT_EQ(s.m_stepSign, -1.0);
  EXPECT_EQ(s.m_stepSize, 0.5);
  ASSERT_EQ(s.update(2.0, 0.0), QZV_OK);
  ASSERT_EQ(s.update(1.8, 0.001), QZV_OK);
  // Stored as (1.8 - 2.0) * -1 = 0.2: offset by the starting level and multiplied by the sign.
  EXPECT_NEAR(s.m_data[1], 0.2, 1e-12);
  // After the first sample the step is fixed.
  ASSERT_EQ(s.setStepCmd(3.0, 0.0, &cmd), QZV_OK);
  // The late call still returns QZV_OK and hands back the command in force, so callers must use
  // the returned value and not assume their request was taken.
  EXPECT_EQ(cmd, 1.5);
}

TEST(StepResponse, EarlyCrossingGivesUndeterminedRiseTime) {
  StepResponse s;
  ASSERT_EQ(s.reset(), QZV_OK);
  double cmd = 0.0;
  ASSERT_EQ(s.setStepCmd(1.0, 0.0, &cmd), QZV_OK);
  // Both the 10 % and 90 % levels are passed within the first three samples. The settling time
  // does not depend on the rise time: the last error above 0.1 is at 0.01 s, so it is 0.02 s.
  const double samples[] = {0.0, 0.5, 0.95, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  for (std::size_t k = 0; k < std::size(samples); ++k) ASSERT_EQ(s.update(samples[k], k * 0.01), QZV_OK);
  ASSERT_EQ(s.runAnalysis(), QZV_OK);
  EXPECT_TRUE(std::isnan(s.m_metrics.riseTime));
  EXPECT_TRUE(std::isnan(s.m_metrics.settlingMax));
  EXPECT_TRUE(std::isnan(s.m_metrics.settlingMin));
  EXPECT_NEAR(s.m_metrics.settlingTime, 0.02, 1e-12);
}

TEST(StepResponse, OvershootUndershootAndZeroStep) {
  StepResponse s;
  double os = 0, us = 0;
  // Both are percentages of the step: 1.2 is 20 % above 1.0, and -0.1 is 10 % below the start.
  ASSERT_EQ(s.calcOvershootAndUndershoot({0.0, -0.1, 1.2, 1.0}, 1.0, &os, &us), QZV_OK);
  EXPECT_NEAR(os, 20.0, 1e-12);
  EXPECT_NEAR(us, 10.0, 1e-12);
  // A zero step has nothing to scale by, so a deviation on one side is infinite while the side
  // without one stays 0.
  ASSERT_EQ(s.calcOvershootAndUndershoot({0.0, 0.1}, 0.0, &os, &us), QZV_OK);
  EXPECT_TRUE(std::isinf(os));
  EXPECT_EQ(us, 0.0);
  ASSERT_EQ(s.calcOvershootAndUndershoot({0.0, -0.1}, 0.0, &os, &us), QZV_OK);
  EXPECT_TRUE(std::isinf(us));
  double peak = 0, pt = 0;
  // The peak value occurs twice; the time of the first occurrence is reported.
  ASSERT_EQ(s.calcPeak({1.0, 3.0, 2.0, 3.0}, {0.0, 0.1, 0.2, 0.3}, &peak, &pt), QZV_OK);
  EXPECT_EQ(peak, 3.0);
  EXPECT_EQ(pt, 0.1);
}

TEST(StepResponse, SettlingSearchFromTheEnd) {
  StepResponse s;
  double rise, settle, smax, smin, sse;
  std::vector<double> t;
  for (int i = 0; i < 20; ++i) t.push_back(0.001 * i);
  // A spike after the 90 % crossing: settled only after it.
  std::vector<double> d{0.0, 0.5, 0.95, 40.0};
  d.resize(20, 1.02);
  // The spike has an error of 39, which makes the band 3.9. The last sample outside it is number
  // 3, so settling is at number 4, and the remaining error is 1.02 - 1.
  ASSERT_EQ(s.calcRiseSettlingAndSteadyStateErr(d, t, 1.0, &rise, &settle, &smax, &smin, &sse), QZV_OK);
  EXPECT_NEAR(settle, t[4], 1e-12);
  EXPECT_NEAR(sse, 0.02, 1e-12);
  // The largest error lies before the crossing: no sample after it leaves the
  // band, so no settling time and the error of the last 10 % of the samples.
  std::vector<double> e{0.0, -20.0, 0.5, 0.95};
  e.resize(20, 1.0);
  e[18] = 1.1;
  e[19] = 1.3;
  // The largest error is 21 and the band 2.1, which no later sample leaves. The last 10 % of 20
  // samples are two, with errors 0.1 and 0.3 and a mean of 0.2.
  ASSERT_EQ(s.calcRiseSettlingAndSteadyStateErr(e, t, 1.0, &rise, &settle, &smax, &smin, &sse), QZV_OK);
  EXPECT_TRUE(std::isnan(settle));
  EXPECT_NEAR(sse, 0.2, 1e-12);
  // With fewer than 10 samples and no settling sample, no steady-state error.
  ASSERT_EQ(s.calcRiseSettlingAndSteadyStateErr({5.0}, {0.0}, 1.0, &rise, &settle, &smax, &smin, &sse), QZV_OK);
  EXPECT_TRUE(std::isnan(settle));
  EXPECT_TRUE(std::isnan(sse));
}

TEST(StepResponse, RecordingWindowAndRefusals) {
  StepResponse s;
  ASSERT_EQ(s.reset(), QZV_OK);
  ASSERT_EQ(s.update(0.0, 10.0), QZV_OK);
  ASSERT_EQ(s.update(0.1, 14.999), QZV_OK);
  // The window is 5 s from the first sample, end excluded. The sample at 15.0 closes it and is
  // dropped, but the call still returns QZV_OK.
  ASSERT_EQ(s.update(0.2, 15.0), QZV_OK);
  EXPECT_EQ(s.m_data.size(), 2u);
  EXPECT_TRUE(s.m_windowClosed);
  StepResponse empty;
  ASSERT_EQ(empty.reset(), QZV_OK);
  LogCapture log;
  EXPECT_EQ(empty.runAnalysis(), QZV_FAULT);
}

TEST(StepResponse, PrintsInUnitOfChoice) {
  struct Case { int unit; const char* line; };
  // Values are held in metres or radians and scaled for printing: 1.0 becomes 1000 mm for unit 1
  // and 57.29578 degrees for unit 2.
  const Case cases[] = {{1, " |-- peak         : 1000.000000 mm"},
                        {2, " |-- peak         : 57.295780 deg"},
                        {0, " |-- steady state error    : 0.000000 mm"}};
  for (const Case& c : cases) {
    StepResponse s;
    s.m_unitType = c.unit;
    StepResponseMetrics m;
    m.peak = 1.0;
    LogCapture log;
    ASSERT_EQ(s.printMetrics(m), QZV_OK);
    EXPECT_TRUE(log.contains(c.line)) << log.text();
  }
}

TEST(SquareWaveResponse, EdgesLevelsAndCsv) {
  ScopedCwd cwd("square_csv");
  SquareWaveResponse sq;
  ASSERT_EQ(sq.setParams(1.0, 1.0, 0.5, 0.0, 3.0), QZV_OK);
  // The count is floor(2 * f * T - 1), here floor(2 * 1 * 3 - 1) = 5.
  EXPECT_EQ(sq.getEdgeCount(), 5);
  // Measured value follows the command with a first-order lag.
  double y = 1.0;
  for (int k = 0; k < 3000; ++k) {
    const double t = k * 0.001;
    // updateData has to come before getSignal, since the time passed here determines the level
    // read next. The measured value therefore lags the command by one sample.
    ASSERT_EQ(sq.updateData(y, t), QZV_OK);
    const double level = sq.getSignal();
    EXPECT_EQ(level, (std::fmod(t, 1.0) < 0.5) ? 1.0 : -1.0) << t;
    y += (level - y) * 0.05;
  }
  EXPECT_EQ(sq.getRecordedEdges(), 5);
  const StepResponse& first = sq.getEdgeAnalyses()[0];
  // The wave starts high, so the first edge, at 0.5 s, falls from 1 to -1: command -1 and size 2.
  EXPECT_EQ(first.m_stepCmd, -1.0);
  EXPECT_EQ(first.m_stepSign, -1.0);
  EXPECT_EQ(first.m_stepSize, 2.0);
  // The window is 95 % of the 0.5 s half period, 0.475 s with the end excluded, and is timed from
  // the edge.
  EXPECT_NEAR(first.m_timeStamps.back(), 0.474, 1e-9);
  EXPECT_EQ(first.m_unitType, 3);
  // Set before runAnalysis, because the index becomes part of the file name.
  sq.m_channelIndex = 4;
  ASSERT_EQ(sq.runAnalysis(), QZV_OK);
  const auto files = cwd.files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(static-force-control-stepresponse-test-dir4_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv)")));
  const std::string text = qzv::test::readText(files[0]);
  const std::string header = "riseTime,settlingTime,settligMin,settlingMax,overshoot,undershoot,peak,peakTime,steadyStateError\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  // Overshoot and undershoot, the fifth and sixth columns, carry six decimals and a percent sign,
  // and each row ends in a comma.
  const std::regex line(R"([^,\n]+,[^,\n]+,[^,\n]+,[^,\n]+,-?[0-9]+\.[0-9]{6}%,-?[0-9]+\.[0-9]{6}%,[^,\n]+,[^,\n]+,[^,\n]+,)");
  std::size_t pos = header.size();
  int lines = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(std::regex_match(text.substr(pos, end - pos), line)) << text.substr(pos, end - pos);
    pos = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 5);
}

TEST(SquareWaveResponse, OvershootFormatInCsv) {
  ScopedCwd cwd("square_fmt");
  SquareWaveResponse sq;
  ASSERT_EQ(sq.setParams(1.0, 1.0, 0.5, 0.0, 1.0), QZV_OK);  // one edge
  for (int k = 0; k < 1000; ++k) {
    const double t = k * 0.001;
    // The step from 1 to -1 has size 2, so going 0.24691356 beyond it is 12.345678 %.
    ASSERT_EQ(sq.updateData(t < 0.5 ? 1.0 : (t < 0.6 ? -1.24691356 : -1.0), t), QZV_OK);
  }
  ASSERT_EQ(sq.runAnalysis(), QZV_OK);
  const std::string text = qzv::test::readText(cwd.files().at(0));
  EXPECT_NE(text.find(",12.345678%,"), std::string::npos) << text;
}

TEST(SquareWaveResponse, LaterEdgesIgnored) {
  SquareWaveResponse sq;
  ASSERT_EQ(sq.setParams(1.0, 2.0, 0.5, 0.0, 1.0), QZV_OK);  // floor(4 - 1) = 3 edges
  // The input runs for 3 s although the wave lasts 1 s. Samples past the third edge are accepted
  // but start no new recording.
  for (int k = 0; k < 3000; ++k) ASSERT_EQ(sq.updateData(0.0, k * 0.001), QZV_OK);
  EXPECT_EQ(sq.getRecordedEdges(), 3);
  EXPECT_FALSE(sq.isEdgeInProgress());
}

TEST(SquareWaveResponse, Refusals) {
  struct Case { double f; double duty; double T; const char* msg; };
  const Case cases[] = {
      {-1.0, 0.5, 3.0, "frequency should be greater than 0.0"},
      {1.0, 0.5, 0.2, "no whole edge"},   // floor(0.4 - 1) = -1
      {0.0, 0.5, 3.0, "no whole edge"},   // no edge at zero frequency
      {1.0, 1.5, 3.0, "duty cycle"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    SquareWaveResponse sq;
    ASSERT_EQ(sq.setParams(1.0, 1.0, 0.5, 0.0, 3.0), QZV_OK);
    EXPECT_EQ(sq.setParams(1.0, c.f, c.duty, 0.0, c.T), QZV_FAULT);
    EXPECT_TRUE(log.contains(c.msg)) << log.text();
    // A refused set of parameters leaves the earlier one in force, so the count is still 5.
    EXPECT_EQ(sq.getEdgeCount(), 5);
  }
  SquareWaveResponse sq;
  ASSERT_EQ(sq.setParams(1.0, 1.0, 0.5, 0.0, 0.5), QZV_OK);  // zero edges is fine
  EXPECT_EQ(sq.getEdgeCount(), 0);
  LogCapture log;
  EXPECT_EQ(sq.updateData(0.0, -1.0), QZV_FAULT);
  EXPECT_TRUE(log.contains("time should be greater than 0.0"));
}

TEST(SquareWaveResponse, CsvThatCannotBeOpenedIsReported) {
  ScopedCwd cwd("square_gone");
  std::filesystem::remove_all(cwd.dir());
  SquareWaveResponse sq;
  ASSERT_EQ(sq.setParams(1.0, 1.0, 0.5, 0.0, 0.5), QZV_OK);
  LogCapture log;
  // Even with no edge recorded the CSV is opened, and the removed working directory makes that
  // fail.
  EXPECT_EQ(sq.runAnalysis(), QZV_FAULT);
  EXPECT_TRUE(log.contains("failed to open file: static-force-control-stepresponse-test-dir0_"));
}
