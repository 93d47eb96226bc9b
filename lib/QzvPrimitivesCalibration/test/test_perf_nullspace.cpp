// Null-space test on the simulated arm.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "CPrimitiveNullspaceTest.h"
#include "PerfTestConfigs.h"
#include "PerfTestCycles.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {
using perftest::PerfSim;
using pttest::setInput;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

struct NsInputs {
  int idx = 2;
  double goalDeg = 15.0, vel = 15.0, acc = 60.0;
  bool freeTcp = false;
  double fxy = 100.0, fz = 100.0, mxy = 10.0, mz = 10.0;
};

void setInputs(CPrimitiveBase& pt, const NsInputs& in) {
  setInput(pt, "nullJntIdx", in.idx);
  setInput(pt, "nullJntGoalPos", in.goalDeg);
  setInput(pt, "nullJntMaxVel", in.vel);
  setInput(pt, "nullJntMaxAcc", in.acc);
  setInput(pt, "freeTcp", in.freeTcp);
  setInput(pt, "maxForceNormXY", in.fxy);
  setInput(pt, "maxForceNormZ", in.fz);
  setInput(pt, "maxMomentNormXY", in.mxy);
  setInput(pt, "maxMomentNormZ", in.mz);
}

/// The primitive on the arm with the inputs `in`.
std::unique_ptr<CPrimitiveNullspaceTest> nullspaceTest(PerfSim& sim, const NsInputs& in = NsInputs{}) {
  auto pt = sim.make<CPrimitiveNullspaceTest>(perftest::nullspaceConfig());
  setInputs(*pt, in);
  return pt;
}

NsInputs withFreeTcp() {
  NsInputs in;
  in.freeTcp = true;
  return in;
}

// Joint 3 moves from 11.5 to 15 degrees while the flange stays put: the other
// joints compensate in the null space and "reachedTarget" turns true.
TEST(NullspaceTest, MovesTheJointWhileTheFlangeHolds) {
  PerfSim sim;
  auto pt = nullspaceTest(sim);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame flange0 = sim.ctl.getDynamics()->m_flangePose;
  const Eigen::VectorXd q0 = sim.io.sensor.joint_positions;
  double maxDev = 0.0;
  ASSERT_TRUE(sim.runUntilJob(*pt, [&] {
    maxDev = std::max(maxDev, (sim.ctl.getDynamics()->m_flangePose.m_pos - flange0.m_pos).norm());
    return pttest::stateFlag(*pt, "reachedTarget");
  }, 20000)) << sim.io.sensor.joint_positions[2] / k_deg2rad << " dev " << maxDev << " D " << pt->trajectory()->getDuration();
  EXPECT_NEAR(sim.io.sensor.joint_positions[2], 15.0 * k_deg2rad, 0.5 * k_deg2rad);
  EXPECT_LT(maxDev, 3e-3);
  // Other joints moved to compensate.
  Eigen::VectorXd d = sim.io.sensor.joint_positions - q0;
  d[2] = 0.0;
  EXPECT_GT(d.norm(), 0.01);
  EXPECT_FALSE(pt->m_terminated);  // the plan ends it, on "reachedTarget"
}

// A goal the null space cannot reach with the flange held (20 degrees): the
// joint stops short and, 20 s after the trajectory's end, the test fails.
TEST(NullspaceTest, AJointStoppedShortFailsTwentySecondsAfterTheTrajectory) {
  PerfSim sim;
  NsInputs in;
  in.goalDeg = 20.0;
  auto pt = nullspaceTest(sim, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  QzvSt st = QZV_OK;
  int k = 0;
  for (; k < 40000 && st == QZV_OK; ++k) {
    st = sim.cycle(*pt);
    ASSERT_TRUE(pttest::poolJobsEnded()) << k;  // the path's job ends before the next cycle
  }
  EXPECT_NE(st, QZV_OK);
  EXPECT_FALSE(pttest::stateFlag(*pt, "reachedTarget"));
  EXPECT_GT(pt->m_ptTime - pt->m_startTime, pt->trajectory()->getDuration() + 20.0);
  EXPECT_LT(pt->m_ptTime - pt->m_startTime, pt->trajectory()->getDuration() + 21.0);
}

TEST(NullspaceTest, WithFreeTcpTheFlangeGoalFollows) {
  PerfSim sim;
  auto pt = nullspaceTest(sim, withFreeTcp());
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(sim.runUntilJob(*pt, [&] { return pt->m_ptTime > 0.5; }, 10000));
  auto* pose = dynamic_cast<CTaskPosOri*>(pt->getControlTask("PosOriControl"));
  EXPECT_LT((pose->m_goalPos - sim.ctl.getDynamics()->m_flangePose.m_pos).norm(), 1e-3);
}

TEST(NullspaceTest, AJointOutsideTheArmEndsAtOnce) {
  for (int idx : {-1, 7}) {
    PerfSim sim;
    NsInputs in;
    in.idx = idx;
    auto pt = nullspaceTest(sim, in);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_TRUE(pt->m_terminated) << idx;
  }
}

// With a wrist sensor: limits stored at 0.9 of the input (50 N trips above 45 N),
// and an uncalibrated sensor stops the test.
TEST(NullspaceTest, WatchesTheWristSensor) {
  const struct { double fz; bool calibrated; bool ok; } cases[] = {
      {44.0, true, true}, {46.0, true, false}, {0.0, false, false}};
  for (const auto& c : cases) {
    PerfSim sim;
    sim.data.force_sensor.enable = true;
    sim.obv.force_sensor_state = c.calibrated ? QzvForceSensorState::Calibrated : QzvForceSensorState::Uncalibrated;
    NsInputs in;
    in.fz = 50.0;
    auto pt = nullspaceTest(sim, in);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(pttest::waitForJob(sim, *pt, [&] { return pt->trajectory()->isGenerated(); }));
    sim.obv.ext_wrench_a[2] = c.fz;
    EXPECT_EQ(pt->execute(sim.states, &sim.cmds) == QZV_OK, c.ok) << c.fz;
  }
}

// A second entry while the first entry's timing may not have run yet (the
// pool's workers are held): it neither allocates nor waits, and the joint's
// trajectory is the second entry's (to 13 degrees), not the first's (15).
TEST(NullspaceTest, AReEntryNeitherWaitsNorTakesTheEarlierTiming) {
  PerfSim sim;
  auto pt = nullspaceTest(sim);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  NsInputs in;
  in.goalDeg = 13.0;
  setInputs(*pt, in);
  test::CycleCounts counts;
  {
    pttest::PoolWorkersHeld held;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!held.busy() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CyclicReportScope cyclic;  // as on the control thread
    test::CycleGuard guard;
    const QzvSt st = pt->enter(sim.states, &sim.cmds);
    counts = guard.counts();
    ASSERT_EQ(st, QZV_OK);
  }
  EXPECT_TRUE(counts.clean()) << counts.describe();
  ASSERT_TRUE(sim.runUntilJob(*pt, [&] { return pttest::stateFlag(*pt, "reachedTarget"); }, 20000));
  ASSERT_TRUE(pt->trajectory()->isGenerated());
  EXPECT_NEAR(pt->trajectory()->getPosition(pt->trajectory()->getDuration())[2], 13.0 * k_deg2rad, 1e-9);
}

// Where the earlier entry's job is held: before it times its trajectory, or once it has
// timed it (the job still runs, holding its trajectory).
struct TimingHold {
  bool afterTiming = false;
  std::atomic<int> calls{0};
  std::atomic<bool> held{false}, release{false};
  std::array<std::atomic<const SimpleTrajectoryGenerator*>, 2> timed{};  // what each job timed
};

// The primitive whose first job is held as `hold` says.
struct HeldFirstTiming : CPrimitiveNullspaceTest {
  TimingHold* hold = nullptr;
  QzvSt timeTrajectory(SimpleTrajectoryGenerator& traj, const JointStart& start, std::int32_t joint, double goal,
                       double vel, double acc) override {
    const int k = hold->calls.fetch_add(1);
    auto wait = [&] {
      hold->held.store(true);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!hold->release.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    if (k == 0 && !hold->afterTiming) wait();
    const QzvSt st = CPrimitiveNullspaceTest::timeTrajectory(traj, start, joint, goal, vel, acc);
    if (k < 2) hold->timed[static_cast<std::size_t>(k)].store(&traj);
    if (k == 0 && hold->afterTiming) wait();
    return st;
  }
};

// The end of a trajectory's joint 3, deg.
double endDeg(const SimpleTrajectoryGenerator& traj) { return traj.getPosition(traj.getDuration())[2] / k_deg2rad; }

// An exit and entry again (the plan loops back) while the earlier entry's job still runs,
// held before or after it timed its trajectory to 15 degrees: the re-entry to 13 degrees
// neither waits nor allocates and touches nothing of that job's; the earlier job times
// its own trajectory to its own goal, the later job writes nothing into it, and the
// joint follows the later entry's trajectory to 13 degrees.
TEST(NullspaceTest, AReEntryWhileTheEarlierJobRunsSharesNothingWithIt) {
  for (const bool afterTiming : {false, true}) {
    SCOPED_TRACE(afterTiming ? "held once timed" : "held before timing");
    TimingHold hold;  // outlives the primitive and its jobs
    hold.afterTiming = afterTiming;
    PerfSim sim;
    auto pt = sim.make<HeldFirstTiming>(perftest::nullspaceConfig());
    pt->hold = &hold;
    struct LetGo {
      TimingHold& h;
      ~LetGo() { h.release.store(true); }  // before the primitive goes, whatever failed
    } letGo{hold};
    setInputs(*pt, NsInputs{});
    const double startDeg = sim.io.sensor.joint_positions[2] / k_deg2rad;
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return hold.held.load(); }, std::chrono::seconds(30)));
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    NsInputs in;
    in.goalDeg = 13.0;
    setInputs(*pt, in);
    test::CycleCounts counts;
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
      counts = guard.counts();
    }
    EXPECT_EQ(counts.allocations, 0u) << counts.describe();
    if (test::CycleGuard::supported()) {
      EXPECT_TRUE(counts.clean()) << counts.describe();
    }
    // While the earlier job is held the later entry holds the joint: its own trajectory is still to come.
    for (int k = 0; k < 50; ++k) {
      ASSERT_EQ(sim.cycle(*pt), QZV_OK);
      EXPECT_FALSE(pt->trajectoryReady()) << k;
    }
    EXPECT_NEAR(sim.io.sensor.joint_positions[2] / k_deg2rad, startDeg, 0.05);
    if (afterTiming) {
      // What the earlier job made is as it left it.
      const SimpleTrajectoryGenerator* earlier = hold.timed[0].load();
      ASSERT_NE(earlier, nullptr);
      EXPECT_TRUE(earlier->isGenerated());
      EXPECT_NEAR(endDeg(*earlier), 15.0, 1e-9);
    }
    hold.release.store(true);
    ASSERT_TRUE(sim.runUntilJob(*pt, [&] { return pttest::stateFlag(*pt, "reachedTarget"); }, 20000));
    EXPECT_NEAR(sim.io.sensor.joint_positions[2], 13.0 * k_deg2rad, 0.5 * k_deg2rad);
    ASSERT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->runningJobs() == 0; },
                                std::chrono::seconds(30)));
    ASSERT_EQ(hold.calls.load(), 2);
    const SimpleTrajectoryGenerator* earlier = hold.timed[0].load();
    const SimpleTrajectoryGenerator* later = hold.timed[1].load();
    ASSERT_NE(earlier, nullptr);
    ASSERT_NE(later, nullptr);
    // The cycle ran the later job's trajectory, to the later goal...
    EXPECT_EQ(pt->trajectory(), later);
    EXPECT_NEAR(endDeg(*later), 13.0, 1e-9);
    // ...and the earlier job's trajectory still goes to the earlier one.
    EXPECT_TRUE(earlier->isGenerated());
    EXPECT_NEAR(endDeg(*earlier), 15.0, 1e-9);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

TEST(NullspaceTest, CycleAllocatesNothing) {
  PerfSim sim;
  auto pt = nullspaceTest(sim, withFreeTcp());
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(sim.runUntilJob(*pt, [&] { return pt->m_ptTime > 0.2; }, 10000));
  std::size_t n = 0;
  ASSERT_NO_FATAL_FAILURE(perftest::countCycleAllocations(sim, *pt, 300, &n));
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace qzv
