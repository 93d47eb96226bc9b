// MoveTraj on the simulated arm: a trajectory pattern file from the robot's
// trajectory folder followed to its last waypoint with the force axes on the
// planned wrench, the steady end, the goal tolerances of a simulated and of
// the real arm, names that would leave the folder, a missing file, the fixed
// planner limits and the allocation-free cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CPrimitiveMoveTraj.h"
#include "CTaskPosture.h"
#include "ControlTestArm.h"
#include "PtMotionTestUtil.h"
#include "PtCycleAllocs.h"
#include "QzvCycleGuard.h"
#include "VsPrimitiveTestUtil.h"
#include "RuntimeTestEnv.h"
#include "QzvTempDir.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

using vstest::expectEntryRefused;
using vstest::moveTrajConfig;

struct MoveTrajTest : ::testing::Test {
  PtSim sim;
  QzvObjPool objects;
  test::TempDir tmp{"movetraj"};
  const std::string dir = tmp.path();
  const std::string trajDir = dir + "/trajectory";
  QzvFrame start;
  Eigen::Quaterniond q;
  void SetUp() override {
    setSpeedLimits(sim.data);
    sim.states.m_objPool = &objects;
    std::filesystem::create_directories(dir + "/config/robot");
    std::filesystem::create_directories(trajDir);
    sim.data.config_path = dir + "/config/robot";
    sim.data.robot_config_file = dir + "/config/robot/robot.xml";
    start = sim.ctl.getDynamics()->m_tcpPose;
    q = Eigen::Quaterniond(start.m_rot);
  }
  Eigen::Vector3d at(double x, double y, double z) const { return start.m_pos + start.m_rot * Eigen::Vector3d(x, y, z); }
  /// One point pattern: world pose, line profile, speed, blend zone and wrench.
  std::string point(const std::string& name, const Eigen::Vector3d& p, const std::string& zone, double fz) const {
    std::ostringstream s;
    s.precision(17);
    s << "pattern_params {\n pattern_name: \"" << name << "\"\n pattern_type: \"Scatter\"\n point_params {\n"
      << "  position_params { X: \"" << p.x() << "\" Y: \"" << p.y() << "\" Z: \"" << p.z()
      << "\" RX: \"0\" RY: \"0\" RZ: \"0\" CoordType: \"WORLD\" useQuaternion: true quaternion { w: \"" << q.w()
      << "\" ux: \"" << q.x() << "\" uy: \"" << q.y() << "\" uz: \"" << q.z() << "\" } }\n"
      << "  force_params { FX: \"0\" FY: \"0\" FZ: \"" << fz << "\" MX: \"0\" MY: \"0\" MZ: \"0\" }\n"
      << "  path_profile: \"line\"\n  blend_zone: \"" << zone << "\"\n  velocity: \"0.05\"\n  acceleration: \"1.0\"\n }\n}\n";
    return s.str();
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(trajDir + "/" + name) << text; }
  std::unique_ptr<CPrimitiveMoveTraj> make(const std::string& file, const ParamVector6i& axes, int level) {
    auto pt = sim.make<CPrimitiveMoveTraj>(moveTrajConfig());
    dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"))->m_goalJntPos = ctrltest::q0();
    setInput(*pt, "fileName", file);
    setInput(*pt, "forceAxis", axes);
    setInput(*pt, "equalRadius", 0.1);
    setInput(*pt, "preferJntPos", toDeg(ctrltest::q0()));
    setInput(*pt, "targetTolLevel", level);
    return pt;
  }
  void writeTwoLines(const std::string& name = "two.pb") const {
    // A pattern starts where the arm stands.
    write(name, point("p0", at(0, 0, 0), "ZFine", 0.0) + point("p1", at(0.03, 0, 0), "Z5", -10.0) +
                    point("p2", at(0.03, 0.03, 0), "ZFine", -10.0));
  }
};

TEST_F(MoveTrajTest, FollowsThePatternToItsLastPointAndEndsWhenHeldSteadily) {
  writeTwoLines();
  auto pt = make("two.pb", ParamVector6i(0, 0, 0, 0, 0, 0), 3);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
  ASSERT_TRUE(pt->plannerReady());
  // The planner limits are the fixed ones, whatever the sibling moves read.
  EXPECT_EQ(pt->m_maxPathJerk, 100.0);
  EXPECT_EQ(pt->m_maxCornerAcc, 2.0);
  EXPECT_EQ(pt->m_maxCornerJerk, 200.0);
  EXPECT_EQ(pt->m_maxForceVel, 100.0);
  EXPECT_EQ(pt->m_maxForceAcc, 1000.0);
  // The current pose put in front for resolving is gone again: the plan's points are the file's.
  ASSERT_EQ(pt->m_waypointPoses.size(), 3u);
  EXPECT_LT((pt->m_goalPose.m_pos - at(0.03, 0.03, 0)).norm(), 1e-9);
  int heldAfterEnd = 0;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000, [&] {
    const bool timeUp = pt->m_planner->endReached && pt->m_ptTime - pt->m_trajStartTime >= pt->m_trajDuration;
    if (timeUp && pt->m_unifiedTask->reachedHybridPose(pt->m_goalPose)) ++heldAfterEnd;
  }));
  EXPECT_GE(heldAfterEnd, 10);  // never declared before ten steady ticks at the end
  EXPECT_EQ(pt->m_goalWrench.norm(), 0.0);  // no force axis: the file's wrench is not commanded
  Eigen::Vector3d err = sim.ctl.getDynamics()->m_tcpPose.m_pos - at(0.03, 0.03, 0);
  err = start.m_rot.transpose() * err;
  EXPECT_LT(std::hypot(err.x(), err.y()), 2e-3);  // z is force-controlled
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(MoveTrajTest, GoalTolerancesAreFixedOnASimulatedArmAndFollowTheLevelOnTheRealOne) {
  writeTwoLines();
  struct Case {
    QzvRobotType type;
    int level;
    double pos, ori;
  };
  for (const Case& c : {Case{QzvRobotType::RirIveZev, 7, 0.002, 0.05}, Case{QzvRobotType::Bullet, 0, 0.002, 0.05},
                        Case{QzvRobotType::Zarnik, 7, 7 * 0.0002, 7 * 0.005},
                        Case{QzvRobotType::Zarnik, 0, 0.0, 0.0}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    SCOPED_TRACE(c.level);
    sim.data.robot_type = c.type;
    auto pt = make("two.pb", ParamVector6i::Zero(), c.level);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    EXPECT_DOUBLE_EQ(pt->m_unifiedTask->m_posTolerance, c.pos);
    EXPECT_DOUBLE_EQ(pt->m_unifiedTask->m_oriTolerance, c.ori);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
  sim.data.robot_type = QzvRobotType::Unknown;
}

// A name whose text leaves the folder is refused at entry; one that leaves it
// through a link is refused by the entry's job, which resolves links before it
// reads anything (the entry asks nothing of the file system).
TEST_F(MoveTrajTest, NamesLeavingTheTrajectoryFolderAreRefused) {
  writeTwoLines();
  std::filesystem::create_directories(dir + "/outside");
  writeTwoLines("../outside/away.pb");
  std::filesystem::create_symlink(dir + "/outside/away.pb", trajDir + "/link.pb");
  std::filesystem::create_directory_symlink(dir + "/outside", trajDir + "/linkdir");
  std::filesystem::create_directories(dir + "/trajectory2");
  writeTwoLines("../trajectory2/twin.pb");
  for (const std::string& name : {std::string("../outside/away.pb"), dir + "/trajectory/two.pb",
                                 std::string("sub/../../outside/away.pb"), std::string("../trajectory2/twin.pb"),
                                 std::string()}) {
    SCOPED_TRACE(name);
    auto pt = make(name, ParamVector6i::Zero(), 1);
    EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_FALSE(pt->plannerReady());
  }
  for (const std::string& name : {std::string("link.pb"), std::string("linkdir/away.pb")}) {
    SCOPED_TRACE(name);
    test::clearLog();
    auto pt = make(name, ParamVector6i::Zero(), 1);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->jobState() != CPrimitiveComposedMove::JobState::running; }));
    EXPECT_EQ(pt->jobState(), CPrimitiveComposedMove::JobState::failed);
    EXPECT_TRUE(test::logContains("file name [" + name + "] must stay inside its folder"));
    for (int k = 0; k < 100; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_FALSE(pt->plannerReady());
    EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - start.m_pos).norm(), 1e-3);  // nothing of the file ran
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
  // A link that stays inside the folder is followed.
  std::filesystem::create_symlink(trajDir + "/two.pb", trajDir + "/alias.pb");
  auto pt = make("alias.pb", ParamVector6i::Zero(), 1);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
  EXPECT_TRUE(pt->plannerReady());
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(MoveTrajTest, MissingOrBrokenFileLeavesTheArmAtItsStart) {
  write("broken.pb", "pattern_params { pattern_type: ");
  for (const std::string name : {"none.pb", "broken.pb"}) {
    SCOPED_TRACE(name);
    auto pt = make(name, ParamVector6i::Zero(), 1);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->jobState() != CPrimitiveComposedMove::JobState::running; }));
    EXPECT_EQ(pt->jobState(), CPrimitiveComposedMove::JobState::failed);
    for (int k = 0; k < 300; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_FALSE(pt->plannerReady());
    EXPECT_FALSE(stateFlag(*pt, "reachedTarget"));
    EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - start.m_pos).norm(), 1e-3);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

TEST_F(MoveTrajTest, ARobotWithoutSevenJointsIsRefusedWithAReport) {
  writeTwoLines();
  auto pt = make("two.pb", ParamVector6i::Zero(), 1);
  const int dof = sim.data.dof;
  sim.data.dof = 6;
  EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
  sim.data.dof = dof;
}

TEST_F(MoveTrajTest, AConfigurationWithoutItsTasksIsRefusedWithAReport) {
  writeTwoLines();
  for (const std::string task : {"UnifiedControl", "PostureControl"}) {
    SCOPED_TRACE(task);
    PtConfigParams c = moveTrajConfig();
    std::erase_if(c.m_taskParams, [&](const QzvTaskParams& t) { return t.name == task; });
    auto pt = sim.make<CPrimitiveMoveTraj>(c);
    setInput(*pt, "fileName", std::string("two.pb"));
    setInput(*pt, "forceAxis", ParamVector6i(ParamVector6i::Zero()));
    setInput(*pt, "equalRadius", 0.1);
    setInput(*pt, "preferJntPos", toDeg(ctrltest::q0()));
    setInput(*pt, "targetTolLevel", 1);
    expectEntryRefused(sim, *pt, "the primitive has no task " + task);
  }
}

TEST_F(MoveTrajTest, ExecuteAllocatesNothingWhileMoving) {
  writeTwoLines();
  auto pt = make("two.pb", ParamVector6i(0, 0, 1, 0, 0, 0), 1);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
  ASSERT_TRUE(pt->plannerReady());
  std::size_t allocs = 0;
  double prev = pt->m_goalWrench[2], worstRate = 0.0, lowest = 0.0;
  for (int k = 0; k < 300; ++k) {
    ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(sim, *pt, &allocs));
    ASSERT_EQ(sim.step(), QZV_OK);
    const double fz = pt->m_goalWrench[2];
    worstRate = std::max(worstRate, std::fabs(fz - prev) / 0.001);
    lowest = std::min(lowest, fz);
    prev = fz;
  }
  EXPECT_EQ(allocs, 0u);
  // The force axis follows the file's -10 N at the fixed transition rate (100 N/s, 1000 N/s^2).
  EXPECT_LE(worstRate, 100.0 + 1e-6);
  EXPECT_GT(worstRate, 50.0);
  EXPECT_GE(lowest, -10.0 - 1e-9);
  EXPECT_LT(lowest, -1.0);
  EXPECT_GT(pt->m_sampleVel.norm(), 0.0);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// The entry right after an exit: the cycle neither waits for the earlier entry's
// job nor allocates, locks, sleeps or touches a file, and the new entry's own
// job plans the path from the pose at entry.
TEST_F(MoveTrajTest, ReEntryNeitherWaitsForTheEarlierJobNorAllocates) {
  writeTwoLines();
  auto pt = make("two.pb", ParamVector6i(0, 0, 1, 0, 0, 0), 1);
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    test::CycleCounts entry;
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
      entry = guard.counts();
    }
    EXPECT_TRUE(entry.clean()) << entry.describe();
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    ASSERT_TRUE(pt->plannerReady());
    ASSERT_EQ(pt->m_waypointPoses.size(), 3u);
    EXPECT_LT((pt->m_goalPose.m_pos - at(0.03, 0.03, 0)).norm(), 1e-9);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

// A missing file is judged by where the part of its path that exists leads: behind
// a link out of the folder it is refused as leaving it, in a missing sub-folder it
// is reported as missing; the job judges both.
TEST_F(MoveTrajTest, AMissingFileIsJudgedByThePartOfItsPathThatExists) {
  std::filesystem::create_directories(dir + "/outside");
  std::filesystem::create_directory_symlink(dir + "/outside", trajDir + "/linkdir");
  for (const auto& [name, message] : {std::pair{"linkdir/none.pb", "must stay inside its folder"},
                                      std::pair{"sub/none.pb", "failed to open trajectory file [sub/none.pb]"}}) {
    SCOPED_TRACE(name);
    test::clearLog();
    auto pt = make(name, ParamVector6i::Zero(), 1);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->jobState() != CPrimitiveComposedMove::JobState::running; }));
    EXPECT_EQ(pt->jobState(), CPrimitiveComposedMove::JobState::failed);
    EXPECT_TRUE(test::logContains(message));
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

// A name that makes the file's path longer than an entry keeps room for is refused at entry.
TEST_F(MoveTrajTest, APathLongerThanTheEntryKeepsIsRefused) {
  auto pt = make(std::string(CPrimitiveComposedMove::k_maxPathChars, 'p'), ParamVector6i::Zero(), 1);
  expectEntryRefused(sim, *pt, fmt::format("its path is longer than {} characters", CPrimitiveComposedMove::k_maxPathChars));
  EXPECT_FALSE(pt->plannerReady());
}

}  // namespace
}  // namespace qzv::pttest
