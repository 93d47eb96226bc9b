// The cycle's part of what the operator service hands to the control thread, by
// the number of values it carries: prepared values swapped into their parameters
// (tool commands, UI state, polishing parameters), and variable values copied into
// the service's own copy (global and plan variable lists). Per-call time grows
// with the count, which the tool's or the configuration's parameters bound; the
// allocations per call are reported too (0: the copy keeps its room from the
// warm-up call before the timing).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "OperatorShared.h"
#include "QzvAllocCounter.h"

namespace {
using namespace qzv;
using namespace qzv::operator_service;

const ParamType k_kinds[] = {ParamType::DOUBLE, ParamType::VEC_3d, ParamType::STRING, ParamType::ARRAY_DOUBLE};

/// n parameters of the kinds in turn, named p0, p1, ...
void fill(ParamSet* set, int n) {
  for (int i = 0; i < n; ++i) (void)set->addParams(k_kinds[i % 4], "p" + std::to_string(i));
}

/// A value of the parameter's kind: a 64-character text, a 16-element list.
void setValue(ParamBase* p, int i) {
  const double d = i;
  const ParamVector3d v(d, d, d);
  const std::string text(64, static_cast<char>('a' + i % 26));
  const std::vector<double> list(16, d);
  switch (p->m_type) {
    case ParamType::DOUBLE: (void)p->setData(&d); break;
    case ParamType::VEC_3d: (void)p->setData(&v); break;
    case ParamType::STRING: (void)p->setData(&text); break;
    default: (void)p->setData(&list); break;
  }
}

void BM_SwapInPreparedValues(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ParamSet target;
  fill(&target, n);
  std::vector<PreparedValue> values(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    ParamBase* t = target.params()[static_cast<std::size_t>(i)];
    std::unique_ptr<ParamBase> v(ParamFactory::getInstance().createParam(t->m_type));
    setValue(v.get(), i);
    if (!values[static_cast<std::size_t>(i)].prepare(t, std::move(v))) {
      state.SkipWithError("a value could not be prepared");
      return;
    }
  }
  std::size_t allocations = 0;
  for (auto _ : state) {
    const test::AllocCounter counter;
    for (PreparedValue& v : values) benchmark::DoNotOptimize(v.swapIn());  // in turn: each swap hands a value back
    allocations += counter.count();
  }
  state.counters["allocs_per_call"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SwapInPreparedValues)->RangeMultiplier(4)->Range(4, 256);

void BM_CopyVariableValues(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ParamSet live, copy;
  fill(&live, n);
  fill(&copy, n);
  for (int i = 0; i < n; ++i) setValue(live.params()[static_cast<std::size_t>(i)], i);
  auto copyAll = [&] {
    for (int i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      benchmark::DoNotOptimize(assignValue(copy.params()[k], live.params()[k]));
    }
  };
  copyAll();  // the copy's first fill makes its room
  std::size_t allocations = 0;
  for (auto _ : state) {
    const test::AllocCounter counter;
    copyAll();
    allocations += counter.count();
  }
  state.counters["allocs_per_call"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CopyVariableValues)->RangeMultiplier(4)->Range(4, 256);

}  // namespace
