// Force control with the slow sine wrench, force waveforms, force sensor
// excitation and interactive joint control.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "CPrimitiveExeForceSensor.h"
#include "PtFileMoveTest.h"
#include "CPrimitiveForceCtrl.h"
#include "CPrimitiveForceWaveForm.h"
#include "CPrimitiveIntJntCtrl.h"
#include "CTaskJointTorque.h"
#include "CTaskPosture.h"
#include "ForcePtRig.h"
#include "PtMotionTestUtil.h"
#include "QzvAllocCounter.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"
#include "PtHeldJobs.h"
#include "QzvCycleGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qzv::forcetest {
namespace {

using Vec6i = ParamVector6i;

/// The process task pool at normal priority for the background jobs of these primitives.
class PoolEnv : public ::testing::Environment {
public:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    if (Singleton<TaskPool>::instance()->state() != TaskPool::State::Started) {
      ASSERT_EQ(Singleton<TaskPool>::instance()->start(2, 1, 20), QZV_OK);
    }
  }
};
const ::testing::Environment* const k_poolEnv = ::testing::AddGlobalTestEnvironment(new PoolEnv);

QzvTaskParams unified() {
  QzvTaskParams p = task("UnifiedControl", QzvTaskType::TASK_UNIFIED, 6, 1, 400.0, 40.0);
  p.maxIForce = Eigen::VectorXd::Zero(6);
  return p;
}

// ---- force control -----------------------------------------------------------------

PtConfigParams forceCtrlCfg() {
  PtConfigParams c = ptConfig("fc", "FORCE_CTRL");
  c.m_taskParams.push_back(unified());
  c.m_taskParams.push_back(posture(2, 20.0, 5.0));
  addState(c, "inContact", ParamType::BOOL);
  return c;
}

PtConfigParams dampedForceCtrlCfg() {
  PtConfigParams c = forceCtrlCfg();
  c.m_taskParams[0].forceKv = Eigen::VectorXd::Constant(6, 20.0);
  // A pinned tool leaves the null space free: damp its swing.
  c.m_taskParams[1] = posture(2, 20.0, 20.0);
  return c;
}

struct ForceCtrlTest : ::testing::Test {
  ForceSim sim;
  std::unique_ptr<CPrimitiveForceCtrl> pt = sim.byName<CPrimitiveForceCtrl>("forceCtrl", dampedForceCtrlCfg());
  CTaskUnifiedMotionForce* task() { return dynamic_cast<CTaskUnifiedMotionForce*>(pt->getControlTask("UnifiedControl")); }
};

TEST_F(ForceCtrlTest, AnUncalibratedSensorRefusesTheEntry) {
  sim.obv.force_sensor_state = QzvForceSensorState::Uncalibrated;
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("force sensor is not calibrated yet"));
  EXPECT_EQ(pt->getTime(), 0.0);
}

TEST_F(ForceCtrlTest, EntryWrenchLastsUntilTheFirstCycleThenTheSlowSineRuns) {
  for (std::size_t i = 1; i < sim.data.links.size(); ++i) sim.data.links[i].preferJointPosition = 0.1 * i;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(task()->m_goalWrench, test::v6(10, 10, -6, 0, 0, 0));
  EXPECT_EQ(task()->m_forceAxis, (CTaskUnifiedMotionForce::Vector6i() << 1, 1, 1, 0, 1, 0).finished());
  EXPECT_TRUE(task()->m_limitVel);
  EXPECT_EQ(task()->m_maxAngVel, 0.0);
  EXPECT_FALSE(task()->m_enableForceRamp);
  auto* posture = dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"));
  EXPECT_NEAR(posture->m_goalJntPos[6], 0.7, 1e-12);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  const double s = std::sin(CPrimitiveForceCtrl::k_phaseStep);
  EXPECT_LT((task()->m_goalWrench - test::v6(30 * s, 30 * s, 20 * s - 15, 5 * s, 5 * s, 0)).norm(), 1e-12);
  EXPECT_EQ(task()->m_forceAxis, (CTaskUnifiedMotionForce::Vector6i() << 1, 1, 1, 1, 1, 0).finished());
  for (int k = 2; k <= 18750; ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    if (k == 6250) {
      EXPECT_NEAR(task()->m_goalWrench[2], 5.0, 1e-9);
    }
  }
  EXPECT_NEAR(task()->m_goalWrench[2], -35.0, 1e-9);
  EXPECT_EQ(sim.ctl.m_refWrench, task()->m_goalWrench);
}

TEST_F(ForceCtrlTest, InContactFollowsTheTaskEveryCycle) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (bool contact : {true, false, true}) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    task()->m_inContact = contact;
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    bool published = !contact;
    ASSERT_EQ(pt->getStateParamsData("inContact", &published), QZV_OK);
    EXPECT_EQ(published, contact);
  }
}

TEST_F(ForceCtrlTest, OnTheSimulatedArmTheForceReachesTheCommandAgainstAStiffSurface) {
  // The preferred posture is the work pose: a posture goal far from it would
  // pull on the pinned arm through the null space and show up as force error.
  for (std::size_t i = 1; i < sim.data.links.size(); ++i) {
    sim.data.links[i].preferJointPosition = sim.io.sensor.joint_positions[static_cast<Eigen::Index>(i - 1)];
  }
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame P0 = sim.tcp();
  // A stiff fixture fixed in the world holds the tool at the entry pose:
  // springs on every axis of the entry tool frame.
  const double kLin = 2000.0, kRot = 100.0;
  Vec6 fTool = Vec6::Zero();
  double early = 0.0;
  Vec6 worst = Vec6::Zero();
  for (int k = 0; k < 3000; ++k) {
    ASSERT_EQ(sim.updateModel(), QZV_OK);
    const QzvFrame& T = sim.tcp();
    const Eigen::Vector3d dp = P0.m_rot.transpose() * (T.m_pos - P0.m_pos);
    const Eigen::AngleAxisd aa(Eigen::Matrix3d(P0.m_rot.transpose() * T.m_rot));
    fTool << -kLin * dp, -kRot * aa.angle() * aa.axis();
    const Vec6 wBase = (Vec6() << P0.m_rot * fTool.head<3>(), P0.m_rot * fTool.tail<3>()).finished();
    sim.contact(wBase);
    ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
    // The fixture's wrench in the tool frame against the goal of this cycle.
    const Vec6 wTool = (Vec6() << T.m_rot.transpose() * wBase.head<3>(), T.m_rot.transpose() * wBase.tail<3>()).finished();
    const Vec6 err = (wTool - task()->m_goalWrench).cwiseAbs();
    if (k >= 300 && k <= 600) early = std::max(early, err[2]);
    if (k > 2000) worst = worst.cwiseMax(err);
  }
  // Pressed into the fixture, the force reaches the -13 N goal within 0.3 s and follows it;
  // the goal swings over up to 40 N in 25 s and the wrench stays with it on every force axis.
  EXPECT_LT(early, 1.0);
  EXPECT_LT(worst.head<5>().maxCoeff(), 0.25) << worst.transpose();
}

TEST_F(ForceCtrlTest, ExecuteAllocatesNothing) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  test::AllocCounter count;
  for (int k = 0; k < 50; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(count.count(), 0u);
}

// ---- force waveforms ----------------------------------------------------------------

PtConfigParams waveCfg() {
  PtConfigParams c = ptConfig("wf", "FORCE_WAVEFORM");
  c.m_taskParams.push_back(unified());
  c.m_taskParams.push_back(posture(2, 20.0, 5.0));
  addInput(c, "preferJntPos", ParamType::VEC_7d);
  addInput(c, "forceAxis", ParamType::VEC_6i);
  addInput(c, "signalType", ParamType::ARRAY_STRING);
  addInput(c, "signalMaxTime", ParamType::DOUBLE);
  addInput(c, "frictionViscousCoeff", ParamType::DOUBLE);
  for (const char* n : {"squareAmp", "squareFreq", "squareDutyCycle", "squareOffset", "sineAmp", "sineFreq",
                        "sinePhase", "sineOffset"}) {
    addInput(c, n, ParamType::VEC_6d);
  }
  addInput(c, "zeroVelocityStart", ParamType::BOOL);
  for (const char* n : {"stairStart", "stairNumber", "stairHeight", "stairWidth", "chirpFreqStart", "chirpFreqEnd",
                        "chirpAmp", "chirpOffset"}) {
    addInput(c, n, ParamType::VEC_6d);
  }
  addInput(c, "chirpMethod", ParamType::ARRAY_STRING);
  addState(c, "inContact", ParamType::BOOL);
  return c;
}

struct WaveTest : ::testing::Test {
  ForceSim sim;
  std::unique_ptr<CPrimitiveForceWaveForm> pt = sim.byName<CPrimitiveForceWaveForm>("forceWaveForm", waveCfg());
  CTaskUnifiedMotionForce* task() { return dynamic_cast<CTaskUnifiedMotionForce*>(pt->getControlTask("UnifiedControl")); }
  void SetUp() override {
    set("preferJntPos", ParamVector7d(ParamVector7d::Constant(10.0)));
    set("forceAxis", Vec6i(Vec6i::Zero()));
    set("signalType", std::vector<std::string>(6, "STAIR"));
    set("signalMaxTime", 10.0);
    set("frictionViscousCoeff", 0.5);
    const ParamVector6d zero = ParamVector6d::Zero(), one = ParamVector6d::Ones();
    set("squareAmp", zero);
    set("squareFreq", one);
    set("squareDutyCycle", ParamVector6d(ParamVector6d::Constant(0.5)));
    set("squareOffset", zero);
    set("sineAmp", zero);
    set("sineFreq", one);
    set("sinePhase", zero);
    set("sineOffset", zero);
    set("zeroVelocityStart", false);
    set("stairStart", zero);
    set("stairNumber", ParamVector6d(ParamVector6d::Constant(2.0)));
    set("stairHeight", one);
    set("stairWidth", one);
    set("chirpFreqStart", one);
    set("chirpFreqEnd", ParamVector6d(ParamVector6d::Constant(2.0)));
    set("chirpAmp", one);
    set("chirpOffset", zero);
    set("chirpMethod", std::vector<std::string>(6, "LINEAR"));
  }
  template <class V>
  void set(const std::string& name, const V& v) {
    ASSERT_TRUE(setIn(*pt, name, v)) << name;
  }
};

TEST(ForceWaveFormTime, ZeroVelocityStartWarpsTheSignalTime) {
  struct Case {
    double t, warped;
  };
  for (const Case c : {Case{0.5, 0.125}, Case{5.0, 4.5}, Case{10.0, 9.0}, Case{0.0, 0.0}}) {
    EXPECT_NEAR(CPrimitiveForceWaveForm::warpTime(c.t, 10.0, true), c.warped, 1e-12) << c.t;
    EXPECT_EQ(CPrimitiveForceWaveForm::warpTime(c.t, 10.0, false), c.t);
  }
}

TEST_F(WaveTest, UnknownNamesAndShortListsAreRefused) {
  struct Case {
    const char* key;
    std::vector<std::string> value;
    const char* message;
  };
  const Case cases[] = {{"chirpMethod", std::vector<std::string>(6, "linear"), "Unknown chirp  method"},
                        {"signalType", {"SINE", "SINE", "SINE", "SINE", "SINE", "SAW"}, "Unknown signal type"},
                        {"signalType", std::vector<std::string>(5, "SINE"), "needs six entries"}};
  for (const Case& c : cases) {
    SetUp();
    set(c.key, c.value);
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT) << c.key;
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
  }
  SetUp();
  set("squareDutyCycle", ParamVector6d(ParamVector6d::Constant(1.5)));
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
}

TEST_F(WaveTest, SquareForceAndSineMotionTogether) {
  set("forceAxis", (Vec6i() << 0, 0, 1, 0, 0, 0).finished());
  set("signalType", std::vector<std::string>{"SINE", "STAIR", "SQUARE", "STAIR", "STAIR", "STAIR"});
  set("squareAmp", (ParamVector6d() << 0, 0, 4, 0, 0, 0).finished());
  set("squareOffset", (ParamVector6d() << 0, 0, -10, 0, 0, 0).finished());
  set("sineAmp", (ParamVector6d() << 0.01, 0, 0, 0, 0, 0).finished());
  set("sinePhase", (ParamVector6d() << 90, 0, 0, 0, 0, 0).finished());  // a cosine
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // The signal starts with the first cycle after its records are sized.
  ASSERT_TRUE(test::waitUntil([&] { return pt->recordsReady(); }));
  const QzvFrame start = sim.tcp();
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  // Cosine at t = 0: the full amplitude along the start pose's x axis.
  EXPECT_LT((task()->m_goalPos - (start.m_pos + start.m_rot * Eigen::Vector3d(0.01, 0, 0))).norm(), 1e-9);
  const double g = task()->m_goalWrench[2];
  EXPECT_TRUE(std::abs(g + 6.0) < 1e-9 || std::abs(g + 14.0) < 1e-9) << g;
  EXPECT_EQ(sim.ctl.m_refWrench, task()->m_goalWrench);
  EXPECT_EQ(task()->m_goalWrenchScale, 0.3);
  EXPECT_FALSE(task()->m_limitVel);
  EXPECT_EQ(task()->m_frictionViscousCoeff, 0.5);
}

TEST_F(WaveTest, InContactReportsTheTaskContact) {
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (bool contact : {true, false}) {
    task()->m_inContact = contact;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    bool published = !contact;
    ASSERT_EQ(pt->getStateParamsData("inContact", &published), QZV_OK);
    EXPECT_EQ(published, contact);
  }
}

TEST_F(WaveTest, AfterTheSignalTimeTheAnalysisRunsAndEndsThePrimitive) {
  set("signalMaxTime", 1.2);
  set("forceAxis", (Vec6i() << 0, 0, 1, 0, 0, 0).finished());
  set("signalType", std::vector<std::string>{"STAIR", "STAIR", "SINE", "STAIR", "STAIR", "STAIR"});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // The signal starts with the first cycle after its records are sized.
  ASSERT_TRUE(test::waitUntil([&] { return pt->recordsReady(); }));
  for (int k = 0; k < 1202; ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  }
  EXPECT_TRUE(pt->m_analysisQueued);
  ASSERT_TRUE(test::waitUntil([&] { return pt->m_analysisDone->load(); }));
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
}

TEST_F(WaveTest, ExecuteAllocatesNothingOnStairChirpAndSineMotion) {
  set("forceAxis", (Vec6i() << 0, 0, 1, 1, 0, 0).finished());
  set("signalType", std::vector<std::string>{"SINE", "STAIR", "STAIR", "CHIRP", "STAIR", "SINE"});
  set("sineAmp", (ParamVector6d() << 0.01, 0, 0, 0, 0, 0.02).finished());
  set("zeroVelocityStart", true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  test::AllocCounter count;
  for (int k = 0; k < 50; ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  }
  EXPECT_EQ(count.count(), 0u);
}

TEST_F(WaveTest, ExecuteAllocatesNothingWhileRecordingSineAndSquareForces) {
  // Force x a sine tracked from its half period on, force z a 10 Hz square wave
  // rated edge by edge, with and without the slow start: two seconds of cycles
  // cover many edges and the growth of every record.
  for (const bool slowStart : {false, true}) {
    SetUp();
    set("signalMaxTime", 3.0);
    set("zeroVelocityStart", slowStart);
    set("forceAxis", (Vec6i() << 1, 0, 1, 0, 0, 0).finished());
    set("signalType", std::vector<std::string>{"SINE", "STAIR", "SQUARE", "STAIR", "STAIR", "STAIR"});
    set("sineAmp", (ParamVector6d() << 2, 0, 0, 0, 0, 0).finished());
    set("sineFreq", (ParamVector6d() << 5, 1, 1, 1, 1, 1).finished());
    set("squareAmp", (ParamVector6d() << 0, 0, 4, 0, 0, 0).finished());
    set("squareFreq", (ParamVector6d() << 1, 1, 10, 1, 1, 1).finished());
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return pt->recordsReady(); }));
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    std::size_t allocs = 0;
    {
      test::AllocCounter count;
      for (int k = 0; k < 2000; ++k) {
        ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
        ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
      }
      allocs = count.count();
    }
    EXPECT_EQ(allocs, 0u) << slowStart;
    EXPECT_GT(pt->m_sineSignals[0].getAbsTrackingErrors().size(), 1000u) << slowStart;
    EXPECT_GT(pt->m_squareSignals[2].getRecordedEdges(), 10) << slowStart;
  }
}

// At the end of the signal time the records go to the analysis job without a
// copy: the cycles around it allocate nothing, the force output goes on (the
// sine as before, the square at its last level), the analysis ends the
// primitive, and a second run does the same.
TEST_F(WaveTest, TheHandOverToTheAnalysisAllocatesNothingAndTheOutputGoesOn) {
  test::TempWorkDir dir("wave-handover");  // the analysis files
  set("signalMaxTime", 0.4);
  set("forceAxis", (Vec6i() << 1, 0, 1, 0, 0, 0).finished());
  set("signalType", std::vector<std::string>{"SINE", "STAIR", "SQUARE", "STAIR", "STAIR", "STAIR"});
  set("sineAmp", (ParamVector6d() << 2, 0, 0, 0, 0, 0).finished());
  set("sineFreq", (ParamVector6d() << 5, 1, 1, 1, 1, 1).finished());
  set("squareAmp", (ParamVector6d() << 0, 0, 4, 0, 0, 0).finished());
  set("squareFreq", ParamVector6d(ParamVector6d::Constant(10.0)));
  { CyclicReportScope warmUp; }  // the cyclic reports' writer is made by the first scope
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << run;
    ASSERT_TRUE(test::waitUntil([&] { return pt->recordsReady(); })) << run;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    std::size_t allocs = 0;
    double squareLevel = 0.0;
    {
      CyclicReportScope cyclic;  // as on the control thread: a slow queuing is reported without allocating
      test::AllocCounter count;
      for (int k = 0; k < 5000 && !pt->m_analysisQueued; ++k) {
        ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
        squareLevel = sim.ctl.m_refWrench[2];
        ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
      }
      for (int k = 0; k < 20; ++k) {
        const double t = pt->m_ptTime;
        ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
        EXPECT_NEAR(sim.ctl.m_refWrench[0], 2.0 * std::sin(2.0 * M_PI * 5.0 * t), 1e-9) << run << " " << t;
        EXPECT_EQ(sim.ctl.m_refWrench[2], squareLevel) << run;
        ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
      }
      allocs = count.count();
    }
    ASSERT_TRUE(pt->m_analysisQueued) << run;
    EXPECT_EQ(allocs, 0u) << run;
    EXPECT_TRUE(squareLevel == -4.0 || squareLevel == 4.0) << squareLevel;
    ASSERT_TRUE(test::waitUntil([&] { return pt->m_analysisDone->load(); })) << run;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    EXPECT_TRUE(pt->m_terminated) << run;
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

// The entry sizes nothing on the cycle: until the pool has sized the records
// the start pose is held without force, then the signal starts at its time 0.
// A second entry records anew (nothing kept from the first run).
TEST_F(WaveTest, TheEntryAllocatesNothingAndTheSignalWaitsForItsRecords) {
  set("signalMaxTime", 0.5);
  set("forceAxis", (Vec6i() << 1, 0, 1, 0, 0, 0).finished());
  set("signalType", std::vector<std::string>{"SINE", "STAIR", "SQUARE", "STAIR", "STAIR", "STAIR"});
  set("sineAmp", (ParamVector6d() << 2, 0, 0, 0, 0, 0).finished());
  set("sineFreq", (ParamVector6d() << 5, 1, 1, 1, 1, 1).finished());
  set("squareAmp", (ParamVector6d() << 0, 0, 4, 0, 0, 0).finished());
  set("squareOffset", (ParamVector6d() << 0, 0, -10, 0, 0, 0).finished());
  set("squareFreq", ParamVector6d(ParamVector6d::Constant(10.0)));
  std::size_t firstRunErrors = 0;
  { CyclicReportScope warmUp; }  // the cyclic reports' writer is made by the first scope
  for (int run = 0; run < 2; ++run) {
    std::size_t allocs = 0;
    {
      CyclicReportScope cyclic;  // as on the control thread: a slow queuing is reported without allocating
      test::AllocCounter count;
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << run;
      allocs = count.count();
    }
    EXPECT_EQ(allocs, 0u) << run;
    const QzvFrame start = sim.tcp();
    if (!pt->recordsReady()) {
      ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
      EXPECT_EQ(sim.ctl.m_refWrench, CPrimitiveForceWaveForm::Vector6d::Zero()) << run;
      EXPECT_LT((task()->m_goalPos - start.m_pos).norm(), 1e-12) << run;
      ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    }
    ASSERT_TRUE(test::waitUntil([&] { return pt->recordsReady(); })) << run;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_NEAR(sim.ctl.m_refWrench[0], 0.0, 1e-12) << run;  // the sine at its time 0
    EXPECT_NEAR(sim.ctl.m_refWrench[2], -6.0, 1e-12) << run;  // the square's high level
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    for (int k = 0; k < 400; ++k) {
      ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    }
    const std::size_t errors = pt->m_sineSignals[0].getAbsTrackingErrors().size();
    EXPECT_GT(errors, 250u) << run;
    EXPECT_GT(pt->m_squareSignals[2].getRecordedEdges(), 5) << run;
    if (run == 0) firstRunErrors = errors;
    EXPECT_EQ(errors, firstRunErrors) << run;
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

// Records that the pool does not size within the bound fail the primitive
// with the reason (both workers of the test pool held meanwhile).
TEST_F(WaveTest, RecordsNotSizedInTimeFailThePrimitive) {
  set("forceAxis", (Vec6i() << 0, 0, 1, 0, 0, 0).finished());
  set("signalType", std::vector<std::string>{"STAIR", "STAIR", "SQUARE", "STAIR", "STAIR", "STAIR"});
  set("squareAmp", (ParamVector6d() << 0, 0, 4, 0, 0, 0).finished());
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(true); }
  } releaseAtEnd{release};
  for (int w = 0; w < 2; ++w) {
    ASSERT_EQ(Singleton<TaskPool>::instance()->enqueueJob(
                  [&]() -> QzvSt {
                    holding.fetch_add(1);
                    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    holding.fetch_sub(1);
                    return QZV_OK;
                  },
                  "hold a worker"),
              QZV_OK);
  }
  ASSERT_TRUE(test::waitUntil([&] { return holding.load() == 2; }));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  QzvSt st = QZV_OK;
  int cycles = 0;
  for (; cycles < 6000 && st == QZV_OK; ++cycles) {
    st = pt->execute(sim.states, &sim.cmds);
    if (st == QZV_OK) {
      ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    }
  }
  EXPECT_EQ(st, QZV_FAULT);
  EXPECT_GT(cycles, 5000);  // the bound is counted in cycles
  EXPECT_TRUE(test::logContains("were not sized within")) << cycles;
  EXPECT_FALSE(pt->recordsReady());
  release.store(true);
  ASSERT_TRUE(test::waitUntil([&] { return holding.load() == 0; }));
}

TEST_F(WaveTest, RecordingsLongerThanTheLimitAreRefusedAtEntry) {
  set("signalMaxTime", 900.0);
  set("forceAxis", (Vec6i() << 0, 0, 1, 0, 0, 0).finished());
  set("signalType", std::vector<std::string>{"STAIR", "STAIR", "SINE", "STAIR", "STAIR", "STAIR"});
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("600000 allowed"));
}

// ---- force sensor excitation ------------------------------------------------------------

PtConfigParams exeCfg() {
  PtConfigParams c = ptConfig("ex", "EXE_FORCESENSOR");
  c.m_taskParams.push_back(unified());
  c.m_taskParams.push_back(posture(2, 20.0, 5.0));
  addInput(c, "pathfile", ParamType::STRING);
  addInput(c, "exeType", ParamType::STRING);
  return c;
}

struct ExeTest : ::testing::Test {
  ForceSim sim{[] {
    RigOpts o;
    o.forceSensor = true;
    return o;
  }()};
  std::unique_ptr<CPrimitiveExeForceSensor> pt = sim.byName<CPrimitiveExeForceSensor>("exeForceSensor", exeCfg());
  test::TempDir tmp{"exeforce"};
  std::string dir = tmp.path();
  CTaskUnifiedMotionForce* task() { return dynamic_cast<CTaskUnifiedMotionForce*>(pt->getControlTask("UnifiedControl")); }
  void SetUp() override {
    sim.data.config_path = dir;
    std::filesystem::create_directories(dir + "/configs");
  }
  void TearDown() override {
    pt.reset();  // waits for its job; the folder goes after it
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir + "/configs/" + name) << text; }
  void use(const std::string& type, const std::string& file = "w.txt") {
    ASSERT_TRUE(setIn(*pt, "exeType", type));
    ASSERT_TRUE(setIn(*pt, "pathfile", file));
  }
};

TEST_F(ExeTest, SineLoadsFiveAxesOverTwentyFiveSeconds) {
  use("SINE");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 1; k <= 18750; ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    if (k == 6250) {
      EXPECT_NEAR(task()->m_goalWrench[2], 5.0, 1e-9);
      EXPECT_NEAR(task()->m_goalWrench[5], 2.0, 1e-9);
    }
  }
  EXPECT_NEAR(task()->m_goalWrench[2], -35.0, 1e-9);
  EXPECT_EQ(task()->m_forceAxis, (CTaskUnifiedMotionForce::Vector6i() << 1, 1, 1, 1, 1, 0).finished());
  EXPECT_EQ(sim.ctl.m_refWrench, task()->m_goalWrench);
  test::AllocCounter count;
  for (int k = 0; k < 50; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(count.count(), 0u);
}

TEST_F(ExeTest, EntryNeedsACalibratedSensorAndAKnownType) {
  use("SINE");
  sim.obv.force_sensor_state = QzvForceSensorState::Uncalibrated;
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("force sensor is not calibrated yet"));
  sim.obv.force_sensor_state = QzvForceSensorState::Calibrated;
  use("UNKNOWN");
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("failed to get execrcise type"));
  sim.data.force_sensor.enable = false;
  use("SINE");
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("did not install the 6Dofs sensor yet"));
}

TEST_F(ExeTest, WrenchFilesMustHoldSixNumbersOnEveryLineAndStayInTheConfigsFolder) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"1 2 3 4 5 6\n0 0 0 0 0 0\n", true},
                        {"1 2 3 4 5 6\n1 2 3 4 5\n", false},
                        {"1 2 3 4 5 6\n\n0 0 0 0 0 0\n", false},
                        {"1 2 3 4 5 6 7\n", false},
                        {"", false}};
  for (const Case& c : cases) {
    write("w.txt", c.text);
    std::vector<Eigen::VectorXd> wp;
    EXPECT_EQ(pt->loadWrenchTraj(dir, "w.txt", wp) == QZV_OK, c.ok) << c.text;
  }
  std::vector<Eigen::VectorXd> wp;
  write("w.txt", "1 2 3 4 5 6\n");
  test::clearLog();
  EXPECT_EQ(pt->loadWrenchTraj(dir + "/configs", "../configs/w.txt", wp), QZV_FAULT);
  EXPECT_EQ(pt->loadWrenchTraj(dir, "/etc/passwd", wp), QZV_FAULT);
  EXPECT_EQ(pt->loadWrenchTraj(dir, "missing.txt", wp), QZV_FAULT);
  EXPECT_TRUE(test::logContains("the wrench trajectory file [missing.txt] cannot be read: it does not exist"));
  write("empty.txt", "");
  EXPECT_EQ(pt->loadWrenchTraj(dir, "empty.txt", wp), QZV_FAULT);
  EXPECT_TRUE(test::logContains(".configs file must have at least 1 configuration."));
}

TEST_F(ExeTest, TrajectoryIsTimedInTheBackgroundThenPlayed) {
  write("w.txt", "0 0 0 0 0 0\n4 0 -2 0.1 0 0\n");
  use("TRAJ");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return pt->trajReady(); }));
  ASSERT_NE(pt->m_trajGen, nullptr);
  const double D = pt->m_trajGen->getDuration();
  EXPECT_GT(D, 1.0);
  pt->m_ptTime = D + 1.0;  // after the end the last waypoint is held
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_LT((task()->m_goalWrench - test::v6(4, 0, -2, 0.1, 0, 0)).norm(), 1e-6);
  test::AllocCounter count;
  for (int k = 0; k < 50; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(count.count(), 0u);
}

// A trajectory whose job comes late (every pool worker busy) starts at its first waypoint once
// it is there, not somewhere along it.
TEST_F(ExeTest, ALateTrajectoryStartsAtItsBeginning) {
  write("w.txt", "0 0 0 0 0 0\n4 0 -2 0.1 0 0\n");
  use("TRAJ");
  pttest::PoolWorkersHeld held;
  ASSERT_TRUE(test::waitUntil([&] { return held.busy(); }));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 8000; ++k) {  // eight seconds of waiting, longer than the whole trajectory
    pt->m_ptTime += 0.001;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  }
  EXPECT_FALSE(pt->trajReady());
  held.release();
  ASSERT_TRUE(test::waitUntil([&] { return pt->trajReady(); }));
  ASSERT_LT(pt->m_trajGen->getDuration(), 8.0);
  pt->m_ptTime += 0.001;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_LT(task()->m_goalWrench.norm(), 1e-3);
}

// The trajectory job still queued when the task pool stops (both workers busy with other
// jobs) is dropped: the primitive's destruction returns all the same.
TEST_F(ExeTest, DestructionReturnsAfterThePoolDroppedItsTrajectoryJob) {
  write("w.txt", "0 0 0 0 0 0\n0 0 -3 0 0 0\n");
  use("TRAJ");
  TaskPool* const pool = Singleton<TaskPool>::instance();
  struct Restart {  // the later tests need the pool, whatever way this one ends
    ~Restart() { EXPECT_EQ(Singleton<TaskPool>::instance()->start(2, 1, 20), QZV_OK); }
  } const restart;
  {
    pttest::HeldJobs busy("Busy");
    for (int k = 0; k < 2; ++k) ASSERT_EQ(pool->enqueue([] { return QZV_OK; }, "Busy"), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return busy.holding() == 2; })) << "the busy jobs never started";
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(pool->queuedJobs(), 1u);
    std::thread stopper([pool] { (void)pool->stop(); });
    // The stop drops what is still queued once its grace is over; then the busy jobs go.
    const bool dropped = test::waitUntil([&] { return pool->queuedJobs() == 0; });
    busy.release();
    stopper.join();
    ASSERT_TRUE(dropped) << "the stop never dropped the trajectory job";
  }
  EXPECT_EQ(pool->lastDroppedJobs(), std::vector<std::string>{"Primitive-ExeForceSensor-ComputeTraj"});
  // On a thread of its own, so that a destructor that waits for ever fails the test.
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  std::thread([p = std::move(pt), destroyed]() mutable {
    p.reset();
    destroyed->store(true);
  }).detach();
  EXPECT_TRUE(test::waitUntil([&] { return destroyed->load(); }, std::chrono::seconds(10)))
      << "~CPrimitiveExeForceSensor did not return after the pool dropped its job";
}

// Entered again while the trajectory job of the entry before still reads its
// file (held as a slow disk holds it, released only later): that job, once it has its file, publishes
// nothing for the later entry, whose cycle follows only its own file's wrench
// once its own job (held until then) has made it; the entry waits for nothing.
TEST_F(ExeTest, ReenteringWhileTheEarlierTrajectoryIsStillMadeFollowsOnlyItsOwn) {
  write("b.txt", "0 0 0 0 0 0\n0 0 -3 0 0 0\n");
  // The earlier job's file, its read held until the later entry was made.
  pttest::HeldFile held(dir + "/configs/a.txt", "0 0 0 0 0 0\n0 0 6 0 0 0\n", std::chrono::seconds(30));
  ASSERT_TRUE(held.made());
  use("TRAJ", "a.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // The earlier job is in its file, and stays there until released.
  ASSERT_TRUE(held.waitForReader());
  test::CycleCounts reentry;
  {
    pttest::HeldJobs later("Primitive-ExeForceSensor-ComputeTraj");
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    use("TRAJ", "b.txt");
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
      reentry = guard.counts();
    }
    ASSERT_TRUE(test::waitUntil([&] { return later.holding() == 1; }));
    // The earlier job reads its file and ends.
    held.release();
    ASSERT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->runningJobs() == 1; }));
    // Three seconds of cycles: the earlier file's wrench (up to +6 N on z) never comes.
    double highest = -1e9;
    for (int k = 0; k < 3000; ++k) {
      pt->m_ptTime += 0.001;
      ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
      highest = std::max(highest, task()->m_goalWrench[2]);
    }
    EXPECT_FALSE(pt->trajReady());
    EXPECT_LT(highest, 1e-9);
  }
  // Nothing allocated, locked, waited for or read on the control thread either.
  EXPECT_TRUE(reentry.clean()) << reentry.describe();
  ASSERT_TRUE(test::waitUntil([&] { return pt->trajReady(); }));
  pt->m_ptTime += 10.0;  // after the end the last waypoint is held
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_LT((task()->m_goalWrench - test::v6(0, 0, -3, 0, 0, 0)).norm(), 1e-6);
}

// Entry, cycles and exit on the control thread, for both kinds: nothing is
// allocated, locked, waited for or read from a file there (the trajectory's file
// is read by its job), on the first entry as on a later one with another file.
TEST_F(ExeTest, EntryCyclesAndExitAreCleanOnTheControlThread) {
  write("w.txt", "0 0 0 0 0 0\n4 0 -2 0.1 0 0\n");
  write("a-longer-name-of-a-wrench-trajectory-file.txt", "0 0 0 0 0 0\n0 0 -3 0 0 0\n");
  struct Case {
    const char* type;
    const char* file;
    double lastFz;  // the wrench on z where the run ends
  } cases[] = {{"TRAJ", "w.txt", -2.0},
               {"SINE", "w.txt", std::nan("")},
               {"TRAJ", "a-longer-name-of-a-wrench-trajectory-file.txt", -3.0}};
  for (const Case& c : cases) {
    use(c.type, c.file);
    test::CycleCounts counts;
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << c.type;
      counts += guard.counts();
    }
    if (std::string(c.type) == "TRAJ") {
      ASSERT_TRUE(test::waitUntil([&] { return pt->trajReady(); })) << c.file;
    }
    {
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      for (int k = 0; k < 300; ++k) {
        pt->m_ptTime += 0.03;  // nine seconds: past the end of either trajectory
        ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
        ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
      }
      ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
      counts += guard.counts();
    }
    EXPECT_TRUE(counts.clean()) << c.type << " " << c.file << ": " << counts.describe();
    if (!std::isnan(c.lastFz)) {
      EXPECT_NEAR(task()->m_goalWrench[2], c.lastFz, 1e-6) << c.file;
    }
  }
  // A file name beyond the bound is refused at entry, with the reason.
  use("TRAJ", std::string(CPrimitiveExeForceSensor::k_maxFileChars + 1, 'w'));
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("the wrench trajectory file's name is longer than 1023 characters"));
}

TEST_F(ExeTest, AFailedTrajectoryFailsTheCycleInsteadOfWaitingForEver) {
  write("w.txt", "1 2 3\n");
  use("TRAJ");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return pt->execute(sim.states, &sim.cmds) == QZV_FAULT; }));
  EXPECT_FALSE(pt->trajReady());
}

// ---- interactive joint control ----------------------------------------------------------

TEST(IntJntCtrl, HoldsTheEntryJointsAndClearsTheTorqueTask) {
  ForceSim sim;
  PtConfigParams c = ptConfig("ij", "INTERACTIVE_JNTCTRL");
  c.m_taskParams.push_back(task("JointTorqueControl", QzvTaskType::TASK_JOINTTORQUE, 7, 0, 0.0, 0.0, "link7"));
  c.m_taskParams.push_back(posture(1));
  auto pt = sim.byName<CPrimitiveIntJntCtrl>("intJntCtrl", c);
  auto* torque = dynamic_cast<CTaskJointTorque*>(pt->getControlTask("JointTorqueControl"));
  ASSERT_EQ(torque->setJointTorqueCmd(2, 5.0, 0.0), QZV_OK);
  const Eigen::VectorXd q = sim.io.sensor.joint_positions;
  sim.io.sensor.joint_velocities = Eigen::VectorXd::Constant(7, 0.2);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(torque->m_jntTorqueCmd, Eigen::VectorXd::Zero(7));
  auto* posture = dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"));
  EXPECT_TRUE(posture->m_limitJntVel);
  EXPECT_EQ(posture->m_goalJntPos, q);
  EXPECT_EQ(posture->m_maxJntVel, Eigen::VectorXd::Constant(7, 2.0));
  for (int k = 0; k < 100; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_EQ(sim.ctl.m_refJntVel, Eigen::VectorXd::Constant(7, 0.2));
  EXPECT_EQ(sim.ctl.m_refJntPos, q);
  test::AllocCounter count;
  for (int k = 0; k < 50; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(count.count(), 0u);
}

}  // namespace
}  // namespace qzv::forcetest
