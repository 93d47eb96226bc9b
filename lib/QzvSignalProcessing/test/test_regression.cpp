/*
 * Checks the line and sine fitters against known answers, and the sample containers built on such
 * fits. A fitter takes its data with setData, solves in getCoeff, and after that can give fitted
 * values, residuals and a normalised error; new data make the solution void until getCoeff runs
 * again. A SignalComponent collects samples through updateData, and its statistics and fits are
 * computed on request and then read through getters. Its derived types turn those results into
 * friction and offset figures. References come from the normal equations, exact synthetic curves
 * or a plain sort.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "JointSignal.h"
#include "LinearRegressionBase.h"
#include "StartupLogCapture.h"
#include "RobustRegression.h"
#include "SineFit.h"

using namespace qzv;

namespace {
// Closed-form least-squares line from the normal equations.
void normalEquationLine(const std::vector<double>& x, const std::vector<double>& y, double* slope,
                        double* intercept) {
  // The x values must not all be equal, or the denominator n * sxx - sx * sx below is zero.
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  *slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  *intercept = (sy - *slope * sx) / n;
}
}  // namespace

TEST(Regression, ExactLineByBothFitters) {
  // The points lie on y = 2x + 1, and coefficients come back as slope first, then intercept.
  const std::vector<double> x{0, 1, 2, 3}, y{1, 3, 5, 7};
  LinearRegressionBase ls;
  TheilSen ts;
  std::vector<double> c, fitted, err;
  double e = 1.0;
  ASSERT_EQ(ts.setData(x, y), QZV_OK);
  ASSERT_EQ(ts.getCoeff(&c), QZV_OK);
  // Exact comparison works here because each pair of points has a slope of exactly 2, so the
  // median involves no rounding. The least-squares result below needs a tolerance.
  EXPECT_EQ(c, (std::vector<double>{2.0, 1.0}));
  ASSERT_EQ(ts.getErrorVector(&err), QZV_OK);
  for (double r : err) EXPECT_EQ(r, 0.0);
  ASSERT_EQ(ts.getNormalizedLsError(&e), QZV_OK);
  EXPECT_EQ(e, 0.0);
  ASSERT_EQ(ls.setData(x, y), QZV_OK);
  ASSERT_EQ(ls.getCoeff(&c), QZV_OK);
  EXPECT_NEAR(c[0], 2.0, 1e-12);
  EXPECT_NEAR(c[1], 1.0, 1e-12);
  ASSERT_EQ(ls.getNormalizedLsError(&e), QZV_OK);
  EXPECT_NEAR(e, 0.0, 1e-12);
}

TEST(Regression, TheilSenIgnoresOutlierLeastSquaresDoesNot) {
  // Of the ten pairwise slopes, the six among the first four points are 1 and the four with the
  // last point are 25, 33, 49 and 97, so the median stays 1.
  const std::vector<double> x{0, 1, 2, 3, 4}, y{0, 1, 2, 3, 100};
  TheilSen ts;
  LinearRegressionBase ls;
  Eigen::VectorXd c;
  ASSERT_EQ(ts.setData(Eigen::Map<const Eigen::VectorXd>(x.data(), 5), Eigen::Map<const Eigen::VectorXd>(y.data(), 5)),
            QZV_OK);
  ASSERT_EQ(ts.getCoeff(&c), QZV_OK);
  EXPECT_DOUBLE_EQ(c(0), 1.0);
  EXPECT_DOUBLE_EQ(c(1), 0.0);
  ASSERT_EQ(ls.setData(x, y), QZV_OK);
  ASSERT_EQ(ls.getCoeff(&c), QZV_OK);
  double slope = 0, intercept = 0;
  // For these points the sums give a slope of (5 * 414 - 10 * 106) / (5 * 30 - 100) = 20.2 and an
  // intercept of -19.2, which is why the check for more than 10 below holds.
  normalEquationLine(x, y, &slope, &intercept);
  EXPECT_NEAR(c(0), slope, 1e-9);
  EXPECT_NEAR(c(1), intercept, 1e-9);
  EXPECT_GT(c(0), 10.0);
}

TEST(Regression, LeastSquaresMatchesNormalEquationsOnNoisyData) {
  // A fixed seed keeps the run repeatable. The noise itself does not matter to the result, since
  // both solutions are computed from the same points.
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.3);
  std::vector<double> x, y;
  for (int i = 0; i < 200; ++i) {
    x.push_back(-2.0 + 0.02 * i);
    y.push_back(-0.7 * x.back() + 4.0 + noise(rng));
  }
  LinearRegressionBase ls;
  std::vector<double> c, fitted;
  ASSERT_EQ(ls.setData(x, y), QZV_OK);
  ASSERT_EQ(ls.getCoeff(&c), QZV_OK);
  double slope = 0, intercept = 0;
  normalEquationLine(x, y, &slope, &intercept);
  EXPECT_NEAR(c[0], slope, 1e-10);
  EXPECT_NEAR(c[1], intercept, 1e-10);
  ASSERT_EQ(ls.getFittedVector(&fitted), QZV_OK);
  ASSERT_EQ(fitted.size(), x.size());
  EXPECT_NEAR(fitted[17], slope * x[17] + intercept, 1e-10);
}

TEST(Regression, SineFitRecoversParameters) {
  std::vector<double> x, y;
  // 63 samples from 0 to 6.2 cover almost one full period of 2 pi. The fit has three unknowns,
  // amplitude, phase and offset; x is already the angle, so no frequency is fitted.
  for (int i = 0; i <= 62; ++i) {
    x.push_back(0.1 * i);
    y.push_back(2.0 * std::sin(x.back() + 0.5) + 1.0);
  }
  SineFit sf;
  std::vector<double> c;
  double e = 1.0;
  ASSERT_EQ(sf.setData(x, y), QZV_OK);
  ASSERT_EQ(sf.getCoeff(&c), QZV_OK);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[0], 2.0, 1e-10);
  EXPECT_NEAR(c[1], 0.5, 1e-10);
  EXPECT_NEAR(c[2], 1.0, 1e-10);
  ASSERT_EQ(sf.getNormalizedLsError(&e), QZV_OK);
  EXPECT_NEAR(e, 0.0, 1e-10);

  // Negative amplitude and a phase near pi fold into (A > 0, phase in [-pi, pi]).
  for (double& v : y) v = 0.0;
  // -1.5 sin(x - 2) equals 1.5 sin(x - 2 + pi), so the expected phase is about 1.14, inside the
  // range.
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = -1.5 * std::sin(x[i] - 2.0);
  ASSERT_EQ(sf.setData(x, y), QZV_OK);
  ASSERT_EQ(sf.getCoeff(&c), QZV_OK);
  EXPECT_NEAR(c[0], 1.5, 1e-10);
  EXPECT_NEAR(c[1], -2.0 + M_PI, 1e-10);
}

TEST(Regression, DataChecksAndCallOrder) {
  struct Case { std::vector<double> x; std::vector<double> y; const char* msg; };
  // The second case is both too short and of unequal sizes; the message expected for it is the one
  // about length.
  const Case cases[] = {
      {{1.0}, {1.0}, "dimension error: vector size should be larger than one"},
      {{1.0}, {1.0, 2.0}, "dimension error: vector size should be larger than one"},
      {{1.0, 2.0, 3.0}, {1.0, 2.0}, "dimension error: size of x is not equal to size of y"},
  };
  for (const Case& c : cases) {
    // A capture per case, so that a message logged for an earlier case cannot satisfy this one.
    LogCapture log;
    SineFit sf;
    TheilSen ts;
    LinearRegressionBase ls;
    EXPECT_EQ(sf.setData(c.x, c.y), QZV_FAULT);
    EXPECT_EQ(ts.setData(c.x, c.y), QZV_FAULT);
    EXPECT_EQ(ls.setData(c.x, c.y), QZV_FAULT);
    EXPECT_TRUE(log.contains(c.msg));
  }
  LogCapture log;
  TheilSen ts;
  std::vector<double> v;
  ASSERT_EQ(ts.setData(std::vector<double>{0, 1, 2}, std::vector<double>{1, 2, 4}), QZV_OK);
  // setData alone does not solve anything. getCoeff runs the fit, and until then the fitted vector
  // is refused.
  EXPECT_EQ(ts.getFittedVector(&v), QZV_FAULT);
  EXPECT_TRUE(log.contains("set data and run fitting first"));
  ASSERT_EQ(ts.getCoeff(&v), QZV_OK);
  EXPECT_EQ(ts.getFittedVector(&v), QZV_OK);
  // New data invalidate the solution.
  ASSERT_EQ(ts.setData(std::vector<double>{0, 1}, std::vector<double>{0, 1}), QZV_OK);
  EXPECT_EQ(ts.getErrorVector(&v), QZV_FAULT);
}

TEST(Regression, ZeroDataGiveNonFiniteError) {
  LinearRegressionBase ls;
  // All-zero y leaves the normalised error without a finite value, yet each call still returns
  // QZV_OK. A caller has to test the error with std::isfinite and cannot rely on the return code.
  ASSERT_EQ(ls.setData(std::vector<double>{0, 1, 2}, std::vector<double>{0, 0, 0}), QZV_OK);
  std::vector<double> c;
  ASSERT_EQ(ls.getCoeff(&c), QZV_OK);
  double e = 0.0;
  ASSERT_EQ(ls.getNormalizedLsError(&e), QZV_OK);
  EXPECT_FALSE(std::isfinite(e));
}

TEST(Regression, TheilSenWithoutDistinctXIsRefused) {
  TheilSen ts;
  // With equal x no pair of points has a slope. setData accepts such data; the refusal comes from
  // getCoeff, which leaves the fitter unsolved.
  ASSERT_EQ(ts.setData(std::vector<double>{1, 1, 1}, std::vector<double>{1, 2, 3}), QZV_OK);
  std::vector<double> c;
  EXPECT_EQ(ts.getCoeff(&c), QZV_FAULT);
  EXPECT_FALSE(ts.isSolved());
}

TEST(Regression, Medians) {
  TheilSen ts;
  struct Case { std::vector<double> v; double median; };
  // An even count gives the mean of the two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and
  // gives 2.5.
  const Case cases[] = {{{3, 1, 2}, 2.0}, {{4, 1, 3, 2}, 2.5}, {{7}, 7.0}, {{-1, 5}, 2.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ts.getMedian(c.v), c.median);
    EXPECT_EQ(ts.getMedian(Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(c.v.data(), c.v.size()))), c.median);
  }
  // No data gives NaN, since the median is returned directly and there is no status to report a
  // fault.
  EXPECT_TRUE(std::isnan(ts.getMedian(std::vector<double>{})));
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> u(-50, 50);  // many ties
  for (int n : {2, 5, 64, 101}) {
    std::vector<double> v(n);
    for (double& e : v) e = u(rng);
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    // For n = 101 this is sorted[50]; for n = 64 it is the mean of sorted[31] and sorted[32].
    const double ref = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    EXPECT_EQ(ts.getMedian(v), ref) << n;
  }
  Eigen::VectorXd v(4);
  v << 3, -1, 2, 0;
  // Sorts in place, ascending.
  ASSERT_EQ(ts.sortQzvVector(v), QZV_OK);
  EXPECT_EQ(v, (Eigen::VectorXd(4) << -1, 0, 2, 3).finished());
}

TEST(SignalComponent, StatisticsAndExtremes) {
  SignalComponent s;
  for (double y : {1.0, 2.0, 3.0, 4.0}) ASSERT_EQ(s.updateData(0.0, y), QZV_OK);
  // Computes the average and deviation that the two getters below hand out.
  ASSERT_EQ(s.getYDataStatistics(), QZV_OK);
  double avg = 0, sd = 0;
  ASSERT_EQ(s.getYDataAvg(&avg), QZV_OK);
  ASSERT_EQ(s.getYDataStd(&sd), QZV_OK);
  EXPECT_DOUBLE_EQ(avg, 2.5);
  // Sample deviation with n - 1: the squared deviations from 2.5 add up to 5, divided by 3.
  EXPECT_NEAR(sd, std::sqrt(5.0 / 3.0), 1e-12);

  SignalComponent e;
  for (double y : {2.0, 7.0, 7.0, 1.0}) ASSERT_EQ(e.updateData(1.0, y), QZV_OK);
  double mx = 0, mn = 0, p2p = 0;
  // The extremes need no getYDataStatistics call first, and the repeated 7.0 does no harm.
  ASSERT_EQ(e.getYDataMax(&mx), QZV_OK);
  ASSERT_EQ(e.getYDataMin(&mn), QZV_OK);
  ASSERT_EQ(e.getYDataP2p(&p2p), QZV_OK);
  EXPECT_EQ(mx, 7.0);
  EXPECT_EQ(mn, 1.0);
  EXPECT_EQ(p2p, 6.0);

  LogCapture log;
  SignalComponent empty;
  EXPECT_EQ(empty.getYDataStatistics(), QZV_FAULT);
  EXPECT_TRUE(log.contains("empty data vector"));
}

TEST(SignalComponent, SingleSampleAndReset) {
  LogCapture log;
  SignalComponent s;
  ASSERT_EQ(s.updateData(0.3, 4.0), QZV_OK);
  ASSERT_EQ(s.getYDataStatistics(), QZV_OK);
  double avg = 0, sd = 1;
  ASSERT_EQ(s.getYDataAvg(&avg), QZV_OK);
  ASSERT_EQ(s.getYDataStd(&sd), QZV_OK);
  EXPECT_EQ(avg, 4.0);
  // With one sample the n - 1 divisor would be zero; the deviation is defined as 0 here instead of
  // NaN.
  EXPECT_EQ(sd, 0.0);
  EXPECT_EQ(s.linearRegression(), QZV_FAULT);
  EXPECT_EQ(s.sineCurveFitting(), QZV_FAULT);
  EXPECT_TRUE(log.contains("dimension error: vector size should be larger than one"));

  ASSERT_EQ(s.reset(), QZV_OK);
  // The starting values differ from the expected zeros, so a getter that wrote nothing would be
  // noticed.
  unsigned n = 9;
  double lineErr = 1, sineErr = 1;
  ASSERT_EQ(s.getDataSize(&n), QZV_OK);
  ASSERT_EQ(s.getYDataAvg(&avg), QZV_OK);
  ASSERT_EQ(s.getLineFitErr(&lineErr), QZV_OK);
  ASSERT_EQ(s.getSineFitErr(&sineErr), QZV_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(avg, 0.0);
  EXPECT_EQ(lineErr, 0.0);
  EXPECT_EQ(sineErr, 0.0);
}

TEST(SignalComponent, UnpairedBulkAppend) {
  LogCapture log;
  SignalComponent s;
  // Unequal lengths are accepted on the first append, leaving 3 x and 2 y values. From then on the
  // next append is refused without adding to x, and a fit reports the size error.
  EXPECT_EQ(s.updateData(std::vector<double>{1, 2, 3}, std::vector<double>{1, 2}), QZV_OK);
  EXPECT_EQ(s.updateData(std::vector<double>{4}, std::vector<double>{4}), QZV_FAULT);
  std::vector<double> x;
  ASSERT_EQ(s.getXData(&x), QZV_OK);
  EXPECT_EQ(x.size(), 3u);
  EXPECT_EQ(s.linearRegression(), QZV_FAULT);
  EXPECT_TRUE(log.contains("dimension error: size of x is not equal to size of y"));
}

TEST(SignalComponent, FitsAndTheirQueries) {
  SignalComponent s;
  for (int i = 0; i < 100; ++i) {
    const double x = -3.0 + 0.06 * i;
    ASSERT_EQ(s.updateData(x, 0.8 * std::sin(x - 1.0) - 0.2), QZV_OK);
  }
  ASSERT_EQ(s.sineCurveFitting(), QZV_OK);
  SineFitParams p;
  ASSERT_EQ(s.getSineParams(&p), QZV_OK);
  double a = 0, ph = 0, off = 0;
  ASSERT_EQ(s.getSineFitAmplitude(&a), QZV_OK);
  ASSERT_EQ(s.getSineFitPhase(&ph), QZV_OK);
  ASSERT_EQ(s.getSineFitOffset(&off), QZV_OK);
  // Compared exactly, because the struct and the single getters should give the same fit result,
  // not two separately computed ones.
  EXPECT_EQ(p.amplitude, a);
  EXPECT_EQ(p.phase, ph);
  EXPECT_EQ(p.offset, off);
  EXPECT_NEAR(a, 0.8, 1e-10);
  EXPECT_NEAR(ph, -1.0, 1e-10);
  EXPECT_NEAR(off, -0.2, 1e-10);
  std::vector<double> fitted;
  ASSERT_EQ(s.getFittedSine(&fitted), QZV_OK);
  EXPECT_EQ(fitted.size(), 100u);

  SignalComponent line;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(line.updateData(i, 3.0 * i - 2.0), QZV_OK);
  ASSERT_EQ(line.linearRegression(), QZV_OK);
  std::vector<double> lp;
  ASSERT_EQ(line.getLineParams(&lp), QZV_OK);
  EXPECT_NEAR(lp[0], 3.0, 1e-12);
  EXPECT_NEAR(lp[1], -2.0, 1e-12);

  SignalComponent zero;
  // As with the line fit, all-zero data can be fitted but give no finite normalised error.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(zero.updateData(i, 0.0), QZV_OK);
  ASSERT_EQ(zero.sineCurveFitting(), QZV_OK);
  double err = 0;
  ASSERT_EQ(zero.getSineFitErr(&err), QZV_OK);
  EXPECT_FALSE(std::isfinite(err));
}

TEST(SignalComponent, FrictionAndOffsetResults) {
  TrqFriction f;
  for (double v : {0.1, 0.2, 0.4, 0.8}) ASSERT_EQ(f.updateData(v, 2.0 * v + 0.5), QZV_OK);
  // Runs the line fit itself, with no linearRegression call before it. The slope over velocity
  // becomes the damping coefficient and the intercept the Coulomb friction.
  ASSERT_EQ(f.getFrictionData(), QZV_OK);
  EXPECT_NEAR(f.m_dampingCoefficient, 2.0, 1e-12);
  EXPECT_NEAR(f.m_coulombFriction, 0.5, 1e-12);

  TrqSensorOffset o;
  for (double y : {1.0, 2.0, 3.0, 4.0}) ASSERT_EQ(o.updateData(0.0, y), QZV_OK);
  // Also computes its own statistics: the offset is the average of y, and x plays no part in it.
  ASSERT_EQ(o.getOffsetData(), QZV_OK);
  EXPECT_EQ(o.m_offset, 2.5);
  EXPECT_NEAR(o.m_offsetStd, std::sqrt(5.0 / 3.0), 1e-12);
  LogCapture log;
  ASSERT_EQ(o.printInfo(2), QZV_OK);
  // The index passed in counts from zero while the printed axis counts from one, so 2 appears as
  // A3.
  EXPECT_TRUE(log.contains(" A3 Torque Sensor Offset Result:"));
  EXPECT_TRUE(log.contains(" |-- torque sensor offset avg: 2.50 Nm"));
}

TEST(SignalComponent, SineFitParamsFromSequence) {
  // The first three values are taken in order and the fourth is ignored. Fewer than three throw.
  const SineFitParams p(std::vector<double>{1.0, 2.0, 3.0, 4.0});
  EXPECT_EQ(p.amplitude, 1.0);
  EXPECT_EQ(p.phase, 2.0);
  EXPECT_EQ(p.offset, 3.0);
  EXPECT_THROW(SineFitParams(std::vector<double>{1.0, 2.0}), std::out_of_range);
  EXPECT_TRUE(compareByPos(JointSignal{0.1}, JointSignal{0.2}));
  // Equal positions must compare false: std::sort and similar algorithms require a strict
  // ordering.
  EXPECT_FALSE(compareByPos(JointSignal{0.2}, JointSignal{0.2}));
}
