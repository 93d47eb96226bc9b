// Posture task family on the seven-joint test arm: the PD, velocity-limited,
// integral and friction rules, the partial closed-loop split, the torque-mode,
// joint-level-testing, gain-capped, blending and torque-regulating variants and
// the joint-selection, joint-torque and stop tasks. With no higher-priority
// task the projected Jacobian of a posture task is the identity and its task
// inertia is M + B, which the tests compute from a second model.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "CTaskJntCtrl.h"
#include "CTaskJointTorque.h"
#include "CTaskPosture.h"
#include "CTaskPostureBlending.h"
#include "CTaskPostureGainCap.h"
#include "CTaskPostureJointLevelTesting.h"
#include "CTaskPostureTorqueMode.h"
#include "CTaskPostureTrqReg.h"
#include "CTaskStop.h"
#include "CtrlTestArm.h"
#include "QzvMathDefs.h"

namespace qzv {
namespace {

constexpr double k_deg = M_PI / 180.0;

struct Arm {
  QzvRobotData data;
  std::unique_ptr<QzvDynamicsBase> dyn;
  QzvObvStateData obv = ctrltest::obvState();
  explicit Arm(QzvRobotType type = QzvRobotType::Bullet) : data(ctrltest::arm("rbdl", type)), dyn(test::makeModel("rbdl")) {
    EXPECT_EQ(dyn->init(data), QZV_OK);
  }
  QzvSensorData at(const Eigen::VectorXd& q, const Eigen::VectorXd& qd = Eigen::VectorXd::Zero(7)) {
    EXPECT_EQ(dyn->updateJointSpaceDynamics(q, qd), QZV_OK);
    return ctrltest::sensorAt(q, qd);
  }
  Eigen::MatrixXd lambda() const {
    Eigen::MatrixXd A = dyn->m_jntInertia;
    A.diagonal() += dyn->m_reflectedMotorInertia;
    return A;
  }
};

QzvTaskParams params(QzvTaskType type, int dof, double kp, double kv, double ki = 0.0, double maxI = 0.0,
                     const std::string& name = "PostureControl") {
  QzvTaskParams p;
  p.name = name;
  p.type = type;
  p.dof = static_cast<std::uint32_t>(dof);
  p.priority = 2;
  p.kp = Eigen::VectorXd::Constant(dof, kp);
  p.kv = Eigen::VectorXd::Constant(dof, kv);
  p.ki = Eigen::VectorXd::Constant(dof, ki);
  p.maxIForce = Eigen::VectorXd::Constant(dof, maxI);
  return p;
}

template <class T>
std::unique_ptr<T> make(const QzvTaskParams& p, const Arm& arm) {
  auto t = std::make_unique<T>();
  EXPECT_EQ(t->init(&p, arm.dyn.get()), QZV_OK);
  return t;
}

QzvSt step(CTaskBase& t, const QzvSensorData& s, const QzvObvStateData& obv) {
  QzvSt st = t.computeTaskDynamics(s, obv, nullptr);
  if (st != QZV_OK) return st;
  return t.computeJointTorque(s, obv, nullptr);
}

TEST(PostureTask, InitChecksAndDefaults) {
  Arm arm;
  const std::size_t mark = ctrltest::logMark();
  CTaskPosture wrongDof;
  const QzvTaskParams p6 = params(QzvTaskType::TASK_POSTURE, 6, 1, 1);
  EXPECT_EQ(wrongDof.init(&p6, arm.dyn.get()), QZV_FAULT);
  EXPECT_TRUE(ctrltest::logHas("posture task dofs =6 is not consistent with robot's dofs = 7", mark));
  QzvTaskParams p = params(QzvTaskType::TASK_POSTURE, 7, 1, 1);
  p.kv = Eigen::VectorXd::Zero(5);
  CTaskPosture wrongGains;
  EXPECT_EQ(wrongGains.init(&p, arm.dyn.get()), QZV_FAULT);
  EXPECT_TRUE(ctrltest::logHas("posture task dofs = 7 is not consistent with kp, kv, ki size", mark));
  CTaskPosture wrongType;
  const QzvTaskParams pStop = params(QzvTaskType::TASK_STOP, 7, 1, 1);
  EXPECT_EQ(wrongType.init(&pStop, arm.dyn.get()), QZV_FAULT);

  p = params(QzvTaskType::TASK_POSTURE, 7, 1, 1);
  p.ki = Eigen::VectorXd::Zero(3);  // the size of ki plays no part in init
  p.linkName = "no-such-link";      // nor the link
  auto t = make<CTaskPosture>(p, arm);
  EXPECT_EQ(t->m_reachTolerance, 0.0017453292519943296);
  EXPECT_TRUE(t->m_maxJntVel.isApprox(Eigen::VectorXd::Constant(7, 2.0)));
  EXPECT_TRUE(t->m_jacobian.isIdentity());
  EXPECT_FALSE(t->m_limitJntVel);
  t->m_maxJntVel.setZero();
  t->resetMaxJntVel();
  EXPECT_TRUE(t->m_maxJntVel.isApprox(Eigen::VectorXd::Constant(7, 2.0)));
}

TEST(PostureTask, PdLawThroughTheTaskInertia) {
  Arm arm;
  EXPECT_EQ(arm.dyn->updateReflectedMotorInertia(QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE), QZV_OK);
  auto t = make<CTaskPosture>(params(QzvTaskType::TASK_POSTURE, 7, 100.0, 20.0), arm);
  Eigen::VectorXd qd(7);
  qd << 0.1, -0.2, 0.05, 0.0, 0.3, -0.1, 0.2;
  const QzvSensorData s = arm.at(ctrltest::q0(), qd);
  Eigen::VectorXd goal = ctrltest::q0();
  goal[1] += 0.05;
  goal[5] -= 0.02;
  t->m_goalJntPos = goal;
  t->m_goalJntVel = Eigen::VectorXd::Constant(7, 0.1);
  t->m_goalJntAcc = Eigen::VectorXd::LinSpaced(7, -1.0, 1.0);
  ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  const Eigen::VectorXd fb = 100.0 * (goal - s.joint_positions) + 20.0 * (t->m_goalJntVel - qd);
  EXPECT_TRUE(t->m_feedbackAcc.isApprox(fb));
  EXPECT_TRUE(t->m_cmdJntAcc.isApprox(fb + t->m_goalJntAcc));
  const Eigen::VectorXd tau = arm.lambda() * (fb + t->m_goalJntAcc);
  EXPECT_TRUE(t->m_jntTorque.isApprox(tau, 1e-9)) << t->m_jntTorque.transpose() << "\n" << tau.transpose();
  EXPECT_TRUE(t->m_poseError.isApprox(goal - s.joint_positions));
  EXPECT_TRUE(t->m_taskVel.isApprox(qd));

  // Partial closed-loop mode: the feedback goes to the partial closed-loop torque.
  EXPECT_EQ(t->enablePartialClosedLoopTrqMode(true), QZV_OK);
  ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  EXPECT_TRUE(t->m_pclJntTorque.isApprox(arm.lambda() * fb, 1e-9));
  EXPECT_TRUE(t->m_jntTorque.isApprox(arm.lambda() * t->m_goalJntAcc, 1e-9));
}

TEST(PostureTask, VelocityLimitedLaw) {
  Arm arm;
  QzvTaskParams p = params(QzvTaskType::TASK_POSTURE, 7, 100.0, 20.0);
  p.kv[6] = 0.0;
  auto t = make<CTaskPosture>(p, arm);
  t->m_limitJntVel = true;
  t->m_maxJntVel = Eigen::VectorXd::Constant(7, 0.5);
  Eigen::VectorXd qd = Eigen::VectorXd::Constant(7, 0.1);
  const QzvSensorData s = arm.at(ctrltest::q0(), qd);
  t->m_goalJntPos = ctrltest::q0();
  t->m_goalJntPos[0] += 1.0;   // desired speed 100 * 1 / 20 = 5 rad/s: capped at 0.5
  t->m_goalJntPos[1] -= 1.0;
  t->m_goalJntPos[2] += 0.05;  // 0.25 rad/s: below the cap
  t->m_goalJntPos[6] += 1.0;   // kv = 0: keeps the previous feedback (zero after init)
  t->m_goalJntVel = Eigen::VectorXd::Constant(7, 3.0);  // not used by this law
  ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  EXPECT_NEAR(t->m_feedbackAcc[0], 20.0 * (0.5 - 0.1), 1e-12);
  EXPECT_NEAR(t->m_feedbackAcc[1], 20.0 * (-0.5 - 0.1), 1e-12);
  EXPECT_NEAR(t->m_feedbackAcc[2], 100.0 * 0.05 - 20.0 * 0.1, 1e-9);
  EXPECT_EQ(t->m_feedbackAcc[3], 0.0);  // no error: p = 0 keeps the previous value
  EXPECT_EQ(t->m_feedbackAcc[6], 0.0);
}

TEST(PostureTask, IntegralRules) {
  // Ki is a gain per cycle; the limit is a gate on the candidate, not a clamp.
  Arm arm;
  auto t = make<CTaskPosture>(params(QzvTaskType::TASK_POSTURE, 7, 0.0, 0.0, 0.1, 1.0), arm);
  Eigen::VectorXd qd = Eigen::VectorXd::Zero(7);
  qd[1] = 0.1;  // joint 2 moves faster than 3 deg/s
  QzvSensorData s = arm.at(ctrltest::q0(), qd);
  t->m_goalJntPos = ctrltest::q0() + Eigen::VectorXd::Constant(7, 2.0);  // e = 2: 0.2 per cycle
  t->m_integralForce[1] = 1.0;
  t->m_lastIntegralForce[1] = 1.0;
  t->m_integralForce[2] = 0.95;  // candidate 1.15 is not below the limit: stays
  for (int k = 1; k <= 3; ++k) {
    ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
    EXPECT_NEAR(t->m_integralForce[0], std::min(0.2 * k, 0.8), 1e-12) << k;
    EXPECT_NEAR(t->m_integralForce[1], 1.0 - 0.01 * k, 1e-12) << k;
    EXPECT_NEAR(t->m_integralForce[2], 0.95, 1e-12);
  }
  EXPECT_NEAR(t->m_lastIntegralForce[0], 0.6, 1e-12);
  EXPECT_EQ(t->m_lastIntegralForce[1], 1.0);
  // The moving joint's integral falls linearly until it is not above 0.05, then is zero.
  for (int k = 4; k <= 95; ++k) ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  EXPECT_NEAR(t->m_integralForce[1], 0.05, 1e-9);
  ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  EXPECT_EQ(t->m_integralForce[1], 0.0);
  // Hardware not running: neither accumulated nor decayed, but still in the torque.
  s.hw_status = QzvRobotHWStatus::Stopped;
  const Eigen::VectorXd I = t->m_integralForce;
  ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  EXPECT_EQ(t->m_integralForce, I);
  EXPECT_TRUE(t->m_jntTorque.isApprox(I, 1e-9));  // Kp = Kv = 0, zero goal acceleration
}

TEST(PostureTask, IntegralNeedsOneGainPerJoint) {
  Arm arm;
  QzvTaskParams p = params(QzvTaskType::TASK_POSTURE, 7, 0.0, 0.0, 0.1, 1.0);
  p.ki = Eigen::VectorXd::Constant(6, 0.1);
  auto t = make<CTaskPosture>(p, arm);
  const QzvSensorData s = arm.at(ctrltest::q0());
  t->m_goalJntPos = ctrltest::q0() + Eigen::VectorXd::Constant(7, 1.0);
  ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  EXPECT_TRUE(t->m_integralForce.isZero());
}

TEST(PostureTask, FrictionTakesTheSignOfTheCommandedMotion) {
  Arm arm;
  QzvTaskParams p = params(QzvTaskType::TASK_POSTURE, 7, 100.0, 0.0);
  p.frictionCompensation = true;
  auto t = make<CTaskPosture>(p, arm);
  const Eigen::VectorXd qd = Eigen::VectorXd::Constant(7, 0.2);  // friction acts on moving joints
  const QzvSensorData s = arm.at(ctrltest::q0(), qd);
  Eigen::VectorXd goal = ctrltest::q0();
  goal[0] += 0.1;
  goal[4] -= 0.1;
  t->m_goalJntPos = goal;
  ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  const Eigen::VectorXd dir = arm.lambda() * (100.0 * (goal - s.joint_positions));
  Eigen::VectorXd f(7);
  for (int i = 0; i < 7; ++i) f[i] = (dir[i] > 0 ? 1.0 : (dir[i] < 0 ? -1.0 : 0.0)) * arm.dyn->m_frictionTorque[i];
  ASSERT_GT(f.norm(), 0.0);
  EXPECT_TRUE(t->m_taskFriction.isApprox(f, 1e-9));
  EXPECT_TRUE(t->m_jntTorque.isApprox(dir + f, 1e-9));
}

TEST(PostureTask, ReachTests) {
  // Binary-exact numbers so that "exactly at the tolerance" is exact.
  Arm arm;
  auto t = make<CTaskPosture>(params(QzvTaskType::TASK_POSTURE, 7, 1.0, 1.0), arm);
  Eigen::VectorXd q = ctrltest::q0();
  q[2] = 0.5;
  QzvSensorData s = arm.at(q);
  s.motor_based_positions[2] = 0.5 - 0.0009765625;  // deviation 2^-10 on joint 3
  t->m_goalJntPos = q;
  ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  t->m_reachTolerance = 0.001953125;  // 2^-9
  struct Case {
    double offset;
    bool reached;
  };
  const Case cases[] = {{0.0, true}, {0.0009765625, true}, {-0.0009765625, true}, {0.0009765625 + 0x1p-30, false},
                        {-0.001953125, false}};
  for (const Case& c : cases) {
    Eigen::VectorXd target = q;
    target[2] += c.offset;
    EXPECT_EQ(t->reachedJntPos(target), c.reached) << c.offset;
  }
  EXPECT_TRUE(t->reachedTarget());
  t->m_goalJntPos[0] += 0.01;
  EXPECT_FALSE(t->reachedTarget());
  EXPECT_FALSE(t->reachedJntPos(Eigen::VectorXd::Zero(3)));  // wrong size: not reached
}

TEST(PostureVariants, TorqueModeAndJointLevelTesting) {
  Arm arm;
  auto tm = make<CTaskPostureTorqueMode>(params(QzvTaskType::TASK_POSTURE_TORQUEMODE, 7, 50.0, 5.0, 0.1, 1.0), arm);
  const Eigen::VectorXd qd = Eigen::VectorXd::Constant(7, 0.01);
  const QzvSensorData s = arm.at(ctrltest::q0(), qd);
  Eigen::VectorXd goal = ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.02);
  tm->m_goalJntPos = goal;
  tm->m_goalJntAcc = Eigen::VectorXd::Constant(7, 0.5);
  ASSERT_EQ(step(*tm, s, arm.obv), QZV_OK);
  const Eigen::VectorXd fb = 50.0 * Eigen::VectorXd::Constant(7, 0.02) - 5.0 * qd;
  EXPECT_TRUE(tm->m_integralForce.isApprox(Eigen::VectorXd::Constant(7, 0.002)));
  EXPECT_TRUE(tm->m_jntTorque.isApprox(arm.lambda() * tm->m_goalJntAcc + fb + tm->m_integralForce, 1e-9));

  // Joint-level testing: inverse dynamics of the goal motion less the current gravity.
  auto jl = make<CTaskPostureJointLevelTesting>(params(QzvTaskType::TASK_POSTURE_JOINTLEVELTESTING, 7, 1, 1), arm);
  jl->m_goalJntPos = goal;
  const QzvSensorData s0 = arm.at(ctrltest::q0());
  const Eigen::VectorXd gHere = arm.dyn->m_gravityTorque;
  ASSERT_EQ(step(*jl, s0, arm.obv), QZV_OK);
  auto other = test::makeModel("rbdl");
  ASSERT_EQ(other->init(arm.data), QZV_OK);
  ASSERT_EQ(other->updateJointSpaceDynamics(goal, Eigen::VectorXd::Zero(7)), QZV_OK);
  EXPECT_TRUE(jl->m_jntTorque.isApprox(other->m_gravityTorque - gHere, 1e-9));
  EXPECT_TRUE(jl->m_poseError.isApprox(goal - ctrltest::q0()));
}

TEST(PostureVariants, GainCapShapingCapsAndIntegral) {
  for (QzvRobotType type : {QzvRobotType::Bullet, QzvRobotType::Zarnik}) {
    Arm arm(type);
    QzvTaskParams p = params(QzvTaskType::TASK_POSTURE_GAINCAP, 7, 40000.0, 0.1, 1.0, 2.0);
    auto t = make<CTaskPostureGainCap>(p, arm);
    const QzvSensorData s = arm.at(ctrltest::q0());
    t->m_goalJntPos = ctrltest::q0();
    ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
    Eigen::MatrixXd S = arm.lambda();
    if (type == QzvRobotType::Zarnik) {
      S(2, 0) = S(2, 1) = S(3, 0) = S(3, 1) = S(3, 2) = 0.0;
      Eigen::VectorXd w(7);
      w << 1, 1, 0.5, 0.5, 0.1, 0.1, 0.1;
      S.diagonal() += w;
    }
    Eigen::MatrixXd Kp, Kd;
    ASSERT_EQ(t->computeInertiaShapedJointGains(Kp, Kd), QZV_OK);
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 7; ++c) {
        if (r != c) {
          EXPECT_NEAR(Kp(r, c), 40000.0 * S(r, c), 1e-6);  // off-diagonal not capped
          EXPECT_NEAR(Kd(r, c), 0.1 * S(r, c), 1e-9);
        }
      }
      EXPECT_NEAR(Kp(r, r), std::min(40000.0 * S(r, r), CTaskPostureGainCap::k_maxKp[r]), 1e-6);
      EXPECT_NEAR(Kd(r, r), 0.3 * CTaskPostureGainCap::k_maxKv[r], 1e-12);  // raised to the floor
    }
    EXPECT_EQ(Kp(0, 0), 5000.0);
    EXPECT_EQ(Kd(0, 0), 30.0);
    // Upper-triangle mirror images stay on the real arm.
    if (type == QzvRobotType::Zarnik) {
      EXPECT_NEAR(Kp(0, 2), 40000.0 * arm.lambda()(0, 2), 1e-6);
    }
  }
  // Integral: only within 3 degrees of the goal and at rest; clamped with its sign.
  Arm arm;
  auto t = make<CTaskPostureGainCap>(params(QzvTaskType::TASK_POSTURE_GAINCAP, 7, 0.0, 0.0, 1.0, 2.0), arm);
  const QzvSensorData s = arm.at(ctrltest::q0());
  Eigen::VectorXd goal = ctrltest::q0();
  goal[0] += 4.0 * k_deg;
  goal[1] += 2.0 * k_deg;
  goal[2] -= 2.0 * k_deg;
  t->m_goalJntPos = goal;
  t->m_integralForce[3] = 5.0;
  t->m_integralForce[4] = -5.0;
  ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  EXPECT_EQ(t->m_integralForce[0], 0.0);
  EXPECT_NEAR(t->m_integralForce[1], 2.0 * k_deg, 1e-12);
  EXPECT_NEAR(t->m_integralForce[2], -2.0 * k_deg, 1e-12);
  EXPECT_EQ(t->m_integralForce[3], 2.0);
  EXPECT_EQ(t->m_integralForce[4], -2.0);
  // At rest with zero stiffness only the integral remains.
  EXPECT_TRUE(t->m_jntTorque.isApprox(t->m_integralForce, 1e-9));
}

TEST(PostureBlending, PhasesOfAMotion) {
  Arm arm;
  auto t = make<CTaskPostureBlending>(params(QzvTaskType::TASK_POSTURE_BLENDING, 7, 100.0, 10.0), arm);
  const Eigen::VectorXd q = ctrltest::q0();
  const QzvSensorData s = arm.at(q);
  Eigen::VectorXd goal = q;
  goal[0] += 0.2;
  ASSERT_EQ(t->setInitGoalJntPos(q), QZV_OK);
  ASSERT_EQ(t->startMotionWithBlending(2.0, 0.25, 0.25, goal), QZV_OK);
  EXPECT_DOUBLE_EQ(t->m_blendInTime, 0.5);
  EXPECT_DOUBLE_EQ(t->m_blendOutTime, 0.5);
  struct Probe {
    int cycle;        // cycles run before the probe; blend time = cycle * 1 ms
    double kpScale;   // after the probe cycle
    double refBlend;  // fraction of the way from the initial goal to the new goal (blend-in/hold)
  };
  // The probe cycle runs at t = cycle ms.
  const Probe probes[] = {{0, 0.0, 0.0}, {250, 0.5, 0.5}, {499, _Smoothstep(0, 0.5, 0.499), _Smoothstep(0, 0.5, 0.499)},
                          {500, 1.0, -1.0}, {1000, 1.0, -1.0}, {1500, 1.0, -1.0}};
  int run = 0;
  for (const Probe& pr : probes) {
    for (; run <= pr.cycle; ++run) ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
    EXPECT_NEAR(t->m_kpScale, pr.kpScale, 1e-9) << pr.cycle;
    // Between the phases the reference keeps its last blend-in value (t = 0.499 s).
    const double frac = pr.refBlend < 0 ? _Smoothstep(0, 0.5, 0.499) : pr.refBlend;
    EXPECT_NEAR(t->m_blendRefJntPos[0], q[0] + 0.2 * frac, 1e-9) << pr.cycle;
    // The gains handed to the law carry the scale.
    Eigen::VectorXd *kp = nullptr, *kv = nullptr, *ki = nullptr;
    ASSERT_EQ(t->getTaskParamsPID(kp, kv, ki), QZV_OK);
    EXPECT_NEAR((*kp)[0], 100.0 * pr.kpScale, 1e-7);
    EXPECT_EQ((*kv)[0], 10.0);
  }
  EXPECT_FALSE(t->m_blendOutStarted);
  // Blend-out: from the goal in use towards the measured positions, scale falling.
  for (; run <= 1750; ++run) ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  EXPECT_TRUE(t->m_blendOutStarted);
  const double sOut = _Smoothstep(0.0, 0.5, 0.25);
  EXPECT_NEAR(t->m_kpScale, 1.0 - sOut, 1e-9);
  EXPECT_NEAR(t->m_blendRefJntPos[0], (1.0 - sOut) * t->m_blendOutStartJntPos[0] + sOut * q[0], 1e-9);
  // The goal in use is rate limited: never faster than 0.95 * 2 rad/s.
  for (; run < 2100; ++run) ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  EXPECT_NEAR(t->m_kpScale, 0.0, 1e-9);  // after T the scale keeps its last value
}

TEST(PostureBlending, ConfigurationRulesAndEdgeCases) {
  Arm arm;
  auto t = make<CTaskPostureBlending>(params(QzvTaskType::TASK_POSTURE_BLENDING, 7, 100.0, 10.0), arm);
  const Eigen::VectorXd q = ctrltest::q0();
  const QzvSensorData s = arm.at(q);
  struct Case {
    double T, rin, rout;
    bool ok;
  };
  const Case cases[] = {{2.0, 0.25, 0.25, true}, {10.0, 0.5, 0.0, true}, {0.0, 0.0, 0.0, true},
                        {2.0, 0.6, 0.5, false},  {-1.0, 0.1, 0.1, false}, {2.0, -0.1, 0.1, false},
                        {2.0, 0.1, 1.1, false},  {std::nan(""), 0.1, 0.1, false}};
  for (const Case& c : cases) {
    const std::size_t mark = ctrltest::logMark();
    EXPECT_EQ(t->startMotionWithBlending(c.T, c.rin, c.rout, q) == QZV_OK, c.ok) << c.T << " " << c.rin;
    if (!c.ok) {
      EXPECT_TRUE(ctrltest::logHas("invalid motion blending configuration", mark));
    }
  }
  ASSERT_EQ(t->startMotionWithBlending(10.0, 0.5, 0.0, q), QZV_OK);
  EXPECT_DOUBLE_EQ(t->m_blendInTime, 2.0);  // capped at 2 s
  EXPECT_EQ(t->setInitGoalJntPos(Eigen::VectorXd::Zero(6)), QZV_FAULT);
  EXPECT_EQ(t->startMotionWithBlending(1.0, 0.1, 0.1, Eigen::VectorXd::Zero(3)), QZV_FAULT);

  // r_in = 0: the reference is the new goal at once; the filters limit the goal's motion.
  auto u = make<CTaskPostureBlending>(params(QzvTaskType::TASK_POSTURE_BLENDING, 7, 100.0, 10.0), arm);
  ASSERT_EQ(u->setInitGoalJntPos(q), QZV_OK);
  Eigen::VectorXd goal = q;
  goal[2] += 0.5;
  ASSERT_EQ(u->startMotionWithBlending(0.0, 0.0, 0.0, goal), QZV_OK);
  EXPECT_EQ(u->m_blendRefJntPos, goal);
  double prev = q[2], prevVel = 0.0;
  for (int k = 0; k < 400; ++k) {
    ASSERT_EQ(step(*u, s, arm.obv), QZV_OK);
    const double vel = (u->m_goalJntPos[2] - prev) / 0.001;
    EXPECT_LE(std::fabs(vel), 0.95 * 2.0 + 1e-9);
    EXPECT_LE(std::fabs(vel - prevVel), 0.4 * 2.0 * 0.001 + 1e-9);
    prev = u->m_goalJntPos[2];
    prevVel = vel;
  }
  EXPECT_GT(u->m_goalJntPos[2], q[2] + 0.05);
  EXPECT_EQ(u->m_kpScale, 1.0);

  // A joint without a positive speed limit cannot be blended (the filters need one).
  Arm bad;
  bad.data.links[5].jointMaxVel = 0.0;
  ASSERT_EQ(bad.dyn->init(bad.data), QZV_OK);
  CTaskPostureBlending b;
  const QzvTaskParams pb = params(QzvTaskType::TASK_POSTURE_BLENDING, 7, 1.0, 1.0);
  EXPECT_EQ(b.init(&pb, bad.dyn.get()), QZV_FAULT);
}

TEST(PostureBlending, FirstCycleWithoutInitialGoalStartsAtTheMeasuredPosture) {
  Arm arm;
  auto t = make<CTaskPostureBlending>(params(QzvTaskType::TASK_POSTURE_BLENDING, 7, 100.0, 10.0), arm);
  const QzvSensorData s = arm.at(ctrltest::q0());
  Eigen::VectorXd goal = ctrltest::q0();
  goal[3] += 0.1;
  ASSERT_EQ(t->startMotionWithBlending(1.0, 0.5, 0.0, goal), QZV_OK);
  ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  EXPECT_TRUE(t->m_initGoalSet);
  EXPECT_EQ(t->m_initGoalJntPos, ctrltest::q0());
  EXPECT_EQ(t->m_kpScale, 0.0);
}

TEST(PostureBlending, TorqueRegulationPushesBackTheExcess) {
  Arm arm;
  auto t = make<CTaskPostureTrqReg>(params(QzvTaskType::TASK_POSTURE_TRQREG, 7, 0.0, 0.0), arm);
  QzvSensorData s = arm.at(ctrltest::q0());
  t->m_goalJntPos = ctrltest::q0();
  s.joint_torques << 90.0, -90.0, 50.0, -80.0, 80.0, 0.0, 200.0;  // limit 80 N m
  ASSERT_EQ(step(*t, s, arm.obv), QZV_OK);
  Eigen::VectorXd want(7);
  want << -10.0, 10.0, 0.0, 0.0, 0.0, 0.0, -120.0;
  EXPECT_TRUE(t->m_trqRegTorque.isApprox(want));
  EXPECT_TRUE(t->m_jntTorque.isApprox(want, 1e-9));  // projected by the identity
}

TEST(JointTasks, SelectionTorqueAndStop) {
  Arm arm;
  const Eigen::VectorXd qd = Eigen::VectorXd::Constant(7, 0.1);
  const QzvSensorData s = arm.at(ctrltest::q0(), qd);

  // Joint selection: refusals, then only the selected joint gets torque.
  auto jc = make<CTaskJntCtrl>(params(QzvTaskType::TASK_JNTCTRL, 7, 100.0, 10.0), arm);
  EXPECT_TRUE(jc->m_jacobian.isZero());
  for (unsigned bad : {0u, 8u}) {
    const std::size_t mark = ctrltest::logMark();
    EXPECT_EQ(jc->setCtrlJnt(bad, true), QZV_FAULT);
    EXPECT_TRUE(ctrltest::logHas("Controlled joint index should between [1,7]", mark));
  }
  ASSERT_EQ(jc->setCtrlJnt(3, true), QZV_OK);
  jc->m_goalJntPos = ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.1);
  ASSERT_EQ(step(*jc, s, arm.obv), QZV_OK);
  for (int i = 0; i < 7; ++i) {
    if (i != 2) {
      EXPECT_NEAR(jc->m_jntTorque[i], 0.0, 1e-9) << i;
    }
  }
  EXPECT_GT(std::fabs(jc->m_jntTorque[2]), 1e-3);

  // Joint torque: index checks, single joint, all joints without friction.
  auto jt = make<CTaskJointTorque>(params(QzvTaskType::TASK_JOINTTORQUE, 7, 0.0, 0.0, 0.0, 0.0, "JointTorqueControl"), arm);
  const std::size_t mark = ctrltest::logMark();
  EXPECT_EQ(jt->setJointTorqueCmd(7, 1.0, 0.0), QZV_FAULT);
  EXPECT_TRUE(ctrltest::logHas("Joint ID is greater than number of DOFs", mark));
  EXPECT_EQ(jt->setAllJointsTorqueCmd(Eigen::VectorXd::Zero(6), 0.0), QZV_FAULT);
  ASSERT_EQ(jt->reset(), QZV_OK);
  ASSERT_EQ(jt->setJointTorqueCmd(2, 3.0, 0.0), QZV_OK);
  ASSERT_EQ(step(*jt, s, arm.obv), QZV_OK);
  Eigen::VectorXd want = Eigen::VectorXd::Zero(7);
  want[2] = 3.0;
  EXPECT_TRUE(jt->m_jntTorque.isApprox(want, 1e-12));
  Eigen::VectorXd cmd(7);
  cmd << 1, -2, 3, -4, 5, -6, 7;
  ASSERT_EQ(jt->setAllJointsTorqueCmd(cmd, 0.0), QZV_OK);
  ASSERT_EQ(step(*jt, s, arm.obv), QZV_OK);
  EXPECT_TRUE(jt->m_jntTorque.isApprox(cmd, 1e-12));
  // Friction by the sign of the command, not of the motion (all joints move positively here).
  ASSERT_EQ(jt->setAllJointsTorqueCmd(cmd, 1.0), QZV_OK);
  ASSERT_EQ(step(*jt, s, arm.obv), QZV_OK);
  for (int i = 0; i < 7; ++i) {
    EXPECT_NEAR(jt->m_jntTorque[i], cmd[i] + (cmd[i] > 0 ? 1.0 : -1.0) * arm.dyn->m_frictionTorque[i], 1e-9) << i;
  }
  ASSERT_EQ(jt->reset(), QZV_OK);
  ASSERT_EQ(step(*jt, s, arm.obv), QZV_OK);
  EXPECT_TRUE(jt->m_jntTorque.isZero());

  // Stop: no torque of its own whatever the goal says, until it holds a position; then the
  // posture law towards that position, still (no goal speed or acceleration, whatever was
  // there), through the task inertia with its own gains; a position of another size is
  // refused and the hold kept; released, no torque again.
  auto st = make<CTaskStop>(params(QzvTaskType::TASK_STOP, 7, 100.0, 10.0, 0.0, 0.0, "Stop"), arm);
  st->m_goalJntPos = ctrltest::q0() + Eigen::VectorXd::Constant(7, 1.0);
  st->m_goalJntAcc = Eigen::VectorXd::Constant(7, 5.0);
  st->m_goalJntVel = Eigen::VectorXd::Constant(7, 2.0);
  ASSERT_EQ(step(*st, s, arm.obv), QZV_OK);
  EXPECT_TRUE(st->m_jntTorque.isZero());
  Eigen::VectorXd hold = ctrltest::q0();
  hold[1] += 0.05;
  hold[5] -= 0.02;
  ASSERT_EQ(st->holdAt(hold), QZV_OK);
  const Eigen::VectorXd stopTau = arm.lambda() * (100.0 * (hold - s.joint_positions) - 10.0 * qd);
  ASSERT_EQ(step(*st, s, arm.obv), QZV_OK);
  EXPECT_TRUE(st->m_jntTorque.isApprox(stopTau, 1e-9)) << st->m_jntTorque.transpose() << "\n" << stopTau.transpose();
  EXPECT_EQ(st->holdAt(Eigen::VectorXd::Zero(6)), QZV_FAULT);
  ASSERT_EQ(step(*st, s, arm.obv), QZV_OK);
  EXPECT_TRUE(st->m_jntTorque.isApprox(stopTau, 1e-9));
  st->release();
  ASSERT_EQ(step(*st, s, arm.obv), QZV_OK);
  EXPECT_TRUE(st->m_jntTorque.isZero());
}

}  // namespace
}  // namespace qzv
