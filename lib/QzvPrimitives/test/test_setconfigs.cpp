// SetConfigs on the simulated arm: the configurations of a file in "configs"
// passed in order (comment lines and trailing words ignored), terminated at
// the last one; bad files, short lines and names leaving the folder refused;
// the allocation-free cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CPrimitiveSetConfigs.h"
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

struct SetConfigsTest : ConfigFolderTest {
  SetConfigsTest() : ConfigFolderTest("setconfigs", "configs") {}
  std::unique_ptr<CPrimitiveSetConfigs> pt;
  void SetUp() override {
    ConfigFolderTest::SetUp();
    pt = sim.make<CPrimitiveSetConfigs>(jointFileMoveConfig("setconfigs", "SETCONFIGS"));
  }
  void inputs(const std::string& file) { jointFileMoveInputs(*pt, file); }
  static std::string line(const Eigen::VectorXd& q) {
    std::string s;
    for (Eigen::Index i = 0; i < q.size(); ++i) s += fmt::format("{:.17g} ", q[i]);
    return s;
  }
};

TEST_F(SetConfigsTest, PassesTheConfigurationsInOrderAndTerminatesAtTheLast) {
  const Eigen::VectorXd q0 = sim.io.sensor.joint_positions;
  Eigen::VectorXd a = q0, b = q0;
  a[1] += 8.0 * k_deg;
  b[1] += 8.0 * k_deg;
  b[3] -= 8.0 * k_deg;
  std::ofstream(dir + "/configs/two.txt") << "# two postures\n" << line(a) << "end of the first\n"
                                          << " indented lines are comments\n\n" << line(b) << "\n";
  inputs("two.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  double closestToA = 1.0;
  test::clearLog();
  ASSERT_TRUE(runUntilJobsEnded(sim, *pt, [&] { return pt->m_terminated; }, 20000, [&] {
    closestToA = std::min(closestToA, (pt->m_desPos - a).norm());
  }));
  ASSERT_EQ(pt->m_waypoints.size(), 4u);  // job-time position, entry position, a, b
  EXPECT_TRUE(pt->m_waypoints[2].isApprox(a, 1e-15));
  EXPECT_LT(closestToA, 2.0 * k_deg);  // passes by a (blended)
  EXPECT_LT((sim.io.sensor.joint_positions - b).cwiseAbs().maxCoeff(), 0.2 * k_deg);
  EXPECT_TRUE(test::logContains("[PrimitiveSetConfigurations] reached goal"));
}

TEST_F(SetConfigsTest, BadFilesAreRefusedAndTheArmHolds) {
  const Eigen::VectorXd q0 = sim.io.sensor.joint_positions;
  std::ofstream(dir + "/configs/empty.txt") << "# nothing\n";
  std::ofstream(dir + "/configs/short.txt") << "0.1 0.2 0.3\n";
  std::ofstream(dir + "/outside.txt") << line(q0) << "\n";
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {{"empty.txt", "file must have at least 1 configuration."},
                        {"short.txt", "has 3 values for 7 joints"},
                        {"absent.txt", "absent.txt"},
                        {"../outside.txt", "must stay inside its folder"}};
  for (const Case& c : cases) {
    inputs(c.file);
    test::clearLog();
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << c.file;
    EXPECT_TRUE(test::logSoon(c.message)) << c.file;
    for (int k = 0; k < 50; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_FALSE(pt->checkTrajectoryGenerated()) << c.file;
    EXPECT_LT((sim.io.sensor.joint_positions - q0).norm(), 1e-3) << c.file;
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

// A re-entry while the job of the entry before still reads its file takes no
// lock, waits for nothing and allocates nothing: that job keeps its own slot
// and what it reads is never run; the later entry's file is the one followed.
TEST_F(SetConfigsTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  const Eigen::VectorXd q0 = sim.io.sensor.joint_positions;
  Eigen::VectorXd a = q0, b = q0;
  a[0] += 10.0 * k_deg;  // where the earlier entry's file leads
  b[1] += 6.0 * k_deg;   // where the later one's leads
  b[3] -= 4.0 * k_deg;
  HeldFile held(dir + "/configs/held.txt", line(a) + "\n");
  ASSERT_TRUE(held.made());
  std::ofstream(dir + "/configs/later.txt") << line(b) << "\n";
  inputs("held.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(held.waitForReader());  // the job reads the file, and waits in that read
  inputs("later.txt");
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  held.release();
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->checkTrajectoryGenerated(); }));
  ASSERT_TRUE(runUntilJobsEnded(sim, *pt, [&] { return pt->m_terminated; }, 20000));
  ASSERT_EQ(pt->m_waypoints.size(), 3u);  // job-time position, entry position, b
  EXPECT_TRUE(pt->m_waypoints[2].isApprox(b, 1e-15));
  EXPECT_LT((sim.io.sensor.joint_positions - b).cwiseAbs().maxCoeff(), 0.2 * k_deg);
}

TEST_F(SetConfigsTest, ExecuteAllocatesNothingWhileMoving) {
  Eigen::VectorXd a = sim.io.sensor.joint_positions;
  a[2] += 10.0 * k_deg;
  std::ofstream(dir + "/configs/one.txt") << line(a) << "\n";
  inputs("one.txt");
  test::expectSteadyCyclesAllocateNothing(sim, *pt, [&] { return pt->checkTrajectoryGenerated(); });
}

}  // namespace
}  // namespace qzv::pttest
