// The arm cycle and its heavy parts: ArmDriver::Run in active control with all
// of the arm's slave classes on process images laid out as on the arm bus,
// without DDS and with the DDS topics open (inside a private network
// namespace); the dynamics engine's UpdateModel + GravityTorque; the contact
// force observer's Update. Per-cycle mean, p99 and max (ns) and allocations
// per cycle are reported as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <spdlog/spdlog.h>
#include <vector>

#include "../test/ArmModel.h"
#include "../test/FakeSlaves.h"
#include "CycleSlaveSet.h"
#include "QzvAllocCounter.h"
#include "QzvNetnsEnter.h"
#include "QzvTestTmp.h"
#include "arm_command_check.h"
#include "arm_driver.h"
#include "contact_force_observer.h"
#include "dynamics_engine.h"

namespace {

using namespace zarnik::arm_driver;
using Clock = std::chrono::steady_clock;

// Per-iteration times kept in a buffer sized up front.
class Samples {
public:
  // Reserves 4,194,304 doubles, about 32 MiB, so that Add does not allocate or move the buffer
  // between measured cycles.
  Samples() { ns_.reserve(1 << 22); }
  void Add(double ns) {
    // Once the reserved space is full, further samples are dropped rather than letting the vector
    // grow.
    if (ns_.size() < ns_.capacity()) ns_.push_back(ns);
  }
  void Report(benchmark::State& state, std::size_t allocs) {
    if (ns_.empty()) return;
    std::vector<double> sorted = ns_;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double v : sorted) sum += v;
    state.counters["mean_ns"] = sum / static_cast<double>(sorted.size());
    // The index is truncated, with no interpolation: 1000 samples give 0.99 * 999 = 989.01, so
    // element 989 of the sorted times is reported.
    state.counters["p99_ns"] = sorted[static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size() - 1))];
    state.counters["max_ns"] = sorted.back();
    state.counters["allocs_per_cycle"] = static_cast<double>(allocs) / static_cast<double>(sorted.size());
  }

private:
  std::vector<double> ns_;
};

void ArmRun(benchmark::State& state, bool dds) {
  if (dds) {
    std::string why;
    if (!qzv::test::EnterPrivateNetns(&why)) {
      state.SkipWithError(("needs a private network namespace: " + why).c_str());
      return;
    }
  }
  slavecycle::SlaveSet set;
  // The safety board reports normal operation, every joint normal operation.
  set.in[40 / 8 + 16] = SafetyBoardEthercatRead::STATE_NORMAL;
  const std::uint32_t joint_in[7] = {648, 1000, 1352, 1704, 2056, 2408, 2760};
  // The offsets are in bits and the image is indexed by bytes: 648 becomes 81 and 1000 becomes
  // 125. Neighbouring joints lie 352 bits, or 44 bytes, apart.
  for (std::uint32_t bit : joint_in) set.in[bit / 8] = JointEthercatRead::STATUS_NORMAL_OPERATION;
  const std::string dir = qzv::test::makeTempDir("armbench");
  {
    // Declared before the driver, which is given a pointer to it, so it is destroyed after the
    // driver.
    test::FakeCommandSource helmsman;  // helmsman's answers, straight into the cycle
    ArmDriver driver(dir + "/log/arm_driver.log");
    driver.SetCommandSource(&helmsman);
    // Keeps messages below error level from being written during the measured cycles.
    spdlog::set_level(spdlog::level::err);
    driver.SetUserBoardSlave(set.user);
    driver.SetSafetyBoardSlave(set.safety);
    driver.SetBrakingBoardSlave(set.braking);
    driver.SetJointSlaves(set.jointIf);
    driver.SetWristBoardSlave(set.wrist);
    const std::string tag = qzv::test::uniqueSuffix();
    driver.SetArmStateTopic("bench_arm_state_" + tag);
    driver.SetArmCommandTopic("bench_arm_command_" + tag);
    if (!driver.TryInit(test::TestArmParams(), dds)) {
      state.SkipWithError("arm model refused");
      return;
    }
    ArmCommand command;
    for (int i = 0; i < 7; ++i) {
      auto* pc = command.add_joint()->mutable_position_control();
      pc->set_position_desired(0.1f * static_cast<float>(i));
      pc->set_collocated_control(true);
    }
    Samples samples;
    std::size_t allocs = 0;
    // Fifty unmeasured cycles let first-use allocations and the start of active control happen
    // before sampling begins.
    for (int i = 0; i < 50; ++i) {  // warm-up
      command.set_servo_cycle(driver.arm_state().servo_cycle());
      helmsman.Send(command);
      driver.Run();
    }
    for (auto _ : state) {
      // The command echoes the servo cycle of the last state, as a controller's answer would, so
      // it has to be refreshed before each Send.
      command.set_servo_cycle(driver.arm_state().servo_cycle());
      helmsman.Send(command);  // helmsman's answer, outside the measured cycle
      // The counter is created before the first clock reading and read after the second, so its
      // own cost stays out of the time.
      qzv::test::AllocCounter count;
      const auto t0 = Clock::now();
      driver.Run();
      const auto t1 = Clock::now();
      allocs += count.count();
      const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
      samples.Add(ns);
      // The library expects seconds: 250000 ns becomes 0.00025 s.
      state.SetIterationTime(ns * 1e-9);
    }
    samples.Report(state, allocs);
  }
  // The block above has ended and the driver with it, so its log directory is removed after the
  // driver is gone.
  std::filesystem::remove_all(dir);
}

void BM_ArmDriverRun_NoDds(benchmark::State& s) { ArmRun(s, false); }
void BM_ArmDriverRun_Dds(benchmark::State& s) { ArmRun(s, true); }

void BM_UpdateModelGravityTorque(benchmark::State& state) {
  DynamicsEngine engine;
  if (!engine.Init(test::TestArmParams())) {
    state.SkipWithError("arm model refused");
    return;
  }
  // Seven positions from -1 to 1 in steps of one third, with the joints at rest.
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(7, -1.0, 1.0), dq = Eigen::VectorXd::Zero(7);
  Samples samples;
  std::size_t allocs = 0;
  for (auto _ : state) {
    // A slightly different position per iteration gives the engine new input each time; the change
    // is made before the clock is read. After a million iterations the first joint has moved by 1
    // rad, from -1 to 0.
    q[0] += 1e-6;
    qzv::test::AllocCounter count;
    const auto t0 = Clock::now();
    (void)engine.UpdateModel(q, dq);
    // The torque is asked for after UpdateModel, which supplies the model state for this position,
    // and using the result keeps the compiler from discarding the work.
    benchmark::DoNotOptimize(engine.GravityTorque().data());
    const auto t1 = Clock::now();
    allocs += count.count();
    samples.Add(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  // These counters cover the two engine calls alone, whereas the library's own time for this
  // benchmark also includes the clock readings and the bookkeeping of the loop.
  samples.Report(state, allocs);
}

void BM_ObserverUpdate(benchmark::State& state) {
  // The tool part and contact frame are set up once before the loop, so the samples show Update
  // and Contact without the cost of configuration.
  ContactForceObserver observer;
  ContactForceObserver::MassProperties part;
  part.mass = 1.2f;
  part.com = Eigen::Vector3f(0.0f, 0.01f, 0.08f);
  observer.AddToolMassProperties("tool", part);
  observer.SetToolContactFrame(Eigen::Vector3f(0, 0, 0.15f), Eigen::Matrix3f::Identity());
  ForceAccel sample;
  sample.force = Eigen::Vector3f(1, 2, 3);
  sample.linear_acceleration = Eigen::Vector3f(0, 0, 9.81f);
  Samples samples;
  std::size_t allocs = 0;
  for (auto _ : state) {
    // Changing the force before the clock starts keeps the input from being constant.
    sample.force.x() += 1e-4f;
    qzv::test::AllocCounter count;
    const auto t0 = Clock::now();
    observer.Update(sample);
    benchmark::DoNotOptimize(observer.Contact().force.data());
    const auto t1 = Clock::now();
    allocs += count.count();
    samples.Add(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  samples.Report(state, allocs);
}

}  // namespace

// The check every received arm command goes through: a seven-joint command in
// position control with a tool, accepted (every value looked at).
void BM_ArmCommandCheck(benchmark::State& state) {
  // The limits leave room for the command below: the largest position is 0.6 against 3.0, velocity
  // 0.2 against 2.5 and torque 5 against 180. A value outside them could end the check early and
  // measure less work.
  JointCommandLimits limits[7];
  for (auto& l : limits) {
    l.position_min = -3.0f;
    l.position_max = 3.0f;
    l.velocity = 2.5f;
    l.torque = 180.0f;
    l.current = 6.5f;
  }
  ArmCommand command;
  for (int j = 0; j < 7; ++j) {
    auto* pc = command.add_joint()->mutable_position_control();
    pc->set_position_desired(0.1f * static_cast<float>(j));
    pc->set_velocity_desired(0.2f);
    pc->set_torque_desired(5.0f);
  }
  command.mutable_tool()->set_mass(1.0f);
  for (int i = 0; i < 6; ++i) command.mutable_tool()->add_inertia(0.01f);
  std::size_t allocs = 0;
  for (auto _ : state) {
    qzv::test::AllocCounter counter;
    const CommandCheckResult r = CheckArmCommand(command, limits, 7);
    benchmark::DoNotOptimize(r);
    allocs += counter.count();
  }
  // kAvgIterations divides by the iteration count, so the raw total is passed in: 8 allocations
  // over 4 iterations are shown as 2.
  state.counters["allocs_per_check"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

// UseManualTime goes with SetIterationTime in ArmRun; without it the reported time would include
// sending the command.
BENCHMARK(BM_ArmDriverRun_NoDds)->UseManualTime();
BENCHMARK(BM_ArmCommandCheck);
BENCHMARK(BM_ArmDriverRun_Dds)->UseManualTime();
BENCHMARK(BM_UpdateModelGravityTorque);
BENCHMARK(BM_ObserverUpdate);
BENCHMARK_MAIN();
