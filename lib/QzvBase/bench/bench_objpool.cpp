// Scene-object queries as plan operations run them in the control cycle, and
// the workspace tests of the constraint and admittance tasks.
#include <benchmark/benchmark.h>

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
