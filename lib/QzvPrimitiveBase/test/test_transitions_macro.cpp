// Node transitions (conditions, operations before assignments, the
// unconditional form of the go-to primitive, which transition fires) and the
// macro primitive (children by name, transit, forwarding and refusals).
#include <gtest/gtest.h>

#include "CPrimitiveMacro.h"
#include "CPrimitiveRegistration.h"
#include "CountingPt.h"
#include "NodeTransition.h"
#include "OpsTestUtil.h"
#include "PtTestArm.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {

/// A child primitive of the test macros; counts its lifecycle calls.
class Step : public CountingPt {
public:
  Step() : CountingPt("STEP") {}
};

// Adds nothing but a type name: the children come from the configuration given to init(), so the
// same class also serves the tests with a single child.
class TwoStepMacro : public CPrimitiveMacro {
public:
  TwoStepMacro() { m_typeName = "TWO_STEP"; }
};

}  // namespace qzv::pttest

// The children are created by name through the factory.
QZV_REGISTER_PRIMITIVE("stepA", ::qzv::pttest::Step, PT_CLASS_PRIMITIVE);
// Both names create the same class, so tests tell the two children apart by name or address, not
// by type. The registration tests of this binary compare the factory's names with an exact set
// holding stepA and stepB, so a name added here must be added there too.
QZV_REGISTER_PRIMITIVE("stepB", ::qzv::pttest::Step, PT_CLASS_PRIMITIVE);

namespace qzv::pttest {
namespace {

using test::constRef;
using test::planRef;

// Builds var = var + 1 in place: the first input and the output refer to the same variable, so its
// value counts how often the operation ran.
OperationConfig increment(const std::string& var) {
  OperationConfig op;
  op.m_operatorType = ParamOperatorType::ADDITION;
  op.m_inParamA = planRef(ParamType::INT, var);
  op.m_inParamB = constRef(ParamType::INT, "1");
  op.m_outParam = planRef(ParamType::INT, var);
  return op;
}

// The comparison is strict: with count at 0, greater("count", "0") does not hold, while
// greater("count", "-1") does.
TCParamsConfig greater(const std::string& var, const std::string& value) {
  TCParamsConfig tc;
  tc.m_type = TCType::GREATER;
  tc.m_params.first = planRef(ParamType::INT, var);
  tc.m_params.second = constRef(ParamType::INT, value);
  return tc;
}

// plan has to stay the first member, because the initialisers below call it and members are built
// in declaration order. googletest builds a new fixture for each test, so the variables start at 0
// every time.
struct TransitionTest : ::testing::Test {
  test::PlanFixture plan;
  ParamBase* count = plan.addVar(ParamType::INT, "count", "0");
  ParamBase* copy = plan.addVar(ParamType::INT, "copy", "0");
  ParamBase* level = plan.addVar(ParamType::INT, "level", "0");
};

TEST_F(TransitionTest, OperationsRunBeforeAssignments) {
  NodeTransitConfig cfg;
  cfg.m_startNodeName = "a";
  cfg.m_endNodeName = "b";
  cfg.m_triggerCondition.m_type = TCType::NO_CHECK;
  // Two increments make the order visible: count goes 0, 1, 2 and copy then receives 2. Had the
  // assignment run first, copy would still be 0.
  cfg.m_paramOperations = {increment("count"), increment("count")};
  ParamConfigPair a;
  // first is the target and second the source, so this reads copy = count.
  a.first = planRef(ParamType::INT, "copy");
  a.second = planRef(ParamType::INT, "count");
  cfg.m_paramAssignments.push_back(a);
  NodeTransition t;
  ASSERT_EQ(t.init(&cfg, plan.objPool, &plan.pool), QZV_OK);
  // The transition hands back the caller's own pointer, not a copy, so the configuration must
  // outlive any use made of it through config().
  EXPECT_EQ(t.config(), &cfg);
  ASSERT_EQ(t.execute(), QZV_OK);
  EXPECT_EQ(test::valueOf<int>(*count), 2);
  EXPECT_EQ(test::valueOf<int>(*copy), 2);

  // With neither operations nor assignments, execute() still succeeds and leaves the variables as
  // they were.
  NodeTransitConfig empty;
  empty.m_triggerCondition.m_type = TCType::NO_CHECK;
  NodeTransition nothing;
  ASSERT_EQ(nothing.init(&empty, plan.objPool, &plan.pool), QZV_OK);
  ASSERT_EQ(nothing.execute(), QZV_OK);
  EXPECT_EQ(test::valueOf<int>(*count), 2);
}

TEST_F(TransitionTest, BadConfigurationsAreRefused) {
  NodeTransition t;
  NodeTransitConfig cfg;
  EXPECT_EQ(t.init(nullptr, plan.objPool, &plan.pool), QZV_FAULT);
  cfg.m_triggerCondition.m_type = TCType::NO_CHECK;
  EXPECT_EQ(t.init(&cfg, plan.objPool, nullptr), QZV_FAULT);
  cfg.m_triggerCondition.m_type = static_cast<TCType>(42);
  EXPECT_EQ(t.init(&cfg, plan.objPool, &plan.pool), QZV_FAULT);
  EXPECT_EQ(t.condition(), nullptr);
  // The condition is made valid again so that the unknown assignment target is the sole reason for
  // the next refusal.
  cfg.m_triggerCondition.m_type = TCType::NO_CHECK;
  ParamConfigPair a;
  a.first = planRef(ParamType::INT, "missing");
  a.second = planRef(ParamType::INT, "count");
  cfg.m_paramAssignments.push_back(a);
  EXPECT_EQ(t.init(&cfg, plan.objPool, &plan.pool), QZV_FAULT);
  EXPECT_EQ(t.condition(), nullptr);  // a half-built transition never fires

  // The unconditional form.
  test::clearLog();
  NodeTransitConfig goTo;
  goTo.m_triggerCondition = greater("count", "0");
  EXPECT_EQ(t.init(&goTo), QZV_FAULT);
  EXPECT_TRUE(test::logContains("can only accept NO_CHECK condition type"));
  EXPECT_EQ(t.init(nullptr), QZV_FAULT);
  // A new object also drops the two parameters that greater() filled in, not just its type.
  goTo.m_triggerCondition = TCParamsConfig();
  goTo.m_triggerCondition.m_type = TCType::NO_CHECK;
  // The same object is initialised after several refusals; the zero counts below show that the
  // assignment from the earlier attempt does not linger.
  ASSERT_EQ(t.init(&goTo), QZV_OK);
  EXPECT_EQ(t.operationCount(), 0u);
  EXPECT_EQ(t.assignmentCount(), 0u);
  EXPECT_TRUE(t.condition()->triggered(plan.pool));
}

/// A node with several transitions over the plan variables.
struct NodeTest : TransitionTest {
  // The node is given raw pointers, so these vectors own the objects. Growth moves the unique_ptrs
  // but not what they point to, which keeps the addresses valid. Members are destroyed in reverse
  // order: node first, then the transitions, then their configurations.
  std::vector<std::unique_ptr<NodeTransitConfig>> cfgs;
  std::vector<std::unique_ptr<NodeTransition>> transitions;
  struct Node : CPrimitiveBase {
    QzvSt execute(const QzvStateSet&, QzvCmdSet*) override { return QZV_OK; }
  } node;

  // Call order is priority order, since the node takes the first condition that holds. The
  // returned pointer stays owned by the fixture and serves for comparison with m_firedTransition.
  // EXPECT is used because googletest's ASSERT macros need a function returning void.
  NodeTransition* add(const TCParamsConfig& tc, const std::string& end) {
    auto c = std::make_unique<NodeTransitConfig>();
    c->m_triggerCondition = tc;
    c->m_endNodeName = end;
    auto t = std::make_unique<NodeTransition>();
    EXPECT_EQ(t->init(c.get(), plan.objPool, &plan.pool), QZV_OK);
    EXPECT_EQ(node.addTransition(t.get()), QZV_OK);
    cfgs.push_back(std::move(c));
    transitions.push_back(std::move(t));
    return transitions.back().get();
  }
};

TEST_F(NodeTest, TheFirstHoldingTransitionFiresAndTheNodeStaysTerminated) {
  EXPECT_EQ(node.addTransition(nullptr), QZV_FAULT);
  add(greater("level", "5"), "high");
  NodeTransition* second = add(greater("count", "0"), "counted");
  NodeTransition* third = add(greater("count", "-1"), "always");
  // All variables are 0: 0 > 5 and 0 > 0 fail, 0 > -1 holds, so the third transition fires.
  ASSERT_EQ(node.checkTransitionConditions(plan.pool), QZV_OK);
  EXPECT_EQ(node.m_firedTransition, third);
  EXPECT_TRUE(node.m_terminated);

  // Both fields are reset by hand, as a transition that has already fired is remembered by the
  // next check.
  node.m_firedTransition = nullptr;
  node.m_terminated = false;
  const int one = 1;
  ASSERT_EQ(count->setData(&one), QZV_OK);
  ASSERT_EQ(node.checkTransitionConditions(plan.pool), QZV_OK);
  EXPECT_EQ(node.m_firedTransition, second);  // the second and third both hold; list order wins
  // At -5 none of the three conditions holds. Only m_terminated is cleared afterwards, so the
  // check has to set it again from the remembered transition, which remains the second.
  const int zero = -5;
  ASSERT_EQ(count->setData(&zero), QZV_OK);
  node.m_terminated = false;
  ASSERT_EQ(node.checkTransitionConditions(plan.pool), QZV_OK);
  EXPECT_EQ(node.m_firedTransition, second);
  EXPECT_TRUE(node.m_terminated);
}

TEST_F(NodeTest, NoHoldingConditionChangesNothingAndAllocatesNothing) {
  // level stays 0 against limits 10 to 15, and both parts of the AND below fail too, so each check
  // goes through the whole list without a hit.
  for (int i = 0; i < 6; ++i) add(greater("level", std::to_string(10 + i)), "n" + std::to_string(i));
  TCParamsConfig both;
  both.m_type = TCType::AND;
  both.m_subConditions = {greater("level", "3"), greater("count", "3")};
  add(both, "both");
  ASSERT_EQ(node.checkTransitionConditions(plan.pool), QZV_OK);
  {
    // The counter starts after one uncounted check, so set-up and any first-call allocation stay
    // outside the measured 100 rounds.
    test::AllocCounter allocations;
    for (int k = 0; k < 100; ++k) ASSERT_EQ(node.checkTransitionConditions(plan.pool), QZV_OK);
    EXPECT_EQ(allocations.count(), 0u);
  }
  EXPECT_EQ(node.m_firedTransition, nullptr);
  EXPECT_FALSE(node.m_terminated);
}

// ---- macro -----------------------------------------------------------------

PtConfigParams macroConfig(std::initializer_list<const char*> children) {
  // Each child name is also the name the factory creates it by, so it must be registered with
  // exactly this spelling.
  PtConfigParams c = ptConfig("MACRO-TwoStep", "TWO_STEP");
  for (const char* name : children) c.m_subPtConfigs.push_back(ptConfig(name, "STEP"));
  return c;
}

// macro comes last so that it is destroyed before the pool and the controllers whose addresses it
// receives.
struct MacroTest : ::testing::Test {
  PtSim sim;
  ParamPool pool;
  TwoStepMacro macro;
};

TEST_F(MacroTest, ChildrenRunOneAtATimeUnderTheMacro) {
  // The pool must be set before init(), which refuses a macro without one; the children then
  // receive the same pool.
  macro.setParamPool(&pool);
  ASSERT_EQ(macro.init(sim.keep(macroConfig({"stepA", "stepB"})), &sim.ctl, &sim.led), QZV_OK);
  ASSERT_EQ(macro.getPrimitives().size(), 2u);
  auto* a = dynamic_cast<Step*>(macro.getPrimitive("stepA"));
  auto* b = dynamic_cast<Step*>(macro.getPrimitive("stepB"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->getParamPool(), &pool);
  EXPECT_EQ(macro.getPrimitive("StepA"), nullptr);

  test::clearLog();
  EXPECT_EQ(macro.execute(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("did not initialize current primitive"));
  // Leaving a macro that never ran a child is safe.
  EXPECT_EQ(macro.exit(sim.states, &sim.cmds), QZV_OK);

  ASSERT_EQ(macro.enter(sim.states, &sim.cmds), QZV_OK);
  // The scale is set while no child is current, yet stepA must have it by its first execute().
  macro.handVelocityScale(0.4);
  test::clearLog();
  ASSERT_EQ(macro.transit("stepA", sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(test::logContains("[PT_TRANSITION] - from primitive NULL to stepA [STEP]"));
  ASSERT_EQ(macro.execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(a->executes, 1);
  EXPECT_DOUBLE_EQ(a->lastScale, 0.4);
  // A transit to the current child is a full restart, not a no-op: it is left once and entered a
  // second time.
  ASSERT_EQ(macro.transit("stepA", sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(test::logContains("[PT_TRANSITION] - from primitive stepA [STEP] to stepA [STEP]"));
  EXPECT_EQ(a->exits, 1);
  EXPECT_EQ(a->enters, 2);
  ASSERT_EQ(macro.transit("stepB", sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(macro.getCurrentPrimitive(), b);
  // An unknown child: the current one has been left, the switch does not happen.
  test::clearLog();
  EXPECT_EQ(macro.transit("stepC", sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("cannot find primitive stepC"));
  EXPECT_EQ(b->exits, 1);
  EXPECT_EQ(macro.getCurrentPrimitive(), b);
  // A terminated macro does not run its child.
  macro.m_terminated = true;
  ASSERT_EQ(macro.execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(b->executes, 0);
  ASSERT_EQ(macro.exit(sim.states, &sim.cmds), QZV_OK);
  // exit() is passed to the current child even though the failed transit had already left it,
  // hence two exits for stepB.
  EXPECT_EQ(b->exits, 2);
}

TEST_F(MacroTest, EnteringAMacroKeepsTheControllersTasks) {
  PtConfigParams cfg = macroConfig({"stepA"});
  // The task gives the final check its meaning: entering must not make the macro's own configured
  // task active in the controller.
  cfg.m_taskParams.push_back(postureTask());
  macro.setParamPool(&pool);
  ASSERT_EQ(macro.init(sim.keep(cfg), &sim.ctl, &sim.led), QZV_OK);
  ASSERT_EQ(macro.enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(sim.ctl.activeTasks().empty());
}

TEST_F(MacroTest, BadChildListsAreRefused) {
  // The cases are a repeated child name, a name differing from the registered "move" only in case,
  // and a missing pool.
  struct Case {
    std::vector<const char*> children;
    bool setPool;
    const char* message;
  };
  const Case cases[] = {
      {{"stepA", "stepA"}, true, "primitive name stepA already existed. please rename the primitive"},
      {{"stepA", "Move"}, true, "cannot create primitive name Move"},
      {{"stepA"}, false, "parameter pool of macro [MACRO-TwoStep] is not set"},
  };
  for (const Case& c : cases) {
    // A new macro per case keeps one refused init() from influencing the next.
    TwoStepMacro m;
    if (c.setPool) m.setParamPool(&pool);
    PtConfigParams cfg = ptConfig("MACRO-TwoStep", "TWO_STEP");
    for (const char* name : c.children) cfg.m_subPtConfigs.push_back(ptConfig(name, "STEP"));
    test::clearLog();
    EXPECT_EQ(m.init(cfg, &sim.ctl, &sim.led), QZV_FAULT);
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
    EXPECT_FALSE(m.isInitialized());
  }
  // Pool and child are valid here, leaving the null LED controller as the only cause of refusal.
  TwoStepMacro noLed;
  noLed.setParamPool(&pool);
  test::clearLog();
  EXPECT_EQ(noLed.init(macroConfig({"stepA"}), &sim.ctl, nullptr), QZV_FAULT);
  EXPECT_TRUE(test::logContains("LED controller is not initialized yet"));
}

}  // namespace
}  // namespace qzv::pttest
