// Link-encoder position calibration: a link-encoder error planted in the
// simulated arm is found again, stored and handed to the observer.
#include <gtest/gtest.h>

#include <thread>

#include <cmath>
#include <filesystem>

#include "CPrimitiveCaliJointPositionLinkEncoder.h"
#include "PerfTestConfigs.h"
#include "PerfTestCycles.h"
#include "QzvTempDir.h"

namespace qzv {
namespace {
using perftest::PerfSim;
using pttest::setInput;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

// Runs the calibration to its end. The arm holds while a segment is planned, the
// sweep analysed and the record read back; those cycles wait in real time and
// are not counted, so the limit bounds the cycles of the sweep itself.
bool jobPending(const CPrimitiveCaliJointPositionLinkEncoder& pt) {
  const bool planning = !pt.m_sweepFinished && (!pt.m_segmentTrajSet.load() || !pt.m_trajGenerator.isTrajReady());
  const bool analysing = pt.m_positionAnalysisQueued && !pt.m_analysisDone.load();
  const bool reading = pt.m_writeQueued && !pt.m_correctionRead.load() && !pt.m_correctionFailed.load();
  return planning || analysing || reading;
}
bool runToEnd(PerfSim& sim, CPrimitiveCaliJointPositionLinkEncoder& pt) {
  return sim.runUntilMoving(pt, [&] { return pt.m_terminated; }, 100000, [&] { return jobPending(pt); });
}

// The sweep of the last joint over +-40 deg at 10 and 20 deg/s, one test by default.
struct LeInputs : perftest::SweepInputs {
  std::string type = "SINGLE_TEST";
  std::vector<double> fit{0.0, 0.0, 0.0};
  LeInputs() {
    joint = 6;
    upper = 40.0;
    lower = -40.0;
    vels = {10.0, 20.0};
    lastTest = false;
    level = 1;
    prefix = "Enc_";
    fitAmplitude = 1.0;
  }
};

void setInputs(CPrimitiveBase& pt, const LeInputs& in) {
  perftest::setSweepInputs(pt, in);
  setInput(pt, "linkPosCaliTestType", in.type);
  setInput(pt, "sineFitParams", in.fit);
}

void plant(PerfSim& sim, int j, double a, double phase, double offset) {
  sim.imp.encAmp[j] = a;
  sim.imp.encPhase[j] = phase;
  sim.imp.encOffset[j] = offset;
}

// One sweep of the last joint: the correction is the planted error (rounded to
// 0.0001), the record file is written, and without "lastTest" nothing goes to
// the observer.
TEST(LinkEncoderCalibration, SingleTestFindsThePlantedEncoderError) {
  test::TempWorkDir cwd("linkenc");
  PerfSim sim;
  plant(sim, 6, 0.004, 0.7, 0.002);
  auto pt = sim.make<CPrimitiveCaliJointPositionLinkEncoder>(perftest::linkEncoderConfig());
  setInputs(*pt, LeInputs{});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runToEnd(sim, *pt));
  EXPECT_NEAR(pt->m_result.amplitude, 0.004, 2e-4);
  EXPECT_NEAR(pt->m_result.phase, 0.7, 0.05);
  EXPECT_NEAR(pt->m_result.offset, 0.002, 2e-4);
  EXPECT_DOUBLE_EQ(pt->m_result.amplitude * 10000.0, std::round(pt->m_result.amplitude * 10000.0));
  EXPECT_TRUE(std::filesystem::exists("CaliDataJointPositionLinkEncoder_" + pt->m_dateTimeString + ".cali"));
  EXPECT_NE(sim.obvCmd.obv_cmd, QzvObvCmd::SetLinkEncoderCorrection);
}

// The last test of a series whose record covers every joint in order: the
// observer is told to load all seven fits.
TEST(LinkEncoderCalibration, LastTestHandsTheWholeSeriesToTheObserver) {
  test::TempWorkDir cwd("linkenc2");
  std::string tag = "2026-01-01_00-00-00";
  {
    CaliIOJointPositionLinkEncoder io;
    for (unsigned j = 0; j < 6; ++j) {
      ASSERT_EQ(io.updateSineParams(j, SineFitParams(0.001 * j, 0.1, 0.0)), QZV_OK);
      ASSERT_EQ(io.writeToProtoFile("", tag, true), QZV_OK);
    }
  }
  PerfSim sim;
  plant(sim, 6, 0.003, -0.4, -0.001);
  auto pt = sim.make<CPrimitiveCaliJointPositionLinkEncoder>(perftest::linkEncoderConfig());
  LeInputs in;
  in.append = true;
  in.lastTest = true;
  in.dateTime = tag;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runToEnd(sim, *pt));
  EXPECT_EQ(sim.obvCmd.obv_cmd, QzvObvCmd::SetLinkEncoderCorrection);
  ASSERT_EQ(sim.obvCmd.sine_fit_params.size(), 7u);
  EXPECT_NEAR(sim.obvCmd.sine_fit_params[3].amplitude, 0.003, 1e-12);
  EXPECT_NEAR(sim.obvCmd.sine_fit_params[6].amplitude, 0.003, 2e-4);
  EXPECT_NEAR(sim.obvCmd.sine_fit_params[6].offset, -0.001, 2e-4);
}

// A last test whose record lacks the other joints: nothing reaches the
// observer and the primitive fails instead of ending as if calibrated.
TEST(LinkEncoderCalibration, AnIncompleteSeriesIsNotSent) {
  test::TempWorkDir cwd("linkenc3");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCaliJointPositionLinkEncoder>(perftest::linkEncoderConfig());
  LeInputs in;
  in.lastTest = true;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  QzvSt st = QZV_OK;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int k = 0; k < 100000 && st == QZV_OK && !pt->m_terminated && std::chrono::steady_clock::now() < end;) {
    const bool waiting = jobPending(*pt);  // cycles holding the arm for a job get real time, uncounted
    st = sim.cycle(*pt);
    if (waiting) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      ++k;
    }
  }
  EXPECT_NE(st, QZV_OK);
  EXPECT_FALSE(pt->m_terminated);
  EXPECT_NE(sim.obvCmd.obv_cmd, QzvObvCmd::SetLinkEncoderCorrection);
}

// The double tests in the same posture: the second test takes the first's
// published fits, the two torque fits agree (no deflection to separate) and the
// result is the planted encoder error again.
TEST(LinkEncoderCalibration, DoubleTestsChainThroughTheirOutputs) {
  test::TempWorkDir cwd("linkenc4");
  PerfSim sim;
  plant(sim, 6, 0.005, -1.1, 0.001);
  auto first = sim.make<CPrimitiveCaliJointPositionLinkEncoder>(perftest::linkEncoderConfig());
  LeInputs in;
  in.type = "DOUBLE_TESTS_1ST";
  setInputs(*first, in);
  ASSERT_EQ(first->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runToEnd(sim, *first));
  ASSERT_EQ(first->exit(sim.states, &sim.cmds), QZV_OK);
  double amp = 0, phase = 0;
  std::vector<double> fit;
  ASSERT_EQ(first->m_outputParams.getData("sineFitAmplitude", &amp), QZV_OK);
  ASSERT_EQ(first->m_outputParams.getData("sineFitPhase", &phase), QZV_OK);
  ASSERT_EQ(first->m_outputParams.getData("sineFitParams", &fit), QZV_OK);
  ASSERT_EQ(fit.size(), 3u);
  EXPECT_NEAR(fit[0], 0.005, 2e-4);
  auto second = sim.make<CPrimitiveCaliJointPositionLinkEncoder>(perftest::linkEncoderConfig());
  in.type = "DOUBLE_TESTS_2ND";
  in.fit = fit;
  setInputs(*second, in);
  setInput(*second, "sineFitAmplitude", amp);
  setInput(*second, "sineFitPhase", phase);
  ASSERT_EQ(second->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runToEnd(sim, *second));
  EXPECT_NEAR(second->m_result.amplitude, 0.005, 2e-4);
  EXPECT_NEAR(second->m_result.phase, -1.1, 0.05);
  EXPECT_NEAR(second->m_result.offset, 0.001, 2e-4);
}

TEST(LinkEncoderCalibration, ResetsACalibratedCorrectionDuringTheSweep) {
  PerfSim sim;
  sim.obv.link_encoder_state = QzvJointPositionLinkEncoderCorrectionState::Calibrated;
  auto pt = sim.make<CPrimitiveCaliJointPositionLinkEncoder>(perftest::linkEncoderConfig());
  setInputs(*pt, LeInputs{});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 20; ++k) {
    sim.obvCmd.obv_cmd = QzvObvCmd::Idle;
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_EQ(sim.obvCmd.obv_cmd, QzvObvCmd::ResetLinkEncoderCorrection);
  }
}

TEST(LinkEncoderCalibration, RefusesBadInputs) {
  const struct { LeInputs in; const char* why; } cases[] = {
      {[] { LeInputs i; i.type = "TRIPLE"; return i; }(), "unknown type"},
      {[] { LeInputs i; i.type = "DOUBLE_TESTS_2ND"; i.fit = {0.1, 0.2}; return i; }(), "two fit values"},
      {[] { LeInputs i; i.joint = 9; return i; }(), "joint 9"},
  };
  perftest::expectEntryRefused<CPrimitiveCaliJointPositionLinkEncoder>(perftest::linkEncoderConfig(), cases, setInputs);
}

}  // namespace
}  // namespace qzv
