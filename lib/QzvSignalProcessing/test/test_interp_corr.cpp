/*
 * Tests linear interpolation, cross-correlation and the command tracking analysis, which yields a
 * lag and an amplitude ratio. Expected values are small hand-worked cases, a direct double sum, or
 * signals built with a known delay and scale. The tracking tests follow one order of calls: reset,
 * then one update per sample, then runAnalysis, and only then the metrics.
 */
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "CmdTrackingCrossCorrelation.h"
#include "CrossCorrelation.h"
#include "Interpolation.h"
#include "StartupLogCapture.h"

using namespace qzv;

namespace {
// Direct O(n^2) cross-correlation r(l) = sum_n x[n + l] y[n], l = -L ... L.
std::vector<double> directCorrelation(const std::vector<double>& x, const std::vector<double>& y, int lagLimit) {
  // Entry l + lagLimit of the result holds lag l. Samples of x outside its range count as zero, so
  // the sums at large lags have fewer terms.
  std::vector<double> r;
  for (int l = -lagLimit; l <= lagLimit; ++l) {
    double s = 0.0;
    for (int n = 0; n < static_cast<int>(y.size()); ++n) {
      const int i = n + l;
      if (i >= 0 && i < static_cast<int>(x.size())) s += x[i] * y[n];
    }
    r.push_back(s);
  }
  return r;
}
}  // namespace

TEST(Interpolation, UniformGridAndQueries) {
  Interpolation<double> interp;
  const std::vector<double> x{0, 1, 2}, y{0, 10, 20};
  std::vector<double> out;
  ASSERT_EQ(interp.getLinear(x, y, 0.5, out), QZV_OK);
  // Step 0.5 over [0, 2] gives five points, both ends included.
  const std::vector<double> expected{0, 5, 10, 15, 20};
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i], 1e-12);

  // Queries before, inside, at the ends of and beyond the data.
  const std::vector<double> xs{0, 1, 3}, ys{1, 3, -1};
  ASSERT_EQ(interp.setData(xs, ys), QZV_OK);
  const std::vector<double> q{-1, 0, 0.5, 1, 2, 3, 4};
  ASSERT_EQ(interp.getLinear(q, out), QZV_OK);
  // Outside the data the end segments are extended: at -1 the first slope 2 gives 1 - 2 = -1, and
  // at 4 the last slope (-1 - 3) / 2 = -2 gives -1 - 2 = -3.
  const std::vector<double> e{-1, 1, 2, 3, 1, -1, -3};
  for (std::size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(out[i], e[i], 1e-12) << q[i];
}

TEST(Interpolation, GridIncludesLastPointWithinTolerance) {
  Interpolation<double> interp;
  const std::vector<double> x{0.0, 0.3}, y{0.0, 3.0};
  std::vector<double> out;
  // In double arithmetic 0.3 / 0.1 falls just below 3, so truncating the quotient would lose the
  // last grid point; four points are required.
  ASSERT_EQ(interp.getLinear(x, y, 0.1, out), QZV_OK);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_NEAR(out.back(), 3.0, 1e-9);
}

TEST(Interpolation, Refusals) {
  Interpolation<double> interp;
  std::vector<double> out{1.0};
  {
    LogCapture log;
    EXPECT_EQ(interp.getLinear(std::vector<double>{0.5}, out), QZV_FAULT);
    EXPECT_TRUE(log.contains("Data have not been set yet."));
  }
  {
    LogCapture log;
    const std::vector<double> x{0, 1, 2}, y{0, 1};
    EXPECT_EQ(interp.getLinear(x, y, 0.5, out), QZV_FAULT);
    EXPECT_TRUE(log.contains("Data x and y vectors have different size: 3 and 2."));
  }
  // A single point or a non-positive step would index outside the data or never end.
  const std::vector<double> one{1.0};
  EXPECT_EQ(interp.getLinear(one, one, 0.1, out), QZV_FAULT);
  const std::vector<double> x{0, 1}, y{0, 1};
  EXPECT_EQ(interp.getLinear(x, y, 0.0, out), QZV_FAULT);
  EXPECT_EQ(interp.getLinear(x, y, -0.1, out), QZV_FAULT);
}

TEST(Interpolation, CloseXValuesAverageWithWarning) {
  LogCapture log;
  Interpolation<double> interp;
  // The query lies halfway between two x values only 1e-10 apart, and 3 is the mean of their y
  // values 2 and 4. Plain interpolation would give about 3 there as well, so it is the warning
  // that shows the close pair was noticed.
  const std::vector<double> x{0.0, 1.0, 1.0 + 1e-10, 2.0}, y{0.0, 2.0, 4.0, 4.0};
  ASSERT_EQ(interp.setData(x, y), QZV_OK);
  std::vector<double> out;
  ASSERT_EQ(interp.getLinear(std::vector<double>{1.0 + 5e-11}, out), QZV_OK);
  EXPECT_NEAR(out[0], 3.0, 1e-12);
  EXPECT_TRUE(log.contains("x values are too close"));
}

TEST(CrossCorrelation, WorkedExamples) {
  CrossCorrelation<double> cc;
  std::vector<double> out;
  ASSERT_EQ(cc.calcCrossCorrelation({1, 2, 3}, {1, 2, 3}, 2, out), QZV_OK);
  // Lag 0 gives 1 + 4 + 9 = 14, lag 1 gives 2 * 1 + 3 * 2 = 8 and lag 2 gives 3 * 1 = 3; the
  // result is symmetric because both inputs are equal.
  const std::vector<double> e{3, 8, 14, 8, 3};
  ASSERT_EQ(out.size(), e.size());
  for (std::size_t i = 0; i < e.size(); ++i) EXPECT_NEAR(out[i], e[i], 1e-12);

  // A lag limit beyond the data is cut to length - 1 = 2, which leaves 2 * 2 + 1 = 5 entries.
  ASSERT_EQ(cc.calcCrossCorrelation({1, 2, 3}, {1, 2, 3}, 100, out), QZV_OK);
  EXPECT_EQ(out.size(), 5u);

  int lag = 0;
  double mx = 0.0;
  // The pulse of the second signal comes one sample later and the reported lag is +1. In the sum
  // r(l) used by directCorrelation the same match sits at l = -1, so the reported lag has the
  // opposite sign: positive means the second signal trails the first.
  ASSERT_EQ(cc.findLagAndMaxCorrelation({1, 0, 0}, {0, 1, 0}, &lag, &mx), QZV_OK);
  EXPECT_EQ(lag, 1);
  EXPECT_NEAR(mx, 1.0, 1e-12);
  EXPECT_EQ(cc.findLagAndMaxCorrelation({}, {}, &lag, &mx), QZV_FAULT);
}

TEST(CrossCorrelation, FftMatchesDirectSum) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  struct Case { int nx; int ny; int maxLag; };
  // Covers single samples, unequal lengths in both directions and a limit that has to be cut: for
  // {5, 3, 10} it becomes 5 - 1 = 4, giving 9 entries.
  const Case cases[] = {{1, 1, 0}, {5, 3, 10}, {64, 64, 63}, {100, 37, 20}, {257, 300, 299}};
  CrossCorrelation<double> cc;
  for (const Case& c : cases) {
    std::vector<double> x(c.nx), y(c.ny), out;
    for (double& v : x) v = u(rng);
    for (double& v : y) v = u(rng);
    ASSERT_EQ(cc.calcCrossCorrelation(x, y, c.maxLag, out), QZV_OK);
    const int lagLimit = std::min(c.maxLag, std::max(c.nx, c.ny) - 1);
    const std::vector<double> ref = directCorrelation(x, y, lagLimit);
    ASSERT_EQ(out.size(), ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i) EXPECT_NEAR(out[i], ref[i], 1e-10);
  }
}

TEST(CrossCorrelation, DetectsDelayOfShiftedSignal) {
  std::vector<double> x(400), y(400);
  for (int k = 0; k < 400; ++k) {
    x[k] = std::exp(-0.001 * (k - 150) * (k - 150));
    // The same bump 23 samples later and scaled by 0.7; the scale changes the height of the
    // correlation peak but not its position.
    y[k] = 0.7 * std::exp(-0.001 * (k - 150 - 23) * (k - 150 - 23));
  }
  CrossCorrelation<double> cc;
  int lag = 0;
  double mx = 0.0;
  ASSERT_EQ(cc.findLagAndMaxCorrelation(x, y, &lag, &mx), QZV_OK);
  EXPECT_EQ(lag, 23);
}

TEST(CmdTrackingCrossCorrelation, ScaledActualGivesRatioAndNoLag) {
  CmdTrackingCrossCorrelation t(10.0, 0.001);
  ASSERT_EQ(t.reset(), QZV_OK);
  // 2000 samples cover 2 s of a 10 s window, so the analysis is run on a window that is still
  // open. Time starts at 3.0, which shows that the clock need not begin at zero.
  for (int k = 0; k < 2000; ++k) {
    const double time = 3.0 + k * 0.001;
    const double cmd = std::sin(2 * M_PI * 2.0 * time);
    ASSERT_EQ(t.update(cmd, 0.5 * cmd, time), QZV_OK);
  }
  EXPECT_FALSE(t.isWindowComplete());
  ASSERT_EQ(t.runAnalysis(), QZV_OK);
  EXPECT_TRUE(t.isAnalysed());
  EXPECT_NEAR(t.getMetrics().lag, 0.0, 1e-12);
  EXPECT_NEAR(t.getMetrics().amplitudeRatio, 0.5, 1e-9);
}

TEST(CmdTrackingCrossCorrelation, DelayedActualGivesPositiveLag) {
  CmdTrackingCrossCorrelation t(10.0, 0.001);
  ASSERT_EQ(t.reset(), QZV_OK);
  for (int k = 0; k < 3000; ++k) {
    const double time = k * 0.001;
    // The actual signal trails by 0.015 s, which is 15 whole samples of 0.001 s. The lag is
    // reported in seconds, and a whole number of samples allows the tight tolerance.
    ASSERT_EQ(t.update(std::sin(2 * M_PI * 1.0 * time), std::sin(2 * M_PI * 1.0 * (time - 0.015)), time), QZV_OK);
  }
  ASSERT_EQ(t.runAnalysis(), QZV_OK);
  EXPECT_NEAR(t.getMetrics().lag, 0.015, 1e-9);
}

TEST(CmdTrackingCrossCorrelation, ConstantCommandWarnsAndGivesZeroRatio) {
  LogCapture log;
  CmdTrackingCrossCorrelation t(10.0, 0.001);
  ASSERT_EQ(t.reset(), QZV_OK);
  // A constant command has no variation to relate the actual signal to. Although it is 2.0 and not
  // zero, the analysis is expected to warn, still return QZV_OK and give a ratio of exactly 0.
  for (int k = 0; k < 100; ++k) ASSERT_EQ(t.update(2.0, 1.0 + 0.01 * k, k * 0.001), QZV_OK);
  ASSERT_EQ(t.runAnalysis(), QZV_OK);
  EXPECT_EQ(t.getMetrics().amplitudeRatio, 0.0);
  EXPECT_TRUE(log.contains("max auto correlation of command signal is too small"));
}

TEST(CmdTrackingCrossCorrelation, WindowEndsRecording) {
  CmdTrackingCrossCorrelation t(0.01, 0.001);
  ASSERT_EQ(t.reset(), QZV_OK);
  for (int k = 0; k < 20; ++k) ASSERT_EQ(t.update(k, k, 1.0 + k * 0.001), QZV_OK);
  EXPECT_TRUE(t.isWindowComplete());
  EXPECT_EQ(t.getTimes().size(), 10u);  // 1.000 ... 1.009; 1.010 closes the window
  const std::vector<double> before = t.getCommands();
  // Once the window is closed, update still returns QZV_OK but drops the sample, so a caller can
  // keep feeding data.
  ASSERT_EQ(t.update(99, 99, 1.5), QZV_OK);
  EXPECT_EQ(t.getCommands(), before);

  // With a window of zero length the first update closes it and nothing is stored.
  CmdTrackingCrossCorrelation zero(0.0, 0.001);
  ASSERT_EQ(zero.reset(), QZV_OK);
  ASSERT_EQ(zero.update(1.0, 1.0, 0.0), QZV_OK);
  EXPECT_TRUE(zero.isWindowComplete());
  EXPECT_TRUE(zero.getCommands().empty());
}

TEST(CmdTrackingCrossCorrelation, TooShortRecordingStillAnalyses) {
  CmdTrackingCrossCorrelation t(1.0, 0.001);
  ASSERT_EQ(t.reset(), QZV_OK);
  // One sample is too little for a lag or a ratio; the analysis succeeds all the same and leaves
  // both at 0.
  ASSERT_EQ(t.update(1.0, 1.0, 0.0), QZV_OK);
  EXPECT_EQ(t.runAnalysis(), QZV_OK);
  EXPECT_EQ(t.getMetrics().lag, 0.0);
  EXPECT_EQ(t.getMetrics().amplitudeRatio, 0.0);
}
