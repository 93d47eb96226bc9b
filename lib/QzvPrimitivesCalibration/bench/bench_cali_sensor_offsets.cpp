// Cycle cost (with allocations per cycle) of the sensor offset calibrations and
// the pin locator on the simulated arm, and the cost of their background work:
// offset statistics and camera calibration pose generation.
#include <benchmark/benchmark.h>

#include "CPrimitiveCaliCamera.h"
#include "CPrimitiveCaliCartForceSensor.h"
#include "CPrimitiveCaliJointStaticTorqueChannelOffset.h"
#include "CPrimitiveCaliJointTorqueSensorOffset.h"
#include "CPrimitiveCaliSensorAnalysis.h"
#include "CPrimitivePinLocator.h"
#include "PtMotionBenchUtil.h"
#include "SensorOffsetRig.h"

namespace qzv {
namespace {

using forcetest::addInput;
using sensortest::SensorOffsetSim;

PtConfigParams withPosture(const char* name, const char* type) {
  PtConfigParams c = pttest::ptConfig(name, type);
  c.m_taskParams.push_back(forcetest::posture(1));
  c.m_stateParamConfigs.push_back(pttest::paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
  return c;
}

/// execute + checkTermination of a primitive in its steady phase, allocations per cycle.
void measure(benchmark::State& state, SensorOffsetSim& sim, CPrimitiveBase& pt, int warm) {
  std::size_t allocs = 0;
  for (int k = 0; k < warm; ++k) (void)sim.cycleCounted(pt, &allocs);
  allocs = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    const QzvSt st = sim.cycleCounted(pt, &allocs);
    benchmark::DoNotOptimize(st);
    ++n;
  }
  state.counters["allocs_per_cycle"] = n > 0 ? static_cast<double>(allocs) / static_cast<double>(n) : 0.0;
  state.SetLabel("includes the controller and 1 ms of the plant");
}

void BM_JointTorqueOffsetCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  SensorOffsetSim sim;
  PtConfigParams c = withPosture("caliJointTorqueSensorOffset", "CALIJOINTTORQUESENSOROFFSET");
  addInput(c, "caliFilePrefix", ParamType::STRING);
  addInput(c, "waitTime", ParamType::DOUBLE);
  addInput(c, "dataSize", ParamType::INT);
  auto pt = sim.make<CPrimitiveCaliJointTorqueSensorOffset>(c);
  std::string prefix = "b_";
  double wait = 0.0;
  std::int32_t size = CPrimitiveCaliJointTorqueSensorOffset::k_maxDataSize;
  (void)pt->setInputParamsData("caliFilePrefix", &prefix);
  (void)pt->setInputParamsData("waitTime", &wait);
  (void)pt->setInputParamsData("dataSize", &size);
  (void)pt->enter(sim.states, &sim.cmds);
  measure(state, sim, *pt, 20);
}
BENCHMARK(BM_JointTorqueOffsetCycle);

void BM_ForceSensorCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  SensorOffsetSim sim(forcetest::RigOpts{1.0, true, {}});
  PtConfigParams c = withPosture("CaliForceSensor", "CALIFORCESENSOR");
  addInput(c, "dataCollectionTime", ParamType::DOUBLE);
  addInput(c, "enableStaticCheck", ParamType::BOOL);
  auto pt = sim.make<CPrimitiveCaliCartForceSensor>(c);
  double t = 600.0;
  bool check = false;
  (void)pt->setInputParamsData("dataCollectionTime", &t);
  (void)pt->setInputParamsData("enableStaticCheck", &check);
  (void)pt->enter(sim.states, &sim.cmds);
  measure(state, sim, *pt, 5);
}
BENCHMARK(BM_ForceSensorCycle);

void BM_SensorAnalysisCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  SensorOffsetSim sim;
  PtConfigParams c = withPosture("caliSensorAnalysis", "CALISENSORANALYSIS");
  addInput(c, "waitTime", ParamType::DOUBLE);
  addInput(c, "durationTime", ParamType::DOUBLE);
  auto pt = sim.make<CPrimitiveCaliSensorAnalysis>(c);
  double wait = 0.001, duration = 600.0;
  (void)pt->setInputParamsData("waitTime", &wait);
  (void)pt->setInputParamsData("durationTime", &duration);
  (void)pt->enter(sim.states, &sim.cmds);
  measure(state, sim, *pt, 5);
}
BENCHMARK(BM_SensorAnalysisCycle);

void BM_PinLocatorCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  SensorOffsetSim sim;
  PtConfigParams c = pttest::ptConfig("PinLocator", "PINLOCATOR");
  c.m_taskParams.push_back(forcetest::task("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL, 6, 1, 400.0, 40.0, "flange"));
  c.m_taskParams.push_back(
      forcetest::task("PostureControl", QzvTaskType::TASK_POSTURE_BLENDING, 7, 2, 100.0, 20.0, "link7"));
  for (auto [n, t] : std::vector<std::pair<const char*, ParamType>>{{"insertDir", ParamType::STRING},
                                                                    {"targetForce", ParamType::DOUBLE},
                                                                    {"safetyForce", ParamType::DOUBLE},
                                                                    {"rotationAng", ParamType::DOUBLE},
                                                                    {"usePreviousResult", ParamType::BOOL}}) {
    addInput(c, n, t);
  }
  forcetest::addState(c, "locateFinish", ParamType::BOOL);
  c.m_outputParamConfigs.push_back(pttest::paramCfg("locationPose", ParamType::COORD, ParamCategory::PT_OUTPUT));
  auto pt = sim.make<CPrimitivePinLocator>(c);
  std::string dir = "Z";
  double target = 5.0, safety = 100.0, ang = 1000.0;
  bool reuse = false;
  (void)pt->setInputParamsData("insertDir", &dir);
  (void)pt->setInputParamsData("targetForce", &target);
  (void)pt->setInputParamsData("safetyForce", &safety);
  (void)pt->setInputParamsData("rotationAng", &ang);
  (void)pt->setInputParamsData("usePreviousResult", &reuse);
  (void)pt->enter(sim.states, &sim.cmds);
  sim.obv.ext_wrench << 0.0, 0.0, 6.0, 0.0, 0.0, 0.0;  // pressing: the rocking search runs
  measure(state, sim, *pt, 5);
}
BENCHMARK(BM_PinLocatorCycle);

void BM_OffsetStatistics(benchmark::State& state) {
  CPrimitiveCaliJointTorqueSensorOffset::JobData d;
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    d.samples = Eigen::MatrixXd::Random(7, n);
    d.count = n;
    state.ResumeTiming();
    (void)CPrimitiveCaliJointTorqueSensorOffset::calcMeanAndStd(d);
    benchmark::DoNotOptimize(d.mean.data());
  }
  state.SetLabel("mean and deviation of n samples of 7 joints (statistics job)");
}
BENCHMARK(BM_OffsetStatistics)->Arg(1000)->Arg(10000);

void BM_CameraPoseGeneration(benchmark::State& state) {
  _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_OFF);
  CPrimitiveCaliInHandCamera inHand;
  CPrimitiveCaliGlobalCamera global;
  global.m_sampleNum = 25;
  for (auto _ : state) {
    (void)inHand.generateCaliPoses();
    (void)global.generateCaliPoses();
    benchmark::DoNotOptimize(inHand.m_caliPoses.data());
  }
  state.SetLabel("25 in-hand and 25 global poses (set-up job)");
}
BENCHMARK(BM_CameraPoseGeneration);

}  // namespace
}  // namespace qzv

BENCHMARK_MAIN();
