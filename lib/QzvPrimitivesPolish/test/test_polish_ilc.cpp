// The learning polishing variants: a run with learning off ends at the
// target; a training run learns while pressing along the path, saves its
// learned data into the trajectory folder and terminates once saved; the next
// run waits for the data before it moves; "ILCFile" names that leave the folder
// are refused; the learning cycle allocates nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "CPrimitivePolishILC.h"
#include "CPrimitivePolishStiffILC.h"
#include "CPrimitivePolishStifferILC.h"
#include "PolishTestUtil.h"
#include "PtCycleAllocs.h"
#include "QzvPolishIlcCommon.h"
#include "RuntimeTestEnv.h"

namespace qzv::polishtest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

template <class T>
std::unique_ptr<T> makeIlc(PolishRig& rig, bool enable, bool training, const std::string& file) {
  const bool impedance = std::is_same_v<T, CPrimitivePolishILC>;
  QzvTaskParams task = unifiedCfg(impedance ? QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE : QzvTaskType::TASK_ILCUNIFIED);
  if (impedance) task.kv = Eigen::VectorXd::Constant(6, 0.7);  // a damping ratio for the impedance task
  const PInputs in = withInputs(impedance ? k_polishInputs : k_stiffInputs, k_ilcInputs);
  auto pt = rig.sim.make<T>(cptest::config("POLISHILC", in, {{"reachedTarget", ParamType::BOOL}},
                                           {task, cptest::postureCfg()}));
  hybridInputs(*pt, "p.traj", ParamVector6i(0, 0, 1, 0, 0, 0));
  setIn(*pt, "edgeLearntTrajFrame", false);
  setIn(*pt, "edgeLearntTrajForceCtrlDir", 0);
  if (!impedance) setIn(*pt, "contactAngCtrlEnable", false);
  setIn(*pt, "enableILC", enable);
  setIn(*pt, "enableILCTraining", training);
  setIn(*pt, "restartILCTraining", false);
  setIn(*pt, "learningRate", 0.2);
  setIn(*pt, "decayRate", 0.0);
  setIn(*pt, "learningRateType", 0);
  setIn(*pt, "ILCForwardSteps", 5);
  setIn(*pt, "ILCFile", file);
  return pt;
}

template <class T>
void runToEnd(PolishRig& rig, T& pt, int* cycles, double* meanForce, std::size_t* allocs, double* minForce = nullptr) {
  int k = 0, samples = 0;
  double sum = 0.0, least = 1e9;
  *allocs = 0;
  for (; k < 100000 && !pt.m_terminated; ++k) {  // bounded: the wait for the save sleeps
    {
      const bool before = pt.m_reachedTarget;
      std::size_t made = 0;
      ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(rig.sim, pt, &made));
      // Counted while the path runs (the arrival cycle reports and hands the data to its writer).
      if (pt.plannerReady() && k > 50 && !before && !pt.m_reachedTarget) *allocs += made;
    }
    ASSERT_EQ(rig.sim.step(), QZV_OK);
    if (pt.m_reachedTarget) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (pt.plannerReady() && !pt.m_reachedTarget && k > 1500) {
      sum += rig.contactForce();
      least = std::min(least, rig.contactForce());
      ++samples;
    }
  }
  *cycles = k;
  *meanForce = samples > 0 ? sum / samples : 0.0;
  if (minForce != nullptr) *minForce = least;
}

template <class T>
void learnAndReplay() {
  PolishRig rig;
  rig.writeFile("p.traj", {rig.point(0.0, 0.0, 0.001, -10.0), rig.point(0.04, 0.0, 0.001, -10.0),
                           rig.point(0.04, 0.03, 0.001, -10.0)});
  int cycles = 0;
  double force = 0.0;
  std::size_t allocs = 0;
  // Learning off: ends at the target like the base primitive, nothing written.
  {
    auto pt = makeIlc<T>(rig, false, false, "learn");
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    runToEnd(rig, *pt, &cycles, &force, &allocs);
    EXPECT_TRUE(pt->m_terminated);
    EXPECT_FALSE(pt->saveRequested());
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_FALSE(std::filesystem::exists(rig.trajDir + "learn.txt"));
  }
  // A training run: learns while pressing, saves and then terminates.
  rig.sim.restart();
  {
    auto pt = makeIlc<T>(rig, true, true, "learn");
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->ILCInitCheck() && (pt->plannerReady() || pt->planFailed()); }));
    double least = 0.0;
    runToEnd(rig, *pt, &cycles, &force, &allocs, &least);
    EXPECT_TRUE(pt->m_terminated);
    EXPECT_TRUE(pt->saveRequested());
    EXPECT_EQ(allocs, 0u);
    EXPECT_GT(least, 1.0);  // in contact all along the path
    // The stiff variant's goal-wrench feed-forward is 0.3: it presses more softly.
    if (std::is_same_v<T, CPrimitivePolishILC>) {
      EXPECT_NEAR(force, 10.0, 2.5);
    } else {
      EXPECT_GT(force, 4.0);
    }
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_TRUE(std::filesystem::exists(rig.trajDir + "learn.txt"));
  }
  // Replay without training: the data are loaded, nothing is written.
  rig.sim.restart();
  {
    const auto stamp = std::filesystem::last_write_time(rig.trajDir + "learn.txt");
    auto pt = makeIlc<T>(rig, true, false, "learn");
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->ILCInitCheck() && (pt->plannerReady() || pt->planFailed()); }));
    runToEnd(rig, *pt, &cycles, &force, &allocs);
    EXPECT_TRUE(pt->m_terminated);
    EXPECT_EQ(allocs, 0u);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_EQ(std::filesystem::last_write_time(rig.trajDir + "learn.txt"), stamp);
  }
  // Names that leave the trajectory folder are refused at entry.
  for (const char* name : {"../../escape", "/tmp/abs", ""}) {
    auto pt = makeIlc<T>(rig, true, true, name);
    EXPECT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_FAULT) << name;
  }
}

TEST(PolishILC, LearnsSavesAndReplaysItsForceCorrection) { learnAndReplay<CPrimitivePolishILC>(); }
TEST(PolishStiffILC, LearnsSavesAndReplaysItsForceCorrection) { learnAndReplay<CPrimitivePolishStiffILC>(); }

// A learned-data name that makes its file's path longer than a learning run
// keeps room for is refused at entry, by its length.
TEST(PolishILC, ALearnedDataPathLongerThanTheRunKeepsIsRefused) {
  PolishRig rig;
  rig.writeFile("p.traj", {rig.point(0, 0, 0.001, -10), rig.point(0.03, 0, 0.001, -10)});
  const std::string name(polish::k_maxIlcPathChars, 'n');
  auto pt = makeIlc<CPrimitivePolishILC>(rig, true, true, name);
  test::clearLog();
  EXPECT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains(fmt::format("its path is longer than {} characters", polish::k_maxIlcPathChars)));
}

TEST(PolishStifferILC, ThreeLearnedFilesInsideTheTrajectoryFolder) {
  PolishRig rig;
  const PInputs in = withInputs(
      k_stifferInputs, {{"enableILC", ParamType::BOOL},          {"enableILCTraining", ParamType::BOOL},
                        {"restartILCTraining", ParamType::BOOL}, {"learningRateAcc", ParamType::DOUBLE},
                        {"learningRateVel", ParamType::DOUBLE},  {"learningRatePos", ParamType::DOUBLE},
                        {"decayRateAcc", ParamType::DOUBLE},     {"decayRateVel", ParamType::DOUBLE},
                        {"decayRatePos", ParamType::DOUBLE},     {"learningRateType", ParamType::INT},
                        {"ILCForwardSteps", ParamType::INT},     {"ILCFile", ParamType::STRING}});
  rig.writeFile("st.traj", {rig.point(0, 0, 0.001, -10), rig.point(0.01, 0, 0.001, -10), rig.point(0.04, 0, 0.001, -10)});
  for (const char* file : {"adm", "../adm"}) {
    auto pt = rig.sim.make<CPrimitivePolishStifferILC>(cptest::config(
        "POLISHSTIFFERILC", in, {{"reachedTarget", ParamType::BOOL}},
        {unifiedCfg(QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT, "PosOriControl"), cptest::postureCfg()}));
    hybridInputs(*pt, "st.traj", ParamVector6i(0, 0, 1, 0, 0, 0));
    setIn(*pt, "normalDir", 1);
    setIn(*pt, "reverseTrajectory", false);
    setIn(*pt, "tcpFCFrame", true);
    setIn(*pt, "trajTranslation", false);
    setIn(*pt, "ffRatio", 1.0);
    setIn(*pt, "enableILC", true);
    setIn(*pt, "enableILCTraining", true);
    setIn(*pt, "restartILCTraining", false);
    for (const char* n : {"learningRateAcc", "learningRateVel", "learningRatePos"}) setIn(*pt, n, 0.1);
    for (const char* n : {"decayRateAcc", "decayRateVel", "decayRatePos"}) setIn(*pt, n, 0.0);
    setIn(*pt, "learningRateType", 0);
    setIn(*pt, "ILCForwardSteps", 3);
    setIn(*pt, "ILCFile", std::string(file));
    if (std::string(file) != "adm") {
      EXPECT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_FAULT);
      continue;
    }
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_EQ(pt->m_ILCFilePos, rig.sim.data.config_path + "/../../trajectory/adm_Pos.txt");
    EXPECT_EQ(pt->m_ILCFileVel, rig.sim.data.config_path + "/../../trajectory/adm_Vel.txt");
    EXPECT_EQ(pt->m_ILCFileAcc, rig.sim.data.config_path + "/../../trajectory/adm_Acc.txt");
    EXPECT_EQ(pt->m_admitRates[0], 0.1);
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->ILCInitCheck() && (pt->plannerReady() || pt->planFailed()); }));
    int cycles = 0;
    double force = 0.0;
    std::size_t allocs = 0;
    runToEnd(rig, *pt, &cycles, &force, &allocs);
    EXPECT_TRUE(pt->m_terminated);
    EXPECT_EQ(allocs, 0u);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    for (const char* s : {"_Pos", "_Vel", "_Acc"}) EXPECT_TRUE(std::filesystem::exists(rig.trajDir + "adm" + s + ".txt")) << s;
  }
}

}  // namespace
}  // namespace qzv::polishtest
