// Cartesian gain auto-tuning on the simulated arm.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "CPrimitiveCartesianGainAutoTuning.h"
#include "PerfTestConfigs.h"
#include "PerfTestCycles.h"
#include "PtCycleAllocs.h"
#include "PtHeldJobs.h"
#include "PtJobHold.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {
using perftest::PerfSim;
using pttest::setInput;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

struct GtInputs {
  int dof = 0;
  double amp = 0.01, minDelta = 1e-3, dKp = 100.0, dKv = 8.0, dKi = 1.0;
};

void setInputs(CPrimitiveBase& pt, const GtInputs& in) {
  setInput(pt, "tuneDOF", in.dof);
  setInput(pt, "stepAmp", in.amp);
  setInput(pt, "twiddleMinDelta", in.minDelta);
  setInput(pt, "twiddleDeltaKp", in.dKp);
  setInput(pt, "twiddleDeltaKv", in.dKv);
  setInput(pt, "twiddleDeltaKi", in.dKi);
}

Eigen::VectorXd taskKp(CPrimitiveCartesianGainAutoTuning& pt) {
  Eigen::VectorXd kp, kv, ki;
  EXPECT_EQ(pt.m_poseTask->getTaskParamsPID(kp, kv, ki), QZV_OK);
  return kp;
}

// Several scored steps, then the plan leaves: the task holds the candidate
// with the lowest score of all seen, whatever was tried last. Ki is zero on
// the axis, so only Kp and Kv are tuned.
bool analysing(const CPrimitiveCartesianGainAutoTuning& pt) { return pt.m_analysisQueued && !pt.m_analysisDone.load(); }

TEST(CartesianGainAutoTuning, LeavesTheBestScoredGainsInTheTask) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianGainAutoTuning>(perftest::gainTuningConfig(400.0, 16.0));
  setInputs(*pt, GtInputs{});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_paramRegistery, (std::vector<std::int32_t>{0, 2}));
  struct Seen { double score, kp, kv; };
  std::vector<Seen> seen;
  double last = -1.0;
  // The arm holds at the step while the step is analysed: those cycles wait in
  // real time and are not counted.
  ASSERT_TRUE(sim.runUntilMoving(*pt, [&] {
    if (pt->m_lastScore != last) {
      last = pt->m_lastScore;
      Eigen::VectorXd kp, kv, ki;
      EXPECT_EQ(pt->m_poseTask->getTaskParamsPID(kp, kv, ki), QZV_OK);
      seen.push_back({last, kp[0], kv[0]});
    }
    return seen.size() >= 5;
  }, 80000, [&] { return analysing(*pt); })) << pt->m_iteration << " " << seen.size() << " " << pt->m_twiddle.m_status << " " << pt->m_cycleCounter;
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  const auto best = std::min_element(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.score < b.score; });
  Eigen::VectorXd kp, kv, ki;
  ASSERT_EQ(pt->m_poseTask->getTaskParamsPID(kp, kv, ki), QZV_OK);
  EXPECT_DOUBLE_EQ(kp[0], best->kp);
  EXPECT_DOUBLE_EQ(kv[0], best->kv);
  EXPECT_DOUBLE_EQ(pt->m_bestScore, best->score);
  // Every iteration held the start pose 5 s before its step.
  EXPECT_GE(pt->m_iteration, 4);
}

// Entered again while the analysis of the earlier run's step is still to run
// (held before it starts): the entry neither waits nor allocates, and that
// analysis, let go while the later run records its own step, is never taken as
// the later step's score: the later run scores only once its own step is in.
TEST(CartesianGainAutoTuning, ReenteringWhileTheEarlierStepIsStillAnalysedTakesOnlyItsOwnScore) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianGainAutoTuning>(perftest::gainTuningConfig(400.0, 16.0));
  setInputs(*pt, GtInputs{});
  {
    pttest::HeldJobs analysis("CartesianGainAutoTuning step analysis");
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_analysisQueued; }, 20000));
    ASSERT_TRUE(test::waitUntil([&] { return analysis.holding() == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    GtInputs later;
    later.amp = 0.015;
    setInputs(*pt, later);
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
    // The later run holds, then records half of its step; the earlier analysis is let go then.
    ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_cycleCounter > CPrimitiveCartesianGainAutoTuning::k_holdCycles + 2500; },
                             20000));
    ASSERT_FALSE(pt->m_stepResponse->m_windowClosed);
  }
  ASSERT_TRUE(test::waitUntil([&] { return pt->m_analysisPending.load() == 0; }, std::chrono::seconds(30)));
  bool scoredEarly = false;
  ASSERT_TRUE(sim.runUntilMoving(*pt, [&] { return pt->m_lastScore >= 0.0; }, 20000, [&] {
    if (pt->m_lastScore >= 0.0 && !pt->m_stepResponse->m_windowClosed) scoredEarly = true;
    return analysing(*pt);
  }));
  EXPECT_FALSE(scoredEarly);
  EXPECT_TRUE(pt->m_stepResponse->m_windowClosed);
  EXPECT_NEAR(pt->m_stepResponse->m_stepSize, 0.015, 1e-12);  // the later run's own step
  EXPECT_TRUE(std::isfinite(pt->m_lastScore));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// The analyses of two runs end in the wrong order: the later run's step is
// analysed first, then the earlier run's (held until then) ends too. The later
// run still takes its own score, from its own step, in its next cycle: the
// earlier analysis marks only the recording it analysed.
TEST(CartesianGainAutoTuning, AnEarlierRunsAnalysisEndingLastLeavesTheLaterRunItsOwnScore) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianGainAutoTuning>(perftest::gainTuningConfig(400.0, 16.0));
  setInputs(*pt, GtInputs{});
  ASSERT_TRUE(test::waitUntil([] { return pttest::PoolJobHold::poolIdle(); }, std::chrono::seconds(30)))
      << "the pool did not become idle";
  {
    pttest::PoolJobHold hold;
    hold.hold(1);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_analysisQueued; }, 20000));
    ASSERT_TRUE(test::waitUntil([&] { return hold.held(1) == 1; }, std::chrono::seconds(30)))
        << "the earlier run's analysis was not taken by a worker";
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    GtInputs later;
    later.amp = 0.015;
    setInputs(*pt, later);
    hold.hold(2);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_analysisQueued; }, 20000));
    ASSERT_TRUE(test::waitUntil([&] { return hold.held(2) == 1; }, std::chrono::seconds(30)))
        << "the later run's analysis was not taken by a worker";
    // No cycle from here until both analyses have ended: the later one first.
    hold.release(2);
    ASSERT_TRUE(test::waitUntil([&] { return hold.held(2) == 0 && hold.allQueuedHeldOrDone(); },
                                std::chrono::seconds(30)))
        << "the later run's analysis did not end";
    hold.release(1);
    ASSERT_TRUE(test::waitUntil([&] { return pt->m_analysisPending.load() == 0; }, std::chrono::seconds(30)))
        << "the earlier run's analysis did not end";
    EXPECT_FALSE(hold.overran());
  }
  EXPECT_LT(pt->m_lastScore, 0.0);
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_lastScore >= 0.0; }, 10))
      << "the later run never took the score of its own finished step";
  EXPECT_NEAR(pt->m_stepResponse->m_stepSize, 0.015, 1e-12);  // the later run's own step
  EXPECT_TRUE(std::isfinite(pt->m_lastScore));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// With a minimum step larger than every search step the search converges after
// its first score; the primitive ends with that candidate in the task.
TEST(CartesianGainAutoTuning, EndsWhenTheSearchConverges) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianGainAutoTuning>(perftest::gainTuningConfig(400.0, 30.0));
  GtInputs in;
  in.minDelta = 1e6;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(sim.runUntilMoving(*pt, [&] { return pt->m_terminated; }, 30000, [&] { return analysing(*pt); }));
  EXPECT_EQ(pt->m_twiddle.m_status, Twiddle::k_converged);
  EXPECT_DOUBLE_EQ(taskKp(*pt)[0], pt->m_bestParams[0]);
  EXPECT_DOUBLE_EQ(pt->m_bestParams[0], 500.0);  // the first candidate: Kp + its step
}

// The angle about y steps by 5 degrees from its value in the step's first cycle.
TEST(CartesianGainAutoTuning, AngleStepOnTheYAxis) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianGainAutoTuning>(perftest::gainTuningConfig());
  GtInputs in;
  in.dof = 4;
  in.amp = 5.0;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const double y0 = pt->m_startAngles[1];
  for (int k = 0; k < 5000; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_NEAR(pt->m_goalFrame.getEulerAngleZYX()[1], y0, 1e-9);  // still holding
  for (int k = 0; k < 100; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_NEAR(pt->m_goalFrame.getEulerAngleZYX()[1], y0 + 5.0 * k_deg2rad, 2e-4);
}

TEST(CartesianGainAutoTuning, RefusesAnAxisWithoutGains) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianGainAutoTuning>(perftest::gainTuningConfig(0.0, 0.0));
  setInputs(*pt, GtInputs{});
  EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
}

TEST(CartesianGainAutoTuning, CycleAllocatesNothing) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianGainAutoTuning>(perftest::gainTuningConfig(400.0, 30.0));
  setInputs(*pt, GtInputs{});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // Holding and recording; the iteration's end (analysis job, score) is a
  // transition once per 10 s and may allocate.
  for (int at : {100, 5100, 8000}) {
    while (static_cast<int>(pt->m_cycleCounter) < at) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    std::size_t n = 0;
    ASSERT_NO_FATAL_FAILURE(perftest::countCycleAllocations(sim, *pt, 200, &n));
    EXPECT_EQ(n, 0u) << at;
  }
}

}  // namespace
}  // namespace qzv

namespace qzv {
namespace {

// After the first iteration, a whole one — holding, the step, queuing its
// analysis, taking the score and starting the next candidate — allocates
// nothing on the cycle. The cycles that wait for the analysis run in real time.
// As on the control thread, the cycle's reports go through the cyclic path.
TEST(CartesianGainAutoTuning, AWholeIterationAllocatesNothingAfterTheFirst) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianGainAutoTuning>(perftest::gainTuningConfig(400.0, 16.0));
  setInputs(*pt, GtInputs{});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(sim.runUntilMoving(*pt, [&] { return pt->m_iteration >= 1; }, 40000, [&] { return analysing(*pt); }));
  const std::int32_t first = pt->m_iteration;
  const double firstScore = pt->m_lastScore;
  std::size_t n = 0;
  int cycles = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (pt->m_iteration == first && std::chrono::steady_clock::now() < end) {
    const bool pending = analysing(*pt);
    ASSERT_EQ(sim.updateModel(), QZV_OK);
    {
      const CyclicReportScope cyclic;
      ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(sim, *pt, &n));
    }
    ASSERT_EQ(sim.step(), QZV_OK);
    if (pending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++cycles;
  }
  ASSERT_EQ(pt->m_iteration, first + 1);  // one whole iteration was counted
  EXPECT_GT(cycles, static_cast<int>(CPrimitiveCartesianGainAutoTuning::k_holdCycles));
  EXPECT_NE(pt->m_lastScore, firstScore);  // it was scored anew
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace qzv
