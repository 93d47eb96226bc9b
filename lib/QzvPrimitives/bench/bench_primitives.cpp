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
#include "PrimitivesTestConfigs.h"
#include "PtMotionBenchUtil.h"

namespace qzv::pttest {
namespace {

template <class T>
void set(CPrimitiveBase& pt, const char* name, const T& v) {
  (void)pt.setInputParamsData(name, &v);  // a refused input shows as a failed entry
}

// A primitive of class Pt on the simulated arm with the speed limits of the
// moves and a scene object pool; init() makes it of its configuration.
template <class Pt>
struct BenchMove {
  // Member order matters: members are destroyed in reverse, so pt goes before the object pool and
  // the simulation it was given pointers to.
  PtSim sim;
  QzvObjPool objects;
  Pt pt;
  // Stores the address of the member pool in the member sim, so the struct must stay where it is
  // after this call; a copy or move would leave the pointer aimed at the old object.
  bool init(const PtConfigParams& cfg) {
    setSpeedLimits(sim.data);
    sim.states.m_objPool = &objects;
    return pt.init(sim.keep(cfg), &sim.ctl, &sim.led) == QZV_OK;
  }
};

// The pattern of most cycle benchmarks here: start the pool, init, set the inputs, enter, wait for
// the background job, and only then measure. The target lies 0.4 rad, about 22.9 degrees, from the
// test posture on each joint, and toDeg converts it because joint inputs are in degrees.
void BM_HomeCycle(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  setSpeedLimits(sim.data);
  CPrimitiveHome pt;
  if (pt.init(sim.keep(homeConfig()), &sim.ctl, &sim.led) != QZV_OK) return state.SkipWithError("init");
  set(pt, "target", toDeg(ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.4)));
  set(pt, "maxJntVel", vec7(60, 60, 60, 60, 60, 60, 60));
  set(pt, "maxJntAcc", vec7(120, 120, 120, 120, 120, 120, 120));
  // enter queues the work and waitForJob waits for its result, so the measured cycles follow a
  // finished trajectory instead of idling until one arrives. The || leaves out the wait when enter
  // fails.
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK || !waitForJob(sim, pt, [&] { return pt.trajGenerated(); }))
    return state.SkipWithError("enter");
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_HomeCycle);

// Plans nothing in the background, so it needs neither the motion pool nor a wait after enter.
void BM_ReadyCycle(benchmark::State& state) {
  PtSim sim;
  QzvUserInputData ui;
  // The states keep a pointer to this local, so writing to ui later changes what the primitive
  // reads in its cycles.
  sim.states.m_userInput = &ui;
  CPrimitiveReady pt;
  if (pt.init(sim.keep(readyConfig()), &sim.ctl, &sim.led) != QZV_OK) return state.SkipWithError("init");
  const double lo = -1.0, hi = 1.0;
  for (const char* n : {"minX", "minY", "minZ"}) set(pt, n, lo);
  for (const char* n : {"maxX", "maxY", "maxZ"}) set(pt, n, hi);
  set(pt, "enableWS", false);
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK) return state.SkipWithError("enter");
  // Has to come after enter, where the hold pose is taken. The operator pose starts equal to it
  // and is then moved 0.05 along x, so the two differ during the measured cycles.
  ui.operator_pose = pt.m_holdPose;
  ui.operator_pose.m_pos.x() += 0.05;
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_ReadyCycle);

// Shared by the cycle and the planning benchmark. The caller owns sim and pt and must have called
// ensureMotionPool() first. On true the trajectory has been generated and no further wait is
// needed.
bool jointSpaceEnter(PtSim& sim, CPrimitiveMoveJointSpace& pt) {
  setSpeedLimits(sim.data);
  if (pt.init(sim.keep(moveJointSpaceConfig()), &sim.ctl, &sim.led) != QZV_OK) return false;
  set(pt, "maxJntVel", std::vector<double>(7, 60.0));
  set(pt, "maxJntAcc", std::vector<double>(7, 120.0));
  set(pt, "relativeToStart", true);
  set(pt, "targetTolLevel", 1);
  set(pt, "waypoints", std::vector<ParamVector7d>{vec7(10, 10, 10, 10, 10, 10, 10)});
  set(pt, "target", std::vector<double>{20, -10, 10, 20, 0, 10, 0});
  // The && keeps the wait from starting unless enter succeeded, since otherwise there may be no
  // job to wait for.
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

// Replans the same move again and again on the calling thread. The entry's own job has finished by
// then, so the two do not work on the trajectory at the same time.
void BM_MoveJointSpacePlanning(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  CPrimitiveMoveJointSpace pt;
  if (!jointSpaceEnter(sim, pt)) return state.SkipWithError("enter");
  // A copy taken once before timing, so the repeated planning gets identical waypoints and does
  // not depend on what generateTrajectory does to the primitive's own list.
  const std::vector<Eigen::VectorXd> list = pt.waypoints();
  // The duration goes back through T so that the cost can be related to the length of the
  // trajectory. It is read after a successful plan; on failure the lambda returns false and leaves
  // T alone.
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
  CPrimitiveMoveJointSpacePVAT pt;
  if (pt.init(sim.keep(moveJointSpacePVATConfig()), &sim.ctl, &sim.led) != QZV_OK) return state.SkipWithError("init");
  // One zero vector per waypoint, used for both velocity and acceleration. The lists belong
  // together by index, so position, velocity, acceleration and time stamp have two entries each;
  // another waypoint needs an entry in all four.
  const std::vector<ParamVector7d> zero(2, ParamVector7d::Zero());
  set(pt, "wayPosition", std::vector<ParamVector7d>{vec7(5, 5, 5), vec7(5, 5, 5)});
  set(pt, "wayVelocity", zero);
  set(pt, "wayAcceleration", zero);
  set(pt, "wayTimeStamp", std::vector<double>{1.0, 2.0});
  set(pt, "relativeToStart", true);
  set(pt, "targetTolLevel", 3);
  // Readiness is judged on the quintic itself, so the cycles are measured once the interpolation
  // through the timed points can be evaluated.
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK || !waitForJob(sim, pt, [&] { return pt.m_quintic.isReady(); }))
    return state.SkipWithError("enter");
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_MoveJointSpacePVATCycle);

void BM_MoveCycle(benchmark::State& state) {
  ensureMotionPool();
  BenchMove<CPrimitiveMove> b;
  if (!b.init(waypointMoveConfig())) return state.SkipWithError("init");
  // A short name for the member, not a copy: what is set through pt is what b.sim drives.
  CPrimitiveMove& pt = b.pt;
  set(pt, "target", relStart({0.06, 0.05, 0.03}));
  set(pt, "waypoints", std::vector<QzvCoordinate>{});
  set(pt, "preferJntPos", toDeg(ctrltest::q0()));
  set(pt, "maxVel", 0.2);
  set(pt, "maxRotVel", 1.0);
  set(pt, "maxAcc", 1.0);
  set(pt, "maxRotAcc", 2.0);
  set(pt, "targetTolLevel", 1);
  set(pt, "maxRadiusCurvature", 0.01);
  // An empty waypoint list makes this a move straight to the target, and setUpDone() marks the
  // point from which the cycle has a path to follow.
  if (pt.enter(b.sim.states, &b.sim.cmds) != QZV_OK || !waitForJob(b.sim, pt, [&] { return pt.setUpDone(); }))
    return state.SkipWithError("enter");
  measureCycle(state, b.sim, pt);
}
BENCHMARK(BM_MoveCycle);

// Bundles init, inputs, entry and wait so that both spline benchmarks measure the same curve: two
// via-points, then the target. Any failing step gives false, so an init failure is also reported
// as "enter".
struct SplineBench : BenchMove<CPrimitiveMoveSpline> {
  bool setUp() {
    if (!init(moveSplineConfig())) return false;
    set(pt, "target", relStart({0.03, 0.03, 0.0}, 0.3));
    set(pt, "waypoints",
        std::vector<QzvCoordinate>{relStart({0.03, 0.0, 0.0}, 0.15), relStart({0.05, 0.01, 0.0}, 0.2)});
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
  // Repeats only the generator set-up, with the states and commands of the entered primitive.
  // setUp() has already waited for the entry's job, so this thread does not compete with it, and
  // the duration is read after success.
  measurePlanning(state, [&](double* T) {
    if (b.pt.configureTrajGenerator(b.sim.states, &b.sim.cmds) != QZV_OK) return false;
    *T = b.pt.m_trajDuration;
    return true;
  });
}
BENCHMARK(BM_MoveSplinePlanning)->Unit(benchmark::kMicrosecond);

void BM_MoveHybridCycle(benchmark::State& state) {
  ensureMotionPool();
  BenchMove<CPrimitiveMoveHybrid> b;
  if (!b.init(moveHybridConfig())) return state.SkipWithError("init");
  CPrimitiveMoveHybrid& pt = b.pt;
  // Both vectors start at zero and get a value at index 2, so the wrench of -5 acts on the one
  // axis marked for force control. forceAxis is declared as VEC_6d, hence a double vector for what
  // are flags.
  ParamVector6d w = ParamVector6d::Zero(), axes = ParamVector6d::Zero();
  w[2] = -5.0;
  axes[2] = 1.0;
  set(pt, "target", relStart({0.03, 0.03, 0.0}));
  set(pt, "waypoints", std::vector<QzvCoordinate>{relStart({0.03, 0.0, 0.0})});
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
  // One waypoint goes with one entry in the wrench list, and the same vector is the goal wrench.
  // Measuring waits for trajComplete().
  if (pt.enter(b.sim.states, &b.sim.cmds) != QZV_OK || !waitForJob(b.sim, pt, [&] { return pt.trajComplete(); }))
    return state.SkipWithError("enter");
  measureCycle(state, b.sim, pt);
}
BENCHMARK(BM_MoveHybridCycle);

// Supplies fixed camera values in place of a real camera. The point 320, 240 is the middle of the
// 640 x 480 image, and the target feature points set below form a square centred on it.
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
  // The source is set on the class, not on pt, so it applies to each instance until it is
  // replaced.
  CPrimitiveVisualServo::setIntrinsicsSource(&intrinsics);
  PtConfigParams c = ptConfig("visualServo", "VISUAL_SERVO");
  // These names and those of the next loop appear again where the values are set; the lists must
  // be kept in step, because set() ignores a refused input.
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
  // The detection that will be replayed. Its four points come in the order of targetFeaturePoints
  // and each is off by a few pixels: the first is at 280, 200 against a target of 270, 190, an
  // error of 10 in both directions, so the step has something to correct.
  QzvObjState s;
  // Must equal the objName input, by which the detection is looked up.
  s.m_objName = "tag";
  s.m_detectedTime = 1.0;
  s.m_objMetaData.resize(1);
  for (const auto& uv : {Eigen::Vector2d(280, 200), Eigen::Vector2d(365, 195), Eigen::Vector2d(360, 280),
                         Eigen::Vector2d(275, 285)}) {
    s.m_objMetaData[0].m_kpts.push_back(uv);
    s.m_objMetaData[0].m_kptsPos.emplace_back(0.0, 0.0, 0.4);
  }
  // The detection is put into the pool before enter, so it is there from the first cycle.
  if (objects.updateObjInfo(s) != QZV_OK || pt.enter(sim.states, &sim.cmds) != QZV_OK)
    return state.SkipWithError("enter");
  (void)pt.execute(sim.states, &sim.cmds);  // warm-up
  // Created after the warm-up call, so allocations made once in the first cycle are left out of
  // the count.
  test::AllocCounter count;
  // Written out instead of calling measureCycle because the stamp has to be reset before each
  // execute. Without that, later cycles would find a detection they had already used and skip the
  // image-based step.
  for (auto _ : state) {
    pt.m_lastStamp = 0.0;  // the pool's detection counts as new every cycle
    QzvSt st = pt.execute(sim.states, &sim.cmds);
    if (st == QZV_OK) st = pt.checkTermination(sim.states, &sim.cmds);
    // Keeps the compiler from dropping the status, and with it work whose result nobody reads.
    benchmark::DoNotOptimize(st);
  }
  // kAvgIterations divides the total by the number of iterations, so 2000 allocations in 1000
  // cycles would show as 2.
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.count()), benchmark::Counter::kAvgIterations);
  // intrinsics is a local, while the class keeps the pointer, so it is taken back before the
  // object goes out of scope.
  CPrimitiveVisualServo::setIntrinsicsSource(nullptr);
}
BENCHMARK(BM_VisualServoDetectionCycle);

// Speed, acceleration and blend inputs are lists here, unlike the scalars of Move, with one entry
// for the single waypoint. The wait asks for both optDone() and trajReady(), so neither the search
// nor the trajectory is still pending when the callers measure.
bool enterOptRed(BenchMove<CPrimitiveMoveOptRed>& b) {
  if (!b.init(moveOptRedConfig())) return false;
  CPrimitiveMoveOptRed& pt = b.pt;
  set(pt, "waypoints", std::vector<QzvCoordinate>{relStart({0.05, -0.04, 0.03})});
  set(pt, "preferJntPos", toDeg(ctrltest::q0()));
  set(pt, "maxVel", std::vector<double>{0.2});
  set(pt, "maxAcc", std::vector<double>{1.0});
  set(pt, "maxJerk", 50.0);
  set(pt, "maxRotVel", std::vector<double>{45.0});
  set(pt, "maxRotAcc", std::vector<double>{90.0});
  set(pt, "targetTolLevel", 1);
  set(pt, "blendRadiusLevel", std::vector<int>{0});
  set(pt, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
  return pt.enter(b.sim.states, &b.sim.cmds) == QZV_OK &&
         waitForJob(b.sim, pt, [&] { return pt.optDone() && pt.trajReady(); });
}

void BM_MoveOptRedCycle(benchmark::State& state) {
  ensureMotionPool();
  BenchMove<CPrimitiveMoveOptRed> b;
  if (!enterOptRed(b)) return state.SkipWithError("enter");
  measureCycle(state, b.sim, b.pt);
}
BENCHMARK(BM_MoveOptRedCycle);

void BM_MoveOptRedSearch(benchmark::State& state) {
  ensureMotionPool();
  BenchMove<CPrimitiveMoveOptRed> b;
  if (!enterOptRed(b)) return state.SkipWithError("enter");
  CPrimitiveMoveOptRed& pt = b.pt;
  // The search run by the entry has already raised the counter, so its value is noted here and
  // subtracted later, which leaves the evaluations of the timed loop.
  const unsigned before = pt.m_evalCount;
  for (auto _ : state) {
    // Calls the search directly on this thread, without the pool, so the time holds the search and
    // no queueing.
    if (pt.optPostureEntry() != QZV_OK) return state.SkipWithError("search");
  }
  state.counters["evaluations"] =
      benchmark::Counter(static_cast<double>(pt.m_evalCount - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MoveOptRedSearch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qzv::pttest
