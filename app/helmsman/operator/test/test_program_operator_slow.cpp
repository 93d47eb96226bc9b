// The helmsman program serves the operator service on the gRPC server of its
// comm object (address of the comm configuration, 127.0.0.1 in the sample),
// inside a private network namespace of the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "CommUIAndRobot.grpc.pb.h"
#include "HelmsmanTestTree.h"
#include "QzvNetns.h"
#include "QzvProgramOutput.h"

using namespace qzv;
using namespace qzv::test;

TEST(OperatorProgram, ProgramServesTheOperatorServiceAtTheConfiguredAddress) {
  QZV_REQUIRE_NETNS();
  SampleTree tree("helmsman_operator_program");
  // IPC endpoints of the copy's own (they are file names shared by every process).
  const std::string comm = tree.specs() + "commCfg.prototxt";
  std::string text = readFile(comm);
  const std::string prefix = "port: \"sample.", own = "port: \"op" + std::to_string(getpid()) + ".";
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + own.size())) {
    text.replace(at, prefix.size(), own);
  }
  writeFile(comm, text);
  const std::string work = tree.root() + "work/";
  std::filesystem::create_directories(work);
  const std::string out = work + "out.txt";
  const qzv::test::ProgramOutputOnFailure shown("helmsman", out);  // at the test's end, when it failed
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (chdir(work.c_str()) != 0) _exit(126);
    const std::string specs = tree.specs();
    execl(QZV_HELMSMAN_BIN, QZV_HELMSMAN_BIN, specs.c_str(), "simulatedCell.xml", "noCli", nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(
      grpc::CreateChannel("127.0.0.1:50051", grpc::InsecureChannelCredentials()));
  proto_robotcmd_fromui::queryPlanResponse rep;
  grpc::Status st;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
    proto_robotcmd_fromui::queryPlanRequest q;
    q.set_plan_name("demoSquare");
    st = stub->queryPlan(&ctx, q, &rep);
    if (st.ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until && waitpid(pid, nullptr, WNOHANG) == 0);
  EXPECT_TRUE(st.ok()) << st.error_message() << "\n" << readFile(out);
  EXPECT_TRUE(rep.result());
  EXPECT_EQ(rep.error_message(), "Plan");
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}
