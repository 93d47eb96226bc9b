// MoveMicroLine, ComposedMove and MoveC on the simulated arm: path files read
// from "cartpath" (names kept inside it), the instruction format and its
// errors, zone cuts at corners, the arc's radius and plane, the speed caps,
// the steady reach and the allocation-free cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CPrimitiveComposedMoveHybrid.h"
#include "CPrimitiveMoveC.h"
#include "CTaskPosture.h"
#include "ControlTestArm.h"
#include "HostileQuaternions.h"
#include "IndustrialMotionTestConfigs.h"
#include "MoveLTestConfig.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvCycleGuard.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

double distanceToSegment(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  const Eigen::Vector3d d = b - a;
  const double t = std::clamp((p - a).dot(d) / d.squaredNorm(), 0.0, 1.0);
  return (p - (a + t * d)).norm();
}

struct PathMoveTest : ::testing::Test {
  PtSim sim;
  QzvObjPool objects;
  test::TempDir tmp{"composed"};
  const std::string dir = tmp.path();
  QzvFrame start;
  Eigen::Quaterniond q;
  void SetUp() override {
    setSpeedLimits(sim.data);
    sim.states.m_objPool = &objects;
    std::filesystem::create_directories(dir + "/cartpath");
    sim.data.robot_config_file = dir + "/robot.xml";
    start = sim.ctl.getDynamics()->m_tcpPose;
    q = Eigen::Quaterniond(start.m_rot);
  }
  /// A point `d` (in the tool frame) away from the start.
  Eigen::Vector3d at(double x, double y, double z) const { return start.m_pos + start.m_rot * Eigen::Vector3d(x, y, z); }
  std::string pose(const Eigen::Vector3d& p) const {
    std::ostringstream s;
    s.precision(17);
    s << p.x() << ' ' << p.y() << ' ' << p.z() << ' ' << q.w() << ' ' << q.x() << ' ' << q.y() << ' ' << q.z();
    return s.str();
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/cartpath/" + name) << text;
  }
  template <class T>
  std::unique_ptr<T> make(const PtConfigParams& cfg) {
    auto pt = sim.make<T>(cfg);
    dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"))->m_goalJntPos = ctrltest::q0();
    return pt;
  }
  void fileInputs(CPrimitiveBase& pt, const std::string& file, int level = 1) {
    setInput(pt, "fileName", file);
    setInput(pt, "equalRadius", 0.1);
    setInput(pt, "maxPathJerk", 20.0);
    setInput(pt, "maxCornerAcc", 2.0);
    setInput(pt, "maxCornerJerk", 200.0);
    setInput(pt, "targetTolLevel", level);
    setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
    if (pt.m_inputParams.getParams("nullspaceGradientScaling") != nullptr)
      setInput(pt, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
  }
  /// MoveC's inputs: through `mid` to `goal` at 8 cm/s.
  void moveCInputs(CPrimitiveBase& pt, const QzvFrame& mid, const QzvFrame& goal, int level) {
    setInput(pt, "target", coordOf(goal));
    setInput(pt, "middlePose", coordOf(mid));
    setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
    setInput(pt, "maxVel", 0.08);
    setInput(pt, "maxAcc", 1.0);
    setInput(pt, "equalRadius", 0.1);
    setInput(pt, "maxJerk", 20.0);
    setInput(pt, "targetTolLevel", level);
    setInput(pt, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
  }
  /// The hybrid move's inputs: the path file, the force axes, 20 N/s and 200 N/s^2, no friction.
  void hybridInputs(CPrimitiveBase& pt, const std::string& file, const ParamVector6i& axes, int level) {
    fileInputs(pt, file, level);
    setInput(pt, "forceAxis", axes);
    setInput(pt, "maxForceVel", 20.0);
    setInput(pt, "maxForceAcc", 200.0);
    setInput(pt, "frictionViscousCoeff", 0.0);
  }
  /// Waits (real time, the arm held by the move's own cycles) until the planner of the
  /// entry is ready or has failed: the runs that follow count cycles of a planned
  /// path, so a planner job that a loaded machine starts late costs none of them.
  template <class Pt>
  void waitPlanner(PtSim& s, Pt& pt) {
    ASSERT_TRUE(waitForJob(s, pt, [&] { return pt.plannerReady() || pt.planFailed(); }));
    ASSERT_TRUE(pt.plannerReady());
  }
  /// Waits for the entry's job to end without stepping the move (a move whose job
  /// found its path file missing fails its next cycle).
  bool waitJob(CPrimitiveMoveMicroLine& pt) {
    return test::waitUntil([&] { return pt.jobState() != CPrimitiveComposedMove::JobState::running; },
                           std::chrono::seconds(20));
  }
};

TEST_F(PathMoveTest, ComposedLinesCutTheirZoneCornerAndEndOnTheLastTarget) {
  const Eigen::Vector3d a = at(0.04, 0, 0), b = at(0.04, 0.04, 0);
  write("lines.txt", "MOVL " + pose(a) + " 0.1 1.0 Z10\n\nMOVL " + pose(b) + " 0.1 1.0 ZFine\n");
  auto pt = make<CPrimitiveComposedMove>(composedMoveConfig());
  fileInputs(*pt, "lines.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_NO_FATAL_FAILURE(waitPlanner(sim, *pt));
  double closestToCorner = 1.0, offPath = 0.0, peak = 0.0;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000, [&] {
    if (!pt->plannerReady()) return;
    const Eigen::Vector3d p = pt->m_desiredPose.m_pos;
    closestToCorner = std::min(closestToCorner, (p - a).norm());
    if ((p - a).norm() > 0.011)
      offPath = std::max(offPath, std::min(distanceToSegment(p, start.m_pos, a), distanceToSegment(p, a, b)));
    peak = std::max(peak, pt->m_sampleVel.norm());
  }));
  // The entry's job ends on its own thread, maybe after the arm is there.
  EXPECT_TRUE(waitJob(*pt));
  EXPECT_EQ(pt->jobState(), CPrimitiveComposedMove::JobState::done);
  EXPECT_GT(closestToCorner, 5e-4);  // the corner is cut inside its 10 mm zone
  EXPECT_LT(closestToCorner, 0.01);
  EXPECT_LT(offPath, 1e-6);
  EXPECT_LE(peak, 0.1 + 1e-6);
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - b).norm(), 1e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(PathMoveTest, InstructionFileErrorsEndTheJobOrTheEntry) {
  const std::string l1 = "MOVL " + pose(at(0.02, 0, 0)) + " 0.1 1 ";
  const std::string l2 = "MOVL " + pose(at(0.04, 0, 0)) + " 0.1 1 ZFine\n";
  const std::string s1 = "MOVS " + pose(at(0.03, 0.01, 0)) + " 0.1 1 Z5\n";
  const std::string s2 = "MOVS " + pose(at(0.05, 0.0, 0.01)) + " 0.1 1 Z5\n";
  struct Case {
    const char* label;
    std::string text;
    std::string file;
    bool entryOk;
    bool jobOk;
    std::string message;
  };
  const Case cases[] = {
      {"unknown zone", l1 + "Z7\n" + l2, "z7.txt", true, false, "invalid zone level:Z7"},
      {"too few fields", "MOVL 0.1 0.2\n", "short.txt", true, false, "the move's pose does not read as seven numbers"},
      {"spline of one line", l1 + "Z5\n" + s1 + l2, "s1.txt", true, false,
       "at least 3 waypoints should be specified for a spline!"},
      {"spline of two lines", l1 + "Z5\n" + s1 + s2 + l2, "s2.txt", true, true, ""},
      {"spline at the end", s1 + s2, "s3.txt", true, true, ""},
      // The entry no longer asks the file system: the job finds the file missing.
      {"missing file", "", "absent.txt", true, false, "does not exit!"},
      {"name leaving the folder", l2, "../lines.txt", false, false, "must stay inside its folder"},
      {"absolute name", l2, "/etc/passwd", false, false, "must stay inside its folder"},
  };
  write("../lines.txt", l2);
  for (const Case& c : cases) {
    if (c.file != "absent.txt" && c.file[0] != '.' && c.file[0] != '/') write(c.file, c.text);
    auto pt = make<CPrimitiveComposedMove>(composedMoveConfig());
    fileInputs(*pt, c.file);
    test::clearLog();
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds) == QZV_OK, c.entryOk) << c.label;
    if (c.entryOk) {
      ASSERT_TRUE(waitJob(*pt)) << c.label;
      EXPECT_EQ(pt->jobState() == CPrimitiveComposedMove::JobState::done, c.jobOk) << c.label;
      if (c.jobOk) {
        ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); })) << c.label;
        EXPECT_TRUE(pt->plannerReady()) << c.label;
      } else {
        EXPECT_TRUE(pt->planFailed()) << c.label;
        EXPECT_FALSE(pt->plannerReady()) << c.label;
      }
    }
    if (!c.message.empty()) { EXPECT_TRUE(test::logContains(c.message)) << c.label; }
  }
}

// The instruction file's orientations are checked as the file holds them: the
// reader refuses each hostile quaternion and leaves its outputs alone, and a
// move (line, arc or spline) holding one refuses the whole file: the job fails
// and nothing is planned. A unit or nearly unit one is read normalised.
TEST_F(PathMoveTest, InstructionQuaternionsAreCheckedAsTheFileHoldsThem) {
  for (const test::QuatCase& c : test::k_hostileQuaternions) {
    std::istringstream in("0.1 0.2 0.3 " + test::quatText(c) + " 0.1 1 ZFine");
    Eigen::Vector3d p(9, 9, 9);
    Eigen::Quaterniond o(0.6, 0.0, 0.8, 0.0);
    test::clearLog();
    EXPECT_EQ(CPrimitiveComposedMove::parseCartesianPose(in, &p, &o), QZV_FAULT) << c.name;
    EXPECT_TRUE(test::logContains("is not a unit quaternion") || test::logContains("does not read as seven numbers"))
        << c.name;
    EXPECT_EQ(p, Eigen::Vector3d(9, 9, 9)) << c.name;
    EXPECT_EQ(o.coeffs(), Eigen::Quaterniond(0.6, 0.0, 0.8, 0.0).coeffs()) << c.name;
  }
  for (const test::QuatCase& c : test::k_acceptedQuaternions) {
    std::istringstream in("0.1 0.2 0.3 " + test::quatText(c));
    Eigen::Vector3d p;
    Eigen::Quaterniond o;
    ASSERT_EQ(CPrimitiveComposedMove::parseCartesianPose(in, &p, &o), QZV_OK) << c.name;
    EXPECT_TRUE(test::storedRotationOf(o.toRotationMatrix(), c));
    EXPECT_NEAR(o.norm(), 1.0, 1e-15) << c.name;
    EXPECT_EQ(p, Eigen::Vector3d(0.1, 0.2, 0.3));
  }
  auto posed = [&](const Eigen::Vector3d& p, const test::QuatCase& c) {
    std::ostringstream s;
    s.precision(17);
    s << p.x() << ' ' << p.y() << ' ' << p.z() << ' ' << test::quatText(c);
    return s.str();
  };
  const std::string l1 = "MOVL " + pose(at(0.02, 0, 0)) + " 0.1 1 Z5\n";
  const test::QuatCase& twice = test::k_hostileQuaternions[1];
  const test::QuatCase& ones = test::k_hostileQuaternions[3];
  const test::QuatCase& huge = test::k_hostileQuaternions[14];
  for (const test::QuatCase* c : {&twice, &ones, &huge}) {
    const std::string files[] = {
        l1 + "MOVL " + posed(at(0.04, 0, 0), *c) + " 0.1 1 ZFine\n",
        l1 + "MOVC " + posed(at(0.03, 0.01, 0), *c) + " " + pose(at(0.04, 0, 0)) + " 0.1 1 ZFine\n",
        l1 + "MOVS " + posed(at(0.03, 0.01, 0), *c) + " 0.1 1 Z5\nMOVS " + pose(at(0.05, 0, 0.01)) + " 0.1 1 Z5\n",
    };
    for (const std::string& text : files) {
      write("quat.txt", text);
      auto pt = make<CPrimitiveComposedMove>(composedMoveConfig());
      fileInputs(*pt, "quat.txt");
      test::clearLog();
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << c->name << "\n" << text;
      ASSERT_TRUE(waitJob(*pt)) << c->name;
      EXPECT_EQ(pt->jobState(), CPrimitiveComposedMove::JobState::failed) << c->name << "\n" << text;
      EXPECT_TRUE(pt->planFailed()) << c->name;
      EXPECT_FALSE(pt->plannerReady()) << c->name;
      EXPECT_TRUE(test::logContains("is not a unit quaternion")) << c->name;
      EXPECT_TRUE(test::logContains("quat.txt] line 2 refused, nothing of the file is run")) << c->name;
      ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    }
  }
  const test::QuatCase& nearly = test::k_acceptedQuaternions[3];
  write("quat.txt", l1 + "MOVL " + posed(at(0.04, 0, 0), nearly) + " 0.1 1 ZFine\n");
  auto pt = make<CPrimitiveComposedMove>(composedMoveConfig());
  fileInputs(*pt, "quat.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitJob(*pt));
  EXPECT_EQ(pt->jobState(), CPrimitiveComposedMove::JobState::done);
  EXPECT_TRUE(test::storedRotationOf(pt->m_lastEndOri.toRotationMatrix(), nearly));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// A plan naming a missing path file is refused when it is prepared; a file that
// vanishes after that fails the move on the cycle after the entry, with the same
// message, while the entry itself touches no file (the composed and the micro-line move).
TEST_F(PathMoveTest, AMissingPathFileRefusesThePlanWhenPreparedAndFailsTheMoveOnceItsJobFindsItGone) {
  for (const bool microLine : {false, true}) {
    SCOPED_TRACE(microLine ? "move_micro_line" : "ComposedMove");
    write("there.txt", "MOVL " + pose(at(0.02, 0, 0)) + " 0.1 1 ZFine\n");
    std::unique_ptr<CPrimitiveMoveMicroLine> pt;
    if (microLine) {
      pt = make<CPrimitiveMoveMicroLine>(microLineConfig());
      setInput(*pt, "splineFitted", false);
    } else {
      pt = make<CPrimitiveComposedMove>(composedMoveConfig());
    }
    fileInputs(*pt, "absent.txt");
    test::clearLog();
    EXPECT_NE(pt->preloadTraj(), QZV_OK);
    EXPECT_TRUE(test::logContains("Trajectory File: " + dir + "/cartpath/absent.txt does not exit!"));
    fileInputs(*pt, "../there.txt");
    EXPECT_EQ(pt->preloadTraj(), QZV_OK);  // the entry refuses that name with its own reason
    fileInputs(*pt, "there.txt");
    ASSERT_EQ(pt->preloadTraj(), QZV_OK);
    std::filesystem::remove(dir + "/cartpath/there.txt");
    test::clearLog();
    test::CycleCounts entry;
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
      entry = guard.counts();
    }
    if (test::CycleGuard::supported()) {
      EXPECT_EQ(entry.io, 0u) << entry.describe();
    }
    ASSERT_TRUE(waitJob(*pt));
    EXPECT_EQ(pt->jobState(), CPrimitiveComposedMove::JobState::failed);
    test::clearLog();
    EXPECT_NE(sim.cycle(*pt), QZV_OK);
    EXPECT_TRUE(test::logContains("Trajectory File: " + dir + "/cartpath/there.txt does not exit!"));
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

TEST_F(PathMoveTest, ReEntryWhileTheJobRunsReplacesThePlannerSafely) {
  std::string text;
  for (int i = 1; i <= 400; ++i) text += "MOVL " + pose(at(0.0001 * i, 0, 0)) + " 0.1 1 Z1\n";
  write("long.txt", text);
  auto pt = make<CPrimitiveComposedMove>(composedMoveConfig());
  fileInputs(*pt, "long.txt");
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
  EXPECT_TRUE(pt->plannerReady());
  pt.reset();  // no job outlives the primitive
}

// The entry after an exit while the earlier entry's look-ahead still runs over
// its 400 pieces: no allocation, lock, wait, sleep or file call on the cycle, and
// the new entry's own job plans the path (after the earlier one has ended).
TEST_F(PathMoveTest, ReEntryWhileTheEarlierPlanRunsNeitherWaitsNorAllocates) {
  std::string text;
  for (int i = 1; i <= 400; ++i) text += "MOVL " + pose(at(0.0001 * i, 0, 0)) + " 0.1 1 Z1\n";
  write("long.txt", text);
  auto pt = make<CPrimitiveComposedMove>(composedMoveConfig());
  fileInputs(*pt, "long.txt");
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    ASSERT_TRUE(pt->plannerReady());
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    test::CycleCounts entry;
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
      entry = guard.counts();
    }
    EXPECT_TRUE(entry.clean()) << "pass " << pass << ": " << entry.describe();
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    EXPECT_TRUE(pt->plannerReady());
    ASSERT_TRUE(waitJob(*pt));
    EXPECT_EQ(pt->jobState(), CPrimitiveComposedMove::JobState::done);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

// While the job of a new entry has not run yet (every worker of the pool held),
// the cycle reads nothing of the earlier entry's plan: it holds the entry pose,
// and the move is neither ready nor failed; once the job runs, the move goes on
// to its target.
TEST_F(PathMoveTest, ANewEntryReadsThePlannerOnlyOnceItsJobHasSetItUp) {
  const Eigen::Vector3d a = at(0.03, 0, 0);
  write("line.txt", "MOVL " + pose(a) + " 0.1 1.0 ZFine\n");
  auto pt = make<CPrimitiveComposedMove>(composedMoveConfig());
  fileInputs(*pt, "line.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] {
    return pt->planFailed() || (pt->plannerReady() && pt->composedPlanner()->isLookAheadFinished() &&
                                pt->jobState() != CPrimitiveComposedMove::JobState::running);
  }));
  ASSERT_TRUE(pt->plannerReady());
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  {
    PoolWorkersHeld held;
    ASSERT_TRUE(test::waitUntil([&] { return held.busy(); }, std::chrono::seconds(20)));
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(pt->jobState(), CPrimitiveComposedMove::JobState::running);
    for (int k = 0; k < 20; ++k) {
      ASSERT_EQ(sim.cycle(*pt), QZV_OK);
      EXPECT_FALSE(pt->plannerReady());
      EXPECT_FALSE(pt->planFailed());
      EXPECT_FALSE(stateFlag(*pt, "reachedTarget"));
      EXPECT_EQ(pt->m_desiredPose.m_pos, pt->m_startPose.m_pos);
    }
  }
  ASSERT_NO_FATAL_FAILURE(waitPlanner(sim, *pt));
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  // The entry's job ends on its own thread, maybe after the arm is there.
  EXPECT_TRUE(waitJob(*pt));
  EXPECT_EQ(pt->jobState(), CPrimitiveComposedMove::JobState::done);
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - a).norm(), 1e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// A path file name that makes the path longer than the entry keeps storage for.
TEST_F(PathMoveTest, APathLongerThanTheEntryKeepsIsRefused) {
  const std::string name(CPrimitiveComposedMove::k_maxPathChars, 'p');
  auto pt = make<CPrimitiveComposedMove>(composedMoveConfig());
  fileInputs(*pt, name);
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains(fmt::format("is longer than {} characters", CPrimitiveComposedMove::k_maxPathChars)));
}

TEST(ComposedMoveRoute, ReversedVelocitiesMoveOnePlaceAndArcsConsumeTheirEnd) {
  CPrimitiveComposedMove pt;
  CPrimitiveComposedMove::PatternRoute r;
  r.vels = {1.0, 2.0, 3.0};
  r.accs = {4.0, 5.0, 6.0};
  r.zones = {ZoneLevel::Z1, ZoneLevel::Z5, ZoneLevel::Z10};
  ASSERT_EQ(pt.reverseWaypointsProto(r), QZV_OK);
  EXPECT_EQ(r.vels, (std::vector<double>{3.0, 3.0, 2.0}));
  EXPECT_EQ(r.accs, (std::vector<double>{6.0, 5.0, 4.0}));
  EXPECT_EQ(r.zones.front(), ZoneLevel::Z10);
  // A route whose second point is an arc: start, middle, end.
  ComposedTrajectoryPlanner planner;
  r.poses.assign(3, QzvFrame());
  r.poses[1].m_pos = Eigen::Vector3d(0.05, 0.05, 0);
  r.poses[2].m_pos = Eigen::Vector3d(0.1, 0, 0);
  r.profiles = {PathProfile::line, PathProfile::arc, PathProfile::line};
  r.vels = {0.1, 0.1, 0.1};
  r.accs = {1, 1, 1};
  r.zones.assign(3, ZoneLevel::ZFine);
  r.wrenches.assign(3, Vector6d::Zero());
  ASSERT_EQ(pt.initializeTrajectoryPlan(r, &planner), QZV_OK);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!planner.isReady() && !planner.hasLookAheadFailed() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(planner.isReady());
  EXPECT_NEAR(planner.getTotalDuration() * 0.1, 0.05 * M_PI, 0.02);  // one half circle of radius 5 cm
  r.poses.resize(1);
  test::clearLog();
  EXPECT_EQ(pt.initializeTrajectoryPlan(r, &planner), QZV_FAULT);
  EXPECT_TRUE(test::logContains("At least provide 2 waypoints"));
}

TEST_F(PathMoveTest, MoveCFollowsTheArcInItsPlaneToTheTarget) {
  auto pt = make<CPrimitiveMoveC>(moveCConfig());
  QzvFrame mid = start, goal = start;
  // Centre at 4 cm along x, radius 4 cm: the middle point at 135 degrees, the target at 90.
  mid.m_pos = at(0.04 - 0.04 * std::sqrt(0.5), 0.04 * std::sqrt(0.5), 0);
  goal.m_pos = at(0.04, 0.04, 0);
  goal.m_rot = start.m_rot * Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Vector3d centre = at(0.04, 0, 0);
  const Eigen::Vector3d normal = start.m_rot.col(2);
  for (int level : {0, 11}) {
    moveCInputs(*pt, mid, goal, level);
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
    EXPECT_TRUE(test::logContains(fmt::format("targetTolLevel {} should be  in the range of 1 to 10", level)));
  }
  moveCInputs(*pt, mid, goal, 2);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_NO_FATAL_FAILURE(waitPlanner(sim, *pt));
  double radiusErr = 0.0, planeErr = 0.0, midAngle = -1.0;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000, [&] {
    if (!pt->plannerReady()) return;
    const Eigen::Vector3d p = pt->m_desiredPose.m_pos;
    radiusErr = std::max(radiusErr, std::fabs((p - centre).norm() - 0.04));
    planeErr = std::max(planeErr, std::fabs((p - start.m_pos).dot(normal)));
    if ((p - mid.m_pos).norm() < 5e-4)
      midAngle = Eigen::AngleAxisd(start.m_rot.transpose() * pt->m_desiredPose.m_rot).angle();
  }));
  EXPECT_LT(radiusErr, 1e-6);
  EXPECT_LT(planeErr, 1e-9);
  EXPECT_NEAR(midAngle, 0.1, 0.02);  // half way from the start to the target orientation
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - goal.m_pos).norm(), 1e-3);
}

TEST_F(PathMoveTest, MicroLinePathRunsAtTheCappedSpeedAndReachesSteadily) {
  std::string text;
  for (int i = 1; i <= 5; ++i) {
    text += pose(at(0.008 * i, 0.008 * i, 0)) + " 0.5 1.0 20\n";
    if (i == 3) text += pose(at(0.024, 0.024, 0)) + " 0.5 1.0 20\n";  // repeated: skipped
  }
  write("points.txt", text);
  sim.sysState = SystemState::WORKING_MANUAL_EXECUTE;
  sim.data.manual_speed_scale = 0.1;  // 0.1 x 0.25 m/s
  auto pt = make<CPrimitiveMoveMicroLine>(microLineConfig());
  fileInputs(*pt, "points.txt");
  setInput(*pt, "splineFitted", false);
  test::clearLog();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_DOUBLE_EQ(pt->m_maxTcpVel, 0.025);
  ASSERT_NO_FATAL_FAILURE(waitPlanner(sim, *pt));
  double peak = 0.0, offLine = 0.0;
  bool reachedEarly = false;
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000, [&] {
    if (!pt->plannerReady()) return;
    peak = std::max(peak, pt->m_sampleVel.norm());
    offLine = std::max(offLine, distanceToSegment(pt->m_desiredPose.m_pos, start.m_pos, at(0.04, 0.04, 0)));
    if (!pt->m_planner->endReached && stateFlag(*pt, "reachedTarget")) reachedEarly = true;
  }));
  EXPECT_TRUE(test::logContains("skip data:"));
  EXPECT_FALSE(reachedEarly);
  // The path time runs at 0.025 / 0.5 of its own pace, so the speed stays far below the cap.
  EXPECT_LE(peak, 0.025 + 1e-3);
  EXPECT_GT(peak, 0.005);
  EXPECT_LT(offLine, 1e-6);
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - at(0.04, 0.04, 0)).norm(), 1e-3);
}

// The entries after an exit while the earlier entry's look-ahead still runs (a
// path of 200 points, more than its window: it waits for the cycle to sample
// them): no allocation, lock, wait, sleep or file call on the cycle, also when an
// entry switches between the micro-line and the spline planner; each entry's own
// job then plans its path on the planner it chose.
TEST_F(PathMoveTest, MicroLineReEntryWhileTheEarlierLookAheadRunsNeitherWaitsNorAllocates) {
  std::string text;
  for (int i = 1; i <= 200; ++i) text += pose(at(0.0002 * i, 0.0002 * i, 0)) + " 0.1 1.0 20\n";
  write("long.txt", text);
  auto pt = make<CPrimitiveMoveMicroLine>(microLineConfig());
  fileInputs(*pt, "long.txt");
  const bool spline[] = {false, false, true, true, false};
  setInput(*pt, "splineFitted", spline[0]);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (std::size_t k = 1; k <= std::size(spline); ++k) {
    ASSERT_TRUE(test::waitUntil([&] { return pt->plannerReady() || pt->planFailed(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(pt->plannerReady()) << "entry " << k;
    EXPECT_EQ(pt->m_planner->plannerType,
              spline[k - 1] ? TrajectoryPlannerType::spline : TrajectoryPlannerType::microLine);
    // Its window planned, the look-ahead job waits for the path to be sampled.
    ASSERT_FALSE(pt->m_planner->isLookAheadFinished()) << "entry " << k;
    if (k == std::size(spline)) break;
    setInput(*pt, "splineFitted", spline[k]);
    test::CycleCounts reentry;
    ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
    EXPECT_EQ(reentry.allocations, 0u) << "entry " << k + 1 << ": " << reentry.describe();
    if (test::CycleGuard::supported()) {
      EXPECT_TRUE(reentry.clean()) << "entry " << k + 1 << ": " << reentry.describe();
    }
  }
  // The last entry's path is followed from the start pose.
  for (int c = 0; c < 200; ++c) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_GT((pt->m_desiredPose.m_pos - pt->m_startPose.m_pos).norm(), 1e-4);
  EXPECT_LT(distanceToSegment(pt->m_desiredPose.m_pos, start.m_pos, at(0.04, 0.04, 0)), 1e-6);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  pt.reset();  // no job outlives the primitive
}

TEST_F(PathMoveTest, MicroLineRefusesToleranceLevelsAndAZeroProgrammedSpeed) {
  write("zero.txt", pose(at(0.02, 0, 0)) + " 0 1.0 20\n" + pose(at(0.04, 0, 0)) + " 0 1.0 20\n");
  auto pt = make<CPrimitiveMoveMicroLine>(microLineConfig());
  setInput(*pt, "splineFitted", false);
  for (int level : {0, 11}) {
    fileInputs(*pt, "zero.txt", level);
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
    EXPECT_TRUE(test::logContains(fmt::format("targetTolLevel: {} out of range", level)));
  }
  fileInputs(*pt, "zero.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pt->plannerReady() && !pt->planFailed() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (pt->plannerReady()) {
    test::clearLog();
    EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_FAULT);
    EXPECT_TRUE(test::logContains("programmedVel not valid"));
  } else {
    EXPECT_TRUE(pt->planFailed());  // the planner refused the zero speed itself
  }
}

TEST_F(PathMoveTest, HybridMoveFollowsThePathAndRampsTheWrenchOfTheForceAxes) {
  const Eigen::Vector3d a = at(0.03, 0, 0), b = at(0.03, 0.03, 0);
  // fz of every segment -10 N; the second line leaves out its moments (read as zero).
  write("hybrid.txt", "MOVL " + pose(a) + " 0.05 1.0 Z5 0 0 -10 0 0 0\nMOVL " + pose(b) + " 0.05 1.0 ZFine 1 2 -10\n");
  for (const ParamVector6i& axes : {ParamVector6i(0, 0, 0, 0, 0, 0), ParamVector6i(0, 0, 1, 0, 0, 0)}) {
    SCOPED_TRACE(axes.transpose());
    auto pt = make<CPrimitiveComposedMoveHybrid>(composedMoveHybridConfig());
    hybridInputs(*pt, "hybrid.txt", axes, 2);
    sim.obv.ext_wrench << 1, 2, -3, 0.1, 0.2, 0.3;
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    // Force control starts from the estimated contact wrench on the force axes.
    EXPECT_EQ(pt->m_goalWrench[2], axes[2] != 0 ? -3.0 : 0.0);
    EXPECT_EQ(pt->m_goalWrench.norm(), std::fabs(pt->m_goalWrench[2]));
    sim.obv.ext_wrench.setZero();
    auto* task = dynamic_cast<CTaskUnifiedMotionForce*>(pt->getControlTask("UnifiedControl"));
    EXPECT_EQ(task->m_forceAxis, axes.cast<std::int32_t>());
    EXPECT_FALSE(task->m_enableForceRamp);
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    ASSERT_TRUE(pt->plannerReady());
    double prev = 0.0, worstRate = 0.0, offPath = 0.0, others = 0.0;
    for (int k = 0; k < 600; ++k) {
      ASSERT_EQ(sim.cycle(*pt), QZV_OK);
      const double fz = pt->m_goalWrench[2];
      if (k > 0) worstRate = std::max(worstRate, std::fabs(fz - prev) / 0.001);
      prev = fz;
      others = std::max(others, pt->m_goalWrench.norm() - std::fabs(fz));
      const Eigen::Vector3d p = pt->m_desiredPose.m_pos;
      if ((p - a).norm() > 0.006)
        offPath = std::max(offPath, std::min(distanceToSegment(p, pt->m_startPose.m_pos, a), distanceToSegment(p, a, b)));
    }
    EXPECT_EQ(others, 0.0);
    EXPECT_LE(worstRate, 20.0 + 1e-6);
    if (axes[2] != 0) {
      EXPECT_NEAR(pt->m_goalWrench[2], -10.0, 1e-6);  // reached within the rate limits
      EXPECT_EQ(sim.ctl.m_refWrench, pt->m_goalWrench);
    } else {
      EXPECT_EQ(pt->m_goalWrench[2], 0.0);
    }
    EXPECT_LT(offPath, 1e-6);  // the commanded path is the composed one
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

TEST_F(PathMoveTest, ExecuteAllocatesNothingWhileMoving) {
  write("lines.txt", "MOVL " + pose(at(0.04, 0, 0)) + " 0.1 1.0 Z10\nMOVL " + pose(at(0.04, 0.04, 0)) +
                         " 0.1 1.0 ZFine\n");
  write("points.txt", pose(at(0.02, 0, 0)) + " 0.1 1.0 20\n" + pose(at(0.06, 0.0, 0)) + " 0.1 1.0 20\n");
  std::vector<std::unique_ptr<CPrimitiveMoveMicroLine>> pts;
  pts.push_back(make<CPrimitiveMoveMicroLine>(microLineConfig()));
  fileInputs(*pts.back(), "points.txt");
  setInput(*pts.back(), "splineFitted", false);
  pts.push_back(make<CPrimitiveComposedMove>(composedMoveConfig()));
  fileInputs(*pts.back(), "lines.txt");
  pts.push_back(make<CPrimitiveMoveC>(moveCConfig()));
  {
    QzvFrame mid = start, goal = start;
    mid.m_pos = at(0.03, 0.03, 0);
    goal.m_pos = at(0.06, 0, 0);
    moveCInputs(*pts.back(), mid, goal, 1);
  }
  pts.push_back(make<CPrimitiveComposedMoveHybrid>(composedMoveHybridConfig()));
  hybridInputs(*pts.back(), "lines.txt", ParamVector6i(0, 0, 1, 0, 0, 0), 1);
  for (auto& pt : pts) {
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << pt->getTypeName();
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->plannerReady() || pt->planFailed(); }));
    ASSERT_TRUE(pt->plannerReady()) << pt->getTypeName();
    // Counted from the first step on the planned path: its first sample, too, allocates nothing.
    std::size_t allocs = 0;
    ASSERT_NO_FATAL_FAILURE(test::countPrimitiveCycles(sim, *pt, 101, &allocs, true));
    EXPECT_EQ(allocs, 0u) << pt->getTypeName();
    EXPECT_GT(pt->m_sampleVel.norm(), 0.0) << pt->getTypeName();
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

}  // namespace
}  // namespace qzv::pttest
