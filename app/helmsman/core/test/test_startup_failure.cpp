// The start-up of helmsman in-process (helmsmanMain), on a copy of the sample in the
// test's private network namespace: a start-up that fails half way takes down what it
// had brought up before it returns.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "HelmsmanApp.h"
#include "HelmsmanTestTree.h"
#include "QzvNetns.h"
#include "QzvScheduler.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTestTmp.h"

using namespace qzv;
using namespace qzv::test;

namespace {

/// A TCP socket listening on 127.0.0.1:port, or -1 when the port is taken.
int listenOn(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/// In the death test's child: the start-up on a copy of the sample whose gRPC port is
/// held, then what is left of it. Ends the process.
[[noreturn]] void failLateAndLookAtWhatIsLeft() {
  ::dup2(2, 1);
  std::vector<std::string> problems;
  {
    SampleTree tree{"helmsman_late_failure"};
    // IPC endpoints of the copy's own (they are file names shared by every process).
    const std::string comm = tree.specs() + "commCfg.prototxt";
    std::string text = readFile(comm);
    const std::string prefix = "port: \"sample.";
    const std::string own = "port: \"f" + uniqueSuffix() + ".";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + own.size())) {
      text.replace(at, prefix.size(), own);
    }
    writeFile(comm, text);
    const std::string work = tree.root() + "work/";
    std::filesystem::create_directories(work);
    if (chdir(work.c_str()) != 0) problems.push_back("chdir");
    const int grpcHolder = listenOn(50051);  // the sample's RobotGrpc endpoint
    if (grpcHolder < 0) problems.push_back("cannot hold the gRPC port");
    std::string program = "helmsman";
    std::string specs = tree.specs();
    std::string robotFile = "simulatedCell.xml";
    std::string noCli = "noCli";
    char* argv[] = {program.data(), specs.data(), robotFile.data(), noCli.data(), nullptr};
    const int status = helmsmanMain(4, argv);
    if (status != 1) problems.push_back("helmsmanMain returned " + std::to_string(status));
    const int syncPort = listenOn(55555);
    if (syncPort < 0) problems.push_back("the clock synchronisation still listens on 55555");
    if (syncPort >= 0) close(syncPort);
    if (Singleton<TaskPool>::instance()->state() == TaskPool::State::Started) {
      problems.push_back("the task pool's workers still run");
    }
    const std::size_t tasks = Singleton<Scheduler>::instance()->taskCount();
    if (tasks != 0) problems.push_back(std::to_string(tasks) + " scheduler tasks are left");
    if (g_robot.getRobotInterface() != nullptr) problems.push_back("the robot interface is not released");
    if (grpcHolder >= 0) close(grpcHolder);
    if (chdir("/") != 0) problems.push_back("chdir /");
  }
  for (const std::string& p : problems) std::fprintf(stderr, "left behind: %s\n", p.c_str());
  if (problems.empty()) std::fprintf(stderr, "nothing left running\n");
  std::fflush(stderr);
  std::_Exit(problems.empty() ? 0 : 1);
}

}  // namespace

// The operator's gRPC port is taken, so the start-up fails at the comm object, after the
// clock synchronisation, the scheduler, the task pool, the event loop and the robot came
// up: when helmsmanMain has returned 1, the clock synchronisation no longer listens, no
// worker or scheduler task runs and the robot interface is released.
TEST(StartUpDeathTest, AStartUpThatFailsLateTakesDownWhatItBroughtUp) {
  QZV_REQUIRE_NETNS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(failLateAndLookAtWhatIsLeft(), testing::ExitedWithCode(0), "nothing left running");
}
