// The joint-space path moves on the simulated arm: MoveJointSpace (target
// reached, input checks, limits, the manual-mode speed cap) and
// MoveJointSpacePVAT (timed quintic waypoints), with allocation-free cycles.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CPrimitiveMoveJointSpace.h"
#include "CPrimitiveMoveJointSpacePVAT.h"
#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

std::vector<double> seven(double v) { return std::vector<double>(7, v); }

std::vector<double> degList(const Eigen::VectorXd& q) {
  std::vector<double> out;
  for (Eigen::Index i = 0; i < q.size(); ++i) out.push_back(q[i] / k_deg);
  return out;
}

struct JointSpaceTest : ArmMoveTest<CPrimitiveMoveJointSpace> {
  void SetUp() override { pt = sim.make<CPrimitiveMoveJointSpace>(moveJointSpaceConfig()); }
  void inputs(const std::vector<double>& target, std::vector<ParamVector7d> vias = {}, bool relative = false,
              int level = 1, double vel = 60.0) {
    setInput(*pt, "maxJntVel", seven(vel));
    setInput(*pt, "maxJntAcc", seven(120.0));
    setInput(*pt, "relativeToStart", relative);
    setInput(*pt, "targetTolLevel", level);
    setInput(*pt, "waypoints", vias);
    setInput(*pt, "target", target);
  }
};

TEST_F(JointSpaceTest, ReachesTheTargetThroughAViaPointWithinTheSpeedLimits) {
  const Eigen::VectorXd q0 = ctrltest::q0();
  const Eigen::VectorXd via = q0 + Eigen::VectorXd::Constant(7, 0.15);
  Eigen::VectorXd goal = q0;
  goal[1] -= 0.2;
  inputs(degList(goal), {toDeg(via)});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->checkTrajectoryGenerated(); }));
  EXPECT_EQ(pt->waypoints().size(), 3u);
  double worstV = 0.0;
  int maxIndex = 0;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000, [&] {
    worstV = std::max(worstV, (pt->m_desVel.cwiseAbs().array() / pt->jobMaxJntVel().array()).maxCoeff());
    maxIndex = std::max(maxIndex, stateInt(*pt, "waypointIndex"));
  }));
  EXPECT_LE(worstV, 1.0 + 1e-3);
  EXPECT_GE(maxIndex, 1);
  EXPECT_LE((sim.io.sensor.joint_positions - goal).cwiseAbs().maxCoeff(), k_jntTolPerLevel);
  EXPECT_LT(sim.io.sensor.joint_velocities.norm(), k_deg);
}

// A re-entry while the job of the entry before still runs takes no lock, waits
// for nothing and allocates nothing; that job keeps its own slot, and the new
// entry's job builds the move, which reaches its target. The earlier job runs
// for seconds: a slow manual move whose TCP speed it checks cycle by cycle.
TEST_F(JointSpaceTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  sim.sysState = SystemState::WORKING_MANUAL_EXECUTE;
  inputs({40.0, 0, 0, 30.0, 0, 0, 0}, {}, true, 1, 0.1);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // Give the long job time to start (the judgement below does not depend on it).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(pt->checkTrajectoryGenerated());
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  Eigen::VectorXd goal = ctrltest::q0();
  goal[0] += 0.2;
  goal[3] += 0.1;
  inputs(degList(goal), {toDeg(ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.05))});
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->checkTrajectoryGenerated(); }));
  EXPECT_EQ(pt->waypoints().size(), 3u);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000));
  EXPECT_LE((sim.io.sensor.joint_positions - goal).cwiseAbs().maxCoeff(), k_jntTolPerLevel);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(JointSpaceTest, RefusedInputsAndTargets) {
  TaskPool* pool = Singleton<TaskPool>::instance();
  struct Case {
    std::vector<double> target;
    bool relative;
    int level;
    bool atEntry;  // refused by the entry (else by the job)
    const char* message;
  };
  const Case cases[] = {
      {std::vector<double>(6, 0.0), false, 1, true, "target joint position size [6] doesn't match robot dofs"},
      {seven(0.0), false, 0, true, "targetTolLevel 0 should be  in the range of 1 to 10"},
      {seven(0.0), false, 11, true, "targetTolLevel 11 should be  in the range of 1 to 10"},
      {{170.0, 0, 0, 0, 0, 0, 0}, true, 1, false, "Goal joint position is not within safety param"},
  };
  for (const Case& c : cases) {
    inputs(c.target, {}, c.relative, c.level);
    test::clearLog();
    pool->resetStatus();
    if (c.atEntry) {
      EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT) << c.message;
    } else {
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << c.message;
      ASSERT_TRUE(test::waitUntil([&] { return pool->getStatus() != QZV_OK; })) << c.message;
      EXPECT_FALSE(pt->checkTrajectoryGenerated());
    }
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
  }
  pool->resetStatus();
}

// The entry reads its lists into storage made at init: a list longer than that
// storage is refused by name before it is copied, the longest accepted list enters.
TEST_F(JointSpaceTest, ListsLongerThanTheirStorageAreRefusedAtEntry) {
  const std::size_t most = CPrimitiveMoveJointSpace::k_maxViaPoints;
  const ParamVector7d here = toDeg(ctrltest::q0());
  inputs(degList(ctrltest::q0()), std::vector<ParamVector7d>(most, here));
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->checkTrajectoryGenerated(); }));
  EXPECT_EQ(pt->waypoints().size(), most + 2);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  inputs(degList(ctrltest::q0()), std::vector<ParamVector7d>(most + 1, here));
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("parameter [waypoints] holds 65 entries, at most 64 are accepted"));
  inputs(degList(ctrltest::q0()));
  setInput(*pt, "maxJntVel", seven(60.0));
  setInput(*pt, "maxJntAcc", std::vector<double>(CPrimitiveJointSpaceMoveBase::k_maxJointListLength + 1, 120.0));
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("parameter [maxJntAcc] holds 17 entries, at most 16 are accepted"));
}

TEST_F(JointSpaceTest, ManualSpeedUpNeverExceedsTheManualJointLimits) {
  sim.sysState = SystemState::WORKING_MANUAL_EXECUTE;
  sim.data.manual_tcp_speed_limit = 5.0;  // far above what the slow path reaches
  inputs({2.0, 0, 0, 0, 0, 0, 0}, {}, true, 1, 5.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->checkTrajectoryGenerated(); }));
  for (Eigen::Index i = 0; i < 7; ++i) {
    EXPECT_LE(pt->jobMaxJntVel()[i], sim.data.manual_joint_speed_limits[i] + 1e-12) << i;
    EXPECT_LE(pt->jobMaxJntVel()[i], sim.data.links[i + 1].jointMaxVel + 1e-12) << i;
  }
  EXPECT_GT(pt->jobMaxJntVel()[0], 5.0 * k_deg);  // sped up, within the caps
}

TEST_F(JointSpaceTest, ExecuteAllocatesNothingWhileMoving) {
  inputs({20.0, 0, 0, 0, 0, 0, 0}, {}, true);
  test::expectSteadyCyclesAllocateNothing(sim, *pt, [&] { return pt->checkTrajectoryGenerated(); });
}

// ---- PVAT ----------------------------------------------------------------------

struct PvatTest : ::testing::Test {
  PtSim sim;
  std::unique_ptr<CPrimitiveMoveJointSpacePVAT> pt;
  void SetUp() override { pt = sim.make<CPrimitiveMoveJointSpacePVAT>(moveJointSpacePVATConfig()); }
  void inputs(const std::vector<ParamVector7d>& pos, const std::vector<double>& times, bool relative,
              std::size_t velCount = 0) {
    const std::size_t nv = velCount ? velCount : pos.size();
    setInput(*pt, "wayPosition", pos);
    setInput(*pt, "wayVelocity", std::vector<ParamVector7d>(nv, ParamVector7d::Zero()));
    setInput(*pt, "wayAcceleration", std::vector<ParamVector7d>(pos.size(), ParamVector7d::Zero()));
    setInput(*pt, "wayTimeStamp", times);
    setInput(*pt, "relativeToStart", relative);
    setInput(*pt, "targetTolLevel", 3);
  }
};

TEST_F(PvatTest, RelativeWaypointsAreReachedAtTheirTimeStamps) {
  const Eigen::VectorXd q0 = ctrltest::q0();
  inputs({vec7(5.0), vec7(5.0)}, {1.0, 2.0}, true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_NEAR(pt->m_targetPos[0] - q0[0], 10.0 * k_deg, 1e-12);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->m_quintic.isReady(); }));
  const double start = pt->m_trajStartTime;
  bool atFirst = false;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 10000, [&] {
    if (std::abs(pt->m_ptTime - start - 1.0) < 0.5e-3) {
      atFirst = true;
      EXPECT_NEAR(pt->m_sample.position[0] - q0[0], 5.0 * k_deg, 1e-9);
    }
  }));
  EXPECT_TRUE(atFirst);
  EXPECT_GE(pt->m_ptTime - start, 2.0);
  EXPECT_LE(std::abs(sim.io.sensor.joint_positions[0] - q0[0] - 10.0 * k_deg), 3 * k_jntTolPerLevel);
}

TEST_F(PvatTest, ListsOfDifferentLengthsOrOutsideTheLimitsAreRefused) {
  inputs({vec7(5.0)}, {1.0}, true, 2);
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("position size:1, velocity size:2, acceleration size:1, time stamp size:1, size not match"));
  inputs({vec7(100.0), vec7(100.0)}, {1.0, 2.0}, true);
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Goal joint position is not within safety param"));
  inputs({}, {}, false);
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("at least provide 2 states to generate a trajectory"));
}

TEST_F(PvatTest, ListsLongerThanTheirStorageAreRefusedAtEntry) {
  const std::size_t most = CPrimitiveMoveJointSpacePVAT::k_maxWaypoints;
  std::vector<double> times(most + 1);
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = 0.01 * static_cast<double>(i + 1);
  inputs(std::vector<ParamVector7d>(most + 1, ParamVector7d::Zero()), times, true);
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("parameter [wayPosition] holds 513 entries, at most 512 are accepted"));
  times.pop_back();
  inputs(std::vector<ParamVector7d>(most, ParamVector7d::Zero()), times, true);
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->m_quintic.isReady(); }));
  EXPECT_EQ(pt->m_quintic.m_curves.size(), most);
}

// A re-entry while the job of the entry before may still build its curves
// takes no lock, waits for nothing and allocates nothing: that job builds in a
// slot of its own and its curves are never sampled; the later entry's
// waypoints are the ones reached. Each round re-enters soon after an entry of
// the longest lists, while its job likely still builds (whether it does
// changes nothing in the judgement).
TEST_F(PvatTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  const Eigen::VectorXd q0 = ctrltest::q0();
  const std::size_t most = CPrimitiveMoveJointSpacePVAT::k_maxWaypoints;
  std::vector<double> times(most);
  for (std::size_t i = 0; i < most; ++i) times[i] = 0.01 * static_cast<double>(i + 1);
  const std::vector<ParamVector7d> many(most, vec7(0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01));
  test::CycleCounts reentries;
  for (int round = 0; round < 20; ++round) {
    inputs(many, times, true);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 10)));
    inputs({vec7(0.0, 4.0, 0.0, -3.0)}, {1.0}, true);
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
      reentries += guard.counts();
    }
    // The later entry's job runs after the earlier one has ended: both slots are free again after it.
    ASSERT_TRUE(test::waitUntil([&] { return pt->trajReady(); }, std::chrono::seconds(30))) << round;
  }
  EXPECT_EQ(reentries.allocations, 0u) << reentries.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentries.clean()) << reentries.describe();
  }
  EXPECT_EQ(pt->quintic().m_curves.size(), 1u);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 10000));
  Eigen::VectorXd goal = q0;
  goal[1] += 4.0 * k_deg;
  goal[3] -= 3.0 * k_deg;
  EXPECT_LE((sim.io.sensor.joint_positions - goal).cwiseAbs().maxCoeff(), 3 * k_jntTolPerLevel);
}

TEST_F(PvatTest, ExecuteAllocatesNothingWhileMoving) {
  inputs({vec7(10.0)}, {1.0}, true);
  test::expectSteadyCyclesAllocateNothing(sim, *pt, [&] { return pt->m_quintic.isReady(); });
}

}  // namespace
}  // namespace qzv::pttest
