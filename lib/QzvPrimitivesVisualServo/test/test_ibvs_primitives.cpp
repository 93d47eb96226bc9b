// Image-based visual-servo primitives on the simulated arm with a simulated
// camera: closed loops that bring the image points to their targets with the
// camera carried by the arm, the command pace with and without prediction,
// invalid and lost detections, the input conversions and refusals, the
// feed-forward of the moving-object variant and an allocation-free cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CPrimitiveIBVSBase.h"
#include "LineIBVS.h"
#include "PointIBVS.h"
#include "VsPrimitiveTestUtil.h"

namespace qzv::vstest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

const std::vector<std::pair<std::string, ParamType>> k_pointInputs{
    {"targetFeaturePoints", ParamType::ARRAY_DOUBLE}, {"motionAxis", ParamType::VEC_6i},
    {"imgConvTol", ParamType::DOUBLE}, {"AIDetectNoise", ParamType::DOUBLE}, {"initDepth", ParamType::DOUBLE}};

std::vector<std::pair<std::string, ParamType>> dynaInputs() {
  auto v = k_pointInputs;
  v.insert(v.end(), {{"objVel", ParamType::VEC_3d}, {"objRotVel", ParamType::VEC_3d},
                     {"objMotionReverseGPIO", ParamType::INT}, {"objMotionStopGPIO", ParamType::INT}});
  return v;
}

const std::vector<std::pair<std::string, ParamType>> k_lineInputs{
    {"targetImgLines", ParamType::ARRAY_DOUBLE}, {"targetImgLinesDepth", ParamType::ARRAY_DOUBLE},
    {"motionAxis", ParamType::VEC_6i}, {"interceptConvTol", ParamType::INT}, {"angleConvTol", ParamType::DOUBLE}};

struct IbvsTest : ::testing::Test {
  VsRig rig;
  QzvFrame cam0;                       // camera at entry
  QzvFrame goalCam;                    // where the target pixels are seen from
  std::vector<Eigen::Vector3d> world;  // the object's points

  void SetUp() override {
    cam0 = rig.model().m_camPose;
    goalCam = cam0 * poseOf(Eigen::Vector3d(0.02, -0.015, 0.0), Eigen::Vector3d(0.0, 0.0, 0.06));
    world = squareAhead(goalCam, 0.3);
  }
  template <class T = CPrimitivePointIBVS>
  std::unique_ptr<T> makePoint(const std::vector<std::pair<std::string, ParamType>>& inputs = k_pointInputs) {
    auto pt = rig.make<T>(rig.config("POINTIBVS", inputs));
    setInput(*pt, "targetFeaturePoints", flat(projectAll(VsRig::camera(goalCam), world)));
    setInput(*pt, "motionAxis", ParamVector6i(ParamVector6i::Ones()));
    setInput(*pt, "imgConvTol", 1.0);
    setInput(*pt, "AIDetectNoise", 1.0);
    setInput(*pt, "initDepth", 0.3);
    return pt;
  }
  QzvSt enter(CPrimitiveBase& pt) { return pt.enter(rig.sim.states, &rig.sim.cmds); }
  void detectNow(bool valid = true) { rig.detect(VsRig::camera(rig.model().m_camPose), world, valid); }
  Eigen::Vector3d goalPos(CPrimitiveIBVSBase& pt) const { return pt.m_posOriTask->m_goalPos; }
  double pixelError() const {
    const auto now = projectAll(VsRig::camera(rig.model().m_camPose), world);
    const auto want = projectAll(VsRig::camera(goalCam), world);
    double e = 0.0;
    for (std::size_t i = 0; i < now.size(); ++i) e = std::max(e, (now[i] - want[i]).norm());
    return e;
  }
};

TEST_F(IbvsTest, HandCameraBringsThePointsToTheirTargetsAndReportsReached) {
  auto pt = makePoint();
  ASSERT_EQ(enter(*pt), QZV_OK);
  const double start = pixelError();
  ASSERT_GT(start, 30.0);
  bool reached = false;
  for (int k = 0; k < 8000 && !reached; ++k) {
    if (k % 20 == 0) detectNow();
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    reached = pttest::stateFlag(*pt, "reachedTarget");
  }
  ASSERT_TRUE(reached);
  EXPECT_LT(pixelError(), 2.0);
  const QzvFrame cam = rig.model().m_camPose;
  EXPECT_LT((cam.m_pos - goalCam.m_pos).norm(), 2e-3);
  EXPECT_TRUE(cam.isEqual(goalCam, 2e-3, 1e-2));
  // The flange goal is the integrated camera pose carried through the fixed transform.
  EXPECT_LT((pt->m_flangeTarget.m_pos - (pt->m_camFrame * pt->m_camToFlange).m_pos).norm(), 1e-12);
  EXPECT_TRUE(rig.sim.ctl.m_desiredTcpPose.isEqual(pt->m_tcpTarget, 1e-12, 1e-12));
}

TEST_F(IbvsTest, FixedCameraBringsThePointsCarriedByTheArmToTheirTargets) {
  // Four points fixed to the TCP, seen by the world camera 0.8 m away.
  const QzvFrame tcp0 = rig.model().m_tcpPose;
  std::vector<Eigen::Vector3d> local;
  for (const auto& c : {Eigen::Vector2d(-0.04, -0.04), Eigen::Vector2d(0.04, -0.04), Eigen::Vector2d(0.04, 0.04),
                        Eigen::Vector2d(-0.04, 0.04)})
    local.push_back(tcp0.inverse() * Eigen::Vector3d(tcp0.m_pos + Eigen::Vector3d(0.0, c.x(), c.y())));
  const auto carried = [&](const QzvFrame& tcp) {
    std::vector<Eigen::Vector3d> w;
    for (const auto& p : local) w.push_back(tcp * p);
    return w;
  };
  QzvFrame tcpGoal = tcp0;
  tcpGoal.m_pos += Eigen::Vector3d(0.0, 0.02, -0.015);
  const test::SimCamera fixed = VsRig::camera(rig.worldCam);
  auto pt = makePoint();
  setInput(*pt, "camId", std::string("CAMID_1"));
  setInput(*pt, "targetFeaturePoints", flat(projectAll(fixed, carried(tcpGoal))));
  setInput(*pt, "initDepth", 0.8);
  ASSERT_EQ(enter(*pt), QZV_OK);
  ASSERT_TRUE(pt->m_isWorldCam);
  bool reached = false;
  for (int k = 0; k < 8000 && !reached; ++k) {
    if (k % 20 == 0) rig.detect(fixed, carried(rig.model().m_tcpPose));
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    reached = pttest::stateFlag(*pt, "reachedTarget");
  }
  ASSERT_TRUE(reached);
  EXPECT_LT((rig.model().m_tcpPose.m_pos - tcpGoal.m_pos).norm(), 3e-3);
  // The flange goal carries the TCP target through the tool transform.
  EXPECT_TRUE((pt->m_flangeTarget * rig.model().m_tcpInFlange).isEqual(pt->m_tcpTarget, 1e-12, 1e-12));
}

TEST_F(IbvsTest, WithoutPredictionOnlyDetectionCyclesCommandWithPredictionFiftyMoreDo) {
  auto pt = makePoint();
  for (const bool predict : {false, true}) {
    SCOPED_TRACE(predict);
    setInput(*pt, "openVSPrediction", predict);
    ASSERT_EQ(enter(*pt), QZV_OK);
    std::vector<int> changed;
    for (int k = 0; k < 120; ++k) {
      if (k == 0 || k == 60) detectNow();
      const Eigen::Vector3d before = goalPos(*pt);
      ASSERT_EQ(rig.cycle(*pt), QZV_OK);
      if ((goalPos(*pt) - before).norm() > 0.0) changed.push_back(k);
    }
    std::vector<int> want;
    for (const int d : {0, 60}) {
      for (int k = d; k <= d + (predict ? 50 : 0); ++k) want.push_back(k);
    }
    EXPECT_EQ(changed, want);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  }
}

// A run entered within the prediction cycles of the run before, on the object as configured (in the
// pool, never detected: detection time 0), commands the controller on the cycles a fresh primitive
// does: none of the earlier run's prediction cycles is left to it.
TEST_F(IbvsTest, ARunEnteredDuringTheRunBeforesPredictionTakesNoneOfIt) {
  // The cycles on which the primitive hands the controller its desired pose.
  const auto commanded = [&](CPrimitivePointIBVS& pt) {
    QzvFrame unset;
    unset.m_pos = Eigen::Vector3d(7.0, 7.0, 7.0);
    std::vector<int> cycles;
    for (int k = 0; k < 80; ++k) {
      rig.sim.ctl.m_desiredTcpPose = unset;
      EXPECT_EQ(rig.cycle(pt), QZV_OK);
      if (rig.sim.ctl.m_desiredTcpPose.m_pos != unset.m_pos) cycles.push_back(k);
    }
    return cycles;
  };
  const auto configuredObject = [&] {
    ASSERT_EQ(rig.objects.clear(), QZV_OK);
    QzvObjState s = VsRig::camera(rig.model().m_camPose).detect(world, 0.0);
    s.m_objName = "tag";
    ASSERT_EQ(rig.objects.updateObjInfo(s), QZV_OK);
  };
  auto fresh = makePoint();
  ASSERT_NO_FATAL_FAILURE(configuredObject());
  ASSERT_EQ(enter(*fresh), QZV_OK);
  const std::vector<int> want = commanded(*fresh);
  ASSERT_EQ(fresh->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  auto pt = makePoint();
  ASSERT_EQ(enter(*pt), QZV_OK);
  detectNow();
  for (int k = 0; k < 10; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  ASSERT_GT(pt->m_predictCount, 30);  // prediction cycles still to come
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_NO_FATAL_FAILURE(configuredObject());
  ASSERT_EQ(enter(*pt), QZV_OK);
  EXPECT_EQ(commanded(*pt), want);
  // A fresh primitive's count (0, as constructed) commands its first cycle only, then it holds.
  EXPECT_EQ(want, std::vector<int>{0});
}

TEST_F(IbvsTest, AnInvalidDetectionChangesNothing) {
  auto pt = makePoint();
  ASSERT_EQ(enter(*pt), QZV_OK);
  detectNow();
  for (int k = 0; k < 60; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  const Eigen::Vector3d goal = goalPos(*pt);
  const double stamp = pt->m_lastDetectStamp;
  pt->m_reachCount = 2;
  detectNow(false);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_EQ(pt->m_reachCount, 2);
  EXPECT_EQ(pt->m_lastDetectStamp, stamp);
  EXPECT_EQ(goalPos(*pt), goal);
}

TEST_F(IbvsTest, AnObjectNotSeenForMoreThanASecondIsReportedLostAndNoLongerCommanded) {
  auto pt = makePoint();
  ASSERT_EQ(enter(*pt), QZV_OK);
  rig.sim.io.sensor.servo_cycle = 1;
  detectNow();
  test::clearLog();
  for (int k = 0; k < 990; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_FALSE(test::logContains("object lost track"));
  for (int k = 0; k < 1100; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_TRUE(test::logContains("object lost track"));
  const Eigen::Vector3d goal = goalPos(*pt);
  const QzvFrame camGoal = pt->m_camFrame;
  for (int k = 0; k < 50; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_EQ(goalPos(*pt), goal);
  EXPECT_TRUE(pt->m_camFrame.isEqual(camGoal, 0.0, 0.0));
  // A new detection resumes the servo.
  detectNow();
  ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_NE(goalPos(*pt), goal);
}

TEST_F(IbvsTest, PointInputsAreCheckedAndAGoalTheLawRefusesIsNotServoed) {
  expectGoalsRefused(rig.sim, [&] { return makePoint(); },
                     {
                         {{1, 2, 3, 4, 5, 6, 7}, 0.3, "Input Points data should not be odd!"},
                         {{}, 0.3, "the target feature points are not a goal the point law accepts"},
                         {std::vector<double>(18, 300.0), 0.3,
                          "targetFeaturePoints has 9 image points, at most 8 are taken"},
                         // As many points as the law takes: an octagon about the image centre.
                         {{370, 240, 355, 275, 320, 290, 285, 275, 270, 240, 285, 205, 320, 190, 355, 205}, 0.3,
                          nullptr},
                         {{320, 240, 330, 240, 330, 250, 320, 250}, 0.0, "initDepth must be greater than 0, it is 0"},
                         {{320, 240, 330, 240, 330, 250, 320, 250}, -0.1,
                          "initDepth must be greater than 0, it is -0.1"},
                         {{320, 240, 330, 240, 330, 250, 320, 250}, 1e300, "lies beyond the workspace"},
                         {{320, 240, 330, 240, 330, 250, 320, 250}, std::numeric_limits<double>::infinity(),
                          "lies beyond the workspace"},
                         {{320, std::numeric_limits<double>::quiet_NaN(), 330, 240, 330, 250, 320, 250}, 0.3,
                          "the target feature points are not a goal the point law accepts"},
                     });
  auto axis = makePoint();
  setInput(*axis, "motionAxis", ParamVector6i(1, 1, 2, 1, 1, 1));
  EXPECT_EQ(enter(*axis), QZV_FAULT);
  // The law receives the inputs of the primitive.
  auto pt = makePoint();
  setInput(*pt, "motionAxis", ParamVector6i(1, 1, 0, -1, 1, 1));
  setInput(*pt, "imgConvTol", 2.5);
  setInput(*pt, "velScale", 2.0);
  setInput(*pt, "rotVelScale", 0.5);
  ASSERT_EQ(enter(*pt), QZV_OK);
  const auto* law = dynamic_cast<const PointIBVS*>(pt->m_ibvs.get());
  EXPECT_EQ(law->m_motionAxis, Vector6i(1, 1, 0, -1, 1, 1));
  EXPECT_DOUBLE_EQ(law->m_reachTol, 2.5);
  Vector6d gains;
  gains << 10.0, 10.0, 0.5, 0.2, 0.2, 1.0;
  EXPECT_LT((law->m_gains - gains).norm(), 1e-15);
  EXPECT_DOUBLE_EQ(law->m_maxLinVel, 0.1);
  EXPECT_NEAR(law->m_maxAngVel, 30.0 * CPrimitiveVisualServoBase::k_degToRad, 1e-15);
  // No intrinsics configured for the camera: refused.
  rig.sim.data.cameras[0].intrParams = CameraIntrParams();
  expectEntryRefused(rig.sim, *makePoint(),
                     "Can not get camera intrinsic parameters, Try sending AI command before this primitive!");
}

TEST_F(IbvsTest, LineInputsAreCheckedAndConverted) {
  auto make = [&](const std::vector<double>& lines, const std::vector<double>& depths) {
    auto pt = rig.make<CPrimitiveLineIBVS>(rig.config("LINEIBVS", k_lineInputs));
    setInput(*pt, "targetImgLines", lines);
    setInput(*pt, "targetImgLinesDepth", depths);
    setInput(*pt, "motionAxis", ParamVector6i(ParamVector6i::Ones()));
    setInput(*pt, "interceptConvTol", 3);
    setInput(*pt, "angleConvTol", 1.0);
    return pt;
  };
  expectEntryRefused(rig.sim, *make({1, 2, 3, 4, 5}, {0.3, 0.3}), "Input Points data for lines should not be odd!");
  expectEntryRefused(rig.sim, *make({100, 100, 200, 100, 100, 300}, {0.3, 0.3}),
                     "Number of taregt feature points postion[3] and depth[2] are not consistent");
  // More lines than the law takes.
  expectEntryRefused(rig.sim, *make(std::vector<double>(34, 300.0), std::vector<double>(17, 0.3)),
                     "targetImgLines has 17 image points, at most 16 are taken");
  const auto px = projectAll(VsRig::camera(goalCam), world);
  auto pt = make(flat({px[0], px[1], px[1], px[2], px[2], px[3]}), {0.3, 0.3, 0.3, 0.3, 0.3, 0.3});
  ASSERT_EQ(enter(*pt), QZV_OK);
  const auto* law = dynamic_cast<const LineIBVS*>(pt->m_ibvs.get());
  EXPECT_EQ(law->m_reachDistTol, 3.0);
  EXPECT_EQ(law->m_reachAngTol, 0.017453292519943295);
}

TEST_F(IbvsTest, LinePrimitiveBringsThreeEdgesToTheirTargetLines) {
  // Three edges of the square, each line given by its two end points.
  world = {world[0], world[1], world[1], world[2], world[2], world[3]};
  auto pt = rig.make<CPrimitiveLineIBVS>(rig.config("LINEIBVS", k_lineInputs));
  setInput(*pt, "targetImgLines", flat(projectAll(VsRig::camera(goalCam), world)));
  setInput(*pt, "targetImgLinesDepth", std::vector<double>(6, 0.3));
  setInput(*pt, "motionAxis", ParamVector6i(ParamVector6i::Ones()));
  setInput(*pt, "interceptConvTol", 1);
  setInput(*pt, "angleConvTol", 0.5);
  ASSERT_EQ(enter(*pt), QZV_OK);
  bool reached = false;
  for (int k = 0; k < 10000 && !reached; ++k) {
    if (k % 20 == 0) detectNow();
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    reached = pttest::stateFlag(*pt, "reachedTarget");
  }
  ASSERT_TRUE(reached);
  EXPECT_LT(pixelError(), 3.0);
  EXPECT_LT((rig.model().m_camPose.m_pos - goalCam.m_pos).norm(), 3e-3);
}

TEST_F(IbvsTest, MovingObjectVariantFeedsTheKnownMotionForwardOnlyAcrossShortInvalidGaps) {
  auto make = [&] {
    auto pt = makePoint<CPrimitiveDynaPointIBVS>(dynaInputs());
    setInput(*pt, "objVel", ParamVector3d(0.01, -0.02, 0.03));
    setInput(*pt, "objRotVel", ParamVector3d(0.0, 0.0, 0.0));
    setInput(*pt, "objMotionReverseGPIO", 3);
    setInput(*pt, "objMotionStopGPIO", 4);
    setInput(*pt, "openVSPrediction", false);
    return pt;
  };
  // Only for a carried camera.
  auto fixed = make();
  setInput(*fixed, "camId", std::string("CAMID_1"));
  expectEntryRefused(rig.sim, *fixed, "This primitive can only be used for hand camera!");
  auto badInput = make();
  setInput(*badInput, "objMotionStopGPIO", 16);
  EXPECT_EQ(enter(*badInput), QZV_FAULT);

  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  const Eigen::Vector3d step(0.01e-3, -0.02e-3, 0.03e-3);
  const auto shift = [&] {
    const Eigen::Vector3d before = pt->m_camFrame.m_pos;
    EXPECT_EQ(rig.cycle(*pt), QZV_OK);
    return Eigen::Vector3d(pt->m_camFrame.m_pos - before);
  };
  detectNow();
  ASSERT_EQ(rig.cycle(*pt), QZV_OK);  // the law commands in this cycle only (no prediction)
  EXPECT_EQ(pt->m_ffTwist, Vector6d::Zero());
  EXPECT_EQ(shift().norm(), 0.0);  // valid detections: no feed-forward
  for (int k = 0; k < 298; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  detectNow(false);  // 0.3 s after the last valid one
  EXPECT_LT((shift() - step).norm(), 1e-15);
  rig.sim.io.sensor.digital_inputs[4] = 1;  // stop
  EXPECT_LT(shift().norm(), 1e-15);
  rig.sim.io.sensor.digital_inputs[3] = 1;  // reverse wins over stop
  EXPECT_LT((shift() + step).norm(), 1e-15);
  rig.sim.io.sensor.digital_inputs[3] = rig.sim.io.sensor.digital_inputs[4] = 0;
  for (int k = 0; k < 300; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);  // past 0.5 s
  EXPECT_LT(shift().norm(), 1e-15);
  EXPECT_EQ(pt->m_ffTwist, Vector6d::Zero());
}

TEST_F(IbvsTest, ACycleAllocatesNothing) {
  const auto points = world;
  const std::vector<Eigen::Vector3d> edges{points[0], points[1], points[1], points[2], points[2], points[3]};
  std::vector<std::pair<std::unique_ptr<CPrimitiveIBVSBase>, std::vector<Eigen::Vector3d>>> cases;
  cases.emplace_back(makePoint(), points);
  auto dyna = makePoint<CPrimitiveDynaPointIBVS>(dynaInputs());
  setInput(*dyna, "objVel", ParamVector3d(0.01, 0.0, 0.0));
  setInput(*dyna, "objRotVel", ParamVector3d(0.0, 0.0, 5.0));
  setInput(*dyna, "objMotionReverseGPIO", 0);
  setInput(*dyna, "objMotionStopGPIO", 1);
  cases.emplace_back(std::move(dyna), points);
  auto line = rig.make<CPrimitiveLineIBVS>(rig.config("LINEIBVS", k_lineInputs));
  setInput(*line, "targetImgLines", flat(projectAll(VsRig::camera(goalCam), edges)));
  setInput(*line, "targetImgLinesDepth", std::vector<double>(6, 0.3));
  setInput(*line, "motionAxis", ParamVector6i(ParamVector6i::Ones()));
  setInput(*line, "interceptConvTol", 1);
  setInput(*line, "angleConvTol", 0.5);
  cases.emplace_back(std::move(line), edges);
  for (auto& [pt, seen] : cases) {
    SCOPED_TRACE(pt->getTypeName());
    world = seen;
    ASSERT_EQ(enter(*pt), QZV_OK);
    for (int k = 0; k < 100; ++k) {
      if (k % 20 == 0) detectNow();
      ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    }
    std::size_t allocs = 0;
    for (int k = 0; k < 200; ++k) {
      if (k % 20 == 0) detectNow();  // the vision side's allocations are not the cycle's
      // Under the cycle's report scope, as on the control thread: a report the wall clock
      // brings about (a detection older than the sync gap on a busy machine) is queued, not formatted.
      const CyclicReportScope cyclic;
      ASSERT_NO_FATAL_FAILURE(countedCycle(rig, *pt, &allocs));
    }
    EXPECT_EQ(allocs, 0u);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  }
}

}  // namespace
}  // namespace qzv::vstest

namespace qzv::vstest {
namespace {

// A detection whose key point is not finite or far outside the image fails the
// primitive: no target moves and the controller's desired pose stays finite.
TEST_F(IbvsTest, AHostileKeyPointFailsThePrimitiveAndMovesNoTarget) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Eigen::Vector2d& bad : {Eigen::Vector2d(nan, 200.0), Eigen::Vector2d(300.0, inf),
                                    Eigen::Vector2d(1e34, 200.0), Eigen::Vector2d(-1e34, -1e34)}) {
    SCOPED_TRACE(::testing::Message() << bad.transpose());
    auto pt = makePoint();
    ASSERT_EQ(enter(*pt), QZV_OK);
    detectNow();
    for (int k = 0; k < 5; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    const Eigen::Vector3d goal = goalPos(*pt);
    const QzvFrame tcpTarget = pt->m_tcpTarget;
    QzvObjState s = VsRig::camera(rig.model().m_camPose).detect(world, rig.stamp += 0.01);
    s.m_objName = "tag";
    s.m_objMetaData[0].m_kpts[1] = bad;
    ASSERT_EQ(rig.objects.updateObjInfo(s), QZV_OK);
    EXPECT_NE(rig.cycle(*pt), QZV_OK);
    EXPECT_EQ(goalPos(*pt), goal);
    EXPECT_TRUE(pt->m_tcpTarget.m_pos == tcpTarget.m_pos && pt->m_tcpTarget.m_rot == tcpTarget.m_rot);
    EXPECT_TRUE(rig.sim.ctl.m_desiredTcpPose.m_pos.allFinite());
    EXPECT_TRUE(rig.sim.ctl.m_desiredTcpPose.m_rot.allFinite());
  }
}

}  // namespace
}  // namespace qzv::vstest
