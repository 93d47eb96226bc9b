/*
 * Checks the sine, chirp, multi-sine, stair and trapezoid generators against formulas or tabulated
 * points. Each test sets parameters first and then samples the signal over time; for the sine it
 * also feeds measured values back through update() and runs the tracking analysis, which writes a
 * CSV file. Refused parameters are a common theme: they must report a message and leave a usable
 * signal behind. Tests that create files run inside a ScopedCwd, so nothing lands in the normal
 * working directory.
 */
#include <cmath>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "ExcitationSignal.h"
#include "StartupLogCapture.h"
#include "ScopedCwd.h"

using namespace qzv;
using qzv::test::ScopedCwd;

TEST(SineSignal, ValuesDerivativesAndIntegrals) {
  SineSignal s;
  ASSERT_EQ(s.setParams(2.0, 1.5, 0.3, 0.5, 10.0), QZV_OK);
  const double w = 2 * M_PI * 1.5;
  // Running sums with a 1 ms step. The integral getters are compared with these sums and not with
  // the analytic integral, so they must be called once per step, in order.
  double first = 0.0, second = 0.0;
  for (int k = 0; k < 500; ++k) {
    const double t = k * 0.001;
    EXPECT_NEAR(s.getSignal(t), 2.0 * std::sin(w * t + 0.3) + 0.5, 1e-12);
    // Derivatives against central differences of the signal.
    const double h = 1e-5;
    EXPECT_NEAR(s.getSignalDerivative(t + h), (s.getSignal(t + 2 * h) - s.getSignal(t)) / (2 * h), 1e-5);
    // Dividing by h * h = 1e-10 magnifies rounding errors, hence a much looser tolerance than for
    // the first derivative.
    EXPECT_NEAR(s.getSignalSecondDerivative(t + h),
                (s.getSignal(t + 2 * h) - 2 * s.getSignal(t + h) + s.getSignal(t)) / (h * h), 1e-2);
    first += s.getSignal(t) * 0.001;
    // Uses the first sum after its update in this step; the order matters for the comparison
    // below.
    second += first * 0.001;
    EXPECT_NEAR(s.getSignalIntegral(t), first, 1e-12);
    EXPECT_NEAR(s.getSignalSecondIntegral(t), second, 1e-12);
  }
}

TEST(SineSignal, NegativeTimeAndFrequency) {
  SineSignal s;
  // The four-argument form has no phase: 0.5 is the offset here and 5.0 the duration, so the
  // signal starts at 0.5.
  ASSERT_EQ(s.setParams(1.0, 1.0, 0.5, 5.0), QZV_OK);
  EXPECT_NEAR(s.getSignal(0.0), 0.5, 1e-12);
  {
    LogCapture log;
    EXPECT_EQ(s.getSignal(-0.1), 0.0);
    EXPECT_EQ(s.getSignalIntegral(-0.1), 0.0);
    EXPECT_TRUE(log.contains("time should be greater than 0.0"));
  }
  // Just one step has been accumulated, which shows that the refused negative time added nothing.
  EXPECT_NEAR(s.getSignalIntegral(0.0), 0.5 * 0.001, 1e-15);
  LogCapture log;
  EXPECT_EQ(s.setParams(3.0, -1.0, 0.0, 5.0), QZV_FAULT);
  EXPECT_TRUE(log.contains("frequency should be greater than 0.0"));
  // The old settings give sin(pi / 2) + 0.5 = 1.5.
  EXPECT_NEAR(s.getSignal(0.25), 1.5, 1e-12);  // unchanged
}

TEST(SineSignal, RecordingWindow) {
  SineSignal s;
  ASSERT_EQ(s.setParams(1.0, 2.0, 0.0, 1.0), QZV_OK);  // half period 0.25 s
  // Recording is open at both ends: samples at exactly half a period (0.25 s) and at the full
  // duration (1.0 s) are ignored, so only 0.2501 s is kept.
  ASSERT_EQ(s.update(1.0, 0.5, 0.25), QZV_OK);
  EXPECT_TRUE(s.getAbsTrackingErrors().empty());
  ASSERT_EQ(s.update(1.0, 0.5, 0.2501), QZV_OK);
  EXPECT_EQ(s.getAbsTrackingErrors().size(), 1u);
  ASSERT_EQ(s.update(1.0, 0.5, 1.0), QZV_OK);
  EXPECT_EQ(s.getAbsTrackingErrors().size(), 1u);
  EXPECT_EQ(s.getTracking().getTimes().size(), 1u);

  // At zero frequency the half period is infinite, so no sample ever gets past the start of the
  // window.
  SineSignal zero;
  ASSERT_EQ(zero.setParams(1.0, 0.0, 0.0, 1.0), QZV_OK);
  EXPECT_TRUE(std::isinf(zero.getHalfPeriod()));
  ASSERT_EQ(zero.update(1.0, 0.0, 0.5), QZV_OK);
  EXPECT_TRUE(zero.getAbsTrackingErrors().empty());
}

TEST(SineSignal, AnalysisWritesCsv) {
  ScopedCwd cwd("sine_csv");
  SineSignal s;
  const double f = 2.0;
  ASSERT_EQ(s.setParams(1.0, f, 0.0, 3.0), QZV_OK);
  for (int k = 0; k <= 3000; ++k) {
    const double t = k * 0.001;
    const double cmd = s.getSignal(t);
    // The simulated measurement has 0.8 times the amplitude and lags by 10 ms, or ten samples. The
    // analysis has to recover both numbers.
    ASSERT_EQ(s.update(cmd, 0.8 * std::sin(2 * M_PI * f * (t - 0.01)), t), QZV_OK);
  }
  // The channel index becomes part of the file name, as "dir2" in the pattern below.
  s.m_channelIndex = 2;
  ASSERT_EQ(s.runAnalysis(), QZV_OK);
  EXPECT_NEAR(s.getTracking().getMetrics().lag, 0.01, 1e-9);
  EXPECT_NEAR(s.getTracking().getMetrics().amplitudeRatio, 0.8, 1e-3);
  const auto files = cwd.files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(static-force-control-sinetrack-test-dir2_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv)")))
      << files[0];
  const std::string text = qzv::test::readText(files[0]);
  std::smatch m;
  // The file holds one header line and one row of four values, and the row ends in a comma.
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(avgTrackingErr,maxTrackingErr,lag,amplitudeRatio\n([^,\n]+),([^,\n]+),([^,\n]+),([^,\n]+),\n)")))
      << text;
  // The tolerance is relative because the text holds a rounded number.
  EXPECT_NEAR(std::stod(m[1]), s.getAvgTrackingError(), 1e-5 * std::abs(s.getAvgTrackingError()));
  EXPECT_NEAR(std::stod(m[2]), s.getMaxTrackingError(), 1e-5);
  EXPECT_EQ(m[3].str(), "0.01");
}

TEST(SineSignal, CsvThatCannotBeOpenedIsReported) {
  std::string gone;
  {
    ScopedCwd cwd("sine_gone");
    gone = cwd.dir();
    // With its directory gone the process cannot create a file there, which forces the open to
    // fail.
    std::filesystem::remove_all(gone);  // the working directory no longer exists
    SineSignal s;
    ASSERT_EQ(s.setParams(1.0, 1.0, 0.0, 2.0), QZV_OK);
    LogCapture log;
    EXPECT_EQ(s.writeToCsvFile(), QZV_FAULT);
    // The analysis must pass on the CSV failure rather than report success.
    EXPECT_EQ(s.runAnalysis(), QZV_FAULT);
    EXPECT_TRUE(log.contains("failed to open file: static-force-control-sinetrack-test-dir0_"));
    EXPECT_FALSE(log.contains("created"));
  }
}

TEST(ChirpSignal, SweepsMatchInstantaneousFrequencyForms) {
  struct Case { const char* method; double f0; double f1; };
  const Case cases[] = {{"LINEAR", 1.0, 10.0}, {"QUADRATIC", 0.5, 8.0}, {"LOGARITHMIC", 0.2, 20.0}};
  const double T = 4.0, A = 1.5, c = 0.25;
  for (const Case& cs : cases) {
    ChirpSignal ch;
    ASSERT_EQ(ch.setParams(cs.f0, cs.f1, T, A, c, cs.method), QZV_OK) << cs.method;
    for (double t = 0.0; t <= T; t += 0.0137) {
      // The phase is the integral of the instantaneous frequency. For the linear sweep from 1 to
      // 10 Hz over 4 s it reaches 4 + 18 = 22 cycles at the end, the mean of 5.5 Hz times 4 s.
      double phase = 0.0;
      if (std::string(cs.method) == "LINEAR") {
        phase = 2 * M_PI * (cs.f0 * t + (cs.f1 - cs.f0) * t * t / (2 * T));
      } else if (std::string(cs.method) == "QUADRATIC") {
        phase = 2 * M_PI * (cs.f0 * t + (cs.f1 - cs.f0) * t * t * t / (3 * T * T));
      } else {
        const double r = cs.f1 / cs.f0;
        phase = 2 * M_PI * cs.f0 * T / std::log(r) * (std::pow(r, t / T) - 1.0);
      }
      EXPECT_NEAR(ch.getSignal(t), A * std::sin(phase) + c, 1e-9) << cs.method << " t=" << t;
    }
    // Past the duration the output is zero, without even the offset of 0.25.
    EXPECT_EQ(ch.getSignal(T + 1e-9), 0.0);
  }
}

TEST(ChirpSignal, DefaultsAndRefusals) {
  ChirpSignal def;
  EXPECT_EQ(def.getStartFreq(), 1e-6);
  EXPECT_EQ(def.getMethod(), 3);

  ChirpSignal ch;
  ASSERT_EQ(ch.setParams(0.0, 5.0, 2.0, 1.0, 0.0, "LOGARITHMIC"), QZV_OK);
  // A start frequency of zero is raised to 1e-6, since the logarithmic sweep divides by it.
  EXPECT_EQ(ch.getStartFreq(), 1e-6);
  ASSERT_EQ(ch.setParams(1.0, 5.0, 2.0, 1.0, 3.0, "LINEAR"), QZV_OK);
  EXPECT_EQ(ch.getSignal(2.5), 0.0);
  EXPECT_TRUE(std::isfinite(ch.getSignal(-1.0)));

  struct Case { double f0; double f1; double T; const char* method; const char* msg; };
  // Method names are case sensitive. Equal start and end frequencies are refused for the
  // logarithmic sweep because log(1) = 0 would be a divisor; the last case gets there after its
  // zero start is raised to 1e-6.
  const Case cases[] = {
      {1, 2, 1, "UNKNOWN", "invalid chirp method"},
      {1, 2, 1, "linear", "invalid chirp method"},
      {-1, 2, 1, "LINEAR", "frequency should be greater than 0.0"},
      {1, 2, -1, "LINEAR", "time duration should be greater than 0.0"},
      {3, 3, 1, "LOGARITHMIC", "logarithmic chirp"},
      {0, 1e-6, 1, "LOGARITHMIC", "logarithmic chirp"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ChirpSignal x;
    ASSERT_EQ(x.setParams(1.0, 5.0, 2.0, 1.0, 0.0, "LINEAR"), QZV_OK);
    EXPECT_EQ(x.setParams(c.f0, c.f1, c.T, 1.0, 0.0, c.method), QZV_FAULT);
    EXPECT_TRUE(log.contains(c.msg)) << c.method;
    // The method is still 1, the linear sweep set before the refused call.
    EXPECT_EQ(x.getMethod(), 1);
    EXPECT_TRUE(std::isfinite(x.getSignal(0.3)));
  }
}

TEST(MultiSineSignal, SchroederPhasesAndFrequencies) {
  MultiSineSignal m;
  ASSERT_EQ(m.setParams(1.0, 5.0, 2.0, 3, "SCHROEDER"), QZV_OK);
  const auto& ph = m.getPhases();
  const auto& fr = m.getFrequencies();
  ASSERT_EQ(ph.size(), 3u);
  EXPECT_NEAR(ph[0], 0.0, 1e-15);
  EXPECT_NEAR(ph[1], -2 * M_PI / 3, 1e-12);
  // For these three tones the phases follow -2 * pi * i * i / 3, without wrapping into one turn.
  EXPECT_NEAR(ph[2], -8 * M_PI / 3, 1e-12);
  EXPECT_EQ(fr, (std::vector<double>{1.0, 3.0, 5.0}));
  const double t = 2.0;
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) sum += std::sin(2 * M_PI * fr[i] * t + ph[i]);
  // The sum is divided by the number of tones, so the amplitude bounds the output. The end time
  // itself still belongs to the signal.
  EXPECT_NEAR(m.getSignal(t, 1.5), 1.5 * sum / 3, 1e-12);
  EXPECT_EQ(m.getSignal(t + 1e-9, 1.5), 0.0);

  Eigen::VectorXd times(3);
  times << 0.1, 0.7, 2.5;
  Eigen::VectorXd phases = Eigen::Map<const Eigen::VectorXd>(ph.data(), 3);
  const std::vector<double> v = m.getSignalVec(times, phases, 2.0);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_NEAR(v[0], m.getSignal(0.1, 2.0), 1e-12);
  EXPECT_NE(v[2], 0.0);  // no cut at the duration
  // Two phases for three tones do not match, and the result is an empty list.
  EXPECT_TRUE(m.getSignalVec(times, Eigen::VectorXd::Zero(2), 2.0).empty());
}

TEST(MultiSineSignal, Refusals) {
  struct Case { double fmin; double fmax; double T; unsigned n; const char* method; const char* msg; };
  // Zero tones and one tone have separate messages. A single tone cannot be spread evenly from
  // fmin to fmax, as that spacing divides by n - 1.
  const Case cases[] = {
      {-1, 2, 1, 3, "SCHROEDER", "frequency should be greater than 0.0"},
      {1, 2, 0, 3, "SCHROEDER", "time duration should be greater than 0.0"},
      {1, 2, 1, 0, "SCHROEDER", "number of sine should be greater than 0.0"},
      {1, 2, 1, 1, "SCHROEDER", "number of sine should be greater than 1"},
      {1, 2, 1, 3, "UNKNOWN", "invalid multi sine method"},
      {1, 2, 1, 3, "", "invalid multi sine method"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    MultiSineSignal m;
    EXPECT_EQ(m.setParams(c.fmin, c.fmax, c.T, c.n, c.method), QZV_FAULT);
    EXPECT_TRUE(log.contains(c.msg)) << c.msg;
    EXPECT_TRUE(std::isfinite(m.getSignal(0.5, 1.0)));
  }
}

TEST(StairSignal, ClimbsAndDescends) {
  StairSignal s;
  // Three steps of height 1, each 1 s wide, starting from 0. The stair reaches 3 at 3 s, is back
  // at 0 at 6 s and then repeats, so 7.5 s gives 1 and 9 s gives 3.
  ASSERT_EQ(s.setParams(0.0, 3.0, 1.0, 1.0), QZV_OK);
  const double times[] = {0.0, 0.5, 1.0, 2.9, 3.0, 4.2, 5.99, 6.0, 7.5, 9.0};
  const double values[] = {0, 0, 1, 2, 3, 2, 1, 0, 1, 3};
  for (std::size_t i = 0; i < std::size(times); ++i) EXPECT_EQ(s.getSignal(times[i]), values[i]) << times[i];
  LogCapture log;
  EXPECT_EQ(s.getSignal(-1.0), 0.0);
  EXPECT_TRUE(log.contains("time should be greater than 0.0"));
}

TEST(StairSignal, Refusals) {
  // 0.9 is refused like 0.0, since the step count is cut to a whole number and no step would
  // remain.
  const double steps[] = {0.0, 0.9, -2.0, NAN};
  for (double n : steps) {
    StairSignal s;
    ASSERT_EQ(s.setParams(1.0, 2.0, 0.5, 1.0), QZV_OK);
    EXPECT_EQ(s.setParams(0.0, n, 1.0, 1.0), QZV_FAULT) << n;
    // The earlier stair starts at 1.0 with steps of 0.5, so one step up gives 1.5.
    EXPECT_EQ(s.getSignal(1.5), 1.5);  // unchanged
  }
  LogCapture log;
  StairSignal s;
  EXPECT_EQ(s.setParams(0.0, 3.0, 1.0, 0.0), QZV_FAULT);
  EXPECT_TRUE(log.contains("stair width should be greater than 0.0"));
  EXPECT_EQ(s.getSignal(1.0), 0.0);  // never set up: refused, no division by zero
  EXPECT_EQ(s.setParams(0.0, 2.7, 1.0, 1.0), QZV_OK);
  EXPECT_EQ(s.getSignal(2.5), 2.0);  // 2 steps: top at 2 s
}

TEST(TrapezoidSignal, PulseTrains) {
  TrapezoidSignal p;
  ASSERT_EQ(p.setParams(1.0, 10.0, 1.0, false, false), QZV_OK);
  struct Pt { double t; double y; };
  // With height 1 and slope 10 each ramp takes 0.1 s. The pulse is flat from 0.1 to 0.9 s, back at
  // 0 at 1.0 s, and the next one starts right there.
  const Pt plain[] = {{0.0, 0.0}, {0.05, 0.5}, {0.1, 1.0}, {0.5, 1.0}, {0.9, 1.0}, {0.95, 0.5}, {1.0, 0.0}, {1.05, 0.5}};
  for (const Pt& pt : plain) EXPECT_NEAR(p.getSignal(pt.t), pt.y, 1e-9) << pt.t;

  ASSERT_EQ(p.setParams(1.0, 10.0, 1.0, true, true), QZV_OK);
  // With both flags set the first pulse lasts 0.5 s, and after it pulses of 1 s alternate in sign:
  // negative from 0.5 to 1.5 s, positive from 1.5 to 2.5 s.
  const Pt both[] = {{0.05, 0.5}, {0.25, 1.0}, {0.39, 1.0}, {0.45, 0.5}, {0.55, -0.5}, {1.0, -1.0},
                     {1.45, -0.5}, {1.55, 0.5}, {2.0, 1.0}, {2.55, -0.5}};
  for (const Pt& pt : both) EXPECT_NEAR(p.getSignal(pt.t), pt.y, 1e-9) << pt.t;
  LogCapture log;
  EXPECT_EQ(p.getSignal(-0.5), 0.0);
  EXPECT_TRUE(log.contains("time should be greater than 0.0"));
}
