// MoveHybrid and SetHybridPath on the simulated arm: the wrench per passed
// waypoint on the force axes only, arrival on the motion axes, the trajectory
// clock following the speed scale (a stop holds it, the reduced safety mode
// slows it), taught path files and their refusals, the allocation-free cycle
// and the re-entry that waits for no earlier set-up job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CPrimitiveMoveHybrid.h"
#include "ControlTestArm.h"
#include "HeldVariable.h"
#include "PrimitivesTestConfigs.h"
#include "PtFileMoveTest.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvCycleGuard.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

Vector6d wz(double f) {
  Vector6d w = Vector6d::Zero();
  w[2] = f;
  w[0] = 3.0;  // on a motion axis: never commanded
  return w;
}

struct MoveHybridTest : ArmCartMoveTest<CPrimitiveMoveHybrid> {
  void SetUp() override { pt = sim.make<CPrimitiveMoveHybrid>(moveHybridConfig()); }
  void inputs(const Vector6d& axes, double scaleWrench = 1.0) {
    waypointMoveInputs(*pt, relStart({0.03, 0.03, 0.0}), {relStart({0.03, 0.0, 0.0})}, 0.1);
    setInput(*pt, "maxRadiusCurvature", 0.0);
    setInput(*pt, "wrench", std::vector<ParamVector6d>{wz(-5.0)});
    setInput(*pt, "forceAxis", ParamVector6d(axes));
    setInput(*pt, "frictionViscousCoeff", 0.0);
    setInput(*pt, "goalWrench", ParamVector6d(wz(-8.0)));
    setInput(*pt, "scaleWrench", scaleWrench);
  }
};

TEST_F(MoveHybridTest, WrenchesOfPassedWaypointsActOnTheForceAxesOnly) {
  for (const Vector6d& axes : {Vector6d(Vector6d::Zero()), Vector6d((Vector6d() << 0, 0, 1, 0, 0, 0).finished())}) {
    SCOPED_TRACE(axes.transpose());
    pt = sim.make<CPrimitiveMoveHybrid>(moveHybridConfig());
    const QzvFrame start = sim.ctl.getDynamics()->m_tcpPose;
    inputs(axes);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->m_wrenches.size(), 2u);
    // The set-up job first, in real time: cycles stepped meanwhile as fast as the processor
    // goes would press into free space for simulated seconds before the trajectory comes.
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajComplete(); })) << "the move's set-up job";
    std::vector<double> seen;
    // Pressing into free space the arm cannot settle on z: the force case runs to the end of its trajectory.
    const bool force = axes[2] != 0.0;
    auto done = [&] {
      return force ? pt->trajComplete() && pt->m_sampleTime >= pt->m_trajDuration : stateFlag(*pt, "reachedTarget");
    };
    ASSERT_TRUE(runUntil(sim, *pt, done, 5000, [&] {
      const double fz = sim.ctl.m_refWrench[2];
      if (seen.empty() || seen.back() != fz) seen.push_back(fz);
      ASSERT_EQ(sim.ctl.m_refWrench[0], 0.0);
    }));
    if (force) {
      EXPECT_EQ(seen, (std::vector<double>{-5.0, -8.0}));  // the goal wrench after the middle waypoint
    } else {
      EXPECT_EQ(seen, (std::vector<double>{0.0}));
      const Eigen::Vector3d goal = start * Eigen::Vector3d(0.03, 0.03, 0.0);
      EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - goal).norm(), 2e-3);
    }
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

TEST_F(MoveHybridTest, TheTrajectoryClockFollowsTheSpeedScale) {
  inputs(Vector6d::Zero());
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajComplete(); }));
  for (int k = 0; k < 100; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  const double t0 = pt->m_sampleTime;
  EXPECT_NEAR(t0, 0.1, 1e-9);
  pt->handVelocityScale(0.0);  // the stop primitive's deceleration
  for (int k = 0; k < 100; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_EQ(pt->m_sampleTime, t0);
  pt->handVelocityScale(1.0);
  sim.io.sensor.safety_state = static_cast<int32_t>(SafetyBoardState::REDUCED);
  sim.data.rm_tcp_speed_limit = 0.05;  // half of the move's 0.1 m/s
  for (int k = 0; k < 100; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_NEAR(pt->m_sampleTime - t0, 0.05, 1e-9);
}

TEST_F(MoveHybridTest, ANegativeWrenchScaleIsRefusedAndAScaleActsOnTheWrenches) {
  inputs(Vector6d::Zero(), -1.0);
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("scaleWrench -1 should not be negative"));
  inputs(Vector6d::Zero(), 0.5);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_wrenches.back()[2], -4.0);
}

// A re-entry while the set-up job of the entry before still runs (held in the
// read of its target's variable) takes no lock, waits for nothing and allocates
// nothing; that job's trajectory is never taken, and the later entry's own
// target is reached.
TEST_F(MoveHybridTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  pt->setParamPool(&params);
  const QzvFrame start = tcp();
  QzvFrame firstPose = start;
  firstPose.m_pos = start * Eigen::Vector3d(-0.04, 0.0, 0.03);
  HeldTarget earlier(params, firstPose, [&] { pt.reset(); });
  inputs(Vector6d::Zero());
  const QzvCoordinate viaVariable = HeldTarget::coordinate();
  setInput(*pt, "target", viaVariable);
  setInput(*pt, "waypoints", std::vector<QzvCoordinate>{});
  setInput(*pt, "wrench", std::vector<ParamVector6d>{});
  earlier.arm();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return earlier.held(); }, std::chrono::seconds(30)));
  inputs(Vector6d::Zero());  // the later entry: through a via-point to its own target
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  EXPECT_FALSE(pt->trajComplete());
  earlier.release();
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  const Eigen::Vector3d end = start * Eigen::Vector3d(0.03, 0.03, 0.0);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajComplete(); }));
  ASSERT_EQ(pt->m_waypointsWrd.size(), 3u);
  EXPECT_LT((pt->m_goalPose.m_pos - end).norm(), 1e-9);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 5000));
  EXPECT_LT((tcp().m_pos - end).norm(), 2e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(MoveHybridTest, ExecuteAllocatesNothingWhileMoving) {
  inputs((Vector6d() << 0, 0, 1, 0, 0, 0).finished());
  test::expectSteadyCyclesAllocateNothing(sim, *pt, [&] { return pt->trajComplete(); });
}

// ---- SetHybridPath --------------------------------------------------------------------------

struct SetHybridPathTest : CartConfigFolderTest {
  SetHybridPathTest() : CartConfigFolderTest("hybridpath", "hybridpath") {}
  std::unique_ptr<CPrimitiveSetHybridPath> pt;
  void SetUp() override {
    CartConfigFolderTest::SetUp();
    PtConfigParams c = moveConfig("SetHybridPath", "SETHYBRIDPATH",
                                  {{"hybridPathFile", ParamType::STRING}, {"forceAxis", ParamType::VEC_6d},
                                   {"maxVel", ParamType::DOUBLE},         {"maxAcc", ParamType::DOUBLE},
                                   {"maxRotVel", ParamType::DOUBLE},      {"maxRotAcc", ParamType::DOUBLE},
                                   {"blendRadiusLevel", ParamType::DOUBLE}, {"preferJntPos", ParamType::VEC_7d}});
    c.m_taskParams.push_back(unifiedTask());
    c.m_taskParams.push_back(postureTask(50.0, 10.0, 2));
    pt = sim.make<CPrimitiveSetHybridPath>(c);
  }
  void inputs(const std::string& file) {
    setInput(*pt, "hybridPathFile", file);
    setInput(*pt, "forceAxis", ParamVector6d((Vector6d() << 0, 0, 1, 0, 0, 0).finished()));
    setInput(*pt, "maxVel", 0.1);
    setInput(*pt, "maxAcc", 1.0);
    setInput(*pt, "maxRotVel", 1.0);
    setInput(*pt, "maxRotAcc", 2.0);
    setInput(*pt, "blendRadiusLevel", 0.0);
    setInput(*pt, "preferJntPos", toDeg(ctrltest::q0()));
  }
  std::string row(double x, double y, double fz) const {
    const QzvFrame s = sim.ctl.getDynamics()->m_tcpPose;
    const Eigen::Vector3d p = s * Eigen::Vector3d(x, y, 0.0);
    const Eigen::Quaterniond q(s.m_rot);
    return fmt::format("{:.17g} {:.17g} {:.17g} {:.17g} {:.17g} {:.17g} {:.17g} 0 0 {} 0 0 0\n", p.x(), p.y(), p.z(),
                       q.w(), q.x(), q.y(), q.z(), fz);
  }
};

TEST_F(SetHybridPathTest, TaughtRowsAreReplayedWithTheirWrenchesAndBadFilesRefused) {
  std::ofstream(dir + "/hybridpath/taught.txt") << "# x y z qw qx qy qz fx fy fz mx my mz\n"
                                                << row(0.03, 0.0, -2.0) << "  indented comment\n" << row(0.03, 0.03, -6.0);
  std::ofstream(dir + "/hybridpath/short.txt") << "0.1 0.2 0.3 1 0 0 0 0 0\n";
  inputs("taught.txt");
  pt->handVelocityScale(0.5);  // no slower at entry than at full scale
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajComplete(); }));
  EXPECT_DOUBLE_EQ(pt->m_maxLinVel, 0.1);
  ASSERT_EQ(pt->m_wrenches.size(), 3u);
  EXPECT_EQ(pt->m_wrenches[0][2], -2.0);  // the first row's wrench from the start
  EXPECT_EQ(pt->m_waypointsWrd.size(), 3u);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  pt->handVelocityScale(1.0);
  for (const char* bad : {"short.txt", "absent.txt", "../taught.txt"}) {
    inputs(bad);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << bad;
    for (int k = 0; k < 200; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_FALSE(pt->trajComplete()) << bad;
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

// A re-entry while the set-up job of the entry before still runs (held reading
// its path file, as a slow disk holds it) takes no lock, waits for nothing and
// allocates nothing; that job's rows are never taken, and the later entry's own
// file is replayed.
TEST_F(SetHybridPathTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  std::ofstream(dir + "/hybridpath/taught.txt") << row(0.03, 0.0, -2.0) << row(0.03, 0.03, -6.0);
  // The earlier file's rows, read only once the re-entry is over (or 10 s passed).
  HeldFile held(dir + "/hybridpath/held.txt", row(-0.04, 0.0, -9.0), std::chrono::seconds(10));
  ASSERT_TRUE(held.made());
  struct Released {  // also when an assertion fails: the job ends before the folder goes
    std::function<void()> end;
    ~Released() { end(); }
  } released{[&] {
    held.release();
    pt.reset();
  }};
  inputs("held.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // The job has the file open and waits before its read.
  ASSERT_TRUE(held.waitForReader());
  inputs("taught.txt");
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  EXPECT_FALSE(pt->trajComplete());
  held.release();
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajComplete(); }));
  ASSERT_EQ(pt->m_wrenches.size(), 3u);
  EXPECT_EQ(pt->m_wrenches[0][2], -2.0);
  EXPECT_EQ(pt->m_wrenches[2][2], -6.0);
  ASSERT_EQ(pt->m_waypointsWrd.size(), 3u);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

}  // namespace
}  // namespace qzv::pttest
