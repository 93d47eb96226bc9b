#include "ILCControllers.h"
#include "IlcTestEnv.h"
#include <array>
#include <cmath>
#include <future>
#include <numbers>

#include "CTaskILCUnifiedImpedanceMotionForce.h"
#include "CTaskILCUnifiedMotionForce.h"
#include "CTaskMotionForceAdmit.h"
#include "CTaskUnifiedMotionForce.h"
#include "InteractionTestRig.h"
#include "TaskAtRestRig.h"
#include "QzvAllocCounter.h"

using namespace qzv;
using namespace qzv::test;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new IlcPoolEnv);

using IlcControllers = TmpDirTest;

void setup(ILCBase& c, const std::string& file, double rate = 0.5) {
  c.m_ILCFile = file;
  c.m_learningRate = rate;
  c.m_decayRate = 0.0;
  c.m_learningRateType = 0;
  c.m_ILCForwardSteps = 0;
  c.m_enableILC = true;
  c.m_enableILCTraining = true;
}

/// The admittance learner's three channel files (stem + "_Acc.txt", "_Vel.txt",
/// "_Pos.txt") and its rates, learning and training on.
void setupAdmit(ILCAdmit& c, const std::string& stem, const std::array<double, 6>& rates) {
  c.m_ILCFileAcc = stem + "_Acc.txt";
  c.m_ILCFileVel = stem + "_Vel.txt";
  c.m_ILCFilePos = stem + "_Pos.txt";
  c.m_admitRates = rates;
  c.m_enableILC = true;
  c.m_enableILCTraining = true;
}

/// A real force task on the test arm, at rest with its goal on the current pose.
template <class T>
using TaskRig = TaskAtRest<T>;

/// A unified learning task pressing along its local z axis against a surface.
/// The arm stays put; the contact force follows the force the task commands on
/// that axis (first order) plus a disturbance that repeats in every run, so
/// only a learned feed-forward can take the tracking error away.
template <class T>
struct ContactRig : TaskRig<T> {
  static constexpr double k_goal = -4.0;  // measured-wrench sign: the surface pushes back along -z
  explicit ContactRig(QzvTaskParams p) : TaskRig<T>(p) {
    T& t = *this->task;
    t.m_enableForceRamp = false;
    typename T::Vector6i axes;
    axes << 0, 0, 1, 0, 0, 0;
    EXPECT_EQ(t.setForceConstraintAxis(axes), QZV_OK);
    t.setGoalWrench(v6(0, 0, k_goal, 0, 0, 0), true);
  }
  static double disturbance(int k) { return 1.5 * std::sin(2.0 * std::numbers::pi * 2.0 * k * 0.001); }
  void startRun() {
    m_contact = k_goal;
    this->rig.obv.jnt_wrench_b.setZero();
  }
  /// One control cycle of the task; then the surface answers its command.
  QzvSt step(int k) {
    T& t = *this->task;
    const Eigen::Vector3d z = t.m_curRot.col(2);
    Vec6 w = Vec6::Zero();
    w.head<3>() = m_contact * z;
    this->rig.obv.jnt_wrench_b = w;
    const QzvSt st = this->cycle();
    const double pushed = t.m_taskForce.template head<3>().dot(z);
    m_contact += 0.2 * (-pushed + disturbance(k) - m_contact);
    return st;
  }
  double m_contact = k_goal;
};

/// Runs `runs` trials of `cycles` cycles each; returns the RMS tracking error of every run.
template <class T>
std::vector<double> learnOverRuns(ILCBase& c, ContactRig<T>& r, int runs, int cycles) {
  std::vector<double> rms;
  for (int run = 0; run < runs; ++run) {
    EXPECT_EQ(c.configureILC(r.task.get()), QZV_OK);
    EXPECT_TRUE(waitUntil([&]() { return c.ILCInitCheck(); }));
    r.startRun();
    double sum = 0.0;
    for (int k = 0; k < cycles; ++k) {
      EXPECT_EQ(r.step(k), QZV_OK);
      EXPECT_EQ(c.updateILC(r.task.get()), QZV_OK);
      // The correction written for the next cycle is the task's learned feed-forward.
      if (run > 0 && k == cycles / 2) {
        EXPECT_GT(r.task->m_ilcFeedforward.norm(), 0.0);
      }
      sum += r.task->m_ilcError[2] * r.task->m_ilcError[2];
    }
    rms.push_back(std::sqrt(sum / cycles));
    EXPECT_EQ(c.m_errorRecord.size(), static_cast<std::size_t>(cycles));
    c.runAnalysis({0, 0, 1, 0, 0, 0});
    EXPECT_EQ(c.saveILCFiles(r.task.get()), QZV_OK);
    EXPECT_TRUE(r.task->m_ilcFeedforward.isZero());
    EXPECT_TRUE(c.m_errorRecord.empty());
    EXPECT_TRUE(waitSaved(c.m_ilcModule));
  }
  return rms;
}

/// Force-task parameters with a force gain the contact model stays stable with.
QzvTaskParams contactParams(QzvTaskType type) {
  QzvTaskParams p = forceParams(type, "flange", 100.0, 0.7);
  p.forceKp = Eigen::VectorXd::Constant(6, 0.02);
  return p;
}

template <class T>
void expectLearning(ILCBase& c, const std::string& file, QzvTaskType type) {
  ContactRig<T> r(contactParams(type));
  // Task inertia along the force axis: the gain from feed-forward to contact
  // force is lambda / (1 + lambda kp); the rate takes half of the error per run.
  ASSERT_EQ(r.cycle(), QZV_OK);
  const Eigen::Vector3d z = r.task->m_curRot.col(2);
  const double lambda = z.dot(r.task->m_taskInertia.template topLeftCorner<3, 3>() * z);
  ASSERT_GT(lambda, 0.0);
  setup(c, file, 0.5 * (1.0 + lambda * 0.02) / lambda);
  const std::vector<double> rms = learnOverRuns(c, r, 5, 500);
  ASSERT_EQ(rms.size(), 5u);
  EXPECT_GT(rms[0], 0.5);
  for (std::size_t i = 1; i < rms.size(); ++i) EXPECT_LT(rms[i], 0.8 * rms[i - 1]) << "run " << i;
  EXPECT_LT(rms.back(), 0.2 * rms[0]);
}
}  // namespace

TEST_F(IlcControllers, LearnedFeedforwardLowersTheErrorOfTheUnifiedTasksFromRunToRun) {
  {
    SCOPED_TRACE("CTaskILCUnifiedMotionForce");
    ILCBase c;
    expectLearning<CTaskILCUnifiedMotionForce>(c, path("base.txt"), QzvTaskType::TASK_ILCUNIFIED);
  }
  {
    SCOPED_TRACE("CTaskILCUnifiedImpedanceMotionForce");
    ILCImpedance c;
    expectLearning<CTaskILCUnifiedImpedanceMotionForce>(c, path("imp.txt"), QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE);
  }
}

TEST_F(IlcControllers, TaskOfAnotherTypeOrNoneIsRefused) {
  TaskRig<CTaskILCUnifiedMotionForce> plain;
  TaskRig<CTaskILCUnifiedImpedanceMotionForce> imp(forceParams(QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE));
  TaskRig<CTaskUnifiedMotionForce> unified(forceParams(QzvTaskType::TASK_UNIFIED));
  TaskRig<CTaskMotionForceAdmit> admit(forceParams(QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT));
  plain.task->m_ilcFeedforward.setConstant(7.0);
  imp.task->m_ilcFeedforward.setConstant(7.0);
  admit.task->m_ilcPosCorrection.setConstant(7.0);

  ILCBase base;
  ILCImpedance impedance;
  ILCAdmit admittance;
  setup(base, path("b.txt"));
  setup(impedance, path("i.txt"));
  admittance.m_enableILC = true;
  struct Case {
    ILCBase* controller;
    CTaskCartForce* task;
    const char* message;
  };
  const Case cases[] = {
      {&base, imp.task.get(), "the task is not a CTaskILCUnifiedMotionForce (TASK_ILCUNIFIED): task \"UnifiedControl\" is of type TASK_ILCUNIFIED_IMPEDANCE"},
      {&base, unified.task.get(), "is of type TASK_UNIFIED"},
      {&base, admit.task.get(), "is of type TASK_CART_MOTION_FORCE_ADMIT"},
      {&base, nullptr, "the task is not a CTaskILCUnifiedMotionForce (TASK_ILCUNIFIED): no task"},
      {&impedance, plain.task.get(), "the task is not a CTaskILCUnifiedImpedanceMotionForce"},
      {&impedance, nullptr, "no task"},
      {&admittance, plain.task.get(), "the task is not a CTaskMotionForceAdmit (TASK_CART_MOTION_FORCE_ADMIT)"},
      {&admittance, unified.task.get(), "is of type TASK_UNIFIED"},
      {&admittance, nullptr, "no task"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    clearLog();
    EXPECT_EQ(k.controller->configureILC(k.task), QZV_FAULT);
    EXPECT_EQ(k.controller->updateILC(k.task), QZV_FAULT);
    EXPECT_EQ(k.controller->saveILCFiles(k.task), QZV_FAULT);
    EXPECT_EQ(logCount(k.message), 3);
  }
  // Nothing was started, and no task was touched.
  EXPECT_FALSE(base.ILCInitCheck());
  EXPECT_FALSE(impedance.ILCInitCheck());
  EXPECT_FALSE(admittance.ILCInitCheck());
  EXPECT_EQ(plain.task->m_ilcFeedforward[0], 7.0);
  EXPECT_EQ(imp.task->m_ilcFeedforward[0], 7.0);
  EXPECT_EQ(admit.task->m_ilcPosCorrection[0], 7.0);

  // Disabled: configureILC and updateILC leave the task alone and start nothing.
  base.m_enableILC = false;
  EXPECT_EQ(base.configureILC(plain.task.get()), QZV_OK);
  EXPECT_EQ(base.updateILC(plain.task.get()), QZV_OK);
  EXPECT_EQ(plain.task->m_ilcFeedforward[0], 7.0);
  EXPECT_FALSE(base.ILCInitCheck());
  // The admittance controller still zeroes the task's learning vectors.
  admittance.m_enableILC = false;
  EXPECT_EQ(admittance.configureILC(admit.task.get()), QZV_OK);
  EXPECT_TRUE(admit.task->m_ilcPosCorrection.isZero());
  EXPECT_FALSE(admittance.ILCInitCheck());
}

TEST_F(IlcControllers, UpdateBeforeDataReadyFailsAndKeepsTheCorrection) {
  ILCBase c;
  setup(c, path("early.txt"));
  TaskRig<CTaskILCUnifiedMotionForce> r;
  r.task->m_ilcFeedforward.setConstant(3.0);
  // Hold every worker so that the read job cannot run yet.
  PoolHold hold;
  ASSERT_NO_FATAL_FAILURE(hold.hold());
  ASSERT_EQ(c.configureILC(r.task.get()), QZV_OK);
  EXPECT_EQ(c.updateILC(r.task.get()), QZV_FAULT);
  EXPECT_EQ(r.task->m_ilcFeedforward[0], 3.0);
  EXPECT_TRUE(c.m_errorRecord.empty());
  hold.release();
  ASSERT_TRUE(waitUntil([&]() { return c.ILCInitCheck(); }));
}

TEST_F(IlcControllers, RestartEmptiesTheFileOnce) {
  ILCBase c;
  const std::string f = path("restart.txt");
  writeText(f, "1 1 1 1 1 1 \n");
  setup(c, f);
  c.requestTrainingRestart();
  TaskRig<CTaskILCUnifiedMotionForce> r;
  ASSERT_EQ(c.configureILC(r.task.get()), QZV_OK);
  EXPECT_FALSE(c.isTrainingRestartRequested());
  ASSERT_TRUE(waitUntil([&]() { return c.ILCInitCheck(); }));
  EXPECT_EQ(readText(f), "");
  EXPECT_FALSE(c.m_ilcModule.isLoaded());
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

TEST_F(IlcControllers, AdmitChannelsReachTheAdmittanceTaskAndSavingResetsIt) {
  ILCAdmit c;
  setupAdmit(c, path("p"), {0.5, 0.0, 2.0, 0.0, 3.0, 0.0});
  QzvTaskParams p = forceParams(QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT);
  p.forceKv = Eigen::VectorXd::Constant(6, 20.0);
  TaskRig<CTaskMotionForceAdmit> r(p);
  CTaskMotionForceAdmit& t = *r.task;
  t.m_admitAxes = Eigen::Vector3i(0, 0, 1);
  t.setGoalWrench(v6(0, 0, 10, 0, 0, 0), true);
  t.m_ilcPosCorrection.setConstant(4.0);
  const Eigen::Vector3d nominal = t.m_goalPos;
  r.rig.obv.jnt_wrench_b = v6(0, 0, 6, 0, 0, 0);  // 4 N short of the goal along base z

  // Two runs: the first records the channels' inputs, the second plays them back.
  std::vector<Vec6> forceTerm;
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(c.configureILC(&t), QZV_OK);
    EXPECT_TRUE(t.m_ilcPosCorrection.isZero());
    EXPECT_TRUE(t.m_admitForceTerm.isZero());
    ASSERT_TRUE(waitUntil([&]() { return c.ILCInitCheck(); }));
    t.m_admitActive = true;
    for (int k = 0; k < 40; ++k) {
      t.m_goalPos = nominal;  // the owner sets the nominal motion every cycle
      t.m_goalLinVel.setZero();
      t.m_goalLinAcc.setZero();
      ASSERT_EQ(r.cycle(), QZV_OK);
      if (run == 0) forceTerm.push_back(t.m_admitForceTerm);
      if (run == 1 && k > 0) {
        // Last cycle's correction went into the task: the force offset and the goal shift.
        EXPECT_TRUE(t.m_ffForceOffset.head<3>().isApprox(t.m_ilcForceFeedforward.head<3>(), 1e-12));
      }
      ASSERT_EQ(c.updateILC(&t), QZV_OK);
      if (run == 1) {
        // The "Acc" correction is the learned force term of this point of the first run.
        EXPECT_NEAR(t.m_ilcForceFeedforward[2], 0.5 * forceTerm[static_cast<std::size_t>(k)][2], 0.05) << k;
      }
    }
    EXPECT_NEAR(c.m_errorRecord.back()[2], 6.0 - 10.0, 1e-9);
    if (run == 1) {
      EXPECT_LT(t.m_ilcForceFeedforward[2], -1.0);
      EXPECT_GT(t.m_ilcPosCorrection.norm(), 0.0);
      EXPECT_GT(t.m_ilcVelCorrection.norm(), 0.0);
    }
    ASSERT_EQ(c.saveILCFiles(&t), QZV_OK);
    for (const Vec6* v : {&t.m_admitPosChange, &t.m_admitVelChange, &t.m_admitForceTerm, &t.m_ilcPosCorrection,
                          &t.m_ilcVelCorrection, &t.m_ilcForceFeedforward, &t.m_ffForce, &t.m_ffForceOffset})
      EXPECT_TRUE(v->isZero());
    EXPECT_FALSE(t.m_admitActive);  // the admittance state was reset
    EXPECT_TRUE(t.m_admitVelocity.isZero());
    EXPECT_TRUE(c.m_errorRecord.empty());
    ASSERT_TRUE(waitUntil([&]() { return c.ILCFilesSavedCheck(); }));
  }
  EXPECT_EQ(readSamples(c.m_ILCFileAcc).size(), 40u);
}

TEST_F(IlcControllers, LearningCycleAllocatesNothing) {
  ContactRig<CTaskILCUnifiedMotionForce> unified(contactParams(QzvTaskType::TASK_ILCUNIFIED));
  ContactRig<CTaskILCUnifiedImpedanceMotionForce> impedance(contactParams(QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE));
  TaskRig<CTaskMotionForceAdmit> admit(forceParams(QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT));
  admit.task->m_admitAxes = Eigen::Vector3i(0, 0, 1);
  admit.task->m_admitActive = true;
  ILCBase base;
  ILCImpedance imp;
  ILCAdmit adm;
  setup(base, path("alloc.txt"));
  setup(imp, path("alloc_imp.txt"));
  setupAdmit(adm, path("a"), {0.1, 0.0, 0.1, 0.0, 0.1, 0.0});
  // Recording runs, then learning runs, each checked over its steady cycles.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(base.configureILC(unified.task.get()), QZV_OK);
    ASSERT_EQ(imp.configureILC(impedance.task.get()), QZV_OK);
    ASSERT_EQ(adm.configureILC(admit.task.get()), QZV_OK);
    ASSERT_TRUE(waitUntil([&]() { return base.ILCInitCheck() && imp.ILCInitCheck() && adm.ILCInitCheck(); }));
    unified.startRun();
    impedance.startRun();
    auto cycle = [&](int k) {
      ASSERT_EQ(unified.step(k), QZV_OK);
      ASSERT_EQ(base.updateILC(unified.task.get()), QZV_OK);
      ASSERT_EQ(impedance.step(k), QZV_OK);
      ASSERT_EQ(imp.updateILC(impedance.task.get()), QZV_OK);
      ASSERT_EQ(admit.cycle(), QZV_OK);
      ASSERT_EQ(adm.updateILC(admit.task.get()), QZV_OK);
    };
    cycle(0);  // warm-up
    {
      AllocCounter count;
      for (int k = 1; k < 2000; ++k) cycle(k);
      EXPECT_EQ(count.count(), 0u);
    }
    EXPECT_LT(unified.task->m_ilcError.norm(), 10.0);
    EXPECT_LT(impedance.task->m_ilcError.norm(), 10.0);
    ASSERT_EQ(base.saveILCFiles(unified.task.get()), QZV_OK);
    ASSERT_EQ(imp.saveILCFiles(impedance.task.get()), QZV_OK);
    ASSERT_EQ(adm.saveILCFiles(admit.task.get()), QZV_OK);
    ASSERT_TRUE(waitUntil([&]() {
      return base.m_ilcModule.isSaved() && imp.m_ilcModule.isSaved() && adm.ILCFilesSavedCheck();
    }));
    admit.task->m_admitActive = true;
  }
}
