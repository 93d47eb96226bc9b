// The tool identification macros on the simulated arm carrying a payload of
// known mass, centre of mass and inertia: the stages, the recovered payload,
// the reference files and the result hand-over, the refusals, the unfinished
// run, the selection of the method, and no allocation while sampling or
// recording.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CPrimitiveToolDynCali.h"
#include "CPrimitiveToolDynCaliWithJntTrqDiff.h"
#include "CPrimitiveToolDynCaliWithWrench.h"
#include "PayloadPtRig.h"
#include "PoolDrop.h"
#include "PtMotionTestUtil.h"
#include "PtCycleAllocs.h"
#include "QzvTempDir.h"
#include "PtHeldJobs.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"
#include "ToolDynCaliTestRig.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);
using payloadtest::PayloadSim;

/// Runs the macro until it terminates, each cycle's jobs waited for (poolJobsEnded).
bool runToEnd(PayloadSim& sim, CPrimitiveToolDynCaliBase& pt, int maxCycles = 60000) {
  for (int k = 0; k < maxCycles; ++k) {
    if (pt.m_terminated) return true;
    if (sim.cycle(pt) != QZV_OK || !poolJobsEnded()) return false;
  }
  return pt.m_terminated;
}

/// `cycles` cycles of the macro on the arm, its execute and termination check counted into `*allocs`.
void countedCycles(PayloadSim& sim, CPrimitiveBase& pt, int cycles, std::size_t* allocs) {
  for (int k = 0; k < cycles; ++k) {
    ASSERT_NO_FATAL_FAILURE(countedExecute(sim, pt, allocs));
    ASSERT_EQ(sim.step(), QZV_OK);
    ASSERT_EQ(sim.sense(), QZV_OK);
  }
}

/// Enters the macro with the result slot, runs it to its end and leaves it.
void runWhole(PayloadSim& sim, CPrimitiveToolDynCaliBase& pt, QzvToolMassCaliResult* slot) {
  sim.cmds.m_expandPlanSysOut.m_toolMassCaliRet = slot;
  ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runToEnd(sim, pt));
  ASSERT_EQ(pt.exit(sim.states, &sim.cmds), QZV_OK);
}

Eigen::Matrix3d tensorOf(const std::array<double, 13>& b) {
  Eigen::Matrix3d I;
  I << b[4], b[7], b[10], b[5], b[8], b[11], b[6], b[9], b[12];
  return I;
}

void expectPayload(const std::array<double, 13>& b, const PayloadSim& sim, double massTol, double comTol,
                   double inertiaTol) {
  EXPECT_NEAR(b[0], sim.payload.mass, massTol);
  EXPECT_LT((Eigen::Vector3d(b[1], b[2], b[3]) - sim.trueCom()).norm(), comTol)
      << b[1] << " " << b[2] << " " << b[3];
  EXPECT_LT((tensorOf(b) - sim.trueInertia()).cwiseAbs().maxCoeff(), inertiaTol) << "\n" << tensorOf(b);
}

TEST(ToolDynCaliMacro, JointTorqueIdentificationRecoversThePayload) {
  const test::TempWorkDir work("tooldyncali");
  PayloadSim sim(true, false);
  ParamPool pool;
  auto pt = makeMacro<CPrimitiveToolDynCaliWithJntTrq>(sim, pool, "MACRO-ToolDynCaliWithJntTrq", {});
  QzvToolMassCaliResult slot;
  sim.cmds.m_expandPlanSysOut.m_toolMassCaliRet = &slot;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->getCurrentPrimitive()->getPtName(), "Hold");
  ASSERT_TRUE(runToEnd(sim, *pt));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(slot.valid);
  // Mass and centre from the still postures are close; the inertia, from the arm's dynamics removed
  // with the model at the recorded states, to about a tenth of the payload's moments.
  expectPayload(slot.values, sim, 0.01, 0.001, 1e-3);
  // The result file holds the same block, written by a job.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto complete = [] {
    std::ifstream f("toolInertialCaliResult.txt");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return std::count(all.begin(), all.end(), '\n') == 3;
  };
  while (!complete() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::ifstream in("toolInertialCaliResult.txt");
  std::string tag;
  double m = 0.0;
  in >> tag >> m;
  EXPECT_EQ(tag, "m");
  EXPECT_NEAR(m, slot.values[0], 1e-5 * m);
}

TEST(ToolDynCaliMacro, DifferenceIdentificationRecordsAReferenceThenRecoversThePayload) {
  const test::TempWorkDir work("tooldyncali");
  {
    PayloadSim sim(false, false, true);
    ParamPool pool;
    auto ref = makeDiffMacro(sim, pool, false);
    QzvToolMassCaliResult slot;
    ASSERT_NO_FATAL_FAILURE(runWhole(sim, *ref, &slot));
    EXPECT_FALSE(slot.valid);  // a reference run identifies nothing
    EXPECT_FALSE(std::filesystem::exists("toolInertialCaliResult.txt"));
  }
  // The samples' lines, then one that names the run, the same in both.
  auto lines = [](const char* f, std::string* last) {
    std::ifstream in(f);
    std::string l;
    int n = 0;
    while (std::getline(in, l)) {
      ++n;
      *last = l;
    }
    return n - 1;
  };
  std::string comRun, inerRun;
  EXPECT_EQ(lines("comJntTrqNoTool.txt", &comRun), 8);
  EXPECT_EQ(lines("inerJntTrqNoTool.txt", &inerRun), 3001);
  EXPECT_EQ(comRun.rfind("# run ", 0), 0u) << comRun;
  EXPECT_EQ(comRun, inerRun);
  // The two runs must follow the same motion: the controller's model knows the payload, so that its
  // tracking does not change with it (the identification itself never reads the model's tool mass).
  PayloadSim sim(true, false, true);
  ParamPool pool;
  auto pt = makeDiffMacro(sim, pool, true);
  QzvToolMassCaliResult slot;
  ASSERT_NO_FATAL_FAILURE(runWhole(sim, *pt, &slot));
  ASSERT_TRUE(slot.valid);
  expectPayload(slot.values, sim, 0.01, 0.001, 3e-4);
}

TEST(ToolDynCaliMacro, WristSensorIdentificationRecoversThePayloadAndTheBias) {
  const test::TempWorkDir work("tooldyncali");
  PayloadSim sim(true, true);
  sim.ftBias << 1.5, -2.0, 0.7, 0.05, -0.03, 0.02;
  ParamPool pool;
  auto pt = makeMacro<CPrimitiveToolDynCaliWithWrench>(
      sim, pool, "MACRO-ToolDynCaliWithWrench",
      {{"jntPosToCaliForceSensorX", ParamType::ARRAY_DOUBLE},
       {"jntPosToCaliForceSensorY", ParamType::ARRAY_DOUBLE},
       {"jntPosToCaliForceSensorZ", ParamType::ARRAY_DOUBLE}});
  for (const char* n : {"jntPosToCaliForceSensorX", "jntPosToCaliForceSensorY", "jntPosToCaliForceSensorZ"})
    setInput(*pt, n, std::vector<double>(7, 0.0));
  QzvToolMassCaliResult slot;
  sim.cmds.m_expandPlanSysOut.m_toolMassCaliRet = &slot;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runToEnd(sim, *pt));
  EXPECT_LT((pt->m_wrenchBias - sim.ftBias).norm(), 0.02) << pt->m_wrenchBias.transpose();
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(slot.valid);
  expectPayload(slot.values, sim, 0.01, 0.001, 1e-4);
  // Postures of another size are refused at entry.
  setInput(*pt, "jntPosToCaliForceSensorY", std::vector<double>(6, 0.0));
  EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
}

TEST(ToolDynCaliMacro, AnUnfinishedRunWritesNothingAndLeavesThroughItsChild) {
  const test::TempWorkDir work("tooldyncali");
  PayloadSim sim(true, false);
  ParamPool pool;
  auto pt = makeMacro<CPrimitiveToolDynCaliWithJntTrq>(sim, pool, "MACRO-ToolDynCaliWithJntTrq", {});
  QzvToolMassCaliResult slot;
  sim.cmds.m_expandPlanSysOut.m_toolMassCaliRet = &slot;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 300; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_EQ(pt->getCurrentPrimitive()->getPtName(), "move_jntspace");
  EXPECT_EQ(pt->m_curStage, QzvToolInertialCaliState::caliToolCOM);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(slot.valid);
  EXPECT_FALSE(std::filesystem::exists("toolInertialCaliResult.txt"));
}

// Entered again while a job of the earlier run is still to run (held before it
// starts): the entry neither waits nor allocates, takes no lock and calls no
// file; the run begins once that job has let go, and the later run's own
// identification is what comes out. One case per identification macro, held at
// the first job of its run.
struct ReentryCase {
  const char* name;
  const char* heldJob;  // the first job of a run (name prefix)
  bool wrist, reference;
};

void PrintTo(const ReentryCase& c, std::ostream* os) { *os << c.name; }

class ToolDynCaliReentry : public ::testing::TestWithParam<ReentryCase> {};

TEST_P(ToolDynCaliReentry, ReenteringWhileTheEarlierRunsJobIsStillQueuedNeitherWaitsNorAllocates) {
  const ReentryCase c = GetParam();
  const test::TempWorkDir work("tooldyncali");
  PayloadSim sim(!c.reference, c.wrist);
  ParamPool pool;
  std::unique_ptr<CPrimitiveToolDynCaliBase> pt;
  if (c.reference) {
    pt = makeDiffMacro(sim, pool, false);
  } else if (c.wrist) {
    auto w = makeMacro<CPrimitiveToolDynCaliWithWrench>(sim, pool, "MACRO-ToolDynCaliWithWrench",
                                                        {{"jntPosToCaliForceSensorX", ::qzv::ParamType::ARRAY_DOUBLE},
                                                         {"jntPosToCaliForceSensorY", ::qzv::ParamType::ARRAY_DOUBLE},
                                                         {"jntPosToCaliForceSensorZ", ::qzv::ParamType::ARRAY_DOUBLE}});
    for (const char* n : {"jntPosToCaliForceSensorX", "jntPosToCaliForceSensorY", "jntPosToCaliForceSensorZ"})
      setInput(*w, n, std::vector<double>(7, 0.0));
    pt = std::move(w);
  } else {
    pt = makeMacro<CPrimitiveToolDynCaliWithJntTrq>(sim, pool, "MACRO-ToolDynCaliWithJntTrq", {});
  }
  QzvToolMassCaliResult slot;
  sim.cmds.m_expandPlanSysOut.m_toolMassCaliRet = &slot;
  {
    HeldJobs first(c.heldJob);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (first.holding() == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit);
      ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    }
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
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
    // The earlier run's job still holds the run's storage: the later run holds.
    EXPECT_FALSE(pt->runBegun());
    EXPECT_EQ(pt->getCurrentPrimitive()->getPtName(), "Hold");
    for (int k = 0; k < 20; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_FALSE(pt->runBegun());
  }
  // Let go: the abandoned job ends without touching the run, and the later run goes to its end.
  ASSERT_TRUE(runToEnd(sim, *pt));
  EXPECT_TRUE(pt->runBegun());
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  if (c.reference) {
    EXPECT_FALSE(slot.valid);
    EXPECT_TRUE(std::filesystem::exists("comJntTrqNoTool.txt"));
    EXPECT_TRUE(std::filesystem::exists("inerJntTrqNoTool.txt"));
  } else {
    ASSERT_TRUE(slot.valid);
    expectPayload(slot.values, sim, 0.01, 0.001, c.wrist ? 1e-4 : 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Macros, ToolDynCaliReentry,
                         ::testing::Values(ReentryCase{"JointTorque", "calcCOMWithJntTrqSensor", false, false},
                                           ReentryCase{"WristSensor", "calcCOMWithWrenchSensor", true, false},
                                           ReentryCase{"DifferenceReference", "toolInertialCaliTrajGenerate", false,
                                                       true}),
                         [](const ::testing::TestParamInfo<ReentryCase>& info) { return std::string(info.param.name); });

// A wrist that the regression cannot take (a joint that is not revolute) is refused at the entry,
// where the operator sees it, not at load: the macro is loaded with the others of its plan.
TEST(ToolDynCaliMacro, AWristTheRegressionCannotTakeIsRefusedAtEntry) {
  PayloadSim sim(true, false);
  ParamPool pool;
  QzvDynamicsBase& model = *sim.ctl.getDynamics();
  const int type = model.m_robotData.links[6].jointType;
  model.m_robotData.links[6].jointType = 3;  // read by the macro's load only
  auto pt = makeMacro<CPrimitiveToolDynCaliWithJntTrq>(sim, pool, "MACRO-ToolDynCaliWithJntTrq", {});
  model.m_robotData.links[6].jointType = type;
  test::clearLog();
  EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(test::logContains("the wrist of the loaded arm cannot be identified"));
}

// The tool run's entry queues the read of the references; the pool drops it (stopped with it
// still queued): the next cycle fails the run, naming the job, instead of holding until the
// job's time limit. The entry that follows is not failed by it.
TEST(ToolDynCaliMacro, AJobThePoolDropsFailsItsRunAtOnce) {
  const test::TempWorkDir work("tooldyncali");
  const std::vector<Eigen::VectorXd> postures(8, Eigen::VectorXd::Zero(7)), samples(3000, Eigen::VectorXd::Zero(7));
  ASSERT_EQ(writeJointTorqueFile("comJntTrqNoTool.txt", postures, 7), QZV_OK);
  ASSERT_EQ(writeJointTorqueFile("inerJntTrqNoTool.txt", samples, 7), QZV_OK);
  PayloadSim sim(true, false);
  ParamPool pool;
  auto pt = makeDiffMacro(sim, pool, true);
  perftest::PoolDrop drop;
  ASSERT_TRUE(drop.occupy());
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(perftest::PoolDrop::has(drop.dropQueued(), "readJntTorWithoutToolFromFile"));
  test::clearLog();
  EXPECT_NE(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(test::logContains("the task pool dropped the job [readJntTorWithoutToolFromFile]"));
  // Entered again: this run's read is queued and runs; the earlier run's drop is not this run's.
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->m_noToolDataLoaded.load(); }));
  for (int k = 0; k < 20; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
}

// A tool run's read of the references: without the files its run fails; held past the job time
// limit, its run fails; while four reads of earlier runs are held, a fifth entry is refused.
TEST(ToolDynCaliMacro, AToolRunFailsWithoutItsReferencesAndDoesNotWaitForThemForever) {
  const test::TempWorkDir work("tooldyncali");
  PayloadSim sim(true, false);
  ParamPool pool;
  auto pt = makeDiffMacro(sim, pool, true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  QzvSt st = QZV_OK;
  while (st == QZV_OK && std::chrono::steady_clock::now() < limit) {
    st = sim.cycle(*pt);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(st, QZV_OK);
  EXPECT_TRUE(test::logContains("the references of the run without the tool could not be read"));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  const std::vector<Eigen::VectorXd> postures(8, Eigen::VectorXd::Zero(7)), samples(3000, Eigen::VectorXd::Zero(7));
  ASSERT_EQ(writeJointTorqueFile("comJntTrqNoTool.txt", postures, 7), QZV_OK);
  ASSERT_EQ(writeJointTorqueFile("inerJntTrqNoTool.txt", samples, 7), QZV_OK);
  {
    HeldJobs reads("readJntTorWithoutToolFromFile");
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    pt->m_ptTime = CPrimitiveToolDynCaliBase::k_jobTimeLimit + 1.0;
    test::clearLog();
    EXPECT_NE(sim.cycle(*pt), QZV_OK);
    EXPECT_TRUE(test::logContains("job [readJntTorWithoutToolFromFile] did not finish"));
    for (int k = 1; k < 4; ++k) {
      ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << k;
    }
    // Each read holds its record from its queuing on, started (and held) or still queued.
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    test::clearLog();
    EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_TRUE(test::logContains("earlier reads of its references are still to end"));
  }
  // Let go: a later entry reads its own references.
  ASSERT_TRUE(test::waitUntil([] { return pttest::PoolJobHold::poolIdle(); }, std::chrono::seconds(30)));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->m_noToolDataLoaded.load(); }));
}

// The fit of the postures is queued from the cycle after the last posture: that cycle is clean
// (the job is built in place). Dropped by the pool, the fit fails the run at the next cycle,
// naming it, instead of holding until the job's time limit.
TEST(ToolDynCaliMacro, AFitQueuedFromTheCycleIsCleanAndOneThePoolDropsFailsItsRun) {
  const test::TempWorkDir work("tooldyncali");
  PayloadSim sim(true, false);
  ParamPool pool;
  auto pt = makeMacro<CPrimitiveToolDynCaliWithJntTrq>(sim, pool, "MACRO-ToolDynCaliWithJntTrq", {});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // Sampling the last posture: its fit is queued once the samples are in. Each move's path
  // is made by a job of the pool, waited for after the cycle that queued it: the cycles
  // stepped meanwhile do not depend on how late the job runs.
  ASSERT_TRUE(runUntil(sim, *pt, [&] {
    return pt->m_comCaliPostures.empty() && pt->m_curStage == QzvToolInertialCaliState::caliToolCOM &&
           pt->m_staticSampleCount > 0;
  }, 60000, [] { (void)poolJobsEnded(); }));
  perftest::PoolDrop drop;
  ASSERT_TRUE(drop.occupy());
  test::CycleCounts counts;
  for (int k = 0; k < 5000 && !pt->m_comCalcQueued; ++k) {
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
      counts += guard.counts();
    }
    ASSERT_EQ(sim.step(), QZV_OK);
    ASSERT_EQ(sim.sense(), QZV_OK);
  }
  ASSERT_TRUE(pt->m_comCalcQueued);
  EXPECT_EQ(counts.allocations, 0u) << counts.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(counts.clean()) << counts.describe();
  }
  ASSERT_TRUE(perftest::PoolDrop::has(drop.dropQueued(), "calcCOMWithJntTrqSensor"));
  test::clearLog();
  EXPECT_NE(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(test::logContains("the task pool dropped the job [calcCOMWithJntTrqSensor]"));
}

TEST(ToolDynCaliMacro, SamplingAndRecordingAllocateNothing) {
  const test::TempWorkDir work("tooldyncali");
  PayloadSim sim(true, false);
  ParamPool pool;
  auto pt = makeMacro<CPrimitiveToolDynCaliWithJntTrq>(sim, pool, "MACRO-ToolDynCaliWithJntTrq", {});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // Sampling at the first posture: the move has arrived and some still samples are in.
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return pt->m_staticSampleCount > 50; }, 20000, [] { (void)poolJobsEnded(); }));
  std::size_t allocs = 0;
  ASSERT_NO_FATAL_FAILURE(countedCycles(sim, *pt, 200, &allocs));
  EXPECT_EQ(allocs, 0u);
  EXPECT_EQ(pt->m_curStage, QzvToolInertialCaliState::caliToolCOM);
  // Recording the excitation.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(pt->m_curStage == QzvToolInertialCaliState::caliToolInertial && pt->inertialTrajLeft() < 2500)) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit);
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    if (pt->m_comCalcQueued && !pt->m_trajGenDone.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  allocs = 0;
  ASSERT_NO_FATAL_FAILURE(countedCycles(sim, *pt, 500, &allocs));
  EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace qzv::pttest
