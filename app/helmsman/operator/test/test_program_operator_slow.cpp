// The helmsman program serves the operator service on the gRPC server of its
// comm object (address of the comm configuration, 127.0.0.1 in the sample),
// inside a private network namespace of the test; HTTP/2 floods at that service.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "CommUIAndRobot.grpc.pb.h"
#include "HelmsmanTestTree.h"
#include "QzvHttp2Flood.h"
#include "QzvNetns.h"
#include "QzvProgramOutput.h"
#include "RemoteFileSystem.grpc.pb.h"
#include "RuntimeTestEnv.h"
#include "TrustedTestDir.h"

using namespace qzv;
using namespace qzv::test;

namespace {

/// helmsman on a copy of the sample, started in the test's namespace, its output in a
/// file; serving() waits until its operator service answers; ended at the end. The copy
/// lies in the folder `at` when one is given (it must exist), else in a temporary one.
class Helmsman {
public:
  explicit Helmsman(const std::string& tag, const std::string& at = "")
      : m_tree(tag), m_root(at.empty() ? m_tree.root() : at + "/") {
    if (!at.empty()) std::filesystem::copy(m_tree.root(), m_root, std::filesystem::copy_options::recursive);
    // IPC endpoints of the copy's own (they are file names shared by every process).
    const std::string comm = specs() + "commCfg.prototxt";
    std::string text = readFile(comm);
    const std::string prefix = "port: \"sample.", own = "port: \"op" + std::to_string(getpid()) + ".";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + own.size())) {
      text.replace(at, prefix.size(), own);
    }
    writeFile(comm, text);
    const std::string work = m_root + "work/";
    std::filesystem::create_directories(work);
    m_out = work + "out.txt";
    m_shown = std::make_unique<qzv::test::ProgramOutputOnFailure>("helmsman", m_out);
    m_pid = fork();
    if (m_pid == 0) {
      const int fd = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      if (chdir(work.c_str()) != 0) _exit(126);
      const std::string dir = specs();
      execl(QZV_HELMSMAN_BIN, QZV_HELMSMAN_BIN, dir.c_str(), "simulatedCell.xml", "noCli", nullptr);
      _exit(127);
    }
  }
  ~Helmsman() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (waitpid(m_pid, &status, WNOHANG) == 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
    }
  }
  pid_t pid() const { return m_pid; }
  /// Waits up to limit for the program's end (SIGKILL after it); true when it ended by itself.
  bool endsWithin(std::chrono::milliseconds limit, int* status) {
    const auto until = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < until) {
      ended = waitpid(m_pid, status, WNOHANG) == m_pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, status, 0);
    }
    m_pid = -1;  // reaped: nothing left for the destructor
    return ended;
  }
  std::string output() const { return readFile(m_out); }
  std::string specs() const { return m_root + "specs/"; }
  /// The reply of queryPlan("demoSquare") once helmsman answers, within 60 s.
  grpc::Status serving(proto_robotcmd_fromui::queryPlanResponse* rep) {
    auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(
        grpc::CreateChannel("127.0.0.1:50051", grpc::InsecureChannelCredentials()));
    grpc::Status st;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
      proto_robotcmd_fromui::queryPlanRequest q;
      q.set_plan_name("demoSquare");
      st = stub->queryPlan(&ctx, q, rep);
      if (st.ok()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until && waitpid(m_pid, nullptr, WNOHANG) == 0);
    return st;
  }

private:
  SampleTree m_tree;
  std::string m_root;
  std::string m_out;
  std::unique_ptr<qzv::test::ProgramOutputOnFailure> m_shown;  // at the test's end, when it failed
  pid_t m_pid = -1;
};

}  // namespace

TEST(OperatorProgram, ProgramServesTheOperatorServiceAtTheConfiguredAddress) {
  QZV_REQUIRE_NETNS();
  Helmsman h("helmsman_operator_program");
  ASSERT_GT(h.pid(), 0);
  proto_robotcmd_fromui::queryPlanResponse rep;
  const grpc::Status st = h.serving(&rep);
  EXPECT_TRUE(st.ok()) << st.error_message() << "\n" << h.output();
  EXPECT_TRUE(rep.result());
  EXPECT_EQ(rep.error_message(), "Plan");
}

// helmsman's file service refuses a plan file whose plan name is a path, and leaves the
// plan as it was; the plan as it is is stored.
TEST(OperatorProgram, FileServiceRefusesAPlanNamedWithAPath) {
  QZV_REQUIRE_NETNS();
  TrustedDir tmp("helmsman_operator_file_service");
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  Helmsman h("helmsman_operator_file_service", tmp.path());
  ASSERT_GT(h.pid(), 0);
  proto_robotcmd_fromui::queryPlanResponse rep;
  ASSERT_TRUE(h.serving(&rep).ok()) << h.output();
  const std::string plan = h.specs() + "plans/demoSquare.plan";
  const std::string good = readFile(plan);
  const std::string named = "plan_name: \"demoSquare\"";
  std::string bad = good;
  ASSERT_NE(bad.find(named), std::string::npos);
  bad.replace(bad.find(named), named.size(), "plan_name: \"../x\"");
  auto stub = proto::RemoteFileSystemService::NewStub(
      grpc::CreateChannel("127.0.0.1:50051", grpc::InsecureChannelCredentials()));
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "a path for its name" : "as it is");
    const std::string& text = refused ? bad : good;
    writeFile(plan, "old");
    proto::FileInfo q;
    q.set_name(plan);
    q.set_type(proto::FileInfo::FILE);
    q.set_size(static_cast<std::uint32_t>(text.size()));
    q.set_data(text);
    proto::FileResponse r;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(stub->write(&ctx, q, &r).ok());
    if (refused) {
      EXPECT_NE(r.rt().error_msg().find("plan name [../x] is refused"), std::string::npos) << r.rt().error_msg();
      EXPECT_EQ(readFile(plan), "old");
    } else {
      EXPECT_EQ(r.rt().error_code(), QZV_OK) << r.rt().error_msg();
      EXPECT_EQ(readFile(plan), good);
    }
  }
}

// HTTP/2 floods at helmsman's operator service (raw frames to 127.0.0.1:50051 in the
// test's namespace): its resident memory is to stay within 100 MiB above idle, and it
// answers afterwards. Disabled: the system's gRPC (1.51) bounds neither the rapid reset
// nor the header block flood (the README's "What the system does not do"); run it with
// --gtest_also_run_disabled_tests. Each flood stops once the growth reaches its cap.
TEST(OperatorProgram, DISABLED_FloodsKeepHelmsmanWithinItsMemoryBound) {
  QZV_REQUIRE_NETNS();
  constexpr std::int64_t k_boundKiB = 100 << 10;
  constexpr char k_method[] = "/proto_robotcmd_fromui.comm_UI_Service/queryPlan";
  const struct {
    const char* what;
    std::function<FloodResult(const FloodLimits&)> run;
  } floods[] = {
      {"rapid reset: 200000 calls, each reset at once, on one connection",
       [&](const FloodLimits& l) { return callFlood(l, k_method, CallFlood::RapidReset, 200000); }},
      {"header blocks of ever more small headers, 64 MiB on each of 20 connections",
       [&](const FloodLimits& l) { return headerBlockFlood(l, k_method, HeaderFlood::ManyHeaders, 20, 64ull << 20); }},
  };
  for (const auto& f : floods) {
    SCOPED_TRACE(f.what);
    Helmsman h("helmsman_operator_flood");
    ASSERT_GT(h.pid(), 0);
    proto_robotcmd_fromui::queryPlanResponse rep;
    ASSERT_TRUE(h.serving(&rep).ok());
    FloodLimits lim;
    lim.port = 50051;
    lim.watch = h.pid();
    lim.capKiB = 4 * k_boundKiB;  // enough to show a flood unbounded; its memory is locked
    const FloodResult r = f.run(lim);
    ASSERT_TRUE(r.error.empty()) << r.text();
    EXPECT_LE(r.peakGrowthKiB, k_boundKiB) << r.text();
    EXPECT_TRUE(h.serving(&rep).ok());
  }
}

namespace {

// A VALUES list of the numbers 1 to n.
std::string numbers(int n) {
  std::string list = "(VALUES (1)";
  for (int i = 2; i <= n; ++i) list += ",(" + std::to_string(i) + ")";
  return list + ")";
}

// History queries (of "CAT0") that run to their 2 s bound: one of a billion short
// steps, and one of few slow ones (a LIKE of a 100-byte pattern against a text of
// some 900 KB is one step of about a third of a second, and some 1000 steps pass
// between two looks of SQLite's progress handler, so only an end from outside the
// statement keeps its bound).
proto_robotcmd_fromui::QueryHistoryRequest shortStepsQuery() {
  const std::string list = numbers(1000);
  proto_robotcmd_fromui::QueryHistoryRequest q;
  q.set_table_name("CAT0");
  q.mutable_select_raw()->set_raw_condition("WHERE 0 UNION ALL SELECT 1, 2, count(*) FROM " + list + " a, " + list +
                                            " b, " + list + " c");
  return q;
}
proto_robotcmd_fromui::QueryHistoryRequest slowStepsQuery() {
  std::string big = "a.column1";
  for (int i = 0; i < 16; ++i) big += " || s.v";
  proto_robotcmd_fromui::QueryHistoryRequest q;
  q.set_table_name("CAT0");
  q.mutable_select_raw()->set_raw_condition(
      "WHERE 0 UNION ALL SELECT 1, 2, count(*) FROM (SELECT DISTINCT " + big + " AS big FROM " + numbers(2) +
      " a, (SELECT '" + std::string(56000, 'x') + "' AS v) s) m, " + numbers(1000) + " b WHERE (b.column1 || m.big) " +
      "LIKE '%" + std::string(98, 'x') + "y'");
  return q;
}

// A channel of its own connection (channels of equal arguments share one).
std::shared_ptr<grpc::Channel> ownConnection(int which) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetInt("qzv.test.connection", which);
  return grpc::CreateCustomChannel("127.0.0.1:50051", grpc::InsecureChannelCredentials(), args);
}

}  // namespace

// Three clients, each sending a history query that runs to its bound as soon as the
// one before is answered or refused, while the operator calls getRobotSysTime and
// stopPlan: 9 in 10 of the operator's calls or more are answered, and no query is
// answered later than 3 s after it was sent.
TEST(OperatorProgram, OperatorCallsAreAnsweredWhileSlowQueriesRun) {
  QZV_REQUIRE_NETNS();
  Helmsman h("helmsman_operator_slow_queries");
  ASSERT_GT(h.pid(), 0);
  proto_robotcmd_fromui::queryPlanResponse rep;
  ASSERT_TRUE(h.serving(&rep).ok()) << h.output();
  const proto_robotcmd_fromui::QueryHistoryRequest q = slowStepsQuery();
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, bounded{0};
  std::atomic<std::int64_t> longestMs{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&, i] {
      auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(ownConnection(i));
      while (!stop.load()) {
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
        proto_robotcmd_fromui::QueryHistoryResponse r;
        const auto t0 = std::chrono::steady_clock::now();
        const grpc::Status st = stub->queryHistoryData(&ctx, q, &r);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        if (ms > longestMs.load()) longestMs = ms;
        if (st.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED) ++refused;
        if (r.rt().error_msg().find("its bound") != std::string::npos) ++bounded;
      }
    });
  }
  // One query runs (a refusal came) before the operator's calls begin.
  ASSERT_TRUE(waitUntil([&] { return refused.load() > 0 || bounded.load() > 0; }, std::chrono::seconds(30)));
  auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(ownConnection(3));
  int sent = 0, answered = 0;
  for (int i = 0; i < 30; ++i) {
    {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
      proto_robotcmd_fromui::getRobotSysTimeResponse r;
      ++sent;
      if (stub->getRobotSysTime(&ctx, google::protobuf::Empty(), &r).ok()) ++answered;
    }
    {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
      proto_robotcmd_fromui::stopPlanRequest sq;
      sq.set_plan_name("demoSquare");
      proto_robotcmd_fromui::stopPlanResponse r;
      ++sent;
      if (stub->stopPlan(&ctx, sq, &r).ok()) ++answered;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // At least one query ran to its bound while the operator called.
  EXPECT_TRUE(waitUntil([&] { return bounded.load() > 0; }, std::chrono::seconds(30)));
  stop = true;
  for (std::thread& t : clients) t.join();
  EXPECT_GE(answered * 10, sent * 9) << answered << " of " << sent << " operator calls answered";
  EXPECT_LT(longestMs.load(), 3000) << "a query was answered " << longestMs.load() << " ms after it was sent";
}

// SIGTERM while every server thread runs an endless history query (each sent again as
// soon as it ends): helmsman ends as it does without them. Its end takes the arm's stop
// time (at most 2 s) and 1 s for the brakes, the server's 2 s for the calls in flight,
// and a query that came after the end began its 2 s; twice that for a loaded machine.
// Queries of short steps and of slow ones.
TEST(OperatorProgram, SigtermEndsTheProgramWhileHistoryQueriesRun) {
  QZV_REQUIRE_NETNS();
  for (const bool slowSteps : {false, true}) {
    SCOPED_TRACE(slowSteps ? "slow steps" : "short steps");
    Helmsman h("helmsman_operator_history_end");
    ASSERT_GT(h.pid(), 0);
    proto_robotcmd_fromui::queryPlanResponse rep;
    ASSERT_TRUE(h.serving(&rep).ok()) << h.output();
    auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(
        grpc::CreateChannel("127.0.0.1:50051", grpc::InsecureChannelCredentials()));
    const proto_robotcmd_fromui::QueryHistoryRequest q = slowSteps ? slowStepsQuery() : shortStepsQuery();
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
    // Into a query: its slow steps have begun.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(h.pid(), SIGTERM);
    int status = 0;
    const bool ended = h.endsWithin(std::chrono::seconds(2 * (2 + 1 + 2 + 2)), &status);
    stop = true;
    for (std::thread& t : callers) t.join();
    EXPECT_TRUE(ended) << "helmsman still ran 14 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

namespace {

// A line of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:"); 0 when it cannot be read.
std::int64_t statusKiB(pid_t pid, const std::string& key) {
  const std::string text = readFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + key.size());
}

// A connection to 127.0.0.1:port that sent the HTTP/2 preface and an empty SETTINGS
// frame and nothing more; -1 when none could be made.
int idleConnection(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static const char k_hello[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\4\0\0\0\0\0";
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      write(fd, k_hello, sizeof k_hello - 1) != static_cast<ssize_t>(sizeof k_hello - 1)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// helmsman's resident memory (VmRSS, and VmHWM its peak) idle, during one history query
// that runs to its 2 s bound, while three clients send one each at once (one runs, two
// are refused), after them, and with 10,000 idle connections (preface and SETTINGS
// only), twice, and after they closed. The figures of docs/measurements.md; it checks
// nothing (run it with --gtest_also_run_disabled_tests).
TEST(OperatorProgram, DISABLED_MemoryFigures) {
  QZV_REQUIRE_NETNS();
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  Helmsman h("helmsman_operator_memory");
  ASSERT_GT(h.pid(), 0);
  proto_robotcmd_fromui::queryPlanResponse rep;
  ASSERT_TRUE(h.serving(&rep).ok()) << h.output();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto show = [&](const std::string& what, std::int64_t peakRss) {
    std::printf("%-48s VmRSS %7lld KiB  VmHWM %7lld KiB  largest VmRSS sampled %7lld KiB\n", what.c_str(),
                static_cast<long long>(statusKiB(h.pid(), "VmRSS:")),
                static_cast<long long>(statusKiB(h.pid(), "VmHWM:")), static_cast<long long>(peakRss));
    std::fflush(stdout);
  };
  // Runs the work while VmRSS is sampled every 10 ms; the largest sample.
  const auto sampled = [&](const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> peak{0};
    std::thread sampler([&] {
      while (!done.load()) {
        peak = std::max(peak.load(), statusKiB(h.pid(), "VmRSS:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    work();
    done = true;
    sampler.join();
    return peak.load();
  };
  show("idle", statusKiB(h.pid(), "VmRSS:"));
  const proto_robotcmd_fromui::QueryHistoryRequest q = slowStepsQuery();
  const auto queries = [&](int clients) {
    std::vector<std::thread> t;
    std::atomic<int> refused{0};
    for (int i = 0; i < clients; ++i) {
      t.emplace_back([&, i] {
        auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(ownConnection(10 + i));
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        proto_robotcmd_fromui::QueryHistoryResponse r;
        if (stub->queryHistoryData(&ctx, q, &r).error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED) ++refused;
      });
    }
    for (std::thread& x : t) x.join();
    return refused.load();
  };
  std::int64_t peak = sampled([&] { queries(1); });
  show("during one 2 s query (then after it)", peak);
  int refused = 0;
  peak = sampled([&] { refused = queries(3); });
  show("three clients at once (" + std::to_string(refused) + " refused), after", peak);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  show("3 s after the queries", statusKiB(h.pid(), "VmRSS:"));
  for (int round = 1; round <= 2; ++round) {
    std::vector<int> fds;
    peak = sampled([&] {
      for (int i = 0; i < 10000; ++i) {
        const int fd = idleConnection(50051);
        if (fd >= 0) fds.push_back(fd);
      }
      std::this_thread::sleep_for(std::chrono::seconds(3));
    });
    show(std::to_string(fds.size()) + " idle connections, round " + std::to_string(round), peak);
    for (int fd : fds) close(fd);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    show("5 s after they closed, round " + std::to_string(round), statusKiB(h.pid(), "VmRSS:"));
  }
  EXPECT_TRUE(h.serving(&rep).ok());
}

namespace {

// The sample's plan named `name`, brought to `bytes` by a comment at its end.
std::string paddedPlan(const std::string& sample, const std::string& name, std::size_t bytes) {
  std::string text = sample;
  text.replace(text.find("demoSquare"), 10, name);
  if (text.size() + 4 < bytes) text += "\n# " + std::string(bytes - text.size() - 4, 'x') + "\n";
  return text;
}

// A gzip-compressed project archive holding the plan text as <plan>.plan, a
// project file naming it for each of the projects (the archive may be stored as
// any <project>.zarn of them) and an entry of `pad` zero bytes after them.
std::string packedProject(const std::vector<std::string>& projects, const std::string& plan,
                          const std::string& planText, std::size_t pad) {
  std::vector<char> out(4u << 20);
  std::size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK);
  const std::string proj = "plan_file_name: \"" + plan + ".plan\"";
  auto add = [&](const std::string& name, const std::string* text, std::size_t size) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, name.c_str());
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, 0644);
    archive_entry_set_size(en, static_cast<la_int64_t>(size));
    EXPECT_EQ(archive_write_header(a, en), ARCHIVE_OK);
    const std::string zeros(1 << 16, '\0');
    for (std::size_t done = 0; done < size;) {
      const std::size_t n = text != nullptr ? size : std::min(zeros.size(), size - done);
      (void)archive_write_data(a, text != nullptr ? text->data() : zeros.data(), n);
      done += n;
    }
    archive_entry_free(en);
  };
  for (const std::string& p : projects) add("Project/" + p + ".proj", &proj, proj.size());
  add("Project/" + plan + ".plan", &planText, planText.size());
  add("Project/pad.bin", nullptr, pad);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

std::string repeated(const std::string& entry, int n) {
  std::string list = "<?xml version=\"1.0\" ?>\n";
  for (int i = 0; i < n; ++i) list += entry;
  return list;
}

}  // namespace

// What a plan list may make helmsman do, each of its attacks while three
// clients send syncConfig back to back (each again at once when refused) and
// the operator calls getRobotSysTime and stopPlan: 9 in 10 of the operator's
// calls or more are answered and helmsman's memory stays within 100 MiB of
// its figure before; a list at its bounds is still loaded. Then one client's
// history queries back to back while a second client's are answered, 2 in 5 at
// least (each tried again when refused, for 10 s); SIGTERM during them ends
// helmsman within 10 s.
TEST(OperatorProgram, NoPlanListNorClientHoldsTheService) {
  QZV_REQUIRE_NETNS();
  constexpr std::int64_t k_boundKiB = 100 << 10;
  Helmsman h("helmsman_operator_plan_attacks");
  ASSERT_GT(h.pid(), 0);
  proto_robotcmd_fromui::queryPlanResponse rep;
  ASSERT_TRUE(h.serving(&rep).ok()) << h.output();
  const std::string plans = h.specs() + "plans/";
  const std::string sample = readFile(plans + "demoSquare.plan");
  auto sync = [](proto_robotcmd_fromui::comm_UI_Service::Stub& s) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    proto_robotcmd_fromui::generalResponse r;
    return s.syncConfig(&ctx, google::protobuf::Empty(), &r);
  };
  {
    // helmsman holds and synchronises the sample's list (Hold comes after the start).
    auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(ownConnection(20));
    ASSERT_TRUE(waitUntil([&] { return sync(*stub).ok(); }, std::chrono::seconds(60))) << h.output();
  }
  constexpr std::size_t k_mib = 1u << 20;
  const struct {
    const char* what;
    std::function<void()> plant;
    bool loads;  // syncConfig succeeds
  } attacks[] = {
      {"one 4 MiB plan named 100 times",
       [&] {
         writeFile(plans + "big.plan", paddedPlan(sample, "bigPlan", 4 * k_mib - 1024));
         writeFile(plans + "plans.xml", repeated("<plan_file>big.plan</plan_file>\n", 100));
       },
       false},
      {"a 1 MiB plans.xml naming one plan 26,000 times",
       [&] { writeFile(plans + "plans.xml", repeated("<plan_file>demoSquare.plan</plan_file>", 26000)); }, false},
      {"a small archive inflating to 245 MiB named 20 times",
       [&] {
         std::vector<std::string> names{"bomb"};
         for (int i = 0; i < 20; ++i) names.push_back("bomb" + std::to_string(i));
         const std::string bomb = packedProject(names, "bomb", paddedPlan(sample, "bomb", 0), 245 * k_mib);
         std::printf("the archive: %zu bytes\n", bomb.size());
         writeFile(plans + "bomb.zarn", bomb);
         for (int i = 0; i < 20; ++i) writeFile(plans + names[i + 1] + ".zarn", bomb);
         writeFile(plans + "plans.xml", repeated("<plan_file>bomb.zarn</plan_file>\n", 20));
       },
       false},
      {"20 such archives, each named once",
       [&] {
         std::string list = "<?xml version=\"1.0\" ?>\n";
         for (int i = 0; i < 20; ++i) list += "<plan_file>bomb" + std::to_string(i) + ".zarn</plan_file>\n";
         writeFile(plans + "plans.xml", list);
       },
       false},
      {"64 plans of just under 4 MiB",
       [&] {
         std::string list = "<?xml version=\"1.0\" ?>\n";
         for (int i = 0; i < 64; ++i) {
           const std::string name = "under" + std::to_string(i);
           if (i < 4) {
             writeFile(plans + name + ".plan", paddedPlan(sample, name, 4 * k_mib - 100));
           } else {  // past the bound in all: never read, so sparse
             writeFile(plans + name + ".plan", "");
             EXPECT_EQ(::truncate((plans + name + ".plan").c_str(), 4 * k_mib - 100), 0);
           }
           list += "<plan_file>" + name + ".plan</plan_file>\n";
         }
         writeFile(plans + "plans.xml", list);
       },
       false},
      {"four plans of just under 4 MiB, the most a list holds",
       [&] {
         std::string list = "<?xml version=\"1.0\" ?>\n";
         for (int i = 0; i < 4; ++i) list += "<plan_file>under" + std::to_string(i) + ".plan</plan_file>\n";
         writeFile(plans + "plans.xml", list);
       },
       true},
  };
  for (const auto& a : attacks) {
    SCOPED_TRACE(a.what);
    a.plant();
    const std::int64_t before = statusKiB(h.pid(), "VmRSS:");
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> peak{before};
    std::atomic<int> synced{0}, refusedFiles{0};
    std::vector<std::thread> callers;
    callers.emplace_back([&] {
      while (!stop.load()) {
        peak = std::max(peak.load(), statusKiB(h.pid(), "VmRSS:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    for (int i = 0; i < 3; ++i) {
      callers.emplace_back([&, i] {
        auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(ownConnection(30 + i));
        while (!stop.load()) {
          const grpc::Status st = sync(*stub);
          if (st.ok()) ++synced;
          if (st.error_message().find("a plan file was refused") != std::string::npos) ++refusedFiles;
        }
      });
    }
    auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(ownConnection(40));
    int sent = 0, answered = 0;
    for (int i = 0; i < 30; ++i) {
      {
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
        proto_robotcmd_fromui::getRobotSysTimeResponse r;
        ++sent;
        answered += stub->getRobotSysTime(&ctx, google::protobuf::Empty(), &r).ok();
      }
      {
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
        proto_robotcmd_fromui::stopPlanRequest sq;
        proto_robotcmd_fromui::stopPlanResponse r;
        ++sent;
        answered += stub->stopPlan(&ctx, sq, &r).ok();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The attack was made: its files were read (refused) or loaded.
    EXPECT_TRUE(waitUntil([&] { return (a.loads ? synced.load() : refusedFiles.load()) > 0; },
                          std::chrono::seconds(60)));
    stop = true;
    for (std::thread& t : callers) t.join();
    std::printf("%-56s operator calls %d of %d; syncConfig loaded %d, refused a file %d; VmRSS %lld KiB before, "
                "largest %+lld KiB\n",
                a.what, answered, sent, synced.load(), refusedFiles.load(), static_cast<long long>(before),
                static_cast<long long>(peak.load() - before));
    std::fflush(stdout);
    EXPECT_GE(answered * 10, sent * 9) << answered << " of " << sent << " operator calls answered";
    EXPECT_LE(peak.load() - before, k_boundKiB) << "helmsman grew by " << peak.load() - before << " KiB";
    EXPECT_EQ(synced.load() > 0, a.loads);
  }
  // One client's history queries back to back, a second client's tried again when refused.
  const proto_robotcmd_fromui::QueryHistoryRequest q = slowStepsQuery();
  std::atomic<bool> stop{false};
  std::thread hog([&] {
    auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(ownConnection(50));
    while (!stop.load()) {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
      proto_robotcmd_fromui::QueryHistoryResponse r;
      (void)stub->queryHistoryData(&ctx, q, &r);
    }
  });
  auto second = proto_robotcmd_fromui::comm_UI_Service::NewStub(ownConnection(51));
  int asked = 0, served = 0;
  for (int i = 0; i < 5; ++i) {
    ++asked;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
      proto_robotcmd_fromui::QueryHistoryResponse r;
      const grpc::Status st = second->queryHistoryData(&ctx, q, &r);
      if (st.ok()) {
        ++served;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::printf("second client's history queries answered: %d of %d\n", served, asked);
  std::fflush(stdout);
  EXPECT_GE(served * 5, asked * 2) << served << " of " << asked << " of the second client's queries answered";
  kill(h.pid(), SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  int status = 0;
  const bool ended = h.endsWithin(std::chrono::seconds(10), &status);
  std::printf("SIGTERM to the end: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - signalled)
                                         .count()));
  stop = true;
  hog.join();
  EXPECT_TRUE(ended) << "helmsman still ran 10 s after SIGTERM";
}

// The two ways to root's files through a configuration, against the program: a cell
// whose tool list lies outside its folder is refused by the file service (the cell
// keeps what it held) and, put in place behind the service's back, refused at start,
// naming the entry, before anything outside is read or written; a coordinate file
// that became a FIFO holds no call and not the end: syncConfig sent again and again by
// three clients fails at once, the operator's plain calls and stopPlan are answered
// (90 % at least), and SIGTERM ends helmsman within 10 s.
TEST(OperatorProgram, AConfigurationNamingOutsideOrAFifoReachesNoFileAndHoldsNoCall) {
  QZV_REQUIRE_NETNS();
  TrustedDir tmp("helmsman_operator_cfg_names");
  if (!tmp.ok()) GTEST_SKIP() << tmp.why();
  Helmsman h("helmsman_operator_cfg_names", tmp.path());
  ASSERT_GT(h.pid(), 0);
  proto_robotcmd_fromui::queryPlanResponse rep;
  ASSERT_TRUE(h.serving(&rep).ok()) << h.output();
  // Root's own file outside the configuration, which the tool list would name.
  const std::string secret = tmp.path() + "/secret";
  std::filesystem::create_directories(secret);
  writeFile(secret + "/toolList.xml", "<qzv>root's own</qzv>\n");
  ASSERT_EQ(chmod((secret + "/toolList.xml").c_str(), 0600), 0);
  const std::string cellPath = h.specs() + "simulatedCell.xml";
  const std::string cell = readFile(cellPath);
  const std::string listed = "<tool_cfg_file>noTools.xml</tool_cfg_file>";
  ASSERT_NE(cell.find(listed), std::string::npos);
  std::string outside = cell;
  outside.replace(outside.find(listed), listed.size(), "<tool_cfg_file>../../secret/toolList.xml</tool_cfg_file>");
  {
    auto files = proto::RemoteFileSystemService::NewStub(
        grpc::CreateChannel("127.0.0.1:50051", grpc::InsecureChannelCredentials()));
    proto::FileInfo q;
    q.set_name(cellPath);
    q.set_type(proto::FileInfo::FILE);
    q.set_size(static_cast<std::uint32_t>(outside.size()));
    q.set_data(outside);
    proto::FileResponse r;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(files->write(&ctx, q, &r).ok());
    EXPECT_EQ(r.rt().error_code(), QZV_FAULT);
    EXPECT_NE(r.rt().error_msg().find("[tool_cfg_file] names [../../secret/toolList.xml]"), std::string::npos)
        << r.rt().error_msg();
    EXPECT_EQ(readFile(cellPath), cell);
  }

  // The coordinate file becomes a FIFO (as a link flipped to one would lead the old reader).
  const std::string coords = h.specs() + "robot/workFrames.xml";
  ASSERT_EQ(unlink(coords.c_str()), 0);
  ASSERT_EQ(mkfifo(coords.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> syncs{0};
  std::vector<std::thread> syncing;
  struct Joined {  // however the test ends: the callers stop, a reader held in the FIFO goes on
    std::function<void()> end;
    ~Joined() { end(); }
  } joined{[&] {
    stop = true;
    const int w = open(coords.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) close(w);
    for (std::thread& t : syncing) {
      if (t.joinable()) t.join();  // each call ends by its deadline at the latest
    }
  }};
  for (int i = 0; i < 3; ++i) {
    syncing.emplace_back([&, i] {
      auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(ownConnection(i));
      while (!stop.load()) {
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        proto_robotcmd_fromui::generalResponse r;
        (void)stub->syncConfig(&ctx, google::protobuf::Empty(), &r);
        ++syncs;
        // Again as soon as it came back, give or take the 10 ms that keeps three clients of
        // failing calls from taking every server thread (a flood of any call would).
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  EXPECT_TRUE(waitUntil([&] { return syncs.load() >= 3; }, std::chrono::seconds(30))) << "syncConfig never returned";
  auto stub = proto_robotcmd_fromui::comm_UI_Service::NewStub(ownConnection(3));
  int sent = 0, answered = 0, stopsSent = 0, stopsAnswered = 0;
  for (int i = 0; i < 50; ++i) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    proto_robotcmd_fromui::getRobotSysTimeResponse r;
    ++sent;
    const grpc::Status st = stub->getRobotSysTime(&ctx, google::protobuf::Empty(), &r);
    if (st.ok()) ++answered;
    else std::printf("plain call %d: %d %s\n", i, static_cast<int>(st.error_code()), st.error_message().c_str());
    if (i % 5 == 0) continue;
    grpc::ClientContext sctx;
    sctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    proto_robotcmd_fromui::stopPlanRequest sq;
    sq.set_plan_name("demoSquare");
    proto_robotcmd_fromui::stopPlanResponse sr;
    ++stopsSent;
    if (stub->stopPlan(&sctx, sq, &sr).ok()) ++stopsAnswered;
    if (stopsSent == 20) break;
  }
  EXPECT_GE(answered * 10, sent * 9) << answered << " of " << sent << " plain calls answered";
  EXPECT_GE(stopsAnswered * 10, stopsSent * 9) << stopsAnswered << " of " << stopsSent << " stopPlan answered";
  kill(h.pid(), SIGTERM);
  const auto termAt = std::chrono::steady_clock::now();
  int status = 0;
  const bool ended = h.endsWithin(std::chrono::seconds(10), &status);
  const auto termMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - termAt).count();
  std::printf("FIFO coordinate file: %d of %d plain calls and %d of %d stopPlan answered, %d syncConfig returned, "
              "SIGTERM ended helmsman after %lld ms\n",
              answered, sent, stopsAnswered, stopsSent, syncs.load(), static_cast<long long>(termMs));
  joined.end();
  joined.end = [] {};
  EXPECT_TRUE(ended) << "helmsman still ran 10 s after SIGTERM\n" << h.output();
  EXPECT_NE(h.output().find("it is not a regular file"), std::string::npos) << h.output();

  // The cell put in place behind the service's back: helmsman refuses it at start,
  // naming the entry, and ends; root's file keeps its bytes and no copy of it appears.
  ASSERT_EQ(unlink(coords.c_str()), 0);
  writeFile(coords, readFile(std::string(QZV_SAMPLE_CONFIG_DIR) + "specs/robot/workFrames.xml"));
  writeFile(cellPath, outside);
  const std::string out = tmp.path() + "/again.txt";
  const pid_t again = fork();
  if (again == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    const std::string work = tmp.path() + "/work";
    if (chdir(work.c_str()) != 0) _exit(126);
    const std::string dir = h.specs();
    execl(QZV_HELMSMAN_BIN, QZV_HELMSMAN_BIN, dir.c_str(), "simulatedCell.xml", "noCli", nullptr);
    _exit(127);
  }
  ASSERT_GT(again, 0);
  bool gone = false;
  for (int i = 0; i < 600 && !gone; ++i) {
    gone = waitpid(again, &status, WNOHANG) == again;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!gone) {
    kill(again, SIGKILL);
    waitpid(again, &status, 0);
  }
  EXPECT_TRUE(gone) << "helmsman ran on a cell whose tool list lies outside\n" << readFile(out);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(readFile(out).find("[tool_cfg_file] names [../../secret/toolList.xml]"), std::string::npos)
      << readFile(out);
  EXPECT_EQ(readFile(secret + "/toolList.xml"), "<qzv>root's own</qzv>\n");
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) {
    if (e.is_regular_file() && e.path() != secret + "/toolList.xml" && e.path() != out) {
      EXPECT_EQ(readFile(e.path().string()).find("root's own"), std::string::npos) << e.path();
    }
  }
}
