// Impedance, force-limited impedance, locally variable-stiffness impedance and
// force-capped pose tasks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>

#include "CTaskLocalVariStiffImpedance.h"
#include "CTaskPosOriForceCap.h"
#include "CTaskPosOriImpedance.h"
#include "CTaskPosOriImpedanceForceLimited.h"
#include "ControlLogCapture.h"
#include "ControlTestArm.h"

using namespace qzv;
using qzv::test::ArmModel;
using qzv::test::ControlLogCapture;
using Vec6 = Eigen::Matrix<double, 6, 1>;

namespace {

// An empty observer record (built once, on first use).
const QzvObvStateData& noObv() {
  // The reference stays valid until the program ends, and the record can be shared between tests
  // because it is const.
  static const QzvObvStateData obv;
  return obv;
}

Vec6 v6(double a, double b, double c, double d, double e, double f) {
  Vec6 v;
  v << a, b, c, d, e, f;
  return v;
}

// Symmetric square root of a symmetric positive semi-definite matrix.
Eigen::MatrixXd sqrtm(const Eigen::MatrixXd& A) {
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(A);
  // Rounding can turn a zero eigenvalue slightly negative, and its square root would be NaN, hence
  // the clamp at zero. As an example, diag(4, 9) gives diag(2, 3).
  return es.eigenvectors() * es.eigenvalues().cwiseMax(0.0).cwiseSqrt().asDiagonal() * es.eigenvectors().transpose();
}

// The arm at rest (or moving), with a pose task of class T initialised at "flange".
template <class T>
struct PoseRig {
  // The arm model and the sensor record get the same state. The task is initialised next, because
  // reading the pose needs its m_linkId, and the goal is then set to that pose so that a test
  // starts without pose error.
  explicit PoseRig(QzvTaskParams p, Eigen::VectorXd qd = Eigen::VectorXd::Zero(7)) {
    arm.update(test::armPose(), qd);
    s = test::sensorAt(test::armPose(), qd);
    EXPECT_EQ(task.init(&p, arm.model.get()), QZV_OK);
    EXPECT_EQ(task.computeTaskDynamics(s, noObv(), nullptr), QZV_OK);
    EXPECT_EQ(arm.model->getTransformationMatrix(task.m_linkId, here), QZV_OK);
    task.setGoalPose(here);
  }
  // Runs the two stages in their required order: the torque law uses the inertia that the dynamics
  // stage leaves in the task. If the dynamics fail, their status is returned and no torque is
  // computed.
  QzvSt cycle() {
    const QzvSt st = task.computeTaskDynamics(s, noObv(), nullptr);
    return st != QZV_OK ? st : task.computeJointTorque(s, noObv(), nullptr);
  }
  /// Goal pose displaced by dp and rotated about the x axis so that the orientation error is (ex, 0, 0).
  void displaceGoal(const Eigen::Vector3d& dp, double ex = 0.0) {
    // Displacements are measured from the stored start pose, so repeated calls replace one another
    // and do not add up.
    task.m_goalPos = here.m_pos + dp;
    // The orientation error equals 2 sin(angle / 2), so the angle is found by inverting that. An
    // error of 0.5 needs about 0.505 rad, and ex must stay within -2 to 2 for asin.
    task.m_goalQuat = test::rotateQuat(here.getQuatVec(), Eigen::Vector3d::UnitX(), 2.0 * std::asin(ex / 2.0));
  }
  ArmModel arm;
  QzvSensorData s;
  T task;
  QzvFrame here;
};

QzvTaskParams impParams(QzvTaskType type, const Vec6& kp, const Vec6& kv, double ki = 0.0, double maxI = 0.0) {
  // The scalar gains are passed as zero because the vectors for the individual axes replace them
  // below.
  QzvTaskParams p = test::taskParams("PosOriControl", type, 6, 1, 0.0, 0.0, ki, maxI);
  p.kp = kp;
  p.kv = kv;
  return p;
}

}  // namespace

// ---- impedance task ------------------------------------------------------------

TEST(ControlImpedanceTask, DampingGivesEachModeItsDampingRatio) {
  const Vec6 kp = v6(400, 300, 500, 50, 40, 30);
  for (double ratio : {1.0, 0.5, 0.0}) {
    SCOPED_TRACE(ratio);
    // For this task kv holds damping ratios, not damping gains, which is why the loop passes the
    // ratio there.
    PoseRig<CTaskPosOriImpedance> rig(impParams(QzvTaskType::TASK_POS_ORI_IMPEDANCE, kp, Vec6::Constant(ratio)));
    // The arm is at rest on its goal pose, so the velocity error equals this goal velocity and the
    // spring adds nothing.
    const Vec6 edot = v6(0.1, -0.2, 0.05, 0.3, 0.1, -0.2);
    rig.task.m_goalLinVel = edot.head<3>();
    rig.task.m_goalAngVel = edot.tail<3>();
    ASSERT_EQ(rig.cycle(), QZV_OK);
    // D solves D Lambda^-1 D = (2 zeta)^2 K, the critically damped design scaled by the ratio.
    const Eigen::MatrixXd lambda = rig.task.m_taskInertiaInv.inverse();
    const Eigen::MatrixXd ls = sqrtm(lambda), lsInv = ls.inverse();
    const Eigen::MatrixXd K = kp.asDiagonal();
    // Builds the expected damping from symmetric square roots. In one dimension with inertia 4 and
    // stiffness 100 it gives 2 * 2 * 5 * 2 = 40, the critical value 2 * sqrt(4 * 100).
    const Eigen::MatrixXd D = 2.0 * ratio * ls * sqrtm(lsInv * K * lsInv) * ls;
    const Vec6 f = rig.task.m_feedbackAcc;
    // isApprox compares relative to the size of its operands and is of no use against zero, so the
    // undamped case needs an absolute bound.
    EXPECT_TRUE(f.isApprox(D * edot, 1e-6) || (ratio == 0.0 && f.norm() < 1e-12)) << f.transpose();
    // At rest with no goal acceleration the task force is the impedance force alone.
    EXPECT_LT((rig.task.m_taskForce - f).norm(), 1e-9);
  }
}

TEST(ControlImpedanceTask, ContactWrenchLimitScalesTheSpringAndDropsFeedForward) {
  PoseRig<CTaskPosOriImpedance> rig(
      impParams(QzvTaskType::TASK_POS_ORI_IMPEDANCE, Vec6::Constant(100.0), Vec6::Zero()));
  ASSERT_EQ(rig.task.setMaxContactWrench(v6(5, 5, 5, 2, 2, 2)), QZV_OK);
  // With stiffness 100 the spring asks for 10 N along x, -2 N along y and 5 N m about x. Only the
  // first and the last exceed their limits of 5 and 2.
  rig.displaceGoal(Eigen::Vector3d(0.1, -0.02, 0.0), 0.05);
  rig.task.m_goalLinAcc = Eigen::Vector3d(1.0, 2.0, 3.0);
  rig.task.m_goalAngAcc = Eigen::Vector3d(4.0, 5.0, 6.0);
  // Running with the switch off first shows that storing a limit does nothing until
  // m_enableMaxContactWrench is set.
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    rig.task.m_enableMaxContactWrench = on;
    ASSERT_EQ(rig.cycle(), QZV_OK);
    const Vec6 e = rig.task.m_poseError;
    Vec6 spring = 100.0 * e;
    Vec6 ad = v6(1, 2, 3, 4, 5, 6);
    if (on) {
      spring[0] = 5.0;  // 10 N over 5 N
      spring[3] = 2.0;  // 5 N m over 2 N m
      // The goal acceleration is dropped just on the axes whose spring was limited. The other four
      // keep theirs.
      ad[0] = 0.0;
      ad[3] = 0.0;
    }
    EXPECT_TRUE(rig.task.m_feedbackAcc.isApprox(spring, 1e-6)) << rig.task.m_feedbackAcc.transpose();
    EXPECT_TRUE(rig.task.m_desiredAcc.isApprox(ad, 1e-12));
    EXPECT_TRUE(rig.task.m_taskForce.isApprox(rig.task.m_taskInertia * ad + spring, 1e-6));
  }
}

TEST(ControlImpedanceTask, SetMaxContactWrenchIsAllOrNothing) {
  CTaskPosOriImpedance t;
  CTaskPosOriImpedanceForceLimited fl;
  EXPECT_EQ(t.m_maxContactWrench, v6(100, 100, 100, 30, 30, 30));
  EXPECT_EQ(fl.m_maxContactWrench, v6(100, 100, 100, 30, 30, 30));
  EXPECT_EQ(t.setMaxContactWrench(v6(5, 5, 5, 2, 2, 2)), QZV_OK);
  EXPECT_EQ(t.m_maxContactWrench, v6(5, 5, 5, 2, 2, 2));
  // A single bad entry rejects the whole vector. The lower bounds are 5 N and 2 N m and are
  // themselves allowed. NaN has to be refused as well, although an ordinary "less than" comparison
  // would let it through.
  for (const Vec6& bad : {v6(4.9, 5, 5, 2, 2, 2), v6(5, 5, 5, 2, 1.99, 2),
                          v6(5, std::numeric_limits<double>::quiet_NaN(), 5, 2, 2, 2)}) {
    ControlLogCapture log;
    EXPECT_EQ(t.setMaxContactWrench(bad), QZV_FAULT);
    EXPECT_EQ(fl.setMaxContactWrench(bad), QZV_FAULT);
    EXPECT_TRUE(log.contains("[UI]maxContactWrench input contains one or more values below the allowed lower bound"))
        << log.text();
  }
  // The last accepted values survive the three refusals, and the force-limited task still has its
  // defaults.
  EXPECT_EQ(t.m_maxContactWrench, v6(5, 5, 5, 2, 2, 2));
  EXPECT_EQ(fl.m_maxContactWrench, v6(100, 100, 100, 30, 30, 30));
  EXPECT_FALSE(t.m_enableMaxContactWrench);
}

TEST(ControlImpedanceTask, PartialClosedLoopTakesTheSpringDamper) {
  // Moving joints make both the bias term and the damping nonzero, so each shows up in the force
  // where it belongs.
  Eigen::VectorXd qd = Eigen::VectorXd::Constant(7, 0.1);
  PoseRig<CTaskPosOriImpedance> rig(
      impParams(QzvTaskType::TASK_POS_ORI_IMPEDANCE, Vec6::Constant(200.0), Vec6::Constant(0.7)), qd);
  rig.displaceGoal(Eigen::Vector3d(0.01, 0.02, -0.01), 0.02);
  rig.task.m_goalLinAcc = Eigen::Vector3d(0.5, 0, 0);
  EXPECT_EQ(rig.task.enablePartialClosedLoopTrqMode(true), QZV_OK);
  ASSERT_EQ(rig.cycle(), QZV_OK);
  Eigen::VectorXd jdqd = Eigen::VectorXd::Zero(6);
  ASSERT_EQ(rig.arm.model->getJacDotQdot(rig.task.m_linkId, rig.task.m_curPos, jdqd), QZV_OK);
  // What stays in the task force in this mode is the inertia times goal acceleration less the Jdot
  // * qd bias. The spring and damper go to m_pclForce.
  const Vec6 base = rig.task.m_taskInertia * (v6(0.5, 0, 0, 0, 0, 0) - Vec6(jdqd));
  EXPECT_TRUE(rig.task.m_taskForce.isApprox(base, 1e-9));
  EXPECT_TRUE(rig.task.m_pclForce.isApprox(Vec6(rig.task.m_feedbackAcc), 1e-12));
  EXPECT_TRUE(rig.task.m_pclJntTorque.isApprox(rig.task.m_projJacobian.transpose() * rig.task.m_pclForce, 1e-12));
  EXPECT_EQ(rig.task.enablePartialClosedLoopTrqMode(false), QZV_OK);
  // Switching the mode off clears the separate force and torque at once, before another cycle
  // runs, so no stale share can be added to the output.
  EXPECT_TRUE(rig.task.m_pclForce.isZero());
  EXPECT_TRUE(rig.task.m_pclJntTorque.isZero());
  ASSERT_EQ(rig.cycle(), QZV_OK);
  // With the mode off the same spring-damper force is back in the task force, and the total is
  // unchanged.
  EXPECT_TRUE(rig.task.m_taskForce.isApprox(base + Vec6(rig.task.m_feedbackAcc), 1e-9));
}

TEST(ControlImpedanceTask, IntegralStepThatWouldReachTheLimitIsNotTaken) {
  // A step that does not fit is skipped, not cut to size: 0.0 + 1.0 stays under 1.5 and is taken,
  // while 0.6 + 1.0 = 1.6 would pass it, so the value remains 0.6 and does not become 1.5. In the
  // Recovery state the integral is frozen, even though 0.2 + 1.0 would fit.
  struct Case {
    QzvRobotHWStatus hw;
    double start, expected;
  };
  // ki 100, error 0.01 m along x: step 1.0; limit 1.5.
  for (const Case c : {Case{QzvRobotHWStatus::Running, 0.0, 1.0}, Case{QzvRobotHWStatus::Running, 0.6, 0.6},
                       Case{QzvRobotHWStatus::Recovery, 0.2, 0.2}}) {
    PoseRig<CTaskPosOriImpedance> rig(
        impParams(QzvTaskType::TASK_POS_ORI_IMPEDANCE, Vec6::Zero(), Vec6::Zero(), 100.0, 1.5));
    rig.s.hw_status = c.hw;
    rig.displaceGoal(Eigen::Vector3d(0.01, 0, 0));
    rig.task.m_integralForce[0] = c.start;
    ASSERT_EQ(rig.cycle(), QZV_OK);
    EXPECT_NEAR(rig.task.m_integralForce[0], c.expected, 1e-9);
    // Stiffness and damping are zero, so the integral is the entire task force.
    EXPECT_TRUE(rig.task.m_taskForce.isApprox(rig.task.m_integralForce, 1e-9));
  }
}

TEST(ControlImpedanceTask, FailedCholeskyFactorisationIsReported) {
  PoseRig<CTaskPosOriImpedance> rig(
      impParams(QzvTaskType::TASK_POS_ORI_IMPEDANCE, Vec6::Constant(100.0), Vec6::Constant(1.0)));
  rig.displaceGoal(Eigen::Vector3d(0.01, 0, 0));
  ASSERT_EQ(rig.cycle(), QZV_OK);
  // The displaced goal makes this force nonzero, so finding it unchanged after the failure means
  // something.
  const Vec6 before = rig.task.m_taskForce;
  // The torque stage is called directly below because a full cycle would recompute this matrix and
  // undo the change. A positive definite matrix cannot have a negative diagonal entry.
  rig.task.m_taskInertiaInv(2, 2) = -1.0;  // not positive definite
  ControlLogCapture log;
  EXPECT_EQ(rig.task.computeJointTorque(rig.s, noObv(), nullptr), QZV_FAULT);
  EXPECT_TRUE(log.contains("Cholesky factorisation of the inverse task inertia failed")) << log.text();
  // The failure is reported before the task force is overwritten, so the value of the last good
  // cycle remains.
  EXPECT_EQ(rig.task.m_taskForce, before);
}

TEST(ControlImpedanceTask, StiffnessFilterFailureStopsTheLaw) {
  PoseRig<CTaskPosOriImpedance> rig(
      impParams(QzvTaskType::TASK_POS_ORI_IMPEDANCE, Vec6::Constant(100.0), Vec6::Constant(1.0)));
  ControlLogCapture log;
  // An order of 3 is refused, which leaves the filter uninitialised for the calls that follow.
  EXPECT_EQ(rig.task.m_stiffnessFilter.init(CutoffFreqType::FREQ_10, static_cast<FilterOrderType>(3)), QZV_FAULT);
  // A recognisable fill value shows that the output matrix is not touched when the call fails.
  Matrix6d K = Matrix6d::Constant(7.0);
  EXPECT_EQ(rig.task.getStiffnessMatrix(K), QZV_FAULT);
  EXPECT_EQ(K, Matrix6d::Constant(7.0));
  // The filter error must stop the complete cycle, so no torque is computed from an unfiltered
  // stiffness.
  EXPECT_EQ(rig.cycle(), QZV_FAULT);
  EXPECT_TRUE(log.contains("Butterworth low pass filter is not initialized")) << log.text();
}

// ---- force-limited impedance task -------------------------------------------------

TEST(ControlForceLimitedImpedance, TaskForceComponentsAreLimited) {
  // Stiffness 1, no damping, at rest: the task force equals the pose error.
  PoseRig<CTaskPosOriImpedanceForceLimited> rig(
      impParams(QzvTaskType::TASK_POS_ORI_IMPEDANCE_FORCELIMITED, Vec6::Ones(), Vec6::Zero()));
  rig.displaceGoal(Eigen::Vector3d(12.7, -12.7, 9.9), 0.5);
  ASSERT_EQ(rig.cycle(), QZV_OK);  // no limit set yet
  const Vec6 unlimited = rig.task.m_taskForce;
  EXPECT_TRUE(unlimited.isApprox(v6(12.7, -12.7, 9.9, 0.5, 0, 0), 1e-9)) << unlimited.transpose();
  // The limits sit below some components and above others: 12.7 N and 0.5 N m are cut, 9.9 N is
  // not.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.task.setMaxControlWrench(10.0, i), QZV_OK);
  for (int i = 3; i < 6; ++i) ASSERT_EQ(rig.task.setMaxControlWrench(0.2, i), QZV_OK);
  ASSERT_EQ(rig.cycle(), QZV_OK);
  Vec6 expected = unlimited;
  // Limiting is done per axis and symmetrically, so -12.7 becomes -10. The direction of the total
  // force may therefore change.
  expected.head<2>() << 10.0, -10.0;
  expected[3] = 0.2;
  EXPECT_TRUE(rig.task.m_taskForce.isApprox(expected, 1e-12)) << rig.task.m_taskForce.transpose();
  // A limit equal to the component leaves it as it is.
  ASSERT_EQ(rig.task.setMaxControlWrench(unlimited[2], 2), QZV_OK);
  ASSERT_EQ(rig.cycle(), QZV_OK);
  // Exact equality is intended: a component at its limit must pass without any rescaling.
  EXPECT_EQ(rig.task.m_taskForce[2], unlimited[2]);
  // With the partial closed-loop switch on nothing is limited.
  EXPECT_EQ(rig.task.enablePartialClosedLoopTrqMode(true), QZV_OK);
  ASSERT_EQ(rig.cycle(), QZV_OK);
  // The spring force has moved to m_pclForce, where the x component is again the full 12.7 despite
  // the limit of 10.
  EXPECT_TRUE(rig.task.m_pclForce.isApprox(unlimited, 1e-9));
}

TEST(ControlForceLimitedImpedance, SetMaxControlWrenchBounds) {
  CTaskPosOriImpedanceForceLimited t;
  struct Case {
    double value;
    int axis;
    QzvSt expected;
  };
  // The lower bounds, 1 for axes 0 to 2 and 0.2 for axes 3 to 5, are inclusive. Axes 6 and -1 are
  // refused whatever the value.
  const Case cases[] = {{1.0, 0, QZV_OK},    {0.99, 1, QZV_FAULT}, {1.0, 2, QZV_OK},  {0.2, 3, QZV_OK},
                        {0.19, 4, QZV_FAULT}, {0.2, 5, QZV_OK},    {5.0, 6, QZV_FAULT}, {5.0, -1, QZV_FAULT}};
  for (const Case& c : cases) {
    // The old entry is read only for a valid axis, since indexing with 6 or -1 would run outside
    // the vector.
    const double before = (c.axis >= 0 && c.axis < 6) ? t.m_maxControlWrench[c.axis] : 0.0;
    ControlLogCapture log;
    EXPECT_EQ(t.setMaxControlWrench(c.value, c.axis), c.expected) << c.value << " " << c.axis;
    if (c.axis < 0 || c.axis >= 6) continue;
    EXPECT_EQ(t.m_maxControlWrench[c.axis], c.expected == QZV_OK ? c.value : before);
    if (c.expected != QZV_OK) {
      EXPECT_TRUE(log.contains("[UI]maxControlWrench input contains value below the allowed lower bound"));
    }
  }
}

// ---- locally variable-stiffness impedance task ------------------------------------

TEST(ControlLocalStiffness, AddsTheLocalFrameSpring) {
  struct Case {
    const char* what;
    Eigen::Matrix3d R;
    Vec6 stiffness;
    bool limit;
  };
  const Eigen::Matrix3d rz = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Case cases[] = {
      {"identity frame", Eigen::Matrix3d::Identity(), v6(100, 200, 300, 10, 20, 30), false},
      {"90 degrees about z", rz, v6(100, 500, 0, 0, 0, 0), false},
      {"contact limit does not reach the local spring", Eigen::Matrix3d::Identity(), v6(1000, 1000, 1000, 50, 50, 50),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QzvTaskParams p = impParams(QzvTaskType::TASK_LOCALVARISTIFF_IMPEDANCE, c.stiffness, Vec6::Constant(0.8));
    // The reference is the plain impedance task with the same gains, so the shared spring and
    // damper cancel when the two forces are subtracted and the local spring remains.
    QzvTaskParams pr = p;
    pr.type = QzvTaskType::TASK_POS_ORI_IMPEDANCE;
    PoseRig<CTaskLocalVariStiffImpedance> rig(p);
    PoseRig<CTaskPosOriImpedance> ref(pr);
    ASSERT_EQ(rig.task.setLocalStiffness(c.R, Eigen::VectorXd(c.stiffness)), QZV_OK);
    // The cast to the base class lets one loop set the switch in both tasks.
    for (auto* t : {static_cast<CTaskPosOriImpedance*>(&rig.task), &ref.task}) t->m_enableMaxContactWrench = c.limit;
    rig.displaceGoal(Eigen::Vector3d(0.01, -0.02, 0.005), 0.03);
    ref.displaceGoal(Eigen::Vector3d(0.01, -0.02, 0.005), 0.03);
    ASSERT_EQ(rig.cycle(), QZV_OK);
    ASSERT_EQ(ref.cycle(), QZV_OK);
    const Vec6 e = rig.task.m_poseError;
    Vec6 added;
    // The error is turned into the local frame, multiplied by the stiffness there and turned back.
    // Position and orientation are handled as separate blocks with the same rotation.
    added.head<3>() = c.R * c.stiffness.head<3>().asDiagonal() * c.R.transpose() * e.head<3>();
    added.tail<3>() = c.R * c.stiffness.tail<3>().asDiagonal() * c.R.transpose() * e.tail<3>();
    EXPECT_TRUE((rig.task.m_taskForce - ref.task.m_taskForce).isApprox(added, 1e-8));
  }
  // Rotated by 90 degrees about z, the local x stiffness acts along base y.
  const Eigen::Matrix3d Kl = rz * Eigen::Vector3d(100, 500, 0).asDiagonal() * rz.transpose();
  // Local y points along base -x, so its 500 acts there. The sign drops out because the rotation
  // enters twice.
  EXPECT_NEAR(Kl(0, 0), 500.0, 1e-9);
  EXPECT_NEAR(Kl(1, 1), 100.0, 1e-9);
}

TEST(ControlLocalStiffness, RefusesAStiffnessOfAnotherSize) {
  CTaskLocalVariStiffImpedance t;
  t.m_taskParams.kp = Eigen::VectorXd::Constant(6, 3.0);
  // The rotation is deliberately not the identity, so finding an identity afterwards proves that
  // it was not stored.
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()).toRotationMatrix();
  for (int n : {5, 7}) {
    ControlLogCapture log;
    EXPECT_EQ(t.setLocalStiffness(R, Eigen::VectorXd::Ones(n)), QZV_FAULT);
    EXPECT_TRUE(log.contains("[UI]stiffness size is not right.")) << log.text();
    EXPECT_TRUE(t.m_localStiffnessRot.isIdentity());
    // Rotation and stiffness must be left alone together: a refused call may not change one
    // without the other.
    EXPECT_EQ(t.m_taskParams.kp, Eigen::VectorXd::Constant(6, 3.0));
  }
}

// ---- force-capped pose task ----------------------------------------------------

TEST(ControlForceCap, CapAlongTheDirection) {
  CTaskPosOriForceCap t;
  EXPECT_EQ(t.m_forceCap, 10.0);
  t.m_forceCap = 40.0;
  t.m_forceCapDir = Eigen::Vector3d(0, 0, -1);
  Eigen::MatrixXd coupled = Eigen::MatrixXd::Identity(6, 6);
  // Acceleration along x now also produces 0.9 times as much force along z. The matrix stays
  // positive definite, since 1 - 0.81 is above zero.
  coupled(0, 2) = coupled(2, 0) = 0.9;
  struct Case {
    const char* what;
    Eigen::MatrixXd lambda;
    Vec6 a;
    Vec6 expected;
  };
  // The part of the acceleration along the direction is scaled until the force meets the cap. In
  // the last case the x part alone gives 90 along z, and 90 - 10s = 40 needs s = 5, so a_z becomes
  // -50 and F_x = 100 - 45 = 55. With a_z = 50 that would take a negative factor, so the z part is
  // dropped and the remaining 90 is cut to 40.
  const Case cases[] = {
      {"pressing down too hard", Eigen::MatrixXd::Identity(6, 6), v6(0, 0, -60, 0, 0, 0), v6(0, 0, -40, 0, 0, 0)},
      {"exactly at the cap", Eigen::MatrixXd::Identity(6, 6), v6(1, 2, -40, 3, 0, 0), v6(1, 2, -40, 3, 0, 0)},
      {"below the cap", Eigen::MatrixXd::Identity(6, 6), v6(0, 0, 30, 0, 0, 0), v6(0, 0, 30, 0, 0, 0)},
      // Force along the direction from the acceleration across it alone exceeds the cap.
      {"coupled, across part beyond the cap", coupled, v6(100, 0, 50, 0, 0, 0), v6(100, 0, 40, 0, 0, 0)},
      // No acceleration along the direction: nothing to scale, the excess is taken off.
      {"coupled, no acceleration along", coupled, v6(100, 0, 0, 0, 0, 0), v6(100, 0, 40, 0, 0, 0)},
      {"coupled, scaling meets the cap", coupled, v6(100, 0, -10, 0, 0, 0), v6(55, 0, 40, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.m_taskInertia = c.lambda;
    // A fill value that no case expects, so an output left unwritten is noticed.
    Vec6 F = Vec6::Constant(123.0);
    ASSERT_EQ(t.capDesiredLinearForce(c.a, F), QZV_OK);
    // With no acceleration along the direction, a scale factor would be a division by zero, which
    // this check would expose.
    EXPECT_TRUE(F.allFinite());
    EXPECT_TRUE(F.isApprox(c.expected, 1e-12)) << F.transpose();
    // The cap bounds the magnitude along the direction, so it also holds for forces pointing the
    // opposite way, as in the coupled cases.
    EXPECT_LE(std::abs(t.m_forceCapDir.dot(F.head<3>())), 40.0 + 1e-9);
  }
}

TEST(ControlForceCap, ReadyPositionApproach) {
  QzvTaskParams p = test::taskParams("PosOriControlForceCap", QzvTaskType::TASK_POS_ORI_FORCECAP, 6, 1, 200, 20);
  PoseRig<CTaskPosOriForceCap> rig(p);
  rig.task.m_forceCap = 40.0;
  rig.task.m_forceCapDir = Eigen::Vector3d(0, 0, -1);
  rig.task.m_limitVel = true;
  rig.task.m_maxLinVel = 0.2;
  // A far goal that triggers the speed limit, a near one that does not, and the goal already
  // reached.
  const Eigen::Vector3d steps[] = {Eigen::Vector3d(0.0, 0.0, -0.5), Eigen::Vector3d(0.0005, 0.0, 0.0),
                                   Eigen::Vector3d::Zero()};
  for (const Eigen::Vector3d& dp : steps) {
    rig.displaceGoal(dp);
    ASSERT_EQ(rig.cycle(), QZV_OK);
    // The position error acts as a velocity command of kp / kv = 200 / 20 = 10 times the error.
    const Eigen::Vector3d u = 10.0 * dp;
    // The far goal asks for 5 m/s and is scaled by 0.2 / 5 = 0.04, giving an acceleration of 20 *
    // 0.2 = 4 instead of 100. For a zero error the norm is not above the limit, so the division is
    // skipped.
    const double nu = u.norm() > 0.2 ? 0.2 / u.norm() : 1.0;
    EXPECT_TRUE(rig.task.m_desiredAcc.head<3>().isApprox(20.0 * nu * u, 1e-9) || dp.isZero());
    // The cap direction is base -z, so the force along it is the negated z component.
    EXPECT_LE(-rig.task.m_taskForce[2], 40.0 + 1e-9);
    EXPECT_TRUE(rig.task.m_jntTorque.isApprox(rig.task.m_projJacobian.transpose() * rig.task.m_taskForce, 1e-12));
  }
}
