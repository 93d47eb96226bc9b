// The primitive system's cycle on the seven-joint test arm with a ten-node
// root plan and plan logging every cycle (time and heap allocations per
// cycle), and the plan logger's writer throughput in CSV rows per second
// (the control cycle produces at most one row per millisecond).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "CPrimitiveRegistration.h"
#include "QzvAllocCounter.h"
#include "QzvPrimitiveBaseRegistrations.h"
#include "QzvPrimitivesWorkflowRegistrations.h"
#include "QzvTestTmp.h"
#include "WfTestSystem.h"

QZV_REGISTER_PRIMITIVE("Tick", ::qzv::wftest::TickPt, PT_CLASS_PRIMITIVE);

namespace qzv::wftest {
namespace {

struct TmpDir {
  // The trailing slash matters because the logger forms its reported file names by plain
  // concatenation of folder and leaf.
  std::string path = test::makeTempDir("wfbench") + "/";
  ~TmpDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
  }
};

void BM_PtSystemRunTenNodePlanLogging(benchmark::State& state) {
  TmpDir tmp;
  WfSim sim;
  PlanBuilder b("tenNodes");
  for (int i = 0; i < 10; ++i) {
    const std::string n = "n" + std::to_string(i);
    // TickPt ends at (cycles - 1) cycle times, so this count keeps n0 active throughout the run
    // and the measured cycles contain no node transition.
    b.node(n, "Tick").input(n, "cycles", ParamType::INT, "2000000000");
    if (i > 0) b.then("n" + std::to_string(i - 1), n);
  }
  b.node("end", "End").start("n0").then("n9", "end").log(1, 30);
  sim.addPlan(b);
  if (sim.start() != QZV_OK) {
    state.SkipWithError("primitive system set-up failed");
    return;
  }
  // The folder has to be set before the plan starts, as the writer opens it when it handles the
  // plan's head record.
  sim.sys->planLogger().setOutputDir(tmp.path);
  sim.sysState = SystemState::STOPPED_AUTO;
  (void)sim.sys->run(sim.states, &sim.cmds);
  if (sim.sys->setAssignedPlan("tenNodes") != QZV_OK) {
    state.SkipWithError("plan assignment failed");
    return;
  }
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  // These cycles absorb the plan's start, so its one-off allocations happen before the counter
  // below exists.
  for (int i = 0; i < 10; ++i) (void)sim.sys->run(sim.states, &sim.cmds);
  QzvSt st = QZV_OK;
  test::AllocCounter count;
  for (auto _ : state) {
    st = sim.sys->run(sim.states, &sim.cmds);
    benchmark::DoNotOptimize(st);
  }
  // kAvgIterations divides the total by the iteration count: 500 allocations over 1000 cycles are
  // shown as 0.5.
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.count()), benchmark::Counter::kAvgIterations);
  state.counters["dropped_log_records"] = static_cast<double>(sim.sys->planLogger().droppedRecords());
  if (st != QZV_OK) state.SkipWithError("the cycle failed");
  (void)sim.sys->stopPlanLogger();
  // The writer has to be done with its files before tmp's destructor removes the folder.
  test::waitUntil([&] { return sim.sys->planLogger().idle(); });
  sim.sys.reset();
}
BENCHMARK(BM_PtSystemRunTenNodePlanLogging);

// Feeds the logger directly, without a primitive system, in batches that the writer must finish
// before the next one begins. tmp is declared before logger, so the logger's destructor closes its
// files before the folder goes.
void BM_PlanLoggerWriterRows(benchmark::State& state) {
  TmpDir tmp;
  WfSim env;  // real-time scheduling off for the writer thread
  QzvPlanLogger logger;
  logger.setOutputDir(tmp.path);
  if (logger.init(4u << 20) != QZV_OK) {
    state.SkipWithError("logger set-up failed");
    return;
  }
  logger.setLogEnabled(true);
  QzvPlanHeadData head;
  copyPlanText(head.m_planName, "bench");
  // The writer ignores a head record whose node name is not the root's; no log would open and each
  // row would be discarded instead of formatted.
  copyPlanText(head.m_nodeName, k_rootNodeName);
  head.m_logInterval = 1;
  // The writer switches part files every 30000 rows, which is once per 30 batches here, so that
  // cost is in the measurement too.
  head.m_maxRows = 30000;
  (void)logger.logData(head);
  QzvPlanBodyData body;
  copyPlanText(body.m_nodeName, "approach");
  copyPlanText(body.m_nodePath, "rootNode::pick::approach");
  copyPlanText(body.m_ptName, "pick");
  copyPlanText(body.m_subNodePtName, "MoveJ");
  copyPlanText(body.m_toolName, "NA");
  for (double& v : body.m_jntPosCmd) v = 0.123456789;
  for (double& v : body.m_observedTorque) v = -12.5;
  constexpr int k_batch = 1000;
  for (auto _ : state) {
    for (int i = 0; i < k_batch; ++i) {
      body.m_programTime = i * 0.001;
      (void)logger.logData(body);  // a full ring is counted in droppedRecords
    }
    test::waitUntil([&] { return logger.idle(); });
  }
  state.SetItemsProcessed(state.iterations() * k_batch);
  state.counters["dropped"] = static_cast<double>(logger.droppedRecords());
  (void)logger.logData(QzvPlanData{});
  test::waitUntil([&] { return logger.idle(); });
}
// Formatting and writing happen on the logger's thread, so the CPU time of the benchmark thread
// would miss them; wall time covers the whole batch.
BENCHMARK(BM_PlanLoggerWriterRows)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qzv::wftest
