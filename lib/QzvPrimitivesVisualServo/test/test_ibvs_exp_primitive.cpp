// IbvsExp and its point-feature base on the simulated arm with the hand
// camera: the features brought onto their targets in closed loop, the entry
// refusals, the per-tick readiness checks, the still goal at zero feature
// error and the allocation-free cycle.
#include <gtest/gtest.h>

#include "CPrimitiveIbvsExp.h"
#include "VsPrimitiveTestUtil.h"

namespace qzv::vstest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

struct IbvsExpTest : ::testing::Test {
  VsRig rig;
  double stamp = 0.0;

  PtConfigParams config(const std::string& link = "flange") {
    PtConfigParams c = pttest::ptConfig("IbvsExp", "IBVS_EXP");
    c.m_inputParamConfigs.push_back(pttest::inputCfg("objectName", ParamType::STRING));
    c.m_inputParamConfigs.push_back(pttest::inputCfg("objectIndex", ParamType::INT));
    c.m_inputParamConfigs.push_back(pttest::inputCfg("targetFeaturesInPixels", ParamType::ARRAY_VEC_2i));
    c.m_taskParams.push_back(
        test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 400.0, 40.0, 0.0, 0.0, link));
    c.m_taskParams.push_back(pttest::postureTask(20.0, 5.0, 2));
    return c;
  }
  std::unique_ptr<CPrimitiveIbvsExp> make(const std::vector<ParamVector2i>& targets, const std::string& link = "flange") {
    auto pt = rig.sim.make<CPrimitiveIbvsExp>(config(link));
    setInput(*pt, "objectName", std::string("tag"));
    setInput(*pt, "objectIndex", 0);
    setInput(*pt, "targetFeaturesInPixels", targets);
    return pt;
  }
  static std::vector<ParamVector2i> pixels(const std::vector<Eigen::Vector2d>& px) {
    std::vector<ParamVector2i> v;
    for (const auto& p : px) v.emplace_back(static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y())));
    return v;
  }
  QzvFrame cam() const { return rig.model().m_camPose; }
  /// A new detection by the hand camera of the world points, the object pose at their centre.
  void detect(const std::vector<Eigen::Vector3d>& world, bool valid = true) {
    QzvObjState s = VsRig::camera(cam()).detect(world, stamp += 0.01);
    s.m_objName = "tag";
    QzvFrame centre = cam();
    centre.m_pos.setZero();
    for (const auto& p : world) centre.m_pos += p / static_cast<double>(world.size());
    s.m_objMetaData[0].m_objPose = centre;
    s.m_objMetaData[0].m_isValid = valid;
    ASSERT_EQ(rig.objects.updateObjInfo(s), QZV_OK);
  }
  /// Largest pixel distance of the detected key points from the targets.
  double pixelError(const std::vector<Eigen::Vector3d>& world, const std::vector<ParamVector2i>& targets) const {
    const auto px = projectAll(VsRig::camera(cam()), world);
    double worst = 0.0;
    for (std::size_t i = 0; i < px.size(); ++i) worst = std::max(worst, (px[i] - targets[i].cast<double>()).norm());
    return worst;
  }
};

TEST_F(IbvsExpTest, BringsTheKeyPointsOntoTheirTargets) {
  for (const std::string link : {"flange", "tcp"}) {
    SCOPED_TRACE(link);
    const QzvFrame c0 = cam();
    const auto targets = pixels(projectAll(VsRig::camera(c0), squareAhead(c0, 0.3)));
    // The object sits 15 mm aside, 10 mm lower and 30 mm farther than where the targets see it.
    std::vector<Eigen::Vector3d> world;
    for (const auto& p : squareAhead(c0, 0.3)) world.push_back(p + c0.m_rot * Eigen::Vector3d(0.015, -0.01, 0.03));
    auto pt = make(targets, link);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    const double before = pixelError(world, targets);
    ASSERT_GT(before, 20.0);
    for (int k = 0; k < 4000; ++k) {
      if (k % 20 == 0) detect(world);
      ASSERT_EQ(rig.cycle(*pt), QZV_OK);
    }
    EXPECT_TRUE(pt->m_ftsReady);
    EXPECT_LT(pixelError(world, targets), 2.0) << "from " << before;
    // The camera ends where it sees the object as from the start pose: moved by the offset.
    const Eigen::Vector3d moved = c0.m_rot.transpose() * (cam().m_pos - c0.m_pos);
    EXPECT_LT((moved - Eigen::Vector3d(0.015, -0.01, 0.03)).norm(), 2e-3) << moved.transpose();
    EXPECT_NEAR(pt->m_depthEst, 0.3, 2e-3);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_EQ(rig.objects.clear(), QZV_OK);
  }
}

TEST_F(IbvsExpTest, EntryRefusesTooFewTargetsAndAnUnsupportedControlLink) {
  const auto four = pixels(projectAll(VsRig::camera(cam()), squareAhead(cam(), 0.3)));
  auto two = make({four[0], four[1]});
  EXPECT_NE(two->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  auto base = make(four, "base");
  EXPECT_NE(base->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  // More targets than the feature storage holds.
  expectEntryRefused(rig.sim, *make(std::vector<ParamVector2i>(33, ParamVector2i(320, 240))),
                     "number of target features [33] should not be more than [32]");
}

TEST_F(IbvsExpTest, ConfigurationMistakesAreRefusedWithAReport) {
  const auto four = pixels(projectAll(VsRig::camera(cam()), squareAhead(cam(), 0.3)));
  // A configuration of six joints is refused by the primitive base; six measured joints by this primitive.
  rig.sim.data.dof = 6;
  EXPECT_EQ(make(four)->enter(rig.sim.states, &rig.sim.cmds), QZV_FAULT);
  rig.sim.data.dof = 7;
  const Eigen::VectorXd q = rig.sim.io.sensor.joint_positions;
  rig.sim.io.sensor.joint_positions = q.head(6);
  expectEntryRefused(rig.sim, *make(four),
                     "visual servo needs an arm of 7 joints, the configuration has 7 and 6 are measured");
  rig.sim.io.sensor.joint_positions = q;
  // Without the posture task.
  PtConfigParams c = config("flange");
  c.m_taskParams.pop_back();
  auto noPosture = rig.sim.make<CPrimitiveIbvsExp>(c);
  setInput(*noPosture, "objectName", std::string("tag"));
  setInput(*noPosture, "objectIndex", 0);
  setInput(*noPosture, "targetFeaturesInPixels", four);
  expectEntryRefused(rig.sim, *noPosture, "the primitive has no task PostureControl");
}

TEST_F(IbvsExpTest, ATickIsReadyOnlyWithAFreshCompleteDetectionOfValidTargets) {
  const auto world = squareAhead(cam(), 0.3);
  const auto targets = pixels(projectAll(VsRig::camera(cam()), world));
  {  // Targets on the image's far edge are accepted; one left of it is refused, the intrinsics stay.
    auto edge = targets;
    edge[0] = ParamVector2i(640, 480);
    auto pt = make(edge);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    detect(world);
    ASSERT_EQ(pt->execute(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_TRUE(pt->m_ftsReady);
    edge[0] = ParamVector2i(-1, 0);
    auto bad = make(edge);
    ASSERT_EQ(bad->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_EQ(bad->execute(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_FALSE(bad->m_ftsReady);
    EXPECT_TRUE(bad->m_camIntrReceived);
    EXPECT_FALSE(bad->m_targetsValidated);
  }
  auto pt = make(targets);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  struct Case {
    const char* what;
    std::function<void()> feed;
    bool ready;
  };
  const std::vector<Case> cases{
      {"fresh", [&] { detect(world); }, true},
      {"three of four points", [&] { detect({world[0], world[1], world[2]}); }, false},
      {"invalid record", [&] { detect(world, false); }, false},
      {"no object", [&] { ASSERT_EQ(rig.objects.clear(), QZV_OK); }, false},
      {"fresh again", [&] { detect(world); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.feed();
    ASSERT_EQ(pt->execute(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_EQ(pt->m_ftsReady, c.ready);
  }
  // The same detection for more than 0.5 s: lost although still in the pool.
  detect(world);
  for (int k = 0; k < 499; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_ftsReady);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_FALSE(pt->m_ftsReady);
  // Key points are truncated toward zero.
  QzvObjState s = VsRig::camera(cam()).detect(world, stamp += 0.01);
  s.m_objName = "tag";
  s.m_objMetaData[0].m_objPose = cam();
  s.m_objMetaData[0].m_objPose.m_pos = cam() * Eigen::Vector3d(0, 0, 0.3);
  s.m_objMetaData[0].m_kpts[1] = Eigen::Vector2d(12.9, -0.5);
  ASSERT_EQ(rig.objects.updateObjInfo(s), QZV_OK);
  ASSERT_EQ(pt->execute(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_TRUE(pt->m_ftsReady);
  EXPECT_EQ(pt->m_curFtsPixels[2], 12);
  EXPECT_EQ(pt->m_curFtsPixels[3], 0);
}

TEST_F(IbvsExpTest, FeaturesOnTheirTargetsCommandTheCurrentPose) {
  const QzvFrame c0 = cam();
  const auto world = squareAhead(c0, 0.3);
  auto pt = make(pixels(projectAll(VsRig::camera(c0), world)));
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  // Targets from the detection itself: truncated like the current points.
  std::vector<ParamVector2i> same;
  for (const auto& p : projectAll(VsRig::camera(c0), world))
    same.emplace_back(static_cast<int>(p.x()), static_cast<int>(p.y()));
  auto still = make(same);
  ASSERT_EQ(still->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  detect(world);
  ASSERT_EQ(still->execute(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_TRUE(still->m_ftsReady);
  EXPECT_EQ(still->m_cmdCamVel.norm(), 0.0);
  EXPECT_EQ(still->m_cmdFlangeVel.norm(), 0.0);
  EXPECT_EQ(still->m_cmdTcpVel.norm(), 0.0);
  const CTaskPosOri& task = *still->m_taskPosOri;
  EXPECT_LT((task.m_goalPos - rig.model().m_flangePose.m_pos).norm(), 1e-12);
  const Eigen::Vector4d& g = task.m_goalQuat;
  EXPECT_TRUE(Eigen::Quaterniond(g[0], g[1], g[2], g[3]).toRotationMatrix().isApprox(rig.model().m_flangePose.m_rot, 1e-9));
}

TEST_F(IbvsExpTest, ExecuteAllocatesNothingInSteadyState) {
  const QzvFrame c0 = cam();
  const auto targets = pixels(projectAll(VsRig::camera(c0), squareAhead(c0, 0.3)));
  std::vector<Eigen::Vector3d> world;
  for (const auto& p : squareAhead(c0, 0.3)) world.push_back(p + c0.m_rot * Eigen::Vector3d(0.01, 0.0, 0.02));
  auto pt = make(targets);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  for (int k = 0; k < 20; ++k) {
    detect(world);
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  }
  std::size_t allocs = 0;
  for (int k = 0; k < 1200; ++k) {  // over a second: rate-limited messages included
    if (k % 10 == 0) detect(world);
    ASSERT_NO_FATAL_FAILURE(countedCycle(rig, *pt, &allocs));
  }
  EXPECT_TRUE(pt->m_ftsReady);
  EXPECT_GT(pt->m_cmdCamVel.norm(), 0.0);
  EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace qzv::vstest
