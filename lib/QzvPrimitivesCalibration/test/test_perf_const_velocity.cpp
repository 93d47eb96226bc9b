// Joint constant-velocity test: friction and torque sensor offset planted in
// the simulated arm are found again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include <mutex>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "CPrimitiveCaliJointDynamicTorqueSensorOffset.h"
#include "CPrimitiveCaliJointPositionLinkEncoder.h"
#include "CPrimitiveJointConstantVelocityTest.h"
#include "LogLineHold.h"
#include "PerfTestConfigs.h"
#include "PerfTestCycles.h"
#include "QzvAllocCounter.h"
#include "QzvTempDir.h"
#include "PtHeldJobs.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {
using perftest::PerfSim;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

using CvInputs = perftest::SweepInputs;

void setInputs(CPrimitiveBase& pt, const CvInputs& in) { perftest::setSweepInputs(pt, in); }

// The base joint (vertical axis: no gravity torque) with planted viscous and
// Coulomb friction and a torque sensor offset: the line fit finds both
// friction values, the offset analysis the offset, and the thresholds decide
// "testPassed".
TEST(JointConstantVelocityTest, FindsThePlantedFrictionAndSensorOffset) {
  const struct { double viscous, coulomb, offset; bool passed; } cases[] = {
      {0.30, 0.60, 0.40, true},
      {0.80, 1.50, -0.70, false},
  };
  for (const auto& c : cases) {
    test::TempWorkDir cwd("cvtest");
    PerfSim sim;
    sim.imp.viscous[0] = c.viscous;
    sim.imp.coulomb[0] = c.coulomb;
    sim.imp.sensorOffset[0] = c.offset;
    auto pt = sim.make<CPrimitiveJointConstantVelocityTest>(perftest::constVelConfig());
    setInputs(*pt, CvInputs{});
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    // The arm holds while each segment is planned (the segment's job, then the
    // generator's own) and while the sweep is analysed: those cycles wait in real
    // time and are not counted.
    const auto pending = [&] {
      return !pt->m_sweepFinished && (!pt->m_segmentTrajSet.load() || !pt->m_trajGenerator.isTrajReady());
    };
    const auto analysing = [&] { return pt->m_analysisQueued && !pt->m_analysisDone.load(); };
    ASSERT_TRUE(sim.runUntilMoving(*pt, [&] { return pt->m_terminated; }, 200000, [&] { return pending() || analysing(); }))
        << pt->m_segmentIndex;
    EXPECT_NEAR(pt->m_friction.m_dampingCoefficient, c.viscous, 0.03);
    EXPECT_NEAR(pt->m_friction.m_coulombFriction, c.coulomb, 0.05);
    EXPECT_NEAR(pt->m_sensorOffset.m_offset, c.offset, 0.05);
    EXPECT_NEAR(pt->m_trqSensorOffsets[0], c.offset, 0.05);
    EXPECT_EQ(pttest::stateFlag(*pt, "testPassed"), c.passed);
    // The arm is back where it started.
    EXPECT_LT(std::abs(sim.io.sensor.joint_positions[0] - pt->m_initJntPos[0]), 0.3 * k_deg2rad);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    std::string dt;
    const ParamBase* out = pt->m_outputParams.find("dateTimeString");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(pt->m_outputParams.getData("dateTimeString", &dt), QZV_OK);
    EXPECT_NE(dt, "uninitialized");
    // Records and text files of print level 6 in the working directory.
    EXPECT_TRUE(std::filesystem::exists("CaliDataJointTorqueAnalysis_" + dt + ".cali")) << dt;
    bool offsetRecord = false;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      if (e.path().filename().string().rfind("CaliDataJointTorqueSensorOffset_Dyn_", 0) == 0) offsetRecord = true;
    }
    EXPECT_TRUE(offsetRecord);
    ASSERT_EQ(pt->m_writtenFiles.size(), 2u);
    std::ifstream fr(pt->m_writtenFiles[0]);
    std::vector<double> nums;
    double x = 0;
    while (fr >> x) nums.push_back(x);
    ASSERT_EQ(nums.size(), 5u);  // three friction averages, slope, intercept
    EXPECT_NEAR(nums[3], c.viscous, 0.03);
    EXPECT_NEAR(nums[4], c.coulomb, 0.05);
  }
}

// The analysis logs this once it has found the damping above its threshold (the run has
// failed then) and is still at work: a hold there keeps the analysis job running.
constexpr std::string_view k_coulombLine = "Coulomb friction is larger than threshold";
const bool g_logLineHold = (test::LogLineHold::instance(), true);  // on the logger before any thread logs

// "testPassed" shows the analysis job's verdict once the analysis is done, never while the
// job is still at it: held in the analysis after it has found too much damping (and before
// it writes its records), the run still shows a run's start and has not ended; let go, it
// ends and shows the failure.
TEST(JointConstantVelocityTest, ShowsTheVerdictOnlyOnceTheAnalysisIsDone) {
  test::TempWorkDir cwd("cvverdict");
  PerfSim sim;
  sim.imp.viscous[0] = 0.80;  // above the damping threshold of 0.5
  sim.imp.coulomb[0] = 1.50;  // above the Coulomb threshold of 1
  sim.imp.sensorOffset[0] = -0.70;
  auto pt = sim.make<CPrimitiveJointConstantVelocityTest>(perftest::constVelConfig());
  setInputs(*pt, CvInputs{});
  test::LogLineHold& hold = test::LogLineHold::instance();
  struct LetGo {
    test::LogLineHold& h;
    ~LetGo() {
      h.disarm();
      h.release();
    }
  } letGo{hold};
  hold.arm(k_coulombLine);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const auto pending = [&] {
    return !pt->m_sweepFinished && (!pt->m_segmentTrajSet.load() || !pt->m_trajGenerator.isTrajReady());
  };
  const auto analysing = [&] { return pt->m_analysisQueued && !pt->m_analysisDone.load(); };
  ASSERT_TRUE(sim.runUntilMoving(*pt, [&] { return hold.held() || pt->m_terminated; }, 200000,
                                 [&] { return pending() || analysing(); }));
  ASSERT_TRUE(hold.held());
  int failedShown = 0, ended = 0;
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    failedShown += pttest::stateFlag(*pt, "testPassed") ? 0 : 1;
    ended += pt->m_terminated ? 1 : 0;
  }
  EXPECT_EQ(failedShown, 0) << "cycles of the 20 that showed the failure while the analysis ran";
  EXPECT_EQ(ended, 0);
  hold.release();
  ASSERT_TRUE(sim.runUntilMoving(*pt, [&] { return pt->m_terminated; }, 200000, analysing));
  EXPECT_FALSE(pttest::stateFlag(*pt, "testPassed"));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// Entered again while a job of the earlier run is still to run (its first
// segment's, held before it starts): the entry neither waits nor allocates,
// takes no lock and calls no file; the run begins once that job has let go,
// and it sweeps its own joint (not the earlier run's) and finds that joint's
// planted friction.
TEST(JointConstantVelocityTest, ReenteringWhileAnEarlierJobIsStillQueuedNeitherWaitsNorMixesTheRuns) {
  test::TempWorkDir cwd("cvreentry");
  PerfSim sim;
  sim.imp.viscous[0] = 0.30;
  sim.imp.coulomb[0] = 0.60;
  sim.imp.sensorOffset[0] = 0.40;
  auto pt = sim.make<CPrimitiveJointConstantVelocityTest>(perftest::constVelConfig());
  CvInputs first;
  first.joint = 2;
  CvInputs later;
  later.vels = {5.0, 10.0};
  {
    pttest::HeldJobs segment("GenerateConstantVelocityTrajectory");
    setInputs(*pt, first);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return segment.holding() == 1; }, std::chrono::seconds(30)));
    for (int k = 0; k < 10; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    setInputs(*pt, later);
    test::CycleCounts reentry;
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
      reentry = guard.counts();
    }
    EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
    if (test::CycleGuard::supported()) {
      EXPECT_TRUE(reentry.clean()) << reentry.describe();
    }
    for (int k = 0; k < 20; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_TRUE(pt->beginPending());
  }
  const Eigen::VectorXd q0 = sim.io.sensor.joint_positions;
  double moved2 = 0.0;
  const auto pending = [&] {
    moved2 = std::max(moved2, std::abs(sim.io.sensor.joint_positions[2] - q0[2]));
    return pt->beginPending() || (!pt->m_sweepFinished && (!pt->m_segmentTrajSet.load() || !pt->m_trajGenerator.isTrajReady()));
  };
  const auto analysing = [&] { return pt->m_analysisQueued && !pt->m_analysisDone.load(); };
  ASSERT_TRUE(sim.runUntilMoving(*pt, [&] { return pt->m_terminated; }, 200000, [&] { return pending() || analysing(); }));
  EXPECT_EQ(pt->m_testJointIndex, 0u);
  EXPECT_EQ(pt->m_numVelocities, 2u);
  EXPECT_LT(moved2, 1.0 * k_deg2rad);  // the earlier run's joint was never swept (it would swing 60 degrees)
  EXPECT_NEAR(pt->m_friction.m_dampingCoefficient, 0.30, 0.03);
  EXPECT_NEAR(pt->m_friction.m_coulombFriction, 0.60, 0.05);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST(JointConstantVelocityTest, RefusesBadInputs) {
  const struct { CvInputs in; const char* why; } cases[] = {
      {CvInputs{7}, "joint 7 of seven"},
      {CvInputs{-1}, "negative joint"},
      {[] { CvInputs i; i.level = 9; return i; }(), "print level 9"},
      {[] { CvInputs i; i.level = -1; return i; }(), "print level -1"},
      {[] { CvInputs i; i.prefix = "../../x"; return i; }(), "prefix leaving the folder"},
      {[] { CvInputs i; i.dateTime = "a/b"; return i; }(), "date-time with a separator"},
      {[] { CvInputs i; i.vels = {10.0, 0.0}; return i; }(), "zero velocity"},
  };
  perftest::expectEntryRefused<CPrimitiveJointConstantVelocityTest>(perftest::constVelConfig(), cases, setInputs);
}

TEST(JointConstantVelocityTest, BothBoundsZeroSweepBetweenTheJointLimitsLessFifteenDegrees) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveJointConstantVelocityTest>(perftest::constVelConfig());
  CvInputs in;
  in.upper = in.lower = 0.0;
  in.vels = {20.0};
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_NEAR(pt->m_posUpperBound, sim.data.links[1].jointLimitUpper - 15 * k_deg2rad, 1e-12);
  EXPECT_NEAR(pt->m_posLowerBound, sim.data.links[1].jointLimitLower + 15 * k_deg2rad, 1e-12);
  EXPECT_EQ(pt->m_numSegments, 4u);
  EXPECT_EQ(pt->m_numWaypoints, 5u);
}

TEST(JointConstantVelocityTest, SweepCycleAllocatesNothing) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveJointConstantVelocityTest>(perftest::constVelConfig());
  CvInputs in;
  in.vels = {20.0};
  in.level = 0;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // Into the first sweep, where samples are taken.
  ASSERT_TRUE(sim.runUntilMoving(*pt, [&] { return pt->m_segmentIndex == 1 && pt->m_ptTime - pt->m_segmentStartTime > 1.0; },
                                 60000, [&] { return !pt->m_segmentTrajSet.load() || !pt->m_trajGenerator.isTrajReady(); }));
  std::size_t n = 0;
  ASSERT_NO_FATAL_FAILURE(perftest::countCycleAllocations(sim, *pt, 300, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_GT(pt->m_samples.size(), 20u);
}

// Exited while its analysis runs (held in it after it has found the friction, before it
// gives anything back or writes a record): the exit returns without waiting, the analysis
// gives up at its next step, writes no record or text file and is never marked done, and
// the exit leaves the outputs the analysis sets as they were.
TEST(JointConstantVelocityTest, AnExitCancelsTheRunningAnalysisWhichGivesNothingBack) {
  test::TempWorkDir cwd("cvcancel");
  PerfSim sim;
  sim.data.calibration_folder = cwd.str();
  sim.imp.viscous[0] = 0.80;
  sim.imp.coulomb[0] = 1.50;
  sim.imp.sensorOffset[0] = -0.70;
  auto pt = sim.make<CPrimitiveJointConstantVelocityTest>(perftest::constVelConfig());
  setInputs(*pt, CvInputs{});  // print level 6, last test: every record and text file
  test::LogLineHold& hold = test::LogLineHold::instance();
  struct LetGo {
    test::LogLineHold& h;
    ~LetGo() {
      h.disarm();
      h.release();
    }
  } letGo{hold};
  // What the outputs held before (a plan's earlier values).
  const std::vector<double> before(7, 9.5);
  for (const char* name : {"trqSensorOffsetAllJnts", "trqSensorOffsetStdAllJnts"}) {
    ASSERT_EQ(pt->m_outputParams.setData(name, &before), QZV_OK) << name;
  }
  hold.arm(k_coulombLine);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const auto pending = [&] {
    return !pt->m_sweepFinished && (!pt->m_segmentTrajSet.load() || !pt->m_trajGenerator.isTrajReady());
  };
  const auto analysing = [&] { return pt->m_analysisQueued && !pt->m_analysisDone.load(); };
  ASSERT_TRUE(sim.runUntilMoving(*pt, [&] { return hold.held() || pt->m_terminated; }, 200000,
                                 [&] { return pending() || analysing(); }));
  ASSERT_TRUE(hold.held());
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(hold.held());  // the exit did not wait for the analysis
  hold.release();
  ASSERT_TRUE(test::waitUntil([&] { return pt->m_jobs.pending() == 0; }, std::chrono::seconds(60)));
  EXPECT_FALSE(pt->m_analysisDone.load());
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(cwd.str())) {
    files.push_back(e.path().filename().string());
  }
  EXPECT_TRUE(files.empty()) << files.size() << " files, the first " << (files.empty() ? "" : files[0]);
  for (const char* name : {"trqSensorOffsetAllJnts", "trqSensorOffsetStdAllJnts"}) {
    std::vector<double> now;
    ASSERT_EQ(pt->m_outputParams.getData(name, &now), QZV_OK) << name;
    EXPECT_EQ(now, before) << name << " was set by an exit whose analysis had not ended";
  }
}

// Collects the log's lines (to see the reason a run failed with).
class LogLines : public spdlog::sinks::base_sink<std::mutex> {
public:
  static LogLines& instance() {
    static const std::shared_ptr<LogLines> s = [] {
      auto l = std::make_shared<LogLines>();
      spdlog::default_logger()->sinks().push_back(l);
      return l;
    }();
    return *s;
  }
  bool contains(std::string_view a, std::string_view b) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& l : m_lines) {
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    }
    return false;
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override { m_lines.emplace_back(msg.payload.data(), msg.payload.size()); }
  void flush_() override {}

private:
  std::vector<std::string> m_lines;
};
const bool g_logLines = (LogLines::instance(), true);

// An analysis whose data cannot be analysed.
template <typename Pt>
struct FailingAnalysis : Pt {
  QzvSt processData() override { return _QZV_ERROR(QZV_FAULT, "planted analysis failure"); }
};

// Runs until a cycle fails; the failure, or QZV_OK when the run ended or the bounds passed.
template <typename Pt>
QzvSt runUntilFailed(PerfSim& sim, Pt& pt) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int k = 0; k < 200000 && !pt.m_terminated && std::chrono::steady_clock::now() < end;) {
    const bool pending = pt.beginPending() || (!pt.m_sweepFinished && (!pt.m_segmentTrajSet.load() ||
                                                                       !pt.m_trajGenerator.isTrajReady())) ||
                         (pt.m_analysisQueued && !pt.m_analysisDone.load());
    const QzvSt st = sim.cycle(pt);
    if (st != QZV_OK) return st;
    if (pending) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      ++k;
    }
  }
  return QZV_OK;
}

template <typename Pt>
void expectFailedAnalysisEndsTheRun(const PtConfigParams& config, const std::string& name, bool linkEncoder) {
  SCOPED_TRACE(name);
  test::TempWorkDir cwd("cvfail");
  PerfSim sim;
  sim.data.calibration_folder = cwd.str();
  sim.obv.jnt_torque_offset_state = QzvJointTorqueSensorOffsetState::Uncalibrated;
  auto pt = sim.make<FailingAnalysis<Pt>>(config);
  CvInputs in;
  in.upper = 20.0;
  in.lower = -20.0;
  in.vels = {20.0};
  in.lastTest = false;
  setInputs(*pt, in);
  if (linkEncoder) {
    pttest::setInput(*pt, "linkPosCaliTestType", std::string("SINGLE_TEST"));
    pttest::setInput(*pt, "sineFitParams", std::vector<double>{0.0, 0.0, 0.0});
  }
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_NE(runUntilFailed(sim, *pt), QZV_OK) << "the run did not fail";
  EXPECT_FALSE(pt->m_terminated);
  EXPECT_TRUE(test::waitUntil([] { return LogLines::instance().contains("A1 sweep failed", "could not be analysed"); },
                              std::chrono::seconds(30)))
      << "no report of the failure with its reason";
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// An analysis that fails ends the run, for each test of the family, as a failure whose
// report says why.
TEST(JointConstantVelocityTest, AFailedAnalysisFailsTheRunWithItsReason) {
  expectFailedAnalysisEndsTheRun<CPrimitiveJointConstantVelocityTest>(perftest::constVelConfig(), "constant velocity",
                                                                      false);
  expectFailedAnalysisEndsTheRun<CPrimitiveCaliJointDynamicTorqueSensorOffset>(
      perftest::constVelConfig("caliJointDynamicTorqueSensorOffset", "CALIJOINTDYNAMICTORQUESENSOROFFSET"),
      "dynamic torque sensor offset", false);
  expectFailedAnalysisEndsTheRun<CPrimitiveCaliJointPositionLinkEncoder>(perftest::linkEncoderConfig(), "link encoder",
                                                                         true);
}

}  // namespace
}  // namespace qzv
