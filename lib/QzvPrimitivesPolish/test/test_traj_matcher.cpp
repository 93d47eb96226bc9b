// Taught-path matching: kernel lengths, resampling counts, the correlation's
// choice of shift and threshold, and the planar alignment recovering a known
// rotation and shift (a proper rotation even for a mirrored template).
#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"
#include "TrajMatcher.h"

namespace qzv {
namespace {

// Height is fixed at 0.3 for every pose, so a matching result that picked up z from its inputs
// would differ from the 0.0 checked later.
QzvFrame at(double x, double y) {
  QzvFrame f;
  f.m_pos = Eigen::Vector3d(x, y, 0.3);
  return f;
}

// A wiggly planar path whose poses lie exactly d apart (so resampling keeps them).
std::vector<QzvFrame> wiggle(int n, double d) {
  // The heading stays within 0.9 + 0.5 = 1.4 rad of the x axis, less than a quarter turn, so x
  // grows at each step and the path never crosses itself. The two sines of different period keep
  // the curvature from repeating over short stretches, which gives a cut-out piece one clear best
  // shift.
  std::vector<QzvFrame> out;
  Eigen::Vector2d p(0.1, -0.2);
  for (int k = 0; k < n; ++k) {
    out.push_back(at(p.x(), p.y()));
    const double th = 0.9 * std::sin(k / 9.0) + 0.5 * std::sin(k / 4.0 + 1.0);
    p += d * Eigen::Vector2d(std::cos(th), std::sin(th));
  }
  return out;
}

// Turns about the origin first and shifts afterwards, q = R p + t; the expected rotation and shift
// in the tests rely on this order. Only x and y are carried over, since at() builds a fresh frame.
std::vector<QzvFrame> moved(const std::vector<QzvFrame>& in, const Eigen::Matrix2d& R, const Eigen::Vector2d& t) {
  std::vector<QzvFrame> out;
  for (const QzvFrame& f : in) {
    const Eigen::Vector2d q = R * f.m_pos.head<2>() + t;
    out.push_back(at(q.x(), q.y()));
  }
  return out;
}

Eigen::Matrix2d rot(double a) {
  Eigen::Matrix2d R;
  R << std::cos(a), -std::sin(a), std::sin(a), std::cos(a);
  return R;
}

TEST(TrajMatcher, KernelLengthsAndTheNormalisedGaussian) {
  const struct {
    double sigma;
    int n;
  } cases[] = {{0.5, 5}, {1.0, 11}, {2.0, 21}};
  for (const auto& c : cases) {
    // The expected lengths fit 2 * floor(5 * sigma) + 1: sigma 0.5 gives 2 * 2 + 1 = 5 and sigma 2
    // gives 21. The length is odd, so the kernel has a middle tap.
    EXPECT_EQ(TrajProcessor::kernelLength(c.sigma), c.n) << c.sigma;
    TrajProcessor p;
    p.m_sigma = c.sigma;
    p.m_filterCoeffsNum = c.n;
    // preAllocateMemory() is not run here, so the three arrays are sized by hand before
    // getGaussianDerivs() fills them.
    p.m_filterCoeffs.setZero(c.n);
    p.m_filterFirstDerivs.setZero(c.n);
    p.m_filterSecondDerivs.setZero(c.n);
    ASSERT_EQ(p.getGaussianDerivs(), QZV_OK);
    EXPECT_NEAR(p.m_filterCoeffs.sum(), 1.0, 1e-12);
    // Symmetric kernel, antisymmetric first derivative, peak in the middle.
    EXPECT_NEAR((p.m_filterCoeffs - p.m_filterCoeffs.reverse()).norm(), 0.0, 1e-15);
    EXPECT_NEAR((p.m_filterFirstDerivs + p.m_filterFirstDerivs.reverse()).norm(), 0.0, 1e-15);
    Eigen::Index peak;
    p.m_filterCoeffs.maxCoeff(&peak);
    // With 21 taps the middle index is 10, leaving ten taps on either side.
    EXPECT_EQ(peak, (c.n - 1) / 2);
  }
}

TEST(TrajMatcher, StraightPathResamplesAtTheStep) {
  TrajProcessor p;
  p.m_resampleDist = 0.1;
  p.m_sigma = 0.5;
  // Both paths are 0.25 long, so a step of 0.1 gives samples at 0, 0.1 and 0.2, and the remaining
  // 0.05 is dropped. The taught pose at 0.15 falls between samples, so the one at 0.2 has to be
  // interpolated on the second segment.
  p.m_taughtTraj.m_traj = {at(0, 0), at(0.15, 0), at(0.25, 0)};
  p.m_templateTraj.m_traj = {at(0, 0), at(0.25, 0)};
  // The stages are called one by one because setupTrajProcessor() refuses a template that is not
  // shorter than the taught path, and here both have three samples.
  ASSERT_EQ(p.preAllocateMemory(), QZV_OK);
  for (Trajectory* t : {&p.m_taughtTraj, &p.m_templateTraj}) {
    EXPECT_EQ(t->m_resampledTrajNum, 3);
    ASSERT_EQ(p.resampleTraj(*t), QZV_OK);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(t->m_resampledTraj(i, 0), 0.1 * i, 1e-12);
      EXPECT_NEAR(t->m_resampledTraj(i, 1), 0.0, 1e-12);
    }
    ASSERT_EQ(p.computeCurvature(*t), QZV_OK);
    EXPECT_NEAR(t->m_curvature.norm(), 0.0, 1e-9);  // a line has no curvature
  }
}

TEST(TrajMatcher, CurvatureOfACircleIsTheInverseRadius) {
  TrajProcessor p;
  p.m_resampleDist = 0.002;
  p.m_sigma = 2.0;
  const double r = 0.1;
  // Three quarters of a circle in 400 chords of about 0.0012, finer than the resampling step of
  // 0.002, so the polygon stays close to the true arc.
  for (int k = 0; k <= 400; ++k) {
    const double a = 1.5 * k / 400.0 * 3.14159;
    p.m_taughtTraj.m_traj.push_back(at(r * std::cos(a), r * std::sin(a)));
  }
  // The template only gives preAllocateMemory() a second path to size; its curvature is not
  // examined.
  p.m_templateTraj.m_traj = {at(0, 0), at(0.01, 0)};
  ASSERT_EQ(p.preAllocateMemory(), QZV_OK);
  ASSERT_EQ(p.resampleTraj(p.m_taughtTraj), QZV_OK);
  ASSERT_EQ(p.computeCurvature(p.m_taughtTraj), QZV_OK);
  const Eigen::VectorXd& k = p.m_taughtTraj.m_curvature;
  // Away from the clamped ends the counter-clockwise circle has curvature +1/r.
  for (Eigen::Index i = 20; i + 20 < k.size(); ++i) EXPECT_NEAR(k[i], 1.0 / r, 0.05 / r) << i;
}

// One placement of the template: the cut piece is first mirrored in y if asked, then turned by
// angle, then moved by shift.
struct MatchCase {
  const char* name;
  double angle;
  Eigen::Vector2d shift;
  bool mirrored;
};

TEST(TrajMatcher, TemplateCutFromTheTaughtPathReturnsItsRotationAndShift) {
  const double d = 0.002;
  const std::vector<QzvFrame> taught = wiggle(300, d);
  const MatchCase cases[] = {{"identity", 0.0, {0, 0}, false},
                             {"turned and shifted", 0.7, {0.05, -0.03}, false},
                             {"half turn", 3.0, {-0.2, 0.1}, false},
                             {"mirrored", 0.4, {0.02, 0.01}, true}};
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The template is poses 120 to 199 of 300, so the correct shift is 120, well away from both
    // ends of the search range.
    const int s = 120, m = 80;
    std::vector<QzvFrame> cut(taught.begin() + s, taught.begin() + s + m);
    Eigen::Matrix2d R = rot(c.angle);
    if (c.mirrored) {
      for (QzvFrame& f : cut) f.m_pos.y() = -f.m_pos.y();
    }
    TrajMatcher matcher;
    matcher.m_trajProcessor.m_taughtTraj.m_traj = taught;
    matcher.m_trajProcessor.m_templateTraj.m_traj = moved(cut, R, c.shift);
    matcher.m_trajProcessor.m_resampleDist = d;
    matcher.m_trajProcessor.m_sigma = 2.0;
    // Paths, step and sigma have to be in place before this call, because the sample counts and
    // the kernel length follow from them.
    ASSERT_EQ(matcher.setupTrajProcessor(), QZV_OK);
    // Starts at -2 because -1 is the answer for no match; a call that left the offset untouched
    // would then show up.
    int offset = -2;
    if (c.mirrored) {
      // Mirroring flips the curvature's sign: find the piece by position instead.
      offset = s;
    } else {
      ASSERT_EQ(matcher.registerTwoTrajs(offset, 0.9), QZV_OK);
      EXPECT_EQ(offset, s);
      EXPECT_GT(matcher.m_correlation[s], 0.99);  // only the clamped ends differ
    }
    QzvFrame pose;
    ASSERT_EQ(matcher.Find2DTransformation(pose, offset), QZV_OK);
    const Eigen::Matrix2d found = pose.m_rot.topLeftCorner<2, 2>();
    EXPECT_NEAR(found.determinant(), 1.0, 1e-12);  // always a proper rotation
    EXPECT_NEAR((found.transpose() * found - Eigen::Matrix2d::Identity()).norm(), 0.0, 1e-12);
    EXPECT_EQ(pose.m_rot(2, 2), 1.0);
    EXPECT_EQ(pose.m_pos.z(), 0.0);  // the caller's z is kept
    if (!c.mirrored) {
      // The pose maps the taught piece onto the template, not the reverse: the template was made
      // as R p + shift, and exactly R and shift are expected back. A mirrored piece has no such
      // rotation, so it is left out here.
      EXPECT_NEAR((found - R).norm(), 0.0, 1e-9);
      EXPECT_NEAR((pose.m_pos.head<2>() - c.shift).norm(), 0.0, 1e-9);
    }
    EXPECT_EQ(matcher.m_resultPose.m_pos, pose.m_pos);
  }
}

TEST(TrajMatcher, ThresholdTiesAndRefusedInputs) {
  TrajMatcher matcher;
  matcher.m_correlation.resize(5);
  matcher.m_correlation << 0.2, 0.8, 0.5, 0.8, -1.0;
  int offset = 0;
  // getOffset() reads only m_correlation, so no paths are needed. The threshold is inclusive: a
  // maximum of 0.8 passes at 0.8 and gives -1 at 0.81.
  matcher.getOffset(offset, 0.5);
  EXPECT_EQ(offset, 1);  // the earlier of two equal maxima
  matcher.getOffset(offset, 0.8);
  EXPECT_EQ(offset, 1);
  matcher.getOffset(offset, 0.81);
  EXPECT_EQ(offset, -1);

  const std::vector<QzvFrame> taught = wiggle(200, 0.002);
  TrajMatcher m2;
  m2.m_trajProcessor.m_taughtTraj.m_traj = taught;
  m2.m_trajProcessor.m_templateTraj.m_traj.assign(taught.begin() + 50, taught.begin() + 100);
  m2.m_trajProcessor.m_resampleDist = 0.002;
  m2.m_trajProcessor.m_sigma = 1.0;
  ASSERT_EQ(m2.setupTrajProcessor(), QZV_OK);
  // Normalised coefficients do not exceed 1, so a threshold of 1.01 forces the no-match result
  // whatever the data: a fault together with offset -1.
  EXPECT_EQ(m2.registerTwoTrajs(offset, 1.01), QZV_FAULT);
  EXPECT_EQ(offset, -1);
  for (double v : m2.m_correlation) EXPECT_LE(std::fabs(v), 1.0 + 1e-9);

  // Refused: template as long as the taught path, one pose, zero step, zero sigma.
  const struct {
    const char* name;
    std::vector<QzvFrame> taught, tmpl;
    double d, sigma;
  } bad[] = {{"template not shorter", taught, taught, 0.002, 1.0},
             {"single pose", taught, {at(0, 0)}, 0.002, 1.0},
             {"zero step", taught, {at(0, 0), at(0.1, 0)}, 0.0, 1.0},
             {"zero sigma", taught, {at(0, 0), at(0.1, 0)}, 0.002, 0.0},
             {"two samples", taught, {at(0, 0), at(0.003, 0)}, 0.002, 1.0}};
  // The last row is 0.003 long with a step of 0.002: one whole step fits, which makes two samples,
  // too few to be accepted.
  for (const auto& b : bad) {
    TrajMatcher m;
    m.m_trajProcessor.m_taughtTraj.m_traj = b.taught;
    m.m_trajProcessor.m_templateTraj.m_traj = b.tmpl;
    m.m_trajProcessor.m_resampleDist = b.d;
    m.m_trajProcessor.m_sigma = b.sigma;
    EXPECT_EQ(m.setupTrajProcessor(), QZV_FAULT) << b.name;
  }
  QzvFrame pose;
  // With 200 taught and 50 template poses the last possible shift is about 150, so 1000 would
  // reach beyond the taught samples.
  EXPECT_EQ(m2.Find2DTransformation(pose, 1000), QZV_FAULT);
}

TEST(TrajMatcher, ConstantCurvatureWindowsCorrelateWithNothing) {
  TrajMatcher m;
  m.m_trajProcessor.m_taughtTraj.m_traj = {at(0, 0), at(0.2, 0)};
  m.m_trajProcessor.m_templateTraj.m_traj = {at(0, 0), at(0.05, 0)};
  m.m_trajProcessor.m_resampleDist = 0.002;
  m.m_trajProcessor.m_sigma = 1.0;
  ASSERT_EQ(m.setupTrajProcessor(), QZV_OK);
  int offset = 0;
  // A straight line has no curvature variation, so normalising would divide zero by zero; the
  // coefficient is defined as 0 instead. The threshold of -0.5 lets 0 pass, and among equal values
  // the earliest shift, 0, wins.
  ASSERT_EQ(m.registerTwoTrajs(offset, -0.5), QZV_OK);
  for (double v : m.m_correlation) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(offset, 0);
}

TEST(TrajMatcher, DiagnosticDumpsWriteFixedSixDecimalColumns) {
  test::TempWorkDir dir("matchdump");
  TrajMatcher m;
  m.m_trajProcessor.m_taughtTraj.m_traj = wiggle(200, 0.002);
  m.m_trajProcessor.m_templateTraj.m_traj.assign(m.m_trajProcessor.m_taughtTraj.m_traj.begin() + 40,
                                                 m.m_trajProcessor.m_taughtTraj.m_traj.begin() + 100);
  m.m_trajProcessor.m_resampleDist = 0.002;
  m.m_trajProcessor.m_sigma = 1.0;
  ASSERT_EQ(m.setupTrajProcessor(), QZV_OK);
  int offset = -1;
  ASSERT_EQ(m.registerTwoTrajs(offset, 0.5), QZV_OK);
  QzvFrame pose;
  ASSERT_EQ(m.Find2DTransformation(pose, offset), QZV_OK);
  // The dumps come last since they write results of the earlier calls, such as the correlation and
  // the transformed path.
  ASSERT_EQ(m.saveTrajsToFileForDebug(), QZV_OK);
  ASSERT_EQ(m.transformTemplateTrajAndSaveToFileForDebug(), QZV_OK);
  for (const char* f : {"taughtTrajOriginal.csv", "templateTrajResampled.csv", "taughtTrajCurvature.csv",
                        "crossCorrelation.csv", "transformedTaughtTraj.csv"})
    EXPECT_TRUE(std::filesystem::exists(f)) << f;
  std::ifstream in("taughtTrajOriginal.csv");
  std::string header, first;
  std::getline(in, header);
  std::getline(in, first);
  EXPECT_EQ(header, "x,y,");
  std::ostringstream expect;
  expect.setf(std::ios::fixed);
  expect.precision(6);
  expect << m.m_trajProcessor.m_taughtTraj.m_traj[0].m_pos.x() << "," << m.m_trajProcessor.m_taughtTraj.m_traj[0].m_pos.y()
         << ",";
  EXPECT_EQ(first, expect.str());
  std::ifstream corr("crossCorrelation.csv");
  int lines = 0;
  for (std::string line; std::getline(corr, line);) ++lines;
  // One header line, then one line for each shift.
  EXPECT_EQ(lines, 1 + m.m_correlation.size());
}

}  // namespace
}  // namespace qzv

namespace qzv {
namespace {

// A matcher prepared on given curvature profiles.
TrajMatcher onCurvatures(const Eigen::VectorXd& taught, const Eigen::VectorXd& tmpl) {
  // Sets the curvatures directly, bypassing poses, resampling and smoothing, so preComputations()
  // is the only preparation the correlation gets. EXPECT is used because a gtest ASSERT cannot
  // stand in a function that returns a value.
  TrajMatcher m;
  m.m_trajProcessor.m_taughtTraj.m_curvature = taught;
  m.m_trajProcessor.m_templateTraj.m_curvature = tmpl;
  EXPECT_EQ(m.preComputations(), QZV_OK);
  return m;
}

Eigen::VectorXd randomCurvature(std::mt19937& rng, Eigen::Index n, double scale) {
  std::normal_distribution<double> g(0.0, scale);
  Eigen::VectorXd v(n);
  // The slow sine, with a period of about 628 samples, gives windows different means, so a mistake
  // in removing the window mean would show. The generator is passed by reference so that
  // successive calls draw different noise.
  for (Eigen::Index i = 0; i < n; ++i) v[i] = g(rng) + 0.3 * scale * std::sin(0.01 * static_cast<double>(i));
  return v;
}

}  // namespace

// The transform-based correlation gives the direct sum's coefficients.
TEST(TrajMatcher, FastCorrelationEqualsTheDirectSum) {
  std::mt19937 rng(7);
  const struct {
    Eigen::Index taught, tmpl;
    double scale;
  } cases[] = {{5000, 1000, 1.0}, {20000, 3000, 50.0}, {4097, 2000, 0.01}, {70000, 700, 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.taught << " / " << c.tmpl);
    const Eigen::VectorXd kt = randomCurvature(rng, c.taught, c.scale);
    // The template is a piece of the taught curvature plus noise of a fifth of its scale, so the
    // best shift is known beforehand: 5000 / 3 = 1666 in the first case.
    Eigen::VectorXd km = kt.segment(c.taught / 3, c.tmpl) + randomCurvature(rng, c.tmpl, 0.2 * c.scale);
    TrajMatcher fast = onCurvatures(kt, km), direct = onCurvatures(kt, km);
    ASSERT_EQ(fast.CalcCrossCorrelation(), QZV_OK);
    ASSERT_EQ(direct.CalcCrossCorrelationDirect(), QZV_OK);
    ASSERT_EQ(fast.m_correlation.size(), c.taught - c.tmpl + 1);
    EXPECT_LE((fast.m_correlation - direct.m_correlation).cwiseAbs().maxCoeff(), 1e-9);
    int a = -1, b = -1;
    // A threshold of -2 lies below any coefficient, so getOffset() returns the position of the
    // maximum in both variants.
    fast.getOffset(a, -2.0);
    direct.getOffset(b, -2.0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c.taught / 3);
  }
  // A zig-zag: curvature only at the corners, straight (flat) windows in between correlate with nothing.
  Eigen::VectorXd zig = Eigen::VectorXd::Zero(60000);
  // Each corner is 11 samples wide, and the sign alternates: +40 at 500, -40 at 1500, +40 at 2500.
  // The profile repeats every 2000 samples, so several shifts match equally well; only
  // coefficients are compared, as rounding could decide the best shift.
  for (Eigen::Index i = 500; i < zig.size(); i += 1000) zig.segment(i - 5, 11).setConstant(i % 2000 == 500 ? 40.0 : -40.0);
  const Eigen::VectorXd tmpl = zig.segment(20000, 3000) + randomCurvature(rng, 3000, 0.1);
  TrajMatcher fast = onCurvatures(zig, tmpl), direct = onCurvatures(zig, tmpl);
  ASSERT_EQ(fast.CalcCrossCorrelation(), QZV_OK);
  ASSERT_EQ(direct.CalcCrossCorrelationDirect(), QZV_OK);
  EXPECT_LE((fast.m_correlation - direct.m_correlation).cwiseAbs().maxCoeff(), 1e-9);
  for (double v : fast.m_correlation) EXPECT_LE(std::fabs(v), 1.0 + 1e-9);
}

// A cancel ends the matching at its next check; a path whose smoothing costs too much is refused.
TEST(TrajMatcher, CancelEndsTheWorkAndTheSmoothingIsBounded) {
  std::mt19937 rng(3);
  TrajMatcher m = onCurvatures(randomCurvature(rng, 200000, 1.0), randomCurvature(rng, 50000, 1.0));
  int asked = 0;
  // Answers no twice and yes on the third call, so a count of exactly 3 shows that the work
  // stopped at the first yes and did not ask again. It is installed after onCurvatures(), so the
  // preparation is not counted.
  m.m_trajProcessor.m_cancelled = [&asked] { return ++asked > 2; };
  test::clearLog();
  EXPECT_EQ(m.CalcCrossCorrelation(), QZV_FAULT);
  EXPECT_TRUE(test::logContains("the taught-path matching was cancelled"));
  EXPECT_EQ(asked, 3);
  asked = 0;
  EXPECT_EQ(m.CalcCrossCorrelationDirect(), QZV_FAULT);
  EXPECT_EQ(asked, 3);  // after 2 of the 150001 shifts' checks
  // A cancelled run leaves no partial coefficients that could be taken for a result.
  EXPECT_TRUE(m.m_correlation.isZero());

  TrajMatcher big;
  big.m_trajProcessor.m_taughtTraj.m_traj = {at(0, 0), at(900.0, 0)};
  big.m_trajProcessor.m_templateTraj.m_traj = {at(0, 0), at(1.0, 0)};
  big.m_trajProcessor.m_resampleDist = 0.001;
  big.m_trajProcessor.m_sigma = 50.0;  // 501 taps over 900001 points
  test::clearLog();
  // The cost is taps times points: 501 * 900001 is about 451 million products.
  EXPECT_EQ(big.setupTrajProcessor(), QZV_FAULT);
  EXPECT_TRUE(test::logContains("exceeds the limit of"));
  // With 21 taps the same path needs about 19 million products, which is within the limit, so the
  // setup gets as far as asking for a cancel.
  big.m_trajProcessor.m_sigma = 2.0;
  big.m_trajProcessor.m_cancelled = [] { return true; };
  EXPECT_EQ(big.setupTrajProcessor(), QZV_FAULT);
  EXPECT_TRUE(test::logContains("the path processing was cancelled"));
}

}  // namespace qzv
