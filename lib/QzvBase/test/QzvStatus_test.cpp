#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "QzvAllocCounter.h"
#include "QzvCyclicReporter.h"
#include "QzvLogCapture.h"
#include "QzvStatus.h"
#include "QzvTransitionReport.h"

using qzv::test::initTestLogger;
using qzv::test::uniqueMarker;
using qzv::test::waitForEntry;

namespace {

const std::string k_rule(43, '=');

std::string errorBlock(const std::string& file, int line, const std::string& function, const std::string& desc) {
  return k_rule + "\nFile Name (Line) : " + file + " (" + std::to_string(line) + ")\nFunction         : " + function +
         "\nDescription      : " + desc + "\n";
}

enum Colour { k_red = 7 };
enum class Mode : std::uint8_t { k_fast = 42 };

}  // namespace

TEST(QzvStatus, StatusValues) {
  EXPECT_EQ(static_cast<int>(QZV_OK), 1);
  EXPECT_EQ(static_cast<int>(QZV_FAULT), 0);
  EXPECT_EQ(static_cast<int>(QZV_FATAL), -1);
  EXPECT_EQ(sizeof(QzvSt), sizeof(std::int32_t));
}

// The error block layout, its level and the returned status for each error form.
TEST(QzvStatus, ErrorBlockLayoutLevelAndResult) {
  initTestLogger();
  struct Case {
    const char* what;
    QzvSt code;
    QzvSt ret;
    int form;  // 1 no format, 2 null format, 3 display with format, 4 handler with format
    const char* expectedDesc;
    const char* level;
  };
  const Case cases[] = {
      {"no description", QZV_FAULT, QZV_FAULT, 1, "(Error description not provided)", "error"},
      {"fatal code goes out critical", QZV_FATAL, QZV_FAULT, 1, "(Error description not provided)", "critical"},
      {"result is ret whatever code", QZV_FATAL, QZV_OK, 1, "(Error description not provided)", "critical"},
      {"null format gives empty description", QZV_FAULT, QZV_FAULT, 2, "", "error"},
      {"operator form", QZV_FAULT, QZV_FAULT, 3, "[UI]Joint[3] violates joint limit!", "error"},
      {"formatted description", QZV_FAULT, QZV_FATAL, 4, "Joint[3] violates joint limit!", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = "site_" + uniqueMarker() + ".cpp";
    QzvSt got = QZV_OK;
    switch (c.form) {
      case 1: got = _QzvErrorHandler(c.code, file.c_str(), "init", 123, c.ret); break;
      case 2: got = _QzvErrorHandler(c.code, file.c_str(), "init", 123, c.ret, nullptr); break;
      case 3:
        got = _QzvErrorDisplay(c.code, file.c_str(), "init", 123, c.ret, "Joint[{}] violates joint limit!", 3);
        break;
      default:
        got = _QzvErrorHandler(c.code, file.c_str(), "init", 123, c.ret, "Joint[{}] violates joint limit!", 3);
    }
    EXPECT_EQ(got, c.ret);
    const auto entry = waitForEntry(file);
    EXPECT_EQ(entry.level, c.level);
    EXPECT_EQ(entry.text, errorBlock(file, 123, "init", c.expectedDesc));
  }
}

TEST(QzvStatus, DisplayWithNullFormatIsUiMarkAlone) {
  initTestLogger();
  const std::string file = "site_" + uniqueMarker() + ".cpp";
  EXPECT_EQ(_QzvErrorDisplay(QZV_FAULT, file.c_str(), "f", 1, QZV_FAULT, nullptr), QZV_FAULT);
  EXPECT_EQ(waitForEntry(file).text, errorBlock(file, 1, "f", "[UI]"));
}

TEST(QzvStatus, WarningAndInfoForms) {
  initTestLogger();
  const std::string m = uniqueMarker();
  _QzvWarnDisplay("check done, pegIsInHole? {} {}", true, m);
  _QzvWarnHandler("plain warning {}", m);
  _QzvInfoDisplay("operator info {}", m);
  _QzvInfoHandler("plain info {}", m);
  struct Expect {
    std::string text;
    const char* level;
  };
  const Expect expects[] = {
      {"[UI]check done, pegIsInHole? true " + m, "warning"},
      {"plain warning " + m, "warning"},
      {"[UI]operator info " + m, "info"},
      {"plain info " + m, "info"},
  };
  for (const auto& e : expects) {
    const auto entry = waitForEntry(e.text);
    EXPECT_EQ(entry.text, e.text);
    EXPECT_EQ(entry.level, e.level);
  }
}

TEST(QzvStatus, ArgumentTypesAndFormatSyntax) {
  initTestLogger();
  const std::string m = uniqueMarker();
  const std::uint8_t u8 = 65;
  const std::int8_t i8 = -5;
  std::atomic<int> counter{17};
  const char chars[] = "arr";
  const char* ptr = "ptr";
  const std::int64_t big = -9000000000LL;
  const std::uint64_t ubig = 18000000000ULL;
  struct Case {
    std::string expected;
  };
  _QZV_INFO("{} types {} {} {} {} {} {} {} {} {} {:.3f} {}", m, k_red, Mode::k_fast, u8, i8, counter, chars, ptr, big,
            ubig, 1.23456, 2.5f);
  EXPECT_EQ(waitForEntry(m + " types").text,
            m + " types 7 42 65 -5 17 arr ptr -9000000000 18000000000 1.235 2.5");
  // Indexed arguments, doubled braces with and without arguments, unused arguments.
  _QZV_INFO("{1} {0} {{x}}", m + "-idx", "second");
  EXPECT_EQ(waitForEntry(m + "-idx").text, "second " + m + "-idx {x}");
  const std::string noArgs = "{{" + m + "-noargs}}";
  _QZV_INFO(noArgs.c_str());
  EXPECT_EQ(waitForEntry(m + "-noargs").text, "{" + m + "-noargs}");
  const std::string printfStyle = m + "-printf %s";
  _QZV_WARNING(printfStyle.c_str(), "dropped");
  EXPECT_EQ(waitForEntry(m + "-printf").text, printfStyle);
}

// A format that does not fit its arguments never escapes as an exception: the
// report still goes out with the raw format text, and error forms return their status.
TEST(QzvStatus, BadFormatIsReportedNotThrown) {
  initTestLogger();
  const std::string m = uniqueMarker();
  const std::string twoHoles = m + " a {} b {}";
  const std::string badSpec = m + " spec {:d}";
  const std::string loneBrace = m + " brace {";
  QzvSt st = QZV_OK;
  EXPECT_NO_THROW(st = _QzvErrorHandler(QZV_FAULT, "bad.cpp", "f", 9, QZV_FAULT, twoHoles.c_str(), 1));
  EXPECT_EQ(st, QZV_FAULT);
  EXPECT_NO_THROW(st = _QzvErrorDisplay(QZV_FATAL, "bad.cpp", "f", 9, QZV_FATAL, badSpec.c_str(), "text"));
  EXPECT_EQ(st, QZV_FATAL);
  EXPECT_NO_THROW(_QzvWarnHandler(loneBrace.c_str()));
  const std::string infoHoles = m + " info {} {}";
  EXPECT_NO_THROW(_QzvInfoDisplay(infoHoles.c_str(), 2));

  auto e1 = waitForEntry(twoHoles);
  EXPECT_EQ(e1.level, "error");
  EXPECT_NE(e1.text.find("Description      : (invalid log format: "), std::string::npos) << e1.text;
  auto e2 = waitForEntry(badSpec);
  EXPECT_EQ(e2.level, "critical");
  EXPECT_NE(e2.text.find("Description      : [UI](invalid log format: "), std::string::npos) << e2.text;
  auto e3 = waitForEntry(loneBrace);
  EXPECT_EQ(e3.level, "warning");
  EXPECT_EQ(e3.text.rfind("(invalid log format: ", 0), 0u) << e3.text;
  auto e4 = waitForEntry(infoHoles);
  EXPECT_EQ(e4.level, "info");
  EXPECT_EQ(e4.text.rfind("[UI](invalid log format: ", 0), 0u) << e4.text;
}

namespace {
int g_evaluations = 0;
QzvSt countedFault() {
  ++g_evaluations;
  return QZV_FAULT;
}
QzvSt reportFromHere(const std::string& m, int* line) {
  *line = __LINE__ + 1;
  return _QZV_ERROR(countedFault(), "site {}", m);
}
QzvSt reportUiFromHere(const std::string& m, int* line) {
  *line = __LINE__ + 1;
  return _QZV_ERROR_UI(QZV_FATAL, "ui site {}", m);
}
QzvSt reportBareFromHere(int* line) {
  *line = __LINE__ + 1;
  return _QZV_ERROR(QZV_FAULT);
}
}  // namespace

TEST(QzvStatus, ShorthandsFillTheReportingSite) {
  initTestLogger();
  const std::string m = uniqueMarker();
  int line = 0;
  g_evaluations = 0;
  EXPECT_EQ(reportFromHere(m, &line), QZV_FAULT);
  EXPECT_EQ(g_evaluations, 1);
  EXPECT_EQ(waitForEntry("site " + m).text, errorBlock(__FILE__, line, "reportFromHere", "site " + m));

  const auto ui = reportUiFromHere(m, &line);
  EXPECT_EQ(ui, QZV_FATAL);
  const auto e = waitForEntry("ui site " + m);
  EXPECT_EQ(e.level, "critical");
  EXPECT_EQ(e.text, errorBlock(__FILE__, line, "reportUiFromHere", "[UI]ui site " + m));

  EXPECT_EQ(reportBareFromHere(&line), QZV_FAULT);
  const std::string site = "File Name (Line) : " + std::string(__FILE__) + " (" + std::to_string(line) + ")";
  EXPECT_EQ(waitForEntry(site).text, errorBlock(__FILE__, line, "reportBareFromHere", "(Error description not provided)"));

  _QZV_WARNING_UI("{} warn ui", m);
  EXPECT_EQ(waitForEntry(m + " warn ui").text, "[UI]" + m + " warn ui");
  _QZV_INFO_UI("{} info ui", m);
  EXPECT_EQ(waitForEntry(m + " info ui").text, "[UI]" + m + " info ui");
  _QZV_ASSERT(1 + 1 == 2, "never fires {}", m);  // a holding condition does nothing
}

// The assertion block goes out at critical level, then the process aborts.
// The logger is not initialised in the child, so the block reaches the console
// (redirected to standard error here).
TEST(QzvStatusDeathTest, AssertLogsBlockAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string rule = "={43}";
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        _QzvAssertHandler("armCommand != nullptr", "robot.cpp", "init", 77);
      },
      "\\[critical\\] " + rule +
          "\nAssert Condition : armCommand != nullptr\nFile Name \\(Line\\) : robot.cpp \\(77\\)\nFunction         : "
          "init\nDescription      : \\(Assert description not provided\\)\n");
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        _QZV_ASSERT(QZV_FAULT, "unsupported for type {}", 5);
      },
      "Assert Condition : QZV_FAULT\n.*Function         : TestBody\nDescription      : unsupported for type 5\n");
}

// With the asynchronous logger running, the assertion report drains it before
// the abort, so the block is written out by the worker thread.
TEST(QzvStatusDeathTest, AssertFlushesTheRunningLogger) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        if (_QzvLogInit("", "", 1 << 20, 1)) {
          _QZV_INFO("before the assertion");
          _QzvAssertHandler("x > 0", "ctl.cpp", "step", 5, "x is {}", -2);
        }
      },
      R"(\]\[info\] before the assertion
.*\]\[critical\] ={43}
Assert Condition : x > 0
.*Description      : x is -2
)");
}

// On the cyclic path each reporting site goes out once, then at most once per interval
// with the count held back in between; outside it every report goes out.
TEST(QzvStatus, CyclicPathRateLimitsEachSite) {
  const std::string& file = initTestLogger();
  const std::string m = uniqueMarker();
  auto fault = [&](int i) { return _QZV_ERROR(QZV_FAULT, "cyclic fault {} {}", m, i); };
  auto warn = [&](int i) { _QZV_WARNING("cyclic warning {} {}", m, i); };
  EXPECT_FALSE(qzv::inCyclicPath());
  {
    const qzv::CyclicReportScope scope;
    EXPECT_TRUE(qzv::inCyclicPath());
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(fault(i), QZV_FAULT);
      warn(i);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(qzv::k_cyclicReportIntervalS + 0.05));
    EXPECT_EQ(fault(100), QZV_FAULT);
  }
  EXPECT_FALSE(qzv::inCyclicPath());
  for (int i = 200; i < 203; ++i) (void)fault(i);  // the report, not the status, is under test here
  ASSERT_FALSE(waitForEntry("cyclic fault " + m + " 202").level.empty());
  ASSERT_FALSE(waitForEntry("cyclic warning " + m + " 0").level.empty());
  std::vector<std::string> faults;
  int warnings = 0;
  for (const auto& e : qzv::test::readLogEntries(file)) {
    const auto at = e.text.find("cyclic fault " + m + " ");
    if (at != std::string::npos) faults.push_back(e.text.substr(at + 14 + m.size()));
    if (e.text.find("cyclic warning " + m) != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1);
  ASSERT_EQ(faults.size(), 5u);
  EXPECT_EQ(faults[0].substr(0, 2), "0\n");
  EXPECT_EQ(faults[1].substr(0, 38), "100 (99 like reports held back)\n");
  EXPECT_EQ(faults[2].substr(0, 4), "200\n");
}

// The limit is kept per reporting object and site: two primitives refusing from
// the same line within one interval are both logged, one right after the other,
// while a second report of one of them within the interval is held back.
// Deciding and reporting allocate nothing.
TEST(QzvStatus, CyclicPathRateLimitsEachReporterApart) {
  const std::string& file = initTestLogger();
  const std::string m = uniqueMarker();
  const int first = 11, second = 22;  // two reporting objects (a primitive's address serves)
  auto refuse = [&](const char* who, int i) { return _QZV_ERROR(QZV_FAULT, "no free job slot {} {} {}", m, who, i); };
  std::size_t allocations = 0;
  {
    const qzv::CyclicReportScope scope;
    qzv::resetCyclicReports();
    qzv::test::AllocCounter counter;
    for (int i = 0; i < 3; ++i) {
      {
        const qzv::CyclicReporterScope reporter(&first);
        EXPECT_EQ(refuse("TimeOptimalMoveJ", i), QZV_FAULT);
      }
      const qzv::CyclicReporterScope reporter(&second);
      EXPECT_EQ(refuse("MoveIK", i), QZV_FAULT);
      const qzv::CyclicReporterScope nested(&first);  // the innermost scope names the reporter
      EXPECT_EQ(refuse("TimeOptimalMoveJ nested", i), QZV_FAULT);
    }
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u);
  _QZV_INFO("reporters end {}", m);
  ASSERT_FALSE(waitForEntry("reporters end " + m).level.empty());
  std::vector<std::string> seen;
  for (const auto& e : qzv::test::readLogEntries(file)) {
    const auto at = e.text.find("no free job slot " + m + " ");
    if (at != std::string::npos) seen.push_back(e.text.substr(at + 18 + m.size(), e.text.find('\n', at) - at - 18 - m.size()));
  }
  // The first of each reporter goes out; the rest of the interval is held back per reporter.
  EXPECT_EQ(seen, (std::vector<std::string>{"TimeOptimalMoveJ 0", "MoveIK 0"}));
}

namespace {

// Decides one report of reporter `who` at the site on the cyclic path at time t (ns).
bool dueAt(const void* who, std::int64_t t, std::uint32_t* held) {
  static const char k_site[] = "limiter_table_site.cpp";
  const qzv::CyclicReporterScope reporter(who);
  return qzv::detail::cyclicReportDueAt(k_site, 7, t, held);
}

}  // namespace

// Only pairs (reporter, site) that reported within the last interval hold a slot of
// the limit: the first report of a new pair goes out although many pairs of objects
// long gone reported before, and the limit still holds back what comes within the
// interval of a pair; pairs that reported within it keep their slots while new pairs
// come. Allocation-free.
TEST(QzvStatus, CyclicLimitKeepsOnlyThePairsOfTheLastInterval) {
  static std::array<char, 16000> objects{};  // the reporters: primitives of plans loaded one after another
  const auto interval = static_cast<std::int64_t>(qzv::k_cyclicReportIntervalS * 1e9);
  const std::int64_t t0 = std::int64_t{1} << 40;  // any steady-clock time
  std::uint32_t held = 0;
  std::size_t allocations = 0;
  const qzv::CyclicReportScope scope;
  {
    qzv::resetCyclicReports();
    qzv::test::AllocCounter counter;
    for (int i = 0; i < 9000; ++i) (void)dueAt(&objects[i], t0 + i, &held);  // their rate, not under test here
    const std::int64_t t1 = t0 + 2 * interval;
    int out = 0;
    for (int i = 9000; i < 9100; ++i) out += dueAt(&objects[i], t1, &held) ? 1 : 0;
    EXPECT_EQ(out, 100) << "first reports of new pairs held back: " << 100 - out;
    int heldBack = 0;
    for (int i = 9000; i < 9100; ++i) heldBack += dueAt(&objects[i], t1 + interval / 2, &held) ? 0 : 1;
    EXPECT_EQ(heldBack, 100) << "within the interval of a pair";
    int withCount = 0;
    for (int i = 9000; i < 9100; ++i) withCount += dueAt(&objects[i], t1 + interval + interval / 2, &held) && held == 1;
    EXPECT_EQ(withCount, 100) << "each goes out again, saying one was held back";
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u);
  {
    qzv::resetCyclicReports();
    for (int i = 0; i < 6000; ++i) (void)dueAt(&objects[i], t0, &held);
    for (int i = 6000; i < 16000; ++i) (void)dueAt(&objects[i], t0 + interval / 2, &held);
    int out = 0;
    for (int i = 0; i < 6000; ++i) out += dueAt(&objects[i], t0 + interval / 2 + 1, &held) ? 1 : 0;
    EXPECT_EQ(out, 0) << "pairs that reported within the interval lost their slots to new pairs";
  }
  {
    // A report held back is a report within the interval: its pair keeps its slot and
    // the count, though its last report that went out is older than the interval.
    qzv::resetCyclicReports();
    for (int i = 0; i < 2000; ++i) (void)dueAt(&objects[i], t0, &held);
    for (int i = 0; i < 2000; ++i) (void)dueAt(&objects[i], t0 + interval / 2, &held);
    for (int i = 2000; i < 4000; ++i) (void)dueAt(&objects[i], t0 + interval + interval / 4, &held);
    int withCount = 0;
    for (int i = 0; i < 2000; ++i) withCount += dueAt(&objects[i], t0 + interval + interval / 2, &held) && held == 1;
    EXPECT_EQ(withCount, 2000) << "pairs just held back lost their slots or counts: " << 2000 - withCount;
  }
  {
    // A new pair that takes over the slot of a quiet one whose last report was held
    // back starts afresh: its first report goes out naming no held-back reports.
    qzv::resetCyclicReports();
    for (int i = 0; i < 4000; ++i) (void)dueAt(&objects[i], t0, &held);
    for (int i = 0; i < 4000; ++i) (void)dueAt(&objects[i], t0 + interval / 2, &held);
    int clean = 0;
    for (int i = 4000; i < 5000; ++i) clean += dueAt(&objects[i], t0 + 2 * interval, &held) && held == 0;
    EXPECT_EQ(clean, 1000) << "first reports of new pairs naming another pair's held reports: " << 1000 - clean;
  }
  qzv::resetCyclicReports();
}

// A report that goes out on the cyclic path is formatted into a fixed buffer and
// queued; the calling thread allocates nothing, and the log holds the same block or
// message a report off the cyclic path writes.
TEST(QzvStatus, CyclicReportThatGoesOutAllocatesNothingAndKeepsItsText) {
  initTestLogger();
  const std::string m = uniqueMarker();
  const std::string file = "cyc_" + m + ".cpp";
  const std::string desc(40, 'd');
  std::size_t allocations = 0;
  {
    const qzv::CyclicReportScope scope;
    qzv::resetCyclicReports();
    qzv::test::AllocCounter counter;
    const QzvSt got = _QzvErrorHandler(QZV_FATAL, file.c_str(), "step", 77, QZV_FAULT, "joint {} at {:.3f} {} {}",
                                       3, 1.25, desc, m);
    const QzvSt none = _QzvErrorHandler(QZV_FAULT, file.c_str(), "step", 78, QZV_FAULT);
    _QZV_WARNING_UI("cyclic ui warning {} {}", m, Mode::k_fast);
    allocations = counter.count();
    EXPECT_EQ(got, QZV_FAULT);
    EXPECT_EQ(none, QZV_FAULT);
  }
  EXPECT_EQ(allocations, 0u);
  const auto block = waitForEntry("joint 3 at 1.250 " + desc + " " + m);
  EXPECT_EQ(block.level, "critical");
  EXPECT_EQ(block.text, errorBlock(file, 77, "step", "joint 3 at 1.250 " + desc + " " + m));
  const auto bare = waitForEntry(file + " (78)");
  EXPECT_EQ(bare.level, "error");
  EXPECT_EQ(bare.text, errorBlock(file, 78, "step", "(Error description not provided)"));
  const auto ui = waitForEntry("cyclic ui warning " + m);
  EXPECT_EQ(ui.level, "warning");
  EXPECT_EQ(ui.text, "[UI]cyclic ui warning " + m + " 42");
}

// A burst larger than the report queue: every report is either written or counted as dropped.
TEST(QzvStatus, CyclicReportBurstIsWrittenOrCountedDropped) {
  const std::string& file = initTestLogger();
  const std::string m = uniqueMarker();
  const std::uint64_t droppedBefore = qzv::cyclicReportsDropped();
  constexpr int k_reports = 3000;
  {
    const qzv::CyclicReportScope scope;
    for (int i = 0; i < k_reports; ++i) {
      qzv::resetCyclicReports();
      _QZV_INFO("burst {} {}", m, i);
    }
  }
  qzv::drainCyclicReports();
  _QZV_INFO("burst end {}", m);
  ASSERT_FALSE(waitForEntry("burst end " + m).level.empty());
  int written = 0;
  int last = -1;
  bool ordered = true;
  for (const auto& e : qzv::test::readLogEntries(file)) {
    const auto at = e.text.find("burst " + m + " ");
    if (at == std::string::npos) continue;
    const int i = std::stoi(e.text.substr(at + 7 + m.size()));
    ordered = ordered && i > last;
    last = i;
    ++written;
  }
  const std::uint64_t dropped = qzv::cyclicReportsDropped() - droppedBefore;
  EXPECT_GT(written, 0);
  EXPECT_EQ(static_cast<std::uint64_t>(written) + dropped, static_cast<std::uint64_t>(k_reports));
  EXPECT_TRUE(ordered);
}

// Changes of state are not held back by the per-site limit: successive
// transitions of one site within a second all go out, up to the cap that keeps
// a flapping site from flooding the log; the next one after the interval says
// how many were held back. Allocation-free on the cyclic path.
TEST(QzvStatus, TransitionReportsGoOutWithinASecondUpToTheCap) {
  const std::string& file = initTestLogger();
  const std::string m = uniqueMarker();
  auto transit = [&](int i) { _QZV_INFO_TRANSITION("transit {} to [{}]", m, i); };
  std::size_t allocations = 0;
  {
    const qzv::CyclicReportScope scope;
    qzv::test::AllocCounter counter;
    for (int i = 0; i < 100; ++i) transit(i);
    allocations = counter.count();
    std::this_thread::sleep_for(std::chrono::duration<double>(qzv::k_cyclicReportIntervalS + 0.05));
    transit(100);
  }
  EXPECT_EQ(allocations, 0u);
  ASSERT_FALSE(waitForEntry("transit " + m + " to [100]").level.empty());
  std::vector<std::string> seen;
  for (const auto& e : qzv::test::readLogEntries(file)) {
    const std::string head = "transit " + m + " to [";
    const auto at = e.text.find(head);
    if (at != std::string::npos) seen.push_back(e.text.substr(at + head.size()));
  }
  ASSERT_EQ(seen.size(), qzv::k_transitionReportsPerInterval + 1);
  for (std::uint32_t i = 0; i < qzv::k_transitionReportsPerInterval; ++i)
    EXPECT_EQ(seen[i], std::to_string(i) + "]") << i;
  EXPECT_EQ(seen.back().rfind("100] (80 like reports held back)", 0), 0u) << seen.back();
}

// The report writer starts with the first cyclic scope, usually on the control thread
// (real-time policy, pinned to its CPU), but runs at normal priority on every processor
// the process has: it writes files and must not compete with the cycle. The starting
// thread here is pinned to one CPU and runs SCHED_FIFO where the machine allows it,
// else SCHED_BATCH (which any thread may take). The writer starts once per process: a
// repeat of this test (or a run after other cyclic tests) checks the running writer.
TEST(QzvStatus, ReportWriterRunsAtNormalPriorityOnEveryCpuOfTheProcess) {
  cpu_set_t processCpus;
  CPU_ZERO(&processCpus);
  ASSERT_EQ(sched_getaffinity(getpid(), sizeof processCpus, &processCpus), 0);
  if (CPU_COUNT(&processCpus) < 2) GTEST_SKIP() << "needs a process that may run on two CPUs or more";
  int oneCpu = 0;
  while (!CPU_ISSET(oneCpu, &processCpus)) ++oneCpu;

  const bool startedBefore = qzv::cyclicReportWriterTid() != 0;
  int starterPolicy = -1;
  bool pinned = false;
  std::thread starter([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(oneCpu, &one);
    pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    sched_param rt{};
    rt.sched_priority = 1;
    sched_param normal{};
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt) == 0) {
      starterPolicy = SCHED_FIFO;
    } else if (pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal) == 0) {
      starterPolicy = SCHED_BATCH;
    }
    { const qzv::CyclicReportScope scope; }
    (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);  // the test's threads end at normal priority
  });
  starter.join();
  ASSERT_TRUE(pinned);
  ASSERT_NE(starterPolicy, -1) << "neither SCHED_FIFO nor SCHED_BATCH could be set";
  if (starterPolicy != SCHED_FIFO) std::cout << "SCHED_FIFO refused: the writer was started from a SCHED_BATCH thread\n";
  if (startedBefore) std::cout << "the writer ran already: its scheduling is checked as it is\n";

  // The writer gives its id once it has taken its own scheduling.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (qzv::cyclicReportWriterTid() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const pid_t tid = qzv::cyclicReportWriterTid();
  ASSERT_NE(tid, 0) << "the writer did not start";

  EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
  sched_param param{};
  ASSERT_EQ(sched_getparam(tid, &param), 0);
  EXPECT_EQ(param.sched_priority, 0);
  cpu_set_t writerCpus;
  CPU_ZERO(&writerCpus);
  ASSERT_EQ(sched_getaffinity(tid, sizeof writerCpus, &writerCpus), 0);
  EXPECT_TRUE(CPU_EQUAL(&writerCpus, &processCpus))
      << "the writer runs on " << CPU_COUNT(&writerCpus) << " of the process's " << CPU_COUNT(&processCpus) << " CPUs";
}
