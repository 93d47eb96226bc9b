// Cycle of the compliant linear move under a contact (execute + termination
// check, allocations per cycle).
#include <benchmark/benchmark.h>

#include "ControlTestArm.h"
#include "CPrimitiveMoveCompliance.h"
#include "PerfTestRig.h"
#include "PtMotionBenchUtil.h"

namespace qzv {
namespace {

// Sets the move up once, lets it run in free space, then applies a steady contact and measures the
// cycle, so the cost of entry stays out of the result.
void BM_MoveComplianceCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  perftest::PerfSim sim;
  // Both pools are declared before the primitive and so are destroyed after it.
  QzvObjPool objects;
  ParamPool params;
  sim.states.m_objPool = &objects;
  // The last three inputs are the ones the compliant move reads itself, after the linear move has
  // read its own.
  PtConfigParams c = pttest::moveConfig("MoveCompliance", "MOVE_COMPLIANCE",
                                        {{"waypoints", ParamType::ARRAY_COORD}, {"preferJntPos", ParamType::VEC_7d},
                                         {"target", ParamType::COORD}, {"maxVel", ParamType::DOUBLE},
                                         {"maxRotVel", ParamType::DOUBLE}, {"maxAcc", ParamType::DOUBLE},
                                         {"maxRotAcc", ParamType::DOUBLE}, {"targetTolLevel", ParamType::INT},
                                         {"blendRadiusLevel", ParamType::INT},
                                         {"nullspaceGradientScaling", ParamType::VEC_3d},
                                         {"stiffnessScaling", ParamType::VEC_6d},
                                         {"enableMaxContactWrench", ParamType::BOOL},
                                         {"maxContactWrench", ParamType::VEC_6d}});
  // init looks the task up by this name and casts it to the impedance type, so another name or
  // type fails there.
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI_IMPEDANCE, 6, 1, 200.0, 0.8));
  c.m_taskParams.push_back(pttest::postureTask(50.0, 10.0, 2));
  auto pt = sim.make<CPrimitiveMoveCompliance>(c);
  pt->setParamPool(&params);
  QzvCoordinate target;
  target.frame = sim.ctl.getDynamics()->m_tcpPose;
  target.frame.m_pos.x() += 0.05;
  target.coordType = CoordinateType::WORLD;
  (void)pt->setInputParamsData("waypoints", std::make_unique<std::vector<QzvCoordinate>>().get());
  const ParamVector7d prefer = pttest::toDeg(ctrltest::q0());
  const double vel = 0.1, rotVel = 30.0, acc = 1.0, rotAcc = 90.0;
  const int tol = 2, blend = 0;
  const ParamVector3d ns(0, 0, 1);
  // Scaling 200 by 0.8 gives a stiffness of 160; with tolerance level 2 the position tolerance
  // becomes 2 * 0.002 / 0.8 = 0.005.
  const ParamVector6d scale = ParamVector6d::Constant(0.8), maxW = (ParamVector6d() << 40, 40, 40, 10, 10, 10).finished();
  const bool enable = true;
  (void)pt->setInputParamsData("preferJntPos", &prefer);
  (void)pt->setInputParamsData("target", &target);
  (void)pt->setInputParamsData("maxVel", &vel);
  (void)pt->setInputParamsData("maxRotVel", &rotVel);
  (void)pt->setInputParamsData("maxAcc", &acc);
  (void)pt->setInputParamsData("maxRotAcc", &rotAcc);
  (void)pt->setInputParamsData("targetTolLevel", &tol);
  (void)pt->setInputParamsData("blendRadiusLevel", &blend);
  (void)pt->setInputParamsData("nullspaceGradientScaling", &ns);
  (void)pt->setInputParamsData("stiffnessScaling", &scale);
  (void)pt->setInputParamsData("enableMaxContactWrench", &enable);
  (void)pt->setInputParamsData("maxContactWrench", &maxW);
  // SkipWithError only marks the run as failed and does not leave the function, hence the return.
  if (pt->enter(sim.states, &sim.cmds) != QZV_OK) {
    state.SkipWithError("enter failed");
    return;
  }
  // Free cycles first, so that work done only at the start of the move is not measured.
  for (int k = 0; k < 200; ++k) (void)sim.cycle(*pt);
  // 60 exceeds the maximum of 40 on x, so the measured cycles take the lowering branch and hold
  // that limit at 1600 / 60, about 26.7.
  sim.obv.ext_wrench[0] = 60.0;
  pttest::measureCycle(state, sim, *pt);
}
BENCHMARK(BM_MoveComplianceCycle);

}  // namespace
}  // namespace qzv
