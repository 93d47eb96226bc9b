// Per-cycle cost (execute + termination check, allocations per cycle) of the
// primitives of this library while they move or hold: Home (MoveJ's cycle),
// Ready, MoveJointSpace, MoveJointSpacePVAT and Move; and the background
// planning of MoveJointSpace per second of trajectory. MoveSpline: the cycle
// and the spline set-up per trajectory second; MoveHybrid: the cycle.
// VisualServo: the cycle that takes a new detection (image-based step).
// MoveOptRed: the line cycle with the posture blend, and the redundancy search.
#include <benchmark/benchmark.h>

#include "CPrimitiveHome.h"
#include "CPrimitiveMoveHybrid.h"
#include "CPrimitiveMoveSpline.h"
#include "CPrimitiveMove.h"
#include "CPrimitiveMoveJointSpace.h"
#include "CPrimitiveMoveJointSpacePVAT.h"
#include "CPrimitiveMoveOptRed.h"
#include "CPrimitiveReady.h"
#include "CPrimitiveVisualServo.h"
#include "QzvObjPool.h"
#include "ControlTestArm.h"
#include "PtMotionBenchUtil.h"

namespace qzv::pttest {
namespace {

template <class T>
void set(CPrimitiveBase& pt, const char* name, const T& v) {
  (void)pt.setInputParamsData(name, &v);  // a refused input shows as a failed entry
}

void BM_HomeCycle(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  setSpeedLimits(sim.data);
  PtConfigParams c = moveConfig("Home", "HOME",
                                {{"target", ParamType::VEC_7d}, {"maxJntVel", ParamType::VEC_7d},
                                 {"maxJntAcc", ParamType::VEC_7d}},
                                false);
  c.m_taskParams.push_back(postureTask());
  CPrimitiveHome pt;
  if (pt.init(sim.keep(c), &sim.ctl, &sim.led) != QZV_OK) return state.SkipWithError("init");
  set(pt, "target", toDeg(ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.4)));
  set(pt, "maxJntVel", vec7(60, 60, 60, 60, 60, 60, 60));
  set(pt, "maxJntAcc", vec7(120, 120, 120, 120, 120, 120, 120));
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK || !waitForJob(sim, pt, [&] { return pt.trajGenerated(); }))
    return state.SkipWithError("enter");
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_HomeCycle);

void BM_ReadyCycle(benchmark::State& state) {
  PtSim sim;
  QzvUserInputData ui;
  sim.states.m_userInput = &ui;
  PtConfigParams c = ptConfig("ready", "READY");
  for (const char* n : {"minX", "maxX", "minY", "maxY", "minZ", "maxZ"})
    c.m_inputParamConfigs.push_back(inputCfg(n, ParamType::DOUBLE));
  c.m_inputParamConfigs.push_back(inputCfg("enableWS", ParamType::BOOL));
  c.m_taskParams.push_back(test::taskParams("CartConstraint", QzvTaskType::TASK_CARTCONSTRAINT, 6, 1, 200, 30, 0, 0, "tcp"));
  c.m_taskParams.push_back(test::taskParams("PosOriControlForceCap", QzvTaskType::TASK_POS_ORI_FORCECAP, 6, 2, 400, 40));
  c.m_taskParams.push_back(postureTask(50.0, 10.0, 3));
  CPrimitiveReady pt;
  if (pt.init(sim.keep(c), &sim.ctl, &sim.led) != QZV_OK) return state.SkipWithError("init");
  const double lo = -1.0, hi = 1.0;
  for (const char* n : {"minX", "minY", "minZ"}) set(pt, n, lo);
  for (const char* n : {"maxX", "maxY", "maxZ"}) set(pt, n, hi);
  set(pt, "enableWS", false);
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK) return state.SkipWithError("enter");
  ui.operator_pose = pt.m_holdPose;
  ui.operator_pose.m_pos.x() += 0.05;
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_ReadyCycle);

PtConfigParams jointSpaceCfg() {
  PtConfigParams c = moveConfig("move_jntspace", "MOVE_JNTSPACE",
                                {{"maxJntVel", ParamType::ARRAY_DOUBLE}, {"maxJntAcc", ParamType::ARRAY_DOUBLE},
                                 {"relativeToStart", ParamType::BOOL}, {"targetTolLevel", ParamType::INT},
                                 {"waypoints", ParamType::ARRAY_VEC_7d}, {"target", ParamType::ARRAY_DOUBLE}});
  c.m_taskParams.push_back(postureTask());
  return c;
}

bool jointSpaceEnter(PtSim& sim, CPrimitiveMoveJointSpace& pt) {
  setSpeedLimits(sim.data);
  if (pt.init(sim.keep(jointSpaceCfg()), &sim.ctl, &sim.led) != QZV_OK) return false;
  set(pt, "maxJntVel", std::vector<double>(7, 60.0));
  set(pt, "maxJntAcc", std::vector<double>(7, 120.0));
  set(pt, "relativeToStart", true);
  set(pt, "targetTolLevel", 1);
  set(pt, "waypoints", std::vector<ParamVector7d>{vec7(10, 10, 10, 10, 10, 10, 10)});
  set(pt, "target", std::vector<double>{20, -10, 10, 20, 0, 10, 0});
  return pt.enter(sim.states, &sim.cmds) == QZV_OK &&
         waitForJob(sim, pt, [&] { return pt.checkTrajectoryGenerated(); });
}

void BM_MoveJointSpaceCycle(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  CPrimitiveMoveJointSpace pt;
  if (!jointSpaceEnter(sim, pt)) return state.SkipWithError("enter");
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_MoveJointSpaceCycle);

void BM_MoveJointSpacePlanning(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  CPrimitiveMoveJointSpace pt;
  if (!jointSpaceEnter(sim, pt)) return state.SkipWithError("enter");
  const std::vector<Eigen::VectorXd> list = pt.m_waypoints;
  measurePlanning(state, [&](double* T) {
    if (pt.generateTrajectory(list) != QZV_OK) return false;
    *T = pt.m_finalTraj->getDuration();
    return true;
  });
}
BENCHMARK(BM_MoveJointSpacePlanning)->Unit(benchmark::kMillisecond);

void BM_MoveJointSpacePVATCycle(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  PtConfigParams c = moveConfig("MoveJntSpacePvat", "MOVEJNTSPACEPVAT",
                                {{"wayPosition", ParamType::ARRAY_VEC_7d}, {"wayVelocity", ParamType::ARRAY_VEC_7d},
                                 {"wayAcceleration", ParamType::ARRAY_VEC_7d}, {"wayTimeStamp", ParamType::ARRAY_DOUBLE},
                                 {"relativeToStart", ParamType::BOOL}, {"targetTolLevel", ParamType::INT}},
                                false);
  c.m_taskParams.push_back(postureTask());
  CPrimitiveMoveJointSpacePVAT pt;
  if (pt.init(sim.keep(c), &sim.ctl, &sim.led) != QZV_OK) return state.SkipWithError("init");
  const std::vector<ParamVector7d> zero(2, ParamVector7d::Zero());
  set(pt, "wayPosition", std::vector<ParamVector7d>{vec7(5, 5, 5), vec7(5, 5, 5)});
  set(pt, "wayVelocity", zero);
  set(pt, "wayAcceleration", zero);
  set(pt, "wayTimeStamp", std::vector<double>{1.0, 2.0});
  set(pt, "relativeToStart", true);
  set(pt, "targetTolLevel", 3);
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK || !waitForJob(sim, pt, [&] { return pt.m_quintic.isReady(); }))
    return state.SkipWithError("enter");
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_MoveJointSpacePVATCycle);

void BM_MoveCycle(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  setSpeedLimits(sim.data);
  QzvObjPool objects;
  sim.states.m_objPool = &objects;
  PtConfigParams c = moveConfig("move", "MOVE",
                                {{"target", ParamType::COORD}, {"waypoints", ParamType::ARRAY_COORD},
                                 {"preferJntPos", ParamType::VEC_7d}, {"maxVel", ParamType::DOUBLE},
                                 {"maxRotVel", ParamType::DOUBLE}, {"maxAcc", ParamType::DOUBLE},
                                 {"maxRotAcc", ParamType::DOUBLE}, {"targetTolLevel", ParamType::INT},
                                 {"maxRadiusCurvature", ParamType::DOUBLE}});
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200.0, 30.0));
  QzvTaskParams posture = postureTask(50.0, 10.0, 2);
  posture.type = QzvTaskType::TASK_POSTURE_BLENDING;
  c.m_taskParams.push_back(posture);
  CPrimitiveMove pt;
  if (pt.init(sim.keep(c), &sim.ctl, &sim.led) != QZV_OK) return state.SkipWithError("init");
  QzvCoordinate target;
  target.frame.m_pos = Eigen::Vector3d(0.06, 0.05, 0.03);
  target.coordType = CoordinateType::TRAJ;
  target.coordRef = "START";
  set(pt, "target", target);
  set(pt, "waypoints", std::vector<QzvCoordinate>{});
  set(pt, "preferJntPos", toDeg(ctrltest::q0()));
  set(pt, "maxVel", 0.2);
  set(pt, "maxRotVel", 1.0);
  set(pt, "maxAcc", 1.0);
  set(pt, "maxRotAcc", 2.0);
  set(pt, "targetTolLevel", 1);
  set(pt, "maxRadiusCurvature", 0.01);
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK || !waitForJob(sim, pt, [&] { return pt.setUpDone(); }))
    return state.SkipWithError("enter");
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_MoveCycle);

QzvCoordinate benchRelStart(double x, double y, double yaw = 0.0) {
  QzvCoordinate c;
  c.frame.m_pos = Eigen::Vector3d(x, y, 0.0);
  c.frame.m_rot = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  c.coordType = CoordinateType::TRAJ;
  c.coordRef = "START";
  return c;
}

struct SplineBench {
  PtSim sim;
  QzvObjPool objects;
  CPrimitiveMoveSpline pt;
  bool setUp() {
    setSpeedLimits(sim.data);
    sim.states.m_objPool = &objects;
    PtConfigParams c = moveConfig("movespline", "MOVESPLINE",
                                  {{"target", ParamType::COORD}, {"waypoints", ParamType::ARRAY_COORD},
                                   {"preferJntPos", ParamType::VEC_7d}, {"maxVel", ParamType::DOUBLE},
                                   {"maxRotVel", ParamType::DOUBLE}, {"maxTime", ParamType::DOUBLE},
                                   {"targetTolLevel", ParamType::INT}});
    c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200.0, 30.0));
    c.m_taskParams.push_back(postureTask(50.0, 10.0, 2));
    if (pt.init(sim.keep(c), &sim.ctl, &sim.led) != QZV_OK) return false;
    set(pt, "target", benchRelStart(0.03, 0.03, 0.3));
    set(pt, "waypoints", std::vector<QzvCoordinate>{benchRelStart(0.03, 0.0, 0.15), benchRelStart(0.05, 0.01, 0.2)});
    set(pt, "preferJntPos", toDeg(ctrltest::q0()));
    set(pt, "maxVel", 0.1);
    set(pt, "maxRotVel", 1.0);
    set(pt, "maxTime", 0.5);
    set(pt, "targetTolLevel", 1);
    return pt.enter(sim.states, &sim.cmds) == QZV_OK && waitForJob(sim, pt, [&] { return pt.setUpDone(); });
  }
};

void BM_MoveSplineCycle(benchmark::State& state) {
  ensureMotionPool();
  SplineBench b;
  if (!b.setUp()) return state.SkipWithError("enter");
  measureCycle(state, b.sim, b.pt);
}
BENCHMARK(BM_MoveSplineCycle);

void BM_MoveSplinePlanning(benchmark::State& state) {
  ensureMotionPool();
  SplineBench b;
  if (!b.setUp()) return state.SkipWithError("enter");
  measurePlanning(state, [&](double* T) {
    if (b.pt.configureTrajGenerator(b.sim.states, &b.sim.cmds) != QZV_OK) return false;
    *T = b.pt.m_trajDuration;
    return true;
  });
}
BENCHMARK(BM_MoveSplinePlanning)->Unit(benchmark::kMicrosecond);

void BM_MoveHybridCycle(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  setSpeedLimits(sim.data);
  QzvObjPool objects;
  sim.states.m_objPool = &objects;
  PtConfigParams c = moveConfig("MoveHybrid", "MOVEHYBRID",
                                {{"target", ParamType::COORD}, {"waypoints", ParamType::ARRAY_COORD},
                                 {"preferJntPos", ParamType::VEC_7d}, {"maxVel", ParamType::DOUBLE},
                                 {"maxRotVel", ParamType::DOUBLE}, {"maxAcc", ParamType::DOUBLE},
                                 {"maxRotAcc", ParamType::DOUBLE}, {"maxRadiusCurvature", ParamType::DOUBLE},
                                 {"wrench", ParamType::ARRAY_VEC_6d}, {"forceAxis", ParamType::VEC_6d},
                                 {"frictionViscousCoeff", ParamType::DOUBLE}, {"goalWrench", ParamType::VEC_6d},
                                 {"scaleWrench", ParamType::DOUBLE}});
  QzvTaskParams u = test::taskParams("UnifiedControl", QzvTaskType::TASK_UNIFIED, 6, 1, 200.0, 30.0, 0.0, 0.0, "flange");
  u.forceKp = Eigen::VectorXd::Constant(6, 0.1);
  u.forceKv = Eigen::VectorXd::Constant(6, 4.0);
  u.forceKi = Eigen::VectorXd::Zero(6);
  u.forceDeadband = Eigen::VectorXd::Constant(6, 1.0);
  u.maxIForce = Eigen::VectorXd::Constant(6, 1.0);
  c.m_taskParams.push_back(u);
  c.m_taskParams.push_back(postureTask(50.0, 10.0, 2));
  CPrimitiveMoveHybrid pt;
  if (pt.init(sim.keep(c), &sim.ctl, &sim.led) != QZV_OK) return state.SkipWithError("init");
  ParamVector6d w = ParamVector6d::Zero(), axes = ParamVector6d::Zero();
  w[2] = -5.0;
  axes[2] = 1.0;
  set(pt, "target", benchRelStart(0.03, 0.03));
  set(pt, "waypoints", std::vector<QzvCoordinate>{benchRelStart(0.03, 0.0)});
  set(pt, "preferJntPos", toDeg(ctrltest::q0()));
  set(pt, "maxVel", 0.1);
  set(pt, "maxRotVel", 1.0);
  set(pt, "maxAcc", 1.0);
  set(pt, "maxRotAcc", 2.0);
  set(pt, "maxRadiusCurvature", 0.0);
  set(pt, "wrench", std::vector<ParamVector6d>{w});
  set(pt, "forceAxis", axes);
  set(pt, "frictionViscousCoeff", 0.0);
  set(pt, "goalWrench", w);
  set(pt, "scaleWrench", 1.0);
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK || !waitForJob(sim, pt, [&] { return pt.trajComplete(); }))
    return state.SkipWithError("enter");
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_MoveHybridCycle);

struct BenchIntrinsics : QzvCameraIntrinsicsSource {
  QzvSt copyIntrinsics(CameraIntrParams* out) const override {
    *out = CameraIntrParams(600.0f, 600.0f, 320.0f, 240.0f, 640, 480, 0.001f);
    return QZV_OK;
  }
};

void BM_VisualServoDetectionCycle(benchmark::State& state) {
  PtSim sim;
  QzvObjPool objects;
  sim.states.m_objPool = &objects;
  BenchIntrinsics intrinsics;
  CPrimitiveVisualServo::setIntrinsicsSource(&intrinsics);
  PtConfigParams c = ptConfig("visualServo", "VISUAL_SERVO");
  for (const char* n : {"maxVel", "maxRotVel", "Threshold_stop", "posErrorPBVS", "oriErrorPBVS"})
    c.m_inputParamConfigs.push_back(inputCfg(n, ParamType::DOUBLE));
  for (const char* n : {"KpIBVS_pos", "KpIBVS_rot", "KpPBVS_pos", "KpPBVS_rot"})
    c.m_inputParamConfigs.push_back(inputCfg(n, ParamType::VEC_3d));
  c.m_inputParamConfigs.push_back(inputCfg("targetFeaturePoints", ParamType::ARRAY_DOUBLE));
  c.m_inputParamConfigs.push_back(inputCfg("camId", ParamType::INT));
  c.m_inputParamConfigs.push_back(inputCfg("vsType", ParamType::STRING));
  c.m_inputParamConfigs.push_back(inputCfg("objName", ParamType::STRING));
  c.m_inputParamConfigs.push_back(inputCfg("camObjPose", ParamType::COORD));
  c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
  c.m_stateParamConfigs.push_back(paramCfg("zeroImgError", ParamType::BOOL, ParamCategory::PT_STATE));
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200.0, 30.0));
  c.m_taskParams.push_back(postureTask(50.0, 10.0, 2));
  CPrimitiveVisualServo pt;
  if (pt.init(sim.keep(c), &sim.ctl, &sim.led) != QZV_OK) return state.SkipWithError("init");
  for (const char* n : {"maxVel", "maxRotVel", "Threshold_stop", "posErrorPBVS", "oriErrorPBVS"}) set(pt, n, 0.2);
  for (const char* n : {"KpIBVS_pos", "KpIBVS_rot", "KpPBVS_pos", "KpPBVS_rot"}) set(pt, n, ParamVector3d(1, 1, 1));
  set(pt, "targetFeaturePoints", std::vector<double>{270, 190, 370, 190, 370, 290, 270, 290});
  set(pt, "camId", 0);
  set(pt, "vsType", std::string("IMG"));
  set(pt, "objName", std::string("tag"));
  set(pt, "camObjPose", QzvCoordinate());
  QzvObjState s;
  s.m_objName = "tag";
  s.m_detectedTime = 1.0;
  s.m_objMetaData.resize(1);
  for (const auto& uv : {Eigen::Vector2d(280, 200), Eigen::Vector2d(365, 195), Eigen::Vector2d(360, 280),
                         Eigen::Vector2d(275, 285)}) {
    s.m_objMetaData[0].m_kpts.push_back(uv);
    s.m_objMetaData[0].m_kptsPos.emplace_back(0.0, 0.0, 0.4);
  }
  if (objects.updateObjInfo(s) != QZV_OK || pt.enter(sim.states, &sim.cmds) != QZV_OK)
    return state.SkipWithError("enter");
  (void)pt.execute(sim.states, &sim.cmds);  // warm-up
  test::AllocCounter count;
  for (auto _ : state) {
    pt.m_lastStamp = 0.0;  // the pool's detection counts as new every cycle
    QzvSt st = pt.execute(sim.states, &sim.cmds);
    if (st == QZV_OK) st = pt.checkTermination(sim.states, &sim.cmds);
    benchmark::DoNotOptimize(st);
  }
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.count()), benchmark::Counter::kAvgIterations);
  CPrimitiveVisualServo::setIntrinsicsSource(nullptr);
}
BENCHMARK(BM_VisualServoDetectionCycle);

bool enterOptRed(PtSim& sim, QzvObjPool& objects, CPrimitiveMoveOptRed& pt) {
  setSpeedLimits(sim.data);
  sim.states.m_objPool = &objects;
  PtConfigParams c = moveConfig("MoveOptRed", "MOVE_OPTRED",
                                {{"waypoints", ParamType::ARRAY_COORD}, {"preferJntPos", ParamType::VEC_7d},
                                 {"maxVel", ParamType::ARRAY_DOUBLE}, {"maxAcc", ParamType::ARRAY_DOUBLE},
                                 {"maxJerk", ParamType::DOUBLE}, {"maxRotVel", ParamType::ARRAY_DOUBLE},
                                 {"maxRotAcc", ParamType::ARRAY_DOUBLE}, {"targetTolLevel", ParamType::INT},
                                 {"blendRadiusLevel", ParamType::ARRAY_INT},
                                 {"nullspaceGradientScaling", ParamType::VEC_3d}});
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200.0, 30.0));
  QzvTaskParams posture = postureTask(50.0, 10.0, 2);
  posture.type = QzvTaskType::TASK_POSTURE_TRQREG;
  c.m_taskParams.push_back(posture);
  if (pt.init(sim.keep(c), &sim.ctl, &sim.led) != QZV_OK) return false;
  QzvCoordinate target;
  target.frame.m_pos = Eigen::Vector3d(0.05, -0.04, 0.03);
  target.coordType = CoordinateType::TRAJ;
  target.coordRef = "START";
  set(pt, "waypoints", std::vector<QzvCoordinate>{target});
  set(pt, "preferJntPos", toDeg(ctrltest::q0()));
  set(pt, "maxVel", std::vector<double>{0.2});
  set(pt, "maxAcc", std::vector<double>{1.0});
  set(pt, "maxJerk", 50.0);
  set(pt, "maxRotVel", std::vector<double>{45.0});
  set(pt, "maxRotAcc", std::vector<double>{90.0});
  set(pt, "targetTolLevel", 1);
  set(pt, "blendRadiusLevel", std::vector<int>{0});
  set(pt, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
  return pt.enter(sim.states, &sim.cmds) == QZV_OK &&
         waitForJob(sim, pt, [&] { return pt.optDone() && pt.trajReady(); });
}

void BM_MoveOptRedCycle(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  QzvObjPool objects;
  CPrimitiveMoveOptRed pt;
  if (!enterOptRed(sim, objects, pt)) return state.SkipWithError("enter");
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_MoveOptRedCycle);

void BM_MoveOptRedSearch(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  QzvObjPool objects;
  CPrimitiveMoveOptRed pt;
  if (!enterOptRed(sim, objects, pt)) return state.SkipWithError("enter");
  const unsigned before = pt.m_evalCount;
  for (auto _ : state) {
    if (pt.optPostureEntry() != QZV_OK) return state.SkipWithError("search");
  }
  state.counters["evaluations"] =
      benchmark::Counter(static_cast<double>(pt.m_evalCount - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MoveOptRedSearch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qzv::pttest
