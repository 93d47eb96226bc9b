// MoveJ on the simulated seven-joint arm: reaching the target and settling,
// relative via-points, the joint-limit checks (absolute and summed-up relative
// targets), limits held along the whole motion, failed trajectories reported
// as failures, and the allocation-free cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "CPrimitiveMoveJ.h"
#include "IndustrialMotionTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "PtWorkersHeld.h"
#include "QzvCycleGuard.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

struct MoveJTest : ArmMoveTest<CPrimitiveMoveJ> {
  void SetUp() override { pt = sim.make<CPrimitiveMoveJ>(moveJConfig()); }
  void inputs(const ParamVector7d& target, std::vector<ParamVector7d> vias = {}, bool relative = false,
              int level = 1, double vel = 60.0, double acc = 120.0) {
    setInput(*pt, "waypoints", vias);
    setInput(*pt, "target", target);
    setInput(*pt, "maxJntVel", vec7(vel, vel, vel, vel, vel, vel, vel));
    setInput(*pt, "maxJntAcc", vec7(acc, acc, acc, acc, acc, acc, acc));
    setInput(*pt, "relativeToStart", relative);
    setInput(*pt, "targetTolLevel", level);
  }
  bool generated() {
    return waitForJob(sim, *pt, [this] { return pt->trajGenerated(); });
  }
};

TEST_F(MoveJTest, ReachesTheTargetSettledAndHoldsTheLimitsAlongTheWay) {
  const Eigen::VectorXd q0 = ctrltest::q0();
  Eigen::VectorXd goal = q0;
  goal[0] += 0.5;
  goal[3] += 0.3;
  goal[5] -= 0.4;
  inputs(toDeg(goal), {toDeg(q0 + Eigen::VectorXd::Constant(7, 0.1))});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(generated());
  const Eigen::VectorXd maxV = pt->m_maxV.head(7), maxA = pt->m_maxA.head(7);
  int inTolCycles = 0;
  double worstV = 0.0, worstA = 0.0;
  int maxIndex = 0;
  const bool ok = runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000, [&] {
    worstV = std::max(worstV, (pt->m_desVel.cwiseAbs().array() / maxV.array()).maxCoeff());
    worstA = std::max(worstA, (pt->m_desAcc.cwiseAbs().array() / maxA.array()).maxCoeff());
    maxIndex = std::max(maxIndex, stateInt(*pt, "waypointIndex"));
    const bool inTol = ((sim.io.sensor.joint_positions - goal).cwiseAbs() +
                        sim.io.sensor.joint_velocities.cwiseAbs()).maxCoeff() <= k_jntTolPerLevel;
    inTolCycles = inTol ? inTolCycles + 1 : 0;
  });
  ASSERT_TRUE(ok);
  EXPECT_LE(worstV, 1.0 + 1e-6);
  EXPECT_LE(worstA, 1.0 + 1e-6);
  EXPECT_GT(worstV, 0.5);  // the move did use its speed
  EXPECT_EQ(maxIndex, 1);  // the second stretch was run
  EXPECT_GE(inTolCycles, 10);
  EXPECT_LT(sim.io.sensor.joint_velocities.norm(), 1.0 * k_deg);
  EXPECT_LE((sim.io.sensor.joint_positions - goal).cwiseAbs().maxCoeff(), k_jntTolPerLevel);
  EXPECT_FALSE(pt->m_terminated);  // MoveJ never ends itself
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(MoveJTest, InTheReducedSafetyModeTheSmallerScaleApplies) {
  sim.io.sensor.safety_state = static_cast<int32_t>(SafetyBoardState::REDUCED);
  inputs(vec7(30.0), {}, true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(generated());
  // 0.5 rad/s reduced-mode joint limit over 60 deg/s.
  EXPECT_NEAR(pt->m_reducedScale, 0.5 / (60.0 * k_deg), 1e-12);
  double worst = 0.0;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000,
                       [&] { worst = std::max(worst, pt->m_desVel.cwiseAbs().maxCoeff()); }));
  EXPECT_LE(worst, 0.5 + 1e-6);
  EXPECT_GT(worst, 0.4);
}

TEST_F(MoveJTest, RelativeViaPointAndTargetAddUp) {
  const Eigen::VectorXd q0 = ctrltest::q0();
  inputs(vec7(10.0), {vec7(10.0)}, true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->m_jntWaypoints.size(), 3u);
  EXPECT_NEAR(pt->m_jntWaypoints.back()[0] - q0[0], 20.0 * k_deg, 1e-12);
  EXPECT_NEAR((pt->m_jntWaypoints.back().tail(6) - q0.tail(6)).norm(), 0.0, 1e-12);
  ASSERT_TRUE(generated());
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  EXPECT_NEAR(sim.io.sensor.joint_positions[0] - q0[0], 20.0 * k_deg, k_jntTolPerLevel);
}

TEST_F(MoveJTest, TargetsOutsideTheLimitsAreRefused) {
  const double upper = sim.data.links[1].jointLimitUpper / k_deg;
  const double lower = sim.data.links[3].jointLimitLower / k_deg;
  struct Case {
    const char* what;
    ParamVector7d target;
    std::vector<ParamVector7d> vias;
    bool relative;
    const char* message;  // null: accepted
  };
  const Case cases[] = {
      {"target on the upper limit", vec7(upper), {}, false, nullptr},
      {"target on the lower limit", vec7(0, 0, lower), {}, false, nullptr},
      {"target 1e-9 deg beyond", vec7(upper + 1e-9), {}, false, "Goal joint position is not within safety param"},
      {"via-point beyond", vec7(0.0), {vec7(0.0), vec7(0, 0, lower - 1e-9)}, false,
       "Waypoint position 1 is not within safety param"},
      {"NaN target", vec7(NAN), {}, false, "Goal joint position is not within safety param"},
      // Increments that each lie within the limits but lead beyond them.
      {"relative target summing beyond", vec7(100.0), {vec7(100.0)}, true,
       "Goal joint position is not within safety param"},
      {"relative via-point summing beyond", vec7(-150.0), {vec7(100.0), vec7(100.0)}, true,
       "Waypoint position 1 is not within safety param"},
  };
  for (const Case& c : cases) {
    inputs(c.target, c.vias, c.relative);
    test::clearLog();
    const QzvSt st = pt->enter(sim.states, &sim.cmds);
    if (c.message == nullptr) {
      EXPECT_EQ(st, QZV_OK) << c.what;
    } else {
      EXPECT_EQ(st, QZV_FAULT) << c.what;
      EXPECT_TRUE(test::logContains(c.message)) << c.what;
    }
    (void)pt->exit(sim.states, &sim.cmds);  // outcome irrelevant: the next case enters afresh
  }
}

TEST_F(MoveJTest, AnInfeasibleTrajectoryFailsTheJobAndTheArmHolds) {
  TaskPool* pool = Singleton<TaskPool>::instance();
  pool->resetStatus();
  inputs(vec7(20.0), {}, false, 1, 60.0, 0.0);  // zero acceleration: no trajectory
  test::clearLog();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return pool->getStatus() != QZV_OK; }));
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("cannot generate feasible trajectory. Please revise the trajectory settings."); }));
  pool->resetStatus();
  for (int k = 0; k < 200; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_FALSE(pt->trajGenerated());
  EXPECT_FALSE(stateFlag(*pt, "reachedTarget"));
  EXPECT_LT((sim.io.sensor.joint_positions - ctrltest::q0()).cwiseAbs().maxCoeff(), 2e-3);
}

TEST_F(MoveJTest, ToleranceLevelZeroReportsAtTheEndOfThePathWhateverTheError) {
  inputs(toDeg(ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.05)), {}, false, 0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(generated());
  int cycles = 0;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000, [&] { ++cycles; }));
  EXPECT_TRUE(pt->m_traj.pathFinished());
  // At the end of the path, not after settling: counted in the cycles since the path was
  // built (the primitive's own time also holds the real time its job took).
  EXPECT_NEAR(0.001 * cycles, pt->m_trajEndTime, 0.2);
}

TEST_F(MoveJTest, ReenteringWhileTheJobRunsNeverLetsTwoJobsOverlap) {
  inputs(toDeg(ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.3)));
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(generated());
  pt.reset();  // destroying the primitive waits for nothing left running
}

// A re-entry while the job of the entry before still runs takes no lock, waits for
// nothing and allocates nothing; that job keeps its own trajectory, and the new
// entry's job builds the move, which reaches its target. The earlier job is held
// running: it waits for its trajectory, which no free worker can build.
TEST_F(MoveJTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  const Eigen::VectorXd goal = ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.3);
  inputs(toDeg(goal));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(generated());
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(pt->m_traj.isTrajReady());
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterWhileTheEarlierJobRuns(sim, *pt, &reentry));
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(generated());
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  EXPECT_LE((sim.io.sensor.joint_positions - goal).cwiseAbs().maxCoeff(), k_jntTolPerLevel);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// Entries with more or fewer via-points than the entry before (one of them refused for a
// target beyond the limits, the first with all the room holds, on what the load made) fill
// the lists the move keeps: up to the via-points it keeps
// room for (made at load for the twelve its plan lists, beyond the reserved eight), none
// allocates or frees on the cycle, and each builds its own waypoints; one more than the
// room is refused with the room named, and allocates nothing either. A plan that lists
// fewer than eight at load keeps the reserved eight.
TEST_F(MoveJTest, EntriesWithMoreOrFewerViaPointsThanTheOneBeforeAreClean) {
  const Eigen::VectorXd q0 = ctrltest::q0();
  const Eigen::VectorXd goal = q0 + Eigen::VectorXd::Constant(7, 0.25);
  const double upper = sim.data.links[1].jointLimitUpper / k_deg;
  auto give = [&](std::size_t n, bool refused) {
    inputs(refused ? vec7(upper + 1.0) : toDeg(goal), test::viaPointsInput(q0, n));
  };
  // A plan that lists fewer than the reserved ones at load keeps room for all of those.
  pt = sim.make<CPrimitiveMoveJ>(test::withViaPointsAtLoad(moveJConfig(), test::viaPointsInput(q0, 3)));
  ASSERT_NO_FATAL_FAILURE(test::enterUpToAndBeyondTheViaRoom(sim, *pt, CPrimitiveMoveJ::k_reservedViaPoints,
                                                             [&](std::size_t n) { give(n, false); }));
  // A plan whose via-point input lists 12 at load: room for more than the reserved ones.
  constexpr std::size_t k_room = 12;
  static_assert(k_room > CPrimitiveMoveJ::k_reservedViaPoints);
  pt = sim.make<CPrimitiveMoveJ>(test::withViaPointsAtLoad(moveJConfig(), test::viaPointsInput(q0, k_room)));
  ASSERT_EQ(pt->viaRoom(), k_room);
  auto built = [&](std::size_t n) {
    // The path starts where the arm was at the entry: the wait for its job steps cycles, in
    // which the held arm may creep (more of them the later the job runs).
    const Eigen::VectorXd atEntry = sim.io.sensor.joint_positions;
    ASSERT_TRUE(generated());
    ASSERT_EQ(pt->m_jntWaypoints.size(), n + 2);
    EXPECT_LE((pt->m_jntWaypoints.front() - atEntry).cwiseAbs().maxCoeff(), 1e-12);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_LE((pt->m_jntWaypoints[i + 1] - test::viaPointJoints(q0, i)).cwiseAbs().maxCoeff(), 1e-9);
    }
    EXPECT_LE((pt->m_jntWaypoints.back() - goal).cwiseAbs().maxCoeff(), 1e-9);
  };
  ASSERT_NO_FATAL_FAILURE(test::enterWithEachViaPointCount(sim, *pt, k_room, give, built));
}

TEST_F(MoveJTest, ExecuteAllocatesNothingWhileMoving) {
  inputs(toDeg(ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.3)));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(generated());
  // Counted from the first step on the trajectory: its first sample, too, allocates nothing.
  std::size_t allocs = 0;
  ASSERT_NO_FATAL_FAILURE(test::countPrimitiveCycles(sim, *pt, 101, &allocs, true));
  EXPECT_EQ(allocs, 0u);
  EXPECT_GT(pt->m_desVel.norm(), 0.0);
}

}  // namespace
}  // namespace qzv::pttest
