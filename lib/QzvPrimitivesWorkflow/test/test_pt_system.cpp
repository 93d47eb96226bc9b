// The primitive system on the simulated arm: the first cycle, the choice of
// the next primitive by operating state and hardware status, loading and the
// operator-side operations, the hand-over of primitive commands from the
// task pool, external control, and a cycle that never waits for the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>
#include <memory>
#include <cmath>
#include <thread>

#include "CPrimitiveMacro.h"
#include "CPrimitiveRegistration.h"
#include "WfTestSystem.h"

namespace qzv::wftest {
/// Blocks its preloadTraj (called under the primitive system's lock on assignment) until released.
class BlockerPt : public TickPt {
public:
  static inline std::atomic<bool> s_block{false};
  static inline std::atomic<bool> s_inside{false};
  QzvSt preloadTraj() override {
    s_inside = true;
    while (s_block.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    s_inside = false;
    return QZV_OK;
  }
};
class TestMacro : public CPrimitiveMacro {};

/// Refuses part of its entry's work with the same report line whichever
/// primitive it is, as two moves without a free job slot do.
class RefusingPt : public TickPt {
public:
  QzvSt enter(const QzvStateSet& s, QzvCmdSet* c) override {
    (void)_QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no free job slot", m_ptName);  // reported, not failed
    return TickPt::enter(s, c);
  }
};
}  // namespace qzv::wftest

QZV_REGISTER_PRIMITIVE("Blocker", ::qzv::wftest::BlockerPt, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("TestMacro", ::qzv::wftest::TestMacro, PT_CLASS_MACRO);
QZV_REGISTER_PRIMITIVE("RefuseFirst", ::qzv::wftest::RefusingPt, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("RefuseSecond", ::qzv::wftest::RefusingPt, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("KvxJointTorqueRT", ::qzv::wftest::TickPt, PT_CLASS_PRIMITIVE);

namespace qzv::wftest {
namespace {

constexpr double k_deg = 0.017453292519943295;

PlanBuilder twoStep(const std::string& name, int cyclesA = 3) {
  PlanBuilder b(name);
  b.node("a", "Tick").node("end", "End").start("a").then("a", "end");
  b.input("a", "cycles", ParamType::INT, std::to_string(cyclesA));
  return b;
}

/// Keeps every worker of the task pool busy until release() or the end of the scope, so a
/// job the cycle queues waits behind them. The workers share the flags with the holder and
/// are always released, also when an assertion ends the test early, so no worker is left
/// spinning when the pool stops at exit.
class PoolWorkersBlocked {
public:
  PoolWorkersBlocked() = default;
  PoolWorkersBlocked(const PoolWorkersBlocked&) = delete;
  PoolWorkersBlocked& operator=(const PoolWorkersBlocked&) = delete;
  ~PoolWorkersBlocked() { release(); }
  /// Queues one blocking job a worker and waits until every worker runs one.
  void blockAll() {
    TaskPool* pool = Singleton<TaskPool>::instance();
    for (std::size_t i = 0; i < pool->workerCount(); ++i) {
      ASSERT_EQ(pool->enqueue(
                    [flags = m_flags] {
                      ++flags->busy;
                      while (!flags->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      return QZV_OK;
                    },
                    PosixThread::Attr{"blocker", 1, -1}),
                QZV_OK);
    }
    ASSERT_TRUE(test::waitUntil([&] { return m_flags->busy.load() == static_cast<int>(pool->workerCount()); }));
  }
  void release() { m_flags->release = true; }

private:
  struct Flags {
    std::atomic<bool> release{false};
    std::atomic<int> busy{0};
  };
  std::shared_ptr<Flags> m_flags = std::make_shared<Flags>();
};

struct PtSystemTest : ::testing::Test {
  WfSim sim;
  void SetUp() override {
    sim.sysState = SystemState::STOPPED_AUTO;
    test::clearLog();
  }
  void startWith(std::initializer_list<PlanBuilder> plans) {
    for (const PlanBuilder& p : plans) sim.addPlan(p);
    ASSERT_EQ(sim.start(), QZV_OK);
  }
  /// Runs the plan in WORKING_AUTO_EXECUTE until its node "a" is active.
  void runPlanUntilA(const std::string& plan) {
    ASSERT_EQ(sim.tick(), QZV_OK);
    ASSERT_EQ(sim.sys->setAssignedPlan(plan), QZV_OK);
    sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
    ASSERT_EQ(sim.tick(), QZV_OK);
    ASSERT_EQ(sim.activePath(), "rootNode::a");
  }
};

TEST_F(PtSystemTest, FirstCycleEntersHoldFromTheMeasuredState) {
  startWith({});
  ASSERT_EQ(sim.sys->m_curPt, nullptr);
  ASSERT_EQ(sim.sys->run(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.current(), k_holdPt);
  EXPECT_TRUE(test::logContains("[PT_TRANSITION] - from NULL to Hold"));
  EXPECT_TRUE(sim.ctl.m_sensorData.joint_positions.isApprox(sim.io.sensor.joint_positions));
  EXPECT_FALSE(sim.obvCmd.collision_detection);  // never while holding

  WfSim noHold;
  noHold.params.m_ptConfigs.erase(noHold.params.m_ptConfigs.begin());  // Hold's configuration
  ASSERT_EQ(noHold.start(), QZV_OK);
  EXPECT_EQ(noHold.sys->run(noHold.states, &noHold.cmds), QZV_FATAL);
  EXPECT_TRUE(test::logContains("did not find the primitive hold"));
}

TEST_F(PtSystemTest, StopOrHoldByJointSpeed) {
  struct Case {
    double speed;  // rad/s on joint 3, all others at rest
    const char* entered;
  };
  const Case cases[] = {{3.1 * k_deg, "stop"}, {3.0 * k_deg, "Hold"}, {-3.1 * k_deg, "stop"}};
  for (const Case& c : cases) {
    WfSim s;
    s.sysState = SystemState::STOPPED_AUTO;
    s.addPlan(twoStep("p", 1000));
    ASSERT_EQ(s.start(), QZV_OK);
    ASSERT_EQ(s.tick(), QZV_OK);
    ASSERT_EQ(s.sys->setAssignedPlan("p"), QZV_OK);
    s.sysState = SystemState::WORKING_AUTO_EXECUTE;
    ASSERT_EQ(s.tick(), QZV_OK);
    ASSERT_EQ(s.current(), "p");
    test::clearLog();
    s.sysState = SystemState::STOPPED_MANUAL;
    s.io.sensor.joint_velocities.setZero();
    s.io.sensor.joint_velocities[2] = c.speed;
    ASSERT_EQ(s.sys->run(s.states, &s.cmds), QZV_OK);
    EXPECT_EQ(s.current(), c.entered) << c.speed;
    EXPECT_TRUE(s.sys->ptSeq().empty());
    if (std::string(c.entered) == "stop") {
      EXPECT_TRUE(test::logContains("[PT_STOP] Entering default deceleration mode"));
      // Still moving: stop stays; at rest over the standstill rule's count of arm states
      // it ends and Hold follows.
      ASSERT_EQ(s.sys->run(s.states, &s.cmds), QZV_OK);
      EXPECT_EQ(s.current(), "stop");
      s.io.sensor.joint_velocities.setZero();
      for (int k = 0; k < JointRestWatch::k_readings; ++k) {
        ++s.io.sensor.servo_cycle;
        ASSERT_EQ(s.sys->run(s.states, &s.cmds), QZV_OK);  // the last terminates the stop
      }
      ASSERT_EQ(s.sys->run(s.states, &s.cmds), QZV_OK);  // Hold is entered
      EXPECT_EQ(s.current(), k_holdPt);
    }
  }
}

TEST_F(PtSystemTest, QueuedPlanWaitsForRunningHardwareAndIsQueuedOnce) {
  startWith({twoStep("p")});
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->setAssignedPlan("p"), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  sim.io.sensor.hw_status = QzvRobotHWStatus::Initialized;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sim.sys->run(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.current(), k_holdPt);
  EXPECT_EQ(sim.sys->ptSeq().size(), 1u);
  EXPECT_EQ(test::logCount("[PT ADD] - p"), 1);
  sim.io.sensor.hw_status = QzvRobotHWStatus::Running;
  ASSERT_EQ(sim.sys->run(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.current(), "p");
  EXPECT_TRUE(sim.sys->ptSeq().empty());
  EXPECT_TRUE(sim.obvCmd.collision_detection);
  // The plan ends and Hold follows with an empty sequence.
  for (int i = 0; i < 6 && sim.current() == "p"; ++i) ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.current(), k_holdPt);
}

TEST_F(PtSystemTest, StatesWithoutAnActionOrPlanFail) {
  startWith({twoStep("p")});
  sim.sysState = SystemState::UNKNOWN;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(sim.tick(), QZV_FAULT);
  EXPECT_EQ(test::logCount("didn't implement any action for the system state [UNKNOWN]"), 2);
  sim.sysState = SystemState::WORKING_MANUAL_EXECUTE;
  EXPECT_EQ(sim.tick(), QZV_FAULT);
  EXPECT_TRUE(test::logContains("no assigned plan"));
}

TEST_F(PtSystemTest, WithoutAMotionBarOnlyFaultAndStoppedHardwareAct) {
  sim.data.motion_bar.type = 0;
  startWith({twoStep("p")});
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->setAssignedPlan("p"), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.current(), k_holdPt);  // no plan is queued by the operating state
  ASSERT_EQ(sim.sys->switchToPlan("p", 0), QZV_OK);
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.current(), "p");
  sim.io.sensor.joint_velocities.setZero();
  sim.sysState = SystemState::FAULT;
  ASSERT_EQ(sim.sys->run(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.current(), k_holdPt);
  // Stopped hardware: the LEDs breathe (the intensity follows the servo cycle).
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  sim.io.sensor.hw_status = QzvRobotHWStatus::Stopped;
  sim.io.sensor.servo_cycle = 2083;
  ASSERT_EQ(sim.sys->run(sim.states, &sim.cmds), QZV_OK);
  const double t = 2.083;
  const double breath = (std::exp(std::sin(2.0 * M_PI * 0.12 * t)) - std::exp(-1.0)) * 85.0 /
                            (std::exp(1.0) - std::exp(-1.0)) + 5.0;
  EXPECT_NEAR(sim.act.led_brightness[0], breath, 1e-9);
  EXPECT_NEAR(sim.act.led_brightness[6], 90.0, 0.01);
  EXPECT_FALSE(sim.obvCmd.collision_detection);
}

TEST_F(PtSystemTest, VelocityScaleReachesTheActiveNode) {
  startWith({twoStep("p", 50)});
  ASSERT_EQ(sim.sys->planVelocityScale().setByOperator(25), QZV_OK);
  runPlanUntilA("p");
  ASSERT_EQ(sim.tick(), QZV_OK);
  auto* plan = sim.sys->assignedPlan();
  EXPECT_DOUBLE_EQ(dynamic_cast<TickPt*>(plan->getNode("a"))->lastScale, 0.25);
}

// The operator turns the speed down and up again while the plan runs: the
// running node follows on the next cycle, not only at its next entry.
TEST_F(PtSystemTest, VelocityScaleChangedMidPlanReachesTheRunningNodeNextCycle) {
  startWith({twoStep("p", 50)});
  ASSERT_EQ(sim.sys->planVelocityScale().setByOperator(100), QZV_OK);
  runPlanUntilA("p");
  auto* node = dynamic_cast<TickPt*>(sim.sys->assignedPlan()->getNode("a"));
  ASSERT_NE(node, nullptr);
  for (const double scale : {0.4, 0.1, 0.75, 1.0}) {
    ASSERT_EQ(sim.sys->planVelocityScale().setByOperator(static_cast<std::int32_t>(std::lround(scale * 100.0))), QZV_OK);
    ASSERT_EQ(sim.tick(), QZV_OK);
    ASSERT_EQ(sim.activePath(), "rootNode::a") << "the node must still be running";
    EXPECT_DOUBLE_EQ(node->lastScale, scale);
  }
}

TEST_F(PtSystemTest, LoadingReportsConflictsAndKeepsTheRest) {
  WfSim& s = sim;
  s.params.m_ptConfigs.push_back(ptConfig("TestMacro", "MACRO"));
  PlanBuilder bad = twoStep("bad");
  bad.p.m_transitConfigs.clear();
  PlanBuilder project = twoStep("project");
  project.p.m_filePath = std::string(k_uiAssignPlanQNXPath) + "demo/project.plan";
  PlanBuilder again = twoStep("p");
  PlanBuilder sameNameOtherFile = twoStep("p");
  sameNameOtherFile.p.m_filePath = "/opt/other/p.plan";
  PlanBuilder likeAPrimitive = twoStep("Tick");
  startWith({twoStep("p"), bad, project, again, sameNameOtherFile, likeAPrimitive});

  EXPECT_TRUE(test::logContains("failed to initialize the primitive plan [bad]"));
  EXPECT_TRUE(test::logContains("[UI]failed to create plan [bad]"));
  EXPECT_TRUE(test::logContains("plan file [/opt/plans/p.plan] has already been loaded"));
  EXPECT_TRUE(test::logContains("plan [p] already existed in the primitive list, plan file [/opt/other/p.plan] loading aborted"));
  EXPECT_TRUE(test::logContains("plan [Tick] has the name of a loaded primitive"));
  EXPECT_EQ(s.sys->planNameList(), (std::vector<std::string>{"p", "project"}));
  EXPECT_EQ(s.sys->sysPlanNameList(), (std::vector<std::string>{"p"}));
  EXPECT_EQ(s.sys->getPrimitive("TestMacro"), nullptr);  // macros are made by the plans that use them
  EXPECT_TRUE(s.sys->isMacroPrimitive("TestMacro"));
  EXPECT_FALSE(s.sys->isMacroPrimitive("Tick"));
  bool isPrimitive = false;
  EXPECT_TRUE(s.sys->queryPlanName("Tick", isPrimitive));
  EXPECT_TRUE(isPrimitive);
  EXPECT_TRUE(s.sys->queryPlanName("p", isPrimitive));
  EXPECT_FALSE(isPrimitive);
  EXPECT_FALSE(s.sys->queryPlanName("project", isPrimitive));

  s.sys->printOutPtList();
  EXPECT_TRUE(test::logContains("======== Primitive/Plan List ========="));
  // The plans first, numbered as the plan list numbers them, then the primitives.
  EXPECT_TRUE(test::logContains("[0] p"));
  EXPECT_TRUE(test::logContains("[1] project"));
  EXPECT_TRUE(test::logContains("[2] Hold"));
  s.sys->printOutPlanList();
  EXPECT_EQ(test::logCount("[1] project"), 2);
}

TEST_F(PtSystemTest, InitAndLoadRefusals) {
  CPtSystem sys(&sim.ctl);
  EXPECT_EQ(sys.init(&sim.params, &sim.states, &sim.globals, nullptr), QZV_FAULT);
  EXPECT_TRUE(test::logContains("plan index external mode is null"));
  EXPECT_TRUE(sys.ptList().empty());
  EXPECT_EQ(sys.init(&sim.params, nullptr, &sim.globals, &sim.planIndex), QZV_FAULT);
  EXPECT_TRUE(test::logContains("state set is null!"));
  sim.params.m_ptConfigs.push_back(tickConfig("Tick", 5));
  EXPECT_EQ(sys.init(&sim.params, &sim.states, &sim.globals, &sim.planIndex), QZV_FAULT);
  EXPECT_TRUE(test::logContains("primitive Tick already existed in the primitive list"));
}

TEST_F(PtSystemTest, OperatorOperations) {
  startWith({twoStep("p", 100), twoStep("q")});
  // Before the first cycle: no status at all.
  SystemPlanData info;
  info.pausedNodePath = "kept";
  info.curPtName = "untouched";
  ASSERT_EQ(sim.sys->getSystemPlanInfo(info), QZV_OK);
  EXPECT_EQ(info.curPtName, "untouched");

  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->getSystemPlanInfo(info), QZV_OK);
  EXPECT_EQ(info.curPtName, k_holdPt);
  EXPECT_EQ(info.assignedPlanName, "");
  EXPECT_EQ(info.startNodePath, "");
  EXPECT_EQ(info.pausedNodePath, "kept");

  EXPECT_EQ(sim.sys->setAssignedPlanByIndex(2), QZV_FAULT);
  EXPECT_TRUE(test::logContains("plan index 2 is out of range: 2 plans are loaded"));
  EXPECT_EQ(sim.sys->setAssignedPlanByIndex(1), QZV_OK);
  EXPECT_EQ(sim.sys->assignedPlan()->getPlanName(), "q");
  EXPECT_EQ(sim.sys->setAssignedPlan("nothing"), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Plan [nothing] does not exist"));
  EXPECT_EQ(sim.sys->setAssignedPlan("Tick"), QZV_FAULT);  // a primitive is no plan

  EXPECT_EQ(sim.sys->setToolTcpIndex(0), QZV_OK);
  EXPECT_EQ(sim.sys->setToolTcpIndex(2), QZV_FAULT);  // no tool mounted: refused, not a crash
  EXPECT_TRUE(test::logContains("cannot select TCP 2: no tool is mounted"));

  EXPECT_EQ(sim.sys->addToPrimitiveSeq("ghost"), QZV_FAULT);
  EXPECT_TRUE(test::logContains("primitive/plan [ghost] doesnot exist"));
  EXPECT_FALSE(sim.sys->m_curPt->m_terminated);

  ASSERT_EQ(sim.sys->setAssignedPlan("p"), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.current(), "p");
  EXPECT_EQ(sim.sys->reloadPlans(), QZV_FAULT);
  EXPECT_TRUE(test::logContains("can only reload plan when system is at HOLD primitive"));
  EXPECT_NE(sim.sys->assignedPlan(), nullptr);
  ASSERT_EQ(sim.sys->switchToPlan("p", 5), QZV_OK);  // already current: nothing, not even the TCP
  EXPECT_TRUE(sim.sys->ptSeq().empty());

  sim.sysState = SystemState::STOPPED_AUTO;
  sim.io.sensor.joint_velocities.setZero();
  ASSERT_EQ(sim.sys->run(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(sim.current(), k_holdPt);
  EXPECT_TRUE(test::logContains("[PT_TRANSITION] - from p to Hold"));
  const CPrimitiveBase* before = sim.sys->getPrimitive("p");
  sim.params.m_planParams[0].m_planDesc = "refreshed";
  ASSERT_EQ(sim.sys->reloadPlans(), QZV_OK);
  EXPECT_EQ(sim.sys->assignedPlan(), nullptr);
  EXPECT_EQ(sim.sys->planList().size(), 2u);
  const auto* after = dynamic_cast<const CPrimitivePlan*>(sim.sys->getPrimitive("p"));
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->getPlanParams()->m_planDesc, "refreshed");
  (void)before;
  EXPECT_EQ(sim.sys->stopPlanLogger(), QZV_OK);
}

TEST_F(PtSystemTest, PrimitiveCommandsAreHandedToTheCycle) {
  startWith({});
  ASSERT_EQ(sim.tick(), QZV_OK);
  sim.sysState = SystemState::STOPPED_AUTO;
  // The task-pool side parses and hands over; it changes neither the sequence nor the primitive.
  ASSERT_EQ(sim.sys->switchToPrimitive(&sim.extOut, "Tick(cycles=7)", 0), QZV_OK);
  EXPECT_TRUE(sim.sys->ptSeq().empty());
  EXPECT_TRUE(sim.sys->hasPendingPtCmd());
  std::int32_t cycles = 0;
  ASSERT_EQ(sim.sys->getPrimitive("Tick")->m_inputParams.find("cycles")->getData(&cycles), QZV_OK);
  EXPECT_EQ(cycles, 3);
  ASSERT_EQ(sim.tick(), QZV_OK);  // the cycle sets the input, queues and (hardware running) enters it
  EXPECT_EQ(sim.current(), "Tick");
  ASSERT_EQ(sim.sys->getPrimitive("Tick")->m_inputParams.find("cycles")->getData(&cycles), QZV_OK);
  EXPECT_EQ(cycles, 7);

  ASSERT_EQ(sim.sys->switchToPrimitive(&sim.extOut, "Ghost(a=1)", 0), QZV_OK);
  EXPECT_TRUE(sim.extOut.errorMessage.empty());
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.extOut.errorMessage, "Unregistered primitive name: Ghost");
}

TEST_F(PtSystemTest, APlanMovesNodeToNodeWhileAReaderIsHeldHalfWay) {
  PlanBuilder chain("chain");
  chain.node("a", "Tick").node("b", "Tick").node("c", "Tick").node("end", "End");
  chain.start("a").then("a", "b").then("b", "c").then("c", "end");
  for (const char* n : {"a", "b", "c"}) chain.input(n, "cycles", ParamType::INT, "40");
  startWith({chain});
  ASSERT_EQ(sim.tick(), QZV_OK);
  // An operator assigns the plan through the mailbox; the cycle carries it out.
  std::uint64_t ticket = 0;
  ASSERT_EQ(sim.sys->post(PtRequest::AssignPlan, "chain", &ticket), QZV_OK);
  ASSERT_EQ(sim.tick(), QZV_OK);
  const PtReply assigned = sim.sys->waitFor(ticket, 1.0);
  ASSERT_EQ(assigned.st, QZV_OK) << assigned.message;
  EXPECT_EQ(assigned.message, "assigned the plan [chain]");

  std::atomic<bool> inside{false}, release{false};
  std::thread reader([&] {
    sim.sys->readStatus([&](const PtSystemStatus&) {
      inside.store(true);
      while (!release.load()) std::this_thread::yield();
    });
  });
  ASSERT_TRUE(test::waitUntil([&] { return inside.load(); }));
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  // The active node's time: one cycle more each cycle, unless the node changed.
  auto nodeTime = [&]() -> double {
    auto* plan = dynamic_cast<CPrimitivePlan*>(sim.sys->m_curPt);
    const CPrimitiveBase* node = plan != nullptr ? plan->getActivePt() : nullptr;
    return node != nullptr ? node->getTime() : -1.0;
  };
  std::vector<std::string> visited;
  int stepped = 0, cycles = 0;
  bool started = false;
  for (; cycles < 400 && !(started && sim.current() == k_holdPt); ++cycles) {
    const double before = nodeTime();
    const std::string pathBefore = sim.activePath();
    ASSERT_EQ(sim.tick(), QZV_OK);
    started = started || sim.current() == "chain";
    const std::string path = sim.activePath();
    if (before >= 0.0 && path == pathBefore && std::abs(nodeTime() - before - k_ptCycleTime) < 1e-9) ++stepped;
    if (path.find("::") != std::string::npos && (visited.empty() || visited.back() != path)) visited.push_back(path);
    if (sim.current() == "chain" && sim.sys->m_curPt->m_terminated) sim.sysState = SystemState::STOPPED_AUTO;
  }
  release.store(true);
  reader.join();
  // Each node of the chain ran, in order, and every cycle inside a Tick node stepped it.
  ASSERT_GE(visited.size(), 3u);
  EXPECT_NE(visited[0].find("::a"), std::string::npos) << visited[0];
  EXPECT_NE(visited[1].find("::b"), std::string::npos) << visited[1];
  EXPECT_NE(visited[2].find("::c"), std::string::npos) << visited[2];
  EXPECT_GE(stepped, 3 * 38);
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_TRUE(sim.sys->status().valid);  // with the reader gone the cycle publishes again
}

TEST_F(PtSystemTest, AStartIsNeverKeptAcrossAFault) {
  sim.data.motion_bar.type = 0;  // the sequence runs what is queued (console)
  startWith({twoStep("p", 100)});
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.current(), k_holdPt);

  // Requested in FAULT: refused at once with the reason, nothing queued.
  sim.sysState = SystemState::FAULT;
  PtReply refused;
  std::uint64_t ticket = 0;
  EXPECT_EQ(sim.sys->post(PtRequest::StartPrimitive, "Tick", &ticket, &refused), QZV_FAULT);
  EXPECT_NE(refused.message.find("FAULT"), std::string::npos) << refused.message;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_TRUE(sim.sys->ptSeq().empty());

  // Queued while the hardware is stopped (it waits for it), then the robot faults: dropped.
  sim.sysState = SystemState::STOPPED_MANUAL;
  sim.io.sensor.hw_status = QzvRobotHWStatus::Stopped;
  for (const char* name : {"Tick", "p"}) {
    ASSERT_EQ(sim.sys->post(PtRequest::StartPrimitive, name, &ticket), QZV_OK);
    ASSERT_EQ(sim.tick(), QZV_OK);
    EXPECT_EQ(sim.sys->waitFor(ticket, 1.0).st, QZV_OK);
  }
  ASSERT_EQ(sim.sys->ptSeq().size(), 2u);
  test::clearLog();
  sim.sysState = SystemState::FAULT;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_TRUE(sim.sys->ptSeq().empty());
  EXPECT_TRUE(test::logContains("dropped the queued start of [Tick]"));
  EXPECT_TRUE(test::logContains("dropped the queued start of [p]"));

  // Posted before the fault, taken by the cycle in FAULT: refused with the reason.
  sim.sysState = SystemState::STOPPED_MANUAL;
  ASSERT_EQ(sim.sys->post(PtRequest::StartPrimitive, "Tick", &ticket), QZV_OK);
  sim.sysState = SystemState::FAULT;
  ASSERT_EQ(sim.tick(), QZV_OK);
  const PtReply late = sim.sys->waitFor(ticket, 1.0);
  EXPECT_EQ(late.st, QZV_FAULT);
  EXPECT_NE(late.message.find("FAULT"), std::string::npos) << late.message;

  // An external primitive command waiting for the cycle in FAULT is dropped too.
  ASSERT_EQ(sim.sys->switchToPrimitive(&sim.extOut, "Tick(cycles=5)", 0), QZV_OK);
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_TRUE(sim.sys->ptSeq().empty());

  // The reset: the hardware runs again, the robot stops in a normal state; nothing starts by itself.
  sim.sysState = SystemState::STOPPED_MANUAL;
  sim.io.sensor.hw_status = QzvRobotHWStatus::Running;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.current(), k_holdPt);
  // A new operator action starts again.
  ASSERT_EQ(sim.sys->post(PtRequest::StartPrimitive, "Tick", &ticket), QZV_OK);
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.sys->waitFor(ticket, 1.0).st, QZV_OK);
  EXPECT_EQ(sim.current(), "Tick");
}

// The program's end: queued starts are dropped with the reason (by the cycle and by the
// request service of a cycle whose hardware is not ready); a plan running with the arm
// moving is stopped through the stop primitive whatever the operating state asks, and
// Hold follows at rest and stays; a start, a stop or a pause would cut the stop short and
// is refused; a primitive command of the external interface, waiting as the end begins or
// sent during the stop or after it, is not taken.
TEST_F(PtSystemTest, TheProgramsEndStopsTheMotionAndRefusesWhatWouldCutTheStopShort) {
  for (const bool byTheCycle : {true, false}) {
    SCOPED_TRACE(byTheCycle ? "the cycle" : "the request service");
    WfSim s;
    s.data.motion_bar.type = 0;
    s.sysState = SystemState::STOPPED_MANUAL;
    s.addPlan(twoStep("p", 100));
    ASSERT_EQ(s.start(), QZV_OK);
    ASSERT_EQ(s.tick(), QZV_OK);
    s.io.sensor.hw_status = QzvRobotHWStatus::Stopped;  // starts wait for the hardware
    std::uint64_t ticket = 0;
    for (const char* name : {"Tick", "p"}) {
      ASSERT_EQ(s.sys->post(PtRequest::StartPrimitive, name, &ticket), QZV_OK);
      ASSERT_EQ(s.tick(), QZV_OK);
      ASSERT_EQ(s.sys->waitFor(ticket, 1.0).st, QZV_OK);
    }
    ASSERT_EQ(s.sys->ptSeq().size(), 2u);
    test::clearLog();
    s.sys->endMotion();
    if (byTheCycle) {
      ASSERT_EQ(s.tick(), QZV_OK);
    } else {
      ASSERT_EQ(s.sys->serviceRequests(s.states), QZV_OK);
    }
    EXPECT_TRUE(s.sys->ptSeq().empty());
    EXPECT_TRUE(test::logContains("dropped the queued start of [Tick]: the program ends"));
    EXPECT_TRUE(test::logContains("dropped the queued start of [p]: the program ends"));
  }

  startWith({twoStep("p", 100000)});
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->setAssignedPlan("p"), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.current(), "p");
  sim.io.sensor.joint_velocities.setZero();
  sim.io.sensor.joint_velocities[4] = -0.5;
  // An external controller's command waiting for the cycle as the end begins.
  ASSERT_EQ(sim.sys->switchToPrimitive(&sim.extOut, "Tick(cycles=5)", 0), QZV_OK);
  sim.sys->endMotion();
  ASSERT_EQ(sim.sys->run(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.current(), "stop") << "the operating state still asks for the plan";
  // More of them during the stop, a primitive and a plan: none is taken, so none ends the
  // stop (the arm still moves) nor queues a start behind it.
  for (const char* cmd : {"Tick(cycles=5)", "p()"}) {
    SCOPED_TRACE(cmd);
    ASSERT_EQ(sim.sys->switchToPrimitive(&sim.extOut, cmd, 0), QZV_OK);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(sim.sys->run(sim.states, &sim.cmds), QZV_OK);
      EXPECT_EQ(sim.current(), "stop") << "cycle " << i;
      EXPECT_TRUE(sim.sys->ptSeq().empty()) << "cycle " << i;
    }
  }
  const PtRequest cutShort[] = {PtRequest::StartPrimitive, PtRequest::StopCurrent, PtRequest::StopAndQueueStop,
                                PtRequest::PausePlan};
  for (const PtRequest kind : cutShort) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::uint64_t ticket = 0;
    ASSERT_EQ(sim.sys->post(kind, kind == PtRequest::StartPrimitive ? "Tick" : "", &ticket), QZV_OK);
    ASSERT_EQ(sim.sys->run(sim.states, &sim.cmds), QZV_OK);
    const PtReply r = sim.sys->waitFor(ticket, 1.0);
    EXPECT_EQ(r.st, QZV_FAULT) << r.message;
    EXPECT_NE(r.message.find("the program ends"), std::string::npos) << r.message;
    EXPECT_EQ(sim.current(), "stop");
    EXPECT_TRUE(sim.sys->ptSeq().empty());
  }
  sim.io.sensor.joint_velocities.setZero();
  for (int i = 0; i < JointRestWatch::k_readings + 5; ++i) {
    ++sim.io.sensor.servo_cycle;
    ASSERT_EQ(sim.sys->run(sim.states, &sim.cmds), QZV_OK);
  }
  EXPECT_EQ(sim.current(), k_holdPt);
  ASSERT_EQ(sim.sys->switchToPrimitive(&sim.extOut, "Tick(cycles=5)", 0), QZV_OK);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.current(), k_holdPt) << "nothing starts after the stop";
  EXPECT_TRUE(sim.sys->ptSeq().empty());
}

// Two primitives entered one after the other on the cycle report the same line:
// both reports are logged, the second right after the first, since the cycle's
// report limit is kept per primitive and site.
TEST_F(PtSystemTest, OnePrimitivesReportDoesNotHideAnothersFromTheSameLine) {
  sim.params.m_ptConfigs.push_back(tickConfig("RefuseFirst", 2));
  sim.params.m_ptConfigs.push_back(tickConfig("RefuseSecond", 2));
  startWith({});
  sim.sysState = SystemState::STOPPED_MANUAL;
  sim.io.sensor.hw_status = QzvRobotHWStatus::Running;
  ASSERT_EQ(sim.tick(), QZV_OK);
  resetCyclicReports();
  for (const char* name : {"RefuseFirst", "RefuseSecond"}) {
    for (int i = 0; i < 200 && sim.current() != k_holdPt; ++i) ASSERT_EQ(sim.tick(), QZV_OK);
    ASSERT_EQ(sim.current(), k_holdPt);
    ASSERT_EQ(sim.sys->post(PtRequest::StartPrimitive, name), QZV_OK);
    bool entered = false;
    for (int i = 0; i < 200 && !entered; ++i) {
      const CyclicReportScope cyclic;  // as on the control thread
      ASSERT_EQ(sim.tick(), QZV_OK);
      entered = sim.current() == name;
    }
    ASSERT_TRUE(entered) << name << " not entered; current: " << sim.current();
  }
  drainCyclicReports();
  EXPECT_TRUE(test::logContains("primitive [RefuseFirst] has no free job slot"));
  EXPECT_TRUE(test::logContains("primitive [RefuseSecond] has no free job slot"));
}

// The same for two nodes of one plan, entered one right after the other: each node's report is logged.
TEST_F(PtSystemTest, OneNodesReportDoesNotHideAnothersFromTheSameLine) {
  sim.params.m_ptConfigs.push_back(tickConfig("RefuseFirst", 2));
  sim.params.m_ptConfigs.push_back(tickConfig("RefuseSecond", 2));
  PlanBuilder b("refusals");
  b.node("first", "RefuseFirst").node("second", "RefuseSecond").node("end", "End");
  b.start("first").then("first", "second").then("second", "end");
  startWith({b});
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->setAssignedPlan("refusals"), QZV_OK);
  resetCyclicReports();
  test::clearLog();
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  bool secondEntered = false;
  for (int i = 0; i < 200 && !secondEntered; ++i) {
    const CyclicReportScope cyclic;  // as on the control thread
    ASSERT_EQ(sim.tick(), QZV_OK);
    secondEntered = sim.activePath() == "rootNode::second";
  }
  ASSERT_TRUE(secondEntered) << "active: " << sim.activePath();
  drainCyclicReports();
  EXPECT_TRUE(test::logContains("primitive [RefuseFirst] has no free job slot"));
  EXPECT_TRUE(test::logContains("primitive [RefuseSecond] has no free job slot"));
}

// A reader's hold of the assigned plan keeps the plans from being lent: a lend
// asked meanwhile waits in the mailbox, other requests are still carried out,
// and the first cycle after the hold ends grants it.
TEST_F(PtSystemTest, APlanHeldForReadingIsNotLentUntilTheHoldEnds) {
  startWith({twoStep("p")});
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->setAssignedPlan("p"), QZV_OK);
  // The test thread is the control thread between its cycles.
  const CPrimitiveRootPlan* held = sim.sys->holdAssignedPlanForReading();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->getPlanName(), "p");
  std::uint64_t lend = 0;
  ASSERT_EQ(sim.sys->post(PtRequest::LendPlans, {}, &lend), QZV_OK);
  std::uint64_t reset = 0;
  ASSERT_EQ(sim.sys->post(PtRequest::ResetAssignedPlan, {}, &reset), QZV_OK);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_FALSE(sim.sys->plansLent());
  EXPECT_EQ(sim.sys->waitFor(reset, 1.0).st, QZV_OK);  // taken past the waiting lend
  sim.sys->releasePlanRead();
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_TRUE(sim.sys->plansLent());
  EXPECT_EQ(sim.sys->waitFor(lend, 1.0).st, QZV_OK);
  sim.sys->returnPlans();
}

TEST_F(PtSystemTest, FreeDrivePlanQueuedBeforeAFaultDoesNotStartAfterIt) {
  PlanBuilder free(k_freeDrivePlanManual);
  free.node("a", "Tick").node("end", "End").start("a").then("a", "end");
  startWith({free});
  ASSERT_EQ(sim.tick(), QZV_OK);
  sim.io.sensor.hw_status = QzvRobotHWStatus::Stopped;
  sim.sysState = SystemState::FREEDRIVE_MANUAL;
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->ptSeq().size(), 1u);  // waits for the hardware
  sim.sysState = SystemState::FAULT;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_TRUE(sim.sys->ptSeq().empty());
  sim.sysState = SystemState::STOPPED_MANUAL;
  sim.io.sensor.hw_status = QzvRobotHWStatus::Running;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.current(), k_holdPt);
}

TEST_F(PtSystemTest, ReloadingRacingPlanStartsIsSafe) {
  // A loader thread reloads plans and rebuilds the global variables again and
  // again while the cycle is asked to run the plan: the plans are lent to the
  // loader only at Hold, so a plan never runs on freed records (ASan sees it).
  ParamConfig var = paramCfg("counter", ParamType::INT, ParamCategory::GLOBAL_VAR);
  sim.params.m_globalVarConfigs.push_back(withValue(var, "0"));
  ASSERT_EQ(sim.globals.createParamsSet(sim.params.m_globalVarConfigs), QZV_OK);
  startWith({twoStep("p", 5)});
  ASSERT_EQ(sim.tick(), QZV_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> reloads{0}, refusals{0};
  std::thread loader([&] {
    while (!stop.load()) {
      const PtReply lent = sim.sys->lendPlans(0.5);
      if (lent.st != QZV_OK) {
        ++refusals;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        continue;
      }
      EXPECT_EQ(sim.sys->reloadPlansPrepare(), QZV_OK);
      EXPECT_EQ(sim.globals.createParamsSet(sim.params.m_globalVarConfigs), QZV_OK);
      EXPECT_EQ(sim.sys->reloadPlans(), QZV_OK);
      sim.sys->returnPlans();
      ++reloads;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // an operator's pace, not a busy loop
    }
  });
  int planRuns = 0;
  for (int i = 0; i < 3000 && (planRuns < 5 || reloads.load() < 5); ++i) {
    // The state follows the assignment, as the state machine's planAssigned input makes it.
    const bool assigned = sim.sys->assignedPlan() != nullptr;
    if (!assigned && sim.current() == k_holdPt && i % 5 == 0) {
      (void)sim.sys->post(PtRequest::AssignPlan, "p");  // may find the plans lent: refused then
    }
    sim.sysState = assigned ? SystemState::WORKING_AUTO_EXECUTE : SystemState::STOPPED_AUTO;
    const bool wasRunning = sim.current() == "p";
    ASSERT_EQ(sim.tick(), QZV_OK);
    if (wasRunning && sim.current() != "p") ++planRuns;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  stop.store(true);
  loader.join();
  EXPECT_GE(reloads.load(), 1);
  EXPECT_GE(planRuns, 1);
  sim.sysState = SystemState::STOPPED_AUTO;
  ASSERT_EQ(sim.tick(), QZV_OK);
}

// ---- external control -------------------------------------------------------------

struct ExternalTest : PtSystemTest {
  void useInterface(ExternalInterfaceType type) {
    sim.data.external_interface.enabled = true;
    sim.data.external_interface.interfaceType = static_cast<std::int32_t>(type);
  }
};

TEST_F(ExternalTest, EthernetPrimitiveCommandStartsOncePerIndex) {
  useInterface(ExternalInterfaceType::Ethernet);
  sim.params.m_ptConfigs.push_back(tickConfig("KvxJointTorqueRT", 1000000));
  startWith({});
  ASSERT_EQ(sim.tick(), QZV_OK);
  sim.sysState = SystemState::WORKING_EXTERNAL_AUTO;
  sim.extIn.ctrlMode = zarnik::ControlMode::JointTorque;
  sim.extIn.primitiveCmdIndex = 7;
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.tick(), QZV_OK);  // Hold is still current while the job runs: no second start
  // The job runs on the pool; the primitive is entered by the cycle. A quick job
  // may already have been taken up by the tick above.
  ASSERT_TRUE(test::waitUntil([&] { return sim.sys->hasPendingPtCmd() || sim.current() == "KvxJointTorqueRT"; }));
  for (int i = 0; i < 5 && sim.current() != "KvxJointTorqueRT"; ++i) ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(test::logCount("Primitive command index incremented to: 7"), 1);
  EXPECT_EQ(test::logCount("pt name:KvxJointTorqueRT"), 1);
  EXPECT_EQ(sim.current(), "KvxJointTorqueRT");
  EXPECT_EQ(sim.extOut.curCtrlMode, zarnik::ControlMode::JointTorque);
  EXPECT_TRUE(sim.extOut.externalActive);
  EXPECT_TRUE(sim.extOut.programRunning);
  EXPECT_EQ(sim.extOut.systemState, static_cast<std::int32_t>(SystemState::WORKING_EXTERNAL_AUTO));
  EXPECT_EQ(sim.extOut.ptStates.front(), "primitiveName = KvxJointTorqueRT");

  // PrimitiveExecution: index 0 is taken as already started; another index starts.
  sim.extIn.ctrlMode = zarnik::ControlMode::PrimitiveExecution;
  sim.extIn.primitiveCmd = "Tick(cycles=40)";
  sim.extIn.primitiveCmdIndex = 7;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(test::logCount("m_ptCmdIndex new:"), 0);
  sim.extIn.primitiveCmdIndex = 8;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(test::logCount("m_ptCmdIndex new:8"), 1);
  ASSERT_TRUE(test::waitUntil([&] { return sim.sys->hasPendingPtCmd(); }));
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.current(), "Tick");
  EXPECT_EQ(sim.sys->getCurExternalCtrlMode(zarnik::ControlMode::JointTorque), zarnik::ControlMode::PlanExecution);
}

TEST_F(ExternalTest, EthernetIdleModeHasNoPlan) {
  useInterface(ExternalInterfaceType::Ethernet);
  startWith({});
  ASSERT_EQ(sim.tick(), QZV_OK);
  sim.sysState = SystemState::WORKING_EXTERNAL_AUTO;
  sim.extIn.ctrlMode = zarnik::ControlMode::Idle;
  EXPECT_EQ(sim.tick(), QZV_FAULT);
  EXPECT_EQ(sim.tick(), QZV_FAULT);
  EXPECT_EQ(test::logCount("didn't implement the plan for mode: Idle"), 2);
  EXPECT_EQ(sim.sys->getCurExternalCtrlMode(zarnik::ControlMode::Idle), zarnik::ControlMode::Idle);
}

TEST_F(ExternalTest, EthernetPlanNameListIsOfferedOncePerLoad) {
  useInterface(ExternalInterfaceType::Ethernet);
  startWith({twoStep("p")});
  sim.extIn.commandChannelActive = true;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_TRUE(sim.extOut.planNameListValid);
  EXPECT_EQ(sim.extOut.planNameList, (std::vector<std::string>{"p"}));
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_FALSE(sim.extOut.planNameListValid);
}

TEST_F(ExternalTest, IoPlanIndexSelectsAndAssignsAPlan) {
  useInterface(ExternalInterfaceType::IO);
  sim.planIndex[3] = "p";
  startWith({twoStep("p", 200)});
  ASSERT_EQ(sim.tick(), QZV_OK);
  sim.sysState = SystemState::WORKING_EXTERNAL_AUTO;
  sim.extIn.planIndex = 4;
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(test::logCount("The plan index not in the xml file: 4"), 2);
  EXPECT_EQ(sim.current(), k_holdPt);
  sim.extIn.planIndex = 3;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.current(), "p");
  ASSERT_NE(sim.sys->assignedPlan(), nullptr);
  EXPECT_EQ(sim.sys->assignedPlan()->getPlanName(), "p");
  // A running plan is not interrupted by the external control mode.
  sim.extIn.planIndex = 4;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.current(), "p");
}

// Runs that end while the previous run's time log still waits to be printed
// are not queued again (the cycle never waits for the printer): they are
// counted and the waiting print says how many.
TEST_F(PtSystemTest, TimeLogsEndingWhileOneWaitsAreCountedNotQueued) {
  startWith({twoStep("p")});
  ASSERT_EQ(sim.tick(), QZV_OK);
  PoolWorkersBlocked blockers;
  ASSERT_NO_FATAL_FAILURE(blockers.blockAll());
  TaskPool* pool = Singleton<TaskPool>::instance();
  const std::size_t queuedBefore = pool->queuedJobs();
  ASSERT_EQ(sim.sys->setAssignedPlan("p"), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;  // the assigned plan is started again after each run
  int ends = 0;
  std::string last = sim.current();
  for (int i = 0; i < 60 && ends < 3; ++i) {
    ASSERT_EQ(sim.tick(), QZV_OK);
    if (last == "p" && sim.current() != "p") ++ends;
    last = sim.current();
  }
  ASSERT_EQ(ends, 3);
  sim.sysState = SystemState::STOPPED_AUTO;
  EXPECT_EQ(pool->queuedJobs(), queuedBefore + 1);  // one print job waits, not three
  blockers.release();
  EXPECT_TRUE(test::waitUntil([] { return test::logContains("====== Plan [p] Time Log ====="); }));
  EXPECT_TRUE(test::waitUntil(
      [] { return test::logContains("(2 time logs of this plan were not printed: they ended while this one waited)"); }));
}

}  // namespace
}  // namespace qzv::wftest

namespace qzv::wftest {
namespace {

ParamConfig doubleCfg(const std::string& name, const std::string& value = "") {
  ParamConfig c = paramCfg(name, ParamType::DOUBLE, ParamCategory::UNKNOWN);
  return value.empty() ? c : withValue(c, value);
}

struct GripperTest : PtSystemTest {
  void mountGripper(bool withCommandDevice) {
    QzvDeviceParams g;
    g.m_toolName = "gripper";
    g.m_toolType = "TOOL_GRIPPER_2F";
    g.m_mass = 0.5;
    g.m_linkName = "flange";
    g.m_tcps = {QzvFrame(), QzvFrame(), QzvFrame()};
    for (const auto& [n, v] : std::vector<std::pair<std::string, std::string>>{
             {"maxWidth", "0.08"}, {"minWidth", "0.0"}, {"maxForce", "100"}, {"minForce", "10"}, {"maxVel", "0.1"},
             {"minVel", "0.01"}}) {
      g.m_configParams.push_back(doubleCfg(n, v));
    }
    sim.data.tools.push_back(g);
    if (withCommandDevice) {
      std::vector<ParamConfig> cmds = {paramCfg("ctrlMode", ParamType::INT, ParamCategory::UNKNOWN),
                                       doubleCfg("targetWidth"), doubleCfg("targetVel"), doubleCfg("targetForce"),
                                       doubleCfg("targetCurrent")};
      ASSERT_EQ(sim.toolCmds.registerDevice("gripper", cmds), QZV_OK);
    }
    ASSERT_EQ(sim.ctl.setToolSetting("gripper", 1), QZV_OK);
    sim.data.external_interface.enabled = true;
    sim.data.external_interface.interfaceType = static_cast<std::int32_t>(ExternalInterfaceType::IO);
  }
  double cmd(const std::string& name) {
    double v = -1.0;
    EXPECT_EQ(sim.toolCmds.getData("gripper", name, &v), QZV_OK);
    return v;
  }
};

TEST_F(GripperTest, ExternalGripperCommandsAreLimited) {
  mountGripper(true);
  startWith({});
  sim.extIn.gripperCtrlMode = 1;
  sim.extIn.gripperTargetWidth = 0.2;
  sim.extIn.gripperTargetVel = 0.001;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_DOUBLE_EQ(cmd("targetWidth"), 0.08);
  EXPECT_DOUBLE_EQ(cmd("targetVel"), 0.01);
  EXPECT_EQ(sim.toolCmds.m_flangeToolName, "gripper");
  EXPECT_EQ(sim.toolCmds.m_tcpIndex, 1);
  sim.extIn.gripperCtrlMode = 2;
  sim.extIn.gripperTargetForce = 5.0;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_DOUBLE_EQ(cmd("targetForce"), 10.0);
  sim.extIn.gripperCtrlMode = 0;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_DOUBLE_EQ(cmd("targetCurrent"), 0.0);
  sim.extIn.gripperCtrlMode = 7;
  EXPECT_EQ(sim.tick(), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Invalid gripper control mode"));
  std::int32_t mode = 0;
  ASSERT_EQ(sim.toolCmds.getData("gripper", "ctrlMode", &mode), QZV_OK);
  EXPECT_EQ(mode, 7);
  EXPECT_EQ(sim.sys->setToolTcpIndex(2), QZV_OK);  // with a tool the TCP is selected
  EXPECT_EQ(sim.ctl.getDynamics()->m_tcpIndex, 2);
}

TEST_F(GripperTest, AGripperWithoutCommandDeviceFailsEveryEntry) {
  mountGripper(false);
  startWith({});
  EXPECT_EQ(sim.tick(), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Tool device [gripper] does not exist in tool command"));
}

// A print job that the pool dropped at a stop gives its plan's time log back: the next
// run's log is printed.
TEST_F(PtSystemTest, ATimeLogThePoolDroppedLeavesTheNextOnePrinted) {
  startWith({twoStep("p")});
  ASSERT_EQ(sim.tick(), QZV_OK);
  TaskPool* const pool = Singleton<TaskPool>::instance();
  const std::uint32_t workers = static_cast<std::uint32_t>(pool->workerCount());
  struct Restart {  // the later tests need the pool, whatever way this one ends
    std::uint32_t workers;
    ~Restart() { EXPECT_EQ(Singleton<TaskPool>::instance()->start(workers, 1, 20), QZV_OK); }
  } const restart{workers};
  auto runOnce = [&] {
    ASSERT_EQ(sim.sys->setAssignedPlan("p"), QZV_OK);
    sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
    bool entered = false;
    for (int i = 0; i < 60 && !(entered && sim.current() != "p"); ++i) {
      ASSERT_EQ(sim.tick(), QZV_OK);
      entered = entered || sim.current() == "p";
    }
    ASSERT_TRUE(entered);
    ASSERT_NE(sim.current(), "p") << "the plan's run did not end";
    sim.sysState = SystemState::STOPPED_AUTO;
    ASSERT_EQ(sim.tick(), QZV_OK);
  };
  {
    PoolWorkersBlocked blockers;
    ASSERT_NO_FATAL_FAILURE(blockers.blockAll());
    ASSERT_NO_FATAL_FAILURE(runOnce());
    ASSERT_EQ(pool->queuedJobs(), 1u);  // its print waits behind the blockers
    std::thread stopper([pool] { (void)pool->stop(); });
    // The stop drops what is still queued once its grace is over; then the blockers go.
    const bool dropped = test::waitUntil([&] { return pool->queuedJobs() == 0; });
    blockers.release();
    stopper.join();
    ASSERT_TRUE(dropped) << "the stop never dropped the print job";
  }
  EXPECT_EQ(pool->lastDroppedJobs(), std::vector<std::string>{"PrintPlanTimeLog"});
  ASSERT_EQ(pool->start(workers, 1, 20), QZV_OK);
  test::clearLog();
  ASSERT_NO_FATAL_FAILURE(runOnce());
  EXPECT_TRUE(test::waitUntil([] { return test::logContains("====== Plan [p] Time Log ====="); },
                              std::chrono::seconds(10)))
      << "the next run's time log was never printed";
}

TEST_F(PtSystemTest, TimeLogJobNeverReadsADeletedPlan) {
  startWith({twoStep("p")});
  ASSERT_EQ(sim.tick(), QZV_OK);
  // Keep every pool worker busy, so the print job waits behind them.
  PoolWorkersBlocked blockers;
  ASSERT_NO_FATAL_FAILURE(blockers.blockAll());
  ASSERT_EQ(sim.sys->setAssignedPlan("p"), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  for (int i = 0; i < 8 && !(sim.current() == k_holdPt && i > 1); ++i) ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.current(), k_holdPt);
  sim.sysState = SystemState::STOPPED_AUTO;
  ASSERT_EQ(sim.sys->reloadPlans(), QZV_OK);  // the plan that queued the job is deleted
  blockers.release();
  EXPECT_TRUE(test::waitUntil([] { return test::logContains("====== Plan [p] Time Log ====="); }));
  EXPECT_TRUE(test::waitUntil([] { return test::logContains("node [a] time : 0.002000 [s] "); }));
}

}  // namespace
}  // namespace qzv::wftest
