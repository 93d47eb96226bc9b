// MoveJointSpaceILC: the test gains, the clamped learned increment, no
// improvement ending the tuning, the result file line, the input refusals,
// and on the simulated arm the test sequence up to the cost evaluation, which
// this system does not provide ("ILC primitive is broken now.").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CPrimitiveMoveJointSpaceILC.h"
#include "ControlTestArm.h"
#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "QzvCycleGuard.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

TEST(MoveJointSpaceILC, TestGainsAndTheClampedGradientStep) {
  CPrimitiveMoveJointSpaceILC pt;
  pt.m_kp = Eigen::VectorXd::Constant(7, 1000.0);
  pt.m_kv = Eigen::VectorXd::Constant(7, 40.0);
  pt.m_targetDof = 2;
  pt.m_gradientStepRatio = {0.1, 0.2};
  pt.m_learningStep = {20.0, 0.1};
  ASSERT_EQ(pt.generateTestControlParams(), QZV_OK);
  EXPECT_EQ(pt.m_testKp, (std::vector<double>{1000, 1100, 900, 1000, 1000}));
  EXPECT_EQ(pt.m_testKd, (std::vector<double>{40, 40, 40, 48, 32}));
  pt.m_kpLowerBound = 0.0;
  pt.m_kpUpperBound = 5000.0;
  pt.m_kdLowerBound = 0.0;
  pt.m_kdUpperBound = 100.0;
  pt.m_relTol = 0.01;
  pt.m_lastCost = std::numeric_limits<double>::max();
  // A Kp gradient of -10 with learning step 20: an increment of 200, clamped to 120.
  pt.m_costs = {10.0, 9.0, 2009.0, 10.0, 10.0};  // (c1 - c2) / (1100 - 900) = -10
  ASSERT_EQ(pt.runILC(), QZV_OK);
  EXPECT_DOUBLE_EQ(pt.m_gradients[0], -10.0);
  EXPECT_DOUBLE_EQ(pt.m_increments[0], 120.0);
  EXPECT_DOUBLE_EQ(pt.m_nextTestKp, 1120.0);
  EXPECT_DOUBLE_EQ(pt.m_nextTestKd, 40.0);  // c0 is not above c3 or c4: no Kv step
  EXPECT_DOUBLE_EQ(pt.m_bestCost, 9.0);
  EXPECT_FALSE(pt.m_finished);
  // Equal costs: no improvement, the tuning is over and the next gains stay.
  pt.m_costs = {5, 5, 5, 5, 5};
  ASSERT_EQ(pt.runILC(), QZV_OK);
  EXPECT_TRUE(pt.m_finished);
  EXPECT_DOUBLE_EQ(pt.m_nextTestKp, 1120.0);
  // A step out of range is refused.
  pt.m_finished = false;
  pt.m_kpUpperBound = 1100.0;
  pt.m_costs = {10.0, 9.0, 2009.0, 10.0, 10.0};
  test::clearLog();
  EXPECT_EQ(pt.runILC(), QZV_FAULT);
  EXPECT_TRUE(test::logContains("m_nextTestKp = 1120.000000 is out of tuning range"));
  EXPECT_EQ(pt.evalAllCostResults(nullptr), QZV_FAULT);
}

TEST(MoveJointSpaceILC, ResultLinesAreAppended) {
  const test::TempDir tmp("ilc");
  const std::string dir = tmp.path();
  CPrimitiveMoveJointSpaceILC pt;
  pt.m_resultFileName = dir + "/testILC.txt";
  std::ofstream(pt.m_resultFileName) << "earlier\n";
  pt.m_resultFile.open(pt.m_resultFileName, std::ios::out | std::ios::app);
  pt.m_testKp = {1000, 1100};
  pt.m_testKd = {40, 40};
  pt.m_bestCost = 2.5;
  pt.m_increments = {120.0, -1.5};
  ASSERT_EQ(pt.writeResultToFile(1), QZV_OK);
  pt.m_resultFile.close();
  std::ifstream in(pt.m_resultFileName);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "earlier");
  EXPECT_EQ(second, "1100 40 2.5  120 -1.5");
}

struct IlcMacroTest : ::testing::Test {
  PtSim sim;
  ParamPool params;
  CPrimitiveMoveJointSpaceILC pt;
  void SetUp() override {
    setSpeedLimits(sim.data);
    pt.setParamPool(&params);
    ASSERT_EQ(pt.init(sim.keep(ilcMacroConfig()), &sim.ctl, &sim.led), QZV_OK);
    CPrimitiveBase* child = pt.getPrimitive("move_jntspace");
    ASSERT_NE(child, nullptr);
    ilcMacroInputs(pt, *child, sim.io.sensor.joint_positions, 3.0);
  }
};

TEST_F(IlcMacroTest, TheTestSequenceRunsUntilTheCostEvaluationFails) {
  ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt.m_kp[2], 400.0);  // newTestKp 0: the configured gains stay
  EXPECT_EQ(pt.m_lastCost, std::numeric_limits<double>::max());
  test::clearLog();
  QzvSt st = QZV_OK;
  for (int k = 0; k < 20000 && st == QZV_OK; ++k) {
    ASSERT_EQ(pt.execute(sim.states, &sim.cmds), QZV_OK);
    st = pt.checkTermination(sim.states, &sim.cmds);
    if (st == QZV_OK) {
      ASSERT_EQ(sim.step(), QZV_OK);
    }
    ASSERT_TRUE(poolJobsEnded()) << k;  // each run's path and its cost evaluation
  }
  EXPECT_EQ(st, QZV_FAULT);
  EXPECT_TRUE(test::logContains("ILC primitive is broken now."));
  EXPECT_TRUE(test::logContains("===Test 0==="));
  EXPECT_EQ(pt.m_testCounter, 1);  // at the target of the first test run
  EXPECT_TRUE(pt.m_costs.empty());
}

TEST_F(IlcMacroTest, ListsLongerThanTheirStorageAreRefused) {
  const std::vector<double> tooLong(CPrimitiveMoveJointSpaceILC::k_maxListLength + 1, 1.0);
  std::vector<double> start;
  for (Eigen::Index i = 0; i < 7; ++i) start.push_back(sim.io.sensor.joint_positions[i] / k_deg);
  const std::pair<const char*, std::vector<double>> cases[] = {
      {"startJntPos", start}, {"targetMaxJntAccel", std::vector<double>(7, 120.0)},
      {"learningStepSize", std::vector<double>{20.0, 0.1}}};
  for (const auto& [name, good] : cases) {
    setInput(pt, name, tooLong);
    test::clearLog();
    EXPECT_EQ(pt.enter(sim.states, &sim.cmds), QZV_FAULT) << name;
    EXPECT_TRUE(test::logContains(fmt::format("parameter [{:s}] holds 17 entries, at most 16 are accepted", name)))
        << name;
    setInput(pt, name, good);
  }
  // Within the bounds the entry goes on.
  EXPECT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
}

// With writeResultToFile the result file is opened by a job: the entry touches no file,
// the file is there soon after, and a file that cannot be opened ends the macro.
TEST_F(IlcMacroTest, TheResultFileIsOpenedOffTheCycle) {
  const test::TempDir tmp("ilcfile");
  pt.m_resultFileName = tmp + "testILC.txt";
  setInput(pt, "writeResultToFile", true);
  test::CycleCounts entry, exit;
  {
    CyclicReportScope cyclic;  // reports as on the control thread
    test::CycleGuard guard;
    ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
    entry = guard.counts();
  }
  if (test::CycleGuard::supported()) {
    EXPECT_EQ(entry.io, 0u) << entry.describe();
  }
  EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::exists(pt.m_resultFileName); }));
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(pt.execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt.checkTermination(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(sim.step(), QZV_OK);
  }
  {
    CyclicReportScope cyclic;
    test::CycleGuard guard;
    ASSERT_EQ(pt.exit(sim.states, &sim.cmds), QZV_OK);  // the job closes the file
    exit = guard.counts();
  }
  if (test::CycleGuard::supported()) {
    EXPECT_EQ(exit.io, 0u) << exit.describe();
  }
  // A folder that is not there: the entry goes on, the next check after the failed open ends the macro.
  pt.m_resultFileName = tmp + "missing/testILC.txt";
  ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  QzvSt st = QZV_OK;
  EXPECT_TRUE(test::waitUntil([&] {
    EXPECT_EQ(pt.execute(sim.states, &sim.cmds), QZV_OK);
    st = pt.checkTermination(sim.states, &sim.cmds);
    return st != QZV_OK;
  }));
  EXPECT_EQ(st, QZV_FAULT);
  EXPECT_TRUE(test::logContains("failed to open file: " + pt.m_resultFileName));
  ASSERT_EQ(pt.exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(IlcMacroTest, NonPositiveStepsAreRefused) {
  setInput(pt, "learningStepSize", std::vector<double>{20.0, 0.0});
  test::clearLog();
  EXPECT_EQ(pt.enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("gradient step size is not larger than zero"));
}

}  // namespace
}  // namespace qzv::pttest
