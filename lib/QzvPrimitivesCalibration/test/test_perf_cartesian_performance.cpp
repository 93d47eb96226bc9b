// Cartesian performance test on the simulated arm: tracking lag and amplitude
// ratio against the pose loop's own transfer function, the step's overshoot
// against its damping, the record file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "CPrimitiveCartesianPerformanceTest.h"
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

struct CpInputs {
  int dof = 2;
  double amp = 0.01, freq = 1.0;
  std::string type = "CMD_TRACKING";
  bool append = false;
  std::string file = "none";
};

void setInputs(CPrimitiveBase& pt, const CpInputs& in) {
  setInput(pt, "testDOF", in.dof);
  setInput(pt, "sigAmp", in.amp);
  setInput(pt, "sigFreq", in.freq);
  setInput(pt, "testType", in.type);
  setInput(pt, "appendData", in.append);
  setInput(pt, "filename", in.file);
  setInput(pt, "torqueControlMode", false);
}

// z follows +-1 cm at 1 Hz; the pose loop (goal velocity 0) is kp/(s^2 + kv s + kp)
// on each axis, whose phase and gain at 1 Hz are the lag and ratio to find.
TEST(CartesianPerformanceTest, TrackingMatchesThePoseLoop) {
  test::TempWorkDir cwd("cptrack");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianPerformanceTest>(perftest::cartPerfConfig(400.0, 40.0));
  setInputs(*pt, CpInputs{});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // The 10 s window is recorded cycle by cycle; then the analysis job gets the
  // real time it needs, however loaded the machine.
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_tracking->isWindowComplete(); }, 10100));
  ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
  const double w = 2 * k_pi, kp = 400.0, kv = 40.0;
  EXPECT_NEAR(pt->m_tracking->getMetrics().lag, std::atan2(kv * w, kp - w * w) / w, 0.006);
  EXPECT_NEAR(pt->m_tracking->getMetrics().amplitudeRatio, kp / std::hypot(kp - w * w, kv * w), 0.04);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  std::string f;
  ASSERT_EQ(pt->m_outputParams.getData("filename", &f), QZV_OK);
  EXPECT_TRUE(std::regex_match(f, std::regex(R"(\./CaliDataCartesianPerformanceTest_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.cali)"))) << f;
  EXPECT_TRUE(std::filesystem::exists(f));
}

// A step of -2 cm on x: the target is the first cycle's x minus 2 cm, and the
// overshoot is the second-order loop's exp(-pi z / sqrt(1 - z^2)).
TEST(CartesianPerformanceTest, StepOvershootFollowsTheDamping) {
  test::TempWorkDir cwd("cpstep");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianPerformanceTest>(perftest::cartPerfConfig(400.0, 16.0));
  CpInputs in;
  in.dof = 0;
  in.amp = -0.02;
  in.type = "STEP_RESPONSE";
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const double x0 = sim.ctl.getDynamics()->m_tcpPose.m_pos.x();
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_stepResponse->m_windowClosed; }, 5100));
  ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
  EXPECT_NEAR(pt->m_goalFrame.m_pos.x(), x0 - 0.02, 1e-9);
  const double z = 16.0 / (2.0 * 20.0);
  EXPECT_NEAR(pt->m_stepResponse->m_metrics.overshoot, 100.0 * std::exp(-k_pi * z / std::sqrt(1 - z * z)), 5.0);
  EXPECT_NEAR(sim.ctl.getDynamics()->m_tcpPose.m_pos.x(), x0 - 0.02, 5e-4);
}

// A step on the angle about z moves the goal by the amplitude once.
TEST(CartesianPerformanceTest, AngleStepMovesTheGoalOnce) {
  test::TempWorkDir cwd("cpangle");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianPerformanceTest>(perftest::cartPerfConfig());
  CpInputs in;
  in.dof = 5;
  in.amp = 3.0;
  in.type = "STEP_RESPONSE";
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame f0 = sim.ctl.getDynamics()->m_tcpPose;
  for (int k = 0; k < 50; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    const Eigen::AngleAxisd d(f0.m_rot.transpose() * pt->m_goalFrame.m_rot);
    EXPECT_NEAR(d.angle(), 3.0 * k_deg2rad, 1e-9) << k;
  }
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_stepResponse->m_windowClosed; }, 5100));
  ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
  EXPECT_TRUE(std::isfinite(pt->m_stepResponse->m_metrics.riseTime));
}

TEST(CartesianPerformanceTest, RefusesBadInputs) {
  const struct { CpInputs in; const char* why; } cases[] = {
      {[] { CpInputs i; i.dof = 6; return i; }(), "axis 6"},
      {[] { CpInputs i; i.type = "UNKNOWN"; return i; }(), "type UNKNOWN"},
      {[] { CpInputs i; i.append = true; i.file = "../x.cali"; return i; }(), "append outside the folder"},
  };
  perftest::expectEntryRefused<CPrimitiveCartesianPerformanceTest>(perftest::cartPerfConfig(), cases, setInputs);
}

TEST(CartesianPerformanceTest, CycleAllocatesNothing) {
  for (const auto& [type, dof] : std::vector<std::pair<std::string, int>>{
           {"CMD_TRACKING", 1}, {"CMD_TRACKING", 4}, {"STEP_RESPONSE", 0}, {"STEP_RESPONSE", 3}}) {
    PerfSim sim;
    auto pt = sim.make<CPrimitiveCartesianPerformanceTest>(perftest::cartPerfConfig());
    CpInputs in;
    in.type = type;
    in.dof = dof;
    in.amp = dof < 3 ? 0.01 : 2.0;
    setInputs(*pt, in);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    std::size_t n = 0;
    ASSERT_NO_FATAL_FAILURE(perftest::countCycleAllocations(sim, *pt, 500, &n));
    EXPECT_EQ(n, 0u) << type << " " << dof;
  }
}

}  // namespace
}  // namespace qzv
