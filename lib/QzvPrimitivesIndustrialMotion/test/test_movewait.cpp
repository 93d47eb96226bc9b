// MoveWait on the simulated arm: the gate distances, the input checks (DI
// port, zones, IO module, list sizes), a move without gates, a gate whose
// input is already set (corner blended, no stop) and a gate never opened
// (rest at the waypoint, timeout index, no "reachedTarget").
#include <gtest/gtest.h>

#include "CPrimitiveMoveWait.h"
#include "CTaskPosture.h"
#include "ControlTestArm.h"
#include "IndustrialMotionTestConfigs.h"
#include "MoveLTestConfig.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

/// Cycles in about real time, so that the waypoint adder (1 ms polls) keeps pace with the arm.
bool runPaced(PtSim& sim, CPrimitiveBase& pt, const std::function<bool()>& done, int maxCycles,
              const std::function<void()>& perCycle = {}) {
  for (int k = 0; k < maxCycles; ++k) {
    if (done()) return true;
    if (sim.cycle(pt) != QZV_OK) return false;
    if (perCycle) perCycle();
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
  }
  return done();
}

struct MoveWaitTest : ArmCartMoveTest<CPrimitiveMoveWait> {
  ParamSet gpio;
  QzvFrame start;
  Eigen::Vector3d a, b;
  void SetUp() override {
    ASSERT_EQ(gpio.addParams(ParamType::BOOL, "gpioIn3"), QZV_OK);
    setGpio(false);
    sim.states.m_gpioStates = &gpio;
    start = sim.ctl.getDynamics()->m_tcpPose;
    a = start.m_pos + start.m_rot * Eigen::Vector3d(0.03, 0, 0);
    b = start.m_pos + start.m_rot * Eigen::Vector3d(0.03, 0.03, 0);
    pt = sim.make<CPrimitiveMoveWait>(moveWaitConfig());
    dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"))->m_goalJntPos = ctrltest::q0();
    inputs(false, 1.0);
  }
  void setGpio(bool v) { ASSERT_EQ(gpio.setData("gpioIn3", &v), QZV_OK); }
  void inputs(bool wait, double waitTime, const std::string& zone = "Z5") {
    std::vector<QzvCoordinate> wps(2);
    wps[0].frame = start;
    wps[0].frame.m_pos = a;
    wps[1].frame = start;
    wps[1].frame.m_pos = b;
    wps[0].coordType = wps[1].coordType = CoordinateType::WORLD;
    setInput(*pt, "waypoints", wps);
    setInput(*pt, "preferJntPos", toDeg(ctrltest::q0()));
    setInput(*pt, "equalRadius", 0.1);
    setInput(*pt, "maxVel", std::vector<double>{0.1, 0.1});
    setInput(*pt, "maxAcc", std::vector<double>{1.0, 1.0});
    setInput(*pt, "maxJerk", 20.0);
    setInput(*pt, "maxCornerAcc", 2.0);
    setInput(*pt, "maxCornerJerk", 200.0);
    setInput(*pt, "zoneRadius", std::vector<std::string>{zone, "ZFine"});
    setInput(*pt, "ioModule", std::string("System"));
    setInput(*pt, "diPort", std::vector<int>{3, 0});
    setInput(*pt, "diValue", std::vector<int>{1, 0});
    setInput(*pt, "enableWait", std::vector<bool>{wait, false});
    setInput(*pt, "waitTime", std::vector<double>{waitTime, 0.0});
  }
};

TEST(MoveWaitGate, ThresholdIsHalfTheSegmentOrTheZonePlusSixCentimetres) {
  struct Case {
    double length;
    ZoneLevel zone;
    double threshold;
  };
  const Case cases[] = {{0.4, ZoneLevel::Z50, 0.11}, {0.4, ZoneLevel::ZFine, 0.06}, {0.05, ZoneLevel::Z50, 0.085},
                        {0.4, ZoneLevel::Z0, 0.0603}};
  for (const Case& c : cases) {
    double t = 0.0;
    ASSERT_EQ(CPrimitiveMoveWait::gateThreshold(c.length, c.zone, &t), QZV_OK);
    EXPECT_NEAR(t, c.threshold, 1e-12) << c.length;
  }
}

TEST_F(MoveWaitTest, InputErrorsFailTheEntry) {
  struct Case {
    std::function<void()> set;
    const char* message;
  };
  const Case cases[] = {
      {[&] { setInput(*pt, "diPort", std::vector<int>{3, 16}); }, "DI[1] value:16 is not valid"},
      {[&] { setInput(*pt, "diPort", std::vector<int>{-1, 0}); }, "DI[0] value:-1 is not valid"},
      {[&] { setInput(*pt, "zoneRadius", std::vector<std::string>{"Z7", "ZFine"}); }, "invalid zone level:Z7"},
      {[&] { setInput(*pt, "ioModule", std::string("Serial")); }, "Invalid IO module type: Serial"},
      {[&] { setInput(*pt, "maxVel", std::vector<double>{0.05}); },
       "velocity and acceleration size should match the size of waypoints"},
      {[&] { setInput(*pt, "zoneRadius", std::vector<std::string>{"Z5"}); },
       "zone radius size should match the size of waypoints"},
      {[&] { setInput(*pt, "diValue", std::vector<int>{1}); }, "DI size should match the size of waypoints - 1"},
      {[&] { setInput(*pt, "enableWait", std::vector<bool>{false}); },
       "enableWait size should match the size of waypoints - 1"},
      {[&] {
         setInput(*pt, "enableWait", std::vector<bool>{true, false});
         setInput(*pt, "waitTime", std::vector<double>{});
       },
       "waitTime has no entry for waypoint 1"},
  };
  for (const Case& c : cases) {
    inputs(false, 1.0);
    c.set();
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT) << c.message;
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
  }
}

TEST_F(MoveWaitTest, WithoutGatesTheMoveBlendsItsCornerAndReachesTheLastWaypoint) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  double closest = 1.0;
  int maxIndex = 0;
  ASSERT_TRUE(runPaced(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 5000, [&] {
    if (pt->plannerReady()) closest = std::min(closest, (pt->m_samplePos - a).norm());
    maxIndex = std::max(maxIndex, stateInt(*pt, "waypointIndex"));
  }));
  EXPECT_GT(closest, 5e-4);  // the Z5 corner is cut
  EXPECT_EQ(maxIndex, 1);
  EXPECT_EQ(stateInt(*pt, "timeoutIndex"), 0);
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - b).norm(), 1e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// The adder hands the move behind an open gate over at once, with the arm still at
// its start: the planner's job, queued behind the adder on the one free worker,
// finds both moves and blends the corner. (Left to the machine, the planner's
// job could plan the first move to a stop while a starved adder is late.)
TEST_F(MoveWaitTest, AGateAlreadyOpenIsPassedWithoutStopping) {
  setGpio(true);
  inputs(true, 5.0);
  {
    PoolWorkersHeld held(1);  // the one left runs the jobs queued meanwhile, in their order
    ASSERT_TRUE(test::waitUntil([&] { return held.busy(); }, std::chrono::seconds(20)));
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_TRUE(test::waitUntil([&] { return pt->segmentsAdded() == 2; }, std::chrono::seconds(20)));
    EXPECT_FALSE(pt->plannerReady());
  }
  double slowestNearCorner = 1.0;
  ASSERT_TRUE(runPaced(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 5000, [&] {
    if (pt->plannerReady() && (pt->m_samplePos - a).norm() < 0.003)
      slowestNearCorner = std::min(slowestNearCorner, pt->m_sampleVel.norm());
  }));
  EXPECT_GT(slowestNearCorner, 1e-3);
  EXPECT_EQ(stateInt(*pt, "timeoutIndex"), 0);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// The adder waits at a gate for the input as the control cycle reads it, never
// reading the input states itself (the control thread writes them every cycle while
// the adder runs): an input that turns between cycles reaches the adder with the
// next cycle, which opens the gate, and the move goes on to its target.
TEST_F(MoveWaitTest, TheAdderSeesAGateInputOnlyAsTheCycleReadsIt) {
  inputs(true, 5.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runPaced(sim, *pt, [&] { return pt->segmentsAdded() == 1 && pt->plannerReady(); }, 20000));
  // Written on this thread, as the robot's read step writes it on the control thread.
  setGpio(true);
  EXPECT_FALSE(test::waitUntil([&] { return pt->segmentsAdded() == 2; }, std::chrono::milliseconds(300)))
      << "the adder read the input states itself";
  ASSERT_TRUE(runPaced(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  EXPECT_EQ(pt->segmentsAdded(), 2);
  EXPECT_EQ(stateInt(*pt, "timeoutIndex"), 0);
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - b).norm(), 1e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(MoveWaitTest, AGateNeverOpenedRestsAtTheWaypointAndTimesOut) {
  inputs(true, 0.2);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  ASSERT_TRUE(runPaced(sim, *pt, [&] { return stateInt(*pt, "timeoutIndex") == 1; }, 5000));
  EXPECT_TRUE(test::logContains("Timeout at waypoint 1"));
  for (int k = 0; k < 200; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_FALSE(stateFlag(*pt, "reachedTarget"));
  EXPECT_LT((pt->m_samplePos - a).norm(), 1e-6);  // resting at the gate's waypoint
  EXPECT_EQ(pt->segmentsAdded(), 1);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// The entry after an exit while the earlier entry's adder still waits at its
// gate: no allocation, lock, wait, sleep or file call on the cycle; the new
// entry's adder hands over its own segments and the move reaches its target.
TEST_F(MoveWaitTest, ReEntryWhileTheAdderWaitsAtAGateNeitherWaitsNorAllocates) {
  inputs(true, 5.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runPaced(sim, *pt, [&] { return pt->segmentsAdded() == 1; }, 20000));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  inputs(false, 1.0);
  test::CycleCounts entry;
  {
    CyclicReportScope cyclic;  // as on the control thread
    test::CycleGuard guard;
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    entry = guard.counts();
  }
  EXPECT_TRUE(entry.clean()) << entry.describe();
  ASSERT_TRUE(runPaced(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  EXPECT_EQ(pt->segmentsAdded(), 2);
  EXPECT_EQ(stateInt(*pt, "timeoutIndex"), 0);
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - b).norm(), 1e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// A route longer than the entry keeps storage for is refused.
TEST_F(MoveWaitTest, MoreWaypointsThanTheMoveKeepsAreRefused) {
  const std::size_t n = CPrimitiveMoveWait::k_maxWaypoints + 1;
  std::vector<QzvCoordinate> wps(n);
  for (std::size_t i = 0; i < n; ++i) {
    wps[i].frame = start;
    wps[i].frame.m_pos = start.m_pos + start.m_rot * Eigen::Vector3d(0.001 * static_cast<double>(i + 1), 0, 0);
    wps[i].coordType = CoordinateType::WORLD;
  }
  setInput(*pt, "waypoints", wps);
  setInput(*pt, "maxVel", std::vector<double>(n, 0.1));
  setInput(*pt, "maxAcc", std::vector<double>(n, 1.0));
  setInput(*pt, "zoneRadius", std::vector<std::string>(n, "ZFine"));
  setInput(*pt, "diPort", std::vector<int>(n, 0));
  setInput(*pt, "diValue", std::vector<int>(n, 0));
  setInput(*pt, "enableWait", std::vector<bool>(n, false));
  setInput(*pt, "waitTime", std::vector<double>(n, 0.0));
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains(fmt::format("MoveWait takes at most {} waypoints, {} were given",
                                            CPrimitiveMoveWait::k_maxWaypoints, n)));
}

TEST_F(MoveWaitTest, ExecuteAllocatesNothingWhileMoving) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady(); }));
  for (int k = 0; k < 20; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  std::size_t allocs = 0;
  ASSERT_NO_FATAL_FAILURE(test::countPrimitiveCycles(sim, *pt, 100, &allocs, true));
  EXPECT_EQ(allocs, 0u);
  EXPECT_GT(pt->m_sampleVel.norm(), 0.0);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

}  // namespace
}  // namespace qzv::pttest
