// Scene-object queries as plan operations run them in the control cycle, and
// the workspace tests of the constraint and admittance tasks.
#include <benchmark/benchmark.h>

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
    pool.updateObjInfo(s);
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

void BM_WorkspaceBox(benchmark::State& state) {
  CartWorkSpace box;
  QzvFrame pose;
  pose.setUserEulerAngleZYX(30, 10, 5);
  box.init(pose, Eigen::Vector3d(0.4, 0.3, 0.2));
  Eigen::Vector3d p(0.3, -0.1, 0.05), out;
  Eigen::Vector3i dir;
  for (auto _ : state) {
    benchmark::DoNotOptimize(box.withinWorkspace(p));
    box.projectToBoundary(p, out);
    box.boundaryViolationDir(p, dir);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WorkspaceBox);

void BM_WorkspaceTube(benchmark::State& state) {
  CartTubeWorkSpace tube;
  tube.init(QzvFrame(), 0.3, 0.8, 0.4, 0.05);
  Eigen::Vector3d p(0.78, 0.1, 0.19), out, dir;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tube.withinWorkspace(p));
    tube.projectToBoundary(p, out);
    tube.boundaryViolationDir(p, dir);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WorkspaceTube);

}  // namespace
