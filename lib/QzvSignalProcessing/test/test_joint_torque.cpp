/*
 * Tests the joint torque analysis on synthetic sweeps whose gravity sine, sensor offset and
 * friction are known. Samples go in through update and are split by the sign of the velocity;
 * processData then resamples both directions on a common position grid and separates friction from
 * the part that does not depend on direction. compareGravityTrq works on that result and needs a
 * successful processData first. Further tests cover the retry after a failed analysis, the error
 * measures and the layout of the written files.
 */
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "JointTorqueAnalysis.h"
#include "StartupLogCapture.h"
#include "RootMeanSquareError.h"
#include "ScopedCwd.h"

using namespace qzv;
using qzv::test::ScopedCwd;

namespace {
// Parameters of the simulated torque: gravityAmp * sin(pos + gravityPhase) + offset, plus friction
// when moving up and minus friction when moving down.
struct Model {
  double gravityAmp = 3.0;
  double gravityPhase = 0.4;
  double offset = 0.7;
  double friction = 1.5;
};

// Back-and-forth sweep over [-1, 1] rad at the given speed, 1 ms samples.
void recordSweep(JointTorqueAnalysis& a, const Model& m, double speed, int sweeps, double t0 = 5.0) {
  double pos = -1.0;
  double dir = 1.0;
  double t = t0;
  // At 0.5 rad/s one sweep has 2.0 / 0.0005 = 4000 samples. Rounding keeps a quotient just below a
  // whole number from losing a sample.
  const int perSweep = static_cast<int>(std::lround(2.0 / (speed * 0.001)));
  for (int s = 0; s < sweeps; ++s) {
    for (int k = 0; k < perSweep; ++k) {
      const double vel = dir * speed;
      const double refPos = pos - 0.001 * std::sin(pos + 0.2) - 0.0005;
      const double gravity = m.gravityAmp * std::sin(pos + m.gravityPhase);
      const double trq = gravity + m.offset + (vel >= 0 ? m.friction : -m.friction);
      // A failing ASSERT leaves only this helper, not the test that called it. It also requires
      // the helper to return void.
      ASSERT_EQ(a.update(pos, 0.0, trq, refPos, gravity, vel, t), QZV_OK);
      pos += vel * 0.001;
      t += 0.001;
    }
    dir = -dir;
  }
}
}  // namespace

TEST(JointTorqueAnalysis, SeparatesFrictionOffsetAndGravity) {
  JointTorqueAnalysis a;
  const Model m;
  // Two sweeps give one pass in each direction. At equal position the two torques differ by twice
  // the friction, and their mean is gravity plus offset, so both directions are needed.
  recordSweep(a, m, 0.5, 2);
  ASSERT_EQ(a.processData(0.5, false), QZV_OK);
  EXPECT_TRUE(a.m_metricsUpdated);
  EXPECT_NEAR(a.getFrictionAvg(), m.friction, 1e-3);
  // The zero-phase filter leaves small edge transients in the grid torque;
  // the sine over two thirds of a period turns them into small fit errors.
  EXPECT_NEAR(a.getTrqCommOffset(), m.offset, 1e-2);
  EXPECT_NEAR(a.getTrqCommAmplitude(), m.gravityAmp, 1e-2);
  EXPECT_NEAR(a.getTrqCommPhase(), m.gravityPhase, 1e-2);
  // The valid range is the overlap of both directions. The upward sweep starts at -1, but the last
  // downward sample is at 1 - 3999 * 0.0005 = -0.9995, and the larger of the two is the limit.
  EXPECT_NEAR(a.getValidPosMin(), -1.0 + 0.0005, 1e-6);
  // Position difference pos - refPos = 0.001 sin(pos + 0.2) + 0.0005, fitted over refPos.
  ASSERT_EQ(a.getPosDiffSineParams().size(), 3u);
  EXPECT_NEAR(a.getPosDiffSineParams()[0], 0.001, 1e-5);
  EXPECT_NEAR(a.getPosDiffSineParams()[2], 0.0005, 1e-5);
  EXPECT_EQ(a.getPosDiffFittedSine().size(), a.getSignals().size());

  LogCapture log;
  // The joint index counts from zero: 2 appears as A3 in the log.
  ASSERT_EQ(a.compareGravityTrq(2), QZV_OK);
  EXPECT_NEAR(a.getGravityTrqModelParams().amplitude, m.gravityAmp, 1e-9);
  // The measured direction-independent sine carries the sensor offset.
  EXPECT_NEAR(a.getGravityRmse(), m.offset, 1e-2);
  EXPECT_TRUE(log.contains(" A3 Gravity Torque Model Sinefit Result:"));
  EXPECT_TRUE(log.contains(" A3  Gravity Torque Sensor Signal Sinefit Result:"));
  // A second comparison works on the same samples, not on a doubled list.
  ASSERT_EQ(a.compareGravityTrq(2), QZV_OK);
  unsigned n = 0;
  ASSERT_EQ(a.getGravityTrqModel().getDataSize(&n), QZV_OK);
  EXPECT_EQ(n, a.getSignals().size());
}

TEST(JointTorqueAnalysis, RecordingTimesAndDirections) {
  JointTorqueAnalysis a;
  // Times are stored relative to the first sample: 12.5 becomes 0 and 12.501 becomes 0.001.
  ASSERT_EQ(a.update(0.1, 0, 1, 0.1, 0, 0.0, 12.5), QZV_OK);
  ASSERT_EQ(a.update(0.2, 0, 1, 0.2, 0, -0.3, 12.501), QZV_OK);
  ASSERT_EQ(a.getSignals().size(), 2u);
  EXPECT_EQ(a.getSignals()[0].time, 0.0);
  EXPECT_NEAR(a.getSignals()[1].time, 0.001, 1e-12);
  EXPECT_EQ(a.getPlus().size(), 1u);  // velocity 0 counts as positive
  EXPECT_EQ(a.getMinus().size(), 1u);
  ASSERT_EQ(a.reset(), QZV_OK);
  // NAN >= 0 is false, so a sample with an undefined velocity is filed under the negative
  // direction and not dropped.
  ASSERT_EQ(a.update(0.3, 0, 1, 0.3, 0, NAN, 20.0), QZV_OK);
  EXPECT_EQ(a.getSignals().size(), 1u);
  EXPECT_EQ(a.getMinus().size(), 1u);
}

TEST(JointTorqueAnalysis, TooFewSamplesSkipsTorquePart) {
  JointTorqueAnalysis a;
  // 99 samples in one direction are not enough for the torque part, however many the other
  // direction has. That is not an error: processData logs it, leaves the grid empty and still
  // returns QZV_OK with the metrics marked as updated.
  for (int k = 0; k < 99; ++k) {
    ASSERT_EQ(a.update(0.001 * k, 0, std::sin(0.001 * k), 0.001 * k, 0, 0.1, 0.001 * k), QZV_OK);
  }
  for (int k = 0; k < 500; ++k) {
    ASSERT_EQ(a.update(0.1 - 0.001 * k, 0, 0.5, 0.1 - 0.001 * k, 0, -0.1, 0.1 + 0.001 * k), QZV_OK);
  }
  LogCapture log;
  ASSERT_EQ(a.processData(0.1, false), QZV_OK);
  EXPECT_TRUE(log.contains("m_plus.size() = 99, m_minus.size() = 500"));
  // The velocity is logged in degrees: 0.1 rad/s * 180 / pi = 5.729578.
  EXPECT_TRUE(log.contains("cannot extract enough data with the target joint velocity 5.729578 deg/s"));
  EXPECT_TRUE(a.getPosGrid().empty());
  EXPECT_TRUE(a.m_metricsUpdated);
  EXPECT_EQ(a.getTrqSineParams().size(), 3u);
  // Processed: a second call changes nothing and later samples are ignored.
  ASSERT_EQ(a.processData(0.1, false), QZV_OK);
  ASSERT_EQ(a.update(9, 9, 9, 9, 9, 1, 9), QZV_OK);
  EXPECT_EQ(a.getSignals().size(), 599u);
}

TEST(JointTorqueAnalysis, ValidRangeAndGridSize) {
  JointTorqueAnalysis a;
  // Upward positions cover 0.1 to 1.0 and downward ones 1.2 to 0.2, so the overlap is 0.2 to 1.0.
  // The grid step is the target velocity times 1 ms, 0.0005, which makes 0.8 / 0.0005 = 1600 steps
  // and 1601 points. Rounding may shift the count by one.
  for (int k = 0; k <= 900; ++k) ASSERT_EQ(a.update(0.1 + 0.001 * k, 0, 1.0, 0, 0, 0.5, 0.001 * k), QZV_OK);
  for (int k = 0; k <= 1000; ++k) ASSERT_EQ(a.update(1.2 - 0.001 * k, 0, -1.0, 0, 0, -0.5, 1.0 + 0.001 * k), QZV_OK);
  ASSERT_EQ(a.processData(0.5, false), QZV_OK);
  EXPECT_NEAR(a.getValidPosMin(), 0.2, 1e-9);
  EXPECT_NEAR(a.getValidPosMax(), 1.0, 1e-9);
  EXPECT_NEAR(static_cast<double>(a.getPosGrid().size()), 1601.0, 1.0);
  EXPECT_NEAR(a.getPosGrid()[1] - a.getPosGrid()[0], 0.0005, 1e-12);
  // Half the difference of the two torques: (1 - (-1)) / 2 = 1.
  EXPECT_NEAR(a.getFrictionAvg(), 1.0, 1e-9);
  // Plus and minus lists are now in position order.
  EXPECT_TRUE(std::is_sorted(a.getMinus().begin(), a.getMinus().end(), compareByPos));
}

TEST(JointTorqueAnalysis, GridOf41PointsGivesOnePair) {
  JointTorqueAnalysis a;
  // Both directions cover 0 to 0.04 and the step is 1.0 * 0.001, so there are 40 steps and 41
  // points. The compensated torque has 40 points fewer than the grid, which leaves a single pair.
  for (int k = 0; k <= 200; ++k) ASSERT_EQ(a.update(0.0 + 0.0002 * k, 0, 2.0, 0, 0, 1.0, 0.001 * k), QZV_OK);
  for (int k = 0; k <= 200; ++k) ASSERT_EQ(a.update(0.04 - 0.0002 * k, 0, 1.0, 0, 0, -1.0, 1.0 + 0.001 * k), QZV_OK);
  ASSERT_EQ(a.processData(1.0, false), QZV_FAULT);  // one pair cannot carry a sine fit
  EXPECT_EQ(a.getPosGrid().size(), 41u);
  unsigned n = 0;
  ASSERT_EQ(a.getTrqComm().getDataSize(&n), QZV_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_FALSE(a.m_metricsUpdated);
}

// A failed analysis is repeated on the same recording without duplicated data.
TEST(JointTorqueAnalysis, FailedAnalysisCanBeRetried) {
  JointTorqueAnalysis a;
  const Model m;
  recordSweep(a, m, 0.5, 2);
  // The grid step grows with the target velocity: 100 * 0.001 = 0.1 rad is far too coarse for this
  // range. The recording itself has to survive the failure for the second call.
  EXPECT_EQ(a.processData(100.0, false), QZV_FAULT);  // 21 grid points: too few
  EXPECT_FALSE(a.m_metricsUpdated);
  ASSERT_EQ(a.processData(0.5, false), QZV_OK);
  // The overlap runs from -0.9995 to 0.9995, and 1.999 / 0.0005 = 3998 steps give 3999 points.
  // Equal sizes here and below show that nothing from the failed attempt was left in the lists.
  EXPECT_NEAR(static_cast<double>(a.getPosGrid().size()), 3999.0, 2.0);
  EXPECT_EQ(a.getTrqPlus().size(), a.getPosGrid().size());
  EXPECT_NEAR(a.getFrictionAvg(), m.friction, 1e-3);
  unsigned n = 0;
  ASSERT_EQ(a.getPosDiff().getDataSize(&n), QZV_OK);
  EXPECT_EQ(n, a.getSignals().size());
  EXPECT_EQ(a.getPosDiffFittedSine().size(), a.getSignals().size());
}

TEST(JointTorqueAnalysis, NonPositiveVelocityIsRefused) {
  // NAN and INFINITY are included because a plain test for v <= 0 would let both through.
  const double velocities[] = {0.0, -0.5, NAN, INFINITY};
  for (double v : velocities) {
    JointTorqueAnalysis a;
    recordSweep(a, Model{}, 0.5, 2);
    LogCapture log;
    EXPECT_EQ(a.processData(v, false), QZV_FAULT) << v;
    EXPECT_TRUE(log.contains("target joint velocity should be greater than 0.0")) << v;
    EXPECT_FALSE(a.m_metricsUpdated);
  }
}

TEST(JointTorqueAnalysis, SineCurveAndRms) {
  JointTorqueAnalysis a;
  Eigen::VectorXd x(2), out;
  x << 0.0, M_PI / 2;
  // The parameters are amplitude, phase and offset in that order: 2 * sin(0 + 0.5) + 1 = 1.9589.
  ASSERT_EQ(a.getSineFitCurve(SineFitParams(2.0, 0.5, 1.0), x, &out), QZV_OK);
  EXPECT_NEAR(out(0), 2 * std::sin(0.5) + 1, 1e-12);
  EXPECT_NEAR(out(0), 1.9589, 1e-4);
  Eigen::VectorXd v(4), w(4);
  v << 1, -1, 1, -1;
  w << 1, 1, 1, 1;
  EXPECT_DOUBLE_EQ(_GetRMS(v), 1.0);
  // The differences are 0, -2, 0, -2, so the mean square is 8 / 4 = 2. The normalised form divides
  // by the range of the first argument, here 1 - (-1) = 2; with the constant w first that range is
  // 0 and the result is defined as 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(_GetRMSE(v, w), std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(_GetNRMSE(v, w), std::sqrt(2.0) / 2.0);
  EXPECT_EQ(_GetNRMSE(w, v), 0.0);  // no range
  EXPECT_EQ(_GetRMSE(v, v), 0.0);
  std::string prefix;
  ASSERT_EQ(a.getAnalysisFilePrefix(&prefix), QZV_OK);
  EXPECT_EQ(prefix, "CaliDataJointTorqueAnalysis_");
}

TEST(JointTorqueAnalysisDeathTest, ContractViolationsAbort) {
  // In this style the death test child runs the test program afresh instead of continuing from a
  // bare fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Eigen::VectorXd a(3), b(2);
  a.setOnes();
  b.setOnes();
  // The assertion report goes to the console (standard output), sent to the captured stderr here.
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        _GetRMSE(a, b);
      },
      "input vectors have different sizes");
  // A new object has no processed data, so the precondition on m_metricsUpdated is what aborts the
  // call.
  JointTorqueAnalysis j;
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        (void)j.compareGravityTrq(0);  // aborts before it returns
      },
      "Assert Condition : m_metricsUpdated");
}

TEST(JointTorqueAnalysis, TextFormats) {
  ScopedCwd cwd("jta_text");
  JointTorqueAnalysis a;
  // One sample per line in member order, time last. The numbers have the six significant digits of
  // a default stream, so 123456789 comes out as 1.23457e+08.
  const std::vector<JointSignal> samples{{0.5, 0, 1.25, 0.4999, 1.2, 0.001}, {-1e-7, 2, 3, 4, 5, 123456789}};
  ASSERT_EQ(a.writeToFile("s.txt", samples, false), QZV_OK);
  EXPECT_EQ(qzv::test::readText("s.txt"), "0.5 0 1.25 0.4999 1.2 0.001\n-1e-07 2 3 4 5 1.23457e+08\n");
  ASSERT_EQ(a.writeToFile("v.txt", std::vector<double>{1, 2.5}, false), QZV_OK);
  // The last argument selects appending; false replaces the content. An empty vector still writes
  // its line end, which keeps the line count of a file fixed.
  ASSERT_EQ(a.writeToFile("v.txt", std::vector<double>{}, true), QZV_OK);
  EXPECT_EQ(qzv::test::readText("v.txt"), "1 2.5 \n\n");
  ASSERT_EQ(a.writeToFile("v.txt", std::vector<double>{3}, false), QZV_OK);
  EXPECT_EQ(qzv::test::readText("v.txt"), "3 \n");

  TrqFriction f;
  // The points lie on y = 2v + 1; the file lists the y values, then slope 2 and intercept 1.
  // Without a fit there is nothing to write, and the call fails.
  for (double v : {0.1, 0.2, 0.3}) ASSERT_EQ(f.updateData(v, 2 * v + 1), QZV_OK);
  ASSERT_EQ(f.getFrictionData(), QZV_OK);
  ASSERT_EQ(a.writeToFile("f.txt", f, false), QZV_OK);
  EXPECT_EQ(qzv::test::readText("f.txt"), "1.2 1.4 1.6 2 1 \n");
  TrqFriction unfitted;
  ASSERT_EQ(unfitted.reset(), QZV_OK);
  EXPECT_EQ(a.writeToFile("g.txt", unfitted, false), QZV_FAULT);

  TrqSensorOffset o;
  // The line ends with mean 2.5 and the sample standard deviation: squared deviations sum to 5,
  // and sqrt(5 / 3) = 1.29099, so the divisor is n - 1.
  for (double y : {1.0, 2.0, 3.0, 4.0}) ASSERT_EQ(o.updateData(0.0, y), QZV_OK);
  ASSERT_EQ(o.getOffsetData(), QZV_OK);
  ASSERT_EQ(a.writeToFile("o.txt", o, true), QZV_OK);
  EXPECT_EQ(qzv::test::readText("o.txt"), "1 2 3 4 2.5 1.29099 \n");

  LogCapture log;
  EXPECT_EQ(a.writeToFile("missing/dir/v.txt", std::vector<double>{1}, false), QZV_FAULT);
  EXPECT_TRUE(log.contains("failed to open file: missing/dir/v.txt"));
}

TEST(JointTorqueAnalysis, SaveFileSets) {
  ScopedCwd cwd("jta_save");
  JointTorqueAnalysis a;
  recordSweep(a, Model{}, 0.5, 2);
  ASSERT_EQ(a.processData(0.5, false), QZV_OK);
  // File names count joints and velocities from one: the indices 0 and 2 become Jnt1 and Vel3.
  const std::string base = "CaliDataJointTorqueAnalysis_Run_Jnt1_Vel3";
  // The value 5 selects no file set; the call succeeds and writes nothing.
  ASSERT_EQ(a.saveFile("Run", 0, 2, static_cast<JointTorqueAnalysisFileIOType>(5)), QZV_OK);
  EXPECT_TRUE(cwd.files().empty());
  ASSERT_EQ(a.saveFile("Run", 0, 2, JTA_IO_RAW), QZV_OK);
  EXPECT_EQ(cwd.files(), std::vector<std::string>{base + "_raw.txt"});
  ASSERT_EQ(a.saveFile("Run", 0, 2, JTA_IO_ALL), QZV_OK);
  EXPECT_EQ(cwd.files().size(), 4u);
  std::ifstream ana(base + "_trqAna.txt");
  std::vector<std::size_t> counts;
  for (std::string line; std::getline(ana, line);) {
    std::istringstream is(line);
    std::size_t n = 0;
    for (double v; is >> v;) ++n;
    counts.push_back(n);
  }
  ASSERT_EQ(counts.size(), 4u);
  EXPECT_EQ(counts[0], a.getPosGrid().size());
  for (int i = 1; i < 4; ++i) EXPECT_EQ(counts[i], counts[0] - 40);
  std::ifstream raw(base + "_raw.txt");
  std::size_t lines = 0;
  for (std::string line; std::getline(raw, line);) ++lines;
  // The raw file was written by both the RAW and the ALL call. One line per sample shows that the
  // second call replaced it and did not append.
  EXPECT_EQ(lines, a.getSignals().size());
}
