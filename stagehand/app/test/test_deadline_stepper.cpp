// Absolute deadlines of the bus cycle: catch-up and skipping after an overrun,
// and no drift against the monotonic clock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "deadline_stepper.h"

using stagehand::CyclicSleeper;
using stagehand::DeadlineStepper;

namespace {

struct StepCase {
  const char* name;
  std::uint32_t maxCatchUp;
  std::vector<std::uint64_t> cycleEnds;  // time each cycle ends (period 1000, start 0)
  std::vector<std::uint64_t> deadlines;  // the deadline after each step
  std::uint64_t overruns;
  std::uint64_t skipped;
};

const StepCase kStepCases[] = {
    {"on time", 3, {500, 1500, 2990}, {2000, 3000, 4000}, 0, 0},
    // 2.6 periods late: both passed deadlines run at once, nothing is lost.
    {"late within catch-up", 3, {3600, 3700, 3800, 4100}, {2000, 3000, 4000, 5000}, 2, 0},
    // 10.5 periods late: 3 passed deadlines are kept, the 7 before them skipped.
    {"late beyond catch-up", 3, {11500, 11600, 11700, 11800}, {9000, 10000, 11000, 12000}, 3, 7},
    {"no catch-up skips every passed deadline", 0, {3600, 4100}, {4000, 5000}, 1, 2},
    // Ending exactly on the next deadline is already late.
    {"end on the deadline", 0, {2000}, {3000}, 1, 1},
};

}  // namespace

TEST(DeadlineStepper, CatchesUpOrSkipsWholeCyclesOnTheGrid) {
  for (const StepCase& c : kStepCases) {
    SCOPED_TRACE(c.name);
    DeadlineStepper s(1000, c.maxCatchUp);
    s.Start(0);
    EXPECT_EQ(s.Deadline(), 1000u);
    for (std::size_t i = 0; i < c.cycleEnds.size(); ++i) {
      (void)s.Step(c.cycleEnds[i]);
      EXPECT_EQ(s.Deadline(), c.deadlines[i]) << "after cycle " << i;
      // Every deadline lies on the grid, each cycle run or skipped takes one.
      EXPECT_EQ(s.Deadline() % 1000, 0u);
      EXPECT_EQ(s.Steps() + s.Skipped(), s.Deadline() / 1000 - 1);
    }
    EXPECT_EQ(s.Overruns(), c.overruns);
    EXPECT_EQ(s.Skipped(), c.skipped);
  }
}

TEST(DeadlineStepper, StartsOnePeriodAfterTheStartTime) {
  DeadlineStepper s(2'000'000, 3);
  s.Start(5'000'123);
  EXPECT_EQ(s.Deadline(), 7'000'123u);
  EXPECT_EQ(s.Step(7'100'000), 0u);
  EXPECT_EQ(s.Deadline(), 9'000'123u);
}

// On the real clock: a stall planted in one cycle; the cycles run (and the
// deadlines skipped) still match the time passed, without drift. The stall is
// long (30 periods) so that a drifting pacer ends far later than any wake-up
// latency of a loaded machine could make a sound one end.
TEST(CyclicSleeper, CyclesMatchTheClockAfterAPlantedStall) {
  constexpr std::uint64_t kPeriodNs = 2'000'000;
  constexpr std::uint64_t kRunNs = 300'000'000;
  constexpr std::uint64_t kStallPeriods = 30;
  const std::uint64_t expected = kRunNs / kPeriodNs;  // 150
  struct Case {
    std::uint32_t maxCatchUp;
    bool expectSkips;
  };
  for (const Case c : {Case{1000, false}, Case{0, true}}) {
    SCOPED_TRACE(c.maxCatchUp);
    CyclicSleeper pacer(kPeriodNs, c.maxCatchUp);
    pacer.Start();
    const std::uint64_t start = pacer.Stepper().StartTime();
    const std::uint64_t end = start + kRunNs;
    std::uint64_t cycles = 0;
    while (pacer.Stepper().Deadline() <= end) {
      pacer.Wait();
      if (cycles == 20) std::this_thread::sleep_for(std::chrono::nanoseconds(kStallPeriods * kPeriodNs));
      ++cycles;
      (void)pacer.Done();
    }
    const std::uint64_t finished = stagehand::MonotonicNs();
    const std::uint64_t counted = cycles + pacer.Stepper().Skipped();
    EXPECT_GE(counted, expected);
    // Every deadline run or skipped lies behind the clock: the count never runs
    // ahead of the time passed (a late last wake-up may skip past the end).
    EXPECT_LE(counted, (finished - start) / kPeriodNs);
    EXPECT_GE(pacer.Stepper().Overruns(), 1u);
    if (c.expectSkips) {
      EXPECT_GE(pacer.Stepper().Skipped(), kStallPeriods);
    } else {
      EXPECT_EQ(pacer.Stepper().Skipped(), 0u);
      EXPECT_EQ(cycles, expected);
    }
    // The run ends with the clock, not a stall later: no drift accumulated.
    EXPECT_GE(finished, end);
    EXPECT_LT(finished - end, kStallPeriods * kPeriodNs * 2 / 3) << "the run ended " << (finished - end) / 1000 << " us late";
  }
}
