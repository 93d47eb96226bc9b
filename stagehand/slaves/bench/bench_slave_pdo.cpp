// Per-cycle process-data copies of the arm's slaves: each slave kind's read
// and write, and the whole slave set's cycle (allocations per iteration
// reported as a counter; the path must not allocate).
#include <benchmark/benchmark.h>

#include "../test/CycleSlaveSet.h"
#include "QzvAllocCounter.h"

namespace {

template <typename F>
void Run(benchmark::State& state, F&& f) {
  std::size_t allocs = 0;
  for (auto _ : state) {
    qzv::test::AllocCounter count;
    f();
    allocs += count.count();
  }
  state.counters["allocs_per_iter"] = benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
}

// One board's read and write copies of a cycle.
template <typename Board, typename Read, typename Write>
void RunReadWrite(benchmark::State& state, Board& board, Read& read, const Write& write) {
  Run(state, [&] {
    board.CopyPDOFromEthercatToProtobuf(read);
    board.CopyPDOFromProtobufToEthercat(write);
    benchmark::DoNotOptimize(read);
  });
}

void BM_JointRead(benchmark::State& s) {
  slavecycle::SlaveSet set;
  Run(s, [&] {
    set.joints[0]->CopyPDOFromEthercatToProtobuf(*set.state.mutable_joint(0));
    benchmark::DoNotOptimize(set.state.joint(0));
  });
}
void BM_JointWrite(benchmark::State& s) {
  slavecycle::SlaveSet set;
  Run(s, [&] {
    set.joints[0]->CopyPDOFromProtobufToEthercat(set.jointWrite[0]);
    benchmark::ClobberMemory();
  });
}
void BM_SafetyBoardRead(benchmark::State& s) {
  slavecycle::SlaveSet set;
  Run(s, [&] {
    set.safety->CopyPDOFromEthercatToProtobuf(set.safetyRead);
    benchmark::DoNotOptimize(set.safetyRead);
  });
}
void BM_SafetyBoardWriteAndMonitor(benchmark::State& s) {
  slavecycle::SlaveSet set;
  Run(s, [&] {
    set.safety->CopyPDOFromProtobufToEthercat(set.safetyWrite);
    set.safety->UpdateMonitoredStates(&set.state, &set.command, set.jointIf);
    benchmark::ClobberMemory();
  });
}
void BM_BrakingBoardReadWrite(benchmark::State& s) {
  slavecycle::SlaveSet set;
  RunReadWrite(s, *set.braking, set.brakingRead, set.brakingWrite);
}
void BM_UserBoardReadWrite(benchmark::State& s) {
  slavecycle::SlaveSet set;
  RunReadWrite(s, *set.user, set.userRead, set.userWrite);
}
void BM_WristBoardReadWrite(benchmark::State& s) {
  slavecycle::SlaveSet set;
  RunReadWrite(s, *set.wrist, set.wristRead, set.wristWrite);
}
void BM_FTSensorReadWrite(benchmark::State& s) {
  slavecycle::SlaveSet set;
  Run(s, [&] {
    set.ft->ProcessEthercatMISOData();
    set.ft->ProcessEthercatMOSIData();
    benchmark::ClobberMemory();
  });
}
void BM_WholeSlaveSetCycle(benchmark::State& s) {
  slavecycle::SlaveSet set;
  set.Cycle();
  Run(s, [&] {
    set.Cycle();
    benchmark::ClobberMemory();
  });
}

}  // namespace

BENCHMARK(BM_JointRead);
BENCHMARK(BM_JointWrite);
BENCHMARK(BM_SafetyBoardRead);
BENCHMARK(BM_SafetyBoardWriteAndMonitor);
BENCHMARK(BM_BrakingBoardReadWrite);
BENCHMARK(BM_UserBoardReadWrite);
BENCHMARK(BM_WristBoardReadWrite);
BENCHMARK(BM_FTSensorReadWrite);
BENCHMARK(BM_WholeSlaveSetCycle);
