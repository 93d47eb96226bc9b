// The machine's own stalls in an end-to-end run of the arm exchange: which of them the
// arm's watch (5 missing commands in a row, 20 in any 100 bus cycles) could not ride
// out, and the runs of a test that such stalls take no verdict from.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "QzvMachineStalls.h"

using qzv::test::MachineStalls;
using qzv::test::StallTally;

namespace {

constexpr std::uint64_t kMs = 1'000'000;

struct Wake {
  std::uint64_t index;
  std::uint64_t lateNs;
};

MachineStalls Tally(std::uint64_t busCycleNs, const std::vector<Wake>& wakes) {
  StallTally t(kMs, busCycleNs);
  for (const Wake& w : wakes) t.Add(w.index, w.lateNs);
  return t.Figures();
}

// `count` wake-ups late by `lateNs`, `every` deadlines apart from deadline 1 on.
std::vector<Wake> Spaced(int count, std::uint64_t every, std::uint64_t lateNs) {
  std::vector<Wake> out;
  for (int i = 0; i < count; ++i) out.push_back({1 + static_cast<std::uint64_t>(i) * every, lateNs});
  return out;
}

TEST(MachineStalls, TheArmsWatchInARowAndInItsWindow) {
  const struct {
    const char* name;
    std::uint64_t busCycleNs;
    std::vector<Wake> wakes;
    bool past;
    std::uint64_t worstWindowNs;
  } cases[] = {
      // In a row: a stall of 4 cycles and the answer's own make the 5.
      {"one stall just short of 4 cycles", kMs, {{1, 4 * kMs - 1}}, false, 5 * kMs - 1},
      {"one stall of 4 cycles", kMs, {{1, 4 * kMs}}, true, 5 * kMs},
      {"at a 4 ms cycle, 16 ms less a microsecond", 4 * kMs, {{1, 16 * kMs - 1000}}, false, 20 * kMs - 1000},
      {"at a 4 ms cycle, 16 ms", 4 * kMs, {{1, 16 * kMs}}, true, 20 * kMs},
      // In the window: each stall of half a cycle costs 1.5 cycles.
      {"14 half-cycle stalls within 100 cycles", kMs, Spaced(14, 7, kMs / 2), true, 21 * kMs},
      {"13 of them", kMs, Spaced(13, 7, kMs / 2), false, 39 * kMs / 2},
      {"8 stalls of 1.5 cycles make 20 cycles", kMs, Spaced(8, 7, 3 * kMs / 2), true, 20 * kMs},
      // The window is 100 deadlines: a stall leaves it once 100 deadlines followed it.
      {"stalls 99 deadlines apart share the window", kMs, {{1, kMs}, {100, kMs}}, false, 4 * kMs},
      {"stalls 100 deadlines apart do not", kMs, {{1, kMs}, {50, 0}, {101, kMs}}, false, 2 * kMs},
      {"14 of them 8 cycles apart: 13 at most within any 100", kMs, Spaced(14, 8, kMs / 2), false, 39 * kMs / 2},
      {"late by less than half a cycle costs nothing", kMs, Spaced(100, 1, kMs / 2 - 1), false, 0},
      // At a 4 ms cycle the window is 400 deadlines of 1 ms.
      {"14 half-cycle stalls within 400 ms at a 4 ms cycle", 4 * kMs, Spaced(14, 28, 2 * kMs), true, 84 * kMs},
      {"14 of them 31 ms apart", 4 * kMs, Spaced(14, 31, 2 * kMs), false, 78 * kMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MachineStalls f = Tally(c.busCycleNs, c.wakes);
    EXPECT_EQ(f.PastArmWatch(), c.past);
    EXPECT_EQ(f.worstWindowNs, c.worstWindowNs);
    EXPECT_EQ(f.wakeups, c.wakes.size());
  }
}

TEST(MachineStalls, DescribesTheFigures) {
  const MachineStalls f = Tally(kMs, {{1, 6'300'000}, {2, 0}});
  EXPECT_EQ(f.Describe(), "longest stall 6.3 ms, 7.3 bus cycles of 1000 us lost in the worst 100 (2 wake-ups)");
  MachineStalls normal = f;
  normal.realtime = false;
  EXPECT_EQ(normal.Describe(),
            "longest stall 6.3 ms, 7.3 bus cycles of 1000 us lost in the worst 100 (2 wake-ups, FIFO priority refused)");
}

// A thread at FIFO `priority` on `cpu` that keeps it for `ms`: a stall of the machine as
// the watch's threads below that priority see it. False where real-time scheduling is refused.
bool StallCpu(int cpu, int priority, int ms) {
  bool granted = false;
  std::thread t([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) return;
    sched_param sp{};
    sp.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) != 0) return;
    granted = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
    }
  });
  t.join();
  return granted;
}

// A CPU of this process's away from its first (the end-to-end tests' programs) and its
// last ones (run-arm.sh's).
int QuietCpu() {
  const std::vector<int> cpus = qzv::test::AllowedCpus();
  return cpus.at(cpus.size() / 2);
}

// Runs at an 8 ms bus cycle: only a stall of 32 ms or more counts, which the test plants
// at the lowest FIFO priorities (the watch's at 1, the stall's at 2).
TEST(MachineStalls, ARunTheMachineStalledIsRunAgainAndNamedThenSkipped) {
  const int cpu = QuietCpu();
  qzv::test::StalledRuns runs(2, 8000, {cpu}, 1);
  int started = 0, judged = 0;
  testing::internal::CaptureStdout();
  while (runs.Next()) {
    ++started;
    if (!StallCpu(cpu, 2, 40)) {
      (void)testing::internal::GetCapturedStdout();
      GTEST_SKIP() << "real-time scheduling is refused here";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the watch wakes on after the stall
    if (runs.Stalled()) continue;
    ++judged;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(started, 2);
  EXPECT_EQ(judged, 0);
  EXPECT_GE(runs.Last().longestNs, 32 * kMs);
  // The deadlines the stall passed are not counted as stalls of their own (each of them
  // as late as the stall's rest would make the window cost many times the stall).
  EXPECT_LT(runs.Last().worstWindowNs, 3 * (runs.Last().longestNs + 8 * kMs)) << runs.Last().Describe();
  EXPECT_NE(out.find("machine stalled past the arm's watch of 5 missing commands in a row, 20 in 100 (longest stall "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("): no verdict on this run; run again (1 of 2)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("): no verdict on this run; no run left (2 of 2)\n"), std::string::npos) << out;
  EXPECT_NE(runs.SkipReason().find("in each of 2 runs, last: longest stall "), std::string::npos) << runs.SkipReason();
  EXPECT_FALSE(runs.Next());
}

TEST(MachineStalls, ARunTheMachineHeldIsJudged) {
  qzv::test::StalledRuns runs(2, 8000, {QuietCpu()});
  ASSERT_TRUE(runs.Next());
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(runs.Stalled()) << runs.Last().Describe();
  // A stalled run's threads and a held one's: every one of them woke.
  EXPECT_GE(runs.Last().wakeups, 1u);
}

// Every CPU given has its thread; a priority that is not asked for is reported as such.
TEST(MachineStalls, OneThreadPerCpuEachWakes) {
  const std::vector<int> cpus = qzv::test::AllowedCpus();
  ASSERT_FALSE(cpus.empty());
  std::vector<int> two{cpus.front(), cpus.back()};
  qzv::test::StallWatch watch(two, 1000, 0);
  const MachineStalls f = watch.Stop();
  EXPECT_GE(f.wakeups, 2u);
  EXPECT_FALSE(f.realtime);
}

}  // namespace
