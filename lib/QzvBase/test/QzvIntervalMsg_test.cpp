#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "QzvAllocCounter.h"
#include "QzvLogCapture.h"
#include "QzvStatus.h"

using qzv::test::initTestLogger;
using qzv::test::uniqueMarker;
using qzv::test::waitForEntry;

// The window decision for a given wall-clock reading.
TEST(QzvIntervalMsg, WindowDecision) {
  constexpr std::int64_t k_second = 1'000'000;
  const std::int64_t base = 1'700'000'000LL * k_second;  // a whole second since the epoch
  struct Case {
    std::int64_t now;
    std::uint32_t rate;
    double interval;
    bool due;
  };
  const Case cases[] = {
      {base + 500, 1000, 1.0, true},       {base + 1500, 1000, 1.0, false},
      {base + 1000, 1000, 1.0, false},     {base, 1000, 1.0, true},
      {base + 999, 1000, 1.0, true},       {base + 250'000, 1000, 0.25, true},
      {base + 250'999, 1000, 0.25, true},  {base + 251'000, 1000, 0.25, false},
      {base + 333'332, 3, 1.0, true},      {base + 333'333, 3, 1.0, false},  // period cut to 333333 us
      {base + 1234, 100, 0.01, true},      {base + 9999, 100, 0.01, true},   // period equals window: always
      {base + 1000, 1000, 1e300, false},   {base + 10, 1000, 1e300, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qzv::detail::intervalMsgDueAt(c.now, c.rate, c.interval), c.due)
        << "now " << c.now << " rate " << c.rate << " interval " << c.interval;
  }
}

// When the period equals the window every call is let through, at the requested level.
TEST(QzvIntervalMsg, DueMessagesGoOutAtInfoOrWarning) {
  initTestLogger();
  const std::string m = uniqueMarker();
  const std::uint32_t rate = 100;
  const double interval = 0.01;
  _QzvIntervalMsgHandlerForTimedLoops("f.cpp", "cycle", 1, true, rate, interval, "{} info {}", m, "{braces}");
  _QZV_INTERVAL_WARNING(rate, interval, "{} warn", m);
  const auto info = waitForEntry(m + " info");
  EXPECT_EQ(info.level, "info");
  EXPECT_EQ(info.text, m + " info {braces}");
  const auto warn = waitForEntry(m + " warn");
  EXPECT_EQ(warn.level, "warning");
  EXPECT_EQ(warn.text, m + " warn");
}

// The path taken in the cycles where no message is due formats and allocates nothing.
TEST(QzvIntervalMsg, NotDuePathAllocatesNothing) {
  const std::uint32_t rate = 1000;
  const double interval = 1e6;  // one due millisecond in about eleven days
  const std::string text = "a text that would need the heap to be copied into a message";
  _QZV_INTERVAL_INFO(rate, interval, "warm-up {}", text);
  {
    qzv::test::AllocCounter counter;
    for (int i = 0; i < 1000; ++i) {
      _QZV_INTERVAL_WARNING(rate, interval, "joint {} over limit: {} {}", i, text, 1.5);
    }
    EXPECT_EQ(counter.count(), 0u);
  }
}

// Rates and intervals that cannot be rate limited end the process with the assertion block.
TEST(QzvIntervalMsgDeathTest, RefusedParametersAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::uint32_t rate;
    double interval;
  };
  const Case cases[] = {{0, 1.0}, {1000, 0.005}, {50, 0.01}, {1000, std::nan("")}};
  const std::string expected =
      "Assert Condition : see Description for details\nFile Name \\(Line\\) : loop.cpp \\(12\\)\nFunction         : "
      "cycle\nDescription      : to use interval logs, we require \\(1\\) \\[loopRateHz\\] >= 1, \\(2\\) "
      "\\[intervalS\\] >= 0.01, and \\(3\\) \\[intervalS\\] >= 1.0 / \\[loopRateHz\\]; if \\(1\\) or \\(2\\) is "
      "violated";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " interval " << c.interval);
    EXPECT_DEATH(
        {
          ::dup2(2, 1);
          _QzvIntervalMsgHandlerForTimedLoops("loop.cpp", "cycle", 12, true, c.rate, c.interval, "never {}", 1);
        },
        expected);
  }
}
