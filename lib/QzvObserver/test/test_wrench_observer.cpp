// Wrench observers: the joint-torque estimate against KDL's Jacobian, the dead
// band and the pseudo-inverse cut-off, the force/torque sensor commands and
// their log lines, static tool compensation and the extended-momentum observer.
#include <gtest/gtest.h>

#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <memory>

#include "ObsTestArm.h"
#include "QzvAllocCounter.h"
#include "WrenchExtObserver.h"

using namespace qzv;

namespace {

const Eigen::VectorXd kQ = Eigen::VectorXd::LinSpaced(7, -0.6, 0.9);
// A pose whose TCP Jacobian keeps every singular value well above 0.01.
const Eigen::VectorXd kQw = (Eigen::VectorXd(7) << 0.3, -0.5, 0.8, -1.2, 0.4, 1.1, -0.6).finished();

struct Rig {
  explicit Rig(QzvRobotData d = test::obsArmData("rbdyn"), const QzvDeviceParams* tool = nullptr)
      : data(std::move(d)), model(test::makeModel(data.dynamics)) {
    EXPECT_EQ(model->init(data), QZV_OK);
    if (tool != nullptr) {
      EXPECT_EQ(model->addTool(tool), QZV_OK);
    }
    EXPECT_EQ(model->updateJointSpaceDynamics(kQ, Eigen::VectorXd::Zero(7)), QZV_OK);
    sensor.joint_positions = kQ;
    sensor.joint_velocities = Eigen::VectorXd::Zero(7);
    sensor.joint_torques = Eigen::VectorXd::Zero(7);
  }
  QzvSt step(WrenchExtObserverBase& obs, bool refresh, const Eigen::VectorXd& tauExt) {
    return obs.run(refresh, cmd, sensor, tauExt, tauExt, &raw, &wrench, &ft, &tcp, &state);
  }
  QzvRobotData data;
  std::unique_ptr<QzvDynamicsBase> model;
  QzvSensorData sensor;
  QzvObvCmdData cmd;
  Vector6d raw = Vector6d::Constant(9.0), wrench = Vector6d::Constant(9.0), ft = Vector6d::Constant(9.0),
           tcp = Vector6d::Constant(9.0);
  QzvForceSensorState state = QzvForceSensorState::Calibrated;
};

/// KDL's 6 x 7 Jacobian (linear rows first) of the flange origin.
Eigen::MatrixXd kdlFlangeJacobian(const QzvRobotData& d, const Eigen::VectorXd& q) {
  KDL::Chain chain = test::kdlChain(d, d.flange.pose_in_link);
  KDL::ChainJntToJacSolver solver(chain);
  KDL::JntArray jq(7);
  jq.data = q;
  KDL::Jacobian J(7);
  EXPECT_GE(solver.JntToJac(jq, J), 0);
  return J.data;
}

TEST(WrenchExtObserverBase, RecoversAKnownTcpWrenchFromJointTorques) {
  Rig rig;
  WrenchExtObserverStaticComp obs;
  ASSERT_EQ(obs.init(rig.model.get()), QZV_OK);
  ASSERT_EQ(rig.model->updateKinematicsOnly(kQw), QZV_OK);
  Vector6d F;
  F << 12.0, -5.0, 30.0, 1.5, -0.7, 2.2;
  // Joint torques that the wrench F at the flange (the TCP without a tool) causes.
  const Eigen::VectorXd tau = kdlFlangeJacobian(rig.data, kQw).transpose() * F;
  // Before the first Jacobian refresh both estimates are zero.
  ASSERT_EQ(rig.step(obs, false, tau), QZV_OK);
  EXPECT_TRUE(rig.raw.isZero(0.0));
  EXPECT_TRUE(rig.wrench.isZero(0.0));
  ASSERT_EQ(rig.step(obs, true, tau), QZV_OK);
  EXPECT_LT((rig.raw - F).norm(), 1e-9);
  EXPECT_LT((rig.wrench - F).norm(), 1e-9);
  EXPECT_EQ(rig.state, QzvForceSensorState::Uncalibrated);
  // Sensor disabled: no sensor wrench; the TCP wrench is the estimate in TCP axes.
  EXPECT_TRUE(rig.ft.isZero(0.0));
  const Eigen::Matrix3d Rc = rig.model->m_tcpPose.m_rot;
  EXPECT_LT((rig.tcp.head<3>() - Rc.transpose() * F.head<3>()).norm(), 1e-9);
  EXPECT_LT((rig.tcp.tail<3>() - Rc.transpose() * F.tail<3>()).norm(), 1e-9);
}

TEST(WrenchExtObserverBase, DeadbandNegatesAndShiftsTowardsZero) {
  QzvRobotData d = test::obsArmData("rbdyn");
  d.observer_data.jntDeadband = Eigen::VectorXd::Constant(7, 1.0);
  Rig rig(d);
  WrenchExtObserverStaticComp obs;
  ASSERT_EQ(obs.init(rig.model.get()), QZV_OK);
  Eigen::VectorXd in(7), expect(7), out;
  in << 0.5, -0.99, 1.0, -1.0, 3.0, -2.5, 0.0;
  expect << 0.0, 0.0, -1.0, 1.0, -2.0, 1.5, 0.0;  // a magnitude equal to the band stays unchanged
  ASSERT_EQ(obs.applyDeadband(in, out), QZV_OK);
  EXPECT_EQ(out, expect);

  // Torques all inside the band: the filtered estimate decays to zero while the raw one shows them.
  d.observer_data.cartWrenchFilterCutoffs.assign(6, CutoffFreqType::FREQ_10);
  Rig filtered(d);
  WrenchExtObserverStaticComp obs2;
  ASSERT_EQ(obs2.init(filtered.model.get()), QZV_OK);
  const Eigen::VectorXd big = Eigen::VectorXd::LinSpaced(7, 3.0, 6.0), small = Eigen::VectorXd::Constant(7, 0.6);
  ASSERT_EQ(filtered.step(obs2, true, big), QZV_OK);
  const double start = filtered.wrench.norm();
  ASSERT_GT(start, 1.0);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(filtered.step(obs2, false, small), QZV_OK);
  EXPECT_LT(filtered.wrench.norm(), 1e-6 * start);
  EXPECT_GT(filtered.raw.norm(), 0.1);
}

TEST(WrenchExtObserverBase, PseudoInverseDropsSingularValuesOfOneHundredthOrLess) {
  Rig rig;
  WrenchExtObserverStaticComp obs;
  ASSERT_EQ(obs.init(rig.model.get()), QZV_OK);
  struct Case {
    double s;
    double inverse;
  } cases[] = {{2.0, 0.5}, {0.02, 50.0}, {0.0100001, 1.0 / 0.0100001}, {0.01, 0.0}, {0.004, 0.0}, {0.0, 0.0}};
  for (const auto& c : cases) {
    WrenchExtObserverBase::MatrixN6 A = WrenchExtObserverBase::MatrixN6::Zero(7, 6);
    for (int i = 0; i < 6; ++i) A(i, i) = 1.0 + i;
    A(2, 2) = c.s;
    WrenchExtObserverBase::Matrix6N P;
    obs.svdDecomposition(A, P);
    ASSERT_EQ(P.rows(), 6);
    ASSERT_EQ(P.cols(), 7);
    EXPECT_NEAR(P(2, 2), c.inverse, 1e-9 * (1.0 + c.inverse)) << c.s;
    EXPECT_NEAR(P(4, 4), 0.2, 1e-12);
    EXPECT_TRUE(P.allFinite());
  }
}

TEST(WrenchExtObserverBase, PseudoInverseAgreesWithTheDirectDecompositionOnArmJacobians) {
  // The transposed TCP Jacobian at random postures, some near singular (an
  // elbow stretched), against Eigen's own SVD of it truncated the same way.
  Rig rig;
  WrenchExtObserverStaticComp obs;
  ASSERT_EQ(obs.init(rig.model.get()), QZV_OK);
  std::srand(5);
  for (int trial = 0; trial < 200; ++trial) {
    Eigen::VectorXd q = 2.5 * Eigen::VectorXd::Random(7);
    if (trial % 4 == 0) q[3] = 1e-3 * (trial % 7);  // near the stretched elbow
    ASSERT_EQ(rig.model->updateKinematicsOnly(q), QZV_OK);
    const WrenchExtObserverBase::MatrixN6 A = rig.model->m_tcpJacobian.transpose();
    WrenchExtObserverBase::Matrix6N P;
    obs.svdDecomposition(A, P);
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(Eigen::MatrixXd(A), Eigen::ComputeThinU | Eigen::ComputeThinV);
    Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(6, 7);
    const auto& s = svd.singularValues();
    for (Eigen::Index i = 0; i < s.size(); ++i) {
      // Both sides of the cut-off within round-off would be a coin toss.
      ASSERT_GT(std::abs(s[i] - 0.01), 1e-9) << trial;
      if (s[i] > 0.01) expected += (svd.matrixV().col(i) / s[i]) * svd.matrixU().col(i).transpose();
    }
    const double scale = std::max(1.0, expected.cwiseAbs().maxCoeff());
    EXPECT_LT((P - expected).cwiseAbs().maxCoeff(), 1e-9 * scale) << trial;
  }
}

TEST(WrenchExtObserverBase, SensorCommandsStateOffsetAndLogLines) {
  test::initTestLogger();
  for (bool enabled : {false, true}) {
    QzvRobotData d = test::obsArmData("rbdyn");
    d.force_sensor.enable = enabled;
    Rig rig(d);
    WrenchExtObserverStaticComp obs;
    std::string mk;
    test::logSince("", &mk);
    ASSERT_EQ(obs.init(rig.model.get()), QZV_OK);
    const Eigen::VectorXd tau = Eigen::VectorXd::Zero(7);
    rig.cmd.obv_cmd = QzvObvCmd::ResetForceSensor;  // already Uncalibrated: no line
    ASSERT_EQ(rig.step(obs, true, tau), QZV_OK);
    rig.cmd.obv_cmd = QzvObvCmd::SetForceSensorOffset;
    rig.cmd.ft_sensor_offset << 1, 2, 3, 4, 5, 6;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(rig.step(obs, false, tau), QZV_OK);  // command held for three cycles
    EXPECT_EQ(rig.state, QzvForceSensorState::Calibrated);
    EXPECT_EQ(obs.getFtSensorOffset(), enabled ? rig.cmd.ft_sensor_offset : Vector6d::Zero());
    rig.cmd.obv_cmd = QzvObvCmd::ResetForceSensor;
    ASSERT_EQ(rig.step(obs, false, tau), QZV_OK);
    EXPECT_EQ(rig.state, QzvForceSensorState::Uncalibrated);
    EXPECT_EQ(obs.getFtSensorOffset(), enabled ? rig.cmd.ft_sensor_offset : Vector6d::Zero());  // reset keeps it

    const auto log = test::logSince(mk, nullptr);
    EXPECT_EQ(test::countEntries(log, "[F/T Sensor] changed state from [Uncalibrated] to [Calibrated]"), 1);
    EXPECT_EQ(test::countEntries(log, "[F/T Sensor] changed state from [Calibrated] to [Uncalibrated]"), 1);
    EXPECT_EQ(test::countEntries(log, "[F/T Sensor] changed state"), 2);
    EXPECT_EQ(test::countEntries(log, "6Dofs force sensor offset = "), enabled ? 1 : 0);
    EXPECT_EQ(test::countEntries(log, "[index 5 = 6.000000]"), enabled ? 1 : 0);
  }
}

QzvRobotData sensorArm(const std::string& engine, int wrenchType) {
  QzvRobotData d = test::obsArmData(engine);
  d.force_sensor.enable = true;
  d.observer_data.wrenchExtType = wrenchType;
  return d;
}

/// Wrench (force, moment about the flange origin) that the tool's weight puts
/// on the sensor, in sensor (flange) axes.
Vector6d toolWeightOnSensor(const QzvDynamicsBase& m, const QzvDeviceParams& tool) {
  Vector6d w;
  w.head<3>() = m.m_flangePose.m_rot.transpose() * (tool.m_mass * m.m_robotData.gravity);
  w.tail<3>() = tool.m_centerOfMass.cross(Eigen::Vector3d(w.head<3>()));
  return w;
}

TEST(WrenchExtObserverStaticComp, RemovesOffsetAndToolWeightAndMovesTheWrenchToTheTcp) {
  Vector6d offset, ext;
  offset << 0.5, -0.3, 1.2, 0.02, 0.01, -0.04;
  ext << 3.0, -4.0, 10.0, 0.3, -0.2, 0.1;
  // Without a tool the sensor wrench is the reading minus the offset, and an
  // identity TCP makes the TCP wrench equal to it.
  {
    Rig rig(sensorArm("rbdyn", 1));
    WrenchExtObserverStaticComp obs;
    ASSERT_EQ(obs.init(rig.model.get()), QZV_OK);
    rig.cmd.obv_cmd = QzvObvCmd::SetForceSensorOffset;
    rig.cmd.ft_sensor_offset = offset;
    rig.sensor.ft_wrench = offset + ext;
    ASSERT_EQ(rig.step(obs, true, Eigen::VectorXd::Zero(7)), QZV_OK);
    EXPECT_LT((rig.ft - ext).norm(), 1e-12);
    EXPECT_LT((rig.tcp - ext).norm(), 1e-12);
  }
  // A tool hanging on the sensor: its weight is compensated, and the moment is taken about the TCP.
  QzvDeviceParams tool = test::toolParams(1.7);
  tool.m_tcps[0].m_rot.setIdentity();  // the compensation places the centre of mass through the TCP rotation
  Rig rig(sensorArm("rbdyn", 1), &tool);
  WrenchExtObserverStaticComp obs;
  ASSERT_EQ(obs.init(rig.model.get()), QZV_OK);
  rig.cmd.obv_cmd = QzvObvCmd::SetForceSensorOffset;
  rig.cmd.ft_sensor_offset = offset;
  rig.sensor.ft_wrench = offset + toolWeightOnSensor(*rig.model, tool) + ext;
  ASSERT_EQ(rig.step(obs, true, Eigen::VectorXd::Zero(7)), QZV_OK);
  EXPECT_LT((rig.ft - ext).norm(), 1e-9);
  const Eigen::Vector3d pt = tool.m_tcps[0].m_pos;
  EXPECT_LT((rig.tcp.head<3>() - ext.head<3>()).norm(), 1e-9);
  EXPECT_LT((rig.tcp.tail<3>() - (ext.tail<3>() - pt.cross(Eigen::Vector3d(ext.head<3>())))).norm(), 1e-9);
  QzvSpatialTransform X;
  EXPECT_NE(obs.computePctFlangeToTcp(nullptr), QZV_OK);
  ASSERT_EQ(obs.computePctFlangeToTcp(&X), QZV_OK);
  EXPECT_LT((X.X(3) * X.X(1) - QzvSpatialTransform::Matrix6d::Identity()).norm(), 1e-12);
  EXPECT_LT((X.X(2) * X.X(0) - QzvSpatialTransform::Matrix6d::Identity()).norm(), 1e-12);
}

TEST(WrenchExtObserverExtendedMomentum, RecoversTheExternalWrenchOnSensorAndTool) {
  QzvDeviceParams tool = test::toolParams(1.7);
  Rig rig(sensorArm("rbdyn", 2), &tool);
  WrenchExtObserverExtendedMomentum obs;
  ASSERT_EQ(obs.init(rig.model.get()), QZV_OK);
  EXPECT_EQ(obs.extendedModel().mb.nv(), 13);
  Vector6d offset, ext;
  offset << 0.5, -0.3, 1.2, 0.02, 0.01, -0.04;
  ext << 3.0, -4.0, 10.0, 0.3, -0.2, 0.1;
  rig.cmd.obv_cmd = QzvObvCmd::SetForceSensorOffset;
  rig.cmd.ft_sensor_offset = offset;
  rig.sensor.ft_wrench = offset + toolWeightOnSensor(*rig.model, tool) + ext;
  rig.sensor.joint_torques = rig.model->m_gravityTorque;
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(rig.step(obs, k % 5 == 0, Eigen::VectorXd::Zero(7)), QZV_OK);
  // The sensor body's 1e-6 kg is the only thing the oracle leaves out.
  EXPECT_LT((rig.ft - ext).norm(), 1e-4) << rig.ft.transpose();
  const Eigen::Matrix3d Rt = rig.model->m_tcpInFlange.m_rot;
  EXPECT_LT((rig.tcp.head<3>() - Rt.transpose() * ext.head<3>()).norm(), 1e-4);
  EXPECT_LT((rig.tcp.tail<3>() - Rt.transpose() * ext.tail<3>()).norm(), 1e-4);

  // Steady cycles allocate nothing, the Jacobian refresh included.
  rig.cmd.obv_cmd = QzvObvCmd::Idle;
  ASSERT_EQ(rig.step(obs, true, Eigen::VectorXd::Zero(7)), QZV_OK);
  test::initTestLogger();
  const Eigen::VectorXd noTauExt = Eigen::VectorXd::Zero(7);
  qzv::test::AllocCounter c;
  for (int k = 0; k < 10; ++k) ASSERT_EQ(rig.step(obs, k % 5 == 0, noTauExt), QZV_OK);
  EXPECT_EQ(c.count(), 0u);
}

// Along a motion: KDL's inverse dynamics of the arm with the tool hung on six
// virtual joints at the flange gives both the joint torques and the wrench the
// sensor carries; the observer separates the external wrench from the tool's
// weight and inertial forces.
TEST(WrenchExtObserverExtendedMomentum, RecoversTheExternalWrenchWhileTheArmMoves) {
  QzvDeviceParams tool = test::toolParams(2.5);
  tool.m_tcps[0].m_rot.setIdentity();  // tool inertia axes are the TCP axes
  Rig rig(sensorArm("rbdyn", 2), &tool);
  WrenchExtObserverExtendedMomentum obs;
  ASSERT_EQ(obs.init(rig.model.get()), QZV_OK);

  KDL::Chain chain = test::kdlChain(rig.data, rig.data.flange.pose_in_link);
  for (auto t : {KDL::Joint::TransX, KDL::Joint::TransY, KDL::Joint::TransZ, KDL::Joint::RotX, KDL::Joint::RotY,
                 KDL::Joint::RotZ})
    chain.addSegment(KDL::Segment(KDL::Joint(t), KDL::Frame::Identity()));
  const auto& I = tool.m_inertia;
  const Eigen::Vector3d& c = tool.m_centerOfMass;
  chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), KDL::Frame::Identity(),
                                KDL::RigidBodyInertia(tool.m_mass, KDL::Vector(c.x(), c.y(), c.z()),
                                                      KDL::RotationalInertia(I(0, 0), I(1, 1), I(2, 2), I(0, 1),
                                                                             I(0, 2), I(1, 2)))));
  KDL::ChainIdSolver_RNE rne(chain, KDL::Vector(0, 0, -9.81));
  Vector6d ext;
  ext << 4.0, -3.0, 8.0, 0.4, 0.3, -0.2;  // on the tool, about the flange origin, flange axes
  KDL::Wrenches fext(chain.getNrOfSegments(), KDL::Wrench::Zero());
  fext.back() = KDL::Wrench(KDL::Vector(ext[0], ext[1], ext[2]), KDL::Vector(ext[3], ext[4], ext[5]));
  Vector6d offset;
  offset << 0.5, -0.3, 1.2, 0.02, 0.01, -0.04;
  rig.cmd.obv_cmd = QzvObvCmd::SetForceSensorOffset;
  rig.cmd.ft_sensor_offset = offset;

  const Eigen::VectorXd amp = Eigen::VectorXd::LinSpaced(7, 0.3, 0.5), w = Eigen::VectorXd::LinSpaced(7, 1.5, 2.5);
  KDL::JntArray q(13), dq(13), ddq(13), tau(13);
  double worst = 0.0;
  for (int k = 0; k <= 3000; ++k) {
    const double t = 0.001 * k;
    for (int i = 0; i < 7; ++i) {
      q(i) = kQw[i] + amp[i] * std::sin(w[i] * t);
      dq(i) = amp[i] * w[i] * std::cos(w[i] * t);
      ddq(i) = -amp[i] * w[i] * w[i] * std::sin(w[i] * t);
    }
    ASSERT_GE(rne.CartToJnt(q, dq, ddq, fext, tau), 0);
    rig.sensor.joint_positions = q.data.head(7);
    rig.sensor.joint_velocities = dq.data.head(7);
    rig.sensor.joint_torques = tau.data.head(7);
    // The sensor reads the wrench the tool puts on it: the negated wrench its joints carry.
    rig.sensor.ft_wrench = offset - tau.data.tail(6);
    ASSERT_EQ(rig.model->updateJointSpaceDynamics(rig.sensor.joint_positions, rig.sensor.joint_velocities), QZV_OK);
    ASSERT_EQ(rig.step(obs, k % 5 == 0, Eigen::VectorXd::Zero(7)), QZV_OK);
    if (k >= 1000) worst = std::max(worst, (rig.ft - ext).cwiseAbs().maxCoeff());
  }
  EXPECT_LT(worst, 0.02);  // about 0.004 from the 1 ms integration; a Coriolis slip costs newtons
}

TEST(WrenchExtObserverExtendedMomentum, RefusesOtherEnginesLargeModelsAndBadSizes) {
  {
    Rig rig(sensorArm("rbdl", 2));
    WrenchExtObserverExtendedMomentum obs;
    EXPECT_NE(obs.init(rig.model.get()), QZV_OK);
  }
  {
    QzvRobotData d = test::obsArmData("rbdyn", 8);
    d.force_sensor.enable = true;
    auto m = test::makeModel("rbdyn");
    ASSERT_EQ(m->init(d), QZV_OK);
    WrenchExtObserverExtendedMomentum obs;
    EXPECT_NE(obs.init(m.get()), QZV_OK);
  }
  {
    QzvRobotData d = sensorArm("rbdyn", 2);
    d.observer_data.extendedMomentumKo = Eigen::VectorXd::Ones(7);
    Rig rig(d);
    WrenchExtObserverExtendedMomentum obs;
    EXPECT_NE(obs.init(rig.model.get()), QZV_OK);
  }
  Rig rig(sensorArm("rbdyn", 2));
  WrenchExtObserverExtendedMomentum obs;
  ASSERT_EQ(obs.init(rig.model.get()), QZV_OK);  // dummy tool body
  EXPECT_NE(obs.updateModel(Eigen::VectorXd::Zero(6), Eigen::VectorXd::Zero(7)), QZV_OK);
  EXPECT_NE(obs.updateModel(Eigen::VectorXd::Zero(7), Eigen::VectorXd::Zero(8)), QZV_OK);
  EXPECT_EQ(obs.updateModel(kQ, Eigen::VectorXd::Zero(7)), QZV_OK);
  rig.sensor.joint_positions = Eigen::VectorXd::Zero(5);
  EXPECT_NE(rig.step(obs, true, Eigen::VectorXd::Zero(7)), QZV_OK);
}

TEST(WrenchExtObserverExtendedMomentum, WithoutSensorNoExtendedModelAndTcpWrenchFromJointTorques) {
  QzvRobotData d = test::obsArmData("rbdyn");
  d.observer_data.wrenchExtType = 2;
  Rig rig(d);
  WrenchExtObserverExtendedMomentum obs;
  ASSERT_EQ(obs.init(rig.model.get()), QZV_OK);
  EXPECT_EQ(obs.extendedModel().mb.nv(), 7);  // the copied robot model, not extended
  rig.sensor.ft_wrench << 5, 5, 5, 1, 1, 1;
  rig.sensor.joint_positions = Eigen::VectorXd::Zero(3);  // not read without the sensor
  const Eigen::VectorXd tau = Eigen::VectorXd::LinSpaced(7, -1.0, 2.0);
  ASSERT_EQ(rig.step(obs, true, tau), QZV_OK);
  EXPECT_TRUE(rig.ft.isZero(0.0));
  const Eigen::Matrix3d Rc = rig.model->m_tcpPose.m_rot;
  EXPECT_LT((rig.tcp.head<3>() - Rc.transpose() * rig.wrench.head<3>()).norm(), 1e-12);
  EXPECT_LT((rig.tcp.tail<3>() - Rc.transpose() * rig.wrench.tail<3>()).norm(), 1e-12);
}

TEST(WrenchExtObserverBase, RefusesBadConfigurationAndInputs) {
  struct Case {
    const char* what;
    void (*edit)(QzvRobotData&);
  } cases[] = {
      {"five wrench filters", [](QzvRobotData& d) { d.observer_data.cartWrenchFilterCutoffs.resize(5); }},
      {"third order", [](QzvRobotData& d) { d.observer_data.cartWrenchFilterType = 3; }},
      {"unknown sensor cut-off", [](QzvRobotData& d) { d.observer_data.ftSensorFilterCutoff = CutoffFreqType::FREQ_UNKNOWN; }},
      {"short dead band", [](QzvRobotData& d) { d.observer_data.jntDeadband = Eigen::VectorXd::Zero(6); }},
  };
  for (const auto& c : cases) {
    QzvRobotData d = test::obsArmData("rbdyn");
    c.edit(d);
    Rig rig(d);
    WrenchExtObserverStaticComp obs;
    EXPECT_NE(obs.init(rig.model.get()), QZV_OK) << c.what;
  }
  WrenchExtObserverStaticComp obs;
  EXPECT_NE(obs.init(nullptr), QZV_OK);
  Rig rig;
  ASSERT_EQ(obs.init(rig.model.get()), QZV_OK);
  EXPECT_NE(rig.step(obs, true, Eigen::VectorXd::Zero(6)), QZV_OK);
  EXPECT_NE(obs.run(true, rig.cmd, rig.sensor, Eigen::VectorXd::Zero(7), Eigen::VectorXd::Zero(7), &rig.raw, nullptr,
                    &rig.ft, &rig.tcp, &rig.state),
            QZV_OK);
}

}  // namespace
