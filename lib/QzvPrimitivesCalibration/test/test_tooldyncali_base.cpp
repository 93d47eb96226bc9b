// The tool identification base: the postures, the excitation, zero-phase
// filtering, the conversion into the tool frame; the wrist method without a
// sensor and with a posture the move leaves early; the reference run that
// cannot write its files, which leaves the pair before whole; the tool run
// without reference and on a pair of two runs; the selection of the method.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "CPrimitiveToolDynCali.h"
#include "CPrimitiveToolDynCaliWithJntTrqDiff.h"
#include "CPrimitiveToolDynCaliWithWrench.h"
#include "PayloadPtRig.h"
#include "PtMotionTestUtil.h"
#include "QzvTempDir.h"
#include "PtHeldJobs.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"
#include "ToolDynCaliTestRig.h"
#include "WholeWriteFailure.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

struct Probe : CPrimitiveToolDynCaliWithJntTrq {
  Probe(int dofs, bool wrist) {
    m_dofs = dofs;
    m_hasWristSensor = wrist;
  }
};

TEST(ToolDynCaliBase, EightPosturesTurnOnlyTheWrist) {
  Probe pt(7, false);
  ASSERT_EQ(pt.toolCOMCaliPostureGenerate(), QZV_OK);
  ASSERT_EQ(pt.m_comCaliPostures.size(), 8u);
  Eigen::VectorXd first(7), last(7);
  first << 0, 0, 0, 90, -50, -30, -60;
  last << 0, 0, 0, 90, 37.5, 22.5, 45;  // s + 7 (e - s) / 8: the end posture itself is not among them
  EXPECT_TRUE(pt.m_comCaliPostures.front().isApprox(first));
  EXPECT_TRUE(pt.m_comCaliPostures.back().isApprox(last));
  for (const auto& p : pt.m_comCaliPostures) EXPECT_TRUE(p.head(4).isApprox(first.head(4)));
}

TEST(ToolDynCaliBase, ExcitationRampsFromRestAndScalesForHeavyTools) {
  Eigen::VectorXd q0(7);
  q0 << 0.1, -0.2, 0.3, 1.5, 0.4, -0.3, 0.2;
  struct Case {
    bool wrist;
    double mass;
    double scale;
  };
  for (const Case c : {Case{false, 2.5, 1.0}, Case{false, 2.6, 0.6}, Case{true, 1.0, 1.0}, Case{true, 3.0, 0.6}}) {
    Probe pt(7, c.wrist);
    pt.m_toolDynParams[0] = c.mass;
    ASSERT_EQ(pt.toolInertialCaliTrajGenerate(q0), QZV_OK);
    ASSERT_TRUE(pt.m_trajGenDone.load());
    const auto& t = pt.m_inertialCaliTraj;
    ASSERT_EQ(t.size(), 3000u);
    EXPECT_TRUE(t.front().q.isApprox(q0));
    EXPECT_EQ(t.front().dq.norm(), 0.0);
    EXPECT_TRUE(t[250].q.isApprox(t[249].q));  // the first excitation sample repeats the ramp's end
    // v(0) = sum of the harmonics' amplitudes; the ramp reaches it at 4 v(0) per s.
    const double v5 = c.wrist ? (-35.0 - 50.0 + 60.0) * M_PI / 180.0 : -1.0;
    EXPECT_NEAR(t[250].dq[4], c.scale * v5, 1e-12);
    EXPECT_NEAR(t[100].ddq[4], 4.0 * c.scale * v5, 1e-12);
    double j7 = 0.0;
    for (const auto& p : t) {
      EXPECT_TRUE(p.q.head(4).isApprox(q0.head(4)));  // joints 1 to 4 never move
      j7 = std::max(j7, std::abs(p.q[6] - q0[6]));
    }
    if (c.wrist) {
      EXPECT_GT(j7, 0.05);
    } else {
      EXPECT_EQ(j7, 0.0);  // without a wrist sensor joint 7 stands still
    }
    // Positions integrate the velocities (1 ms samples) inside the excitation.
    for (std::size_t k = 300; k < 2700; k += 97)
      EXPECT_NEAR(t[k + 1].q[5] - t[k - 1].q[5], 0.002 * t[k].dq[5], 1e-4) << k;
  }
}

TEST(ToolDynCaliBase, ZeroPhaseFilterKeepsLengthConstantsAndTiming) {
  std::vector<Eigen::VectorXd> one{Eigen::VectorXd::Constant(3, 2.5)};
  ASSERT_EQ(CPrimitiveToolDynCaliBase::filtfilt(CutoffFreqType::FREQ_15, one), QZV_OK);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].isApprox(Eigen::VectorXd::Constant(3, 2.5)));
  // A slow sine passes without a lag (a one-way filter would delay it).
  std::vector<Eigen::VectorXd> s;
  for (int k = 0; k < 2000; ++k) s.push_back(Eigen::VectorXd::Constant(1, std::sin(2.0 * M_PI * 1.0 * k * 0.001)));
  const auto in = s;
  ASSERT_EQ(CPrimitiveToolDynCaliBase::filtfilt(CutoffFreqType::FREQ_15, s), QZV_OK);
  ASSERT_EQ(s.size(), in.size());
  for (int k = 300; k < 1700; k += 50) EXPECT_NEAR(s[k][0], in[k][0], 2e-3) << k;
}

TEST(ToolDynCaliBase, ConversionMovesTheTensorToTheCentreOfMassInToolAxes) {
  payloadtest::PayloadSim sim(true, false);
  Probe pt(7, false);
  pt.m_robotModel = sim.ctl.getDynamics();
  const double m = 2.0;
  const Eigen::Vector3d c(0.01, 0.02, 0.08);  // flange frame
  Eigen::Matrix3d Ic;
  Ic << 0.004, 0.0001, 0.0, 0.0001, 0.003, -0.0002, 0.0, -0.0002, 0.002;
  const Eigen::Matrix3d IO = Ic + m * (c.squaredNorm() * Eigen::Matrix3d::Identity() - c * c.transpose());
  pt.m_toolDynParams[0] = m;
  for (int i = 0; i < 3; ++i) pt.m_toolDynParams[static_cast<std::size_t>(1 + i)] = c[i];
  Eigen::VectorXd x(6);
  x << IO(0, 0), IO(1, 1), IO(2, 2), IO(0, 1), IO(0, 2), IO(1, 2);
  pt.setInertiaTensor(x);
  ASSERT_EQ(pt.toolDynmParamsConvert(), QZV_OK);
  const QzvFrame& T = sim.payload.poseInFlange;
  const auto& b = pt.m_toolDynParams;
  Eigen::Matrix3d I;
  I << b[4], b[7], b[10], b[5], b[8], b[11], b[6], b[9], b[12];
  EXPECT_LT((I - T.m_rot.transpose() * Ic * T.m_rot).norm(), 1e-12);
  EXPECT_LT((Eigen::Vector3d(b[1], b[2], b[3]) - T.m_rot.transpose() * (c - T.m_pos)).norm(), 1e-12);
  // A point mass: the diagonal is raised to 1e-6. Without a tool the block stays as it was.
  pt.setInertiaTensor(Eigen::VectorXd::Zero(6));
  ASSERT_EQ(pt.toolDynmParamsConvert(), QZV_OK);
  EXPECT_DOUBLE_EQ(pt.m_toolDynParams[4], 1e-6);
  ASSERT_EQ(sim.ctl.getDynamics()->removeTool(), QZV_OK);
  const auto before = pt.m_toolDynParams;
  EXPECT_NE(pt.toolDynmParamsConvert(), QZV_OK);
  EXPECT_EQ(pt.m_toolDynParams, before);
}

// ---- macros on the simulated arm -------------------------------------------

const std::vector<std::pair<std::string, ParamType>> k_wrenchInputs = {
    {"jntPosToCaliForceSensorX", ParamType::ARRAY_DOUBLE},
    {"jntPosToCaliForceSensorY", ParamType::ARRAY_DOUBLE},
    {"jntPosToCaliForceSensorZ", ParamType::ARRAY_DOUBLE}};

TEST(ToolDynCaliWrench, WithoutASensorItEndsAtOnceAndHandsNothingOver) {
  const test::TempWorkDir work("tooldyncali");
  payloadtest::PayloadSim sim(true, false);
  ParamPool pool;
  auto pt = makeMacro<CPrimitiveToolDynCaliWithWrench>(sim, pool, "MACRO-ToolDynCaliWithWrench", k_wrenchInputs);
  for (const auto& [n, t] : k_wrenchInputs) setInput(*pt, n, std::vector<double>(7, 0.0));
  QzvToolMassCaliResult slot;
  sim.cmds.m_expandPlanSysOut.m_toolMassCaliRet = &slot;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_FALSE(slot.valid);
}

TEST(ToolDynCaliWrench, APostureLeftEarlyIsAveragedOverItsOwnSamples) {
  payloadtest::PayloadSim sim(true, true);
  ParamPool pool;
  auto pt = makeMacro<CPrimitiveToolDynCaliWithWrench>(sim, pool, "MACRO-ToolDynCaliWithWrench", k_wrenchInputs);
  for (const auto& [n, t] : k_wrenchInputs) setInput(*pt, n, std::vector<double>(7, 0.0));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // Run into the first posture until 120 still samples are in, then the move ends (as if it terminated).
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return pt->m_staticSampleCount >= 120; }, 20000, [] { (void)poolJobsEnded(); }));
  const Eigen::Matrix<double, 6, 1> reading = sim.io.sensor.ft_wrench;
  // The move reports its end while the arm is moving (a cycle seen with a joint speed above the gate).
  pt->getCurrentPrimitive()->m_terminated = true;
  QzvSensorData moving = sim.io.sensor;
  moving.joint_velocities[5] = 0.01;
  QzvStateSet states = sim.states;
  states.m_sensorData = &moving;
  ASSERT_EQ(pt->checkTermination(states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->m_curStage, QzvToolInertialCaliState::caliPause);
  // The mean is that of the 120 samples (the arm stands still: all alike), not their sum over 500.
  ASSERT_GE(pt->m_forceDataSampled.size(), 1u);
  EXPECT_LT((pt->m_forceDataSampled[0] - reading.head<3>()).norm(), 1e-3 * reading.head<3>().norm());
  EXPECT_EQ(pt->m_staticSampleCount, 0);  // the next posture starts its own count
}

/// The reference pair of a run before, in the working folder: postures and samples of the counts a tool run takes.
void writeEarlierReferences(const char* run) {
  const std::vector<Eigen::VectorXd> postures(CPrimitiveToolDynCaliBase::k_comPostures, Eigen::VectorXd::Constant(7, 1.0));
  const std::vector<Eigen::VectorXd> samples(CPrimitiveToolDynCaliBase::k_trajSamples, Eigen::VectorXd::Constant(7, 2.0));
  ASSERT_EQ(writeReferenceTorqueFiles(toolCaliFileName(k_comJntTrqNoToolFile), postures,
                                      toolCaliFileName(k_inerJntTrqNoToolFile), samples, 7, run),
            QZV_OK);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A reference run whose sample file cannot be written fails: with a folder in the file's place, or
// with the file's rename failing after the posture file is in place. The pair of the run before
// stays whole: its posture file is put back, and a tool run reads that pair; a posture file that
// was not there before is not left behind.
TEST(ToolDynCaliDiff, AReferenceThatCannotBeWrittenFailsTheRunAndLeavesThePairBefore) {
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder in the sample file's place" : "the sample file's rename fails");
    const test::TempWorkDir work("tooldyncali");
    std::string comBefore, inerBefore;
    std::optional<test::WholeWriteFailure> failing;
    if (folder) {
      std::filesystem::create_directory("inerJntTrqNoTool.txt");  // the file cannot be opened for writing
    } else {
      ASSERT_NO_FATAL_FAILURE(writeEarlierReferences("earlier"));
      comBefore = fileText("comJntTrqNoTool.txt");
      inerBefore = fileText("inerJntTrqNoTool.txt");
      failing.emplace(filesystem::WholeWriteStep::rename, "inerJntTrqNoTool.txt");
    }
    payloadtest::PayloadSim sim(false, false);
    ParamPool pool;
    auto pt = makeDiffMacro(sim, pool, false);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    QzvSt st = QZV_OK;
    for (int k = 0; k < 60000 && st == QZV_OK && !pt->m_terminated; ++k) {
      st = sim.cycle(*pt);
      ASSERT_TRUE(poolJobsEnded());
    }
    EXPECT_NE(st, QZV_OK);
    EXPECT_FALSE(pt->m_terminated);
    if (folder) {
      EXPECT_FALSE(std::filesystem::exists("comJntTrqNoTool.txt"));  // there was none before
      continue;
    }
    EXPECT_EQ(test::WholeWriteFailure::failed(), 1);
    EXPECT_EQ(fileText("comJntTrqNoTool.txt"), comBefore);
    EXPECT_EQ(fileText("inerJntTrqNoTool.txt"), inerBefore);
    std::vector<Eigen::VectorXd> com, iner;
    ASSERT_EQ(readReferenceTorqueFiles(toolCaliFileName(k_comJntTrqNoToolFile), toolCaliFileName(k_inerJntTrqNoToolFile),
                                       7, &com, &iner),
              QZV_OK);
    EXPECT_EQ(com.size(), CPrimitiveToolDynCaliBase::k_comPostures);
  }
}

// A posture file of one run beside the sample file of another, put there by hand: the tool run
// refuses the pair, naming both runs, and fails instead of identifying on it.
TEST(ToolDynCaliDiff, AToolRunOnAReferencePairOfTwoRunsFails) {
  const test::TempWorkDir work("tooldyncali");
  std::filesystem::create_directory("later");
  {
    std::filesystem::current_path("later");
    ASSERT_NO_FATAL_FAILURE(writeEarlierReferences("later"));
    std::filesystem::current_path("..");
  }
  ASSERT_NO_FATAL_FAILURE(writeEarlierReferences("earlier"));
  std::filesystem::copy_file("later/comJntTrqNoTool.txt", "comJntTrqNoTool.txt",
                             std::filesystem::copy_options::overwrite_existing);
  payloadtest::PayloadSim sim(true, false);
  ParamPool pool;
  auto pt = makeDiffMacro(sim, pool, true);
  test::clearLog();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  QzvSt st = QZV_OK;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (st == QZV_OK && !pt->m_noToolDataLoaded.load() && std::chrono::steady_clock::now() < limit) {
    st = sim.cycle(*pt);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(st, QZV_OK);
  EXPECT_FALSE(pt->m_noToolDataLoaded.load());  // the pair is not taken
  EXPECT_TRUE(test::logContains("(run later) and [./inerJntTrqNoTool.txt] (run earlier) are not of one run"));
  EXPECT_TRUE(test::logContains("the references of the run without the tool could not be read"));
}

TEST(ToolDynCaliDiff, AToolRunWithoutReferenceFailsAndHoldsUntilThen) {
  const test::TempWorkDir work("tooldyncali");
  payloadtest::PayloadSim sim(true, false);
  ParamPool pool;
  auto pt = makeDiffMacro(sim, pool, true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  QzvSt st = QZV_OK;
  for (int k = 0; k < 5000 && st == QZV_OK; ++k) {
    st = sim.cycle(*pt);
    if (st == QZV_OK) {
      EXPECT_EQ(pt->getCurrentPrimitive()->getPtName(), "Hold");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_NE(st, QZV_OK);
}

// ---- selection ------------------------------------------------------------------

struct Selector : Rigged<CPrimitiveToolDynCali> {
  /// Waits (real time) for the selection job.
  bool decided() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!targetReady() && !selectFailed()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

struct SelectCase {
  bool toolInstalled, wristSensor;
  int refFiles;  // how many of the two reference files exist
  const char* chosen;  // null: the selection fails
};

class ToolDynCaliSelect : public ::testing::TestWithParam<SelectCase> {};

TEST_P(ToolDynCaliSelect, ChoosesTheMethodThatTheSensorsAndFilesAllow) {
  const SelectCase c = GetParam();
  const test::TempWorkDir work("tooldyncali");
  if (c.refFiles >= 1) std::ofstream("comJntTrqNoTool.txt") << "1 2 3 4 5 6 7 \n";
  if (c.refFiles >= 2) std::ofstream("inerJntTrqNoTool.txt") << "1 2 3 4 5 6 7 \n";
  PtSim sim;
  sim.data.force_sensor.enable = c.wristSensor;
  ParamPool pool;
  PtConfigParams cfg = ptConfig("MACRO-ToolDynCali", "TOOLDYNCALI");
  cfg.m_inputParamConfigs.push_back(inputCfg("isToolInstalled", ::qzv::ParamType::BOOL));
  Selector pt;
  pt.setParamPool(&pool);
  ASSERT_EQ(pt.init(sim.keep(cfg), &sim.ctl, &sim.led), QZV_OK);
  pt.adopt(child<CPrimitiveHold>(sim, pool, holdConfig()));
  // The identification children are present but not run here: their entry is not what is tested.
  PtConfigParams w = ptConfig("MACRO-ToolDynCaliWithWrench", "TOOLDYNCALIWITHWRENCH");
  PtConfigParams d = ptConfig("MACRO-ToolDynCaliWithJntTrqDiff", "TOOLDYNCALIWITHJNTTRQSENSORDIFF");
  d.m_inputParamConfigs.push_back(inputCfg("isToolInstalled", ::qzv::ParamType::BOOL));
  pt.adopt(child<CPrimitiveHold>(sim, pool, w));
  pt.adopt(child<CPrimitiveToolDynCaliWithJntTrqDiff>(sim, pool, d));
  setInput(pt, "isToolInstalled", c.toolInstalled);
  ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt.getCurrentPrimitive()->getPtName(), "Hold");
  // The choice of the job and the child's input.
  ASSERT_TRUE(pt.decided());
  if (c.chosen == nullptr) {
    EXPECT_TRUE(pt.selectFailed());
    EXPECT_EQ(pt.targetPtName(), "Hold");
  } else {
    ASSERT_TRUE(pt.targetReady());
    EXPECT_EQ(pt.targetPtName(), c.chosen);
    if (std::string(c.chosen) == "MACRO-ToolDynCaliWithJntTrqDiff") {
      bool v = !c.toolInstalled;
      ASSERT_EQ(pt.getPrimitive(c.chosen)->m_inputParams.getData("isToolInstalled", &v), QZV_OK);
      EXPECT_EQ(v, c.toolInstalled);
    }
  }
  (void)pt.exit(sim.states, &sim.cmds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolDynCaliSelect,
    ::testing::Values(SelectCase{false, true, 0, "MACRO-ToolDynCaliWithJntTrqDiff"},
                      SelectCase{false, false, 0, "MACRO-ToolDynCaliWithJntTrqDiff"},
                      SelectCase{true, true, 0, "MACRO-ToolDynCaliWithWrench"},
                      SelectCase{true, false, 2, "MACRO-ToolDynCaliWithJntTrqDiff"},
                      SelectCase{true, false, 1, nullptr}, SelectCase{true, false, 0, nullptr}));

// Entered again while the choice of the entry before is still to be made (its
// job held before it starts): the entry neither waits nor allocates, and the
// method chosen is the later entry's (no tool: the difference macro), never the
// earlier one's (tool and wrist sensor: the wrist sensor macro).
TEST(ToolDynCaliSelectMacro, ReenteringWhileTheEarlierChoiceIsStillToBeMadeFollowsOnlyTheLaterOne) {
  const test::TempWorkDir work("tooldyncali");
  PtSim sim;
  sim.data.force_sensor.enable = true;
  ParamPool pool;
  PtConfigParams cfg = ptConfig("MACRO-ToolDynCali", "TOOLDYNCALI");
  cfg.m_inputParamConfigs.push_back(inputCfg("isToolInstalled", ::qzv::ParamType::BOOL));
  Selector pt;
  pt.setParamPool(&pool);
  ASSERT_EQ(pt.init(sim.keep(cfg), &sim.ctl, &sim.led), QZV_OK);
  pt.adopt(child<CPrimitiveHold>(sim, pool, holdConfig()));
  PtConfigParams w = ptConfig("MACRO-ToolDynCaliWithWrench", "TOOLDYNCALIWITHWRENCH");
  PtConfigParams d = ptConfig("MACRO-ToolDynCaliWithJntTrqDiff", "TOOLDYNCALIWITHJNTTRQSENSORDIFF");
  d.m_inputParamConfigs.push_back(inputCfg("isToolInstalled", ::qzv::ParamType::BOOL));
  pt.adopt(child<CPrimitiveHold>(sim, pool, w));
  pt.adopt(child<CPrimitiveToolDynCaliWithJntTrqDiff>(sim, pool, d));
  {
    HeldJobs choice("caliPtDetermine");
    setInput(pt, "isToolInstalled", true);
    ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return choice.holding() == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(pt.exit(sim.states, &sim.cmds), QZV_OK);
    setInput(pt, "isToolInstalled", false);
    test::CycleCounts reentry;
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
      reentry = guard.counts();
    }
    EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
    if (test::CycleGuard::supported()) {
      EXPECT_TRUE(reentry.clean()) << reentry.describe();
    }
  }
  ASSERT_TRUE(pt.decided());
  ASSERT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->runningJobs() == 0; },
                              std::chrono::seconds(30)));
  ASSERT_TRUE(pt.targetReady());
  EXPECT_EQ(pt.targetPtName(), "MACRO-ToolDynCaliWithJntTrqDiff");
  bool installed = true;
  ASSERT_EQ(pt.getPrimitive("MACRO-ToolDynCaliWithJntTrqDiff")->m_inputParams.getData("isToolInstalled", &installed),
            QZV_OK);
  EXPECT_FALSE(installed);
  (void)pt.exit(sim.states, &sim.cmds);
}

TEST(ToolDynCaliSelectMacro, AFailedSelectionFailsTheMacro) {
  const test::TempWorkDir work("tooldyncali");
  PtSim sim;
  ParamPool pool;
  PtConfigParams cfg = ptConfig("MACRO-ToolDynCali", "TOOLDYNCALI");
  cfg.m_inputParamConfigs.push_back(inputCfg("isToolInstalled", ::qzv::ParamType::BOOL));
  Rigged<CPrimitiveToolDynCali> pt;
  pt.setParamPool(&pool);
  ASSERT_EQ(pt.init(sim.keep(cfg), &sim.ctl, &sim.led), QZV_OK);
  pt.adopt(child<CPrimitiveHold>(sim, pool, holdConfig()));
  setInput(pt, "isToolInstalled", true);  // no wrist sensor, no reference files
  ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
  QzvSt st = QZV_OK;
  for (int k = 0; k < 12000 && st == QZV_OK; ++k) {
    st = sim.cycle(pt);
    if (k < 200) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_NE(st, QZV_OK);
  EXPECT_FALSE(pt.m_terminated);
}

}  // namespace
}  // namespace qzv::pttest

namespace qzv::pttest {
namespace {

TEST(ToolDynCaliBase, APostureWhereTheArmNeverRestsEndsInAFailure) {
  payloadtest::PayloadSim sim(true, false);
  ParamPool pool;
  auto pt = makeMacro<CPrimitiveToolDynCaliWithJntTrq>(sim, pool, "MACRO-ToolDynCaliWithJntTrq", {});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // The macro sees a joint speed just above its still gate (0.1 deg/s) and below the move's settling.
  QzvSensorData seen;
  QzvStateSet states = sim.states;
  states.m_sensorData = &seen;
  QzvSt st = QZV_OK;
  int k = 0;
  for (; k < 70000 && st == QZV_OK; ++k) {
    seen = sim.io.sensor;
    seen.joint_velocities[6] += 0.003;
    st = pt->execute(states, &sim.cmds);
    if (st == QZV_OK) st = pt->checkTermination(states, &sim.cmds);
    if (st == QZV_OK) st = sim.step();
    if (st == QZV_OK) st = sim.sense();
  }
  EXPECT_NE(st, QZV_OK);
  EXPECT_GT(k, 60000);
  EXPECT_EQ(pt->m_staticSampleCount, 0);
}

}  // namespace
}  // namespace qzv::pttest
