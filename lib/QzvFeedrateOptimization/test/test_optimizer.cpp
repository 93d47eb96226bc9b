// The feed-rate optimiser end to end: curve files, end-point types, the
// pipeline lists, full runs sampled at 1 kHz, failures and the controller's
// creation of the optimiser.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "FeedTestArm.h"
#include "QzvDynamicsBase.h"
#include "QzvTrajectoryOptimizer.h"
#include "StartupLogCapture.h"

namespace qzv {
namespace {

using Lines = std::vector<std::pair<std::vector<double>, std::string>>;

std::vector<double> deg(double a0, double a1 = 20, double a2 = 0, double a3 = -80, double a4 = 0, double a5 = 60,
                        double a6 = 0) {
  return {a0, a1, a2, a3, a4, a5, a6};
}

class FeedOpt : public ::testing::Test {
protected:
  void SetUp() override {
    data = test::feedArmData("rbdl", 1000.0);
    ASSERT_EQ(opt.init(data), QZV_OK);
    start = Eigen::VectorXd(7);
    const std::vector<double> s = deg(0);
    for (int i = 0; i < 7; ++i) start[i] = s[i] * M_PI / 180.0;
    EXPECT_EQ(opt.setStartPosition(start), QZV_OK);
  }
  test::TempDir tmp{"feed"};
  QzvSt prepare(const Lines& lines) {
    if (QzvSt st = opt.setSourceFile(test::writeCurveFile(tmp, lines), 0); st != QZV_OK) return st;
    if (QzvSt st = opt.reset(); st != QZV_OK) return st;
    QzvSt st = opt.parseCurves(opt.m_cfg.sourceFile);
    if (st == QZV_OK) st = opt.checkCurves();
    return st;
  }
  // Plays the whole trajectory; returns the samples' positions, velocities, accelerations.
  void play(std::vector<Eigen::VectorXd>* q, std::vector<Eigen::VectorXd>* dq, std::vector<Eigen::VectorXd>* ddq) {
    double param = 0.0;
    bool finished = false;
    Eigen::VectorXd a, b, c, d;
    for (int n = 0; n < 200000; ++n) {
      ASSERT_EQ(opt.step(&param, &finished, &a, &b, &c, &d), QZV_OK);
      if (finished) break;
      ASSERT_TRUE(a.allFinite() && b.allFinite() && c.allFinite() && d.allFinite()) << n;
      q->push_back(a);
      dq->push_back(b);
      ddq->push_back(c);
    }
    ASSERT_TRUE(finished);
  }
  QzvRobotData data;
  QzvTrajectoryOptimizer opt;
  Eigen::VectorXd start;
};

TEST_F(FeedOpt, EndPointTypesFromZonesAndCusps) {
  struct Case {
    Lines lines;
    std::vector<EndPointType> types;
  } cases[] = {
      {{{deg(10), "Z10"}}, {4}},
      {{{deg(10), "Z10"}, {deg(20, 30), "ZFine"}}, {2, 3}},
      {{{deg(10), "Z10"}, {deg(20, 30), "Z50"}}, {2, 3}},  // the last curve always stops
      {{{deg(10), "ZFine"}, {deg(20, 30), "Z10"}}, {4, 4}},
      {{{deg(10), "Z1"}, {deg(20, 30), "Z1"}, {deg(30), "Z1"}}, {2, 1, 3}},
      {{{deg(10), "Z10"}, {deg(0), "Z10"}, {deg(0, 30), "Z10"}}, {4, 2, 3}},  // reversal at the first corner
  };
  for (const Case& c : cases) {
    ASSERT_EQ(prepare(c.lines), QZV_OK);
    ASSERT_EQ(opt.m_qParsed.size(), c.types.size());
    for (size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(opt.m_qParsed[i].m_endPtType, c.types[i]) << c.lines.size() << " curves, curve " << i;
      EXPECT_EQ(opt.m_qParsed[i].m_curveType, k_curveLinearJoint);
    }
  }
  // Points are read in degrees and chained from the start position.
  ASSERT_EQ(prepare({{deg(10), "Z10"}, {deg(20, 30), "ZFine"}}), QZV_OK);
  EXPECT_LT((opt.m_qParsed[0].m_startPt - start).norm(), 1e-15);
  EXPECT_NEAR(opt.m_qParsed[1].m_endPt[1], 30.0 * M_PI / 180.0, 1e-15);
  EXPECT_LT((opt.m_qParsed[1].m_startPt - opt.m_qParsed[0].m_endPt).norm(), 1e-15);
  EXPECT_EQ(opt.m_qParsed[0].m_zoneLevel, ZoneLevel::Z10);
}

TEST_F(FeedOpt, BadCurveFilesAreRefused) {
  EXPECT_EQ(prepare({{deg(10), "Z7"}}), QZV_FAULT);
  EXPECT_EQ(prepare({}), QZV_FAULT);  // no curve line
  EXPECT_EQ(prepare({{{1, 2, 3}, "Z10"}}), QZV_FAULT);  // too few joint values
  const std::string dir = tmp.str() + "bad";  // a folder name without the final "/"
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  std::ofstream(dir + "/nan.txt") << "MOVJ 1 2 x 4 5 6 7 0 0 Z10\n";
  EXPECT_EQ(opt.parseCurves(dir + "/nan.txt"), QZV_FAULT);
  EXPECT_EQ(opt.parseCurves(dir + "/missing.txt"), QZV_FAULT);
  EXPECT_EQ(opt.setStartPosition(Eigen::VectorXd()), QZV_OK);
  EXPECT_EQ(prepare({{deg(10), "Z10"}}), QZV_FAULT);
  // start() stops at the failed step and optimises nothing.
  EXPECT_EQ(opt.setSourceFile(dir + "/missing.txt", 0), QZV_OK);
  EXPECT_EQ(opt.start(), QZV_FAULT);
  EXPECT_TRUE(opt.m_qOptimized.empty());
}

// Joint values of absurd size (1e7 to 1e25 degrees and beyond) are refused at once, with the line.
TEST_F(FeedOpt, HugeJointValuesAreRefused) {
  for (double v : {3600.5, 1e7, 1e10, 1e25, 1e300, -1e10}) {
    const Lines lines = {{deg(10), "Z10"}, {deg(v), "Z10"}};
    LogCapture log;
    EXPECT_EQ(prepare(lines), QZV_FAULT) << v;
    EXPECT_TRUE(log.contains("line 2: joint position beyond +-3600 degrees")) << v << log.text();
    EXPECT_TRUE(opt.m_qParsed.empty());
  }
  ASSERT_EQ(prepare({{deg(10), "Z10"}, {deg(3600), "Z10"}}), QZV_OK);
  EXPECT_EQ(opt.m_qParsed.size(), 2u);
}

TEST_F(FeedOpt, PipelineListsOfASingleLine) {
  ASSERT_EQ(prepare({{deg(30), "Z10"}}), QZV_OK);
  ASSERT_EQ(opt.cutZeroCurves(), QZV_OK);
  ASSERT_EQ(opt.m_qCut.size(), 3u);
  EXPECT_EQ(opt.m_qCut[0].m_endPtType, k_endPtStart);
  EXPECT_EQ(opt.m_qCut[1].m_endPtType, k_endPtNone);
  EXPECT_EQ(opt.m_qCut[2].m_endPtType, k_endPtEnd);
  ASSERT_EQ(opt.smoothCurves(), QZV_OK);
  EXPECT_EQ(opt.m_qSmooth.size(), 3u);
  ASSERT_EQ(opt.splitCurves(), QZV_OK);
  // "length_threshold" (3 degrees, already in radians) bounds the pieces: a
  // 30 degree move splits into about ten parts, not into hundreds.
  double len = 0.0;
  EXPECT_EQ(opt.m_qSmooth[1].computeLen(0.0, 1.0, &len), QZV_OK);
  const size_t expected = 2 + static_cast<size_t>(std::ceil(len / opt.m_cfg.lengthThreshold));
  EXPECT_EQ(opt.m_qSplit.size(), expected);
  EXPECT_LE(opt.m_qSplit.size(), 12u);
}

TEST_F(FeedOpt, BlendedCornerKeepsThePathContinuous) {
  ASSERT_EQ(prepare({{deg(20), "Z50"}, {deg(20, 40), "ZFine"}}), QZV_OK);
  ASSERT_EQ(opt.cutZeroCurves(), QZV_OK);
  ASSERT_EQ(opt.m_qCut.size(), 4u);
  ASSERT_EQ(opt.smoothCurves(), QZV_OK);
  ASSERT_EQ(opt.m_qSmooth.size(), 6u);
  EXPECT_EQ(opt.m_qSmooth[2].m_curveType, k_curveBlendJoint);
  EXPECT_EQ(opt.m_qSmooth[3].m_curveType, k_curveBlendJoint);
  Eigen::VectorXd e, s;
  for (size_t i = 0; i + 1 < opt.m_qSmooth.size(); ++i) {
    EXPECT_EQ(opt.m_qSmooth[i].evaluate(1.0, &e, nullptr, nullptr, nullptr), QZV_OK);
    EXPECT_EQ(opt.m_qSmooth[i + 1].evaluate(0.0, &s, nullptr, nullptr, nullptr), QZV_OK);
    EXPECT_LT((e - s).norm(), 1e-12) << i;
  }
}

// Blends on both ends of a short line meet at its middle and leave nothing
// of it; the empty piece is left out and the path stays continuous.
TEST_F(FeedOpt, ShortLineConsumedByTwoBlendsIsLeftOut) {
  ASSERT_EQ(prepare({{deg(20), "Z50"}, {deg(20, 20.3), "Z50"}, {deg(40, 20.3), "ZFine"}}), QZV_OK);
  ASSERT_EQ(opt.cutZeroCurves(), QZV_OK);
  ASSERT_EQ(opt.smoothCurves(), QZV_OK);
  ASSERT_EQ(opt.m_qSmooth.size(), 9u);
  double len = 1.0;
  EXPECT_EQ(opt.m_qSmooth[4].computeLen(0.0, 1.0, &len), QZV_OK);
  EXPECT_LT(len, 1e-9);
  ASSERT_EQ(opt.splitCurves(), QZV_OK);
  Eigen::VectorXd e, s;
  for (size_t i = 0; i + 1 < opt.m_qSplit.size(); ++i) {
    EXPECT_EQ(opt.m_qSplit[i].computeLen(0.0, 1.0, &len), QZV_OK);
    EXPECT_GT(len, 1e-9) << i;
    EXPECT_EQ(opt.m_qSplit[i].evaluate(1.0, &e, nullptr, nullptr, nullptr), QZV_OK);
    EXPECT_EQ(opt.m_qSplit[i + 1].evaluate(0.0, &s, nullptr, nullptr, nullptr), QZV_OK);
    EXPECT_LT((e - s).norm(), 1e-12) << i;
  }
}

TEST_F(FeedOpt, FailedBlendStopsSmoothing) {
  ASSERT_EQ(prepare({{deg(20), "Z50"}, {deg(20, 40), "ZFine"}}), QZV_OK);
  ASSERT_EQ(opt.cutZeroCurves(), QZV_OK);
  opt.m_qCut[1].m_curveType = 0;  // cannot be evaluated
  EXPECT_EQ(opt.smoothCurves(), QZV_FAULT);
}

// A single-joint move of 60 degrees: samples respect the limits, are 1 ms
// apart and the duration lies between the jerk-limited time-optimal profile
// of that joint and a modest margin above it.
TEST_F(FeedOpt, StraightMoveRespectsLimitsNearTheClosedFormTime) {
  const double v = 1.0, a = 4.0, j = 40.0, dist = 60.0 * M_PI / 180.0;
  EXPECT_EQ(opt.setJointKinematicConstraints(Eigen::VectorXd::Constant(7, v), Eigen::VectorXd::Constant(7, a),
                                             Eigen::VectorXd::Constant(7, j)), QZV_OK);
  EXPECT_EQ(opt.setSourceFile(test::writeCurveFile(tmp, {{deg(60), "ZFine"}}), 0), QZV_OK);
  ASSERT_EQ(opt.start(), QZV_OK);
  EXPECT_GE(opt.m_qOptimized.size(), 4u);
  std::vector<Eigen::VectorXd> q, dq, ddq;
  play(&q, &dq, &ddq);
  ASSERT_FALSE(q.empty());
  double peakV = 0.0, peakA = 0.0;
  for (size_t k = 0; k < q.size(); ++k) {
    peakV = std::max(peakV, dq[k].cwiseAbs().maxCoeff());
    peakA = std::max(peakA, ddq[k].cwiseAbs().maxCoeff());
    if (k > 0) {
      EXPECT_LE((q[k] - q[k - 1]).cwiseAbs().maxCoeff(), v * 0.001 * 1.02) << k;
    }
    EXPECT_LT((q[k].tail(6) - start.tail(6)).norm(), 1e-12);
  }
  EXPECT_LE(peakV, v * 1.01);
  EXPECT_GE(peakV, v * 0.97);  // cruises at the limit
  EXPECT_LE(peakA, a * 1.05);
  EXPECT_NEAR(q.back()[0], start[0] + dist, 1e-4);
  // Time-optimal rest-to-rest time with these limits (long enough to cruise): d/v + v/a + a/j.
  const double tOpt = dist / v + v / a + a / j;
  const double t = q.size() * 0.001;
  EXPECT_GE(t, tOpt - 0.002);
  EXPECT_LE(t, 1.5 * tOpt);
  // Once finished, step keeps reporting the end and leaves the outputs alone.
  double param = 0.0;
  bool finished = false;
  Eigen::VectorXd out = Eigen::VectorXd::Constant(3, 5.0);
  ASSERT_EQ(opt.step(&param, &finished, &out, nullptr, nullptr, nullptr), QZV_OK);
  EXPECT_TRUE(finished);
  EXPECT_EQ(param, 1.0);
  EXPECT_TRUE((out.array() == 5.0).all());
}

TEST_F(FeedOpt, BlendedTwoLineRunStaysWithinLimits) {
  const double v = 1.0, a = 4.0;
  EXPECT_EQ(opt.setJointKinematicConstraints(Eigen::VectorXd::Constant(7, v), Eigen::VectorXd::Constant(7, a),
                                             Eigen::VectorXd::Constant(7, 400.0)), QZV_OK);
  EXPECT_EQ(opt.setSourceFile(test::writeCurveFile(tmp, {{deg(20), "Z50"}, {deg(20, 40), "ZFine"}}), 0), QZV_OK);
  ASSERT_EQ(opt.start(), QZV_OK);
  std::vector<Eigen::VectorXd> q, dq, ddq;
  play(&q, &dq, &ddq);
  ASSERT_FALSE(q.empty());
  for (size_t k = 1; k < q.size(); ++k) {
    EXPECT_LE((q[k] - q[k - 1]).cwiseAbs().maxCoeff(), v * 0.001 * 1.02) << k;
  }
  for (const auto& x : dq) EXPECT_LE(x.cwiseAbs().maxCoeff(), v * 1.01);
  EXPECT_NEAR(q.back()[1], 40.0 * M_PI / 180.0, 1e-4);
}

// With a jerk limit far above what the acceleration limit allows in one
// sample, the start rest piece ends above the acceleration limit; its jerk is
// slowed down by 1/2, 1/4, ... until the first window solves.
TEST_F(FeedOpt, StartRestPieceIsSlowedUntilTheFirstWindowSolves) {
  opt.m_cfg.horizonSize = 2;
  EXPECT_EQ(opt.setJointKinematicConstraints(Eigen::VectorXd::Constant(7, 1.0), Eigen::VectorXd::Constant(7, 4.0),
                                             Eigen::VectorXd::Constant(7, 10000.0)), QZV_OK);
  ASSERT_EQ(prepare({{deg(60), "ZFine"}}), QZV_OK);
  ASSERT_EQ(opt.cutZeroCurves(), QZV_OK);
  ASSERT_EQ(opt.smoothCurves(), QZV_OK);
  ASSERT_EQ(opt.splitCurves(), QZV_OK);
  const double jerk0 = opt.m_qSplit[0].m_jerk;
  CurvePiece out;
  bool optimized = false;
  ASSERT_EQ(opt.runOptimization(&out, &optimized), QZV_OK);
  ASSERT_TRUE(optimized);
  EXPECT_EQ(out.m_endPtType, k_endPtStart);
  EXPECT_GT(opt.m_startAcc.cwiseAbs().maxCoeff(), 4.0);  // the rest piece ends too fast
  opt.m_qOptimized.push_back(out);
  ASSERT_EQ(opt.runOptimization(&out, &optimized), QZV_OK);
  ASSERT_TRUE(optimized);
  EXPECT_FALSE(opt.m_startFromRest);
  // After a failed attempts the jerk is jerk0 * 2^-(a(a+1)/2).
  const double halvings = std::log2(jerk0 / opt.m_qSplit[0].m_jerk);
  const double a = (std::sqrt(1.0 + 8.0 * halvings) - 1.0) / 2.0;
  EXPECT_GE(a, 1.0);
  EXPECT_NEAR(a, std::round(a), 1e-9);
  EXPECT_EQ(opt.m_qOptimized[0].m_jerk, opt.m_qSplit[0].m_jerk);
  // The emitted piece starts where the slowed rest piece ends.
  Eigen::VectorXd vel, acc;
  CurvePiece rest = opt.m_qSplit[0];
  ASSERT_EQ(opt.computeBoundaryConditions(rest, 1.0, &vel, &acc), QZV_OK);
  EXPECT_LE(acc.cwiseAbs().maxCoeff(), 4.0 + 1e-6);
  Eigen::VectorXd v0, a0;
  ASSERT_EQ(opt.evaluateVAJ(0.0, out, out.m_coeffs, &v0, &a0, nullptr), QZV_OK);
  EXPECT_LT((v0 - vel).norm(), 1e-5);
  EXPECT_LT((a0 - acc).norm(), 1e-4);
}

// Stage one can never succeed here (the end rest region is entered above the
// speed limit); slowing the start must end with an error, not with a jerk that
// underflowed into endless times and NaN samples.
TEST_F(FeedOpt, ExhaustedStartSlowDownFailsCleanly) {
  opt.m_cfg.zeroStartVel = 100.0;
  opt.m_cfg.zeroStartAcc = 100.0;
  opt.m_cfg.horizonSize = 50;
  EXPECT_EQ(opt.setJointKinematicConstraints(Eigen::VectorXd::Constant(7, 0.3), Eigen::VectorXd::Constant(7, 4.0),
                                             Eigen::VectorXd::Constant(7, 40.0)), QZV_OK);
  EXPECT_EQ(opt.setSourceFile(test::writeCurveFile(tmp, {{deg(15), "ZFine"}}), 0), QZV_OK);
  EXPECT_EQ(opt.start(), QZV_FAULT);
  ASSERT_EQ(opt.m_qOptimized.size(), 1u);
  const CurvePiece& rest = opt.m_qOptimized.front();
  EXPECT_TRUE(std::isnormal(rest.m_jerk));
  EXPECT_GT(rest.m_jerk, 0.0);
  EXPECT_EQ(rest.m_jerk, opt.m_qSplit.front().m_jerk);
  // What was emitted can still be sampled without NaN.
  double param = 0.0;
  bool finished = false;
  Eigen::VectorXd q, dq, ddq, dddq;
  ASSERT_EQ(opt.step(&param, &finished, &q, &dq, &ddq, &dddq), QZV_OK);
  EXPECT_TRUE(std::isfinite(param));
  EXPECT_TRUE(q.allFinite() && dq.allFinite() && ddq.allFinite() && dddq.allFinite());
}

TEST_F(FeedOpt, MissingLimitsOrInitAreRefused) {
  EXPECT_EQ(opt.setSourceFile(test::writeCurveFile(tmp, {{deg(30), "ZFine"}}), 0), QZV_OK);
  EXPECT_EQ(opt.setJointKinematicConstraints(Eigen::VectorXd::Constant(7, 1.0), Eigen::VectorXd::Constant(6, 4.0),
                                             Eigen::VectorXd::Constant(7, 40.0)), QZV_OK);
  EXPECT_EQ(opt.start(), QZV_FAULT);  // six acceleration limits for seven joints
  QzvTrajectoryOptimizer fresh;
  EXPECT_EQ(fresh.start(), QZV_FAULT);
  CurvePiece out;
  bool optimized = false;
  EXPECT_EQ(opt.runOptimization(nullptr, &optimized), QZV_FAULT);
  EXPECT_EQ(opt.runOptimization(&out, nullptr), QZV_FAULT);
}

TEST(ArmTrajectoryOptimizer, ControllerCreatesAndInitialisesIt) {
  struct Case {
    std::string engine;
    QzvSt expected;
  } cases[] = {{"rbdl", QZV_OK}, {"rbdyn", QZV_OK}, {"bullet", QZV_FAULT}};
  for (const Case& c : cases) {
    std::unique_ptr<QzvTrajectoryOptimizer> slot;
    EXPECT_EQ(_CreateArmTrajectoryOptimizer(test::feedArmData(c.engine, 55.0), &slot), c.expected) << c.engine;
    ASSERT_TRUE(slot) << c.engine;  // kept also after a failure
    if (c.expected == QZV_OK) {
      EXPECT_TRUE(slot->m_cfg.m_maxJntTorque.isApprox(Eigen::VectorXd::Constant(7, 55.0)));
      EXPECT_EQ(slot->m_dof, 7);
      EXPECT_EQ(slot->m_N0.cols(), 12);
    }
  }
  EXPECT_EQ(_CreateArmTrajectoryOptimizer(test::feedArmData(), nullptr), QZV_FAULT);
}

}  // namespace
}  // namespace qzv
