// stagehand on the simulated bus with a helmsman stand-in over DDS, both as
// processes inside this test's private network namespace: power-on, brake
// release, a joint-space move, and the missed-command fault when the
// controller stops sending. The bus runs a 4 ms cycle so that a test machine
// under load does not starve the stand-in (a normal-priority process) into
// missing commands during the move.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "AppTestUtil.h"
#include "ArmParamSet.h"
#include "QzvNetns.h"

namespace {

// The stand-in's "key value" report.
std::map<std::string, double> ParseReport(const std::string& text) {
  std::map<std::string, double> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {  // the middleware's own log lines are skipped
    std::istringstream l(line);
    std::string key;
    double value = 0;
    if (l >> key >> value && key.find('[') == std::string::npos) out[key] = value;
  }
  return out;
}

// Runs the stand-in to its end (at most `ms`), output into `out`; its exit status or -1000.
int RunPeer(const std::string& out, const std::vector<std::string>& args, int ms) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(121);
    dup2(fd, 1);
    std::vector<std::string> copy = args;
    std::string bin = HELMSMAN_PEER;
    std::vector<char*> argv{bin.data()};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(122);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1000;
}

TEST(ArmEndToEnd, PowersOnReleasesBrakesMovesAndFaultsWhenCommandsStop) {
  QZV_REQUIRE_NETNS();
  apptest::TempDir dir;
  armfix::WriteArmParamSet(dir.str());
  std::filesystem::create_directories(dir.str() + "firmware_update");
  dir.file("firmware_update/firmware_state.txt", "STATE_NORMAL\n");
  ::setenv("STAGEHAND_VERSION_FILE", (dir.str() + "version.info").c_str(), 1);
  apptest::Child stagehand(dir.str(), {"-eni", armfix::WriteArmBus(dir.str()), "-cfg", "arm_driver_param.xml",
                                      "-i8254x", "1", "1", "-t", "0", "-b", "4000", "-log", "run_", "-a",
                                      apptest::FirstAllowedCpu()});
  const int peer = RunPeer(dir.str() + "peer.txt", {"arm_state", "arm_command", "0.2", "250"}, 35000);
  const std::string report = apptest::ReadFile(dir.str() + "peer.txt");
  stagehand.Signal(SIGTERM);
  EXPECT_EQ(stagehand.Wait(10000), 0) << stagehand.Output();
  ASSERT_EQ(peer, 0) << report << "\n" << stagehand.Output();
  auto r = ParseReport(report);
  for (const char* key : {"normal_cycle", "move_error", "last_command_cycle", "fault_cycle", "fault_code", "final_state"})
    ASSERT_EQ(r.count(key), 1u) << key << "\n" << report;
  const std::string out = stagehand.Output();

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
}

}  // namespace
