// The per-cycle step of each external-control interface with a full port
// assignment, and the heap allocations per step (must be 0).
#include <benchmark/benchmark.h>

#include "../test/ExtTestConfig.h"
#include "InterfaceEthernet.h"
#include "InterfaceIO.h"
#include "InterfaceProfinet.h"
#include "QzvAllocCounter.h"
#include "QzvExternalData.h"

using namespace qzv;
using namespace qzv::exttest;

namespace {

// The type number has to agree with the template argument in the registrations at the end, since
// the interface class and its configuration are chosen separately.
QzvExternalInterfaceParams fileFor(int type) {
  if (type == 0) return ioFile();
  if (type == 1) {
    return interfaceFile(1, flagPorts({0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5},
                                      {intParam("planIndexPort", 0), intParam("speedRatioPort", 1)}));
  }
  return interfaceFile(2, {});
}

template <typename Interface>
void BM_ExternalInterfaceStep(benchmark::State& state) {
  Interface itf;
  const QzvExternalInterfaceParams cfg = fileFor(static_cast<int>(state.range(0)));
  DigitalImage in{}, out{};
  ProfinetSlaveCmdData pnCmd{};
  ProfinetSlaveStateData pnState{};
  if (itf.init(cfg, true, &in, &out, 7, "arm", &pnCmd, &pnState, {}) != QZV_OK) {
    state.SkipWithError("init failed");
    return;
  }
  QzvExternalOut o;
  QzvExternalIn i;
  (void)i.init(7);
  std::uint32_t c = 0;
  std::size_t allocs = 0;
  // Counting starts after both init calls, so setup allocations stay out of the result.
  qzv::test::AllocCounter count;
  for (auto _ : state) {
    // Changing inputs keep the step from seeing the same image twice in a row: c = 17 flips input
    // word 1 and command bit 17.
    in[c % 16] ^= 1;
    pnCmd.cmdBits ^= 1u << (c % 32);
    o.faultState = (++c & 1) != 0;
    if (itf.step(&o, &i) != QZV_OK) {
      state.SkipWithError("step failed");
      break;
    }
    benchmark::DoNotOptimize(i);
    benchmark::DoNotOptimize(out);
  }
  // The count is taken before the counter entry is added, because inserting into that map
  // allocates.
  allocs = count.count();
  // kAvgIterations divides the total by the iterations, so one allocation in 1000 steps shows as
  // 0.001.
  state.counters["allocs_per_step"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_ExternalInterfaceStep, InterfaceIO)->Arg(0);
BENCHMARK_TEMPLATE(BM_ExternalInterfaceStep, InterfaceProfinet)->Arg(1);
BENCHMARK_TEMPLATE(BM_ExternalInterfaceStep, InterfaceEthernet)->Arg(2);
