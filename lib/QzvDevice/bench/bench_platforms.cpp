// Per-cycle steps of the mobile platforms, the linear rail, the industrial
// camera and the liquid lens: the Seer step
// with the go-to-pose law on its simulated vehicle and against libmodbus on
// 127.0.0.1 (the step only publishes what the worker decoded), the Zarnik
// platform's wheel-speed step, the rail's step and profile step, the camera's
// step taking one queued result, and the lens's step. The Zarnik platform and
// the rail are also stepped with their worker against drive models on
// pseudo-terminal pairs (the step reads the worker's report and judges the
// link), counting the heap allocations per step.
#include <benchmark/benchmark.h>

#include "IndustrialCam.h"
#include "LinearRail.h"
#include "LiquidLens.h"
#include "MobilePlatformSeer.h"
#include "MobilePlatformZarnik.h"
#include "ModbusPeers.h"
#include "QzvAllocCounter.h"
#include "SeerPlatformParams.h"
#include "ServoDrivePeer.h"

using namespace qzv;

namespace {

using platformtest::config;
using platformtest::plain;
using platformtest::SeerSets;
using platformtest::seerTool;
using platformtest::zarnikTool;
using platformtest::ZarnikSets;

// Times the control law without a network peer. Two targets are needed: one at the origin for the
// untimed first step and a distant one for the loop.
void BM_SeerStepSimulatedLaw(benchmark::State& state) {
  CyclicReportScope cyclic;
  MobilePlatformSeer p;
  const QzvDeviceParams tool = seerTool(0);
  // The third argument of init selects simulated mode. Returning with SkipWithError reports the
  // failure and leaves the function, which matters inside the loop, because the call alone does
  // not end it.
  if (p.init(tool, nullptr, true) != QZV_OK) return state.SkipWithError("init");
  SeerSets s;
  s.target(0.0, 0.0, 0.0);
  (void)p.step(s.cmd, SensorData{true}, &s.state);  // arms the device
  s.target(1000.0, 1000.0, 1.0);                     // far away: the law runs every cycle
  for (auto _ : state) {
    if (p.step(s.cmd, SensorData{true}, &s.state) != QZV_OK) return state.SkipWithError("step");
  }
}
BENCHMARK(BM_SeerStepSimulatedLaw);

void BM_SeerStepWithModbusWorker(benchmark::State& state) {
  CyclicReportScope cyclic;
  // The slave comes before the platform because seerTool needs its port, and this order also
  // destroys the platform first, while its peer still exists.
  qzv::test::LibmodbusSlave slave(1);
  MobilePlatformSeer p;
  const QzvDeviceParams tool = seerTool(slave.port());
  if (p.init(tool, nullptr, false) != QZV_OK) return state.SkipWithError("init");
  SeerSets s;
  // The target is set once and stays the same, so the loop measures steady cycles and not
  // reactions to new commands.
  s.target(0.0, 0.0, 0.0);
  for (auto _ : state) {
    if (p.step(s.cmd, SensorData{true}, &s.state) != QZV_OK) return state.SkipWithError("step");
  }
}
BENCHMARK(BM_SeerStepWithModbusWorker)->UseRealTime();

// Simulated counterpart of the benchmark with drives below. Both use the command (0.1, 0.2), so
// their times can be compared.
void BM_ZarnikStep(benchmark::State& state) {
  CyclicReportScope cyclic;
  const QzvDeviceParams t = zarnikTool("l", "r");
  MobilePlatformZarnik p;
  if (p.init(t, nullptr, true) != QZV_OK) return state.SkipWithError("init");
  ZarnikSets sets;
  sets.command(0.1, 0.2);
  ParamSet& cmd = sets.cmd;
  ParamSet& st = sets.state;
  for (auto _ : state) {
    if (p.step(cmd, SensorData{true}, &st) != QZV_OK) return state.SkipWithError("step");
  }
}
BENCHMARK(BM_ZarnikStep);

void BM_ZarnikStepWithDrives(benchmark::State& state) {
  CyclicReportScope cyclic;
  // Both drive models must exist before the tool parameters are built, since their paths go into
  // them. They are also destroyed after the platform that talks to them.
  qzv::test::ServoDrivePeer left, right;
  const QzvDeviceParams t = zarnikTool(left.path(), right.path());
  MobilePlatformZarnik p;
  // Has to precede init to have an effect on the pause during the servo set-up; the small value
  // keeps that set-up short.
  p.setServoInitPause(1);
  if (p.init(t, nullptr, false) != QZV_OK) return state.SkipWithError("init");
  ZarnikSets sets;
  sets.command(0.1, 0.2);
  std::size_t allocations = 0, steps = 0;
  {
    // Created after set-up and read before its scope ends, so the allocations made by init and the
    // parameter sets stay out of the figure.
    qzv::test::AllocCounter counter;
    for (auto _ : state) {
      if (p.step(sets.cmd, SensorData{true}, &sets.state) != QZV_OK) return state.SkipWithError("step");
      ++steps;
    }
    allocations = counter.count();
  }
  // Reports an average: 5 allocations in 1000 steps give 0.005, so even a rare allocation shows as
  // a value above 0. The test for zero steps avoids a division by zero.
  state.counters["allocsPerStep"] = steps == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(steps);
}
BENCHMARK(BM_ZarnikStepWithDrives)->UseRealTime();

void BM_LinearRailStep(benchmark::State& state) {
  CyclicReportScope cyclic;
  QzvDeviceParams t;
  t.m_toolName = "rail";
  t.m_configParams = {config("maxVel", ParamType::DOUBLE, 0.1),        config("maxAcc", ParamType::DOUBLE, 0.5),
                      config("commPortNameQnx", ParamType::STRING, std::string("")), config("servoBaudrate", ParamType::INT, 115200),
                      config("distTolerance", ParamType::DOUBLE, 0.001), config("wheelRadius", ParamType::DOUBLE, 0.02),
                      config("reductionRatio", ParamType::DOUBLE, 10.0)};
  // Simulated, so no drive model is needed and the port name can stay empty.
  LinearRail r;
  if (r.init(t, nullptr, true) != QZV_OK) return state.SkipWithError("init");
  ParamSet cmd, st;
  (void)cmd.createParamsSet({plain("targetPos", ParamType::DOUBLE)});
  (void)st.createParamsSet({plain("state", ParamType::STRING), plain("reachedTargetPos", ParamType::BOOL)});
  // One fixed target for the whole run; the loop does not command a new move.
  const double x = 0.5;
  (void)cmd.setData("targetPos", &x);
  for (auto _ : state) {
    if (r.step(cmd, SensorData{true}, &st) != QZV_OK) return state.SkipWithError("step");
  }
}
BENCHMARK(BM_LinearRailStep);

void BM_LinearRailStepWithDrive(benchmark::State& state) {
  CyclicReportScope cyclic;
  qzv::test::ServoDrivePeer drive;
  LinearRail r;
  r.setDriveInitPause(1);
  // This overload takes the values directly. They are the numbers that the simulated benchmark
  // gives by name, in the order port, baud rate, wheelRadius, reductionRatio, maxVel, maxAcc and
  // distTolerance.
  if (r.init(drive.path(), 115200, 0.02, 10.0, 0.1, 0.5, 0.001) != QZV_OK) return state.SkipWithError("init");
  ParamSet cmd, st;
  (void)cmd.createParamsSet({plain("targetPos", ParamType::DOUBLE)});
  (void)st.createParamsSet({plain("state", ParamType::STRING), plain("reachedTargetPos", ParamType::BOOL)});
  // At the configured maxVel of 0.1, covering 100 takes at least 1000 s.
  const double x = 100.0;  // a move that outlasts the run
  (void)cmd.setData("targetPos", &x);
  std::size_t allocations = 0, steps = 0;
  {
    // Counting starts after init and the first setData, so the result covers the stepping loop
    // alone.
    qzv::test::AllocCounter counter;
    for (auto _ : state) {
      if (r.step(cmd, SensorData{true}, &st) != QZV_OK) return state.SkipWithError("step");
      ++steps;
    }
    allocations = counter.count();
  }
  state.counters["allocsPerStep"] = steps == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(steps);
}
BENCHMARK(BM_LinearRailStepWithDrive)->UseRealTime();

// Times only the velocity profile, without the parameter sets and state output that step()
// handles.
void BM_LinearRailProfileStep(benchmark::State& state) {
  CyclicReportScope cyclic;
  LinearRail r;
  QzvDeviceParams t;
  t.m_toolName = "rail";
  t.m_configParams = {config("maxVel", ParamType::DOUBLE, 0.1),        config("maxAcc", ParamType::DOUBLE, 0.5),
                      config("commPortNameQnx", ParamType::STRING, std::string("")), config("servoBaudrate", ParamType::INT, 115200),
                      config("distTolerance", ParamType::DOUBLE, 1e-6), config("wheelRadius", ParamType::DOUBLE, 0.02),
                      config("reductionRatio", ParamType::DOUBLE, 10.0)};
  if (r.init(t, nullptr, true) != QZV_OK) return state.SkipWithError("init");
  for (auto _ : state) {
    // Starts the move on the first pass and again if it should ever end. Going through 0.0 first
    // makes 1e6 a change of target even if it was the previous one.
    if (!r.moving()) {
      r.setTargetPos(0.0);
      r.setTargetPos(1e6);  // a move that outlasts the run
    }
    // The tiny argument keeps progress per call small, and at maxVel 0.1 the distance of 1e6 takes
    // 1e7 s, so the loop stays in the moving case.
    r.computeCmdVelocity(1e-9);
    benchmark::DoNotOptimize(r.cmdVelocity());
  }
}
BENCHMARK(BM_LinearRailProfileStep);

void BM_IndustrialCamStepWithResult(benchmark::State& state) {
  CyclicReportScope cyclic;
  QzvDeviceParams t;
  t.m_toolName = "cam";
  t.m_configParams = {config("ipAddress", ParamType::STRING, std::string("127.0.0.1")), config("port", ParamType::INT, 1),
                      config("enableInSimulator", ParamType::BOOL, false)};
  IndustrialCam cam;
  if (cam.init(t, nullptr, true) != QZV_OK) return state.SkipWithError("init");
  ParamSet cmd, st;
  (void)cmd.createParamsSet({plain("clear", ParamType::STRING), plain("type", ParamType::STRING), plain("index", ParamType::INT)});
  (void)st.createParamsSet({plain("connectionState", ParamType::STRING), plain("detectState", ParamType::STRING),
                            plain("index", ParamType::INT), plain("data_x", ParamType::DOUBLE),
                            plain("data_y", ParamType::DOUBLE), plain("data_u", ParamType::DOUBLE)});
  // Named variables are needed because setData takes addresses, and their types have to match the
  // declared parameters: std::string for STRING, int for INT.
  const std::string empty, type = "2";
  const int index = 7;
  (void)cmd.setData("clear", &empty);
  (void)cmd.setData("type", &type);
  (void)cmd.setData("index", &index);
  // The second field, 7, equals the index commanded above, so the result belongs to the request.
  const std::string line = "R,7,1.5,2.5,3.5,1\n";
  for (auto _ : state) {
    // One line is queued per step, so each step finds a result and the queue does not build up.
    // Pausing and resuming the timer has a cost of its own, which weighs on very short steps.
    state.PauseTiming();
    cam.recvResultCallback(line);  // the event loop's part, not timed
    state.ResumeTiming();
    if (cam.step(cmd, SensorData{true}, &st) != QZV_OK) return state.SkipWithError("step");
  }
}
BENCHMARK(BM_IndustrialCamStepWithResult);

void BM_LiquidLensStep(benchmark::State& state) {
  CyclicReportScope cyclic;
  QzvDeviceParams t;
  t.m_toolName = "lens";
  t.m_configParams = {config("liquidLensName", ParamType::STRING, std::string("lens0")),
                      config("maxVoltage", ParamType::INT, 60), config("minVoltage", ParamType::INT, 0)};
  LiquidLens lens;
  if (lens.init(t, nullptr, true) != QZV_OK) return state.SkipWithError("init");
  ParamSet cmd, st;
  (void)cmd.createParamsSet({plain("targetVoltage", ParamType::INT)});
  (void)st.createParamsSet({plain("state", ParamType::STRING), plain("errorCode", ParamType::INT),
                            plain("response", ParamType::STRING)});
  // 30 lies midway between the configured minVoltage of 0 and maxVoltage of 60, so the command is
  // within range. It is set once, and the loop repeats the step with an unchanged target.
  const int v = 30;
  (void)cmd.setData("targetVoltage", &v);
  for (auto _ : state) {
    if (lens.step(cmd, SensorData{true}, &st) != QZV_OK) return state.SkipWithError("step");
  }
}
BENCHMARK(BM_LiquidLensStep);

}  // namespace
