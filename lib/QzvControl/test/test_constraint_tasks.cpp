// Joint-limit constraint and Cartesian workspace constraint tasks, alone and
// stacked in the multi-task controller above lower-priority tasks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "CMultiTaskController.h"
#include "CTaskCartConstraint.h"
#include "CTaskJointConstraint.h"
#include "CTaskJointTorque.h"
#include "ControllerTestRig.h"
#include "CtrlTestArm.h"

namespace qzv {
namespace {

constexpr double k_deg = M_PI / 180.0;
// The joint limits in radians that these tests rely on. They must equal the limits of the arm from
// ctrltest::arm(), because the expected log texts hold the same value in degrees: 2.8 * 180 / pi =
// 160.428183.
constexpr double k_upper = 2.8;
constexpr double k_lower = -2.8;

using ctrltest::params;

// Robot data, a dynamics model initialised from it and an observer state, built anew for each
// test. The constructor and at() use EXPECT_EQ since gtest's ASSERT macros contain a plain return,
// which fits neither a constructor nor a function that returns a value.
struct Model {
  QzvRobotData data = ctrltest::arm();
  std::unique_ptr<QzvDynamicsBase> dyn = test::makeModel("rbdl");
  QzvObvStateData obv = ctrltest::obvState();
  Model() { EXPECT_EQ(dyn->init(data), QZV_OK); }
  // Brings the model to the state (q, qd) and returns sensor data for that same state. Tasks hold
  // a pointer to this model through init, so call it before computeTaskDynamics or
  // getTransformationMatrix; otherwise the model and the sensor data describe different postures.
  QzvSensorData at(const Eigen::VectorXd& q, const Eigen::VectorXd& qd = Eigen::VectorXd::Zero(7)) {
    EXPECT_EQ(dyn->updateJointSpaceDynamics(q, qd), QZV_OK);
    return ctrltest::sensorAt(q, qd);
  }
};

TEST(JointConstraint, WeightsGoalsAndMessages) {
  Model m;
  CTaskJointConstraint t;
  const QzvTaskParams p = params("JointConstraint", QzvTaskType::TASK_JOINTCONSTRAINT, 7, 1, 50.0, 10.0);
  ASSERT_EQ(t.init(&p, m.dyn.get()), QZV_OK);
  EXPECT_TRUE(t.m_inertiaWeighted);
  const double b = CTaskJointConstraint::k_bufferJntLimit;
  struct Case {
    const char* what;
    double q;          // joint 4's position
    bool upper, lower;
    double wLo, wHi;   // expected weight range
    double goal;
    const char* message;  // nullptr: none expected
  };
  // With d the distance to the limit and b the 10 degree buffer, the expected weight is 0.5 - 0.5
  // * tanh((d / b - 0.5) / 0.16). At 5 degrees the tanh is 0 and the weight 0.5; at 1 degree it is
  // 0.5 + 0.5 * tanh(2.5) = 0.9933. Just inside the edge it is 0.5 - 0.5 * tanh(3.125) = 0.0019,
  // so the weight makes a small step there instead of starting at 0. The approach messages count
  // axes from 0, so joint 4 appears as axis 3.
  const Case cases[] = {
      {"far from both", 0.3, false, false, 0.0, 0.0, 0.3, nullptr},
      {"exactly at the zone edge", k_upper - b, false, false, 0.0, 0.0, k_upper - b, nullptr},
      {"just inside the zone", k_upper - b + 1e-9, true, false, 0.0019, 0.00195, k_upper - b, nullptr},
      {"middle of the zone", k_upper - 5 * k_deg, true, false, 0.5 - 1e-9, 0.5 + 1e-9, k_upper - b, nullptr},
      {"1 degree below upper", k_upper - 1 * k_deg, true, false, 0.99330714907571 - 1e-9, 0.99330714907571 + 1e-9,
       k_upper - b, "approached axis 3 upper joint limit(deg)= 160.428183, current(deg) = 159.428183"},
      {"1 degree above lower", k_lower + 1 * k_deg, false, true, 0.99330714907571 - 1e-9, 0.99330714907571 + 1e-9,
       k_lower + b, "approached axis 3 lower joint limit(deg)= -160.428183"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same posture and changes joint 4 alone, but the task object is
    // shared. A flag or weight left over from the previous case would therefore fail the next one,
    // as when the last case moves from the upper zone to the lower.
    Eigen::VectorXd q = ctrltest::q0();
    q[3] = c.q;
    const std::size_t mark = ctrltest::logMark();
    ASSERT_EQ(t.updatedJntPosConstraintVar(q), QZV_OK);
    EXPECT_EQ(t.m_upperLimitActive[3], c.upper);
    EXPECT_EQ(t.m_lowerLimitActive[3], c.lower);
    EXPECT_GE(t.m_limitWeights[3], c.wLo);
    EXPECT_LE(t.m_limitWeights[3], c.wHi);
    EXPECT_DOUBLE_EQ(t.m_goalJntPos[3], c.goal);
    // A joint outside its zones gets its own position as goal, which makes its position error
    // exactly zero, hence the exact comparisons. This needs a q0 that keeps these joints clear of
    // their buffers.
    for (int j : {0, 1, 2, 4, 5, 6}) {
      EXPECT_EQ(t.m_limitWeights[j], 0.0);
      EXPECT_EQ(t.m_goalJntPos[j], q[j]);
    }
    if (c.message) {
      EXPECT_TRUE(ctrltest::logHas(c.message, mark));
    }
  }
  // At or beyond a limit: a fault naming the joint from 1.
  Eigen::VectorXd q = ctrltest::q0();
  // The limit itself already counts as exceeded, whereas a joint exactly at the zone edge is still
  // inactive.
  q[3] = k_upper;
  std::size_t mark = ctrltest::logMark();
  EXPECT_EQ(t.updatedJntPosConstraintVar(q), QZV_FAULT);
  EXPECT_TRUE(ctrltest::logHas("A4 exceeded upper limit(deg)= 160.428183, current(deg) = 160.428183", mark));
  q[3] = k_lower - 0.01;
  mark = ctrltest::logMark();
  EXPECT_EQ(t.updatedJntPosConstraintVar(q), QZV_FAULT);
  EXPECT_TRUE(ctrltest::logHas("A4 exceeded lower limit (deg)= -160.428183", mark));
}

TEST(JointConstraint, OverlappingZonesTakeTheLowerLimit) {
  Model m;
  // Joint index 1 is links[2], as the link list has one entry ahead of the first joint. With
  // limits of +-7.5 degrees and 10 degree buffers, the upper zone begins at -2.5 and the lower
  // zone ends at +2.5, so they overlap between those angles.
  m.data.links[2].jointLimitUpper = 7.5 * k_deg;
  m.data.links[2].jointLimitLower = -7.5 * k_deg;
  // The model takes the narrowed limits through a second init, which has to come before the task
  // is initialised from that model.
  ASSERT_EQ(m.dyn->init(m.data), QZV_OK);
  CTaskJointConstraint t;
  const QzvTaskParams p = params("JointConstraint", QzvTaskType::TASK_JOINTCONSTRAINT, 7, 1, 50.0, 10.0);
  ASSERT_EQ(t.init(&p, m.dyn.get()), QZV_OK);
  Eigen::VectorXd q = ctrltest::q0();
  // 2 degrees lies in both zones and nearer to the upper limit (5.5 degrees away) than to the
  // lower (9.5 degrees). The lower limit still decides: the goal is -7.5 + 10 = 2.5 degrees, and
  // the weight is about 0.0036 from the 9.5, not the 0.35 that 5.5 would give.
  q[1] = 2.0 * k_deg;
  ASSERT_EQ(t.updatedJntPosConstraintVar(q), QZV_OK);
  EXPECT_TRUE(t.m_upperLimitActive[1]);
  EXPECT_TRUE(t.m_lowerLimitActive[1]);
  EXPECT_NEAR(t.m_goalJntPos[1], -7.5 * k_deg + CTaskJointConstraint::k_bufferJntLimit, 1e-12);
  const double w = 1.0 - (0.5 * std::tanh(((9.5 * k_deg) / (10 * k_deg) - 0.5) / 0.16) + 0.5);
  EXPECT_NEAR(t.m_limitWeights[1], w, 1e-12);
}

TEST(JointConstraint, TorqueAndProjectorOnItsOwn) {
  Model m;
  CTaskJointConstraint t;
  const QzvTaskParams p = params("JointConstraint", QzvTaskType::TASK_JOINTCONSTRAINT, 7, 1, 50.0, 10.0);
  ASSERT_EQ(t.init(&p, m.dyn.get()), QZV_OK);
  Eigen::VectorXd q = ctrltest::q0();
  // Two joints are active at once, one at each kind of limit, with weights of 0.5 (5 degrees away)
  // and about 0.924 (3 degrees away). The nonzero velocity brings the damping term into play.
  q[3] = k_upper - 5 * k_deg;
  q[5] = k_lower + 3 * k_deg;
  Eigen::VectorXd qd = Eigen::VectorXd::Constant(7, 0.2);
  const QzvSensorData s = m.at(q, qd);
  ASSERT_EQ(t.computeTaskDynamics(s, m.obv, nullptr), QZV_OK);
  // The weights already shape the projector that the lower priorities receive.
  const Eigen::VectorXd w = t.m_limitWeights;
  EXPECT_GT(w[3], 0.4);
  EXPECT_GT(w[5], 0.4);
  Eigen::MatrixXd N = Eigen::MatrixXd::Identity(7, 7);
  // The projector is the identity minus the weights on the diagonal, so joint 4 passes 0.5 of a
  // lower task's torque and joint 6 about 0.076.
  N.diagonal() -= w;
  EXPECT_TRUE(t.m_nullspace.isApprox(N));
  ASSERT_EQ(t.computeJointTorque(s, m.obv, nullptr), QZV_OK);
  // Damping is scaled by the weight, while the position term needs no scaling because inactive
  // joints have zero error. For joint 4: 50 * (-0.0873) - 10 * 0.5 * 0.2 = -5.36.
  Eigen::VectorXd u = 50.0 * (t.m_goalJntPos - q) - 10.0 * w.cwiseProduct(qd);
  // The inertia matrix couples the joints, so its product with u is generally nonzero everywhere.
  // Weighting after that product is what keeps inactive joints at exactly zero torque.
  const Eigen::VectorXd tau = w.asDiagonal() * (m.dyn->m_jntInertia * u);
  EXPECT_TRUE(t.m_jntTorque.isApprox(tau, 1e-12));
  for (int j : {0, 1, 2, 4, 6}) EXPECT_EQ(t.m_jntTorque[j], 0.0);
  // Switched to the plain transposed product.
  t.m_inertiaWeighted = false;
  // Both steps run again at the unchanged state, so w and u from above remain the reference and
  // the inertia matrix is the sole difference.
  ASSERT_EQ(t.computeTaskDynamics(s, m.obv, nullptr), QZV_OK);
  ASSERT_EQ(t.computeJointTorque(s, m.obv, nullptr), QZV_OK);
  EXPECT_TRUE(t.m_jntTorque.isApprox(w.cwiseProduct(u), 1e-12));
}

TEST(JointConstraint, WeightsBlockLowerPriorityTasksInTheController) {
  QzvRobotData data = ctrltest::arm();
  CMultiTaskController ctl;
  ASSERT_EQ(ctl.init(&data), QZV_OK);
  CTaskBase* limit = nullptr;
  CTaskBase* torque = nullptr;
  ASSERT_EQ(ctl.createTask(params("JointConstraint", QzvTaskType::TASK_JOINTCONSTRAINT, 7, 1, 50.0, 10.0), &limit), QZV_OK);
  ASSERT_EQ(ctl.createTask(params("JointTorqueControl", QzvTaskType::TASK_JOINTTORQUE, 7, 2, 0.0, 0.0), &torque), QZV_OK);
  // createTask hands back raw pointers and the test takes ownership of them; the controller's
  // active list does not free them here.
  std::unique_ptr<CTaskBase> own1(limit), own2(torque);
  // The tasks are added in reverse order on purpose: the priority in the parameters (1 for the
  // limit, 2 for the torque), not the order of adding, must decide which one projects the other.
  ASSERT_EQ(ctl.addActiveTask(torque), QZV_OK);
  ASSERT_EQ(ctl.addActiveTask(limit), QZV_OK);
  auto* jt = dynamic_cast<CTaskJointTorque*>(torque);
  auto* jc = dynamic_cast<CTaskJointConstraint*>(limit);
  ASSERT_TRUE(jt && jc);
  const Eigen::VectorXd cmd = Eigen::VectorXd::Constant(7, 5.0);
  // With 0.0 as the second argument the full 5.0 is expected in the very first run.
  ASSERT_EQ(jt->setAllJointsTorqueCmd(cmd, 0.0), QZV_OK);

  Eigen::VectorXd q = ctrltest::q0();
  q[3] = k_upper - 1 * k_deg;  // weight about 0.993
  const QzvSensorData s = ctrltest::sensorAt(q);
  QzvObvStateData obv = ctrltest::obvState();
  QzvActuatorData act;
  ASSERT_EQ(ctl.run(s, obv, nullptr, SystemState::WORKING_AUTO_EXECUTE, &act), QZV_OK);
  const double w = jc->m_limitWeights[3];
  EXPECT_NEAR(w, 0.99330714907571, 1e-9);
  EXPECT_NEAR(jt->m_prevNullspace(3, 3), 1.0 - w, 1e-12);
  // The lower-priority command reaches joint 4 only in proportion 1 - w; the others in full.
  for (int j = 0; j < 7; ++j) {
    // For joint 4 this is 0.0067 * 5 = 0.033.
    EXPECT_NEAR(jt->m_jntTorque[j], j == 3 ? (1.0 - w) * 5.0 : 5.0, 1e-9) << j;
  }
}

TEST(CartConstraint, IdleInsideProjectsOutsideAndRefusesFarGoals) {
  Model m;
  CTaskCartConstraint t;
  const QzvTaskParams p = params("CartConstraint", QzvTaskType::TASK_CARTCONSTRAINT, 6, 1, 100.0, 20.0);
  ASSERT_EQ(t.init(&p, m.dyn.get()), QZV_OK);
  const QzvSensorData s = m.at(ctrltest::q0());
  QzvFrame link7;
  ASSERT_EQ(m.dyn->getTransformationMatrix(t.m_linkId, link7), QZV_OK);
  const Eigen::Vector3d cur = link7.m_pos;

  // Unset workspace: reported, and nothing is inside.
  EXPECT_FALSE(t.withinWorkspace(cur));

  // Box centred on the control point: the goal inside leaves the task idle.
  ASSERT_EQ(t.setWorkspace(QzvFrame(cur, Eigen::Matrix3d::Identity()), Eigen::Vector3d(0.2, 0.2, 0.2)), QZV_OK);
  EXPECT_TRUE(t.withinWorkspace(cur));
  // The sizes are full edge lengths, so the faces lie 0.1 from the centre and a goal 0.05 away is
  // inside.
  t.m_goalPos = cur + Eigen::Vector3d(0.05, 0.0, 0.0);
  // Stale values are planted so that the idle path has to write its results: zero torque and an
  // identity projector. Left as they were, they would drive the arm and block the lower
  // priorities.
  t.m_jntTorque.setConstant(3.0);
  t.m_nullspace.setZero();
  ASSERT_EQ(t.computeTaskDynamics(s, m.obv, nullptr), QZV_OK);
  ASSERT_EQ(t.computeJointTorque(s, m.obv, nullptr), QZV_OK);
  EXPECT_FALSE(t.m_constraintActive);
  EXPECT_TRUE(t.m_jntTorque.isZero());
  EXPECT_TRUE(t.m_nullspace.isIdentity());

  // 10 cm outside with the control point at the centre: too far.
  t.m_goalPos = cur + Eigen::Vector3d(0.2, 0.0, 0.0);
  std::size_t mark = ctrltest::logMark();
  EXPECT_EQ(t.computeTaskDynamics(s, m.obv, nullptr), QZV_FAULT);
  EXPECT_TRUE(ctrltest::logHas("goal position [", mark));
  EXPECT_TRUE(ctrltest::logHas("] exceeded the maximum projected distance", mark));

  // Control point on the +x face, goal 3 cm beyond it: clamped onto the face, the law pulls there.
  ASSERT_EQ(t.setWorkspace(QzvFrame(cur - Eigen::Vector3d(0.1, 0.0, 0.0), Eigen::Matrix3d::Identity()),
                           Eigen::Vector3d(0.2, 0.2, 0.2)),
            QZV_OK);
  // The box centre is 0.1 behind the control point, so the goal sits at x = 0.13 from the centre
  // and is clamped to 0.1, while y = 0.01 is within the box and stays.
  t.m_goalPos = cur + Eigen::Vector3d(0.03, 0.01, 0.0);
  // Using the current orientation as goal leaves no rotational error, so the resulting force comes
  // from the position error.
  t.m_goalQuat = link7.getQuatVec();
  ASSERT_EQ(t.computeTaskDynamics(s, m.obv, nullptr), QZV_OK);
  EXPECT_TRUE(t.m_constraintActive);
  // computeTaskDynamics overwrites m_goalPos with the projected point, so a caller that wants the
  // original goal again must write it anew.
  EXPECT_TRUE(t.m_goalPos.isApprox(cur + Eigen::Vector3d(0.0, 0.01, 0.0), 1e-9));
  ASSERT_EQ(t.computeJointTorque(s, m.obv, nullptr), QZV_OK);
  EXPECT_GT(t.m_jntTorque.norm(), 0.0);
  // The task force pulls along +y only (the goal moved onto the face).
  EXPECT_GT(t.m_taskForce[1], 0.0);
}

TEST(CartConstraint, TorqueModeLaw) {
  Model m;
  CTaskCartConstraintTorqueMode t;
  QzvTaskParams p = params("CartConstraint", QzvTaskType::TASK_CARTCONSTRAINT_TORQUEMODE, 6, 1, 100.0, 20.0, 1e-12, 1.0);
  // The rotational gains differ from the translational 100 and 20 and must be set before init
  // reads the parameters. Here kp turns the angle error into a desired speed and kv turns that
  // speed into a moment.
  p.kp.tail<3>().setConstant(600.0);
  p.kv.tail<3>().setConstant(1.0);
  ASSERT_EQ(t.init(&p, m.dyn.get()), QZV_OK);
  const QzvSensorData s = m.at(ctrltest::q0());
  QzvFrame link7;
  ASSERT_EQ(m.dyn->getTransformationMatrix(t.m_linkId, link7), QZV_OK);
  const Eigen::Vector3d cur = link7.m_pos;
  ASSERT_EQ(t.setWorkspace(QzvFrame(cur - Eigen::Vector3d(0.1, 0.0, 0.0), Eigen::Matrix3d::Identity()),
                           Eigen::Vector3d(0.2, 0.2, 0.2)),
            QZV_OK);
  t.m_goalPos = cur + Eigen::Vector3d(0.03, 0.02, 0.0);
  // Goal orientation 0.01 rad about z from the current one: desired angular speed 600 * 0.01 = 6 rad/s.
  const Eigen::Quaterniond qc = link7.getQuat();
  // Multiplying from the left turns about the base frame's z axis, which is why the moment is
  // later compared with UnitZ; from the right it would turn about the link's own axis.
  const Eigen::Quaterniond qg = Eigen::Quaterniond(Eigen::AngleAxisd(0.01, Eigen::Vector3d::UnitZ())) * qc;
  // The task stores quaternions as w, x, y, z, unlike Eigen's coeffs(), which gives x, y, z, w.
  t.m_goalQuat = Eigen::Vector4d(qg.w(), qg.x(), qg.y(), qg.z());
  // The integral starts beyond the limit of 1.0 given in the parameters, so one cycle is enough to
  // show the clamp: 3 becomes 1 and -3 becomes -1.
  t.m_integralForce << 3.0, -3.0, 0.0, 0.0, 0.0, 0.0;
  ASSERT_EQ(t.computeTaskDynamics(s, m.obv, nullptr), QZV_OK);
  ASSERT_TRUE(t.m_constraintActive);
  ASSERT_EQ(t.computeJointTorque(s, m.obv, nullptr), QZV_OK);
  // Integral clamped to the limit with its sign.
  EXPECT_NEAR(t.m_integralForce[0], 1.0, 1e-9);
  EXPECT_NEAR(t.m_integralForce[1], -1.0, 1e-9);
  // Orientation: at rest the capped angular speed 3 rad/s times kv = 1, about z.
  const Eigen::Vector3d mo = t.m_taskForce.tail<3>() - t.m_integralForce.tail<3>();
  EXPECT_NEAR(mo.norm(), 3.0, 1e-6);
  EXPECT_NEAR(mo.normalized().dot(Eigen::Vector3d::UnitZ()), 1.0, 1e-4);
  // Position: the task inertia times the PD force, translational rows only, no feed-forward.
  Eigen::Matrix<double, 6, 1> f = Eigen::Matrix<double, 6, 1>::Zero();
  // m_goalPos has been projected by now, so the 0.03 along x is gone and the force is 100 * 0.02 =
  // 2 along y. The arm is at rest, so no damping term appears.
  f.head<3>() = 100.0 * (t.m_goalPos - cur);
  const Eigen::Matrix<double, 6, 1> a = t.m_taskInertia * f;
  EXPECT_TRUE((t.m_taskForce.head<3>() - t.m_integralForce.head<3>()).isApprox(a.head<3>(), 1e-9));
  // The joint torque uses the whole task force, integral included, unlike the checks above that
  // subtract it.
  EXPECT_TRUE(t.m_jntTorque.isApprox(t.m_projJacobian.transpose() * t.m_taskForce, 1e-9));
}

TEST(CartConstraint, ControllerHandsOutTheActiveWorkspace) {
  QzvRobotData data = ctrltest::arm();
  CMultiTaskController ctl;
  ASSERT_EQ(ctl.init(&data), QZV_OK);
  EXPECT_EQ(ctl.getWorkspaceInfo(), nullptr);
  CTaskBase* task = nullptr;
  ASSERT_EQ(ctl.createTask(params("CartConstraint", QzvTaskType::TASK_CARTCONSTRAINT, 6, 1, 100.0, 20.0), &task), QZV_OK);
  std::unique_ptr<CTaskBase> own(task);
  ASSERT_EQ(ctl.addActiveTask(task), QZV_OK);
  // The controller returns the address of the task's own workspace, not a copy, so the pointer is
  // valid no longer than the task. Before a constraint task is active it returns null.
  EXPECT_EQ(ctl.getWorkspaceInfo(), &dynamic_cast<CTaskCartConstraint*>(task)->m_workspace);
}

}  // namespace
}  // namespace qzv
