// Position-based primitives on the simulated arm: VisualTrack drives the TCP
// to a pose relative to an object that the fixed camera reports in the world;
// PBVSEIH drives the hand camera through the approach pose to the commanded
// one from object poses in the camera frame; PNPVS does it from key points
// and the object's 3-D points. Detection start-up, loss of vision, latency
// compensation, the reach rule at the exact tolerance limits, the input and
// camera refusals, no allocation per cycle nor in a carried camera's entry, and
// an entry after the object moved that commands as a fresh primitive would.
#include <gtest/gtest.h>

#include <cmath>

#include <Eigen/Geometry>

#include "CPrimitivePBVSBase.h"
#include "CPrimitivePBVSPIH.h"
#include "CTaskPosOri.h"
#include "QzvCycleGuard.h"
#include "VsPrimitiveTestUtil.h"

namespace qzv::vstest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

// The tracking primitive with the synchronised clock under the test's control.
class ClockedVisualTrack : public CPrimitiveVisualTrack {
public:
  double now = 0.0;

protected:
  double syncedTime() const override { return now; }
};

class ClockedEih : public CPrimitivePBVSEIH {
public:
  double now = 0.0;

protected:
  double syncedTime() const override { return now; }
};

double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a.transpose() * b).angle();
}

struct PbvsFamilyTest : ::testing::Test {
  VsRig rig;

  template <class T>
  std::unique_ptr<T> makeTrack(const char* type, bool waypoint) {
    auto extra = joined(k_pbvsInputs, k_detectCovInputs);
    if (waypoint) extra.emplace_back("waypointInObj", ParamType::POSE);
    auto pt = rig.make<T>(rig.config(type, extra));
    setPbvsInputs(*pt);
    setDetectCovInputs(*pt);
    return pt;
  }
  std::unique_ptr<ClockedVisualTrack> makeVisualTrack() {
    auto pt = makeTrack<ClockedVisualTrack>("VISUALTRACK", false);
    setInput(*pt, "camId", std::string("CAMID_1"));
    return pt;
  }
  std::unique_ptr<CPrimitivePBVSEIH> makeEih() {
    auto pt = makeTrack<CPrimitivePBVSEIH>("PBVSEIH", true);
    setInput(*pt, "waypointInObj", QzvFrame());
    return pt;
  }
  std::unique_ptr<CPrimitivePBVSPIH> makePih() {
    auto extra = joined(k_pbvsInputs, k_detectCovInputs, InputList{{"waypointInObj", ParamType::POSE}}, k_pihInputs);
    auto pt = rig.make<CPrimitivePBVSPIH>(rig.config("PBVSPIH", extra));
    setPbvsInputs(*pt);
    setDetectCovInputs(*pt);
    setInput(*pt, "waypointInObj", QzvFrame());
    setPihInputs(*pt);
    return pt;
  }
  std::unique_ptr<CPrimitivePNPVS> makePnp(const QzvFrame& camGoalInObj) {
    auto pt = rig.make<CPrimitivePNPVS>(rig.config("PNPVS", joined(k_pbvsInputs, k_pnpInputs)));
    setPbvsInputs(*pt);
    setPnpInputs(*pt, camGoalInObj);
    return pt;
  }

  /// A detection of the object with the given pose (world frame, or camera frame for the hand camera).
  void detectPose(const QzvFrame& pose, bool valid = true, double advance = 0.02) {
    if (!valid) { ASSERT_EQ(rig.objects.clear(), QZV_OK); }
    QzvObjState s;
    s.m_objName = "tag";
    s.m_detectedTime = (rig.stamp += advance);
    s.m_objMetaData.resize(1);
    s.m_objMetaData[0].m_objPose = pose;
    s.m_objMetaData[0].m_isValid = valid;
    ASSERT_EQ(rig.objects.updateObjInfo(s), QZV_OK);
  }
  /// What the hand camera sees of an object at `obj` (world): its pose in the camera frame.
  void detectFromHand(const QzvFrame& obj) { detectPose(rig.model().m_camPose.inverse() * obj); }
  /// Key points of the object at `obj` (world) as the hand camera sees them.
  void detectKeyPoints(const QzvFrame& obj) {
    std::vector<Eigen::Vector3d> world;
    for (const auto& p : k_pnpObjPts) world.push_back(obj * p);
    rig.detect(VsRig::camera(rig.model().m_camPose), world, true, 0.02);
  }
  QzvSt enter(CPrimitiveBase& pt) { return pt.enter(rig.sim.states, &rig.sim.cmds); }
};

TEST_F(PbvsFamilyTest, VisualTrackBringsTheTcpToThePoseRelativeToTheObjectSeenByTheFixedCamera) {
  auto pt = makeVisualTrack();
  const QzvFrame cmdInObj = poseOf({0.0, 0.0, -0.05}, {0.0, 0.0, 0.0});
  setInput(*pt, "cmdPoseInObj", cmdInObj);
  ASSERT_EQ(enter(*pt), QZV_OK);
  const QzvFrame want = rig.model().m_tcpPose * poseOf({0.02, -0.015, 0.01}, {0.0, 0.05, 0.06});
  const QzvFrame obj = want * cmdInObj.inverse();
  bool reached = false;
  for (int k = 0; k < 8000 && !reached; ++k) {
    if (k % 30 == 0) detectPose(obj);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    reached = pttest::stateFlag(*pt, "reachedTarget");
  }
  ASSERT_TRUE(reached);
  // Level 5: within 1 mm and 0.5 degree, judged on four consecutive detections.
  const QzvFrame tcp = rig.model().m_tcpPose;
  EXPECT_LT((tcp.m_pos - want.m_pos).norm(), 1e-3);
  EXPECT_LT(angleBetween(tcp.m_rot, want.m_rot), 0.5 * M_PI / 180.0);
  // The flange goal is the TCP target through the tool transform.
  const QzvFrame flange = pt->m_tcpTarget * rig.model().m_tcpInFlange.inverse();
  EXPECT_LT((pt->m_posOriTask->m_goalPos - flange.m_pos).norm(), 1e-12);
  EXPECT_LT((rig.sim.ctl.m_desiredTcpPose.m_pos - pt->m_tcpTarget.m_pos).norm(), 1e-12);
}

TEST_F(PbvsFamilyTest, TheFirstThreeDetectionsOnlyRecordPoseAndTimeTheFourthStartsTheFilter) {
  auto pt = makeVisualTrack();
  ASSERT_EQ(enter(*pt), QZV_OK);
  auto* law = dynamic_cast<VisualTrack*>(pt->m_pbvs.get());
  ASSERT_NE(law, nullptr);
  const QzvFrame tcp0 = pt->m_tcpTarget;
  const QzvFrame obj = rig.model().m_tcpPose * poseOf({0.03, 0.0, 0.0}, {0.0, 0.0, 0.1});
  for (int i = 0; i < 3; ++i) {
    const QzvFrame seen = obj * poseOf({0.001 * i, 0.0, 0.0}, {0.0, 0.0, 0.0});
    detectPose(seen);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    EXPECT_FALSE(law->m_kf.isInit()) << i;
    EXPECT_EQ(law->m_lastDetectTime, rig.stamp) << i;
    EXPECT_TRUE(law->m_lastDetectPose.isEqual(seen, 0.0, 0.0)) << i;
    EXPECT_TRUE(pt->m_targetVel.isZero()) << i;
    EXPECT_TRUE(pt->m_tcpTarget.isEqual(tcp0, 0.0, 0.0)) << i;
  }
  detectPose(obj);
  ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_TRUE(law->m_kf.isInit());
  EXPECT_NEAR(law->m_detectInterval, 0.02, 1e-12);
  EXPECT_FALSE(pt->m_targetVel.isZero());
  // A second run starts its filter afresh: its first detection is only recorded again.
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_EQ(enter(*pt), QZV_OK);
  detectPose(obj);
  ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_FALSE(law->m_kf.isInit());
  EXPECT_TRUE(pt->m_targetVel.isZero());
}

TEST_F(PbvsFamilyTest, CommandsContinueUpToTheNoVisionTimeAndStopAfterIt) {
  auto pt = makeVisualTrack();
  ASSERT_EQ(enter(*pt), QZV_OK);
  const QzvFrame obj = rig.model().m_tcpPose * poseOf({0.05, 0.0, 0.0}, {0.0, 0.0, 0.0});
  for (int k = 0; k < 300; ++k) {
    if (k % 30 == 0) detectPose(obj);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  }
  // 0.4 s without a detection: every cycle still moves the target.
  detectPose(obj);
  for (int k = 0; k < 400; ++k) {
    const QzvFrame before = pt->m_tcpTarget;
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    ASSERT_FALSE(pt->m_tcpTarget.isEqual(before, 0.0, 0.0)) << k;
  }
  // 0.6 s: the target moves for 0.5 s after the detection, then stays where it was.
  detectPose(obj);
  QzvFrame last;
  for (int k = 0; k < 600; ++k) {
    const QzvFrame before = pt->m_tcpTarget;
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    const bool moved = !pt->m_tcpTarget.isEqual(before, 0.0, 0.0);
    if (k < 499) { EXPECT_TRUE(moved) << k; }
    if (k > 501) { EXPECT_FALSE(moved) << k; }
  }
}

TEST_F(PbvsFamilyTest, OnlyRecentDetectionsAreMovedForwardByHalfTheirAgeTimesTheObjectMotion) {
  auto pt = makeVisualTrack();
  setInput(*pt, "openVSPrediction", true);
  ASSERT_EQ(enter(*pt), QZV_OK);
  auto* law = dynamic_cast<VisualTrack*>(pt->m_pbvs.get());
  law->m_objTwist << 0.1, -0.2, 0.05, 0.0, 0.0, 0.5;
  const QzvFrame obj = poseOf({0.4, 0.1, 0.3}, {0.1, 0.0, 0.0});
  struct Case {
    double age;
    bool moved;
  };
  for (const Case c : {Case{0.04, true}, Case{0.12, false}, Case{-0.01, false}}) {
    SCOPED_TRACE(c.age);
    QzvObjState s;
    s.m_detectedTime = 10.0;
    s.m_objMetaData.resize(1);
    s.m_objMetaData[0].m_objPose = obj;
    pt->now = 10.0 + c.age;
    ASSERT_EQ(pt->objPoseCompensate(s), QZV_OK);
    const QzvFrame& p = s.m_objMetaData[0].m_objPose;
    if (c.moved) {
      EXPECT_LT((p.m_pos - (obj.m_pos + 0.02 * law->m_objTwist.head<3>())).norm(), 1e-12);
      EXPECT_NEAR(angleBetween(obj.m_rot, p.m_rot), 0.02 * 0.5, 1e-12);
    } else {
      EXPECT_TRUE(p.isEqual(obj, 0.0, 0.0));
    }
  }
  // Without the switch nothing is moved.
  setInput(*pt, "openVSPrediction", false);
  ASSERT_EQ(enter(*pt), QZV_OK);
  QzvObjState s;
  s.m_detectedTime = 10.0;
  s.m_objMetaData.resize(1);
  s.m_objMetaData[0].m_objPose = obj;
  pt->now = 10.04;
  ASSERT_EQ(pt->objPoseCompensate(s), QZV_OK);
  EXPECT_TRUE(s.m_objMetaData[0].m_objPose.isEqual(obj, 0.0, 0.0));
  // Entered again with it: the motion an earlier run estimated moves nothing.
  setInput(*pt, "openVSPrediction", true);
  ASSERT_EQ(enter(*pt), QZV_OK);
  ASSERT_EQ(pt->objPoseCompensate(s), QZV_OK);
  EXPECT_TRUE(s.m_objMetaData[0].m_objPose.isEqual(obj, 0.0, 0.0));
}

TEST_F(PbvsFamilyTest, TheHandCameraMovesItsDetectionForwardInItsOwnFrame) {
  auto pt = makeTrack<ClockedEih>("PBVSEIH", true);
  setInput(*pt, "waypointInObj", QzvFrame());
  setInput(*pt, "openVSPrediction", true);
  ASSERT_EQ(enter(*pt), QZV_OK);
  auto* law = dynamic_cast<VisualTrack*>(pt->m_pbvs.get());
  law->m_objTwist << 0.1, -0.2, 0.05, 0.0, 0.3, 0.0;
  ASSERT_EQ(pt->getCtrlPointPoseVel(rig.sim.states), QZV_OK);
  const QzvFrame cam = rig.model().m_camPose;
  ASSERT_FALSE(cam.m_rot.isIdentity(1e-3));
  const QzvFrame objInCam = poseOf({0.02, 0.0, 0.3}, {0.0, 0.0, 0.1});
  QzvObjState s;
  s.m_detectedTime = 10.0;
  s.m_objMetaData.resize(1);
  s.m_objMetaData[0].m_objPose = objInCam;
  pt->now = 10.04;
  ASSERT_EQ(pt->objPoseCompensate(s), QZV_OK);
  // The world motion of 20 ms, seen from the camera: the world-moved object expressed in the camera frame.
  QzvFrame world = cam * objInCam;
  world.m_pos += 0.02 * law->m_objTwist.head<3>();
  world.m_rot = Eigen::AngleAxisd(0.02 * 0.3, Eigen::Vector3d::UnitY()).toRotationMatrix() * world.m_rot;
  const QzvFrame expect = cam.inverse() * world;
  const QzvFrame& got = s.m_objMetaData[0].m_objPose;
  EXPECT_LT((got.m_pos - expect.m_pos).norm(), 1e-12);
  EXPECT_LT(angleBetween(got.m_rot, expect.m_rot), 1e-12);
}

TEST_F(PbvsFamilyTest, ReachHoldsStrictlyInsideTheToleranceAtLevelsOneAndHundred) {
  for (const int level : {1, 100}) {
    SCOPED_TRACE(level);
    auto pt = makeVisualTrack();
    setInput(*pt, "trackTolLevel", level);
    ASSERT_EQ(enter(*pt), QZV_OK);
    auto* law = dynamic_cast<VisualTrack*>(pt->m_pbvs.get());
    ASSERT_EQ(law->m_trackTolLevel, level);
    const QzvFrame target = law->m_objPose * law->m_cmdPoseInObj;
    const double pos = level * 0.0002, ang = level * 0.0017453292519943296;
    struct Case {
      Eigen::Vector3d d;
      double angle;
      bool reached;
    };
    const Case cases[] = {
        {{pos, 0.0, 0.0}, 0.0, false},          {{0.0, -pos, 0.0}, 0.0, false},
        {{0.0, 0.0, 0.999 * pos}, 0.0, true},   {{0.0, 0.0, 0.0}, 1.0001 * ang, false},
        {{0.0, 0.0, 0.0}, 0.9999 * ang, true},  {{0.6 * pos, 0.0, 0.0}, 0.6 * ang, true},
    };
    for (const Case& c : cases) {
      QzvFrame ctrl = target;
      ctrl.m_pos += c.d;
      ctrl.m_rot = ctrl.m_rot * Eigen::AngleAxisd(c.angle, Eigen::Vector3d::UnitY()).toRotationMatrix();
      EXPECT_EQ(law->reachTargetCheck(ctrl), c.reached) << c.d.transpose() << " " << c.angle;
    }
  }
}

TEST_F(PbvsFamilyTest, EyeInHandGoesThroughTheApproachPoseToTheCommandedPose) {
  auto pt = makeEih();
  const QzvFrame cmdInObj = poseOf({0.0, 0.0, -0.25}, {0.0, 0.0, 0.0});
  const QzvFrame waypoint = poseOf({0.0, 0.0, -0.3}, {0.0, 0.0, 0.0});
  setInput(*pt, "cmdPoseInObj", cmdInObj);
  setInput(*pt, "waypointInObj", waypoint);
  const QzvFrame obj = rig.model().m_camPose * poseOf({0.03, -0.02, 0.34}, {0.0, 0.0, 0.08});
  ASSERT_EQ(enter(*pt), QZV_OK);
  auto* law = dynamic_cast<PBVSEIH*>(pt->m_pbvs.get());
  ASSERT_NE(law, nullptr);
  EXPECT_EQ(law->m_trackTolLevel, 100);
  EXPECT_TRUE(law->m_cmdPoseInObj.isEqual(waypoint, 0.0, 0.0));
  int switchedAt = -1;
  bool reached = false;
  for (int k = 0; k < 10000 && !reached; ++k) {
    if (k % 20 == 0) detectFromHand(obj);
    const std::int32_t countBefore = pt->m_reachCount;
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    if (switchedAt < 0 && pt->m_waypointReached) {
      switchedAt = k;
      // The first reached detection of the approach pose ends the approach stage.
      EXPECT_EQ(countBefore, 0);
      EXPECT_EQ(pt->m_reachCount, 0);
      EXPECT_TRUE(law->m_cmdPoseInObj.isEqual(cmdInObj, 0.0, 0.0));
      EXPECT_EQ(law->m_trackTolLevel, 5);
      // The camera is within the loose tolerance of the approach pose.
      EXPECT_LT((rig.model().m_camPose.m_pos - (obj * waypoint).m_pos).norm(), 0.03);
    }
    reached = pttest::stateFlag(*pt, "reachedTarget");
  }
  ASSERT_GE(switchedAt, 0);
  ASSERT_TRUE(reached);
  const QzvFrame want = obj * cmdInObj;
  EXPECT_LT((rig.model().m_camPose.m_pos - want.m_pos).norm(), 1e-3);
  EXPECT_LT(angleBetween(rig.model().m_camPose.m_rot, want.m_rot), 0.5 * M_PI / 180.0);
  // The goal of the position task is the smoothed camera pose through the fixed camera-to-flange transform.
  EXPECT_LT((pt->m_tcpTarget.m_pos - (pt->m_flangeTarget * rig.model().m_tcpInFlange).m_pos).norm(), 1e-12);
  // A second run starts again with the approach stage.
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_EQ(enter(*pt), QZV_OK);
  EXPECT_FALSE(pt->m_waypointReached);
  EXPECT_EQ(law->m_trackTolLevel, 100);
  EXPECT_TRUE(law->m_cmdPoseInObj.isEqual(waypoint, 0.0, 0.0));
}

TEST_F(PbvsFamilyTest, EyeInHandSmoothsOnlyTheDepthAlongTheOpticalAxis) {
  auto pt = makeEih();
  ASSERT_EQ(enter(*pt), QZV_OK);
  const QzvFrame cam0 = pt->m_camFrame;
  // A constant command along the camera's x and z axes (world frame), straight into the target step.
  Vector6d v = Vector6d::Zero();
  v.head<3>() = cam0.m_rot * Eigen::Vector3d(0.05, 0.0, 0.05);
  for (int k = 0; k < 20; ++k) ASSERT_EQ(pt->computeTargetPose(rig.sim.states, v), QZV_OK);
  const QzvFrame smoothed = pt->m_flangeTarget * pt->m_camToFlange.inverse();
  const Eigen::Vector3d integrated = cam0.m_rot.transpose() * (pt->m_camFrame.m_pos - cam0.m_pos);
  const Eigen::Vector3d commanded = cam0.m_rot.transpose() * (smoothed.m_pos - cam0.m_pos);
  EXPECT_NEAR(commanded.x(), integrated.x(), 1e-12);
  EXPECT_NEAR(commanded.y(), integrated.y(), 1e-12);
  // Depth: the mean of the integrated depths so far, so it lags behind.
  EXPECT_GT(integrated.z(), 0.0);
  EXPECT_LT(commanded.z(), 0.6 * integrated.z());
  EXPECT_GT(commanded.z(), 0.4 * integrated.z());
}

TEST_F(PbvsFamilyTest, PnpBringsTheKeyPointsToTheirTargetViewWithoutAnApproachStage) {
  // Views at a slant: a frontal view of few points leaves the pose solver more than one answer.
  const QzvFrame camGoalInObj = poseOf({0.03, 0.02, 0.35}, {0.3, -0.2, 0.1}).inverse();
  auto pt = makePnp(camGoalInObj);
  setInput(*pt, "trackTolLevel", 10);
  const QzvFrame obj = rig.model().m_camPose * poseOf({0.05, 0.0, 0.38}, {0.25, -0.15, 0.05});
  ASSERT_EQ(enter(*pt), QZV_OK);
  auto* law = dynamic_cast<PNPVS*>(pt->m_pbvs.get());
  ASSERT_NE(law, nullptr);
  EXPECT_EQ(law->m_trackTolLevel, 10);
  EXPECT_EQ(law->m_detectPosCov, 0.0);
  EXPECT_EQ(law->m_detectOriCov, 0.0);
  EXPECT_TRUE(law->m_cmdPoseInObj.isEqual(camGoalInObj, 1e-6, 1e-6));
  bool reached = false;
  for (int k = 0; k < 10000 && !reached; ++k) {
    if (k % 20 == 0) detectKeyPoints(obj);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    reached = pttest::stateFlag(*pt, "reachedTarget");
  }
  ASSERT_TRUE(reached);
  EXPECT_FALSE(pt->m_waypointReached);
  const QzvFrame want = obj * camGoalInObj;
  EXPECT_LT((rig.model().m_camPose.m_pos - want.m_pos).norm(), 2e-3);
  EXPECT_LT(angleBetween(rig.model().m_camPose.m_rot, want.m_rot), 1.0 * M_PI / 180.0);
}

TEST_F(PbvsFamilyTest, InputsCamerasAndTargetsThatCannotBeServoedAreRefusedAtEntry) {
  struct Case {
    const char* prim;
    const char* input;
    double value;
    const char* message;
  };
  const Case cases[] = {
      {"VT", "objVelCov", 0.0, "objVelCov must be greater than 0"},
      {"VT", "objWVelCov", -1.0, "objWVelCov must be greater than 0"},
      {"VT", "detectPosCov", -0.001, "detectPosCov must be at least 0"},
      {"VT", "detectOriCov", -0.1, "detectOriCov must be at least 0"},
      {"VT", "objVel", -0.1, "objVel and objWVel must be at least 0"},
      {"EIH", "objVelCov", -0.1, "objVelCov must be greater than 0"},
      {"PNP", "objWVelCov", 0.0, "objWVelCov must be greater than 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prim) + " " + c.input);
    std::unique_ptr<CPrimitiveBase> pt;
    if (std::string(c.prim) == "VT") {
      pt = makeVisualTrack();
    } else if (std::string(c.prim) == "EIH") {
      pt = makeEih();
    } else {
      pt = makePnp(poseOf({0.0, 0.0, -0.3}, {0.0, 0.0, 0.0}));
    }
    setInput(*pt, c.input, c.value);
    expectEntryRefused(rig.sim, *pt, c.message);
  }
  // A level below 1 could never be reached.
  auto level = makeVisualTrack();
  setInput(*level, "trackTolLevel", 0);
  EXPECT_EQ(enter(*level), QZV_FAULT);
  // Camera kinds.
  auto track = makeVisualTrack();
  setInput(*track, "camId", std::string("CAMID_0"));
  expectEntryRefused(rig.sim, *track, "visual track can only used for world camera!");
  auto eih = makeEih();
  setInput(*eih, "camId", std::string("CAMID_1"));
  expectEntryRefused(rig.sim, *eih, "visual track can only used for hand camera!");
  for (const char* cam : {"UNKNOWN", "CAMID_3"}) {
    auto unknown = makeEih();
    setInput(*unknown, "camId", std::string(cam));
    EXPECT_EQ(enter(*unknown), QZV_FAULT) << cam;
  }
  // PnP inputs: an odd value list, lists of different lengths, a target the solver cannot take.
  auto odd = makePnp(poseOf({0.0, 0.0, -0.3}, {0.0, 0.0, 0.0}));
  setInput(*odd, "targetFeaturePoints", std::vector<double>{300.0, 200.0, 310.0});
  expectEntryRefused(rig.sim, *odd, "Input Points data should not be odd!");
  auto many = makePnp(poseOf({0.0, 0.0, -0.3}, {0.0, 0.0, 0.0}));
  setInput(*many, "targetFeaturePoints", std::vector<double>(18, 300.0));
  expectEntryRefused(rig.sim, *many, "targetFeaturePoints has 9 image points, at most 8 are taken");
  auto uneven = makePnp(poseOf({0.0, 0.0, -0.3}, {0.0, 0.0, 0.0}));
  setInput(*uneven, "featurePointsObjPos", std::vector<ParamVector3d>(k_pnpObjPts.begin(), k_pnpObjPts.end() - 1));
  expectEntryRefused(rig.sim, *uneven, "are not consistant");
  auto flatObj = makePnp(poseOf({0.0, 0.0, -0.3}, {0.0, 0.0, 0.0}));
  std::vector<ParamVector3d> coplanar{{-0.04, -0.04, 0.0}, {0.04, -0.04, 0.0}, {0.04, 0.04, 0.0}, {-0.04, 0.04, 0.0}};
  setInput(*flatObj, "featurePointsObjPos", coplanar);
  expectEntryRefused(rig.sim, *flatObj, "Can not solve P3P");
}

TEST_F(PbvsFamilyTest, InvalidDetectionsAreNotTakenIn) {
  auto pt = makeVisualTrack();
  ASSERT_EQ(enter(*pt), QZV_OK);
  auto* law = dynamic_cast<VisualTrack*>(pt->m_pbvs.get());
  const QzvFrame obj = rig.model().m_tcpPose * poseOf({0.03, 0.0, 0.0}, {0.0, 0.0, 0.0});
  detectPose(obj, false);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_EQ(pt->m_lastDetectStamp, 0.0);
  EXPECT_EQ(law->m_skipCount, 3);
}

TEST_F(PbvsFamilyTest, ACycleOfEachPrimitiveAllocatesNothing) {
  const QzvFrame camGoalInObj = poseOf({0.03, 0.02, 0.35}, {0.3, -0.2, 0.1}).inverse();
  for (const char* which : {"VT", "EIH", "PNP"}) {
    SCOPED_TRACE(which);
    std::unique_ptr<CPrimitivePBVSBase> pt;
    QzvFrame obj;
    const std::string w = which;
    if (w == "VT") {
      pt = makeVisualTrack();
      setInput(*pt, "openVSPrediction", true);
      obj = rig.model().m_tcpPose * poseOf({0.03, 0.0, 0.0}, {0.0, 0.0, 0.0});
    } else if (w == "EIH") {
      pt = makeEih();
      setInput(*pt, "openVSPrediction", true);
      obj = rig.model().m_camPose * poseOf({0.02, 0.0, 0.3}, {0.0, 0.0, 0.0});
    } else {
      pt = makePnp(camGoalInObj);
      obj = rig.model().m_camPose * poseOf({0.05, 0.0, 0.38}, {0.25, -0.15, 0.05});
    }
    ASSERT_EQ(enter(*pt), QZV_OK);
    auto feed = [&] {
      if (w == "VT") {
        detectPose(obj);
      } else if (w == "EIH") {
        detectFromHand(obj);
      } else {
        detectKeyPoints(obj);
      }
    };
    for (int k = 0; k < 200; ++k) {
      if (k % 20 == 0) feed();
      ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    }
    std::size_t allocs = 0;
    for (int k = 0; k < 200; ++k) {
      if (k % 20 == 0) feed();
      // Under the cycle's report scope, as on the control thread: a report the wall clock
      // brings about (a detection older than the sync gap on a busy machine) is queued, not formatted.
      const CyclicReportScope cyclic;
      ASSERT_NO_FATAL_FAILURE(countedCycle(rig, *pt, &allocs));
    }
    EXPECT_EQ(allocs, 0u);
  }
}

TEST_F(PbvsFamilyTest, AnEntryRestartsTheSmoothingWithoutANewSmoother) {
  const QzvFrame camGoalInObj = poseOf({0.03, 0.02, 0.35}, {0.3, -0.2, 0.1}).inverse();
  for (const char* which : {"EIH", "PNP"}) {
    SCOPED_TRACE(which);
    const bool eih = std::string(which) == "EIH";
    std::unique_ptr<CPrimitivePBVSEIH> pt;
    if (eih) {
      pt = makeEih();
    } else {
      pt = makePnp(camGoalInObj);
    }
    const QzvFrame obj = rig.model().m_camPose * poseOf({0.02, 0.0, 0.34}, {0.0, 0.0, 0.05});
    ASSERT_EQ(enter(*pt), QZV_OK);
    for (int k = 0; k < 100; ++k) {
      if (k % 20 == 0) {
        if (eih) {
          detectFromHand(obj);
        } else {
          detectKeyPoints(obj);
        }
      }
      ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    }
    ASSERT_FALSE(pt->m_poseSmoother->getWindow().empty());
    const MovingAveragePose* smoother = pt->m_poseSmoother.get();
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    std::size_t allocs = 0;
    QzvSt st = QZV_FAULT;
    {
      const CyclicReportScope cyclic;
      test::CycleGuard count;
      st = enter(*pt);
      allocs = count.counts().allocations;
    }
    ASSERT_EQ(st, QZV_OK);
    // The PnP entry still reads its point lists into fresh lists and formats the intrinsics it logs.
    if (eih) {
      EXPECT_EQ(allocs, 0u);
    }
    EXPECT_EQ(pt->m_poseSmoother.get(), smoother);
    EXPECT_TRUE(pt->m_poseSmoother->getWindow().empty());  // the next mean starts afresh
    EXPECT_EQ(pt->m_poseSmoother->getWindowLength(), CPrimitivePBVSEIH::k_smootherWindow);
  }
}

TEST_F(PbvsFamilyTest, AnEntryAfterTheObjectMovedCommandsAsAFreshPrimitive) {
  // The first entry servoes on the object at `a`; then the object is at `b`. The second entry's commands are
  // compared with those of a primitive that never ran, on the same arm state and the same detections.
  const QzvFrame camGoalInObj = poseOf({0.03, 0.02, 0.35}, {0.3, -0.2, 0.1}).inverse();
  const QzvFrame moved = poseOf({0.03, -0.02, 0.01}, {0.0, 0.05, -0.08});
  struct Row {
    const char* name;
    bool entryAllocFree;  // the PnP entry reads its point lists into fresh lists
    bool reachFirst;      // the first entry runs until it has reached the pose at `a`
  };
  auto check = [&](const Row& row) {
    SCOPED_TRACE(row.name);
    const std::string w = row.name;
    auto make = [&]() -> std::unique_ptr<CPrimitivePBVSBase> {
      if (w == "VisualTrack") return makeVisualTrack();
      if (w == "PBVSEIH") return makeEih();
      if (w == "PNPVS") return makePnp(camGoalInObj);
      return makePih();
    };
    const QzvFrame a = w == "VisualTrack" ? rig.model().m_tcpPose * poseOf({0.03, 0.0, 0.0}, {0.0, 0.0, 0.1})
                                          : rig.model().m_camPose * poseOf({0.05, 0.0, 0.38}, {0.25, -0.15, 0.05});
    auto feed = [&](const QzvFrame& obj) {
      if (w == "VisualTrack") {
        detectPose(obj);
      } else if (w == "PNPVS") {
        detectKeyPoints(obj);
      } else {
        detectFromHand(obj);
      }
    };
    auto pt = make();
    rig.stamp = 0.0;  // the first entry's detections come before the second's
    ASSERT_EQ(enter(*pt), QZV_OK);
    bool reached = false;
    for (int k = 0; k < (row.reachFirst ? 8000 : 400) && !(k >= 400 && reached); ++k) {
      if (k % 20 == 0) feed(a);
      ASSERT_EQ(rig.cycle(*pt), QZV_OK);
      reached = pttest::stateFlag(*pt, "reachedTarget");
    }
    if (row.reachFirst) {
      ASSERT_TRUE(reached);
    }
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    const QzvFrame b = moved * a;
    // From here the arm stands still: both runs see the same states and the same time stamps.
    using Command = Eigen::Matrix<double, 7, 1>;
    auto run = [&](CPrimitivePBVSBase& p, bool guardEntry, std::vector<Command>* out) {
      rig.stamp = 1000.0;
      feed(b);
      std::size_t allocs = 0;
      QzvSt st = QZV_FAULT;
      {
        const CyclicReportScope cyclic;
        test::CycleGuard count;
        st = enter(p);
        allocs = count.counts().allocations;  // frees among them
      }
      ASSERT_EQ(st, QZV_OK);
      if (guardEntry) {
        EXPECT_EQ(allocs, 0u);
      }
      for (int k = 0; k < 200; ++k) {
        if (k % 20 == 19) feed(b);
        ASSERT_EQ(p.execute(rig.sim.states, &rig.sim.cmds), QZV_OK);
        ASSERT_EQ(p.checkTermination(rig.sim.states, &rig.sim.cmds), QZV_OK);
        // The goal handed to the position task (position and rotation vector) and the count of reached detections.
        const Eigen::AngleAxisd r(p.m_flangeTarget.m_rot);
        Command c;
        c << p.m_flangeTarget.m_pos, r.angle() * r.axis(), static_cast<double>(p.m_reachCount);
        out->push_back(c);
      }
      ASSERT_EQ(p.exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    };
    std::vector<Command> again, fresh;
    ASSERT_NO_FATAL_FAILURE(run(*pt, row.entryAllocFree, &again));
    auto other = make();
    ASSERT_NO_FATAL_FAILURE(run(*other, false, &fresh));
    ASSERT_EQ(again.size(), fresh.size());
    int firstDiff = -1;
    for (std::size_t k = 0; k < again.size() && firstDiff < 0; ++k) {
      if ((again[k] - fresh[k]).norm() > 1e-12) firstDiff = static_cast<int>(k);
    }
    EXPECT_EQ(firstDiff, -1) << "the second entry's goal departs from the fresh primitive's at this cycle";
    // The fresh run moved the goal at all: the comparison is not one of two resting primitives.
    EXPECT_GT((fresh.back() - fresh.front()).head<6>().norm(), 1e-6);
  };
  for (const Row& row : {Row{"VisualTrack", true, true}, Row{"PBVSEIH", true, false}, Row{"PNPVS", false, false},
                         Row{"PBVSPIH", true, false}})
    check(row);  // a row that fails stops itself only
}

}  // namespace
}  // namespace qzv::vstest
