/*
 * Checks the Butterworth low-pass and high-pass filters against closed-form design equations,
 * hand-written recurrences and each other. The tests follow the filter's call order: init()
 * selects cut-off and order, the first run() seeds the history, and later runs filter. Besides the
 * numbers they pin the failure contract, in which a refused call returns QZV_FAULT and leaves the
 * output untouched. The last test guards the real-time requirement that a warmed-up step allocates
 * nothing.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "StartupLogCapture.h"
#include "LpfButterworth.h"
#include "QzvAllocCounter.h"

using namespace qzv;

namespace {
using Vector6d = Eigen::Matrix<double, 6, 1>;
using JointVec = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 7, 1>;
constexpr double kTol = 1e-12;
}  // namespace

// The first sample is treated as if it had been applied forever, so a constant 5.0 comes out as
// 5.0 at once. A history starting at zero would give about 0.15 on the first call and creep
// upwards.
TEST(LpfButterworth, FirstSampleSeedsSteadyState) {
  LpfButterworth<double> f;
  ASSERT_EQ(f.init(CutoffFreqType::FREQ_10, FIRST_ORDER), QZV_OK);
  double out = 0.0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(f.run(5.0, out), QZV_OK);
    EXPECT_DOUBLE_EQ(out, 5.0);
  }
}

TEST(LpfButterworth, FirstOrderStepResponseFromTable) {
  LpfButterworth<double> f;
  ASSERT_EQ(f.init(CutoffFreqType::FREQ_10, FIRST_ORDER), QZV_OK);
  // Starts at a value other than the expected 0.0, so the check below fails if run() does not
  // write the output.
  double out = 1.0;
  ASSERT_EQ(f.run(0.0, out), QZV_OK);
  EXPECT_EQ(out, 0.0);
  const double b = 0.030468747091254;
  const double a1 = -0.939062505817492;
  ASSERT_EQ(f.run(1.0, out), QZV_OK);
  EXPECT_NEAR(out, b, kTol);
  ASSERT_EQ(f.run(1.0, out), QZV_OK);
  // The second step sample sees the input twice plus the fed-back output: 2 * 0.03047 + 0.93906 *
  // 0.03047 = about 0.0895.
  EXPECT_NEAR(out, b * 2 + 0.939062505817492 * b, kTol);
  // Independent recurrence for the following samples.
  double x1 = 1.0, y1 = b * 2 + 0.939062505817492 * b;
  for (int i = 0; i < 50; ++i) {
    // x1 can stay at 1.0 because the input no longer changes; only the previous output moves on.
    const double y = b * 1.0 + b * x1 - a1 * y1;
    ASSERT_EQ(f.run(1.0, out), QZV_OK);
    EXPECT_NEAR(out, y, kTol);
    y1 = y;
  }
}

// First-order table values are the pre-warped bilinear design b0 = K/(1+K), a1 = (K-1)/(K+1).
TEST(LpfButterworth, FirstOrderTablesMatchBilinearDesign) {
  struct Case { CutoffFreqType c; double fc; };
  const Case cases[] = {{CutoffFreqType::FREQ_200, 200}, {CutoffFreqType::FREQ_100, 100}, {CutoffFreqType::FREQ_50, 50},
                        {CutoffFreqType::FREQ_40, 40},   {CutoffFreqType::FREQ_30, 30},   {CutoffFreqType::FREQ_25, 25},
                        {CutoffFreqType::FREQ_20, 20},   {CutoffFreqType::FREQ_15, 15},   {CutoffFreqType::FREQ_10, 10},
                        {CutoffFreqType::FREQ_5, 5},     {CutoffFreqType::FREQ_2, 2},     {CutoffFreqType::FREQ_1, 1}};
  for (const Case& c : cases) {
    LpfButterworth<double> lp;
    HpfButterworth hp;
    ASSERT_EQ(lp.init(c.c, FIRST_ORDER), QZV_OK);
    ASSERT_EQ(hp.init(c.c, FIRST_ORDER), QZV_OK);
    // K = tan(pi * fc / fs) with fs = 1000 Hz. For 200 Hz, K is about 0.7265, which gives b0 =
    // 0.4208 and a1 = -0.1584.
    const double k = std::tan(M_PI * c.fc / 1000.0);
    EXPECT_NEAR(lp.numerator()[0], k / (1 + k), 1e-14) << c.fc;
    EXPECT_NEAR(lp.numerator()[1], k / (1 + k), 1e-14) << c.fc;
    EXPECT_NEAR(lp.denominator()[1], (k - 1) / (k + 1), 1e-14) << c.fc;
    // The numerator terms are equal with opposite signs, so they cancel for a constant input.
    EXPECT_NEAR(hp.numerator()[0], 1 / (1 + k), 1e-14) << c.fc;
    EXPECT_NEAR(hp.numerator()[1], -1 / (1 + k), 1e-14) << c.fc;
    // Compared exactly, since both filters are expected to hold the same pole value.
    EXPECT_EQ(hp.denominator()[1], lp.denominator()[1]);
  }
}

TEST(LpfButterworth, SecondOrderCoefficientsHaveUnitDcGainAndPole) {
  const CutoffFreqType cutoffs[] = {CutoffFreqType::FREQ_200, CutoffFreqType::FREQ_50, CutoffFreqType::FREQ_10,
                                    CutoffFreqType::FREQ_1};
  for (CutoffFreqType c : cutoffs) {
    LpfButterworth<double> f;
    ASSERT_EQ(f.init(c, SECOND_ORDER), QZV_OK);
    const auto& b = f.numerator();
    const auto& a = f.denominator();
    ASSERT_EQ(b.size(), 3u);
    // At z = 1 the gain is sum(b) / sum(a), so equal sums mean that a constant input passes
    // unchanged.
    EXPECT_NEAR(b[0] + b[1] + b[2], 1 + a[1] + a[2], 1e-12);
    // Together with b2 = b0 this is the pattern of a double zero at z = -1, the Nyquist frequency.
    EXPECT_DOUBLE_EQ(b[1], 2 * b[0]);
    // Butterworth: |H(e^{jw})|^2 = 1/2 at the cut-off.
    const double fc = cutoffFreqHz(c);
    // The point on the unit circle for the cut-off; at 50 Hz the angle is 0.1 * pi. Evaluating the
    // transfer function there tests the poles, which the gain check at DC does not pin down.
    const std::complex<double> z = std::polar(1.0, 2 * M_PI * fc / 1000.0);
    const std::complex<double> h = (b[0] + b[1] / z + b[2] / (z * z)) / (1.0 + a[1] / z + a[2] / (z * z));
    EXPECT_NEAR(std::norm(h), 0.5, 1e-9);
  }
  LpfButterworth<double> f;
  // Computes coefficients from a cut-off and a sample rate, both in Hz, rather than from a listed
  // cut-off, and must reach the same unit DC gain.
  ASSERT_EQ(f.compute2ndCoeff(50.0, 1000.0), QZV_OK);
  EXPECT_NEAR(f.numerator()[0] + f.numerator()[1] + f.numerator()[2],
              1 + f.denominator()[1] + f.denominator()[2], 1e-14);
}

TEST(LpfButterworth, SecondOrderHighPassTableBlocksDcAndPassesNyquist) {
  HpfButterworth f;
  ASSERT_EQ(f.init(CutoffFreqType::FREQ_50, SECOND_ORDER), QZV_OK);
  const auto& b = f.numerator();
  const auto& a = f.denominator();
  EXPECT_NEAR(b[0] + b[1] + b[2], 0.0, 1e-12);
  // At z = -1 the odd coefficients change sign, so this ratio is the gain at Nyquist. The sum
  // above is the numerator at z = 1 and must vanish to block DC.
  EXPECT_NEAR((b[0] - b[1] + b[2]) / (1 - a[1] + a[2]), 1.0, 1e-9);
  EXPECT_DOUBLE_EQ(b[1], -1.601184806929141);
}

TEST(LpfButterworth, PassThroughWithNoCutoff) {
  for (FilterOrderType order : {FIRST_ORDER, SECOND_ORDER}) {
    LpfButterworth<double> f;
    ASSERT_EQ(f.init(CutoffFreqType::FREQ_NONE, order), QZV_OK);
    double out = 0.0;
    for (double x : {1.0, -3.0, 7.5, 0.25, 100.0}) {
      ASSERT_EQ(f.run(x, out), QZV_OK);
      // Exact equality is intended: without a cut-off the samples must come through unaltered,
      // from the first one on and for both orders.
      EXPECT_EQ(out, x);
    }
  }
}

// Covers unsupported orders, an unknown cut-off, an enum value of 14 and the missing cut-off,
// which a low-pass accepts as pass-through but a high-pass must refuse.
TEST(LpfButterworth, RefusesBadSettings) {
  struct Case { CutoffFreqType c; int order; bool highPass; const char* msg; };
  const Case cases[] = {
      {CutoffFreqType::FREQ_10, 3, false, "failed to create higher order filter"},
      {CutoffFreqType::FREQ_10, 0, false, "failed to create higher order filter"},
      {CutoffFreqType::FREQ_UNKNOWN, 1, false, "didn't find the matched coefficients"},
      {CutoffFreqType::FREQ_UNKNOWN, 2, false, "didn't find the matched coefficients"},
      {static_cast<CutoffFreqType>(14), 2, false, "didn't find the matched coefficients"},
      {CutoffFreqType::FREQ_NONE, 1, true, "didn't find the matched coefficients"},
      {CutoffFreqType::FREQ_NONE, 2, true, "didn't find the matched coefficients"},
  };
  for (const Case& c : cases) {
    // Must exist before init() is called, or the message would go to the previous logger.
    LogCapture log;
    LpfButterworth<double> lp;
    HpfButterworth hp;
    // Both kinds go through a base-class reference, so the high-pass must keep its own refusals
    // when used as an LpfButterworth.
    LpfButterworth<double>& f = c.highPass ? static_cast<LpfButterworth<double>&>(hp) : lp;
    EXPECT_EQ(f.init(c.c, static_cast<FilterOrderType>(c.order)), QZV_FAULT);
    EXPECT_TRUE(log.contains(c.msg)) << log.text();
    // 42.0 is a marker: a refused run() must not write to the output.
    double out = 42.0;
    EXPECT_EQ(f.run(1.0, out), QZV_FAULT);
    EXPECT_EQ(out, 42.0);
  }
}

TEST(LpfButterworth, RunBeforeInitFailsAndLeavesOutput) {
  LogCapture log;
  LpfButterworth<double> f;
  double out = 3.0;
  EXPECT_EQ(f.run(1.0, out), QZV_FAULT);
  EXPECT_EQ(out, 3.0);
  EXPECT_TRUE(log.contains("Butterworth low pass filter is not initialized"));
  LpfButterworth<double> g;
  // A sample rate of zero is refused.
  EXPECT_EQ(g.compute2ndCoeff(10.0, 0.0), QZV_FAULT);
}

// A failed re-initialisation or a reset must not leave a filter that runs on
// missing coefficients.
TEST(LpfButterworth, FailedInitOrResetStopsTheFilter) {
  LpfButterworth<double> f;
  ASSERT_EQ(f.init(CutoffFreqType::FREQ_10, SECOND_ORDER), QZV_OK);
  double out = 0.0;
  ASSERT_EQ(f.run(1.0, out), QZV_OK);
  // Order 3 does not exist, and the refusal must also drop the valid second-order set-up from
  // before.
  EXPECT_EQ(f.init(CutoffFreqType::FREQ_10, static_cast<FilterOrderType>(3)), QZV_FAULT);
  EXPECT_EQ(f.run(1.0, out), QZV_FAULT);
  ASSERT_EQ(f.init(CutoffFreqType::FREQ_10, FIRST_ORDER), QZV_OK);
  f.reset();
  EXPECT_EQ(f.run(1.0, out), QZV_FAULT);
}

TEST(LpfButterworth, ReinitDiscardsHistory) {
  LpfButterworth<double> f;
  ASSERT_EQ(f.init(CutoffFreqType::FREQ_5, SECOND_ORDER), QZV_OK);
  double out = 0.0;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(f.run(i * 1.0, out), QZV_OK);
  ASSERT_EQ(f.init(CutoffFreqType::FREQ_5, SECOND_ORDER), QZV_OK);
  // The ramp left the history near 19, so getting exactly -7.0 shows that init() cleared it and
  // the sample seeded it afresh.
  ASSERT_EQ(f.run(-7.0, out), QZV_OK);
  EXPECT_EQ(out, -7.0);
}

TEST(LpfButterworth, HighPassDecaysByPoleFactor) {
  HpfButterworth f;
  ASSERT_EQ(f.init(CutoffFreqType::FREQ_20, FIRST_ORDER), QZV_OK);
  double out = 0.0;
  ASSERT_EQ(f.run(2.0, out), QZV_OK);
  // The high-pass lets its first sample through in full instead of starting from the steady-state
  // output of zero.
  EXPECT_EQ(out, 2.0);
  double prev = out;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(f.run(2.0, out), QZV_OK);
    // With a constant input the numerator terms cancel and only the feedback remains, so the
    // output runs 2.0, 1.763, 1.554 and so on.
    EXPECT_NEAR(out, prev * 0.881618592363189, 1e-12);
    prev = out;
  }
}

TEST(LpfButterworth, VectorFiltersMatchScalarPerComponent) {
  LpfButterworth<Vector6d> fv;
  LpfButterworth<Eigen::VectorXd> fd;
  LpfButterworth<Eigen::MatrixXd> fm;
  std::vector<LpfButterworth<double>> fs(6);
  ASSERT_EQ(fv.init(CutoffFreqType::FREQ_25, SECOND_ORDER), QZV_OK);
  ASSERT_EQ(fd.init(CutoffFreqType::FREQ_25, SECOND_ORDER), QZV_OK);
  ASSERT_EQ(fm.init(CutoffFreqType::FREQ_25, SECOND_ORDER), QZV_OK);
  for (auto& f : fs) ASSERT_EQ(f.init(CutoffFreqType::FREQ_25, SECOND_ORDER), QZV_OK);
  Vector6d ov;
  Eigen::VectorXd od;
  Eigen::MatrixXd om;
  for (int k = 0; k < 200; ++k) {
    Vector6d x;
    // Each component gets its own frequency, and after cycle 50 its own jump, so mixed-up
    // components cannot go unnoticed.
    for (int i = 0; i < 6; ++i) x(i) = std::sin(0.05 * k * (i + 1)) + (k > 50 ? i : 0);
    ASSERT_EQ(fv.run(x, ov), QZV_OK);
    ASSERT_EQ(fd.run(Eigen::VectorXd(x), od), QZV_OK);
    // Reads the six values as a 2 x 3 matrix in column-major order, so component i sits at row i %
    // 2, column i / 2. Component 3, for example, is at (1, 1).
    ASSERT_EQ(fm.run(Eigen::Map<const Eigen::MatrixXd>(x.data(), 2, 3), om), QZV_OK);
    ASSERT_EQ(od.size(), 6);
    ASSERT_EQ(om.rows(), 2);
    for (int i = 0; i < 6; ++i) {
      double os = 0.0;
      ASSERT_EQ(fs[i].run(x(i), os), QZV_OK);
      // No tolerance is allowed: the vector and matrix versions have to produce the very same
      // doubles as the scalar filter.
      EXPECT_EQ(ov(i), os);
      EXPECT_EQ(od(i), os);
      EXPECT_EQ(om(i % 2, i / 2), os);
    }
  }
}

TEST(LpfButterworth, InPlaceRunEqualsSeparateOutput) {
  LpfButterworth<Eigen::VectorXd> a;
  LpfButterworth<Eigen::VectorXd> b;
  ASSERT_EQ(a.init(CutoffFreqType::FREQ_10, SECOND_ORDER), QZV_OK);
  ASSERT_EQ(b.init(CutoffFreqType::FREQ_10, SECOND_ORDER), QZV_OK);
  Eigen::VectorXd x(3), y;
  for (int k = 0; k < 30; ++k) {
    Eigen::VectorXd in = Eigen::VectorXd::Constant(3, k % 7);
    x = in;
    // Input and output are the same object, so the filter must take what it needs from the input
    // before overwriting it. Otherwise its history would hold outputs and drift away from filter
    // b.
    ASSERT_EQ(a.run(x, x), QZV_OK);
    ASSERT_EQ(b.run(in, y), QZV_OK);
    EXPECT_EQ(x, y);
  }
}

TEST(LpfButterworth, DynamicInputMustKeepItsSize) {
  LpfButterworth<Eigen::VectorXd> f;
  ASSERT_EQ(f.init(CutoffFreqType::FREQ_10, SECOND_ORDER), QZV_OK);
  Eigen::VectorXd out;
  ASSERT_EQ(f.run(Eigen::VectorXd::Ones(7), out), QZV_OK);
  ASSERT_EQ(f.run(Eigen::VectorXd::Ones(7), out), QZV_OK);
  const Eigen::VectorXd before = out;
  // The history holds seven elements, so a vector of six is refused and the previous output
  // survives.
  EXPECT_EQ(f.run(Eigen::VectorXd::Ones(6), out), QZV_FAULT);
  EXPECT_EQ(out, before);
  // A new init accepts a new size.
  ASSERT_EQ(f.init(CutoffFreqType::FREQ_10, SECOND_ORDER), QZV_OK);
  ASSERT_EQ(f.run(Eigen::VectorXd::Ones(6), out), QZV_OK);
  ASSERT_EQ(f.run(Eigen::VectorXd::Ones(6), out), QZV_OK);
  EXPECT_EQ(out.size(), 6);
}

TEST(LpfButterworth, CopiesAreIndependent) {
  std::vector<LpfButterworth<double>> filters(1);
  ASSERT_EQ(filters[0].init(CutoffFreqType::FREQ_10, FIRST_ORDER), QZV_OK);
  LpfButterworth<double> copy = filters[0];
  filters.resize(10);  // grows the container: moves or copies the first filter
  // Resetting the original must not affect the copy, which still has to run with its two
  // first-order numerator coefficients.
  filters[0].reset();
  double out = 0.0;
  EXPECT_EQ(copy.run(1.0, out), QZV_OK);
  EXPECT_EQ(copy.numerator().size(), 2u);
}

TEST(LpfButterworth, SteadyStateStepAllocatesNothing) {
  LpfButterworth<double> fs;
  LpfButterworth<Vector6d> fv;
  LpfButterworth<Eigen::VectorXd> fj;
  // JointVec has a run-time size with a fixed maximum of 7, so Eigen keeps its elements inside the
  // object and not on the heap.
  LpfButterworth<JointVec> fjm;
  ASSERT_EQ(fs.init(CutoffFreqType::FREQ_10, SECOND_ORDER), QZV_OK);
  ASSERT_EQ(fv.init(CutoffFreqType::FREQ_10, SECOND_ORDER), QZV_OK);
  ASSERT_EQ(fj.init(CutoffFreqType::FREQ_10, SECOND_ORDER), QZV_OK);
  ASSERT_EQ(fjm.init(CutoffFreqType::FREQ_10, FIRST_ORDER), QZV_OK);
  double s = 0.0, so = 0.0;
  Vector6d v = Vector6d::Ones(), vo;
  Eigen::VectorXd j = Eigen::VectorXd::Ones(7), jo;
  JointVec jm = JointVec::Ones(7), jmo;
  // Warm-up cycles: the first sample seeds the history, the second sizes the workspace.
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(fs.run(s, so), QZV_OK);
    ASSERT_EQ(fv.run(v, vo), QZV_OK);
    ASSERT_EQ(fj.run(j, jo), QZV_OK);
    ASSERT_EQ(fjm.run(jm, jmo), QZV_OK);
  }
  // Starts counting after the warm-up, by which time the dynamic outputs have their size as well.
  qzv::test::AllocCounter counter;
  for (int k = 0; k < 1000; ++k) {
    // The inputs change in place, so the test itself adds no allocation to the count.
    s = k;
    v(0) = k;
    j(3) = k;
    jm(6) = k;
    ASSERT_EQ(fs.run(s, so), QZV_OK);
    ASSERT_EQ(fv.run(v, vo), QZV_OK);
    ASSERT_EQ(fj.run(j, jo), QZV_OK);
    ASSERT_EQ(fjm.run(jm, jmo), QZV_OK);
  }
  EXPECT_EQ(counter.count(), 0u);
}
