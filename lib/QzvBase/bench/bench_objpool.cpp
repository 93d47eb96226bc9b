// Scene-object queries as plan operations run them in the control cycle, and
// the workspace tests of the constraint and admittance tasks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "CartTubeWorkSpace.h"
#include "CartWorkSpace.h"
#include "QzvObjPool.h"

namespace {

using namespace qzv;

void fill(QzvObjPool& pool, int categories) {
  for (int c = 0; c < categories; ++c) {
    QzvObjState s;
    s.m_objName = "object_" + std::to_string(c);
    for (int i = 0; i < 4; ++i) {
      QzvObjMetaData m;
      m.m_kpts.assign(8, Eigen::Vector2d(1.0 * i, 2.0));
      m.m_name = "name";
      s.m_objMetaData.push_back(m);
    }
    if (pool.updateObjInfo(s) != QZV_OK) std::abort();  // a broken set-up must not be timed
  }
}

void BM_ObjPoolKeyPoints(benchmark::State& state) {
  QzvObjPool pool;
  fill(pool, static_cast<int>(state.range(0)));
  const std::string id = "object_" + std::to_string(state.range(0) - 1) + "[3]";
  std::vector<Eigen::Vector2d> out;
  out.reserve(16);
  bool found = false;
  for (auto _ : state) benchmark::DoNotOptimize(pool.getObjectKeyPoints(id, &out, &found));
}
BENCHMARK(BM_ObjPoolKeyPoints)->Arg(1)->Arg(8)->Arg(32);

void BM_ObjPoolCoordinate(benchmark::State& state) {
  QzvObjPool pool;
  fill(pool, 8);
  QzvCoordinate coord;
  bool found = false;
  for (auto _ : state) benchmark::DoNotOptimize(pool.getObjectCoord("object_7[2]", &coord, &found));
}
BENCHMARK(BM_ObjPoolCoordinate);

// An update of n categories of one object with k key points each.
std::vector<QzvObjState> update(int n, int k) {
  std::vector<QzvObjState> states(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) {
    states[static_cast<std::size_t>(c)].m_objName = "object_" + std::to_string(c);
    QzvObjMetaData m;
    m.m_kpts.assign(static_cast<std::size_t>(k), Eigen::Vector2d(1.0, 2.0));
    states[static_cast<std::size_t>(c)].m_objMetaData.push_back(std::move(m));
  }
  return states;
}

// Off the control thread: the next version of a pool of 32 categories merged
// with an update of range(0) categories (new the first time, replaced after).
void BM_ObjPoolPrepare(benchmark::State& state) {
  QzvObjPool pool;
  fill(pool, 32);
  const std::vector<QzvObjState> states = update(static_cast<int>(state.range(0)), 2);
  for (auto _ : state) {
    QzvObjPool::Update u;
    if (pool.prepareUpdate(states, &u) != QZV_OK || !pool.install(u)) std::abort();  // must not be timed
  }
}
BENCHMARK(BM_ObjPoolPrepare)->Arg(2)->Arg(4096)->Arg(5120)->Unit(benchmark::kMillisecond);

// The control thread's share of an update: the exchange alone (manual time),
// for a small update and for 4096 categories of 244 key points each.
void BM_ObjPoolInstall(benchmark::State& state) {
  QzvObjPool pool;
  fill(pool, 32);
  const std::vector<QzvObjState> states = update(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    QzvObjPool::Update u;
    if (pool.prepareUpdate(states, &u) != QZV_OK) std::abort();  // must not be timed
    const auto t0 = std::chrono::steady_clock::now();
    const bool done = pool.install(u);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!done) std::abort();
  }
}
// A fixed count: each iteration prepares an update untimed, far longer than the exchange.
BENCHMARK(BM_ObjPoolInstall)
    ->Args({2, 0})
    ->Args({4096, 244})
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

// The queries the cycle makes of a workspace at the point p.
template <typename Space, typename Dir>
void timeWorkspaceQueries(benchmark::State& state, Space& space, const Eigen::Vector3d& p, Dir& dir) {
  Eigen::Vector3d out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(space.withinWorkspace(p));
    (void)space.projectToBoundary(p, out);  // the bench times the call; the tests check its result
    (void)space.boundaryViolationDir(p, dir);  // the bench times the call; the tests check its result
    benchmark::DoNotOptimize(out);
  }
}

void BM_WorkspaceBox(benchmark::State& state) {
  CartWorkSpace box;
  QzvFrame pose;
  pose.setUserEulerAngleZYX(30, 10, 5);
  if (box.init(pose, Eigen::Vector3d(0.4, 0.3, 0.2)) != QZV_OK) std::abort();  // a broken set-up must not be timed
  Eigen::Vector3i dir;
  timeWorkspaceQueries(state, box, Eigen::Vector3d(0.3, -0.1, 0.05), dir);
}
BENCHMARK(BM_WorkspaceBox);

void BM_WorkspaceTube(benchmark::State& state) {
  CartTubeWorkSpace tube;
  if (tube.init(QzvFrame(), 0.3, 0.8, 0.4, 0.05) != QZV_OK) std::abort();  // a broken set-up must not be timed
  Eigen::Vector3d dir;
  timeWorkspaceQueries(state, tube, Eigen::Vector3d(0.78, 0.1, 0.19), dir);
}
BENCHMARK(BM_WorkspaceTube);

}  // namespace
