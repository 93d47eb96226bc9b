// The unavailable primitives inside the primitive system: specifications and
// plan nodes that name them load (the semantic-planning node takes the
// parameter set); the external primitive command of a development-kit mode
// and a plan that reaches such a node fail the cycle with the operator's
// message instead of running.
#include <gtest/gtest.h>

#include "QzvPrimitiveBaseRegistrations.h"
#include "QzvPrimitivesWorkflowRegistrations.h"
#include "WfTestSystem.h"

QZV_REGISTER_PRIMITIVE("Tick", ::qzv::wftest::TickPt, PT_CLASS_PRIMITIVE);

using namespace qzv;
using namespace qzv::wftest;

namespace {

struct UnavailableInSystem : ::testing::Test {
  WfSim sim;
  void SetUp() override {
    sim.data.motion_bar.type = 0;  // the sequence runs what is queued
    sim.params.m_ptConfigs.push_back(ptConfig("KvxJointTorqueRT", "KVX_JOINT_TORQUE_RT"));
    sim.params.m_ptConfigs.push_back(ptConfig("MACRO-semanticplanning", "SEMANTICPLANNING"));
    PlanBuilder plan("thinkFirst");
    plan.node("think", "MACRO-semanticplanning").start("think");
    plan.p.m_nodeConfigs.back().m_ptType = "SEMANTICPLANNING";
    sim.addPlan(plan);
    ASSERT_EQ(sim.start(), QZV_OK);
    sim.sysState = SystemState::STOPPED_MANUAL;
    ASSERT_EQ(sim.tick(), QZV_OK);
    ASSERT_EQ(sim.current(), k_holdPt);
  }
  // Ticks until one fails (its status) or n ticks passed (QZV_OK).
  QzvSt ticksUntilFailure(int n) {
    for (int i = 0; i < n; ++i) {
      const QzvSt st = sim.tick();
      if (st != QZV_OK) return st;
    }
    return QZV_OK;
  }
};

}  // namespace

TEST_F(UnavailableInSystem, TheExternalJointTorqueCommandFaultsTheCycle) {
  test::clearLog();
  ASSERT_EQ(sim.sys->switchToPrimitive(&sim.extOut, "KvxJointTorqueRT()", 0), QZV_OK);
  EXPECT_EQ(ticksUntilFailure(50), QZV_FAULT);
  EXPECT_TRUE(test::logContains("primitive [KvxJointTorqueRT] (KVX_JOINT_TORQUE_RT) is not available"));
}

TEST_F(UnavailableInSystem, APlanReachingASemanticPlanningNodeFaultsTheCycle) {
  test::clearLog();
  std::uint64_t ticket = 0;
  ASSERT_EQ(sim.sys->post(PtRequest::StartPrimitive, "thinkFirst", &ticket), QZV_OK);
  EXPECT_EQ(ticksUntilFailure(50), QZV_FAULT);
  EXPECT_TRUE(test::logContains("(SEMANTICPLANNING) is not available"));
}
