// VisualServo on the simulated arm: the image-based step (pseudo-inverse
// threshold, area term, unchanged goal on target), the pose-based step that
// brings the camera to its pose relative to the object, new detections by
// time stamp, the input, entry and run-time refusals and the
// allocation-free cycle.
#include <gtest/gtest.h>

#include "CPrimitiveVisualServo.h"
#include "CTaskPosOri.h"
#include "ControlTestArm.h"
#include "PtMotionTestUtil.h"
#include "QzvAllocCounter.h"
#include "QzvObjPool.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

struct FakeIntrinsics : QzvCameraIntrinsicsSource {
  CameraIntrParams p{600.0f, 600.0f, 320.0f, 240.0f, 640, 480, 0.001f};
  QzvSt copyIntrinsics(CameraIntrParams* out) const override {
    *out = p;
    return QZV_OK;
  }
};

// A square of keypoints centred on the principal point, half side h pixels, at depth z.
std::vector<double> square(double h, double du = 0.0) {
  return {320 - h + du, 240 - h, 320 + h + du, 240 - h, 320 + h + du, 240 + h, 320 - h + du, 240 + h};
}

struct VisualServoTest : ::testing::Test {
  PtSim sim;
  QzvObjPool objects;
  FakeIntrinsics intrinsics;
  double stamp = 0.0;
  void SetUp() override {
    sim.states.m_objPool = &objects;
    CPrimitiveVisualServo::setIntrinsicsSource(&intrinsics);
  }
  void TearDown() override { CPrimitiveVisualServo::setIntrinsicsSource(nullptr); }
  std::unique_ptr<CPrimitiveVisualServo> make(const std::string& type, const std::vector<double>& target,
                                              const std::string& obj = "tag", const QzvFrame& camObj = QzvFrame()) {
    PtConfigParams c = ptConfig("visualServo", "VISUAL_SERVO");
    for (const auto& [n, t] : std::vector<std::pair<std::string, ParamType>>{
             {"maxVel", ParamType::DOUBLE},          {"maxRotVel", ParamType::DOUBLE},
             {"targetFeaturePoints", ParamType::ARRAY_DOUBLE}, {"KpIBVS_pos", ParamType::VEC_3d},
             {"KpIBVS_rot", ParamType::VEC_3d},      {"KpPBVS_pos", ParamType::VEC_3d},
             {"KpPBVS_rot", ParamType::VEC_3d},      {"Threshold_stop", ParamType::DOUBLE},
             {"posErrorPBVS", ParamType::DOUBLE},    {"oriErrorPBVS", ParamType::DOUBLE},
             {"camId", ParamType::INT},              {"vsType", ParamType::STRING},
             {"objName", ParamType::STRING},         {"camObjPose", ParamType::COORD}})
      c.m_inputParamConfigs.push_back(inputCfg(n, t));
    c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
    c.m_stateParamConfigs.push_back(paramCfg("zeroImgError", ParamType::BOOL, ParamCategory::PT_STATE));
    c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200.0, 30.0));
    c.m_taskParams.push_back(postureTask(50.0, 10.0, 2));
    auto pt = sim.make<CPrimitiveVisualServo>(c);
    setInput(*pt, "maxVel", 0.2);
    setInput(*pt, "maxRotVel", 0.5);
    setInput(*pt, "targetFeaturePoints", target);
    setInput(*pt, "KpIBVS_pos", ParamVector3d(1.0, 1.0, 1.0));
    setInput(*pt, "KpIBVS_rot", ParamVector3d(1.0, 1.0, 1.0));
    setInput(*pt, "KpPBVS_pos", ParamVector3d(1.0, 1.0, 1.0));
    setInput(*pt, "KpPBVS_rot", ParamVector3d(1.0, 1.0, 1.0));
    setInput(*pt, "Threshold_stop", 0.0);
    setInput(*pt, "posErrorPBVS", 0.001);
    setInput(*pt, "oriErrorPBVS", 0.001);
    setInput(*pt, "camId", 0);
    setInput(*pt, "vsType", type);
    setInput(*pt, "objName", obj);
    QzvCoordinate coord;
    coord.frame = camObj;
    setInput(*pt, "camObjPose", coord);
    return pt;
  }
  // A new detection of "tag": keypoints (u, v pairs) at the given depth, or a pose.
  void detect(const std::vector<double>& uv, double depth = 0.4, double advance = 0.01) {
    QzvObjState s;
    s.m_objName = "tag";
    s.m_detectedTime = (stamp += advance);
    s.m_objMetaData.resize(1);
    for (std::size_t i = 0; i + 1 < uv.size(); i += 2) {
      s.m_objMetaData[0].m_kpts.emplace_back(uv[i], uv[i + 1]);
      s.m_objMetaData[0].m_kptsPos.emplace_back(0.0, 0.0, depth);
    }
    ASSERT_EQ(objects.updateObjInfo(s), QZV_OK);
  }
  void detectPose(const QzvFrame& objInWorld, double advance = 0.01) {
    QzvObjState s;
    s.m_objName = "tag";
    s.m_detectedTime = (stamp += advance);
    s.m_objMetaData.resize(1);
    s.m_objMetaData[0].m_objPose = objInWorld;
    ASSERT_EQ(objects.updateObjInfo(s), QZV_OK);
  }
  bool same(const QzvFrame& a, const QzvFrame& b, double tol = 1e-12) const {
    return (a.m_pos - b.m_pos).norm() < tol && (a.m_rot - b.m_rot).norm() < tol;
  }
};

TEST_F(VisualServoTest, KeypointsOnTheirTargetsLeaveTheGoalAndASmallerImageMovesTheCameraForward) {
  auto pt = make("IMG", square(50));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame entry = pt->m_goal;
  EXPECT_TRUE(same(entry, sim.ctl.getDynamics()->m_camPose));
  detect(square(50));
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(same(pt->m_goal, entry));
  // The same detection again is no new one; neither is a stamp larger by 1e-9 or less.
  detect(square(30), 0.4, 0.0);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  detect(square(30), 0.4, 0.5e-9);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(same(pt->m_goal, entry));
  // Now a new one: the smaller polygon gives a positive z step in the camera frame, nothing else.
  detect(square(30));
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame step = entry.inverse() * pt->m_goal;
  const double area = 100.0 * 100.0, smaller = 60.0 * 60.0;
  EXPECT_NEAR(step.m_pos.z(), 0.001 * (area - smaller) * 1e-5, 1e-12);
  EXPECT_NEAR(step.m_pos.head<2>().norm(), 0.0, 1e-12);
  EXPECT_NEAR((step.m_rot - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-12);
  // The goal went to the task (as its control point) and to the controller's reference.
  auto* task = dynamic_cast<CTaskPosOri*>(pt->getControlTask("PosOriControl"));
  const QzvFrame taskGoal = pt->m_goal * pt->m_camInControlled.inverse();
  EXPECT_LT((task->m_goalPos - taskGoal.m_pos).norm(), 1e-12);
  EXPECT_TRUE(same(sim.ctl.m_desiredTcpPose, pt->m_goal));
  EXPECT_DOUBLE_EQ(task->m_maxLinVel, 0.2);
  EXPECT_DOUBLE_EQ(task->m_maxAngVel, 0.5);
  EXPECT_TRUE(task->m_limitVel);
}

TEST_F(VisualServoTest, ASidewaysOffsetMovesTheCameraTowardsItAndSmallSingularValuesAreDropped) {
  auto pt = make("IMG", square(50));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame entry = pt->m_goal;
  detect(square(50, 60.0));  // the tag appears to the right (+u): the camera steps along its +x
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame step = entry.inverse() * pt->m_goal;
  EXPECT_GT(step.m_pos.x(), 0.0);
  EXPECT_NEAR(step.m_pos.y(), 0.0, 1e-12);
  // Pseudo-inverse: singular values 2 and 0.1 (the second is not above the threshold).
  pt->m_interaction = Eigen::MatrixXd::Zero(2, 6);
  pt->m_interaction(0, 0) = 2.0;
  pt->m_interaction(1, 1) = 0.1;
  ASSERT_EQ(pt->computeInverseInteractionMatrix(), QZV_OK);
  Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(6, 2);
  expected(0, 0) = 0.5;
  EXPECT_LT((pt->m_interactionInv - expected).norm(), 1e-12);
  pt->m_interaction(1, 1) = 0.2;
  ASSERT_EQ(pt->computeInverseInteractionMatrix(), QZV_OK);
  expected(1, 1) = 5.0;
  EXPECT_LT((pt->m_interactionInv - expected).norm(), 1e-12);
}

TEST_F(VisualServoTest, PoseServoBringsTheCameraToItsPoseRelativeToTheObjectOnTheArm) {
  QzvFrame camObj;  // the camera 0.3 m in front of the object's z axis, looking at it
  camObj.m_pos = Eigen::Vector3d(0.0, 0.0, -0.3);
  const QzvFrame cam0 = sim.ctl.getDynamics()->m_camPose;
  QzvFrame objInCam;  // where the object is seen now: 0.33 m ahead, 2 cm aside, turned by 0.1 rad
  objInCam.m_pos = Eigen::Vector3d(0.02, -0.01, 0.33);
  objInCam.setAxisAngleRotation(Eigen::Vector3d(0.0, 0.0, 0.1));
  const QzvFrame obj = cam0 * objInCam;
  auto pt = make("POSE", {}, "tag", camObj);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  detectPose(obj);
  for (int k = 0; k < 2500; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  const QzvFrame want = obj * camObj;
  EXPECT_TRUE(pt->m_goal.isEqual(want, 1e-9, 1e-9));
  const QzvFrame cam = sim.ctl.getDynamics()->m_camPose;
  EXPECT_LT((cam.m_pos - want.m_pos).norm(), 1e-3);
  EXPECT_TRUE(cam.isEqual(want, 1e-3, 1e-2));
  EXPECT_FALSE(stateFlag(*pt, "zeroImgError"));
  // The camera left its entry pose: not "reachedTarget".
  ASSERT_EQ(pt->updateStateParams(sim.states, &sim.cmds), QZV_OK);
  EXPECT_FALSE(stateFlag(*pt, "reachedTarget"));
  // A new detection at the desired relative pose sets "zeroImgError" and keeps the goal.
  detectPose(obj);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  ASSERT_EQ(pt->updateStateParams(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(stateFlag(*pt, "zeroImgError"));
  EXPECT_TRUE(pt->m_goal.isEqual(want, 1e-9, 1e-9));
  // A new entry starts again from the camera pose of that time.
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_FALSE(pt->m_withinTolerance);
  EXPECT_TRUE(same(pt->m_goal, sim.ctl.getDynamics()->m_camPose));
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  ASSERT_EQ(pt->updateStateParams(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(stateFlag(*pt, "reachedTarget"));
}

TEST_F(VisualServoTest, RefusalsWithTheirMessages) {
  struct Case {
    std::string type;
    std::vector<double> target;
    std::string obj;
    const char* message;
  };
  const Case cases[] = {{"UNKNOWN", square(50), "tag", "failed to get visual servo type"},
                        {"PIXEL", square(50), "tag", "failed to get visual servo type"},
                        {"IMG", square(50), "", "did not specify object name yet"},
                        {"IMG", {1, 2, 3, 4, 5, 6, 7}, "tag", "the size of feature points cannot be odd number"},
                        // More keypoints than the law's storage holds.
                        {"IMG", std::vector<double>(34, 300.0), "tag",
                         "34 target feature values given, at most 32 are taken"}};
  for (const Case& c : cases) {
    auto pt = make(c.type, c.target, c.obj);
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT) << c.message;
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
  }
  // Image-based servoing needs the camera intrinsics.
  CPrimitiveVisualServo::setIntrinsicsSource(nullptr);
  auto noIntr = make("IMG", square(50));
  EXPECT_EQ(noIntr->enter(sim.states, &sim.cmds), QZV_FAULT);
  CPrimitiveVisualServo::setIntrinsicsSource(&intrinsics);
  // Run time: a detection with another keypoint count, fewer 3-D points than keypoints, no target points.
  auto pt = make("IMG", square(50));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  detect({320, 240, 330, 250});
  EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("feature point size is not consistent. current feature size = 2, target feature size = 4"));
  QzvObjState s;
  s.m_objName = "tag";
  s.m_detectedTime = (stamp += 1.0);
  s.m_objMetaData.resize(1);
  s.m_objMetaData[0].m_kpts.assign(4, Eigen::Vector2d(320, 240));
  s.m_objMetaData[0].m_kptsPos.assign(3, Eigen::Vector3d(0, 0, 0.4));
  ASSERT_EQ(objects.updateObjInfo(s), QZV_OK);
  EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_FAULT);
  // More keypoints than the law's storage holds.
  s.m_detectedTime = (stamp += 1.0);
  s.m_objMetaData[0].m_kpts.assign(17, Eigen::Vector2d(320, 240));
  s.m_objMetaData[0].m_kptsPos.assign(17, Eigen::Vector3d(0, 0, 0.4));
  ASSERT_EQ(objects.updateObjInfo(s), QZV_OK);
  test::clearLog();
  EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("the detection has 17 keypoints, at most 16 are taken"));
  auto none = make("IMG", {});
  ASSERT_EQ(none->enter(sim.states, &sim.cmds), QZV_OK);
  detect(square(50));
  test::clearLog();
  EXPECT_EQ(none->execute(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("didn't specify the target feature point yet"));
}

TEST_F(VisualServoTest, AStaleObjectWarnsOncePerSecondAndAMissingOneChangesNothing) {
  auto pt = make("IMG", square(50), "absent");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame entry = pt->m_goal;
  test::clearLog();
  sim.io.sensor.servo_cycle = 1;  // the plant counts the cycles on
  for (int k = 0; k < 990; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_FALSE(test::logContains("object lost track"));  // time index 1000 came before one second
  for (int k = 0; k < 1100; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(test::logContains("object lost track"));
  EXPECT_TRUE(same(pt->m_goal, entry));
}

TEST_F(VisualServoTest, ExecuteAllocatesNothing) {
  for (const char* type : {"IMG", "POSE"}) {
    SCOPED_TRACE(type);
    auto pt = make(type, square(50));
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    QzvFrame obj = sim.ctl.getDynamics()->m_camPose;
    obj.m_pos += Eigen::Vector3d(0.0, 0.0, 0.3);
    auto feed = [&](int k) {
      if (std::string(type) == "IMG") {
        detect(square(50 - 0.1 * k, 0.2 * k));
      } else {
        detectPose(obj);
      }
    };
    feed(0);
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    std::size_t allocs = 0;
    for (int k = 1; k < 50; ++k) {
      feed(k);  // a new detection every cycle
      test::AllocCounter count;
      ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->updateStateParams(sim.states, &sim.cmds), QZV_OK);
      allocs += count.count();
    }
    EXPECT_EQ(allocs, 0u);
  }
}

}  // namespace
}  // namespace qzv::pttest
