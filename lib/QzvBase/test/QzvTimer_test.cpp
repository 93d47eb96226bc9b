/*
 * Checks the library's timing tools against real clocks and fixed numbers: the stopwatch, its
 * scoped variant, the running statistics, the loop timer and the free clock functions. A
 * stopwatch's last time can be fed into the statistics, whose report goes to the log, so tests
 * that read the log first call initTestLogger() and then wait for an entry by its text. Checks on
 * sleeps set lower bounds, because a scheduler may prolong a sleep but must not shorten it. Fields
 * are read directly to pin sample numbers, deadlines and what a reset leaves behind.
 */
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "QzvAllocCounter.h"
#include "QzvLogCapture.h"
#include "QzvTimeUtilities.h"
#include "QzvTimer.h"

using qzv::test::uniqueMarker;
using qzv::test::waitForEntry;

TEST(QzvTimer, StopMeasuresFromTheSameStartAndAccumulates) {
  qzv::QzvTimer t;
  EXPECT_EQ(t.m_count, 0);
  EXPECT_EQ(t.m_totalTime, 0.0);
  EXPECT_EQ(t.m_lastTime, 0.0);
  t.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  t.stop();
  const double first = t.m_lastTime;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // No start() comes between the two stops, so this one spans both sleeps. With ideal sleeps the
  // times are 5 and 10 ms and the total is 15, the first interval being counted twice.
  t.stop();
  EXPECT_EQ(t.m_count, 2);
  EXPECT_GE(first, 5.0);
  EXPECT_GE(t.m_lastTime, 10.0);
  EXPECT_GE(t.m_lastTime, first + 5.0);
  EXPECT_DOUBLE_EQ(t.m_totalTime, first + t.m_lastTime);
  const double last = t.m_lastTime;
  t.reset();
  EXPECT_EQ(t.m_count, 0);
  EXPECT_EQ(t.m_totalTime, 0.0);
  // reset() clears the count and the total but keeps the last measured time.
  EXPECT_EQ(t.m_lastTime, last);
}

TEST(QzvTimer, PeriodFormulaAndMonotonicClock) {
  qzv::QzvTimer t;
  // The nanosecond part runs backwards here and must borrow from the seconds: 2 s minus 800 ms is
  // 1200 ms.
  EXPECT_DOUBLE_EQ(t.getTimeDiff({1, 900'000'000}, {3, 100'000'000}), 1200.0);
  EXPECT_DOUBLE_EQ(t.getTimeDiff({5, 0}, {5, 250'000}), 0.25);
  // The stopwatch reads the monotonic clock, which calendar-time steps cannot move.
  timespec mono{};
  t.start();
  clock_gettime(CLOCK_MONOTONIC, &mono);
  // Two reads of one clock lie close together, while a start time taken from a clock with another
  // epoch would miss this bound by far.
  EXPECT_LT(std::abs(t.getTimeDiff(t.m_startTime, mono)), 1000.0);
}

TEST(QzvTimer, StartStopAllocateNothing) {
  qzv::QzvTimer t;
  qzv::QzvTimeStatistics stats("cycle");
  // One pass of each call before the counter exists keeps any first-use allocation out of the
  // count.
  t.start();
  t.stop();
  stats.setCurAndCalc(1.0);
  qzv::test::AllocCounter counter;
  for (int i = 0; i < 100; ++i) {
    t.start();
    t.stop();
    stats.setCurAndCalc(t.m_lastTime);
    (void)qzv::_Clock_CurrentTime();
    (void)qzv::_Clock_CurrentTime_ms();
  }
  EXPECT_EQ(counter.count(), 0u);
}

TEST(QzvTimer, OneShotLogsItsLifetime) {
  qzv::test::initTestLogger();
  const std::string m = uniqueMarker();
  { qzv::QzvTimerOneShot scoped(m); }
  // The inner block has ended the timer's lifetime by now, so its report is due without any
  // explicit stop.
  const auto e = waitForEntry("Timer [" + m + "]");
  EXPECT_EQ(e.level, "info");
  // The marker enters the pattern unescaped, so it must hold no regex metacharacters.
  EXPECT_TRUE(std::regex_match(e.text, std::regex("Timer \\[" + m + "\\] measured time period = \\d+\\.\\d{6} \\[ms\\]")))
      << e.text;
}

TEST(QzvTimeStatistics, RunningValuesAndReport) {
  qzv::test::initTestLogger();
  const std::string name = "tick" + uniqueMarker();
  qzv::QzvTimeStatistics s(name);
  // Sample numbers count from 1 and a tie keeps the earlier one, so the second 3.0 leaves the
  // maximum at 1. The average is 9 / 4 = 2.25, exact in binary, which allows the equality checks.
  for (double v : {3.0, 1.0, 3.0, 2.0}) s.setCurAndCalc(v);
  EXPECT_EQ(s.m_max, 3.0);
  EXPECT_EQ(s.m_maxIndex, 1u);
  EXPECT_EQ(s.m_min, 1.0);
  EXPECT_EQ(s.m_minIndex, 2u);
  EXPECT_EQ(s.m_avg, 2.25);
  EXPECT_EQ(s.m_cur, 2.0);
  EXPECT_EQ(s.m_count, 4u);
  s.printStatistics("[A]");
  const auto e = waitForEntry("[A][" + name + "]");
  EXPECT_EQ(e.level, "info");
  EXPECT_EQ(e.text, "[A][" + name +
                        "][total: 00000004]max: 3.000000 at 1, min: 1.000000 at 2, avg: 2.250000, cur: 2.000000");
}

// The maximum starts at the lowest double, so series of zero or negative values have one.
TEST(QzvTimeStatistics, NonPositiveSeries) {
  qzv::QzvTimeStatistics s("neg");
  EXPECT_EQ(s.m_max, std::numeric_limits<double>::lowest());
  EXPECT_EQ(s.m_min, std::numeric_limits<double>::max());
  // One value must replace both starting extremes. A maximum starting at
  // numeric_limits<double>::min(), the smallest positive normal number, would never give way to
  // it.
  s.setCurAndCalc(-1.0);
  EXPECT_EQ(s.m_min, -1.0);
  EXPECT_EQ(s.m_minIndex, 1u);
  EXPECT_EQ(s.m_max, -1.0);
  EXPECT_EQ(s.m_maxIndex, 1u);
  s.setCurAndCalc(-3.0);
  s.setCurAndCalc(-1.0);  // a tie keeps the first sample number
  EXPECT_EQ(s.m_max, -1.0);
  EXPECT_EQ(s.m_maxIndex, 1u);
  EXPECT_EQ(s.m_min, -3.0);
  EXPECT_EQ(s.m_minIndex, 2u);
  s.setCurAndCalc(0.0);
  EXPECT_EQ(s.m_max, 0.0);
  EXPECT_EQ(s.m_maxIndex, 4u);

  // Unlike the stopwatch's reset, this one also clears the name, so a later report no longer
  // carries it.
  s.reset();
  EXPECT_EQ(s.m_name, "");
  EXPECT_EQ(s.m_count, 0u);
  EXPECT_EQ(s.m_max, std::numeric_limits<double>::lowest());
  EXPECT_EQ(s.m_maxIndex, 0u);
  EXPECT_EQ(s.m_sum, 0.0);
  EXPECT_EQ(s.m_avg, 0.0);
}

TEST(QzvTimeStatistics, ReportBeforeAnyValueWarns) {
  qzv::test::initTestLogger();
  const std::string name = "fresh" + uniqueMarker();
  qzv::QzvTimeStatistics s(name);
  s.printStatistics("[B]");
  const auto e = waitForEntry("[B][" + name + "]");
  EXPECT_EQ(e.level, "warning");
  EXPECT_EQ(e.text, "[B][" + name + "] has NOT been setCurAndCalc() once");
}

// Deadlines advance from the previous deadline: after an overrun the next
// steps do not sleep until the deadlines have caught up with the clock.
TEST(QzvLoopTimer, DeadlinesAdvanceWithoutDrift) {
  using namespace std::chrono;
  qzv::LoopTimer lt;
  // Starting 2.5 ms in the past puts the first two deadlines behind the clock and the third about
  // 0.5 ms ahead, so both the overrun and the catching up are covered.
  const auto t0 = steady_clock::now() - microseconds(2500);
  lt.m_currentTime = t0;
  lt.sleepInterval(1);
  EXPECT_EQ(lt.m_currentTime, t0 + milliseconds(1));
  lt.sleepInterval(1);
  EXPECT_EQ(lt.m_currentTime, t0 + milliseconds(2));
  lt.sleepInterval(1);
  EXPECT_EQ(lt.m_currentTime, t0 + milliseconds(3));
  EXPECT_GE(steady_clock::now(), t0 + milliseconds(3));

  const auto before = steady_clock::now();
  // Moves the base to the present, so the next 2 ms deadline no longer depends on t0.
  lt.updateCurrentTime();
  EXPECT_GE(lt.m_currentTime, before);
  lt.sleepInterval(2);
  EXPECT_GE(steady_clock::now(), before + milliseconds(2));
  qzv::LoopTimer::usleep(0);
  qzv::LoopTimer::msleep(0);
  qzv::LoopTimer::sleep(0);
  const auto s = steady_clock::now();
  qzv::LoopTimer::usleep(300);
  EXPECT_GE(steady_clock::now(), s + microseconds(300));
}

TEST(QzvClock, MonotonicReadersInMicroseconds) {
  double prev = qzv::_Clock_CurrentTime();
  for (int i = 0; i < 1000; ++i) {
    const double now = qzv::_Clock_CurrentTime();
    ASSERT_GE(now, prev);
    prev = now;
  }
  const double us = qzv::_Clock_CurrentTime() * 1e6;
  // The reading is a whole number of microseconds held as seconds in a double; the tolerance
  // absorbs the rounding of the scaling.
  EXPECT_NEAR(us, std::round(us), 0.01);
  const double s = qzv::_Clock_CurrentTime();
  const double ms = qzv::_Clock_CurrentTime_ms();
  EXPECT_GE(ms, s * 1000.0 - 1e-6);  // the same microsecond count may round differently
  EXPECT_LT(ms - s * 1000.0, 1000.0);
  const double steady =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  EXPECT_LT(std::abs(steady - qzv::_Clock_CurrentTime()), 1.0);
}

TEST(QzvClock, DateTexts) {
  EXPECT_TRUE(std::regex_match(qzv::getDateTimeStr(), std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")));
  const std::string now = qzv::_Clock_CurrentTime_ISO8061();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << now;
  // Parsing the text and printing the fields in the same format must give the text back, which
  // proves that writer and parser agree.
  std::tm t{};
  EXPECT_EQ(qzv::_Clock_Parse_ISO8061(now, &t), QZV_OK);
  char back[32];
  std::strftime(back, sizeof(back), "%Y-%m-%d %H:%M:%S", &t);
  EXPECT_EQ(std::string(back), now);
}

TEST(QzvClock, ParseIso) {
  qzv::test::initTestLogger();
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"2024-03-05 14:07:09", true},  {"2024-03-05 14:07:09.123 trailing", true},
      {"", false},                     {"2024-03-05", false},
      {"05.03.2024 14:07:09", false}, {"2024-13-05 14:07:09", false},
  };
  for (const auto& c : cases) {
    // A fresh structure for each case keeps fields of an earlier parse from satisfying the checks.
    std::tm t{};
    EXPECT_EQ(qzv::_Clock_Parse_ISO8061(c.text, &t), c.ok ? QZV_OK : QZV_FAULT) << c.text;
    if (c.ok) {
      // std::tm counts years from 1900 and months from 0, so 2024 is 124 and March is 2.
      EXPECT_EQ(t.tm_year, 124);
      EXPECT_EQ(t.tm_mon, 2);
      EXPECT_EQ(t.tm_mday, 5);
      EXPECT_EQ(t.tm_hour, 14);
      EXPECT_EQ(t.tm_min, 7);
      EXPECT_EQ(t.tm_sec, 9);
    }
  }
  EXPECT_EQ(qzv::_Clock_Parse_ISO8061("2024-03-05 14:07:09", nullptr), QZV_FAULT);
  EXPECT_EQ(waitForEntry("strptime failed to match the format of 05.03.2024 14:07:09").level, "error");
}

// The clock's figures are a developer's detail: nothing of them on standard output (the
// operator's console), on the first call or a later one.
TEST(QzvClock, AdjustClockPeriodOncePerProcessAndQuietly) {
  // Clearing the flag makes the first pass take the unadjusted path even if something in the
  // process has already set it; the second pass then runs with it set.
  qzv::g_isAdjustClockPeriod = false;
  for (int call = 0; call < 2; ++call) {
    testing::internal::CaptureStdout();
    qzv::_AdjustClockPeriod();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "call " << call;
    EXPECT_TRUE(qzv::g_isAdjustClockPeriod);
  }
}
