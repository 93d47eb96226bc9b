// Plans under external control through the IO interface on the simulated arm:
// the sample cell with its simulated motion bar and the IO external interface
// in external mode; the test drives the robot's input words as a PLC would and
// reads the output words. Start (held start edge, enable, valid program, plan
// index), stop, and clear fault; a start held through a fault never starts
// motion after the fault is cleared.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "CPrimitivePlan.h"
#include "HelmsmanTestTree.h"
#include "QzvCycleGuard.h"
#include "QzvDeviceRegistrations.h"
#include "QzvExternalInterfaceRegistrations.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// Words of the interface file written below.
enum In : std::size_t { kStart = 8, kStop = 9, kMotorOn = 10, kEnable = 11, kClearFault = 12, kValid = 13, kIdx0 = 14 };
enum Out : std::size_t { kEStop = 8, kFault = 9, kExtActive = 10, kRequest = 11, kRunning = 12, kMotor = 13 };

const char* k_interfaceFile = R"(<?xml version="1.0" ?>
<qzv>
    <interface_type>IO</interface_type>
    <external_par_config><par_name>externalMode</par_name><par_desc>port</par_desc><par_type>BOOL</par_type><par_value>1</par_value></external_par_config>
    <external_par_config><par_name>emergencyStopPort</par_name><par_desc>port</par_desc><par_type>INT</par_type><par_value>8</par_value></external_par_config>
    <external_par_config><par_name>faultStatePort</par_name><par_desc>port</par_desc><par_type>INT</par_type><par_value>9</par_value></external_par_config>
    <external_par_config><par_name>externalActivePort</par_name><par_desc>port</par_desc><par_type>INT</par_type><par_value>10</par_value></external_par_config>
    <external_par_config><par_name>programRequestPort</par_name><par_desc>port</par_desc><par_type>INT</par_type><par_value>11</par_value></external_par_config>
    <external_par_config><par_name>programRunningPort</par_name><par_desc>port</par_desc><par_type>INT</par_type><par_value>12</par_value></external_par_config>
    <external_par_config><par_name>stateMotorOnPort</par_name><par_desc>port</par_desc><par_type>INT</par_type><par_value>13</par_value></external_par_config>
    <external_par_config><par_name>startProgramPort</par_name><par_desc>port</par_desc><par_type>INT</par_type><par_value>8</par_value></external_par_config>
    <external_par_config><par_name>stopProgramPort</par_name><par_desc>port</par_desc><par_type>INT</par_type><par_value>9</par_value></external_par_config>
    <external_par_config><par_name>cmdMotorOnPort</par_name><par_desc>port</par_desc><par_type>INT</par_type><par_value>10</par_value></external_par_config>
    <external_par_config><par_name>enableMovePort</par_name><par_desc>port</par_desc><par_type>INT</par_type><par_value>11</par_value></external_par_config>
    <external_par_config><par_name>clearFaultPort</par_name><par_desc>port</par_desc><par_type>INT</par_type><par_value>12</par_value></external_par_config>
    <external_par_config><par_name>programValidPort</par_name><par_desc>port</par_desc><par_type>INT</par_type><par_value>13</par_value></external_par_config>
    <external_par_config><par_name>planIndexPort</par_name><par_desc>port</par_desc><par_type>ARRAY_INT</par_type><par_value>14 15</par_value></external_par_config>
</qzv>
)";

const char* k_planIndexFile = R"(<?xml version="1.0" ?>
<qzv>
    <plan><index>1</index><plan_name>demoSquare</plan_name></plan>
</qzv>
)";

class ExternalControlFixture : public ::testing::Test {
protected:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    // The moves of the plan prepare their trajectories in task-pool jobs.
    if (Singleton<TaskPool>::instance()->state() != TaskPool::State::Started) {
      ASSERT_EQ(Singleton<TaskPool>::instance()->start(2, 1, 20), QZV_OK);
    }
    registerDeviceTypes();
    registerExternalInterfaceTypes();
    tree = std::make_unique<SampleTree>("helmsman_extctrl");
    // The simulated cell with the simulated motion bar and the IO interface switched on.
    std::string cell = readFile(tree->specs() + "simulatedCell.xml");
    cell = std::regex_replace(cell, std::regex("<type>None</type>"), "<type>MotionBarDummy</type>", std::regex_constants::format_first_only);
    cell = std::regex_replace(cell, std::regex("(<external_interface>\\s*<enable>)0(</enable>)"), "$011$2");
    writeFile(tree->specs() + "simulatedCell.xml", cell);
    writeFile(tree->specs() + "systemConfig/externalInterface.xml", k_interfaceFile);
    writeFile(tree->specs() + "plans/externalPlanIndex.xml", k_planIndexFile);
    db = CQzvDatabase::getInstance();
    ASSERT_EQ(loadDatabase(*db, tree->specs(), "simulatedCell.xml"), QZV_OK);
    ASSERT_TRUE(db->m_robotData.external_interface.enabled);
    robot = std::make_unique<CRobot>();
    ASSERT_EQ(robot->init(db, &events), QZV_OK);
    ri = robot->getRobotInterface();
    ASSERT_NE(ri, nullptr);
    db->setRunning(true);
  }
  void TearDown() override {
    (void)Singleton<TaskPool>::instance()->stop();  // its jobs end before the primitives they use go
    robot.reset();
    CQzvDatabase::destroyInstance();
    tree.reset();
  }
  SystemState state() const { return db->m_curSystemState; }
  // Runs cycles until cond holds (true) or n cycles passed (false).
  bool cyclesUntil(const std::function<bool()>& cond, int n) {
    for (int i = 0; i < n; ++i) {
      cycle();
      if (cond()) return true;
    }
    return false;
  }
  void cycles(int n) {
    for (int i = 0; i < n; ++i) cycle();
  }
  // One control cycle; the next comes once the jobs it queued (a move's path) have ended,
  // so the cycles a step takes do not depend on how late the pool runs them.
  void cycle() {
    (void)robot->periodicPrimitiveTaskCore();  // a soft fault is part of some steps
    const TaskPool& pool = *Singleton<TaskPool>::instance();
    EXPECT_TRUE(waitUntil([&] { return pool.queuedJobs() == 0 && pool.runningJobs() == 0; }))
        << "a job of the pool did not end within 20 s";
  }
  bool inState(SystemState s) { return state() == s; }
  Eigen::VectorXd q() const { return db->m_ioData.sensor.joint_positions; }

  std::unique_ptr<SampleTree> tree;
  CQzvDatabase* db = nullptr;
  QzvEventQueue events;
  std::unique_ptr<CRobot> robot;
  RobotInterface* ri = nullptr;
};

}  // namespace

TEST_F(ExternalControlFixture, PlanStartsStopsAndAClearedFaultNeverStartsMotion) {
  // The simulated arm runs from its first cycles on; the stopped external
  // state is reached the way a cell recovers: through a fault that the PLC
  // clears (in FAULT the arm is stopped).
  cycles(5);
  EXPECT_EQ(state(), SystemState::INIT);
  ri->m_digitalIn[kEnable] = ri->m_digitalIn[kValid] = ri->m_digitalIn[kIdx0] = 1;
  ri->m_digitalIn[kStart] = 1;  // held through the fault
  robot->raiseFault();
  ASSERT_TRUE(cyclesUntil([&] { return inState(SystemState::FAULT); }, 10));
  cycles(3);
  EXPECT_EQ(ri->m_digitalOut[kFault], 1);
  EXPECT_EQ(ri->m_digitalOut[kExtActive], 0);
  ri->m_digitalIn[kClearFault] = 1;
  ASSERT_TRUE(cyclesUntil([&] { return inState(SystemState::STOPPED_EXTERNAL_AUTO); }, 500))
      << "state " << static_cast<int>(state());
  ri->m_digitalIn[kClearFault] = 0;
  cycles(2);
  EXPECT_EQ(ri->m_digitalOut[kFault], 0);
  EXPECT_EQ(ri->m_digitalOut[kExtActive], 1);
  EXPECT_EQ(ri->m_digitalOut[kRequest], 1);
  EXPECT_EQ(ri->m_digitalOut[kRunning], 0);
  const Eigen::VectorXd qCleared = q();
  EXPECT_FALSE(cyclesUntil([&] { return !inState(SystemState::STOPPED_EXTERNAL_AUTO); }, 1000))
      << "a start held through the fault starts nothing";
  EXPECT_EQ(robot->getPtSystem()->assignedPlan(), nullptr);
  EXPECT_LT((q() - qCleared).norm(), 1e-3) << "the arm holds";

  // A new start edge with plan index 1 runs its plan.
  ri->m_digitalIn[kStart] = 0;
  cycles(5);
  ri->m_digitalIn[kStart] = 1;
  ASSERT_TRUE(cyclesUntil([&] { return inState(SystemState::WORKING_EXTERNAL_AUTO); }, 200));
  const Eigen::VectorXd q0 = q();
  EXPECT_TRUE(cyclesUntil([&] { return (q() - q0).norm() > 0.05; }, 20000)) << "the plan moves the arm";
  ASSERT_NE(robot->getPtSystem()->assignedPlan(), nullptr);
  EXPECT_EQ(robot->getPtSystem()->assignedPlan()->getPlanName(), "demoSquare");
  EXPECT_EQ(state(), SystemState::WORKING_EXTERNAL_AUTO);
  EXPECT_EQ(ri->m_digitalOut[kRunning], 1);
  EXPECT_EQ(ri->m_digitalOut[kRequest], 0);

  // Stop.
  ri->m_digitalIn[kStop] = 1;
  ASSERT_TRUE(cyclesUntil([&] { return inState(SystemState::STOPPED_EXTERNAL_AUTO); }, 100));
  ri->m_digitalIn[kStop] = 0;
  cycles(2);
  EXPECT_EQ(ri->m_digitalOut[kRunning], 0);
  EXPECT_EQ(ri->m_digitalOut[kRequest], 1);
  EXPECT_FALSE(cyclesUntil([&] { return !inState(SystemState::STOPPED_EXTERNAL_AUTO); }, 300))
      << "the start still held after the stop starts nothing";
  // The out record's flag byte lives one cycle; the robot interface's own flag stays its own.
  db->m_ioData.external_out.statusFlag = true;
  cycles(1);
  EXPECT_FALSE(db->m_ioData.external_out.statusFlag);
  EXPECT_TRUE(db->m_ioData.external_out.robotIfFlag) << "the simulated safety board is normal";
}

// The edges of the cycle under the guard: an assignment from the console (the
// plan prepared on the console's thread, the plans lent for it) and a start by
// plan index, which the cycle decides from the input words: the plan runs as
// prepared when it was loaded, and no cycle allocates, locks, waits, sleeps or
// touches a file or socket, node entries included.
TEST_F(ExternalControlFixture, ConsoleAssignmentAndPlanIndexStartRunOnCleanCycles) {
  if (!CycleGuard::supported()) GTEST_SKIP() << "only allocations are counted in this build";
  cycles(5);
  ri->m_digitalIn[kEnable] = ri->m_digitalIn[kValid] = ri->m_digitalIn[kIdx0] = 1;
  robot->raiseFault();
  ASSERT_TRUE(cyclesUntil([&] { return inState(SystemState::FAULT); }, 10));
  ri->m_digitalIn[kClearFault] = 1;
  ASSERT_TRUE(cyclesUntil([&] { return inState(SystemState::STOPPED_EXTERNAL_AUTO); }, 500));
  ri->m_digitalIn[kClearFault] = 0;
  cycles(50);
  CPtSystem& pts = *robot->getPtSystem();
  CycleCounts counts;
  auto guarded = [&](bool count) {
    CycleGuard guard;
    const QzvSt st = robot->periodicPrimitiveTaskCore();
    if (count) counts += guard.counts();
    return st;
  };

  // `m` and the plan's index at the console (the motion bar starts an assigned plan).
  const std::vector<std::string> plans = pts.planNames();
  const auto at = std::find(plans.begin(), plans.end(), "demoSquare");
  ASSERT_NE(at, plans.end());
  for (int round = 0; round < 2; ++round) {
    std::istringstream in("m\n" + std::to_string(at - plans.begin()) + "\n");
    std::ostringstream out;
    std::atomic<bool> done{false};
    std::thread console([&] {
      EXPECT_EQ(robot->consoleLoop(in, out), QZV_OK);
      done = true;
    });
    for (int i = 0; i < 40000 && !done.load(); ++i) {
      (void)guarded(round == 1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    console.join();
    EXPECT_NE(out.str().find("assigned the plan [demoSquare]"), std::string::npos) << out.str();
  }
  ASSERT_NE(pts.assignedPlan(), nullptr);
  EXPECT_EQ(pts.assignedPlan()->getPlanName(), "demoSquare");
  EXPECT_TRUE(counts.clean()) << "console assignment: " << counts.describe();

  // A start edge with plan index 1, twice: the first run sizes what the cycles keep.
  for (int run = 0; run < 2; ++run) {
    counts = {};
    ri->m_digitalIn[kStart] = 0;
    cycles(5);
    ri->m_digitalIn[kStart] = 1;
    bool started = false;
    for (int i = 0; i < 120000; ++i) {
      ASSERT_EQ(guarded(run == 1), QZV_OK) << i;
      const auto* plan = dynamic_cast<const CPrimitivePlan*>(pts.m_curPt);
      started = started || plan != nullptr;
      if (started && (plan == nullptr || plan->getCurNode() == nullptr || plan->m_terminated)) break;
    }
    ASSERT_TRUE(started);
    ri->m_digitalIn[kStop] = 1;
    ASSERT_TRUE(cyclesUntil([&] { return inState(SystemState::STOPPED_EXTERNAL_AUTO); }, 100));
    ri->m_digitalIn[kStop] = 0;
    ASSERT_TRUE(cyclesUntil([&] { return pts.status().atHold; }, 5000));
  }
  EXPECT_TRUE(counts.clean()) << "start by plan index: " << counts.describe();
}
