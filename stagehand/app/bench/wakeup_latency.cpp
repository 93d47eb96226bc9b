// This machine's own wake-up latency: a thread sleeps to absolute deadlines of
// a period, as stagehand's bus cycle does, at a FIFO priority (and on a CPU)
// given, and measures how late each wake-up comes after its deadline. Run by
// scripts/run-arm.sh --measure beside the two programs, so a user sees which
// part of the arm link's figures is the machine.
//
//   wakeup_latency PERIOD_US SECONDS PRIORITY [CPU]
//
// Prints one "key value" per line: wakeups, late_p50_us, late_p99_us,
// late_max_us, realtime (1 when the FIFO priority was granted).
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "wakeup_sampler.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: wakeup_latency PERIOD_US SECONDS PRIORITY [CPU]\n");
    return 2;
  }
  const long periodUs = std::atol(argv[1]);
  const double seconds = std::atof(argv[2]);
  const int priority = std::atoi(argv[3]);
  if (periodUs < 10 || periodUs > 1000000 || !(seconds > 0.0) || seconds > 3600.0) {
    std::fprintf(stderr, "wakeup_latency: PERIOD_US from 10 to 1000000, SECONDS above 0 and at most 3600\n");
    return 2;
  }
  if (argc > 4) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(std::atoi(argv[4]), &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::fprintf(stderr, "wakeup_latency: CPU %s refused\n", argv[4]);
  }
  (void)mlockall(MCL_CURRENT | MCL_FUTURE);  // as the programs do; a refusal only adds page faults
  const std::uint64_t periodNs = static_cast<std::uint64_t>(periodUs) * 1000ull;
  // At least one wake-up: a time shorter than the period still gives a figure.
  const std::size_t count =
      std::max<std::size_t>(1, static_cast<std::size_t>(seconds * 1e6 / static_cast<double>(periodUs)));
  // The priority is given back with the samples: the summary and the end run below both programs.
  stagehand::probe::WakeupSamples samples = stagehand::probe::SampleWakeups(periodNs, count, priority);
  const bool realtime = samples.realtime;
  std::vector<std::uint64_t>& late = samples.lateNs;
  std::sort(late.begin(), late.end());
  auto at = [&](std::size_t num, std::size_t den) { return static_cast<double>(late[late.size() * num / den]) / 1000.0; };
  std::printf("wakeups %zu\nlate_p50_us %.1f\nlate_p99_us %.1f\nlate_max_us %.1f\nskipped %llu\nrealtime %d\n",
              late.size(), at(1, 2), at(99, 100), static_cast<double>(late.back()) / 1000.0,
              static_cast<unsigned long long>(samples.skipped), realtime ? 1 : 0);
  return 0;
}
