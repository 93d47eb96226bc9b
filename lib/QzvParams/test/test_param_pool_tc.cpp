// Parameter pool look-ups and trigger conditions.
#include <gtest/gtest.h>

#include "ParamPool.h"
#include "ParamTestUtil.h"
#include "TcTestUtil.h"
#include "QzvAllocCounter.h"
#include "TriggerCondition.h"

namespace qzv {
namespace {

using test::cmp;
using test::multi;
using test::ref;

// Wraps a value as a CONST operand. The unique_ptr is handed over into a shared_ptr, so the config
// owns the value and copies of the config share it. With the default empty name, printed
// conditions show the value instead of a name, such as [3] in AndOrShortCutAndPrintInfo.
ParamConfig constant(std::unique_ptr<ParamBase> value, const std::string& name = "") {
  ParamConfig c;
  c.m_category = ParamCategory::CONST;
  c.m_name = name;
  c.m_data = std::shared_ptr<ParamBase>(std::move(value));
  return c;
}

// A plan's worth of sets behind one pool.
struct PoolFixture {
  // The pool below holds the addresses of these members, so the fixture must stay in place, and
  // outlive any use of the pool, for look-ups to reach valid sets.
  ParamSet nodeIn, nodeOut, nodeState, subVars, planIn, planOut, planState, planVars, globals, gpio, ai, ui, sys;
  QzvMultiDeviceParamSet toolStates;
  std::map<std::string, QzvCoordinate> coords;
  ParamPool pool;

  PoolFixture() {
    // Each set receives the same name and value. Look-ups therefore have to be told apart by the
    // address they return, because comparing values would not reveal a mixed-up category.
    for (ParamSet* s : {&nodeIn, &nodeOut, &nodeState, &subVars, &planIn, &planOut, &planState, &planVars, &globals,
                        &gpio, &ai, &ui, &sys}) {
      EXPECT_EQ(s->addParams(ParamType::DOUBLE, "d", withValue(ParamType::DOUBLE, 1.0).get()), QZV_OK);
    }
    // Differs from d by 1e-10: close enough for EQUAL to fire, and on the larger side, so that
    // GREATER d d2 does not fire.
    EXPECT_EQ(globals.addParams(ParamType::DOUBLE, "d2", withValue(ParamType::DOUBLE, 1.0 + 1e-10).get()), QZV_OK);
    // v is smaller than w in the first component (1 < 2) and larger in the second (5 > 0), which
    // lets the tests see how ordering treats vectors that disagree between components.
    EXPECT_EQ(globals.addParams(ParamType::VEC_3d, "v", fromText(ParamType::VEC_3d, "1 5 0").get()), QZV_OK);
    EXPECT_EQ(globals.addParams(ParamType::VEC_3d, "w", fromText(ParamType::VEC_3d, "2 0 0").get()), QZV_OK);
    EXPECT_EQ(globals.addParams(ParamType::INT, "i", withValue(ParamType::INT, 3).get()), QZV_OK);
    EXPECT_EQ(globals.addParams(ParamType::BOOL, "b", withValue(ParamType::BOOL, true).get()), QZV_OK);
    // The device has to be registered first, because at() throws for a key that is not there. The
    // gripper holds width but no d, which is why its row in CategoriesReadAndWrite expects null.
    EXPECT_EQ(toolStates.registerDevice("gripper", {}), QZV_OK);
    EXPECT_EQ(toolStates.m_devices.at("gripper").addParams(ParamType::DOUBLE, "width",
                                                           withValue(ParamType::DOUBLE, 0.1).get()),
              QZV_OK);
    coords["table"] = QzvCoordinate();
    // The map keys are the module names that ref() passes. The plan-level and global sets below
    // are single pointers and have no key.
    pool.m_ptInputParams["node"] = &nodeIn;
    pool.m_ptOutputParams["node"] = &nodeOut;
    pool.m_ptStateParams["node"] = &nodeState;
    pool.m_subPlanVariables["sub"] = &subVars;
    pool.m_planInputParams = &planIn;
    pool.m_planOutputParams = &planOut;
    pool.m_planStateParams = &planState;
    pool.m_planVariables = &planVars;
    pool.m_globalVariables = &globals;
    pool.m_gpioStates = &gpio;
    pool.m_aiStates = &ai;
    pool.m_uiStates = &ui;
    pool.m_sysStates = &sys;
    pool.m_toolStates = &toolStates;
    pool.m_coordinates = &coords;
  }
};

TEST(ParamPoolLookup, CategoriesReadAndWrite) {
  PoolFixture f;
  struct Case {
    ParamCategory cat;
    const char* module;
    const ParamBase* expected;
    bool writable;
  };
  // Expected pointers are taken from the sets themselves, so a row passes only if the pool returns
  // the very object stored there and not an equal copy.
  const Case cases[] = {
      {ParamCategory::PT_INPUT, "node", f.nodeIn.getParams("d"), true},
      {ParamCategory::PT_OUTPUT, "node", f.nodeOut.getParams("d"), false},
      {ParamCategory::PT_STATE, "node", f.nodeState.getParams("d"), false},
      {ParamCategory::PT_VAR, "sub", f.subVars.getParams("d"), true},
      {ParamCategory::TOOL_STATE, "gripper", nullptr, false},
      {ParamCategory::GPIO_STATE, "", f.gpio.getParams("d"), false},
      {ParamCategory::AI_STATE, "", f.ai.getParams("d"), false},
      {ParamCategory::PLAN_INPUT, "plan", f.planIn.getParams("d"), false},
      {ParamCategory::PLAN_OUTPUT, "plan", f.planOut.getParams("d"), true},
      {ParamCategory::PLAN_STATE, "plan", f.planState.getParams("d"), true},
      {ParamCategory::PLAN_VAR, "plan", f.planVars.getParams("d"), true},
      {ParamCategory::SYS_STATE, "", f.sys.getParams("d"), false},
      {ParamCategory::UI_STATE, "", f.ui.getParams("d"), false},
      {ParamCategory::GLOBAL_VAR, "", f.globals.getParams("d"), true},
  };
  for (const Case& c : cases) {
    // A fresh capture per row keeps one category's messages from satisfying or spoiling the check
    // of the next.
    LogCapture log(k_logPattern);
    const ParamConfig r = ref(c.cat, c.module, "d");
    EXPECT_EQ(f.pool.getParams(r), c.expected) << paramCategoryText(c.cat);
    // This check has to come before getWritableParams(), which reports when it refuses a read-only
    // category.
    EXPECT_TRUE(log.empty()) << log.text();
    const ParamBase* w = f.pool.getWritableParams(r);
    EXPECT_EQ(w != nullptr, c.writable) << paramCategoryText(c.cat);
    if (c.writable) {
      // Reading and writing must reach the same object, otherwise a written value would not be
      // seen by later reads.
      EXPECT_EQ(w, c.expected);
    }
    if (!c.writable) {
      EXPECT_TRUE(log.contains("doesn't in the writable category")) << log.text();
    }
  }
  // Tools by the module field; a name not in the set found: null without a report.
  LogCapture log(k_logPattern);
  EXPECT_NE(f.pool.getParams(ref(ParamCategory::TOOL_STATE, "gripper", "width")), nullptr);
  EXPECT_EQ(f.pool.getParams(ref(ParamCategory::GLOBAL_VAR, "", "missing")), nullptr);
  EXPECT_TRUE(log.empty());
  // An unknown coordinate behaves like an unknown parameter name: null and no message. An unknown
  // node or tool is reported instead, see FailedLookUpsReport.
  EXPECT_EQ(f.pool.getCoordinate("nope"), nullptr);
  EXPECT_NE(f.pool.getCoordinate("table"), nullptr);
  EXPECT_TRUE(log.empty());
}

TEST(ParamPoolLookup, FailedLookUpsReport) {
  PoolFixture f;
  // No set is attached here, so a look-up in it meets the missing set itself rather than a missing
  // module or name.
  ParamPool empty;
  struct Case {
    const ParamPool* pool;
    ParamConfig r;
    bool writable;
    const char* message;
  };
  // A CONST config with a name but no m_data. The name is needed because the report quotes it as
  // [k].
  ParamConfig noConst;
  noConst.m_category = ParamCategory::CONST;
  noConst.m_name = "k";
  // A row carries one expected message, so the ghost look-up appears twice: once for the severity
  // tag and once for the text. Reading and writing have separate reports for a missing global set,
  // hence the two GLOBAL_VAR rows on the empty pool.
  const Case cases[] = {
      {&f.pool, ref(ParamCategory::PT_OUTPUT, "ghost", "d"), false, "[critical]"},
      {&f.pool, ref(ParamCategory::PT_OUTPUT, "ghost", "d"), false, "cannot find the node [ghost]"},
      {&f.pool, ref(ParamCategory::PT_INPUT, "ghost", "d"), true, "cannot find the node [ghost] in category [PT_INPUT]"},
      {&f.pool, ref(ParamCategory::TOOL_STATE, "drill", "d"), false, "[UI]cannot find the tool [drill]"},
      {&f.pool, ref(ParamCategory::TOOL_CMD, "gripper", "d"), false, "TOOL_CMD"},
      {&f.pool, ref(ParamCategory::GPIO_CMD, "", "d"), false, "gpio command is null"},
      {&f.pool, ref(ParamCategory::AI_CMD, "", "d"), false, "AI command is null"},
      {&f.pool, ref(ParamCategory::TEMP_VAR, "", "d"), false, "cannot fetch the parameter in the category [TEMP_VAR]"},
      {&f.pool, ref(ParamCategory::UNKNOWN, "", "d"), false, "cannot fetch the parameter in the category [UNKNOWN]"},
      {&f.pool, noConst, false, "the value of constant variable [k] has not been specified."},
      {&empty, ref(ParamCategory::GLOBAL_VAR, "", "d"), false, "global variable is null"},
      {&empty, ref(ParamCategory::GLOBAL_VAR, "", "d"), true, "global variable parameters is null"},
      {&empty, ref(ParamCategory::PLAN_VAR, "", "d"), false, "plan variable parameters is null"},
      {&f.pool, ref(ParamCategory::CONST, "", "d"), true, "parameter [d] in [CONST] doesn't in the writable category"},
  };
  for (const Case& c : cases) {
    LogCapture log(k_logPattern);
    // Both branches are cast to one pointer type so that the conditional expression can hold
    // either result; the test needs nothing but the null check.
    const void* got = c.writable ? static_cast<const void*>(c.pool->getWritableParams(c.r))
                                 : static_cast<const void*>(c.pool->getParams(c.r));
    EXPECT_EQ(got, nullptr) << c.message;
    EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.text();
  }
  // A constant needs no pool entry.
  EXPECT_NE(empty.getParams(constant(withValue(ParamType::INT, 1))), nullptr);
}

// Global operand with an empty module, which is why the report for a missing one ends in "in
// module []".
ParamConfig g(const std::string& name) { return ref(ParamCategory::GLOBAL_VAR, "", name); }

// Creates a condition through the factory and initialises it. Null stands for both an unknown type
// and a refused config, so callers assert on the result before using it.
std::unique_ptr<TCBase> build(const TCParamsConfig& config) {
  // The raw pointer goes into a unique_ptr at once, so a condition whose init() fails is released
  // on the early return.
  std::unique_ptr<TCBase> tc(TCFactory::getInstance().createTC(config.m_type));
  if (!tc || tc->init(config) != QZV_OK) return nullptr;
  return tc;
}

TEST(TriggerConditions, ComparisonsFire) {
  PoolFixture f;
  struct Case {
    TCType type;
    const char* left;
    const char* right;
    bool fires;
  };
  // Comparing d with itself separates strict from inclusive operators: LESS stays false where
  // LESS_EQUAL and GREATER_EQUAL fire. For v and w both GREATER and LESS fire, since 5 > 0 and 1 <
  // 2. NO_CHECK fires although the globals hold neither x nor y.
  const Case cases[] = {
      {TCType::LESS, "d", "d", false},         {TCType::LESS_EQUAL, "d", "d", true},
      {TCType::GREATER_EQUAL, "d", "d", true}, {TCType::EQUAL, "d", "d2", true},   // 1e-10 apart
      {TCType::GREATER, "v", "w", true},       {TCType::LESS, "v", "w", true},      // (1,5,0) vs (2,0,0)
      {TCType::EQUAL, "b", "b", true},         {TCType::NO_CHECK, "x", "y", true},
  };
  for (const Case& c : cases) {
    auto tc = build(cmp(c.type, g(c.left), g(c.right)));
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->triggered(f.pool), c.fires) << tcTypeText(c.type) << " " << c.left << " " << c.right;
    // isTriggered() takes no pool and reports the outcome of the preceding triggered() call, so
    // the order of these two checks matters.
    EXPECT_EQ(tc->isTriggered(), c.fires);
  }
  // EQUAL on 1.0 and 1.0 + 2e-9 does not fire.
  auto tc = build(cmp(TCType::EQUAL, g("d"), constant(withValue(ParamType::DOUBLE, 1.0 + 2e-9))));
  // Together with the d2 row this brackets the tolerance of EQUAL: a gap of 1e-10 counts as equal,
  // one of 2e-9 does not.
  EXPECT_FALSE(tc->triggered(f.pool));
}

TEST(TriggerConditions, OperandsThatCannotBeComparedDoNotFire) {
  PoolFixture f;
  struct Case {
    TCParamsConfig config;
    const char* message;
  };
  // Covers a missing name on the left, a missing module on the right, a kind without an order, and
  // two kinds that do not match. BOOL is refused by LESS here although EQUAL accepts it in
  // ComparisonsFire.
  const Case cases[] = {
      {cmp(TCType::LESS, g("missing"), g("d")), "failed to find LHS parameter [missing] in module []"},
      {cmp(TCType::LESS, g("d"), ref(ParamCategory::PT_STATE, "ghost", "d")),
       "failed to find RHS parameter [d] in module [ghost]"},
      {cmp(TCType::LESS, g("b"), g("b")), "lessThan() cannot apply to the parameter type [BOOL]"},
      {cmp(TCType::EQUAL, g("d"), g("i")), "data type is not DOUBLE"},
  };
  for (const Case& c : cases) {
    auto tc = build(c.config);
    // Building succeeds for all these configs, because init() gets no pool. Operands are resolved
    // during triggered(), so that is where a bad reference shows up.
    ASSERT_NE(tc, nullptr);
    LogCapture log(k_logPattern);
    EXPECT_FALSE(tc->triggered(f.pool)) << c.message;
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
}

TEST(TriggerConditions, InitRefusals) {
  LogCapture log(k_logPattern);
  TCLess less;
  // A condition accepts a config of its own type alone: TCLess refuses one marked GREATER.
  EXPECT_EQ(less.init(cmp(TCType::GREATER, g("a"), g("b"))), QZV_FAULT);
  TCAnd andTc;
  // An AND without sub-conditions is refused rather than treated as true, so an empty config
  // cannot fire a transition.
  EXPECT_EQ(andTc.init(multi(TCType::AND, {})), QZV_FAULT);
  EXPECT_TRUE(log.contains("the number of transition conditions is zero"));
  log.clear();
  // A sub-condition that cannot be created makes the init() of the enclosing AND fail as well.
  EXPECT_EQ(andTc.init(multi(TCType::AND, {cmp(TCType::UNKNOWN, g("a"), g("b"))})), QZV_FAULT);
  EXPECT_TRUE(log.contains("failed to create the trigger condition [UNKNOWN]"));
  // A number cast into TCType is refused in the same way as UNKNOWN.
  EXPECT_EQ(andTc.init(multi(TCType::AND, {cmp(static_cast<TCType>(42), g("a"), g("b"))})), QZV_FAULT);
  EXPECT_EQ(TCFactory::getInstance().createTC(TCType::UNKNOWN), nullptr);
  EXPECT_EQ(&TCFactory::getInstance(), &TCFactory::getInstance());
}

TEST(TriggerConditions, AndOrShortCutAndPrintInfo) {
  PoolFixture f;
  // AND( OR(LESS d d, GREATER v w), EQUAL i 3 )
  const TCParamsConfig config = multi(
      TCType::AND, {multi(TCType::OR, {cmp(TCType::LESS, g("d"), g("d")), cmp(TCType::GREATER, g("v"), g("w"))}),
                    cmp(TCType::EQUAL, g("i"), constant(withValue(ParamType::INT, 3)))});
  auto tc = build(config);
  ASSERT_NE(tc, nullptr);
  // Evaluation has to come first. printInfo() receives no pool, so which branch of the OR fired
  // must be known from this call.
  ASSERT_TRUE(tc->triggered(f.pool));
  LogCapture log(k_logPattern);
  tc->printInfo("");
  // Each nesting level lengthens the prefix by two dashes. The OR prints just the sub-condition
  // that fired, so LESS d d does not appear, while the AND prints both of its own.
  EXPECT_EQ(log.text(),
            "[info] transition triggered via AND\n"
            "[info] --transition triggered via OR\n"
            "[info] ----transition triggered, [v] > [w]\n"
            "[info] --transition triggered, [i] == [3]\n");

  // Short cuts: a failing first sub-condition of AND, a firing first of OR,
  // leave the second unevaluated (its operand would otherwise be reported).
  auto andTc = build(multi(TCType::AND, {cmp(TCType::LESS, g("d"), g("d")), cmp(TCType::LESS, g("ghost"), g("d"))}));
  auto orTc = build(multi(TCType::OR, {cmp(TCType::LESS_EQUAL, g("d"), g("d")), cmp(TCType::LESS, g("ghost"), g("d"))}));
  // The capture still holds the printInfo() lines from above, which would make the final empty
  // check fail.
  log.clear();
  EXPECT_FALSE(andTc->triggered(f.pool));
  EXPECT_TRUE(orTc->triggered(f.pool));
  EXPECT_TRUE(log.empty()) << log.text();
}

TEST(TriggerConditions, PrintedOperandTexts) {
  PoolFixture f;
  struct Case {
    TCType type;
    ParamConfig right;
    const char* line;
  };
  // For an operand without a name the value is printed. This one has an object but no value and
  // gets the placeholder text, whereas the next has no object at all and leaves the brackets
  // empty.
  ParamConfig unnamedNoValue = constant(makeParam(ParamType::DOUBLE));
  ParamConfig unnamedNoObject;
  unnamedNoObject.m_category = ParamCategory::CONST;
  const Case cases[] = {
      {TCType::LESS_EQUAL, constant(withValue(ParamType::DOUBLE, 0.5)), "[info] transition triggered, [d] =< [0.5]\n"},
      {TCType::GREATER_EQUAL, unnamedNoValue, "[info] transition triggered, [d] >= [uninitialized-or-unnamed-variable]\n"},
      {TCType::LESS, unnamedNoObject, "[info] transition triggered, [d] < []\n"},
  };
  for (const Case& c : cases) {
    TCParamsConfig config = cmp(c.type, g("d"), c.right);
    auto tc = build(config);
    ASSERT_NE(tc, nullptr);
    LogCapture log(k_logPattern);
    // triggered() is not called before this: a single comparison prints its line from its config
    // alone, whether or not it would fire.
    tc->printInfo("");
    EXPECT_EQ(log.text(), c.line);
  }
  TCNoCheck none;
  LogCapture log(k_logPattern);
  none.printInfo(">");
  EXPECT_EQ(log.text(), "[info] >transition triggered: NoCheck\n");
}

TEST(TriggerConditions, EvaluationAllocatesNothing) {
  PoolFixture f;
  // Every cycle passes through a failing and a firing branch. In the first AND, 1.0 > 1.0 + 1e-10
  // is false, so EQUAL i i is skipped. In the second, 1.0 <= 1.0, v >= w and 0.1 < 0.2 all hold.
  // Node state, global, tool and constant operands are all resolved on the way.
  const TCParamsConfig config = multi(
      TCType::OR,
      {multi(TCType::AND, {cmp(TCType::GREATER, g("d"), g("d2")), cmp(TCType::EQUAL, g("i"), g("i"))}),
       multi(TCType::AND, {cmp(TCType::LESS_EQUAL, ref(ParamCategory::PT_STATE, "node", "d"), g("d")),
                           cmp(TCType::GREATER_EQUAL, g("v"), g("w")),
                           cmp(TCType::LESS, ref(ParamCategory::TOOL_STATE, "gripper", "width"),
                               constant(withValue(ParamType::DOUBLE, 0.2)))})});
  auto tc = build(config);
  ASSERT_NE(tc, nullptr);
  // Anything allocated once on first use falls outside the counted section.
  ASSERT_TRUE(tc->triggered(f.pool));  // warm-up
  bool all = true;
  {
    qzv::test::AllocCounter counter;
    // triggered() stands on the left of && so that it runs in every cycle, even after one has
    // failed. The results are gathered in a flag to keep test assertions out of the counted loop.
    for (int cycle = 0; cycle < 1000; ++cycle) all = tc->triggered(f.pool) && all;
    EXPECT_EQ(counter.count(), 0u);
  }
  EXPECT_TRUE(all);
}

}  // namespace
}  // namespace qzv
