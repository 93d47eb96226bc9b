// Cycle (execute + termination check, allocations per cycle) and planning of
// the performance-test and identification primitives on the simulated arm.
#include <benchmark/benchmark.h>

#include "CPrimitiveCartesianGainAutoTuning.h"
#include "CPrimitiveCartesianMultiDOFSineTest.h"
#include "CPrimitiveCartesianPerformanceTest.h"
#include "CPrimitiveJointConstantVelocityTest.h"
#include "CPrimitiveJointPerformanceTest.h"
#include "CPrimitiveMultiDOFSineTest.h"
#include "CPrimitiveNullspaceTest.h"
#include "CPrimitiveSystemID.h"
#include "DifferentiablePath.h"
#include "PerfTestConfigs.h"
#include "PtMotionBenchUtil.h"
#include "QzvTempDir.h"

namespace qzv {
namespace {
using perftest::PerfSim;

template <class T>
void in(CPrimitiveBase& pt, const char* name, const T& v) {
  if (pt.setInputParamsData(name, &v) != QZV_OK) std::abort();  // a benchmark set-up that cannot run ends it
}

bool runCycles(PerfSim& sim, CPrimitiveBase& pt, int n) {
  for (int k = 0; k < n; ++k) {
    if (sim.cycle(pt) != QZV_OK) return false;
  }
  return true;
}

/// Enters `pt` and brings it to the state to measure with `ready`; false (the benchmark is then
/// skipped) when either fails.
template <class Ready>
bool setUp(benchmark::State& state, PerfSim& sim, CPrimitiveBase& pt, Ready&& ready) {
  if (pt.enter(sim.states, &sim.cmds) == QZV_OK && ready()) return true;
  state.SkipWithError("set-up failed");
  return false;
}

/// Enters `pt`, runs `warmUp` cycles, then measures its cycle.
void measureAfterCycles(benchmark::State& state, PerfSim& sim, CPrimitiveBase& pt, int warmUp) {
  if (setUp(state, sim, pt, [&] { return runCycles(sim, pt, warmUp); })) pttest::measureCycle(state, sim, pt);
}

void BM_MultiDofSineTestCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PerfSim sim;
  auto pt = sim.make<CPrimitiveMultiDOFSineTest>(perftest::sineTestConfig());
  in(*pt, "testingPeriod", 100.0);
  in(*pt, "testDOFs", std::vector<int>{1, 3, 5});
  in(*pt, "sineAmp", std::vector<double>{3.0, 3.0, 3.0});
  in(*pt, "sineFreq", std::vector<double>{0.5, 1.0, 1.5});
  in(*pt, "sinePhase", std::vector<double>{0.0, 30.0, -30.0});
  in(*pt, "transitionType", std::string("POLY"));
  in(*pt, "analyzeTrackingResult", false);
  if (!setUp(state, sim, *pt, [&] { return pt->m_jobs.waitIdle(10.0) && runCycles(sim, *pt, 6000); })) return;
  pttest::measureCycle(state, sim, *pt);
}
BENCHMARK(BM_MultiDofSineTestCycle);

void BM_MultiDofSineTestPlanning(benchmark::State& state) {
  pttest::ensureMotionPool();
  PerfSim sim;
  auto pt = sim.make<CPrimitiveMultiDOFSineTest>(perftest::sineTestConfig());
  in(*pt, "testingPeriod", 20.0);
  in(*pt, "testDOFs", std::vector<int>{0, 1, 2, 3, 4, 5, 6});
  in(*pt, "sineAmp", std::vector<double>(7, 3.0));
  in(*pt, "sineFreq", std::vector<double>(7, 1.0));
  in(*pt, "sinePhase", std::vector<double>(7, 45.0));
  in(*pt, "transitionType", std::string("POLY"));
  in(*pt, "analyzeTrackingResult", false);
  if (!setUp(state, sim, *pt, [&] { return pt->m_jobs.waitIdle(10.0); })) return;
  pttest::measurePlanning(state, [&](double* s) {
    *s = 25.0;
    return pt->generateTransitTrajectoryCoeff(pt->m_polySets[pt->m_polySet], pt->m_run) == QZV_OK;
  });
}
BENCHMARK(BM_MultiDofSineTestPlanning);

void BM_SystemIdCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  test::TempWorkDir cwd("bench_sysid");
  PerfSim sim;
  auto pt = sim.make<CPrimitiveSystemID>(perftest::systemIdConfig());
  in(*pt, "testDOF", 2);
  in(*pt, "signalType", std::string("MULTISINE"));
  in(*pt, "signalInjectionType", std::string("CMD_JOINTTORQUE"));
  in(*pt, "frequencyStart", 0.5);
  in(*pt, "frequencyEnd", 10.0);
  in(*pt, "signalDuration", 600.0);
  in(*pt, "signalAmplitudeFactor", 1.0);
  in(*pt, "dateTimeString", std::string("bench"));
  in(*pt, "numSine", 10);
  in(*pt, "chirpType", std::string("LINEAR"));
  if (!setUp(state, sim, *pt, [&] { return runCycles(sim, *pt, 100); })) return;
  pttest::measureCycle(state, sim, *pt);
  (void)pt->exit(sim.states, &sim.cmds);
}
BENCHMARK(BM_SystemIdCycle)->Iterations(200000);

void BM_ConstantVelocitySweepCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PerfSim sim;
  auto pt = sim.make<CPrimitiveJointConstantVelocityTest>(perftest::constVelConfig());
  in(*pt, "testJointIndex", 0);
  in(*pt, "testJointPositionUpperBound", 60.0);
  in(*pt, "testJointPositionLowerBound", -60.0);
  in(*pt, "targetVelocity", std::vector<double>{5.0});
  in(*pt, "gravityDirectionCheck", false);
  in(*pt, "sineFitAmplitude", 0.0);
  in(*pt, "sineFitPhase", 0.0);
  in(*pt, "appendData", false);
  in(*pt, "dateTimeString", std::string("bench"));
  in(*pt, "trqSensorOffsetAllJnts", std::vector<double>(7, 0.0));
  in(*pt, "trqSensorOffsetStdAllJnts", std::vector<double>(7, 0.0));
  in(*pt, "lastTest", false);
  in(*pt, "filePrintLevel", 0);
  in(*pt, "showTorqueAnalysisDetails", false);
  in(*pt, "caliFilePrefix", std::string(""));
  const auto inSweep = [&] { return pt->m_segmentIndex == 1 && pt->m_ptTime - pt->m_segmentStartTime > 2.0; };
  if (!setUp(state, sim, *pt, [&] { return sim.runUntilJob(*pt, inSweep, 200000); })) return;
  pttest::measureCycle(state, sim, *pt);
}
BENCHMARK(BM_ConstantVelocitySweepCycle)->Iterations(10000);  // within one sweep segment

void BM_ConstantVelocitySegmentPlanning(benchmark::State& state) {
  pttest::ensureMotionPool();
  Eigen::VectorXd a = ctrltest::q0(), b = a;
  b[0] += 2.0;
  pttest::measurePlanning(state, [&](double* s) {
    LSPBTrajectoryGenerator gen;
    if (gen.initialize({a, b}, Eigen::VectorXd::Constant(7, 0.1), Eigen::VectorXd::Constant(7, 1.047),
                       Eigen::VectorXd::Constant(7, 10.47), 5.0) != QZV_OK) {
      return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gen.isTrajReady() && !gen.creationFailed() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    *s = gen.totalDuration();
    return gen.isTrajReady();
  });
}
BENCHMARK(BM_ConstantVelocitySegmentPlanning);

void BM_JointPerformanceTrackingCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PerfSim sim;
  auto pt = sim.make<CPrimitiveJointPerformanceTest>(perftest::jointPerfConfig());
  in(*pt, "testType", std::string("CMD_TRACKING_TORQUE_MODE"));
  in(*pt, "testDOF", 0);
  in(*pt, "sigAmp", 2.0);
  in(*pt, "sigFreq", 1.0);
  in(*pt, "appendData", false);
  in(*pt, "filename", std::string("none"));
  in(*pt, "torqueControlMode", false);
  measureAfterCycles(state, sim, *pt, 10);
}
BENCHMARK(BM_JointPerformanceTrackingCycle)->Iterations(5000);

void BM_CartesianSineTestCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianMultiDOFSineTest>(perftest::cartSineConfig());
  in(*pt, "testingPeriod", 100.0);
  in(*pt, "sineAmp", ParamVector6d(ParamVector6d::Constant(0.01)));
  in(*pt, "sineFreq", ParamVector6d(ParamVector6d::Constant(0.5)));
  in(*pt, "sinePhase", ParamVector6d(ParamVector6d::Zero()));
  in(*pt, "sineOffset", ParamVector6d(ParamVector6d::Zero()));
  in(*pt, "maxVel", 0.5);
  in(*pt, "maxRotVel", 1.0);
  in(*pt, "preferJntPos", pttest::toDeg(ctrltest::q0()));
  measureAfterCycles(state, sim, *pt, 2500);
}
BENCHMARK(BM_CartesianSineTestCycle);

void BM_CartesianPerformanceTrackingCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianPerformanceTest>(perftest::cartPerfConfig());
  in(*pt, "testDOF", 4);
  in(*pt, "sigAmp", 2.0);
  in(*pt, "sigFreq", 1.0);
  in(*pt, "testType", std::string("CMD_TRACKING"));
  in(*pt, "appendData", false);
  in(*pt, "filename", std::string("none"));
  in(*pt, "torqueControlMode", false);
  measureAfterCycles(state, sim, *pt, 10);
}
BENCHMARK(BM_CartesianPerformanceTrackingCycle)->Iterations(5000);

void BM_GainAutoTuningCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianGainAutoTuning>(perftest::gainTuningConfig());
  in(*pt, "tuneDOF", 0);
  in(*pt, "stepAmp", 0.01);
  in(*pt, "twiddleMinDelta", 0.001);
  in(*pt, "twiddleDeltaKp", 50.0);
  in(*pt, "twiddleDeltaKv", 5.0);
  in(*pt, "twiddleDeltaKi", 1.0);
  measureAfterCycles(state, sim, *pt, 5100);
}
BENCHMARK(BM_GainAutoTuningCycle)->Iterations(4000);

void BM_NullspaceTestCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  PerfSim sim;
  auto pt = sim.make<CPrimitiveNullspaceTest>(perftest::nullspaceConfig());
  in(*pt, "nullJntIdx", 2);
  in(*pt, "nullJntGoalPos", 15.0);
  in(*pt, "nullJntMaxVel", 15.0);
  in(*pt, "nullJntMaxAcc", 60.0);
  in(*pt, "freeTcp", true);
  in(*pt, "maxForceNormXY", 100.0);
  in(*pt, "maxForceNormZ", 100.0);
  in(*pt, "maxMomentNormXY", 10.0);
  in(*pt, "maxMomentNormZ", 10.0);
  const auto running = [&] { return pt->m_ptTime > 0.2; };
  if (!setUp(state, sim, *pt, [&] { return sim.runUntilJob(*pt, running, 10000); })) return;
  pttest::measureCycle(state, sim, *pt);
}
BENCHMARK(BM_NullspaceTestCycle);

void BM_NullspaceTrajectoryPlanning(benchmark::State& state) {
  pttest::ensureMotionPool();
  Eigen::VectorXd a = ctrltest::q0(), b = a;
  b[2] += 0.3;
  const DifferentiablePath path(std::vector<Eigen::VectorXd>{a, b}, 1e5L);
  pttest::measurePlanning(state, [&](double* s) {
    SimpleTrajectoryGenerator gen(path, Eigen::VectorXd::Constant(7, 0.26), Eigen::VectorXd::Constant(7, 1.05), 0.001L);
    *s = gen.getDuration();
    return gen.isValid();
  });
}
BENCHMARK(BM_NullspaceTrajectoryPlanning);

}  // namespace
}  // namespace qzv
