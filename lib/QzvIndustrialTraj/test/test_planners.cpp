#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "ComposedOnlineTrajectoryPlanner.h"
#include "ComposedTrajectoryPlanner.h"
#include "HostileQuaternions.h"
#include "LinearJntSegment.h"
#include "MicroLineTrajectoryPlanner.h"
#include "QzvAllocCounter.h"
#include "QzvLogger.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTempDir.h"
#include "SplineTrajectoryPlanner.h"
#include "StartupLogCapture.h"

using namespace qzv;
using Eigen::Quaterniond;
using Eigen::Vector3d;

namespace {

class PlannerPoolEnv : public ::testing::Environment {
public:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    Singleton<QzvLogger>::instance();
    ASSERT_EQ(Singleton<TaskPool>::instance()->start(2, 1, 20), QZV_OK);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PlannerPoolEnv);

template <typename Pred>
bool waitFor(Pred pred, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Quaterniond rotZ(double deg) { return Quaterniond(Eigen::AngleAxisd(deg * M_PI / 180.0, Vector3d::UnitZ())); }

WaypointData wp(double x, double y, double z, double vel = 0.2, const Quaterniond& q = Quaterniond::Identity()) {
  WaypointData w;
  w.position = Vector3d(x, y, z);
  w.orientation = q;
  w.maxVel = vel;
  w.maxAcc = 1.0;
  w.maxJerk = 10.0;
  return w;
}

struct PathRun {
  std::vector<Vector3d> pos;
  std::vector<double> speed;
  double maxJump = 0.0;
  int steps = 0;
};

// Steps a ready planner to the end of its path at full speed. The steps run
// faster than real time, so where the path time has caught up with what the
// look-ahead generated (it dwells there) the loop gives the job a millisecond.
PathRun runToEnd(TrajectoryPlannerBase& p, int maxSteps = 200000) {
  PathRun r;
  Vector3d pos;
  Quaterniond q;
  Vector6d v, a, w;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (r.steps < maxSteps && std::chrono::steady_clock::now() < deadline) {
    const bool finished = p.isLookAheadFinished();
    const bool atGeneratedEnd = p.pathTime >= p.getTotalDuration() - 1e-12;
    if (finished && atGeneratedEnd && p.endReached) break;
    // The end of the generated part, with more of the path still to come: wait for the look-ahead.
    if ((!finished || p.hasUnplannedMoves()) && atGeneratedEnd) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    EXPECT_EQ(p.step(&pos, &q, &v, &a, &w, 1.0), QZV_OK);
    if (!r.pos.empty()) r.maxJump = std::max(r.maxJump, (pos - r.pos.back()).norm());
    r.pos.push_back(pos);
    r.speed.push_back(v.head<3>().norm());
    ++r.steps;
    EXPECT_LE(p.pathTime, p.getTotalDuration() + 1e-12);
  }
  EXPECT_FALSE(r.pos.empty());
  if (r.pos.empty()) r.pos.push_back(Vector3d::Constant(1e9));
  return r;
}

double distanceToPath(const PathRun& r, const Vector3d& x) {
  double d = 1e9;
  for (const Vector3d& p : r.pos) d = std::min(d, (p - x).norm());
  return d;
}

// ---- base ----------------------------------------------------------------------

TEST(TrajectoryPlannerBase, LimitSettersRefuseNonPositiveValues) {
  MicroLineTrajectoryPlanner p;
  const double bad[][3] = {{0, 2, 20}, {20, 0, 20}, {20, 2, -1}};
  for (const auto& b : bad) EXPECT_EQ(p.setKinematicConstraints(b[0], b[1], b[2]), QZV_FAULT);
  EXPECT_EQ(p.maxPathJerk, 20.0);
  EXPECT_EQ(p.maxCornerAcc, 2.0);
  EXPECT_EQ(p.setKinematicConstraints(30, 3, 40), QZV_OK);
  EXPECT_EQ(p.maxCornerJerk, 40.0);
  EXPECT_EQ(p.setWrenchTransitionRate(0, 1), QZV_FAULT);
  EXPECT_EQ(p.setWrenchTransitionRate(1, 0), QZV_FAULT);
  EXPECT_EQ(p.maxWrenchVel, 100.0);
  EXPECT_EQ(p.setMaxLookAheadNumber(0), QZV_FAULT);
  EXPECT_EQ(p.setMaxLookAheadNumber(5), QZV_OK);
  EXPECT_EQ(p.plannerType, TrajectoryPlannerType::microLine);
  // Nothing planned: no block to sample, nothing programmed.
  Vector3d pos;
  Quaterniond q;
  Vector6d v, a, w;
  EXPECT_EQ(p.step(&pos, &q, &v, &a, &w, 1.0), QZV_FAULT);
  EXPECT_EQ(p.getProgrammedVel(), 0.0);
  EXPECT_EQ(p.getWindowEndDistance(), 0.0);
}

TEST(TrajectoryPlannerBase, CuspTest) {
  struct Case {
    Vector3d a, b;
    double deg;
    bool cusp;
  } cases[] = {
      {{1, 0, 0}, {-1, 0, 0}, 10, true},
      {{1, 0, 0}, {0, 1, 0}, 10, false},
      {{1, 0, 0}, {0, 0, 0}, 10, false},
      {{1, 0, 0}, {-1, 0.05, 0}, 5, true},   // turns back by 177 degrees
      {{1, 0, 0}, {-1, 0.2, 0}, 5, false},   // 169 degrees
  };
  for (const Case& c : cases) EXPECT_EQ(TrajectoryPlannerBase::isCusp(c.a, c.b, c.deg), c.cusp);
}

TEST(TrajectoryPlannerBase, ReachableVelocities) {
  // (x + v0)^2 (x - v0) = J L^2 holds for the root found.
  for (double v0 : {0.0, 0.1, 0.5}) {
    const double J = 10, L = 0.05;
    const double x = TrajectoryPlannerBase::computeVelByLength(v0, L, J);
    EXPECT_NEAR((x + v0) * (x + v0) * (x - v0), J * L * L, 1e-12);
    EXPECT_GE(x, v0);
  }
  EXPECT_DOUBLE_EQ(TrajectoryPlannerBase::computeVelByAcc(2, 10, 0.1), 0.5);
  // Holding the acceleration limit: v^2 - v0^2 = 2 A (L - ramp) with the jerk ramps.
  const double A = 1, J = 10, v0 = 0.1, L = 1.0;
  const double v = TrajectoryPlannerBase::recomputeVel(A, J, v0, L);
  EXPECT_NEAR(J * v * v + A * A * v - J * v0 * v0 + A * A * v0 - 2 * A * J * L, 0.0, 1e-9);
  EXPECT_EQ(TrajectoryPlannerBase::recomputeVel(1, 10, 0.05, -0.1), 0.0);  // "tmp < 0"
}

TEST(TrajectoryPlannerBase, CornerVelocitiesTakeTheSmallerNeighbour) {
  TrajectoryBlock b[3];
  const double prog[3] = {0.5, 0.2, 0.4};
  for (int i = 0; i < 3; ++i) {
    b[i].initialize(prog[i], 1, 10, 7, 7);
    if (i) b[i].prev = &b[i - 1];
    if (i < 2) b[i].next = &b[i + 1];
  }
  b[2].endCornerVel = 0.0;
  MicroLineTrajectoryPlanner p;
  ASSERT_EQ(p.initializeCornerVel(&b[0]), QZV_OK);
  EXPECT_EQ(b[0].startCornerVel, 7.0);  // the first one is left alone
  EXPECT_EQ(b[0].endCornerVel, 0.2);
  EXPECT_EQ(b[1].startCornerVel, 0.2);
  EXPECT_EQ(b[1].endCornerVel, 0.2);
  EXPECT_EQ(b[2].startCornerVel, 0.2);
  EXPECT_EQ(b[2].endCornerVel, 0.0);
  for (auto& x : b) x.prev = x.next = nullptr;
}

TEST(TrajectoryBlock, EqualLengthAndSampling) {
  TrajectoryBlock b;
  b.initialize(0.4, 1.0, 10.0, 0, 0);
  b.equalRadius = 0.25;
  ASSERT_EQ(b.addLinearPosSeg(Vector3d(0, 0, 0), Vector3d(0.1, 0, 0)), QZV_OK);
  ASSERT_EQ(b.addLinearOriSeg(Quaterniond::Identity(), rotZ(90)), QZV_OK);
  ASSERT_EQ(b.computeEqualLength(), QZV_OK);
  EXPECT_NEAR(b.equalLength, M_PI / 2 * 0.25, 1e-12);
  EXPECT_NEAR(b.programmedVel, 0.4 * 0.1 / (M_PI / 8), 1e-12);
  ASSERT_EQ(b.generateTrajectory(), QZV_OK);
  EXPECT_TRUE(b.isGenerated());
  Vector3d p, v, a, w;
  Quaterniond q;
  ASSERT_EQ(b.evaluate(-1.0, &p, &q, &v, &a, &w), QZV_OK);
  EXPECT_LT(p.norm(), 1e-12);
  EXPECT_EQ(v.norm(), 0.0);
  ASSERT_EQ(b.evaluate(b.duration + 1.0, &p, &q, &v, &a, &w), QZV_OK);
  EXPECT_LT((p - Vector3d(0.1, 0, 0)).norm(), 1e-12);
  EXPECT_NEAR(q.angularDistance(rotZ(90)), 0.0, 1e-9);
  EXPECT_EQ(v.norm(), 0.0);
  ASSERT_EQ(b.evaluate(b.duration / 2, &p, &q, &v, &a, &w), QZV_OK);
  EXPECT_NEAR(p.x(), 0.05, 1e-9);
  // The angular rate follows the path speed: 90 degrees over 0.1 m.
  EXPECT_NEAR(w.z(), v.x() * (M_PI / 2) / 0.1, 1e-9);

  TrajectoryBlock empty;
  empty.initialize(0.4, 1, 10, 0, 0);
  EXPECT_EQ(empty.computeEqualLength(), QZV_FAULT);  // "zero equal length!"
  EXPECT_EQ(empty.addCubicPosSeg(static_cast<SegmentBase*>(nullptr)), QZV_FAULT);
  EXPECT_EQ(empty.addGeneralSeg(nullptr, true), QZV_FAULT);
  LinearJntSegment jnt(Eigen::VectorXd::Zero(2), Eigen::VectorXd::Ones(2));
  EXPECT_EQ(empty.addGeneralSeg(&jnt, true), QZV_FAULT);  // "unknown segment type!"
  EXPECT_TRUE(empty.posSegments.empty());
}

// ---- trajectory file -------------------------------------------------------------

class TrajectoryFile : public ::testing::Test {
protected:
  void write(const std::string& name, const std::string& text) { (void)tmp.file(name, text); }
  test::TempDir tmp{"traj2_file"};
  const std::string dir = tmp.str();
};

TEST_F(TrajectoryFile, ReadsWaypointsAndPlansThePath) {
  write("path.txt",
        "0.1 0 0 1 0 0 0 0.2 1 10\n"
        "0.1 0.0000005 0 1 0 0 0 0.2 1 10\n"  // within 1e-6 m of the previous point: skipped
        "\n"
        "0.1 0.1 0 1 0 0 0 0.2 1 10\n"
        "0.2 0.1 0.05 0.7071067811865476 0 0 0.7071067811865476 0.1 1 10\n");
  MicroLineTrajectoryPlanner p;
  p.setTrajectoryFolder(dir);
  ASSERT_EQ(p.initialize(Vector3d::Zero(), Quaterniond::Identity(), "path.txt"), QZV_OK);
  ASSERT_TRUE(waitFor([&] { return p.isReady() || p.hasLookAheadFailed(); }));
  ASSERT_FALSE(p.hasLookAheadFailed());
  ASSERT_EQ(p.waypoints.size(), 4u);
  EXPECT_EQ(p.waypoints[3].maxVel, 0.1);
  ASSERT_TRUE(waitFor([&] { return p.isLookAheadFinished(); }));
  const PathRun r = runToEnd(p);
  ASSERT_TRUE(p.endReached);
  EXPECT_LT((r.pos.back() - Vector3d(0.2, 0.1, 0.05)).norm(), 1e-9);
  EXPECT_LT(r.speed.back(), 1e-9);
  Vector3d end;
  Quaterniond q;
  ASSERT_EQ(p.getEndPose(&end, &q), QZV_OK);
  EXPECT_NEAR(q.angularDistance(rotZ(90)), 0.0, 1e-12);
  EXPECT_EQ(p.getEndPose(nullptr, &q), QZV_FAULT);
  // Corners are cut by at most the micro-line error of 5 mm.
  EXPECT_LT(distanceToPath(r, Vector3d(0.1, 0, 0)), 0.0051);
  EXPECT_LT(distanceToPath(r, Vector3d(0.1, 0.1, 0)), 0.0051);
  EXPECT_LT(r.maxJump, 0.2 * 0.001 + 1e-9);
  p.requestStop();
}

TEST_F(TrajectoryFile, BadFilesAndNamesAreRefused) {
  write("nine.txt", "0.1 0 0 1 0 0 0 0.2 1 10\n0.2 0 0 1 0 0 0 0.2 1\n");
  MicroLineTrajectoryPlanner p;
  p.setTrajectoryFolder(dir);
  EXPECT_EQ(p.readFromFile("nine.txt"), QZV_FAULT);  // no start pose yet
  ASSERT_EQ(p.initialize(Vector3d::Zero(), Quaterniond::Identity()), QZV_OK);
  EXPECT_EQ(p.readFromFile("nine.txt"), QZV_FAULT);   // "Read trajectory file error!"
  EXPECT_EQ(p.readFromFile("missing.txt"), QZV_FAULT);  // "does not exit!"
  for (const char* name : {"../nine.txt", "/etc/hostname", "sub/../../nine.txt", ""}) {
    EXPECT_EQ(p.readFromFile(name), QZV_FAULT) << name;
    EXPECT_EQ(p.initialize(Vector3d::Zero(), Quaterniond::Identity(), name), QZV_FAULT) << name;
  }
  // A failure inside the reading job reaches the owner.
  ASSERT_EQ(p.initialize(Vector3d::Zero(), Quaterniond::Identity(), "nine.txt"), QZV_OK);
  ASSERT_TRUE(waitFor([&] { return p.hasLookAheadFailed(); }));
  EXPECT_FALSE(p.isReady());
}

// A waypoint's quaternion is checked as the file holds it: each hostile one
// refuses the file naming its line, and only the start stays; a unit or nearly
// unit one is taken normalised.
TEST_F(TrajectoryFile, WaypointQuaternionsAreCheckedAsTheFileHoldsThem) {
  for (const test::QuatCase& c : test::k_hostileQuaternions) {
    write("q.txt", "0.1 0 0 1 0 0 0 0.2 1 10\n0.2 0 0 " + test::quatText(c) + " 0.2 1 10\n");
    MicroLineTrajectoryPlanner p;
    p.setTrajectoryFolder(dir);
    ASSERT_EQ(p.initialize(Vector3d::Zero(), Quaterniond::Identity()), QZV_OK);
    LogCapture log;
    EXPECT_EQ(p.readFromFile("q.txt"), QZV_FAULT) << c.name;
    // Text that does not read as numbers ("nan", "inf") is refused as such.
    EXPECT_TRUE(log.contains("q.txt line 2: the orientation (") || log.contains("Read trajectory file error!"))
        << c.name << "\n" << log.text();
    EXPECT_EQ(p.waypoints.size(), 1u) << c.name;
  }
  for (const test::QuatCase& c : test::k_acceptedQuaternions) {
    write("q.txt", "0.1 0 0 1 0 0 0 0.2 1 10\n0.2 0 0 " + test::quatText(c) + " 0.2 1 10\n");
    MicroLineTrajectoryPlanner p;
    p.setTrajectoryFolder(dir);
    ASSERT_EQ(p.initialize(Vector3d::Zero(), Quaterniond::Identity()), QZV_OK);
    ASSERT_EQ(p.readFromFile("q.txt"), QZV_OK) << c.name;
    ASSERT_EQ(p.waypoints.size(), 3u);
    EXPECT_TRUE(test::storedRotationOf(p.waypoints[2].orientation.toRotationMatrix(), c));
    EXPECT_NEAR(p.waypoints[2].orientation.norm(), 1.0, 1e-15) << c.name;
    p.requestStop();
  }
}

// ---- micro-line --------------------------------------------------------------------

MicroLineTrajectoryPlanner* feed(MicroLineTrajectoryPlanner& p, const std::vector<WaypointData>& pts) {
  EXPECT_EQ(p.initialize(Vector3d::Zero(), Quaterniond::Identity()), QZV_OK);
  for (const WaypointData& w : pts) EXPECT_EQ(p.addMicroLine(w, false), QZV_OK);
  return &p;
}

TEST(MicroLineTrajectoryPlanner, CornerReachesShrinkToFit) {
  MicroLineTrajectoryPlanner p;
  // Two right-angle corners on a 1 cm middle line; each would reach 14 mm.
  feed(p, {wp(0.2, 0, 0), wp(0.2, 0.01, 0), wp(0.4, 0.01, 0), wp(0.4, 0.3, 0)});
  ASSERT_EQ(p.processGeometry(), QZV_OK);
  ASSERT_EQ(p.transitions.size(), 3u);
  const auto& t = p.transitions;
  EXPECT_LE(t[0].d2 + t[1].d2, 0.01 / 1.5 + 1e-15);
  EXPECT_GT(t[0].d2 + t[1].d2, 0.01 / 1.5 / 1.2);  // shrunk by steps of 1.2 only as far as needed
  EXPECT_NEAR(t[0].d1, 0.5 * t[0].d2, 1e-15);
  for (const LineLineTransition& c : t) EXPECT_LT(c.maxVel, 1e9);
}

TEST(MicroLineTrajectoryPlanner, FirstAndLastCorner) {
  MicroLineTrajectoryPlanner first;
  feed(first, {wp(0.01, 0, 0), wp(0.01, 0.3, 0)});
  ASSERT_EQ(first.processGeometry(), QZV_OK);
  EXPECT_LE(first.transitions[0].d2, 0.01 / 1.5);  // the first line is shared with nothing, yet only 2/3 of it
  EXPECT_GT(first.transitions[0].d2, 0.01 / 1.5 / 1.2);

  MicroLineTrajectoryPlanner last;
  feed(last, {wp(0.3, 0, 0), wp(0.3, 0.01, 0)});
  ASSERT_EQ(last.processGeometry(), QZV_OK);
  EXPECT_LE(last.transitions[0].d2, 0.01);  // the whole last line may be used
  EXPECT_GT(last.transitions[0].d2, 0.01 / 1.2);

  MicroLineTrajectoryPlanner straight;
  feed(straight, {wp(0.1, 0, 0), wp(0.2, 0, 0)});
  ASSERT_EQ(straight.processGeometry(), QZV_OK);
  ASSERT_EQ(straight.initializeBlocks(), QZV_OK);
  EXPECT_EQ(straight.transitions[0].maxVel, 1e9);
  EXPECT_EQ(straight.headBlock->next->cornerVelLimit, 1e9);
}

TEST(MicroLineTrajectoryPlanner, FeedingPoints) {
  MicroLineTrajectoryPlanner p;
  EXPECT_EQ(p.addMicroLine(wp(0.1, 0, 0), false), QZV_FAULT);  // "Start pose not set!"
  ASSERT_EQ(p.initialize(Vector3d::Zero(), Quaterniond::Identity()), QZV_OK);
  ASSERT_EQ(p.addMicroLine(wp(0.1, 0, 0), false), QZV_OK);
  ASSERT_EQ(p.addMicroLine(wp(0.1, 1e-10, 0), false), QZV_OK);  // skipped
  EXPECT_EQ(p.waypoints.size(), 2u);
  EXPECT_EQ(p.processGeometry(), QZV_FAULT);  // no corner yet
  // The last point starts the preparation job; two waypoints cannot be planned,
  // and the failed job is reported to the owner.
  ASSERT_EQ(p.addMicroLine(wp(0.1, 0, 0), true), QZV_OK);
  ASSERT_TRUE(waitFor([&] { return p.hasLookAheadFailed(); }));
  EXPECT_FALSE(p.isReady());
}

TEST(MicroLineTrajectoryPlanner, StepsFollowTheFilteredFactorWithoutAllocating) {
  MicroLineTrajectoryPlanner p;
  ASSERT_EQ(p.initialize(Vector3d::Zero(), Quaterniond::Identity()), QZV_OK);
  for (int i = 1; i <= 30; ++i)
    ASSERT_EQ(p.addMicroLine(wp(0.01 * i, 0.004 * (i % 2), 0.001 * i, 0.1), false), QZV_OK);
  ASSERT_EQ(p.addMicroLine(wp(0.31, 0.0, 0.031, 0.1), true), QZV_OK);
  ASSERT_TRUE(waitFor([&] { return p.isReady() || p.hasLookAheadFailed(); }));
  ASSERT_FALSE(p.hasLookAheadFailed());
  Vector3d pos;
  Quaterniond q;
  Vector6d v, a, w;
  EXPECT_EQ(p.step(&pos, &q, &v, &a, &w, 1.00001), QZV_FAULT);
  EXPECT_EQ(p.step(&pos, &q, &v, &a, &w, -0.001), QZV_FAULT);
  ASSERT_EQ(p.step(&pos, &q, &v, &a, &w, 1.0), QZV_OK);
  EXPECT_DOUBLE_EQ(p.pathTime, 0.001);  // the factor filter starts at the first factor
  ASSERT_EQ(p.step(&pos, &q, &v, &a, &w, 1.0000000005), QZV_OK);
  {
    test::AllocCounter c;
    for (int i = 0; i < 300; ++i) ASSERT_EQ(p.step(&pos, &q, &v, &a, &w, 1.0), QZV_OK);
    EXPECT_EQ(c.count(), 0u);
  }
  // Dropping the factor to 0 slows the path time down smoothly, not at once.
  const double t0 = p.pathTime;
  ASSERT_EQ(p.step(&pos, &q, &v, &a, &w, 0.0), QZV_OK);
  EXPECT_GT(p.pathTime - t0, 0.0009);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(p.step(&pos, &q, &v, &a, &w, 0.0), QZV_OK);
  const double t1 = p.pathTime;
  ASSERT_EQ(p.step(&pos, &q, &v, &a, &w, 0.0), QZV_OK);
  EXPECT_NEAR(p.pathTime, t1, 1e-12);
  EXPECT_LT(v.norm(), 1e-12);
  p.requestStop();
}

TEST(MicroLineTrajectoryPlanner, LookAheadOfOneStopsAtEveryWaypoint) {
  MicroLineTrajectoryPlanner p;
  ASSERT_EQ(p.setMaxLookAheadNumber(1), QZV_OK);
  feed(p, {wp(0.05, 0, 0), wp(0.1, 0.02, 0), wp(0.15, 0, 0)});
  ASSERT_EQ(p.finish(false), QZV_OK);
  for (TrajectoryBlock* b = p.headBlock; b; b = b->next) {
    EXPECT_TRUE(b->isGenerated());
    EXPECT_EQ(b->endVel, 0.0);
  }
  EXPECT_TRUE(p.isLookAheadFinished());
}

// ---- spline --------------------------------------------------------------------------

TEST(SplineTrajectoryPlanner, FittedCurveThroughEveryWaypoint) {
  SplineTrajectoryPlanner p;
  ASSERT_EQ(p.initialize(Vector3d::Zero(), Quaterniond::Identity()), QZV_OK);
  p.waypoints.push_back(wp(0.1, 0.05, 0, 0.2, rotZ(20)));
  p.waypoints.push_back(wp(0.2, 0.0, 0.02, 0.2, rotZ(40)));
  p.waypoints.push_back(wp(0.3, 0.05, 0.02, 0.2, rotZ(30)));
  p.endPosition = p.waypoints.back().position;
  p.endOrientation = p.waypoints.back().orientation;
  ASSERT_EQ(p.finish(false), QZV_OK);
  int k = 0;
  for (TrajectoryBlock* b = p.headBlock; b; b = b->next, ++k) {
    ASSERT_EQ(b->posSegments.size(), 1u);
    Vector3d s, e;
    b->posSegments[0]->getPosByU(0.0, &s, false);
    b->posSegments[0]->getPosByU(1.0, &e, false);
    EXPECT_LT((s - p.waypoints[k].position).norm(), 1e-9);
    EXPECT_LT((e - p.waypoints[k + 1].position).norm(), 1e-9);
    if (b->prev) { EXPECT_GT(b->cornerVelLimit, 0.0); }
  }
  EXPECT_EQ(k, 3);
  const PathRun r = runToEnd(p);
  EXPECT_LT((r.pos.back() - Vector3d(0.3, 0.05, 0.02)).norm(), 1e-6);
  EXPECT_LT(r.maxJump, 0.2 * 0.001 + 1e-6);
}

TEST(SplineTrajectoryPlanner, StraightPieceHasNoCornerLimit) {
  SplineTrajectoryPlanner p;
  ASSERT_EQ(p.initialize(Vector3d::Zero(), Quaterniond::Identity()), QZV_OK);
  p.waypoints.push_back(wp(0.1, 0, 0));
  p.waypoints.push_back(wp(0.2, 0, 0));
  ASSERT_EQ(p.processGeometry(), QZV_OK);
  ASSERT_EQ(p.initializeBlocks(), QZV_OK);
  EXPECT_EQ(p.headBlock->next->cornerVelLimit, 1e9);
}

// ---- composed --------------------------------------------------------------------------

const Vector6d kNoWrench = Vector6d::Zero();

int countMoves(const ComposedTrajectoryPlanner& p) {
  int n = 0;
  for (SegmentInfo* s = p.segInfoHead; s; s = s->m_next) ++n;
  return n;
}

TEST(ComposedTrajectoryPlanner, AddOperationsRefuseBadMoves) {
  ComposedTrajectoryPlanner p;
  const Quaterniond I = Quaterniond::Identity();
  EXPECT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.1, 0, 0), I, I, 0.0, 1, ZoneLevel::Z10, kNoWrench), QZV_FAULT);
  EXPECT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.1, 0, 0), I, I, 0.1, 0, ZoneLevel::Z10, kNoWrench), QZV_FAULT);
  EXPECT_EQ(p.addArc(Vector3d::Zero(), Vector3d(0.1, 0, 0), Vector3d(0.2, 0, 0), I, I, I, 0.1, 1, ZoneLevel::Z10,
                     kNoWrench),
            QZV_FAULT);  // collinear points have no circle
  EXPECT_EQ(p.addSpline({Vector3d::Zero(), Vector3d(0.1, 0, 0)}, {I, I}, {0.1}, {1}, ZoneLevel::Z10, {}), QZV_FAULT);
  const std::vector<Vector3d> back{Vector3d::Zero(), Vector3d(0.1, 0, 0), Vector3d(0.0, 0.001, 0)};
  EXPECT_EQ(p.addSpline(back, {I, I, I}, {0.1, 0.1}, {1, 1}, ZoneLevel::Z10, {}), QZV_FAULT);
  const std::vector<Vector3d> ok{Vector3d::Zero(), Vector3d(0.1, 0, 0), Vector3d(0.2, 0.05, 0)};
  EXPECT_EQ(p.addSpline(ok, {I, I}, {0.1, 0.1}, {1, 1}, ZoneLevel::Z10, {}), QZV_FAULT);
  EXPECT_EQ(p.addSpline(ok, {I, I, I}, {0.1}, {1, 1}, ZoneLevel::Z10, {}), QZV_FAULT);
  EXPECT_EQ(p.addSpline(ok, {I, I, I}, {0.1, 0.1}, {1}, ZoneLevel::Z10, {}), QZV_FAULT);
  EXPECT_EQ(p.addSpline(ok, {I, I, I}, {0.1, 0.1}, {1, 1}, ZoneLevel::Z10, {kNoWrench}), QZV_FAULT);
  EXPECT_EQ(p.addSpline(ok, {I, I, I}, {0.1, 0.0}, {1, 1}, ZoneLevel::Z10, {}), QZV_FAULT);
  EXPECT_EQ(p.segInfoHead, nullptr);
  EXPECT_EQ(p.finish(false), QZV_FAULT);  // nothing to plan
  ASSERT_EQ(p.addSpline(ok, {I, I, I}, {0.1, 0.1}, {1, 1}, ZoneLevel::Z10, {}), QZV_OK);
  EXPECT_EQ(countMoves(p), 2);
  EXPECT_EQ(p.segInfoHead->m_id, p.segInfoTail->m_id);  // one programmed move
  EXPECT_TRUE(p.segInfoHead->m_continued);
  EXPECT_FALSE(p.segInfoTail->m_continued);
}

TEST(ComposedTrajectoryPlanner, CornersStopBlendOrStayDependingOnZoneAndShape) {
  const Quaterniond I = Quaterniond::Identity();
  struct Case {
    Vector3d third;
    ZoneLevel zone;
    int moves;          // records after blending
    bool stopAtCorner;  // first block ends at rest
  } cases[] = {
      {{0.2, 0.1, 0}, ZoneLevel::ZFine, 2, true},
      {{0.2, 0.1, 0}, ZoneLevel::Z10, 4, false},
      {{0.0, 0.001, 0}, ZoneLevel::Z10, 2, false},  // turns back: a cusp is not blended
  };
  for (const Case& c : cases) {
    ComposedTrajectoryPlanner p;
    p.enableDivide(false);
    ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.2, 0, 0), I, I, 0.1, 1, c.zone, kNoWrench), QZV_OK);
    ASSERT_EQ(p.addLine(Vector3d(0.2, 0, 0), c.third, I, I, 0.1, 1, ZoneLevel::ZFine, kNoWrench), QZV_OK);
    ASSERT_EQ(p.processGeometry(), QZV_OK);
    ASSERT_EQ(p.initializeBlocks(), QZV_OK);
    EXPECT_EQ(countMoves(p), c.moves);
    if (c.stopAtCorner) { EXPECT_EQ(p.headBlock->endCornerVel, 0.0); }
    if (c.moves == 2 && !c.stopAtCorner) { EXPECT_EQ(p.headBlock->endCornerVel, 0.1); }
    EXPECT_EQ(p.getTailBlock()->endCornerVel, 0.0);
  }
}

TEST(ComposedTrajectoryPlanner, BlendHalvesCarryTheirNeighboursLimitsAndWrench) {
  const Quaterniond I = Quaterniond::Identity();
  Vector6d w1 = Vector6d::Zero(), w2 = Vector6d::Zero();
  w1(2) = -5;
  w2(2) = -15;
  ComposedTrajectoryPlanner p;
  p.enableDivide(false);
  ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.2, 0, 0), I, rotZ(30), 0.1, 1, ZoneLevel::Z20, w1), QZV_OK);
  ASSERT_EQ(p.addArc(Vector3d(0.2, 0, 0), Vector3d(0.3, 0.1, 0), Vector3d(0.2, 0.2, 0), rotZ(30), I, rotZ(60), 0.05,
                     0.5, ZoneLevel::ZFine, w2),
            QZV_OK);
  ASSERT_EQ(p.processGeometry(), QZV_OK);
  ASSERT_EQ(countMoves(p), 4);
  const SegmentInfo* A = p.segInfoHead->m_next;
  const SegmentInfo* B = A->m_next;
  EXPECT_EQ(A->m_moveType, SegmentMoveType::moveBlending);
  EXPECT_EQ(A->m_vel, 0.1);
  EXPECT_EQ(A->m_wrench(2), -5);
  EXPECT_EQ(B->m_vel, 0.05);
  EXPECT_EQ(B->m_acc, 0.5);
  EXPECT_EQ(B->m_wrench(2), -15);
  EXPECT_EQ(A->m_id, 0);
  EXPECT_EQ(B->m_id, 0);
  // The halves join: A ends where B starts, A starts where the line was cut.
  Vector3d aEnd, bStart, lineEnd;
  A->m_posSeg->getPosByU(1.0, &aEnd, true);
  B->m_posSeg->getPosByU(0.0, &bStart, true);
  p.segInfoHead->m_posSeg->getPosByU(1.0, &lineEnd, true);
  EXPECT_LT((aEnd - bStart).norm(), 1e-12);
  Vector3d aStart;
  A->m_posSeg->getPosByU(0.0, &aStart, true);
  EXPECT_LT((aStart - lineEnd).norm(), 1e-12);
  EXPECT_NEAR(lineEnd.x(), 0.18, 1e-12);
}

TEST(ComposedTrajectoryPlanner, DivisionIntoPiecesOfTwoToFourCentimetres) {
  const Quaterniond I = Quaterniond::Identity();
  struct Case {
    double len;
    int pieces;
  } cases[] = {{0.05, 2}, {0.03, 1}, {0.2, 10}};
  for (const Case& c : cases) {
    ComposedTrajectoryPlanner p;
    ASSERT_EQ(p.reset(), QZV_OK);
    ASSERT_TRUE(p.divideEnabled);
    ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(c.len, 0, 0), I, rotZ(10), 0.1, 1, ZoneLevel::ZFine, kNoWrench),
              QZV_OK);
    ASSERT_EQ(p.processGeometry(), QZV_OK);
    int n = 0;
    double total = 0.0;
    for (SegmentInfo* s = p.dividedHead; s; s = s->m_next, ++n) total += s->m_posSeg->truncatedLength;
    EXPECT_EQ(n, c.pieces);
    EXPECT_NEAR(total, c.len, 1e-12);
    EXPECT_FALSE(p.dividedTail->m_continued);
    if (n > 1) { EXPECT_TRUE(p.dividedHead->m_continued); }
  }
}

TEST(ComposedTrajectoryPlanner, DiagnosticFilesAndSampledFrames) {
  const Quaterniond I = Quaterniond::Identity();
  ComposedTrajectoryPlanner p;
  p.enableDivide(false);
  ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.2, 0, 0), I, rotZ(20), 0.1, 1, ZoneLevel::Z10, kNoWrench), QZV_OK);
  ASSERT_EQ(p.addLine(Vector3d(0.2, 0, 0), Vector3d(0.2, 0.2, 0), rotZ(20), I, 0.1, 1, ZoneLevel::ZFine, kNoWrench),
            QZV_OK);
  ASSERT_EQ(p.processGeometry(), QZV_OK);
  ASSERT_EQ(countMoves(p), 4);
  std::vector<QzvFrame> frames;
  EXPECT_EQ(p.samplePath(0.1, nullptr), QZV_FAULT);
  EXPECT_EQ(p.samplePath(0.001, &frames), QZV_FAULT);
  ASSERT_EQ(p.samplePath(0.25, &frames), QZV_OK);
  ASSERT_EQ(frames.size(), 5u + 3 * 4u);  // joints between records are sampled once
  EXPECT_LT(frames.front().m_pos.norm(), 1e-12);
  EXPECT_LT((frames.back().m_pos - Vector3d(0.2, 0.2, 0)).norm(), 1e-12);

  const test::TempWorkDir dir("traj2_diag");  // the files go to the working directory
  ASSERT_EQ(p.writeSegInfoToFile(p.segInfoHead), QZV_OK);
  std::ifstream pos(dir + "position.dat"), ori(dir + "orientation.dat");
  std::string line;
  std::vector<std::string> posLines, oriLines;
  while (std::getline(pos, line)) posLines.push_back(line);
  while (std::getline(ori, line)) oriLines.push_back(line);
  ASSERT_EQ(posLines.size(), 4u * 1001u);
  ASSERT_EQ(oriLines.size(), 4u * 1001u);
  EXPECT_EQ(posLines.front(), "0\t0\t0");
  EXPECT_EQ(oriLines.front(), "1\t0\t0\t0");
  EXPECT_EQ(posLines.back(), "0.2\t0.2\t0");
}

// A composed path of lines, an arc and a spline with zone blends, planned in the job.
void addMixedPath(ComposedTrajectoryPlanner& p, const Vector6d& wrench) {
  const Quaterniond I = Quaterniond::Identity();
  ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.1, 0, 0), I, rotZ(20), 0.15, 1.0, ZoneLevel::Z10, wrench), QZV_OK);
  ASSERT_EQ(p.addArc(Vector3d(0.1, 0, 0), Vector3d(0.15, 0.05, 0), Vector3d(0.1, 0.1, 0), rotZ(20), I, rotZ(40), 0.1,
                     1.0, ZoneLevel::Z5, wrench),
            QZV_OK);
  ASSERT_EQ(p.addSpline({Vector3d(0.1, 0.1, 0), Vector3d(0.05, 0.12, 0.01), Vector3d(0.0, 0.1, 0.02)},
                        {rotZ(40), rotZ(30), rotZ(20)}, {0.12, 0.12}, {1, 1}, ZoneLevel::Z10, {}),
            QZV_OK);
  ASSERT_EQ(
      p.addLine(Vector3d(0.0, 0.1, 0.02), Vector3d(0.0, 0.0, 0.02), rotZ(20), I, 0.15, 1.0, ZoneLevel::ZFine, wrench),
      QZV_OK);
}

TEST(ComposedTrajectoryPlanner, MixedPathRunsSmoothlyToItsEnd) {
  for (bool divide : {false, true}) {
    ComposedTrajectoryPlanner p;
    ASSERT_EQ(p.reset(), QZV_OK);
    p.enableDivide(divide);
    ASSERT_EQ(p.setMaxLookAheadNumber(divide ? 20 : 200), QZV_OK);
    Vector6d w = Vector6d::Zero();
    w(2) = -10;
    ASSERT_NO_FATAL_FAILURE(addMixedPath(p, w));
    ASSERT_EQ(p.finish(true), QZV_OK);
    ASSERT_TRUE(waitFor([&] { return p.isReady() || p.hasLookAheadFailed(); }));
    ASSERT_FALSE(p.hasLookAheadFailed());
    Vector3d pos;
    Quaterniond q;
    Vector6d v, a, wr;
    ASSERT_EQ(p.step(&pos, &q, &v, &a, &wr, 1.0), QZV_OK);
    {
      test::AllocCounter c;
      for (int i = 0; i < 500; ++i) ASSERT_EQ(p.step(&pos, &q, &v, &a, &wr, 1.0), QZV_OK);
      EXPECT_EQ(c.count(), 0u);
    }
    EXPECT_LT(wr(2), 0.0);  // moving from the start wrench toward the programmed one
    EXPECT_GE(wr(2), -10.0);
    const PathRun r = runToEnd(p);
    ASSERT_TRUE(p.endReached) << "divide " << divide;
    EXPECT_LT((r.pos.back() - Vector3d(0.0, 0.0, 0.02)).norm(), 1e-6);
    EXPECT_LT(r.maxJump, 0.15 * 0.001 + 1e-6);
    for (double s : r.speed) EXPECT_LE(s, 0.15 + 1e-6);
    // The ZFine end of the arc is passed exactly; the zone corners are cut by less than their zone.
    EXPECT_LT(distanceToPath(r, Vector3d(0.1, 0, 0)), 0.0101);
    EXPECT_GT(distanceToPath(r, Vector3d(0.1, 0, 0)), 1e-4);
    p.requestStop();
  }
}

// ---- online --------------------------------------------------------------------------

TEST(ComposedOnlineTrajectoryPlanner, FirstMoveStartsTheJobAndZFineStops) {
  const Quaterniond I = Quaterniond::Identity();
  ComposedOnlineTrajectoryPlanner p;
  ASSERT_EQ(p.reset(), QZV_OK);
  EXPECT_EQ(p.getLookAheadState(), -1);
  ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.06, 0, 0), I, I, 0.1, 1, ZoneLevel::ZFine, kNoWrench), QZV_OK);
  EXPECT_TRUE(p.isOnlineLoopActive());
  EXPECT_EQ(p.getLookAheadState(), 1);
  ASSERT_EQ(p.addLine(Vector3d(0.06, 0, 0), Vector3d(0.06, 0.06, 0), I, I, 0.1, 1, ZoneLevel::ZFine, kNoWrench),
            QZV_OK);
  ASSERT_TRUE(waitFor([&] { return p.pendingMoves() == 0; }));  // the job takes the handed-over move
  EXPECT_EQ(countMoves(p), 2);  // not blended
  ASSERT_TRUE(waitFor([&] { return p.isReady() || p.hasLookAheadFailed(); }));
  ASSERT_TRUE(waitFor([&] { return p.isLookAheadFinished(); }));
  const PathRun r = runToEnd(p);
  ASSERT_TRUE(p.endReached);
  EXPECT_LT((r.pos.back() - Vector3d(0.06, 0.06, 0)).norm(), 1e-9);
  // The path passes the corner itself, at rest.
  double slowest = 1e9;
  for (std::size_t i = 0; i < r.pos.size(); ++i)
    if ((r.pos[i] - Vector3d(0.06, 0, 0)).norm() < 1e-6) slowest = std::min(slowest, r.speed[i]);
  EXPECT_LT(slowest, 1e-6);
  p.requestStop();
  ASSERT_EQ(p.reset(), QZV_OK);
}

TEST(ComposedOnlineTrajectoryPlanner, CornerFarAheadIsBlendedAndLateCornerIsNot) {
  const Quaterniond I = Quaterniond::Identity();
  {
    ComposedOnlineTrajectoryPlanner p;
    ASSERT_EQ(p.reset(), QZV_OK);
    ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.6, 0, 0), I, I, 0.1, 1, ZoneLevel::Z20, kNoWrench), QZV_OK);
    ASSERT_EQ(p.addLine(Vector3d(0.6, 0, 0), Vector3d(0.6, 0.1, 0), I, I, 0.1, 1, ZoneLevel::ZFine, kNoWrench),
              QZV_OK);
    ASSERT_TRUE(waitFor([&] { return p.pendingMoves() == 0; }));
    EXPECT_EQ(countMoves(p), 4);  // blended: the two halves were inserted
    ASSERT_TRUE(waitFor([&] { return p.isReady() || p.hasLookAheadFailed(); }));
    const PathRun r = runToEnd(p);
    ASSERT_TRUE(p.endReached);
    EXPECT_LT((r.pos.back() - Vector3d(0.6, 0.1, 0)).norm(), 1e-9);
    EXPECT_GT(distanceToPath(r, Vector3d(0.6, 0, 0)), 1e-3);  // the corner was cut
    EXPECT_LT(r.maxJump, 0.1 * 0.001 + 1e-6);
    p.requestStop();
    ASSERT_EQ(p.reset(), QZV_OK);
  }
  {
    ComposedOnlineTrajectoryPlanner p;
    ASSERT_EQ(p.reset(), QZV_OK);
    ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.06, 0, 0), I, I, 0.1, 1, ZoneLevel::Z20, kNoWrench), QZV_OK);
    ASSERT_TRUE(waitFor([&] { return p.isLookAheadFinished(); }));
    // A short second line stays one piece over its own parameter range.
    ASSERT_EQ(p.addLine(Vector3d(0.06, 0, 0), Vector3d(0.06, 0.03, 0), I, I, 0.1, 1, ZoneLevel::ZFine, kNoWrench),
              QZV_OK);
    ASSERT_TRUE(waitFor([&] { return p.pendingMoves() == 0; }));
    EXPECT_EQ(countMoves(p), 2);  // too late to blend
    // The second line was not left cut by the abandoned blend: its block starts at the corner.
    Vector3d start;
    p.dividedTail->m_posSeg->getPosByU(0.0, &start, true);
    SegmentInfo* firstOfSecond = p.dividedTail;
    while (firstOfSecond->m_prev && firstOfSecond->m_prev->m_id == firstOfSecond->m_id)
      firstOfSecond = firstOfSecond->m_prev;
    firstOfSecond->m_posSeg->getPosByU(0.0, &start, true);
    EXPECT_LT((start - Vector3d(0.06, 0, 0)).norm(), 1e-12);
    ASSERT_TRUE(waitFor([&] { return p.isLookAheadFinished() && p.getTailBlock()->isGenerated(); }));
    const PathRun r = runToEnd(p);
    EXPECT_LT((r.pos.back() - Vector3d(0.06, 0.03, 0)).norm(), 1e-9);
    EXPECT_LT(r.maxJump, 0.1 * 0.001 + 1e-6);
    p.requestStop();
    ASSERT_EQ(p.reset(), QZV_OK);
  }
}

TEST(ComposedOnlineTrajectoryPlanner, ResetWhileTheJobRunsIsSafe) {
  const Quaterniond I = Quaterniond::Identity();
  ComposedOnlineTrajectoryPlanner p;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(p.reset(), QZV_OK);
    ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.3, 0, 0), I, I, 0.1, 1, ZoneLevel::Z10, kNoWrench), QZV_OK);
    ASSERT_EQ(p.addLine(Vector3d(0.3, 0, 0), Vector3d(0.3, 0.3, 0), I, I, 0.1, 1, ZoneLevel::Z10, kNoWrench), QZV_OK);
    if (round > 0) { ASSERT_TRUE(waitFor([&] { return p.isReady(); })); }
    // No stop request first: reset itself ends the job before releasing anything.
    ASSERT_EQ(p.reset(), QZV_OK);
    EXPECT_EQ(p.headBlock, nullptr);
    EXPECT_EQ(p.segInfoHead, nullptr);
    EXPECT_FALSE(p.isOnlineLoopActive());
    EXPECT_FALSE(p.isStopRequested());
  }
}

namespace {
// Holds a mutex on a thread of its own until release() or the end of its scope.
class MutexHolder {
public:
  explicit MutexHolder(std::mutex& m)
      : m_thread([this, &m] {
          std::lock_guard<std::mutex> lock(m);
          m_held.store(true);
          while (!m_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }) {}
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;
  ~MutexHolder() { release(); }
  bool held() const { return m_held.load(); }
  void release() {
    m_release.store(true);
    if (m_thread.joinable()) m_thread.join();
  }

private:
  std::atomic<bool> m_held{false}, m_release{false};
  std::thread m_thread;
};
}  // namespace

// The owner's thread hands a move over without waiting, even while a look-ahead pass
// holds the planner's mutex for a long time; the job takes the move after the pass.
TEST(ComposedOnlineTrajectoryPlanner, AddingAMoveNeverWaitsForTheLookAhead) {
  const Quaterniond I = Quaterniond::Identity();
  ComposedOnlineTrajectoryPlanner p;
  ASSERT_EQ(p.reset(), QZV_OK);
  ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.3, 0, 0), I, I, 0.1, 1, ZoneLevel::Z10, kNoWrench), QZV_OK);
  MutexHolder pass(p.mutex);  // stands for a long look-ahead pass
  ASSERT_TRUE(waitFor([&] { return pass.held(); }));
  double slowest = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double y = 0.1 * (k + 1);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(p.addLine(Vector3d(0.3, y - 0.1, 0), Vector3d(0.3, y, 0), I, I, 0.1, 1, ZoneLevel::Z10, kNoWrench),
              QZV_OK);
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  EXPECT_LT(slowest, 1.0);  // a move that waited would wait until the pass ends below
  EXPECT_EQ(p.pendingMoves(), 3u);
  EXPECT_EQ(countMoves(p), 1);  // nothing processed on this thread
  pass.release();
  ASSERT_TRUE(waitFor([&] { return p.pendingMoves() == 0; }));
  EXPECT_GE(countMoves(p), 4);
  ASSERT_TRUE(waitFor([&] { return p.isReady() || p.hasLookAheadFailed(); }));
  EXPECT_FALSE(p.hasLookAheadFailed());
  const PathRun r = runToEnd(p);
  ASSERT_TRUE(p.endReached);
  EXPECT_LT((r.pos.back() - Vector3d(0.3, 0.3, 0)).norm(), 1e-9);
  p.requestStop();
  ASSERT_EQ(p.reset(), QZV_OK);
}

// Moves added on one thread (a move's job) while another samples (the cycle): the
// end pose the sampling thread reads is always one that was added, whole: its three
// coordinates equal and its rotation about z by as many radians, never a mix of two.
TEST(ComposedOnlineTrajectoryPlanner, TheEndPoseOfMovesAddedElsewhereReadsWhole) {
  constexpr int k_moves = 300;
  auto at = [](int k) { return Vector3d::Constant(0.001 * k); };
  auto turn = [](int k) { return Quaterniond(Eigen::AngleAxisd(0.001 * k, Vector3d::UnitZ())); };
  ComposedOnlineTrajectoryPlanner p;
  ASSERT_EQ(p.reset(), QZV_OK);
  ASSERT_EQ(p.addLine(at(0), at(1), turn(0), turn(1), 0.1, 1, ZoneLevel::ZFine, kNoWrench), QZV_OK);
  std::atomic<bool> adding{true}, failed{false};
  std::thread adder([&] {
    for (int k = 2; k <= k_moves && !failed.load(); ++k) {
      // The hand-over queue holds 64 moves: leave the look-ahead room to take them.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (p.pendingMoves() > 32 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      if (p.addLine(at(k - 1), at(k), turn(k - 1), turn(k), 0.1, 1, ZoneLevel::ZFine, kNoWrench) != QZV_OK)
        failed.store(true);
    }
    adding.store(false);
  });
  long reads = 0, mixed = 0;
  Vector3d end;
  Quaterniond q;
  while (adding.load()) {
    ASSERT_EQ(p.getEndPose(&end, &q), QZV_OK);
    ++reads;
    const double angle = 2.0 * std::atan2(q.z(), q.w());
    if (end.x() != end.y() || end.y() != end.z() || std::fabs(angle - end.x()) > 1e-9) ++mixed;
  }
  adder.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
  ASSERT_EQ(p.getEndPose(&end, &q), QZV_OK);
  EXPECT_TRUE(end.isApprox(at(k_moves), 1e-12));
  EXPECT_NEAR(q.angularDistance(turn(k_moves)), 0.0, 1e-12);
  p.requestStop();
  ASSERT_EQ(p.reset(), QZV_OK);
}

// A move added when the motion planned so far is about to end: the end of that motion
// is not the end of the path while the look-ahead has not taken the move in.
TEST(ComposedOnlineTrajectoryPlanner, TheEndWaitsForAMoveTheLookAheadHasNotTakenYet) {
  const Quaterniond I = Quaterniond::Identity();
  ComposedOnlineTrajectoryPlanner p;
  ASSERT_EQ(p.reset(), QZV_OK);
  ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.05, 0, 0), I, I, 0.1, 1, ZoneLevel::Z10, kNoWrench), QZV_OK);
  ASSERT_TRUE(waitFor([&] { return p.isLookAheadFinished() && !p.hasUnplannedMoves(); }));
  MutexHolder pass(p.mutex);  // the look-ahead cannot take the next move meanwhile
  ASSERT_TRUE(waitFor([&] { return pass.held(); }));
  ASSERT_EQ(p.addLine(Vector3d(0.05, 0, 0), Vector3d(0.05, 0.05, 0), I, I, 0.1, 1, ZoneLevel::Z10, kNoWrench),
            QZV_OK);
  Vector3d pos;
  Quaterniond q;
  Vector6d v, a, w;
  for (int k = 0; k < 20000 && p.pathTime < p.getTotalDuration() - 1e-12; ++k) {
    ASSERT_EQ(p.step(&pos, &q, &v, &a, &w, 1.0), QZV_OK);
  }
  ASSERT_EQ(p.step(&pos, &q, &v, &a, &w, 1.0), QZV_OK);  // once more at the end of the planned part
  EXPECT_LT((pos - Vector3d(0.05, 0, 0)).norm(), 1e-9);
  EXPECT_TRUE(p.hasUnplannedMoves());
  EXPECT_FALSE(p.endReached) << "the added move would be skipped";
  pass.release();
  const PathRun r = runToEnd(p);
  ASSERT_TRUE(p.endReached);
  EXPECT_LT((r.pos.back() - Vector3d(0.05, 0.05, 0)).norm(), 1e-9);
  p.requestStop();
  ASSERT_EQ(p.reset(), QZV_OK);
}

// The cycle cancels without waiting, even while a look-ahead pass holds the mutex; the
// release comes later with reset() on a thread that may wait.
TEST(ComposedOnlineTrajectoryPlanner, CancelNeverWaitsAndResetReleasesLater) {
  const Quaterniond I = Quaterniond::Identity();
  ComposedOnlineTrajectoryPlanner p;
  ASSERT_EQ(p.reset(), QZV_OK);
  ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.3, 0, 0), I, I, 0.1, 1, ZoneLevel::Z10, kNoWrench), QZV_OK);
  ASSERT_EQ(p.addLine(Vector3d(0.3, 0, 0), Vector3d(0.3, 0.3, 0), I, I, 0.1, 1, ZoneLevel::Z10, kNoWrench), QZV_OK);
  ASSERT_TRUE(waitFor([&] { return p.isReady() || p.hasLookAheadFailed(); }));
  MutexHolder pass(p.mutex);  // stands for a long look-ahead pass
  ASSERT_TRUE(waitFor([&] { return pass.held(); }));
  const auto t0 = std::chrono::steady_clock::now();
  p.cancel();
  // A cancel that waited for the mutex would hang until the holder lets go; the bound
  // only catches a timed wait and leaves room for a loaded machine's preemption.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.25);
  EXPECT_TRUE(p.isCancelled());
  EXPECT_NE(p.headBlock, nullptr);  // nothing released on the cycle's side
  EXPECT_EQ(p.addLine(Vector3d(0.3, 0.3, 0), Vector3d(0, 0.3, 0), I, I, 0.1, 1, ZoneLevel::Z10, kNoWrench), QZV_FAULT);
  pass.release();
  ASSERT_EQ(p.reset(), QZV_OK);
  EXPECT_FALSE(p.isCancelled());
  EXPECT_EQ(p.headBlock, nullptr);
  EXPECT_EQ(p.segInfoHead, nullptr);
  ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(0.1, 0, 0), I, I, 0.1, 1, ZoneLevel::ZFine, kNoWrench), QZV_OK);
  p.requestStop();
  ASSERT_EQ(p.reset(), QZV_OK);
}

TEST(ComposedOnlineTrajectoryPlanner, WindowEndDistanceShrinksAsPlanningProceeds) {
  const Quaterniond I = Quaterniond::Identity();
  ComposedOnlineTrajectoryPlanner p;
  ASSERT_EQ(p.reset(), QZV_OK);
  ASSERT_EQ(p.addLine(Vector3d::Zero(), Vector3d(1.0, 0, 0), I, I, 0.1, 1, ZoneLevel::ZFine, kNoWrench), QZV_OK);
  EXPECT_NEAR(p.getWindowEndDistance(), 1.0, 1e-9);
  ASSERT_TRUE(waitFor([&] { return p.isReady(); }));
  ASSERT_TRUE(waitFor([&] { return p.getWindowEndDistance() < 0.8; }));
  p.requestStop();
  ASSERT_EQ(p.reset(), QZV_OK);
}

}  // namespace
