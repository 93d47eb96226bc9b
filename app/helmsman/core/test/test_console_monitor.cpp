// The service console's commands and the monitor's events.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <vector>

#include "HelmsmanTestTree.h"
#include "RobotEvents.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

namespace {

/// Runs the console on the given input until the input ends.
void runConsole(CRobot& robot, const std::string& input) {
  std::istringstream in(input);
  ASSERT_EQ(robot.consoleLoop(in), QZV_OK);
}

}  // namespace

TEST_F(RobotFixture, ConsoleMapQueryToggles) {
  clearLog();
  runConsole(*robot, "q\nq\n");
  EXPECT_EQ(logCount("Enable map query!"), 1);
  EXPECT_EQ(logCount("Disable map query!"), 1);
  EXPECT_FALSE(db->isMapQueryEnabled());
  runConsole(*robot, " q\np\n");  // surrounding spaces match no command
  EXPECT_FALSE(db->isMapQueryEnabled());
  EXPECT_TRUE(db->isPaused());
}

TEST_F(RobotFixture, ConsoleRefusesBadPrimitiveIndices) {
  const std::size_t n = db->m_ptSystem->ptList().size();
  ASSERT_GT(n, 0u);
  clearLog();
  const auto t0 = std::chrono::steady_clock::now();
  runConsole(*robot, "m\nabc\n");
  EXPECT_TRUE(logContains("Invalid primitive index"));
  // Only the line "bc" left by the refusal pauses; the refusal itself does not.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
  clearLog();
  runConsole(*robot, "m\n" + std::to_string(n) + "\n");
  EXPECT_TRUE(logContains("Invalid primitive index " + std::to_string(n)));
  clearLog();
  runConsole(*robot, "m\n-1\n");
  EXPECT_TRUE(logContains("Invalid primitive index -1"));
}

TEST_F(RobotFixture, ConsoleQueuesTheSelectedPrimitiveWithoutMotionBar) {
  db->m_robotData.motion_bar.type = 0;
  const auto& list = db->m_ptSystem->ptList();
  std::size_t hold = list.size();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i]->getPtName() == "Hold") hold = i;
  }
  ASSERT_LT(hold, list.size());
  const std::size_t before = db->m_ptSystem->ptSeq().size();
  runConsole(*robot, "m\n" + std::to_string(hold) + "\n");
  EXPECT_EQ(db->m_ptSystem->ptSeq().size(), before + 1);
  EXPECT_EQ(db->m_ptSystem->ptSeq().back()->getPtName(), "Hold");
}

// MoveJ chosen at the console has no target: one line says why, nothing is
// queued and the robot does not fault.
TEST_F(RobotFixture, ConsoleRefusesAPrimitiveWithoutItsInputInOneLine) {
  for (const int bar : {0, 1}) {
    db->m_robotData.motion_bar.type = bar;
    const auto& list = db->m_ptSystem->ptList();
    std::size_t moveJ = list.size();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i]->getPtName() == "MoveJ") moveJ = i;
    }
    ASSERT_LT(moveJ, list.size());
    const std::size_t before = db->m_ptSystem->ptSeq().size();
    const auto* assigned = db->m_ptSystem->assignedPlan();
    clearLog();
    runConsole(*robot, "m\n" + std::to_string(moveJ) + "\n");
    EXPECT_EQ(logCount("cannot run [MoveJ] from the console: its input [target] has no value"), 1) << bar;
    EXPECT_EQ(logCount("cannot assign plan"), 0);
    EXPECT_EQ(db->m_ptSystem->ptSeq().size(), before) << "nothing queued";
    EXPECT_EQ(db->m_ptSystem->assignedPlan(), assigned);
  }
}

TEST_F(RobotFixture, ConsoleEndsWhenTheRunningFlagDrops) {
  db->setRunning(false);
  runConsole(*robot, "q\n");
  EXPECT_FALSE(db->isMapQueryEnabled());
}

TEST_F(RobotFixture, MonitorPostsBrakeAndCat0Events) {
  std::mutex m;
  std::vector<std::string> seen;
  for (const char* id : {k_eventIdLogBrakeState, k_eventIdLogTorqueSensor}) {
    ASSERT_EQ(events.addListener(id,
                                 [&m, &seen, id](const std::shared_ptr<QzvEvent>& e) {
                                   std::lock_guard<std::mutex> lock(m);
                                   seen.push_back(std::string(id) + ":" + e->name());
                                   return QZV_OK;
                                 }),
              QZV_OK);
  }
  ASSERT_EQ(events.start(false), QZV_OK);
  auto count = [&] {
    std::lock_guard<std::mutex> lock(m);
    return seen.size();
  };
  fake.brake = 1;
  ASSERT_EQ(cycles(1), 0);
  ASSERT_EQ(robot->periodicMonitor(), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return count() == 2; }));
  fake.brake = 0;
  fake.safety = 40;
  ASSERT_EQ(cycles(1), 0);
  ASSERT_EQ(robot->periodicMonitor(), QZV_OK);
  ASSERT_EQ(robot->periodicMonitor(), QZV_OK);  // staying in CAT_0_STOP posts nothing more
  ASSERT_TRUE(waitUntil([&] { return count() == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(events.stop(), QZV_OK);
  const std::vector<std::string> expected = {"LOG_BRAKE_STATE:brake released", "LOG_TORQUE_SENSOR:bootup",
                                             "LOG_BRAKE_STATE:brake engaged", "LOG_BRAKE_STATE:cat0"};
  EXPECT_EQ(seen, expected);
}
