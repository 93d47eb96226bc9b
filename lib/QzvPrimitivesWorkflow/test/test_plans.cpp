// Plans on the simulated arm, driven by the primitive system: node to node
// through transitions, repeat counts, nested plans with their path texts,
// start paths, pause and resume, GoTo, stop nodes, and the refusals of a
// plan's construction.
#include <gtest/gtest.h>

#include "CPrimitiveRegistration.h"
#include "QzvPrimitiveBaseRegistrations.h"
#include "QzvPrimitivesWorkflowRegistrations.h"
#include "OpsTestUtil.h"
#include "WfTestSystem.h"

// Runs whole plans on a simulated primitive system, one control cycle per tick, and checks which
// nodes were entered, executed and left and what was logged. One counting class is registered
// under two names, so a plan can mix nodes with different cycle counts. Most tests build a plan,
// add it to a WfSim and call assignAndStart, which leaves the plan assigned but not entered; the
// next tick enters it. The order matters: configurations and plans go in before start(), the
// assignment follows the tick into Hold, and the WORKING state comes last. The tests of
// construction and variables call initPlan directly instead.
QZV_REGISTER_PRIMITIVE("Tick", ::qzv::wftest::TickPt, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("TickLong", ::qzv::wftest::TickPt, PT_CLASS_PRIMITIVE);

namespace qzv::wftest {
namespace {

// The cast yields null for a node of another class, such as End or a nested plan, so use it only
// for nodes built from Tick or TickLong.
TickPt* tickNode(CPrimitivePlan& plan, const std::string& node) { return dynamic_cast<TickPt*>(plan.getNode(node)); }

// Returns with the WORKING state set but no cycle run in it, so a test can still set a start path
// or the stepping switch before its first tick enters the plan. The plan stays owned by the
// primitive system. The checks are EXPECT because gtest's ASSERT macros need a void function; a
// failed step therefore doesn't stop the helper, and the result can be null.
CPrimitiveRootPlan* assignAndStart(WfSim& sim, const std::string& plan) {
  EXPECT_EQ(sim.start(), QZV_OK);
  sim.sysState = SystemState::STOPPED_AUTO;
  EXPECT_EQ(sim.tick(), QZV_OK);  // enters Hold
  EXPECT_EQ(sim.sys->setAssignedPlan(plan), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  return sim.sys->assignedPlan();
}

// Ticks first and tests the condition afterwards, so the result counts from 1 and a condition that
// already holds still costs one cycle. A failing tick and an exhausted limit both give -1, which
// is why callers assert a result greater than 0.
int cyclesUntil(WfSim& sim, const std::function<bool()>& cond, int limit = 2000) {
  for (int i = 1; i <= limit; ++i) {
    if (sim.tick() != QZV_OK) return -1;
    if (cond()) return i;
  }
  return -1;
}

// start -> a (3 cycles) -> b (2 cycles) -> end, three runs.
TEST(Plan, RunsNodeToNodeAndRepeats) {
  WfSim sim;
  sim.setRepeat(3);
  // Gives TickLong two cycles, while node a keeps Tick's three; the execute counts below depend on
  // both numbers.
  sim.params.m_ptConfigs.push_back(tickConfig("TickLong", 2));
  sim.addPlan(PlanBuilder("pick").node("a", "Tick").node("b", "TickLong").node("end", "End").start("a").then("a", "b").then(
      "b", "end"));
  CPrimitiveRootPlan* plan = assignAndStart(sim, "pick");
  ASSERT_NE(plan, nullptr);

  std::vector<std::string> paths;
  std::vector<int> loopCounters;
  // Hold is still current before the first tick, so i == 0 has to let that tick through. The bound
  // of 40 ends the loop if the plan never gives way to Hold.
  for (int i = 0; i < 40 && (i == 0 || sim.current() != k_holdPt); ++i) {
    ASSERT_EQ(sim.tick(), QZV_OK);
    if (sim.current() != "pick") continue;
    const std::string p = sim.activePath();
    // Only changes are recorded: a's three cycles give one entry. Successive runs stay apart
    // because "end" lies between b and the next a.
    if (paths.empty() || paths.back() != p) paths.push_back(p);
    std::int32_t loop = 0;
    ASSERT_EQ(plan->getStateParamsData("loopCounter", &loop), QZV_OK);
    if (loopCounters.empty() || loopCounters.back() != loop) loopCounters.push_back(loop);
  }
  // The plan entered at once in its first WORKING cycle, ran a, b three times and gave way to Hold.
  EXPECT_EQ(sim.current(), k_holdPt);
  const std::vector<std::string> expected = {"rootNode::a", "rootNode::b", "rootNode::end",
                                             "rootNode::a", "rootNode::b", "rootNode::end",
                                             "rootNode::a", "rootNode::b", "rootNode::end"};
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(loopCounters, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(tickNode(*plan, "a")->m_loopCounter, 3);
  // Every node is left exactly once per run; leaving the finished plan leaves no node twice.
  EXPECT_EQ(tickNode(*plan, "a")->exits, 3);
  EXPECT_EQ(tickNode(*plan, "b")->exits, 3);
  // Three runs of 3 cycles make 9 for a; three runs of 2 cycles make 6 for b.
  EXPECT_EQ(tickNode(*plan, "a")->executes, 9);
  EXPECT_EQ(tickNode(*plan, "b")->executes, 6);
  EXPECT_EQ(plan->getRepeatCounter(), 3);
  EXPECT_TRUE(plan->m_terminated);
  EXPECT_EQ(plan->getTimeLog().size(), 9u);  // a, b and end, three times
  EXPECT_EQ(plan->getTimeLog().front().first, "a");
  EXPECT_NEAR(plan->getTimeLog().front().second, 0.002, 1e-9);  // its last cycle adds no time
  EXPECT_TRUE(test::logContains("[PT_TRANSITION] - from a to b"));
  EXPECT_TRUE(test::logContains("[PT_TRANSITION] - from pick to Hold"));
  // The time log is printed by a job on the task pool, not by the cycle, so the text can appear
  // after the last tick and has to be waited for.
  EXPECT_TRUE(test::waitUntil([] { return test::logContains("====== Plan [pick] Time Log ====="); }));
}

TEST(Plan, WithoutRepeatTimesOrWithZeroTheFirstEndEndsThePlan) {
  // Zero and a negative count must behave like 1: a single run, with a entered once.
  for (int repeat : {1, 0, -2}) {
    WfSim sim;
    sim.setRepeat(repeat);
    sim.addPlan(PlanBuilder("p").node("a", "Tick").node("end", "End").start("a").then("a", "end"));
    CPrimitiveRootPlan* plan = assignAndStart(sim, "p");
    ASSERT_NE(plan, nullptr);
    ASSERT_GT(cyclesUntil(sim, [&] { return plan->m_terminated; }), 0) << repeat;
    EXPECT_EQ(tickNode(*plan, "a")->enters, 1) << repeat;
    const int executes = tickNode(*plan, "a")->executes;
    // Called directly, past the primitive system, while the plan is still in the cycle that
    // terminated it; the unchanged execute count shows that a was not run again.
    ASSERT_EQ(plan->execute(sim.states, &sim.cmds), QZV_OK);  // a terminated plan does nothing
    EXPECT_EQ(tickNode(*plan, "a")->executes, executes);
  }
}

TEST(Plan, NodeEndingWithoutAFiredTransitionIsReportedAndEndsTheRun) {
  WfSim sim;
  // a's only transition never fires (it waits for a plan variable that stays 0).
  PlanBuilder b("p");
  // The plan has no End node, so only the dead end at a can set its terminated flag.
  b.node("a", "Tick").node("b", "Tick").start("a");
  b.p.m_varConfigs.push_back(withValue(test::planRef(ParamType::INT, "go"), "0"));
  TCParamsConfig never;
  never.m_type = TCType::EQUAL;
  never.m_params.first = test::planRef(ParamType::INT, "go");
  never.m_params.second = test::constRef(ParamType::INT, "1");
  // The edge compares go with the constant 1. Since go starts at 0 and nothing in this test writes
  // it, the comparison stays false when a ends.
  b.edge("a", "b", never);
  sim.addPlan(b);
  CPrimitiveRootPlan* plan = assignAndStart(sim, "p");
  ASSERT_GT(cyclesUntil(sim, [&] { return plan->m_terminated; }), 0);
  EXPECT_TRUE(test::logContains("The node a is terminated without triggering any existing transition."));
  EXPECT_EQ(tickNode(*plan, "b")->enters, 0);
}

TEST(Plan, FirstListedTransitionWinsAndGoToJumps) {
  WfSim sim;
  PlanBuilder b("p");
  b.node("a", "Tick").node("b", "Tick").node("c", "Tick").node("jump", "GoTo").node("end", "End");
  // The jump node has no outgoing edge; c is reached only through this node name.
  b.input("jump", "nodeName", ParamType::STRING, "c");
  // Both edges of a are open when it ends, so the order of these calls decides: a to jump is
  // listed first and b is never entered. Swapping the two would break the test.
  b.start("a").then("a", "jump").then("a", "b").then("c", "end").then("b", "end");
  sim.addPlan(b);
  CPrimitiveRootPlan* plan = assignAndStart(sim, "p");
  ASSERT_GT(cyclesUntil(sim, [&] { return plan->m_terminated; }), 0);
  EXPECT_EQ(tickNode(*plan, "b")->enters, 0);
  EXPECT_EQ(tickNode(*plan, "c")->enters, 1);
  EXPECT_TRUE(test::logContains("[PT_TRANSITION] - from jump to c"));
}

// Builds job as first, pick, end, where pick is a nested plan of approach, grasp and end. The
// sub-plan appears in paths under its node name pick, not as pickPlan. Approach lasts 400 cycles
// so that a test can stop in the middle of it. The call also adds the TickLong configuration to
// the simulation, so make it before start() and once per WfSim: a primitive configured twice makes
// the system's init fail.
PlanBuilder nested(WfSim& sim) {
  sim.params.m_ptConfigs.push_back(tickConfig("TickLong", 400));
  PlanBuilder pick("pickPlan", "pick");
  pick.node("approach", "TickLong").node("grasp", "Tick").node("end", "End");
  pick.start("approach").then("approach", "grasp").then("grasp", "end");
  PlanBuilder root("job");
  root.node("first", "Tick").node("end", "End").sub(pick).start("first").then("first", "pick").then("pick", "end");
  return root;
}

TEST(Plan, NestedPlanPathTexts) {
  WfSim sim;
  sim.addPlan(nested(sim));
  CPrimitiveRootPlan* plan = assignAndStart(sim, "job");
  ASSERT_GT(cyclesUntil(sim, [&] { return sim.activePath() == "rootNode::pick::approach"; }), 0);
  // 120 further cycles stay well inside approach's 400, so the active path can't change before it
  // is read.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(sim.tick(), QZV_OK);
  std::string path, time, counter;
  ASSERT_EQ(plan->getActivePtPath(path, time, counter), QZV_OK);
  EXPECT_EQ(path, "rootNode::pick::approach");
  EXPECT_EQ(counter, "1::1::1");
  // Each level's elapsed time, 3 decimals: the root ran 3 cycles longer than pick.
  auto* pick = dynamic_cast<CPrimitivePlan*>(plan->getNode("pick"));
  ASSERT_NE(pick, nullptr);
  // The expected text comes from the plans' own times, so this checks the format and the order of
  // levels; the difference below checks the times themselves.
  EXPECT_EQ(time, fmt::format("{:.3f}::{:.3f}::{:.3f}", plan->getTime(), pick->getTime(),
                              pick->getNode("approach")->getTime()));
  // The root was already counting during first's 3 cycles, before pick was entered: 3 times 0.001
  // s.
  EXPECT_NEAR(plan->getTime() - pick->getTime(), 0.003, 1e-9);
  EXPECT_EQ(plan->getActivePlan(), pick);
  EXPECT_EQ(plan->getActivePt(), pick->getNode("approach"));
  EXPECT_FALSE(plan->isTerminatedAlongActivePtPath());

  // The status given to the operator side must agree with the texts read from the plan itself. No
  // start node was chosen, so the start path is still the default.
  SystemPlanData info;
  ASSERT_EQ(sim.sys->getSystemPlanInfo(info), QZV_OK);
  EXPECT_EQ(info.curPtName, "job");
  EXPECT_EQ(info.curNodePath, "rootNode::pick::approach");
  EXPECT_EQ(info.curNodePathNum, "1::1::1");
  EXPECT_EQ(info.assignedPlanName, "job");
  EXPECT_EQ(info.startNodePath, "rootNode::startNode");

  ASSERT_GT(cyclesUntil(sim, [&] { return sim.current() == k_holdPt; }), 0);
  EXPECT_EQ(tickNode(*pick, "grasp")->enters, 1);
}

TEST(Plan, StartPathsSelectTheFirstNode) {
  struct Case {
    std::string startPath;
    std::string firstPath;  // "" : the plan must not start
  };
  // The default path follows the start transition. A path ending at a nested plan begins at that
  // plan's own start node, approach, while a full path to grasp skips approach. An unknown node
  // must fail and not fall back to the default.
  const Case cases[] = {{"rootNode::startNode", "rootNode::first"},
                        {"rootNode::pick", "rootNode::pick::approach"},
                        {"rootNode::pick::grasp", "rootNode::pick::grasp"},
                        {"rootNode::nowhere", ""}};
  for (const Case& c : cases) {
    WfSim sim;
    sim.addPlan(nested(sim));
    CPrimitiveRootPlan* plan = assignAndStart(sim, "job");
    // The start path belongs to the assigned plan, so it is set after the assignment, and before
    // the tick that enters the plan.
    ASSERT_EQ(sim.sys->setStartNode(c.startPath), QZV_OK);
    // Drops the messages of setup and of earlier cases, so a match below comes from this tick.
    test::clearLog();
    const QzvSt st = sim.tick();
    if (c.firstPath.empty()) {
      EXPECT_NE(st, QZV_OK);
      EXPECT_TRUE(test::logContains("Failed to find the start node. Please reassign the plan.")) << c.startPath;
      continue;
    }
    ASSERT_EQ(st, QZV_OK) << c.startPath;
    EXPECT_EQ(sim.activePath(), c.firstPath) << c.startPath;
    // The node first runs only with the default path; the other paths must bypass it.
    EXPECT_EQ(tickNode(*plan, "first")->enters, c.startPath == "rootNode::startNode" ? 1 : 0);
  }
}

TEST(Plan, PauseAndResumeAtTheRecordedLeaf) {
  WfSim sim;
  sim.addPlan(nested(sim));
  CPrimitiveRootPlan* plan = assignAndStart(sim, "job");
  ASSERT_GT(cyclesUntil(sim, [&] { return sim.activePath() == "rootNode::pick::approach"; }), 0);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(sim.tick(), QZV_OK);
  auto* pick = dynamic_cast<CPrimitivePlan*>(plan->getNode("pick"));
  auto* approach = tickNode(*pick, "approach");
  // Both times are kept to show that the resume continues them. A plan entered afresh would not
  // carry on from these values.
  const double rootTime = plan->getTime();
  const double pickTime = pick->getTime();

  // The operator pauses; the plan is left for Hold (nothing queued while Hold is wanted).
  ASSERT_EQ(sim.sys->pausePlan(), QZV_OK);
  sim.sysState = SystemState::STOPPED_AUTO;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.current(), k_holdPt);
  EXPECT_TRUE(plan->isPaused());
  SystemPlanData info;
  ASSERT_EQ(sim.sys->getSystemPlanInfo(info), QZV_OK);
  EXPECT_EQ(info.pausedNodePath, "rootNode::pick::approach");
  // The pause also records the leaf as the start path, which is how the next entry finds its way
  // back to approach.
  EXPECT_EQ(info.startNodePath, "rootNode::pick::approach");

  // Resume: only approach is entered again; the plans keep their times and counters.
  const int approachEnters = approach->enters;
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.activePath(), "rootNode::pick::approach");
  EXPECT_EQ(approach->enters, approachEnters + 1);
  EXPECT_EQ(tickNode(*plan, "first")->enters, 1);
  // The resuming cycle itself counts, so each plan is exactly one cycle of 0.001 s further than at
  // the pause.
  EXPECT_NEAR(plan->getTime(), rootTime + 0.001, 1e-9);
  EXPECT_NEAR(pick->getTime(), pickTime + 0.001, 1e-9);
  EXPECT_EQ(plan->m_loopCounter, 1);
  EXPECT_FALSE(plan->isPaused());

  // A new assignment clears the start path: the next fresh start is at the start transition.
  std::string start;
  // The recorded path outlives the resume; only preprocessInfo, called directly here, puts the
  // default back.
  ASSERT_EQ(plan->getStartPtPath(start), QZV_OK);
  EXPECT_EQ(start, "rootNode::pick::approach");
  ASSERT_EQ(plan->preprocessInfo(), QZV_OK);
  ASSERT_EQ(plan->getStartPtPath(start), QZV_OK);
  EXPECT_EQ(start, k_defaultStartNodePtPath);
}

TEST(Plan, PauseIsRefusedOrANoOpWhereItDoesNotApply) {
  WfSim sim;
  sim.addPlan(nested(sim));
  ASSERT_EQ(sim.start(), QZV_OK);
  sim.sysState = SystemState::STOPPED_AUTO;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.sys->pausePlan(), QZV_OK);  // Hold is current: nothing to pause
  // Hold must not be ended by a pause that has no plan to act on.
  EXPECT_FALSE(sim.sys->m_curPt->m_terminated);
  // A start node needs an assigned plan; without one the call is refused, although the path exists
  // in a loaded plan.
  EXPECT_EQ(sim.sys->setStartNode("rootNode::pick"), QZV_FAULT);
  EXPECT_TRUE(test::logContains("didn't assign the plan yet."));
}

TEST(Plan, StopNodeDeceleratesTheNodeBefore) {
  WfSim sim;
  sim.addPlan(PlanBuilder("p").node("a", "Tick").node("halt", "stop").node("end", "End").start("a").then("a", "halt").then(
      "halt", "end"));
  CPrimitiveRootPlan* plan = assignAndStart(sim, "p");
  // Cleared after the start, so the deceleration message has to come from the plan's halt node.
  test::clearLog();
  ASSERT_GT(cyclesUntil(sim, [&] { return plan->m_terminated; }), 0);
  EXPECT_TRUE(test::logContains("[PT_STOP] Entering default deceleration mode"));
  EXPECT_TRUE(test::logContains("[PT_TRANSITION] - from a to halt"));
}

TEST(Plan, SteppingModeHoldsATerminatedNodeUntilTheStepFlag) {
  WfSim sim;
  sim.addPlan(PlanBuilder("p").node("a", "Tick").node("b", "Tick").node("end", "End").start("a").then("a", "b").then(
      "b", "end"));
  CPrimitiveRootPlan* plan = assignAndStart(sim, "p");
  sim.stepping = true;
  // Node a ends after 3 cycles; the remaining ones show that it stays active though terminated.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.activePath(), "rootNode::a");
  EXPECT_TRUE(plan->getNode("a")->m_terminated);
  // The step flag releases the held transition, and b is active after the very next cycle.
  sim.user.motion_bar.is_stepping = true;
  ASSERT_EQ(sim.tick(), QZV_OK);
  EXPECT_EQ(sim.activePath(), "rootNode::b");
  // The stepping switch outside the WORKING states changes nothing.
  EXPECT_FALSE(plan->isSteppingModeEffective([&] {
    QzvStateSet s = sim.states;
    // The copied state set holds only a pointer to the system state, so the value must outlive the
    // lambda; a plain local would leave the pointer dangling.
    static SystemState other = SystemState::FREEDRIVE_AUTO;
    s.m_systemState = &other;
    return s;
  }()));
}

TEST(Plan, ConstructionRefusals) {
  WfSim sim;
  CPrimitivePlan byName;
  // A plan can't be set up from a primitive configuration as other primitives are. The "plan as
  // node" case below meets the same refusal through a node.
  EXPECT_EQ(byName.init(sim.params.m_ptConfigs.back(), &sim.ctl, &sim.led), QZV_FAULT);
  EXPECT_TRUE(test::logContains("please use initPlan() instead"));

  struct Case {
    std::string what;
    std::function<void(PlanBuilder&)> change;
    std::string message;
  };
  // Each change is applied to a plan that is otherwise valid, with one node a and its start
  // transition, so the expected message can only come from that change.
  const std::vector<Case> cases = {
      {"no start transition", [](PlanBuilder& b) { b.p.m_transitConfigs.clear(); },
       "cannot find the start node transition"},
      {"unknown primitive", [](PlanBuilder& b) { b.node("x", "NoSuchPt"); }, "cannot find the primitive [NoSuchPt] in plan [p]"},
      {"duplicate node", [](PlanBuilder& b) { b.node("a", "Tick"); }, "node [a] already existed. please rename the node"},
      {"plan as node", [](PlanBuilder& b) { b.node("x", "Plan"); }, "please use initPlan() instead"},
      {"edge from nowhere", [](PlanBuilder& b) { b.then("ghost", "a"); }, "cannot find the node [ghost]"},
  };
  for (const Case& c : cases) {
    PlanBuilder b("p");
    b.node("a", "Tick").start("a");
    c.change(b);
    test::clearLog();
    // A fresh plan for each case, so that nodes left by one refused construction can't affect the
    // next.
    CPrimitiveRootPlan plan;
    EXPECT_EQ(plan.initPlan(sim.params, &b.p, &sim.states, &sim.globals, &sim.ctl, &sim.led), QZV_FAULT) << c.what;
    EXPECT_TRUE(test::logContains(c.message)) << c.what;
    // Cleaning up must also work after a construction that stopped part way, and leave no node
    // behind.
    EXPECT_EQ(plan.deleteAll(), QZV_OK);
    EXPECT_EQ(plan.getNodes().size(), 0u);
  }
  CPrimitiveRootPlan plan;
  QzvStateSet missing = sim.states;
  // Only the copy loses its tool states; sim.states stays complete for the successful call below.
  missing.m_toolStates = nullptr;
  PlanBuilder ok("p");
  ok.node("a", "Tick").start("a");
  EXPECT_EQ(plan.initPlan(sim.params, &ok.p, &missing, &sim.globals, &sim.ctl, &sim.led), QZV_FAULT);
  EXPECT_EQ(plan.initPlan(sim.params, &ok.p, &sim.states, nullptr, &sim.ctl, &sim.led), QZV_FAULT);
  // The same object was refused twice just before, so a refused initPlan must leave the plan fit
  // for another attempt.
  EXPECT_EQ(plan.initPlan(sim.params, &ok.p, &sim.states, &sim.globals, &sim.ctl, &sim.led), QZV_OK);
  EXPECT_EQ(plan.setStartPtPath("rootNode::a"), QZV_OK);
}

TEST(Plan, AToolUnknownToTheRobotStopsTheEntry) {
  WfSim sim;
  PlanBuilder b("p");
  b.node("a", "Tick").start("a");
  // Loading and assigning this plan still succeed; the unknown tool is reported only when the
  // cycle tries to enter the plan.
  b.p.m_toolNames = {"ghostTool"};
  sim.addPlan(b);
  ASSERT_EQ(sim.start(), QZV_OK);
  sim.sysState = SystemState::STOPPED_AUTO;
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->setAssignedPlan("p"), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  EXPECT_EQ(sim.tick(), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]The tool [ghostTool] in plan [p] is not specified in robot configuration."));
}

TEST(Plan, CommandsOfTheActiveNodeAndOfTheRootPlanAreWritten) {
  WfSim sim;
  QzvDeviceParams tool;
  tool.m_toolName = "gripper";
  tool.m_toolType = "TOOL_GRIPPER_2F";
  // The robot has to know the tool the plan names, or the entry is refused as in the test above.
  sim.data.tools.push_back(tool);
  ASSERT_EQ(sim.toolCmds.registerDevice("gripper", {paramCfg("targetWidth", ParamType::DOUBLE, ParamCategory::UNKNOWN)}),
            QZV_OK);
  ASSERT_EQ(sim.gpioCmds.addParams(ParamType::INT, "do1"), QZV_OK);
  PlanBuilder b("p");
  b.node("a", "Tick").node("end", "End").start("a").then("a", "end");
  // With 50 cycles a is surely still active when the written commands are read.
  b.input("a", "cycles", ParamType::INT, "50");
  b.p.m_toolNames = {"gripper"};
  auto toolCmd = std::make_unique<PtCmdConfig>();
  toolCmd->m_nodeName = k_rootNodeName;  // attached to the plan itself
  toolCmd->m_deviceName = "gripper";
  toolCmd->m_triggerCondition = always();
  ParamConfigPair width;
  // In each pair, first is the command to write and second is the source of its value, here a
  // constant width for the gripper.
  width.first = test::ref(ParamCategory::TOOL_CMD, ParamType::DOUBLE, "targetWidth", "gripper");
  width.second = test::constRef(ParamType::DOUBLE, "0.05");
  toolCmd->m_paramAssignments.push_back(width);
  b.p.m_toolCmdConfigs.push_back(std::move(toolCmd));
  auto gpioCmd = std::make_unique<PtCmdConfig>();
  gpioCmd->m_nodeName = "a";
  gpioCmd->m_triggerCondition = always();
  ParamConfigPair out;
  out.first = test::ref(ParamCategory::GPIO_CMD, ParamType::INT, "do1");
  out.second = test::constRef(ParamType::INT, "1");
  gpioCmd->m_paramAssignments.push_back(out);
  b.p.m_gpioCmdConfigs.push_back(std::move(gpioCmd));
  sim.addPlan(b);
  assignAndStart(sim, "p");
  // A single tick both enters the plan and writes the commands, those of the root plan and those
  // of a.
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.activePath(), "rootNode::a");
  // Starts at a value other than the expected one, so a read that writes nothing is noticed; the
  // same holds for d below.
  double w = 0.0;
  ASSERT_EQ(sim.toolCmds.getData("gripper", "targetWidth", &w), QZV_OK);
  EXPECT_DOUBLE_EQ(w, 0.05);
  std::int32_t d = 0;
  ASSERT_EQ(sim.gpioCmds.getData("do1", &d), QZV_OK);
  EXPECT_EQ(d, 1);
}

TEST(Plan, VariablesReloadAndAreListedAcrossSubPlans) {
  WfSim sim;
  PlanBuilder root = nested(sim);
  root.p.m_varConfigs.push_back(withValue(test::planRef(ParamType::INT, "count"), "7"));
  // The first child plan is pick, so depth belongs to the nested plan and count to the root.
  root.p.m_childPlans[0].m_varConfigs.push_back(withValue(test::planRef(ParamType::DOUBLE, "depth"), "0.25"));
  CPrimitiveRootPlan plan;
  ASSERT_EQ(plan.initPlan(sim.params, &root.p, &sim.states, &sim.globals, &sim.ctl, &sim.led), QZV_OK);
  std::int32_t v = 0;
  ParamBase* count = plan.getPlanVariables().getParams("count");
  ASSERT_NE(count, nullptr);
  // 99 differs from the configured 7, so reading 7 afterwards proves that the reload restored the
  // configured value.
  const std::int32_t changed = 99;
  ASSERT_EQ(count->setData(&changed), QZV_OK);
  ASSERT_EQ(plan.reloadVariables(), QZV_OK);
  ASSERT_EQ(count->getData(&v), QZV_OK);
  EXPECT_EQ(v, 7);
  std::string path, time, counter;
  ASSERT_EQ(plan.getActivePtPath(path, time, counter), QZV_OK);  // not entered: no active node
  // The root level is written even without an active node; the separator is then followed by an
  // empty part.
  EXPECT_EQ(path, "rootNode::");
  EXPECT_EQ(time, "0.000::");
  EXPECT_EQ(counter, "0::");
  std::vector<std::string> paths;
  std::vector<const ParamBase*> vars;
  std::vector<const ParamConfig*> cfgs;
  ASSERT_EQ(plan.getAllVariables("", paths, vars, cfgs), QZV_OK);
  // The root's variables come before those of the nested plan. With one variable in each plan,
  // entry 1 of all three lists belongs to pick.
  EXPECT_EQ(paths, (std::vector<std::string>{"rootNode", "rootNode::pick"}));
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[1]->m_name, "depth");
  ASSERT_NE(cfgs[1], nullptr);
}

}  // namespace
}  // namespace qzv::wftest
