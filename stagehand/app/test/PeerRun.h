#pragma once
// stagehand on the simulated bus with the helmsman stand-in over DDS, both as
// processes inside the test's private network namespace: the arm's parameter set
// written into the test's folder, stagehand started on it at a 4 ms bus cycle (so
// that a test machine under load does not starve the stand-in, a normal-priority
// process, into missing commands during its move), the stand-in run to its end,
// then stagehand stopped with SIGTERM.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestUtil.h"
#include "ArmParamSet.h"

namespace apptest {

// The stand-in's "key value" report (the middleware's own log lines are skipped).
inline std::map<std::string, double> ParseReport(const std::string& text) {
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

// The CPUs of a run: stagehand's bus threads on the first this process may use, the
// stand-in on the second (the first where there is one only). The tests measure the
// machine's own stalls on both (QzvMachineStalls.h).
inline std::vector<int> PeerRunCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE && out.size() < 2; ++cpu)
      if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
  if (out.empty()) out.push_back(0);
  if (out.size() < 2) out.push_back(out[0]);
  return out;
}

// Runs the stand-in to its end (at most `ms`), output into `out`; its exit status or -1000.
// With a CPU it runs there at FIFO priority 40, as a controller's threads do (where the
// machine refuses the priority, at normal priority): what keeps it from answering in
// time is then the machine.
inline int RunPeer(const std::string& out, const std::vector<std::string>& args, int ms, int cpu = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      (void)sched_setaffinity(0, sizeof set, &set);
      sched_param sp{};
      sp.sched_priority = 40;
      (void)sched_setscheduler(0, SCHED_FIFO, &sp);
    }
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

// What one run left: the stand-in's status and report, stagehand's status and output.
struct PeerRun {
  int peer = -1000;
  std::string report;
  std::map<std::string, double> values;
  int stagehand = -1000;
  std::string out;
};

// One run in `dir` with the stand-in's arguments (topics, move, hostility).
inline PeerRun RunStagehandWithPeer(const TempDir& dir, const std::vector<std::string>& peerArgs) {
  armfix::WriteArmParamSet(dir.str());
  // The stand-in's model of the arm: the set's safety board file, plain.
  ::setenv("QZV_PEER_ARM", dir.file("peer_arm.xml", armfix::SafetyBoardXml(armfix::SafetyModel(), {})).c_str(), 1);
  std::filesystem::create_directories(dir.str() + "firmware_update");
  dir.file("firmware_update/firmware_state.txt", "STATE_NORMAL\n");
  ::setenv("STAGEHAND_VERSION_FILE", (dir.str() + "version.info").c_str(), 1);
  const std::vector<int> cpus = PeerRunCpus();
  Child stagehand(dir.str(), {"-eni", armfix::WriteArmBus(dir.str()), "-cfg", "arm_driver_param.xml", "-i8254x", "1",
                              "1", "-t", "0", "-b", "4000", "-log", "run_", "-a", std::to_string(cpus[0])});
  PeerRun run;
  run.peer = RunPeer(dir.str() + "peer.txt", peerArgs, 35000, cpus[1]);
  run.report = ReadFile(dir.str() + "peer.txt");
  run.values = ParseReport(run.report);
  stagehand.Signal(SIGTERM);
  run.stagehand = stagehand.Wait(10000);
  run.out = stagehand.Output();
  return run;
}

}  // namespace apptest
