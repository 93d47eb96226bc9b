// One bus cycle (receive, master timer, send) on the simulated arm bus with
// twelve slaves in OP, and the heap allocations it makes.
#include <benchmark/benchmark.h>

#include <string>

#include "EcKit.h"
#include "EcSim.h"
#include "QzvAllocCounter.h"

namespace {

// Configures the master from the shipped bus file and requests OP while a CycleRunner runs the
// bus. The runner is stopped before returning, so the benchmark thread then drives the cycles
// itself.
bool BringToOp() {
  // Static, so the pointer stored in p.pLinkParms stays valid after this function returns.
  static EC_T_LINK_PARMS link{};
  link.eLinkMode = EcLinkMode_POLLING;
  EC_T_INIT_MASTER_PARMS p{};
  p.pLinkParms = &link;
  p.dwBusCycleTimeUsec = 1000;
  const std::string bus = std::string(ECAT_FIXTURE_DIR) + "/arm_bus.txt";
  if (ecatInitMaster(&p) != EC_E_NOERROR) return false;
  // The length passed counts the terminating NUL, hence size() + 1.
  if (ecatConfigureMaster(eCnfType_Filename, reinterpret_cast<const EC_T_BYTE*>(bus.c_str()),
                          static_cast<EC_T_DWORD>(bus.size() + 1)) != EC_E_NOERROR)
    return false;
  ecsim::CycleRunner runner;
  runner.Start(200);
  const bool ok = ecatSetMasterState(5000, eEcatState_OP) == EC_E_NOERROR;
  runner.Stop();
  return ok;
}

void Cycle() {
  EC_T_USER_JOB_PARMS parms{};
  (void)ecatExecJob(eUsrJob_ProcessAllRxFrames, &parms);  // simulated bus: never fails in OP
  (void)ecatExecJob(eUsrJob_SendAllCycFrames, nullptr);
  (void)ecatExecJob(eUsrJob_MasterTimer, nullptr);
  (void)ecatExecJob(eUsrJob_SendAcycFrames, nullptr);
  benchmark::DoNotOptimize(parms);
}

void BM_CyclicJob12Slaves(benchmark::State& state) {
  OsSetRealtimeEnabled(EC_FALSE);
  if (!BringToOp()) {
    state.SkipWithError("cannot bring the simulated bus to OP");
    return;
  }
  state.counters["slaves"] = emGetNumConfiguredSlaves(0);
  // Run outside the timed loop, so allocations made only on a first cycle don't enter the average.
  Cycle();  // warm-up
  std::size_t allocations = 0;
  std::size_t cycles = 0;
  for (auto _ : state) {
    // A fresh counter for each iteration; its count is read directly after Cycle(), before the
    // bookkeeping.
    qzv::test::AllocCounter counter;
    Cycle();
    allocations += counter.count();
    ++cycles;
  }
  // With no iterations the result is 0.0 instead of a division by zero.
  state.counters["allocs_per_cycle"] = cycles ? static_cast<double>(allocations) / cycles : 0.0;
  (void)ecatDeinitMaster();
}
BENCHMARK(BM_CyclicJob12Slaves);

}  // namespace
