// Cost of the polishing primitives on the simulated arm against a plane, with
// allocations per cycle: the Polish and PolishStiff cycles while pressing
// along the path, MovePolish's cycle; their planning (Polish's preparation
// job, MovePolish's preload) per second of trajectory; the taught-path
// matcher on a 0.6 m taught path and a 0.16 m template.
#include <benchmark/benchmark.h>

#include <thread>

#include "CPrimitiveMovePolish.h"
#include "CPrimitivePolish.h"
#include "CPrimitivePolishStiff.h"
#include "PolishTestUtil.h"
#include "PtMotionBenchUtil.h"
#include "TrajMatcher.h"

namespace qzv::polishtest {
namespace {

const PInputs k_polishInputs = withInputs(k_hybridInputs, {{"edgeLearntTrajFrame", ParamType::BOOL},
                                                           {"edgeLearntTrajForceCtrlDir", ParamType::INT},
                                                           {"contactAngCtrlEnable", ParamType::BOOL}});

std::vector<FilePoint> path(const PolishRig& rig) {
  return {rig.point(0.0, 0.0, 0.001, -10.0), rig.point(0.04, 0.0, 0.001, -10.0), rig.point(0.04, 0.03, 0.001, -10.0)};
}

template <class T>
std::unique_ptr<T> polish(PolishRig& rig) {
  auto pt = rig.sim.make<T>(polishConfig("POLISH", k_polishInputs));
  hybridInputs(*pt, "p.traj", ParamVector6i(0, 0, 1, 0, 0, 0));
  const bool on = true;
  (void)pt->setInputParamsData("edgeLearntTrajFrame", &on);
  const int dir = 1;
  (void)pt->setInputParamsData("edgeLearntTrajForceCtrlDir", &dir);
  const bool off = false;
  (void)pt->setInputParamsData("contactAngCtrlEnable", &off);
  return pt;
}

template <class T>
void BM_PolishCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig;
  rig.writeFile("p.traj", path(rig));
  auto pt = polish<T>(rig);
  if (pt->enter(rig.sim.states, &rig.sim.cmds) != QZV_OK ||
      !waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }) || !pt->plannerReady()) {
    state.SkipWithError("no plan");
    return;
  }
  for (int k = 0; k < 800; ++k) (void)rig.sim.cycle(*pt);  // pressing and moving
  test::AllocCounter count;
  for (auto _ : state) {
    QzvSt st = pt->execute(rig.sim.states, &rig.sim.cmds);
    if (st == QZV_OK) st = pt->checkTermination(rig.sim.states, &rig.sim.cmds);
    benchmark::DoNotOptimize(st);
  }
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.count()), benchmark::Counter::kAvgIterations);
}
BENCHMARK_TEMPLATE(BM_PolishCycle, CPrimitivePolish);
BENCHMARK_TEMPLATE(BM_PolishCycle, CPrimitivePolishStiff);

void BM_PolishPlanning(benchmark::State& state) {
  pttest::ensureMotionPool();
  PolishRig rig;
  rig.writeFile("p.traj", path(rig));
  auto pt = polish<CPrimitivePolish>(rig);
  pttest::measurePlanning(state, [&](double* seconds) {
    if (pt->enter(rig.sim.states, &rig.sim.cmds) != QZV_OK) return false;
    for (int k = 0; k < 200000 && !pt->plannerReady() && !pt->planFailed(); ++k)
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    if (!pt->plannerReady()) return false;
    *seconds = pt->m_planner->getTotalDuration();
    return pt->exit(rig.sim.states, &rig.sim.cmds) == QZV_OK;
  });
}
BENCHMARK(BM_PolishPlanning)->Unit(benchmark::kMillisecond);

std::unique_ptr<CPrimitiveMovePolish> movePolish(PolishRig& rig) {
  PtConfigParams c = cptest::config(
      "MOVEPOLISH",
      {{"fileName", ParamType::STRING}, {"forceAxis", ParamType::VEC_6d}, {"frictionViscousCoeff", ParamType::DOUBLE},
       {"preferJntPos", ParamType::VEC_7d}, {"forceScale", ParamType::DOUBLE}, {"velocityScale", ParamType::DOUBLE},
       {"reverseTrajectory", ParamType::BOOL}, {"trajectoryOffset", ParamType::COORD}, {"stepMode", ParamType::INT}},
      {{"reachedTarget", ParamType::BOOL}, {"waypointIndex", ParamType::INT}}, {unifiedCfg(), cptest::postureCfg()});
  for (const auto& [n, t] : PInputs{{"firstPoseOut", ParamType::COORD},
                                    {"firstWrenchOut", ParamType::VEC_6d},
                                    {"forceAxisOut", ParamType::VEC_6d}})
    c.m_outputParamConfigs.push_back(pttest::paramCfg(n, t, ParamCategory::PT_OUTPUT));
  auto pt = rig.sim.make<CPrimitiveMovePolish>(c);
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
  if (pt->preloadTraj() != QZV_OK || pt->enter(rig.sim.states, &rig.sim.cmds) != QZV_OK) {
    state.SkipWithError("no trajectory");
    return;
  }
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
  pttest::measurePlanning(state, [&](double* seconds) {
    if (pt->preloadTraj() != QZV_OK) return false;
    *seconds = pt->m_trajNormal->m_duration;
    return true;
  });
}
BENCHMARK(BM_MovePolishPlanning)->Unit(benchmark::kMillisecond);

void BM_TrajMatcher(benchmark::State& state) {
  std::vector<QzvFrame> taught;
  Eigen::Vector2d p(0.0, 0.0);
  for (int k = 0; k < 300; ++k) {
    QzvFrame f;
    f.m_pos << p.x(), p.y(), 0.0;
    taught.push_back(f);
    const double th = 0.9 * std::sin(k / 9.0);
    p += 0.002 * Eigen::Vector2d(std::cos(th), std::sin(th));
  }
  for (auto _ : state) {
    TrajMatcher m;
    m.m_trajProcessor.m_taughtTraj.m_traj = taught;
    m.m_trajProcessor.m_templateTraj.m_traj.assign(taught.begin() + 100, taught.begin() + 180);
    m.m_trajProcessor.m_resampleDist = 0.002;
    m.m_trajProcessor.m_sigma = 2.0;
    int offset = -1;
    QzvFrame pose;
    QzvSt st = m.setupTrajProcessor();
    if (st == QZV_OK) st = m.registerTwoTrajs(offset, 0.5);
    if (st == QZV_OK) st = m.Find2DTransformation(pose, offset);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_TrajMatcher)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qzv::polishtest

BENCHMARK_MAIN();
