// EdgeLearning on the simulated arm: the traversal time, the refused
// tolerance level, following the outside of a cylinder by contact with the
// contact force held, and the taught path file it writes (points on the
// cylinder, "P0" at the entry pose), and the ends without a file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CPrimitiveEdgeLearning.h"
#include "PolishTestUtil.h"
#include "PtCycleAllocs.h"

namespace qzv::polishtest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

std::unique_ptr<CPrimitiveEdgeLearning> edge(PolishRig& rig, double vel, double dist, double maxTime, bool record,
                                             int tol = 2) {
  // The impedance task's kv is a damping ratio.
  QzvTaskParams task = unifiedCfg(QzvTaskType::TASK_UNIFIED_IMPEDANCEMOTION);
  task.kv = Eigen::VectorXd::Constant(6, 0.7);
  auto pt = rig.sim.make<CPrimitiveEdgeLearning>(cptest::config(
      "EDGELEARNING", k_edgeInputs, {}, {task, cptest::postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)}));
  setIn(*pt, "normalDir", 1);
  setIn(*pt, "initMotionCtrlDir", ParamVector3d(2, 0, 0));  // normalised on reading
  setIn(*pt, "targetForce", 8.0);
  setIn(*pt, "maxTcpForce", 60.0);
  setIn(*pt, "maxPosError", 0.05);
  setIn(*pt, "motionVel", vel);
  setIn(*pt, "maxAngAdjustVel", 20.0);
  setIn(*pt, "velAdjustRatio", 0.3);
  setIn(*pt, "estimatedFriction", 0.0);
  setIn(*pt, "maxFreeMotionDuration", 2.0);
  setIn(*pt, "maxEdgeTraversalDistance", dist);
  setIn(*pt, "maxEdgeTraversalTime", maxTime);
  setIn(*pt, "recordTrajFlag", record);
  setIn(*pt, "waypointDist", 5.0);
  setIn(*pt, "pathFileName", std::string("edge"));
  setIn(*pt, "recordedTrajVel", 0.01);
  setIn(*pt, "targetTolLevel", tol);
  return pt;
}

TEST(EdgeLearning, TraversalTimeAndInputChecks) {
  PolishRig rig;
  const struct {
    double maxTime, T;
  } cases[] = {{10.0, 3.0}, {2.5, 2.5}, {1.5, 3.0}};
  for (const auto& c : cases) {
    auto pt = edge(rig, 0.1, 0.2, c.maxTime, false);
    ASSERT_EQ(pt->updateInputParams(), QZV_OK);
    EXPECT_NEAR(pt->m_traversalTime, c.T, 1e-12) << c.maxTime;
    EXPECT_NEAR((pt->m_frame.col(0) - Eigen::Vector3d::UnitX()).norm(), 0.0, 1e-15);
    EXPECT_NEAR((pt->m_frame.col(1) - Eigen::Vector3d::UnitY()).norm(), 0.0, 1e-15);  // z x m
  }
  auto bad = edge(rig, 0.1, 0.2, 3.0, false, 11);
  EXPECT_EQ(bad->enter(rig.sim.states, &rig.sim.cmds), QZV_FAULT);
  // The speed profile: ramp at 0.1 m/s^2, cruise, ramp down, never below zero.
  auto pt = edge(rig, 0.1, 0.2, 10.0, false);
  ASSERT_EQ(pt->updateInputParams(), QZV_OK);
  const struct {
    double t, v;
  } prof[] = {{0.0, 0.0}, {0.5, 0.05}, {1.0, 0.1}, {1.5, 0.1}, {2.5, 0.05}, {3.0, 0.0}, {3.5, 0.0}};
  for (const auto& p : prof) {
    pt->m_traversalClock = p.t;
    EXPECT_NEAR(pt->trapezoidalMotion(), p.v, 1e-12) << p.t;
  }
}

TEST(EdgeLearning, FollowsACylinderByContactAndWritesTheTaughtPath) {
  PolishRig rig;
  const double r = 0.08;
  const Eigen::Matrix3d& R = rig.start.m_rot;
  // A cylinder along the tool's z axis, touched on the tool's -y side (the contact pushes along +n = +y).
  rig.sim.surface.kind = cptest::Surface::Cylinder;
  rig.sim.surface.normal = R.col(2);
  rig.sim.surface.radius = r;
  rig.sim.surface.point = rig.start.m_pos - R.col(1) * (r + 0.001);
  auto pt = edge(rig, 0.02, 0.06, 10.0, true);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  EXPECT_NEAR(pt->m_traversalTime, 3.2, 1e-12);
  int samples = 0, inContact = 0;
  double sum = 0.0, worstRadial = 0.0;
  std::size_t allocs = 0;
  bool queued = false;
  for (int k = 0; k < 100000 && !pt->m_terminated; ++k) {  // bounded: the wait for the file sleeps
    {
      const bool before = pt->m_recorder.writeQueued();
      std::size_t made = 0;
      ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(rig.sim, *pt, &made));
      if (before == pt->m_recorder.writeQueued()) allocs += made;  // handing over is the one exception
      queued = pt->m_recorder.writeQueued();
    }
    ASSERT_EQ(rig.sim.step(), QZV_OK);
    if (queued) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (k < 800 || pt->m_traversalClock > 3.0) continue;
    ++samples;
    const double f = rig.contactForce();
    sum += f;
    if (f > 1.0) ++inContact;
    Eigen::Vector3d n;
    worstRadial = std::max(worstRadial, std::fabs(rig.sim.surface.depth(rig.sim.tcp().m_pos, n)));
  }
  ASSERT_TRUE(pt->m_terminated);
  EXPECT_EQ(allocs, 0u);
  EXPECT_GT(samples, 1000);
  EXPECT_EQ(inContact, samples);
  EXPECT_NEAR(sum / samples, 8.0, 2.0);
  EXPECT_LT(worstRadial, 0.003);  // the tool stays on the cylinder
  // It went round the cylinder: the travelled arc is close to 6 cm.
  const Eigen::Vector3d a = rig.start.m_pos - rig.sim.surface.point, b = rig.sim.tcp().m_pos - rig.sim.surface.point;
  const Eigen::Vector3d z = R.col(2);
  const double arc = r * std::acos(std::clamp((a - a.dot(z) * z).normalized().dot((b - b.dot(z) * z).normalized()), -1.0, 1.0));
  EXPECT_GT(arc, 0.04);
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  EXPECT_FALSE(rig.sim.cmds.m_forceFrame.m_forceFrameValid);
  std::ifstream in(rig.trajDir + "edge.traj");
  std::stringstream text;
  text << in.rdbuf();
  proto::TrajectoryParams msg;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text.str(), &msg));
  QzvTrajectoryParam back;
  ASSERT_EQ(back.protoToQzvTrajectory(msg), QZV_OK);
  ASSERT_GE(back.m_patterns.size(), 8u);
  const auto* p0 = dynamic_cast<const PointPattern*>(back.m_patterns[0].get());
  EXPECT_EQ(p0->m_name, "P0");
  EXPECT_NEAR((p0->m_coord.frame.m_pos - rig.start.m_pos).norm(), 0.0, 1e-5);
  EXPECT_EQ(p0->m_wrench[1], 8.0);
  EXPECT_EQ(p0->m_acceleration, 0.02);
  for (const auto& pat : back.m_patterns) {
    const auto* p = dynamic_cast<const PointPattern*>(pat.get());
    Eigen::Vector3d n;
    EXPECT_LT(std::fabs(rig.sim.surface.depth(p->m_coord.frame.m_pos, n)), 0.003) << p->m_name;
  }
}

TEST(EdgeLearning, EndsWithoutAFileOnLostContactOrWhenNotRecording) {
  for (bool record : {true, false}) {
    PolishRig rig;
    rig.sim.surface.kind = cptest::Surface::None;  // nothing to touch
    auto pt = edge(rig, 0.02, 0.5, 100.0, record);
    setIn(*pt, "maxFreeMotionDuration", 0.3);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    int k = 0;
    for (; k < 2000 && !pt->m_terminated; ++k) ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
    EXPECT_TRUE(pt->m_terminated);
    EXPECT_LE(k, 302);  // at the latest after 0.3 s without contact (the free arm may trip the position limit first)
    EXPECT_FALSE(pt->m_recorder.writeQueued());
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_FALSE(std::filesystem::exists(rig.trajDir + "edge.traj"));
  }
}

}  // namespace
}  // namespace qzv::polishtest
