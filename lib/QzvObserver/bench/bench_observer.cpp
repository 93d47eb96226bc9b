// Per-cycle time of the observer facade on the seven-joint arm with the
// force/torque sensor, with the extended-momentum wrench observer (pseudo-inverse
// manipulability) or the static-compensation one (default manipulability): an
// ordinary cycle, the Jacobian-refresh cycle (every 5th), the manipulability
// cycle (every 6th) and the average over a full 30-cycle period that holds
// both; with heap allocations per cycle.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ObsTestArm.h"
#include "QzvAllocCounter.h"
#include "QzvObserver.h"

using namespace qzv;

namespace {

struct Rig : test::FacadeRecords {
  /// wrenchType 2 with the pseudo-inverse manipulability; 1 (static compensation)
  /// with the default manipulability, as the controller's demo cell runs it.
  explicit Rig(int tauType, int wrenchType = 2) : FacadeRecords(test::obsArmData("rbdyn")) {
    data.force_sensor.enable = true;
    data.observer_data.tauExtType = tauType;
    data.observer_data.wrenchExtType = wrenchType;
    data.observer_data.jntFilterCutoffs.assign(7, CutoffFreqType::FREQ_20);
    data.observer_data.jntFilterType = 2;
    data.observer_data.cartWrenchFilterCutoffs.assign(6, CutoffFreqType::FREQ_10);
    data.observer_data.ftSensorFilterCutoff = CutoffFreqType::FREQ_50;
    data.tools.push_back(test::toolParams(1.2));
    if (model->init(data) != QZV_OK) std::abort();
    if (state.init(static_cast<uint32_t>(data.cameras.size()), 7) != QZV_OK) std::abort();
    sensor.joint_positions = (Eigen::VectorXd(7) << 0.3, -0.5, 0.8, -1.2, 0.4, 1.1, -0.6).finished();
    sensor.joint_velocities = Eigen::VectorXd::LinSpaced(7, 0.4, -0.5);
    if (model->updateJointSpaceDynamics(sensor.joint_positions, sensor.joint_velocities) != QZV_OK) std::abort();
    if (model->updateKinematicsOnly(sensor.joint_positions) != QZV_OK) std::abort();
    sensor.joint_torques = model->m_gravityTorque;
    sensor.ft_wrench << 1.0, -2.0, 12.0, 0.1, 0.05, -0.02;
    if (obs.init(model.get()) != QZV_OK) std::abort();
    cmd.collision_detection = true;
    cmd.obv_cmd = wrenchType == 2 ? QzvObvCmd::ManipulabilityPseudoInverse : QzvObvCmd::ManipulabilityDefault;
    for (uint64_t k = 0; k < 30; ++k) step(k);
  }
  void step(uint64_t counter) {
    sensor.servo_cycle = counter;
    if (obs.run(cmd, sensor, &state) != QZV_OK) std::abort();
  }
};

void reportAllocations(benchmark::State& st, std::size_t allocs, double cycles) {
  st.counters["allocs/cycle"] = benchmark::Counter(static_cast<double>(allocs) / cycles);
}

/// One cycle whose counter is `counter` (1: ordinary, 5: Jacobian refresh, 6: manipulability).
void BM_ObserverCycle(benchmark::State& st) {
  Rig rig(static_cast<int>(st.range(1)), static_cast<int>(st.range(2)));
  const auto counter = static_cast<uint64_t>(st.range(0));
  std::size_t allocs = 0;
  double cycles = 0.0;
  for (auto _ : st) {
    qzv::test::AllocCounter c;
    rig.step(counter);
    allocs += c.count();
    cycles += 1.0;
  }
  reportAllocations(st, allocs, cycles);
}
BENCHMARK(BM_ObserverCycle)
    ->ArgNames({"counter", "tauType", "wrenchType"})
    ->Args({1, 1, 2})
    ->Args({5, 1, 2})
    ->Args({6, 1, 2})
    ->Args({5, 2, 2})
    ->Args({6, 2, 2})
    ->Args({1, 1, 1})
    ->Args({5, 1, 1})
    ->Args({6, 1, 1})
    ->Unit(benchmark::kMicrosecond);

/// A full period of 30 cycles (six refreshes, four manipulability cycles), reported per cycle.
void BM_ObserverPeriod(benchmark::State& st) {
  Rig rig(1);
  std::size_t allocs = 0;
  for (auto _ : st) {
    qzv::test::AllocCounter c;
    for (uint64_t k = 0; k < 30; ++k) rig.step(k);
    allocs += c.count();
  }
  st.SetItemsProcessed(st.iterations() * 30);
  reportAllocations(st, allocs, static_cast<double>(st.iterations()) * 30.0);
}
BENCHMARK(BM_ObserverPeriod)->Unit(benchmark::kMicrosecond);

}  // namespace
