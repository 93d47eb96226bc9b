// The control cycle over the loaded sample: the operating state through the
// cycle, the hardware command, the pause, the system parameters, the
// global-variable save and the hand-over of the cycle's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "HelmsmanTestTree.h"
#include "ParamConfig.h"
#include "RobotEvents.h"
#include "QzvTimeUtilities.h"
#include "RuntimeTestEnv.h"
#include "StartupLogCapture.h"

using namespace qzv;
using namespace qzv::test;

namespace {
template <class T>
T sysParam(CQzvDatabase* db, const char* name) {
  T v{};
  EXPECT_EQ(db->m_sysStateParams.getData(name, &v), QZV_OK) << name;
  return v;
}
}  // namespace

TEST_F(RobotFixture, CycleLeavesInitForStoppedAutoAndWritesEveryCycle) {
  ASSERT_EQ(cycles(3), 0);
  EXPECT_EQ(db->m_curSystemState, SystemState::STOPPED_AUTO);
  EXPECT_EQ(db->m_systemPlanData.curSystemState, static_cast<int>(SystemState::STOPPED_AUTO));
  EXPECT_EQ(fake.writes, 3);
  EXPECT_EQ(robot->cycleIndex(), 3u);
  EXPECT_NEAR(db->m_ctrlTime, robot->controller().getCycleCount() * 0.001, 1e-12);
}

TEST_F(RobotFixture, LeavingAWorkingStatePostsOneSaveOfTheGlobalVariables) {
  std::atomic<int> saves{0};
  ASSERT_EQ(events.addListener(k_eventIdSaveGlobalVars,
                               [&saves](const std::shared_ptr<QzvEvent>&) {
                                 ++saves;
                                 return QZV_OK;
                               }),
            QZV_OK);
  ASSERT_EQ(events.start(false), QZV_OK);
  ASSERT_EQ(cycles(2), 0);
  ASSERT_EQ(db->m_curSystemState, SystemState::STOPPED_AUTO);
  ASSERT_EQ(db->m_ptSystem->setAssignedPlan(db->m_ptParamsSet.m_planParams.at(0).m_planName), QZV_OK);
  fake.confirm = true;
  ASSERT_EQ(cycles(1), 0);
  ASSERT_EQ(db->m_curSystemState, SystemState::WORKING_AUTO_EXECUTE);
  fake.confirm = false;
  ASSERT_EQ(cycles(3), 0);
  EXPECT_EQ(db->m_curSystemState, SystemState::WORKING_AUTO_EXECUTE);
  fake.confirm = true;
  ASSERT_EQ(cycles(1), 0);
  ASSERT_EQ(db->m_curSystemState, SystemState::STOPPED_AUTO);
  fake.confirm = false;
  ASSERT_EQ(cycles(5), 0);
  EXPECT_TRUE(waitUntil([&] { return saves.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(saves.load(), 1);
  ASSERT_EQ(events.stop(), QZV_OK);
}

// While the event loop does not run, the saves posted by the cycle wait; once
// every event object waits, a further save is dropped and said so in the log,
// and the cycle goes on. The loop then handles the saves that waited.
TEST_F(RobotFixture, SaveThatFindsEveryEventObjectWaitingIsReportedAndTheCycleGoesOn) {
  std::atomic<int> saves{0};
  ASSERT_EQ(events.addListener(k_eventIdSaveGlobalVars,
                               [&saves](const std::shared_ptr<QzvEvent>&) {
                                 ++saves;
                                 return QZV_OK;
                               }),
            QZV_OK);
  ASSERT_EQ(db->m_ptSystem->setAssignedPlan(db->m_ptParamsSet.m_planParams.at(0).m_planName), QZV_OK);
  ASSERT_EQ(cycles(2), 0);
  clearLog();
  for (std::size_t run = 0; run <= QzvCyclePost::k_events; ++run) {
    fake.confirm = true;
    ASSERT_EQ(cycles(1), 0);
    ASSERT_EQ(db->m_curSystemState, SystemState::WORKING_AUTO_EXECUTE) << run;
    fake.confirm = false;
    ASSERT_EQ(cycles(2), 0);
    fake.confirm = true;
    ASSERT_EQ(cycles(1), 0) << "the cycle goes on after a dropped save";
    ASSERT_EQ(db->m_curSystemState, SystemState::STOPPED_AUTO) << run;
    fake.confirm = false;
    ASSERT_EQ(cycles(2), 0);
    drainCyclicReports();
    EXPECT_EQ(logContains("the global-variable save was not posted"), run == QzvCyclePost::k_events) << run;
  }
  ASSERT_EQ(events.start(false), QZV_OK);
  EXPECT_TRUE(waitUntil([&] { return saves.load() == static_cast<int>(QzvCyclePost::k_events); }))
      << "the saves that waited";
  ASSERT_EQ(events.stop(), QZV_OK);
  EXPECT_EQ(saves.load(), static_cast<int>(QzvCyclePost::k_events));
}

TEST_F(RobotFixture, PausedCycleDoesNothing) {
  db->setPaused(true);
  ASSERT_EQ(cycles(5), 0);
  EXPECT_EQ(robot->cycleIndex(), 0u);
  EXPECT_EQ(fake.reads + fake.writes, 0);
}

TEST_F(RobotFixture, HardwareCommandFollowsStatusBrakesAndState) {
  struct Case {
    QzvRobotHWStatus hw;
    int brake;
    QzvRobotHWCmd expected;
  } cases[] = {
      {QzvRobotHWStatus::Connected, 1, QzvRobotHWCmd::Run},
      {QzvRobotHWStatus::Stopped, 1, QzvRobotHWCmd::Run},
      {QzvRobotHWStatus::Recovery, 1, QzvRobotHWCmd::Stop},
      {QzvRobotHWStatus::Stopped, 0, QzvRobotHWCmd::Stop},
  };
  for (const Case& c : cases) {
    fake.hw = c.hw;
    fake.brake = c.brake;
    ASSERT_EQ(cycles(1), 0);
    EXPECT_EQ(db->m_ioData.actuator.hw_cmd, c.expected) << static_cast<int>(c.hw) << " " << c.brake;
  }
  // In FAULT the command is Stop.
  robot->raiseFault();
  fake.hw = QzvRobotHWStatus::Stopped;
  fake.brake = 1;
  ASSERT_EQ(cycles(1), 0);
  EXPECT_EQ(db->m_curSystemState, SystemState::FAULT);
  EXPECT_EQ(db->m_ioData.actuator.hw_cmd, QzvRobotHWCmd::Stop);
}

TEST_F(RobotFixture, FailedReadRaisesTheFaultAndTheLoopGoesOn) {
  // The cyclic path's rate limit outlives a test: an earlier test's reports must
  // not hold this one back.
  resetCyclicReports();
  fake.failRead = true;
  EXPECT_EQ(cycles(2), 0);
  EXPECT_EQ(db->m_curSystemState, SystemState::FAULT);
  EXPECT_TRUE(logContains("failed to run the robot hardware"));
}

TEST_F(RobotFixture, SystemParametersPublishTheMeasuredState) {
  fake.q[1] = M_PI / 2;
  ASSERT_EQ(cycles(1), 0);
  const ParamVector7d deg = sysParam<ParamVector7d>(db, "jointPos");
  EXPECT_NEAR(deg[1], 90.0, 1e-9);
  EXPECT_NEAR(sysParam<double>(db, "axisPos2"), 90.0, 1e-9);
  EXPECT_NEAR(sysParam<double>(db, "axisPos1"), 0.0, 1e-12);
  const QzvCoordinate tcp = sysParam<QzvCoordinate>(db, "tcpPose");
  EXPECT_EQ(tcp.coordType, CoordinateType::WORLD);
  EXPECT_EQ(tcp.coordRef, "WORLD_ORIGIN");
  EXPECT_TRUE(tcp.frame.m_pos.isApprox(db->m_obvStateData.tcp_pose.m_pos));
  EXPECT_NEAR(sysParam<double>(db, "CartesianPosZ"), db->m_obvStateData.tcp_pose.m_pos.z(), 1e-12);

  // The operator application counts as connected for 1 s after its last heartbeat.
  db->m_ioData.user_input.interface_alive_time = _Clock_CurrentTime();
  ASSERT_EQ(cycles(1), 0);
  EXPECT_TRUE(sysParam<bool>(db, "uiAppConnected"));
  db->m_ioData.user_input.interface_alive_time = _Clock_CurrentTime() - 1.01;
  ASSERT_EQ(cycles(1), 0);
  EXPECT_FALSE(sysParam<bool>(db, "uiAppConnected"));
}

TEST_F(RobotFixture, SystemParametersFollowTheSetWhenItIsRebuilt) {
  // The cycle remembers where each parameter sits; a set rebuilt in another
  // order (as a configuration sync does) must still get every value in its own
  // parameter, none in a neighbour's.
  fake.q[1] = M_PI / 2;
  ASSERT_EQ(cycles(2), 0);
  std::vector<ParamConfig> cfg = db->m_ptParamsSet.m_sysConfig.m_sysStateConfigs;
  std::reverse(cfg.begin(), cfg.end());
  ASSERT_EQ(db->m_sysStateParams.createParamsSet(cfg), QZV_OK);
  fake.q[1] = M_PI / 4;
  fake.q[2] = M_PI / 6;
  ASSERT_EQ(cycles(1), 0);
  EXPECT_NEAR(sysParam<double>(db, "axisPos1"), 0.0, 1e-12);
  EXPECT_NEAR(sysParam<double>(db, "axisPos2"), 45.0, 1e-9);
  EXPECT_NEAR(sysParam<double>(db, "axisPos3"), 30.0, 1e-9);
  EXPECT_NEAR(sysParam<ParamVector7d>(db, "jointPos")[2], 30.0, 1e-9);
  EXPECT_NEAR(sysParam<double>(db, "CartesianPosZ"), db->m_obvStateData.tcp_pose.m_pos.z(), 1e-12);
  EXPECT_NEAR(sysParam<double>(db, "CartesianPosX"), db->m_obvStateData.tcp_pose.m_pos.x(), 1e-12);
}

TEST_F(RobotFixture, MissingSystemParameterIsAFault) {
  std::vector<ParamConfig> cfg(db->m_ptParamsSet.m_sysConfig.m_sysStateConfigs.begin(),
                               db->m_ptParamsSet.m_sysConfig.m_sysStateConfigs.begin() + 3);
  ASSERT_EQ(db->m_sysStateParams.createParamsSet(cfg), QZV_OK);
  ASSERT_EQ(cycles(2), 0);
  EXPECT_TRUE(logContains("failed to update system parameters."));
  EXPECT_EQ(db->m_curSystemState, SystemState::FAULT);
}

TEST_F(RobotFixture, GlobalVariablesAreWrittenBackOnlyWhenChanged) {
  const std::string file = tree->specs() + "globalVars.var";
  const auto before = std::filesystem::last_write_time(file);
  auto event = std::make_shared<EventSaveGlobalVars>("save global vars");
  ASSERT_EQ(robot->listenerSaveGlobalVars(event), QZV_OK);
  EXPECT_EQ(std::filesystem::last_write_time(file), before);

  const std::int32_t parts = 41;
  ASSERT_EQ(db->m_globalVarParams.setData("partCounter", &parts), QZV_OK);
  ASSERT_EQ(robot->listenerSaveGlobalVars(event), QZV_OK);
  EXPECT_NE(readFile(file).find("41"), std::string::npos);

  // A save that cannot be written is reported and returned.
  clearLog();
  const std::int32_t more = 42;
  ASSERT_EQ(db->m_globalVarParams.setData("partCounter", &more), QZV_OK);
  db->m_robotData.config_path = tree->root() + "missing/folder/";
  EXPECT_NE(robot->listenerSaveGlobalVars(event), QZV_OK);
  EXPECT_TRUE(logContains("failed to save the global variables"));
}

TEST_F(RobotFixture, CycleNeverWaitsForASnapshotReader) {
  ASSERT_EQ(cycles(1), 0);
  const std::uint64_t seq = db->m_stateSnapshot.sequence();
  fake.q[0] = 0.5;
  db->m_stateSnapshot.readWith([&](const RobotStateSnapshot& s) {
    // The reader holds the snapshot: the cycle runs through without publishing.
    EXPECT_EQ(robot->periodicPrimitiveTaskCore(), QZV_OK);
    EXPECT_EQ(s.cycle, 1u);
  });
  EXPECT_EQ(db->m_stateSnapshot.sequence(), seq);
  ASSERT_EQ(cycles(1), 0);
  RobotStateSnapshot copy;
  EXPECT_EQ(db->m_stateSnapshot.read(&copy), seq + 1);
  EXPECT_EQ(copy.cycle, 3u);
  EXPECT_DOUBLE_EQ(copy.sensor.joint_positions[0], 0.5);
}

TEST(Snapshot, ReadersNeverSeeAHalfWrittenRecord) {
  struct Pair {
    std::uint64_t a = 0, b = 0;
  };
  QzvSnapshot<Pair> snap;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (std::uint64_t i = 1; !stop.load(); ++i) {
      (void)snap.tryPublish([i](Pair& p) {
        p.a = i;
        p.b = ~i;
      });
    }
  });
  bool torn = false;
  for (int i = 0; i < 20000; ++i) {
    Pair p;
    snap.read(&p);
    torn |= p.a != 0 && p.b != ~p.a;
  }
  stop.store(true);
  writer.join();
  EXPECT_FALSE(torn);
}

// The end asked for with the arm at rest: the cycle runs on, commanding the arm's planned
// end from the first cycle of the end, while the arm driver still takes joint commands,
// and ends once it does not; an arm that never shows its stop is not waited for beyond
// CRobot::k_armEndLimitS from the cycle that commanded it.
class RobotEndFixture : public RobotFixture {
protected:
  /// The first cycle of the end, then `between`, then the next cycle: whether that one ended the loop.
  void endWith(const std::function<void()>& between) {
    resetCyclicReports();
    db->setRunning(false);
    fake.ending = true;
    const int writes = fake.writes;
    ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
    EXPECT_EQ(fake.endArms, 1) << "the planned end is commanded";
    EXPECT_EQ(fake.writes, writes + 1) << "the cycle runs on while the arm ends";
    between();
    ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
    EXPECT_EQ(fake.writes, writes + 1) << "the cycle has ended";
    EXPECT_TRUE(log.contains("Terminated control loop")) << log.text();
  }
  LogCapture log;
  static constexpr const char* k_notShown = "does not show its planned end 1.0 s after it was commanded";
};

TEST_F(RobotEndFixture, TheCycleEndsOnceTheArmShowsItsStop) {
  endWith([&] { fake.ending = false; });
  EXPECT_FALSE(log.contains(k_notShown)) << log.text();
}

// The end with the arm at rest commands the planned end at once; an operator's start while
// the arm driver still follows the commands is refused all the same: nothing starts after
// the end's stop.
TEST_F(RobotEndFixture, AStartWhileTheArmEndsAtRestIsRefused) {
  ASSERT_EQ(cycles(3), 0);
  resetCyclicReports();
  db->setRunning(false);
  fake.ending = true;
  ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
  ASSERT_EQ(fake.endArms, 1) << "at rest: the planned end at once";
  std::uint64_t ticket = 0;
  ASSERT_EQ(robot->getPtSystem()->post(PtRequest::StartPrimitive, "demoSquare", &ticket), QZV_OK);
  ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
  const PtReply start = robot->getPtSystem()->waitFor(ticket, 1.0);
  EXPECT_EQ(start.st, QZV_FAULT) << start.message;
  EXPECT_NE(start.message.find("the program ends"), std::string::npos) << start.message;
  fake.ending = false;
  const int writes = fake.writes;
  ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
  EXPECT_EQ(fake.writes, writes) << "the cycle has ended";
}

TEST_F(RobotEndFixture, AnArmThatNeverShowsItsStopIsNotWaitedForBeyondItsLimit) {
  endWith([] { std::this_thread::sleep_for(std::chrono::duration<double>(CRobot::k_armEndLimitS + 0.1)); });
  EXPECT_TRUE(log.contains(k_notShown)) << log.text();
}

namespace {
/// How the arm moves when the end is asked for (the same speed on every joint).
struct EndCase {
  const char* name;
  double speed;      // rad/s at the end's first cycle
  int slowCycles;    // > 0: slowing linearly to rest over these cycles; 0: the speed stays
  bool faulted;      // a fault latched before the end
  bool hwError;      // the hardware in error (as a lost arm driver puts it)
  int joint = -1;    // >= 0: only this joint moves, the others are at rest
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
}  // namespace

// The end asked for while the arm moves: the cycle runs on (the running motion stopped
// as at the operator's stop) and the arm's planned end is commanded only once the
// measured speed of every joint is below the standstill speed, or once the stop time
// has passed when it is not; with a fault latched or the hardware in error the planned
// end is commanded at once, as when the arm is at rest.
class RobotEndCases : public RobotEndFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RobotEndCases, PlannedEndWaitsForTheArmAtRestWithinTheStopTime) {
  const EndCase& c = GetParam();
  ASSERT_EQ(cycles(3), 0);
  if (c.faulted) {
    robot->raiseFault();
    ASSERT_EQ(cycles(1), 0);
    ASSERT_EQ(db->m_curSystemState, SystemState::FAULT);
  }
  if (c.hwError) fake.hw = QzvRobotHWStatus::Error;
  auto setSpeed = [&](double v) {
    if (c.joint < 0) {
      fake.v.setConstant(v);
    } else {
      fake.v.setZero();
      fake.v[c.joint] = v;
    }
  };
  setSpeed(c.speed);
  ASSERT_EQ(cycles(1), 0);  // the speed measured before the end
  auto speedOfRead = [&](int k) {  // the speed the k-th read of the end measures (k from 0)
    if (c.slowCycles <= 0) return c.speed;
    return k >= c.slowCycles ? 0.0 : c.speed * (1.0 - static_cast<double>(k) / c.slowCycles);
  };
  resetCyclicReports();
  db->setRunning(false);
  fake.ending = false;  // the arm shows its stop as soon as its planned end is commanded
  const int reads0 = fake.reads;
  const auto t0 = std::chrono::steady_clock::now();
  auto sinceStart = [&t0] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  double plannedEndAfterS = -1.0;
  double firstCycleDoneS = -1.0;    // when the end's first cycle had returned
  double lastWaitingCycleS = -1.0;  // when the last cycle that did not command the planned end began
  for (int k = 0; fake.endArms == 0 && k < 200000; ++k) {
    setSpeed(speedOfRead(k));
    const double beganS = sinceStart();
    ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
    if (k == 0) firstCycleDoneS = sinceStart();
    if (fake.endArms > 0) {
      plannedEndAfterS = sinceStart();
    } else {
      lastWaitingCycleS = beganS;
    }
    // Bounded on a loaded machine too: the stop time is far below this.
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(20)) break;
  }
  ASSERT_EQ(fake.endArms, 1) << "the planned end is commanded once";
  EXPECT_TRUE(log.contains("Terminated control loop")) << log.text();
  const int readsBefore = fake.readsAtEnd - reads0;  // the end's cycles before the planned end
  const bool immediate = std::fabs(c.speed) < k_decelRestJntVel || c.faulted || c.hwError;
  if (immediate) {
    EXPECT_EQ(readsBefore, 0) << "the planned end in the first cycle of the end";
  } else if (c.slowCycles > 0) {
    int firstAtRest = 0;  // the first read of the end below the standstill speed
    while (!(std::fabs(speedOfRead(firstAtRest)) < k_decelRestJntVel)) ++firstAtRest;
    EXPECT_LT(fake.speedAtEnd, k_decelRestJntVel);
    EXPECT_EQ(readsBefore, firstAtRest + 1) << "the planned end right once the arm is at rest";
  } else {
    EXPECT_DOUBLE_EQ(fake.speedAtEnd, std::fabs(c.speed)) << "the arm never came to rest";
    EXPECT_GE(plannedEndAfterS, robot->endStopLimitS()) << "not before the stop time";
    // A cycle that waits on reads the clock within the stop time, so it began before the
    // stop time ended (the end's clock starts in its first cycle): not after it either.
    EXPECT_LE(lastWaitingCycleS, firstCycleDoneS + robot->endStopLimitS()) << "the planned end is late";
    EXPECT_TRUE(log.contains(fmt::format("the arm is not at rest {:.3f} s into the end", robot->endStopLimitS())))
        << log.text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RobotEndCases,
    ::testing::Values(EndCase{"AtRest", 0.0, 0, false, false},
                      EndCase{"SlowingToRestOver300Cycles", 1.0, 300, false, false},
                      EndCase{"MovingOnAt1RadPerS", 1.0, 0, false, false},
                      EndCase{"FaultLatched", 1.0, 0, true, false},
                      EndCase{"HardwareInError", 1.0, 0, false, true},
                      // Every joint is measured by its speed either way.
                      EndCase{"LastJointMovingBackwards", -1.0, 0, false, false, 6},
                      EndCase{"ThirdJointSlowingBackwardsToRest", -1.0, 300, false, false, 2},
                      // Below the standstill speed is at rest; at it is not.
                      EndCase{"AtTheStandstillSpeed", k_decelRestJntVel, 0, false, false}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// The stop time of the end comes from the safety configuration of the arm's cell
// (cat1_cat2_deceleration_time), capped; without a usable one the 704 cycles of the
// safety board's category-1 stop.
TEST(RobotEndStopTime, StopTimeOfTheEndComesFromTheSafetyConfiguration) {
  PosixThread::setRealtimeEnabled(false);
  struct Case {
    const char* name;
    const char* entry;  // the non_sdo line put in place of the sample's (empty: none)
    double expected;
  } cases[] = {
      {"sample", nullptr, 0.5},
      {"absent", "", 0.704},
      {"given", "<non_sdo Name=\"cat1_cat2_deceleration_time\" Value=\"0.3\" />", 0.3},
      {"too long", "<non_sdo Name=\"cat1_cat2_deceleration_time\" Value=\"30\" />", CRobot::k_maxEndStopS},
      {"not positive", "<non_sdo Name=\"cat1_cat2_deceleration_time\" Value=\"-1\" />", 0.704},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleTree tree("helmsman_end_stop");
    if (c.entry != nullptr) {
      const std::string file = tree.root() + "ARM0001/safety.xml";
      std::string text = readFile(file);
      const std::string sample = "<non_sdo Name=\"cat1_cat2_deceleration_time\" Value=\"0.5\" />";
      const std::size_t at = text.find(sample);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, sample.size(), c.entry);
      writeFile(file, text);
    }
    CQzvDatabase* db = CQzvDatabase::getInstance();
    ASSERT_EQ(loadDatabase(*db, tree.specs(), "zarnikConfig.xml"), QZV_OK);
    QzvEventQueue events;
    ScriptedRobot fake;
    {
      CRobot robot;
      robot.setRobotInterface(&fake);
      ASSERT_EQ(robot.init(db, &events), QZV_OK);
      EXPECT_NEAR(robot.endStopLimitS(), c.expected, 1e-6);  // the file's single precision
      EXPECT_NEAR(robot.endLimitS(), c.expected + CRobot::k_armEndLimitS, 1e-6);
    }
    CQzvDatabase::destroyInstance();
  }
}

// A fault that repeats every cycle (here the arm link's read) is reported once and
// then held back: the periodic task, from the state read to the command write,
// reports through the rate-limited path that never waits for the logger.
TEST_F(RobotFixture, RepeatedFaultOfTheCycleIsReportedOncePerInterval) {
  resetCyclicReports();
  fake.failRead = true;
  LogCapture log;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
  const auto seconds =
      static_cast<int>(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                       k_cyclicReportIntervalS);
  EXPECT_EQ(robot->cycleIndex(), 300u);
  const int reports = log.count("failed to run the robot hardware");
  EXPECT_GE(reports, 1);
  EXPECT_LE(reports, 1 + seconds) << "300 failing cycles";
  // A direct call of the cycle (without the periodic task around it) is held back alike.
  resetCyclicReports();
  log.clear();
  ASSERT_EQ(cycles(3), 0);
  EXPECT_EQ(log.count("failed to run the robot hardware"), 1);
}
