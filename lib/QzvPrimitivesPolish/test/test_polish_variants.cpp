// PolishSurfaceIn, PolishStiffer, SurfaceLearning and CoordinateLearning on
// the simulated arm: the target wrench from contact force and centres of
// pressure, the generated scan pattern, the admittance variant's path set-up
// (reversed, translated) and its contact force against a plane, the taught
// path file a surface run writes and reads back, and the workpiece frame
// found by matching a learnt path against a taught one.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CPrimitiveCoordinateLearning.h"
#include "CPrimitivePolishStiffer.h"
#include "CPrimitivePolishSurfaceInternal.h"
#include "CPrimitiveSurfaceLearning.h"
#include "PolishTestUtil.h"
#include "QzvFileSystem.h"
#include "PtCycleAllocs.h"
#include "QzvCycleGuard.h"
#include "QzvTaughtPath.h"
#include "PtHeldJobs.h"
#include "RuntimeTestEnv.h"

namespace qzv::polishtest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

const PInputs k_surfaceInputs = {
    {"fileName", ParamType::STRING},          {"equalRadius", ParamType::DOUBLE},
    {"maxPathJerk", ParamType::DOUBLE},       {"maxCornerAcc", ParamType::DOUBLE},
    {"maxCornerJerk", ParamType::DOUBLE},     {"targetTolLevel", ParamType::INT},
    {"preferJntPos", ParamType::VEC_7d},      {"contactLinearVel", ParamType::DOUBLE},
    {"contactForce", ParamType::DOUBLE},      {"contactAxisForce", ParamType::STRING},
    {"contactCOPOne", ParamType::DOUBLE},     {"contactAxisComplianceOne", ParamType::STRING},
    {"contactCurvatureRadiusOne", ParamType::DOUBLE}, {"contactCOPTwo", ParamType::DOUBLE},
    {"contactAxisComplianceTwo", ParamType::STRING},  {"contactCurvatureRadiusTwo", ParamType::DOUBLE},
    {"areaPathPattern", ParamType::BOOL},     {"areaPathType", ParamType::STRING},
    {"areaEnableOverWrite", ParamType::BOOL}, {"rectPositionOne", ParamType::COORD},
    {"rectPositionTwo", ParamType::COORD},    {"rectPositionThree", ParamType::COORD},
    {"rectBlendZone", ParamType::STRING},     {"rectSpacing", ParamType::DOUBLE},
    {"spiralPositionOne", ParamType::COORD},  {"spiralPositionTwo", ParamType::COORD},
    {"spiralPositionThree", ParamType::COORD}, {"spiralCloseWise", ParamType::BOOL},
    {"spiralSpacing", ParamType::DOUBLE},     {"maxForceVel", ParamType::DOUBLE},
    {"maxForceAcc", ParamType::DOUBLE},       {"frictionViscousCoeff", ParamType::DOUBLE},
    {"motionStiffnessScalePercentage", ParamType::DOUBLE}};

QzvCoordinate world(const Eigen::Vector3d& p, const Eigen::Matrix3d& R) {
  QzvCoordinate c;
  c.frame = QzvFrame(p, R);
  c.coordType = CoordinateType::WORLD;
  c.coordRef = "WORLD_ORIGIN";
  return c;
}

std::unique_ptr<CPrimitivePolishSurfaceInternal> surfacePolish(PolishRig& rig, const std::string& axisOne,
                                                               const std::string& axisTwo) {
  auto pt = rig.sim.make<CPrimitivePolishSurfaceInternal>(polishConfig("POLISHSURFACEINTERNAL", k_surfaceInputs));
  hybridInputs(*pt, "", ParamVector6i::Zero());
  setIn(*pt, "contactLinearVel", 0.03);
  setIn(*pt, "contactForce", 20.0);
  setIn(*pt, "contactAxisForce", std::string("z"));
  setIn(*pt, "contactCOPOne", 0.01);
  setIn(*pt, "contactAxisComplianceOne", axisOne);
  setIn(*pt, "contactCurvatureRadiusOne", 0.0);
  setIn(*pt, "contactCOPTwo", -0.02);
  setIn(*pt, "contactAxisComplianceTwo", axisTwo);
  setIn(*pt, "contactCurvatureRadiusTwo", 0.0);
  setIn(*pt, "areaPathPattern", true);
  setIn(*pt, "areaPathType", std::string("rectangle"));
  setIn(*pt, "areaEnableOverWrite", false);
  const Eigen::Matrix3d& R = rig.start.m_rot;
  setIn(*pt, "rectPositionOne", world(rig.at(0, 0, 0.001), R));
  setIn(*pt, "rectPositionTwo", world(rig.at(0.2, 0, 0.001), R));
  setIn(*pt, "rectPositionThree", world(rig.at(0.2, 0.1, 0.001), R));
  setIn(*pt, "rectBlendZone", std::string("Z1"));
  setIn(*pt, "rectSpacing", 0.0199);
  for (const char* n : {"spiralPositionOne", "spiralPositionTwo", "spiralPositionThree"})
    setIn(*pt, n, world(rig.at(0, 0, 0), R));
  setIn(*pt, "spiralCloseWise", false);
  setIn(*pt, "spiralSpacing", 0.01);
  setIn(*pt, "motionStiffnessScalePercentage", 100.0);
  return pt;
}

TEST(PolishSurfaceIn, TargetWrenchFromContactForceAndCentresOfPressure) {
  PolishRig rig;
  auto pt = surfacePolish(rig, "Rx", "Ry");
  ASSERT_EQ(pt->updateInputParams(), QZV_OK);
  EXPECT_EQ(pt->m_targetWrench, (Vector6d() << 0, 0, 20, 0.2, -0.4, 0).finished());
  EXPECT_EQ(pt->m_forceAxis, CTaskUnifiedMotionForce::Vector6i(0, 0, 1, 1, 1, 0));
  auto unknown = surfacePolish(rig, "X", "Ry");  // not in the list: lands on x
  ASSERT_EQ(unknown->updateInputParams(), QZV_OK);
  EXPECT_EQ(unknown->m_targetWrench, (Vector6d() << 0.2, 0, 20, 0, -0.4, 0).finished());
  EXPECT_EQ(unknown->m_forceAxis, CTaskUnifiedMotionForce::Vector6i(1, 0, 1, 0, 1, 0));
}

TEST(PolishSurfaceIn, ScanPatternOverTheRectangleWithTheTargetWrench) {
  PolishRig rig;
  rig.sim.surface.kind = cptest::Surface::None;
  auto pt = surfacePolish(rig, "Rx", "Ry");
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
  ASSERT_TRUE(pt->plannerReady());
  // 0.2 m lines, 0.1 m across at 0.0199 m: 5 steps, 12 waypoints, zig-zag from the first corner.
  ASSERT_EQ(pt->m_waypointPoses.size(), 12u);
  const Eigen::Matrix3d& R = rig.start.m_rot;
  auto local = [&](std::size_t i) { return Eigen::Vector3d(R.transpose() * (pt->m_waypointPoses[i].m_pos - rig.at(0, 0, 0.001))); };
  EXPECT_NEAR((local(0) - Eigen::Vector3d(0, 0, 0)).norm(), 0.0, 1e-9);
  EXPECT_NEAR((local(1) - Eigen::Vector3d(0.2, 0, 0)).norm(), 0.0, 1e-9);
  EXPECT_NEAR((local(2) - Eigen::Vector3d(0.2, 0.0199, 0)).norm(), 0.0, 1e-9);
  EXPECT_NEAR((local(3) - Eigen::Vector3d(0.0, 0.0199, 0)).norm(), 0.0, 1e-9);
  EXPECT_NEAR((local(11) - Eigen::Vector3d(0.0, 5 * 0.0199, 0)).norm(), 0.0, 1e-9);
  for (std::size_t i = 0; i < pt->m_wrenches.size(); ++i) {
    EXPECT_EQ(pt->m_wrenches[i], pt->m_targetWrench);
    EXPECT_EQ(pt->m_maxAcc[i], 2.0);
    EXPECT_EQ(pt->m_zones[i], ZoneLevel::Z1);
    EXPECT_EQ(pt->m_pathProfiles[i], PathProfile::line);
  }
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);

  // No pattern and no file: reported, no path.
  auto none = surfacePolish(rig, "Rx", "Ry");
  setIn(*none, "areaPathPattern", false);
  ASSERT_EQ(none->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_TRUE(waitReady(rig.sim, *none, [&] { return none->planFailed(); }));
  ASSERT_EQ(none->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
}

TEST(PolishSurfaceIn, SpiralFromTheCentreOutToTheThirdCoordinate) {
  PolishRig rig;
  rig.sim.surface.kind = cptest::Surface::None;
  auto pt = surfacePolish(rig, "Rx", "Ry");
  const Eigen::Matrix3d& R = rig.start.m_rot;
  setIn(*pt, "areaPathType", std::string("spiral"));
  setIn(*pt, "spiralPositionOne", world(rig.at(0, 0, 0.001), R));
  setIn(*pt, "spiralPositionTwo", world(rig.at(0.01, 0, 0.001), R));
  setIn(*pt, "spiralPositionThree", world(rig.at(0, 0.0255, 0.001), R));  // 183.6 steps: no rounding edge
  setIn(*pt, "spiralSpacing", 0.01);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
  ASSERT_TRUE(pt->plannerReady());
  // Total angle |F2 - F0| / b with b = spacing / 2 pi, in 5 degree steps from the centre outwards.
  const double total = 0.0255 / (0.01 / (2.0 * 3.141592653589793));
  const std::size_t expected = static_cast<std::size_t>(std::ceil(total / 0.08726646259971647)) + 1;
  ASSERT_EQ(pt->m_waypointPoses.size(), expected);
  const Eigen::Vector3d c = rig.at(0, 0, 0.001);
  EXPECT_NEAR((pt->m_waypointPoses.front().m_pos - c).norm(), 0.0, 1e-9);
  EXPECT_NEAR((pt->m_waypointPoses.back().m_pos - rig.at(0, 0.0255, 0.001)).norm(), 0.0, 1e-6);
  double last = -1.0;
  for (std::size_t i = 0; i < pt->m_waypointPoses.size(); ++i) {
    const double radius = (pt->m_waypointPoses[i].m_pos - c).norm();
    EXPECT_GE(radius, last - 1e-12);  // outwards
    last = radius;
    EXPECT_EQ(pt->m_pathProfiles[i], PathProfile::spline);
  }
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
}

// ---- PolishStiffer ---------------------------------------------------------

std::unique_ptr<CPrimitivePolishStiffer> stiffer(PolishRig& rig, const std::string& file, bool tcpFrame, bool reverse,
                                                 bool translate, int normalDir = 1) {
  PtConfigParams c = cptest::config("POLISHSTIFFER", k_stifferInputs, {{"reachedTarget", ParamType::BOOL}},
                                    {unifiedCfg(QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT, "PosOriControl"),
                                     cptest::postureCfg()});
  auto pt = rig.sim.make<CPrimitivePolishStiffer>(c);
  setIn(*pt, "fileName", file);
  setIn(*pt, "equalRadius", 0.1);
  setIn(*pt, "maxPathJerk", 20.0);
  setIn(*pt, "maxCornerAcc", 2.0);
  setIn(*pt, "maxCornerJerk", 200.0);
  setIn(*pt, "targetTolLevel", 2);
  setIn(*pt, "preferJntPos", pttest::toDeg(ctrltest::q0()));
  setIn(*pt, "normalDir", normalDir);
  setIn(*pt, "reverseTrajectory", reverse);
  setIn(*pt, "tcpFCFrame", tcpFrame);
  setIn(*pt, "trajTranslation", translate);
  setIn(*pt, "forceAxis", ParamVector6i(0, 0, 1, 0, 0, 0));
  setIn(*pt, "ffRatio", 1.0);
  return pt;
}

TEST(PolishStiffer, PathStartsAtTheEntryPoseReversedOrTranslated) {
  PolishRig rig;
  rig.sim.surface.kind = cptest::Surface::None;
  std::vector<FilePoint> pts = {rig.point(0.05, 0, 0, 0), rig.point(0.06, 0, 0, 0), rig.point(0.07, 0.01, 0, 0),
                                rig.point(0.08, 0.01, 0, 0)};
  const double s[] = {0.01, 0.02, 0.03, 0.04};
  for (int i = 0; i < 4; ++i) pts[i].velocity = s[i];
  rig.writeFile("st.traj", pts);
  const struct {
    const char* name;
    bool reverse, translate;
    std::vector<Eigen::Vector3d> path;  // after the start pose
    std::vector<double> speeds;
  } cases[] = {
      {"plain", false, false, {pts[1].pos, pts[2].pos, pts[3].pos}, {0.01, 0.02, 0.03, 0.04}},
      {"reversed", true, false, {pts[2].pos, pts[1].pos, pts[0].pos}, {0.04, 0.04, 0.03, 0.02}},
      {"translated", false, true,
       {pts[1].pos - (pts[0].pos - rig.start.m_pos), pts[2].pos - (pts[0].pos - rig.start.m_pos),
        pts[3].pos - (pts[0].pos - rig.start.m_pos)},
       {0.01, 0.02, 0.03, 0.04}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pt = stiffer(rig, "st.traj", false, c.reverse, c.translate);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_EQ(pt->m_forceAxis, CTaskUnifiedMotionForce::Vector6i(0, 1, 0, 0, 0, 0));  // "forceAxis" not used
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    ASSERT_TRUE(pt->plannerReady());
    EXPECT_FALSE(pt->m_approachAdded);
    ASSERT_EQ(pt->m_waypointPoses.size(), 4u);
    EXPECT_NEAR((pt->m_waypointPoses[0].m_pos - rig.start.m_pos).norm(), 0.0, 1e-12);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((pt->m_waypointPoses[i + 1].m_pos - c.path[i]).norm(), 0.0, 1e-5) << i;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(pt->m_maxVel[i], c.speeds[i], 1e-12) << i;
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    auto* task = dynamic_cast<CTaskMotionForceAdmit*>(pt->getControlTask("PosOriControl"));
    EXPECT_TRUE(task->m_admitFrame.isIdentity());
    EXPECT_FALSE(task->m_admitActive);
    EXPECT_FALSE(rig.sim.cmds.m_forceFrame.m_forceFrameValid);
  }
}

TEST(PolishStiffer, PathFramePressesAlongTheSideNormal) {
  PolishRig rig;
  rig.sim.surface.kind = cptest::Surface::None;
  rig.writeFile("st.traj", {rig.point(0, 0, 0, 0), rig.point(0.01, 0, 0, 0), rig.point(0.03, 0.02, 0, 0)});
  for (int dir : {1, -1}) {
    auto pt = stiffer(rig, "st.traj", false, false, false, dir);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    auto* task = dynamic_cast<CTaskMotionForceAdmit*>(pt->getControlTask("PosOriControl"));
    EXPECT_FALSE(task->m_admitActive);  // no frame before the path moves
    int checked = 0;
    for (int k = 0; k < 1500; ++k) {
      const Eigen::Matrix3d before = task->m_admitFrame;
      ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
      const Eigen::Vector3d v = pt->m_sampleVel.head<3>();
      if (v.norm() == 0.0) {
        EXPECT_EQ(task->m_admitFrame, before);
        continue;
      }
      const Eigen::Matrix3d& R = pt->m_desiredPose.m_rot;
      const Eigen::Vector3d t = v.normalized();
      const Eigen::Vector3d n = (dir * Eigen::Vector3d(R.row(2).transpose()).cross(t)).normalized();
      EXPECT_NEAR((task->m_admitFrame.col(0) - t).norm(), 0.0, 1e-9);
      EXPECT_NEAR((task->m_admitFrame.col(1) - n).norm(), 0.0, 1e-9);
      EXPECT_TRUE(task->m_admitActive);
      EXPECT_NEAR((rig.sim.cmds.m_forceFrame.m_forceFrame.m_rot - R.transpose() * task->m_admitFrame).norm(), 0.0, 1e-12);
      ++checked;
    }
    EXPECT_GT(checked, 100);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    rig.sim.restart();
  }
}

TEST(PolishStiffer, ToolFrameAdmittanceKeepsTheContactForceAlongThePath) {
  PolishRig rig;
  rig.writeFile("st.traj", {rig.point(0, 0, 0.001, -10), rig.point(0.01, 0, 0.001, -10), rig.point(0.04, 0, 0.001, -10),
                            rig.point(0.04, 0.03, 0.001, -10)});
  auto pt = stiffer(rig, "st.traj", true, false, false);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
  ASSERT_TRUE(pt->plannerReady());
  auto* task = dynamic_cast<CTaskMotionForceAdmit*>(pt->getControlTask("PosOriControl"));
  int samples = 0, inContact = 0;
  double worst = 0.0, sum = 0.0;
  std::size_t allocs = 0;
  for (int k = 0; k < 5000; ++k) {
    {
      // Counted in every cycle but the one that declares the target reached (its one report).
      const bool before = pt->m_reachedTarget;
      std::size_t made = 0;
      ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(rig.sim, *pt, &made));
      if (k > 10 && before == pt->m_reachedTarget) allocs += made;
    }
    ASSERT_EQ(rig.sim.step(), QZV_OK);
    if (k < 1500) continue;
    ++samples;
    const double f = rig.contactForce();
    sum += f;
    if (f > 1.0) ++inContact;
    worst = std::max(worst, std::fabs(f - 10.0));
  }
  EXPECT_EQ(allocs, 0u);
  EXPECT_TRUE(task->m_admitActive);
  EXPECT_NEAR((task->m_admitFrame - pt->m_desiredPose.m_rot).norm(), 0.0, 1e-12);
  EXPECT_EQ(inContact, samples);
  EXPECT_NEAR(sum / samples, 10.0, 1.5);
  EXPECT_LT(worst, 4.0);
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
}

// ---- SurfaceLearning and CoordinateLearning --------------------------------

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SurfaceLearning, RecordsThePathAndWritesItsTaughtFileAfterTheTarget) {
  PolishRig rig;
  std::vector<FilePoint> pts = {rig.point(0, 0, 0.001, -8), rig.point(0.03, 0, 0.001, -8), rig.point(0.03, 0.02, 0.001, -8)};
  for (auto& p : pts) p.velocity = 0.2;  // capped at maxLearntVel
  rig.writeFile("s.traj", pts);
  const PInputs inputs = withInputs(k_hybridInputs, {{"waypointDist", ParamType::DOUBLE},
                                                     {"pathFileName", ParamType::STRING},
                                                     {"maxLearntVel", ParamType::DOUBLE},
                                                     {"recordedTrajVel", ParamType::DOUBLE}});
  auto pt = rig.sim.make<CPrimitiveSurfaceLearning>(polishConfig("SURFACELEARNING", inputs));
  hybridInputs(*pt, "s.traj", ParamVector6i(0, 0, 1, 0, 0, 0));
  setIn(*pt, "waypointDist", 5.0);  // mm
  setIn(*pt, "pathFileName", std::string("learnt"));
  setIn(*pt, "maxLearntVel", 0.05);
  setIn(*pt, "recordedTrajVel", 0.02);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
  ASSERT_TRUE(pt->plannerReady());
  for (double v : pt->m_maxVel) EXPECT_EQ(v, 0.05);
  bool terminated = false;
  for (int k = 0; k < 100000 && !terminated; ++k) {  // bounded: the wait for the file sleeps
    ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
    terminated = pt->m_terminated;
    if (pt->m_recorder.writeQueued() && !terminated) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(terminated);
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  const std::string text = readAll(rig.trajDir + "learnt.traj");
  ASSERT_FALSE(text.empty());
  // Read back as a trajectory: points about 5 mm apart along the 5 cm path, P0 at the path's start.
  proto::TrajectoryParams msg;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &msg));
  QzvTrajectoryParam back;
  ASSERT_EQ(back.protoToQzvTrajectory(msg), QZV_OK);
  ASSERT_GE(back.m_patterns.size(), 8u);
  ASSERT_LE(back.m_patterns.size(), 12u);
  const auto* p0 = dynamic_cast<const PointPattern*>(back.m_patterns[0].get());
  EXPECT_EQ(p0->m_name, "P0");
  EXPECT_NEAR((p0->m_coord.frame.m_pos - pts[0].pos).norm(), 0.0, 1e-5);
  EXPECT_EQ(p0->m_velocity, 0.02);
  EXPECT_EQ(p0->m_wrench[2], -8.0);
  for (std::size_t i = 1; i < back.m_patterns.size(); ++i) {
    const auto* a = dynamic_cast<const PointPattern*>(back.m_patterns[i - 1].get());
    const auto* b = dynamic_cast<const PointPattern*>(back.m_patterns[i].get());
    EXPECT_GT((b->m_coord.frame.m_pos - a->m_coord.frame.m_pos).norm(), 0.005 - 1e-5) << i;
    EXPECT_EQ(b->m_name, "P" + std::to_string(i));
  }
}

// A SurfaceLearning primitive on the rig reading `file` and writing the taught path `name`.
std::unique_ptr<CPrimitiveSurfaceLearning> surfaceLearning(PolishRig& rig) {
  const PInputs inputs = withInputs(k_hybridInputs, {{"waypointDist", ParamType::DOUBLE},
                                                     {"pathFileName", ParamType::STRING},
                                                     {"maxLearntVel", ParamType::DOUBLE},
                                                     {"recordedTrajVel", ParamType::DOUBLE}});
  auto pt = rig.sim.make<CPrimitiveSurfaceLearning>(polishConfig("SURFACELEARNING", inputs));
  setIn(*pt, "waypointDist", 5.0);  // mm
  setIn(*pt, "maxLearntVel", 0.05);
  setIn(*pt, "recordedTrajVel", 0.02);
  return pt;
}

void learnFrom(CPrimitiveSurfaceLearning& pt, const std::string& file, const std::string& name) {
  hybridInputs(pt, file, ParamVector6i(0, 0, 1, 0, 0, 0));
  setIn(pt, "pathFileName", name);
}

// The points of a taught path file, in order.
std::vector<Eigen::Vector3d> taughtPoints(const std::string& path) {
  std::vector<Eigen::Vector3d> out;
  proto::TrajectoryParams msg;
  if (!google::protobuf::TextFormat::ParseFromString(readAll(path), &msg)) return out;
  QzvTrajectoryParam back;
  if (back.protoToQzvTrajectory(msg) != QZV_OK) return out;
  for (const auto& p : back.m_patterns) {
    if (const auto* point = dynamic_cast<const PointPattern*>(p.get())) out.push_back(point->m_coord.frame.m_pos);
  }
  return out;
}

// Cycles the learning run until it terminates (its file written); real time passes while its writer works.
bool learnToEnd(PolishRig& rig, CPrimitiveSurfaceLearning& pt) {
  for (int k = 0; k < 100000; ++k) {  // bounded: the wait for the file sleeps
    if (rig.sim.cycle(pt) != QZV_OK) return false;
    if (pt.m_terminated) return true;
    // At the target the run waits for its writer (also for one still busy with an earlier run).
    if (pt.m_reachedTarget || pt.m_recorder.writeQueued()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Entered again while the earlier run's taught path is still to be written (its
// writing job held before it starts): the entry neither waits nor allocates, the
// earlier run's file is still written with that run's points, and the later run
// writes its own path under its own name.
TEST(SurfaceLearning, ReenteringWhileTheEarlierPathIsStillWrittenNeitherWaitsNorDropsIt) {
  PolishRig rig;
  // The later path starts where the earlier one ends (no approach), at right angles to it.
  const std::vector<FilePoint> along = {rig.point(0, 0, 0.001, -8), rig.point(0.04, 0, 0.001, -8)};
  const std::vector<FilePoint> across = {rig.point(0.04, 0, 0.001, -8), rig.point(0.04, 0.03, 0.001, -8)};
  rig.writeFile("along.traj", along);
  rig.writeFile("across.traj", across);
  auto pt = surfaceLearning(rig);
  learnFrom(*pt, "along.traj", "first");
  pttest::HeldJobs writes("writePathToFile");
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  for (int k = 0; k < 100000 && !pt->m_recorder.writeQueued(); ++k) {
    ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
    if (!pt->plannerReady()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(pt->m_recorder.writeQueued());
  ASSERT_TRUE(test::waitUntil([&] { return writes.holding() == 1; }, std::chrono::seconds(30)));
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  learnFrom(*pt, "across.traj", "second");
  test::CycleCounts reentry;
  {
    CyclicReportScope cyclic;  // as on the control thread
    test::CycleGuard guard;
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    reentry = guard.counts();
  }
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  writes.release();
  // The earlier run's path, written by its own job.
  ASSERT_TRUE(test::waitUntil([&] { return taughtPoints(rig.trajDir + "first.traj").size() >= 6; },
                              std::chrono::seconds(30)));
  const std::vector<Eigen::Vector3d> first = taughtPoints(rig.trajDir + "first.traj");
  EXPECT_LT((first.front() - along[0].pos).norm(), 1e-5);
  EXPECT_LT((first.back() - along[1].pos).norm(), 0.006);
  ASSERT_TRUE(learnToEnd(rig, *pt));
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  const std::vector<Eigen::Vector3d> second = taughtPoints(rig.trajDir + "second.traj");
  ASSERT_GE(second.size(), 5u);
  EXPECT_LT((second.front() - across[0].pos).norm(), 1e-5);
  EXPECT_LT((second.back() - across[1].pos).norm(), 0.006);
  for (const Eigen::Vector3d& p : second) EXPECT_LT(std::abs((p - across[0].pos).dot(rig.start.m_rot.col(0))), 1e-3);
}

// A file whose read a job holds, as a slow disk would: the file holds `text`, and
// a job that reads it (through the confined reader) waits, once it has the file
// open, until let go (or 10 s passed). One at a time.
class PipeFeeder {
public:
  PipeFeeder(std::string path, std::string text)
      : m_path(std::filesystem::path(path).lexically_normal().string()) {
    std::ofstream(m_path, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(s_held.exchange(this), nullptr);
    filesystem::_SetReadBeneathHook(&hook);
  }
  ~PipeFeeder() {
    go();
    filesystem::_SetReadBeneathHook(nullptr);
    s_held.store(nullptr);
  }
  void go() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_go = true;
    m_wake.notify_all();
  }

private:
  static void hook(const std::string& folder, const std::string& relative) {
    PipeFeeder* held = s_held.load();
    if (held == nullptr || std::filesystem::path(folder + "/" + relative).lexically_normal().string() != held->m_path) {
      return;
    }
    std::unique_lock<std::mutex> lock(held->m_mutex);
    held->m_wake.wait_for(lock, std::chrono::seconds(10), [held] { return held->m_go; });
  }
  static inline std::atomic<PipeFeeder*> s_held{nullptr};
  std::string m_path;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_go = false;
};

// The preparation job of an earlier entry, still reading its path file when the
// primitive is entered again, records nothing into the later run: the later
// run's taught path starts where its own planned move starts.
TEST(SurfaceLearning, AnEarlierEntrysPreparationJobRecordsNothingIntoTheLaterRun) {
  PolishRig rig;
  const std::vector<FilePoint> far = {rig.point(0.02, 0.02, 0.001, -8), rig.point(0.05, 0.02, 0.001, -8)};
  const std::vector<FilePoint> across = {rig.point(0, 0, 0.001, -8), rig.point(0, 0.03, 0.001, -8)};
  rig.writeFile("far.traj", far);
  rig.writeFile("across.traj", across);
  auto pt = surfaceLearning(rig);
  {
    PipeFeeder feeder(rig.trajDir + "held.traj", readAll(rig.trajDir + "far.traj"));
    learnFrom(*pt, "held.traj", "first");
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->runningJobs() >= 1; },
                                std::chrono::seconds(30)));
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    learnFrom(*pt, "across.traj", "second");
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    feeder.go();  // the earlier job reads its file now, and goes on
  }
  ASSERT_TRUE(learnToEnd(rig, *pt));
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  // The file reads back as a trajectory (a point of the earlier entry beside the later run's start would not).
  const std::vector<Eigen::Vector3d> second = taughtPoints(rig.trajDir + "second.traj");
  ASSERT_GE(second.size(), 5u) << readAll(rig.trajDir + "second.traj");
  EXPECT_LT((second.front() - across[0].pos).norm(), 1e-5);
  for (const Eigen::Vector3d& p : second) EXPECT_GT((p - far[0].pos).norm(), 0.01);
}

const PInputs k_coordInputs = {{"taughtTrajFileName", ParamType::STRING},
                               {"edgeLearntTrajFileName", ParamType::STRING},
                               {"gaussianSigma", ParamType::DOUBLE},
                               {"resampleDist", ParamType::DOUBLE},
                               {"matchThreshold", ParamType::DOUBLE}};

TEST(CoordinateLearning, FindsTheWorkpieceFrameOfALearntPathInTheTaughtOne) {
  PolishRig rig;
  // A taught planar path (2 mm steps) and a learnt piece of it, turned by 0.3 rad and shifted.
  const std::vector<TaughtPoint> taught = windingTaughtPath(250);
  std::vector<TaughtPoint> learnt;
  const Eigen::Matrix2d R = Eigen::Rotation2Dd(0.3).toRotationMatrix();
  const Eigen::Vector2d shift(0.03, -0.02);
  for (int k = 100; k < 170; ++k) {
    TaughtPoint t = taught[k];
    t.pos.head<2>() = R * taught[k].pos.head<2>() + shift;
    learnt.push_back(t);
  }
  ASSERT_EQ(writeTaughtPath(taught, rig.trajDir, "taught"), QZV_OK);
  ASSERT_EQ(writeTaughtPath(learnt, rig.trajDir, "edge"), QZV_OK);
  PtConfigParams c = cptest::config("COORDINATELEARNING", k_coordInputs, {{"reachedTarget", ParamType::BOOL}},
                                    {cptest::postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
  c.m_outputParamConfigs.push_back(pttest::paramCfg("transformation", ParamType::COORD, ParamCategory::PT_OUTPUT));
  for (double threshold : {0.9, 1.01}) {
    SCOPED_TRACE(threshold);
    auto pt = rig.sim.make<CPrimitiveCoordinateLearning>(c);
    setIn(*pt, "taughtTrajFileName", std::string("taught.traj"));
    setIn(*pt, "edgeLearntTrajFileName", std::string("edge.traj"));
    setIn(*pt, "gaussianSigma", 2.0);
    setIn(*pt, "resampleDist", 2.0);  // mm
    setIn(*pt, "matchThreshold", threshold);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_NEAR(pt->m_resampleDist, 0.002, 1e-15);
    if (threshold > 1.0) {
      for (int k = 0; k < 300; ++k) {
        ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      EXPECT_FALSE(cptest::stateOf<bool>(*pt, "reachedTarget"));
      ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
      continue;
    }
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->m_reachedTarget; }));
    ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
    EXPECT_TRUE(cptest::stateOf<bool>(*pt, "reachedTarget"));
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    QzvCoordinate out;
    ASSERT_EQ(pt->m_outputParams.getData("transformation", &out), QZV_OK);
    EXPECT_EQ(out.coordType, CoordinateType::WORLD);
    // Taught coordinates onto the learnt ones: q = R p + t, up to the six digits of the files.
    EXPECT_NEAR((out.frame.m_rot.topLeftCorner<2, 2>() - R).norm(), 0.0, 1e-3);
    EXPECT_NEAR((out.frame.m_pos.head<2>() - shift).norm(), 0.0, 5e-4);
  }
}

// The primitive's exit reaches its running matching job: the matcher the job
// works with sees the cancel (a job standing in for a long match waits for it).
TEST(CoordinateLearning, ExitCancelsTheRunningMatch) {
  struct LongMatch : CPrimitiveCoordinateLearning {
    std::atomic<bool> running{false}, sawCancel{false};
    QzvSt parseAndProcessTraj(const MatchRequest&, TrajMatcher& matcher, QzvFrame*) override {
      running.store(true);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < end) {
        if (matcher.m_trajProcessor.cancelled()) {
          sawCancel.store(true);
          return QZV_FAULT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return QZV_FAULT;
    }
  };
  PolishRig rig;
  PtConfigParams c = cptest::config("COORDINATELEARNING", k_coordInputs, {{"reachedTarget", ParamType::BOOL}},
                                    {cptest::postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
  c.m_outputParamConfigs.push_back(pttest::paramCfg("transformation", ParamType::COORD, ParamCategory::PT_OUTPUT));
  auto pt = rig.sim.make<LongMatch>(c);
  setIn(*pt, "taughtTrajFileName", std::string("taught.traj"));
  setIn(*pt, "edgeLearntTrajFileName", std::string("edge.traj"));
  setIn(*pt, "gaussianSigma", 2.0);
  setIn(*pt, "resampleDist", 2.0);
  setIn(*pt, "matchThreshold", 0.9);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->running.load(); }, 5000));
  EXPECT_FALSE(pt->sawCancel.load());
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  while (!pt->sawCancel.load() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(pt->sawCancel.load());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

// An entry while the match of an earlier one still runs neither waits for that
// match nor takes its result: the earlier job, once cancelled, still finds a
// transformation; the new entry's own match finds none, and none is reported.
TEST(CoordinateLearning, AnEntryWhileAnEarlierMatchRunsNeitherWaitsForItNorTakesItsResult) {
  if (!test::CycleGuard::supported()) GTEST_SKIP() << "blocking calls are not counted in this build";
  struct SlowFirstMatch : CPrimitiveCoordinateLearning {
    std::atomic<int> calls{0};
    std::atomic<bool> running{false}, finished{false};
    QzvSt parseAndProcessTraj(const MatchRequest& request, TrajMatcher& matcher, QzvFrame* result) override {
      if (calls.fetch_add(1) > 0) return QZV_FAULT;  // the later entry's match finds nothing
      running.store(true);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!matcher.m_trajProcessor.cancelled() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      TrajMatcher uncancelled = matcher;  // the match then runs to its end all the same
      uncancelled.m_trajProcessor.m_cancelled = nullptr;
      const QzvSt st = CPrimitiveCoordinateLearning::parseAndProcessTraj(request, uncancelled, result);
      finished.store(true);
      return st;
    }
  };
  PolishRig rig;
  const std::vector<TaughtPoint> taught = windingTaughtPath(250);
  const std::vector<TaughtPoint> learnt(taught.begin() + 100, taught.begin() + 170);
  ASSERT_EQ(writeTaughtPath(taught, rig.trajDir, "taught"), QZV_OK);
  ASSERT_EQ(writeTaughtPath(learnt, rig.trajDir, "edge"), QZV_OK);
  PtConfigParams c = cptest::config("COORDINATELEARNING", k_coordInputs, {{"reachedTarget", ParamType::BOOL}},
                                    {cptest::postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
  c.m_outputParamConfigs.push_back(pttest::paramCfg("transformation", ParamType::COORD, ParamCategory::PT_OUTPUT));
  auto pt = rig.sim.make<SlowFirstMatch>(c);
  setIn(*pt, "taughtTrajFileName", std::string("taught.traj"));
  setIn(*pt, "edgeLearntTrajFileName", std::string("edge.traj"));
  setIn(*pt, "gaussianSigma", 2.0);
  setIn(*pt, "resampleDist", 2.0);
  setIn(*pt, "matchThreshold", 0.9);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->running.load(); }, 10000));
  // Entered again at once (a plan's loop back to it): the running match is cancelled by the entry.
  test::CycleCounts entry;
  {
    CyclicReportScope cyclic;  // as on the control thread
    test::CycleGuard guard;
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    entry = guard.counts();
  }
  EXPECT_TRUE(entry.clean()) << entry.describe();
  ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->finished.load() && pt->calls.load() == 2; }, 20000));
  for (int k = 0; k < 50; ++k) {
    ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(pt->done());
  EXPECT_FALSE(cptest::stateOf<bool>(*pt, "reachedTarget"));
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
}

// What the matching jobs of a primitive saw; the first job is held before it reads its paths.
struct MatchHold {
  std::atomic<int> calls{0};
  std::atomic<bool> held{false}, release{false};
  struct Seen {
    QzvSt status = QZV_FAULT;
    std::vector<QzvFrame> edge;  // the learnt path as the job resolved it
    double sigma = 0.0, resampleDist = 0.0;
    QzvFrame found;
  };
  std::array<Seen, 2> seen;  // written by the jobs (one after the other), read once `ended` says so
  std::array<std::atomic<bool>, 2> ended{};
};

// The first job waits in its matching until let go; every job then matches to the end,
// also when cancelled (so that what it would find shows).
struct HeldFirstMatch : CPrimitiveCoordinateLearning {
  MatchHold* hold = nullptr;
  QzvSt parseAndProcessTraj(const MatchRequest& request, TrajMatcher& matcher, QzvFrame* result) override {
    const int k = hold->calls.fetch_add(1);
    if (k == 0) {
      hold->held.store(true);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!hold->release.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TrajMatcher run = matcher;
    run.m_trajProcessor.m_cancelled = nullptr;
    const QzvSt st = CPrimitiveCoordinateLearning::parseAndProcessTraj(request, run, result);
    if (k < 2) {
      MatchHold::Seen& s = hold->seen[static_cast<std::size_t>(k)];
      s.status = st;
      s.edge = run.m_trajProcessor.m_templateTraj.m_traj;
      s.sigma = run.m_trajProcessor.m_sigma;
      s.resampleDist = run.m_trajProcessor.m_resampleDist;
      s.found = *result;
      hold->ended[static_cast<std::size_t>(k)].store(true);
    }
    return st;
  }
};

// A learnt piece [from, from + 70) of `taught` on a workpiece turned by `angle` and shifted
// by `shift` (world), written as `name` relative to the start of the move (`start`).
void writeLearntFromStart(const PolishRig& rig, const std::vector<TaughtPoint>& taught, int from, double angle,
                          const Eigen::Vector2d& shift, const QzvFrame& start, const std::string& name,
                          std::vector<Eigen::Vector3d>* world) {
  const Eigen::Matrix2d R = Eigen::Rotation2Dd(angle).toRotationMatrix();
  std::vector<FilePoint> points;
  world->clear();
  for (int k = from; k < from + 70; ++k) {
    Eigen::Vector3d p = taught[static_cast<std::size_t>(k)].pos;
    p.head<2>() = R * p.head<2>() + shift;
    world->push_back(p);
    const QzvFrame rel = start.inverse() * QzvFrame(p, Eigen::Matrix3d::Identity());
    FilePoint f;
    f.pos = rel.m_pos;
    f.rot = rel.m_rot;
    f.wrench.setZero();
    f.type = CoordinateType::TRAJ;
    f.ref = k_startPoseVariable;
    points.push_back(f);
  }
  rig.writeFile(name, points);
}

// The largest distance between the poses a job resolved and the world points they stand for
// (infinite where the counts differ).
double farthest(const std::vector<QzvFrame>& resolved, const std::vector<Eigen::Vector3d>& world) {
  if (resolved.size() != world.size()) return std::numeric_limits<double>::infinity();
  double d = 0.0;
  for (std::size_t i = 0; i < world.size(); ++i) d = std::max(d, (resolved[i].m_pos - world[i]).norm());
  return d;
}

// Entered again (exit, then entry) while the earlier entry's matching job is held before
// it reads its paths, with the arm standing elsewhere, another learnt path and other
// matcher settings: the re-entry neither waits nor allocates. The earlier job, let go,
// resolves its learnt path from where its own entry started, matches with its own
// entry's settings and finds its own workpiece's frame; the later entry reports the
// frame of its own workpiece.
TEST(CoordinateLearning, AMatchHeldThroughAReEntryWorksOnItsOwnEntrysInputs) {
  MatchHold hold;  // outlives the primitive and its jobs
  PolishRig rig;
  const std::vector<TaughtPoint> taught = windingTaughtPath(250);
  ASSERT_EQ(writeTaughtPath(taught, rig.trajDir, "taught"), QZV_OK);
  PtConfigParams c = cptest::config("COORDINATELEARNING", k_coordInputs, {{"reachedTarget", ParamType::BOOL}},
                                    {cptest::postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
  c.m_outputParamConfigs.push_back(pttest::paramCfg("transformation", ParamType::COORD, ParamCategory::PT_OUTPUT));
  auto pt = rig.sim.make<HeldFirstMatch>(c);
  pt->hold = &hold;
  struct LetGo {
    MatchHold& h;
    ~LetGo() { h.release.store(true); }  // before the primitive goes, whatever failed
  } letGo{hold};
  // The earlier entry: the arm a few degrees off, its workpiece turned by 0.3 rad.
  Eigen::VectorXd elsewhere = ctrltest::q0();
  for (Eigen::Index i = 0; i < elsewhere.size(); ++i) elsewhere[i] += (i % 2 == 0 ? 3.0 : -2.5) * k_deg2rad;
  rig.sim.restart(elsewhere);
  const QzvFrame earlierStart = rig.sim.tcp();
  const Eigen::Vector2d earlierShift(0.03, -0.02), laterShift(-0.02, 0.035);
  std::vector<Eigen::Vector3d> earlierPath, laterPath;
  ASSERT_NO_FATAL_FAILURE(
      writeLearntFromStart(rig, taught, 100, 0.3, earlierShift, earlierStart, "edgeA.traj", &earlierPath));
  setIn(*pt, "taughtTrajFileName", std::string("taught.traj"));
  setIn(*pt, "edgeLearntTrajFileName", std::string("edgeA.traj"));
  setIn(*pt, "gaussianSigma", 2.0);
  setIn(*pt, "resampleDist", 2.0);  // mm
  setIn(*pt, "matchThreshold", 0.9);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return hold.held.load(); }, std::chrono::seconds(30)));
  // The later entry: the arm back at rest, another workpiece (turned by -0.2 rad), other settings.
  rig.sim.restart();
  const QzvFrame laterStart = rig.sim.tcp();
  ASSERT_GT((laterStart.m_pos - earlierStart.m_pos).norm(), 0.01);
  ASSERT_NO_FATAL_FAILURE(writeLearntFromStart(rig, taught, 60, -0.2, laterShift, laterStart, "edgeB.traj", &laterPath));
  setIn(*pt, "edgeLearntTrajFileName", std::string("edgeB.traj"));
  setIn(*pt, "gaussianSigma", 1.5);
  setIn(*pt, "resampleDist", 1.5);
  test::CycleCounts reentry;
  {
    CyclicReportScope cyclic;  // as on the control thread
    test::CycleGuard guard;
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    reentry = guard.counts();
  }
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  for (int k = 0; k < 20; ++k) ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
  EXPECT_FALSE(cptest::stateOf<bool>(*pt, "reachedTarget"));
  hold.release.store(true);
  ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->m_reachedTarget; }));
  ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(cptest::stateOf<bool>(*pt, "reachedTarget"));
  ASSERT_TRUE(test::waitUntil([&] { return hold.ended[0].load() && hold.ended[1].load(); }, std::chrono::seconds(30)));
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_EQ(hold.calls.load(), 2);
  auto expectFrame = [](const QzvFrame& f, double angle, const Eigen::Vector2d& shift, const char* what) {
    EXPECT_NEAR((f.m_rot.topLeftCorner<2, 2>() - Eigen::Rotation2Dd(angle).toRotationMatrix()).norm(), 0.0, 1e-4)
        << what;
    EXPECT_NEAR((f.m_pos.head<2>() - shift).norm(), 0.0, 1e-4) << what;
  };
  constexpr double k_fileDigits = 5e-6;  // m: the six decimals of the file's relative poses, turned into the world
  // The earlier job: its own entry's path, settings and workpiece.
  const MatchHold::Seen& earlier = hold.seen[0];
  EXPECT_LT(farthest(earlier.edge, earlierPath), k_fileDigits);
  EXPECT_EQ(earlier.sigma, 2.0);
  EXPECT_EQ(earlier.resampleDist, 0.002);
  EXPECT_EQ(earlier.status, QZV_OK);
  expectFrame(earlier.found, 0.3, earlierShift, "the earlier job's");
  // The later job and what the primitive reports: the later entry's own.
  const MatchHold::Seen& later = hold.seen[1];
  EXPECT_LT(farthest(later.edge, laterPath), k_fileDigits);
  EXPECT_EQ(later.sigma, 1.5);
  EXPECT_EQ(later.resampleDist, 0.0015);
  QzvCoordinate out;
  ASSERT_EQ(pt->m_outputParams.getData("transformation", &out), QZV_OK);
  expectFrame(out.frame, -0.2, laterShift, "the reported");
}

}  // namespace
}  // namespace qzv::polishtest
