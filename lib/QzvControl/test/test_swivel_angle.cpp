// Swivel-angle task: set-up, the swivel angle and its Jacobian against finite
// differences, the control modes with their trajectories, the optimisation
// mode and the allocation-free cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "CMultiTaskController.h"
#include "CTaskPostureSwivelAngle.h"
#include "CTaskRegistry.h"
#include "ControlLogCapture.h"
#include "ControllerTestRig.h"
#include "CtrlTestArm.h"
#include "QzvAllocCounter.h"
#include "SwivelTestArm.h"

using namespace qzv;
namespace st = qzv::swiveltest;

namespace {

constexpr double k_step = CTaskPostureSwivelAngle::k_maxSwivelVelStep;

struct SwivelFixture {
  st::Arm arm;
  CTaskPostureSwivelAngle task;
  QzvObvStateData obv;
  QzvSensorData s;

  explicit SwivelFixture(const Eigen::VectorXd& q = st::pose(), double maxVel = 2.0) : arm("rbdyn", maxVel) {
    arm.update(q);
    const QzvTaskParams p = st::params(QzvTaskType::TASK_POSTURE_SWIVELANGLE, 1);
    if (task.init(&p, arm.model.get()) != QZV_OK) throw std::runtime_error("init failed");
    if (obv.init(0, 7) != QZV_OK) throw std::runtime_error("observer state set-up failed");
    s = st::sensor(q);
  }
  QzvSt cycle() {
    arm.update(s.joint_positions, s.joint_velocities);
    const QzvSt r = task.computeTaskDynamics(s, obv, nullptr);
    if (r != QZV_OK) return r;
    return task.computeJointTorque(s, obv, nullptr);
  }
  /// Swivel angle of the model at q (the model is left at q).
  double angleAt(const Eigen::VectorXd& q) {
    arm.update(q);
    EXPECT_EQ(task.updateTransformationMatrices(), QZV_OK);
    EXPECT_EQ(task.updateSwivelAngle(), QZV_OK);
    return task.m_swivelAngleResults.swivelAngle;
  }
};

}  // namespace

TEST(SwivelAngle, InitStateAndFactoryRegistration) {
  SwivelFixture f;
  CTaskPostureSwivelAngle& t = f.task;
  EXPECT_EQ(t.m_type, QzvTaskType::TASK_POSTURE_SWIVELANGLE);
  EXPECT_EQ(t.m_ctrlMode, SWIVEL_HOLD_POS);
  EXPECT_EQ(t.m_ctrlFuncMap.size(), 5u);
  EXPECT_EQ(t.m_jacobian.rows(), 1);
  EXPECT_EQ(t.m_jacobian.cols(), 7);
  EXPECT_EQ(t.m_jointIndexMap.size(), 7u);
  EXPECT_EQ(t.m_swivelGradientScaling.m_preferJntPos, 1.0);
  EXPECT_EQ(t.m_swivelGradientScaling.m_stiffness, 0.0);
  EXPECT_EQ(t.m_otg.cycleTime(), 0.001);
  EXPECT_EQ(t.m_preferredSwivelAngle, t.m_swivelAngleResults.swivelAngle);
  EXPECT_EQ(t.m_optSwivelAngle, t.m_swivelAngleResults.swivelAngle);
  EXPECT_EQ(t.m_userSwivelAngle, t.m_swivelAngleResults.swivelAngle);
  EXPECT_EQ(t.m_otgInput.current_position[0], t.m_swivelAngleResults.swivelAngle);
  EXPECT_EQ(t.m_elbowJointIndex, 3);
  EXPECT_TRUE(t.m_jointCompliance.isDiagonal());
  EXPECT_DOUBLE_EQ(t.m_jointCompliance(2, 2), 1.0 / 9000.0);
  EXPECT_TRUE(t.m_qpSolver.isInitialized());

  // A constructed task: generator without cycle time, default cubic limits.
  CTaskPostureSwivelAngle fresh;
  EXPECT_EQ(fresh.m_otg.cycleTime(), -1.0);
  EXPECT_EQ(fresh.m_cubicTrajMode.m_maxVel, 2.6179938779914944);
  EXPECT_EQ(fresh.m_cubicTrajMode.m_maxAcc, 6.1086523819801535);

  TaskCreatorFn make = CTaskRegistry::creator(static_cast<int>(QzvTaskType::TASK_POSTURE_SWIVELANGLE));
  ASSERT_NE(make, nullptr);
  std::unique_ptr<CTaskBase> created(make());
  EXPECT_NE(dynamic_cast<CTaskPostureSwivelAngle*>(created.get()), nullptr);
}

TEST(SwivelAngle, InitRefusesBadConfigurations) {
  struct Case {
    const char* what;
    const char* engine;
    unsigned dof;
    int kpSize, kvSize;
    const char* renameLink7;
    const char* message;
  };
  const Case cases[] = {
      {"dof 2", "rbdyn", 2, 2, 2, nullptr, "swivel angle task dofs = 2 is not consistent with kp, kv size"},
      {"kp of 2", "rbdyn", 1, 2, 1, nullptr, "swivel angle task dofs = 1 is not consistent with kp, kv size"},
      {"kv of 2", "rbdyn", 1, 1, 2, nullptr, "swivel angle task dofs = 1 is not consistent with kp, kv size"},
      {"rbdl engine", "rbdl", 1, 1, 1, nullptr,
       "Swivel angle control only supports RBDyn dynamics engine for this implementation. Exception:"},
      {"no link7", "rbdyn", 1, 1, 1, "hand", "cannot find the link id for [link7]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QzvRobotData d = test::armData(c.engine);
    for (std::size_t i = 1; i < d.links.size(); ++i) d.links[i].jointMaxVel = 2.0;
    if (c.renameLink7 != nullptr) {
      d.links.back().linkName = c.renameLink7;
      d.flange.parent_link_name = c.renameLink7;
    }
    auto model = test::makeModel(c.engine);
    ASSERT_EQ(model->init(d), QZV_OK);
    ASSERT_EQ(model->updateJointSpaceDynamics(st::pose(), Eigen::VectorXd::Zero(7)), QZV_OK);
    QzvTaskParams p = st::params(QzvTaskType::TASK_POSTURE_SWIVELANGLE, c.dof);
    p.kp = Eigen::VectorXd::Constant(c.kpSize, 100.0);
    p.kv = Eigen::VectorXd::Constant(c.kvSize, 20.0);
    test::ControlLogCapture log;
    CTaskPostureSwivelAngle task;
    EXPECT_EQ(task.init(&p, model.get()), QZV_FAULT);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
}

// Geometry cases written straight into the frames: special configurations and
// a right angle between the reference plane and the arm plane.
TEST(SwivelAngle, AngleOfSpecialGeometries) {
  SwivelFixture f;
  struct Case {
    const char* what;
    Eigen::Vector3d S, E, W;
    double expected;
  };
  const Case cases[] = {
      {"shoulder at z = 0", {0.0, 0.0, 0.0}, {0.3, 0.2, 0.1}, {0.5, 0.0, -0.2}, 0.0},
      {"arm stretched", {0.0, 0.0, 0.4}, {0.2, 0.1, 0.5}, {0.4, 0.2, 0.6}, 0.0},
      {"elbow up in the reference plane", {0.0, 0.0, 0.4}, {0.3, 0.0, 0.7}, {0.6, 0.0, 0.4}, 0.0},
      {"elbow tilted", {0.0, 0.0, 0.4}, {0.3, 0.3, 0.7}, {0.6, 0.0, 0.4}, -M_PI / 4},
      {"elbow beside the reference plane", {0.0, 0.0, 0.4}, {0.3, 0.3, 0.4}, {0.6, 0.0, 0.4}, -M_PI / 2},
      {"elbow mirrored", {0.0, 0.0, 0.4}, {0.3, -0.3, 0.4}, {0.6, 0.0, 0.4}, M_PI / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.task.m_shoulderFrame.m_pos = c.S;
    f.task.m_elbowFrame.m_pos = c.E;
    f.task.m_wristFrame.m_pos = c.W;
    ASSERT_EQ(f.task.updateSwivelAngle(), QZV_OK);
    EXPECT_NEAR(f.task.m_swivelAngleResults.swivelAngle, c.expected, 1e-12);
  }
}

TEST(SwivelAngle, MirroringTheElbowThroughTheReferencePlaneFlipsTheSign) {
  SwivelFixture f;
  const Eigen::Vector3d S(0.1, -0.2, 0.38), W(0.5, 0.3, 0.6), E(0.45, -0.15, 0.75);
  // Reference plane: through S, spanned by z and S->W; mirror E through it.
  const Eigen::Vector3d nrm = Eigen::Vector3d::UnitZ().cross(W - S).normalized();
  const Eigen::Vector3d Em = E - 2.0 * nrm.dot(E - S) * nrm;
  f.task.m_shoulderFrame.m_pos = S;
  f.task.m_wristFrame.m_pos = W;
  f.task.m_elbowFrame.m_pos = E;
  ASSERT_EQ(f.task.updateSwivelAngle(), QZV_OK);
  const double a = f.task.m_swivelAngleResults.swivelAngle;
  f.task.m_elbowFrame.m_pos = Em;
  ASSERT_EQ(f.task.updateSwivelAngle(), QZV_OK);
  const double b = f.task.m_swivelAngleResults.swivelAngle;
  EXPECT_GT(std::abs(a), 0.1);
  EXPECT_NEAR(a, -b, 1e-12);
}

// The task Jacobian against central differences of the swivel angle, joint by
// joint, at several poses; and the swivel velocity as J_psi qdot.
TEST(SwivelAngle, JacobianMatchesFiniteDifferencesOfTheAngle) {
  Eigen::VectorXd poses[3];
  poses[0] = st::pose();
  poses[1] = st::pose();
  poses[1] << -0.6, 0.4, -0.3, -1.1, 0.7, 0.6, 0.2;
  poses[2] = st::pose();
  poses[2] << 1.2, -0.9, 1.0, -2.0, -0.5, 1.5, 0.9;
  for (const Eigen::VectorXd& q : poses) {
    SwivelFixture f(q);
    const Eigen::VectorXd qd = (Eigen::VectorXd(7) << 0.2, -0.1, 0.3, 0.05, -0.2, 0.1, 0.4).finished();
    f.s = st::sensor(q, qd);
    ASSERT_EQ(f.cycle(), QZV_OK);
    const Eigen::RowVectorXd J = f.task.m_jacobian;
    const double vel = f.task.m_swivelAngleResults.swivelAngleVel;
    const double h = 1e-6;
    Eigen::RowVectorXd Jfd(7);
    for (int i = 0; i < 7; ++i) {
      Eigen::VectorXd qp = q, qm = q;
      qp[i] += h;
      qm[i] -= h;
      Jfd[i] = (f.angleAt(qp) - f.angleAt(qm)) / (2.0 * h);
    }
    EXPECT_LE((J - Jfd).cwiseAbs().maxCoeff(), 1e-6) << "J   " << J << "\nJfd " << Jfd;
    EXPECT_GT(J.norm(), 0.1);
    EXPECT_NEAR(vel, J.dot(qd), 1e-12);
  }
}

TEST(SwivelAngle, CubicTrajectoryDuration) {
  struct Case {
    double d;
    double T;
  };
  // max(1.5 d / 2.618 + 0.1, sqrt(6 d / 6.1087) + 0.1)
  const Case cases[] = {
      {0.0, 0.1},
      {1.0, std::sqrt(6.0 / 6.1086523819801535) + 0.1},  // 1.0911 s
      {-1.0, std::sqrt(6.0 / 6.1086523819801535) + 0.1},
      {4.0, 1.5 * 4.0 / 2.6179938779914944 + 0.1},
  };
  for (const Case& c : cases) {
    CubicTrajMode m;
    SwivelAngleResults r;
    r.swivelAngle = 0.25;
    r.swivelAngleVel = 0.3;
    m.initCubicTrajParams(0.25 + c.d, r);
    EXPECT_NEAR(m.m_T, c.T, 1e-12) << c.d;
    EXPECT_TRUE(m.m_active);
    if (c.d == 1.0) {
      EXPECT_NEAR(m.m_T, 1.0911, 5e-5);
    }
    // Start state and target at rest at T (evaluated just inside the interval).
    m.m_t = 1e-9;
    m.evalCubicTraj();
    EXPECT_NEAR(m.m_pos, 0.25, 1e-8);
    EXPECT_NEAR(m.m_vel, 0.3, 1e-7);
    m.m_t = m.m_T - 1e-9;
    m.evalCubicTraj();
    EXPECT_NEAR(m.m_pos, 0.25 + c.d, 1e-7);
    EXPECT_NEAR(m.m_vel, 0.0, 1e-6);
    m.m_t = m.m_T + 0.5;
    m.evalCubicTraj();
    EXPECT_EQ(m.m_t, m.m_T);
    EXPECT_EQ(m.m_pos, 0.25 + c.d);
    EXPECT_EQ(m.m_vel, 0.0);
    EXPECT_EQ(m.m_acc, 0.0);
  }
}

TEST(SwivelAngle, CubicModePlansThenTracksToTheTarget) {
  SwivelFixture f;
  CTaskPostureSwivelAngle& t = f.task;
  const double start = t.m_swivelAngleResults.swivelAngle;
  t.m_ctrlMode = SWIVEL_CUBIC_TRAJ;
  // Without a start request nothing new is computed: the previous PD terms stay.
  t.m_pdAcc[0] = 0.7;
  t.m_ffAcc[0] = 0.2;
  ASSERT_EQ(f.cycle(), QZV_OK);
  EXPECT_EQ(t.m_pdAcc[0], 0.7);
  EXPECT_EQ(t.m_ffAcc[0], 0.2);
  EXPECT_NEAR(t.m_inspection.taskForce, t.m_taskInertia(0, 0) * 0.9, 1e-12);

  t.m_preferredSwivelAngle = start + 1.0;
  t.m_startCubicTraj = true;
  ASSERT_EQ(f.cycle(), QZV_OK);  // plans only
  EXPECT_TRUE(t.m_cubicTrajMode.m_active);
  EXPECT_EQ(t.m_cubicTrajMode.m_t, 0.0);
  EXPECT_EQ(t.m_pdAcc[0], 0.7);
  ASSERT_EQ(f.cycle(), QZV_OK);  // evaluates at t = 0
  EXPECT_EQ(t.m_desiredSwivelState.pos, start);
  EXPECT_EQ(t.m_desiredSwivelState.vel, 0.0);
  EXPECT_EQ(t.m_desiredSwivelState.acc, 0.0);
  EXPECT_NEAR(t.m_cubicTrajMode.m_t, 0.001, 1e-15);
  for (int k = 0; k < 1200; ++k) ASSERT_EQ(f.cycle(), QZV_OK);
  EXPECT_EQ(t.m_desiredSwivelState.pos, start + 1.0);
  EXPECT_EQ(t.m_desiredSwivelState.vel, 0.0);
  EXPECT_EQ(t.m_desiredSwivelState.acc, 0.0);
  EXPECT_TRUE(t.m_cubicTrajMode.m_active);
  ASSERT_EQ(t.reset(&f.s), QZV_OK);
  EXPECT_FALSE(t.m_cubicTrajMode.m_active);
}

// The hold angle is latched per task: a second task holding another angle does
// not move the first one's; leaving hold and coming back latches anew.
TEST(SwivelAngle, HoldModeLatchesItsOwnAngle) {
  SwivelFixture a;
  Eigen::VectorXd q2 = st::pose();
  q2[2] += 0.4;
  SwivelFixture b(q2);
  ASSERT_EQ(a.cycle(), QZV_OK);
  const double angleA = a.task.m_swivelAngleResults.swivelAngle;
  ASSERT_EQ(b.cycle(), QZV_OK);
  const double angleB = b.task.m_swivelAngleResults.swivelAngle;
  ASSERT_GT(std::abs(angleA - angleB), 0.05);
  EXPECT_TRUE(a.task.m_holdLatched);
  EXPECT_EQ(a.task.m_desiredSwivelState.pos, angleA);
  EXPECT_EQ(b.task.m_desiredSwivelState.pos, angleB);

  // Move arm A; the held angle stays what it latched.
  a.s.joint_positions[2] += 0.2;
  ASSERT_EQ(a.cycle(), QZV_OK);
  EXPECT_EQ(a.task.m_desiredSwivelState.pos, angleA);
  EXPECT_NEAR(a.task.m_swivelPosError[0], angleA - a.task.m_swivelAngleResults.swivelAngle, 1e-15);

  // Another mode drops the latch; back in hold the current angle is latched.
  a.task.m_ctrlMode = SWIVEL_USER_INPUT_TRAJ;
  ASSERT_EQ(a.cycle(), QZV_OK);
  EXPECT_FALSE(a.task.m_holdLatched);
  a.task.m_ctrlMode = SWIVEL_HOLD_POS;
  ASSERT_EQ(a.cycle(), QZV_OK);
  EXPECT_EQ(a.task.m_desiredSwivelState.pos, a.task.m_swivelAngleResults.swivelAngle);
  EXPECT_NE(a.task.m_desiredSwivelState.pos, angleA);
}

TEST(SwivelAngle, UserInputModeAndTorqueStep) {
  SwivelFixture f;
  CTaskPostureSwivelAngle& t = f.task;
  t.m_ctrlMode = SWIVEL_USER_INPUT_TRAJ;
  t.m_userSwivelAngle = t.m_swivelAngleResults.swivelAngle + 0.1;
  t.m_userSwivelAngleVel = 0.2;
  t.m_userSwivelAngleAcc = 0.5;
  ASSERT_EQ(f.cycle(), QZV_OK);
  const double pd = 20.0 * (0.2 - t.m_swivelAngleResults.swivelAngleVel) +
                    100.0 * (t.m_userSwivelAngle - t.m_swivelAngleResults.swivelAngle);
  EXPECT_NEAR(t.m_pdAcc[0], pd, 1e-12);
  EXPECT_EQ(t.m_ffAcc[0], 0.5);
  const double F = t.m_taskInertia(0, 0) * (pd + 0.5);
  const Eigen::VectorXd tau = t.m_projJacobian.transpose() * F;
  EXPECT_LE((t.m_jntTorque - tau).cwiseAbs().maxCoeff(), 1e-9);
  EXPECT_EQ(t.m_jntTorqueCopy, t.m_jntTorque);
  EXPECT_GT(t.m_jntTorque.norm(), 0.0);
}

TEST(SwivelAngle, OnlineTrajectoryMode) {
  // A maximum jerk of 0 is refused by the generator.
  {
    SwivelFixture f;
    CTaskPostureSwivelAngle& t = f.task;
    t.m_ctrlMode = SWIVEL_USER_INPUT_TRAJ_OTG;
    t.m_otgInput.target_position[0] = t.m_swivelAngleResults.swivelAngle + 0.5;
    t.m_otgInput.max_velocity[0] = 0.5;
    t.m_otgInput.max_acceleration[0] = 2.0;
    t.m_otgInput.max_jerk[0] = 0.0;
    const Eigen::VectorXd torque = t.m_jntTorque;
    const SwivelAngleState desired = t.m_desiredSwivelState;
    test::ControlLogCapture log;
    EXPECT_EQ(f.cycle(), QZV_FAULT);
    EXPECT_TRUE(log.contains("OTG failed to update!")) << log.text();
    EXPECT_EQ(t.m_jntTorque, torque);
    EXPECT_EQ(t.m_desiredSwivelState.pos, desired.pos);
  }
  // The maximum velocity is lowered to the joint-derived bound and stays lowered.
  {
    SwivelFixture f(st::pose(), 0.2);
    CTaskPostureSwivelAngle& t = f.task;
    t.m_ctrlMode = SWIVEL_USER_INPUT_TRAJ_OTG;
    const double target = t.m_swivelAngleResults.swivelAngle + 0.5;
    t.m_otgInput.target_position[0] = target;
    t.m_otgInput.max_velocity[0] = 50.0;
    t.m_otgInput.max_acceleration[0] = 5.0;
    t.m_otgInput.max_jerk[0] = 50.0;
    ASSERT_EQ(f.cycle(), QZV_OK);
    const double bound = (t.m_jacobian.transpose().cwiseProduct(t.m_maxJntVel)).cwiseAbs().sum();
    EXPECT_NEAR(t.m_otgInput.max_velocity[0], bound, 1e-12);
    EXPECT_LT(bound, 50.0);
    t.m_maxJntVel.setConstant(5.0);
    ASSERT_EQ(f.cycle(), QZV_OK);
    EXPECT_LE(t.m_otgInput.max_velocity[0], bound + 1e-12);
    // The desired state is the generator's, fed back as its current state.
    EXPECT_EQ(t.m_desiredSwivelState.pos, t.m_otgOutput.new_position[0]);
    EXPECT_EQ(t.m_otgInput.current_position[0], t.m_otgOutput.new_position[0]);
    EXPECT_EQ(t.m_otgInput.current_velocity[0], t.m_otgOutput.new_velocity[0]);
    // Within a few seconds the desired angle reaches the target.
    for (int k = 0; k < 6000; ++k) ASSERT_EQ(f.cycle(), QZV_OK);
    EXPECT_NEAR(t.m_desiredSwivelState.pos, target, 1e-9);
    EXPECT_EQ(t.m_desiredSwivelState.vel, 0.0);
  }
}

TEST(SwivelAngle, UnknownModeIsRefused) {
  SwivelFixture f;
  f.task.m_ctrlMode = 9;
  test::ControlLogCapture log;
  EXPECT_EQ(f.cycle(), QZV_FAULT);
  EXPECT_TRUE(log.contains("swivel angle control mode 9")) << log.text();
}

// Default weights: the swivel velocity is -(angle - preferred) clipped to the
// range, and the range lets it change by at most 0.2 deg/s per cycle.
TEST(SwivelAngle, OptimisationWithDefaultWeightsRampsTowardThePreferredAngle) {
  SwivelFixture f;
  CTaskPostureSwivelAngle& t = f.task;
  t.m_ctrlMode = SWIVEL_OPTIMIZATION;
  const double angle = t.m_swivelAngleResults.swivelAngle;
  t.m_preferredSwivelAngle = angle + 0.6;  // exact minimiser +0.6 rad/s, far beyond one step
  double prev = t.m_optSwivelAngleVel;
  ASSERT_EQ(prev, 0.0);
  double integrated = t.m_optSwivelAngle;
  for (int k = 1; k <= 40; ++k) {
    ASSERT_EQ(f.cycle(), QZV_OK) << "cycle " << k;
    const double x = t.m_optSwivelAngleVel;
    // While the joint bound is far away, each cycle adds one full step.
    EXPECT_NEAR(x, k * k_step, 2e-4) << "cycle " << k;
    EXPECT_LE(std::abs(x - prev), k_step + 1e-4) << "cycle " << k;
    integrated += 0.001 * x;
    EXPECT_NEAR(t.m_optSwivelAngle, integrated, 1e-15);
    EXPECT_EQ(t.m_desiredSwivelState.pos, t.m_optSwivelAngle);
    EXPECT_EQ(t.m_desiredSwivelState.vel, x);
    EXPECT_EQ(t.m_desiredSwivelState.acc, 0.0);
    prev = x;
  }
  // The inverse-kinematics derivative is not needed with these weights.
  EXPECT_TRUE(t.m_swivelIKDeriv.isZero());
}

TEST(SwivelAngle, OptimisationSettlesOnTheClippedMinimiser) {
  SwivelFixture f;
  CTaskPostureSwivelAngle& t = f.task;
  t.m_ctrlMode = SWIVEL_OPTIMIZATION;
  t.m_preferredSwivelAngle = t.m_swivelAngleResults.swivelAngle - 0.004;  // minimiser -0.004 rad/s
  for (int k = 0; k < 5; ++k) ASSERT_EQ(f.cycle(), QZV_OK);
  EXPECT_NEAR(t.m_optSwivelAngleVel, -0.004, 2e-4);
}

TEST(SwivelAngle, ZeroJointSpeedLimitsPinTheSwivelVelocityAtZero) {
  SwivelFixture f;
  CTaskPostureSwivelAngle& t = f.task;
  t.m_ctrlMode = SWIVEL_OPTIMIZATION;
  t.m_preferredSwivelAngle = t.m_swivelAngleResults.swivelAngle + 0.6;
  for (int k = 0; k < 10; ++k) ASSERT_EQ(f.cycle(), QZV_OK);
  ASSERT_GT(t.m_optSwivelAngleVel, 5 * k_step);
  t.m_maxJntVel.setZero();
  ASSERT_EQ(f.cycle(), QZV_OK);
  EXPECT_EQ(t.m_qpInstance.lowerBounds[0], 0.0);
  EXPECT_EQ(t.m_qpInstance.upperBounds[0], 0.0);
  EXPECT_NEAR(t.m_optSwivelAngleVel, 0.0, 1e-4);
}

TEST(SwivelAngle, DerivativeEntriesWithSmallDenominators) {
  SwivelFixture f;
  CTaskPostureSwivelAngle& t = f.task;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a;
    double expected1;  // type 1 with b = 2, previous entry 7
    double expected2;  // type 2 with b = 2, c = 3, d = 0.5, e = 0.5, previous entry 7
  };
  const Case cases[] = {
      {0.5, 4.0, 0.25 * (4.0 + 1.5 / 0.25)},
      {0.0, 7.0, 7.0},
      {nan, 7.0, 7.0},
      {1e-12, 2.0 / 1e-9, 0.25 * (2.0 / 1e-9 + 1.5 / 1e-18)},
      {-1e-12, -2.0 / 1e-9, 0.25 * (-2.0 / 1e-9 + 1.5 / 1e-18)},
  };
  for (const Case& c : cases) {
    t.m_swivelIKDeriv[1] = 7.0;
    t.computeDerivType1(c.a, 2.0, 1);
    EXPECT_DOUBLE_EQ(t.m_swivelIKDeriv[1], c.expected1) << c.a;
    t.m_swivelIKDeriv[2] = 7.0;
    t.computeDerivType2(c.a, 2.0, 3.0, 0.5, 0.5, 2);
    EXPECT_DOUBLE_EQ(t.m_swivelIKDeriv[2], c.expected2) << c.a;
  }
}

// The reference configuration of the derivative keeps the joint that moves the
// elbow link and the two after it (joint indices 3, 4, 5), not the joints
// numbered by the elbow's link identifier.
TEST(SwivelAngle, InverseKinematicsDerivativeUsesTheElbowJoint) {
  SwivelFixture f;
  CTaskPostureSwivelAngle& t = f.task;
  t.m_swivelIKDeriv.setConstant(5.0);
  ASSERT_EQ(t.swivelAngleIKDeriv(f.s), QZV_OK);
  const Eigen::VectorXd& q = f.s.joint_positions;
  Eigen::VectorXd ref = Eigen::VectorXd::Zero(7);
  ref.segment(3, 3) = q.segment(3, 3);
  EXPECT_EQ(t.m_ikRefJntPos, ref);
  EXPECT_EQ(t.m_swivelIKDeriv[3], 0.0);
  EXPECT_TRUE(t.m_swivelIKDeriv.allFinite());
}

TEST(SwivelAngle, ZeroStiffnessDirectionLeavesTheGradientAtZero) {
  SwivelFixture f;
  CTaskPostureSwivelAngle& t = f.task;
  ASSERT_EQ(t.swivelAngleIKDeriv(f.s), QZV_OK);
  ASSERT_EQ(t.cartesianStiffnessGradient(), QZV_OK);
  EXPECT_EQ(t.m_stiffnessGradient[0], 0.0);
  // The stiffness is the inverse of the compliance J C J^T.
  EXPECT_TRUE((t.m_cartStiffness * t.m_cartCompliance).isIdentity(1e-6));
  t.m_stiffnessDirection = Eigen::Vector3d(0.0, 0.0, 1.0);
  ASSERT_EQ(t.cartesianStiffnessGradient(), QZV_OK);
  EXPECT_TRUE(std::isfinite(t.m_stiffnessGradient[0]));
  EXPECT_NE(t.m_stiffnessGradient[0], 0.0);
}

// With the manipulability weights at zero the observer's empty gradients do
// not matter; with a positive weight they make the cycle fail, without reading
// past them.
TEST(SwivelAngle, EmptyGradientsMatterOnlyWithPositiveWeights) {
  struct Case {
    const char* what;
    double wTrans, wOri, wStiff;
    QzvSt expected;
  };
  const Case cases[] = {
      {"preferred angle only", 0.0, 0.0, 1.0, QZV_OK},
      {"stiffness only", 0.0, 0.0, 1.0, QZV_OK},
      {"translational weight", 0.5, 0.0, 0.0, QZV_FAULT},
      {"rotational weight", 0.0, 0.5, 0.0, QZV_FAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SwivelFixture f;
    CTaskPostureSwivelAngle& t = f.task;
    f.obv.manipulability.transIndexGradient.resize(0);
    f.obv.manipulability.rotIndexGradient.resize(0);
    t.m_ctrlMode = SWIVEL_OPTIMIZATION;
    t.m_swivelGradientScaling.m_manipTrans = c.wTrans;
    t.m_swivelGradientScaling.m_manipOri = c.wOri;
    t.m_swivelGradientScaling.m_stiffness = c.wStiff;
    const double before = t.m_optSwivelAngle;
    test::ControlLogCapture log;
    EXPECT_EQ(f.cycle(), c.expected);
    if (c.expected != QZV_OK) {
      EXPECT_TRUE(log.contains("OSQP gradient update failed.")) << log.text();
      EXPECT_EQ(t.m_optSwivelAngle, before);
    }
  }
}

TEST(SwivelAngle, SwivelScalingCheckPositivity) {
  struct Case {
    double t, o, p, k;
    QzvSt expected;
    const char* message;
  };
  const Case cases[] = {
      {0.0, 0.0, 1.0, 0.0, QZV_OK, nullptr},
      {1.0, 2.0, 3.0, 4.0, QZV_OK, nullptr},
      {0.0, 0.0, 1.0, -0.5, QZV_FAULT, "Nullspace projected cartesian stiffness scaling isn't positive!"},
      {0.0, 0.0, 1.0, std::numeric_limits<double>::quiet_NaN(), QZV_FAULT, "stiffness scaling isn't positive!"},
      {-1.0, 0.0, 1.0, 0.0, QZV_FAULT, "Nullspace gradient scaling aren't positive!"},
  };
  for (const Case& c : cases) {
    test::ControlLogCapture log;
    SwivelAngleNullspaceGradientScaling w;
    w.m_manipTrans = c.t;
    w.m_manipOri = c.o;
    w.m_preferJntPos = c.p;
    w.m_stiffness = c.k;
    const NullspaceGradientScaling& base = w;
    EXPECT_EQ(base.checkPositivity(), c.expected);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
  }
}

// All weights positive: every term of the objective is computed, the QP solves
// and the cycle allocates nothing after a warm-up.
TEST(SwivelAngle, OptimisationCycleWithAllWeightsAllocatesNothing) {
  SwivelFixture f;
  CTaskPostureSwivelAngle& t = f.task;
  ctrltest::weightEveryTerm(t);
  f.obv.manipulability.transIndexGradient = (Eigen::VectorXd(7) << 0.1, -0.2, 0.3, 0.0, 0.1, -0.1, 0.05).finished();
  f.obv.manipulability.rotIndexGradient = (Eigen::VectorXd(7) << -0.1, 0.2, 0.0, 0.1, 0.3, 0.1, -0.2).finished();
  ASSERT_EQ(f.cycle(), QZV_OK);
  EXPECT_EQ(t.m_swivelIKDeriv[3], 0.0);
  EXPECT_TRUE(std::isfinite(t.m_stiffnessGradient[0]));
  EXPECT_NE(t.m_stiffnessGradient[0], 0.0);
  EXPECT_TRUE(std::isfinite(t.m_optSwivelAngleVel));
  std::size_t allocations = 0;
  for (int k = 0; k < 10; ++k) {
    f.s.joint_positions[2] += 1e-4;
    f.arm.update(f.s.joint_positions, f.s.joint_velocities);  // the controller's model update
    QzvSt r1 = QZV_FAULT, r2 = QZV_FAULT;
    {
      test::AllocCounter c;
      r1 = t.computeTaskDynamics(f.s, f.obv, nullptr);
      r2 = t.computeJointTorque(f.s, f.obv, nullptr);
      allocations += c.count();
    }
    EXPECT_EQ(r1, QZV_OK);
    EXPECT_EQ(r2, QZV_OK);
  }
  EXPECT_EQ(allocations, 0u);
}

namespace {

// A shoulder-elbow-wrist arm: shoulder joints z, y, z meeting in one point,
// elbow joint y, wrist joints z, y, z meeting in one point, with the wrist
// frames of the seven-joint arm (joint 6 measured from the stretched wrist as
// a quarter turn minus the angle about y).
QzvRobotData sphericalWristArm() {
  QzvRobotData d = test::armData("rbdyn");
  const double offsets[] = {0.2, 0.14, 0.2, 0.2, 0.2, 0.2, 0.08};
  const int types[] = {2, 1, 2, 1, 2, 1, 2};
  const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
  const Eigen::Matrix3d rot[] = {
      I, I, I, I, I,
      (Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ()))
          .toRotationMatrix(),
      Eigen::AngleAxisd(-M_PI, Eigen::Vector3d::UnitZ()).toRotationMatrix(),
  };
  d.links[0].poseInParent = QzvFrame(Eigen::Vector3d::Zero(), I);
  for (int i = 0; i < 7; ++i) {
    QzvRobotLinkParams& l = d.links[static_cast<std::size_t>(i) + 1];
    l.poseInParent = QzvFrame(Eigen::Vector3d(0.0, 0.0, offsets[i]), rot[i]);
    l.jointType = types[i];
    l.jointMaxVel = 2.0;
  }
  for (auto& jp : d.system_robot_cfg.m_jointParams) jp.springConstant = 10000.0f;
  return d;
}

}  // namespace

// On a shoulder-elbow-wrist arm the derivative dq/dpsi moves the elbow about
// the shoulder-wrist line with the hand fixed: the last link's twist J dq/dpsi
// vanishes and the swivel angle changes at rate J_psi dq/dpsi = 1.
TEST(SwivelAngle, InverseKinematicsDerivativeKeepsTheHandAndTurnsTheSwivel) {
  const QzvRobotData d = sphericalWristArm();
  Eigen::VectorXd poses[3];
  poses[0] = (Eigen::VectorXd(7) << 0.3, 0.6, -0.4, -1.2, 0.5, 0.9, -0.3).finished();
  poses[1] = (Eigen::VectorXd(7) << -0.8, -0.5, 0.7, 1.4, -0.6, -1.1, 0.4).finished();
  poses[2] = (Eigen::VectorXd(7) << 1.1, 0.9, 0.2, -0.7, 1.2, 0.5, 2.0).finished();
  for (const Eigen::VectorXd& q : poses) {
    auto model = test::makeModel("rbdyn");
    ASSERT_EQ(model->init(d), QZV_OK);
    ASSERT_EQ(model->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(7)), QZV_OK);
    CTaskPostureSwivelAngle task;
    const QzvTaskParams p = st::params(QzvTaskType::TASK_POSTURE_SWIVELANGLE, 1);
    ASSERT_EQ(task.init(&p, model.get()), QZV_OK);
    QzvObvStateData obv;
    ASSERT_EQ(obv.init(0, 7), QZV_OK);
    const QzvSensorData s = st::sensor(q);
    ASSERT_EQ(task.computeTaskDynamics(s, obv, nullptr), QZV_OK);
    ASSERT_EQ(task.swivelAngleIKDeriv(s), QZV_OK);
    const Eigen::VectorXd& dq = task.m_swivelIKDeriv;

    int hand = -1;
    ASSERT_EQ(model->getLinkId("link7", &hand), QZV_OK);
    QzvFrame handFrame;
    ASSERT_EQ(model->getTransformationMatrix(hand, handFrame), QZV_OK);
    Eigen::MatrixXd Jhand;
    ASSERT_EQ(model->getJacobian(hand, handFrame.m_pos, Jhand), QZV_OK);
    EXPECT_LE((Jhand * dq).cwiseAbs().maxCoeff(), 1e-6) << "twist " << (Jhand * dq).transpose()
                                                       << "\ndq/dpsi " << dq.transpose();
    EXPECT_NEAR(task.m_jacobian.row(0).dot(dq), 1.0, 1e-6) << "dq/dpsi " << dq.transpose();
  }
}

TEST(SwivelAngle, SwivelVelocityRangeHelpers) {
  SwivelFixture f;
  CTaskPostureSwivelAngle& t = f.task;
  ASSERT_EQ(f.cycle(), QZV_OK);
  double maxVel = 0.0, minVel = 0.0;
  t.calculateMaxSwivelAngleVel(&maxVel, &minVel);
  EXPECT_NEAR(maxVel, t.m_jacobian.row(0).cwiseAbs().dot(t.m_maxJntVel.cwiseAbs()), 1e-12);
  EXPECT_EQ(minVel, -maxVel);

  struct Case {
    double l, u;
    double expectL, expectU;
  };
  // |dq/dpsi| of 0.5 and 2 with limits 1 rad/s allow 2 and 0.5 rad/s; 1e-12 is ignored.
  const Case cases[] = {{-10.0, 10.0, -0.5, 0.5}, {-0.2, 0.3, -0.2, 0.3}, {0.7, 10.0, 0.5, 0.5}};
  for (const Case& c : cases) {
    t.m_maxJntVel.setConstant(1.0);
    t.m_swivelIKDeriv << 0.5, 0.0, -2.0, 0.0, 1e-12, 0.0, 0.0;
    t.m_qpInstance.lowerBounds[0] = c.l;
    t.m_qpInstance.upperBounds[0] = c.u;
    t.updateMaxSwivelAngleVelBasedOnIK();
    EXPECT_EQ(t.m_qpInstance.lowerBounds[0], c.expectL) << c.l << " " << c.u;
    EXPECT_EQ(t.m_qpInstance.upperBounds[0], c.expectU) << c.l << " " << c.u;
  }
}

// Created by the controller's factory and stacked below a pose task, the swivel
// task's torque acts in the pose task's dynamically consistent null space:
// it accelerates no motion of the hand.
TEST(SwivelAngle, RunsInTheNullSpaceOfAPoseTask) {
  const QzvRobotData data = ctrltest::arm("rbdyn");
  CMultiTaskController ctl;
  ASSERT_EQ(ctl.init(&data), QZV_OK);
  QzvSensorData s = st::sensor(st::pose(), Eigen::VectorXd::Constant(7, 0.05));
  ASSERT_EQ(ctl.getDynamics()->updateJointSpaceDynamics(s.joint_positions, s.joint_velocities), QZV_OK);

  QzvTaskParams pose = st::params(QzvTaskType::TASK_POS_ORI, 6);
  pose.name = "PosOriControl";
  pose.linkName = "link7";
  pose.priority = 1;
  QzvTaskParams swivel = st::params(QzvTaskType::TASK_POSTURE_SWIVELANGLE, 1);
  swivel.name = "SwivelAngle";
  CTaskBase* rawPose = nullptr;
  CTaskBase* rawSwivel = nullptr;
  ASSERT_EQ(ctl.createTask(pose, &rawPose), QZV_OK);
  std::unique_ptr<CTaskBase> poseTask(rawPose);
  ASSERT_EQ(ctl.createTask(swivel, &rawSwivel), QZV_OK);
  std::unique_ptr<CTaskBase> swivelTask(rawSwivel);
  auto* sw = dynamic_cast<CTaskPostureSwivelAngle*>(swivelTask.get());
  ASSERT_NE(sw, nullptr);
  ASSERT_EQ(ctl.addActiveTask(swivelTask.get()), QZV_OK);
  ASSERT_EQ(ctl.addActiveTask(poseTask.get()), QZV_OK);

  QzvObvStateData obv;
  ASSERT_EQ(obv.init(0, 7), QZV_OK);
  ASSERT_EQ(sw->reset(&s), QZV_OK);
  sw->m_ctrlMode = SWIVEL_USER_INPUT_TRAJ;
  sw->m_userSwivelAngle = sw->m_swivelAngleResults.swivelAngle + 0.3;
  QzvActuatorData act;
  ASSERT_EQ(ctl.computeDynamics(s, obv, nullptr), QZV_OK);
  ASSERT_EQ(ctl.computeJointTorque(s, obv, nullptr, &act), QZV_OK);

  const QzvDynamicsBase& m = *ctl.getDynamics();
  Eigen::MatrixXd A = m.m_jntInertia;
  A.diagonal() += m.m_reflectedMotorInertia;
  const Eigen::VectorXd acc = A.ldlt().solve(sw->m_jntTorque);
  ASSERT_GT(sw->m_jntTorque.norm(), 1e-3);
  EXPECT_LE((poseTask->m_jacobian * acc).norm(), 1e-8 * std::max(1.0, acc.norm()));
  // ... while it still drives the swivel angle toward the goal.
  EXPECT_GT(sw->m_jacobian.row(0).dot(acc), 0.0);
}
