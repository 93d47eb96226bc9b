// Multi-joint sine tracking test on the simulated arm.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "CPrimitiveMultiDOFSineTest.h"
#include "PerfTestConfigs.h"
#include "PerfTestCycles.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvAllocCounter.h"
#include "QzvTempDir.h"
#include "PtHeldJobs.h"
#include "PoolDrop.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {
using perftest::PerfSim;
using pttest::setInput;
constexpr double k_pi = 3.14159265358979323846;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

// Runs the test to its end; the cycles in which the arm holds for the planning
// job or the result file's job get real time and are not counted.
bool runToEnd(PerfSim& sim, CPrimitiveMultiDOFSineTest& pt) {
  const auto pending = [&] {
    return (pt.m_transitionType == "POLY" && !pt.polyReady()) || (pt.m_csvQueued && !pt.m_csvWritten.load());
  };
  return sim.runUntilMoving(pt, [&] { return pt.m_terminated; }, 20000, pending);
}

struct SineInputs {
  double period = 6.0;
  std::vector<int> dofs{2};
  std::vector<double> amp{4.0}, freq{0.5}, phase{30.0};
  std::string transition = "POLY";
  bool analyze = true;
};

void setInputs(CPrimitiveBase& pt, const SineInputs& in) {
  setInput(pt, "testingPeriod", in.period);
  setInput(pt, "testDOFs", in.dofs);
  setInput(pt, "sineAmp", in.amp);
  setInput(pt, "sineFreq", in.freq);
  setInput(pt, "sinePhase", in.phase);
  setInput(pt, "transitionType", in.transition);
  setInput(pt, "analyzeTrackingResult", in.analyze);
}

// The angle of the sine at test time t, from the phase rule, against the
// angle the rule promises: 2 pi f t + phi for phi >= 0, 2 pi f t - phi - pi below.
TEST(MultiDofSineTest, PhaseRuleGivesTheDocumentedAngles) {
  const struct { double phaseDeg, expectedDeg; } cases[] = {
      {90.0, 90.0}, {-90.0, -90.0}, {-30.0, -150.0}, {30.0, 30.0}, {0.0, 0.0}, {180.0, 180.0}, {-180.0, 0.0}};
  for (const auto& c : cases) {
    double d = 0, k = 0;
    CPrimitiveMultiDOFSineTest::phaseRule(c.phaseDeg, &d, &k);
    const double th = -d + k;
    EXPECT_NEAR(std::remainder(th - c.expectedDeg * k_pi / 180.0, 2 * k_pi), 0.0, 1e-12) << c.phaseDeg;
  }
}

TEST(MultiDofSineTest, RefusesBadInputsBeforeMoving) {
  const struct { SineInputs in; const char* why; } cases[] = {
      {SineInputs{6.0, {7}, {1}, {1}, {0}, "POLY", false}, "joint 7 of a seven-joint arm"},
      {SineInputs{6.0, {-1}, {1}, {1}, {0}, "POLY", false}, "negative joint"},
      {SineInputs{6.0, {1, 2}, {1}, {1, 1}, {0, 0}, "POLY", false}, "amplitude length"},
      {SineInputs{6.0, {1}, {1}, {1}, {180.5}, "POLY", false}, "phase 180.5"},
      {SineInputs{6.0, {1}, {1}, {1}, {0}, "STEP", false}, "transition type"},
      {SineInputs{4.0, {1}, {1}, {1}, {0}, "POLY", false}, "period shorter than the transition"},
  };
  perftest::expectEntryRefused<CPrimitiveMultiDOFSineTest>(perftest::sineTestConfig(), cases, setInputs);
}

// Position, velocity and acceleration of the desired trajectory are one
// smooth curve: finite differences of the position match the velocity, and the
// curve starts and ends at the start posture with zero speed.
TEST(MultiDofSineTest, DesiredTrajectoryIsSmoothAndStartsWhereTheArmIs) {
  for (const std::string type : {"POLY", "CHIRP"}) {
    PerfSim sim;
    auto pt = sim.make<CPrimitiveMultiDOFSineTest>(perftest::sineTestConfig());
    SineInputs in;
    in.transition = type;
    in.dofs = {1, 3};
    in.amp = {5.0, 3.0};
    in.freq = {0.7, 1.3};
    in.phase = {-30.0, 90.0};
    in.period = 8.0;
    setInputs(*pt, in);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    if (type == "POLY") {
      ASSERT_TRUE(pt->m_jobs.waitIdle(10.0));  // coefficients ready
    }
    Eigen::VectorXd p0(7), v0(7), a0(7), p1(7), v1(7), a1(7);
    const double h = 1e-5;
    for (double t = 0.0; t <= 13.0; t += 0.01) {
      pt->evalDesiredTraj(t, p0, v0, a0);
      pt->evalDesiredTraj(t + h, p1, v1, a1);
      EXPECT_NEAR(((p1 - p0) / h - v0).cwiseAbs().maxCoeff(), 0.0, 2e-3) << type << " t=" << t;
      EXPECT_NEAR(((v1 - v0) / h - a0).cwiseAbs().maxCoeff(), 0.0, 2e-2) << type << " t=" << t;
    }
    pt->evalDesiredTraj(0.0, p0, v0, a0);
    EXPECT_LT((p0 - sim.io.sensor.joint_positions).norm(), 1e-9) << type;
    EXPECT_LT(v0.norm(), 1e-9) << type;
    pt->evalDesiredTraj(13.0, p0, v0, a0);
    EXPECT_LT((p0 - sim.io.sensor.joint_positions).norm(), 1e-9) << type;
    // Full amplitude in the sine phase.
    double peak = 0.0;
    for (double t = 5.0; t < 8.0; t += 0.001) {
      pt->evalDesiredTraj(t, p0, v0, a0);
      peak = std::max(peak, std::abs(p0[1] - sim.io.sensor.joint_positions[1]));
    }
    EXPECT_NEAR(peak, 5.0 * k_pi / 180.0, 1e-5);
  }
}

// One test joint (index 2): the arm follows, the CSV takes the one-joint name
// with the joint number 3 and holds the header and one line ending in a comma.
TEST(MultiDofSineTest, RunsOnTheArmAndWritesTheOneJointCsv) {
  test::TempWorkDir cwd("sinetest");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveMultiDOFSineTest>(perftest::sineTestConfig());
  SineInputs in;
  setInputs(*pt, in);
  const Eigen::VectorXd q0 = sim.io.sensor.joint_positions;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // No jump: the first commanded goals are the arm's own posture.
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_LT((pt->m_postureTask->m_goalJntPos - q0).norm(), 1e-9);
  ASSERT_TRUE(runToEnd(sim, *pt));
  EXPECT_GE(pt->m_ptTime, 11.0);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  // The arm followed the 4 degree sine closely and came back.
  EXPECT_GT(pt->m_trackingErrMax[2], 0.0);
  EXPECT_LT(pt->m_trackingErrMax[2], 0.5 * k_pi / 180.0);
  EXPECT_LT((sim.io.sensor.joint_positions - q0).norm(), 2e-3);
  // The peak commanded speed covers the transitions too: at least the sine's.
  EXPECT_GE(pt->m_peakCmdVel[2], 4.0 * k_pi / 180.0 * 2 * k_pi * 0.5 - 1e-9);
  EXPECT_EQ(pt->m_peakCmdVel[0], 0.0);
  const std::string name = pt->m_csvFileName;
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(joint-pos-loop-test-armlevel_A3_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv)")))
      << name;
  std::ifstream f(name);
  ASSERT_TRUE(f.good());
  std::string header, line, extra;
  std::getline(f, header);
  std::getline(f, line);
  EXPECT_EQ(header, "avgPosErr,maxPosErr,trqHpfP2p");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(([-+0-9.e]+,){3})"))) << line;
  EXPECT_FALSE(std::getline(f, extra));
  double avg = 0, mx = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf", &avg, &mx), 2);
  EXPECT_GT(mx, avg);
  EXPECT_NEAR(mx, pt->m_trackingErrMax[2], 1e-5 * std::max(1.0, mx));
}

// The planning job runs late (both pool workers busy for 400 cycles): the arm
// holds meanwhile, and the test then runs its full length from there, sine and
// both transitions, and brings the arm back, instead of ending 0.4 s early.
TEST(MultiDofSineTest, ALatePlanningJobDelaysTheTestInsteadOfShorteningIt) {
  test::TempWorkDir cwd("sinetest4");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveMultiDOFSineTest>(perftest::sineTestConfig());
  setInputs(*pt, SineInputs{});
  const Eigen::VectorXd q0 = sim.io.sensor.joint_positions;
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto busy = std::make_shared<std::atomic<int>>(0);
  // However the test ends, the workers are let go.
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(true); }
  } releaseAtEnd{release};
  for (int w = 0; w < 2; ++w) {
    ASSERT_EQ(Singleton<TaskPool>::instance()->enqueue(
                  [release, busy]() -> QzvSt {
                    ++*busy;
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (!release->load() && std::chrono::steady_clock::now() < end)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return QZV_OK;
                  },
                  "busy worker"),
              QZV_OK);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (busy->load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(busy->load(), 2);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 400; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_FALSE(pt->polyReady());
  EXPECT_LT((sim.io.sensor.joint_positions - q0).norm(), 1e-6);  // held
  release->store(true);
  ASSERT_TRUE(runToEnd(sim, *pt));
  EXPECT_GE(pt->m_ptTime, 0.4 + 6.0 + 5.0 - 1e-9);
  EXPECT_LT((sim.io.sensor.joint_positions - q0).norm(), 2e-3);
  EXPECT_LT(pt->m_trackingErrMax[2], 0.5 * k_pi / 180.0);
}

// The pool drops a job of the run before it runs (stopped with every worker
// busy): the planning job at entry, or the result file's job at the end. Either
// way the run fails with the reason within a few cycles instead of holding the
// arm for ever.
TEST(MultiDofSineTest, AJobThePoolDropsFailsTheRun) {
  struct Case {
    const char* job;
    const char* why;
  };
  for (const Case c : {Case{"generate poly coeff", "the transitions of the sine test were not made: their job was dropped"},
                       Case{"WriteToCsvFile", "the tracking result file was not written: its job was dropped"}}) {
    SCOPED_TRACE(c.job);
    test::TempWorkDir cwd("sinetestdrop");
    PerfSim sim;
    auto pt = sim.make<CPrimitiveMultiDOFSineTest>(perftest::sineTestConfig());
    setInputs(*pt, SineInputs{});
    const bool planning = std::string(c.job) == "generate poly coeff";
    perftest::PoolDrop drop;
    if (planning) {
      ASSERT_TRUE(drop.occupy());
    }
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    if (!planning) {
      ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->polyReady(); })) << "the planning job";
      ASSERT_TRUE(drop.occupy());
      ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_csvQueued; }, 12000));
    }
    ASSERT_EQ(pt->m_jobs.pending(), 1);  // the job, queued
    EXPECT_TRUE(perftest::PoolDrop::has(drop.dropQueued(), c.job));
    test::clearLog();
    test::CycleCounts counts;
    EXPECT_EQ(perftest::cycleUntilFailed(sim, *pt, 20, &counts), QZV_FAULT);
    EXPECT_EQ(counts.allocations, 0u) << counts.describe();
    if (test::CycleGuard::supported()) {
      EXPECT_TRUE(counts.clean()) << counts.describe();
    }
    EXPECT_FALSE(pt->m_terminated);
    EXPECT_TRUE(test::waitUntil([&] { return test::logContains(c.why); }, std::chrono::seconds(10)));
    EXPECT_EQ(pt->m_jobs.pending(), 0);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

// Entered again while the transitions of the run before are still to be made
// (that job held before it starts): the entry neither waits nor allocates, and
// the later run follows its own sine from where the arm is, never the earlier
// run's transitions, which its job makes afterwards in a set of its own.
TEST(MultiDofSineTest, ReenteringWhileTheEarlierTransitionsAreStillMadeFollowsOnlyItsOwn) {
  test::TempWorkDir cwd("sinetest4");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveMultiDOFSineTest>(perftest::sineTestConfig());
  SineInputs first;
  first.dofs = {1};
  first.amp = {6.0};
  first.freq = {0.4};
  first.analyze = false;
  SineInputs later;
  later.dofs = {3};
  later.amp = {3.0};
  later.freq = {0.5};
  later.phase = {0.0};
  later.analyze = false;
  setInputs(*pt, first);
  {
    pttest::HeldJobs transitions("generate poly coeff");
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return transitions.holding() == 1; }, std::chrono::seconds(30)));
    for (int k = 0; k < 20; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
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
    EXPECT_FALSE(pt->polyReady());
  }
  const Eigen::VectorXd q0 = sim.io.sensor.joint_positions;
  double moved1 = 0.0, moved3 = 0.0;
  ASSERT_TRUE(sim.runUntilMoving(*pt, [&] { return pt->m_terminated; }, 20000, [&] {
    moved1 = std::max(moved1, std::abs(sim.io.sensor.joint_positions[1] - q0[1]));
    moved3 = std::max(moved3, std::abs(sim.io.sensor.joint_positions[3] - q0[3]));
    return pt->m_transitionType == "POLY" && !pt->polyReady();
  }));
  EXPECT_LT(moved1, 0.1 * k_pi / 180.0);  // the earlier run's joint stays
  EXPECT_GT(moved3, 3.0 * k_pi / 180.0);  // the later run's sine of 3 degrees, eased in and out
  EXPECT_LT(pt->m_trackingErrMax[3], 0.5 * k_pi / 180.0);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST(MultiDofSineTest, SeveralJointsTakeTheMultiJointName) {
  test::TempWorkDir cwd("sinetest2");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveMultiDOFSineTest>(perftest::sineTestConfig());
  SineInputs in;
  in.dofs = {0, 5};
  in.amp = {2.0, 2.0};
  in.freq = {1.0, 0.5};
  in.phase = {0.0, -90.0};
  in.period = 5.0;
  in.transition = "CHIRP";
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runToEnd(sim, *pt));
  EXPECT_EQ(pt->m_csvFileName.rfind("multiDofSineCaliResult_", 0), 0u) << pt->m_csvFileName;
  std::ifstream f(pt->m_csvFileName);
  std::string l;
  int lines = 0;
  while (std::getline(f, l)) ++lines;
  EXPECT_EQ(lines, 3);
}

// A working folder removed under the test (nothing can be created in it, even
// by root): the test still ends, and names no file.
TEST(MultiDofSineTest, AnUnwritableResultIsNotReportedAsCreated) {
  test::TempWorkDir cwd("sinetest3");
  const auto base = std::filesystem::current_path();
  std::filesystem::create_directory(base / "gone");
  std::filesystem::current_path(base / "gone");
  std::filesystem::remove(base / "gone");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveMultiDOFSineTest>(perftest::sineTestConfig());
  SineInputs in;
  in.transition = "CHIRP";
  in.period = 5.0;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const bool ended = runToEnd(sim, *pt);
  std::filesystem::current_path(base);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(pt->m_csvFileName.empty());
}

TEST(MultiDofSineTest, CycleAllocatesNothing) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveMultiDOFSineTest>(perftest::sineTestConfig());
  SineInputs in;
  in.analyze = false;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(pt->m_jobs.waitIdle(10.0));
  for (int k = 0; k < 5; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  for (double at : {1.0, 6.0, 10.5}) {  // transition-in, sine, transition-out
    while (pt->m_ptTime < at) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    std::size_t n = 0;
    ASSERT_NO_FATAL_FAILURE(perftest::countCycleAllocations(sim, *pt, 100, &n, false));
    EXPECT_EQ(n, 0u) << "at " << at << " s";
  }
}

}  // namespace
}  // namespace qzv
