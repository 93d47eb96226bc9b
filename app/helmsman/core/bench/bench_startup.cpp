// Start-up of the helmsman program on the sample (simulated cell, no console):
// from the start of the process to its first control cycle ("first control
// cycle" in its output), and the time SIGTERM then takes to end it. Each
// iteration starts the binary once on a fresh copy of the sample, inside a
// private network namespace. Reported in milliseconds: startup_ms and stop_ms
// (means over the iterations), exit_status (0 after every clean end).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QzvBenchRun.h"
#include "QzvNetnsEnter.h"
#include "QzvTempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Run {
  double startupMs = -1.0;
  double stopMs = -1.0;
  int status = -1;
};

// One start of the program; every wait is bounded.
Run runOnce() {
  Run r;
  qzv::test::TempDir dir("helmsman_startup");
  std::filesystem::copy(QZV_SAMPLE_CONFIG_DIR, dir.str(), std::filesystem::copy_options::recursive);
  const std::string out = dir + "helmsman.out";
  const std::string specs = dir + "specs/";
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    if (chdir(dir.str().c_str()) != 0) _exit(126);
    execl(QZV_HELMSMAN_BIN, QZV_HELMSMAN_BIN, specs.c_str(), "simulatedCell.xml", "noCli", nullptr);
    _exit(127);
  }
  if (pid < 0) return r;
  int st = 0;
  bool ended = false;
  while (Clock::now() - t0 < std::chrono::seconds(30)) {
    if (readAll(out).find("first control cycle") != std::string::npos) {
      r.startupMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    if (waitpid(pid, &st, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (!ended) {
    const auto t1 = Clock::now();
    kill(pid, SIGTERM);
    while (Clock::now() - t1 < std::chrono::seconds(10)) {
      if (waitpid(pid, &st, WNOHANG) == pid) {
        ended = true;
        r.stopMs = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
  }
  r.status = ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (r.startupMs < 0) std::fprintf(stderr, "helmsman did not reach its first cycle:\n%s\n", readAll(out).c_str());
  return r;
}

void BM_HelmsmanStartupToFirstCycle(benchmark::State& state) {
  double startup = 0.0, stop = 0.0;
  int worst = 0, runs = 0;
  for (auto _ : state) {
    const Run r = runOnce();
    state.SetIterationTime(r.startupMs > 0 ? r.startupMs / 1000.0 : 30.0);
    startup += r.startupMs;
    stop += r.stopMs;
    if (r.status != 0) worst = r.status == -1 ? -1 : r.status;
    ++runs;
    if (r.startupMs < 0) {
      state.SkipWithError("no first control cycle");
      break;
    }
  }
  if (runs > 0) {
    state.counters["startup_ms"] = startup / runs;
    state.counters["stop_ms"] = stop / runs;
    state.counters["exit_status"] = worst;
  }
}
BENCHMARK(BM_HelmsmanStartupToFirstCycle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!qzv::test::EnterPrivateNetns(&why)) {
    std::fprintf(stderr, "bench_startup: no private network namespace (%s); nothing measured\n", why.c_str());
    return 0;
  }
  return qzv::bench::runBenchmarks(argc, argv);
}
