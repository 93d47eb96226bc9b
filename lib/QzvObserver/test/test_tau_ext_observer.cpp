// External joint-torque observers: convergence to an unmodelled torque (at rest
// and along a motion whose torques come from orocos-KDL), the residual's
// per-cycle recursion, the offset command and the feed-forward estimate.
#include <gtest/gtest.h>

#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <memory>

#include "ObsTestArm.h"
#include "TauExtObserver.h"

using namespace qzv;

namespace {

std::unique_ptr<TauExtObserverBase> makeObserver(int type) {
  switch (type) {
    case 1: return std::make_unique<TauExtObserverMomentumBased>();
    case 2: return std::make_unique<TauExtObserverFiniteTime>();
    default: return std::make_unique<TauExtObserverSlidingMode>();
  }
}

struct Arm {
  explicit Arm(QzvRobotData d = test::obsArmData("rbdyn")) : data(std::move(d)), model(test::makeModel("rbdyn")) {
    EXPECT_EQ(model->init(data), QZV_OK);
  }
  QzvRobotData data;
  std::unique_ptr<QzvDynamicsBase> model;
};

const Eigen::VectorXd kQ = Eigen::VectorXd::LinSpaced(7, -0.6, 0.9);

class TauExtObserverTypes : public ::testing::TestWithParam<int> {};

// At rest the measured torque falls short of gravity by the external torque;
// every observer settles on it, and so does its filtered output.
TEST_P(TauExtObserverTypes, SettlesOnAConstantExternalTorqueAtRest) {
  QzvRobotData d = test::obsArmData("rbdyn");
  d.observer_data.jntFilterCutoffs.assign(7, CutoffFreqType::FREQ_10);
  d.observer_data.jntFilterType = 2;
  Arm arm(d);
  const Eigen::VectorXd dq = Eigen::VectorXd::Zero(7);
  ASSERT_EQ(arm.model->updateJointSpaceDynamics(kQ, dq), QZV_OK);
  Eigen::VectorXd tauE = Eigen::VectorXd::Zero(7);
  tauE[2] = 3.0;
  tauE[5] = -1.5;
  const Eigen::VectorXd tau = arm.model->m_gravityTorque - tauE;
  auto obs = makeObserver(GetParam());
  ASSERT_EQ(obs->init(arm.model.get()), QZV_OK);
  QzvObvCmdData cmd;
  Eigen::VectorXd tauExt = Eigen::VectorXd::Zero(7);
  for (int k = 0; k < 3000; ++k) ASSERT_EQ(obs->run(cmd, tau, dq, tauExt), QZV_OK);
  EXPECT_LT((obs->getTauExtRaw() - tauE).cwiseAbs().maxCoeff(), 0.01);
  EXPECT_LT((tauExt - tauE).cwiseAbs().maxCoeff(), 0.01);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, TauExtObserverTypes, ::testing::Values(1, 2, 3));

// Along a smooth motion the measured torques are KDL's inverse dynamics minus
// an unmodelled constant torque; the momentum residual converges to it.
TEST(TauExtObserverMomentumBased, ConvergesToUnmodelledTorqueAlongAMotion) {
  Arm arm;
  KDL::Chain chain = test::kdlChain(arm.data, arm.data.flange.pose_in_link);
  KDL::ChainIdSolver_RNE rne(chain, KDL::Vector(0, 0, -9.81));
  TauExtObserverMomentumBased obs;
  ASSERT_EQ(obs.init(arm.model.get()), QZV_OK);
  Eigen::VectorXd tauE(7);
  tauE << 0.0, 2.0, 0.0, -1.0, 0.0, 0.5, 0.0;
  const Eigen::VectorXd amp = Eigen::VectorXd::LinSpaced(7, 0.5, 0.8), w = Eigen::VectorXd::LinSpaced(7, 2.0, 3.5);
  QzvObvCmdData cmd;
  Eigen::VectorXd tauExt = Eigen::VectorXd::Zero(7);
  KDL::JntArray q(7), dq(7), ddq(7), tau(7);
  KDL::Wrenches f(chain.getNrOfSegments(), KDL::Wrench::Zero());
  for (int k = 0; k <= 2000; ++k) {
    const double t = 0.001 * k;
    for (int i = 0; i < 7; ++i) {
      q(i) = kQ[i] + amp[i] * std::sin(w[i] * t);
      dq(i) = amp[i] * w[i] * std::cos(w[i] * t);
      ddq(i) = -amp[i] * w[i] * w[i] * std::sin(w[i] * t);
    }
    ASSERT_GE(rne.CartToJnt(q, dq, ddq, f, tau), 0);
    ASSERT_EQ(arm.model->updateJointSpaceDynamics(q.data, dq.data), QZV_OK);
    ASSERT_EQ(obs.run(cmd, tau.data - tauE, dq.data, tauExt), QZV_OK);
  }
  // Integrating over 1 ms steps leaves about 0.01 Nm; the Coriolis term taken
  // untransposed would be off by several tenths.
  EXPECT_LT((tauExt - tauE).cwiseAbs().maxCoeff(), 0.03) << (tauExt - tauE).transpose();
}

// Started at rest, each cycle closes the fraction Ko dt of the remaining gap.
TEST(TauExtObserverMomentumBased, ResidualClosesTheGapByKoDtPerCycle) {
  Arm arm;
  const Eigen::VectorXd dq = Eigen::VectorXd::Zero(7);
  ASSERT_EQ(arm.model->updateJointSpaceDynamics(kQ, dq), QZV_OK);
  TauExtObserverMomentumBased obs;
  ASSERT_EQ(obs.init(arm.model.get()), QZV_OK);
  const double tauE = 4.0, KoDt = 20.0 * 0.001;
  Eigen::VectorXd tau = arm.model->m_gravityTorque;
  tau[3] -= tauE;
  QzvObvCmdData cmd;
  Eigen::VectorXd tauExt = Eigen::VectorXd::Zero(7);
  double r = 0.0;
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(obs.run(cmd, tau, dq, tauExt), QZV_OK);
    r = r + KoDt * (tauE - r);
    EXPECT_NEAR(obs.getTauExtRaw()[3], r, 1e-12);
    EXPECT_NEAR(obs.getTauExtRaw()[0], 0.0, 1e-12);  // no contact on the other joints
  }
}

// Command 2 with one offset per joint: the next output is raw + offset with no
// filter transient; an offset of another length leaves the offset as it was.
TEST(TauExtObserverBase, OffsetCommandTakesEffectWithoutTransientAndRefusesWrongLength) {
  for (int type : {1, 2, 3}) {
    QzvRobotData d = test::obsArmData("rbdyn");
    d.observer_data.jntFilterCutoffs.assign(7, CutoffFreqType::FREQ_1);
    Arm arm(d);
    const Eigen::VectorXd dq = Eigen::VectorXd::Zero(7);
    ASSERT_EQ(arm.model->updateJointSpaceDynamics(kQ, dq), QZV_OK);
    Eigen::VectorXd tau = arm.model->m_gravityTorque;
    tau[1] -= 2.0;
    auto obs = makeObserver(type);
    ASSERT_EQ(obs->init(arm.model.get()), QZV_OK);
    QzvObvCmdData cmd;
    Eigen::VectorXd tauExt = Eigen::VectorXd::Zero(7);
    for (int k = 0; k < 50; ++k) ASSERT_EQ(obs->run(cmd, tau, dq, tauExt), QZV_OK);
    cmd.obv_cmd = QzvObvCmd::SetForceSensorOffset;
    cmd.tau_ext_offset = Eigen::VectorXd::LinSpaced(7, 0.1, 0.7);
    ASSERT_EQ(obs->run(cmd, tau, dq, tauExt), QZV_OK);
    EXPECT_LT((tauExt - (obs->getTauExtRaw() + cmd.tau_ext_offset)).norm(), 1e-12) << type;
    EXPECT_EQ(obs->getOffset(), cmd.tau_ext_offset);
    cmd.tau_ext_offset = Eigen::VectorXd::Ones(6);
    ASSERT_EQ(obs->run(cmd, tau, dq, tauExt), QZV_OK);
    EXPECT_EQ(obs->getOffset(), Eigen::VectorXd::LinSpaced(7, 0.1, 0.7)) << type;
  }
}

TEST(TauExtObserverBase, FeedForwardEstimateOnlyFromTheFiniteTimeObserver) {
  for (int type : {1, 2, 3}) {
    Arm arm;
    const Eigen::VectorXd dq = Eigen::VectorXd::Zero(7);
    ASSERT_EQ(arm.model->updateJointSpaceDynamics(kQ, dq), QZV_OK);
    Eigen::VectorXd tau = arm.model->m_gravityTorque;
    tau[4] -= 1.0;
    auto obs = makeObserver(type);
    ASSERT_EQ(obs->init(arm.model.get()), QZV_OK);
    QzvObvCmdData cmd;
    Eigen::VectorXd tauExt = Eigen::VectorXd::Zero(7), ff;
    for (int k = 0; k < 2000; ++k) {
      ASSERT_EQ(obs->run(cmd, tau, dq, tauExt), QZV_OK);
      ASSERT_EQ(obs->computeTauExtFF(ff), QZV_OK);
    }
    ASSERT_EQ(ff.size(), 7);
    if (type == 2)
      EXPECT_NEAR(ff[4], obs->getTauExtRaw()[4], 0.01);  // first-order 10 Hz filter has caught up
    else
      EXPECT_TRUE(ff.isZero(0.0)) << type;
  }
}

// sign(0) = 0: with an exactly zero momentum error the switching terms add nothing.
TEST(TauExtObserverSlidingMode, ZeroErrorAddsNoSwitchingTerm) {
  Arm arm;
  const Eigen::VectorXd dq = Eigen::VectorXd::Zero(7);
  ASSERT_EQ(arm.model->updateJointSpaceDynamics(kQ, dq), QZV_OK);
  TauExtObserverSlidingMode obs;
  ASSERT_EQ(obs.init(arm.model.get()), QZV_OK);
  QzvObvCmdData cmd;
  Eigen::VectorXd tauExt;
  ASSERT_EQ(obs.run(cmd, arm.model->m_gravityTorque, dq, tauExt), QZV_OK);
  EXPECT_TRUE(obs.getTauExtRaw().isZero(0.0));
  EXPECT_EQ(tauExt.size(), 7);
}

TEST(TauExtObserverBase, RefusesBadSetUpAndBadInputs) {
  struct Case {
    const char* what;
    int type;
    void (*edit)(QzvRobotData&);
  } cases[] = {
      {"short Ko", 1, [](QzvRobotData& d) { d.observer_data.momentumKo = Eigen::VectorXd::Ones(6); }},
      {"short Gain2", 2, [](QzvRobotData& d) { d.observer_data.finiteTimeGain2 = Eigen::VectorXd::Ones(3); }},
      {"unknown disturbance cut-off", 2, [](QzvRobotData& d) { d.disturbance_cutoff[3] = "FREQ_7"; }},
      {"short disturbance list", 2, [](QzvRobotData& d) { d.disturbance_cutoff.resize(5); }},
      {"short S1", 3, [](QzvRobotData& d) { d.observer_data.slidingModeS1 = Eigen::VectorXd::Ones(8); }},
      {"short T2", 3, [](QzvRobotData& d) { d.observer_data.slidingModeT2 = Eigen::VectorXd::Ones(2); }},
      {"third-order filter", 1, [](QzvRobotData& d) { d.observer_data.jntFilterType = 3; }},
      {"short cut-off list", 3, [](QzvRobotData& d) { d.observer_data.jntFilterCutoffs.resize(6); }},
  };
  for (const auto& c : cases) {
    QzvRobotData d = test::obsArmData("rbdyn");
    c.edit(d);
    Arm arm(d);
    EXPECT_NE(makeObserver(c.type)->init(arm.model.get()), QZV_OK) << c.what;
  }
  EXPECT_NE(makeObserver(1)->init(nullptr), QZV_OK);

  Arm arm;
  TauExtObserverMomentumBased obs;
  ASSERT_EQ(obs.init(arm.model.get()), QZV_OK);
  QzvObvCmdData cmd;
  Eigen::VectorXd tauExt = Eigen::VectorXd::Zero(7);
  EXPECT_NE(obs.run(cmd, Eigen::VectorXd::Zero(6), Eigen::VectorXd::Zero(7), tauExt), QZV_OK);
  EXPECT_NE(obs.run(cmd, Eigen::VectorXd::Zero(7), Eigen::VectorXd::Zero(8), tauExt), QZV_OK);
  TauExtObserverFiniteTime never;
  EXPECT_NE(never.run(cmd, Eigen::VectorXd::Zero(7), Eigen::VectorXd::Zero(7), tauExt), QZV_OK);
}

}  // namespace
