// The two move bases as a move that adds only what it must: a joint-space move
// with one target and a waypoint move that resolves its poses. Entered again
// while the set-up job of the entry before is held running, neither waits for
// that job nor allocates, takes a lock or calls the file system (the cycle
// guard), and what the later entry asked for is what its own job builds; the
// earlier job, let go afterwards, leaves the later entry's results alone.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CPrimitiveJointSpaceMoveBase.h"
#include "CPrimitiveMoveBase.h"
#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

// Holds the next job that passes through it until released (or 10 s passed, so
// that code which waits for the job fails the test instead of hanging it).
class JobHold {
public:
  void arm() { m_armed.store(true); }
  bool held() const { return m_held.load(); }
  void release() { m_release.store(true); }
  void pass() {
    if (!m_armed.exchange(false)) return;
    m_held.store(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_release.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

private:
  std::atomic<bool> m_armed{false}, m_held{false}, m_release{false};
};

// A joint-space move to one joint target (rad), nothing else of its own.
class OneTargetJointMove : public CPrimitiveJointSpaceMoveBase {
public:
  Eigen::VectorXd target;
  JobHold hold;

protected:
  void reserveEntryStorage(Eigen::Index dofs) override {
    CPrimitiveJointSpaceMoveBase::reserveEntryStorage(dofs);
    for (JobSlot& slot : m_slots) slot.inputs.assign(1, Eigen::VectorXd::Zero(dofs));
  }
  QzvSt fillSlotInputs(JobSlot& slot) override {
    slot.inputs[0] = target;
    slot.inputCount = 1;
    return QZV_OK;
  }
  QzvSt buildSlot(std::size_t index) override {
    hold.pass();
    return CPrimitiveJointSpaceMoveBase::buildSlot(index);
  }
  QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) override {
    hold.pass();
    m_waypoints.assign(1, target);
    return CPrimitiveJointSpaceMoveBase::configureTrajectoryGeneration(states, cmds);
  }
};

// A waypoint move whose job resolves the world poses of its entry into its slot.
class ResolvingMove : public CPrimitiveMoveBase {
public:
  struct Slot : EntryInputs {
    std::vector<QzvFrame> poses;  // start first, goal last
  };
  JobHold hold;

  ResolvingMove() {
    for (Slot& s : m_slots) {
      s.waypoints.reserve(k_reservedWaypoints);
      s.poses.reserve(k_reservedWaypoints + 2);
    }
  }
  bool built() const { return m_hasSlot && m_slots[m_slot].built.load(std::memory_order_acquire); }
  const std::vector<QzvFrame>& poses() const { return m_slots[m_slot].poses; }

  QzvSt execute(const QzvStateSet&, QzvCmdSet*) override { return QZV_OK; }
  QzvSt configureTrajGenerator(const QzvStateSet&, QzvCmdSet*) override { return QZV_OK; }
  QzvSt configureControlTasks(const QzvStateSet&, QzvCmdSet*) override { return QZV_OK; }
  QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet&, QzvCmdSet*) override { return QZV_OK; }
  QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) override {
    hold.pass();
    return CPrimitiveMoveBase::configureTrajectoryGeneration(states, cmds);
  }

protected:
  EntryInputs* slotInputs(std::size_t index) override { return &m_slots[index]; }
  QzvSt buildSlot(std::size_t index) override {
    hold.pass();
    Slot& s = m_slots[index];
    const QzvSt st = resolveWaypoints(s.resolver, s.entryPose, s.waypoints, s.target, &s.poses);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (m_job.cancelled()) return QZV_OK;
    s.built.store(true, std::memory_order_release);
    return QZV_OK;
  }

private:
  std::array<Slot, k_jobSlots> m_slots;
};

struct JointBaseTest : ArmMoveTest<OneTargetJointMove> {
  void SetUp() override {
    pt = sim.make<OneTargetJointMove>(moveJointSpaceConfig());
    setInput(*pt, "maxJntVel", std::vector<double>(7, 60.0));
    setInput(*pt, "maxJntAcc", std::vector<double>(7, 120.0));
    setInput(*pt, "relativeToStart", false);
    setInput(*pt, "targetTolLevel", 1);
  }
};

TEST_F(JointBaseTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  const Eigen::VectorXd q0 = ctrltest::q0();
  pt->target = q0 + Eigen::VectorXd::Constant(7, 0.3);
  pt->hold.arm();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return pt->hold.held(); }, std::chrono::seconds(30)));
  Eigen::VectorXd later = q0;
  later[1] -= 0.15;
  later[5] += 0.1;
  pt->target = later;
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  EXPECT_FALSE(pt->checkTrajectoryGenerated());
  pt->hold.release();
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->checkTrajectoryGenerated(); }));
  ASSERT_EQ(pt->waypoints().size(), 2u);
  EXPECT_LT((pt->waypoints().back() - later).norm(), 1e-12);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000));
  EXPECT_LE((sim.io.sensor.joint_positions - later).cwiseAbs().maxCoeff(), k_jntTolPerLevel);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

struct WaypointBaseTest : ArmCartMoveTest<ResolvingMove> {
  void SetUp() override {
    pt = sim.make<ResolvingMove>(waypointMoveConfig());
    pt->setParamPool(&params);
    setInput(*pt, "targetTolLevel", 1);
    setInput(*pt, "maxRadiusCurvature", 0.01);
  }
};

TEST_F(WaypointBaseTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  const QzvFrame start = tcp();
  const Eigen::Vector3d first(0.05, 0.0, 0.02), second(-0.02, 0.04, 0.0), via(0.0, 0.02, 0.0);
  waypointMoveInputs(*pt, relStart(first), {}, 0.2);
  pt->hold.arm();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return pt->hold.held(); }, std::chrono::seconds(30)));
  waypointMoveInputs(*pt, relStart(second), {relStart(via)}, 0.2);
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  EXPECT_FALSE(pt->built());
  pt->hold.release();
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(test::waitUntil([&] { return pt->built(); }, std::chrono::seconds(30)));
  // The earlier job, let go, ends in its own slot: the later entry's poses stay what they are.
  ASSERT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->runningJobs() == 0; },
                              std::chrono::seconds(30)));
  ASSERT_EQ(pt->poses().size(), 3u);
  EXPECT_LT((pt->poses()[1].m_pos - start * via).norm(), 1e-9);
  EXPECT_LT((pt->poses().back().m_pos - start * second).norm(), 1e-9);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

}  // namespace
}  // namespace qzv::pttest
