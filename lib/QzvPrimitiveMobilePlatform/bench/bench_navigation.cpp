// The navigation primitive's cycle while it follows a fitted path: two
// trajectory samples, the wrapped turn rate and the platform command.
#include <benchmark/benchmark.h>

#include <cmath>

#include "CPrimitiveNavigation.h"
#include "NavigationTestConfig.h"
#include "PtMotionTestUtil.h"

using namespace qzv;
using namespace qzv::pttest;

namespace {

// Times one control cycle of the navigation primitive in its steady state. Setup hands it a ready
// path, runs cycles until the task-pool job has fitted it, and only then enters the timed loop, so
// neither planning nor fitting is measured.
void BM_NavigationFollowCycle(benchmark::State& state) {
  PosixThread::setRealtimeEnabled(false);
  if (Singleton<TaskPool>::instance()->state() != TaskPool::State::Started) {
    (void)Singleton<TaskPool>::instance()->start(2, 1, 20);  // once per program
  }
  CyclicReportScope cyclic;
  PtSim sim;
  QzvNavigationCmd request;
  QzvNavigationPath answer;
  QzvMultiDeviceParamSet tools;
  (void)tools.registerDevice("MobilePlatformZarnik",
                             {paramCfg("targetLinearVel", ParamType::DOUBLE, ParamCategory::TOOL_CMD),
                              paramCfg("targetAngularVel", ParamType::DOUBLE, ParamCategory::TOOL_CMD)});
  // The sets keep plain pointers to these locals, which must therefore outlive every cycle;
  // execute fails without the request record.
  sim.cmds.m_navigationCmd = &request;
  sim.cmds.m_toolCmd = &tools;
  sim.states.m_navigationPath = &answer;
  auto pt = sim.make<CPrimitiveNavigation>(navConfig());
  const double lin = 0.3, rot = 1.0, duration = 1e6, planning = 1.0;
  const std::vector<ParamVector3d> goals{ParamVector3d(10, 10, 0)};
  (void)pt->setInputParamsData("maxLinearVelocity", &lin);
  (void)pt->setInputParamsData("maxRotVelocity", &rot);
  (void)pt->setInputParamsData("duration", &duration);  // long: the run never reaches the end
  (void)pt->setInputParamsData("planningDuration", &planning);
  (void)pt->setInputParamsData("targetPoses", &goals);
  if (pt->enter(sim.states, &sim.cmds) != QZV_OK) return state.SkipWithError("enter");
  // Eleven points with x from 0 to 10 on a sine, so the tangent keeps turning; the third component
  // is not fitted.
  for (int i = 0; i <= 10; ++i) {
    Eigen::VectorXd p(3);
    p << i, std::sin(0.3 * i), 0.0;
    answer.planned_path.push_back(p);
  }
  answer.feasible = true;
  // Bounded wait: 100000 polls at least 100 us apart give the fit 10 s or more before the
  // benchmark is skipped.
  for (int k = 0; k < 100000 && !pt->trajectoryReady(); ++k) {
    (void)pt->execute(sim.states, &sim.cmds);  // queues the fit, then waits for it
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (!pt->trajectoryReady()) return state.SkipWithError("fit");
  // With the fit ready, execute samples the trajectory twice and writes both velocities.
  for (auto _ : state) {
    if (pt->execute(sim.states, &sim.cmds) != QZV_OK || pt->checkTermination(sim.states, &sim.cmds) != QZV_OK) {
      return state.SkipWithError("cycle");
    }
  }
}
BENCHMARK(BM_NavigationFollowCycle);

}  // namespace
