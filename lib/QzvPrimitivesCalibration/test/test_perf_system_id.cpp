// System identification excitation on the simulated arm: the log file's name
// and format, the injection places, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "CPrimitiveSystemID.h"
#include "PerfTestConfigs.h"
#include "PerfTestCycles.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "PtHeldJobs.h"
#include "PoolDrop.h"
#include "RuntimeTestEnv.h"
#include "QzvTempDir.h"

namespace qzv {
namespace {
using perftest::PerfSim;
using pttest::setInput;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

struct IdInputs {
  int dof = 2;
  std::string signal = "CHIRP", injection = "CMD_JOINTTORQUE";
  double f0 = 0.5, f1 = 5.0, duration = 1.0, amp = 1.0;
  std::string dateTime = "uninitialized";
  int numSine = 5;
  std::string chirp = "LINEAR";
};

void setInputs(CPrimitiveBase& pt, const IdInputs& in) {
  setInput(pt, "testDOF", in.dof);
  setInput(pt, "signalType", in.signal);
  setInput(pt, "signalInjectionType", in.injection);
  setInput(pt, "frequencyStart", in.f0);
  setInput(pt, "frequencyEnd", in.f1);
  setInput(pt, "signalDuration", in.duration);
  setInput(pt, "signalAmplitudeFactor", in.amp);
  setInput(pt, "dateTimeString", in.dateTime);
  setInput(pt, "numSine", in.numSine);
  setInput(pt, "chirpType", in.chirp);
}

std::vector<std::vector<double>> readLog(const std::string& name) {
  std::vector<std::vector<double>> rows;
  std::ifstream f(name);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ls(line);
    std::vector<double> r;
    double x = 0;
    while (ls >> x) r.push_back(x);
    rows.push_back(r);
  }
  return rows;
}

// Chirp torque on joint 3 (index 2), amplitude factor 1: the file is named
// "SystemID" + date-time + "_Jnt3.txt", holds one line of seven numbers per
// cycle of the excitation, its first column is the chirp of amplitude pi/180
// (the degree conversion applies to torque too), and the joint responds.
TEST(SystemIdExcitation, ChirpTorqueWritesTheSevenColumnLog) {
  test::TempWorkDir cwd("sysid");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveSystemID>(perftest::systemIdConfig());
  setInputs(*pt, IdInputs{});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // The excitation runs its cycles; then the log job writes in real time.
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_excitationFinished.load(); }, 2100));
  ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_FALSE(sim.ctl.m_injectionEnabled);
  const std::string name = pt->logFileName();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(SystemID\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_Jnt3\.txt)"))) << name;
  ASSERT_TRUE(std::filesystem::exists(name));
  const auto rows = readLog(name);
  ASSERT_GE(rows.size(), 1000u);
  double peak = 0.0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 7u);
    peak = std::max(peak, std::abs(r[0]));
  }
  EXPECT_NEAR(peak, k_deg2rad, 2e-4);
  // The joint moved under the injected torque: its position varies.
  double lo = 1e9, hi = -1e9;
  for (const auto& r : rows) {
    lo = std::min(lo, r[1]);
    hi = std::max(hi, r[1]);
  }
  EXPECT_GT(hi - lo, 1e-6);
}

// Reference velocity injection: the posture goal velocity is the excitation
// and the goal position stays at the entry posture.
TEST(SystemIdExcitation, ReferenceVelocityDrivesThePostureGoalVelocity) {
  test::TempWorkDir cwd("sysid2");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveSystemID>(perftest::systemIdConfig());
  IdInputs in;
  in.injection = "REF_JOINTVELOCITY";
  in.signal = "MULTISINE";
  in.amp = 5.0;
  in.dof = 4;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  auto* posture = dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"));
  ASSERT_NE(posture, nullptr);
  const Eigen::VectorXd q0 = pt->m_initJntPos;
  for (int k = 0; k < 300; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_EQ(posture->m_goalJntPos, q0);
    EXPECT_DOUBLE_EQ(posture->m_goalJntVel[4], pt->m_signal);
    EXPECT_EQ(posture->m_goalJntVel[3], 0.0);
  }
  // The excitation runs its cycles; then the log job writes in real time.
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_excitationFinished.load(); }, 2100));
  ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
  EXPECT_TRUE(std::filesystem::exists(pt->logFileName()));
}

TEST(SystemIdExcitation, RefusesBadInputs) {
  const struct { IdInputs in; const char* why; } cases[] = {
      {[] { IdInputs i; i.numSine = -1; return i; }(), "numSine -1"},
      {[] { IdInputs i; i.dof = 7; return i; }(), "joint 7 of seven"},
      {[] { IdInputs i; i.signal = "SQUARE"; return i; }(), "unknown signal"},
      {[] { IdInputs i; i.injection = "CMD_FORCE"; return i; }(), "unknown injection"},
      {[] { IdInputs i; i.injection = "UNKNOWN"; return i; }(), "injection UNKNOWN"},
      {[] { IdInputs i; i.dateTime = "../../etc/x"; return i; }(), "date-time leaving the folder"},
      {[] { IdInputs i; i.duration = 0.0; return i; }(), "no duration"},
      {[] { IdInputs i; i.duration = 1e6; return i; }(), "duration beyond the log's bound"},
      {[] { IdInputs i; i.dateTime = std::string(201, 'd'); return i; }(), "date-time longer than a file name takes"},
      {[] { IdInputs i; i.chirp = std::string(64, 'c'); return i; }(), "chirp type longer than any"},
      {[] { IdInputs i; i.chirp = "SAWTOOTH"; return i; }(), "unknown chirp type"},
      {[] { IdInputs i; i.signal = "MULTISINE"; i.numSine = 1; return i; }(), "multi-sine of one component"},
  };
  perftest::expectEntryRefused<CPrimitiveSystemID>(perftest::systemIdConfig(), cases, setInputs);
}

// Leaving the node before the end: the waiting log job gives up, so the
// primitive can be destroyed at once.
TEST(SystemIdExcitation, LeavingEarlyReleasesTheLogJob) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveSystemID>(perftest::systemIdConfig());
  IdInputs in;
  in.duration = 100.0;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 50; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_jobs.waitIdle(5.0));
  EXPECT_FALSE(pt->m_logWritten.load());
}

// Entered again while the log of the run before is still to be written (its
// writing job held before it starts): the entry neither waits nor allocates, the
// earlier run's log is still written with that run's samples, and the later
// run writes its own, each under its own name.
TEST(SystemIdExcitation, ReenteringWhileTheEarlierLogIsStillWrittenNeitherWaitsNorDropsIt) {
  test::TempWorkDir cwd("sysid4");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveSystemID>(perftest::systemIdConfig());
  IdInputs first;
  first.duration = 0.5;
  first.dateTime = "first";
  setInputs(*pt, first);
  pttest::HeldJobs writes("Primitive-SystemID-");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_excitationFinished.load(); }, 1100));
  ASSERT_TRUE(test::waitUntil([&] { return writes.holding() == 1; }, std::chrono::seconds(30)));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  IdInputs second;
  second.dof = 4;
  second.duration = 0.8;
  second.dateTime = "second";
  setInputs(*pt, second);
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
  writes.release();
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_excitationFinished.load(); }, 1100));
  ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(pt->m_jobs.waitIdle(30.0));
  const auto before = readLog("SystemIDfirst_Jnt3.txt");
  const auto later = readLog("SystemIDsecond_Jnt5.txt");
  // One line per cycle of each run's own excitation (and the cycle that ends it).
  EXPECT_GE(before.size(), 495u);
  EXPECT_LE(before.size(), 505u);
  EXPECT_GE(later.size(), 795u);
  EXPECT_LE(later.size(), 805u);
}

// A log that cannot be written (a folder stands where the file would be) fails
// the run with the reason instead of leaving it waiting for ever.
TEST(SystemIdExcitation, ALogThatCannotBeWrittenFailsTheRun) {
  test::TempWorkDir cwd("sysid5");
  std::filesystem::create_directory("SystemIDblocked_Jnt3.txt");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveSystemID>(perftest::systemIdConfig());
  IdInputs in;
  in.duration = 0.2;
  in.dateTime = "blocked";
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  QzvSt st = QZV_OK;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (st == QZV_OK && !pt->m_terminated && std::chrono::steady_clock::now() < limit) {
    st = sim.cycle(*pt);
    if (pt->m_excitationFinished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(st, QZV_FAULT);
  EXPECT_FALSE(pt->m_terminated);
  EXPECT_TRUE(test::logContains("the system identification log of joint 3 could not be written"));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// The pool drops the log's write job before it runs (stopped with every worker
// busy): the run fails with the reason within a few cycles instead of waiting
// for a file that will never be written.
TEST(SystemIdExcitation, ALogWhoseJobThePoolDropsFailsTheRun) {
  test::TempWorkDir cwd("sysid6");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveSystemID>(perftest::systemIdConfig());
  IdInputs in;
  in.duration = 0.2;
  setInputs(*pt, in);
  perftest::PoolDrop drop;
  ASSERT_TRUE(drop.occupy());
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_excitationFinished.load(); }, 300));
  ASSERT_EQ(pt->m_jobs.pending(), 1);  // the write job, queued
  EXPECT_TRUE(perftest::PoolDrop::has(drop.dropQueued(), "Primitive-SystemID-writeLogFile"));
  test::clearLog();
  test::CycleCounts counts;
  EXPECT_EQ(perftest::cycleUntilFailed(sim, *pt, 20, &counts), QZV_FAULT);
  EXPECT_EQ(counts.allocations, 0u) << counts.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(counts.clean()) << counts.describe();
  }
  EXPECT_FALSE(pt->m_terminated);
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("the system identification log of joint 3 was not written: its job was dropped"); }, std::chrono::seconds(10)));
  EXPECT_EQ(pt->m_jobs.pending(), 0);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST(SystemIdExcitation, CycleAllocatesNothing) {
  test::TempWorkDir cwd("sysid3");
  for (const std::string inj : {"CMD_JOINTTORQUE", "REF_JOINTPOSITION"}) {
    PerfSim sim;
    auto pt = sim.make<CPrimitiveSystemID>(perftest::systemIdConfig());
    IdInputs in;
    in.injection = inj;
    in.duration = 2.0;
    setInputs(*pt, in);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    for (int k = 0; k < 10; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    std::size_t n = 0;
    ASSERT_NO_FATAL_FAILURE(perftest::countCycleAllocations(sim, *pt, 500, &n));
    EXPECT_EQ(n, 0u) << inj;
    ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_excitationFinished.load(); }, 2100));
    ASSERT_TRUE(sim.waitForJob(*pt, [&] { return pt->m_terminated; }));
  }
}

}  // namespace
}  // namespace qzv
