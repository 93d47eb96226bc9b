// Multi-task controller: active list, priority projector chain, torque sum,
// task factory and the allocation-free cycle.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CMultiTaskController.h"
#include "CTaskLocalVariStiffImpedance.h"
#include "CTaskOri.h"
#include "CTaskPos.h"
#include "CTaskPosOri.h"
#include "CTaskPosOriForceCap.h"
#include "CTaskPosOriGainCap.h"
#include "CTaskPosOriImpedance.h"
#include "CTaskPosOriImpedanceForceLimited.h"
#include "CTaskPosOriTorqueMode.h"
#include "ControlLogCapture.h"
#include "ControlTestArm.h"
#include "CtrlTestArm.h"
#include "QzvAllocCounter.h"

using namespace qzv;
using qzv::test::ControlLogCapture;

namespace {

// Joint-space task with a fixed Jacobian and fixed torque parts.
class FakeTask : public CTaskBase {
public:
  // The type is set by hand because this class is built directly and does not go through the
  // factory.
  FakeTask() { m_type = QzvTaskType::TASK_POSTURE; }
  // Copies jac into m_jacobian first, since updateTaskDynamics derives the task's projectors from
  // it. The sensor and observer inputs are ignored. With fail set it returns before touching any
  // member, which imitates a task whose dynamics cannot be computed.
  QzvSt computeTaskDynamics(const QzvSensorData&, const QzvObvStateData&, const GridMap*) override {
    if (fail) return QZV_FAULT;
    m_jacobian = jac;
    return updateTaskDynamics();
  }
  // Hands over the three preset vectors without projecting them, so the controller's sum can be
  // predicted exactly from the numbers a test writes, even for a task of lower priority.
  QzvSt computeJointTorque(const QzvSensorData&, const QzvObvStateData&, const GridMap*) override {
    m_jntTorque = tau;
    m_pclJntTorque = pcl;
    m_ffJntTorque = ff;
    return QZV_OK;
  }
  // Has no default: it must hold one row per task dimension and seven columns before the first
  // cycle. fake() fills it.
  Eigen::MatrixXd jac;
  Eigen::VectorXd tau = Eigen::VectorXd::Zero(7), pcl = Eigen::VectorXd::Zero(7), ff = Eigen::VectorXd::Zero(7);
  bool fail = false;
};

// googletest builds a new fixture for each test, so active tasks, modes and scales set in one test
// do not reach the next.
struct ControllerFixture : ::testing::Test {
  void SetUp() override {
    data = ctrltest::arm("rbdl", QzvRobotType::Bullet);
    ASSERT_EQ(ctl.init(&data), QZV_OK);
    obv = ctrltest::obvState();
  }
  // Returns an initialized task that the caller owns; the controller is only ever given the raw
  // pointer. Seeding before Random makes the Jacobian repeatable, and different seeds keep the
  // tasks' directions distinct. The init check is an EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  std::unique_ptr<FakeTask> fake(const char* name, unsigned priority, int rows, int seed) {
    auto t = std::make_unique<FakeTask>();
    const QzvTaskParams p = test::taskParams(name, QzvTaskType::TASK_POSTURE, rows, priority);
    EXPECT_EQ(t->init(&p, ctl.getDynamics()), QZV_OK);
    std::srand(static_cast<unsigned>(seed));
    t->jac = Eigen::MatrixXd::Random(rows, 7);
    return t;
  }
  QzvRobotData data;
  // Declared after data and so destroyed before it: the controller keeps the address passed to
  // init, not a copy.
  CMultiTaskController ctl;
  QzvObvStateData obv;
};

}  // namespace

TEST_F(ControllerFixture, InitSizesTheReferenceRecords) {
  EXPECT_EQ(ctl.getRobotData(), &data);
  EXPECT_EQ(ctl.m_refPostureJntPos, Eigen::VectorXd::Zero(7));
  EXPECT_EQ(ctl.m_refPostureJntVel, Eigen::VectorXd::Zero(7));
  EXPECT_TRUE(ctl.m_refTwist.isZero() && ctl.m_refWrench.isZero());
}

// A smaller number means a higher priority. Adding A(2), B(1), C(2) gives [A], then [B, A], then
// [B, C, A]. The fourth task reuses the name A with priority 0, so it would lead the list if names
// were not checked.
TEST_F(ControllerFixture, ActiveListKeepsPriorityOrderAndUniqueNames) {
  auto a = fake("A", 2, 1, 1), b = fake("B", 1, 1, 2), c = fake("C", 2, 1, 3), d = fake("A", 0, 1, 4);
  EXPECT_EQ(ctl.addActiveTask(a.get()), QZV_OK);
  EXPECT_EQ(ctl.addActiveTask(b.get()), QZV_OK);
  EXPECT_EQ(ctl.addActiveTask(c.get()), QZV_OK);
  // A newly added task goes before the tasks of its own priority.
  const std::vector<CTaskBase*> expected = {b.get(), c.get(), a.get()};
  EXPECT_EQ(ctl.activeTasks(), expected);
  EXPECT_TRUE(a->m_active && b->m_active && c->m_active);
  {
    ControlLogCapture log;
    EXPECT_EQ(ctl.addActiveTask(d.get()), QZV_FAULT);
    EXPECT_TRUE(log.contains("task A is already in the active task container")) << log.text();
  }
  // A refused task must be left untouched: neither flagged active nor present in the list.
  EXPECT_FALSE(d->m_active);
  EXPECT_EQ(ctl.activeTasks().size(), 3u);
  EXPECT_EQ(ctl.addActiveTask(nullptr), QZV_FAULT);
  EXPECT_EQ(ctl.getTask("C"), c.get());
  EXPECT_EQ(ctl.getTask("D"), nullptr);
  // Clearing drops the entries but does not reset the tasks' flags, so m_active alone does not
  // prove that a task is in the list.
  EXPECT_EQ(ctl.clearAllActiveTasks(), QZV_OK);
  EXPECT_TRUE(ctl.activeTasks().empty());
  EXPECT_TRUE(a->m_active);  // left as it was
  EXPECT_EQ(ctl.getTask("C"), nullptr);
}

// The list becomes B, A, C, D with priorities 1, 1, 2, 5. Tasks of one level share the projector
// of the levels above and do not project each other, so A and B both see the identity.
TEST_F(ControllerFixture, ProjectorChainFollowsStrictPriorities) {
  auto a = fake("A", 1, 2, 11), b = fake("B", 1, 1, 12), c = fake("C", 2, 2, 13), d = fake("D", 5, 1, 14);
  // The casts give the braced list a single element type; without them the loop could not deduce
  // one from FakeTask pointers and CTaskBase pointers mixed.
  for (CTaskBase* t : {static_cast<CTaskBase*>(a.get()), static_cast<CTaskBase*>(b.get()),
                       static_cast<CTaskBase*>(c.get()), static_cast<CTaskBase*>(d.get())})
    ASSERT_EQ(ctl.addActiveTask(t), QZV_OK);
  // Insertion puts B before A (same priority).
  const QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
  ASSERT_EQ(ctl.computeDynamics(s, obv, nullptr), QZV_OK);
  const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(7, 7);
  EXPECT_TRUE(a->m_prevNullspace.isApprox(I));
  EXPECT_TRUE(b->m_prevNullspace.isApprox(I));
  // Multiplied in list order, B before A. Matrix products do not commute in general, so the order
  // within a level matters to the tight comparison below.
  const Eigen::MatrixXd level1 = b->m_nullspace * a->m_nullspace;
  EXPECT_TRUE(c->m_prevNullspace.isApprox(level1, 1e-12));
  // The gap between priorities 2 and 5 adds no factor: only levels that hold a task contribute.
  EXPECT_TRUE(d->m_prevNullspace.isApprox(level1 * c->m_nullspace, 1e-12));
  // C's Jacobian is projected by the higher level's projector.
  EXPECT_TRUE(c->m_projJacobian.isApprox(c->jac * level1.transpose(), 1e-12));

  // An inactive task gives neither a projector nor a torque.
  b->m_active = false;
  // A large value makes a leak obvious: if B still counted, each joint would get 101 plus
  // compensation, not 1.
  b->tau.setConstant(100.0);
  a->tau.setConstant(1.0);
  // Projectors are formed in computeDynamics, so the changed flag reaches C's m_prevNullspace only
  // after another pass.
  ASSERT_EQ(ctl.computeDynamics(s, obv, nullptr), QZV_OK);
  EXPECT_TRUE(c->m_prevNullspace.isApprox(a->m_nullspace, 1e-12));
  QzvActuatorData act;
  // One mode per joint. In open-loop torque mode the partial closed-loop part is left out of the
  // command.
  ctl.m_ctrlMode.assign(7, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
  ASSERT_EQ(ctl.computeJointTorque(s, obv, nullptr, &act), QZV_OK);
  const Eigen::VectorXd g = ctl.getDynamics()->m_gravityTorque, cor = ctl.getDynamics()->m_coriolisTorque;
  // No compensation scale was set in this test, so gravity and Coriolis torques enter in full.
  EXPECT_TRUE(act.joint_torque_cmd.isApprox(Eigen::VectorXd::Constant(7, 1.0) + g + cor, 1e-12));
}

// Joint 2 shows the whole sum: 3 from A, 0.5 from B, gravity and Coriolis at scale 1, and 3 + 1 =
// 4 of partial closed-loop torque, so 7.5 plus compensation. Joint 1 gets 2 + 0.5 plus half the
// compensation.
TEST_F(ControllerFixture, TorqueSumScalesCompensationAndGatesPartialClosedLoop) {
  auto a = fake("A", 1, 2, 21), b = fake("B", 2, 2, 22);
  a->tau = Eigen::VectorXd::LinSpaced(7, 1.0, 7.0);
  b->tau = Eigen::VectorXd::Constant(7, 0.5);
  a->pcl = Eigen::VectorXd::Constant(7, 3.0);
  b->pcl = Eigen::VectorXd::Constant(7, 1.0);
  // This part is expected in aux_torques only; the command checked below does not contain it.
  a->ff = Eigen::VectorXd::Constant(7, 0.25);
  ASSERT_EQ(ctl.addActiveTask(a.get()), QZV_OK);
  ASSERT_EQ(ctl.addActiveTask(b.get()), QZV_OK);
  Eigen::VectorXd qd(7);
  qd << 0.3, -0.2, 0.1, 0.4, -0.3, 0.2, 0.1;
  const QzvSensorData s = ctrltest::sensorAt(ctrltest::q0(), qd);
  Eigen::VectorXd scale = Eigen::VectorXd::Ones(7);
  scale[0] = 0.0;
  scale[1] = 0.5;
  // Despite its name the scale applies to the Coriolis torque as well, as the check of
  // torque_part_2 shows.
  ASSERT_EQ(ctl.setGravityCompensationScale(scale), QZV_OK);
  ctl.m_ctrlMode.assign(7, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
  // Only this joint may receive the pcl torque, although both tasks offer it on all seven.
  ctl.m_ctrlMode[2] = QzvCtrlModeCmd::CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE;
  ASSERT_EQ(ctl.computeDynamics(s, obv, nullptr), QZV_OK);
  QzvActuatorData act;
  ASSERT_EQ(ctl.computeJointTorque(s, obv, nullptr, &act), QZV_OK);
  const Eigen::VectorXd g = ctl.getDynamics()->m_gravityTorque, c = ctl.getDynamics()->m_coriolisTorque;
  ASSERT_GT(g.cwiseAbs().minCoeff() + c.cwiseAbs().maxCoeff(), 0.0);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const double pcl = i == 2 ? 4.0 : 0.0;
    EXPECT_DOUBLE_EQ(act.torque_part_1[i], scale[i] * g[i]);
    EXPECT_DOUBLE_EQ(act.torque_part_2[i], scale[i] * c[i]);
    EXPECT_DOUBLE_EQ(act.feedforward_torques[i], pcl);
    EXPECT_DOUBLE_EQ(act.aux_torques[i], 0.25);
    // A tolerance is used here because the order of a floating-point sum changes its last digits;
    // the single parts above are compared as doubles.
    EXPECT_NEAR(act.joint_torque_cmd[i], a->tau[i] + 0.5 + scale[i] * (g[i] + c[i]) + pcl, 1e-12);
  }
  EXPECT_DOUBLE_EQ(act.joint_torque_cmd[0], a->tau[0] + 0.5);  // scale 0: no compensation at all
}

TEST_F(ControllerFixture, CycleFailuresAreReported) {
  const QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
  {
    ControlLogCapture log;
    // An empty active list is a fault, not a cycle that commands zero task torque.
    EXPECT_EQ(ctl.computeDynamics(s, obv, nullptr), QZV_FAULT);
    EXPECT_TRUE(log.contains("did not specify any active task yet")) << log.text();
  }
  auto a = fake("Broken", 1, 1, 31);
  // One failing task fails the whole dynamics pass, and the log must name it so that the cause can
  // be found.
  a->fail = true;
  ASSERT_EQ(ctl.addActiveTask(a.get()), QZV_OK);
  ControlLogCapture log;
  EXPECT_EQ(ctl.computeDynamics(s, obv, nullptr), QZV_FAULT);
  EXPECT_TRUE(log.contains("failed to computeTaskDynamic, task = Broken")) << log.text();
}

TEST_F(ControllerFixture, LowerPriorityPoseTaskCannotDisturbHigherOne) {
  CTaskPosOri high;
  CTaskPos low;
  QzvTaskParams ph = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1);
  QzvTaskParams pl = test::taskParams("ElbowControl", QzvTaskType::TASK_POS, 3, 2, 100, 20, 0, 0, "link4");
  ASSERT_EQ(high.init(&ph, ctl.getDynamics()), QZV_OK);
  ASSERT_EQ(low.init(&pl, ctl.getDynamics()), QZV_OK);
  // Added in the wrong order on purpose: the list sorts by priority, so the pose task still comes
  // first and projects the elbow task.
  ASSERT_EQ(ctl.addActiveTask(&low), QZV_OK);
  ASSERT_EQ(ctl.addActiveTask(&high), QZV_OK);
  const QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
  // Must run before the goals are set, because they are written as offsets from m_curPos.
  ASSERT_EQ(ctl.computeDynamics(s, obv, nullptr), QZV_OK);
  // An error of about 0.062 in length makes the lower task push, while the higher task has no
  // position error.
  low.m_goalPos = low.m_curPos + Eigen::Vector3d(0.05, -0.03, 0.02);
  high.m_goalPos = high.m_curPos;
  QzvActuatorData act;
  ctl.m_ctrlMode.assign(7, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
  ASSERT_EQ(ctl.computeJointTorque(s, obv, nullptr, &act), QZV_OK);
  // The final bound scales with this torque, so the comparison needs a torque clearly above zero
  // to mean anything.
  ASSERT_GT(low.m_jntTorque.norm(), 1e-3);
  // The arm accelerates against link inertia plus reflected motor inertia, and m_jntInertia holds
  // only the first. The projector cancels the acceleration for the sum of both, so dropping the
  // diagonal term would break the check.
  Eigen::MatrixXd A = ctl.getDynamics()->m_jntInertia;
  A.diagonal() += ctl.getDynamics()->m_reflectedMotorInertia;
  // The lower task's torque produces no acceleration of the higher task's control point.
  const Eigen::VectorXd xdd = high.m_jacobian * A.inverse() * low.m_jntTorque;
  // Relative to the torque: a norm of 20 allows 2e-8.
  EXPECT_LT(xdd.norm(), 1e-9 * low.m_jntTorque.norm());
}

TEST_F(ControllerFixture, FactoryCreatesRegisteredClasses) {
  struct Case {
    QzvTaskType type;
    int dof;
    // Where a listed class is also the base of others, the check compares typeid, since
    // dynamic_cast would accept a derived class built by mistake.
    bool (*isClass)(CTaskBase*);
  };
  const Case cases[] = {
      {QzvTaskType::TASK_POS, 3, [](CTaskBase* t) { return dynamic_cast<CTaskPos*>(t) != nullptr; }},
      {QzvTaskType::TASK_POS_ACCELBASED_TORQUEMODE, 3,
       [](CTaskBase* t) { return dynamic_cast<CTaskPosAccelBasedTorqueMode*>(t) != nullptr; }},
      {QzvTaskType::TASK_ORI, 3, [](CTaskBase* t) { return dynamic_cast<CTaskOri*>(t) != nullptr; }},
      {QzvTaskType::TASK_ORI_ACCELBASED_TORQUEMODE, 3,
       [](CTaskBase* t) { return dynamic_cast<CTaskOriAccelBasedTorqueMode*>(t) != nullptr; }},
      {QzvTaskType::TASK_POS_ORI, 6, [](CTaskBase* t) { return typeid(*t) == typeid(CTaskPosOri); }},
      {QzvTaskType::TASK_POS_ORI_IMPEDANCE, 6,
       [](CTaskBase* t) { return typeid(*t) == typeid(CTaskPosOriImpedance); }},
      {QzvTaskType::TASK_POS_ORI_IMPEDANCE_FORCELIMITED, 6,
       [](CTaskBase* t) { return dynamic_cast<CTaskPosOriImpedanceForceLimited*>(t) != nullptr; }},
      {QzvTaskType::TASK_POS_ORI_TORQUEMODE, 6,
       [](CTaskBase* t) { return dynamic_cast<CTaskPosOriTorqueMode*>(t) != nullptr; }},
      {QzvTaskType::TASK_POS_ORI_ACCELBASED_TORQUEMODE, 6,
       [](CTaskBase* t) { return dynamic_cast<CTaskPosOriAccelBasedTorqueMode*>(t) != nullptr; }},
      {QzvTaskType::TASK_POS_ORI_FORCECAP, 6,
       [](CTaskBase* t) { return dynamic_cast<CTaskPosOriForceCap*>(t) != nullptr; }},
      {QzvTaskType::TASK_POS_ORI_GAINCAP, 6,
       [](CTaskBase* t) { return dynamic_cast<CTaskPosOriGainCap*>(t) != nullptr; }},
      {QzvTaskType::TASK_LOCALVARISTIFF_IMPEDANCE, 6,
       [](CTaskBase* t) { return dynamic_cast<CTaskLocalVariStiffImpedance*>(t) != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(_EnumName(QzvTaskTypeName, c.type));
    const QzvTaskParams p = test::taskParams("T", c.type, c.dof, 1);
    CTaskBase* raw = nullptr;
    ASSERT_EQ(ctl.createTask(p, &raw), QZV_OK);
    // Ownership passes to the caller. createTask builds and initializes the task but does not put
    // it in the active list.
    std::unique_ptr<CTaskBase> task(raw);
    EXPECT_TRUE(c.isClass(raw));
    EXPECT_EQ(task->type(), c.type);
    EXPECT_EQ(task->m_dynamics, ctl.getDynamics());
  }
}

TEST_F(ControllerFixture, FactoryRefusesTypesWithoutClass) {
  struct Case {
    // A plain int, so that the table can hold values beyond the named types. Types that have a
    // name but no class are reported by name, values outside the name table by number.
    int type;
    const char* message;
  };
  const Case cases[] = {
      {0, "cannot find the task type TASK_UNKNOWN"},
      {24, "cannot find the task type TASK_CART_FORCE"},
      {43, "cannot find the task type 43"},
      {-1, "cannot find the task type -1"},
  };
  for (const Case& c : cases) {
    ControlLogCapture log;
    QzvTaskParams p = test::taskParams("T", static_cast<QzvTaskType>(c.type), 6, 1);
    CTaskBase* raw = nullptr;
    EXPECT_EQ(ctl.createTask(p, &raw), QZV_FAULT) << c.type;
    EXPECT_EQ(raw, nullptr);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
  // A failing init releases the object: the caller is left nothing to free.
  ControlLogCapture log;
  // The type is valid here but the link does not exist, so the failure comes from init, after the
  // object has been built.
  QzvTaskParams p = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 1, 1, 0, 0, "no_such_link");
  CTaskBase* raw = nullptr;
  EXPECT_EQ(ctl.createTask(p, &raw), QZV_FAULT);
  EXPECT_EQ(raw, nullptr);
  std::unique_ptr<CTaskBase> owned;
  EXPECT_EQ(ctl.createTask(p, &owned), QZV_FAULT);
  EXPECT_EQ(owned, nullptr);
  // Only the link name changes, which shows that it alone caused the two refusals above.
  p.linkName = "link7";
  ASSERT_EQ(ctl.createTask(p, &owned), QZV_OK);
  EXPECT_NE(dynamic_cast<CTaskPosOri*>(owned.get()), nullptr);
  EXPECT_TRUE(log.contains("cannot initialize the task")) << log.text();
  EXPECT_EQ(ctl.getWorkspaceInfo(), nullptr);
}

// The table is reached without an object and is shared by every controller in the process.
// Repeating an identical registration is accepted, while another creator for the same type is
// refused.
TEST_F(ControllerFixture, RegistrationTableRefusesConflicts) {
  EXPECT_EQ(CTaskRegistry::registerTaskType(QzvTaskType::TASK_POS, &makeTask<CTaskPos>), QZV_OK);
  ControlLogCapture log;
  EXPECT_EQ(CTaskRegistry::registerTaskType(QzvTaskType::TASK_POS, &makeTask<CTaskOri>), QZV_FAULT);
  EXPECT_EQ(CTaskRegistry::registerTaskType(QzvTaskType::TASK_CART_FORCE, &makeTask<CTaskPosOri>), QZV_FAULT);
  EXPECT_EQ(CTaskRegistry::registerTaskType(static_cast<QzvTaskType>(50), &makeTask<CTaskPosOri>), QZV_FAULT);
  // The refused calls must not have replaced the first entry.
  EXPECT_EQ(CTaskRegistry::creator(static_cast<int>(QzvTaskType::TASK_POS)), &makeTask<CTaskPos>);
}

TEST_F(ControllerFixture, CycleWithPoseTasksAllocatesNothing) {
  const QzvTaskType types[] = {QzvTaskType::TASK_POS_ORI, QzvTaskType::TASK_POS_ORI_IMPEDANCE,
                               QzvTaskType::TASK_POS_ORI_GAINCAP, QzvTaskType::TASK_POS_ORI_ACCELBASED_TORQUEMODE,
                               QzvTaskType::TASK_POS_ORI_FORCECAP, QzvTaskType::TASK_LOCALVARISTIFF_IMPEDANCE,
                               QzvTaskType::TASK_POS_ORI_IMPEDANCE_FORCELIMITED, QzvTaskType::TASK_POS_ORI_TORQUEMODE};
  Eigen::VectorXd qd(7);
  qd << 0.1, -0.1, 0.05, 0.1, -0.05, 0.1, 0.2;
  QzvSensorData s = ctrltest::sensorAt(ctrltest::q0(), qd);
  int round = 0;
  for (QzvTaskType type : types) {
    SCOPED_TRACE(_EnumName(QzvTaskTypeName, type));
    // Rounds 0, 2, 4 and 6 use the plain elbow and orientation tasks, rounds 1, 3, 5 and 7 the
    // acceleration-based ones.
    const bool accel = (round++ % 2) == 1;  // every other round with the acceleration-based variants
    // Each round reuses the same three names, so without this the second round's tasks would be
    // refused as duplicates.
    EXPECT_EQ(ctl.clearAllActiveTasks(), QZV_OK);
    QzvTaskParams p = test::taskParams("PosOriControl", type, 6, 1, 200, 1, 0.5, 5);
    p.frictionCompensation = true;
    CTaskBase* raw = nullptr;
    ASSERT_EQ(ctl.createTask(p, &raw), QZV_OK);
    // Wrapped before raw is used again, so a failing ASSERT further down returns without leaking
    // the task.
    std::unique_ptr<CTaskBase> pose(raw);
    const QzvTaskParams pe =
        test::taskParams("ElbowControl", accel ? QzvTaskType::TASK_POS_ACCELBASED_TORQUEMODE : QzvTaskType::TASK_POS, 3,
                         2, 50, 10, 0.1, 1, "link4");
    const QzvTaskParams po =
        test::taskParams("OriControl", accel ? QzvTaskType::TASK_ORI_ACCELBASED_TORQUEMODE : QzvTaskType::TASK_ORI, 3,
                         3, 50, 10, 0, 0, "link6");
    ASSERT_EQ(ctl.createTask(pe, &raw), QZV_OK);
    std::unique_ptr<CTaskBase> elbow(raw);
    ASSERT_EQ(ctl.createTask(po, &raw), QZV_OK);
    std::unique_ptr<CTaskBase> ori(raw);
    ASSERT_EQ(ctl.addActiveTask(pose.get()), QZV_OK);
    ASSERT_EQ(ctl.addActiveTask(elbow.get()), QZV_OK);
    ASSERT_EQ(ctl.addActiveTask(ori.get()), QZV_OK);
    QzvActuatorData act;
    // Partial closed-loop mode on every joint brings that branch of the torque sum into the
    // measured cycle.
    ctl.m_ctrlMode.assign(7, QzvCtrlModeCmd::CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE);
    ASSERT_EQ(ctl.computeDynamics(s, obv, nullptr), QZV_OK);
    // The result is used without a null check, so a type added to the list must derive from
    // CTaskPosOri.
    auto* po6 = dynamic_cast<CTaskPosOri*>(pose.get());
    po6->m_goalPos = po6->m_curPos + Eigen::Vector3d(0.01, 0.0, -0.01);
    ASSERT_EQ(ctl.computeJointTorque(s, obv, nullptr, &act), QZV_OK);
    // Starts after one full cycle, because buffers such as those in act may be sized on first use;
    // only the steady state has to be free of allocations.
    qzv::test::AllocCounter counter;
    for (int k = 0; k < 5; ++k) {
      // Moves the first joint a little in each pass, 5e-4 in total, so the cycle works on a new
      // state every time.
      s.joint_positions[0] += 1e-4;
      ASSERT_EQ(ctl.computeDynamics(s, obv, nullptr), QZV_OK);
      ASSERT_EQ(ctl.computeJointTorque(s, obv, nullptr, &act), QZV_OK);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_TRUE(act.joint_torque_cmd.allFinite());
  }
}
