// The control cycle over the loaded sample: the operating state through the
// cycle, the hardware command, the pause, the system parameters, the
// global-variable save and the hand-over of the cycle's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "HelmsmanTestTree.h"
#include "ParamConfig.h"
#include "RobotEvents.h"
#include "QzvTimeUtilities.h"
#include "QzvValueScrambler.h"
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
    // The arm at rest long enough for the standstill rule before the end.
    ASSERT_EQ(cycles(JointRestWatch::k_readings), 0);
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
  ASSERT_EQ(cycles(JointRestWatch::k_readings), 0);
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

// The wait for the arm's planned end counts the arm's states: an arm whose states keep
// coming without its stop is waited for k_armEndLimitS of the arm's time (1000 states),
// however fast or slow they come; one whose states stop coming is not waited for beyond
// k_armSilenceLimitS of the wall clock, and the end says so.
TEST_F(RobotEndFixture, AnArmThatNeverShowsItsStopIsWaitedForItsArmTimeOnly) {
  ASSERT_EQ(cycles(JointRestWatch::k_readings), 0);
  resetCyclicReports();
  db->setRunning(false);
  fake.ending = true;  // never shows its stop
  const int reads0 = fake.reads;
  const auto t0 = std::chrono::steady_clock::now();
  for (int reads = -1; reads != fake.reads && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30);) {
    reads = fake.reads;
    ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
  }
  ASSERT_TRUE(log.contains("Terminated control loop")) << log.text();
  EXPECT_EQ(fake.endArms, 1 + static_cast<int>(CRobot::armCycles(CRobot::k_armEndLimitS)));
  EXPECT_EQ(fake.reads - reads0, static_cast<int>(CRobot::armCycles(CRobot::k_armEndLimitS)))
      << "the arm states read while the planned end is commanded";
  EXPECT_TRUE(log.contains(k_notShown)) << log.text();
  EXPECT_FALSE(log.contains("no new arm state")) << log.text();
}

// The arm's states stop coming in the end (the reads repeat the last one) while the cycle
// is still ticked: the end is bounded by the wall clock, and says why, in the stop of a
// moving arm and in the wait for its brakes.
class RobotEndSilence : public RobotEndFixture, public ::testing::WithParamInterface<std::pair<double, const char*>> {};

TEST_P(RobotEndSilence, ArmStatesThatStopComingEndTheEndOnTheWallClock) {
  const auto [speed, part] = GetParam();
  fake.v.setConstant(speed);
  ASSERT_EQ(cycles(JointRestWatch::k_readings), 0);
  resetCyclicReports();
  db->setRunning(false);
  fake.ending = true;
  const auto t0 = std::chrono::steady_clock::now();  // before the end's last new arm state
  ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
  fake.armStatesStopped = true;
  auto since = [&t0] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  for (int reads = -1; reads != fake.reads && since() < 30.0;) {
    reads = fake.reads;
    ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
  }
  const double s = since();
  ASSERT_TRUE(log.contains("Terminated control loop")) << log.text();
  // The bound is 1 s, or four arm cycles as the last two states came: this test's cycles
  // come as fast as the machine runs them, and on a loaded machine two of them may be more
  // than a quarter of a second apart.
  const double bound = robot->armSilenceLimitS();
  EXPECT_GE(bound, CRobot::k_armSilenceLimitS);
  EXPECT_GE(s, bound);
  EXPECT_TRUE(log.contains(fmt::format("no new arm state for {:.1f} s in the end's {:s}", bound, part)))
      << log.text();
  EXPECT_FALSE(log.contains(k_notShown)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Ends, RobotEndSilence,
                         ::testing::Values(std::make_pair(1.0, "stop"), std::make_pair(0.0, "wait for the brakes")),
                         [](const ::testing::TestParamInfo<std::pair<double, const char*>>& i) {
                           return std::string(i.param.first > 0.0 ? "InTheStopOfAMovingArm" : "InTheWaitForTheBrakes");
                         });

// An arm driver that sent its first state and fell silent: there is no arm cycle to go by,
// and the end is bounded by the shortest silence bound.
TEST_F(RobotEndFixture, ASilenceAfterTheArmsFirstStateIsBoundedAlike) {
  fake.v.setConstant(1.0);  // moving on: the stop lasts its 704 arm states
  ASSERT_EQ(cycles(1), 0);  // the arm's first state
  fake.armStatesStopped = true;
  resetCyclicReports();
  db->setRunning(false);
  fake.ending = true;
  const auto t0 = std::chrono::steady_clock::now();
  for (int reads = -1; reads != fake.reads && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30);) {
    reads = fake.reads;
    ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
  }
  EXPECT_TRUE(log.contains(fmt::format("no new arm state for {:.1f} s in the end's stop", CRobot::k_armSilenceLimitS)))
      << log.text();
  EXPECT_TRUE(log.contains("Terminated control loop")) << log.text();
}

// Arm states that come more slowly than the end's shortest silence bound (a 1.5 s bus cycle)
// are no silence while they keep coming, also across a state lost on the way: the stop of a
// moving arm goes on over them. Once they stop, the end notices within a few of those bus
// cycles, and says so.
TEST_F(RobotEndFixture, ArmStatesSlowerThanOneSecondAreNoSilenceWhileTheyCome) {
  using Clock = std::chrono::steady_clock;
  const std::chrono::duration<double> busCycle(1.5 * CRobot::k_armSilenceLimitS);
  fake.v.setConstant(1.0);       // moving on: the stop lasts its 704 arm states
  fake.armStatesStopped = true;  // each read's servo cycle is set here
  Clock::time_point lastState;
  auto nextState = [&](int step = 1) {
    fake.servoCycle += static_cast<std::uint64_t>(step);
    lastState = Clock::now();
  };
  // Ticks the end's cycle every millisecond for the time given, or until the loop has ended.
  auto endFor = [&](std::chrono::duration<double> d) {
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
      const int writes = fake.writes;
      if (robot->periodicPrimitiveTask() != QZV_OK || fake.writes == writes) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  // Two states one bus cycle apart before the end.
  nextState();
  ASSERT_EQ(cycles(1), 0);
  std::this_thread::sleep_for(busCycle);
  nextState();
  ASSERT_EQ(cycles(1), 0);
  resetCyclicReports();
  db->setRunning(false);
  fake.ending = true;
  // The last state two bus cycles after the one before: one state lost on the way.
  for (const int step : {1, 2}) {
    ASSERT_TRUE(endFor(step * busCycle)) << "arm states still come: " << log.text();
    nextState(step);
  }
  EXPECT_EQ(fake.endArms, 0) << "the stop goes on while the arm moves: " << log.text();
  EXPECT_FALSE(log.contains("no new arm state")) << log.text();
  // The states stop: the end is not waited for beyond its bound of a few bus cycles (and
  // the room a loaded machine may need), and not cut short before them (less half a bus
  // cycle: the last two states may have been read late).
  const double silenceS = CRobot::k_armSilenceCycles * busCycle.count();
  constexpr double k_roomS = 5.0;
  EXPECT_FALSE(endFor(std::chrono::duration<double>(silenceS + k_roomS))) << log.text();
  const double quietS = std::chrono::duration<double>(Clock::now() - lastState).count();
  EXPECT_GT(quietS, (CRobot::k_armSilenceCycles - 0.5) * busCycle.count());
  EXPECT_TRUE(log.contains("s in the end's stop: the arm driver does not answer")) << log.text();
  EXPECT_TRUE(log.contains("Terminated control loop")) << log.text();
}

// A control cycle that comes late (the control thread held up for longer than the silence
// bound while the arm's states went on) is no silence of the arm: the end judges on the
// cycle's last read, and the arm's states came up to it.
TEST_F(RobotEndFixture, ALateCycleIsNoSilenceOfTheArm) {
  fake.v.setConstant(1.0);  // moving on: the stop lasts its 704 arm states
  ASSERT_EQ(cycles(JointRestWatch::k_readings), 0);
  resetCyclicReports();
  db->setRunning(false);
  fake.ending = true;
  ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
  std::this_thread::sleep_for(std::chrono::duration<double>(1.2 * CRobot::k_armSilenceLimitS));
  const int writes = fake.writes;
  ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
  EXPECT_EQ(fake.writes, writes + 1) << "the cycle runs on";
  EXPECT_EQ(fake.endArms, 0) << "the stop goes on while the arm moves";
  EXPECT_FALSE(log.contains("no new arm state")) << log.text();
}

namespace {
/// How the arm moves when the end is asked for (the same speed on every joint), and what the
/// end does about it.
struct EndCase {
  const char* name;
  double speed;      // rad/s at the end's first cycle
  int slowCycles;    // > 0: slowing linearly to rest over these cycles; 0: the speed stays
  bool faulted;      // a fault latched before the end
  bool hwError;      // the hardware in error (as a lost arm driver puts it)
  int joint = -1;    // >= 0: only this joint moves, the others are at rest
  int dipAt = -1;    // >= 0: from this read of the end, dipLength reads of 0 on every joint
  int dipLength = 0;
  int busMs = 1;     // the bus cycle: one arm state, and one cycle, every busMs of the wall clock
  // The end's reads before the planned end: -1 for the stop time (the arm never at rest).
  int expectedReads = -1;
  // The speed is no number: the cycle that reads it fails (the observer refuses it, and the
  // controller faults in the cycle after).
  bool readFails = false;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
}  // namespace

// The end asked for while the arm moves: the cycle runs on (the running motion stopped
// as at the operator's stop) and the arm's planned end is commanded only once every joint
// has stayed below the standstill speed for 20 arm states in a row, or once the stop time
// has passed, counted in arm states whatever the bus cycle; with a fault latched or the
// hardware in error the planned end is commanded at once, as when the arm is at rest.
class RobotEndCases : public RobotEndFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RobotEndCases, PlannedEndWaitsForTheArmAtRestWithinTheStopTime) {
  const EndCase& c = GetParam();
  // Before the end the arm has been at rest for longer than the standstill rule's count.
  ASSERT_EQ(cycles(2 * JointRestWatch::k_readings), 0);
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
  ASSERT_EQ(cycles(1), c.readFails ? 1 : 0);  // the speed measured before the end
  auto speedOfRead = [&](int k) {  // the speed the k-th read of the end measures (k from 0)
    if (c.dipAt >= 0 && k >= c.dipAt && k < c.dipAt + c.dipLength) return 0.0;
    if (c.slowCycles <= 0) return c.speed;
    return k >= c.slowCycles ? 0.0 : c.speed * (1.0 - static_cast<double>(k) / c.slowCycles);
  };
  resetCyclicReports();
  db->setRunning(false);
  fake.ending = false;  // the arm shows its stop as soon as its planned end is commanded
  const int reads0 = fake.reads;
  // The cycles paced as the arm states come: one every bus cycle.
  const auto period = std::chrono::milliseconds(c.busMs);
  auto next = std::chrono::steady_clock::now();
  const auto t0 = next;
  for (int k = 0; fake.endArms == 0 && k < 200000; ++k) {
    setSpeed(speedOfRead(k));
    ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
    next += period;
    std::this_thread::sleep_until(next);
    // Bounded on a loaded machine too: the stop time is far below this.
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(60)) break;
  }
  ASSERT_EQ(fake.endArms, 1) << "the planned end is commanded once";
  EXPECT_TRUE(log.contains("Terminated control loop")) << log.text();
  const int readsBefore = fake.readsAtEnd - reads0;  // the end's cycles before the planned end
  if (c.expectedReads >= 0) {
    EXPECT_EQ(readsBefore, c.expectedReads) << "the planned end right once the arm is at rest";
    if (c.expectedReads > 0 && !c.readFails) {
      EXPECT_LT(fake.speedAtEnd, k_decelRestJntVel);
    }
    // The arm was not taken for at rest: its running motion was stopped first.
    EXPECT_EQ(log.contains("the running motion is stopped"), c.expectedReads > 0) << log.text();
    EXPECT_FALSE(log.contains("is not at rest")) << log.text();
  } else {
    EXPECT_EQ(readsBefore, static_cast<int>(robot->endStopLimitCycles()))
        << "the planned end once the stop time has passed in the arm's states, not before, not after";
    EXPECT_TRUE(log.contains(fmt::format("the arm is not at rest {:.3f} s into the end", robot->endStopLimitS())))
        << log.text();
  }
}

// A reading that slows linearly from 1 rad/s over 300 reads is first below the rest speed
// (0.035 rad/s) at read 290 (1 - 290/300 = 0.0333); the 20th such reading in a row is read 309.
INSTANTIATE_TEST_SUITE_P(
    Ends, RobotEndCases,
    ::testing::Values(EndCase{"AtRest", 0.0, 0, false, false, -1, -1, 0, 1, 0},
                      EndCase{"SlowingToRestOver300Cycles", 1.0, 300, false, false, -1, -1, 0, 1, 310},
                      EndCase{"MovingOnAt1RadPerS", 1.0, 0, false, false},
                      EndCase{"FaultLatched", 1.0, 0, true, false, -1, -1, 0, 1, 0},
                      EndCase{"HardwareInError", 1.0, 0, false, true, -1, -1, 0, 1, 0},
                      // Every joint is measured by its speed either way.
                      EndCase{"LastJointMovingBackwards", -1.0, 0, false, false, 6},
                      EndCase{"ThirdJointSlowingBackwardsToRest", -1.0, 300, false, false, 2, -1, 0, 1, 310},
                      // Below the standstill speed is at rest; at it is not.
                      EndCase{"AtTheStandstillSpeed", 0.035, 0, false, false},
                      // A speed that is no number on an arm at rest until then is no evidence of
                      // rest: the running motion is stopped first, and the planned end waits for
                      // the cycle after, when the controller has faulted on the reading.
                      EndCase{"ASpeedThatIsNoNumber", NAN, 0, false, false, -1, -1, 0, 1, 1, true},
                      EndCase{"OneJointsSpeedIsNoNumber", NAN, 0, false, false, 3, -1, 0, 1, 1, true},
                      // One quiet reading, or 19 in a row, on a moving arm is no rest; 20 are.
                      EndCase{"OneQuietReadingOnAMovingArm", 1.0, 0, false, false, -1, 100, 1},
                      EndCase{"NineteenQuietReadingsOnAMovingArm", 1.0, 0, false, false, -1, 100, 19},
                      EndCase{"TwentyQuietReadings", 1.0, 0, false, false, -1, 100, 20, 1, 120},
                      // A 4 ms bus: the stop time and the rest count the arm's states all the same.
                      EndCase{"MovingOnAt1RadPerSOnA4msBus", 1.0, 0, false, false, -1, -1, 0, 4},
                      EndCase{"SlowingToRestOver300CyclesOnA4msBus", 1.0, 300, false, false, -1, -1, 0, 4, 310}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

namespace {
/// How the arm's states come in the end of a moving arm, and the reads before its planned end.
struct ArmStatesCase {
  const char* name;
  int readsPerState;  // the cycles that read each arm state
  int servoStep;      // the servo cycles from one state to the next (2: one lost between)
  int backAt;         // >= 0: the state of this read is 5 servo cycles before the last one
  int movingStates;   // < 0: the arm moves on; else these states at 1 rad/s, then at rest
  int expectedReads;  // < 0: the stop time's arm cycles in states of servoStep cycles
};
void PrintTo(const ArmStatesCase& c, std::ostream* os) { *os << c.name; }
}  // namespace

// The end's clock and its rest count follow the arm's states as their servo cycles show
// them, not the cycles that read them: a state lost on the way counts (the servo cycle
// moved on by 2), one from before the last (the servo cycle went back) counts as one, and
// a state read again (the servo cycle unchanged) is no new reading for the standstill rule.
class RobotEndArmStates : public RobotEndFixture, public ::testing::WithParamInterface<ArmStatesCase> {};

TEST_P(RobotEndArmStates, TheEndCountsTheArmsStatesByTheirServoCycles) {
  const ArmStatesCase& c = GetParam();
  ASSERT_EQ(cycles(2 * JointRestWatch::k_readings), 0);
  fake.v.setConstant(1.0);
  ASSERT_EQ(cycles(1), 0);
  resetCyclicReports();
  db->setRunning(false);
  fake.armStatesStopped = true;  // each read's servo cycle is set here
  const int reads0 = fake.reads;
  for (int k = 0; fake.endArms == 0 && k < 20000; ++k) {
    if (k % c.readsPerState == 0) {
      fake.servoCycle = k == c.backAt ? fake.servoCycle - 5 : fake.servoCycle + c.servoStep;
      const bool moving = c.movingStates < 0 || k / c.readsPerState < c.movingStates;
      fake.v.setConstant(moving ? 1.0 : 0.0);
    }
    ASSERT_EQ(robot->periodicPrimitiveTask(), QZV_OK);
  }
  ASSERT_EQ(fake.endArms, 1);
  const int stopCycles = static_cast<int>(robot->endStopLimitCycles());
  EXPECT_EQ(fake.readsAtEnd - reads0,
            c.expectedReads >= 0 ? c.expectedReads : (stopCycles + c.servoStep - 1) / c.servoStep);
  EXPECT_EQ(log.contains("is not at rest"), c.expectedReads < 0) << log.text();
}

// Each state read four times, the arm at rest from the 11th state: the 20th still state
// is the 30th, first read by the end's 117th read.
INSTANTIATE_TEST_SUITE_P(Ends, RobotEndArmStates,
                         ::testing::Values(ArmStatesCase{"AStateLostBetweenEachTwo", 1, 2, -1, -1, -1},
                                           ArmStatesCase{"AStateFromBeforeTheLast", 1, 1, 10, -1, -1},
                                           ArmStatesCase{"EachStateReadFourTimes", 4, 1, -1, 10, 117}),
                         [](const ::testing::TestParamInfo<ArmStatesCase>& i) { return std::string(i.param.name); });

// The stop time of the end is the one the safety board is given: the SDO entry
// cat1_cat2_deceleration_time of the board's (scrambled) parameter file, capped; where the
// board's file has none (or is not there), the safety functions file's entry of that name;
// without a usable one the 704 cycles of the safety board's category-1 stop.
TEST(RobotEndStopTime, StopTimeOfTheEndIsTheSafetyBoards) {
  PosixThread::setRealtimeEnabled(false);
  const std::string boardEntry = "<sdo Name=\"cat1_cat2_deceleration_time\" Value=\"0.7\" SubIndex=\"1\" Type=\"REAL\" Access=\"RW\"/>";
  const std::string functionsEntry = "<non_sdo Name=\"cat1_cat2_deceleration_time\" Value=\"0.7\" />";
  auto board = [](const char* value) {
    return value == nullptr ? std::string()
                            : fmt::format("<sdo Name=\"cat1_cat2_deceleration_time\" Value=\"{}\" SubIndex=\"1\" "
                                          "Type=\"REAL\" Access=\"RW\"/>",
                                          value);
  };
  auto functions = [](const char* value) {
    return value == nullptr ? std::string()
                            : fmt::format("<non_sdo Name=\"cat1_cat2_deceleration_time\" Value=\"{}\" />", value);
  };
  struct Case {
    const char* name;
    const char* boardValue;      // the board file's entry (null: none)
    const char* functionsValue;  // the safety functions file's entry (null: none)
    double expected;
    bool differs;                // the two disagree: said so
    bool boardMissing = false;   // the board's file named but not there
    bool capped = false;         // longer than the end's longest stop: said so
  } cases[] = {
      {"sample", "0.7", "0.7", 0.7, false},
      {"the board's over the safety functions'", "0.4", "0.7", 0.4, true},
      {"the safety functions' where the board has none", nullptr, "0.3", 0.3, false},
      {"too long", "30", "0.7", CRobot::k_maxEndStopS, true, false, true},
      // The longest stop is 2 s: taken as it is; half a second more is capped to it.
      {"the longest", "2", "2", 2.0, false},
      {"half a second beyond the longest", "2.5", "2.5", 2.0, false, false, true},
      {"not positive", "-1", "0.7", 0.704, false},
      {"not a number", "nan", "0.7", 0.704, false},
      {"a number and more", "0.5s", "0.7", 0.704, false},
      {"zero", "0", "0.7", 0.704, false},
      {"infinite", "inf", "0.7", 0.704, false},
      {"a cycle apart", "0.701", "0.7", 0.701, true},
      {"the board's file missing", "0.4", "0.3", 0.3, false, true},
      {"absent", nullptr, nullptr, 0.704, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleTree tree("helmsman_end_stop");
    {
      const std::string file = tree.root() + "ARM0001/safety_board.bin";
      const std::string key = zarnik::encryption::getKey();
      std::string text = zarnik::encryption::decrypt(readFile(file), key);
      const std::size_t at = text.find(boardEntry);
      ASSERT_NE(at, std::string::npos) << "the sample's board file holds 0.7 s";
      text.replace(at, boardEntry.size(), board(c.boardValue));
      writeFile(file, zarnik::encryption::encode(text, key));
      if (c.boardMissing) {
        ASSERT_EQ(std::remove(file.c_str()), 0);
      }
    }
    {
      const std::string file = tree.root() + "ARM0001/safety.xml";
      std::string text = readFile(file);
      const std::size_t at = text.find(functionsEntry);
      ASSERT_NE(at, std::string::npos) << "the sample's safety functions file agrees with its board";
      text.replace(at, functionsEntry.size(), functions(c.functionsValue));
      writeFile(file, text);
    }
    CQzvDatabase* db = CQzvDatabase::getInstance();
    ASSERT_EQ(loadDatabase(*db, tree.specs(), "zarnikConfig.xml"), QZV_OK);
    QzvEventQueue events;
    ScriptedRobot fake;
    {
      LogCapture log;
      CRobot robot;
      robot.setRobotInterface(&fake);
      ASSERT_EQ(robot.init(db, &events), QZV_OK);
      EXPECT_NEAR(robot.endStopLimitS(), c.expected, 1e-6);  // the file's single precision
      EXPECT_NEAR(robot.endLimitS(), c.expected + CRobot::k_armEndLimitS, 1e-6);
      EXPECT_EQ(robot.endStopLimitCycles(), static_cast<std::uint64_t>(std::llround(c.expected * 1000.0)));
      EXPECT_EQ(log.contains("is not the safety board's"), c.differs) << log.text();
      EXPECT_EQ(log.contains("longer than the end's longest stop"), c.capped) << log.text();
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
