// Joint performance test on the simulated arm: a planted torque sensor lag and
// gain are measured by the torque-mode tracking test, the step response's
// overshoot follows the posture gains' damping.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "CPrimitiveJointPerformanceTest.h"
#include "PerfTestConfigs.h"
#include "PerfTestCycles.h"
#include "QzvAllocCounter.h"
#include "QzvTempDir.h"

namespace qzv {
namespace {
using perftest::PerfSim;
using pttest::setInput;
constexpr double k_pi = 3.14159265358979323846;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

struct JpInputs {
  std::string type = "CMD_TRACKING";
  int dof = 0;
  double amp = 5.0, freq = 1.0;
  bool append = false;
  std::string file = "none";
  bool torqueMode = false;
};

void setInputs(CPrimitiveBase& pt, const JpInputs& in) {
  setInput(pt, "testType", in.type);
  setInput(pt, "testDOF", in.dof);
  setInput(pt, "sigAmp", in.amp);
  setInput(pt, "sigFreq", in.freq);
  setInput(pt, "appendData", in.append);
  setInput(pt, "filename", in.file);
  setInput(pt, "torqueControlMode", in.torqueMode);
}

std::string outputFile(CPrimitiveBase& pt) {
  std::string f;
  EXPECT_EQ(pt.m_outputParams.getData("filename", &f), QZV_OK);
  return f;
}

// Sine torque on the base joint with a torque sensor that lags 6 cycles and
// reads 0.8 of the torque: lag 6 ms and amplitude ratio 0.8 are found; the
// record file is named and published; normal control comes back.
TEST(JointPerformanceTest, TorqueModeTrackingFindsThePlantedLagAndGain) {
  test::TempWorkDir cwd("jptest");
  PerfSim sim;
  sim.imp.sensorDelayCycles = 6;
  sim.imp.sensorGain[0] = 0.8;
  auto pt = sim.make<CPrimitiveJointPerformanceTest>(perftest::jointPerfConfig());
  JpInputs in;
  in.type = "CMD_TRACKING_TORQUE_MODE";
  in.amp = 3.0;  // Nm, not converted
  in.freq = 2.0;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_DOUBLE_EQ(pt->m_sigAmp, 3.0);
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_tracking->isWindowComplete(); }, 10100));
  ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
  EXPECT_NEAR(pt->m_tracking->getMetrics().lag, 0.006, 0.0015);
  EXPECT_NEAR(pt->m_tracking->getMetrics().amplitudeRatio, 0.8, 0.03);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_FALSE(sim.ctl.m_injectionEnabled);
  Eigen::VectorXd kp, kv, ki;
  ASSERT_EQ(pt->m_postureTask->getTaskParamsPID(kp, kv, ki), QZV_OK);
  EXPECT_EQ(kp, pt->m_savedKp);
  EXPECT_GT(kp[0], 0.0);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  const std::string f = outputFile(*pt);
  EXPECT_TRUE(std::regex_match(f, std::regex(R"(\./CaliDataJointPerformanceTest_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.cali)"))) << f;
  EXPECT_TRUE(std::filesystem::exists(f));
}

// Position step of 3 degrees: with the posture gains of damping ratio 0.2 the
// overshoot is that of a second-order loop, exp(-pi z / sqrt(1 - z^2)) (52.7 %),
// and fails the test; critically damped gains pass.
TEST(JointPerformanceTest, StepResponseOvershootFollowsThePostureDamping) {
  const struct { double kp, kv; bool passed; } cases[] = {{400.0, 8.0, false}, {900.0, 60.0, true}};
  for (const auto& c : cases) {
    test::TempWorkDir cwd("jpstep");
    PerfSim sim;
    auto pt = sim.make<CPrimitiveJointPerformanceTest>(perftest::jointPerfConfig(c.kp, c.kv));
    JpInputs in;
    in.type = "STEP_RESPONSE";
    in.amp = 3.0;
    in.dof = 3;
    setInputs(*pt, in);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_stepResponse->m_windowClosed; }, 5100));
    ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
    const double z = c.kv / (2.0 * std::sqrt(c.kp));
    const double expected = z < 1.0 ? 100.0 * std::exp(-k_pi * z / std::sqrt(1.0 - z * z)) : 0.0;
    EXPECT_NEAR(pt->m_stepResponse->m_metrics.overshoot, expected, 6.0) << c.kp;
    EXPECT_EQ(pttest::stateFlag(*pt, "testPassed"), c.passed) << c.kp;
    EXPECT_NEAR(sim.io.sensor.joint_positions[3], pt->m_initJntPos[3] + 3.0 * k_deg2rad, 0.2 * k_deg2rad);
  }
}

TEST(JointPerformanceTest, PositionTrackingFollowsTheSine) {
  test::TempWorkDir cwd("jptrack");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveJointPerformanceTest>(perftest::jointPerfConfig());
  JpInputs in;
  in.dof = 2;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  double peak = 0.0;
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_tracking->isWindowComplete(); }, 10100));
  ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
  for (double c : pt->m_tracking->getCommands()) peak = std::max(peak, std::abs(c - pt->m_initJntPos[2]));
  EXPECT_NEAR(peak, 5.0 * k_deg2rad, 1e-4);
  // The posture loop (goal velocity 0) is kp / (s^2 + kv s + kp) on the joint:
  // its phase and gain at 1 Hz are the lag and amplitude ratio to find.
  const double w = 2 * k_pi * 1.0, kp = 900.0, kv = 60.0;
  const double lag = std::atan2(kv * w, kp - w * w) / w;
  const double ratio = kp / std::hypot(kp - w * w, kv * w);
  EXPECT_NEAR(pt->m_tracking->getMetrics().lag, lag, 0.003);
  EXPECT_NEAR(pt->m_tracking->getMetrics().amplitudeRatio, ratio, 0.03);
  // A second test appends to the file of the first.
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  const std::string first = outputFile(*pt);
  JpInputs again;
  again.append = true;
  again.file = first;
  setInputs(*pt, again);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_tracking->isWindowComplete(); }, 10100));
  ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(outputFile(*pt), first);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(".")) files += e.path().extension() == ".cali";
  EXPECT_EQ(files, 1u);
}

TEST(JointPerformanceTest, RefusesBadInputs) {
  const struct { JpInputs in; const char* why; } cases[] = {
      {[] { JpInputs i; i.type = "UNKNOWN"; return i; }(), "type UNKNOWN"},
      {[] { JpInputs i; i.type = "RAMP"; return i; }(), "unknown type"},
      {[] { JpInputs i; i.dof = 7; return i; }(), "joint 7 of seven"},
      {[] { JpInputs i; i.append = true; i.file = "../../x.cali"; return i; }(), "append outside the folder"},
      {[] { JpInputs i; i.append = true; i.file = "/etc/x"; return i; }(), "append to an absolute path"},
      {[] { JpInputs i; i.file = std::string(256, 'f'); return i; }(), "file name longer than a folder entry's"},
  };
  perftest::expectEntryRefused<CPrimitiveJointPerformanceTest>(perftest::jointPerfConfig(), cases, setInputs);
}

// The exit after the analysis publishes the record file's name without allocating.
TEST(JointPerformanceTest, ExitAfterTheAnalysisAllocatesNothing) {
  test::TempWorkDir cwd("jpexit");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveJointPerformanceTest>(perftest::jointPerfConfig());
  JpInputs in;
  in.type = "STEP_RESPONSE";
  in.amp = 2.0;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_stepResponse->m_windowClosed; }, 5100));
  ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
  std::size_t n = 0;
  {
    test::AllocCounter count;
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    n = count.count();
  }
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(std::filesystem::exists(outputFile(*pt)));
}

TEST(JointPerformanceTest, CycleAllocatesNothing) {
  for (const std::string type : {"CMD_TRACKING", "STEP_RESPONSE", "CMD_TRACKING_TORQUE_MODE"}) {
    PerfSim sim;
    auto pt = sim.make<CPrimitiveJointPerformanceTest>(perftest::jointPerfConfig());
    JpInputs in;
    in.type = type;
    setInputs(*pt, in);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    std::size_t n = 0;
    ASSERT_NO_FATAL_FAILURE(perftest::countCycleAllocations(sim, *pt, 1000, &n));
    EXPECT_EQ(n, 0u) << type;
  }
}

}  // namespace
}  // namespace qzv
