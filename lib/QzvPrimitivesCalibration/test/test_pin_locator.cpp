// Pin locator on the simulated arm: sideways yielding and insertion steps, the
// rocking search between contact moments or the angle limit, the located-pose
// file and its reload, and the jobs that read and write it (late, at once with
// each other, dropped; queued from the control cycle).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <Eigen/Geometry>

#include "CPrimitivePinLocator.h"
#include "HostileQuaternions.h"
#include "PoolDrop.h"
#include "PtJobHold.h"
#include "PtMotionTestUtil.h"
#include "QzvCycleGuard.h"
#include "QzvFileSystem.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"
#include "SensorOffsetRig.h"

namespace qzv {
namespace {

using forcetest::addInput;
using forcetest::ForceSim;
using forcetest::Vec6;

[[maybe_unused]] auto* const g_poolEnv = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

constexpr double k_deg = 0.017453292519943295;

PtConfigParams pinConfig() {
  PtConfigParams c = pttest::ptConfig("PinLocator", "PINLOCATOR");
  c.m_taskParams.push_back(forcetest::task("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL, 6, 1, 400.0, 40.0, "flange"));
  c.m_taskParams.push_back(forcetest::task("PostureControl", QzvTaskType::TASK_POSTURE_BLENDING, 7, 2, 100.0, 20.0,
                                           "link7"));
  addInput(c, "insertDir", ParamType::STRING);
  addInput(c, "targetForce", ParamType::DOUBLE);
  addInput(c, "safetyForce", ParamType::DOUBLE);
  addInput(c, "rotationAng", ParamType::DOUBLE);
  addInput(c, "usePreviousResult", ParamType::BOOL);
  forcetest::addState(c, "locateFinish", ParamType::BOOL);
  c.m_outputParamConfigs.push_back(pttest::paramCfg("locationPose", ParamType::COORD, ParamCategory::PT_OUTPUT));
  return c;
}

std::unique_ptr<CPrimitivePinLocator> pin(ForceSim& sim, const std::string& dir, double rotDeg, bool reuse,
                                          double target = 5.0, double safety = 50.0) {
  auto pt = std::make_unique<CPrimitivePinLocator>();
  EXPECT_EQ(pt->init(sim.keep(pinConfig()), &sim.ctl, &sim.led), QZV_OK);
  pttest::setInput(*pt, "insertDir", dir);
  pttest::setInput(*pt, "targetForce", target);
  pttest::setInput(*pt, "safetyForce", safety);
  pttest::setInput(*pt, "rotationAng", rotDeg);
  pttest::setInput(*pt, "usePreviousResult", reuse);
  return pt;
}

/// A TCP-frame force and moment as the observer reports them (world axes).
void pushTcp(ForceSim& sim, const Eigen::Vector3d& f, const Eigen::Vector3d& m) {
  const Eigen::Matrix3d& R = sim.tcp().m_rot;
  sim.obv.ext_wrench.head<3>() = R * f;
  sim.obv.ext_wrench.tail<3>() = R * m;
}

bool finished(const CPrimitiveBase& pt) { return pttest::stateFlag(pt, "locateFinish"); }

/// Cycles a search run (pressing along the insertion axis Y, no moment) until it has
/// located; false when it did not within 5000 cycles.
bool searchUntilLocated(ForceSim& sim, CPrimitivePinLocator& pt) {
  for (int k = 0; k < 5000 && (k == 0 || !finished(pt)); ++k) {  // the flag of the run before stands until a cycle
    pushTcp(sim, {0.0, 6.0, 0.0}, Eigen::Vector3d::Zero());
    if (sim.cycle(pt) != QZV_OK) return false;
  }
  return finished(pt);
}

/// Cycles a reload run until it has located (the read job's time, bounded).
bool reloadUntilLocated(ForceSim& sim, CPrimitivePinLocator& pt) {
  return test::waitUntil([&] { return sim.cycle(pt) == QZV_OK && finished(pt); }, std::chrono::seconds(30));
}

/// The pose file read and parsed as the reload reads it; false when that fails.
bool readPoseFile(const std::string& path, QzvFrame* pose) {
  return CPrimitivePinLocator::readPoseFile(path, pose) == QZV_OK;
}

bool fileHolds(const std::string& path, const Eigen::Vector3d& pos) {
  QzvFrame pose;
  return readPoseFile(path, &pose) && (pose.m_pos - pos).norm() < 1e-5;
}

QzvFrame poseAt(const Eigen::Vector3d& pos) { return QzvFrame(pos, Eigen::Matrix3d::Identity()); }

bool poolIdle() { return pttest::PoolJobHold::poolIdle(); }

QzvCoordinate outputPose(CPrimitiveBase& pt) {
  QzvCoordinate c;
  EXPECT_EQ(pt.updateOutputParams(), QZV_OK);
  ParamBase* p = pt.m_outputParams.find("locationPose");
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(pt.m_outputParams.getData("locationPose", &c), QZV_OK);
  return c;
}

}  // namespace

TEST(PinLocator, SidewaysStepAndInsertionStep) {
  ForceSim sim;
  auto pt = pin(sim, "Z", 2.0, false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  struct Case {
    Eigen::Vector3d f;
    Eigen::Vector3d step;  // expected target step in TCP axes, m
  } cases[] = {
      {{2.0, 0.0, 0.0}, {0.0, 0.0, 0.00005}},            // exactly 2 N: no sideways step
      {{6.0, -3.0, 0.0}, {0.00002, -0.000005, 0.00005}},  // 6 N capped at 0.02 m/s; 3 N: 0.005 m/s
      {{0.0, 0.0, 5.0}, {0.0, 0.0, 0.0}},                 // target force reached: no insertion
  };
  for (const Case& c : cases) {
    pushTcp(sim, c.f, Eigen::Vector3d::Zero());
    const QzvFrame before = pt->m_targetPose;
    ASSERT_EQ(pt->positionAlignment(sim.states), QZV_OK);
    const Eigen::Vector3d step = before.m_rot.transpose() * (pt->m_targetPose.m_pos - before.m_pos);
    EXPECT_TRUE(step.isApprox(c.step, 1e-12) || (step - c.step).norm() < 1e-12) << step.transpose();
  }
  EXPECT_TRUE(pt->m_aligned);
  EXPECT_EQ(pt->m_forceSelection[5], 1);
}

TEST(PinLocator, RefusesABadDirectionAndStopsAtTheSafetyForce) {
  ForceSim sim;
  auto bad = pin(sim, "W", 2.0, false);
  test::clearLog();
  EXPECT_NE(bad->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(test::logContains("insert direction shoule be X, Y or Z"));
  auto pt = pin(sim, "Z", 2.0, false, 5.0, 20.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  pushTcp(sim, {15.0, 0.0, 15.0}, Eigen::Vector3d::Zero());
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
  EXPECT_TRUE(test::logContains("Reach safety contact force, primitive is terminated"));
}

TEST(PinLocator, RocksBetweenLimitsLocatesAndWritesThePoseFile) {
  test::TempDir dir("pin_loc");
  ForceSim sim;
  sim.data.calibration_folder = dir.str();
  auto pt = pin(sim, "Y", 1.0, false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  double maxAbsAngle[3] = {0, 0, 0};
  int k = 0;
  for (; k < 5000 && !finished(*pt); ++k) {
    pushTcp(sim, {0.0, 6.0, 0.0}, Eigen::Vector3d::Zero());  // pressing along Y, no moment
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    for (int i = 0; i < 3; ++i) maxAbsAngle[i] = std::max(maxAbsAngle[i], std::fabs(pt->m_angle[i]));
  }
  ASSERT_TRUE(finished(*pt)) << k;
  EXPECT_TRUE(pt->m_secondPass);
  EXPECT_EQ(maxAbsAngle[1], 0.0);  // the insertion axis never rotates
  EXPECT_NEAR(maxAbsAngle[0], 1.0 * k_deg, 0.3 * k_deg);
  EXPECT_NEAR(maxAbsAngle[2], 1.0 * k_deg, 0.3 * k_deg);
  EXPECT_NEAR(pt->m_angle[0], 0.0, 0.05 * k_deg);  // midway between the two limits
  EXPECT_NEAR(pt->m_angle[2], 0.0, 0.05 * k_deg);
  const QzvCoordinate out = outputPose(*pt);
  EXPECT_EQ(out.coordType, CoordinateType::WORLD);
  EXPECT_EQ(out.coordRef, "WORLD_ORIGIN");
  EXPECT_TRUE(out.frame.m_pos.isApprox(sim.tcp().m_pos, 1e-12));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  const std::string path = dir.str() + "LocatedPinPose.txt";
  ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(path) && std::filesystem::file_size(path) > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), ' ');
  std::istringstream is(text);
  std::string tok;
  int count = 0;
  const auto v = out.frame.getPoseVec();
  while (is >> tok) {
    ASSERT_LT(count, 7);
    EXPECT_NEAR(std::stod(tok), v[count], 1e-5 * std::max(1.0, std::fabs(v[count]))) << count;
    ++count;
  }
  EXPECT_EQ(count, 7);
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 7);
}

TEST(PinLocator, ContactMomentsBoundTheSwingAndCentreIt) {
  ForceSim sim;
  auto pt = pin(sim, "Z", 3.0, false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const Eigen::Matrix3d R0 = sim.tcp().m_rot;
  const double centre = 0.4 * k_deg, halfWidth = 0.6 * k_deg;
  for (int k = 0; k < 8000 && !finished(*pt); ++k) {
    // The sleeve pushes back about TCP x outside centre +- halfWidth.
    const Eigen::AngleAxisd aa(R0.transpose() * sim.tcp().m_rot);
    const double ax = (aa.angle() * aa.axis()).x();
    double mx = 0.0;
    if (ax > centre + halfWidth) mx = -5.0;
    if (ax < centre - halfWidth) mx = 5.0;
    pushTcp(sim, {0.0, 0.0, 6.0}, {mx, 0.0, 0.0});
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  }
  ASSERT_TRUE(finished(*pt));
  // The commanded orientation settles at the centre of the sleeve's play (the
  // second pass starts its angles from the first pass's result).
  const Eigen::AngleAxisd aa(R0.transpose() * pt->m_targetPose.m_rot);
  EXPECT_NEAR((aa.angle() * aa.axis()).x(), centre, 0.25 * k_deg);
  EXPECT_LT(pt->m_range[0], 2.0 * halfWidth + 0.5 * k_deg);
}

TEST(PinLocator, ReloadsThePreviousPoseWithoutMoving) {
  test::TempDir dir("pin_reload");
  ForceSim sim;
  sim.data.calibration_folder = dir.str();
  {
    std::ofstream out(dir.str() + "LocatedPinPose.txt");
    out << "0.5 -0.1 0.3 0 1 0 0 ";
  }
  auto pt = pin(sim, "Z", 2.0, true);
  const Eigen::VectorXd q0 = sim.io.sensor.joint_positions;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] {
    EXPECT_EQ(sim.cycle(*pt), QZV_OK);
    return finished(*pt);
  }));
  const QzvCoordinate out = outputPose(*pt);
  EXPECT_TRUE(out.frame.m_pos.isApprox(Eigen::Vector3d(0.5, -0.1, 0.3)));
  EXPECT_NEAR(std::fabs(out.frame.getQuatVec()[1]), 1.0, 1e-12);
  EXPECT_LT((sim.io.sensor.joint_positions - q0).norm(), 1e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST(PinLocator, AMissingOrShortFileLeavesItUnlocated) {
  for (const char* content : {static_cast<const char*>(nullptr), "0.5 -0.1 0.3 1 0 "}) {
    test::TempDir dir("pin_bad");
    ForceSim sim;
    sim.data.calibration_folder = dir.str();
    if (content) std::ofstream(dir.str() + "LocatedPinPose.txt") << content;
    test::clearLog();
    auto pt = pin(sim, "Z", 2.0, true);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_TRUE(test::waitUntil([] {
      return test::logContains("Could not find previous location calibration file") ||
             test::logContains("holds 5 fields, not the 7 of a pose");
    }));
    for (int k = 0; k < 20; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_FALSE(finished(*pt));
  }
}

// A previous-location file with values that are not a pose the arm reached is refused.
TEST(PinLocator, APreviousLocationBeyondTheWorkspaceIsRefused) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {{"1e300 -1e300 0.3 1 0 0 0", "beyond 10 m"},
               {"0.5 -0.1 11 1 0 0 0", "beyond 10 m"},
               {"nan -0.1 0.3 1 0 0 0", "holds 0 of 7 numbers"},
               {"0.5 -0.1 0.3 inf 0 0 0", "of 7 numbers"},
               {"0.5 -0.1 0.3 0 0 0 0", "holds no orientation"}};
  for (const auto& c : cases) {
    QzvFrame pose(Eigen::Vector3d(1, 2, 3), Eigen::Matrix3d::Identity());
    test::clearLog();
    EXPECT_EQ(CPrimitivePinLocator::parsePoseText(c.text, &pose), QZV_FAULT) << c.text;
    EXPECT_TRUE(test::logContains(c.why)) << c.text;
    EXPECT_EQ(pose.m_pos, Eigen::Vector3d(1, 2, 3)) << c.text;
  }
  QzvFrame pose;
  ASSERT_EQ(CPrimitivePinLocator::parsePoseText("0.5 -0.1 0.3 0 1 0 0", &pose), QZV_OK);
  EXPECT_EQ(pose.m_pos, Eigen::Vector3d(0.5, -0.1, 0.3));
}

// A pose file cut anywhere is refused with its name and the pose stays: a cut inside
// the last number would turn the rotation (0.149438 read as 0.1494, a quaternion
// near enough to unit length to be taken), one between numbers would leave no pose.
TEST(PinLocator, APoseFileCutAnywhereIsRefusedNamingIt) {
  test::TempDir dir("pin_cut");
  const std::string path = dir.str() + "LocatedPinPose.txt";
  const QzvFrame located(Eigen::Vector3d(0.5125, -0.1, 0.3),
                         Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix());
  ASSERT_EQ(filesystem::_WriteFileAtomic(path, CPrimitivePinLocator::poseText(located)), QZV_OK);
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  const std::string whole = text.str();
  QzvFrame pose;
  ASSERT_TRUE(readPoseFile(path, &pose));
  ASSERT_TRUE(pose.m_rot.isApprox(located.m_rot, 1e-5));
  int taken = 0;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    std::ofstream(path, std::ios::trunc) << whole.substr(0, n);
    QzvFrame kept(Eigen::Vector3d(1, 2, 3), Eigen::Matrix3d::Identity());
    test::clearLog();
    if (readPoseFile(path, &kept)) {
      ++taken;
      ADD_FAILURE() << "cut after " << n << " bytes is taken: [" << whole.substr(0, n) << "]";
      continue;
    }
    EXPECT_TRUE(test::logContains("location calibration file [" + path + "]")) << n;
    EXPECT_EQ(kept.m_pos, Eigen::Vector3d(1, 2, 3)) << n;
  }
  EXPECT_EQ(taken, 0) << taken << " of " << whole.size() << " cuts taken";
  // Fields beyond the seven of a pose are no pose file either.
  std::ofstream(path, std::ios::trunc) << whole << "1 ";
  EXPECT_FALSE(readPoseFile(path, &pose));
  EXPECT_TRUE(test::logContains("holds 8 fields"));
}

// The orientation of the previous-location file is checked as the file holds
// it: none of the hostile table is taken (a length between 0.5 and 1.5 used to
// pass), the pose stays as it was; a unit or nearly unit one is normalised.
TEST(PinLocator, APreviousLocationQuaternionIsCheckedAsTheFileHoldsIt) {
  for (const test::QuatCase& c : test::k_hostileQuaternions) {
    QzvFrame pose(Eigen::Vector3d(1, 2, 3), Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()).toRotationMatrix());
    const QzvFrame before = pose;
    test::clearLog();
    EXPECT_EQ(CPrimitivePinLocator::parsePoseText("0.5 -0.1 0.3 " + test::quatText(c), &pose), QZV_FAULT) << c.name;
    EXPECT_TRUE(test::logContains("please run calibration again")) << c.name;
    EXPECT_EQ(pose.m_pos, before.m_pos) << c.name;
    EXPECT_EQ(pose.m_rot, before.m_rot) << c.name;
  }
  for (const test::QuatCase& c : test::k_acceptedQuaternions) {
    QzvFrame pose;
    ASSERT_EQ(CPrimitivePinLocator::parsePoseText("0.5 -0.1 0.3 " + test::quatText(c), &pose), QZV_OK) << c.name;
    EXPECT_TRUE(test::storedRotationOf(pose.m_rot, c));
    EXPECT_EQ(pose.m_pos, Eigen::Vector3d(0.5, -0.1, 0.3));
  }
}

TEST(PinLocator, SearchCyclesAllocateNothing) {
  sensortest::SensorOffsetSim sim;
  auto pt = pin(sim, "Z", 2.0, false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  std::size_t ignored = 0, allocs = 0;
  for (int k = 0; k < 50; ++k) {
    pushTcp(sim, {3.0, 0.0, 1.0}, Eigen::Vector3d::Zero());  // inserting and yielding
    ASSERT_EQ(sim.cycleCounted(*pt, k < 5 ? &ignored : &allocs), QZV_OK);
  }
  for (int k = 0; k < 400; ++k) {
    pushTcp(sim, {0.0, 0.0, 6.0}, {k > 200 ? -4.0 : 0.0, 0.0, 0.0});  // rocking, with a contact moment
    ASSERT_EQ(sim.cycleCounted(*pt, &allocs), QZV_OK);
  }
  EXPECT_TRUE(pt->m_rotationStarted);
  EXPECT_EQ(allocs, 0u);
}

// A search run whose write runs late (its job held before it starts) leaves the
// file to the run after it, which wrote meanwhile: the late write is dropped,
// and says so.
TEST(PinLocator, ALateWriteOfAnEarlierRunLeavesTheLaterRunsPose) {
  test::TempDir dir("pin_late");
  ForceSim sim;
  sim.data.calibration_folder = dir.str();
  const std::string path = dir.str() + "LocatedPinPose.txt";
  const Eigen::Vector3d first(0.4, 0.1, 0.3), later(0.5, -0.2, 0.35);
  auto pt = pin(sim, "Y", 0.5, false);
  ASSERT_TRUE(test::waitUntil(poolIdle)) << "the pool did not become idle";
  pttest::PoolJobHold hold;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(searchUntilLocated(sim, *pt));
  pt->m_locatedPose = poseAt(first);
  hold.hold(1);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return hold.held(1) == 1; })) << "the first run's write was not taken";
  hold.stopHolding();
  test::clearLog();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(searchUntilLocated(sim, *pt));
  pt->m_locatedPose = poseAt(later);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return fileHolds(path, later); })) << "the later run's write";
  hold.release();
  ASSERT_TRUE(test::waitUntil(poolIdle)) << "the first run's write did not end";
  EXPECT_FALSE(hold.overran());
  EXPECT_TRUE(fileHolds(path, later));
  EXPECT_TRUE(test::logContains("the located pin pose of an earlier run is not written"));
}

// A reload run entered again while the read of its first entry is still to run
// (held before it starts) neither waits for it nor takes its answer: the later
// entry's own read locates it, and the earlier read, once let go, reads nothing.
TEST(PinLocator, AReloadEnteredAgainTakesOnlyItsOwnRead) {
  test::TempDir dir("pin_reread");
  ForceSim sim;
  sim.data.calibration_folder = dir.str();
  std::ofstream(dir.str() + "LocatedPinPose.txt") << "0.5 -0.1 0.3 0 1 0 0 ";
  auto pt = pin(sim, "Z", 2.0, true);
  ASSERT_TRUE(test::waitUntil(poolIdle)) << "the pool did not become idle";
  pttest::PoolJobHold hold;
  test::clearLog();
  hold.hold(1);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return hold.held(1) == 1; })) << "the first entry's read was not taken";
  hold.stopHolding();
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(reloadUntilLocated(sim, *pt)) << "the later entry's read";
  EXPECT_TRUE(pt->m_locatedPose.m_pos.isApprox(Eigen::Vector3d(0.5, -0.1, 0.3)));
  hold.release();
  ASSERT_TRUE(test::waitUntil(poolIdle)) << "the first entry's read did not end";
  EXPECT_FALSE(hold.overran());
  EXPECT_EQ(test::logCount("import location sleeve pose."), 1);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// Runs write the file one after the other while it is read all the time: every
// read finds a whole pose (the one before a write or the one after it), and the
// last run's pose stays.
TEST(PinLocator, AReaderNeverSeesAPartOfThePoseFile) {
  test::TempDir dir("pin_reader");
  ForceSim sim;
  sim.data.calibration_folder = dir.str();
  const std::string path = dir.str() + "LocatedPinPose.txt";
  std::ofstream(path) << "0.5 -0.1 0.3 1 0 0 0 ";
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, partial{0};
  std::thread reader([&] {
    while (!stop.load()) {
      QzvFrame pose;
      if (!readPoseFile(path, &pose)) ++partial;
      ++reads;
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop.store(true);
      t.join();
    }
  } join{stop, reader};
  auto pt = pin(sim, "Y", 0.5, false);
  constexpr int k_runs = 40;
  Eigen::Vector3d last = Eigen::Vector3d::Zero();
  for (int run = 0; run < k_runs; ++run) {
    ASSERT_TRUE(test::waitUntil(poolIdle)) << "the write of run " << run - 1;
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(searchUntilLocated(sim, *pt)) << run;
    last = Eigen::Vector3d(0.3 + 0.01 * run, -0.1, 0.3);
    pt->m_locatedPose = poseAt(last);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
  ASSERT_TRUE(test::waitUntil(poolIdle)) << "the last write";
  stop.store(true);
  EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), k_runs);
  EXPECT_TRUE(fileHolds(path, last));
}

// The entry of a reload run (its read queued) and the exit of a search run (its
// write queued) run on the control cycle: from the second run on they allocate
// nothing, take no lock, wait for nothing and touch no file.
TEST(PinLocator, EntryAndExitQueueTheirFileJobsWithinTheCycleRules) {
  test::TempDir dir("pin_guard");
  ForceSim sim;
  sim.data.calibration_folder = dir.str();
  std::ofstream(dir.str() + "LocatedPinPose.txt") << "0.5 -0.1 0.3 0 1 0 0 ";
  for (const bool reload : {true, false}) {
    auto pt = pin(sim, "Y", 0.5, reload);
    test::CycleCounts counts;
    for (int run = 0; run < 2; ++run) {
      {
        CyclicReportScope cyclic;
        test::CycleGuard guard;
        ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
        if (run == 1) counts += guard.counts();
      }
      ASSERT_TRUE(reload ? reloadUntilLocated(sim, *pt) : searchUntilLocated(sim, *pt)) << reload;
      {
        CyclicReportScope cyclic;
        test::CycleGuard guard;
        ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
        if (run == 1) counts += guard.counts();
      }
      ASSERT_TRUE(test::waitUntil(poolIdle)) << "the write of run " << run;
    }
    EXPECT_EQ(counts.allocations, 0u) << (reload ? "reload: " : "search: ") << counts.describe();
    if (test::CycleGuard::supported()) {
      EXPECT_TRUE(counts.clean()) << (reload ? "reload: " : "search: ") << counts.describe();
    }
  }
}

// A job that the pool drops leaves nothing waiting for it: a dropped read fails
// its run, which reports it and stays unlocated; a dropped write is reported
// lost and the file keeps what it held. The next run's job runs.
TEST(PinLocator, AJobThePoolDropsIsReportedAndTheNextRunsJobRuns) {
  const struct {
    const char* job;
    bool reload;
    const char* why;
  } cases[] = {
      {"readLocationFromFile", true, "the previous location calibration file was not read: its job was dropped"},
      {"writeLocationToFile", false, "the located pin pose was lost: its write job was dropped"},
  };
  const Eigen::Vector3d held(0.5, -0.1, 0.3), located(0.4, 0.1, 0.3);
  for (const auto& c : cases) {
    test::TempDir dir("pin_drop");
    ForceSim sim;
    sim.data.calibration_folder = dir.str();
    const std::string path = dir.str() + "LocatedPinPose.txt";
    std::ofstream(path) << "0.5 -0.1 0.3 0 1 0 0 ";
    auto pt = pin(sim, "Y", 0.5, c.reload);
    {
      perftest::PoolDrop drop;
      if (c.reload) {
        ASSERT_TRUE(drop.occupy());
        ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
      } else {
        ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
        ASSERT_TRUE(searchUntilLocated(sim, *pt));
        pt->m_locatedPose = poseAt(located);
        ASSERT_TRUE(drop.occupy());
        ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
      }
      test::clearLog();
      EXPECT_TRUE(perftest::PoolDrop::has(drop.dropQueued(), c.job)) << c.job;
    }
    if (c.reload) {
      resetCyclicReports();  // the report of this run goes out at once
      test::CycleCounts counts;
      for (int k = 0; k < 20; ++k) {
        ASSERT_EQ(sim.updateModel(), QZV_OK);
        CyclicReportScope cyclic;
        test::CycleGuard guard;
        ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
        ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
        counts += guard.counts();
      }
      EXPECT_EQ(counts.allocations, 0u) << counts.describe();
      if (test::CycleGuard::supported()) {
        EXPECT_TRUE(counts.clean()) << counts.describe();
      }
      EXPECT_FALSE(finished(*pt));
    }
    EXPECT_TRUE(test::waitUntil([&] { return test::logContains(c.why); }, std::chrono::seconds(10))) << c.job;
    EXPECT_TRUE(fileHolds(path, held)) << c.job;
    if (c.reload) {
      ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
      EXPECT_TRUE(reloadUntilLocated(sim, *pt)) << "the next run's read";
      EXPECT_TRUE(pt->m_locatedPose.m_pos.isApprox(held));
      ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    } else {
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
      ASSERT_TRUE(searchUntilLocated(sim, *pt));
      pt->m_locatedPose = poseAt(located);
      ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
      EXPECT_TRUE(test::waitUntil([&] { return fileHolds(path, located); })) << "the next run's write";
    }
    ASSERT_TRUE(test::waitUntil(poolIdle));
  }
}

}  // namespace qzv

namespace qzv {
namespace {
// An exit whose write cannot be queued (every write record still held by an earlier run's
// job) fails, and still restores what the run changed: the gravity compensation in full and
// the primitive terminated (the old exit returned before the base's exit).
TEST(PinLocator, AnExitWhoseWriteIsRefusedStillRestoresTheArm) {
  test::TempDir dir("pin_refused");
  ForceSim sim;
  sim.data.calibration_folder = dir.str();
  auto pt = pin(sim, "Y", 0.5, false);
  ASSERT_TRUE(test::waitUntil(poolIdle)) << "the pool did not become idle";
  pttest::PoolJobHold hold;
  hold.hold(1);
  for (std::size_t run = 0; run <= CPrimitivePinLocator::k_fileJobRecords; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(searchUntilLocated(sim, *pt));
    sim.ctl.m_gravityCompScale.setConstant(0.5);
    pt->m_terminated = false;
    const QzvSt st = pt->exit(sim.states, &sim.cmds);
    if (run < CPrimitivePinLocator::k_fileJobRecords) {
      ASSERT_EQ(st, QZV_OK);  // its record is the job's, held or still queued
    } else {
      EXPECT_EQ(st, QZV_FAULT);
    }
    EXPECT_TRUE(pt->m_terminated);
    EXPECT_TRUE(sim.ctl.m_gravityCompScale.isOnes()) << sim.ctl.m_gravityCompScale.transpose();
  }
  hold.stopHolding();
  hold.release();
  ASSERT_TRUE(test::waitUntil(poolIdle)) << "the held writes did not end";
}
}  // namespace
}  // namespace qzv
