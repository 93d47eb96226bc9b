// Polish and PolishStiff on the simulated arm against a plane: the contact
// force held along the path, the approach segment, the manual speed cap, the
// simulated-robot tolerances, the edge-path and contact-angle force frames,
// the frame reset at exit and the allocation-free cycle.
#include <gtest/gtest.h>

#include "CPrimitivePolish.h"
#include "CPrimitivePolishStiff.h"
#include "LogLineHold.h"
#include "PolishTestUtil.h"
#include "PtCycleAllocs.h"
#include "QzvCycleGuard.h"
#include "QzvPolishCommon.h"
#include "RuntimeTestEnv.h"

namespace qzv::polishtest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);
const bool g_logLineHold = (test::LogLineHold::instance(), true);  // on the logger before any thread logs

template <class T>
std::unique_ptr<T> makePolish(PolishRig& rig, const std::string& file, const ParamVector6i& axes,
                              const PInputs& inputs = k_polishInputs, bool edge = false, int dir = 0) {
  auto pt = rig.sim.make<T>(polishConfig("POLISH", inputs));
  hybridInputs(*pt, file, axes);
  setIn(*pt, "edgeLearntTrajFrame", edge);
  setIn(*pt, "edgeLearntTrajForceCtrlDir", dir);
  if (pt->m_inputParams.getParams("contactAngCtrlEnable") != nullptr) setIn(*pt, "contactAngCtrlEnable", false);
  return pt;
}

// The path on the plane: 4 cm along the tool's x, then 3 cm along its y, pressing 10 N.
std::vector<FilePoint> squarePath(const PolishRig& rig) {
  return {rig.point(0.0, 0.0, 0.001, -10.0), rig.point(0.04, 0.0, 0.001, -10.0), rig.point(0.04, 0.03, 0.001, -10.0)};
}

TEST(Polish, KeepsItsContactForceAlongThePathAndReachesTheEnd) {
  for (bool stiff : {false, true}) {
    SCOPED_TRACE(stiff ? "PolishStiff" : "Polish");
    PolishRig rig;
    rig.writeFile("square.traj", squarePath(rig));
    std::unique_ptr<CPrimitivePolish> pt;
    if (stiff) {
      pt = makePolish<CPrimitivePolishStiff>(rig, "square.traj", ParamVector6i(0, 0, 1, 0, 0, 0), k_stiffInputs);
    } else {
      pt = makePolish<CPrimitivePolish>(rig, "square.traj", ParamVector6i(0, 0, 1, 0, 0, 0));
    }
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    auto* task = dynamic_cast<CTaskUnifiedMotionForce*>(pt->getControlTask("UnifiedControl"));
    EXPECT_EQ(task->m_goalWrenchScale, stiff ? 0.3 : 1.0);
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    ASSERT_TRUE(pt->plannerReady());
    EXPECT_FALSE(pt->m_approachAdded);  // the first waypoint lies only along the force axis
    int inContact = 0, samples = 0;
    double worstDev = 0.0, worstOff = 0.0;
    bool reached = false;
    for (int k = 0; k < 8000 && !reached; ++k) {
      ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
      reached = cptest::stateOf<bool>(*pt, "reachedTarget");
      if (k < 1500) continue;  // force ramp and first contact
      ++samples;
      const double f = rig.contactForce();
      if (f > 1.0) ++inContact;
      worstDev = std::max(worstDev, std::fabs(f - 10.0));
      // The tool stays on the plane (within a few mm of its surface).
      Eigen::Vector3d n;
      worstOff = std::max(worstOff, std::fabs(rig.sim.surface.depth(rig.sim.tcp().m_pos, n)));
    }
    EXPECT_TRUE(reached) << pt->m_ptTime << " " << pt->m_trajDuration << " " << pt->m_planner->endReached << "\n tcp " << (rig.start.m_rot.transpose() * (rig.sim.tcp().m_pos - rig.start.m_pos)).transpose() << "\n des " << (rig.start.m_rot.transpose() * (pt->m_desiredPose.m_pos - rig.start.m_pos)).transpose() << "\n goal " << (rig.start.m_rot.transpose() * (pt->m_goalPose.m_pos - rig.start.m_pos)).transpose() << "\n f " << rig.sim.wrench.transpose();
    EXPECT_EQ(inContact, samples);
    EXPECT_LT(worstDev, stiff ? 6.0 : 3.0);  // the stiff variant's feed-forward is only 0.3
    EXPECT_LT(worstOff, 0.003);
    const Eigen::Vector3d end = rig.at(0.04, 0.03, 0.0);
    const Eigen::Vector3d p = rig.sim.tcp().m_pos;
    EXPECT_LT((p - end - (p - end).dot(rig.start.m_rot.col(2)) * rig.start.m_rot.col(2)).norm(), 0.003);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_TRUE(task->m_pathFrame.m_rot.isIdentity());
    EXPECT_FALSE(rig.sim.cmds.m_forceFrame.m_forceFrameValid);
  }
}

TEST(Polish, ApproachSegmentOnlyWhenTheFirstWaypointIsAwayOnAMotionAxis) {
  const struct {
    const char* name;
    Eigen::Vector3d first;  // in the entry tool frame
    bool approach;
  } cases[] = {{"at the start", {0, 0, 0}, false},
               {"5 cm along the force axis", {0, 0, 0.05}, false},
               {"2 cm along a motion axis", {0.02, 0, 0}, true},
               {"just under 1 cm", {0.0099, 0, 0}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PolishRig rig;
    rig.sim.surface.kind = cptest::Surface::None;
    // First waypoint placed so that R (p_start - p_first) = c.first, R the start rotation.
    const Eigen::Vector3d off = rig.start.m_rot.transpose() * c.first;
    FilePoint a = rig.point(0, 0, 0, 0.0);
    a.pos = rig.start.m_pos - off;
    a.velocity = 0.02;
    a.acceleration = 0.4;
    a.wrench << 0, 0, -3, 0, 0, 0;
    FilePoint b = rig.point(0.03, 0, 0, -5.0);
    b.pos = a.pos + rig.start.m_rot.col(0) * 0.03;
    rig.writeFile("p.traj", {a, b});
    auto pt = makePolish<CPrimitivePolish>(rig, "p.traj", ParamVector6i(0, 0, 1, 0, 0, 0));
    // The identity as start rotation: the approach check uses R (not its transpose) on the difference.
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    ASSERT_TRUE(pt->plannerReady());
    EXPECT_EQ(pt->m_approachAdded, c.approach);
    if (pt->m_approachAdded) {
      ASSERT_EQ(pt->m_waypointPoses.size(), 3u);
      EXPECT_EQ(pt->m_waypointPoses[0].m_pos, rig.start.m_pos);
      EXPECT_EQ(pt->m_maxVel[0], 0.02);
      EXPECT_EQ(pt->m_maxVel[1], 0.02);
      EXPECT_EQ(pt->m_wrenches[0][2], -3.0);
      EXPECT_EQ(pt->m_maxAcc[0], 0.4);
    } else {
      EXPECT_EQ(pt->m_waypointPoses.size(), 2u);
    }
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  }
}

TEST(Polish, ManualStatesCapWaypointSpeedsAndSimulatedRobotsWidenTolerances) {
  PolishRig rig;
  rig.sim.surface.kind = cptest::Surface::None;
  rig.sim.data.manual_tcp_speed_limit = 0.04;
  rig.sim.data.manual_speed_scale = 0.5;  // limit 0.02 m/s
  FilePoint a = rig.point(0, 0, 0, 0), b = rig.point(0.02, 0, 0, 0), c = rig.point(0.04, 0, 0, 0);
  a.velocity = 0.05;
  b.velocity = 0.01;
  c.velocity = 0.2;
  rig.writeFile("s.traj", {a, b, c});
  for (SystemState s : {SystemState::WORKING_MANUAL_EXECUTE, SystemState::WORKING_AUTO_EXECUTE}) {
    for (QzvRobotType type : {QzvRobotType::Zarnik, QzvRobotType::Bullet}) {
      rig.sim.sysState = s;
      rig.sim.data.robot_type = type;
      auto pt = makePolish<CPrimitivePolish>(rig, "s.traj", ParamVector6i(0, 0, 1, 0, 0, 0));
      ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
      ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
      ASSERT_TRUE(pt->plannerReady());
      const bool manual = s == SystemState::WORKING_MANUAL_EXECUTE;
      EXPECT_NEAR(pt->m_maxVel[0], manual ? 0.02 : 0.05, 1e-12);
      EXPECT_NEAR(pt->m_maxVel[1], 0.01, 1e-12);
      EXPECT_NEAR(pt->m_maxVel[2], manual ? 0.02 : 0.2, 1e-12);
      auto* task = dynamic_cast<CTaskUnifiedMotionForce*>(pt->getControlTask("UnifiedControl"));
      EXPECT_EQ(task->m_posTolerance, type == QzvRobotType::Bullet ? 0.002 : 2 * 0.0002);
      EXPECT_EQ(task->m_oriTolerance, type == QzvRobotType::Bullet ? 0.05 : 2 * 0.005);
      ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    }
  }
}

TEST(Polish, EdgePathFrameFollowsTheTangentAndPressesAlongTheSideNormal) {
  for (int dir : {1, -1, 0}) {
    SCOPED_TRACE(dir);
    PolishRig rig;
    rig.sim.surface.kind = cptest::Surface::None;
    rig.writeFile("e.traj", {rig.point(0, 0, 0, 0), rig.point(0.03, 0.0, 0, 0), rig.point(0.03, 0.03, 0, 0)});
    auto pt = makePolish<CPrimitivePolish>(rig, "e.traj", ParamVector6i(0, 0, 1, 0, 0, 0), k_polishInputs, true, dir);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_EQ(pt->m_forceAxis, CTaskUnifiedMotionForce::Vector6i(0, 1, 0, 0, 0, 0));
    auto* task = dynamic_cast<CTaskUnifiedMotionForce*>(pt->getControlTask("UnifiedControl"));
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    int checked = 0;
    for (int k = 0; k < 2500; ++k) {
      const QzvFrame before = task->m_pathFrame;
      ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
      const Eigen::Vector3d v = pt->m_sampleVel.head<3>();
      if (dir == 0 || v.norm() == 0.0) {
        EXPECT_EQ(task->m_pathFrame.m_rot, before.m_rot);  // unchanged: no normal, or standing still
        continue;
      }
      // Independently: world axes of the frame = R * M; x along v, y = dir * (R row 2 x t) normalised.
      const Eigen::Matrix3d W = pt->m_desiredPose.m_rot * task->m_pathFrame.m_rot;
      const Eigen::Vector3d t = v.normalized();
      Eigen::Vector3d n = dir * Eigen::Vector3d(pt->m_desiredPose.m_rot.row(2).transpose()).cross(t);
      if (n.norm() <= 0.00005) continue;
      n.normalize();
      EXPECT_NEAR((W.col(0) - t).norm(), 0.0, 1e-5);  // the file's quaternions carry six digits
      EXPECT_NEAR((W.col(1) - n).norm(), 0.0, 1e-5);
      EXPECT_NEAR(W.determinant(), 1.0, 1e-5);
      EXPECT_TRUE(rig.sim.cmds.m_forceFrame.m_forceFrameValid);
      EXPECT_NEAR((rig.sim.cmds.m_forceFrame.m_forceFrame.m_rot - task->m_pathFrame.m_rot.transpose()).norm(), 0.0,
                  1e-12);
      ++checked;
    }
    if (dir != 0) { EXPECT_GT(checked, 100); }
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_TRUE(task->m_pathFrame.m_rot.isIdentity());
    EXPECT_FALSE(rig.sim.cmds.m_forceFrame.m_forceFrameValid);
  }
}

TEST(PolishStiff, ContactAngleTurnsThePathToTheStartOrientation) {
  PolishRig rig;
  rig.sim.surface.kind = cptest::Surface::None;
  const Eigen::Matrix3d tilt = Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()).toRotationMatrix();
  FilePoint a = rig.point(0, 0, 0, 0), b = rig.point(0.03, 0, 0, 0);
  a.rot = rig.start.m_rot * tilt;
  b.rot = rig.start.m_rot * tilt * Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  rig.writeFile("c.traj", {a, b});
  for (bool mode : {false, true}) {
    auto pt = makePolish<CPrimitivePolishStiff>(rig, "c.traj", ParamVector6i(0, 0, 1, 0, 0, 0), k_stiffInputs);
    setIn(*pt, "contactAngCtrlEnable", mode);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    ASSERT_TRUE(pt->plannerReady());
    auto* task = dynamic_cast<CTaskUnifiedMotionForce*>(pt->getControlTask("UnifiedControl"));
    if (mode) {
      // Rc = W0^T S; W0 Rc = S and W1 keeps its orientation relative to W0.
      EXPECT_NEAR((pt->m_contactRot - tilt.transpose()).norm(), 0.0, 1e-5);
      EXPECT_NEAR((pt->m_waypointPoses[0].m_rot - rig.start.m_rot).norm(), 0.0, 1e-5);
      EXPECT_NEAR((pt->m_waypointPoses[1].m_rot - b.rot * a.rot.transpose() * rig.start.m_rot).norm(), 0.0, 1e-5);
      ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
      EXPECT_NEAR((task->m_pathFrame.m_rot - pt->m_contactRot.transpose()).norm(), 0.0, 1e-12);
    } else {
      EXPECT_TRUE(pt->m_contactRot.isIdentity());
      EXPECT_NEAR((pt->m_waypointPoses[0].m_rot - a.rot).norm(), 0.0, 1e-5);
      ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
      EXPECT_TRUE(task->m_pathFrame.m_rot.isIdentity());
    }
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  }
}

TEST(Polish, FileNamesStayInsideTheTrajectoryFolder) {
  PolishRig rig;
  std::ofstream(rig.tmp.path() + "/outside.traj") << "";
  for (const char* name : {"../../outside.traj", "/etc/passwd", "missing.traj"}) {
    auto pt = makePolish<CPrimitivePolish>(rig, name, ParamVector6i(0, 0, 1, 0, 0, 0));
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);  // the job reports the refusal
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->planFailed(); }));
    EXPECT_FALSE(pt->plannerReady());
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  }
}

// A name longer than the room an entry keeps for it is refused at entry, by its length.
TEST(Polish, AFileNameLongerThanTheEntryKeepsIsRefused) {
  PolishRig rig;
  const std::string name(CPrimitiveComposedMove::k_maxPathChars + 1, 'p');
  auto pt = makePolish<CPrimitivePolish>(rig, name, ParamVector6i(0, 0, 1, 0, 0, 0));
  test::clearLog();
  EXPECT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains(
      fmt::format("trajectory file name of {} characters is longer than the {} allowed", name.size(),
                  CPrimitiveComposedMove::k_maxPathChars)));
  EXPECT_FALSE(pt->plannerReady());
}

// The entry right after an exit, while the earlier entry's preparation job may
// still run: the cycle neither waits for that job nor allocates, locks, sleeps or
// touches a file, and the new entry's own job prepares the path.
TEST(Polish, ReEntryNeitherWaitsForTheEarlierJobNorAllocates) {
  PolishRig rig;
  rig.writeFile("square.traj", squarePath(rig));
  auto pt = makePolish<CPrimitivePolishStiff>(rig, "square.traj", ParamVector6i(0, 0, 1, 0, 0, 0), k_stiffInputs);
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    test::CycleCounts entry;
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
      entry = guard.counts();
    }
    EXPECT_TRUE(entry.clean()) << entry.describe();
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    EXPECT_TRUE(pt->plannerReady());
    EXPECT_FALSE(pt->m_waypointPoses.empty());
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  }
}

// The earlier entry's job held inside its planning (at its arc), with an approach
// segment and a contact-angle turn of its own, while the move is left and entered
// again on another file without either: the re-entry is clean; nothing the earlier
// job builds (waypoints, approach, contact rotation) ever becomes the cycle's, which
// holds no route until the later entry's own job has ended and then holds that one.
TEST(PolishStiff, AnEarlierJobStillPlanningNeverWritesTheLaterEntrysRoute) {
  PolishRig rig;
  const Eigen::Matrix3d tilt = Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()).toRotationMatrix();
  FilePoint a = rig.point(0.02, 0.0, 0.001, -5.0), m = rig.point(0.03, 0.01, 0.001, -5.0),
            b = rig.point(0.04, 0.0, 0.001, -5.0);
  a.rot = m.rot = b.rot = rig.start.m_rot * tilt;
  m.profile = PathProfile::arc;
  rig.writeFile("arc.traj", {a, m, b});
  rig.writeFile("square.traj", squarePath(rig));
  auto pt = makePolish<CPrimitivePolishStiff>(rig, "arc.traj", ParamVector6i(0, 0, 1, 0, 0, 0), k_stiffInputs);
  setIn(*pt, "contactAngCtrlEnable", true);
  test::LogLineHold& hold = test::LogLineHold::instance();
  struct LetGo {
    test::LogLineHold& h;
    ~LetGo() {
      h.disarm();
      h.release();
    }
  } letGo{hold};
  hold.arm("add arc!");
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return hold.held(); }, std::chrono::seconds(30)));
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  setIn(*pt, "fileName", std::string("square.traj"));
  setIn(*pt, "contactAngCtrlEnable", false);
  test::CycleCounts entry;
  {
    CyclicReportScope cyclic;  // as on the control thread
    test::CycleGuard guard;
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    entry = guard.counts();
  }
  EXPECT_TRUE(entry.clean()) << entry.describe();
  for (int k = 0; k < 5; ++k) ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_waypointPoses.empty()) << pt->m_waypointPoses.size() << " waypoints of the earlier entry";
  EXPECT_FALSE(pt->m_approachAdded);
  EXPECT_TRUE(pt->m_contactRot.isIdentity());
  EXPECT_FALSE(pt->plannerReady());
  hold.release();
  ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
  ASSERT_TRUE(pt->plannerReady());
  ASSERT_EQ(pt->m_waypointPoses.size(), 3u);  // the square's, no approach in front
  EXPECT_LT((pt->m_waypointPoses.back().m_pos - rig.at(0.04, 0.03, 0.001)).norm(), 1e-5);  // the file's digits
  EXPECT_FALSE(pt->m_approachAdded);
  EXPECT_TRUE(pt->m_contactRot.isIdentity());
  EXPECT_NEAR((pt->m_waypointPoses.front().m_rot - rig.start.m_rot).norm(), 0.0, 1e-5);
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
}

TEST(Polish, CycleAllocatesNothingWhilePolishing) {
  for (bool stiff : {false, true}) {
    PolishRig rig;
    rig.writeFile("square.traj", squarePath(rig));
    std::unique_ptr<CPrimitivePolish> pt;
    if (stiff) {
      pt = makePolish<CPrimitivePolishStiff>(rig, "square.traj", ParamVector6i(0, 1, 1, 0, 0, 0), k_stiffInputs, true, 1);
      setIn(*pt, "contactAngCtrlEnable", true);
    } else {
      pt = makePolish<CPrimitivePolish>(rig, "square.traj", ParamVector6i(0, 0, 1, 0, 0, 0), k_polishInputs, true, 1);
    }
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_TRUE(waitReady(rig.sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
    std::size_t allocs = 0;
    for (int k = 0; k < 300; ++k) {
      ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(rig.sim, *pt, &allocs));
      ASSERT_EQ(rig.sim.step(), QZV_OK);
    }
    EXPECT_EQ(allocs, 0u);
    EXPECT_GT(pt->m_sampleVel.norm(), 0.0);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  }
}

}  // namespace
}  // namespace qzv::polishtest
