// A plan with a MovePolish node in the primitive system: its path file is read
// and its trajectory planned off the cycle (the plans lent to the assigning
// thread), and a start by the external plan index enters and runs the node,
// and a stop leaves it, on cycles that allocate, lock, wait, sleep and touch
// files not at all.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PolishTestUtil.h"
#include "QzvCycleGuard.h"
#include "QzvPrimitiveBaseRegistrations.h"
#include "QzvPrimitivesWorkflowRegistrations.h"
#include "WfTestSystem.h"

namespace qzv::polishtest {
namespace {

TEST(MovePolishPlan, PreparedOffTheCycleAndStartedByThePlanIndexOnCleanCycles) {
  if (!test::CycleGuard::supported()) GTEST_SKIP() << "only allocations are counted in this build";
  PolishRig files;  // its trajectory folder
  wftest::WfSim sim;
  pttest::setSpeedLimits(sim.data);
  sim.data.config_path = files.sim.data.config_path;
  sim.data.external_interface.enabled = true;
  sim.data.external_interface.interfaceType = static_cast<std::int32_t>(ExternalInterfaceType::IO);
  // A short path from the arm's tool along x, no force.
  const QzvFrame tcp = sim.ctl.getDynamics()->m_tcpPose;
  std::vector<FilePoint> pts(3);
  for (int i = 0; i < 3; ++i) {
    pts[i].pos = tcp.m_pos + tcp.m_rot * Eigen::Vector3d(0.005 * i, 0, 0);
    pts[i].rot = tcp.m_rot;
    pts[i].wrench.setZero();
    pts[i].velocity = 0.05;
  }
  files.writeFile("plan.traj", pts);
  // The fixture's test primitive is not part of this binary.
  std::erase_if(sim.params.m_ptConfigs, [](const PtConfigParams& c) { return c.m_name == "Tick"; });
  PtConfigParams move = movePolishConfig(false);
  move.m_name = "MovePolish";
  sim.params.m_ptConfigs.push_back(move);
  wftest::PlanBuilder plan("polishPlan");
  plan.node("polish", "MovePolish").node("end", "End").start("polish").then("polish", "end");
  plan.p.m_nodeConfigs[0].m_ptType = "MOVEPOLISH";
  sim.addPlan(plan);
  sim.planIndex[2] = "polishPlan";
  sim.sysState = SystemState::STOPPED_EXTERNAL_AUTO;
  ASSERT_EQ(sim.start(), QZV_OK);
  auto* root = dynamic_cast<CPrimitiveRootPlan*>(sim.sys->getPrimitive("polishPlan"));
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(root->isPrepared());  // its inputs had no values when it was loaded
  CPrimitiveBase* node = root->getNode("polish");
  ASSERT_NE(node, nullptr);
  setIn(*node, "fileName", std::string("plan.traj"));
  setIn(*node, "forceAxis", ParamVector6d(0, 0, 0, 0, 0, 0));
  setIn(*node, "frictionViscousCoeff", 0.0);
  setIn(*node, "preferJntPos", pttest::toDeg(ctrltest::q0()));
  setIn(*node, "forceScale", 1.0);
  setIn(*node, "velocityScale", 1.0);
  setIn(*node, "reverseTrajectory", false);
  QzvCoordinate none;
  none.coordType = CoordinateType::WORLD;
  setIn(*node, "trajectoryOffset", none);
  setIn(*node, "stepMode", 0);

  auto cycle = [&](test::CycleCounts* counts) {
    QzvSt st = QZV_OK;
    {
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      st = sim.sys->run(sim.states, &sim.cmds);
      if (counts != nullptr) *counts += guard.counts();
    }
    if (st != QZV_OK) return st;
    QzvSt p = sim.plant->updateJointSpaceDynamics(sim.io.sensor.joint_positions, sim.io.sensor.joint_velocities);
    if (p != QZV_OK) return p;
    sim.io.actuator.joint_torque_cmd = sim.act.joint_torque_cmd;
    return sim.plant->stepSimulation(0.001f, sim.io);
  };
  ASSERT_EQ(cycle(nullptr), QZV_OK);

  // Assigned from another thread (as the console does): prepared there, off the cycle.
  test::CycleCounts assigning;
  std::atomic<bool> done{false};
  PtReply assigned;
  std::thread assigner([&] {
    assigned = sim.sys->assignPlan("polishPlan", 5.0);
    done = true;
  });
  for (int i = 0; i < 40000 && !done.load(); ++i) {
    ASSERT_EQ(cycle(&assigning), QZV_OK);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  assigner.join();
  ASSERT_EQ(assigned.st, QZV_OK) << assigned.message;
  EXPECT_TRUE(root->isPrepared());
  EXPECT_TRUE(assigning.clean()) << assigning.describe();

  // Started by the plan index, twice (the first run sizes what the cycles keep):
  // the node's entry and 300 of its cycles, then a stop back to Hold.
  test::CycleCounts running;
  int entries = 0;
  for (int run = 0; run < 2; ++run) {
    test::CycleCounts* counts = run == 1 ? &running : nullptr;
    sim.sysState = SystemState::WORKING_EXTERNAL_AUTO;
    sim.extIn.planIndex = 2;
    int inNode = 0;
    for (int i = 0; i < 2000 && inNode < 300; ++i) {
      ASSERT_EQ(cycle(counts), QZV_OK) << "run " << run << " cycle " << i;
      if (sim.activePath() == "rootNode::polish") {
        if (inNode == 0 && run == 1) ++entries;
        ++inNode;
      }
    }
    ASSERT_EQ(inNode, 300) << "run " << run;
    sim.sysState = SystemState::STOPPED_EXTERNAL_AUTO;
    for (int i = 0; i < 3000 && sim.current() != k_holdPt; ++i) ASSERT_EQ(cycle(counts), QZV_OK);
    ASSERT_EQ(sim.current(), k_holdPt);
  }
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(running.clean()) << running.describe();
}

}  // namespace
}  // namespace qzv::polishtest
