#include "ILCControllers.h"
#include "IlcTestEnv.h"
#include <future>

#include "QzvAllocCounter.h"

using namespace qzv;
using namespace qzv::test;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new IlcPoolEnv);

// Stand-ins for the learning force tasks: just the public members the controllers use.
struct FakeUnifiedTask {
  IlcVector6d m_ilcError = IlcVector6d::Zero();
  IlcVector6d m_ilcFeedforward = IlcVector6d::Zero();
};

struct FakeAdmitTask {
  IlcVector6d m_admitForceTerm = IlcVector6d::Zero();
  IlcVector6d m_admitVelChange = IlcVector6d::Zero();
  IlcVector6d m_admitPosChange = IlcVector6d::Zero();
  IlcVector6d m_wrenchError = IlcVector6d::Zero();
  IlcVector6d m_ilcForceFeedforward = IlcVector6d::Zero();
  IlcVector6d m_ilcVelCorrection = IlcVector6d::Zero();
  IlcVector6d m_ilcPosCorrection = IlcVector6d::Zero();
  int ffResets = 0;
  int admitResets = 0;
  void resetFFForceAndRatio() { ++ffResets; }
  QzvSt reset() {
    ++admitResets;
    return QZV_OK;
  }
};

using IlcControllers = TmpDirTest;

void setup(ILCBase& c, const std::string& file) {
  c.m_ILCFile = file;
  c.m_learningRate = 0.5;
  c.m_decayRate = 0.0;
  c.m_learningRateType = 0;
  c.m_ILCForwardSteps = 0;
  c.m_enableILC = true;
  c.m_enableILCTraining = true;
}

// One run of `cycles` cycles with a constant error; returns the last correction written.
IlcVector6d runUnified(ILCBase& c, FakeUnifiedTask& task, IlcUnifiedTaskLink& link, double error, int cycles) {
  EXPECT_EQ(c.configureILC(&link), QZV_OK);
  EXPECT_TRUE(waitUntil([&]() { return c.ILCInitCheck(); }));
  for (int j = 0; j < cycles; ++j) {
    task.m_ilcError.setConstant(error);
    EXPECT_EQ(c.updateILC(&link), QZV_OK);
  }
  return task.m_ilcFeedforward;
}
}  // namespace

TEST_F(IlcControllers, UnifiedRunsLearnFromRunToRun) {
  for (bool impedance : {false, true}) {
    ILCBase plain;
    ILCImpedance imp;
    ILCBase& c = impedance ? static_cast<ILCBase&>(imp) : plain;
    const std::string f = path(impedance ? "imp.txt" : "base.txt");
    setup(c, f);
    FakeUnifiedTask task;
    IlcUnifiedTaskAdapter<FakeUnifiedTask> link(
        task, impedance ? IlcTaskKind::UnifiedImpedanceMotionForce : IlcTaskKind::UnifiedMotionForce);

    EXPECT_TRUE(runUnified(c, task, link, 2.0, 50).isZero());  // recording run
    EXPECT_EQ(c.m_errorRecord.size(), 50u);
    ASSERT_EQ(c.saveILCFiles(&link), QZV_OK);
    EXPECT_TRUE(c.m_errorRecord.empty());
    ASSERT_TRUE(waitSaved(c.m_ilcModule));
    // The learned constant 0.5 x 2 comes back as the correction of the next run.
    const IlcVector6d learned = runUnified(c, task, link, 0.0, 10);
    EXPECT_TRUE(learned.isApprox(IlcVector6d::Constant(1.0), 1e-5)) << learned.transpose();
    ASSERT_EQ(c.saveILCFiles(&link), QZV_OK);
    EXPECT_TRUE(task.m_ilcFeedforward.isZero());
    ASSERT_TRUE(waitSaved(c.m_ilcModule));
  }
}

TEST_F(IlcControllers, WrongTaskIsRefusedAndDisabledControllerDoesNothing) {
  ILCImpedance c;
  setup(c, path("w.txt"));
  FakeUnifiedTask task;
  task.m_ilcFeedforward.setConstant(7.0);
  IlcUnifiedTaskAdapter<FakeUnifiedTask> wrong(task, IlcTaskKind::UnifiedMotionForce);
  clearLog();
  EXPECT_EQ(c.configureILC(&wrong), QZV_FAULT);
  EXPECT_EQ(c.updateILC(&wrong), QZV_FAULT);
  EXPECT_EQ(c.saveILCFiles(&wrong), QZV_FAULT);
  EXPECT_EQ(c.updateILC(nullptr), QZV_FAULT);
  EXPECT_TRUE(logContains("the task is not a CTaskILCUnifiedImpedanceMotionForce"));
  EXPECT_EQ(task.m_ilcFeedforward[0], 7.0);

  c.m_enableILC = false;
  IlcUnifiedTaskAdapter<FakeUnifiedTask> link(task, IlcTaskKind::UnifiedImpedanceMotionForce);
  EXPECT_EQ(c.configureILC(&link), QZV_OK);
  EXPECT_EQ(c.updateILC(&link), QZV_OK);
  EXPECT_EQ(task.m_ilcFeedforward[0], 7.0);
  EXPECT_FALSE(c.ILCInitCheck());  // modules stay unstarted

  ILCAdmit a;
  EXPECT_EQ(a.configureILC(&link), QZV_FAULT);
}

TEST_F(IlcControllers, UpdateBeforeDataReadyFailsAndKeepsTheCorrection) {
  ILCBase c;
  setup(c, path("early.txt"));
  FakeUnifiedTask task;
  task.m_ilcFeedforward.setConstant(3.0);
  IlcUnifiedTaskAdapter<FakeUnifiedTask> link(task, IlcTaskKind::UnifiedMotionForce);
  // Hold every worker so that the read job cannot run yet.
  TaskPool* pool = Singleton<TaskPool>::instance();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> holding{0};
  for (std::size_t w = 0; w < pool->workerCount(); ++w) {
    ASSERT_EQ(pool->enqueue(
                  [gate, &holding]() {
                    ++holding;
                    gate.wait();
                    return QZV_OK;
                  },
                  std::string("hold")),
              QZV_OK);
  }
  ASSERT_TRUE(waitUntil([&]() { return holding.load() == static_cast<int>(pool->workerCount()); }));
  ASSERT_EQ(c.configureILC(&link), QZV_OK);
  EXPECT_EQ(c.updateILC(&link), QZV_FAULT);
  EXPECT_EQ(task.m_ilcFeedforward[0], 3.0);
  EXPECT_TRUE(c.m_errorRecord.empty());
  release.set_value();
  ASSERT_TRUE(waitUntil([&]() { return c.ILCInitCheck(); }));
}

TEST_F(IlcControllers, RestartEmptiesTheFileOnce) {
  ILCBase c;
  const std::string f = path("restart.txt");
  writeText(f, "1 1 1 1 1 1 \n");
  setup(c, f);
  c.m_restartILCTraining = true;
  FakeUnifiedTask task;
  IlcUnifiedTaskAdapter<FakeUnifiedTask> link(task, IlcTaskKind::UnifiedMotionForce);
  ASSERT_EQ(c.configureILC(&link), QZV_OK);
  EXPECT_FALSE(c.m_restartILCTraining.load());
  ASSERT_TRUE(waitUntil([&]() { return c.ILCInitCheck(); }));
  EXPECT_EQ(readText(f), "");
  EXPECT_FALSE(c.m_ilcModule.m_isLoaded.load());
  EXPECT_DOUBLE_EQ(c.m_ilcModule.m_lrParam.currentRate[0], 0.0);
}

TEST(IlcAnalysis, MeanAndSignedMaximumOfSelectedAxes) {
  ILCBase c;
  IlcVector6d a = IlcVector6d::Constant(-1.0), b = IlcVector6d::Constant(0.5);
  c.m_errorRecord = {a, b};
  c.m_maxError.setConstant(9.0);
  clearLog();
  c.runAnalysis({1, 1, 1, 0, 2, 0});
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(c.m_avgError[i], -0.25);
    EXPECT_DOUBLE_EQ(c.m_maxError[i], 0.5);
  }
  EXPECT_DOUBLE_EQ(c.m_maxError[4], 9.0);  // 2 counts as not selected
  EXPECT_EQ(logCount(" |-- Dir:"), 6);
  EXPECT_TRUE(logContains(" |-- Dir:2 avg Error: -0.25 N or Nm"));
  EXPECT_TRUE(logContains(" |-- Dir:0 Max Error: 0.5 N or Nm"));
  EXPECT_TRUE(logContains(" Wrench Tracking Error After ILC Control Cycles "));

  ILCBase empty;
  empty.runAnalysis({1, 0, 0, 0, 0, 0});
  EXPECT_DOUBLE_EQ(empty.m_avgError[0], 0.0);
  EXPECT_TRUE(std::isfinite(empty.m_maxError[0]));
}

TEST_F(IlcControllers, AdmitChannelsMapErrorsToTheirCorrections) {
  ILCAdmit c;
  c.m_ILCFileAcc = path("p_Acc.txt");
  c.m_ILCFileVel = path("p_Vel.txt");
  c.m_ILCFilePos = path("p_Pos.txt");
  c.m_admitRates = {1.0, 0.0, 2.0, 0.0, 3.0, 0.0};
  c.m_enableILC = true;
  c.m_enableILCTraining = true;
  FakeAdmitTask task;
  task.m_ilcPosCorrection.setConstant(4.0);
  IlcAdmitTaskAdapter<FakeAdmitTask> link(task);

  ASSERT_EQ(c.configureILC(&link), QZV_OK);
  EXPECT_TRUE(task.m_ilcPosCorrection.isZero());
  ASSERT_TRUE(waitUntil([&]() { return c.ILCInitCheck(); }));
  for (int j = 0; j < 30; ++j) {
    task.m_admitForceTerm.setConstant(1.0);
    task.m_admitVelChange.setConstant(10.0);
    task.m_admitPosChange.setConstant(100.0);
    task.m_wrenchError.setConstant(-2.0);
    ASSERT_EQ(c.updateILC(&link), QZV_OK);
  }
  EXPECT_EQ(c.m_errorRecord.size(), 30u);
  EXPECT_DOUBLE_EQ(c.m_errorRecord[0][0], -2.0);
  ASSERT_EQ(c.saveILCFiles(&link), QZV_OK);
  EXPECT_EQ(task.ffResets, 1);
  EXPECT_EQ(task.admitResets, 1);
  EXPECT_TRUE(task.m_admitPosChange.isZero());
  ASSERT_TRUE(waitUntil([&]() { return c.ILCFilesSavedCheck(); }));

  ASSERT_EQ(c.configureILC(&link), QZV_OK);
  ASSERT_TRUE(waitUntil([&]() { return c.ILCInitCheck(); }));
  ASSERT_EQ(c.updateILC(&link), QZV_OK);
  EXPECT_NEAR(task.m_ilcForceFeedforward[0], 1.0, 1e-5);
  EXPECT_NEAR(task.m_ilcVelCorrection[0], 20.0, 1e-4);
  EXPECT_NEAR(task.m_ilcPosCorrection[0], 300.0, 1e-3);
  ASSERT_EQ(c.saveILCFiles(&link), QZV_OK);
  ASSERT_TRUE(waitUntil([&]() { return c.ILCFilesSavedCheck(); }));
}

TEST_F(IlcControllers, UpdateAllocatesNothingOnceConfigured) {
  ILCBase c;
  setup(c, path("alloc.txt"));
  FakeUnifiedTask task;
  IlcUnifiedTaskAdapter<FakeUnifiedTask> link(task, IlcTaskKind::UnifiedMotionForce);
  ASSERT_EQ(c.configureILC(&link), QZV_OK);
  ASSERT_TRUE(waitUntil([&]() { return c.ILCInitCheck(); }));
  ASSERT_EQ(c.updateILC(&link), QZV_OK);
  AllocCounter count;
  for (int j = 0; j < 5000; ++j) ASSERT_EQ(c.updateILC(&link), QZV_OK);
  EXPECT_EQ(count.count(), 0u);
}
