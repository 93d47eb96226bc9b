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
#include <atomic>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "CommUIAndRobot.grpc.pb.h"
#include "HelmsmanTestTree.h"
#include "QzvNetns.h"
#include "QzvProgramOutput.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// helmsman on a copy of the sample with IPC endpoints of its own, its output in *out.
pid_t startProgram(SampleTree& tree, std::string* out) {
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
  *out = work + "out.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (chdir(work.c_str()) != 0) _exit(126);
    const std::string specs = tree.specs();
    execl(QZV_HELMSMAN_BIN, QZV_HELMSMAN_BIN, specs.c_str(), "simulatedCell.xml", "noCli", nullptr);
    _exit(127);
  }
  return pid;
}

// Waits (bounded) until the program answers queryPlan; its last status.
grpc::Status waitServing(proto_robotcmd_fromui::comm_UI_Service::Stub& stub, pid_t pid,
                         proto_robotcmd_fromui::queryPlanResponse* rep) {
  grpc::Status st;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
    proto_robotcmd_fromui::queryPlanRequest q;
    q.set_plan_name("demoSquare");
    st = stub.queryPlan(&ctx, q, rep);
    if (st.ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until && waitpid(pid, nullptr, WNOHANG) == 0);
  return st;
}

// Waits up to limit for the program's end; SIGKILL after it. True when it ended by itself.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit, int* status) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

}  // namespace

TEST(OperatorProgram, ProgramServesTheOperatorServiceAtTheConfiguredAddress) {
  QZV_REQUIRE_NETNS();
  SampleTree tree("helmsman_operator_program");
  std::string out;
  const pid_t pid = startProgram(tree, &out);
  const qzv::test::ProgramOutputOnFailure shown("helmsman", out);  // at the test's end, when it failed
  ASSERT_GT(pid, 0);
  auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(
      grpc::CreateChannel("127.0.0.1:50051", grpc::InsecureChannelCredentials()));
  proto_robotcmd_fromui::queryPlanResponse rep;
  const grpc::Status st = waitServing(*stub, pid, &rep);
  EXPECT_TRUE(st.ok()) << st.error_message() << "\n" << readFile(out);
  EXPECT_TRUE(rep.result());
  EXPECT_EQ(rep.error_message(), "Plan");
  kill(pid, SIGTERM);
  int status = 0;
  (void)endsWithin(pid, std::chrono::seconds(30), &status);
}

// SIGTERM while every server thread runs an endless history query (each sent again as
// soon as it ends): helmsman ends as it does without them. Its end takes the arm's stop
// time (at most 2 s) and 1 s for the brakes, the server's 2 s for the calls in flight,
// and a query that came after the end began its 2 s; twice that for a loaded machine.
TEST(OperatorProgram, SigtermEndsTheProgramWhileHistoryQueriesRun) {
  QZV_REQUIRE_NETNS();
  SampleTree tree("helmsman_operator_history_end");
  std::string out;
  const pid_t pid = startProgram(tree, &out);
  const qzv::test::ProgramOutputOnFailure shown("helmsman", out);
  ASSERT_GT(pid, 0);
  auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(
      grpc::CreateChannel("127.0.0.1:50051", grpc::InsecureChannelCredentials()));
  proto_robotcmd_fromui::queryPlanResponse rep;
  ASSERT_TRUE(waitServing(*stub, pid, &rep).ok()) << readFile(out);
  std::string list = "(VALUES (1)";
  for (int i = 2; i <= 1000; ++i) list += ",(" + std::to_string(i) + ")";
  list += ")";
  proto_robotcmd_fromui::QueryHistoryRequest q;
  q.set_table_name("CAT0");
  q.mutable_select_raw()->set_raw_condition("WHERE 0 UNION ALL SELECT 1, 2, count(*) FROM " + list + " a, " + list +
                                            " b, " + list + " c");
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      while (!stop.load()) {
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
        proto_robotcmd_fromui::QueryHistoryResponse r;
        ++sent;
        if (!stub->queryHistoryData(&ctx, q, &r).ok()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  // Sent: a query the server has not started yet starts before its end all the same.
  ASSERT_TRUE(waitUntil([&] { return sent.load() >= 4; }, std::chrono::seconds(30)));
  kill(pid, SIGTERM);
  int status = 0;
  const bool ended = endsWithin(pid, std::chrono::seconds(2 * (2 + 1 + 2 + 2)), &status);
  stop = true;
  for (std::thread& t : callers) t.join();
  EXPECT_TRUE(ended) << "helmsman still ran 14 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
