/*
 * Exercises the direct, energy-balancing and wave blocks that exchange a CNetworkVariable between
 * leader and follower. Each test builds a block from config, feeds it a received record and side
 * input, and compares the output, the record to send and the block's public state with values
 * worked out by hand. Energy, damping, filters and wave integrals carry over between steps, so the
 * order of the step calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "CPOPCBase.h"
#include "CTdpa.h"
#include "CWaveVariable.h"
#include "QzvAllocCounter.h"

using namespace qzv;
using Eigen::VectorXd;

namespace {
// Side 0 is the follower and side 1 the leader.
CPOPCData config(int type, int side) {
  CPOPCData d;
  d.m_dof = 6;
  d.m_type = type;
  d.m_side = side;
  return d;
}
// Gives each axis its own value, so that swapped or repeated axes show up in a comparison.
VectorXd seq(double start) {
  VectorXd v(6);
  for (int i = 0; i < 6; ++i) v[i] = start + i;
  return v;
}
// Fills both weighting matrices, so the same input serves either side.
CPOPCParam sideInput(double wrench, double weight = 1.0) {
  CPOPCParam p;
  p.m_leaderWeightingMatrix = weight * Eigen::MatrixXd::Identity(6, 6);
  p.m_followerWeightingMatrix = weight * Eigen::MatrixXd::Identity(6, 6);
  p.m_followerWrench = VectorXd::Constant(6, wrench);
  return p;
}
}  // namespace

TEST(DirectBlock, LeaderAndFollowerPassThrough) {
  CNetworkVariable r;
  r.m_wrench = PopcVector6d::Constant(4.0);
  r.m_velocity = PopcVector6d::Constant(0.25);
  r.m_followerInput = PopcVector6d::Constant(9.0);
  CPOPCParam p = sideInput(-1.5);
  VectorXd out;

  CDirect leader;
  ASSERT_EQ(leader.init(config(0, 1)), QZV_OK);
  CNetworkVariable s;
  // Stale values are put in on purpose: step has to overwrite the fields this side does not use,
  // or they would travel to the remote side.
  s.m_power = 5.0;
  s.m_wave.setConstant(5.0);
  ASSERT_EQ(leader.step(0.001, seq(1.0), &out, r, &s, p), QZV_OK);
  // The leader outputs the received wrench with its sign turned, 4 becoming -4, and sends its own
  // input as velocity.
  EXPECT_EQ(out, VectorXd::Constant(6, -4.0));
  EXPECT_EQ(s.m_velocity, PopcVector6d(seq(1.0)));
  EXPECT_TRUE(s.m_wave.isZero() && s.m_wrench.isZero() && s.m_followerInput.isZero());
  EXPECT_EQ(s.m_power, 0.0);

  CDirect follower;
  ASSERT_EQ(follower.init(config(0, 0)), QZV_OK);
  CNetworkVariable sf;
  ASSERT_EQ(follower.step(0.001, seq(1.0), &out, r, &sf, p), QZV_OK);
  EXPECT_EQ(out, VectorXd::Constant(6, 0.25));
  EXPECT_EQ(sf.m_wrench, PopcVector6d::Constant(-1.5));
  EXPECT_TRUE(sf.m_velocity.isZero());

  // Another side leaves the record alone and repeats the last command.
  follower.m_side = 2;
  CNetworkVariable untouched;
  untouched.m_wave.setConstant(3.0);
  r.m_velocity.setConstant(8.0);
  ASSERT_EQ(follower.step(0.001, seq(1.0), &out, r, &untouched, p), QZV_OK);
  EXPECT_EQ(out, VectorXd::Constant(6, 0.25));
  EXPECT_EQ(untouched.m_wave, PopcVector6d::Constant(3.0));
}

TEST(DirectBlock, FilterRisesFromRest) {
  CPOPCData d = config(0, 0);
  d.m_directFilterEnable = true;
  d.m_directFilterCutoff = 2.0 * M_PI * 5.0;
  CDirect block;
  ASSERT_EQ(block.init(d), QZV_OK);
  CNetworkVariable r, s;
  r.m_velocity.setConstant(2.0);
  VectorXd out;
  // The filter starts at zero and closes the fraction a = 0.0314 of the gap in each cycle. After k
  // cycles (1 - a)^k of the gap is left, so the first output is already 2a = 0.063.
  const double a = d.m_directFilterCutoff * 0.001;
  for (int k = 1; k <= 50; ++k) {
    ASSERT_EQ(block.step(0.001, VectorXd::Zero(6), &out, r, &s, sideInput(0.0)), QZV_OK);
    EXPECT_NEAR(out[3], 2.0 * (1.0 - std::pow(1.0 - a, k)), 1e-12) << k;
  }
}

TEST(NetworkBlocks, DofOutsideTheRecordIsRefused) {
  // The record holds six axes, so 0, 7 and -1 are all out of range. The wave block gets this
  // refusal from CPOPCBase::init, before it looks at its impedances.
  for (int dof : {0, 7, -1}) {
    CPOPCData d = config(0, 0);
    d.m_dof = dof;
    CDirect a;
    CTdpa b;
    CWaveVariable c;
    EXPECT_EQ(a.init(d), QZV_FAULT) << dof;
    EXPECT_EQ(b.init(d), QZV_FAULT) << dof;
    EXPECT_EQ(c.init(d), QZV_FAULT) << dof;
  }
}

TEST(TdpaBlock, PassiveLinkActsLikeTheDirectBlock) {
  CTdpa follower;
  ASSERT_EQ(follower.init(config(1, 0)), QZV_OK);
  CNetworkVariable r, s;
  r.m_velocity.setConstant(0.5);
  // The local port takes out 6 * 0.5 * 2 = 6 W while 100 W enter, so the balance stays positive
  // and no damping is due.
  r.m_power = 100.0;  // plenty of energy enters at the remote port
  VectorXd out;
  ASSERT_EQ(follower.step(0.001, VectorXd::Constant(6, 2.0), &out, r, &s, sideInput(2.0)), QZV_OK);
  EXPECT_EQ(follower.m_damping, 0.0);
  EXPECT_EQ(out, VectorXd::Constant(6, 0.5));
  EXPECT_EQ(s.m_followerInput, PopcVector6d::Constant(2.0));
  // The power sent is follower wrench times received velocity over six axes, 6 W here. The second
  // step would give -6 W, which is sent as 0.
  EXPECT_DOUBLE_EQ(s.m_power, 6 * 2.0 * 0.5);

  // A follower wrench opposing the received velocity sends no power.
  ASSERT_EQ(follower.step(0.001, VectorXd::Constant(6, 2.0), &out, r, &s, sideInput(-2.0)), QZV_OK);
  EXPECT_EQ(s.m_power, 0.0);
}

TEST(TdpaBlock, DeficitIsDissipatedWithinTheBound) {
  CPOPCData d = config(1, 0);
  // Far above the damping needed here, so the bound does not affect the first two cycles.
  d.m_maxDamping = 1e9;
  CTdpa follower;
  ASSERT_EQ(follower.init(d), QZV_OK);
  CNetworkVariable r, s;
  r.m_velocity.setConstant(1.0);  // x = -1; port v = 1 -> P = -6 W leaves the link
  VectorXd out;
  const VectorXd v = VectorXd::Constant(6, 1.0);
  ASSERT_EQ(follower.step(0.001, v, &out, r, &s, sideInput(0.0)), QZV_OK);
  EXPECT_NEAR(follower.m_energy, -0.006, 1e-15);
  // alpha = 0.006 / (0.001 * 6) = 1: output r.velocity - alpha v = 0.
  EXPECT_NEAR(follower.m_damping, 1.0, 1e-12);
  EXPECT_NEAR(out.norm(), 0.0, 1e-12);
  // Next cycle the damping dissipates exactly the deficit.
  ASSERT_EQ(follower.step(0.001, v, &out, r, &s, sideInput(0.0)), QZV_OK);
  EXPECT_NEAR(follower.m_energy, -0.006, 1e-12);

  // Bounded damping; the next balance uses the bounded value.
  CPOPCData capped = d;
  capped.m_maxDamping = 0.25;
  CTdpa c;
  ASSERT_EQ(c.init(capped), QZV_OK);
  ASSERT_EQ(c.step(0.001, v, &out, r, &s, sideInput(0.0)), QZV_OK);
  EXPECT_EQ(c.m_damping, 0.25);
  EXPECT_NEAR(out[0], 1.0 - 0.25, 1e-12);
  // Only 0.25 * 6 = 1.5 W are returned against the 6 W leaving, so the energy drops by 0.0045 to
  // -0.0105.
  ASSERT_EQ(c.step(0.001, v, &out, r, &s, sideInput(0.0)), QZV_OK);
  EXPECT_NEAR(c.m_energy, -0.006 + 0.001 * (0.25 * 6 - 6), 1e-12);

  // A vanishing port vector gets no damping.
  CTdpa z;
  ASSERT_EQ(z.init(d), QZV_OK);
  // A large deficit set by hand. With a squared port norm of 1e-22 the quotient would run into the
  // bound of 1e9, so a damping of 0 shows that the division is skipped.
  z.m_energy = -1.0;
  ASSERT_EQ(z.step(0.001, VectorXd::Constant(6, 1e-11 / std::sqrt(6.0)), &out, r, &s, sideInput(0.0)), QZV_OK);
  EXPECT_EQ(z.m_damping, 0.0);
}

TEST(TdpaBlock, LeaderDriftStateIsNotInItsOutput) {
  CPOPCData d = config(1, 1);
  d.m_maxDamping = 10.0;
  d.m_driftCompEnable = true;
  d.m_driftCompGain = 0.1;
  CTdpa leader;
  ASSERT_EQ(leader.init(d), QZV_OK);
  CNetworkVariable r, s;
  r.m_wrench.setConstant(3.0);   // x = -3 -> P = -18
  VectorXd out;
  // The energy is -0.018, so the damping becomes 0.018 / (0.001 * 6) = 3, below the bound of 10.
  // The drift state fills up, but neither the output nor the sent velocity contains it.
  ASSERT_EQ(leader.step(0.001, VectorXd::Constant(6, 1.0), &out, r, &s, sideInput(0.0)), QZV_OK);
  ASSERT_GT(leader.m_damping, 0.0);
  EXPECT_FALSE(leader.m_drift.isZero());
  EXPECT_NEAR(out[0], -3.0 + leader.m_damping, 1e-12);
  EXPECT_EQ(s.m_velocity, PopcVector6d::Constant(1.0));
}

TEST(WaveBlock, GainsAndFollowerExample) {
  CPOPCData d = config(2, 0);  // plain waves on both channels
  d.m_waveImpedance0 = d.m_waveImpedance1 = 2.0;
  d.m_minWaveImpedance[0] = d.m_minWaveImpedance[1] = 0.5;
  d.m_maxWaveImpedance[0] = d.m_maxWaveImpedance[1] = 10.0;
  d.m_adaptiveForceThreshold = 100.0;
  d.m_adaptiveTimeThreshold = 100.0;
  CWaveVariable w;
  ASSERT_EQ(w.init(d), QZV_OK);
  // For an impedance of 2, A = sqrt(2 / 2) = 1 and B = 1 / sqrt(4) = 0.5.
  EXPECT_DOUBLE_EQ(w.m_A[0](2, 2), 1.0);
  EXPECT_DOUBLE_EQ(w.m_B[1](2, 2), 0.5);
  EXPECT_EQ(w.m_A[0](0, 1), 0.0);
  CNetworkVariable r, s;
  r.m_wave.setConstant(1.0);
  VectorXd out;
  CPOPCParam p = sideInput(2.0);
  // The input is zero, so the decoded velocity equals the wave. The wrench norm of 4.9 and the
  // single 1 ms cycle stay below both thresholds, so the impedance remains 2.
  ASSERT_EQ(w.step(0.001, VectorXd::Zero(6), &out, r, &s, p), QZV_OK);
  EXPECT_DOUBLE_EQ(out[0], 1.0);
  EXPECT_DOUBLE_EQ(s.m_wave[0], 2.0);  // C 1 + D 2
  EXPECT_DOUBLE_EQ(s.m_waveImpedance, 2.0);

  // 50 is clamped to the upper bound of 10, and the gains have to follow the clamped value. The
  // change by -10 further down ends at the lower bound of 0.5.
  w.SetWaveVariableB1Value(50.0);
  EXPECT_EQ(w.m_b[0], 10.0);
  EXPECT_DOUBLE_EQ(w.m_A[0](5, 5), std::sqrt(5.0));
  EXPECT_DOUBLE_EQ(w.m_D[0](5, 5), 1.0 / std::sqrt(20.0));
  w.ModifyWaveVariableB2Value(-10.0);
  EXPECT_EQ(w.m_b[1], 0.5);
}

TEST(WaveBlock, AdaptiveImpedanceFallsAfterTheTimeThreshold) {
  CPOPCData d = config(4, 0);
  d.m_waveImpedance0 = d.m_waveImpedance1 = 2.0;
  d.m_minWaveImpedance[0] = d.m_minWaveImpedance[1] = 1.0;
  d.m_maxWaveImpedance[0] = d.m_maxWaveImpedance[1] = 3.0;
  d.m_adaptiveTimeThreshold = 0.1;
  d.m_adaptiveForceThreshold = 5.0;
  d.m_adaptiveStep = 0.25;
  CWaveVariable w;
  ASSERT_EQ(w.init(d), QZV_OK);
  CNetworkVariable r, s;
  VectorXd out;
  int firstFall = 0;
  // The quiet time of 0.1 s is reached in cycle 100. The impedance then falls by 0.25 per cycle
  // and reaches the bound of 1.0 in cycle 103; the remaining cycles check that it stays there.
  // Steps of 0.25 are exact in binary, which allows the exact comparisons.
  for (int k = 1; k <= 110; ++k) {
    ASSERT_EQ(w.step(0.001, VectorXd::Zero(6), &out, r, &s, sideInput(0.0)), QZV_OK);
    if (firstFall == 0 && w.m_b[1] < 2.0) firstFall = k;
  }
  EXPECT_EQ(firstFall, 100);
  EXPECT_EQ(w.m_b[1], 1.0);
  // A large wrench raises it and restarts the timer.
  ASSERT_EQ(w.step(0.001, VectorXd::Zero(6), &out, r, &s, sideInput(10.0)), QZV_OK);
  EXPECT_EQ(w.m_b[1], 1.25);
  EXPECT_EQ(w.m_adaptiveTimer, 0.0);
}

TEST(WaveBlock, IntegralFormSettlesOnTheSentWave) {
  // Leader (type 3) sends channel 0 in integral form to a follower (type 3) over
  // a link without delay; the follower's rebuilt wave settles on what the leader sent.
  for (int type : {3, 4}) {
    CPOPCData d = config(type, 1);
    d.m_waveImpedance0 = d.m_waveImpedance1 = 2.0;
    d.m_minWaveImpedance[0] = d.m_minWaveImpedance[1] = 0.5;
    d.m_maxWaveImpedance[0] = d.m_maxWaveImpedance[1] = 10.0;
    d.m_integralRate[0] = d.m_integralRate[1] = 50.0;
    // Keeps the adaptation from acting, so the follower's impedance stays constant during the run.
    d.m_adaptiveForceThreshold = d.m_adaptiveTimeThreshold = 1e9;
    CWaveVariable leader, follower;
    ASSERT_EQ(leader.init(d), QZV_OK);
    d.m_side = 0;
    ASSERT_EQ(follower.init(d), QZV_OK);
    CNetworkVariable toFollower, toLeader;
    VectorXd lout, fout;
    for (int k = 0; k < 3000; ++k) {
      CNetworkVariable sentL, sentF;
      // Start from the previous record, so fields that a step does not write keep their values.
      // Both steps read the records of the last cycle and the new ones are handed over only
      // afterwards, so the order of the two calls does not matter.
      sentL = toFollower;
      sentF = toLeader;
      ASSERT_EQ(leader.step(0.001, VectorXd::Constant(6, 0.2), &lout, toLeader, &sentL, sideInput(0.0)), QZV_OK);
      ASSERT_EQ(follower.step(0.001, VectorXd::Zero(6), &fout, toFollower, &sentF, sideInput(0.0)), QZV_OK);
      toFollower = sentL;
      toLeader = sentF;
    }
    // The follower rebuilds from the record of the cycle before, so the two agree only once the
    // wave has settled. At rate 50 the gap shrinks by 0.95 per cycle, which 3000 cycles leave
    // ample room for.
    EXPECT_NEAR(follower.m_R[0][0], leader.m_S[0][0], 1e-6) << type;
    // Channel 1 in integral form only for type 3.
    EXPECT_EQ(follower.m_J[1].isZero(), type == 4) << type;
    EXPECT_EQ(follower.m_I[0].isZero(), false);
  }
}

TEST(WaveBlock, StepAllocatesNothing) {
  for (int side : {0, 1}) {
    // Both blocks run from the same configuration, with receive filter and drift compensation
    // switched on so that their code is covered as well.
    CPOPCData d = config(3, side);
    d.m_waveImpedance0 = d.m_waveImpedance1 = 2.0;
    d.m_minWaveImpedance[0] = d.m_minWaveImpedance[1] = 0.5;
    d.m_maxWaveImpedance[0] = d.m_maxWaveImpedance[1] = 10.0;
    d.m_waveFilterEnable = true;
    d.m_waveFilterCutoff = 100.0;
    CWaveVariable w;
    CTdpa t;
    ASSERT_EQ(w.init(d), QZV_OK);
    d.m_driftCompEnable = true;
    ASSERT_EQ(t.init(d), QZV_OK);
    CNetworkVariable r, s;
    r.m_wave.setConstant(0.3);
    r.m_velocity.setConstant(1.0);
    const CPOPCParam p = sideInput(1.0);
    const VectorXd in = VectorXd::Constant(6, 0.1);
    VectorXd out(6);
    // Runs each block once before counting, so that a one-time allocation would not be counted.
    ASSERT_EQ(w.step(0.001, in, &out, r, &s, p), QZV_OK);
    ASSERT_EQ(t.step(0.001, in, &out, r, &s, p), QZV_OK);
    qzv::test::AllocCounter count;
    for (int k = 0; k < 500; ++k) {
      ASSERT_EQ(w.step(0.001, in, &out, r, &s, p), QZV_OK);
      ASSERT_EQ(t.step(0.001, in, &out, r, &s, p), QZV_OK);
    }
    EXPECT_EQ(count.count(), 0u) << "side " << side;
  }
}

TEST(WaveBlock, UnusableImpedancesAndRatesAreRefused) {
  struct Case {
    int type;
    double bmin, bmax, lambda;
    bool ok;
  };
  // The first case is the valid reference for type 4. A rate of 0 is refused for type 4, which
  // integrates channel 0, but accepted for type 2, where both channels are plain.
  const Case cases[] = {{4, 0.5, 2.0, 1.0, true},  {4, 0.0, 2.0, 1.0, false}, {4, 2.0, 1.0, 1.0, false},
                        {4, 0.5, 2.0, 0.0, false}, {2, 0.5, 2.0, 0.0, true},  {3, -1.0, 2.0, 1.0, false}};
  for (const Case& c : cases) {
    CPOPCData d = config(c.type, 0);
    d.m_minWaveImpedance[0] = d.m_minWaveImpedance[1] = c.bmin;
    d.m_maxWaveImpedance[0] = d.m_maxWaveImpedance[1] = c.bmax;
    d.m_integralRate[0] = d.m_integralRate[1] = c.lambda;
    CWaveVariable w;
    EXPECT_EQ(w.init(d), c.ok ? QZV_OK : QZV_FAULT) << c.type << " " << c.bmin << " " << c.bmax << " " << c.lambda;
  }
}

TEST(TdpaBlock, WeightingMatrixOfAnotherSizeAddsNoDamping) {
  CPOPCData d = config(1, 0);
  d.m_maxDamping = 10.0;
  CTdpa t;
  ASSERT_EQ(t.init(d), QZV_OK);
  CNetworkVariable r, s;
  r.m_velocity.setConstant(1.0);
  CPOPCParam p = sideInput(0.0);
  p.m_followerWeightingMatrix = Eigen::MatrixXd::Identity(3, 3);
  VectorXd out;
  // The port loses 6 W in each cycle, so a matching identity matrix would bring damping and a
  // smaller output. With the 3x3 matrix the received velocity passes through unchanged.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(t.step(0.001, VectorXd::Constant(6, 1.0), &out, r, &s, p), QZV_OK);
  EXPECT_TRUE(out.allFinite());
  EXPECT_EQ(out, VectorXd::Constant(6, 1.0));
}
