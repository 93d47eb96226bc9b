// Home and Ready on the simulated seven-joint arm, and the library's
// registration list.
#include <gtest/gtest.h>

#include "CPrimitiveHome.h"
#include "CPrimitiveReady.h"
#include "ControlTestArm.h"
#include "PrimitiveFactory.h"
#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "PtRegistrationChecks.h"
#include "PtTestChecks.h"
#include "QzvAllocCounter.h"
#include "QzvPrimitivesRegistrations.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

// Runs the Home and Ready primitives against a simulated arm and controller, after checking which
// names the primitive factory knows. Each motion test writes named inputs, calls enter, which may
// refuse them with QZV_FAULT, and only then runs cycles. Results are read from the primitive's own
// members, the simulated sensors, the controller's desired pose and the log. This global registers
// the shared environment during static initialization, so it is in place before the tests run, and
// GoogleTest owns and deletes the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

TEST(PrimitivesRegistration, EveryNameCreatesItsClassAndTypeName) {
  // Several names may share one type name: "move" and "move_gaincap" both give MOVE, so a type
  // name alone does not tell which registration was used.
  const std::initializer_list<RegisteredPrimitive> cases = {{"Home", "HOME"},
                                                       {"ready", "READY"},
                                                       {"cartHoldStiff", "READY"},
                                                       {"cartHoldSoft", "READY"},
                                                       {"moveCam", "MOVE_CAM"},
                                                       {"move_jntspace", "MOVE_JNTSPACE"},
                                                       {"MoveJntSpacePvat", "MOVEJNTSPACEPVAT"},
                                                       {"move", "MOVE"},
                                                       {"move_gaincap", "MOVE"},
                                                       {"MoveImpedanceOpenLoop", "MOVE"},
                                                       {"MoveImpedanceCloseLoop", "MOVE"},
                                                       {"move_noredundancy", "MOVE_NOREDUNDANCY"},
                                                       {"jointstep", "JOINTSTEP"},
                                                       {"movespline", "MOVESPLINE"},
                                                       {"setcartpath", "SETCARTPATH"},
                                                       {"setconfigs", "SETCONFIGS"},
                                                       {"setpath", "SETPATH"},
                                                       {"detector", "DETECTOR"},
                                                       {"MoveHybrid", "MOVEHYBRID"},
                                                       {"SetHybridPath", "SETHYBRIDPATH"},
                                                       {"MoveStopStart", "MOVESTOPSTART"},
                                                       {"pathdetector", "PATHDETECTOR"},
                                                       {"visualServo", "VISUAL_SERVO"},
                                                       {"MoveOptRed", "MOVE_OPTRED"},
                                                       {"Navigation", "NAVIGATION"}};
  // The macros are looked up by class here and stay out of the list of ordinary primitives. One
  // name has a hyphen after MACRO and the other an underscore, and both spellings must match
  // exactly.
  ASSERT_EQ(PrimitiveFactory::getInstance().getPtClass("MACRO-MoveJointSpaceILC"), QzvPtClass::PT_CLASS_MACRO);
  ASSERT_EQ(PrimitiveFactory::getInstance().getPtClass("MACRO_DetectMove"), QzvPtClass::PT_CLASS_MACRO);
  ASSERT_NO_FATAL_FAILURE(expectOrdinaryPrimitives(cases));
}

// ---- Home -----------------------------------------------------------------------

struct HomeTest : ArmMoveTest<CPrimitiveHome> {
  void SetUp() override { pt = sim.make<CPrimitiveHome>(homeConfig()); }
  // The target is in degrees, so callers holding radians convert first. Call this before enter,
  // which plans with these values.
  void inputs(const ParamVector7d& target) {
    setInput(*pt, "target", target);
    setInput(*pt, "maxJntVel", vec7(60, 60, 60, 60, 60, 60, 60));
    setInput(*pt, "maxJntAcc", vec7(120, 120, 120, 120, 120, 120, 120));
  }
};

TEST_F(HomeTest, EndsItselfOneCycleAfterReachingTheTarget) {
  // Kept in radians for the comparison with the sensors at the end; 0.2 rad is about 11.5 degrees
  // on each joint.
  const Eigen::VectorXd home = ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.2);
  inputs(toDeg(home));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // Neither value is set by inputs(), so both must already hold after entry without the test
  // supplying them.
  EXPECT_EQ(pt->m_maxJ, Eigen::VectorXd::Constant(7, 500.0));
  EXPECT_DOUBLE_EQ(pt->m_tolLevel, 1);
  bool reachedBefore = false;
  ASSERT_TRUE(runUntilJobsEnded(sim, *pt, [&] { return pt->m_terminated; }, 30000, [&] {
    // The guard freezes the flag at its last value before termination. If reachedTarget first rose
    // in the terminating cycle, reachedBefore would stay false.
    if (!pt->m_terminated) reachedBefore = stateFlag(*pt, "reachedTarget");
  }));
  EXPECT_TRUE(reachedBefore);  // reported in the cycle before the end
  EXPECT_GE(pt->m_ptTime, pt->m_traj.totalDuration());
  EXPECT_LE((sim.io.sensor.joint_positions - home).cwiseAbs().maxCoeff(), k_jntTolPerLevel);
  EXPECT_LT(sim.io.sensor.joint_velocities.norm(), k_deg);
}

TEST_F(HomeTest, AHomePostureOutsideTheLimitsIsRefused) {
  // Dividing by k_deg turns the limit into degrees. The target exceeds it by only 1e-9 degree, so
  // a limit check with any real slack would accept it and fail the test.
  inputs(vec7(sim.data.links[1].jointLimitUpper / k_deg + 1e-9));
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Goal joint position is not within safety param"));
}

// ---- Ready ----------------------------------------------------------------------

struct ReadyTest : ::testing::Test {
  PtSim sim;
  QzvUserInputData ui;
  // Declared after sim because its initializer uses sim; members are destroyed in reverse order,
  // so the primitive also goes first.
  std::unique_ptr<CPrimitiveReady> pt = sim.make<CPrimitiveReady>(readyConfig());
  // The states keep a pointer to ui, so a test can change the operator pose after enter and the
  // next execute sees it.
  void SetUp() override { sim.states.m_userInput = &ui; }
  void box(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi, bool enable) {
    // Minimum and maximum alternate, so axis i uses entries 2i and 2i+1; for i = 1 these are minY
    // and maxY.
    const char* names[] = {"minX", "maxX", "minY", "maxY", "minZ", "maxZ"};
    for (int i = 0; i < 3; ++i) {
      setInput(*pt, names[2 * i], lo[i]);
      setInput(*pt, names[2 * i + 1], hi[i]);
    }
    setInput(*pt, "enableWS", enable);
  }
  QzvFrame tcp() const { return sim.ctl.getDynamics()->m_tcpPose; }
};

TEST_F(ReadyTest, BoxInputsGiveSizeAndCentre) {
  // Y has zero width, which entry accepts while the workspace is disabled. For Z, 0.2 to 1.0 gives
  // size 0.8 and centre 0.6.
  box({-0.5, 0.0, 0.2}, {0.5, 0.0, 1.0}, false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_wsSize.isApprox(Eigen::Vector3d(1.0, 0.0, 0.8)));
  EXPECT_TRUE(pt->m_wsFrame.m_pos.isApprox(Eigen::Vector3d(0.0, 0.0, 0.6)));
  EXPECT_EQ(sim.ledStatus(), static_cast<int32_t>(LEDStatus::ExternalTorque));
}

TEST_F(ReadyTest, AnEnabledWorkspaceThatDoesNotHoldTheTcpFailsTheEntry) {
  const Eigen::Vector3d p = tcp().m_pos;
  // The lower corner lies 0.1 beyond the TCP on every axis, so the TCP is just outside.
  box(p + Eigen::Vector3d::Constant(0.1), p + Eigen::Vector3d::Constant(0.3), true);
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("current position is outside workspace"));
  // Only the lower corner moves, which now encloses the TCP. The same instance must enter normally
  // after its earlier fault.
  box(p - Eigen::Vector3d::Constant(0.3), p + Eigen::Vector3d::Constant(0.3), true);
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(ReadyTest, FollowsTheOperatorPoseByBoundedStepsOnASimulatedArm) {
  box(-Eigen::Vector3d::Ones(), Eigen::Vector3d::Ones(), false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame start = pt->m_holdPose;
  struct Case {
    double dx;
    double expected;
  };
  // A request of 1.0 is cut to a step of 0.2 in one cycle, while 0.1 is below that bound and
  // passes whole.
  for (const Case c : {Case{1.0, 0.2}, Case{0.1, 0.1}}) {
    // Entry must also bring the held pose back to start: the first case leaves it 0.2 away, yet
    // the second expects exactly 0.1 from start.
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);  // a fresh filter
    ui.operator_pose = start;
    ui.operator_pose.m_pos.x() += c.dx;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_NEAR(pt->m_holdPose.m_pos.x() - start.m_pos.x(), c.expected, 1e-9) << c.dx;
    EXPECT_TRUE(sim.ctl.m_desiredTcpPose.m_pos.isApprox(pt->m_holdPose.m_pos));
  }
}

TEST_F(ReadyTest, OnTheRealArmTheHeldPoseNeverMoves) {
  sim.data.robot_type = QzvRobotType::Zarnik;
  box(-Eigen::Vector3d::Ones(), Eigen::Vector3d::Ones(), false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame start = pt->m_holdPose;
  ui.operator_pose = start;
  ui.operator_pose.m_pos.x() += 0.5;
  // The same kind of offset moves the held pose on the simulated arm, so ten cycles without change
  // show that the robot type decides. The comparison below is exact, with no tolerance for drift.
  for (int k = 0; k < 10; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_holdPose.m_pos, start.m_pos);
}

TEST_F(ReadyTest, HoldsTheArmAndItsCycleAllocatesNothing) {
  box(-Eigen::Vector3d::Ones(), Eigen::Vector3d::Ones(), false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame start = pt->m_holdPose;
  ui.operator_pose = start;
  // One cycle runs before counting starts, so allocations made only in the first cycle are not
  // counted.
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  std::size_t allocs = 0;
  ASSERT_NO_FATAL_FAILURE(test::countPrimitiveCycles(sim, *pt, 500, &allocs, true));
  EXPECT_EQ(allocs, 0u);
  // Unlike Home, Ready keeps holding and does not end itself during these cycles.
  EXPECT_FALSE(pt->m_terminated);
  EXPECT_LT((tcp().m_pos - start.m_pos).norm(), 2e-3);
}

}  // namespace
}  // namespace qzv::pttest
