// Tool identification: the text files, the regression solvers, the wrist and
// posture regressions against orocos-KDL torques of a payload on the test arm,
// and the fits recovering a known payload from KDL torques.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <kdl/chainidsolver_recursive_newton_euler.hpp>

#include "CPrimitiveToolDynCaliWithJntTrqDiff.h"
#include "CPrimitiveToolDynCaliWithWrench.h"
#include "CtrlTestArm.h"
#include "DynTestArm.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"
#include "WholeWriteFailure.h"

namespace qzv {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- text files -----------------------------------------------------------

TEST(ToolCaliFiles, ResultFileHasThreePlainLines) {
  const test::TempDir dir("toolcali");
  std::array<double, 13> b{};
  b[0] = 1.5;
  b[3] = 0.05;
  b[4] = b[8] = b[12] = 0.001;
  ASSERT_EQ(writeToolCaliResultFile(dir.str() + "r.txt", b), QZV_OK);
  EXPECT_EQ(slurp(dir.str() + "r.txt"), "m 1.5\nc 0 0 0.05\ni 0.001 0.001 0.001 0 0 0\n");
  // Off-diagonal entries in the order Ixy, Ixz, Iyz; six significant digits.
  b[7] = b[5] = 1.0 / 3.0;     // Ixy
  b[10] = b[6] = -2e-7;        // Ixz
  b[11] = b[9] = 12345678.0;   // Iyz
  ASSERT_EQ(writeToolCaliResultFile(dir.str() + "r.txt", b), QZV_OK);
  EXPECT_EQ(slurp(dir.str() + "r.txt"), "m 1.5\nc 0 0 0.05\ni 0.001 0.001 0.001 0.333333 -2e-07 1.23457e+07\n");
  EXPECT_NE(writeToolCaliResultFile(dir.str() + "missing/r.txt", b), QZV_OK);
}

TEST(ToolCaliFiles, ReferenceFilesHoldSevenValuesALineAndReadBackAsRecords) {
  const test::TempDir dir("toolcali");
  std::vector<Eigen::VectorXd> s(3, Eigen::VectorXd(7));
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 7; ++j) s[k][j] = 0.5 * k - j + 0.25;
  const std::string f = dir.str() + "ref.txt";
  ASSERT_EQ(writeJointTorqueFile(f, s, 7), QZV_OK);
  std::ifstream in(f);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 7) << line;
    EXPECT_EQ(line.back(), ' ');
    std::istringstream ls(line);
    double v;
    int n = 0;
    while (ls >> v) ++n;
    EXPECT_EQ(n, 7);
  }
  EXPECT_EQ(lines, 3);
  std::vector<Eigen::VectorXd> back;
  ASSERT_EQ(readJointTorqueFile(f, 7, &back), QZV_OK);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_TRUE(back[2].isApprox(s[2]));
  // The same numbers split over lines otherwise read back the same; a partial last group or a text
  // that is not a number refuses the file.
  std::ofstream(f) << "1 2 3\n4 5 6 7 8\n9 10 11 12 13 14\n";
  back.clear();
  ASSERT_EQ(readJointTorqueFile(f, 7, &back), QZV_OK);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1][0], 8.0);
  for (const char* bad :
       {"1 2 3 4 5 6 7 x 8 9 10 11 12 13 14\n", "1 2 3 4 5 6 7 \n8 9\n", " \n", "1 2 3 4 5 6 7x\n"}) {
    std::ofstream(f) << bad;
    back.clear();
    EXPECT_EQ(readJointTorqueFile(f, 7, &back), QZV_FAULT) << bad;
    EXPECT_TRUE(back.empty()) << bad;
  }
  // Samples of another size are refused; a missing file fails the read.
  s[1] = Eigen::VectorXd::Zero(6);
  EXPECT_NE(writeJointTorqueFile(f, s, 7), QZV_OK);
  EXPECT_NE(readJointTorqueFile(dir.str() + "none.txt", 7, &back), QZV_OK);
}

// A reference file cut anywhere is refused with its name: a cut inside the last number
// would change that torque (123.456 read as 12), one inside a sample would drop it, an
// empty file would be no reference. Only a cut at the end of a sample's line leaves a
// whole file of fewer samples, which the identification's count check refuses.
TEST(ToolCaliFiles, AReferenceFileCutAnywhereIsRefusedNamingIt) {
  const test::TempDir dir("toolcalicut");
  const std::string f = dir.str() + "ref.txt";
  std::vector<Eigen::VectorXd> s(2, Eigen::VectorXd(7));
  s[0] << 1.5, -2.25, 3, 40.125, -5, 6.5, 7;
  s[1] << 8, 9.5, -10, 11, 12.75, -13, 123.456;
  ASSERT_EQ(writeJointTorqueFile(f, s, 7), QZV_OK);
  const std::string whole = slurp(f);
  const std::size_t firstLine = whole.find('\n') + 1;
  int taken = 0;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    std::ofstream(f, std::ios::trunc) << whole.substr(0, n);
    std::vector<Eigen::VectorXd> back;
    test::clearLog();
    if (readJointTorqueFile(f, 7, &back) == QZV_OK) {
      ++taken;
      EXPECT_EQ(n, firstLine) << "cut after " << n << " bytes is taken: [" << whole.substr(0, n) << "]";
      EXPECT_TRUE(back.size() == 1 && back[0] == s[0]) << n << ": " << back.size() << " samples";
    } else {
      EXPECT_TRUE(back.empty()) << n;
      EXPECT_TRUE(test::logContains("the joint torque file [" + f + "]")) << n;
    }
  }
  EXPECT_EQ(taken, 1) << taken << " of " << whole.size() << " cuts taken";
}

// A torque that no joint of the arm gives refuses the whole file: nothing is read.
TEST(ToolCaliFiles, AReferenceFileWithAnAbsurdTorqueIsRefusedWhole) {
  const test::TempDir dir("toolcalibad");
  const std::string f = dir.str() + "ref.txt";
  for (const char* bad : {"1e308", "-1e308", "1001", "1.7976931348623157e308"}) {
    std::ofstream(f) << "1 2 3 4 5 6 7 \n1 2 3 " << bad << " 5 6 7 \n";
    std::vector<Eigen::VectorXd> back;
    test::clearLog();
    EXPECT_EQ(readJointTorqueFile(f, 7, &back), QZV_FAULT) << bad;
    EXPECT_TRUE(back.empty()) << bad;
    EXPECT_TRUE(test::logContains("nothing is read")) << bad;
  }
  std::ofstream(f) << "1 2 3 4 5 6 -999.5 \n";
  std::vector<Eigen::VectorXd> back;
  EXPECT_EQ(readJointTorqueFile(f, 7, &back), QZV_OK);
  EXPECT_EQ(back.size(), 1u);
}

// ---- the reference pair -----------------------------------------------------

// Samples of one run's reference: `n` of seven torques, all made from `base`.
std::vector<Eigen::VectorXd> referenceSamples(std::size_t n, double base) {
  std::vector<Eigen::VectorXd> s(n, Eigen::VectorXd(7));
  for (std::size_t k = 0; k < n; ++k)
    for (int j = 0; j < 7; ++j) s[k][j] = base + 0.5 * static_cast<double>(k) - j;
  return s;
}

struct ReferencePair {
  std::string com, iner;
};

ReferencePair pairIn(const test::TempDir& dir, const std::string& sub = "") {
  if (!sub.empty()) std::filesystem::create_directory(dir.str() + sub);
  return {dir.str() + sub + "com.txt", dir.str() + sub + "iner.txt"};
}

// The pair names its run at the end of both files and reads back as written. A write of a later
// run whose sample file fails at any step leaves the earlier pair as it was, byte for byte, and
// no temporary file: the posture file, already in place when the sample file cannot be renamed
// in, is put back.
TEST(ToolCaliFiles, AReferencePairIsReplacedWholeOrNotAtAll) {
  const test::TempDir dir("toolcalipair");
  const ReferencePair f = pairIn(dir);
  const auto comA = referenceSamples(8, 1.0), inerA = referenceSamples(5, 2.0);
  const auto comB = referenceSamples(8, -3.0), inerB = referenceSamples(5, -4.0);
  ASSERT_EQ(writeReferenceTorqueFiles(f.com, comA, f.iner, inerA, 7, "runA"), QZV_OK);
  const std::string comText = slurp(f.com), inerText = slurp(f.iner);
  EXPECT_EQ(comText.substr(comText.rfind('\n', comText.size() - 2) + 1), "# run runA\n");
  EXPECT_EQ(inerText.substr(inerText.rfind('\n', inerText.size() - 2) + 1), "# run runA\n");
  std::vector<Eigen::VectorXd> com, iner;
  ASSERT_EQ(readReferenceTorqueFiles(f.com, f.iner, 7, &com, &iner), QZV_OK);
  EXPECT_EQ(com, comA);
  EXPECT_EQ(iner, inerA);
  using Step = filesystem::WholeWriteStep;
  for (const Step step : {Step::createTemp, Step::write, Step::syncFile, Step::rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    {
      const test::WholeWriteFailure failing(step, "iner.txt");
      EXPECT_NE(writeReferenceTorqueFiles(f.com, comB, f.iner, inerB, 7, "runB"), QZV_OK);
      EXPECT_EQ(test::WholeWriteFailure::failed(), 1);
    }
    EXPECT_EQ(slurp(f.com), comText);
    EXPECT_EQ(slurp(f.iner), inerText);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.str())) ++files;
    EXPECT_EQ(files, 2u);
  }
  ASSERT_EQ(writeReferenceTorqueFiles(f.com, comB, f.iner, inerB, 7, "runB"), QZV_OK);
  com.clear();
  iner.clear();
  ASSERT_EQ(readReferenceTorqueFiles(f.com, f.iner, 7, &com, &iner), QZV_OK);
  EXPECT_EQ(com, comB);
  EXPECT_EQ(iner, inerB);
  // A run name that is no name is not written.
  for (const char* bad : {"", "two words", "a\nb", "0123456789012345678901234567890123456789012345678901234567890123x"})
    EXPECT_NE(writeReferenceTorqueFiles(f.com, comA, f.iner, inerA, 7, bad), QZV_OK) << bad;
  // The longest name a run may have (64 characters) is written and read back.
  const std::string longest(64, 'r');
  ASSERT_EQ(writeReferenceTorqueFiles(f.com, comA, f.iner, inerA, 7, longest), QZV_OK);
  std::vector<Eigen::VectorXd> back;
  std::string run;
  ASSERT_EQ(readJointTorqueFile(f.iner, 7, &back, &run), QZV_OK);
  EXPECT_EQ(run, longest);
  EXPECT_NE(newReferenceRunId(), newReferenceRunId());
  EXPECT_EQ(writeReferenceTorqueFiles(f.com, comA, f.iner, inerA, 7, newReferenceRunId()), QZV_OK);
}

// A write whose sample file cannot be renamed in leaves the posture file as it was before it:
// none where there was none, an empty one where there was an empty one.
TEST(ToolCaliFiles, AFailedPairWriteLeavesThePostureFileAsItWas) {
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "an empty posture file before" : "no posture file before");
    const test::TempDir dir("toolcaliempty");
    const ReferencePair f = pairIn(dir);
    if (before) std::ofstream{f.com};
    {
      const test::WholeWriteFailure failing(filesystem::WholeWriteStep::rename, "iner.txt");
      EXPECT_NE(writeReferenceTorqueFiles(f.com, referenceSamples(8, 1.0), f.iner, referenceSamples(5, 2.0), 7, "runA"),
                QZV_OK);
      EXPECT_EQ(test::WholeWriteFailure::failed(), 1);
    }
    ASSERT_EQ(std::filesystem::exists(f.com), before);
    if (before) {
      EXPECT_EQ(std::filesystem::file_size(f.com), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(f.iner));
  }
}

// Two files put together by hand from different runs, or a file that names a run beside one that
// names none, are refused naming both, and nothing is read; two that name no run (written before
// the files named it) are taken, with a warning. A run line that names no run refuses its file.
TEST(ToolCaliFiles, AReferencePairOfTwoRunsIsRefused) {
  const test::TempDir dir("toolcalimixed");
  const ReferencePair a = pairIn(dir, "a/"), b = pairIn(dir, "b/"), old = pairIn(dir, "old/"),
                      mixed = pairIn(dir, "mixed/");
  const auto comA = referenceSamples(8, 1.0), inerA = referenceSamples(5, 2.0);
  ASSERT_EQ(writeReferenceTorqueFiles(a.com, comA, a.iner, inerA, 7, "runA"), QZV_OK);
  ASSERT_EQ(writeReferenceTorqueFiles(b.com, referenceSamples(8, -3.0), b.iner, referenceSamples(5, -4.0), 7, "runB"),
            QZV_OK);
  ASSERT_EQ(writeJointTorqueFile(old.com, comA, 7), QZV_OK);
  ASSERT_EQ(writeJointTorqueFile(old.iner, inerA, 7), QZV_OK);
  struct Case {
    std::string com, iner;
    const char* logged;  // null: taken
  };
  const Case cases[] = {
      {b.com, a.iner, "(run runB) and ["},
      {a.com, b.iner, "(run runA) and ["},
      {a.com, old.iner, "(no run named) are not of one run"},
      {old.com, a.iner, "(no run named) and ["},
      {old.com, old.iner, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com + " with " + c.iner);
    std::filesystem::copy_file(c.com, mixed.com, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(c.iner, mixed.iner, std::filesystem::copy_options::overwrite_existing);
    std::vector<Eigen::VectorXd> com, iner;
    test::clearLog();
    if (c.logged == nullptr) {
      ASSERT_EQ(readReferenceTorqueFiles(mixed.com, mixed.iner, 7, &com, &iner), QZV_OK);
      EXPECT_EQ(com, comA);
      EXPECT_EQ(iner, inerA);
      EXPECT_TRUE(test::logContains("name no run"));
    } else {
      EXPECT_NE(readReferenceTorqueFiles(mixed.com, mixed.iner, 7, &com, &iner), QZV_OK);
      EXPECT_TRUE(com.empty() && iner.empty());
      EXPECT_TRUE(test::logContains("are not of one run")) << c.logged;
      EXPECT_TRUE(test::logContains(c.logged)) << c.logged;
      EXPECT_TRUE(test::logContains("[" + mixed.com + "]") && test::logContains("[" + mixed.iner + "]"));
    }
  }
  for (const char* bad : {"# run \n", "# run two words\n", "# run a#b\n"}) {
    std::ofstream(mixed.iner) << "1 2 3 4 5 6 7 \n" << bad;
    std::vector<Eigen::VectorXd> back;
    std::string run;
    EXPECT_EQ(readJointTorqueFile(mixed.iner, 7, &back, &run), QZV_FAULT) << bad;
    EXPECT_TRUE(back.empty()) << bad;
  }
}

// ---- solvers ----------------------------------------------------------------

using Base = CPrimitiveToolDynCaliBase;

TEST(ToolCaliSolvers, PseudoInverseDropsSingularValuesUpToOneHundredth) {
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(3, 2), P;
  A(0, 0) = 2.0;
  A(1, 1) = 0.01;  // exactly 0.01: dropped
  Base::svdDecomposition(A, &P);
  EXPECT_DOUBLE_EQ(P(0, 0), 0.5);
  EXPECT_DOUBLE_EQ(P(1, 1), 0.0);
  A(1, 1) = 0.0101;
  Base::svdDecomposition(A, &P);
  EXPECT_NEAR(P(1, 1), 1.0 / 0.0101, 1e-9);
}

struct LinearProblem {
  std::vector<Eigen::VectorXd> b;
  std::vector<Eigen::MatrixXd> A;
};

LinearProblem problem(const Eigen::VectorXd& x, int samples, int rows, double noise, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  LinearProblem p;
  for (int k = 0; k < samples; ++k) {
    Eigen::MatrixXd a(rows, x.size());
    for (int i = 0; i < a.size(); ++i) a.data()[i] = n(rng);
    Eigen::VectorXd e(rows);
    for (int i = 0; i < rows; ++i) e[i] = noise * n(rng);
    p.b.push_back(a * x + e);
    p.A.push_back(a);
  }
  return p;
}

TEST(ToolCaliSolvers, OrdinaryAndWeightedFitsRecoverTheUnknowns) {
  Eigen::VectorXd x(4), y;
  x << 1.2, -0.3, 0.05, 2.0;
  LinearProblem p = problem(x, 8, 3, 0.0, 1);
  ASSERT_EQ(Base::OLSSolver(p.b, p.A, y), QZV_OK);
  EXPECT_LT((y - x).norm(), 1e-9);
  ASSERT_EQ(Base::WLSSolver(p.b, p.A, y), QZV_OK);  // zero residuals: every weight 1000
  EXPECT_LT((y - x).norm(), 1e-9);
  // Sizes that do not match are refused.
  p.b.pop_back();
  EXPECT_NE(Base::OLSSolver(p.b, p.A, y), QZV_OK);
  p.b.push_back(Eigen::VectorXd::Zero(2));
  EXPECT_NE(Base::WLSSolver(p.b, p.A, y), QZV_OK);
  EXPECT_NE(Base::OLSSolver({}, {}, y), QZV_OK);
}

TEST(ToolCaliSolvers, WeightedFitFavoursTheQuietComponent) {
  // Component 0 is noisy, component 1 exact: the weighted fit follows component 1.
  Eigen::VectorXd x(2), yo, yw;
  x << 1.0, -2.0;
  LinearProblem p = problem(x, 40, 2, 0.0, 3);
  std::mt19937 rng(5);
  std::normal_distribution<double> n(0.0, 0.5);
  for (auto& b : p.b) b[0] += n(rng);
  ASSERT_EQ(Base::OLSSolver(p.b, p.A, yo), QZV_OK);
  ASSERT_EQ(Base::WLSSolver(p.b, p.A, yw), QZV_OK);
  EXPECT_LT((yw - x).norm(), (yo - x).norm());
  EXPECT_LT((yw - x).norm(), 0.02);
}

TEST(ToolCaliSolvers, BoundedFitStaysInItsBox) {
  Eigen::VectorXd x(3), y;
  x << 0.8, 0.7, -0.2;
  LinearProblem p = problem(x, 10, 3, 0.0, 7);
  Eigen::VectorXd lb = Eigen::VectorXd::Constant(3, -1.0), ub = Eigen::VectorXd::Constant(3, 1.0);
  ASSERT_EQ(Base::BVLSSolver(p.b, p.A, lb, ub, 1e-3, y), QZV_OK);  // inside: the plain solution
  EXPECT_LT((y - x).norm(), 1e-9);
  ub[0] = 0.5;
  lb[2] = 0.0;
  ASSERT_EQ(Base::BVLSSolver(p.b, p.A, lb, ub, 1e-3, y), QZV_OK);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(y[i], lb[i]) << i;
    EXPECT_LE(y[i], ub[i]) << i;
  }
  EXPECT_DOUBLE_EQ(y[0], 0.5);
  // A step far too large would leave the box at once without the projection.
  ASSERT_EQ(Base::BVLSSolver(p.b, p.A, lb, ub, 10.0, y), QZV_OK);
  EXPECT_TRUE((y.array() >= lb.array()).all() && (y.array() <= ub.array()).all()) << y.transpose();
  const Eigen::VectorXd keep = y;
  EXPECT_NE(Base::BVLSSolver(p.b, p.A, Eigen::VectorXd::Zero(2), ub, 1e-3, y), QZV_OK);
  EXPECT_TRUE(y.isApprox(keep));
}

TEST(ToolCaliSolvers, InertiaFitRecoversATensorAndReportsFailure) {
  Eigen::Matrix<double, 6, 1> truth;
  truth << 0.02, 0.03, 0.015, 0.001, -0.002, 0.0005;
  LinearProblem p = problem(truth, 200, 3, 1e-5, 9);
  Eigen::Matrix3d ref = Eigen::Matrix3d::Zero();
  ref.diagonal() << 0.005, 0.005, 0.001;
  Eigen::VectorXd lb(6), ub = Eigen::VectorXd::Constant(6, 100.0), y;
  lb << 0.005, 0.005, 0.001, -100, -100, -100;
  ASSERT_EQ(Base::inertiaCaliSolver(p.b, p.A, lb, ub, ref, y), QZV_OK);
  EXPECT_LT((y - truth).norm(), 1e-3) << y.transpose();
  // The fitted tensor minus the reference is positive semi-definite.
  Eigen::Matrix3d Y;
  Y << y[0], y[3], y[4], y[3], y[1], y[5], y[4], y[5], y[2];
  EXPECT_GE((Y - ref).determinant(), -1e-7);
  // Five bounds for six unknowns are refused.
  EXPECT_NE(Base::inertiaCaliSolver(p.b, p.A, lb.head(5), ub.head(5), ref, y), QZV_OK);
  // A solver failure (bounds crossed) is a failure, not a zero tensor.
  y = truth;
  Eigen::VectorXd bad = lb;
  bad[0] = 200.0;
  EXPECT_NE(Base::inertiaCaliSolver(p.b, p.A, bad, ub, ref, y), QZV_OK);
  EXPECT_TRUE(y.isApprox(truth));
}

// ---- regressions against KDL -------------------------------------------------

/// The test arm with a payload fixed to the flange, in KDL (an independent model).
struct KdlArm {
  QzvRobotData data = ctrltest::arm();
  std::unique_ptr<QzvDynamicsBase> model = test::makeModel("rbdl");
  KDL::Chain bare, loaded;
  double m = 1.8;
  Eigen::Vector3d c{0.02, -0.015, 0.07};  // flange frame
  Eigen::Matrix3d Ic;                      // about the centre of mass, flange axes
  explicit KdlArm(double mass = 1.8) : m(mass) {
    Ic << 0.006, 0.0004, -0.0003, 0.0004, 0.005, 0.0002, -0.0003, 0.0002, 0.003;
    EXPECT_EQ(model->init(data), QZV_OK);
    bare = test::kdlChain(data, model->m_flangeInEndLink);
    loaded = bare;
    KDL::RigidBodyInertia rbi(m, KDL::Vector(c.x(), c.y(), c.z()),
                              KDL::RotationalInertia(Ic(0, 0), Ic(1, 1), Ic(2, 2), Ic(0, 1), Ic(0, 2), Ic(1, 2)));
    loaded.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), KDL::Frame::Identity(), rbi));
  }
  /// Joint torques of the chain (with or without payload) at (q, dq, ddq) under gravity g.
  Eigen::VectorXd id(bool payload, const Eigen::VectorXd& q, const Eigen::VectorXd& dq, const Eigen::VectorXd& ddq,
                     const Eigen::Vector3d& g) const {
    const KDL::Chain& ch = payload ? loaded : bare;
    KDL::ChainIdSolver_RNE s(ch, KDL::Vector(g.x(), g.y(), g.z()));
    KDL::JntArray Q(7), D(7), A(7), T(7);
    for (int i = 0; i < 7; ++i) {
      Q(i) = q[i];
      D(i) = dq[i];
      A(i) = ddq[i];
    }
    KDL::Wrenches f(ch.getNrOfSegments(), KDL::Wrench::Zero());
    EXPECT_GE(s.CartToJnt(Q, D, A, f, T), 0);
    return T.data;
  }
  Eigen::Vector3d gravity() const { return data.gravity; }
  Eigen::Matrix<double, 6, 1> theta() const {  // tensor about the flange origin
    const Eigen::Matrix3d I = Ic + m * (c.squaredNorm() * Eigen::Matrix3d::Identity() - c * c.transpose());
    Eigen::Matrix<double, 6, 1> t;
    t << I(0, 0), I(1, 1), I(2, 2), I(0, 1), I(0, 2), I(1, 2);
    return t;
  }
  Eigen::Vector4d phi() const { return Eigen::Vector4d(m, m * c.x(), m * c.y(), m * c.z()); }
};

TEST(ToolCaliRegression, ShippedWristGivesTheKnownEntries) {
  const QzvWristGeometry geo;  // the shipped arm's wrist
  Eigen::Matrix<double, 3, 6> A;
  Eigen::Matrix<double, 3, 4> B;
  for (double q6 : {0.0, 0.4, -1.1, 2.0}) {
    Eigen::VectorXd q = Eigen::VectorXd::Zero(7), dq = Eigen::VectorXd::Zero(7), ddq = Eigen::VectorXd::Zero(7);
    q[4] = 0.7;
    q[5] = q6;
    q[6] = -0.3;
    ddq[4] = 1.7;
    wristInertialRegression(geo, q, dq, ddq, A, B);
    const double r = 0.129 * std::cos(q6) - 0.11 * std::sin(q6);
    EXPECT_NEAR(B(0, 0), 1.7 * (0.01 + r * r), 1e-12) << q6;
    // Any motion: the m and hz entries of the joint 7 row are zero.
    dq << 0, 0, 0, 0, 0.8, -1.2, 0.5;
    ddq << 0, 0, 0, 0, 2.0, 1.0, -3.0;
    wristInertialRegression(geo, q, dq, ddq, A, B);
    EXPECT_NEAR(B(2, 0), 0.0, 1e-12);
    EXPECT_NEAR(B(2, 3), 0.0, 1e-12);
  }
  // At rest with no acceleration everything is zero; the position of joint 5 does not enter.
  Eigen::VectorXd q = Eigen::VectorXd::Constant(7, 0.3), z = Eigen::VectorXd::Zero(7);
  wristInertialRegression(geo, q, z, z, A, B);
  EXPECT_EQ(A.norm() + B.norm(), 0.0);
  Eigen::VectorXd dq(7), ddq(7);
  dq << 0, 0, 0, 0, 0.8, -1.2, 0.5;
  ddq << 0, 0, 0, 0, 2.0, 1.0, -3.0;
  Eigen::Matrix<double, 3, 6> A2;
  Eigen::Matrix<double, 3, 4> B2;
  wristInertialRegression(geo, q, dq, ddq, A, B);
  q[4] = -2.0;
  wristInertialRegression(geo, q, dq, ddq, A2, B2);
  EXPECT_LT((A - A2).norm() + (B - B2).norm(), 1e-12);
}

TEST(ToolCaliRegression, WristRegressionOfTheLoadedModelMatchesKdlTorques) {
  KdlArm arm;
  QzvWristGeometry geo;
  ASSERT_EQ(QzvWristGeometry::fromModel(*arm.model, &geo), QZV_OK);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  for (int trial = 0; trial < 20; ++trial) {
    Eigen::VectorXd q(7), dq = Eigen::VectorXd::Zero(7), ddq = Eigen::VectorXd::Zero(7);
    for (int i = 0; i < 7; ++i) q[i] = u(rng);
    for (int i = 4; i < 7; ++i) {
      dq[i] = u(rng);
      ddq[i] = 3.0 * u(rng);
    }
    Eigen::Matrix<double, 3, 6> A;
    Eigen::Matrix<double, 3, 4> B;
    wristInertialRegression(geo, q, dq, ddq, A, B);
    const Eigen::Vector3d ours = A * arm.theta() + B * arm.phi();
    const Eigen::VectorXd kdl = arm.id(true, q, dq, ddq, Eigen::Vector3d::Zero()) -
                                arm.id(false, q, dq, ddq, Eigen::Vector3d::Zero());
    EXPECT_LT((ours - kdl.segment(4, 3)).norm(), 1e-9 * (1.0 + kdl.norm())) << trial;
  }
  // The shipped wrist's numbers are not this arm's: its regression would be wrong here.
  Eigen::VectorXd q = Eigen::VectorXd::Constant(7, 0.4), dq = Eigen::VectorXd::Zero(7), ddq = dq;
  ddq[4] = 2.0;
  Eigen::Matrix<double, 3, 6> A;
  Eigen::Matrix<double, 3, 4> B;
  wristInertialRegression(QzvWristGeometry(), q, dq, ddq, A, B);
  const Eigen::VectorXd kdl = arm.id(true, q, dq, ddq, Eigen::Vector3d::Zero()) -
                              arm.id(false, q, dq, ddq, Eigen::Vector3d::Zero());
  EXPECT_GT((A * arm.theta() + B * arm.phi() - kdl.segment(4, 3)).norm(), 1e-3);
}

/// Exposes the recording storage of the joint torque identifications.
struct JntProbe : CPrimitiveToolDynCaliWithJntTrqDiff {
  using CPrimitiveToolDynCaliWithJntTrq::m_comCount;
  using CPrimitiveToolDynCaliWithJntTrq::m_inerCount;
  using CPrimitiveToolDynCaliWithJntTrq::reserveRecordings;
  using CPrimitiveToolDynCaliBase::terminatedByRun;
  void attach(QzvDynamicsBase* model, const QzvRobotData& data) {
    m_robotModel = model;
    m_dofs = 7;
    reserveRecordings(8, k_trajSamples + 1);
    m_comJntTrqSum = Eigen::VectorXd::Zero(7);
    m_jac = Eigen::MatrixXd::Zero(6, 7);
    EXPECT_EQ(QzvWristGeometry::fromModel(*model, &m_wrist), QZV_OK);
    m_armModel = test::makeModel("rbdl");
    EXPECT_EQ(m_armModel->init(data), QZV_OK);
  }
};

TEST(ToolCaliRegression, PostureRegressorTimesMassAndMomentIsTheKdlHoldingTorque) {
  KdlArm arm;
  JntProbe pt;
  pt.attach(arm.model.get(), arm.data);
  ASSERT_EQ(pt.toolCOMCaliPostureGenerate(), QZV_OK);
  for (const Eigen::VectorXd& deg : pt.m_comCaliPostures) {
    const Eigen::VectorXd q = deg * (M_PI / 180.0);
    ASSERT_EQ(arm.model->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(7)), QZV_OK);
    ASSERT_EQ(pt.calcCOMRegMat(), QZV_OK);
    const Eigen::VectorXd z = Eigen::VectorXd::Zero(7);
    const Eigen::VectorXd hold = arm.id(true, q, z, z, arm.gravity()) - arm.id(false, q, z, z, arm.gravity());
    EXPECT_LT((pt.m_comRegMat[pt.m_comCount] * arm.phi() - hold).norm(), 1e-9 * (1.0 + hold.norm()));
    ++pt.m_comCount;
  }
}

TEST(ToolCaliFit, PostureFitRecoversMassCentreAndOffsets) {
  KdlArm arm;
  JntProbe pt;
  pt.attach(arm.model.get(), arm.data);
  ASSERT_EQ(pt.toolCOMCaliPostureGenerate(), QZV_OK);
  const Eigen::Vector3d offsets(0.3, -0.2, 0.1);
  std::vector<Eigen::VectorXd> noTool;
  for (const Eigen::VectorXd& deg : pt.m_comCaliPostures) {
    const Eigen::VectorXd q = deg * (M_PI / 180.0), z = Eigen::VectorXd::Zero(7);
    ASSERT_EQ(arm.model->updateJointSpaceDynamics(q, z), QZV_OK);
    ASSERT_EQ(pt.calcCOMRegMat(), QZV_OK);
    // Joint torque estimate method: the mean of the negated external torque plus sensor offsets.
    Eigen::VectorXd mean = arm.id(true, q, z, z, arm.gravity()) - arm.id(false, q, z, z, arm.gravity());
    mean.segment(4, 3) += offsets;
    pt.m_comJntTrq[pt.m_comCount++] = mean;
    noTool.push_back(arm.id(false, q, z, z, arm.gravity()));
  }
  const std::size_t postures = pt.m_comCount;
  const auto regs = pt.m_comRegMat;
  const auto means = pt.m_comJntTrq;
  ASSERT_EQ(pt.CPrimitiveToolDynCaliWithJntTrq::calcCOMWithJntTrqSensor(), QZV_OK);
  EXPECT_NEAR(pt.m_toolDynParams[0], arm.m, 1e-3);
  EXPECT_LT((Eigen::Vector3d(pt.m_toolDynParams[1], pt.m_toolDynParams[2], pt.m_toolDynParams[3]) - arm.c).norm(), 1e-3);
  EXPECT_LT((pt.m_jntTrqOffset - offsets).norm(), 1e-3);
  EXPECT_TRUE(pt.m_comCaliDone.load());

  // Difference method: measured torques with and without tool; the arm's gravity drops out.
  JntProbe diff;
  diff.attach(arm.model.get(), arm.data);
  diff.m_comRegMat = regs;
  for (std::size_t k = 0; k < postures; ++k) diff.m_comJntTrq[k] = noTool[k] + means[k];
  diff.m_comJntTrq.resize(postures);
  diff.m_comCount = postures;
  diff.m_comJntTrqNoTool = noTool;
  for (auto& r : diff.m_comJntTrqNoTool) r.segment(4, 3) += offsets;  // both runs share the offsets
  ASSERT_EQ(diff.calcCOMWithJntTrqSensor(), QZV_OK);
  EXPECT_NEAR(diff.m_toolDynParams[0], arm.m, 1e-6);
  EXPECT_LT((Eigen::Vector3d(diff.m_toolDynParams[1], diff.m_toolDynParams[2], diff.m_toolDynParams[3]) - arm.c).norm(),
            1e-6);
  // A reference with another posture count is refused, not paired past its end.
  JntProbe shortRef;
  shortRef.attach(arm.model.get(), arm.data);
  shortRef.m_comRegMat = regs;
  shortRef.m_comJntTrq = means;
  shortRef.m_comCount = postures;
  shortRef.m_comJntTrqNoTool.assign(noTool.begin(), noTool.begin() + 5);
  EXPECT_NE(shortRef.calcCOMWithJntTrqSensor(), QZV_OK);
  EXPECT_FALSE(shortRef.m_comCaliDone.load());
}

/// Excitation of the wrist from the last posture, with KDL torques of the tool run and the reference run.
struct ExcitationData {
  std::vector<Eigen::VectorXd> pos, vel, trqTool, trqRef;
};

ExcitationData excitation(const KdlArm& arm, JntProbe& pt) {
  ExcitationData d;
  EXPECT_EQ(pt.toolCOMCaliPostureGenerate(), QZV_OK);
  const Eigen::VectorXd q0 = pt.m_comCaliPostures.back() * (M_PI / 180.0);
  EXPECT_EQ(pt.toolInertialCaliTrajGenerate(q0), QZV_OK);
  // The recording: one record at rest, then one per trajectory sample.
  std::vector<jointTrajPoint> samples{{q0, Eigen::VectorXd::Zero(7), Eigen::VectorXd::Zero(7)}};
  samples.insert(samples.end(), pt.m_inertialCaliTraj.begin(), pt.m_inertialCaliTraj.end());
  const Eigen::Vector3d g = arm.gravity();
  for (const auto& s : samples) {
    d.pos.push_back(s.q);
    d.vel.push_back(s.dq);
    // Tool run: measured torque with the tool's weight removed, i.e. arm + tool without the tool's gravity.
    const Eigen::VectorXd z = Eigen::VectorXd::Zero(7);
    const Eigen::VectorXd toolGravity = arm.id(true, s.q, z, z, g) - arm.id(false, s.q, z, z, g);
    d.trqTool.push_back(arm.id(true, s.q, s.dq, s.ddq, g) - toolGravity);
    d.trqRef.push_back(arm.id(false, s.q, s.dq, s.ddq, g));
  }
  return d;
}

void load(JntProbe& pt, const ExcitationData& d, const Eigen::Vector3d& extra) {
  for (std::size_t k = 0; k < d.pos.size(); ++k) {
    pt.m_actJntPos[k] = d.pos[k];
    pt.m_actJntVel[k] = d.vel[k];
    pt.m_inerJntTrq[k] = d.trqTool[k];
    pt.m_inerJntTrq[k].segment(4, 3) += extra;
  }
  pt.m_inerCount = d.pos.size();
}

Eigen::Matrix3d tensorOf(const std::array<double, 13>& b) {
  Eigen::Matrix3d I;
  I << b[4], b[7], b[10], b[5], b[8], b[11], b[6], b[9], b[12];
  return I;
}

TEST(ToolCaliFit, DifferenceFitRecoversTheInertiaAndIgnoresAConstantOffset) {
  KdlArm arm;
  // The tool frame on the flange: the result comes back in it.
  QzvDeviceParams tool = test::toolParams("probe", 0.0);
  ASSERT_EQ(arm.model->addTool(&tool), QZV_OK);
  const Eigen::Matrix3d R = tool.m_poseInLink.m_rot;
  const Eigen::Vector3d p = tool.m_poseInLink.m_pos;
  JntProbe pt;
  pt.attach(arm.model.get(), arm.data);
  pt.m_isToolInstalled = true;
  const ExcitationData d = excitation(arm, pt);
  ASSERT_EQ(d.pos.size(), 3001u);
  std::array<Eigen::Matrix3d, 2> fits;
  for (int run = 0; run < 2; ++run) {
    JntProbe r;
    r.attach(arm.model.get(), arm.data);
    r.m_isToolInstalled = true;
    r.m_toolDynParams[0] = arm.m;
    for (int i = 0; i < 3; ++i) r.m_toolDynParams[static_cast<std::size_t>(1 + i)] = arm.c[i];
    load(r, d, run == 0 ? Eigen::Vector3d::Zero() : Eigen::Vector3d(0.7, -0.4, 0.25));
    r.m_inerJntTrqNoTool = d.trqRef;
    ASSERT_EQ(r.calcInertialWithJntTrqSensor(), QZV_OK);
    EXPECT_TRUE(r.terminatedByRun());
    fits[static_cast<std::size_t>(run)] = tensorOf(r.m_toolDynParams);
    // Centre of mass in the tool frame.
    const Eigen::Vector3d ct(r.m_toolDynParams[1], r.m_toolDynParams[2], r.m_toolDynParams[3]);
    EXPECT_LT((ct - R.transpose() * (arm.c - p)).norm(), 1e-9);
  }
  EXPECT_LT((fits[0] - fits[1]).norm(), 1e-6) << fits[0] << "\n" << fits[1];
  // A reference with one sample more (or less) than the tool run is refused.
  for (int extra : {1, -1}) {
    JntProbe r;
    r.attach(arm.model.get(), arm.data);
    r.m_toolDynParams[0] = arm.m;
    load(r, d, Eigen::Vector3d::Zero());
    r.m_inerJntTrqNoTool = d.trqRef;
    if (extra > 0) r.m_inerJntTrqNoTool.push_back(d.trqRef.back());
    else r.m_inerJntTrqNoTool.pop_back();
    EXPECT_NE(r.calcInertialWithJntTrqSensor(), QZV_OK) << extra;
    EXPECT_FALSE(r.terminatedByRun());
  }
  // Joint 7 stands still without a wrist sensor, so only what joints 5 and 6 excite is checked
  // against the truth: the tensor about the centre of mass, tool axes.
  const Eigen::Matrix3d truth = R.transpose() * arm.Ic * R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(fits[0](i, j), truth(i, j), 5e-5) << i << j << "\n" << fits[0];
}

TEST(ToolCaliFit, JointTorqueFitRemovesTheArmDynamicsAndTheFittedOffsets) {
  KdlArm arm;
  QzvDeviceParams tool = test::toolParams("probe", 0.0);
  ASSERT_EQ(arm.model->addTool(&tool), QZV_OK);
  const Eigen::Matrix3d R = tool.m_poseInLink.m_rot;
  JntProbe r;
  r.attach(arm.model.get(), arm.data);
  const ExcitationData d = excitation(arm, r);
  r.m_toolDynParams[0] = arm.m;
  for (int i = 0; i < 3; ++i) r.m_toolDynParams[static_cast<std::size_t>(1 + i)] = arm.c[i];
  r.m_jntTrqOffset = Eigen::Vector3d(0.3, -0.2, 0.1);
  load(r, d, r.m_jntTrqOffset);
  // The measured torques include the arm's own dynamics; the job removes them with the arm model.
  ASSERT_EQ(r.CPrimitiveToolDynCaliWithJntTrq::calcInertialWithJntTrqSensor(), QZV_OK);
  const Eigen::Matrix3d truth = R.transpose() * arm.Ic * R;
  const Eigen::Matrix3d fit = tensorOf(r.m_toolDynParams);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(fit(i, j), truth(i, j), 1e-4) << i << j << "\n" << fit;
  // Fewer than three samples cannot be differentiated: refused.
  JntProbe few;
  few.attach(arm.model.get(), arm.data);
  few.m_inerCount = 2;
  EXPECT_NE(few.CPrimitiveToolDynCaliWithJntTrq::calcInertialWithJntTrqSensor(), QZV_OK);
  EXPECT_FALSE(few.terminatedByRun());
}

}  // namespace
}  // namespace qzv
