// MoveStopStart on the simulated arm: a set input halts the move at the stop
// waypoint, dropping it resumes to the target, a second pulse does not stop
// again; stop indices and input indices out of range are refused; a re-entry
// waits for no earlier set-up job.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "CPrimitiveMoveStopStart.h"
#include "ControlTestArm.h"
#include "HeldVariable.h"
#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

struct MoveStopStartTest : ArmCartMoveTest<CPrimitiveMoveStopStart> {
  QzvFrame start;
  void SetUp() override {
    start = tcp();
    pt = sim.make<CPrimitiveMoveStopStart>(
        withPoseTasks(moveConfig("MoveStopStart", "MOVESTOPSTART",
                                 waypointMoveInputsWith({{"targetTolLevel", ParamType::INT},
                                                         {"maxRadiusCurvature", ParamType::DOUBLE},
                                                         {"stopIndex", ParamType::INT},
                                                         {"GPIOIndex", ParamType::INT}})),
                      QzvTaskType::TASK_POSTURE_BLENDING));
  }
  void inputs(int stopIndex, int gpio = 3) {
    waypointMoveInputs(*pt, relStart({0.03, 0.03, 0.0}), {relStart({0.03, 0.0, 0.0})}, 0.1);
    setInput(*pt, "targetTolLevel", 1);
    setInput(*pt, "maxRadiusCurvature", 0.01);
    setInput(*pt, "stopIndex", stopIndex);
    setInput(*pt, "GPIOIndex", gpio);
  }
};

TEST_F(MoveStopStartTest, AnInputHaltsTheMoveAtTheStopWaypointUntilItDrops) {
  inputs(1);
  sim.io.sensor.digital_inputs[3] = 1;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->legsComplete(); }));
  const Eigen::Vector3d via = start * Eigen::Vector3d(0.03, 0.0, 0.0), goal = start * Eigen::Vector3d(0.03, 0.03, 0.0);
  for (int k = 0; k < 3000; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_stopping);
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - via).norm(), 1e-3);  // halted at the stop waypoint
  EXPECT_FALSE(stateFlag(*pt, "reachedTarget"));
  sim.io.sensor.digital_inputs[3] = 0;
  bool pulsed = false;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000, [&] {
    if (pt->m_restarted && !pulsed) {
      sim.io.sensor.digital_inputs[3] = 1;  // a second pulse: no second stop
      pulsed = true;
    }
  }));
  EXPECT_TRUE(pulsed);
  EXPECT_FALSE(pt->m_stopping);
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - goal).norm(), 1e-3);
}

TEST_F(MoveStopStartTest, StopAndInputIndicesOutOfRangeAreRefused) {
  for (int stopIndex : {0, 2}) {
    inputs(stopIndex);
    test::clearLog();
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_TRUE(test::logSoon("Stop index out of bounds of the number of waypoints.")) << stopIndex;
    for (int k = 0; k < 20; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_FALSE(pt->legsComplete());
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
  for (int gpio : {-1, 16}) {
    inputs(1, gpio);
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
    EXPECT_TRUE(test::logContains(fmt::format("GPIOIndex {} is not one of the 16 digital inputs", gpio)));
  }
}

// A re-entry while the set-up job of the entry before still runs (held in the
// read of its target's variable) takes no lock, waits for nothing and allocates
// nothing; that job's trajectory and legs are never taken, and the later
// entry's own target is reached.
TEST_F(MoveStopStartTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  pt->setParamPool(&params);
  QzvFrame firstPose = start;
  firstPose.m_pos = start * Eigen::Vector3d(-0.04, 0.0, 0.03);
  HeldTarget earlier(params, firstPose, [&] { pt.reset(); });
  inputs(1);
  const QzvCoordinate viaVariable = HeldTarget::coordinate();
  setInput(*pt, "target", viaVariable);
  earlier.arm();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return earlier.held(); }, std::chrono::seconds(30)));
  inputs(1);  // the later entry: through the stop waypoint to its own target
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  EXPECT_FALSE(pt->legsComplete());
  earlier.release();
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  const Eigen::Vector3d goal = start * Eigen::Vector3d(0.03, 0.03, 0.0);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->legsComplete(); }));
  ASSERT_EQ(pt->m_waypointsWrd.size(), 3u);
  EXPECT_LT((pt->m_goalPose.m_pos - goal).norm(), 1e-9);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - goal).norm(), 1e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

}  // namespace
}  // namespace qzv::pttest
