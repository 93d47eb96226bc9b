// The linear rail: its velocity profiles (worked examples and the area under
// each profile), the open-loop integration of a simulated rail, and the
// worker against a drive model on a pseudo-terminal pair: every move served,
// completion visible to the command side, the speed limit and the state text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "DeviceTestParams.h"
#include "LinearRail.h"
#include "ModbusPeers.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"
#include "ServoDrivePeer.h"

using namespace qzv;
using qzv::test::config;
using qzv::test::plain;
using qzv::test::ServoDrivePeer;

namespace {

QzvDeviceParams railTool(const std::string& port, double maxVel = 0.1, double maxAcc = 0.5) {
  QzvDeviceParams t;
  t.m_toolName = "rail";
  t.m_toolType = "TOOL_LINEARRAIL";
  t.m_configParams = {config("maxVel", ParamType::DOUBLE, maxVel),        config("maxAcc", ParamType::DOUBLE, maxAcc),
                      config("commPortNameQnx", ParamType::STRING, port), config("servoBaudrate", ParamType::INT, 115200),
                      config("distTolerance", ParamType::DOUBLE, 0.001),  config("wheelRadius", ParamType::DOUBLE, 0.02),
                      config("reductionRatio", ParamType::DOUBLE, 10.0)};
  return t;
}

struct RailSets {
  ParamSet cmd, state;
  RailSets() {
    (void)cmd.createParamsSet({plain("targetPos", ParamType::DOUBLE)});
    (void)state.createParamsSet({plain("state", ParamType::STRING), plain("reachedTargetPos", ParamType::BOOL)});
  }
  void target(double x) { (void)cmd.setData("targetPos", &x); }
  template <typename T>
  T get(const char* name) const {
    T v{};
    EXPECT_EQ(state.getData(name, &v), QZV_OK) << name;
    return v;
  }
};

// Area under a profile by fine midpoint sampling, an oracle independent of the phase formulas.
double area(const LinearRail::Profile& p) {
  const double dt = 1e-5;
  double s = 0.0;
  for (double t = dt / 2; t < p.t3 + 0.1; t += dt) s += LinearRail::profileVelocity(p, t) * dt;
  return s;
}

}  // namespace

TEST(LinearRail, ProfilesOfTheWorkedExamples) {
  const struct {
    double d, vmax, amax;
    bool trapezoid;
    double ta, a, t2, t3;
  } cases[] = {
      {0.5, 0.1, 0.5, true, 0.21, 0.1 / 0.21, 5.0, 5.21},
      {0.01, 0.1, 0.5, false, 0.15, 0.01 / 0.0225, 0.3, 0.3},
      {-0.5, 0.1, 0.5, true, 0.21, 0.1 / 0.21, 5.0, 5.21},
  };
  for (const auto& c : cases) {
    const LinearRail::Profile p = LinearRail::planProfile(c.d, c.vmax, c.amax);
    EXPECT_EQ(p.trapezoid, c.trapezoid) << c.d;
    EXPECT_NEAR(p.t1, c.ta, 1e-12) << c.d;
    EXPECT_NEAR(p.acceleration, c.a, 1e-12) << c.d;
    EXPECT_NEAR(p.t2, c.t2, 1e-9) << c.d;
    EXPECT_NEAR(p.t3, c.t3, 1e-9) << c.d;
    // The acceleration phase is a whole number of 30 ms steps, the speed stays
    // under the limit and the profile covers the distance.
    EXPECT_NEAR(std::remainder(p.t1, 0.03), 0.0, 1e-12) << c.d;
    EXPECT_LE(p.acceleration, c.amax + 1e-12);
    EXPECT_LE(LinearRail::profileVelocity(p, p.t1), c.vmax + 1e-12);
    EXPECT_NEAR(area(p), std::fabs(c.d), 1e-4) << c.d;
  }
  EXPECT_NEAR(LinearRail::planProfile(0.5, 0.1, 0.5).acceleration, 0.476, 5e-4);
  EXPECT_NEAR(LinearRail::planProfile(0.01, 0.1, 0.5).acceleration, 0.444, 5e-4);
  EXPECT_EQ(LinearRail::planProfile(0.0, 0.1, 0.5).acceleration, 0.0);
}

TEST(LinearRail, ASimulatedMoveIntegratesToItsTargetAndStaysReached) {
  LinearRail r;
  const QzvDeviceParams tool = railTool("");
  ASSERT_EQ(r.init(tool, nullptr, true), QZV_OK);
  for (const double target : {0.5, -0.01, 0.01}) {
    r.setTargetPos(0.0);  // arms a move of any distance
    r.setTargetPos(target);
    ASSERT_TRUE(r.moving()) << target;
    double peak = 0.0;
    int ticks = 0;
    for (; r.moving() && ticks < 10000; ++ticks) {
      r.computeCmdVelocity(0.001);
      peak = std::max(peak, std::fabs(r.cmdVelocity()));
      EXPECT_GE(r.cmdVelocity() * target, 0.0);  // never against the move
    }
    EXPECT_FALSE(r.moving()) << target;
    EXPECT_TRUE(r.reached()) << target;
    EXPECT_NEAR(r.travelled(), target, 0.001) << target;
    EXPECT_LE(peak, 0.1 + 1e-12);
    // Each move has its own profile time: none outlasts its profile.
    EXPECT_LE(ticks * 0.001, r.profile().t3 + 0.002) << target;
    // The same distance again starts nothing while it stands.
    r.setTargetPos(target);
    EXPECT_FALSE(r.moving());
    EXPECT_TRUE(r.reached());
  }
}

// The command side asks for move after move as fast as the moves end, each
// with a target that follows from its request number, while another thread
// plays the worker of a simulated rail: the worker takes every request with
// its own target (never the number of one request with the target of
// another), plans its profile from it, and every report either side reads
// belongs to one move.
TEST(LinearRail, EachMoveIsTakenWithItsOwnTarget) {
  LinearRail r;
  const QzvDeviceParams tool = railTool("", 1.0, 100.0);
  ASSERT_EQ(r.init(tool, nullptr, true), QZV_OK);
  const auto targetOf = [](std::uint64_t n) {
    const double d = 0.001 * static_cast<double>(n % 13 + 1);
    return (n & 1u) != 0 ? d : -d;
  };
  constexpr std::uint64_t k_moves = 3000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> taken{0}, wrongTarget{0}, wrongProfile{0}, skipped{0};
  std::thread worker([&] {
    std::uint64_t last = 0;
    while (!done.load()) {
      r.computeCmdVelocity(0.01);
      const LinearRail::Report rep = r.linkReport();
      const std::uint64_t n = rep.state.request;
      if (n == last) continue;
      if (n != last + 1) ++skipped;  // one request is asked for only after the last one ended
      last = n;
      ++taken;
      if (rep.state.target != targetOf(n)) ++wrongTarget;
      const LinearRail::Profile p = LinearRail::planProfile(targetOf(n), 1.0, 100.0);
      if (r.profile().acceleration != p.acceleration || r.profile().t3 != p.t3) ++wrongProfile;
    }
  });
  std::uint64_t asked = 0, mixedReports = 0, wrongCommand = 0;
  while (asked < k_moves && std::chrono::steady_clock::now() < deadline) {
    const LinearRail::Report rep = r.linkReport();
    if (rep.state.request != 0 && rep.state.target != targetOf(rep.state.request)) ++mixedReports;
    if (r.moving()) continue;
    r.setTargetPos(0.0);
    r.setTargetPos(targetOf(asked + 1));
    const LinearRail::Command c = r.command();
    if (c.request == asked) continue;  // not taken this time (a report under way): asked again
    ++asked;
    if (c.request != asked || c.target != targetOf(asked)) ++wrongCommand;
  }
  // The last move ends too.
  while (r.moving() && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5)) std::this_thread::yield();
  done = true;
  worker.join();
  ASSERT_GT(asked, 20u) << "the threads were hardly scheduled";
  EXPECT_FALSE(r.moving());
  EXPECT_TRUE(r.reached());
  EXPECT_EQ(taken.load(), asked);
  EXPECT_EQ(skipped.load(), 0u);
  EXPECT_EQ(wrongTarget.load(), 0u);
  EXPECT_EQ(wrongProfile.load(), 0u);
  EXPECT_EQ(mixedReports, 0u);
  EXPECT_EQ(wrongCommand, 0u);
  EXPECT_EQ(r.linkReport().state.finished, asked);
}

TEST(LinearRail, TheWorkerServesEveryMoveAndTheCommandSideSeesItsEnd) {
  ServoDrivePeer drive;
  RailSets s;
  {
    LinearRail r;
    r.setDriveInitPause(1);
    QzvDeviceParams tool = railTool(drive.path());
    // A drive model starved on a loaded machine is not what this test is about.
    tool.m_configParams.push_back(config("linkMissedReplies", ParamType::INT, 40));
    tool.m_configParams.push_back(config("linkStaleMs", ParamType::INT, 2000));
    ASSERT_EQ(r.init(tool, nullptr, false), QZV_OK);
    EXPECT_EQ(drive.modeOfOperation, 3);
    EXPECT_EQ(drive.controlWord, 0x0F);
    s.target(0.0);
    ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    EXPECT_EQ(s.get<std::string>("state"), "LINEARRAIL_OK");
    EXPECT_FALSE(s.get<bool>("reachedTargetPos"));
    for (const double target : {0.01, -0.01, 0.01}) {
      const int framesBefore = drive.velocityFrames;
      s.target(0.0);
      ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      s.target(target);
      ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      EXPECT_FALSE(s.get<bool>("reachedTargetPos"));
      ASSERT_TRUE(qzv::test::waitUntil([&] {
        EXPECT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
        return s.get<bool>("reachedTargetPos");
      })) << target;
      EXPECT_EQ(s.get<std::string>("state"), "LINEARRAIL_OK");
      EXPECT_TRUE(qzv::test::waitUntil([&] { return drive.velocity == 0; }));  // left at rest
      const auto samples = drive.samples();
      ASSERT_GT(static_cast<int>(samples.size()), framesBefore + 2);
      // The drive saw the move's direction only.
      for (std::size_t k = static_cast<std::size_t>(framesBefore); k < samples.size(); ++k) {
        EXPECT_GE(static_cast<double>(samples[k].value) * target, 0.0);
      }
      // Still reached on later cycles with the same command.
      for (int k = 0; k < 20; ++k) ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      EXPECT_TRUE(s.get<bool>("reachedTargetPos"));
      EXPECT_FALSE(r.moving());
    }
    EXPECT_EQ(qzv::test::stepAllocations(r, s, 1000, true), 0u);
  }
  EXPECT_EQ(drive.badChecksums, 0);
}

TEST(LinearRail, ASpeedAboveOneIsRefusedAndEndsTheWorker) {
  ServoDrivePeer drive;
  LinearRail r;
  r.setDriveInitPause(1);
  ASSERT_EQ(r.init(drive.path(), 115200, 0.05, 10.0, 1.2, 100.0, 0.001), QZV_OK);
  RailSets s;
  test::clearLog();
  s.target(2.0);
  ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return !r.running(); }));
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("Too fast wheel vel for test.1."); }));
  ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_EQ(s.get<std::string>("state"), "LINEARRAIL_ERROR");
  EXPECT_FALSE(s.get<bool>("reachedTargetPos"));
}

TEST(LinearRail, TheSpeedLimitNamesTheRefusedSpeed) {
  LinearRail r;
  const QzvDeviceParams tool = railTool("");
  ASSERT_EQ(r.init(tool, nullptr, true), QZV_OK);
  test::clearLog();
  EXPECT_EQ(r.sendVelocity(1.2), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Too fast wheel vel for test.1.2"));
  EXPECT_EQ(r.sendVelocity(std::nan("")), QZV_FAULT);
}

TEST(LinearRail, BadSettingsFailInit) {
  LinearRail r;
  EXPECT_EQ(r.init("", 115200, 0.05, 10.0, 0.1, 0.5, 0.001), QZV_FAULT);
  EXPECT_EQ(r.init("/dev/null", 0, 0.05, 10.0, 0.1, 0.5, 0.001), QZV_FAULT);
  EXPECT_EQ(r.init("/dev/null", 115200, 0.05, 10.0, 0.0, 0.5, 0.001), QZV_FAULT);
  LinearRail z;
  const QzvDeviceParams tool = railTool("", 0.1, 0.0);
  EXPECT_EQ(z.init(tool, nullptr, true), QZV_FAULT);
  LinearRail gone;
  gone.setDriveInitPause(1);
  const QzvDeviceParams missing = railTool("/nonexistent/tty");
  test::clearLog();
  EXPECT_EQ(gone.init(missing, nullptr, false), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Serial could not be established."));
}

TEST(LinearRail, ADriveThatStopsAnsweringNeverReportsTheTargetReached) {
  const ServoDrivePeer::Mode modes[] = {ServoDrivePeer::Mode::Silent, ServoDrivePeer::Mode::BadChecksum,
                                        ServoDrivePeer::Mode::Flood};
  for (const ServoDrivePeer::Mode mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    ServoDrivePeer drive;
    RailSets s;
    LinearRail r;
    r.setDriveInitPause(1);
    const QzvDeviceParams tool = railTool(drive.path());
    ASSERT_EQ(r.init(tool, nullptr, false), QZV_OK);
    s.target(0.5);  // about five seconds of motion
    ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return drive.velocityFrames > 20; }));
    drive.mode = mode;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      return r.fault() != nullptr;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    // The move is over without its target: nothing integrates a speed the drive did not take.
    ASSERT_TRUE(qzv::test::waitUntil([&] { return !r.moving(); }));
    const double travelled = r.travelled();
    for (int k = 0; k < 300; ++k) {
      ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      ASSERT_FALSE(s.get<bool>("reachedTargetPos"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LT(travelled, 0.5);
    EXPECT_NE(r.fault(), nullptr);
    // Back: the rail is asked to rest and the fault clears.
    drive.mode = ServoDrivePeer::Mode::Answer;
    EXPECT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      return r.fault() == nullptr;
    }));
    EXPECT_EQ(drive.velocity, 0);
    EXPECT_FALSE(s.get<bool>("reachedTargetPos"));
  }
}

// A move aborted because the drive's last good reply grew too old, while its
// misses in a row stay below their limit, leaves the rail in fault at rest
// until the drive answers again.
TEST(LinearRail, AMoveAbortedOnOldRepliesKeepsTheFaultUntilTheDriveAnswers) {
  ServoDrivePeer drive;
  RailSets s;
  LinearRail r;
  r.setDriveInitPause(1);
  QzvDeviceParams tool = railTool(drive.path());
  tool.m_configParams.push_back(config("linkMissedReplies", ParamType::INT, 100000));
  tool.m_configParams.push_back(config("linkStaleMs", ParamType::INT, 100));
  ASSERT_EQ(r.init(tool, nullptr, false), QZV_OK);
  s.target(0.5);  // about five seconds of motion
  ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return drive.velocityFrames > 20; }));
  drive.mode = ServoDrivePeer::Mode::Silent;
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    return !r.moving();
  }));
  for (int k = 0; k < 300; ++k) {
    ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    ASSERT_NE(r.fault(), nullptr) << "at rest after the aborted move, step " << k;
    ASSERT_FALSE(s.get<bool>("reachedTargetPos"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  drive.mode = ServoDrivePeer::Mode::Answer;
  EXPECT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    return r.fault() == nullptr;
  }));
  EXPECT_EQ(drive.velocity, 0);
}

// A rail at rest exchanges nothing with its drive, so the age of the drive's
// last good reply counts from the start of a move: a move started long after
// the last exchange is not aborted by one reply that does not come.
TEST(LinearRail, AMoveAfterALongRestIsNotAbortedByOneMissedReply) {
  ServoDrivePeer drive;
  RailSets s;
  LinearRail r;
  r.setDriveInitPause(1);
  QzvDeviceParams tool = railTool(drive.path());
  tool.m_configParams.push_back(config("linkMissedReplies", ParamType::INT, 40));
  tool.m_configParams.push_back(config("linkStaleMs", ParamType::INT, 1000));
  ASSERT_EQ(r.init(tool, nullptr, false), QZV_OK);
  // A first short move: the drive has answered.
  s.target(0.01);
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    return s.get<bool>("reachedTargetPos");
  }));
  s.target(0.0);
  ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  // At rest for longer than the age bound.
  const std::int64_t lastGood = r.linkReport().lastGoodNs;
  ASSERT_NE(lastGood, 0);
  while (linkNowNs() - lastGood < 1'300'000'000) {
    ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(r.fault(), nullptr);
  test::clearLog();
  // The first frame of the move goes unanswered, the next ones are answered.
  drive.mode = ServoDrivePeer::Mode::SilentOnce;
  const int velocityBefore = drive.velocityFrames;
  s.target(0.5);  // about five seconds of motion
  ASSERT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  bool faulted = false;
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(r.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    faulted = faulted || r.fault() != nullptr;
    return drive.velocityFrames > velocityBefore + 50 || !r.moving();
  }));
  EXPECT_TRUE(r.moving());
  EXPECT_FALSE(faulted);
  EXPECT_FALSE(test::logContains("move aborted"));
  EXPECT_GT(r.linkReport().state.cmdVelocity, 0.0);
}
