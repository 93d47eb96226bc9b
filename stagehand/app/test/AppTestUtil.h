#pragma once
// Helpers of the stagehand tests: temporary folders, file reading, running
// the program in-process (on a thread of its own) or as a child process with a
// time limit.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../ecat/test/EcTestUtil.h"
#include "QzvProgramOutput.h"
#include "QzvTempDir.h"
#include "ecat_master.h"
#include "stagehand_main.h"

namespace apptest {

// The arm bus as every test runs it: weighted.
inline const std::string kArmBus = ectest::WeightedArmBusFile();

// The test's temporary folder (testsupport's, removed with everything in it).
struct TempDir : qzv::test::TempDir {
  TempDir() : qzv::test::TempDir("stagehand") {}
};

using ectest::ReadFile;

// The first CPU this process may run on (the program binds its bus threads to one CPU).
inline std::string FirstAllowedCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) return std::to_string(cpu);
  }
  return "0";
}

inline bool WaitFor(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// The program in-process on a thread of its own: StagehandMain with the
// arguments (the first one is the program name) and no pause on failure.
class MainThread {
public:
  ~MainThread() { Join(); }
  void Start(std::vector<std::string> args) {
    m_done = false;
    stagehand::bRun.store(1);  // a run of its own, whatever stopped the one before
    m_args = std::move(args);
    m_thread = std::thread([this] {
      std::vector<char*> argv;
      for (auto& a : m_args) argv.push_back(a.data());
      m_result = stagehand::StagehandMain(static_cast<int>(argv.size()), argv.data(), stagehand::MainOptions{0});
      m_done = true;
    });
  }
  // The program's result; the run is expected to end within the time.
  int Finish(int ms) {
    EXPECT_TRUE(WaitFor([this] { return m_done.load(); }, ms));
    Join();
    return m_result;
  }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }

private:
  std::vector<std::string> m_args;
  std::thread m_thread;
  std::atomic<bool> m_done{false};
  int m_result = 99;
};

// The binary as a child process: working directory `dir`, standard output
// and error into dir/out.txt (shown at its end when an assertion failed meanwhile).
class Child {
public:
  Child(const std::string& dir, const std::vector<std::string>& args)
      : m_out(dir + "/out.txt"), m_shown("stagehand", m_out) {
    m_pid = fork();
    if (m_pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(120);
      FILE* f = std::fopen(m_out.c_str(), "w");
      if (f == nullptr) _exit(121);
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
      std::vector<char*> argv;
      std::string bin = STAGEHAND_BINARY;
      argv.push_back(bin.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(122);
    }
  }
  ~Child() {
    if (m_pid > 0 && !m_done) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  std::string Output() const { return ReadFile(m_out); }
  void Signal(int sig) { kill(m_pid, sig); }
  pid_t Pid() const { return m_pid; }
  // Exit status, or -1000 when the child did not end within the time (it is then killed).
  int Wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_done = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_done = true;
    return -1000;
  }

private:
  pid_t m_pid = -1;
  bool m_done = false;
  std::string m_out;
  qzv::test::ProgramOutputOnFailure m_shown;  // last: the program has ended when it prints
};

}  // namespace apptest
