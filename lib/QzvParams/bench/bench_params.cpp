// Trigger-condition evaluation as the control cycle runs it: a pool of about
// 50 parameters in several sets, nested AND/OR trees of comparisons resolved
// through the pool at every evaluation. Reports the time per evaluation and the
// heap allocations per evaluation (expected 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ParamFactory.h"
#include "ParamPool.h"
#include "ParamSet.h"
#include "QzvAllocCounter.h"
#include "TcTestUtil.h"
#include "TriggerCondition.h"

namespace {

using namespace qzv;

std::string name(const char* prefix, int i) { return fmt::format("{}{}", prefix, i); }

using qzv::test::cmp;
using qzv::test::multi;
using qzv::test::ref;

// ok turns false when the constant cannot be set.
ParamConfig constDouble(double v, bool& ok) {
  ParamConfig c;
  c.m_category = ParamCategory::CONST;
  c.m_data = std::shared_ptr<ParamBase>(ParamFactory::getInstance().createParam(ParamType::DOUBLE));
  ok = ok && c.m_data && c.m_data->setData(&v) == QZV_OK;
  return c;
}

struct Plan {
  ParamSet globals, planVars, nodeState, sys;
  ParamPool pool;
  std::unique_ptr<TCBase> tc;
  bool ok = true;  // every parameter and the condition tree set up

  // fires: whether the tree ends up true (false evaluates more of it).
  explicit Plan(bool fires) {
    // 50 parameters: doubles, ints and 3-vectors spread over four sets.
    for (int i = 0; i < 20; ++i) {
      const double d = i;
      ok = ok && globals.addParams(ParamType::DOUBLE, name("g", i)) == QZV_OK &&
           globals.setData(name("g", i), &d) == QZV_OK;
    }
    for (int i = 0; i < 10; ++i) {
      const int v = i;
      ok = ok && planVars.addParams(ParamType::INT, name("count", i)) == QZV_OK &&
           planVars.setData(name("count", i), &v) == QZV_OK;
    }
    for (int i = 0; i < 10; ++i) {
      const Eigen::Vector3d v(i, i + 1, i + 2);
      ok = ok && nodeState.addParams(ParamType::VEC_3d, name("pos", i)) == QZV_OK &&
           nodeState.setData(name("pos", i), &v) == QZV_OK;
    }
    for (int i = 0; i < 10; ++i) {
      const double d = 0.1 * i;
      ok = ok && sys.addParams(ParamType::DOUBLE, name("s", i)) == QZV_OK && sys.setData(name("s", i), &d) == QZV_OK;
    }
    pool.m_globalVariables = &globals;
    pool.m_planVariables = &planVars;
    pool.m_ptStateParams["moveNode"] = &nodeState;
    pool.m_sysStates = &sys;

    const auto g = [](int i) { return ref(ParamCategory::GLOBAL_VAR, "", name("g", i)); };
    const auto pv = [](int i) { return ref(ParamCategory::PLAN_VAR, "", name("count", i)); };
    const auto ns = [](int i) { return ref(ParamCategory::PT_STATE, "moveNode", name("pos", i)); };
    const auto s = [](int i) { return ref(ParamCategory::SYS_STATE, "", name("s", i)); };
    // OR( AND(g19 > g18, count9 >= count9, pos9 > pos0, s9 < last),
    //     AND(OR(g0 > g1, s0 == s1), g5 <= g5),
    //     AND(g10 =< g12, pos3 == pos3, count1 < count2, s2 > s1) )
    const double last = fires ? 0.95 : 0.5;
    TCParamsConfig config = multi(
        TCType::OR,
        {multi(TCType::AND, {cmp(TCType::GREATER, g(19), g(18)), cmp(TCType::GREATER_EQUAL, pv(9), pv(9)),
                             cmp(TCType::GREATER, ns(9), ns(0)), cmp(TCType::LESS, s(9), constDouble(last, ok))}),
         multi(TCType::AND, {multi(TCType::OR, {cmp(TCType::GREATER, g(0), g(1)), cmp(TCType::EQUAL, s(0), s(1))}),
                             cmp(TCType::LESS_EQUAL, g(5), g(5))}),
         multi(TCType::AND, {cmp(TCType::LESS_EQUAL, g(10), g(12)), cmp(TCType::EQUAL, ns(3), ns(3)),
                             cmp(TCType::LESS, pv(1), pv(2)), cmp(TCType::GREATER, s(2), constDouble(last, ok))})});
    tc.reset(TCFactory::getInstance().createTC(config.m_type));
    ok = ok && tc && tc->init(config) == QZV_OK;
  }
};

void evaluate(benchmark::State& state, bool fires) {
  Plan plan(fires);
  if (!plan.ok) {
    state.SkipWithError("cannot set up the parameters and the condition tree");
    return;
  }
  if (plan.tc->triggered(plan.pool) != fires) {  // warm-up
    state.SkipWithError("the condition tree did not evaluate as built");
    return;
  }
  std::size_t allocs = 0;
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    qzv::test::AllocCounter counter;
    benchmark::DoNotOptimize(plan.tc->triggered(plan.pool));
    allocs += counter.count();
    ++evaluations;
  }
  state.counters["allocs_per_eval"] = benchmark::Counter(static_cast<double>(allocs) / std::max<std::int64_t>(evaluations, 1));
}

void BM_TriggerTreeFires(benchmark::State& state) { evaluate(state, true); }
void BM_TriggerTreeDoesNotFire(benchmark::State& state) { evaluate(state, false); }

// One comparison resolved through the pool: two look-ups and one virtual comparison.
void BM_SingleDoubleComparison(benchmark::State& state) {
  Plan plan(true);
  bool ok = plan.ok;
  TCParamsConfig config = cmp(TCType::LESS, ref(ParamCategory::GLOBAL_VAR, "", "g19"), constDouble(1.0, ok));
  std::unique_ptr<TCBase> tc(TCFactory::getInstance().createTC(config.m_type));
  if (!ok || !tc || tc->init(config) != QZV_OK) {
    state.SkipWithError("cannot set up the comparison");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tc->triggered(plan.pool));
}

BENCHMARK(BM_TriggerTreeFires);
BENCHMARK(BM_TriggerTreeDoesNotFire);
BENCHMARK(BM_SingleDoubleComparison);

}  // namespace
