// Cycle cost (with allocations per cycle) of the sensor offset calibrations and
// the pin locator on the simulated arm, and the cost of their background work:
// offset statistics and camera calibration pose generation.
#include <benchmark/benchmark.h>

#include <vector>

#include "CPrimitiveCaliCamera.h"
#include "CPrimitiveCaliCartForceSensor.h"
#include "CPrimitiveCaliJointStaticTorqueChannelOffset.h"
#include "CPrimitiveCaliJointTorqueSensorOffset.h"
#include "CPrimitiveCaliSensorAnalysis.h"
#include "CPrimitiveCaliJointTorqueSensorGain.h"
#include "CameraCaliConfig.h"
#include "ControlTestArm.h"
#include "CPrimitivePinLocator.h"
#include "PtMotionBenchUtil.h"
#include "QzvCaliSensorCommon.h"
#include "QzvTempDir.h"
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

void BM_TorqueChannelCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  SensorOffsetSim sim;
  sim.data.robot_type = QzvRobotType::Bullet;
  PtConfigParams c = withPosture("caliJointStaticTorqueChannelOffset", "CALIJOINTSTATICTORQUECHANNELOFFSET");
  addInput(c, "waitTime", ParamType::DOUBLE);
  addInput(c, "caliFilePrefix", ParamType::STRING);
  c.m_outputParamConfigs.push_back(pttest::paramCfg("testPassed", ParamType::BOOL, ParamCategory::PT_OUTPUT));
  auto pt = sim.make<CPrimitiveCaliJointStaticTorqueChannelOffset>(c);
  double wait = 1e6;  // the sampling calls keep running, the samples are never complete
  std::string prefix = "b_";
  (void)pt->setInputParamsData("waitTime", &wait);
  (void)pt->setInputParamsData("caliFilePrefix", &prefix);
  (void)pt->enter(sim.states, &sim.cmds);
  measure(state, sim, *pt, 5);
}
BENCHMARK(BM_TorqueChannelCycle);

void BM_GainCollectionCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  test::TempDir dir("bench_gain");
  SensorOffsetSim sim;
  sim.data.calibration_folder = dir.str();
  PtConfigParams c = pttest::ptConfig("caliJointTorqueSensorGain", "CALIJOINTTORQUESENSORGAIN");
  c.m_taskParams.push_back(forcetest::posture(1));
  for (auto [n, t] : std::vector<std::pair<const char*, ParamType>>{{"caliLoad", ParamType::DOUBLE},
                                                                    {"numOfCaliJntConfigs", ParamType::INT},
                                                                    {"numOfDataPerConfig", ParamType::INT},
                                                                    {"caliJntConfig0", ParamType::VEC_7d},
                                                                    {"waitTime", ParamType::DOUBLE},
                                                                    {"maxJntVel", ParamType::VEC_7d},
                                                                    {"maxJntAcc", ParamType::VEC_7d},
                                                                    {"logFileCustomizedPrefix", ParamType::STRING},
                                                                    {"skippedConfigurationIndex", ParamType::ARRAY_INT}}) {
    addInput(c, n, t);
  }
  forcetest::addState(c, "calibrationCompleted", ParamType::BOOL);
  auto pt = sim.make<CPrimitiveCaliJointTorqueSensorGain>(c);
  double load = 1.0, wait = 0.0;
  std::int32_t configs = 1, data = CPrimitiveCaliJointTorqueSensorGain::k_maxDataPerConfig;
  ParamVector7d target = pttest::toDeg(ctrltest::q0()), vel = ParamVector7d::Constant(10.0),
                acc = ParamVector7d::Constant(20.0);
  target[3] += 20.0;
  std::string prefix = "bench";
  std::vector<int> skipped;
  (void)pt->setInputParamsData("caliLoad", &load);
  (void)pt->setInputParamsData("numOfCaliJntConfigs", &configs);
  (void)pt->setInputParamsData("numOfDataPerConfig", &data);
  (void)pt->setInputParamsData("caliJntConfig0", &target);
  (void)pt->setInputParamsData("waitTime", &wait);
  (void)pt->setInputParamsData("maxJntVel", &vel);
  (void)pt->setInputParamsData("maxJntAcc", &acc);
  (void)pt->setInputParamsData("logFileCustomizedPrefix", &prefix);
  (void)pt->setInputParamsData("skippedConfigurationIndex", &skipped);
  (void)pt->enter(sim.states, &sim.cmds);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pt->m_job->trajReady.load() || !pt->m_job->logReady.load()) {
    if (std::chrono::steady_clock::now() > end) {
      state.SkipWithError("trajectory not ready");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  measure(state, sim, *pt, 5);  // following the trajectory, then collecting
  state.counters["trajectory_s"] = pt->m_job->inUse.load()->getDuration();
  (void)pt->exit(sim.states, &sim.cmds);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
BENCHMARK(BM_GainCollectionCycle);

void BM_GainTrajectoryPlanning(benchmark::State& state) {
  Eigen::VectorXd q0 = ctrltest::q0(), q1 = q0;
  q1[3] += 0.35;
  q1[1] -= 0.2;
  const Eigen::VectorXd vel = Eigen::VectorXd::Constant(7, 0.5), acc = Eigen::VectorXd::Constant(7, 1.0);
  pttest::measurePlanning(state, [&](double* seconds) {
    CPrimitiveCaliJointTorqueSensorGain::JobData d;
    if (CPrimitiveCaliJointTorqueSensorGain::updateJntTraj(d, q0, q1, vel, acc) != QZV_OK) return false;
    *seconds = d.current->getDuration();
    return true;
  });
}
BENCHMARK(BM_GainTrajectoryPlanning);

void BM_CameraCalibrationWaitingCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  calitest::registerCameraChildren();
  SensorOffsetSim sim;
  pttest::setSpeedLimits(sim.data);
  QzvObjPool objects;
  sim.states.m_objPool = &objects;
  QzvCamConfig cam;
  cam.cameraId = QzvCameraId::CAMID_1;
  sim.data.cameras.push_back(cam);
  const PtConfigParams c = calitest::globalCameraConfig();
  ParamPool pool;
  CPrimitiveCaliGlobalCamera pt;
  pt.setParamPool(&pool);
  (void)pt.init(sim.keep(c), &sim.ctl, &sim.led);
  (void)pt.useAiAddress("127.0.0.1:9");  // no feedback: only exit is posted, to nothing
  CPrimitiveBase* mv = pt.getPrimitive("MoveL");
  std::vector<QzvCoordinate> none;
  ParamVector7d prefer = pttest::toDeg(ctrltest::q0());
  double vel = 0.2, rotVel = 60.0;
  std::int32_t level = 1, blend = 0;
  ParamVector3d grad(0.0, 0.0, 1.0), shift(0.0, 0.0, 0.0);
  (void)mv->setInputParamsData("waypoints", &none);
  (void)mv->setInputParamsData("preferJntPos", &prefer);
  (void)mv->setInputParamsData("maxVel", &vel);
  (void)mv->setInputParamsData("maxRotVel", &rotVel);
  (void)mv->setInputParamsData("targetTolLevel", &level);
  (void)mv->setInputParamsData("blendRadiusLevel", &blend);
  (void)mv->setInputParamsData("nullspaceGradientScaling", &grad);
  bool feedback = false;
  double hold = 1e6;  // stays in the hold after the first pose
  std::string id = "CAMID_1";
  QzvCoordinate centre;
  centre.frame = sim.model().m_tcpPose;
  centre.coordType = CoordinateType::WORLD;
  centre.coordRef = "WORLD_ORIGIN";
  std::int32_t samples = 1;
  (void)pt.setInputParamsData("ifWaitFeedback", &feedback);
  (void)pt.setInputParamsData("holdTimeLength", &hold);
  (void)pt.setInputParamsData("camId", &id);
  (void)pt.setInputParamsData("rotationCenter", &centre);
  (void)pt.setInputParamsData("rotationShift", &shift);
  (void)pt.setInputParamsData("sampleNum", &samples);
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK) {
    state.SkipWithError("enter failed");
    return;
  }
  std::size_t ignored = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pt.m_motionStage != CPrimitiveCaliCamBase::Stage::ON_HOLD) {
    if (std::chrono::steady_clock::now() > end || sim.cycleCounted(pt, &ignored) != QZV_OK) {
      state.SkipWithError("the first pose was not reached");
      return;
    }
  }
  measure(state, sim, pt, 5);
  state.SetLabel("settling at a pose (Hold child); includes the controller and 1 ms of the plant");
}
BENCHMARK(BM_CameraCalibrationWaitingCycle);

void BM_OffsetStatistics(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Eigen::VectorXd> samples(static_cast<std::size_t>(n));
  for (Eigen::VectorXd& x : samples) x = Eigen::VectorXd::Random(7);
  Eigen::VectorXd mean(7), sumSq(7), delta(7);
  for (auto _ : state) {
    mean.setZero();
    sumSq.setZero();
    for (int k = 0; k < n; ++k) {
      calisensor::addSample(samples[static_cast<std::size_t>(k)], k, &mean, &sumSq, &delta);
    }
    benchmark::DoNotOptimize(sumSq.data());
  }
  state.SetLabel("running mean and deviation of n samples of 7 joints, as the cycles accumulate them");
}
BENCHMARK(BM_OffsetStatistics)->Arg(1000)->Arg(10000);

void BM_CameraPoseGeneration(benchmark::State& state) {
  _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_OFF);
  CPrimitiveCaliInHandCamera inHand;
  CPrimitiveCaliGlobalCamera global;
  CaliPoseInputs inHandInputs, globalInputs;
  inHandInputs.objPose.m_pos = Eigen::Vector3d(0.3, 0.0, 0.0);
  globalInputs.sampleNum = 25;
  std::vector<QzvCoordinate> inHandPoses, globalPoses;
  for (auto _ : state) {
    (void)inHand.generateCaliPoses(inHandInputs, &inHandPoses);
    (void)global.generateCaliPoses(globalInputs, &globalPoses);
    benchmark::DoNotOptimize(inHandPoses.data());
    benchmark::DoNotOptimize(globalPoses.data());
  }
  state.SetLabel("25 in-hand and 25 global poses (set-up job)");
}
BENCHMARK(BM_CameraPoseGeneration);

}  // namespace
}  // namespace qzv

BENCHMARK_MAIN();
