// The control cycle over the loaded sample: the operating state through the
// cycle, the hardware command, the pause, the system parameters, the
// global-variable save and the hand-over of the cycle's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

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

// The end asked for: the cycle runs on, commanding the arm's planned end, while the arm
// driver still takes joint commands, and ends once it does not; an arm that never shows
// its stop is not waited for beyond half a second from the first cycle of the end.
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
  static constexpr const char* k_notShown = "does not show its planned end 0.5 s after it was commanded";
};

TEST_F(RobotEndFixture, TheCycleEndsOnceTheArmShowsItsStop) {
  endWith([&] { fake.ending = false; });
  EXPECT_FALSE(log.contains(k_notShown)) << log.text();
}

TEST_F(RobotEndFixture, AnArmThatNeverShowsItsStopIsNotWaitedForBeyondHalfASecond) {
  endWith([] { std::this_thread::sleep_for(std::chrono::milliseconds(600)); });
  EXPECT_TRUE(log.contains(k_notShown)) << log.text();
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
