/*
 * Checks a zero-phase low-pass filter on scalars and six-component vectors. The expected output
 * comes from a slow reference that extends the input at both ends, filters it forwards, filters
 * the reversed result and cuts the extension off again. The reference takes its coefficients from
 * a separately initialised LpfButterworth, so the two sides share the coefficients but not the
 * filtering code. The remaining tests cover input length limits, symmetry in time, pass-through
 * and the refused calls.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "StartupLogCapture.h"
#include "LpfFiltfiltButter.h"

using namespace qzv;

namespace {
using Vector6d = Eigen::Matrix<double, 6, 1>;

// Reference: the extended sequence filtered forwards and backwards by plain
// difference equations written out here.
std::vector<double> referenceFiltfilt(const std::vector<double>& in, const std::vector<double>& b,
                                      const std::vector<double>& a) {
  const int n = static_cast<int>(in.size());
  const int order = static_cast<int>(b.size()) - 1;
  const int p = 3 * order;
  std::vector<double> ext;
  // Odd reflection about the first sample: with in[0] = 1 and in[1] = 4 the value one step earlier
  // is 2 * 1 - 4 = -2, so level and slope carry on across the edge. This reads in[p], so the input
  // needs at least p + 1 samples.
  for (int i = p; i >= 1; --i) ext.push_back(2 * in[0] - in[i]);
  ext.insert(ext.end(), in.begin(), in.end());
  for (int i = n - 2; i >= n - 1 - p; --i) ext.push_back(2 * in[n - 1] - in[i]);
  auto pass = [&](const std::vector<double>& x) {
    std::vector<double> y(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
      if (k == 0) {
        y[k] = x[k];
        continue;
      }
      double acc = b[0] * x[k];
      for (int i = 1; i <= order; ++i) {
        // Indices before the start are clamped to 0, which treats the past as a steady state at
        // x[0]. Together with y[0] = x[0] this lets a constant pass without a start-up transient
        // when the gain at zero frequency is 1. There is no division by a[0], so the coefficients
        // must be normalised to a[0] = 1.
        const std::size_t j = k >= static_cast<std::size_t>(i) ? k - i : 0;
        acc += b[i] * x[j] - a[i] * y[j];
      }
      y[k] = acc;
    }
    return y;
  };
  std::vector<double> fwd = pass(ext);
  // Filtering the reversed result delays it by the same amount in the other direction, which
  // cancels the delay of the first pass.
  std::vector<double> rev(fwd.rbegin(), fwd.rend());
  std::vector<double> bwd = pass(rev);
  std::vector<double> res(bwd.rbegin(), bwd.rend());
  return std::vector<double>(res.begin() + p, res.begin() + p + n);
}
}  // namespace

TEST(LpfFiltfiltButter, LengthLimits) {
  struct Case { FilterOrderType order; std::size_t n; QzvSt st; };
  // The extension takes 3 * order samples and the input must be longer than that: 6 fails and 7
  // passes for second order, 3 fails and 4 passes for first order.
  const Case cases[] = {{SECOND_ORDER, 6, QZV_FAULT}, {SECOND_ORDER, 7, QZV_OK},
                        {FIRST_ORDER, 3, QZV_FAULT},  {FIRST_ORDER, 4, QZV_OK},
                        {FIRST_ORDER, 0, QZV_FAULT}};
  for (const Case& c : cases) {
    LogCapture log;
    LpfFiltfiltButter<double> f;
    ASSERT_EQ(f.init(CutoffFreqType::FREQ_20, c.order), QZV_OK);
    // The 9.0 already in the output shows that a refused run clears it.
    std::vector<double> in(c.n, 1.0), out{9.0};
    EXPECT_EQ(f.run(in, out), c.st) << c.n;
    if (c.st == QZV_OK) {
      EXPECT_EQ(out.size(), c.n);
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_TRUE(log.contains("Input data too short!"));
    }
  }
}

TEST(LpfFiltfiltButter, MatchesReferenceAndKeepsConstant) {
  for (FilterOrderType order : {FIRST_ORDER, SECOND_ORDER}) {
    LpfFiltfiltButter<double> f;
    LpfButterworth<double> coeffs;
    ASSERT_EQ(f.init(CutoffFreqType::FREQ_20, order), QZV_OK);
    ASSERT_EQ(coeffs.init(CutoffFreqType::FREQ_20, order), QZV_OK);
    std::vector<double> in, out;
    // Slow sine, fast ripple and a step after k = 150, so pass band, stop band and a jump are all
    // compared.
    for (int k = 0; k < 300; ++k) in.push_back(std::sin(0.02 * k) + 0.3 * std::sin(0.9 * k) + (k > 150 ? 1.0 : 0.0));
    ASSERT_EQ(f.run(in, out), QZV_OK);
    const std::vector<double> ref = referenceFiltfilt(in, coeffs.numerator(), coeffs.denominator());
    ASSERT_EQ(out.size(), ref.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], ref[i], 1e-12);

    std::vector<double> constant(50, -2.5);
    ASSERT_EQ(f.run(constant, out), QZV_OK);
    for (double v : out) EXPECT_NEAR(v, -2.5, 1e-12);
  }
}

TEST(LpfFiltfiltButter, NoTimeShiftOfSymmetricPulse) {
  LpfFiltfiltButter<double> f;
  ASSERT_EQ(f.init(CutoffFreqType::FREQ_10, SECOND_ORDER), QZV_OK);
  std::vector<double> in(1001, 0.0), out;
  // 21 samples centred on 500; a single forward pass would move the peak to a later index.
  for (int k = 490; k <= 510; ++k) in[k] = 1.0;
  ASSERT_EQ(f.run(in, out), QZV_OK);
  const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
  EXPECT_EQ(peak, 500);
  for (int d = 1; d < 100; ++d) EXPECT_NEAR(out[500 - d], out[500 + d], 1e-9);
}

TEST(LpfFiltfiltButter, PassThroughAndRefusals) {
  LpfFiltfiltButter<double> f;
  std::vector<double> in{1, 5, -2, 3, 8, 0, 4, 4}, out{7.0};
  {
    LogCapture log;
    EXPECT_EQ(f.run(in, out), QZV_FAULT);
    // Without init the output keeps its old content, unlike the refusals further down, which empty
    // it.
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(log.contains("Lowpass filt filt filter is not initialized"));
  }
  ASSERT_EQ(f.init(CutoffFreqType::FREQ_NONE, SECOND_ORDER), QZV_OK);
  ASSERT_EQ(f.run(in, out), QZV_OK);
  EXPECT_EQ(out, in);
  {
    LogCapture log;
    // An unknown cutoff is accepted by init and turns into a fault only when run is called.
    ASSERT_EQ(f.init(CutoffFreqType::FREQ_UNKNOWN, SECOND_ORDER), QZV_OK);
    EXPECT_EQ(f.run(in, out), QZV_FAULT);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.contains("didn't find the matched coefficients"));
  }
}

TEST(LpfFiltfiltButter, SixVectorsMatchScalarPerComponent) {
  LpfFiltfiltButter<Vector6d> fv;
  LpfFiltfiltButter<double> fs;
  ASSERT_EQ(fv.init(CutoffFreqType::FREQ_20, SECOND_ORDER), QZV_OK);
  ASSERT_EQ(fs.init(CutoffFreqType::FREQ_20, SECOND_ORDER), QZV_OK);
  std::vector<Vector6d> in(120), out;
  for (int k = 0; k < 120; ++k)
    for (int i = 0; i < 6; ++i) in[k](i) = std::cos(0.03 * k * (i + 1)) * (i + 1);
  ASSERT_EQ(fv.run(in, out), QZV_OK);
  ASSERT_EQ(out.size(), in.size());
  for (int i = 0; i < 6; ++i) {
    std::vector<double> comp, compOut;
    for (const auto& v : in) comp.push_back(v(i));
    ASSERT_EQ(fs.run(comp, compOut), QZV_OK);
    // Exact equality, not a tolerance: the vector filter has to do the same arithmetic in the same
    // order for each component as the scalar one.
    for (int k = 0; k < 120; ++k) EXPECT_EQ(out[k](i), compOut[k]);
  }
}
