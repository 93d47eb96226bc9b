// Per-cycle cost of the teleoperation blocks (run every 1 ms).
#include <benchmark/benchmark.h>

#include "CModelBase.h"
#include "CPassivityLayer.h"
#include "CTdpa.h"
#include "CWaveVariable.h"
#include "QzvAllocCounter.h"

using namespace qzv;

// Times one passivity layer step with tanks and damping switched on, and reports the allocations
// of the whole timed loop.
static void BM_PassivityLayerStep(benchmark::State& state) {
  CPassivityLayerData d;
  d.m_enable = d.m_enableDamping = true;
  d.m_wrenchLimit.setConstant(50.0);
  d.m_initEnergy.setConstant(1.0);
  d.m_dampingLevel.setConstant(0.5);
  d.m_dampingGain.setConstant(2.0);
  // Each axis receives 0.001 per cycle but spends only 0.001 * 0.01 * 3 = 0.00003, so the tanks
  // stay positive however many iterations run, and the energy transfer stays active.
  d.m_energyTransferRatio.setConstant(0.01);
  CPassivityLayer layer;
  (void)layer.init(d);
  TeleopVector6d v = TeleopVector6d::Constant(0.01), f = TeleopVector6d::Constant(3.0), out, eout;
  // Created after init, so that the allocations made during setup stay out of the count.
  qzv::test::AllocCounter count;
  for (auto _ : state) {
    benchmark::DoNotOptimize(layer.step(0.001, v, f, v, f, TeleopVector6d::Constant(0.001), &out, &eout));
    benchmark::DoNotOptimize(out);
  }
  state.counters["allocs"] = static_cast<double>(count.count());
}
BENCHMARK(BM_PassivityLayerStep);

// The benchmark argument selects the side, 0 for the follower and 1 for the leader, as the two
// take different branches in step.
static void BM_WaveVariableStep(benchmark::State& state) {
  CPOPCData d;
  // Type 3 puts both channels in integral form, so rebuilding and integrating the wave are part of
  // the measured time.
  d.m_type = 3;
  d.m_side = static_cast<int>(state.range(0));
  d.m_waveImpedance0 = d.m_waveImpedance1 = 2.0;
  d.m_minWaveImpedance[0] = d.m_minWaveImpedance[1] = 0.5;
  d.m_maxWaveImpedance[0] = d.m_maxWaveImpedance[1] = 10.0;
  d.m_integralRate[0] = d.m_integralRate[1] = 20.0;
  CWaveVariable w;
  (void)w.init(d);
  CNetworkVariable r, s;
  r.m_wave.setConstant(0.2);
  CPOPCParam p;
  p.m_followerWrench = Eigen::VectorXd::Constant(6, 1.0);
  const Eigen::VectorXd in = Eigen::VectorXd::Constant(6, 0.1);
  // Sized in advance: resizing an Eigen vector to the size it already has does not allocate.
  Eigen::VectorXd out(6);
  qzv::test::AllocCounter count;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.step(0.001, in, &out, r, &s, p));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["allocs"] = static_cast<double>(count.count());
}
BENCHMARK(BM_WaveVariableStep)->Arg(0)->Arg(1);

static void BM_TdpaStep(benchmark::State& state) {
  CPOPCData d;
  d.m_type = 1;
  d.m_maxDamping = 100.0;
  CTdpa t;
  (void)t.init(d);
  CNetworkVariable r, s;
  r.m_velocity.setConstant(0.3);
  CPOPCParam p;
  // Must match the six axes, because a weighting matrix of another size yields no damping.
  p.m_followerWeightingMatrix = Eigen::MatrixXd::Identity(6, 6);
  p.m_followerWrench = Eigen::VectorXd::Constant(6, 1.0);
  const Eigen::VectorXd in = Eigen::VectorXd::Constant(6, 0.1);
  Eigen::VectorXd out(6);
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.step(0.001, in, &out, r, &s, p));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TdpaStep);

static void BM_ModelDirectStep(benchmark::State& state) {
  CModelData d;
  d.m_maxForce = 20.0;
  d.m_maxTorque = 2.0;
  d.m_couplingParam.m_linearStiffness = 200.0;
  d.m_couplingParam.m_angularStiffness = 5.0;
  d.m_enableVirtualCoupling = d.m_enableWorkspaceOffset = d.m_enableWorkspaceDrift = true;
  d.m_offsetParam.m_stiffness = 300.0;
  d.m_driftParam.m_driftFactor = 0.1;
  CModelDirect m;
  (void)m.init(d);
  // Force and torque each have a norm of sqrt(3) = 1.73, below the limits of 20 and 2.
  CModelBase::Vector6d W = CModelBase::Vector6d::Constant(1.0), v = CModelBase::Vector6d::Constant(0.05), tw, wr;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.step(0.001, W, Eigen::Vector3d(0.9, 0.1, 0), Eigen::Quaterniond::Identity(), v, &tw, &wr));
    benchmark::DoNotOptimize(wr);
  }
}
BENCHMARK(BM_ModelDirectStep);
