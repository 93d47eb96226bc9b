// Cycle and planning cost of the tool identification and dynamics excitation
// primitives on the simulated arm: one control cycle while sampling a posture
// and while recording the excitation, the excitation's generation, the
// inertia fit over a full recording, the Fourier excitation cycle and the
// torque-log wait; allocations per cycle as counters.
#include <benchmark/benchmark.h>

#include "CPrimitiveCaliRobotDynamics.h"
#include "CPrimitiveLogTorqueSensor.h"
#include "CPrimitiveToolDynCaliWithJntTrqDiff.h"
#include "PayloadPtRig.h"
#include "PtMotionBenchUtil.h"
#include "ToolDynCaliTestRig.h"

namespace qzv::pttest {
namespace {

struct Macro : Rigged<CPrimitiveToolDynCaliWithJntTrq> {
  using CPrimitiveToolDynCaliWithJntTrq::m_inerCount;
};

std::unique_ptr<Macro> makeMacro(PtSim& sim, ParamPool& pool) {
  return pttest::makeMacro<CPrimitiveToolDynCaliWithJntTrq, Macro>(sim, pool, "MACRO-ToolDynCaliWithJntTrq", {});
}

void cycleAllocs(benchmark::State& state, std::size_t allocs) {
  state.counters["allocs_per_cycle"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

void BM_ToolDynCaliSamplingCycle(benchmark::State& state) {
  ensureMotionPool();
  payloadtest::PayloadSim sim(true, false);
  ParamPool pool;
  auto pt = makeMacro(sim, pool);
  if (pt->enter(sim.states, &sim.cmds) != QZV_OK) return state.SkipWithError("enter failed");
  for (int k = 0; k < 20000 && pt->m_staticSampleCount < 10; ++k)
    if (sim.cycle(*pt) != QZV_OK) return state.SkipWithError("cycle failed");
  if (pt->m_staticSampleCount < 10) return state.SkipWithError("no still posture");
  const double t = pt->m_ptTime;
  test::AllocCounter count;
  for (auto _ : state) {
    pt->m_staticSampleCount = 10;  // stay within the posture's samples and its time
    pt->m_ptTime = t;
    QzvSt st = pt->execute(sim.states, &sim.cmds);
    if (st == QZV_OK) st = pt->checkTermination(sim.states, &sim.cmds);
    benchmark::DoNotOptimize(st);
  }
  cycleAllocs(state, count.count());
}
BENCHMARK(BM_ToolDynCaliSamplingCycle);

void BM_ToolDynCaliRecordingCycle(benchmark::State& state) {
  ensureMotionPool();
  payloadtest::PayloadSim sim(true, false);
  ParamPool pool;
  auto pt = makeMacro(sim, pool);
  if (pt->enter(sim.states, &sim.cmds) != QZV_OK) return state.SkipWithError("enter failed");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(pt->m_curStage == QzvToolInertialCaliState::caliToolInertial && pt->inertialTrajLeft() < 2900)) {
    if (sim.cycle(*pt) != QZV_OK || std::chrono::steady_clock::now() > limit) return state.SkipWithError("no excitation");
    if (pt->m_comCalcQueued && !pt->m_trajGenDone.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const jointTrajPoint hold = pt->m_inertialCaliTraj[pt->m_inertialTrajNext];
  std::size_t allocs = 0;
  for (auto _ : state) {
    pt->m_inerCount = 100;
    test::AllocCounter count;
    QzvSt st = pt->execute(sim.states, &sim.cmds);
    if (st == QZV_OK) st = pt->checkTermination(sim.states, &sim.cmds);
    allocs += count.count();
    benchmark::DoNotOptimize(st);
    if (pt->inertialTrajLeft() < 10) {
      state.PauseTiming();
      pt->m_inertialCaliTraj.assign(2000, hold);
      pt->m_inertialTrajNext = 0;
      state.ResumeTiming();
    }
  }
  cycleAllocs(state, allocs);
}
BENCHMARK(BM_ToolDynCaliRecordingCycle);

void BM_ToolDynCaliExcitationPlanning(benchmark::State& state) {
  CPrimitiveToolDynCaliWithJntTrq pt;
  pt.m_dofs = 7;
  const Eigen::VectorXd q0 = ctrltest::q0();
  measurePlanning(state, [&](double* seconds) {
    *seconds = 3.0;
    return pt.toolInertialCaliTrajGenerate(q0) == QZV_OK;
  });
}
BENCHMARK(BM_ToolDynCaliExcitationPlanning)->Unit(benchmark::kMillisecond);

void BM_ToolDynCaliInertiaFit(benchmark::State& state) {
  // A full recording of the excitation (3001 samples) through the difference method's job.
  ensureMotionPool();
  payloadtest::PayloadSim sim(true, false);
  struct Fit : CPrimitiveToolDynCaliWithJntTrqDiff {
    using CPrimitiveToolDynCaliWithJntTrq::m_inerCount;
    using CPrimitiveToolDynCaliWithJntTrq::reserveRecordings;
  };
  Fit proto;
  proto.m_robotModel = sim.ctl.getDynamics();
  proto.m_dofs = 7;
  (void)QzvWristGeometry::fromModel(*proto.m_robotModel, &proto.m_wrist);
  proto.m_toolDynParams[0] = 1.8;
  proto.m_toolDynParams[3] = 0.06;
  if (proto.toolInertialCaliTrajGenerate(ctrltest::q0()) != QZV_OK) return state.SkipWithError("no excitation");
  std::vector<jointTrajPoint> samples(proto.m_inertialCaliTraj.begin(), proto.m_inertialCaliTraj.end());
  samples.push_back(samples.back());
  measurePlanning(state, [&](double* seconds) {
    Fit f;
    f.m_robotModel = proto.m_robotModel;
    f.m_dofs = 7;
    f.m_wrist = proto.m_wrist;
    f.m_toolDynParams = proto.m_toolDynParams;
    f.reserveRecordings(8, samples.size());
    Eigen::Matrix<double, 3, 6> A;
    Eigen::Matrix<double, 3, 4> B;
    Eigen::Matrix<double, 6, 1> theta;
    theta << 0.013, 0.013, 0.004, 0.001, -0.002, 0.002;
    const Eigen::Vector4d phi(1.8, 0.0, 0.0, 0.108);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      f.m_actJntPos[k] = samples[k].q;
      f.m_actJntVel[k] = samples[k].dq;
      wristInertialRegression(f.m_wrist, samples[k].q, samples[k].dq, samples[k].ddq, A, B);
      f.m_inerJntTrq[k] = Eigen::VectorXd::Zero(7);
      f.m_inerJntTrq[k].segment(4, 3) = A * theta + B * phi;
    }
    f.m_inerCount = samples.size();
    f.m_inerJntTrqNoTool.assign(samples.size(), Eigen::VectorXd::Zero(7));
    *seconds = 3.0;
    return f.calcInertialWithJntTrqSensor() == QZV_OK;
  });
}
BENCHMARK(BM_ToolDynCaliInertiaFit)->Unit(benchmark::kMillisecond);

void BM_CaliRobotDynamicsCycle(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  PtConfigParams c = ptConfig("caliRobotDynamics", "CALIROBOTDYNAMICS");
  c.m_inputParamConfigs.push_back(inputCfg("trajParams", ParamType::ARRAY_DOUBLE));
  c.m_taskParams.push_back(postureTask());
  auto pt = sim.make<CPrimitiveCaliRobotDynamics>(c);
  std::vector<double> v(77, 0.1);
  (void)pt->setInputParamsData("trajParams", &v);
  if (pt->enter(sim.states, &sim.cmds) != QZV_OK) return state.SkipWithError("enter failed");
  test::AllocCounter count;
  for (auto _ : state) {
    pt->m_ptTime = 1.234;  // stay inside the 10 s
    QzvSt st = pt->execute(sim.states, &sim.cmds);
    if (st == QZV_OK) st = pt->checkTermination(sim.states, &sim.cmds);
    benchmark::DoNotOptimize(st);
  }
  cycleAllocs(state, count.count());
}
BENCHMARK(BM_CaliRobotDynamicsCycle);

void BM_LogTorqueSensorWaitCycle(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  PtConfigParams c = ptConfig("LogTorqueSensor", "LOGTORQUESENSOR");
  c.m_inputParamConfigs.push_back(inputCfg("waitTime", ParamType::DOUBLE));
  c.m_taskParams.push_back(postureTask());
  auto pt = sim.make<CPrimitiveLogTorqueSensor>(c);
  const double wait = 1e9;
  (void)pt->setInputParamsData("waitTime", &wait);
  if (pt->enter(sim.states, &sim.cmds) != QZV_OK) return state.SkipWithError("enter failed");
  measureCycle(state, sim, *pt);
}
BENCHMARK(BM_LogTorqueSensorWaitCycle);

}  // namespace
}  // namespace qzv::pttest

BENCHMARK_MAIN();
