// Loading and verifying a project of 50 plans, as the configuration does at
// start-up: every plan file is read, converted and checked.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "PlanFileIO.h"
#include "PlanTestUtil.h"
#include "PlanVerification.h"
#include "QzvFileSystem.h"
#include "QzvTestTmp.h"

using namespace qzv;

namespace {

constexpr int k_plans = 50;
// Each plan gets as many transitions as nodes: one from the start and 11 conditional ones. The
// project comes to 50 x 12 = 600 nodes.
constexpr int k_nodesPerPlan = 12;

using qzv::test::makeParam;
using qzv::test::spec;

// Without a value the parameter is a bare reference; constants and variable definitions pass one.
ParamConfig param(const std::string& name, const std::string& module, ParamCategory cat, ParamType type,
                  const std::string& value = "") {
  return makeParam(name, module, cat, type, QzvUnit::none, value);
}

// Names and types here must agree with makePlan, since verification compares both. Only target is
// required; the plans also assign speed and leave zone out.
PlanCatalogTable makeCatalog() {
  PlanCatalogTable cat;
  PrimitiveSpec move;
  move.m_ptName = "MoveL";
  move.m_ptType = "MOVE";
  move.m_inputParams = {spec("target", ParamType::VEC_6d, true), spec("speed", ParamType::DOUBLE, false),
                        spec("zone", ParamType::INT, false)};
  move.m_stateParams = {spec("terminated", ParamType::BOOL, false), spec("timePeriod", ParamType::DOUBLE, false)};
  PrimitiveSpec plan;
  plan.m_ptName = "Plan";
  plan.m_ptType = "PLAN";
  cat.m_primitives = {move, plan};
  return cat;
}

// Builds a valid chain, start -> move0 -> move1 -> ... -> move11, with one plan variable feeding
// the speeds and another counting the steps. It has to verify without errors, because both
// benchmarks stop on the first failure.
PlanParams makePlan(int index) {
  PlanParams plan;
  plan.m_planName = "Plan" + std::to_string(index);
  plan.m_planNodeConfig.m_nodeName = "rootNode";
  plan.m_planNodeConfig.m_ptName = "Plan";
  plan.m_planNodeConfig.m_ptType = "PLAN";
  plan.m_varConfigs.push_back(param("speed", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE, "0.2"));
  plan.m_varConfigs.push_back(param("count", "", ParamCategory::PLAN_VAR, ParamType::INT, "0"));
  std::string previous = k_startNodeName;
  for (int n = 0; n < k_nodesPerPlan; ++n) {
    NodeConfig node;
    node.m_nodeName = "move" + std::to_string(n);
    node.m_ptName = "MoveL";
    node.m_ptType = "MOVE";
    ParamConfigPair target;
    target.first = param("target", node.m_nodeName, ParamCategory::PT_INPUT, ParamType::VEC_6d);
    target.second = param("", "", ParamCategory::CONST, ParamType::VEC_6d, "0.4 0.1 0.3 3.14 0 1.57");
    ParamConfigPair speed;
    speed.first = param("speed", node.m_nodeName, ParamCategory::PT_INPUT, ParamType::DOUBLE);
    // Resolved against the speed variable defined above, so name and type DOUBLE must stay the
    // same in both places.
    speed.second = param("speed", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE);
    node.m_paramAssignments = {target, speed};
    auto t = std::make_unique<NodeTransitConfig>();
    t->m_startNodeName = previous;
    t->m_endNodeName = node.m_nodeName;
    // The first transition has no earlier node whose state it could test, so it fires unchecked.
    // Later ones wait for the previous node's terminated state to equal 1 and add 1 to count.
    if (previous == k_startNodeName) {
      t->m_triggerCondition.m_type = TCType::NO_CHECK;
    } else {
      t->m_triggerCondition.m_type = TCType::EQUAL;
      t->m_triggerCondition.m_params.first = param("terminated", previous, ParamCategory::PT_STATE, ParamType::BOOL);
      t->m_triggerCondition.m_params.second = param("", "", ParamCategory::CONST, ParamType::BOOL, "1");
      OperationConfig op;
      op.m_operatorType = ParamOperatorType::ADDITION;
      op.m_inParamA = param("count", "", ParamCategory::PLAN_VAR, ParamType::INT);
      op.m_inParamB = param("", "", ParamCategory::CONST, ParamType::INT, "1");
      op.m_outParam = param("count", "", ParamCategory::PLAN_VAR, ParamType::INT);
      t->m_paramOperations.push_back(op);
    }
    plan.m_transitConfigs.push_back(std::move(t));
    plan.m_nodeConfigs.push_back(std::move(node));
    // node was moved from on the line above, so its name is read back from the list.
    previous = plan.m_nodeConfigs.back().m_nodeName;
  }
  return plan;
}

// A project on disk that lives as long as the benchmark function. The members, files included, are
// initialised before the constructor body fills them.
struct Project {
  Project() : dir(test::makeTempDir("bench_plans") + "/") {
    PlanFileIO io;
    io.m_projectDirPath = dir;
    for (int i = 0; i < k_plans; ++i) {
      const std::string name = "Plan" + std::to_string(i);
      // A plan that could not be written is left out of files, so a short list tells the benchmark
      // that setup failed.
      if (io.writeToFile(makePlan(i), name) == QZV_OK) files.push_back(name + ".plan");
    }
  }
  // Removes the directory on every way out of the benchmark, including the early returns.
  ~Project() { (void)filesystem::_RemovePath(dir); }
  std::string dir;
  std::vector<std::string> files;
  PlanCatalogTable catalog = makeCatalog();
};

// The files are written before the timed loop, so only loading and verifying are measured.
void BM_LoadAndVerifyProject(benchmark::State& state) {
  Project project;
  if (project.files.size() != static_cast<std::size_t>(k_plans)) {
    state.SkipWithError("could not write the project");
    return;
  }
  PlanFileIO io;
  io.m_projectDirPath = project.dir;
  PlanVerification verification;
  std::vector<std::string> errors;
  for (auto _ : state) {
    // Fresh plans in each pass, so nothing loaded earlier is reused; building and freeing them is
    // part of the measured time.
    std::vector<PlanParams> plans(project.files.size());
    for (std::size_t i = 0; i < project.files.size(); ++i) {
      if (io.loadFromFile(project.files[i], project.catalog, &plans[i]) != QZV_OK ||
          !verification.verifyPlan(project.catalog, plans[i], errors)) {
        state.SkipWithError("a plan failed to load or verify");
        return;
      }
    }
    // Keeps the compiler from treating the loaded plans as unused.
    benchmark::DoNotOptimize(plans.data());
  }
  state.counters["plans"] = k_plans;
}
BENCHMARK(BM_LoadAndVerifyProject)->Unit(benchmark::kMillisecond);

// Runs the same checks on plans built in memory, so the difference from the benchmark above is the
// cost of reading and converting files.
void BM_VerifyProject(benchmark::State& state) {
  const PlanCatalogTable catalog = makeCatalog();
  std::vector<PlanParams> plans;
  for (int i = 0; i < k_plans; ++i) plans.push_back(makePlan(i));
  PlanVerification verification;
  std::vector<std::string> errors;
  for (auto _ : state) {
    for (const PlanParams& p : plans) {
      // errors can be shared by all the calls because verifyPlan clears it first.
      if (!verification.verifyPlan(catalog, p, errors)) {
        state.SkipWithError("a plan failed to verify");
        return;
      }
    }
  }
}
BENCHMARK(BM_VerifyProject)->Unit(benchmark::kMicrosecond);

}  // namespace
