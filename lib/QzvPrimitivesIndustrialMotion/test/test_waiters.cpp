// WaitersMotion: the flatness mapping (a level tray at rest, a tilt toward
// the acceleration), the signed start yaw, the input refusals, and the move
// on the simulated arm with its allocation-free cycle.
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "CPrimitiveWaitersMotion.h"
#include "CTaskPosture.h"
#include "ControlTestArm.h"
#include "MoveLTestConfig.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvAllocCounter.h"
#include "LogLineHold.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

TEST(WaitersMotionFlatness, LevelAtRestAndTiltedTowardTheAcceleration) {
  const Eigen::Vector3d g(0, 0, -9.81), zero = Eigen::Vector3d::Zero();
  Eigen::Matrix3d R;
  Eigen::Vector3d w, al;
  const double yaw = 30.0 * k_deg;
  CPrimitiveWaitersMotion::flatness(zero, zero, zero, yaw, 0.0, 0.0, g, &R, &w, &al);
  EXPECT_TRUE(R.col(2).isApprox(Eigen::Vector3d::UnitZ(), 1e-12));
  EXPECT_TRUE(R.col(0).isApprox(Eigen::Vector3d(std::cos(yaw), std::sin(yaw), 0.0), 1e-12));
  EXPECT_LT(w.norm(), 1e-12);
  CPrimitiveWaitersMotion::flatness(Eigen::Vector3d(2.0, 0, 0), zero, zero, 0.0, 0.5, 0.0, g, &R, &w, &al);
  EXPECT_NEAR(std::atan2(R(0, 2), R(2, 2)), std::atan2(2.0, 9.81), 1e-12);  // normal along a - g
  EXPECT_TRUE((R.transpose() * R).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
  EXPECT_NEAR(w.dot(R.col(2)), 0.5 * R(2, 2), 1e-12);  // the yaw rate about the normal
}

TEST(WaitersMotionFlatness, TheStartYawKeepsItsSign) {
  struct Case {
    double headingDeg, expected;
  };
  for (const Case& c : {Case{-90.0, -90.0}, Case{-30.0, -30.0}, Case{45.0, 45.0}, Case{180.0, 180.0}}) {
    QzvFrame f;
    f.m_rot = Eigen::AngleAxisd(c.headingDeg * k_deg, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    EXPECT_NEAR(CPrimitiveWaitersMotion::startYawDeg(f), c.expected, 1e-9) << c.headingDeg;
  }
}

PtConfigParams waitersCfg() {
  return withPoseTasks(moveConfig("WaitersMotion", "WAITERSMOTION",
                                  {{"waypoints", ParamType::ARRAY_COORD},
                                   {"preferJntPos", ParamType::VEC_7d},
                                   {"target", ParamType::COORD},
                                   {"yawAngle", ParamType::ARRAY_DOUBLE},
                                   {"targetTolLevel", ParamType::INT},
                                   {"duration", ParamType::DOUBLE}}));
}

struct WaitersTest : ArmCartMoveTest<CPrimitiveWaitersMotion> {
  QzvFrame start;
  void SetUp() override {
    sim.data.gravity = Eigen::Vector3d(0, 0, -9.81);
    start = sim.ctl.getDynamics()->m_tcpPose;
    pt = sim.make<CPrimitiveWaitersMotion>(waitersCfg());
    dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"))->m_goalJntPos = ctrltest::q0();
  }
  void inputs(const std::vector<double>& yaw, int level = 1, double duration = 1.0) {
    QzvCoordinate target, via;
    target.frame = start;
    target.frame.m_pos += start.m_rot * Eigen::Vector3d(0.03, 0.03, 0.0);
    via.frame = start;
    via.frame.m_pos += start.m_rot * Eigen::Vector3d(0.03, 0.0, 0.0);
    target.coordType = via.coordType = CoordinateType::WORLD;
    setInput(*pt, "waypoints", std::vector<QzvCoordinate>{via});
    setInput(*pt, "preferJntPos", toDeg(ctrltest::q0()));
    setInput(*pt, "target", target);
    setInput(*pt, "yawAngle", yaw);
    setInput(*pt, "targetTolLevel", level);
    setInput(*pt, "duration", duration);
  }
};

TEST_F(WaitersTest, InputRefusals) {
  struct Case {
    std::vector<double> yaw;
    int level;
    double duration;
    const char* message;
  };
  const Case cases[] = {{{0.0}, 1, 1.0, "yawAngle has 1 values for 2 waypoints and the target"},
                        {{0.0, 0.0}, 0, 1.0, "targetTolLevel 0 should be  in the range of 1 to 10"},
                        {{0.0, 0.0}, 11, 1.0, "targetTolLevel 11 should be  in the range of 1 to 10"},
                        {{0.0, 0.0}, 1, 0.0, "duration 0 should be a positive time"}};
  for (const Case& c : cases) {
    inputs(c.yaw, c.level, c.duration);
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT) << c.message;
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
  }
}

TEST_F(WaitersTest, TheCommandedTrayFollowsTheSnapPathLevelAtTheEnds) {
  const double yaw0 = CPrimitiveWaitersMotion::startYawDeg(start);
  inputs({yaw0, yaw0 + 10.0});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->m_genWaypoints.size(), 3u);
  EXPECT_NEAR(pt->m_genWaypoints[0][3], yaw0 * k_deg, 1e-12);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->generatorReady(); }));
  double worstTilt = 0.0;
  // The commanded path only: the test arm's tool is not level at the start, and the
  // level tray the move commands at once is more than the arm's torque guard allows.
  for (int k = 0; k < 1200; ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    // The tray normal is the specific force direction every cycle.
    const Eigen::Vector3d f = pt->m_sample.acceleration.head<3>() - sim.data.gravity;
    worstTilt = std::max(worstTilt, (pt->m_desiredPose.m_rot.col(2) - f.normalized()).norm());
  }
  EXPECT_LT(worstTilt, 1e-9);
  EXPECT_TRUE(pt->m_desiredPose.m_pos.isApprox(start.m_pos + start.m_rot * Eigen::Vector3d(0.03, 0.03, 0.0), 1e-9));
  EXPECT_TRUE(pt->m_desiredPose.m_rot.col(2).isApprox(Eigen::Vector3d::UnitZ(), 1e-6));  // level at rest
  EXPECT_NEAR(std::atan2(pt->m_desiredPose.m_rot(1, 0), pt->m_desiredPose.m_rot(0, 0)), (yaw0 + 10.0) * k_deg, 1e-6);
}

// The planning job near its end logs this line; the hold keeps it there.
constexpr std::string_view k_planEndLine = "Snap optimization completed";
const bool g_logLineHold = (test::LogLineHold::instance(), true);  // on the logger before any thread logs

// A re-entry while the planning job of the entry before still runs takes no
// lock, waits for nothing and allocates nothing; the move then run is the later
// entry's own (its target, yaw and duration), never the earlier job's plan.
TEST_F(WaitersTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  const double yaw0 = CPrimitiveWaitersMotion::startYawDeg(start);
  test::LogLineHold& hold = test::LogLineHold::instance();
  // The earlier entry: another target, yaw and duration; its job is held running.
  inputs({yaw0, yaw0 - 20.0}, 1, 5.0);
  QzvCoordinate farTarget;
  farTarget.coordType = CoordinateType::WORLD;
  farTarget.frame = start;
  farTarget.frame.m_pos += start.m_rot * Eigen::Vector3d(0.05, -0.02, 0.01);
  setInput(*pt, "target", farTarget);
  hold.arm(k_planEndLine);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const bool held = test::waitUntil([&] { return hold.held(); }, std::chrono::seconds(30));
  if (!held) hold.disarm();
  ASSERT_TRUE(held);
  inputs({yaw0, yaw0 + 10.0});
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  const bool stillHeld = hold.held();
  hold.release();
  EXPECT_TRUE(stillHeld);
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_EQ(pt->m_genWaypoints.size(), 3u);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->generatorReady(); }, std::chrono::seconds(60)));
  for (int k = 0; k < 1200; ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  }
  EXPECT_NEAR(pt->m_trajDuration, 1.0, 1e-6);
  EXPECT_TRUE(pt->m_desiredPose.m_pos.isApprox(start.m_pos + start.m_rot * Eigen::Vector3d(0.03, 0.03, 0.0), 1e-9));
  EXPECT_NEAR(std::atan2(pt->m_desiredPose.m_rot(1, 0), pt->m_desiredPose.m_rot(0, 0)), (yaw0 + 10.0) * k_deg, 1e-6);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(WaitersTest, ExecuteAllocatesNothingWhileMoving) {
  const double yaw0 = CPrimitiveWaitersMotion::startYawDeg(start);
  inputs({yaw0, yaw0});
  test::expectSteadyCyclesAllocateNothing(sim, *pt, [&] { return pt->generatorReady(); });
}

}  // namespace
}  // namespace qzv::pttest
