// stagehand on the simulated bus with a helmsman stand-in over DDS, both as
// processes inside this test's private network namespace: power-on, brake
// release, a joint-space move, and the missed-command fault when the
// controller stops sending.
#include <gtest/gtest.h>

#include <regex>

#include "PeerRun.h"
#include "QzvMachineStalls.h"
#include "QzvNetns.h"

namespace {

TEST(ArmEndToEnd, PowersOnReleasesBrakesMovesAndFaultsWhenCommandsStop) {
  QZV_REQUIRE_NETNS();
  // A run the machine stalled past the arm's watch is run again (no verdict), three at most.
  qzv::test::StalledRuns runs(3, 4000, apptest::PeerRunCpus());
  while (runs.Next()) {
    apptest::TempDir dir;
    const apptest::PeerRun run = apptest::RunStagehandWithPeer(dir, {"arm_state", "arm_command", "0.2", "250"});
    if (runs.Stalled()) continue;
    const std::string& report = run.report;
    EXPECT_EQ(run.stagehand, 0) << run.out;
    ASSERT_EQ(run.peer, 0) << report << "\n" << run.out;
    const auto& r = run.values;
    for (const char* key : {"normal_cycle", "move_error", "last_command_cycle", "fault_cycle", "fault_code", "final_state"})
      ASSERT_EQ(r.count(key), 1u) << key << "\n" << report;
    const std::string& out = run.out;

    // Power-on and brake release reached normal operation.
    EXPECT_GE(r.at("normal_cycle"), 0) << report << out;
    EXPECT_NE(out.find("[SYSTEM STATE] Normal Operation"), std::string::npos) << out;
    // The move arrived: every joint within a few milliradians of its goal.
    EXPECT_GE(r.at("move_error"), 0.0) << report;
    EXPECT_LT(r.at("move_error"), 0.01) << report;
    // Five cycles without a command after the last one raise the fault in the fifth.
    EXPECT_EQ(r.at("fault_code"), 1) << report << out;
    EXPECT_EQ(r.at("fault_cycle") - r.at("last_command_cycle"), 6) << report;
    // The window count adds any late answer of the last 100 cycles on a loaded
    // machine; the exact text of a clean run is checked by the state machine's tests.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[COMM\] Missed messages\. 5/5 sequentially, ([5-9]|1[0-9])/20 in window\.)")))
        << out;
    // The safety board rejects the broken safety frames and stops the arm.
    EXPECT_EQ(r.at("final_state"), 40) << report;
    EXPECT_NE(out.find("[SYSTEM STATE] Cat.0 Stop"), std::string::npos) << out;
    return;
  }
  GTEST_SKIP() << runs.SkipReason();
}

}  // namespace
