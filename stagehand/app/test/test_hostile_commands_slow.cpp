// stagehand on the simulated bus, driven by a helmsman stand-in over DDS (both
// processes inside this test's private network namespace) that turns hostile
// after a move: it keeps answering every arm state, but with a NaN torque, a
// 1e30 N·m torque or 20 joint entries. stagehand refuses each such command,
// reports it, counts it as missed and stops the arm; no hostile value reaches
// the joints.
#include <gtest/gtest.h>

#include "PeerRun.h"
#include "QzvMachineStalls.h"
#include "QzvNetns.h"

namespace {

struct Hostile {
  const char* mode;    // the stand-in's HOSTILE argument
  const char* report;  // what stagehand's refusal report names
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.mode; }

class HostileCommands : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileCommands, AreRefusedReportedAndStopTheArm) {
  QZV_REQUIRE_NETNS();
  // A run the machine stalled past the arm's watch is run again (no verdict), three at most.
  qzv::test::StalledRuns runs(3, 4000, apptest::PeerRunCpus());
  while (runs.Next()) {
    apptest::TempDir dir;
    const apptest::PeerRun run =
        apptest::RunStagehandWithPeer(dir, {"arm_state", "arm_command", "0.2", "250", GetParam().mode});
    if (runs.Stalled()) continue;
    const std::string& report = run.report;
    EXPECT_EQ(run.stagehand, 0) << run.out;
    ASSERT_EQ(run.peer, 0) << report << "\n" << run.out;
    const auto& r = run.values;
    for (const char* key : {"normal_cycle", "move_error", "fault_code", "final_state"})
      ASSERT_EQ(r.count(key), 1u) << key << "\n" << report;
    const std::string& out = run.out;
    // The move under valid commands arrived.
    EXPECT_GE(r.at("move_error"), 0.0) << report;
    EXPECT_LT(r.at("move_error"), 0.01) << report;
    // The hostile commands were refused with a report, counted as missed, and the arm stopped.
    EXPECT_NE(out.find("Refused arm command"), std::string::npos) << out;
    EXPECT_NE(out.find(GetParam().report), std::string::npos) << out;
    EXPECT_EQ(r.at("fault_code"), 1) << report << out;  // missed commands
    EXPECT_NE(out.find("[COMM] Missed messages."), std::string::npos) << out;
    EXPECT_EQ(r.at("final_state"), 40) << report;
    EXPECT_NE(out.find("[SYSTEM STATE] Cat.0 Stop"), std::string::npos) << out;
    return;
  }
  GTEST_SKIP() << runs.SkipReason();
}

INSTANTIATE_TEST_SUITE_P(Peer, HostileCommands,
                         ::testing::Values(Hostile{"nan", "is not a finite number"},
                                           Hostile{"1e30", "outside the joint's limit"},
                                           Hostile{"20joints", "with 20 joints, the arm has 7"}),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                           return std::string(info.param.mode[0] == '1' ? "Torque1e30"
                                              : info.param.mode[0] == 'n' ? "TorqueNaN"
                                                                          : "TwentyJoints");
                         });

}  // namespace
