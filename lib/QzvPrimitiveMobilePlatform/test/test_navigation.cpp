// The navigation primitive: the request while the planner has no path, the
// fit in a task-pool job, and the drive of a simulated Zarnik platform (the
// device in simulation, its wheel speeds moving a differential-drive model)
// along a planned arc whose direction crosses the +-pi seam; the wrapped turn
// rate, the outputs "feasible" and "reachedTarget", a failed fit and the
// allocation-free cycle; a re-entry that neither waits for nor shares the fit
// of the earlier run.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CPrimitiveNavigation.h"
#include "MobilePlatformRig.h"
#include "MobilePlatformZarnik.h"
#include "NavigationTestConfig.h"
#include "ParamArrayVec.h"
#include "ParamData.h"
#include "ParamTestUtil.h"
#include "PtMotionTestUtil.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"
#include "SeerPlatformParams.h"

namespace qzv::pttest {
namespace {

const auto* const k_pool = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);
constexpr double k_pi = 3.14159265358979323846;

// An arc of radius r from (x0, y0) with start direction h0, turning by `turn`
// (positive: to the left), as n + 1 planned poses (x, y, direction).
std::vector<Eigen::VectorXd> arc(double x0, double y0, double h0, double r, double turn, int n) {
  const double side = turn >= 0.0 ? 1.0 : -1.0;
  const double cx = x0 + side * r * std::cos(h0 + k_pi / 2), cy = y0 + side * r * std::sin(h0 + k_pi / 2);
  std::vector<Eigen::VectorXd> path;
  for (int i = 0; i <= n; ++i) {
    const double h = h0 + turn * i / n;
    Eigen::VectorXd p(3);
    p << cx + side * r * std::cos(h - k_pi / 2), cy + side * r * std::sin(h - k_pi / 2),
        mptest::DiffDrivePlatform::wrap(h);
    path.push_back(p);
  }
  return path;
}

struct NavFixture : ::testing::Test {
  PtSim sim;
  QzvNavigationCmd request;
  QzvNavigationPath answer;
  QzvMultiDeviceParamSet tools;
  ParamSet ai;
  QzvDeviceParams zarnikParams = platformtest::zarnikTool("l", "r");
  MobilePlatformZarnik platform;
  ParamSet platformState;
  std::unique_ptr<CPrimitiveNavigation> pt;
  const ParamSet* platformCmd = nullptr;

  void SetUp() override {
    ASSERT_EQ(tools.registerDevice("MobilePlatformZarnik", {paramCfg("targetLinearVel", ParamType::DOUBLE, ParamCategory::TOOL_CMD),
                                                           paramCfg("targetAngularVel", ParamType::DOUBLE, ParamCategory::TOOL_CMD)}),
              QZV_OK);
    const double rest = 0.0;  // the platform's command set starts at rest
    ASSERT_EQ(tools.setData("MobilePlatformZarnik", "targetLinearVel", &rest), QZV_OK);
    ASSERT_EQ(tools.setData("MobilePlatformZarnik", "targetAngularVel", &rest), QZV_OK);
    ASSERT_EQ(ai.addParams(ParamType::INT, "timeIndex"), QZV_OK);
    platformCmd = &tools.m_devices.at("MobilePlatformZarnik");
    ASSERT_EQ(platform.init(zarnikParams, nullptr, true), QZV_OK);
    sim.cmds.m_navigationCmd = &request;
    sim.cmds.m_toolCmd = &tools;
    sim.cmds.m_aiCmds = &ai;
    sim.states.m_navigationPath = &answer;
    pt = sim.make<CPrimitiveNavigation>(navConfig());
  }
  void setInputs(const std::vector<ParamVector3d>& goals, double duration) {
    const double maxLin = 0.3, maxRot = 1.0, planning = 2.5;
    ASSERT_EQ(pt->setInputParamsData("maxLinearVelocity", &maxLin), QZV_OK);
    ASSERT_EQ(pt->setInputParamsData("maxRotVelocity", &maxRot), QZV_OK);
    ASSERT_EQ(pt->setInputParamsData("duration", &duration), QZV_OK);
    ASSERT_EQ(pt->setInputParamsData("planningDuration", &planning), QZV_OK);
    ASSERT_EQ(pt->setInputParamsData("targetPoses", &goals), QZV_OK);
  }
  // One control cycle of the primitive and of the platform device (no arm step needed).
  QzvSt cycle() {
    QzvSt st = pt->execute(sim.states, &sim.cmds);
    if (st == QZV_OK) st = pt->checkTermination(sim.states, &sim.cmds);
    if (st == QZV_OK) st = platform.step(*platformCmd, SensorData{true}, &platformState);
    ++sim.io.sensor.servo_cycle;
    return st;
  }
  bool state(const char* name) {
    bool b = false;
    EXPECT_EQ(pt->getStateParamsData(name, &b), QZV_OK);
    return b;
  }
  double toolCmd(const char* name) {
    double v = 0.0;
    EXPECT_EQ(tools.getData("MobilePlatformZarnik", name, &v), QZV_OK);
    return v;
  }
};

TEST(CPrimitiveNavigation, TurnRateIsTheWrappedChangeOfDirection) {
  const double d = 0.0005;
  const struct {
    double a0, a1, speed, turn;
  } cases[] = {
      {0.0, 0.001, 0.2, 1.0},
      {k_pi - d, -k_pi + d, 0.1, 2 * d / 0.001},    // across the seam to the left: +1 rad/s, not -6282
      {-k_pi + d, k_pi - d, 0.1, -2 * d / 0.001},   // and to the right
      {1.0, 1.0, 0.05, 0.0},
  };
  for (const auto& c : cases) {
    Eigen::VectorXd v0(3), v1(3);
    v0 << c.speed * std::cos(c.a0), c.speed * std::sin(c.a0), 0.3;
    v1 << c.speed * std::cos(c.a1), c.speed * std::sin(c.a1), -0.3;
    Eigen::Vector2d out;
    ASSERT_EQ(CPrimitiveNavigation::calculateVel(v0, v1, 0.001, &out), QZV_OK);
    EXPECT_NEAR(out[0], c.speed, 1e-12) << c.a0;
    EXPECT_NEAR(out[1], c.turn, 1e-6) << c.a0;
  }
  // At rest the direction is undefined: no turn.
  Eigen::Vector2d out;
  ASSERT_EQ(CPrimitiveNavigation::calculateVel(Eigen::VectorXd::Zero(2), Eigen::Vector2d(0.0, 1e-3), 0.001, &out), QZV_OK);
  EXPECT_EQ(out[1], 0.0);
  test::clearLog();
  EXPECT_EQ(CPrimitiveNavigation::calculateVel(Eigen::VectorXd::Zero(2), Eigen::VectorXd::Zero(2), 0.000009, &out), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Invalid time step"));
}

TEST_F(NavFixture, WithoutAToolNamedMobilePlatformZarnikEnterFails) {
  setInputs({ParamVector3d(1, 0, 0)}, 5.0);
  QzvMultiDeviceParamSet none;
  sim.cmds.m_toolCmd = &none;
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("didn't specify the tool [MobilePlatformZarnik]"));
}

TEST_F(NavFixture, RequestsAPathAndCommandsNothingWhileThePlannerHasNone) {
  setInputs({ParamVector3d(1, 2, 0.5), ParamVector3d(3, 4, -1)}, 5.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const double marker = 42.0;
  ASSERT_EQ(tools.setData("MobilePlatformZarnik", "targetLinearVel", &marker), QZV_OK);
  sim.io.sensor.servo_cycle = 777;
  for (int k = 0; k < 50; ++k) ASSERT_EQ(cycle(), QZV_OK);
  EXPECT_TRUE(request.enable_planning);
  EXPECT_EQ(request.plan_duration, 2.5);
  ASSERT_EQ(request.goal_pose.size(), 2u);
  EXPECT_EQ(request.goal_pose[1], Eigen::Vector3d(3, 4, -1));
  EXPECT_EQ(test::valueOf<int>(*ai.getParams("timeIndex")), 826);
  EXPECT_EQ(toolCmd("targetLinearVel"), marker);  // untouched
  EXPECT_FALSE(state("feasible"));
  EXPECT_FALSE(state("reachedTarget"));
}

TEST_F(NavFixture, DrivesTheSimulatedPlatformToItsGoalAcrossThePiHeading) {
  // Facing -x just above the seam; an arc that turns left through +-pi.
  const double h0 = k_pi - 0.3, turn = 0.6;
  const auto path = arc(0.0, 0.0, h0, 1.0, turn, 12);
  const Eigen::VectorXd goal = path.back();
  setInputs({ParamVector3d(goal[0], goal[1], goal[2])}, 8.0);
  mptest::DiffDrivePlatform body;
  body.heading = h0;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 20; ++k) ASSERT_EQ(cycle(), QZV_OK);
  // The planner answers.
  answer.planned_path = path;
  answer.feasible = true;
  // The fit runs in the task pool; the platform is not commanded meanwhile.
  ASSERT_TRUE(test::waitUntil([&] {
    EXPECT_EQ(cycle(), QZV_OK);
    body.step(platform.leftWheelVelocity(), platform.rightWheelVelocity());
    if (!pt->trajectoryReady()) { EXPECT_EQ(platform.leftWheelVelocity(), 0.0); }
    return pt->trajectoryReady();
  }));
  double maxTurn = 0.0;
  bool sawFeasible = false;
  int k = 0;
  for (; k < 20000 && !state("reachedTarget"); ++k) {
    ASSERT_EQ(cycle(), QZV_OK);
    EXPECT_FALSE(request.enable_planning);
    maxTurn = std::max(maxTurn, std::fabs(toolCmd("targetAngularVel")));
    if (state("feasible")) sawFeasible = true;
    body.step(platform.leftWheelVelocity(), platform.rightWheelVelocity());
  }
  ASSERT_TRUE(state("reachedTarget")) << k;
  EXPECT_NEAR(pt->trajectoryEndTime(), 8.0, 1e-4);
  EXPECT_TRUE(sawFeasible);
  EXPECT_TRUE(state("feasible"));
  EXPECT_TRUE(body.crossedSeam);
  EXPECT_LT(maxTurn, 2.0);               // no spike at the seam
  EXPECT_LE(body.maxWheelSpeed, 0.3);    // what the real drives accept
  EXPECT_LT(std::hypot(body.x - goal[0], body.y - goal[1]), 0.05) << body.x << " " << body.y;
  // Open loop from rest: the heading ends near the path's end direction.
  EXPECT_LT(std::fabs(mptest::DiffDrivePlatform::wrap(body.heading - goal[2])), 0.15) << body.heading;
  // At the end the platform is commanded to rest.
  ASSERT_EQ(cycle(), QZV_OK);
  EXPECT_EQ(toolCmd("targetLinearVel"), 0.0);
  EXPECT_EQ(toolCmd("targetAngularVel"), 0.0);
}

TEST_F(NavFixture, FollowingCyclesAllocateNothingAndALostPathStopsThePlatform) {
  const auto path = arc(0.0, 0.0, 0.0, 2.0, 0.5, 8);
  setInputs({ParamVector3d(path.back()[0], path.back()[1], path.back()[2])}, 20.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  answer.planned_path = path;
  answer.feasible = true;
  ASSERT_TRUE(test::waitUntil([&] {
    EXPECT_EQ(cycle(), QZV_OK);
    return pt->trajectoryReady();
  }));
  for (int k = 0; k < 100; ++k) ASSERT_EQ(cycle(), QZV_OK);
  EXPECT_GT(toolCmd("targetLinearVel"), 0.0);
  std::size_t n = 0;
  {
    CyclicReportScope cyclic;
    test::AllocCounter count;
    for (int k = 0; k < 500; ++k) {
      if (cycle() != QZV_OK) break;
    }
    n = count.count();
  }
  EXPECT_EQ(n, 0u);
  // The planner loses the path: planning again, the platform at rest.
  answer.feasible = false;
  ASSERT_EQ(cycle(), QZV_OK);
  EXPECT_TRUE(request.enable_planning);
  EXPECT_EQ(toolCmd("targetLinearVel"), 0.0);
  EXPECT_EQ(toolCmd("targetAngularVel"), 0.0);
  EXPECT_FALSE(state("feasible"));
  // A new answer is fitted anew and followed from its own time 0.
  answer.feasible = true;
  ASSERT_TRUE(test::waitUntil([&] {
    EXPECT_EQ(cycle(), QZV_OK);
    return pt->trajectoryReady() && state("feasible");
  }));
  // Leaving the node leaves the platform at rest.
  ASSERT_EQ(cycle(), QZV_OK);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(toolCmd("targetLinearVel"), 0.0);
}

TEST_F(NavFixture, AReentryWaitsForNoEarlierFitAndTakesThePathWithoutAllocating) {
  const auto path = arc(0.0, 0.0, 0.0, 2.0, 0.5, 8);
  setInputs({ParamVector3d(path.back()[0], path.back()[1], path.back()[2])}, 5.0);
  answer.planned_path = path;
  answer.feasible = true;
  {
    // The first run's fit is queued but cannot start before the run is left.
    PoolWorkersHeld held;
    ASSERT_TRUE(test::waitUntil([&] { return held.busy(); }));
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(cycle(), QZV_OK);
    ASSERT_TRUE(pt->fitRunning());
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    test::CycleCounts c;
    {
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      const QzvSt entered = pt->enter(sim.states, &sim.cmds);
      // The first cycle takes the path and queues this run's own fit.
      const QzvSt executed = entered == QZV_OK ? pt->execute(sim.states, &sim.cmds) : entered;
      const QzvSt checked = executed == QZV_OK ? pt->checkTermination(sim.states, &sim.cmds) : executed;
      c = guard.counts();
      ASSERT_EQ(checked, QZV_OK);
    }
    EXPECT_EQ(c.allocations, 0u) << c.describe();
    if (test::CycleGuard::supported()) {
      EXPECT_TRUE(c.clean()) << c.describe();
    }
    EXPECT_TRUE(pt->fitRunning());
  }
  // The earlier run's fit was abandoned; this run's own fit is the one followed.
  ASSERT_TRUE(test::waitUntil([&] {
    EXPECT_EQ(cycle(), QZV_OK);
    return pt->trajectoryReady() && state("feasible");
  }));
  EXPECT_NEAR(pt->trajectoryEndTime(), 5.0, 1e-4);
  ASSERT_TRUE(test::waitUntil([&] { return !pt->anyFitRunning(); }));
}

TEST_F(NavFixture, AFailedFitIsReportedAndThePrimitiveCarriesOn) {
  setInputs({ParamVector3d(1, 0, 0)}, 5.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  answer.planned_path.clear();
  answer.feasible = true;
  test::clearLog();
  ASSERT_TRUE(test::waitUntil([&] {
    EXPECT_EQ(cycle(), QZV_OK);
    return pt->fitFailed();
  }));
  for (int k = 0; k < 10; ++k) ASSERT_EQ(cycle(), QZV_OK);
  EXPECT_TRUE(test::logContains("Empty path"));
  EXPECT_FALSE(state("feasible"));
  EXPECT_FALSE(state("reachedTarget"));
}

TEST_F(NavFixture, APlatformInFaultStopsTheNavigationAndIsToldToRest) {
  // The platform's state as the robot publishes it each cycle.
  QzvMultiDeviceParamSet toolStates;
  ASSERT_EQ(toolStates.registerDevice("MobilePlatformZarnik", {paramCfg("state", ParamType::STRING, ParamCategory::TOOL_STATE)}),
            QZV_OK);
  sim.states.m_toolStates = &toolStates;
  const std::string ok = "MOBILEPLATFORM_OK", lost = "MOBILEPLATFORM_ERROR";
  ASSERT_EQ(toolStates.setData("MobilePlatformZarnik", "state", &ok), QZV_OK);
  const auto path = arc(0.0, 0.0, 0.0, 1.0, 0.6, 12);
  setInputs({ParamVector3d(path.back()[0], path.back()[1], path.back()[2])}, 8.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  answer.planned_path = path;
  answer.feasible = true;
  ASSERT_TRUE(test::waitUntil([&] {
    EXPECT_EQ(cycle(), QZV_OK);
    return pt->trajectoryReady();
  }));
  for (int k = 0; k < 500; ++k) ASSERT_EQ(cycle(), QZV_OK);
  ASSERT_GT(toolCmd("targetLinearVel"), 0.0);  // following the path
  // A wheel drive is lost: the platform reports it, the primitive fails and commands rest.
  ASSERT_EQ(toolStates.setData("MobilePlatformZarnik", "state", &lost), QZV_OK);
  test::clearLog();
  EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("the platform [MobilePlatformZarnik] is in fault"));
  EXPECT_EQ(toolCmd("targetLinearVel"), 0.0);
  EXPECT_EQ(toolCmd("targetAngularVel"), 0.0);
}

}  // namespace
}  // namespace qzv::pttest
