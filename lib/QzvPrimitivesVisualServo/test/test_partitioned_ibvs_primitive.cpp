// ibvsPartitioned on the simulated arm: the camera number checked against the
// camera list, the closed loop that brings the key points to their targets
// and freezes the goal once reached, the reach rule on consecutive cycles and
// an allocation-free cycle.
#include <gtest/gtest.h>

#include "CPrimitivePartitionedIBVS.h"
#include "VsPrimitiveTestUtil.h"

namespace qzv::vstest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

struct PartitionedTest : ::testing::Test {
  VsRig rig;
  QzvFrame goalCam;
  std::vector<Eigen::Vector3d> world;

  void SetUp() override {
    rig.sim.data.manual_joint_speed_limits = Eigen::VectorXd::Constant(7, 1.0);
    const QzvFrame cam0 = rig.model().m_camPose;
    goalCam = cam0;
    goalCam.m_pos += cam0.m_rot * Eigen::Vector3d(0.02, -0.015, 0.0);
    world = squareAhead(goalCam, 0.3);
  }
  std::unique_ptr<CPrimitivePartitionedIBVS> make(int camId = 0, const std::string& withoutTask = "") {
    PtConfigParams c = partitionedConfig();
    std::erase_if(c.m_taskParams, [&](const QzvTaskParams& t) { return t.name == withoutTask; });
    auto pt = rig.sim.make<CPrimitivePartitionedIBVS>(c);
    setInput(*pt, "maxVel", 0.1);
    setInput(*pt, "maxRotVel", 30.0);
    setInput(*pt, "camId", camId);
    setInput(*pt, "objName", std::string("tag"));
    setInput(*pt, "imgConvTol", 1.0);
    setInput(*pt, "initDepth", 0.3);
    setInput(*pt, "targetFeaturePoints", flat(projectAll(VsRig::camera(goalCam), world)));
    return pt;
  }
  QzvSt enter(CPrimitiveBase& pt) { return pt.enter(rig.sim.states, &rig.sim.cmds); }
};

TEST_F(PartitionedTest, CameraNumbersOutsideTheCameraListAreRefused) {
  rig.sim.obv.camera_poses.resize(1);
  for (const int id : {1, -1}) {
    test::clearLog();
    EXPECT_EQ(enter(*make(id)), QZV_FAULT) << id;
    EXPECT_TRUE(test::logContains("cannot find camera " + std::to_string(id))) << id;
  }
  EXPECT_EQ(enter(*make(0)), QZV_OK);
  auto unnamed = make();
  setInput(*unnamed, "objName", std::string());
  expectEntryRefused(rig.sim, *unnamed, "did not specify object name yet");
}

TEST_F(PartitionedTest, GoalsAndConfigurationsThatCannotBeServoedAreRefusedAtEntry) {
  expectGoalsRefused(rig.sim, [&] { return make(); },
                     {
                         {{}, 0.3, "the target feature points are empty"},
                         {{300.0, 200.0, 310.0}, 0.3,
                          "the target feature points are not a goal the partitioned law accepts"},
                         {std::vector<double>(18, 300.0), 0.3,
                          "the target feature points are not a goal the partitioned law accepts: 18 values, at most 16"},
                         {{300.0, 200.0, 340.0, 200.0}, 0.0,
                          "the target feature points are not a goal the partitioned law accepts"},
                     });
  // A configuration of six joints is refused by the primitive base; six measured joints by this primitive.
  rig.sim.data.dof = 6;
  EXPECT_EQ(enter(*make()), QZV_FAULT);
  rig.sim.data.dof = 7;
  const Eigen::VectorXd q = rig.sim.io.sensor.joint_positions;
  rig.sim.io.sensor.joint_positions = q.head(6);
  expectEntryRefused(rig.sim, *make(),
                     "visual servo needs an arm of 7 joints, the configuration has 7 and 6 are measured");
  rig.sim.io.sensor.joint_positions = q;
  // Without either task.
  for (const std::string task : {"PosOriControl", "PostureControl"}) {
    test::clearLog();
    EXPECT_EQ(enter(*make(0, task)), QZV_FAULT) << task;
    EXPECT_TRUE(test::logContains("the primitive has no task " + task));
  }
}

TEST_F(PartitionedTest, BringsTheKeyPointsToTheirTargetsAndFreezesTheGoalOnceReached) {
  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  bool reached = false;
  for (int k = 0; k < 8000 && !reached; ++k) {
    if (k % 20 == 0) rig.detect(VsRig::camera(rig.model().m_camPose), world);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    reached = pttest::stateFlag(*pt, "reachedTarget");
  }
  ASSERT_TRUE(reached);
  EXPECT_LT(pt->m_law.m_featErrRms, 1.0);
  const Eigen::Vector3d goal = pt->m_posOriTask->m_goalPos;
  for (int k = 0; k < 50; ++k) {
    if (k % 20 == 0) rig.detect(VsRig::camera(rig.model().m_camPose), world);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  }
  EXPECT_EQ(pt->m_posOriTask->m_goalPos, goal);
  EXPECT_TRUE(pttest::stateFlag(*pt, "reachedTarget"));
  EXPECT_LT((rig.model().m_camPose.m_pos - goalCam.m_pos).norm(), 3e-3);
}

TEST_F(PartitionedTest, ReachedOnTheSixthConsecutiveCycleBelowTheTolerance) {
  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  const auto check = [&](double err) {
    pt->m_law.m_featErrRms = err;
    EXPECT_EQ(pt->checkTermination(rig.sim.states, &rig.sim.cmds), QZV_OK);
    return pttest::stateFlag(*pt, "reachedTarget");
  };
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(check(0.5)) << i;
  EXPECT_FALSE(check(1.0));  // not strictly below
  EXPECT_EQ(pt->m_convCount, 0u);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(check(0.5)) << i;
  EXPECT_TRUE(check(0.5));
}

// A second entry on the detection the first run last saw reports the object lost after a second, as a fresh
// primitive does: the first run's detection times do not carry over.
TEST_F(PartitionedTest, AnEntryOnAnOldDetectionReportsTheObjectLostAfterASecond) {
  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  rig.sim.io.sensor.servo_cycle = 1;
  for (int k = 0; k <= 1500; ++k) {
    if (k == 0 || k == 1500) rig.detect(VsRig::camera(rig.model().m_camPose), world);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  }
  ASSERT_FALSE(pttest::stateFlag(*pt, "reachedTarget"));
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_EQ(enter(*pt), QZV_OK);
  test::clearLog();
  for (int k = 0; k < 2100; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_TRUE(test::logContains("object lost track"));
}

// A run on an object that is in the pool but was never detected (detection time 0) reports it lost
// after a second of its own, whenever the run before last saw the object.
TEST_F(PartitionedTest, ARunOnAnObjectNeverDetectedReportsItLostAfterItsOwnSecond) {
  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  for (int k = 0; k <= 1500; ++k) {
    if (k == 0 || k == 1500) rig.detect(VsRig::camera(rig.model().m_camPose), world);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  }
  ASSERT_FALSE(pttest::stateFlag(*pt, "reachedTarget"));
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_EQ(rig.objects.clear(), QZV_OK);
  QzvObjState never = VsRig::camera(rig.model().m_camPose).detect(world, 0.0);
  never.m_objName = "tag";
  ASSERT_EQ(rig.objects.updateObjInfo(never), QZV_OK);
  ASSERT_EQ(enter(*pt), QZV_OK);
  rig.sim.io.sensor.servo_cycle = 1;  // the reports' pacing: cycle 1000 is before its second, 2000 after it
  test::clearLog();
  for (int k = 0; k < 2100; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_TRUE(test::logContains("object lost track"));
}

// A run after one that saw later stamps (the vision side's clock started again): the detections of
// the later run are new to it, and it servoes on them without reporting the object lost. Slow enough
// not to reach its goal within the two seconds.
TEST_F(PartitionedTest, ALaterRunOnOlderStampsServoesWithoutReportingTheObjectLost) {
  auto pt = make();
  setInput(*pt, "maxVel", 0.004);
  ASSERT_EQ(enter(*pt), QZV_OK);
  rig.stamp = 100.0;
  for (int k = 0; k < 100; ++k) {
    if (k % 20 == 0) rig.detect(VsRig::camera(rig.model().m_camPose), world);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  }
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  rig.stamp = 0.0;
  ASSERT_EQ(enter(*pt), QZV_OK);
  rig.sim.io.sensor.servo_cycle = 1;
  const double before = (rig.model().m_camPose.m_pos - goalCam.m_pos).norm();
  test::clearLog();
  for (int k = 0; k < 2100; ++k) {
    if (k % 20 == 0) rig.detect(VsRig::camera(rig.model().m_camPose), world);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  }
  EXPECT_FALSE(pttest::stateFlag(*pt, "reachedTarget"));
  EXPECT_LT((rig.model().m_camPose.m_pos - goalCam.m_pos).norm(), before - 2e-3);  // it servoes
  EXPECT_FALSE(test::logContains("object lost track"));
}

TEST_F(PartitionedTest, ACycleAllocatesNothing) {
  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  for (int k = 0; k < 100; ++k) {
    if (k % 20 == 0) rig.detect(VsRig::camera(rig.model().m_camPose), world);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  }
  std::size_t allocs = 0;
  for (int k = 0; k < 200; ++k) {
    if (k % 20 == 0) rig.detect(VsRig::camera(rig.model().m_camPose), world);
    ASSERT_NO_FATAL_FAILURE(countedCycle(rig, *pt, &allocs));
  }
  EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace qzv::vstest
