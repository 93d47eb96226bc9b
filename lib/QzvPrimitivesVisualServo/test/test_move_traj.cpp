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
#include "LogLineHold.h"
#include <atomic>
#include <thread>

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);
const bool g_logLineHold = (test::LogLineHold::instance(), true);  // on the logger before any thread logs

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
  /// One point pattern of any coordinate type and path profile, the orientation the identity
  /// relative to its reference; no wrench, 5 cm/s.
  static std::string refPoint(const std::string& name, const Eigen::Vector3d& p, const std::string& type,
                              const std::string& ref, const std::string& profile) {
    std::ostringstream s;
    s.precision(17);
    s << "pattern_params {\n pattern_name: \"" << name << "\"\n pattern_type: \"Scatter\"\n point_params {\n"
      << "  position_params { X: \"" << p.x() << "\" Y: \"" << p.y() << "\" Z: \"" << p.z()
      << "\" RX: \"0\" RY: \"0\" RZ: \"0\" CoordType: \"" << type << "\" CoordRef: \"" << ref << "\" }\n"
      << "  force_params { FX: \"0\" FY: \"0\" FZ: \"0\" MX: \"0\" MY: \"0\" MZ: \"0\" }\n"
      << "  path_profile: \"" << profile << "\"\n  blend_zone: \"ZFine\"\n  velocity: \"0.05\"\n"
      << "  acceleration: \"1.0\"\n }\n}\n";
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

/// A MoveTraj whose job is held inside its reading of the file, at the zone of the
/// point `holdAt` (counted over all of its jobs), until released (or 10 s have passed).
struct HeldReadMoveTraj : CPrimitiveMoveTraj {
  int holdAt = 0;
  std::atomic<int> calls{0};
  std::atomic<bool> held{false}, release{false};
  QzvSt parseZoneLevelProto(const std::string& word, ZoneLevel* zone) override {
    if (calls.fetch_add(1) == holdAt) {
      held.store(true);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return CPrimitiveMoveTraj::parseZoneLevelProto(word, zone);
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
// reads anything (the entry asks nothing of the file system); a link inside the
// folder is refused by the read.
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
  // A link that stays inside the folder is not followed either: the trajectory file is
  // read through the confined opener, which takes no link at any step.
  std::filesystem::create_symlink(trajDir + "/two.pb", trajDir + "/alias.pb");
  auto pt = make("alias.pb", ParamVector6i::Zero(), 1);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
  EXPECT_FALSE(pt->plannerReady());
  EXPECT_TRUE(pt->planFailed());
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  // The file itself, named as it is, is read.
  auto direct = make("two.pb", ParamVector6i::Zero(), 1);
  ASSERT_EQ(direct->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *direct, [&] { return direct->plannerReady() || direct->planFailed(); }));
  EXPECT_TRUE(direct->plannerReady());
  ASSERT_EQ(direct->exit(sim.states, &sim.cmds), QZV_OK);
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

// The earlier entry's job held inside its planning (at its arc) while the move is
// left and entered again on another file: the re-entry is clean, and the route the
// cycle holds is never the one the earlier job builds: empty until the later entry's
// own job has ended, then the later file's, whose target is where the arm goes.
TEST_F(MoveTrajTest, AnEarlierJobStillPlanningNeverWritesTheLaterEntrysRoute) {
  const Eigen::Vector3d p0 = at(0, 0, 0), mid = at(0.02, 0.02, 0), arcEnd = at(0.04, 0, 0);
  write("arc.pb", refPoint("a0", p0, "WORLD", "WORLD_ORIGIN", "line") +
                      refPoint("a1", mid, "WORLD", "WORLD_ORIGIN", "arc") +
                      refPoint("a2", arcEnd, "WORLD", "WORLD_ORIGIN", "line"));
  const Eigen::Vector3d laterGoal = at(0, 0.03, 0);
  write("lines.pb", refPoint("b0", p0, "WORLD", "WORLD_ORIGIN", "line") +
                        refPoint("b1", at(0, 0.015, 0), "WORLD", "WORLD_ORIGIN", "line") +
                        refPoint("b2", laterGoal, "WORLD", "WORLD_ORIGIN", "line"));
  test::LogLineHold& hold = test::LogLineHold::instance();
  struct LetGo {
    test::LogLineHold& h;
    ~LetGo() {
      h.disarm();
      h.release();
    }
  } letGo{hold};
  auto pt = make("arc.pb", ParamVector6i::Zero(), 3);
  hold.arm("add arc!");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return hold.held(); }, std::chrono::seconds(30)));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  setInput(*pt, "fileName", std::string("lines.pb"));
  test::CycleCounts entry;
  {
    CyclicReportScope cyclic;  // as on the control thread
    test::CycleGuard guard;
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    entry = guard.counts();
  }
  EXPECT_TRUE(entry.clean()) << entry.describe();
  // The earlier job has read, resolved and begun to plan its file: nothing of it is the cycle's.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_waypointPoses.empty()) << pt->m_waypointPoses.size() << " waypoints of the earlier entry";
  EXPECT_TRUE(pt->m_pathProfiles.empty());
  EXPECT_FALSE(pt->plannerReady());
  hold.release();
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
  ASSERT_TRUE(pt->plannerReady());
  ASSERT_EQ(pt->m_waypointPoses.size(), 3u);
  EXPECT_LT((pt->m_waypointPoses.back().m_pos - laterGoal).norm(), 1e-9);
  for (PathProfile profile : pt->m_pathProfiles) EXPECT_EQ(profile, PathProfile::line);
  EXPECT_LT((pt->m_goalPose.m_pos - laterGoal).norm(), 1e-9);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - laterGoal).norm(), 2e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// The earlier entry's job held inside its reading of the file (at its last point,
// before it resolves the points) while the move is entered again with another object
// pool and another file: the earlier job resolves its points on its own entry's pool
// (where its object lies in the world), never on the later entry's (where an object of
// that name is only seen by a camera), and the later entry runs to its own object.
TEST_F(MoveTrajTest, AnEarlierJobResolvesItsPointsOnItsOwnEntrysObjects) {
  auto object = [&](const std::string& name, const QzvFrame& pose, int coordinateId) {
    QzvObjState s;
    s.m_objName = name;
    s.m_objMetaData.resize(1);
    s.m_objMetaData[0].m_objPose = pose;
    s.m_objMetaData[0].m_coordinateId = coordinateId;
    return s;
  };
  QzvObjPool earlierObjects, laterObjects;
  ASSERT_EQ(earlierObjects.updateObjInfo(object("partA", start, 0)), QZV_OK);
  ASSERT_EQ(laterObjects.updateObjInfo(object("partA", start, 1)), QZV_OK);  // seen by a camera only
  ASSERT_EQ(laterObjects.updateObjInfo(object("partB", start, 0)), QZV_OK);
  const Eigen::Vector3d x(0.03, 0, 0), xy(0.03, 0.03, 0);
  write("a.pb", refPoint("a0", Eigen::Vector3d::Zero(), "OBJ", "partA", "line") +
                    refPoint("a1", x, "OBJ", "partA", "line") + refPoint("a2", xy, "OBJ", "partA", "line"));
  write("b.pb", refPoint("b0", Eigen::Vector3d::Zero(), "OBJ", "partB", "line") +
                    refPoint("b1", Eigen::Vector3d(0, 0.015, 0), "OBJ", "partB", "line") +
                    refPoint("b2", Eigen::Vector3d(0, 0.03, 0), "OBJ", "partB", "line"));
  const Eigen::Vector3d laterGoal = at(0, 0.03, 0);
  auto pt = sim.make<HeldReadMoveTraj>(moveTrajConfig());
  dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"))->m_goalJntPos = ctrltest::q0();
  setInput(*pt, "fileName", std::string("a.pb"));
  setInput(*pt, "forceAxis", ParamVector6i::Zero());
  setInput(*pt, "equalRadius", 0.1);
  setInput(*pt, "preferJntPos", toDeg(ctrltest::q0()));
  setInput(*pt, "targetTolLevel", 3);
  pt->holdAt = 2;  // the earlier job's last point
  struct LetGo {
    HeldReadMoveTraj& p;
    ~LetGo() { p.release.store(true); }  // before the primitive goes, whatever failed
  } letGo{*pt};
  sim.states.m_objPool = &earlierObjects;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return pt->held.load(); }, std::chrono::seconds(30)));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  setInput(*pt, "fileName", std::string("b.pb"));
  sim.states.m_objPool = &laterObjects;
  test::CycleCounts entry;
  {
    CyclicReportScope cyclic;  // as on the control thread
    test::CycleGuard guard;
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    entry = guard.counts();
  }
  EXPECT_TRUE(entry.clean()) << entry.describe();
  test::clearLog();
  pt->release.store(true);
  // The jobs of one move run one after the other: once the later one has planned, the earlier one has ended.
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
  ASSERT_TRUE(pt->plannerReady());
  EXPECT_FALSE(test::logContains("object pose is not in world coordinate"));
  ASSERT_EQ(pt->m_waypointPoses.size(), 3u);
  EXPECT_LT((pt->m_goalPose.m_pos - laterGoal).norm(), 1e-9);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - laterGoal).norm(), 2e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  sim.states.m_objPool = &objects;
}

}  // namespace
}  // namespace qzv::pttest
