// SetCartPath on the simulated arm: the rows passed at their times (stretched
// by the speed scale), the orientation interpolated by time, arrival; file
// names kept inside "cartpath", rows too fast for the speed limits, unordered
// times and empty files refused; the allocation-free cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CPrimitiveSetCartPath.h"
#include "ControlTestArm.h"
#include "PtFileMoveTest.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvAllocCounter.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

PtConfigParams cartPathCfg() {
  return withPoseTasks(moveConfig("setcartpath", "SETCARTPATH",
                                  {{"preferJntPos", ParamType::VEC_7d},
                                   {"maxVel", ParamType::DOUBLE},
                                   {"maxRotVel", ParamType::DOUBLE},
                                   {"pathfile", ParamType::STRING}}));
}

struct SetCartPathTest : CartConfigFolderTest {
  SetCartPathTest() : CartConfigFolderTest("setcartpath", "cartpath") {}
  QzvFrame start;
  std::unique_ptr<CPrimitiveSetCartPath> pt;
  void SetUp() override {
    CartConfigFolderTest::SetUp();
    start = sim.ctl.getDynamics()->m_tcpPose;
    pt = sim.make<CPrimitiveSetCartPath>(cartPathCfg());
  }
  QzvFrame row(double x, double y, double yaw) const {
    QzvFrame f = start;
    f.m_pos = start * Eigen::Vector3d(x, y, 0.0);
    f.m_rot = start.m_rot * Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    return f;
  }
  static std::string text(double t, const QzvFrame& f) {
    const Eigen::Quaterniond q(f.m_rot);
    return fmt::format("{} {} {} {} {} {} {} {}\n", t, f.m_pos.x(), f.m_pos.y(), f.m_pos.z(), q.w(), q.x(), q.y(), q.z());
  }
  void inputs(const std::string& file, double vel = 0.2, double rotVel = 1.0) {
    std::ofstream(dir + "/cartpath/" + "path.txt") << "# t x y z qw qx qy qz\n\n"
                                                    << text(0.5, row(0.02, 0.0, 0.0)) << text(1.0, row(0.02, 0.02, 0.2));
    setInput(*pt, "preferJntPos", toDeg(ctrltest::q0()));
    setInput(*pt, "maxVel", vel);
    setInput(*pt, "maxRotVel", rotVel);
    setInput(*pt, "pathfile", file);
  }
};

TEST_F(SetCartPathTest, RowsArePassedAtTheirTimesStretchedByTheSpeedScale) {
  for (double scale : {1.0, 0.5}) {
    SCOPED_TRACE(scale);
    start = sim.ctl.getDynamics()->m_tcpPose;
    pt = sim.make<CPrimitiveSetCartPath>(cartPathCfg());
    inputs("path.txt");
    pt->handVelocityScale(scale);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    // The file's times count from the entry, set-up included; these cycles run much faster
    // than real time, so the set-up is let finish first (on the arm it takes a few cycles).
    // The cycle takes the set-up once built: the wait steps a cycle every 20 ms (few cycles,
    // far fewer than the 500 before the first row, even with a set-up of seconds).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pt->setUpDone() && std::chrono::steady_clock::now() < end) {
      ASSERT_EQ(sim.cycle(*pt), QZV_OK);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(pt->setUpDone());
    const QzvFrame first = row(0.02, 0.0, 0.0), last = row(0.02, 0.02, 0.2);
    double errFirst = 1.0, errMid = 1.0;
    ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000, [&] {
      if (!pt->setUpDone()) return;
      const double t = pt->m_replayTime;
      if (std::fabs(t - 0.5) < 1e-6) errFirst = (pt->m_desiredPose.m_pos - first.m_pos).norm();
      if (std::fabs(t - 0.75) < 1e-6)
        errMid = std::fabs(Eigen::AngleAxisd(first.m_rot.transpose() * pt->m_desiredPose.m_rot).angle() - 0.1);
    }));
    EXPECT_NEAR(pt->m_ptTime * scale, pt->m_replayTime, 2e-3);
    EXPECT_LT(errFirst, 1e-9);
    EXPECT_LT(errMid, 1e-9);  // half way in time, half the turn
    EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - last.m_pos).norm(), 1e-3);
    EXPECT_GE(pt->m_ptTime * scale, 1.0);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

TEST_F(SetCartPathTest, BadFilesAndRowsTooFastAreRefused) {
  std::ofstream(dir + "/cartpath/fast.txt") << text(0.1, row(0.05, 0.0, 0.0));
  std::ofstream(dir + "/cartpath/turn.txt") << text(0.1, row(0.0, 0.0, 0.5));
  std::ofstream(dir + "/cartpath/order.txt") << text(0.5, row(0.01, 0.0, 0.0)) << text(0.4, row(0.02, 0.0, 0.0));
  std::ofstream(dir + "/cartpath/empty.txt") << "# nothing\n";
  std::ofstream(dir + "/outside.txt") << text(1.0, row(0.01, 0.0, 0.0));
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"fast.txt", "above the limits"},         // 0.05 m in 0.1 s: 0.5 m/s over 0.2 m/s
      {"turn.txt", "above the limits"},         // 0.5 rad in 0.1 s: 5 rad/s over 1 rad/s
      {"order.txt", "time 0.4 does not follow 0.5"},
      {"empty.txt", "file must have at least 1 cartesian configuration."},
      {"absent.txt", "absent.txt"},
      {"../outside.txt", "must stay inside its folder"},
      {"/etc/hostname", "must stay inside its folder"},
  };
  for (const Case& c : cases) {
    inputs(c.file);
    test::clearLog();
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << c.file;
    EXPECT_TRUE(test::logSoon(c.message)) << c.file;
    for (int k = 0; k < 20; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_FALSE(pt->setUpDone()) << c.file;
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

// A re-entry while the set-up job of the entry before still reads its file
// takes no lock, waits for nothing and allocates nothing; the path then
// replayed is the later entry's own file, never the earlier job's.
TEST_F(SetCartPathTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  inputs("path.txt");  // writes path.txt, the later entry's file
  const QzvFrame earlierRow = row(-0.02, 0.01, -0.2);
  HeldFile held(dir + "/cartpath/held.txt", text(0.8, earlierRow));
  ASSERT_TRUE(held.made());
  setInput(*pt, "pathfile", std::string("held.txt"));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(held.waitForReader());  // the job reads the file, and waits in that read
  EXPECT_FALSE(pt->setUpDone());
  setInput(*pt, "pathfile", std::string("path.txt"));
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  held.release();
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->setUpDone(); }));
  ASSERT_EQ(pt->m_timeStamps.size(), 3u);
  EXPECT_DOUBLE_EQ(pt->m_timeStamps.back(), 1.0);
  const QzvFrame last = row(0.02, 0.02, 0.2);
  EXPECT_LT((pt->m_goalPose.m_pos - last.m_pos).norm(), 1e-9);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - last.m_pos).norm(), 1e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(SetCartPathTest, ExecuteAllocatesNothingWhileReplaying) {
  inputs("path.txt");
  test::expectSteadyCyclesAllocateNothing(sim, *pt, [&] { return pt->setUpDone(); });
}

}  // namespace
}  // namespace qzv::pttest
