// The helmsman binary end to end, on copies of the sample tree in the test's
// private network namespace: start-up messages and errors, the console off,
// and the main job in its non-interactive form (the demo plan started through
// the console, run to its end, SIGTERM, the plan log checked).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "HelmsmanTestTree.h"
#include "QzvNetns.h"
#include "QzvProgramOutput.h"
#include "RuntimeTestEnv.h"

using namespace qzv::test;

namespace {

/// The program started with its standard input from a pipe and its output into a file;
/// an assertion that fails while it lives shows that output at its end.
class Program {
public:
  Program(const std::vector<std::string>& args, const std::string& cwd, const std::string& out)
      : m_out(out), m_shown("helmsman", out) {
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], STDIN_FILENO);
      close(in[1]);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    m_stdin = in[1];
  }
  ~Program() {
    if (m_stdin >= 0) close(m_stdin);
    if (m_pid > 0 && !m_done) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  void type(const std::string& line) {
    const std::string l = line + "\n";
    EXPECT_EQ(write(m_stdin, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  std::string output() const { return readFile(m_out); }
  bool waitForOutput(const std::string& text, int seconds) {
    return waitUntil([&] { return output().find(text) != std::string::npos || exited(); },
                     std::chrono::seconds(seconds)) &&
           output().find(text) != std::string::npos;
  }
  bool exited() {
    if (m_done) return true;
    int st = 0;
    if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
      m_done = true;
      m_status = st;
    }
    return m_done;
  }
  /// Exit status after the program ended within the limit; -1 when it did not (it is killed).
  int waitExit(int seconds) {
    if (!waitUntil([&] { return exited(); }, std::chrono::seconds(seconds))) return -1;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
  }
  /// How it ended: "status N" or "signal N"; "running" while it runs.
  std::string endText() {
    if (!exited()) return "running";
    return WIFEXITED(m_status) ? "status " + std::to_string(WEXITSTATUS(m_status))
                               : "signal " + std::to_string(WTERMSIG(m_status));
  }
  void terminate() { signal(SIGTERM); }
  /// Signals the program while it is ours: once it has been reaped its id may be another
  /// process's (another test's program), which must not get the signal.
  void signal(int sig) {
    if (!exited()) kill(m_pid, sig);
  }
  /// The end of the program's standard input, as Ctrl-D on a terminal.
  void closeInput() {
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
  }
  int pid() const { return m_pid; }

private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  std::string m_out;
  bool m_done = false;
  int m_status = 0;
  ProgramOutputOnFailure m_shown;  // last: the program has ended when it prints
};

/// A copy of the sample and a working folder for the program.
class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    QZV_REQUIRE_NETNS();
    // IPC endpoints of the copy's own (they are file names shared by every process).
    const std::string comm = tree.specs() + "commCfg.prototxt";
    std::string text = readFile(comm);
    const std::string prefix = "port: \"sample.", own = "port: \"t" + uniqueSuffix() + ".";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + own.size())) {
      text.replace(at, prefix.size(), own);
    }
    writeFile(comm, text);
    work = tree.root() + "work/";
    std::filesystem::create_directories(work);
  }
  std::vector<std::string> args(std::vector<std::string> more) const {
    std::vector<std::string> a{QZV_HELMSMAN_BIN};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  SampleTree tree{"helmsman_program"};
  std::string work;
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  std::string f;
  while (std::getline(s, f, ',')) out.push_back(f);
  return out;
}

/// The plan started from the console as an operator does: `m`, then its index.
void startPlan(Program& p, const std::string& plan) {
  ASSERT_TRUE(p.waitForOutput("please input command", 60)) << p.output();
  p.type("m");
  ASSERT_TRUE(p.waitForOutput("] " + plan, 10)) << p.output();
  const std::string out = p.output();
  const std::size_t at = out.find("] " + plan);
  const std::size_t open = out.rfind('[', at);
  p.type(out.substr(open + 1, at - open - 1));
}

/// The files of the folder whose names start with the prefix.
std::vector<std::filesystem::path> filesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

std::size_t countLines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

/// How the plan ended as helmsman reports it when it leaves the plan: its line "plan
/// [<plan>] finished", or "plan [<plan>] stopped before its end, in node ...: ..."; empty
/// while there is neither.
std::string planEnd(const std::string& out, const std::string& plan) {
  for (const char* how : {"] finished", "] stopped before its end"}) {
    const std::size_t at = out.find("plan [" + plan + how);
    if (at != std::string::npos) return out.substr(at, out.find('\n', at) - at);
  }
  return "";
}

}  // namespace

TEST_F(ProgramTest, CommandLineErrorsGiveTheReasonAndTheUsage) {
  const std::string define = "Please define the config file path and file name!";
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{}, define},
      {{tree.specs()}, define},
      {{tree.specs(), "simulatedCell.xml", "nocli"}, "Unknown option nocli"},
      {{tree.specs(), "simulatedCell.xml", "noCli", "extra"}, "Too many arguments: extra"},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    Program p(args(c.args), work, work + "out.txt");
    EXPECT_EQ(p.waitExit(20), 1) << label;
    const std::string out = p.output();
    const std::size_t reason = out.find(c.reason);
    EXPECT_NE(reason, std::string::npos) << label << ": " << out;
    const std::size_t usage = out.find("Usage: helmsman <configuration path> <robot file> [noCli]");
    EXPECT_NE(usage, std::string::npos) << label << ": " << out;
    EXPECT_LT(reason, usage) << label;
    // No error number text where there is no error, and nothing started.
    EXPECT_EQ(out.find(": Success"), std::string::npos) << label << ": " << out;
    EXPECT_EQ(out.find("helmsman - robot controller"), std::string::npos) << label << ": " << out;
  }
}

// Help is asked for, not an error: the usage on standard output, nothing on
// standard error, status 0 and nothing started.
TEST_F(ProgramTest, HelpPrintsTheUsageOnStandardOutput) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {tree.specs(), "simulatedCell.xml", "-h"}, {tree.specs(), "--help"}};
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c);
    std::string line = "cd " + work + " && " + QZV_HELMSMAN_BIN;
    for (const std::string& a : c) line += " '" + a + "'";
    line += " >" + work + "stdout.txt 2>" + work + "stderr.txt";
    const int st = std::system(("timeout 20 sh -c \"" + line + "\"").c_str());
    const std::string out = readFile(work + "stdout.txt");
    const std::string said = "\nstandard output:\n" + out + "\nstandard error:\n" + readFile(work + "stderr.txt");
    ASSERT_TRUE(WIFEXITED(st)) << label << said;
    EXPECT_EQ(WEXITSTATUS(st), 0) << label << said;
    EXPECT_NE(out.find("Usage: helmsman <configuration path> <robot file> [noCli]"), std::string::npos) << label << out;
    EXPECT_NE(out.find("--help"), std::string::npos) << label << out;
    EXPECT_EQ(readFile(work + "stderr.txt"), "") << label;
    EXPECT_EQ(out.find("helmsman - robot controller"), std::string::npos) << label << out;
  }
}

TEST_F(ProgramTest, UnreadableRobotConfigurationStopsStartUp) {
  Program p(args({tree.specs(), "missing.xml", "noCli"}), work, work + "out.txt");
  EXPECT_EQ(p.waitExit(30), 1);
  EXPECT_NE(p.output().find("cannot parse information!"), std::string::npos);
}

// A robot file that is not a readable XML file is refused with its name and
// the reason, and the program ends with status 1: never an abort.
TEST_F(ProgramTest, RobotFileThatCannotBeReadIsRefusedWithTheReason) {
  std::filesystem::create_directories(tree.specs() + "aFolder.xml");
  writeFile(tree.specs() + "empty.xml", "");
  ASSERT_EQ(mkfifo((tree.specs() + "aPipe.xml").c_str(), 0644), 0);
  writeFile(tree.specs() + "locked.xml", readFile(tree.specs() + "simulatedCell.xml"));
  std::filesystem::permissions(tree.specs() + "locked.xml", std::filesystem::perms::none);
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"aFolder.xml", "it is a folder, not a file"},
      {"empty.xml", "Error document empty."},
      {"aPipe.xml", "it is not a regular file"},
      {"locked.xml", "Permission denied"},
  };
  for (const auto& c : cases) {
    if (std::string(c.file) == "locked.xml" && geteuid() == 0) continue;  // root reads every file
    Program p(args({tree.specs(), c.file, "noCli"}), work, work + "out.txt");
    EXPECT_EQ(p.waitExit(30), 1) << c.file << ": " << p.output();
    const std::string out = p.output();
    EXPECT_NE(out.find(tree.specs() + c.file + ": " + c.reason), std::string::npos) << c.file << ": " << out;
    EXPECT_NE(out.find("cannot parse information!"), std::string::npos) << c.file;
    EXPECT_EQ(out.find("terminate called"), std::string::npos) << c.file << ": " << out;
  }
}

// A robot file given as an absolute path is taken as it is, wherever it lies (a relative
// one is inside the configuration folder, as above); one that does not exist is named as given.
TEST_F(ProgramTest, RobotFileGivenAsAnAbsolutePathIsTakenAsItIs) {
  const std::string own = work + "ownCell.xml";
  writeFile(own, readFile(tree.specs() + "simulatedCell.xml"));
  {
    Program p(args({tree.specs(), own, "noCli"}), work, work + "out.txt");
    ASSERT_TRUE(p.waitForOutput("Console is dislabed", 60)) << p.output();
    EXPECT_NE(p.output().find("successfully loaded configuration file [" + own + "]"), std::string::npos) << p.output();
    p.terminate();
    EXPECT_EQ(p.waitExit(30), 0) << p.output();
  }
  const std::string missing = "/nonexistent-" + uniqueSuffix() + "/cell.xml";
  Program p(args({tree.specs(), missing, "noCli"}), work, work + "missing.txt");
  EXPECT_EQ(p.waitExit(30), 1) << p.output();
  EXPECT_NE(p.output().find("Could not open config file " + missing + ":"), std::string::npos) << p.output();
}

namespace {
/// The listening TCP sockets of the process: local address (kernel hex) and port.
std::vector<std::pair<std::string, int>> listeningSockets(int pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::pair<std::string, int>> out;
  for (const char* table : {"tcp", "tcp6"}) {
    std::istringstream rows(readFile("/proc/" + std::to_string(pid) + "/net/" + table));
    std::string row;
    std::getline(rows, row);
    while (std::getline(rows, row)) {
      std::istringstream f(row);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state != "0A" || inodes.count(inode) == 0) continue;
      const std::size_t colon = local.find(':');
      out.emplace_back(local.substr(0, colon), std::stoi(local.substr(colon + 1), nullptr, 16));
    }
  }
  return out;
}
}  // namespace

// Every listening socket of the sample's helmsman is on loopback: the gRPC
// server and the clock synchronisation among them; nothing on all interfaces.
TEST_F(ProgramTest, SampleListensOnLoopbackOnly) {
  Program p(args({tree.specs(), "simulatedCell.xml", "noCli"}), work, work + "out.txt");
  ASSERT_TRUE(p.waitForOutput("Console is dislabed", 60)) << p.output();
  ASSERT_TRUE(p.waitForOutput("gRPC server listening on", 20)) << p.output();
  const std::vector<std::pair<std::string, int>> sockets = listeningSockets(p.pid());
  std::set<int> ports;
  for (const auto& [address, port] : sockets) {
    ports.insert(port);
    // IPv4 127.0.0.1, or IPv6 ::1 (also as the mapped ::ffff:127.0.0.1).
    const bool loopback = address == "0100007F" || address == "00000000000000000000000001000000" ||
                          address == "0000000000000000FFFF00000100007F";
    EXPECT_TRUE(loopback) << "port " << port << " listens on " << address;
  }
  EXPECT_EQ(ports.count(50051), 1u) << "the operator's gRPC server";
  EXPECT_EQ(ports.count(55555), 1u) << "the clock synchronisation";
  p.terminate();
  EXPECT_EQ(p.waitExit(30), 0) << p.output();
}

// A second helmsman on the same machine and configuration stops at the
// endpoint it finds taken and says that another instance may be running.
TEST_F(ProgramTest, SecondInstanceSaysWhichEndpointIsTaken) {
  Program first(args({tree.specs(), "simulatedCell.xml", "noCli"}), work, work + "first.txt");
  ASSERT_TRUE(first.waitForOutput("Console is dislabed", 60)) << first.output();
  // The same tree: its log channel (IPC) is the first endpoint taken.
  {
    Program second(args({tree.specs(), "simulatedCell.xml", "noCli"}), work, work + "second.txt");
    EXPECT_EQ(second.waitExit(30), 1) << second.output();
    const std::string out = second.output();
    EXPECT_NE(out.find("cannot parse CommCfg.prototxt!: Address already in use"), std::string::npos) << out;
    EXPECT_NE(out.find("the log channel [ipc:///tmp/pipeline."), std::string::npos) << out;
    EXPECT_NE(out.find("another instance of helmsman may be running"), std::string::npos) << out;
  }
  // Another tree with its own IPC names but the same TCP ports: the clock synchronisation's is taken.
  {
    SampleTree other{"helmsman_second"};
    const std::string comm = other.specs() + "commCfg.prototxt";
    std::string text = readFile(comm);
    const std::string prefix = "port: \"sample.", own = "port: \"u" + uniqueSuffix() + ".";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + own.size())) {
      text.replace(at, prefix.size(), own);
    }
    writeFile(comm, text);
    Program second(args({other.specs(), "simulatedCell.xml", "noCli"}), work, work + "second2.txt");
    EXPECT_EQ(second.waitExit(30), 1) << second.output();
    const std::string out = second.output();
    EXPECT_NE(out.find("cannot listen on 127.0.0.1:55555: Address already in use"), std::string::npos) << out;
    EXPECT_NE(out.find("another instance may be running"), std::string::npos) << out;
  }
  first.terminate();
  EXPECT_EQ(first.waitExit(30), 0) << first.output();
}

TEST_F(ProgramTest, WithoutConsoleSigtermEndsCleanly) {
  Program p(args({tree.specs(), "simulatedCell.xml", "noCli"}), work, work + "out.txt");
  ASSERT_TRUE(p.waitForOutput("Console is dislabed", 60)) << p.output();
  EXPECT_NE(p.output().find("[Sched] InternalTimer is applied"), std::string::npos);
  // The start-up locks the memory, or says why it could not.
  const std::string out = p.output();
  EXPECT_TRUE(out.find("the memory is locked (mlockall") != std::string::npos ||
              out.find("the memory cannot be locked (mlockall") != std::string::npos ||
              out.find("the memory is not locked: a sanitizer build") != std::string::npos)
      << out;
  p.terminate();
  EXPECT_EQ(p.waitExit(30), 0) << p.output();
  EXPECT_NE(p.output().find("close robot demo program!"), std::string::npos);
  EXPECT_EQ(p.output().find("please input command"), std::string::npos);
  EXPECT_EQ(p.output().find("[error]"), std::string::npos) << "a clean end reports no error:\n" << p.output();
  // No developer's detail on the operator's console.
  for (const char* detail : {"cycles per second", "OS tick", "translation = ", "m_objMetaData pose"})
    EXPECT_EQ(p.output().find(detail), std::string::npos) << detail << "\n" << p.output();
}

/// True once the process catches the signal (its handler is installed).
bool catchesSignal(int pid, int sig) {
  std::stringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1u) != 0;
  }
  return false;
}

// A stop at any moment of the start-up (SIGINT, SIGTERM or SIGHUP, from the moment the
// program takes it on and after each step of its start-up) ends helmsman the normal way:
// status 0, its last line, and its history database closed (no journal left).
TEST_F(ProgramTest, AStopDuringTheStartUpEndsItCleanly) {
  const char* const moments[] = {nullptr,  // as soon as the program takes the signal
                                 "helmsman - robot controller",       "parsed the robot config file!",
                                 "[Sched] InternalTimer is applied",  "Robot is initialized!",
                                 "Robot file service is initialized!", "Robot communication is initialized!",
                                 "Joint history is initialized!"};
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  int i = 0;
  for (const char* moment : moments) {
    const int sig = signals[i % 3];
    SCOPED_TRACE(std::string(moment != nullptr ? moment : "the signal is taken") + ", signal " + std::to_string(sig));
    const std::string dir = work + "stop" + std::to_string(i++) + "/";
    std::filesystem::create_directories(dir);
    Program p(args({tree.specs(), "simulatedCell.xml", "noCli"}), dir, dir + "out.txt");
    if (moment == nullptr) {
      ASSERT_TRUE(waitUntil([&] { return catchesSignal(p.pid(), sig) || p.exited(); }, std::chrono::seconds(30)));
    } else {
      ASSERT_TRUE(p.waitForOutput(moment, 60)) << p.output();
    }
    p.signal(sig);
    EXPECT_EQ(p.waitExit(30), 0) << p.output();
    EXPECT_NE(p.output().find("close robot demo program!"), std::string::npos) << p.output();
    EXPECT_FALSE(std::filesystem::exists(dir + "QzvHistory.db-journal"));
  }
}

// The sample's full robot file: the passive gripper, the robot's own IO, the
// simulated motion bar and the IO external interface all come up on the
// simulated robot, and the program ends cleanly.
TEST_F(ProgramTest, FullRobotFileStartsOnTheSimulatedRobot) {
  Program p(args({tree.specs(), "zarnikConfig.xml", "noCli"}), work, work + "out.txt");
  ASSERT_TRUE(p.waitForOutput("Console is dislabed", 60)) << p.output();
  EXPECT_EQ(p.output().find("did not implement"), std::string::npos) << p.output();
  EXPECT_EQ(p.output().find("failed to initialize"), std::string::npos) << p.output();
  EXPECT_EQ(p.output().find("is not available"), std::string::npos) << p.output();
  p.terminate();
  EXPECT_EQ(p.waitExit(30), 0) << p.output();
  EXPECT_NE(p.output().find("close robot demo program!"), std::string::npos);
}

// A run folder whose path holds ".plan" (a folder "rows.plansxml" on the way): the
// plan folder takes its plans by their names' ends, so the sample's "user/.keep"
// is no plan, and helmsman starts.
TEST_F(ProgramTest, StartsInAFolderWhosePathHoldsDotPlan) {
  SampleTree rows{"rows.plansxml"};
  ASSERT_NE(rows.specs().find(".plan"), std::string::npos);
  const std::string comm = rows.specs() + "commCfg.prototxt";
  std::string text = readFile(comm);
  const std::string prefix = "port: \"sample.", own = "port: \"r" + uniqueSuffix() + ".";
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + own.size())) {
    text.replace(at, prefix.size(), own);
  }
  writeFile(comm, text);
  Program p(args({rows.specs(), "simulatedCell.xml", "noCli"}), work, work + "rows.txt");
  ASSERT_TRUE(p.waitForOutput("Console is dislabed", 60)) << p.output();
  EXPECT_EQ(p.output().find("failed to parse file"), std::string::npos) << p.output();
  p.terminate();
  EXPECT_EQ(p.waitExit(30), 0) << p.output();
}

// The console's input ended (Ctrl-D, the pipe closed): nobody can drive the program from
// there any more, so it ends as on Ctrl-C, with status 0, saying why.
TEST_F(ProgramTest, EndOfTheConsolesInputEndsTheProgramCleanly) {
  Program p(args({tree.specs(), "simulatedCell.xml"}), work, work + "out.txt");
  ASSERT_TRUE(p.waitForOutput("please input command", 60)) << p.output();
  p.closeInput();
  EXPECT_EQ(p.waitExit(30), 0) << p.output();
  EXPECT_NE(p.output().find("end of input on the console: the program ends"), std::string::npos) << p.output();
  EXPECT_NE(p.output().find("close robot demo program!"), std::string::npos) << p.output();
}

TEST_F(ProgramTest, MainJobRunsTheDemoPlanToItsEnd) {
  const std::string plan = "demoSquare";
  Program p(args({tree.specs(), "simulatedCell.xml"}), work, work + "out.txt");
  startPlan(p, plan);
  if (HasFatalFailure()) return;
  // The plan's end as helmsman reports it: a plan stopped early writes its log too. The
  // bound is that of a loaded machine (the plan takes about 25 s of cycles).
  std::string end;
  ASSERT_TRUE(waitUntil(
      [&] {
        end = planEnd(p.output(), plan);
        return !end.empty() || p.exited();
      },
      std::chrono::seconds(200)))
      << "the plan did not end within 200 s";
  ASSERT_EQ(end, "plan [" + plan + "] finished")
      << (end.empty() ? "helmsman ended during the plan (" + p.endText() + ")" : end);
  // Its log is complete once the logger has written it (after the plan's end).
  std::string csv;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const auto& e : std::filesystem::directory_iterator(work)) {
          const std::string n = e.path().filename().string();
          if (n.rfind(plan + "_", 0) == 0 && e.path().extension() == ".csv") csv = e.path().string();
        }
        return !csv.empty() || p.exited();
      },
      std::chrono::seconds(60)));
  ASSERT_FALSE(csv.empty()) << "no plan log after " << end;
  p.terminate();
  EXPECT_EQ(p.waitExit(30), 0);
  EXPECT_NE(p.output().find("close robot demo program!"), std::string::npos);
  // A clean run, the plan and the end by SIGTERM included, reports no error.
  EXPECT_EQ(p.output().find("[error]"), std::string::npos);

  // The arm reached each target: the joint targets of the joint moves (degrees),
  // the corners of the square (metres, world).
  std::stringstream rows(readFile(csv));
  std::string line;
  ASSERT_TRUE(std::getline(rows, line));
  const std::vector<std::string> header = split(line);
  std::map<std::string, int> col;
  for (std::size_t i = 0; i < header.size(); ++i) col[header[i]] = static_cast<int>(i);
  ASSERT_TRUE(col.count("NodeName") && col.count("Jnt6CurPos") && col.count("Cart2CurPos")) << line;
  std::map<std::string, std::vector<std::string>> last;
  std::string nodes;  // the nodes in the log, in their order
  while (std::getline(rows, line)) {
    std::vector<std::string> f = split(line);
    if (f.size() < header.size()) continue;
    if (last.count(f[col["NodeName"]]) == 0) nodes += " " + f[col["NodeName"]];
    last[f[col["NodeName"]]] = std::move(f);
  }
  const std::map<std::string, std::vector<double>> joints = {
      {"ready", {0, 30, 0, 90, 0, 60, 0}},      {"jointA", {20, 30, 0, 90, 0, 60, 0}},
      {"jointB", {-20, 40, 0, 80, 0, 60, 0}},   {"readyAgain", {0, 30, 0, 90, 0, 60, 0}},
      {"home", {0, 30, 0, 90, 0, 60, 0}}};
  for (const auto& [node, deg] : joints) {
    ASSERT_TRUE(last.count(node)) << node << " is not in " << csv << " (its nodes:" << nodes << "); " << end;
    for (int j = 0; j < 7; ++j) {
      EXPECT_NEAR(std::stod(last[node][col["Jnt" + std::to_string(j) + "CurPos"]]) * 57.29577951308232, deg[j], 0.2)
          << node << " joint " << j + 1;
    }
  }
  const std::map<std::string, std::vector<double>> corners = {{"squareA", {0.45, -0.05, 0.36}},
                                                              {"squareB", {0.55, -0.05, 0.36}},
                                                              {"squareC", {0.55, 0.05, 0.36}},
                                                              {"squareD", {0.45, 0.05, 0.36}},
                                                              {"squareClose", {0.45, -0.05, 0.36}}};
  for (const auto& [node, xyz] : corners) {
    ASSERT_TRUE(last.count(node)) << node << " is not in " << csv << " (its nodes:" << nodes << "); " << end;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(std::stod(last[node][col["Cart" + std::to_string(k) + "CurPos"]]), xyz[k], 0.002) << node << " " << k;
    }
  }
}

// A plan ended from the console while it runs ('t': the current primitive ends, the stop
// follows) is reported as stopped before its end, with the node it was in; only a plan that
// ran to its end is reported finished.
TEST_F(ProgramTest, APlanEndedFromTheConsoleIsReportedStoppedBeforeItsEnd) {
  const std::string plan = "demoSquare";
  Program p(args({tree.specs(), "simulatedCell.xml"}), work, work + "out.txt");
  startPlan(p, plan);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(p.waitForOutput("[PT_TRANSITION] - from NULL to ready", 60));
  p.type("t");
  std::string end;
  ASSERT_TRUE(waitUntil(
      [&] {
        end = planEnd(p.output(), plan);
        return !end.empty() || p.exited();
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(end.rfind("plan [" + plan + "] stopped before its end, in node [ready]: system state ", 0), 0u) << end;
  p.terminate();
  EXPECT_EQ(p.waitExit(30), 0);
}

// The demo stopped while its plan runs (SIGTERM, or SIGHUP of a closed terminal): helmsman
// brings the arm to rest before it commands the arm's planned end and ends cleanly, and
// the plan's log is finished as at the plan's end: one CSV with the header and every row
// written up to the stop, each whole, and no part file left.
TEST_F(ProgramTest, StopDuringThePlanLeavesItsLogWhole) {
  const std::string plan = "demoSquare";
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGHUP");
    const std::string dir = work + std::to_string(sig) + "/";
    std::filesystem::create_directories(dir);
    Program p(args({tree.specs(), "simulatedCell.xml"}), dir, dir + "out.txt");
    startPlan(p, plan);
    if (HasFatalFailure()) return;
    // The plan runs: its log has rows in its part file, 3 s of them (a row each 10 ms): the
    // arm moves in the plan's first move by then.
    std::size_t rowsSeen = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
          for (const auto& f : filesStartingWith(dir, plan + "_")) rowsSeen = std::max(rowsSeen, countLines(readFile(f)));
          return rowsSeen >= 300 || p.exited();
        },
        std::chrono::seconds(90)))
        << p.output();
    ASSERT_GE(rowsSeen, 300u) << p.output();
    p.signal(sig);
    EXPECT_EQ(p.waitExit(30), 0) << p.output();
    EXPECT_NE(p.output().find("close robot demo program!"), std::string::npos) << p.output();
    {
      const std::string out = p.output();
      const std::size_t at = out.find("the arm's planned end is commanded ");
      ASSERT_NE(at, std::string::npos) << out;
      const std::string speed = "largest joint speed ";
      const std::size_t v = out.find(speed, at);
      ASSERT_NE(v, std::string::npos) << out.substr(at);
      // The line gives the speed rounded to 4 decimals: one just below the rest speed may
      // read as the rest speed rounded.
      EXPECT_LE(std::stod(out.substr(v + speed.size())), std::round(qzv::k_decelRestJntVel * 1e4) / 1e4)
          << out.substr(at, 160);
    }
    const std::vector<std::filesystem::path> files = filesStartingWith(dir, plan + "_");
    ASSERT_EQ(files.size(), 1u) << "only the CSV stays: " << (files.empty() ? "" : files[0].string());
    EXPECT_EQ(files[0].extension(), ".csv") << files[0];
    std::stringstream rows(readFile(files[0].string()));
    std::string line;
    ASSERT_TRUE(std::getline(rows, line));
    const std::vector<std::string> header = split(line);
    ASSERT_EQ(header.size(), 220u) << line;
    EXPECT_EQ(header.front(), "ProgramTime");
    EXPECT_EQ(header.back(), "TorqueObv6");
    std::size_t n = 0;
    while (std::getline(rows, line)) {
      ++n;
      ASSERT_EQ(split(line).size(), 220u) << "row " << n << ": " << line;
    }
    EXPECT_GE(n, rowsSeen);
    EXPECT_NE(p.output().find(files[0].filename().string()), std::string::npos) << p.output();
  }
}

namespace {
/// Whether a process of uid/gid 65534 (nobody) can connect to the AF_UNIX socket at
/// the path: 1 yes, 0 no (refused or no permission), -1 could not tell.
int connectableByNobody(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    _exit(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 1 : 0);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) > 1) return -1;
  return WEXITSTATUS(st);
}

/// The IPC paths of the comm configuration's IPC nodes.
std::vector<std::string> ipcPaths(const std::string& commCfg) {
  std::vector<std::string> out;
  const std::string text = readFile(commCfg), key = "type: \"IPC\" port: \"";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const std::size_t from = at + key.size();
    out.push_back("/tmp/pipeline." + text.substr(from, text.find('"', from) - from));
  }
  return out;
}
}  // namespace

// Started with umask 000 (as a service manager may start it), helmsman makes nothing
// that other users may write: its logs, the plan's log, the history database, their
// folders and its IPC sockets; and no other user can connect to its log channel or
// its status channel.
TEST_F(ProgramTest, NothingItMakesIsWritableByOthersWhateverTheUmask) {
  const std::string plan = "demoSquare";
  const auto started = std::filesystem::file_time_type::clock::now();
  const mode_t old = umask(0);
  Program p(args({tree.specs(), "simulatedCell.xml"}), work, work + "out.txt");
  umask(old);
  startPlan(p, plan);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(p.waitForOutput("[PT_TRANSITION] - from NULL to ready", 60)) << p.output();
  // The sockets while they are bound.
  std::map<std::string, std::string> table;  // path -> what was found
  bool anySocket = false;
  for (const std::string& s : ipcPaths(tree.specs() + "commCfg.prototxt")) {
    struct stat st {};
    if (lstat(s.c_str(), &st) != 0) continue;
    anySocket = anySocket || S_ISSOCK(st.st_mode);
    std::ostringstream row;
    row << std::oct << (st.st_mode & 07777);
    if (getuid() == 0) row << (connectableByNobody(s) == 0 ? " not connectable by uid 65534" : " CONNECTABLE by uid 65534");
    table[s] = row.str();
    EXPECT_EQ(st.st_mode & 0777, 0600u) << s << " is not owner-only";
    if (getuid() == 0) EXPECT_EQ(connectableByNobody(s), 0) << s << " accepts another user";
  }
  EXPECT_TRUE(anySocket) << "no IPC socket of the comm configuration was found";
  p.type("t");
  ASSERT_TRUE(waitUntil([&] { return !planEnd(p.output(), plan).empty() || p.exited(); }, std::chrono::seconds(60)));
  p.terminate();
  EXPECT_EQ(p.waitExit(30), 0) << p.output();
  // Every file and folder it made (newer than its start) under its working folder.
  bool log = false, planLog = false, history = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(work)) {
    if (e.path() == work + "out.txt" || e.last_write_time() < started) continue;
    struct stat st {};
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    const std::string name = e.path().filename().string();
    log = log || e.path().extension() == ".log";
    planLog = planLog || (name.rfind(plan + "_", 0) == 0 && e.path().extension() == ".csv");
    history = history || name == "QzvHistory.db";
    std::ostringstream row;
    row << std::oct << (st.st_mode & 07777);
    table[e.path().string()] = row.str();
    EXPECT_EQ(st.st_mode & 0002, 0u) << e.path() << " is writable by others";
  }
  EXPECT_TRUE(log && planLog && history) << "log " << log << ", plan log " << planLog << ", history " << history;
  std::string rows;
  for (const auto& [path, what] : table) rows += "  " + what + "  " + path + "\n";
  std::printf("what helmsman made, started with umask 000:\n%s", rows.c_str());
}

// A directory another user left at the log channel's IPC path ends nothing by an
// abort: helmsman refuses to start, naming the path, its owner and what to do.
TEST_F(ProgramTest, AFolderPlantedAtTheLogChannelIsRefusedByName) {
  std::string path;
  for (const std::string& s : ipcPaths(tree.specs() + "commCfg.prototxt")) {
    if (s.size() > 12 && s.compare(s.size() - 12, 12, ".Loghelmsman") == 0) path = s;
  }
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(mkdir(path.c_str(), 0777), 0) << path;
  if (getuid() == 0) ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  Program p(args({tree.specs(), "simulatedCell.xml", "noCli"}), work, work + "out.txt");
  const int status = p.waitExit(60);
  rmdir(path.c_str());
  EXPECT_EQ(status, 1) << p.output();
  const std::string out = p.output();
  EXPECT_NE(out.find("the IPC path " + path + " is a directory of uid " + (getuid() == 0 ? "65534" : "")), std::string::npos)
      << out;
  EXPECT_NE(out.find("give the channel another name in the comm configuration (commCfg.prototxt)"), std::string::npos) << out;
}
