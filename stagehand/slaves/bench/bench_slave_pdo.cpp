// Per-cycle process-data copies of the arm's slaves: each slave kind's read
// and write, the whole slave set's cycle, and the simulated arm's step on the
// bus (allocations per iteration reported as a counter; the path must not
// allocate).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "../../ecat/test/WeightedArmBus.h"
#include "../test/CycleSlaveSet.h"
#include "QzvAllocCounter.h"
#include "EcKit.h"
#include "EcSim.h"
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

std::unique_ptr<zarnik::arm_driver::RigidBodyArmPlant> SampleArm(benchmark::State& s) {
  zarnik::arm_driver::SafetyBoardParams params;
  if (params.ParseFromXmlFile(std::string(SAMPLE_CONFIG_DIR) + "/ARM0001/plain/safety_board.xml", 1, "") != 0) {
    s.SkipWithError("cannot read the sample's safety board file");
    return nullptr;
  }
  params.Initialize();
  auto plant = zarnik::arm_driver::RigidBodyArmPlant::Make(params.DynamicsParameters());
  if (plant == nullptr) s.SkipWithError("the sample arm cannot be modelled");
  return plant;
}

// The simulated arm's step that the bus job adds to each of its cycles once the safety
// board's parameters are loaded: the sample arm's mass matrix and bias torque, and the
// seven joints solved together, every joint released and moving.
void BM_SampleArmStep(benchmark::State& s) {
  auto plant = SampleArm(s);
  if (plant == nullptr) return;
  plant->Carry(ecsim::ArmLoad{false, 1.1, 1.0, {0.0, 0.0, 0.1}});
  ecsim::ArmJoint joints[7];
  const double pose[7] = {0.1, 0.9, 0, -1.2, 0, 1.0, 0};
  for (int i = 0; i < 7; ++i) {
    joints[i].position = pose[i];
    joints[i].rotor = 0.204;
    joints[i].friction = 0.5;
    joints[i].law.held = false;
    joints[i].law.damping = 20.0;
    joints[i].law.stiffness = 400.0;
    joints[i].law.positionDesired = pose[i];
  }
  ecsim::ArmStepWork work{};
  ecsim::StepArm(plant.get(), joints, 7, 0.001, work);
  Run(s, [&] {
    ecsim::StepArm(plant.get(), joints, 7, 0.001, work);
    benchmark::DoNotOptimize(joints);
  });
}

// One whole bus cycle of the kit (receive, send with every device model and the arm's
// step, master timer, acyclic frames) on the weighted arm bus with the sample arm,
// every joint released on its position loop.
void BM_BusCycleWithTheSampleArm(benchmark::State& s) {
  OsSetRealtimeEnabled(EC_FALSE);
  static EC_T_LINK_PARMS link{};
  link.eLinkMode = EcLinkMode_POLLING;
  EC_T_INIT_MASTER_PARMS p{};
  p.pLinkParms = &link;
  p.dwBusCycleTimeUsec = 1000;
  const std::string& bus = ectest::WeightedArmBusFile();
  bool ok = ecatInitMaster(&p) == EC_E_NOERROR &&
            ecatConfigureMaster(eCnfType_Filename, reinterpret_cast<const EC_T_BYTE*>(bus.c_str()),
                                static_cast<EC_T_DWORD>(bus.size() + 1)) == EC_E_NOERROR;
  if (ok) {
    ecsim::CycleRunner runner;
    runner.Start(200);
    ok = ecatSetMasterState(5000, eEcatState_OP) == EC_E_NOERROR;
    runner.Stop();
  }
  auto plant = ok ? SampleArm(s) : nullptr;
  if (!ok || plant == nullptr) {
    if (!ok) s.SkipWithError("cannot bring the simulated bus to OP");
    (void)ecatDeinitMaster();
    return;
  }
  EcSimSetArmPlant(std::move(plant));
  auto cycle = [] {
    EC_T_USER_JOB_PARMS parms{};
    (void)ecatExecJob(eUsrJob_ProcessAllRxFrames, &parms);
    (void)ecatExecJob(eUsrJob_SendAllCycFrames, nullptr);
    (void)ecatExecJob(eUsrJob_MasterTimer, nullptr);
    (void)ecatExecJob(eUsrJob_SendAcycFrames, nullptr);
    benchmark::DoNotOptimize(parms);
  };
  // The joints' outputs (slaves 3 to 9 of the arm bus) at byte offsets.
  auto out = [](EC_T_DWORD joint, std::size_t off, auto v) {
    EC_T_CFG_SLAVE_INFO info{};
    if (ecatGetCfgSlaveInfo(EC_FALSE, static_cast<EC_T_WORD>(3 + joint), &info) == EC_E_NOERROR)
      std::memcpy(ecatGetProcessImageOutputPtr() + info.dwPdOffsOut / 8 + off, &v, sizeof v);
  };
  for (std::uint8_t cw : {1, 5, 6, 5}) {
    for (EC_T_DWORD j = 0; j < 7; ++j) out(j, 0, cw);
    for (int i = 0; i < 3; ++i) cycle();
  }
  for (EC_T_DWORD j = 0; j < 7; ++j) {
    out(j, 15, std::uint16_t{400});
    out(j, 17, std::uint16_t{20});
    out(j, 19, std::uint16_t{100});
  }
  cycle();
  Run(s, cycle);
  (void)ecatDeinitMaster();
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
BENCHMARK(BM_SampleArmStep);
BENCHMARK(BM_BusCycleWithTheSampleArm);
