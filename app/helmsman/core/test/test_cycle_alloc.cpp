// The control cycle on the simulated robot allocates nothing in steady state:
// holding, and every cycle of the sample's demo plan after a node's entry
// (joint moves and the linear moves of the square).
#include <gtest/gtest.h>

#include <cstdio>

#include <map>
#include <sstream>
#include <string>

#include "CPrimitivePlan.h"
#include "HelmsmanTestTree.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "QzvTempDir.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "RirIveZev.h"
#include "RuntimeTestEnv.h"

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

/// The leaf node the plan runs now, as the control thread sees it (the test is
/// that thread): what operators read is published by the cycle and may lag a
/// cycle or more behind while a reader holds it.
const CPrimitiveBase* activeNode(CPtSystem& pts, const char* plan) {
  auto* root = dynamic_cast<CPrimitivePlan*>(pts.m_curPt);
  if (root == nullptr || root->getPlanName() != plan) return nullptr;
  return root->getActivePt();
}

/// A second thread reading the primitive system's published status as fast as
/// it can (what the operator service's queries read), from construction to
/// destruction (also when an assertion leaves early).
class StatusReader {
public:
  explicit StatusReader(CPtSystem* pts) {
    m_thread = std::thread([this, pts] {
      std::uint64_t spins = 0;
      while (!m_stop.load()) {
        const PtSystemStatus st = pts->status();
        std::size_t len = 0;
        pts->readStatus([&](const PtSystemStatus& s) { len = s.plan.curNodePath.size(); });
        if (st.valid || len > 0) m_reads.fetch_add(1);
        // Yielding at every read would hand the processor to whatever else runs on
        // a loaded machine for a whole time slice per read; now and then is enough.
        if (++spins % 256 == 0) std::this_thread::yield();
      }
    });
  }
  ~StatusReader() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  std::uint64_t reads() const { return m_reads.load(); }
  /// Every 256th call, waits (bounded) until the reader has read once more, so
  /// that it keeps running alongside the cycles however the machine schedules
  /// the two threads. On a loaded machine each wait can last a scheduler period
  /// (tens of ms): waiting at every cycle made a run of the plan's ~20000 cycles
  /// take minutes.
  void awaitNextRead() const {
    if (m_calls++ % 256 != 0) return;
    const std::uint64_t before = m_reads.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (m_reads.load() == before && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }

private:
  std::atomic<bool> m_stop{false};
  std::atomic<std::uint64_t> m_reads{0};
  mutable std::uint64_t m_calls = 0;  // the cycle's thread only
  std::thread m_thread;
};

// After a cycle: waits until the jobs it queued (a move's path) have ended, so the cycles
// a run takes do not depend on how late the pool runs them (a failure after 20 s).
void poolJobsEnded() {
  const TaskPool& pool = *Singleton<TaskPool>::instance();
  EXPECT_TRUE(test::waitUntil([&] { return pool.queuedJobs() == 0 && pool.runningJobs() == 0; }))
      << "a job of the pool did not end within 20 s";
}

// One control cycle, the reader (if any) kept alongside; n gets what the
// cycle's own thread allocated in it; the jobs it queued end before the next.
QzvSt countedCycle(CRobot& robot, const StatusReader* reader, std::size_t* n) {
  if (reader) reader->awaitNextRead();
  AllocCounter counter;
  const QzvSt st = robot.periodicPrimitiveTaskCore();
  *n = counter.count();
  poolJobsEnded();
  return st;
}

// The sample cell's simulated robot, warmed up and holding, handed to `run`;
// the moves plan their trajectories in the task pool and the plan log goes to
// a work folder of its own (`name` + "_logs"), which the robot leaves first.
template <class Run>
void onSampleCell(const std::string& name, Run&& run) {
  PosixThread::setRealtimeEnabled(false);
  TaskPool* pool = Singleton<TaskPool>::instance();
  if (pool->state() != TaskPool::State::Started) { ASSERT_EQ(pool->start(2, 1, 20), QZV_OK); }
  TempWorkDir work(name + "_logs");
  SampleTree tree(name);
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
    run(robot);
  }
  delete ri;
  CQzvDatabase::destroyInstance();
}

// Runs the demo plan to its end and checks that every cycle after a node's entry
// allocates nothing. With `operatorTraffic`, a StatusReader runs meanwhile;
// the counter counts the cycle's own thread only.
void runDemoPlanCounting(bool operatorTraffic) {
  onSampleCell("helmsman_alloc_demo", [&](CRobot& robot) {
    consoleRun(robot, "demoSquare");
    CPtSystem& pts = *robot.getPtSystem();
    std::unique_ptr<StatusReader> reader;
    if (operatorTraffic) reader = std::make_unique<StatusReader>(&pts);

    // Per node of the plan: its steady cycles (all but the one that entered it)
    // and what they allocated.
    struct NodeCount {
      int cycles = 0;
      std::size_t allocations = 0;
    };
    std::map<std::string, NodeCount> nodes;
    const CPrimitiveBase* node = activeNode(pts, "demoSquare");
    ASSERT_NE(node, nullptr);
    bool reachedEnd = false;
    for (int i = 0; i < 120000 && !reachedEnd; ++i) {
      std::size_t n = 0;
      const QzvSt st = countedCycle(robot, reader.get(), &n);
      ASSERT_EQ(st, QZV_OK) << "cycle " << i << " in " << (node != nullptr ? node->m_nodeName : "?");
      const CPrimitiveBase* now = activeNode(pts, "demoSquare");
      if (now == nullptr) {
        reachedEnd = true;
        break;
      }
      if (now != node) {  // this cycle entered the node
        node = now;
        continue;
      }
      NodeCount& c = nodes[std::string("rootNode::") + node->m_nodeName];
      c.cycles += 1;
      c.allocations += n;
    }
    if (reader) {
      EXPECT_GT(reader->reads(), 1000u);  // the reader really ran alongside
      reader.reset();
    }
    EXPECT_TRUE(reachedEnd);
    const char* const moves[] = {"ready", "jointA", "jointB", "readyAgain", "squareA",
                                 "squareB", "squareC", "squareD", "squareClose", "home"};
    for (const char* name : moves) {
      const auto it = nodes.find(std::string("rootNode::") + name);
      ASSERT_NE(it, nodes.end()) << name;
      EXPECT_GT(it->second.cycles, 100) << name;  // a real move, not a skipped node
      EXPECT_EQ(it->second.allocations, 0u) << name;
    }
  });
}

// Runs the demo plan once (the warm-up: first entries may size what they keep),
// then a second time from the start request to Hold again, counting every cycle
// of it: the plan's entry, every node entry and transition, every move, the
// plan's end and the return to Hold allocate nothing on the cycle's thread.
void runDemoPlanTwiceCounting(bool operatorTraffic) {
  onSampleCell("helmsman_alloc_demo_twice", [&](CRobot& robot) {
    CPtSystem& pts = *robot.getPtSystem();
    std::unique_ptr<StatusReader> reader;
    if (operatorTraffic) reader = std::make_unique<StatusReader>(&pts);
    // One run: the nodes it entered, in order, and what its cycles allocated.
    struct Run {
      std::vector<std::string> nodes;
      std::size_t allocations = 0;
      std::size_t entryAllocations = 0;  // in the cycles that entered a node or left the plan
      bool backAtHold = false;
    };
    auto runOnce = [&](Run& run) {
      ASSERT_EQ(pts.post(PtRequest::StartPrimitive, "demoSquare"), QZV_OK);  // taken by the next cycle
      const CPrimitiveBase* node = nullptr;
      bool started = false;
      for (int i = 0; i < 120000; ++i) {
        std::size_t n = 0;
        const QzvSt st = countedCycle(robot, reader.get(), &n);
        ASSERT_EQ(st, QZV_OK) << "cycle " << i;
        run.allocations += n;
        const CPrimitiveBase* now = activeNode(pts, "demoSquare");
        if (now != nullptr) started = true;
        if (now != node) {
          run.entryAllocations += n;
          if (now != nullptr) run.nodes.push_back(now->m_nodeName);
          node = now;
        }
        if (started && now == nullptr) break;
      }
      // The plan has ended; the cycles after it hold.
      for (int i = 0; i < 100; ++i) {
        AllocCounter counter;
        ASSERT_EQ(robot.periodicPrimitiveTaskCore(), QZV_OK);
        run.allocations += counter.count();
      }
      run.backAtHold = pts.m_curPt != nullptr && pts.m_curPt->getPtName() == k_holdPt;
    };
    Run warmUp, second;
    runOnce(warmUp);
    ASSERT_TRUE(warmUp.backAtHold);
    runOnce(second);
    if (reader) {
      EXPECT_GT(reader->reads(), 1000u);
      reader.reset();
    }
    EXPECT_TRUE(second.backAtHold);
    const std::vector<std::string> expected = {"ready",   "jointA",  "jointB",  "readyAgain",  "squareA", "squareB",
                                               "squareC", "squareD", "squareClose", "home", "end"};
    EXPECT_EQ(warmUp.nodes, expected);
    EXPECT_EQ(second.nodes, expected);
    EXPECT_EQ(second.entryAllocations, 0u);
    EXPECT_EQ(second.allocations, 0u);
  });
}

}  // namespace

TEST(CycleAllocation, DemoPlanMovesWithoutAllocatingAfterEachNodeEntry) { runDemoPlanCounting(false); }

// The same plan while another thread reads the published status all the time:
// the cycle neither allocates nor stalls its plan for the reader.
TEST(CycleAllocation, DemoPlanMovesWithoutAllocatingUnderOperatorReads) { runDemoPlanCounting(true); }

// After the plan is loaded and has run once, a whole run allocates nothing on
// the cycle: entries, transitions and the plan's end included.
TEST(CycleAllocation, DemoPlanSecondRunAllocatesNothingAtAll) { runDemoPlanTwiceCounting(false); }

TEST(CycleAllocation, DemoPlanSecondRunAllocatesNothingUnderOperatorReads) { runDemoPlanTwiceCounting(true); }

namespace {

/// An operator client at 100 Hz from construction to destruction: the published
/// status and the plan names, as the operator service's queries read them.
class OperatorQueries {
public:
  explicit OperatorQueries(CPtSystem* pts) {
    m_thread = std::thread([this, pts] {
      while (!m_stop.load()) {
        if (pts->status().valid) m_reads.fetch_add(1);
        (void)pts->planNames();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~OperatorQueries() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  std::uint64_t reads() const { return m_reads.load(); }

private:
  std::atomic<bool> m_stop{false};
  std::atomic<std::uint64_t> m_reads{0};
  std::thread m_thread;
};

}  // namespace

// The demo plan's whole second run (started by a request from another thread),
// with an operator client querying at 100 Hz and the Ethernet interface's records
// written every cycle: every cycle, node entries and the plan's end included,
// allocates nothing, takes no blocking lock, never waits or sleeps and touches
// no file or socket.
TEST(CycleGuard, DemoPlanRunsOnCleanCyclesUnderQueriesWithTheEthernetInterface) {
  if (!CycleGuard::supported()) GTEST_SKIP() << "only allocations are counted in this build";
  onSampleCell("helmsman_guard_demo", [&](CRobot& robot) {
    CQzvDatabase& db = *CQzvDatabase::getInstance();
    db.m_robotData.external_interface.enabled = true;
    db.m_robotData.external_interface.interfaceType = static_cast<std::int32_t>(ExternalInterfaceType::Ethernet);
    db.m_ioData.external_in.stateChannelActive = true;
    CPtSystem& pts = *robot.getPtSystem();
    OperatorQueries client(&pts);
    CycleCounts entries, all;
    std::size_t entered = 0;
    auto runOnce = [&](bool counted) {
      std::atomic<bool> posted{false};
      std::thread poster([&] {  // another thread's start, answered by the cycle
        const PtReply r = pts.request(PtRequest::StartPrimitive, "demoSquare", 5.0);
        EXPECT_EQ(r.st, QZV_OK) << r.message;
        posted = true;
      });
      const CPrimitiveBase* node = nullptr;
      bool started = false;
      for (int i = 0; i < 120000; ++i) {
        CycleCounts c;
        QzvSt st = QZV_OK;
        {
          CycleGuard guard;
          st = robot.periodicPrimitiveTaskCore();
          c = guard.counts();
        }
        if (!posted.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
        poolJobsEnded();
        ASSERT_EQ(st, QZV_OK) << "cycle " << i;
        const CPrimitiveBase* now = activeNode(pts, "demoSquare");
        started = started || now != nullptr;
        if (counted) {
          all += c;
          if (now != node) {
            entries += c;
            ++entered;
          }
        }
        node = now;
        if (started && now == nullptr) break;
      }
      poster.join();
      ASSERT_TRUE(started);
    };
    ASSERT_NO_FATAL_FAILURE(runOnce(false));  // the first run sizes what the cycles keep
    ASSERT_NO_FATAL_FAILURE(runOnce(true));
    EXPECT_GE(entered, 11u);
    EXPECT_TRUE(entries.clean()) << "node entries: " << entries.describe();
    EXPECT_TRUE(all.clean()) << "all cycles: " << all.describe();
    EXPECT_GT(client.reads(), 10u);
    ASSERT_FALSE(db.m_ioData.external_out.ptStates.empty());
  });
}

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

// Leaving a working state posts the save of the global variables from the
// cycle. Those cycles allocate nothing, take no blocking lock, never wait or
// sleep and touch no file; the event loop still writes each run's changed
// variable to the file.
TEST_F(RobotFixture, LeavingAWorkingStatePostsTheSaveOfTheGlobalVariablesOnCleanCycles) {
  if (!CycleGuard::supported()) GTEST_SKIP() << "only allocations are counted in this build";
  const std::string file = tree->specs() + "globalVars.var";
  ASSERT_EQ(events.start(false), QZV_OK);
  ASSERT_EQ(db->m_ptSystem->setAssignedPlan(db->m_ptParamsSet.m_planParams.at(0).m_planName), QZV_OK);
  ASSERT_EQ(cycles(2), 0);
  CycleCounts leaving;
  auto run = [&](std::int32_t parts, bool guarded) {
    ASSERT_EQ(db->m_curSystemState, SystemState::STOPPED_AUTO);
    fake.confirm = true;
    ASSERT_EQ(cycles(1), 0);
    ASSERT_EQ(db->m_curSystemState, SystemState::WORKING_AUTO_EXECUTE);
    fake.confirm = false;
    ASSERT_EQ(cycles(3), 0);
    ASSERT_EQ(db->m_globalVarParams.setData("partCounter", &parts), QZV_OK);  // as the run's primitives do
    fake.confirm = true;
    int bad = 0;
    {
      CycleGuard guard;
      bad += cycles(1);  // leaves the working state and posts the save
      fake.confirm = false;
      bad += cycles(3);
      if (guarded) leaving += guard.counts();
    }
    ASSERT_EQ(bad, 0);
    ASSERT_EQ(db->m_curSystemState, SystemState::STOPPED_AUTO);
    EXPECT_TRUE(waitUntil([&] { return readFile(file).find(std::to_string(parts)) != std::string::npos; }))
        << "the save of partCounter = " << parts;
  };
  ASSERT_NO_FATAL_FAILURE(run(4711, false));  // the first run sizes what the cycles keep
  ASSERT_NO_FATAL_FAILURE(run(4712, true));
  ASSERT_NO_FATAL_FAILURE(run(4713, true));
  EXPECT_TRUE(leaving.clean()) << leaving.describe();
  ASSERT_EQ(events.stop(), QZV_OK);
}

namespace {

/// The sample cell's simulated robot, which notes the arm's speed when the program
/// commands its planned end.
class EndNotingSim : public RirIveZev {
public:
  bool endArm() override {
    if (ends++ == 0) speedAtEnd = m_sim.sensor.joint_velocities.cwiseAbs().maxCoeff();
    return RirIveZev::endArm();
  }
  int ends = 0;
  double speedAtEnd = -1.0;  // rad/s, the simulated arm's own state
};

}  // namespace

namespace {
/// Where the demo is ended, and at what bus cycle.
struct MovingEnd {
  const char* name;
  const char* node;  // the demo's node that runs at speed when the end is asked for
  int busMs;         // one arm state, and one cycle, every busMs of the wall clock
};
void PrintTo(const MovingEnd& c, std::ostream* os) { *os << c.name; }
}  // namespace

// The program's end (its running flag cleared, as SIGINT/SIGTERM/SIGHUP do) while the
// demo plan moves the simulated arm, in a joint move and in the square's linear moves, at
// bus cycles of 1 and 4 ms: the cycle goes on, the plan is stopped through the stop
// primitive, and the planned end is commanded only with every joint at rest by the
// standstill rule, within the stop time counted in arm states; an operator's start
// meanwhile is refused. The end's cycles allocate nothing, take no blocking lock, never
// wait and touch no file.
class CycleGuardEnd : public ::testing::TestWithParam<MovingEnd> {};

TEST_P(CycleGuardEnd, EndDuringAMovingPlanStopsTheArmBeforeItsPlannedEndOnCleanCycles) {
  const MovingEnd& c = GetParam();
  PosixThread::setRealtimeEnabled(false);
  TaskPool* pool = Singleton<TaskPool>::instance();
  if (pool->state() != TaskPool::State::Started) { ASSERT_EQ(pool->start(2, 1, 20), QZV_OK); }
  TempWorkDir work("helmsman_end_logs");
  SampleTree tree("helmsman_end");
  CQzvDatabase* db = CQzvDatabase::getInstance();
  ASSERT_EQ(loadDatabase(*db, tree.specs(), "simulatedCell.xml"), QZV_OK);
  QzvEventQueue events;
  {
    EndNotingSim sim;
    ASSERT_EQ(sim.init(db->m_robotData), QZV_OK);
    CRobot robot;
    robot.setRobotInterface(&sim);
    ASSERT_EQ(robot.init(db, &events), QZV_OK);
    db->setRunning(true);
    // The periodic task's first run pre-allocates the memory of the program's cycles.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(robot.periodicPrimitiveTask(), QZV_OK);
    CPtSystem& pts = *robot.getPtSystem();
    // One whole run first: what the plan's cycles keep is sized by then.
    auto runUntil = [&](const std::function<bool()>& done) {
      for (int i = 0; i < 120000 && !done(); ++i) {
        ASSERT_EQ(robot.periodicPrimitiveTaskCore(), QZV_OK);
        poolJobsEnded();
      }
      ASSERT_TRUE(done());
    };
    ASSERT_EQ(pts.post(PtRequest::StartPrimitive, "demoSquare"), QZV_OK);
    ASSERT_NO_FATAL_FAILURE(runUntil([&] { return activeNode(pts, "demoSquare") != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(runUntil([&] { return activeNode(pts, "demoSquare") == nullptr; }));
    // The second run, ended in the move at speed: past the middle of the move (its fastest).
    ASSERT_EQ(pts.post(PtRequest::StartPrimitive, "demoSquare"), QZV_OK);
    const double moving = 0.15;  // rad/s, past the middle of the joint move and the linear one
    double fastest = 0.0;
    bool slowing = false;
    ASSERT_NO_FATAL_FAILURE(runUntil([&] {
      const CPrimitiveBase* node = activeNode(pts, "demoSquare");
      if (node == nullptr || node->m_nodeName != c.node) return false;
      const double v = db->m_ioData.sensor.joint_velocities.cwiseAbs().maxCoeff();
      slowing = slowing || (fastest > moving && v < 0.98 * fastest);
      fastest = std::max(fastest, v);
      return v > moving && (slowing || v > 0.9 * fastest) && node->getTime() > 0.3;
    }));
    const double speedBefore = db->m_ioData.sensor.joint_velocities.cwiseAbs().maxCoeff();

    db->setRunning(false);
    CycleCounts ending;
    std::size_t allocations = 0;
    bool stopPrimitiveRan = false;
    int endCycles = 0;
    std::uint64_t startTicket = 0;
    const auto period = std::chrono::milliseconds(c.busMs);
    auto next = std::chrono::steady_clock::now();
    const auto t0 = next;
    while (sim.ends == 0 && endCycles < 20000) {
      QzvSt st = QZV_OK;
      {
        AllocCounter counter;
        CycleGuard guard;
        st = robot.periodicPrimitiveTask();
        // The cycle that commands the planned end ends the loop (the simulated arm has no
        // brakes to wait for): the scheduler's stop after it is the loop's end, as ever.
        if (sim.ends == 0) {
          ending += guard.counts();
          allocations += counter.count();
        }
      }
      ASSERT_EQ(st, QZV_OK);
      stopPrimitiveRan = stopPrimitiveRan || (pts.m_curPt != nullptr && pts.m_curPt->getPtName() == k_stopPt);
      // An operator's start during the stop (taken by the next cycle) must not cut it short.
      if (endCycles == 0) {
        ASSERT_EQ(pts.post(PtRequest::StartPrimitive, "demoSquare", &startTicket), QZV_OK);
      }
      ++endCycles;
      // The next arm state comes one bus cycle later (the wait is the test's, off the cycle).
      next += period;
      std::this_thread::sleep_until(next);
    }
    const PtReply start = pts.waitFor(startTicket, 1.0);
    EXPECT_NE(start.st, QZV_OK) << start.message;
    EXPECT_NE(start.message.find("the program ends"), std::string::npos) << start.message;
    const double endS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(sim.ends, 1);
    std::printf("[ measure  ] end in %s at a %d ms bus: %.4f rad/s before, %.4f rad/s at the planned end, %d cycles "
                "(%.2f s)\n",
                c.node, c.busMs, speedBefore, sim.speedAtEnd, endCycles, endS);
    EXPECT_GT(speedBefore, moving);
    EXPECT_LT(sim.speedAtEnd, k_decelRestJntVel) << "the arm's speed when its planned end is commanded";
    EXPECT_TRUE(stopPrimitiveRan) << "the plan is stopped through the stop primitive";
    EXPECT_GT(endCycles, JointRestWatch::k_readings) << "the cycle goes on while the arm slows down";
    // At rest within the stop time, counted in arm states whatever the bus cycle.
    EXPECT_LT(endCycles, static_cast<int>(robot.endStopLimitCycles()))
        << "at rest within the stop time (" << endS << " s)";
    EXPECT_EQ(allocations, 0u);
    if (CycleGuard::supported()) {
      EXPECT_TRUE(ending.clean()) << ending.describe();
    }
    EXPECT_NE(db->m_ioData.actuator.hw_cmd, QzvRobotHWCmd::Run) << "the loop has ended";
  }
  CQzvDatabase::destroyInstance();
}

INSTANTIATE_TEST_SUITE_P(Ends, CycleGuardEnd,
                         ::testing::Values(MovingEnd{"JointMoveOnA1msBus", "jointA", 1},
                                           MovingEnd{"LinearMoveOnA1msBus", "squareB", 1},
                                           MovingEnd{"JointMoveOnA4msBus", "jointA", 4},
                                           MovingEnd{"LinearMoveOnA4msBus", "squareB", 4}),
                         [](const ::testing::TestParamInfo<MovingEnd>& i) { return std::string(i.param.name); });
