// The primitive system's cycle allocates nothing in steady state: a root plan
// of ten nodes with plan logging on every cycle, on the simulated arm.
#include <gtest/gtest.h>

#include <filesystem>

#include "QzvAllocCounter.h"
#include "QzvTempDir.h"
#include "WfTestSystem.h"

namespace qzv::wftest {
namespace {

TEST(CycleAllocation, TenNodePlanWithLoggingAllocatesNothing) {
  WfSim sim;
  const test::TempDir tmp("allocplan");
  const std::string dir = tmp.str();
  PlanBuilder b("tenNodes");
  for (int i = 0; i < 10; ++i) {
    const std::string n = "n" + std::to_string(i);
    b.node(n, "Tick").input(n, "cycles", ParamType::INT, "300");
    if (i > 0) b.then("n" + std::to_string(i - 1), n);
  }
  b.node("end", "End").start("n0").then("n9", "end").log(1, 30);
  sim.addPlan(b);
  ASSERT_EQ(sim.start(), QZV_OK);
  sim.sys->planLogger().setOutputDir(dir);
  sim.sysState = SystemState::STOPPED_AUTO;
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->setAssignedPlan("tenNodes"), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;

  // Warm-up: into the second node, then a few cycles there.
  for (int i = 0; i < 320; ++i) ASSERT_EQ(sim.sys->run(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(sim.activePath(), "rootNode::n1");
  std::size_t allocations = 0;
  {
    test::AllocCounter counter;
    for (int i = 0; i < 200; ++i) {
      if (sim.sys->run(sim.states, &sim.cmds) != QZV_OK) break;
    }
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(sim.activePath(), "rootNode::n1");
  EXPECT_EQ(sim.sys->planLogger().droppedRecords(), 0u);

  ASSERT_EQ(sim.sys->stopPlanLogger(), QZV_OK);
  EXPECT_TRUE(test::waitUntil([&] { return sim.sys->planLogger().idle() && sim.sys->planLogger().closed(); }));
  EXPECT_EQ(sim.sys->planLogger().rowsWritten(), 520u);
  sim.sys.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace qzv::wftest
