#include <nanomsg/nn.h>
#include <nanomsg/pubsub.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/details/null_mutex.h>

#include "../Src/QzvLoggerCore.h"
#include "QzvGitVersion.h"
#include "QzvLogCapture.h"
#include "QzvLogSink.h"
#include "QzvStatus.h"
#include "QzvTempDir.h"

namespace fs = std::filesystem;
using qzv::test::initTestLogger;
using qzv::test::uniqueMarker;
using qzv::test::waitForEntry;

namespace {

std::string g_childDir;  // temporary working directory of a death-test child

// Ends a child process of a death test with the outcome of its checks.
[[noreturn]] void finishChild(bool ok, const std::string& why = "") {
  if (!g_childDir.empty()) {
    std::error_code ec;
    fs::remove_all(g_childDir, ec);
  }
  if (!ok) std::fprintf(stderr, "child check failed: %s\n", why.c_str());
  if (ok) std::fprintf(stderr, "child checks passed\n");
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(ok ? 0 : 1);
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<fs::path> filesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

void enterTempDir(const char* tag) {
  g_childDir = qzv::test::makeTempDir(tag);
  if (::chdir(g_childDir.c_str()) != 0) finishChild(false, "chdir");
}

}  // namespace

TEST(QzvLogger, LogFileNameFromStartTime) {
  std::tm t{};
  t.tm_year = 2021 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  t.tm_sec = 7;
  EXPECT_EQ(qzv::qzvLogFileName("helmsman", t), "log/helmsman_2021-03-04_05-06-07.log");
}

TEST(QzvLogger, LevelTableMapsOneToOne) {
  const char* names[] = {"trace", "debug", "info", "warning", "error", "critical", "off"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(static_cast<int>(qzv::k_qzvLogLeverMapping[i].first), i);
    EXPECT_EQ(static_cast<int>(qzv::k_qzvLogLeverMapping[i].second), i);
    EXPECT_EQ(spdlog::level::to_string_view(qzv::k_qzvLogLeverMapping[i].second), spdlog::string_view_t(names[i]));
  }
}

// The logger's own threshold is info: trace and debug reach no sink, even the
// file sink whose own threshold is trace.
TEST(QzvLogger, TraceAndDebugReachNoSink) {
  initTestLogger();
  const std::string m = uniqueMarker();
  auto* logger = qzv::Singleton<qzv::QzvLogger>::instance();
  logger->log(QZVLOG_TRACE, m + " trace");
  logger->log(QZVLOG_DEBUG, m + " debug");
  logger->log(QZVLOG_INFO, m + " info {not a format}");
  EXPECT_EQ(waitForEntry(m + " info").text, m + " info {not a format}");
  for (const auto& e : qzv::test::readLogEntries(initTestLogger())) {
    EXPECT_EQ(e.text.find(m + " trace"), std::string::npos);
    EXPECT_EQ(e.text.find(m + " debug"), std::string::npos);
  }
}

TEST(QzvLogger, OnlyOneInitialisationTakesEffect) {
  initTestLogger();
  auto* logger = qzv::Singleton<qzv::QzvLogger>::instance();
  EXPECT_TRUE(logger->isInitialized());
  EXPECT_TRUE(_QzvLogInit("other", "", 1000, 1));
  EXPECT_FALSE(logger->init("other", "", 1000, 1, 16));
  EXPECT_EQ(filesIn(fs::path(initTestLogger()).parent_path()).size(), 1u);
}

TEST(QzvLogger, SinkLevelsByIndex) {
  initTestLogger();
  const std::string m = uniqueMarker();
  testing::internal::CaptureStderr();
  _QzvLogSetLevel(QZVLOG_NNG, QZVLOG_INFO);  // no channel in this logger
  qzv::Singleton<qzv::QzvLogger>::instance()->setLevel(3, QZVLOG_INFO);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("The sink with index 1 is not created.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("The sink with index 3 is not created.\n"), std::string::npos) << err;

  _QzvLogSetLevel(QZVLOG_FILE, QZVLOG_ERROR);
  _QZV_WARNING("{} filtered warning", m);
  _QZV_ERROR(QZV_FAULT, "{} passing error", m);
  EXPECT_EQ(waitForEntry(m + " passing error").level, "error");
  _QzvLogSetLevel(QZVLOG_FILE, QZVLOG_TRACE);  // sink levels act when the worker writes
  for (const auto& e : qzv::test::readLogEntries(initTestLogger())) {
    EXPECT_EQ(e.text.find(m + " filtered warning"), std::string::npos);
  }
}

// Before initialisation messages go to the default console logger only; the
// later initialisation sets up the same facade the first message created.
TEST(QzvLoggerDeathTest, StartUpMessagesGoToTheConsoleOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        enterTempDir("log_early");
        ::dup2(2, 1);
        _QZV_INFO("early {}", "<startup>");
        auto* logger = qzv::Singleton<qzv::QzvLogger>::instance();
        if (logger->isInitialized()) finishChild(false, "initialised too early");
        if (!_QzvLogInit("early", "", 1 << 20, 1)) finishChild(false, "init");
        if (!logger->isInitialized()) finishChild(false, "not the same facade");
        _QZV_INFO("after {}", "<running>");
        logger->shutdown();
        const auto files = filesIn("log");
        if (files.size() != 1) finishChild(false, "file count");
        const std::string content = readAll(files[0]);
        finishChild(content.find("after <running>") != std::string::npos &&
                        content.find("<startup>") == std::string::npos,
                    content);
      },
      testing::ExitedWithCode(0), "\\] \\[info\\] early <startup>");
}

TEST(QzvLoggerDeathTest, EmptyNameWritesNoFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        enterTempDir("log_noname");
        if (!_QzvLogInit("", "", 1 << 20, 1)) finishChild(false, "init");
        _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_OFF);
        _QZV_INFO("nowhere");
        qzv::Singleton<qzv::QzvLogger>::instance()->shutdown();
        finishChild(!fs::exists("log"), "log folder created");
      },
      testing::ExitedWithCode(0), "child checks passed");
}

// Before a line would take the file past its limit the file is rotated: the
// current part becomes ".1" before the extension, and with one kept part a
// third part replaces the ".1" file.
TEST(QzvLoggerDeathTest, FileRotation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        enterTempDir("log_rotate");
        constexpr std::size_t k_max = 4096;
        qzv::QzvLoggerCore core;
        if (!core.init("rot", "", k_max, 1, 1024)) finishChild(false, "init");
        core.setLevel(QZVLOG_CONSOLE, spdlog::level::off);
        for (int i = 0; i < 300; ++i) core.log(QZVLOG_INFO, fmt::format("line {:04d} {}", i, std::string(80, 'x')));
        core.shutdown();
        const auto files = filesIn("log");
        if (files.size() != 2) finishChild(false, "expected two files, got " + std::to_string(files.size()));
        const std::regex current(R"(rot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)");
        const std::regex older(R"(rot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.1\.log)");
        const std::string n0 = files[0].filename().string();
        const std::string n1 = files[1].filename().string();
        if (!std::regex_match(n1, current) || !std::regex_match(n0, older)) finishChild(false, n0 + " " + n1);
        if (n0.substr(0, 23) != n1.substr(0, 23)) finishChild(false, "different stems");
        for (const auto& f : files) {
          if (fs::file_size(f) > k_max) finishChild(false, "file too large");
        }
        const std::string cur = readAll(files[1]);
        const std::string old = readAll(files[0]);
        if (cur.find("line 0299") == std::string::npos) finishChild(false, "last line missing");
        const auto firstCur = std::stoi(cur.substr(cur.find("line ") + 5, 4));
        finishChild(old.find(fmt::format("line {:04d}", firstCur - 1)) != std::string::npos &&
                        old.find("line 0000") == std::string::npos,
                    "older part does not hold the lines before the current part");
      },
      testing::ExitedWithCode(0), "child checks passed");
}

// Each message on the channel is exactly one formatted line with its line feed.
TEST(QzvLoggerDeathTest, ChannelPublishesEachLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string ep = "ipc:///tmp/qzvlog_" + qzv::test::uniqueSuffix() + ".ipc";
        const int sub = nn_socket(AF_SP, NN_SUB);
        nn_setsockopt(sub, NN_SUB, NN_SUB_SUBSCRIBE, "", 0);
        const int timeoutMs = 5000;
        nn_setsockopt(sub, NN_SOL_SOCKET, NN_RCVTIMEO, &timeoutMs, sizeof(timeoutMs));
        if (nn_connect(sub, ep.c_str()) < 0) finishChild(false, "connect");
        qzv::QzvLoggerCore core;
        if (!core.init("", ep, 0, 0, 1024)) finishChild(false, "init");
        core.setLevel(QZVLOG_CONSOLE, spdlog::level::off);
        core.log(QZVLOG_WARN, "channel {line}");
        char* buf = nullptr;
        const int n = nn_recv(sub, &buf, NN_MSG, 0);
        if (n < 0) finishChild(false, "nothing received");
        const std::string msg(buf, static_cast<std::size_t>(n));
        nn_freemsg(buf);
        const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]\[warning\] channel \{line\}\n)");
        core.shutdown();
        ::unlink(ep.substr(6).c_str());
        finishChild(std::regex_match(msg, line), msg);
      },
      testing::ExitedWithCode(0), "child checks passed");
}

// Nothing waits for a viewer at start-up, yet a subscriber that connects after
// the first lines were logged still receives them, first and in order.
TEST(QzvLoggerDeathTest, ChannelHoldsTheFirstLinesForALateSubscriber) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string ep = "ipc:///tmp/qzvlog_" + qzv::test::uniqueSuffix() + ".ipc";
        qzv::QzvLoggerCore core;
        if (!core.init("", ep, 0, 0, 1024)) finishChild(false, "init");
        core.setLevel(QZVLOG_CONSOLE, spdlog::level::off);
        core.log(QZVLOG_INFO, "early one");
        core.log(QZVLOG_INFO, "early two");
        const int sub = nn_socket(AF_SP, NN_SUB);
        nn_setsockopt(sub, NN_SUB, NN_SUB_SUBSCRIBE, "", 0);
        const int timeoutMs = 20;
        nn_setsockopt(sub, NN_SOL_SOCKET, NN_RCVTIMEO, &timeoutMs, sizeof(timeoutMs));
        if (nn_connect(sub, ep.c_str()) < 0) finishChild(false, "connect");
        std::vector<std::string> got;
        for (int i = 0; i < 500 && got.size() < 3; ++i) {
          core.log(QZVLOG_INFO, "later");
          char* buf = nullptr;
          const int n = nn_recv(sub, &buf, NN_MSG, 0);
          if (n < 0) continue;
          got.emplace_back(buf, static_cast<std::size_t>(n));
          nn_freemsg(buf);
        }
        core.shutdown();
        nn_close(sub);
        ::unlink(ep.substr(6).c_str());
        if (got.size() < 3) finishChild(false, "received " + std::to_string(got.size()) + " lines");
        finishChild(got[0].find("early one") != std::string::npos && got[1].find("early two") != std::string::npos,
                    got[0] + got[1]);
      },
      testing::ExitedWithCode(0), "child checks passed");
}

// The channel's held lines are reached by its watcher and by the logging thread
// (the logger's one thread, so the sink is made without a mutex, as the logger
// core makes it): lines that keep coming while a subscriber connects arrive
// each once and in order, the held ones first. A trial whose subscriber took
// half the holding window to connect (a loaded machine) is not judged: its held
// lines may have gone out before it was there.
TEST(QzvLogChannel, LinesLoggedWhileASubscriberConnectsArriveOnceAndInOrder) {
  using Clock = std::chrono::steady_clock;
  constexpr int k_lines = 300;
  int judged = 0;
  for (int trial = 0; trial < 12 && judged < 4; ++trial) {
    SCOPED_TRACE(trial);
    const std::string ep = "ipc:///tmp/qzvlog_" + qzv::test::uniqueSuffix() + ".ipc";
    std::vector<int> got;
    bool inTime = false;
    {
      const auto boundAt = Clock::now();
      auto sink = std::make_shared<qzv::QzvNngSink<spdlog::details::null_mutex>>(ep);
      sink->set_pattern("%v");
      std::atomic<int> logged{0};
      std::thread writer([&] {
        for (int i = 0; i < k_lines; ++i) {
          const std::string text = std::to_string(i);
          const spdlog::details::log_msg msg("channel", spdlog::level::info, text);
          sink->log(msg);
          logged.store(i + 1);
          std::this_thread::sleep_for(std::chrono::microseconds(100 + 150 * (trial % 4)));
        }
      });
      // The subscriber comes after the first lines, while the others still come.
      while (logged.load() < 5) std::this_thread::sleep_for(std::chrono::microseconds(100));
      const int sub = nn_socket(AF_SP, NN_SUB);
      nn_setsockopt(sub, NN_SUB, NN_SUB_SUBSCRIBE, "", 0);
      const int timeoutMs = 50;
      nn_setsockopt(sub, NN_SOL_SOCKET, NN_RCVTIMEO, &timeoutMs, sizeof(timeoutMs));
      EXPECT_GE(nn_connect(sub, ep.c_str()), 0);
      const auto end = Clock::now() + std::chrono::seconds(20);
      while (nn_get_statistic(sub, NN_STAT_CURRENT_CONNECTIONS) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      inTime = Clock::now() - boundAt < qzv::QzvNngSink<spdlog::details::null_mutex>::k_backlogWindow / 2;
      while (inTime && got.size() < static_cast<std::size_t>(k_lines) && Clock::now() < end) {
        char* buf = nullptr;
        const int n = nn_recv(sub, &buf, NN_MSG, 0);
        if (n < 0) continue;
        got.push_back(std::atoi(std::string(buf, static_cast<std::size_t>(n)).c_str()));
        nn_freemsg(buf);
      }
      writer.join();
      nn_close(sub);
    }
    ::unlink(ep.substr(6).c_str());
    if (!inTime) continue;
    ++judged;
    ASSERT_EQ(got.size(), static_cast<std::size_t>(k_lines));
    for (int i = 0; i < k_lines; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i) << "line " << i;
  }
  if (judged == 0) GTEST_SKIP() << "no subscriber connected within half the holding window";
}

// An endpoint that is in use makes the initialisation fail with its messages.
TEST(QzvLoggerDeathTest, ChannelBindFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        const std::string ep = "ipc:///tmp/qzvlog_" + qzv::test::uniqueSuffix() + ".ipc";
        const int holder = nn_socket(AF_SP, NN_PUB);
        if (nn_bind(holder, ep.c_str()) < 0) finishChild(false, "first bind");
        const bool ok = _QzvLogInit("", ep, 1 << 20, 1);
        const bool initialised = qzv::Singleton<qzv::QzvLogger>::instance()->isInitialized();
        nn_close(holder);
        ::unlink(ep.substr(6).c_str());
        finishChild(!ok && !initialised, "init did not fail");
      },
      testing::ExitedWithCode(0),
      "Address already in use\\. nngAddr: ipc:///tmp/qzvlog_.*failed to create QzvNngSinkSt.*failed to init "
      "QzvLoggerCore");
}

// A start that fails after the channel is bound (here the log folder cannot be made:
// a file has its name) closes the channel again: its address can be bound at once.
TEST(QzvLoggerDeathTest, FailedStartReleasesTheChannel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        enterTempDir("logfail");
        std::ofstream("log") << "a file where the log folder would be\n";
        const std::string ep = "ipc:///tmp/qzvlog_" + qzv::test::uniqueSuffix() + ".ipc";
        bool rebound = false;
        bool ok = true;
        {
          qzv::QzvLoggerCore core;
          ok = core.init("fails", ep, 1 << 20, 1, 1024);
          const int again = nn_socket(AF_SP, NN_PUB);
          const int endpoint = nn_bind(again, ep.c_str());
          rebound = endpoint >= 0;
          if (rebound) (void)nn_shutdown(again, endpoint);
          nn_close(again);
        }
        ::unlink(ep.substr(6).c_str());
        finishChild(!ok && rebound, ok ? "init did not fail" : "the channel's address is still taken");
      },
      testing::ExitedWithCode(0), "failed to create QzvFileSinkSt.*child checks passed");
}

TEST(QzvLogger, VersionBanner) {
  initTestLogger();
  _QZV_VERSION_INFO();
  const std::string rule(58, '=');
  EXPECT_EQ(waitForEntry("    Version Info").level, "info");
  EXPECT_NE(std::string(k_gitTag), "");
  EXPECT_EQ(waitForEntry("        tag       : ").text, std::string("        tag       : ") + k_gitTag);
  for (const char* label : {"        tag       : ", "        branch    : ", "        commit ver: ",
                            "        commit ts : ", "        build ts  : "}) {
    EXPECT_EQ(waitForEntry(label).level, "info") << label;
  }
}

// A log output that stops taking lines (here a pipe nobody reads) fills the queue: a
// message of the cyclic path is then dropped and counted at once instead of waiting.
TEST(QzvLoggerDeathTest, CyclicPathDropsInsteadOfWaitingOnAFullQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        enterTempDir("log_full");
        fs::create_directory("log");
        std::vector<int> readers;
        const std::time_t now = std::time(nullptr);
        for (std::time_t t = now; t < now + 3; ++t) {
          std::tm local{};
          localtime_r(&t, &local);
          const std::string name = qzv::qzvLogFileName("full", local);
          if (mkfifo(name.c_str(), 0600) != 0) finishChild(false, "mkfifo");
          readers.push_back(open(name.c_str(), O_RDONLY | O_NONBLOCK));  // held open, never read
        }
        qzv::QzvLoggerCore core;
        if (!core.init("full", "", std::size_t{1} << 30, 1, 16)) finishChild(false, "init");
        core.setLevel(QZVLOG_CONSOLE, spdlog::level::off);
        const std::string line(2000, 'x');
        double slowest = 0.0;
        {
          const qzv::CyclicReportScope cyclic;
          for (int i = 0; i < 3000; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            core.log(QZVLOG_INFO, std::string(line));
            slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
          }
        }
        if (core.droppedCyclic() == 0) finishChild(false, "nothing dropped");
        // The worker is stuck on the pipe; the child ends without waiting for it.
        finishChild(slowest < 0.05, "a cyclic log call waited " + std::to_string(slowest) + " s");
      },
      testing::ExitedWithCode(0), "child checks passed");
}

namespace {
// A static object built before the logger that still reports while it is destroyed at exit.
struct ReportsAtExit {
  ~ReportsAtExit() { _QZV_WARNING("static object destroyed <{}>", 7); }
};
}  // namespace

// At exit the logger writes out its queue before the static objects are destroyed; a
// report made after that (from a static destructor) reaches the standard error stream.
TEST(QzvLoggerDeathTest, ExitDrainsTheQueueBeforeStaticObjectsGo) {
  // A child started afresh (a child forked from this process would inherit threads of
  // earlier tests, such as the report writer, that it cannot end at its exit), writing
  // into this test's folder, which it is told through its environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* k_dirVariable = "QZV_TEST_LOG_EXIT_DIR";
  const char* given = std::getenv(k_dirVariable);
  std::unique_ptr<qzv::test::TempDir> tmp;
  if (given == nullptr) tmp = std::make_unique<qzv::test::TempDir>("log_exit");
  const std::string dir = given != nullptr ? std::string(given) : tmp->str();
  ::setenv(k_dirVariable, dir.c_str(), 1);
  EXPECT_EXIT(
      {
        if (::chdir(dir.c_str()) != 0) std::_Exit(3);
        static ReportsAtExit early;
        if (!_QzvLogInit("exit", "", 1 << 24, 1)) std::_Exit(2);
        _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_OFF);
        for (int i = 0; i < 2000; ++i) _QZV_INFO("line {:04d} {}", i, std::string(100, 'x'));
        std::exit(0);  // static destruction, no explicit shutdown
      },
      testing::ExitedWithCode(0), "static object destroyed <7>");
  ::unsetenv(k_dirVariable);
  const auto files = filesIn(fs::path(dir) / "log");
  ASSERT_EQ(files.size(), 1u);
  const std::string text = readAll(files[0]);
  EXPECT_NE(text.find("line 1999"), std::string::npos);
}
