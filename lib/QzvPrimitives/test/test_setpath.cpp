// SetPath on the simulated arm: a path starting where the arm stands is
// replayed at once (at the speed scale), one starting elsewhere after the
// approach move; rows too fast for the joint limits, unordered times, short
// rows and names leaving "jointpath" are refused; the allocation-free cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CPrimitiveSetPath.h"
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

struct SetPathTest : ConfigFolderTest {
  SetPathTest() : ConfigFolderTest("setpath", "jointpath") {}
  Eigen::VectorXd q0;
  std::unique_ptr<CPrimitiveSetPath> pt;
  void SetUp() override {
    ConfigFolderTest::SetUp();
    q0 = sim.io.sensor.joint_positions;
    pt = make();
  }
  std::unique_ptr<CPrimitiveSetPath> make() { return sim.make<CPrimitiveSetPath>(jointFileMoveConfig("setpath", "SETPATH")); }
  void inputs(CPrimitiveSetPath& p, const std::string& file) { jointFileMoveInputs(p, file); }
  static std::string row(double t, const Eigen::VectorXd& q) {
    std::string s = fmt::format("{}", t);
    for (Eigen::Index i = 0; i < q.size(); ++i) s += fmt::format(" {:.17g}", q[i]);
    return s + "\n";
  }
  Eigen::VectorXd off(int joint, double deg) const {
    Eigen::VectorXd q = q0;
    q[joint] += deg * k_deg;
    return q;
  }
};

TEST_F(SetPathTest, APathFromWhereTheArmStandsIsReplayedAtTheSpeedScale) {
  std::ofstream(dir + "/jointpath/p.txt") << "# t q\n" << row(0.0, q0) << row(0.5, off(1, 5.0)) << row(1.0, off(1, 8.0));
  for (double scale : {1.0, 0.5}) {
    SCOPED_TRACE(scale);
    pt = make();
    inputs(*pt, "p.txt");
    pt->handVelocityScale(scale);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    double errAtMiddle = 1.0;
    ASSERT_TRUE(runUntilJobsEnded(sim, *pt, [&] { return pt->m_terminated; }, 20000, [&] {
      if (pt->ready() && std::fabs(pt->m_replayTime - 0.5 - 0.001 * scale) < 1e-9)
        errAtMiddle = (pt->m_controller->m_refJntPos - off(1, 5.0)).norm();
    }));
    // No approach move from where the arm stands (the second run starts wherever the
    // move back ended, within its tolerance, and may add a short one).
    if (scale == 1.0) {
      EXPECT_EQ(pt->m_finalTraj, nullptr);
    }
    EXPECT_LT(errAtMiddle, 1e-9);
    // The replay may start in the entry cycle when the job is ready by then: one cycle less.
    EXPECT_GE(pt->m_ptTime * scale, 1.0 - 0.001 - 1e-9);
    EXPECT_LT((sim.io.sensor.joint_positions - off(1, 8.0)).cwiseAbs().maxCoeff(), 0.2 * k_deg);
    // Back to the start for the next run.
    std::ofstream(dir + "/jointpath/back.txt") << row(0.0, off(1, 8.0)) << row(1.0, q0);
    auto back = make();
    inputs(*back, "back.txt");
    ASSERT_EQ(back->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(runUntilJobsEnded(sim, *back, [&] { return back->m_terminated; }, 20000));
  }
}

TEST_F(SetPathTest, APathStartingElsewhereIsApproachedFirst) {
  std::ofstream(dir + "/jointpath/far.txt") << row(0.0, off(3, -5.0)) << row(0.5, off(3, -8.0));
  inputs(*pt, "far.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  double approachEnd = -1.0;
  ASSERT_TRUE(runUntilJobsEnded(sim, *pt, [&] { return pt->m_terminated; }, 20000, [&] {
    if (approachEnd < 0.0 && pt->ready() && pt->m_onPath) approachEnd = pt->m_ptTime;
  }));
  ASSERT_NE(pt->m_finalTraj, nullptr);
  EXPECT_GE(approachEnd, pt->trajDuration());
  EXPECT_LT((sim.io.sensor.joint_positions - off(3, -8.0)).cwiseAbs().maxCoeff(), 0.2 * k_deg);
}

TEST_F(SetPathTest, BadPathsAreRefused) {
  std::ofstream(dir + "/jointpath/fast.txt") << row(0.0, q0) << row(0.1, off(2, 30.0));
  std::ofstream(dir + "/jointpath/order.txt") << row(0.0, q0) << row(0.5, off(2, 1.0)) << row(0.4, off(2, 2.0));
  std::ofstream(dir + "/jointpath/short.txt") << "0.0 0.1 0.2\n";
  std::ofstream(dir + "/outside.txt") << row(0.0, q0);
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {{"fast.txt", "joint 3 needs"},
                        {"order.txt", "time 0.4 does not follow 0.5"},
                        {"short.txt", "has 2 values for 7 joints"},
                        {"../outside.txt", "must stay inside its folder"}};
  for (const Case& c : cases) {
    inputs(*pt, c.file);
    test::clearLog();
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << c.file;
    EXPECT_TRUE(test::logSoon(c.message)) << c.file;
    for (int k = 0; k < 20; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_FALSE(pt->ready()) << c.file;
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

// A re-entry while the job of the entry before still reads its file takes no
// lock, waits for nothing and allocates nothing: that job keeps its own slot
// and its path (elsewhere, with an approach) is never replayed; the later
// entry's path, from where the arm stands, is.
TEST_F(SetPathTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  HeldFile held(dir + "/jointpath/held.txt", row(0.0, off(3, -5.0)) + row(0.5, off(3, -8.0)));
  ASSERT_TRUE(held.made());
  std::ofstream(dir + "/jointpath/later.txt") << row(0.0, q0) << row(0.5, off(1, 4.0)) << row(1.0, off(1, 6.0));
  inputs(*pt, "held.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(held.waitForReader());  // the job reads the file, and waits in that read
  EXPECT_FALSE(pt->ready());
  inputs(*pt, "later.txt");
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  held.release();
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->ready(); }));
  EXPECT_TRUE(pt->m_onPath);
  EXPECT_EQ(pt->m_finalTraj, nullptr);
  ASSERT_EQ(pt->m_timeStamps.size(), 3u);
  EXPECT_DOUBLE_EQ(pt->m_timeStamps.back(), 1.0);
  ASSERT_TRUE(runUntilJobsEnded(sim, *pt, [&] { return pt->m_terminated; }, 20000));
  EXPECT_LT((sim.io.sensor.joint_positions - off(1, 6.0)).cwiseAbs().maxCoeff(), 0.2 * k_deg);
  EXPECT_LT((sim.io.sensor.joint_positions - q0)[3], 0.2 * k_deg);
}

TEST_F(SetPathTest, ExecuteAllocatesNothingWhileReplaying) {
  std::ofstream(dir + "/jointpath/p.txt") << row(0.0, q0) << row(0.5, off(1, 5.0));
  inputs(*pt, "p.txt");
  test::expectSteadyCyclesAllocateNothing(sim, *pt, [&] { return pt->ready(); });
}

}  // namespace
}  // namespace qzv::pttest
