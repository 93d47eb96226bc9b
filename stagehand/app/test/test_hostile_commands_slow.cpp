// stagehand on the simulated bus, driven by a helmsman stand-in over DDS (both
// processes inside this test's private network namespace) that turns hostile
// after a move: it keeps answering every arm state, but with a NaN torque, a
// 1e30 N·m torque or 20 joint entries. stagehand refuses each such command,
// reports it, counts it as missed and stops the arm; no hostile value reaches
// the joints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "AppTestUtil.h"
#include "ArmParamSet.h"
#include "QzvNetns.h"

namespace {

std::map<std::string, double> ParseReport(const std::string& text) {
  std::map<std::string, double> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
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

struct Hostile {
  const char* mode;    // the stand-in's HOSTILE argument
  const char* report;  // what stagehand's refusal report names
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.mode; }

class HostileCommands : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileCommands, AreRefusedReportedAndStopTheArm) {
  QZV_REQUIRE_NETNS();
  apptest::TempDir dir;
  armfix::WriteArmParamSet(dir.str());
  std::filesystem::create_directories(dir.str() + "firmware_update");
  dir.file("firmware_update/firmware_state.txt", "STATE_NORMAL\n");
  ::setenv("STAGEHAND_VERSION_FILE", (dir.str() + "version.info").c_str(), 1);
  apptest::Child stagehand(dir.str(), {"-eni", armfix::WriteArmBus(dir.str()), "-cfg", "arm_driver_param.xml",
                                      "-i8254x", "1", "1", "-t", "0", "-b", "4000", "-log", "run_", "-a",
                                      apptest::FirstAllowedCpu()});
  const int peer =
      RunPeer(dir.str() + "peer.txt", {"arm_state", "arm_command", "0.2", "250", GetParam().mode}, 35000);
  const std::string report = apptest::ReadFile(dir.str() + "peer.txt");
  stagehand.Signal(SIGTERM);
  EXPECT_EQ(stagehand.Wait(10000), 0) << stagehand.Output();
  ASSERT_EQ(peer, 0) << report << "\n" << stagehand.Output();
  auto r = ParseReport(report);
  for (const char* key : {"normal_cycle", "move_error", "fault_code", "final_state"})
    ASSERT_EQ(r.count(key), 1u) << key << "\n" << report;
  const std::string out = stagehand.Output();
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
