// The control cycle on the simulated robot allocates nothing in steady state:
// holding, and every cycle of the sample's demo plan after a node's entry
// (joint moves and the linear moves of the square).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "CPrimitivePlan.h"
#include "HelmsmanTestTree.h"
#include <algorithm>
#include <atomic>
#include <thread>
#include "QzvAllocCounter.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

using namespace qzv;
using namespace qzv::test;

TEST(CycleAllocation, SteadyStateCycleOnTheSimulatedRobotAllocatesNothing) {
  PosixThread::setRealtimeEnabled(false);
  SampleTree tree("helmsman_alloc");
  CQzvDatabase* db = CQzvDatabase::getInstance();
  ASSERT_EQ(loadDatabase(*db, tree.specs(), "simulatedCell.xml"), QZV_OK);
  QzvEventQueue events;
  RobotInterface* ri = nullptr;  // lives for the process in the program; here it goes with the robot
  {
    CRobot robot;
    ASSERT_EQ(robot.init(db, &events), QZV_OK);  // the simulated robot from the factory
    ri = robot.getRobotInterface();
    db->setRunning(true);
    // Warm-up: the simulated arm powered and running, the hold primitive entered.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(robot.periodicPrimitiveTaskCore(), QZV_OK);
    ASSERT_EQ(db->m_ioData.sensor.hw_status, QzvRobotHWStatus::Running);
    ASSERT_NE(db->m_ptSystem->m_curPt, nullptr);
    ASSERT_EQ(db->m_ptSystem->m_curPt->getPtName(), "Hold");
    std::size_t allocations = 0;
    {
      AllocCounter counter;
      for (int i = 0; i < 500; ++i) {
        if (robot.periodicPrimitiveTaskCore() != QZV_OK) break;
      }
      allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(robot.cycleIndex(), 700u);
    EXPECT_EQ(db->m_ioData.sensor.hw_status, QzvRobotHWStatus::Running);
  }
  delete ri;
  CQzvDatabase::destroyInstance();
}


namespace {

/// Starts a plan from the controller's console, as the operator does on a cell without a motion bar:
/// the console (its own thread) posts the start, the cycles run here take it, until the plan runs.
void consoleRun(CRobot& robot, const std::string& plan) {
  const std::vector<std::string> plans = robot.getPtSystem()->planNames();  // `m` numbers the plans first
  const auto at = std::find(plans.begin(), plans.end(), plan);
  ASSERT_NE(at, plans.end()) << plan;
  std::istringstream in("m\n" + std::to_string(at - plans.begin()) + "\n");
  std::atomic<bool> done{false};
  QzvSt consoleSt = QZV_FAULT;
  std::thread console([&] {
    consoleSt = robot.consoleLoop(in);
    done = true;
  });
  for (int i = 0; i < 20000 && !done; ++i) {
    (void)robot.periodicPrimitiveTaskCore();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  console.join();
  ASSERT_EQ(consoleSt, QZV_OK);
  SystemPlanData info;
  for (int i = 0; i < 100 && info.curPtName != plan; ++i) {
    ASSERT_EQ(robot.periodicPrimitiveTaskCore(), QZV_OK);
    ASSERT_EQ(robot.getPtSystem()->getSystemPlanInfo(info), QZV_OK);
  }
  ASSERT_EQ(info.curPtName, plan);
}

}  // namespace

namespace {

// Runs the demo plan to its end and checks that every cycle after a node's entry
// allocates nothing. With `operatorTraffic`, a second thread reads the primitive
// system's published status as fast as it can meanwhile (what the operator
// service's queries read); the counter counts the cycle's own thread only.
void runDemoPlanCounting(bool operatorTraffic) {
  PosixThread::setRealtimeEnabled(false);
  TaskPool* pool = Singleton<TaskPool>::instance();  // the moves plan their trajectories there
  if (pool->state() != TaskPool::State::Started) { ASSERT_EQ(pool->start(2, 1, 20), QZV_OK); }
  SampleTree tree("helmsman_alloc_demo");
  CQzvDatabase* db = CQzvDatabase::getInstance();
  ASSERT_EQ(loadDatabase(*db, tree.specs(), "simulatedCell.xml"), QZV_OK);
  QzvEventQueue events;
  RobotInterface* ri = nullptr;
  {
    CRobot robot;
    ASSERT_EQ(robot.init(db, &events), QZV_OK);
    ri = robot.getRobotInterface();
    db->setRunning(true);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(robot.periodicPrimitiveTaskCore(), QZV_OK);
    consoleRun(robot, "demoSquare");
    std::atomic<bool> stopReader{false};
    std::atomic<std::uint64_t> reads{0};
    std::thread reader;
    struct JoinReader {  // also when an assertion leaves early
      std::atomic<bool>& stop;
      std::thread& t;
      ~JoinReader() {
        stop = true;
        if (t.joinable()) t.join();
      }
    } joinReader{stopReader, reader};
    if (operatorTraffic) {
      reader = std::thread([&] {
        CPtSystem* pts = robot.getPtSystem();
        while (!stopReader.load()) {
          const PtSystemStatus st = pts->status();
          std::size_t len = 0;
          pts->readStatus([&](const PtSystemStatus& s) { len = s.plan.curNodePath.size(); });
          if (st.valid || len > 0) reads.fetch_add(1);
          std::this_thread::yield();
        }
      });
    }

    // Per node of the plan: its steady cycles (all but the one that entered it)
    // and what they allocated.
    struct NodeCount {
      int cycles = 0;
      std::size_t allocations = 0;
    };
    std::map<std::string, NodeCount> nodes;
    std::string node;
    bool reachedEnd = false;
    for (int i = 0; i < 120000 && !reachedEnd; ++i) {
      std::size_t n = 0;
      QzvSt st = QZV_OK;
      {
        AllocCounter counter;
        st = robot.periodicPrimitiveTaskCore();
        n = counter.count();
      }
      ASSERT_EQ(st, QZV_OK) << "cycle " << i << " in " << node;
      SystemPlanData info;
      ASSERT_EQ(robot.getPtSystem()->getSystemPlanInfo(info), QZV_OK);
      if (info.curPtName != "demoSquare") {
        reachedEnd = i > 0;
        break;
      }
      if (info.curNodePath != node) {  // this cycle entered the node
        node = info.curNodePath;
        continue;
      }
      nodes[node].cycles += 1;
      nodes[node].allocations += n;
    }
    stopReader = true;
    if (reader.joinable()) reader.join();
    if (operatorTraffic) { EXPECT_GT(reads.load(), 1000u); }  // the reader really ran alongside
    EXPECT_TRUE(reachedEnd);
    const char* const moves[] = {"ready", "jointA", "jointB", "readyAgain", "squareA",
                                 "squareB", "squareC", "squareD", "squareClose", "home"};
    for (const char* name : moves) {
      const auto it = nodes.find(std::string("rootNode::") + name);
      ASSERT_NE(it, nodes.end()) << name;
      EXPECT_GT(it->second.cycles, 100) << name;  // a real move, not a skipped node
      EXPECT_EQ(it->second.allocations, 0u) << name;
    }
  }
  delete ri;
  CQzvDatabase::destroyInstance();
}

}  // namespace

TEST(CycleAllocation, DemoPlanMovesWithoutAllocatingAfterEachNodeEntry) { runDemoPlanCounting(false); }

// The same plan while another thread reads the published status all the time:
// the cycle neither allocates nor stalls its plan for the reader.
TEST(CycleAllocation, DemoPlanMovesWithoutAllocatingUnderOperatorReads) { runDemoPlanCounting(true); }

// While the arm link fails every cycle the controller keeps cycling in the
// fault state; those cycles, reports included, allocate nothing either.
TEST_F(RobotFixture, CyclesWithAFailingArmLinkAllocateNothing) {
  fake.failRead = true;
  ASSERT_EQ(cycles(20), 0);  // warm-up: into the fault state
  ASSERT_EQ(db->m_curSystemState, SystemState::FAULT);
  std::size_t allocations = 0;
  int bad = 0;
  {
    AllocCounter counter;
    bad = cycles(200);
    allocations = counter.count();
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(db->m_curSystemState, SystemState::FAULT);
  EXPECT_EQ(fake.reads, 220);
}
