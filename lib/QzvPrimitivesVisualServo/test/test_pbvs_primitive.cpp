// pbvs on the simulated arm: each detection of the object pose moves the
// camera goal by the given fraction of its error until the camera sits at the
// wanted pose relative to the object; reached four cycles after a detection
// that meets the tolerances, never carried over from an earlier run or past a
// detection that misses them; unknown cameras refused; no allocation per cycle.
#include <gtest/gtest.h>

#include "CPrimitivePBVS.h"
#include "QzvCoordinate.h"
#include "VsPrimitiveTestUtil.h"

namespace qzv::vstest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

struct PbvsTest : ::testing::Test {
  VsRig rig;
  QzvFrame camObj;  // wanted camera pose in the object frame
  QzvFrame obj;     // object in the world

  void SetUp() override {
    camObj.m_pos = Eigen::Vector3d(0.0, 0.0, -0.3);
    QzvFrame objInCam;  // seen now: 0.32 m ahead, 2 cm aside, turned by 0.1 rad
    objInCam.m_pos = Eigen::Vector3d(0.02, -0.01, 0.32);
    objInCam.setAxisAngleRotation(Eigen::Vector3d(0.0, 0.0, 0.1));
    obj = rig.model().m_camPose * objInCam;
  }
  std::unique_ptr<CPrimitivePBVS> make() {
    PtConfigParams c = pttest::ptConfig("pbvs", "PBVS");
    for (const auto& [n, t] : std::vector<std::pair<std::string, ParamType>>{
             {"maxVel", ParamType::DOUBLE}, {"maxRotVel", ParamType::DOUBLE}, {"camId", ParamType::STRING},
             {"objName", ParamType::STRING}, {"KpPBVS_pos", ParamType::VEC_3d}, {"KpPBVS_rot", ParamType::VEC_3d},
             {"posErrorPBVS", ParamType::DOUBLE}, {"oriErrorPBVS", ParamType::DOUBLE},
             {"camObjPose", ParamType::COORD}})
      c.m_inputParamConfigs.push_back(inputCfg(n, t));
    c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
    c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 400.0, 40.0));
    c.m_taskParams.push_back(pttest::postureTask(20.0, 5.0, 2));
    auto pt = rig.sim.make<CPrimitivePBVS>(c);
    setInput(*pt, "maxVel", 0.1);
    setInput(*pt, "maxRotVel", 30.0);
    setInput(*pt, "camId", std::string("CAMID_0"));
    setInput(*pt, "objName", std::string("tag"));
    setInput(*pt, "KpPBVS_pos", ParamVector3d(0.3, 0.3, 0.3));
    setInput(*pt, "KpPBVS_rot", ParamVector3d(0.3, 0.3, 0.3));
    setInput(*pt, "posErrorPBVS", 0.001);
    setInput(*pt, "oriErrorPBVS", 0.002);
    QzvCoordinate coord;
    coord.frame = camObj;
    setInput(*pt, "camObjPose", coord);
    return pt;
  }
  void detect(const QzvFrame& objInWorld) {
    QzvObjState s;
    s.m_objName = "tag";
    s.m_detectedTime = (rig.stamp += 0.01);
    s.m_objMetaData.resize(1);
    s.m_objMetaData[0].m_objPose = objInWorld;
    ASSERT_EQ(rig.objects.updateObjInfo(s), QZV_OK);
  }
  QzvSt enter(CPrimitiveBase& pt) { return pt.enter(rig.sim.states, &rig.sim.cmds); }
};

TEST_F(PbvsTest, EachDetectionTakesTheFractionOfTheErrorUntilTheCameraSitsAtTheWantedPose) {
  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  const QzvFrame want = obj * camObj;
  // One detection: the position goal moves by 30 % of the error, expressed in the camera frame.
  const QzvFrame cam0 = pt->m_camFrame;
  detect(obj);
  ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  const QzvFrame e = cam0.inverse() * want;
  EXPECT_LT(((cam0.inverse() * pt->m_camFrame).m_pos - 0.3 * e.m_pos).norm(), 1e-12);
  // Detections every 20 ms from wherever the camera is commanded: the goal converges and the arm follows.
  bool reached = false;
  for (int k = 0; k < 6000 && !reached; ++k) {
    if (k % 20 == 0) detect(obj);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    reached = pttest::stateFlag(*pt, "reachedTarget");
  }
  ASSERT_TRUE(reached);
  EXPECT_TRUE(pt->m_camFrame.isEqual(want, 1e-3, 2e-3));
  EXPECT_LT((pt->m_flangeTarget.m_pos - (pt->m_camFrame * pt->m_camToFlange).m_pos).norm(), 1e-12);
  for (int k = 0; k < 1500; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_LT((rig.model().m_camPose.m_pos - want.m_pos).norm(), 2e-3);
}

TEST_F(PbvsTest, ReachedOnlyOnAgreementOfThisRunAndNotPastAMissedDetection) {
  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  const QzvFrame cam = pt->m_camFrame;
  const QzvFrame atGoal = cam * camObj.inverse();  // the object where the camera already sits right
  detect(atGoal);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    EXPECT_FALSE(pttest::stateFlag(*pt, "reachedTarget")) << k;
  }
  ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pttest::stateFlag(*pt, "reachedTarget"));
  EXPECT_TRUE(pt->m_camFrame.isEqual(cam, 0.0, 0.0));  // agreement leaves the goal
  // A detection that misses the goal ends it.
  detect(obj);
  ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_FALSE(pttest::stateFlag(*pt, "reachedTarget"));
  // The next run starts unreached even after an agreeing run.
  detect(pt->m_camFrame * camObj.inverse());
  for (int k = 0; k < 5; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  ASSERT_TRUE(pt->m_goalLatch);
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_EQ(rig.objects.clear(), QZV_OK);
  ASSERT_EQ(enter(*pt), QZV_OK);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_FALSE(pttest::stateFlag(*pt, "reachedTarget"));
}

TEST_F(PbvsTest, UnknownCamerasAreRefusedAndACycleAllocatesNothing) {
  for (const char* cam : {"UNKNOWN", "CAMID_9"}) {
    auto pt = make();
    setInput(*pt, "camId", std::string(cam));
    test::clearLog();
    EXPECT_EQ(enter(*pt), QZV_FAULT) << cam;
    EXPECT_TRUE(test::logContains("Can not get camera id. We only support from CAMID_0 to CAMID_7 for now")) << cam;
  }
  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  detect(obj);
  for (int k = 0; k < 50; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  std::size_t allocs = 0;
  for (int k = 0; k < 200; ++k) {
    if (k % 20 == 0) detect(obj);
    ASSERT_NO_FATAL_FAILURE(countedCycle(rig, *pt, &allocs));
  }
  EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace qzv::vstest
