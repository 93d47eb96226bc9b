#pragma once
// The tool identification macros under test, with their children made here
// (not through the factory): "Hold", "move_jntspace" (to the zero posture) and
// "jointstep", each on a posture task stiff enough that a payload unknown to the
// controller leaves the postures within 1 degree.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CPrimitiveHold.h"
#include "CPrimitiveJointStep.h"
#include "CPrimitiveMoveJointSpace.h"
#include "CPrimitiveToolDynCaliWithJntTrqDiff.h"
#include "PtJobHold.h"
#include "PtMotionTestUtil.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {

/// A macro whose children the test hands over.
template <class M>
struct Rigged : M {
  void adopt(std::unique_ptr<CPrimitiveBase> c) { this->m_primitives.push_back(std::move(c)); }
};

inline QzvTaskParams stiffPosture() { return postureTask(40000.0, 400.0); }

inline PtConfigParams stiffHold() {
  PtConfigParams c = holdConfig();
  c.m_taskParams[0] = stiffPosture();
  return c;
}

inline PtConfigParams moveCfg() {
  PtConfigParams c = moveConfig("move_jntspace", "MOVE_JNTSPACE",
                                {{"maxJntVel", ParamType::ARRAY_DOUBLE},
                                 {"maxJntAcc", ParamType::ARRAY_DOUBLE},
                                 {"relativeToStart", ParamType::BOOL},
                                 {"targetTolLevel", ParamType::INT},
                                 {"waypoints", ParamType::ARRAY_VEC_7d},
                                 {"target", ParamType::ARRAY_DOUBLE}});
  c.m_taskParams.push_back(stiffPosture());
  return c;
}

inline PtConfigParams stepCfg() {
  PtConfigParams c = ptConfig("jointstep", "JOINTSTEP");
  c.m_taskParams.push_back(stiffPosture());
  return c;
}

template <class Child>
std::unique_ptr<CPrimitiveBase> child(PtSim& sim, ParamPool& pool, const PtConfigParams& cfg) {
  auto p = std::make_unique<Child>();
  p->setParamPool(&pool);
  EXPECT_EQ(p->init(sim.keep(cfg), &sim.ctl, &sim.led), QZV_OK);
  return p;
}

/// An identification macro named name with the inputs and the three children; R, the rigged macro, may be a
/// class on Rigged<M> that opens more of the macro.
template <class M, class R = Rigged<M>>
std::unique_ptr<R> makeMacro(PtSim& sim, ParamPool& pool, const std::string& name,
                             const std::vector<std::pair<std::string, ParamType>>& inputs) {
  PtConfigParams c = ptConfig(name, "TOOLDYNCALI");
  for (const auto& [n, t] : inputs) c.m_inputParamConfigs.push_back(inputCfg(n, t));
  auto m = std::make_unique<R>();
  m->setParamPool(&pool);
  EXPECT_EQ(m->init(sim.keep(c), &sim.ctl, &sim.led), QZV_OK);
  m->adopt(child<CPrimitiveHold>(sim, pool, stiffHold()));
  auto mv = child<CPrimitiveMoveJointSpace>(sim, pool, moveCfg());
  setInput(*mv, "relativeToStart", false);
  setInput(*mv, "waypoints", std::vector<ParamVector7d>{});
  setInput(*mv, "target", std::vector<double>(7, 0.0));
  m->adopt(std::move(mv));
  m->adopt(child<CPrimitiveJointStep>(sim, pool, stepCfg()));
  return m;
}

/// The difference identification macro, "isToolInstalled" set to `toolInstalled`.
inline std::unique_ptr<Rigged<CPrimitiveToolDynCaliWithJntTrqDiff>> makeDiffMacro(PtSim& sim, ParamPool& pool,
                                                                                  bool toolInstalled) {
  auto m = makeMacro<CPrimitiveToolDynCaliWithJntTrqDiff>(sim, pool, "MACRO-ToolDynCaliWithJntTrqDiff",
                                                          {{"isToolInstalled", ParamType::BOOL}});
  setInput(*m, "isToolInstalled", toolInstalled);
  return m;
}

}  // namespace qzv::pttest
