// Null-space posture optimisation: the QP's goal motion against its closed-form
// minimiser, the weights, the failure paths and the allocation-free cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "CTaskPostureNullspace.h"
#include "CTaskRegistry.h"
#include "ControlLogCapture.h"
#include "QzvAllocCounter.h"
#include "SwivelTestArm.h"

using namespace qzv;
namespace st = qzv::swiveltest;

namespace {

// The QP's tolerances (absolute and relative 1e-3) bound how close the solver
// comes to the exact minimiser.
constexpr double k_tol = 3e-3;

// Exact minimiser of 1/2|x|^2 + q'x on the box [-vmax, vmax]: -q clipped.
Eigen::VectorXd boxMinimiser(const Eigen::VectorXd& q, const Eigen::VectorXd& vmax) {
  // The quadratic term is the identity, so the joints do not affect each other and each can be
  // clipped on its own. With q = 0.8 and a limit of 0.5 the result is -0.5. The limits must not be
  // negative, or the box is empty.
  return (-q).cwiseMax(-vmax).cwiseMin(vmax);
}

// The arm is declared before the task, so it is built first and destroyed last; the task is given
// the arm's model at init.
struct NullspaceFixture {
  st::Arm arm;
  CTaskPostureNullspace task;
  QzvObvStateData obv;

  explicit NullspaceFixture(double maxVel = 2.0) : arm("rbdyn", maxVel) {
    const QzvTaskParams p = st::params(QzvTaskType::TASK_POSTURE_NULLSPACE, 7);
    // A gtest ASSERT cannot be used in a constructor, because it returns from the function;
    // throwing makes the test fail before it uses a half-built fixture.
    if (task.init(&p, arm.model.get()) != QZV_OK) throw std::runtime_error("init failed");
    if (obv.init(0, 7) != QZV_OK) throw std::runtime_error("observer state set-up failed");
  }
  QzvSt cycle(const QzvSensorData& s) {
    // The model is brought to the sensor's state first, so that the dynamics step and the sensor
    // record describe the same pose.
    arm.update(s.joint_positions, s.joint_velocities);
    const QzvSt st = task.computeTaskDynamics(s, obv, nullptr);
    if (st != QZV_OK) return st;
    return task.computeJointTorque(s, obv, nullptr);
  }
};

}  // namespace

TEST(PostureNullspace, InitStateAndFactoryRegistration) {
  NullspaceFixture f;
  EXPECT_EQ(f.task.m_type, QzvTaskType::TASK_POSTURE_NULLSPACE);
  EXPECT_TRUE(f.task.m_preferredJntPos.isZero());
  EXPECT_EQ(f.task.m_preferredJntPos.size(), 7);
  EXPECT_FALSE(f.task.m_keepGoalJntPos);
  EXPECT_EQ(f.task.m_gradientScaling.m_manipTrans, 0.0);
  EXPECT_EQ(f.task.m_gradientScaling.m_manipOri, 0.0);
  // By default only the preferred pose counts. Together with the zero preferred position checked
  // above, an untouched task therefore pulls every joint towards zero.
  EXPECT_EQ(f.task.m_gradientScaling.m_preferJntPos, 1.0);
  EXPECT_TRUE(f.task.m_qpSolver.isInitialized());
  EXPECT_FALSE(f.task.m_qpSettings.verbose);
  EXPECT_TRUE(f.task.m_qpSettings.warm_start);

  TaskCreatorFn make = CTaskRegistry::creator(static_cast<int>(QzvTaskType::TASK_POSTURE_NULLSPACE));
  ASSERT_NE(make, nullptr);
  // The creator returns a raw owning pointer; the unique_ptr frees it when the test ends.
  std::unique_ptr<CTaskBase> created(make());
  EXPECT_NE(dynamic_cast<CTaskPostureNullspace*>(created.get()), nullptr);
}

TEST(PostureNullspace, InitFailsWhenThePostureTaskCannot) {
  st::Arm arm;
  // The capture must exist before init is called, or the message would be missed.
  test::ControlLogCapture log;
  CTaskPostureNullspace task;
  const QzvTaskParams p = st::params(QzvTaskType::TASK_POSTURE_NULLSPACE, 6);  // dof differs from 7 joints
  EXPECT_EQ(task.init(&p, arm.model.get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("cannot initialize CTaskPosture")) << log.text();
  // The posture part fails before the solver is set up, so no solver is left behind for a robot of
  // the wrong size.
  EXPECT_FALSE(task.m_qpSolver.isInitialized());
}

// Goal velocity from the weights, against the exact minimiser of the QP.
TEST(PostureNullspace, GoalVelocityIsTheBoxClippedMinimiser) {
  Eigen::VectorXd gTrans(7), gRot(7), pref(7);
  gTrans << 0.4, -1.2, 0.3, 0.8, -0.1, 2.5, -0.6;
  gRot << -0.3, 0.5, 1.1, -0.2, 0.7, -0.9, 0.05;
  pref << 0.2, -0.3, 0.1, -1.0, 0.0, 0.5, 0.4;
  struct Case {
    const char* what;
    double wTrans, wOri, wPref;
    bool usePref;
    double qScale;  // scales the measured pose (large values saturate)
    int zeroLimitJoint;  // joint whose speed limit is 0 (-1: none)
  };
  const Case cases[] = {
      {"default weights, preferred zero", 0.0, 0.0, 1.0, false, 1.0, -1},
      {"default weights, saturating", 0.0, 0.0, 1.0, false, 2.4, -1},
      {"zero speed limit on one joint", 0.0, 0.0, 1.0, false, 1.0, 3},
      {"gradients only", 0.5, 0.25, 0.0, true, 1.0, -1},
      {"all weights with preferred pose", 0.3, 1.5, 2.0, true, 1.0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NullspaceFixture f(1.0);
    f.task.m_gradientScaling.m_manipTrans = c.wTrans;
    f.task.m_gradientScaling.m_manipOri = c.wOri;
    f.task.m_gradientScaling.m_preferJntPos = c.wPref;
    if (c.usePref) f.task.m_preferredJntPos = pref;
    f.obv.manipulability.transIndexGradient = gTrans;
    f.obv.manipulability.rotIndexGradient = gRot;
    // A limit of 0 shrinks the box to a single point for that joint. The solver must still accept
    // this, and the joint must stand still whatever its objective asks.
    if (c.zeroLimitJoint >= 0) f.task.m_maxJntVel[c.zeroLimitJoint] = 0.0;
    const Eigen::VectorXd q = st::pose() * c.qScale;
    const QzvSensorData s = st::sensor(q);
    ASSERT_EQ(f.cycle(s), QZV_OK);

    // The gradients enter with a minus sign because the QP minimises, so the motion climbs them.
    // With weights 0.5 and 0.25, joint 1 gets 0.5 * -1.2 + 0.25 * 0.5 = -0.475, and joint 5 gets
    // 1.25 - 0.225 = 1.025, which a limit of 1 cuts to 1.
    const Eigen::VectorXd qObj =
        c.wPref * (q - f.task.m_preferredJntPos) - c.wTrans * gTrans - c.wOri * gRot;
    const Eigen::VectorXd expected = boxMinimiser(qObj, f.task.m_maxJntVel);
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(f.task.m_goalJntVel[i], expected[i], k_tol) << "joint " << i;
    if (c.zeroLimitJoint >= 0) {
      EXPECT_NEAR(f.task.m_goalJntVel[c.zeroLimitJoint], 0.0, 1e-3);
    }
    // The goal position is the measured one and the goal acceleration is zero, so the posture
    // moves by the goal velocity alone.
    EXPECT_TRUE(f.task.m_goalJntPos.isApprox(q));
    EXPECT_TRUE(f.task.m_goalJntAcc.isZero());
  }
}

// The default-weight worked example: the goal velocity is minus the measured
// position, clipped to the speed limit, cycle after cycle (warm-started solves).
TEST(PostureNullspace, DefaultWeightsFollowMinusThePositionOverCycles) {
  NullspaceFixture f(0.5);
  for (int k = 0; k < 20; ++k) {
    // The pose shrinks from its full size to 0.24 of it, so joints can move from the clipped range
    // into the free one. Each solve starts from the previous result, and the tolerance stays the
    // same in each cycle, so errors must not build up.
    const Eigen::VectorXd q = st::pose() * (1.0 - 0.04 * k);
    ASSERT_EQ(f.cycle(st::sensor(q)), QZV_OK) << "cycle " << k;
    const Eigen::VectorXd expected = (-q).cwiseMax(-0.5).cwiseMin(0.5);
    EXPECT_LE((f.task.m_goalJntVel - expected).cwiseAbs().maxCoeff(), k_tol) << "cycle " << k;
  }
}

TEST(PostureNullspace, KeepGoalJntPosHoldsTheLastWrittenPosition) {
  NullspaceFixture f;
  const Eigen::VectorXd q1 = st::pose();
  ASSERT_EQ(f.cycle(st::sensor(q1)), QZV_OK);
  EXPECT_TRUE(f.task.m_goalJntPos.isApprox(q1));
  f.task.m_keepGoalJntPos = true;
  // The shift of 0.05 on each joint is far above the tolerance of isApprox, so a goal that was
  // wrongly rewritten cannot pass as the old one.
  const Eigen::VectorXd q2 = q1 + Eigen::VectorXd::Constant(7, 0.05);
  ASSERT_EQ(f.cycle(st::sensor(q2)), QZV_OK);
  EXPECT_TRUE(f.task.m_goalJntPos.isApprox(q1));
  f.task.m_keepGoalJntPos = false;
  ASSERT_EQ(f.cycle(st::sensor(q2)), QZV_OK);
  EXPECT_TRUE(f.task.m_goalJntPos.isApprox(q2));
}

// Without the manipulability observer the gradients are empty; with their
// weights at zero that must not matter. With a positive weight the cycle fails
// and the goals stay as they were.
TEST(PostureNullspace, EmptyGradientsMatterOnlyWithPositiveWeights) {
  NullspaceFixture f;
  f.obv.manipulability.transIndexGradient.resize(0);
  f.obv.manipulability.rotIndexGradient.resize(0);
  const QzvSensorData s = st::sensor(st::pose());
  // A first good cycle supplies goals to compare with, and shows at the same time that empty
  // gradients do no harm while their weights are zero.
  ASSERT_EQ(f.cycle(s), QZV_OK);
  const Eigen::VectorXd pos = f.task.m_goalJntPos, vel = f.task.m_goalJntVel, acc = f.task.m_goalJntAcc;

  struct Case {
    const char* what;
    double wTrans, wOri;
  };
  const Case cases[] = {{"translational weight", 0.5, 0.0}, {"rotational weight", 0.0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ControlLogCapture log;
    // Both weights are written in each row because the task is reused; the second row has to undo
    // the translational weight of the first.
    f.task.m_gradientScaling.m_manipTrans = c.wTrans;
    f.task.m_gradientScaling.m_manipOri = c.wOri;
    // The pose differs from that of the good cycle, so a goal written before the failure would
    // show up in the exact comparisons.
    const QzvSensorData s2 = st::sensor(st::pose() * 0.5);
    EXPECT_EQ(f.cycle(s2), QZV_FAULT);
    EXPECT_TRUE(log.contains("OSQP gradient update failed.")) << log.text();
    EXPECT_EQ(f.task.m_goalJntPos, pos);
    EXPECT_EQ(f.task.m_goalJntVel, vel);
    EXPECT_EQ(f.task.m_goalJntAcc, acc);
  }
}

TEST(PostureNullspace, FailingCyclesLeaveTheGoalsUnchanged) {
  struct Case {
    const char* what;
    // Each row carries a function that breaks one thing in a working task: the bounds, the length
    // of the limit vector, the gradient or the iteration budget. They cover failures before,
    // during and after the QP update.
    void (*spoil)(CTaskPostureNullspace&);
    const char* message;
  };
  const Case cases[] = {
      {"negative speed limit", [](CTaskPostureNullspace& t) { t.m_maxJntVel[2] = -0.1; }, "OSQP bounds update failed."},
      {"short speed limit vector", [](CTaskPostureNullspace& t) { t.m_maxJntVel.resize(3); },
       "joint speed limits have 3 entries"},
      {"NaN weight",
       [](CTaskPostureNullspace& t) { t.m_gradientScaling.m_preferJntPos = std::numeric_limits<double>::quiet_NaN(); },
       "OSQP gradient update failed."},
      {"too few iterations", [](CTaskPostureNullspace& t) { EXPECT_EQ(t.m_qpSolver.updateMaxIter(1), QZV_OK); },
       "OSQP solve failed with exit code: OsqpExitCode::kMaxIterations."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is rebuilt for each row, because the broken setting stays in the task and would
    // spoil the rows that follow.
    NullspaceFixture f;
    ASSERT_EQ(f.cycle(st::sensor(st::pose())), QZV_OK);
    const Eigen::VectorXd pos = f.task.m_goalJntPos, vel = f.task.m_goalJntVel, torque = f.task.m_jntTorque;
    c.spoil(f.task);
    test::ControlLogCapture log;
    EXPECT_EQ(f.cycle(st::sensor(st::pose() * 0.3)), QZV_FAULT);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_EQ(f.task.m_goalJntPos, pos);
    EXPECT_EQ(f.task.m_goalJntVel, vel);
    // The torque is compared as well: a failed solve must end the cycle before the old goals are
    // turned into a new torque for the new pose.
    EXPECT_EQ(f.task.m_jntTorque, torque);
  }
}

TEST(PostureNullspace, CheckPositivityRefusesNegativeAndNaNWeightsWithoutStopping) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double t, o, p;
    QzvSt expected;
  };
  // Zero is accepted, since it simply switches a term off. There is no tolerance below it, so
  // -1e-9 is refused. NaN needs care because every comparison with it is false, and a plain test
  // for less than zero would let it through.
  const Case cases[] = {
      {0.0, 0.0, 1.0, QZV_OK},   {0.0, 0.0, 0.0, QZV_OK},  {2.0, 3.0, 4.0, QZV_OK}, {-1e-9, 0.0, 1.0, QZV_FAULT},
      {0.0, -1.0, 1.0, QZV_FAULT}, {0.0, 0.0, -1.0, QZV_FAULT}, {nan, 0.0, 1.0, QZV_FAULT}, {0.0, 0.0, nan, QZV_FAULT},
  };
  for (const Case& c : cases) {
    test::ControlLogCapture log;
    NullspaceGradientScaling w;
    w.m_manipTrans = c.t;
    w.m_manipOri = c.o;
    w.m_preferJntPos = c.p;
    EXPECT_EQ(w.checkPositivity(), c.expected) << c.t << " " << c.o << " " << c.p;
    EXPECT_EQ(log.contains("Nullspace gradient scaling aren't positive!"), c.expected != QZV_OK) << log.text();
  }
}

TEST(PostureNullspace, CycleAllocatesNothingInSteadyState) {
  NullspaceFixture f;
  f.task.m_gradientScaling.m_manipTrans = 0.2;
  f.task.m_gradientScaling.m_manipOri = 0.1;
  f.obv.manipulability.transIndexGradient = Eigen::VectorXd::Constant(7, 0.3);
  f.obv.manipulability.rotIndexGradient = Eigen::VectorXd::Constant(7, -0.2);
  QzvSensorData s = st::sensor(st::pose());
  // One cycle runs before counting starts, so buffers that get their size on first use are not
  // counted.
  ASSERT_EQ(f.cycle(s), QZV_OK);
  {
    test::AllocCounter c;
    for (int k = 0; k < 10; ++k) {
      // The pose changes a little each time, so each solve has a new gradient and the count is not
      // taken on a repeated problem.
      s.joint_positions[0] += 1e-3;
      // The two steps are called directly and not through the fixture's cycle, which would also
      // count whatever the arm update allocates.
      const QzvSt r1 = f.task.computeTaskDynamics(s, f.obv, nullptr);
      const QzvSt r2 = f.task.computeJointTorque(s, f.obv, nullptr);
      EXPECT_EQ(r1, QZV_OK);
      EXPECT_EQ(r2, QZV_OK);
    }
    EXPECT_EQ(c.count(), 0u);
  }
}
