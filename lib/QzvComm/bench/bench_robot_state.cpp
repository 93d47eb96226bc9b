// Cost of building and publishing one robot state (every 10 ms in helmsman).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <nanomsg/nn.h>

#include "QzvRobotState.h"
#include "RobotState.pb.h"

namespace {
// Fills the joint vectors with seven values, 0.1 to 0.7 in steps of 0.1, and adds one gpio state
// and two camera poses so the repeated fields have work to do.
qzv::QzvRobotState makeState() {
  qzv::QzvRobotState s;
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(7, 0.1, 0.7);
  s.jntPos = s.jntVel = s.jntAcc = s.jntTorque = s.jntExtTorque = s.jntCurrent = s.jntTemperature = s.mcuTemperature = q;
  s.cmdJntPos = s.cmdJntVel = s.cmdJntAcc = s.cmdJntTorque = s.cmdJntLed = q;
  s.gpioStates.push_back({"gripper", true});
  s.camRgbPose.resize(2);
  s.curPtName = "MoveL";
  s.assignedPlanName = "demo";
  return s;
}
// The process id keeps two runs at the same time from using one endpoint.
std::string endpoint() { return "ipc:///tmp/pipeline.bench_state_" + std::to_string(::getpid()); }
}  // namespace

static void BM_RobotStateBuild(benchmark::State& state) {
  // No init here: filling the message needs no socket.
  qzv::CommRobotStatePub pub(endpoint());
  qzv::QzvRobotState s = makeState();
  for (auto _ : state) {
    s.ts += 0.01;
    pub.fillMessage(s);
    // Keeps the compiler from dropping the fill as unused work.
    benchmark::DoNotOptimize(pub.message().ts());
  }
}
BENCHMARK(BM_RobotStateBuild);

static void BM_RobotStateBuildAndPublish(benchmark::State& state) {
  qzv::CommRobotStatePub pub(endpoint() + "_pub");
  if (pub.init() != QZV_OK) {
    state.SkipWithError("publisher could not bind");
    // SkipWithError only marks the run, so the function must return itself.
    return;
  }
  qzv::QzvRobotState s = makeState();
  for (auto _ : state) {
    s.ts += 0.01;
    if (pub.publish(s) != QZV_OK) {
      state.SkipWithError("publish failed");
      break;
    }
  }
}
BENCHMARK(BM_RobotStateBuildAndPublish);
