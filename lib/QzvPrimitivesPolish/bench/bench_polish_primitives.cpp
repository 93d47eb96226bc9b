// Cost of the polishing primitives on the simulated arm against a plane (a
// cylinder for edge learning), with allocations per cycle: the cycles of
// Polish, PolishStiff, PolishStiffer, PolishILC, SurfaceLearning, MovePolish,
// COPAdmit, PolishEdge and EdgeLearning while pressing; the planning of
// Polish (preparation job), PolishSurfaceIn (scan pattern), MovePolish
// (preload) per second of trajectory; CoordinateLearning's matching job (two
// taught path files read and matched) and the bare matcher.
#include <benchmark/benchmark.h>

#include <chrono>

#include <string_view>
#include <thread>

#include "CPrimitiveCOPAdmit.h"
#include "CPrimitiveCoordinateLearning.h"
#include "CPrimitiveEdgeLearning.h"
#include "CPrimitiveMovePolish.h"
#include "CPrimitivePolish.h"
#include "CPrimitivePolishEdge.h"
#include "CPrimitivePolishILC.h"
#include "CPrimitivePolishStiff.h"
#include "CPrimitivePolishStiffer.h"
#include "CPrimitivePolishSurfaceInternal.h"
#include "CPrimitiveSurfaceLearning.h"
#include "QzvTaughtPath.h"
#include "PolishTestUtil.h"
#include "PtMotionBenchUtil.h"
#include "TrajMatcher.h"

namespace qzv::polishtest {
namespace {

std::vector<FilePoint> path(const PolishRig& rig) {
  return {rig.point(0.0, 0.0, 0.001, -10.0), rig.point(0.04, 0.0, 0.001, -10.0), rig.point(0.04, 0.03, 0.001, -10.0)};
}

// Builds the primitive with its inputs set but does not enter it. Only the name p.traj is passed
// on, so the caller must have written that file to the rig before entry. Both instantiations get
// the k_stiffInputs configuration, which lets one set of inputs serve CPrimitivePolish and
// CPrimitivePolishStiff alike.
template <class T>
std::unique_ptr<T> polish(PolishRig& rig) {
  auto pt = rig.sim.make<T>(polishConfig("POLISH", k_stiffInputs));
  hybridInputs(*pt, "p.traj", ParamVector6i(0, 0, 1, 0, 0, 0));
  const bool on = true;
  (void)pt->setInputParamsData("edgeLearntTrajFrame", &on);
  const int dir = 1;
  (void)pt->setInputParamsData("edgeLearntTrajForceCtrlDir", &dir);
  const bool off = false;
  (void)pt->setInputParamsData("contactAngCtrlEnable", &off);
  return pt;
}

/// execute + checkTermination per iteration once `warm` cycles of the rig have run.
void measureRigCycle(benchmark::State& state, PolishRig& rig, CPrimitiveBase& pt, int warm) {
  // Runs whole rig cycles, so that the timed part starts from the state the arm has reached after
  // entry and the first motion.
  for (int k = 0; k < warm; ++k) (void)rig.sim.cycle(pt);
  // Created after the warm-up, so that allocations made by entry, planning and the first cycles
  // stay out of the figure.
  test::AllocCounter count;
  // Calls the primitive directly and not through rig.sim.cycle, so whatever else a rig cycle does
  // is left out of the time. The states passed in are those the warm-up ended with, since nothing
  // in this loop steps the rig.
  for (auto _ : state) {
    QzvSt st = pt.execute(rig.sim.states, &rig.sim.cmds);
    if (st == QZV_OK) st = pt.checkTermination(rig.sim.states, &rig.sim.cmds);
    benchmark::DoNotOptimize(st);
  }
  // kAvgIterations makes the library divide the total by the iteration count: 10000 allocations
  // over 5000 iterations are reported as 2.
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.count()), benchmark::Counter::kAvgIterations);
}

/// Enters the primitive and, once its plan is made and ready() holds, measures
/// its cycle after 800 cycles of pressing and moving; without a plan the
/// benchmark is skipped.
template <class Pt, class Ready>
void measurePlannedCycle(benchmark::State& state, PolishRig& rig, Pt& pt, Ready ready) {
  // The order of the tests matters: entry starts the plan, the wait lets it end, and the last test
  // tells how it ended. planFailed() is part of the wait condition so that a failed plan ends the
  // wait at once; plannerReady() is then false and the benchmark is skipped. ready() is evaluated
  // first on each poll, so it is called even while the plan is still being made.
  if (pt.enter(rig.sim.states, &rig.sim.cmds) != QZV_OK ||
      !waitReady(rig.sim, pt, [&] { return ready() && (pt.plannerReady() || pt.planFailed()); }) || !pt.plannerReady()) {
    state.SkipWithError("no plan");
    return;
  }
  measureRigCycle(state, rig, pt, 800);
}
// For primitives that need nothing but their plan before the cycle can be measured.
template <class Pt>
void measurePlannedCycle(benchmark::State& state, PolishRig& rig, Pt& pt) {
  measurePlannedCycle(state, rig, pt, [] { return true; });
}

// The file has to exist before entry, which starts the planning that reads it. The primitive is
// declared after the rig and is therefore destroyed first, while the simulation that made it still
// exists. The library may call this function several times with growing iteration counts, and each
// call repeats the setup, entry and warm-up outside the timed loop.
template <class T>
void BM_PolishCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig;
  rig.writeFile("p.traj", path(rig));
  auto pt = polish<T>(rig);
  measurePlannedCycle(state, rig, *pt);
}
BENCHMARK_TEMPLATE(BM_PolishCycle, CPrimitivePolish);
BENCHMARK_TEMPLATE(BM_PolishCycle, CPrimitivePolishStiff);

/// Per iteration: the primitive entered, its plan waited for (the planned
/// duration is the plan's) and the primitive left.
template <class Pt>
void measureEntryPlanning(benchmark::State& state, PolishRig& rig, Pt& pt) {
  // The callback returns false when an iteration has failed and otherwise leaves the planned
  // duration in seconds, which the planning time is related to.
  pttest::measurePlanning(state, [&](double* seconds) {
    if (pt.enter(rig.sim.states, &rig.sim.cmds) != QZV_OK) return false;
    // The cycle takes the route once the job has built it (execute does, first thing).
    for (int k = 0; k < 200000 && !pt.plannerReady() && !pt.planFailed(); ++k) {
      if (pt.execute(rig.sim.states, &rig.sim.cmds) != QZV_OK) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    // The loop also ends on a failed plan or an exhausted count, and in both cases there is no
    // duration to read from the planner.
    if (!pt.plannerReady()) return false;
    *seconds = pt.m_planner->getTotalDuration();
    // Leaving the primitive lets the next iteration enter the same object again and plan from the
    // start.
    return pt.exit(rig.sim.states, &rig.sim.cmds) == QZV_OK;
  });
}

// Uses the same file and inputs as BM_PolishCycle, so the plan timed here is for the trajectory
// whose cycles are measured there. One primitive serves all iterations.
void BM_PolishPlanning(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig;
  rig.writeFile("p.traj", path(rig));
  auto pt = polish<CPrimitivePolish>(rig);
  measureEntryPlanning(state, rig, *pt);
}
BENCHMARK(BM_PolishPlanning)->Unit(benchmark::kMillisecond);

// Sets neutral values: no viscous friction, force and velocity scales of 1, no reversal. The
// preferred joint position is given in degrees, hence the conversion of q0(). As with polish(),
// p.traj must be written before the trajectory is loaded.
std::unique_ptr<CPrimitiveMovePolish> movePolish(PolishRig& rig) {
  auto pt = rig.sim.make<CPrimitiveMovePolish>(movePolishConfig(false));
  const std::string file = "p.traj";
  const ParamVector6d axes(0, 0, 1, 0, 0, 0);
  const double zero = 0.0, one = 1.0;
  const bool no = false;
  const ParamVector7d prefer = pttest::toDeg(ctrltest::q0());
  QzvCoordinate none;
  none.coordType = CoordinateType::WORLD;
  const int mode = 0;
  (void)pt->setInputParamsData("fileName", &file);
  (void)pt->setInputParamsData("forceAxis", &axes);
  (void)pt->setInputParamsData("frictionViscousCoeff", &zero);
  (void)pt->setInputParamsData("preferJntPos", &prefer);
  (void)pt->setInputParamsData("forceScale", &one);
  (void)pt->setInputParamsData("velocityScale", &one);
  (void)pt->setInputParamsData("reverseTrajectory", &no);
  (void)pt->setInputParamsData("trajectoryOffset", &none);
  (void)pt->setInputParamsData("stepMode", &mode);
  return pt;
}

void BM_MovePolishCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig;
  rig.writeFile("p.traj", path(rig));
  auto pt = movePolish(rig);
  // The trajectory is preloaded before entry, and entry is tried only if that succeeded. Since
  // preloadTraj reports its result directly, there is no background plan to wait for as in
  // measurePlannedCycle.
  if (pt->preloadTraj() != QZV_OK || pt->enter(rig.sim.states, &rig.sim.cmds) != QZV_OK) {
    state.SkipWithError("no trajectory");
    return;
  }
  // The same warm-up length as in the other cycle benchmarks, which keeps the per-cycle figures
  // comparable.
  for (int k = 0; k < 800; ++k) (void)rig.sim.cycle(*pt);
  test::AllocCounter count;
  for (auto _ : state) {
    QzvSt st = pt->execute(rig.sim.states, &rig.sim.cmds);
    if (st == QZV_OK) st = pt->checkTermination(rig.sim.states, &rig.sim.cmds);
    benchmark::DoNotOptimize(st);
  }
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.count()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MovePolishCycle);

void BM_MovePolishPlanning(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig;
  rig.writeFile("p.traj", path(rig));
  auto pt = movePolish(rig);
  // Times preloadTraj alone; the primitive is never entered, and each iteration loads the file
  // again into the same object. The duration is read only after a successful load.
  pttest::measurePlanning(state, [&](double* seconds) {
    if (pt->preloadTraj() != QZV_OK) return false;
    *seconds = pt->m_trajNormal->m_duration;
    return true;
  });
}
BENCHMARK(BM_MovePolishPlanning)->Unit(benchmark::kMillisecond);

// T has to be written out at the call, because it cannot be deduced from a braced list. It should
// be the type the configuration declares for these inputs, so values of different types need
// separate calls. The pointer passed refers to an element of the vector, which lives until the
// call returns.
template <class T>
void setAll(CPrimitiveBase& pt, const std::vector<std::pair<std::string, T>>& values) {
  for (const auto& [n, v] : values) (void)pt.setInputParamsData(n, &v);
}

void BM_PolishStifferCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig;
  rig.writeFile("p.traj", path(rig));
  auto pt = rig.sim.make<CPrimitivePolishStiffer>(cptest::config(
      "POLISHSTIFFER", k_stifferInputs, {{"reachedTarget", ParamType::BOOL}},
      {unifiedCfg(QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT, "PosOriControl"), cptest::postureCfg()}));
  hybridInputs(*pt, "p.traj", ParamVector6i(0, 0, 1, 0, 0, 0));
  // This primitive has its own input names: the direction is normalDir here, where polish() sets
  // edgeLearntTrajForceCtrlDir.
  setAll<int>(*pt, {{"normalDir", 1}});
  setAll<bool>(*pt, {{"reverseTrajectory", false}, {"tcpFCFrame", false}, {"trajTranslation", false}});
  setAll<double>(*pt, {{"ffRatio", 1.0}});
  measurePlannedCycle(state, rig, *pt);
}
BENCHMARK(BM_PolishStifferCycle);

void BM_PolishILCCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig;
  rig.writeFile("p.traj", path(rig));
  QzvTaskParams task = unifiedCfg(QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE);
  task.kv = Eigen::VectorXd::Constant(6, 0.7);
  // The learning inputs come on top of the ordinary polishing ones, so the configuration has to
  // declare both lists.
  const PInputs in = withInputs(k_polishInputs, k_ilcInputs);
  auto pt = rig.sim.make<CPrimitivePolishILC>(
      cptest::config("POLISHILC", in, {{"reachedTarget", ParamType::BOOL}}, {task, cptest::postureCfg()}));
  hybridInputs(*pt, "p.traj", ParamVector6i(0, 0, 1, 0, 0, 0));
  // Learning control is on but its training is off, so the measured cycle is that of a run without
  // training. The learning rate and decay are still given values.
  setAll<bool>(*pt, {{"edgeLearntTrajFrame", false}, {"enableILC", true}, {"enableILCTraining", false},
                     {"restartILCTraining", false}});
  setAll<int>(*pt, {{"edgeLearntTrajForceCtrlDir", 0}, {"learningRateType", 0}, {"ILCForwardSteps", 5}});
  setAll<double>(*pt, {{"learningRate", 0.2}, {"decayRate", 0.0}});
  setAll<std::string>(*pt, {{"ILCFile", "bench"}});
  // A finished plan is not enough here: ILCInitCheck() must hold too, so measuring begins only
  // when both the trajectory and the learning part are ready.
  measurePlannedCycle(state, rig, *pt, [&] { return pt->ILCInitCheck(); });
}
BENCHMARK(BM_PolishILCCycle);

void BM_SurfaceLearningCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig;
  rig.writeFile("p.traj", path(rig));
  // Adds the recording inputs to the hybrid ones; the values for all four are set below, next to
  // the path to follow.
  const PInputs in = withInputs(k_hybridInputs, {{"waypointDist", ParamType::DOUBLE}, {"pathFileName", ParamType::STRING},
                                                 {"maxLearntVel", ParamType::DOUBLE},
                                                 {"recordedTrajVel", ParamType::DOUBLE}});
  auto pt = rig.sim.make<CPrimitiveSurfaceLearning>(polishConfig("SURFACELEARNING", in));
  hybridInputs(*pt, "p.traj", ParamVector6i(0, 0, 1, 0, 0, 0));
  setAll<double>(*pt, {{"waypointDist", 1.0}, {"maxLearntVel", 0.05}, {"recordedTrajVel", 0.02}});
  setAll<std::string>(*pt, {{"pathFileName", "bench"}});
  measurePlannedCycle(state, rig, *pt);
}
BENCHMARK(BM_SurfaceLearningCycle);

// No path file is written, unlike in the other planning benchmarks: the scan pattern is laid out
// from the corner positions given as inputs. The plan is then timed through the same enter, poll
// and exit sequence as for Polish.
void BM_PolishSurfaceInPlanning(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig;
  const PInputs in = {
      {"fileName", ParamType::STRING}, {"equalRadius", ParamType::DOUBLE}, {"maxPathJerk", ParamType::DOUBLE},
      {"maxCornerAcc", ParamType::DOUBLE}, {"maxCornerJerk", ParamType::DOUBLE}, {"targetTolLevel", ParamType::INT},
      {"preferJntPos", ParamType::VEC_7d}, {"contactLinearVel", ParamType::DOUBLE}, {"contactForce", ParamType::DOUBLE},
      {"contactAxisForce", ParamType::STRING}, {"contactCOPOne", ParamType::DOUBLE},
      {"contactAxisComplianceOne", ParamType::STRING}, {"contactCurvatureRadiusOne", ParamType::DOUBLE},
      {"contactCOPTwo", ParamType::DOUBLE}, {"contactAxisComplianceTwo", ParamType::STRING},
      {"contactCurvatureRadiusTwo", ParamType::DOUBLE}, {"areaPathPattern", ParamType::BOOL},
      {"areaPathType", ParamType::STRING}, {"areaEnableOverWrite", ParamType::BOOL},
      {"rectPositionOne", ParamType::COORD}, {"rectPositionTwo", ParamType::COORD},
      {"rectPositionThree", ParamType::COORD}, {"rectBlendZone", ParamType::STRING}, {"rectSpacing", ParamType::DOUBLE},
      {"spiralPositionOne", ParamType::COORD}, {"spiralPositionTwo", ParamType::COORD},
      {"spiralPositionThree", ParamType::COORD}, {"spiralCloseWise", ParamType::BOOL},
      {"spiralSpacing", ParamType::DOUBLE}, {"maxForceVel", ParamType::DOUBLE}, {"maxForceAcc", ParamType::DOUBLE},
      {"frictionViscousCoeff", ParamType::DOUBLE}, {"motionStiffnessScalePercentage", ParamType::DOUBLE}};
  auto pt = rig.sim.make<CPrimitivePolishSurfaceInternal>(polishConfig("POLISHSURFACEINTERNAL", in));
  hybridInputs(*pt, "", ParamVector6i::Zero());
  // The spacing of 0.0099 goes about 5.05 times into the 0.05 side of the rectangle and 10.1 times
  // into the 0.1 side, so neither side is a whole number of spacings.
  setAll<double>(*pt, {{"contactLinearVel", 0.03}, {"contactForce", 10.0}, {"contactCOPOne", 0.0},
                       {"contactCurvatureRadiusOne", 0.0}, {"contactCOPTwo", 0.0}, {"contactCurvatureRadiusTwo", 0.0},
                       {"rectSpacing", 0.0099}, {"spiralSpacing", 0.01}, {"motionStiffnessScalePercentage", 100.0}});
  // areaPathType selects the rectangle; the spiral inputs are filled in as well, but describe the
  // pattern not chosen.
  setAll<std::string>(*pt, {{"contactAxisForce", "z"}, {"contactAxisComplianceOne", "Rx"},
                            {"contactAxisComplianceTwo", "Ry"}, {"areaPathType", "rectangle"}, {"rectBlendZone", "Z1"}});
  setAll<bool>(*pt, {{"areaPathPattern", true}, {"areaEnableOverWrite", false}, {"spiralCloseWise", false}});
  // Turns in-plane offsets from the rig's start into a world coordinate. Every corner takes the
  // start's orientation, so the pattern keeps one tool attitude throughout.
  auto coord = [&](double x, double y) {
    QzvCoordinate c;
    c.frame = QzvFrame(rig.at(x, y, 0.001), rig.start.m_rot);
    c.coordType = CoordinateType::WORLD;
    c.coordRef = "WORLD_ORIGIN";
    return c;
  };
  // Three corners define the rectangle: the first two span the 0.1 side, the second and third the
  // 0.05 side.
  setAll<QzvCoordinate>(*pt, {{"rectPositionOne", coord(0, 0)}, {"rectPositionTwo", coord(0.1, 0)},
                              {"rectPositionThree", coord(0.1, 0.05)}, {"spiralPositionOne", coord(0, 0)},
                              {"spiralPositionTwo", coord(0.01, 0)}, {"spiralPositionThree", coord(0, 0.05)}});
  measureEntryPlanning(state, rig, *pt);
}
BENCHMARK(BM_PolishSurfaceInPlanning)->Unit(benchmark::kMillisecond);

void BM_CoordinateLearningJob(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig;
  const std::vector<TaughtPoint> taught = windingTaughtPath(300);
  // The end iterator is exclusive, so this is the 80 points 100 to 179. Being an exact piece of
  // the taught path, it has a true match there.
  const std::vector<TaughtPoint> learnt(taught.begin() + 100, taught.begin() + 180);
  if (writeTaughtPath(taught, rig.trajDir, "taught") != QZV_OK || writeTaughtPath(learnt, rig.trajDir, "edge") != QZV_OK) {
    state.SkipWithError("files");
    return;
  }
  PtConfigParams c = cptest::config("COORDINATELEARNING",
                                    {{"taughtTrajFileName", ParamType::STRING}, {"edgeLearntTrajFileName", ParamType::STRING},
                                     {"gaussianSigma", ParamType::DOUBLE}, {"resampleDist", ParamType::DOUBLE},
                                     {"matchThreshold", ParamType::DOUBLE}},
                                    {{"reachedTarget", ParamType::BOOL}},
                                    {cptest::postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
  // The coordinate output is appended before the primitive is made from this configuration.
  c.m_outputParamConfigs.push_back(pttest::paramCfg("transformation", ParamType::COORD, ParamCategory::PT_OUTPUT));
  auto pt = rig.sim.make<CPrimitiveCoordinateLearning>(c);
  setAll<std::string>(*pt, {{"taughtTrajFileName", "taught.traj"}, {"edgeLearntTrajFileName", "edge.traj"}});
  // Distances are entered in millimetres here, while the request below carries metres: 2.0 becomes
  // 0.002. Changing one value means changing the other, or the measured job no longer corresponds
  // to the entry.
  setAll<double>(*pt, {{"gaussianSigma", 2.0}, {"resampleDist", 2.0}, {"matchThreshold", 0.9}});
  if (pt->enter(rig.sim.states, &rig.sim.cmds) != QZV_OK) {
    state.SkipWithError("entry");
    return;
  }
  // The entry's own matching job parses the paths into the primitive's waypoint
  // lists: the measured calls below must not run beside it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pt->done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The wait above also ends at its 20 second deadline, so done() is asked once more to tell the
  // two cases apart.
  if (!pt->done()) {
    state.SkipWithError("the entry's matching job did not end");
    return;
  }
  // What an entry of these inputs hands its job.
  CPrimitiveCoordinateLearning::MatchRequest request;
  // copy() writes no terminating zero and returns the number of characters written, which is why
  // the length is stored beside the buffer: 11 for taught.traj and 9 for edge.traj.
  request.taughtLen = std::string_view("taught.traj").copy(request.taught.data(), request.taught.size());
  request.edgeLen = std::string_view("edge.traj").copy(request.edge.data(), request.edge.size());
  request.pathStart = rig.sim.tcp();
  request.objPool = rig.sim.states.m_objPool;
  request.gaussianSigma = 2.0;
  request.resampleDist = 0.002;
  request.matchThreshold = 0.9;
  // Calls the job's function directly on this thread, so no queueing or polling enters the time. A
  // fresh matcher per iteration keeps results of the previous pass out, and its construction is
  // part of the figure.
  for (auto _ : state) {
    TrajMatcher m;
    QzvFrame found;
    benchmark::DoNotOptimize(pt->parseAndProcessTraj(request, m, &found));
  }
}
BENCHMARK(BM_CoordinateLearningJob)->Unit(benchmark::kMillisecond);

template <class T>
void BM_CopCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig(true);
  // Set before entry, so that the primitive sees a calibrated force sensor from its first call.
  rig.sim.obv.force_sensor_state = QzvForceSensorState::Calibrated;
  // Known at compile time from the template argument. It selects the declared inputs, and further
  // down the one input that is set for PolishEdge only.
  const bool edge = std::is_same_v<T, CPrimitivePolishEdge>;
  const PInputs in = copInputs(edge);
  QzvTaskParams task = unifiedCfg(QzvTaskType::TASK_COPADMIT, "COPAdmitControl");
  task.linkName = "tcp";
  auto pt = rig.sim.make<T>(cptest::config("COP", in, {}, {task, cptest::postureCfg()}));
  setAll<ParamVector6i>(*pt, {{"forceAxis", ParamVector6i(0, 0, 1, 0, 0, 0)}, {"copAxis", ParamVector6i::Zero()}});
  setAll<ParamVector3d>(*pt, {{"velDirInWorkFrame", ParamVector3d(1, 0, 0)}, {"goalCop", ParamVector3d::Zero()}});
  setAll<ParamVector6d>(*pt, {{"goalWrench", ParamVector6d(0, 0, -10, 0, 0, 0)}});
  setAll<double>(*pt, {{"trapezoidHeight", 0.02}, {"trapezoidSlope", 0.2}, {"trapezoidPeriod", 2.0}});
  if (edge) setAll<bool>(*pt, {{"enableWorkFrame", true}});
  // These primitives take their motion from the direction and trapezoid inputs and not from a path
  // file, so entry is followed by the warm-up without waiting for a plan.
  if (pt->enter(rig.sim.states, &rig.sim.cmds) != QZV_OK) {
    state.SkipWithError("entry");
    return;
  }
  measureRigCycle(state, rig, *pt, 800);
}
BENCHMARK_TEMPLATE(BM_CopCycle, CPrimitiveCOPAdmit);
BENCHMARK_TEMPLATE(BM_CopCycle, CPrimitivePolishEdge);

void BM_EdgeLearningCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig;
  const Eigen::Matrix3d& R = rig.start.m_rot;
  rig.sim.surface.kind = cptest::Surface::Cylinder;
  rig.sim.surface.normal = R.col(2);
  rig.sim.surface.radius = 0.08;
  // The start lies 0.081 from this point and the radius is 0.08, so the tool begins 0.001 outside
  // the cylinder and has to approach before it presses. A larger gap would use up more of the
  // warm-up in free motion.
  rig.sim.surface.point = rig.start.m_pos - R.col(1) * 0.081;
  QzvTaskParams task = unifiedCfg(QzvTaskType::TASK_UNIFIED_IMPEDANCEMOTION);
  task.kv = Eigen::VectorXd::Constant(6, 0.7);
  auto pt = rig.sim.make<CPrimitiveEdgeLearning>(
      cptest::config("EDGELEARNING", k_edgeInputs, {}, {task, cptest::postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)}));
  setAll<int>(*pt, {{"normalDir", 1}, {"targetTolLevel", 2}});
  setAll<ParamVector3d>(*pt, {{"initMotionCtrlDir", ParamVector3d(1, 0, 0)}});
  // The traversal limits are set high, the time limit to 1e6, because a run that had reached one
  // of them would no longer show the cost of following the edge.
  setAll<double>(*pt, {{"targetForce", 8.0}, {"maxTcpForce", 60.0}, {"maxPosError", 10.0}, {"motionVel", 0.01},
                       {"maxAngAdjustVel", 20.0}, {"velAdjustRatio", 0.3}, {"estimatedFriction", 0.0},
                       {"maxFreeMotionDuration", 2.0}, {"maxEdgeTraversalDistance", 100.0},
                       {"maxEdgeTraversalTime", 1e6}, {"waypointDist", 1.0}, {"recordedTrajVel", 0.01}});
  // Recording is switched on, so the measured cycle includes it; the waypoint distance, recorded
  // velocity and file name belong to it.
  setAll<bool>(*pt, {{"recordTrajFlag", true}});
  setAll<std::string>(*pt, {{"pathFileName", "bench"}});
  if (pt->enter(rig.sim.states, &rig.sim.cmds) != QZV_OK) {
    state.SkipWithError("entry");
    return;
  }
  measureRigCycle(state, rig, *pt, 800);
}
BENCHMARK(BM_EdgeLearningCycle);

void BM_TrajMatcher(benchmark::State& state) {
  std::vector<QzvFrame> taught;
  Eigen::Vector2d p(0.0, 0.0);
  // Builds 300 points exactly 0.002 apart, since each step is a unit vector scaled. The heading
  // swings by up to 0.9 rad and repeats about every 57 points (2 pi times 9), so an 80-point
  // template covers some 1.4 swings and meets similar stretches elsewhere on the path.
  for (int k = 0; k < 300; ++k) {
    QzvFrame f;
    f.m_pos << p.x(), p.y(), 0.0;
    taught.push_back(f);
    const double th = 0.9 * std::sin(k / 9.0);
    p += 0.002 * Eigen::Vector2d(std::cos(th), std::sin(th));
  }
  for (auto _ : state) {
    TrajMatcher m;
    // The matcher is new in each iteration and gets its paths again, so copying the points is part
    // of the measured time.
    m.m_trajProcessor.m_taughtTraj.m_traj = taught;
    m.m_trajProcessor.m_templateTraj.m_traj.assign(taught.begin() + 100, taught.begin() + 180);
    m.m_trajProcessor.m_resampleDist = 0.002;
    m.m_trajProcessor.m_sigma = 2.0;
    // The three steps depend on each other: setup prepares the samples, registration finds the
    // offset, and the transformation is computed from that offset. Each runs only if the one
    // before succeeded, so the initial -1 is not passed on as a result.
    int offset = -1;
    QzvFrame pose;
    QzvSt st = m.setupTrajProcessor();
    if (st == QZV_OK) st = m.registerTwoTrajs(offset, 0.5);
    if (st == QZV_OK) st = m.Find2DTransformation(pose, offset);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_TrajMatcher)->Unit(benchmark::kMicrosecond);

// The correlation of a long taught zig-zag with a long template piece of it
// (paths in metres, 1 mm samples): the transform-based CalcCrossCorrelation
// against the direct sum over every shift (the former implementation, S M
// products). Arguments: taught length, template length (m), 1 for the direct sum.
void BM_TrajMatcherLargeCorrelation(benchmark::State& state) {
  const double taughtM = static_cast<double>(state.range(0)), tmplM = static_cast<double>(state.range(1));
  const bool direct = state.range(2) != 0;
  std::vector<QzvFrame> taught;
  Eigen::Vector2d p(0.0, 0.0);
  // A 420 m path gives 42000 legs of 1 cm and, as the loop includes k = n, 42001 points.
  const int n = static_cast<int>(taughtM / 0.01);
  for (int k = 0; k <= n; ++k) {  // 1 cm legs turning by +-0.6 rad every 50 legs, with a slow wiggle
    QzvFrame f;
    f.m_pos << p.x(), p.y(), 0.0;
    taught.push_back(f);
    // k / 50 is an integer division: legs 0 to 49 head by +0.6, legs 50 to 99 by -0.6. The wiggle
    // has a period of about 232 legs against 100 for the zig-zag, which makes otherwise equal
    // corners differ from one another.
    const double th = ((k / 50) % 2 == 0 ? 0.6 : -0.6) + 0.3 * std::sin(k / 37.0);
    p += 0.01 * Eigen::Vector2d(std::cos(th), std::sin(th));
  }
  TrajMatcher m;
  m.m_trajProcessor.m_taughtTraj.m_traj = taught;
  // The template starts a quarter of the way along, so it must not be longer than three quarters
  // of the taught path or the range would run past the end. For 420 and 127 it covers points 10500
  // to 23199 of 42001; for 1000 and 500 it ends at 74999 of 100001.
  const auto first = taught.begin() + n / 4;
  m.m_trajProcessor.m_templateTraj.m_traj.assign(first, first + static_cast<int>(tmplM / 0.01));
  m.m_trajProcessor.m_resampleDist = 0.001;
  m.m_trajProcessor.m_sigma = 2.0;
  // Done once and outside the timed loop, so resampling and smoothing are not counted and both
  // correlation variants work on the same prepared samples.
  if (m.setupTrajProcessor() != QZV_OK) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    const QzvSt st = direct ? m.CalcCrossCorrelationDirect() : m.CalcCrossCorrelation();
    benchmark::DoNotOptimize(st);
  }
  // The sizes after resampling, not the number of points put in: with 1 mm samples, 420 m and 127
  // m come to roughly 420000 and 127000.
  state.counters["taught_samples"] = static_cast<double>(m.m_trajProcessor.m_taughtTraj.m_curvature.size());
  state.counters["template_samples"] = static_cast<double>(m.m_trajProcessor.m_templateTraj.m_curvature.size());
}
// The first case has a direct-sum counterpart below; the larger one is run with the transform
// only.
BENCHMARK(BM_TrajMatcherLargeCorrelation)
    ->Args({420, 127, 0})
    ->Args({1000, 500, 0})
    ->Unit(benchmark::kMillisecond);
// Held to a single iteration because the direct sum needs tens of billions of products at this
// size. The figure is thus one run and not an average.
BENCHMARK(BM_TrajMatcherLargeCorrelation)->Args({420, 127, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qzv::polishtest

// Defines main, and so stands outside the namespaces. It runs the benchmarks registered by the
// macros above, or those picked with the library's filter option.
BENCHMARK_MAIN();
