// The joint and Cartesian performance tests entered again while the analysis of
// the run before is still to run (its job held before it starts): the entry
// neither waits nor allocates, takes no lock and calls no file; the later run
// records its own step into recordings of its own, and its own analysis is what
// it reports, after the earlier run's record has been written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CPrimitiveCartesianPerformanceTest.h"
#include "CPrimitiveJointPerformanceTest.h"
#include "PerfTestConfigs.h"
#include "PerfTestCycles.h"
#include "PtHeldJobs.h"
#include "QzvCycleGuard.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {
using perftest::PerfSim;
using pttest::setInput;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

// One test kind: how it is made, what a step of `amp` on `dof` reads as inputs, what it recorded.
struct PerfKind {
  const char* name;
  std::function<std::unique_ptr<CPrimitiveBase>(PerfSim&)> make;
  std::function<void(CPrimitiveBase&, int dof, double amp)> step;
  std::function<const StepResponse&(CPrimitiveBase&)> recording;
  int firstDof, laterDof;
  double firstAmp, laterAmp;  // as the inputs give them
  double laterStepSize;       // the later step's size in the recording's unit
};

void stepInputs(CPrimitiveBase& pt, int dof, double amp) {
  setInput(pt, "testType", std::string("STEP_RESPONSE"));
  setInput(pt, "testDOF", dof);
  setInput(pt, "sigAmp", amp);
  setInput(pt, "sigFreq", 1.0);
  setInput(pt, "appendData", false);
  setInput(pt, "filename", std::string("none"));
  setInput(pt, "torqueControlMode", false);
}

const PerfKind k_kinds[] = {
    {"Joint",
     [](PerfSim& sim) -> std::unique_ptr<CPrimitiveBase> {
       return sim.make<CPrimitiveJointPerformanceTest>(perftest::jointPerfConfig(900.0, 60.0));
     },
     stepInputs, [](CPrimitiveBase& pt) -> const StepResponse& {
       return *static_cast<CPrimitiveJointPerformanceTest&>(pt).m_stepResponse;
     },
     3, 1, 3.0, 1.5, 1.5 * k_deg2rad},
    {"Cartesian",
     [](PerfSim& sim) -> std::unique_ptr<CPrimitiveBase> {
       return sim.make<CPrimitiveCartesianPerformanceTest>(perftest::cartPerfConfig(400.0, 40.0));
     },
     stepInputs, [](CPrimitiveBase& pt) -> const StepResponse& {
       return *static_cast<CPrimitiveCartesianPerformanceTest&>(pt).m_stepResponse;
     },
     0, 2, 0.02, -0.01, 0.01},
};

void PrintTo(const PerfKind& kind, std::ostream* os) { *os << kind.name; }

class PerfReentry : public ::testing::TestWithParam<PerfKind> {};

TEST_P(PerfReentry, ReenteringWhileTheEarlierAnalysisIsStillToRunNeitherWaitsNorMixesTheRuns) {
  const PerfKind& kind = GetParam();
  test::TempWorkDir cwd("perfreentry");
  PerfSim sim;
  std::unique_ptr<CPrimitiveBase> pt = kind.make(sim);
  {
    pttest::HeldJobs analysis("RunAnalysisAndWriteToProtoFile");
    kind.step(*pt, kind.firstDof, kind.firstAmp);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(sim.runUntil(*pt, [&] { return kind.recording(*pt).m_windowClosed; }, 5100));
    ASSERT_TRUE(test::waitUntil([&] { return analysis.holding() == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    kind.step(*pt, kind.laterDof, kind.laterAmp);
    test::CycleCounts reentry;
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
      reentry = guard.counts();
    }
    EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
    if (test::CycleGuard::supported()) {
      EXPECT_TRUE(reentry.clean()) << reentry.describe();
    }
    // The later run records meanwhile, into recordings of its own.
    for (int k = 0; k < 200; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  }
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return kind.recording(*pt).m_windowClosed; }, 5100));
  ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
  const StepResponse& later = kind.recording(*pt);
  EXPECT_NEAR(later.m_stepSize, kind.laterStepSize, 1e-12);
  EXPECT_TRUE(later.m_metricsUpdated);
  EXPECT_TRUE(std::isfinite(later.m_metrics.riseTime));
  std::string file;
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->m_outputParams.getData("filename", &file), QZV_OK);
  EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

// An analysis that fails (the record to append to cannot be read: a folder of
// that name stands there) fails the run with the reason instead of leaving it
// waiting for ever.
TEST_P(PerfReentry, AnAnalysisThatFailsFailsTheRun) {
  const PerfKind& kind = GetParam();
  test::TempWorkDir cwd("perffail");
  std::filesystem::create_directory("blocked.cali");
  PerfSim sim;
  std::unique_ptr<CPrimitiveBase> pt = kind.make(sim);
  kind.step(*pt, kind.laterDof, kind.laterAmp);
  setInput(*pt, "appendData", true);
  setInput(*pt, "filename", std::string("blocked.cali"));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  // The step's cycles, then real time for the analysis (which may fail within the cycle that queues it).
  QzvSt st = QZV_OK;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int k = 0; st == QZV_OK && !pt->m_terminated && std::chrono::steady_clock::now() < limit; ++k) {
    st = sim.cycle(*pt);
    if (k > 5100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(kind.recording(*pt).m_windowClosed);
  EXPECT_EQ(st, QZV_FAULT);
  EXPECT_FALSE(pt->m_terminated);
  EXPECT_TRUE(test::logContains("performance test")) << "the failure names the test";
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PerfReentry, ::testing::ValuesIn(k_kinds),
                         [](const ::testing::TestParamInfo<PerfKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qzv
