// Plan operations as a transition runs them in the control cycle: arithmetic
// and pose operations, an object query, and expression conversion and
// evaluation. Reports the time per call and the heap allocations per call
// (0 expected except where an expression creates intermediate values).
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ExpressAnalysis.h"
#include "ParamFactory.h"
#include "ParamOperation.h"
#include "ParamPool.h"
#include "ParamSet.h"
#include "QzvAllocCounter.h"
#include "QzvObjPool.h"

namespace {

using namespace qzv;

// Refers to a plan variable by type and name and attaches no value, so whatever uses the reference
// has to find the variable through the pool.
ParamConfig planRef(ParamType type, const std::string& name) {
  ParamConfig c;
  c.m_category = ParamCategory::PLAN_VAR;
  c.m_type = type;
  c.m_name = name;
  return c;
}

// Shared setup of the benchmarks. pool points at vars in the same object, and operations and
// expressions are given the address of pool. A Plan must therefore stay where it was built and
// outlive what is created from it; a copy's pool would still point at the first object's vars.
struct Plan {
  ParamSet vars;
  ParamPool pool;
  QzvObjPool objects;
  bool ok = true;  // every variable and object set up
  Plan() {
    pool.m_planVariables = &vars;
    add(ParamType::DOUBLE, "a", "1.5");
    add(ParamType::DOUBLE, "b", "2.5");
    add(ParamType::DOUBLE, "c", "4");
    add(ParamType::DOUBLE, "out", "0");
    add(ParamType::POSE, "p", "0.1 0.2 0.3 10 20 30");
    add(ParamType::POSE, "q", "0.3 0.2 0.1 30 20 10");
    add(ParamType::POSE, "pq", "0 0 0 0 0 0");
    add(ParamType::STRING, "id", "gear[3]");
    add(ParamType::ARRAY_VEC_3d, "pts", "");
    // Eight entries of 16 key points each. Within one entry the points are equal: those at index 3
    // all lie at about (0.3, 0.2, 0.3).
    QzvObjState s;
    s.m_objName = "gear";
    for (int i = 0; i < 8; ++i) {
      QzvObjMetaData m;
      m.m_kptsPos.assign(16, Eigen::Vector3d(0.1 * i, 0.2, 0.3));
      s.m_objMetaData.push_back(m);
    }
    ok = ok && objects.updateObjInfo(s) == QZV_OK;
  }
  void add(ParamType t, const std::string& name, const std::string& text) {
    if (vars.addParams(t, name) != QZV_OK) {
      ok = false;
      return;
    }
    // An empty text leaves the variable as addParams created it, as with "pts", which is the
    // output of the object query.
    if (!text.empty()) {
      std::stringstream ss(text);
      // Takes the last parameter to be the one just added. Once ok is false it stays false, and
      // later texts are not loaded.
      ok = ok && vars.params().back()->loadStreamData(ss) == QZV_OK;
    }
  }
  // The operation, or nothing when it cannot be set up.

  std::unique_ptr<ParamOperationBase> op(ParamOperatorType kind, ParamConfig a, ParamConfig b, ParamConfig out) {
    OperationConfig cfg;
    cfg.m_operatorType = kind;
    cfg.m_inParamA = a;
    cfg.m_inParamB = b;
    cfg.m_outParam = out;
    std::unique_ptr<ParamOperationBase> o(ParamOperationFactory::getInstance().createOperation(kind));
    // Evaluated from left to right, so init runs only with a complete setup and an existing
    // operation. On failure the unique_ptr frees the operation.
    if (!ok || !o || o->init(cfg, objects, nullptr, &pool) != QZV_OK) return nullptr;
    return o;
  }
};

// Runs body (returning a status) and counts its allocations; a failed call ends
// the benchmark with an error.
template <typename F>
void runCounted(benchmark::State& state, F&& body) {
  // Running once before the loop keeps one-time work of the first call out of the figures and
  // detects a failing call before anything is measured.
  if (body() != QZV_OK) {  // warm-up
    state.SkipWithError("the call failed");
    return;
  }
  std::size_t allocs = 0;
  for (auto _ : state) {
    // A new counter for each iteration, read right after the call, leaves allocations made
    // elsewhere in the loop out of the sum. Its construction lies inside the timed loop, so its
    // cost is part of the reported time.
    qzv::test::AllocCounter c;
    const QzvSt st = body();
    allocs += c.count();
    if (st != QZV_OK) {
      state.SkipWithError("the call failed");
      break;
    }
  }
  // Averages over the iterations: 5 allocations in each of 1000 calls add up to 5000 and are
  // reported as 5.
  state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
}

void BM_OperationAddDouble(benchmark::State& state) {
  Plan p;
  // The output is not one of the operands, so each iteration adds the same 1.5 and 2.5 instead of
  // accumulating.
  auto o = p.op(ParamOperatorType::ADDITION, planRef(ParamType::DOUBLE, "a"), planRef(ParamType::DOUBLE, "b"),
                planRef(ParamType::DOUBLE, "out"));
  if (!o) {
    state.SkipWithError("cannot set up the operation");
    return;
  }
  runCounted(state, [&] { return o->execute(); });
}
BENCHMARK(BM_OperationAddDouble);

void BM_OperationPoseProduct(benchmark::State& state) {
  Plan p;
  auto o = p.op(ParamOperatorType::MULTIPLICATION, planRef(ParamType::POSE, "p"), planRef(ParamType::POSE, "q"),
                planRef(ParamType::POSE, "pq"));
  if (!o) {
    state.SkipWithError("cannot set up the operation");
    return;
  }
  runCounted(state, [&] { return o->execute(); });
}
BENCHMARK(BM_OperationPoseProduct);

void BM_ObjectKeyPointPositions(benchmark::State& state) {
  Plan p;
  // The query has a single input, so an empty ParamConfig fills the place of the second operand.
  auto o = p.op(ParamOperatorType::QUERY_OBJ_KEYPOINTS_POS, planRef(ParamType::STRING, "id"), ParamConfig(),
                planRef(ParamType::ARRAY_VEC_3d, "pts"));
  if (!o) {
    state.SkipWithError("cannot set up the operation");
    return;
  }
  runCounted(state, [&] { return o->execute(); });
}
BENCHMARK(BM_ObjectKeyPointPositions);

// Splits the text at whitespace only, so operators and brackets need spaces around them: "a + b"
// gives three elements, while "a+b" would become one variable of that name.
ExpEltList infix(const std::string& text) {
  ExpEltList out;
  std::stringstream ss(text);
  std::string tok;
  while (ss >> tok) {
    ExpEltType t = ExpEltType::VAR;
    if (tok == "+") t = ExpEltType::ADD;
    if (tok == "-") t = ExpEltType::SUB;
    if (tok == "*") t = ExpEltType::MUL;
    if (tok == "/") t = ExpEltType::DIV;
    if (tok == "(") t = ExpEltType::LEFT_BRACKET;
    if (tok == ")") t = ExpEltType::RIGHT_BRACKET;
    auto e = ExpEltFactory::createExpElt(t);
    if (t == ExpEltType::VAR) e->m_param = planRef(ParamType::DOUBLE, tok);
    out.push_back(e);
  }
  return out;
}

// In reverse Polish order the expression reads a b + c * a b c + / -, which needs no brackets.
void BM_ExpressionConvert(benchmark::State& state) {
  Plan p;
  RightExpress e(&p.pool);
  if (!p.ok || e.init(infix("( a + b ) * c - a / ( b + c )")) != QZV_OK) {
    state.SkipWithError("cannot set up the expression");
    return;
  }
  runCounted(state, [&] { return e.convertReversePoland(); });
}
BENCHMARK(BM_ExpressionConvert);

// Five operators: five intermediate values are created per evaluation.
void BM_ExpressionEvaluate(benchmark::State& state) {
  Plan p;
  RightExpress e(&p.pool);
  // With a = 1.5, b = 2.5 and c = 4 the value is 4 * 4 - 1.5 / 6.5, about 15.77.
  if (!p.ok || e.init(infix("( a + b ) * c - a / ( b + c )")) != QZV_OK) {
    state.SkipWithError("cannot set up the expression");
    return;
  }
  runCounted(state, [&] { return e.runReversePoland(); });
}
BENCHMARK(BM_ExpressionEvaluate);

}  // namespace
