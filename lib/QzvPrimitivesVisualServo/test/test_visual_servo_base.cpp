// Common part of the visual-servo primitives on the simulated arm: input
// reading and its refusals (camera texts, unconfigured cameras, object name),
// the entry set-up of both tasks, the manual speed cap, the refusals of
// configuration mistakes, the reach rule and the final log line.
#include <gtest/gtest.h>

#include "CTaskPosture.h"
#include "VsPrimitiveTestUtil.h"

namespace qzv::vstest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

// The smallest concrete servo: each new detection is judged reached when its
// first record is valid, so a test can script the reach sequence.
class ScriptedServo : public CPrimitiveVisualServoBase {
public:
  QzvSt execute(const QzvStateSet& states, QzvCmdSet*) override {
    bool found = false;
    QzvSt st = copyDetection(states, &found);
    if (st != QZV_OK || !found) return st;
    if (m_objState.m_detectedTime - m_lastDetectStamp > k_newDetection) {
      m_lastDetectStamp = m_objState.m_detectedTime;
      countReach(m_objState.m_objMetaData[0].m_isValid);
    }
    return QZV_OK;
  }
};

struct VisualServoBaseTest : ::testing::Test {
  VsRig rig;
  std::unique_ptr<ScriptedServo> make() { return rig.make<ScriptedServo>(rig.config("SCRIPTED", {})); }
  QzvSt enter(CPrimitiveBase& pt) { return pt.enter(rig.sim.states, &rig.sim.cmds); }
};

TEST_F(VisualServoBaseTest, CameraTextsAreLookedUpExactlyAndOnlyConfiguredCamerasAreAccepted) {
  struct Case {
    const char* text;
    QzvSt st;
    const char* message;
  };
  const Case cases[] = {
      {"CAMID_0", QZV_OK, nullptr},
      {"CAMID_7", QZV_OK, nullptr},
      {"CAMID_8", QZV_FAULT, "Can not get camera id. We only support from CAMID_0 to CAMID_7 for now"},
      {"camid_0", QZV_FAULT, "Can not get camera id. We only support from CAMID_0 to CAMID_7 for now"},
      {"UNKNOWN", QZV_FAULT, "Can not get camera id. We only support from CAMID_0 to CAMID_7 for now"},
      {"CAMID_2", QZV_FAULT, "Can not find camera with ID [2] in config file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto pt = make();
    setInput(*pt, "camId", std::string(c.text));
    test::clearLog();
    EXPECT_EQ(enter(*pt), c.st);
    if (c.message != nullptr) {
      EXPECT_TRUE(test::logContains(c.message));
    }
  }
  // The fixed camera is told apart from the carried one.
  auto hand = make();
  ASSERT_EQ(enter(*hand), QZV_OK);
  EXPECT_FALSE(hand->m_isWorldCam);
  auto fixed = make();
  setInput(*fixed, "camId", std::string("CAMID_1"));
  ASSERT_EQ(enter(*fixed), QZV_OK);
  EXPECT_TRUE(fixed->m_isWorldCam);
  EXPECT_TRUE(fixed->m_camFrame.isEqual(rig.worldCam, 1e-12, 1e-12));
}

TEST_F(VisualServoBaseTest, InputsAreConvertedAndAnEmptyObjectNameIsRefused) {
  auto pt = make();
  setInput(*pt, "maxRotVel", 90.0);
  ASSERT_EQ(enter(*pt), QZV_OK);
  EXPECT_DOUBLE_EQ(pt->m_maxRotVel, 1.5707963267948966);
  auto unnamed = make();
  setInput(*unnamed, "objName", std::string());
  expectEntryRefused(rig.sim, *unnamed, "did not specify object name yet");
}

TEST_F(VisualServoBaseTest, ManualStatesCapTheSpeedsWithTheManualScale) {
  rig.sim.data.manual_speed_scale = 0.5;
  rig.sim.data.manual_tcp_speed_limit = 0.25;
  rig.sim.data.manual_tcp_angular_speed_limit = 1.0;
  struct Case {
    SystemState state;
    double in, out;
  };
  const Case cases[] = {{SystemState::WORKING_MANUAL_EXECUTE, 0.3, 0.125},
                        {SystemState::WORKING_MANUAL_EXECUTE, 0.1, 0.1},
                        {SystemState::RECOVERY, 0.3, 0.125},
                        {SystemState::WORKING_AUTO_EXECUTE, 0.3, 0.3}};
  for (const Case& c : cases) {
    rig.sim.sysState = c.state;
    auto pt = make();
    setInput(*pt, "maxVel", c.in);
    setInput(*pt, "maxRotVel", 90.0);  // 1.57 rad/s against the manual 0.5 rad/s
    ASSERT_EQ(enter(*pt), QZV_OK);
    EXPECT_DOUBLE_EQ(pt->m_maxVel, c.out);
    EXPECT_DOUBLE_EQ(pt->m_maxRotVel, c.state == SystemState::WORKING_AUTO_EXECUTE ? 1.5707963267948966 : 0.5);
  }
}

TEST_F(VisualServoBaseTest, EntryHoldsTheArmAndFixesTheCameraTransforms) {
  auto pt = make();
  auto* task = dynamic_cast<CTaskPosOri*>(pt->getControlTask("PosOriControl"));
  ASSERT_NE(task, nullptr);
  task->m_limitVel = true;
  task->m_posTolerance = 0.1;
  ASSERT_EQ(enter(*pt), QZV_OK);
  const QzvFrame flange = rig.model().m_flangePose, tcp = rig.model().m_tcpPose, cam = rig.model().m_camPose;
  EXPECT_LT((task->m_goalPos - flange.m_pos).norm(), 1e-12);
  EXPECT_LT((task->m_goalQuat - flange.getQuatVec()).norm(), 1e-12);
  EXPECT_FALSE(task->m_limitVel);
  EXPECT_DOUBLE_EQ(task->m_posTolerance, 0.0002);
  EXPECT_DOUBLE_EQ(task->m_oriTolerance, 0.005);
  EXPECT_TRUE((cam * pt->m_camToFlange).isEqual(flange, 1e-12, 1e-12));
  EXPECT_TRUE((cam * pt->m_camToTcp).isEqual(tcp, 1e-12, 1e-12));
  auto* posture = dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"));
  EXPECT_LT((posture->m_goalJntPos - rig.sim.io.sensor.joint_positions).norm(), 1e-15);
  // Held for a while, the flange stays where it was.
  for (int k = 0; k < 300; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_LT((rig.model().m_flangePose.m_pos - flange.m_pos).norm(), 2e-4);
}

TEST_F(VisualServoBaseTest, ConfigurationMistakesAreRefusedWithAReport) {
  // A camera that the observer state has no pose for.
  rig.sim.obv.camera_poses.resize(2);
  auto pt = make();
  setInput(*pt, "camId", std::string("CAMID_7"));
  expectEntryRefused(rig.sim, *pt, "no pose of camera [7] in the observer state");
  rig.sim.obv.camera_poses.resize(3);
  // A joint count other than seven in the measured state.
  const Eigen::VectorXd q = rig.sim.io.sensor.joint_positions;
  rig.sim.io.sensor.joint_positions = q.head(6);
  expectEntryRefused(rig.sim, *make(),
                     "visual servo needs an arm of 7 joints, the configuration has 7 and 6 are measured");
  rig.sim.io.sensor.joint_positions = q;
  // A configuration without the position task.
  PtConfigParams c = rig.config("SCRIPTED", {});
  c.m_taskParams.erase(c.m_taskParams.begin());
  auto noTask = rig.make<ScriptedServo>(c);
  expectEntryRefused(rig.sim, *noTask, "the primitive has no task PosOriControl");
}

TEST_F(VisualServoBaseTest, ReachedFromTheFourthReachedDetectionOnUntilOneIsMissed) {
  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  const test::SimCamera cam = VsRig::camera(rig.model().m_camPose);
  const auto pts = squareAhead(cam.pose, 0.3);
  const auto reached = [&] {
    EXPECT_EQ(rig.cycle(*pt), QZV_OK);
    return pttest::stateFlag(*pt, "reachedTarget");
  };
  for (int i = 0; i < 3; ++i) {
    rig.detect(cam, pts, true);
    EXPECT_FALSE(reached()) << i;
    EXPECT_FALSE(reached()) << i;  // no new detection: no change
  }
  rig.detect(cam, pts, true);
  EXPECT_TRUE(reached());
  rig.detect(cam, pts, true, 0.5e-9);  // not newer by more than 1e-9 s: not a detection
  EXPECT_TRUE(reached());
  rig.detect(cam, pts, false);
  EXPECT_FALSE(reached());
  // A run that never reached its target writes no final pose.
  test::clearLog();
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  EXPECT_FALSE(test::logContains("Final visual servo pose is"));
}

TEST_F(VisualServoBaseTest, ANewRunStartsUnreachedAndAReachedRunLogsItsFinalPose) {
  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  const test::SimCamera cam = VsRig::camera(rig.model().m_camPose);
  const auto pts = squareAhead(cam.pose, 0.3);
  for (int i = 0; i < 4; ++i) {
    rig.detect(cam, pts, true);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  }
  ASSERT_TRUE(pttest::stateFlag(*pt, "reachedTarget"));
  test::clearLog();
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  EXPECT_TRUE(test::logContains("Final visual servo pose is"));
  // A refused entry does not carry the previous run's reach over.
  setInput(*pt, "objName", std::string());
  EXPECT_EQ(enter(*pt), QZV_FAULT);
  EXPECT_FALSE(pt->m_reachedTarget);
  EXPECT_EQ(pt->m_reachCount, 0);
  setInput(*pt, "objName", std::string("tag"));
  ASSERT_EQ(enter(*pt), QZV_OK);
  ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_FALSE(pttest::stateFlag(*pt, "reachedTarget"));
}

}  // namespace
}  // namespace qzv::vstest
