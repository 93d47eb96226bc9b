// Per-cycle cost of the industrial motion primitives while they move (execute
// + termination check, allocations per cycle; MovePTP and MoveIK cycle as
// MoveJ and TimeOptimalMoveJ do) and the background planning of MoveJ,
// TimeOptimalMoveJ and MoveIK per second of planned trajectory: how long a
// user waits before the arm starts moving. ComposedMove: the cycle, the entry
// (the cycle's part of it, allocations per entry), and the reading and
// look-ahead preparation of a move instruction file. MotionPlanning:
// the cycle along a planned path, and the goal-candidate job per goal pose.
// TimeOptimalMoveJ and MoveIK: the enter() of a re-entry while the earlier
// entry's job still times its path, beside the first entry's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <type_traits>
#include <vector>

#include "CPrimitiveComposedMove.h"
#include "CPrimitiveMotionPlanning.h"
#include "CPrimitiveMoveIK.h"
#include "CPrimitiveMoveJ.h"
#include "CPrimitiveMoveL.h"
#include "CPrimitiveTimeOptimalMoveJ.h"
#include "ControlTestArm.h"
#include "IndustrialMotionTestConfigs.h"
#include "MoveLTestConfig.h"
#include "PtMotionBenchUtil.h"
#include "QzvCycleGuard.h"
#include "QzvTestTmp.h"

namespace qzv::pttest {
namespace {

void moveJInputs(CPrimitiveBase& pt, double span) {
  const std::vector<ParamVector7d> none;
  (void)pt.setInputParamsData("waypoints", &none);
  const ParamVector7d target = vec7(span, -span / 2, span / 2, span, 0, span / 2, 0);
  const ParamVector7d vel = vec7(60, 60, 60, 60, 60, 60, 60), acc = vec7(120, 120, 120, 120, 120, 120, 120);
  const bool relative = true;
  const int level = 1;
  (void)pt.setInputParamsData("target", &target);
  (void)pt.setInputParamsData("maxJntVel", &vel);
  (void)pt.setInputParamsData("maxJntAcc", &acc);
  (void)pt.setInputParamsData("relativeToStart", &relative);
  (void)pt.setInputParamsData("targetTolLevel", &level);
}

// A MoveJ of 30 degrees entered, its trajectory generated.
bool moveJEnter(PtSim& sim, CPrimitiveMoveJ& pt) {
  setSpeedLimits(sim.data);
  if (pt.init(sim.keep(moveJConfig()), &sim.ctl, &sim.led) != QZV_OK) return false;
  moveJInputs(pt, 30.0);
  return pt.enter(sim.states, &sim.cmds) == QZV_OK && waitForJob(sim, pt, [&] { return pt.trajGenerated(); });
}

// Plans again with configure() per iteration; the planned duration is the
// primitive's trajDuration().
template <typename Pt, typename Configure>
void measureReplanning(benchmark::State& state, Pt& pt, Configure configure) {
  measurePlanning(state, [&](double* T) {
    if (configure() != QZV_OK) return false;
    *T = pt.trajDuration();
    return true;
  });
}

void BM_MoveJCycle(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  CPrimitiveMoveJ pt;
  if (!moveJEnter(sim, pt)) return state.SkipWithError("enter");
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_MoveJCycle);

void BM_MoveJPlanning(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  CPrimitiveMoveJ pt;
  if (!moveJEnter(sim, pt)) return state.SkipWithError("enter");
  measurePlanning(state, [&](double* T) {
    if (pt.configureWaypoints(sim.states, &sim.cmds) != QZV_OK) return false;
    if (pt.configureTrajGenerator(sim.states, &sim.cmds) != QZV_OK) return false;
    *T = pt.m_traj.totalDuration();
    return true;
  });
}
BENCHMARK(BM_MoveJPlanning)->Unit(benchmark::kMillisecond);

bool timeOptimalEnter(PtSim& sim, CPrimitiveTimeOptimalMoveJ& pt) {
  setSpeedLimits(sim.data);
  if (pt.init(sim.keep(timeOptimalMoveJConfig()), &sim.ctl, &sim.led) != QZV_OK) return false;
  const std::vector<ParamVector7d> none;
  const ParamVector7d target = vec7(30, -15, 15, 30, 0, 15, 0);
  const double maxV = 0.5, acc = 90.0;
  const bool relative = true;
  const int grid = 100, level = 1;
  (void)pt.setInputParamsData("waypoints", &none);
  (void)pt.setInputParamsData("target", &target);
  (void)pt.setInputParamsData("maxV", &maxV);
  (void)pt.setInputParamsData("relativeToStart", &relative);
  (void)pt.setInputParamsData("maxJntAcc", &acc);
  (void)pt.setInputParamsData("gridNum", &grid);
  (void)pt.setInputParamsData("targetTolLevel", &level);
  return pt.enter(sim.states, &sim.cmds) == QZV_OK && waitForJob(sim, pt, [&] { return pt.trajGenerated(); });
}

void BM_TimeOptimalMoveJCycle(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  CPrimitiveTimeOptimalMoveJ pt;
  if (!timeOptimalEnter(sim, pt)) return state.SkipWithError("enter");
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_TimeOptimalMoveJCycle);

void BM_TimeOptimalMoveJPlanning(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  CPrimitiveTimeOptimalMoveJ pt;
  if (!timeOptimalEnter(sim, pt)) return state.SkipWithError("enter");
  measureReplanning(state, pt, [&] { return pt.configureTrajGenerator(sim.states, &sim.cmds); });
}
BENCHMARK(BM_TimeOptimalMoveJPlanning)->Unit(benchmark::kMillisecond);

void BM_MoveIKPlanning(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  setSpeedLimits(sim.data);
  QzvObjPool objects;
  ParamPool params;
  sim.states.m_objPool = &objects;
  CPrimitiveMoveIK pt;
  if (pt.init(sim.keep(moveIKConfig()), &sim.ctl, &sim.led) != QZV_OK) return state.SkipWithError("init");
  pt.setParamPool(&params);
  QzvFrame goal = sim.ctl.getDynamics()->m_tcpPose;
  goal.m_pos += Eigen::Vector3d(0.05, -0.04, 0.03);
  const QzvCoordinate target = coordOf(goal);
  const std::vector<QzvCoordinate> none;
  const double maxV = 0.2, acc = 90.0;
  const int grid = 100, level = 1;
  const ParamVector7d prefer = toDeg(ctrltest::q0());
  (void)pt.setInputParamsData("maxV", &maxV);
  (void)pt.setInputParamsData("target", &target);
  (void)pt.setInputParamsData("waypoints", &none);
  (void)pt.setInputParamsData("maxJntAcc", &acc);
  (void)pt.setInputParamsData("gridNum", &grid);
  (void)pt.setInputParamsData("targetTolLevel", &level);
  (void)pt.setInputParamsData("preferJntPos", &prefer);
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK || !waitForJob(sim, pt, [&] { return pt.trajGenerated(); }))
    return state.SkipWithError("enter");
  measureReplanning(state, pt, [&] { return pt.configureTrajectoryGeneration(sim.states, &sim.cmds); });
}
BENCHMARK(BM_MoveIKPlanning)->Unit(benchmark::kMillisecond);

// Per iteration, as a plan loop or a transition that fires at once re-enters a node:
// a first entry, then, 2 ms after its job has started timing the path, an exit and a
// re-entry. The time of each enter() is taken on this thread as on the control
// thread; the benchmark's time is the re-entry's, and the counters give the worst and
// the mean of both and the allocations and blocking locks per entry of each.
template <class Pt>
void measureReentry(benchmark::State& state, PtSim& sim, Pt& pt) {
  TaskPool* pool = Singleton<TaskPool>::instance();
  auto idle = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pool->queuedJobs() != 0 || pool->runningJobs() != 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  };
  using Clock = std::chrono::steady_clock;
  std::vector<double> first, again;
  first.reserve(static_cast<std::size_t>(state.max_iterations));
  again.reserve(static_cast<std::size_t>(state.max_iterations));
  test::CycleCounts firstCounts, counts;
  bool ok = true;
  for (auto _ : state) {
    ok = ok && idle();
    double tFirst = 0.0, tAgain = 0.0;
    {
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      const auto t0 = Clock::now();
      ok = ok && pt.enter(sim.states, &sim.cmds) == QZV_OK;
      tFirst = std::chrono::duration<double>(Clock::now() - t0).count();
      firstCounts += guard.counts();
    }
    // Its job taken by a worker (or already done), then 2 ms into its work.
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (pool->runningJobs() == 0 && !pt.trajGenerated() && Clock::now() < end) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      CyclicReportScope cyclic;
      ok = ok && pt.exit(sim.states, &sim.cmds) == QZV_OK;
      test::CycleGuard guard;
      const auto t0 = Clock::now();
      ok = ok && pt.enter(sim.states, &sim.cmds) == QZV_OK;
      tAgain = std::chrono::duration<double>(Clock::now() - t0).count();
      counts += guard.counts();
    }
    state.SetIterationTime(tAgain);
    first.push_back(tFirst);
    again.push_back(tAgain);
    ok = ok && pt.exit(sim.states, &sim.cmds) == QZV_OK;
  }
  if (!ok || !idle()) return state.SkipWithError("entry failed");
  auto worst = [](const std::vector<double>& v) { return 1e6 * *std::max_element(v.begin(), v.end()); };
  auto mean = [](const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return 1e6 * sum / static_cast<double>(v.size());
  };
  state.counters["first_worst_us"] = worst(first);
  state.counters["first_mean_us"] = mean(first);
  state.counters["reentry_worst_us"] = worst(again);
  state.counters["reentry_mean_us"] = mean(again);
  const double n = static_cast<double>(again.size());
  state.counters["first_allocs"] = static_cast<double>(firstCounts.allocations) / n;
  state.counters["first_locks"] = static_cast<double>(firstCounts.locks) / n;
  state.counters["reentry_allocs"] = static_cast<double>(counts.allocations) / n;
  state.counters["reentry_locks"] = static_cast<double>(counts.locks) / n;
}

void BM_TimeOptimalMoveJReentry(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  CPrimitiveTimeOptimalMoveJ pt;
  if (!timeOptimalEnter(sim, pt)) return state.SkipWithError("enter");
  const int grid = static_cast<int>(state.range(0));
  (void)pt.setInputParamsData("gridNum", &grid);
  if (pt.exit(sim.states, &sim.cmds) != QZV_OK) return state.SkipWithError("exit");
  measureReentry(state, sim, pt);
}
BENCHMARK(BM_TimeOptimalMoveJReentry)->Arg(100)->Arg(2000)->Arg(8000)->Iterations(20)->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_MoveIKReentry(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  setSpeedLimits(sim.data);
  QzvObjPool objects;
  ParamPool params;
  sim.states.m_objPool = &objects;
  CPrimitiveMoveIK pt;
  if (pt.init(sim.keep(moveIKConfig()), &sim.ctl, &sim.led) != QZV_OK) return state.SkipWithError("init");
  pt.setParamPool(&params);
  QzvFrame goal = sim.ctl.getDynamics()->m_tcpPose;
  goal.m_pos += Eigen::Vector3d(0.05, -0.04, 0.03);
  const QzvCoordinate target = coordOf(goal);
  const std::vector<QzvCoordinate> none;
  const double maxV = 0.2, acc = 90.0;
  const int grid = static_cast<int>(state.range(0)), level = 1;
  const ParamVector7d prefer = toDeg(ctrltest::q0());
  (void)pt.setInputParamsData("maxV", &maxV);
  (void)pt.setInputParamsData("target", &target);
  (void)pt.setInputParamsData("waypoints", &none);
  (void)pt.setInputParamsData("maxJntAcc", &acc);
  (void)pt.setInputParamsData("gridNum", &grid);
  (void)pt.setInputParamsData("targetTolLevel", &level);
  (void)pt.setInputParamsData("preferJntPos", &prefer);
  measureReentry(state, sim, pt);
}
BENCHMARK(BM_MoveIKReentry)->Arg(100)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MoveLCycle(benchmark::State& state) {
  ensureMotionPool();
  PtSim sim;
  setSpeedLimits(sim.data);
  QzvObjPool objects;
  sim.states.m_objPool = &objects;
  const PtConfigParams c = moveLConfig();
  CPrimitiveMoveL pt;
  if (pt.init(sim.keep(c), &sim.ctl, &sim.led) != QZV_OK) return state.SkipWithError("init");
  dynamic_cast<CTaskPosture*>(pt.getControlTask("PostureControl"))->m_goalJntPos = ctrltest::q0();
  const QzvCoordinate target = relStart({0.06, 0.05, 0.03});
  const std::vector<QzvCoordinate> none;
  const ParamVector7d prefer = toDeg(ctrltest::q0());
  const double vel = 0.2, rotVel = 30.0, acc = 1.0, rotAcc = 90.0;
  const int level = 1, blend = 0;
  const ParamVector3d weights(0.0, 0.0, 1.0);
  (void)pt.setInputParamsData("waypoints", &none);
  (void)pt.setInputParamsData("preferJntPos", &prefer);
  (void)pt.setInputParamsData("target", &target);
  (void)pt.setInputParamsData("maxVel", &vel);
  (void)pt.setInputParamsData("maxRotVel", &rotVel);
  (void)pt.setInputParamsData("maxAcc", &acc);
  (void)pt.setInputParamsData("maxRotAcc", &rotAcc);
  (void)pt.setInputParamsData("targetTolLevel", &level);
  (void)pt.setInputParamsData("blendRadiusLevel", &blend);
  (void)pt.setInputParamsData("nullspaceGradientScaling", &weights);
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK || !waitForJob(sim, pt, [&] { return pt.trajReady(); }))
    return state.SkipWithError("enter");
  measureCycle(state, sim, pt);
}
BENCHMARK(BM_MoveLCycle);

// A ComposedMove over a file of lines and an arc with zones, or a MoveMicroLine
// over a file of points around the same corner, in a temporary "cartpath".
template <class Pt>
struct PathFileBench {
  static constexpr bool k_microLine = std::is_same_v<Pt, CPrimitiveMoveMicroLine>;
  PtSim sim;
  QzvObjPool objects;
  std::string dir = test::makeTempDir("bench_composed");
  Pt pt;
  ~PathFileBench() { std::filesystem::remove_all(dir); }
  bool setUp() {
    setSpeedLimits(sim.data);
    sim.states.m_objPool = &objects;
    std::filesystem::create_directories(dir + "/cartpath");
    sim.data.robot_config_file = dir + "/robot.xml";
    const QzvFrame s = sim.ctl.getDynamics()->m_tcpPose;
    const Eigen::Quaterniond q(s.m_rot);
    auto pose = [&](double x, double y) {
      const Eigen::Vector3d p = s.m_pos + s.m_rot * Eigen::Vector3d(x, y, 0);
      return fmt::format("{} {} {} {} {} {} {}", p.x(), p.y(), p.z(), q.w(), q.x(), q.y(), q.z());
    };
    if constexpr (k_microLine) {
      std::ofstream(dir + "/cartpath/path.txt") << pose(0.02, 0) << " 0.1 1 20\n"
                                                << pose(0.04, 0) << " 0.1 1 20\n"
                                                << pose(0.04, 0.04) << " 0.1 1 20\n";
    } else {
      std::ofstream(dir + "/cartpath/path.txt") << "MOVL " << pose(0.04, 0) << " 0.1 1 Z10\n"
                                                << "MOVC " << pose(0.06, 0.02) << " " << pose(0.04, 0.04) << " 0.1 1 Z5\n"
                                                << "MOVL " << pose(0.0, 0.04) << " 0.1 1 ZFine\n";
    }
    if (pt.init(sim.keep(k_microLine ? microLineConfig() : composedMoveConfig()), &sim.ctl, &sim.led) != QZV_OK)
      return false;
    dynamic_cast<CTaskPosture*>(pt.getControlTask("PostureControl"))->m_goalJntPos = ctrltest::q0();
    const std::string file = "path.txt";
    const double radius = 0.1, jerk = 20.0, cornerAcc = 2.0, cornerJerk = 200.0;
    const int level = 1;
    const ParamVector7d prefer = toDeg(ctrltest::q0());
    const ParamVector3d weights(0.0, 0.0, 1.0);
    const bool spline = false;
    (void)pt.setInputParamsData("fileName", &file);
    (void)pt.setInputParamsData("equalRadius", &radius);
    (void)pt.setInputParamsData("maxPathJerk", &jerk);
    (void)pt.setInputParamsData("maxCornerAcc", &cornerAcc);
    (void)pt.setInputParamsData("maxCornerJerk", &cornerJerk);
    (void)pt.setInputParamsData("targetTolLevel", &level);
    (void)pt.setInputParamsData("preferJntPos", &prefer);
    (void)pt.setInputParamsData("nullspaceGradientScaling", &weights);
    if (k_microLine) (void)pt.setInputParamsData("splineFitted", &spline);
    return pt.enter(sim.states, &sim.cmds) == QZV_OK &&
           waitForJob(sim, pt, [&] { return pt.plannerReady() || pt.planFailed(); }) && pt.plannerReady();
  }
};
using ComposedBench = PathFileBench<CPrimitiveComposedMove>;

void BM_ComposedMoveCycle(benchmark::State& state) {
  ensureMotionPool();
  ComposedBench b;
  if (!b.setUp()) return state.SkipWithError("enter");
  measureCycle(state, b.sim, b.pt);
}
BENCHMARK(BM_ComposedMoveCycle);

// The cycle's part of an entry, after the plan of the entry before it has been
// made and the move exited (its set-up job runs off the cycle afterwards).
template <class Pt>
void measurePathMoveEntry(benchmark::State& state) {
  ensureMotionPool();
  PathFileBench<Pt> b;
  if (!b.setUp()) return state.SkipWithError("enter");
  auto planned = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (b.pt.planFailed()) return false;
      if (b.pt.plannerReady() && b.pt.jobState() != Pt::JobState::running &&
          b.pt.m_planner->isLookAheadFinished())
        return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  };
  std::size_t allocs = 0;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    ok = ok && planned() && b.pt.exit(b.sim.states, &b.sim.cmds) == QZV_OK;
    state.ResumeTiming();
    CyclicReportScope cyclic;  // as on the control thread
    test::AllocCounter count;
    ok = ok && b.pt.enter(b.sim.states, &b.sim.cmds) == QZV_OK;
    allocs += count.count();
  }
  if (!ok) return state.SkipWithError("entry or planning failed");
  state.counters["allocs_per_entry"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

void BM_ComposedMoveEntry(benchmark::State& state) { measurePathMoveEntry<CPrimitiveComposedMove>(state); }
BENCHMARK(BM_ComposedMoveEntry)->Unit(benchmark::kMicrosecond);

void BM_MicroLineEntry(benchmark::State& state) { measurePathMoveEntry<CPrimitiveMoveMicroLine>(state); }
BENCHMARK(BM_MicroLineEntry)->Unit(benchmark::kMicrosecond);

void BM_ComposedMovePlanning(benchmark::State& state) {
  ensureMotionPool();
  ComposedBench b;
  if (!b.setUp()) return state.SkipWithError("enter");
  measurePlanning(state, [&](double* T) {
    if (b.pt.configureTrajGenerator(b.sim.states, &b.sim.cmds) != QZV_OK) return false;
    while (!b.pt.plannerReady() && !b.pt.planFailed()) std::this_thread::yield();
    *T = b.pt.m_planner->getTotalDuration();
    return b.pt.plannerReady();
  });
}
BENCHMARK(BM_ComposedMovePlanning)->Unit(benchmark::kMillisecond);

struct PlanningBench {
  PtSim sim;
  QzvObjPool objects;
  ParamPool params;
  ParamSet ai;
  QzvMotionPlanRequest request;
  QzvMotionPlanResult answer;
  CPrimitiveMotionPlanning pt;
  Eigen::VectorXd goal = ctrltest::q0();
  bool enter() {
    setSpeedLimits(sim.data);
    sim.states.m_objPool = &objects;
    sim.states.m_motionPlanResult = &answer;
    sim.cmds.m_motionPlanRequest = &request;
    sim.cmds.m_aiCmds = &ai;
    sim.obv.tau_ext = Eigen::VectorXd::Zero(7);
    if (ai.addParams(ParamType::INT, "timeIndex") != QZV_OK) return false;
    if (pt.init(sim.keep(motionPlanningConfig()), &sim.ctl, &sim.led) != QZV_OK) return false;
    pt.setParamPool(&params);
    goal[0] += 0.3;
    goal[3] += 0.2;
    QzvDynamicsBase* m = sim.ctl.getDynamics();
    if (m->updateKinematicsOnly(goal) != QZV_OK) return false;
    const QzvCoordinate target = coordOf(m->m_tcpPose);
    if (m->updateKinematicsOnly(sim.io.sensor.joint_positions) != QZV_OK) return false;
    const ParamVector7d vel = vec7(60, 60, 60, 60, 60, 60, 60), acc = vec7(120, 120, 120, 120, 120, 120, 120);
    const int level = 2;
    const bool no = false;
    const double duration = 1.0, torque = 30.0, distance = 0.05, cart = 0.3;
    const std::string name = "box";
    return pt.setInputParamsData("maxJntVel", &vel) == QZV_OK && pt.setInputParamsData("maxJntAcc", &acc) == QZV_OK &&
           pt.setInputParamsData("targetTolLevel", &level) == QZV_OK &&
           pt.setInputParamsData("objectName", &name) == QZV_OK &&
           pt.setInputParamsData("targetPose", &target) == QZV_OK && pt.setInputParamsData("enableAI", &no) == QZV_OK &&
           pt.setInputParamsData("planningDuration", &duration) == QZV_OK &&
           pt.setInputParamsData("enableReplanning", &no) == QZV_OK &&
           pt.setInputParamsData("maximumExternalTorque", &torque) == QZV_OK &&
           pt.setInputParamsData("minObstacleDistance", &distance) == QZV_OK &&
           pt.setInputParamsData("maxCartesianVelocity", &cart) == QZV_OK &&
           pt.enter(sim.states, &sim.cmds) == QZV_OK && waitForJob(sim, pt, [&] { return pt.goalsReady(); });
  }
};

void BM_MotionPlanningCycle(benchmark::State& state) {
  ensureMotionPool();
  PlanningBench b;
  if (!b.enter()) return state.SkipWithError("enter");
  b.answer.feasible = true;
  b.answer.jnt_pos = {b.sim.io.sensor.joint_positions, b.goal};
  if (b.sim.cycle(b.pt) != QZV_OK || !waitForJob(b.sim, b.pt, [&] { return b.pt.trajGenerated(); }))
    return state.SkipWithError("path");
  measureCycle(state, b.sim, b.pt);
}
BENCHMARK(BM_MotionPlanningCycle);

void BM_MotionPlanningGoalJob(benchmark::State& state) {
  ensureMotionPool();
  PlanningBench b;
  if (!b.enter()) return state.SkipWithError("enter");
  for (auto _ : state) {
    if (b.pt.configureTrajectoryGeneration(b.sim.states, &b.sim.cmds) != QZV_OK) return state.SkipWithError("job");
  }
  state.counters["candidates"] = static_cast<double>(b.pt.goalCandidates().size());
}
BENCHMARK(BM_MotionPlanningGoalJob)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qzv::pttest
