// Per-cycle process-data copies of the arm's slaves: each slave kind's read
// and write, and the whole slave set's cycle (allocations per iteration
// reported as a counter; the path must not allocate).
#include <benchmark/benchmark.h>

#include <string>

#include "../test/CycleSlaveSet.h"
#include "QzvAllocCounter.h"
#include "arm_plant.h"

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

// The arm's load on the simulated joints that the bus job adds to each of its
// cycles once the safety board's parameters are loaded: the sample arm's gravity
// torque and mass-matrix diagonal at a pose.
void BM_SampleArmPlantLoad(benchmark::State& s) {
  zarnik::arm_driver::SafetyBoardParams params;
  if (params.ParseFromXmlFile(std::string(SAMPLE_CONFIG_DIR) + "/ARM0001/plain/safety_board.xml", 1, "") != 0) {
    s.SkipWithError("cannot read the sample's safety board file");
    return;
  }
  params.Initialize();
  auto plant = zarnik::arm_driver::RigidBodyArmPlant::Make(params.DynamicsParameters());
  if (plant == nullptr) {
    s.SkipWithError("the sample arm cannot be modelled");
    return;
  }
  double q[7] = {0.1, 0.9, 0, -1.2, 0, 1.0, 0}, g[7], j[7];
  plant->Load(q, 7, g, j);
  Run(s, [&] {
    q[0] += 1e-6;
    plant->Load(q, 7, g, j);
    benchmark::DoNotOptimize(g);
    benchmark::DoNotOptimize(j);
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
BENCHMARK(BM_SampleArmPlantLoad);
