// The service console's commands and the monitor's events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <sstream>
#include <vector>

#include "HelmsmanTestTree.h"
#include "RobotEvents.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

namespace {

/// Runs the console on the given input until the input ends; its answers.
std::string runConsole(CRobot& robot, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  // EXPECT and not ASSERT, since a gtest ASSERT returns without a value and does not compile in a
  // function that returns one. The loop runs on the caller's thread and ends with the input.
  EXPECT_EQ(robot.consoleLoop(in, out), QZV_OK);
  return out.str();
}

/// The control cycle on a thread of its own while the console waits for its answers.
struct CycleThread {
  explicit CycleThread(CRobot& r) : robot(r) {
    // Started in the constructor's body, after all members are initialised, so the thread finds
    // robot and stop ready.
    worker = std::thread([this] {
      while (!stop.load()) {
        (void)robot.periodicPrimitiveTaskCore();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  }
  ~CycleThread() {
    // The flag has to be set before the join, which would otherwise wait for ever. Joining here
    // also covers an ASSERT that leaves the scope early: destroying a std::thread that is still
    // joinable terminates the process.
    stop.store(true);
    worker.join();
  }
  // Not owned: the robot must outlive this object.
  CRobot& robot;
  std::atomic<bool> stop{false};
  std::thread worker;
};

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

/// The index the listing gives the name ("[k] name" on a line of its own), or -1.
int indexIn(const std::string& listing, const std::string& name) {
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    // For "[3] demoSquare" open is 0 and close is 2: the name starts at 4 and the number is the
    // one character at 1. Text ahead of the bracket, such as the prompt, does no harm.
    const std::size_t open = line.find('[');
    const std::size_t close = line.find("] ");
    if (open == std::string::npos || close == std::string::npos) continue;
    // The name must fill the rest of the line, so a longer name that merely starts the same is
    // passed over. The number is converted only on a match; the first match wins.
    if (line.substr(close + 2) == name) return std::stoi(line.substr(open + 1, close - open - 1));
  }
  return -1;
}

}  // namespace

TEST_F(RobotFixture, ConsoleMapQueryToggles) {
  clearLog();
  const std::string out = runConsole(*robot, "q\nq\n");
  EXPECT_EQ(logCount("Enable map query!"), 1);
  EXPECT_EQ(logCount("Disable map query!"), 1);
  EXPECT_NE(out.find("map queries enabled"), std::string::npos) << out;
  EXPECT_NE(out.find("map queries disabled"), std::string::npos) << out;
  EXPECT_FALSE(db->isMapQueryEnabled());
  // The p after the refused line shows that the loop goes on to the next command.
  const std::string other = runConsole(*robot, " q\np\n");  // surrounding spaces match no command
  EXPECT_NE(other.find("unknown command [ q]"), std::string::npos) << other;
  EXPECT_FALSE(db->isMapQueryEnabled());
  EXPECT_TRUE(db->isPaused());
}

TEST_F(RobotFixture, ConsoleAnswersEveryCommandAndKeepsItsPrompt) {
  struct Case {
    const char* line;
    const char* answer;
  } cases[] = {
      {"c", "confirmed the operation mode"},
      {"e", "confirmed the emergency-stop release"},
      {"p", "control cycle paused"},
      {"p", "control cycle resumed"},
      {"g", "no gripper to open or close"},
      {"l", "in seconds"},
      {"", "nothing done"},
      {"xyz", "unknown command [xyz]"},
      {"n", "] demoSquare"},
  };
  // Each line gets a console run of its own on the same robot, so state carries over and the order
  // of the table counts: the first p pauses the cycle, the second resumes it.
  for (const Case& c : cases) {
    const std::string out = runConsole(*robot, std::string(c.line) + "\n");
    EXPECT_NE(out.find(c.answer), std::string::npos) << "[" << c.line << "] answered: " << out;
    // One prompt before the command, one before the end of input; never a log line.
    EXPECT_EQ(countOf(out, "qzv>> "), 2u) << out;
  }
  // An unknown command gets the list of commands.
  const std::string help = runConsole(*robot, "?\n");
  // The spaces around each letter keep it from matching inside a word of the help text.
  for (const char* cmd : {"  m  ", "  n  ", "  l  ", "  c  ", "  e  ", "  r  ", "  t  ", "  p  ", "  q  ", "  g  "}) {
    EXPECT_NE(help.find(cmd), std::string::npos) << cmd;
  }
}

TEST_F(RobotFixture, ConsolePlanListsNumberThePlansAlike) {
  const std::string n = runConsole(*robot, "n\n");
  // m prints its list and then reads an index; abc is no number, so this gets the listing without
  // starting anything.
  const std::string m = runConsole(*robot, "m\nabc\n");
  const int byN = indexIn(n, "demoSquare");
  ASSERT_GE(byN, 0) << n;
  EXPECT_EQ(indexIn(m, "demoSquare"), byN) << m;
  EXPECT_GE(indexIn(m, "Hold"), 0) << m;
}

TEST_F(RobotFixture, ConsoleRefusesBadPrimitiveIndices) {
  // m numbers primitives and plans together from 0, so n is the first index past the end; -1 tries
  // the other side.
  const std::size_t n = db->m_ptSystem->ptList().size() + db->m_ptSystem->planList().size();
  ASSERT_GT(n, 0u);
  clearLog();
  const auto t0 = std::chrono::steady_clock::now();
  std::string out = runConsole(*robot, "m\nabc\n");
  EXPECT_TRUE(logContains("Invalid primitive index"));
  EXPECT_NE(out.find("nothing started: the index is not a number"), std::string::npos) << out;
  // Only the line "bc" left by the refusal pauses; the refusal itself does not.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
  for (const long bad : {static_cast<long>(n), -1L}) {
    clearLog();
    out = runConsole(*robot, "m\n" + std::to_string(bad) + "\n");
    EXPECT_TRUE(logContains("Invalid primitive index " + std::to_string(bad)));
    EXPECT_NE(out.find("nothing started: no index " + std::to_string(bad)), std::string::npos) << out;
  }
  EXPECT_TRUE(db->m_ptSystem->ptSeq().empty());
}

TEST_F(RobotFixture, ConsoleQueuesTheSelectedPrimitiveWithoutMotionBar) {
  db->m_robotData.motion_bar.type = 0;
  const std::string listing = runConsole(*robot, "n\n");
  // These cycles run on the test's own thread, before CycleThread exists, so two threads never run
  // the cycle at once. The loop ends as soon as the robot holds, after 300 cycles at the latest.
  for (int i = 0; i < 300 && !db->m_ptSystem->status().atHold; ++i) (void)cycles(1);
  ASSERT_TRUE(db->m_ptSystem->status().atHold);
  const std::string m = runConsole(*robot, "m\nabc\n");
  const int tick = indexIn(m, "Hold");
  ASSERT_GE(tick, 0);
  std::string out;
  {
    // runConsole blocks this thread until the start is answered, and a cycle has to give that
    // answer. The braces join the thread before the test goes on.
    CycleThread control(*robot);
    out = runConsole(*robot, "m\n" + std::to_string(tick) + "\n");
  }
  EXPECT_NE(out.find("queued [Hold] to run"), std::string::npos) << out;
  (void)listing;
}

TEST_F(RobotFixture, ConsoleStartInFaultIsRefusedWithTheReason) {
  db->m_robotData.motion_bar.type = 0;
  for (int i = 0; i < 300 && !db->m_ptSystem->status().atHold; ++i) (void)cycles(1);
  const std::string m = runConsole(*robot, "m\nabc\n");
  const int plan = indexIn(m, "demoSquare");
  ASSERT_GE(plan, 0);
  // Set by hand after the last cycle: no cycle runs from here on that could change the state
  // before the console looks at it. The refusal therefore comes without a cycle's help.
  std::atomic_ref<SystemState>(db->m_curSystemState).store(SystemState::FAULT);
  const std::string out = runConsole(*robot, "m\n" + std::to_string(plan) + "\n");
  EXPECT_NE(out.find("the robot is in FAULT"), std::string::npos) << out;
  EXPECT_TRUE(db->m_ptSystem->ptSeq().empty());
}

// MoveJ chosen at the console has no target: one line says why, nothing is
// queued and the robot does not fault.
TEST_F(RobotFixture, ConsoleRefusesAPrimitiveWithoutItsInputInOneLine) {
  for (const int bar : {0, 1}) {
    db->m_robotData.motion_bar.type = bar;
    // Both values are taken before the cycle thread starts and compared after it has joined, so
    // the test does not read them while a cycle runs.
    const std::size_t before = db->m_ptSystem->ptSeq().size();
    const auto* assigned = db->m_ptSystem->assignedPlan();
    {
      CycleThread cycle(*robot);
      const int moveJ = indexIn(runConsole(*robot, "m\nabc\n"), "MoveJ");
      ASSERT_GE(moveJ, 0);
      // Drops the first pass's refusal as well; without this the second pass would count two.
      clearLog();
      const std::string out = runConsole(*robot, "m\n" + std::to_string(moveJ) + "\n");
      EXPECT_NE(out.find("its input [target] has no value"), std::string::npos) << out;
    }
    EXPECT_EQ(logCount("cannot run [MoveJ] from the console: its input [target] has no value"), 1) << bar;
    EXPECT_EQ(logCount("cannot assign plan"), 0);
    EXPECT_EQ(db->m_ptSystem->ptSeq().size(), before) << "nothing queued";
    EXPECT_EQ(db->m_ptSystem->assignedPlan(), assigned);
  }
}

TEST_F(RobotFixture, ConsoleEndsWhenTheRunningFlagDrops) {
  // Dropped before the loop starts, so the q already waiting in the input must not be carried out.
  db->setRunning(false);
  (void)runConsole(*robot, "q\n");
  EXPECT_FALSE(db->isMapQueryEnabled());
}

TEST_F(RobotFixture, MonitorPostsBrakeAndCat0Events) {
  std::mutex m;
  std::vector<std::string> seen;
  for (const char* id : {k_eventIdLogBrakeState, k_eventIdLogTorqueSensor}) {
    // The id is captured by value because the loop variable changes; the lock is there because the
    // listeners add to seen while the test's thread polls its size.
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
  // The scripted robot hands out its fields only in stepReadState, so a cycle has to run before
  // the monitor can see a new brake or safety value.
  ASSERT_EQ(cycles(1), 0);
  ASSERT_EQ(robot->periodicMonitor(), QZV_OK);
  // Waiting for the first two events before changing the state keeps them ahead of the next two in
  // seen.
  ASSERT_TRUE(waitUntil([&] { return count() == 2; }));
  fake.brake = 0;
  fake.safety = 40;
  ASSERT_EQ(cycles(1), 0);
  ASSERT_EQ(robot->periodicMonitor(), QZV_OK);
  ASSERT_EQ(robot->periodicMonitor(), QZV_OK);  // staying in CAT_0_STOP posts nothing more
  ASSERT_TRUE(waitUntil([&] { return count() == 4; }));
  // The wait above returns at the fourth event; this pause gives a surplus fifth one time to
  // arrive and fail the comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Stopped before seen is read without the lock.
  ASSERT_EQ(events.stop(), QZV_OK);
  const std::vector<std::string> expected = {"LOG_BRAKE_STATE:brake released", "LOG_TORQUE_SENSOR:bootup",
                                             "LOG_BRAKE_STATE:brake engaged", "LOG_BRAKE_STATE:cat0"};
  EXPECT_EQ(seen, expected);
}
