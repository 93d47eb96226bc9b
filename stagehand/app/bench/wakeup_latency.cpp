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
//
//   wakeup_latency --stalls BUS_CYCLE_US FILE [CPU,CPU,...]
//
// The machine's own stalls while the arm exchange runs at that bus cycle, until
// SIGTERM or SIGINT: a thread at FIFO 99 on each CPU given (none: one thread) wakes
// every 1 ms (testsupport's QzvMachineStalls.h). FILE holds the figures so far, renewed
// every 100 ms and at the end, one "key value" a line: stall_longest_ms,
// stall_window_cycles (bus cycles the stalls cost in the worst 100), stall_wakeups,
// stall_realtime, stall_past_watch (1: past the arm's watch of 5 missing commands in a
// row, 20 in 100), stall_update (counts the renewals), stall_final (1: the last), then
// stall_text and their description. FILE must be a plain file or none (a device, a
// FIFO, a folder there is refused, status 2); it is replaced, never written through.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "QzvMachineStalls.h"
#include "wakeup_sampler.h"

namespace {

// The figures into `file` (through a new file renamed over it: a reader sees one whole).
void WriteStalls(const std::string& file, const qzv::test::MachineStalls& f, unsigned long long update, bool final) {
  const std::string part = file + ".part";
  // Never through a link, never into a FIFO or a device someone put there.
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  FILE* out = fdopen(fd, "w");
  if (out == nullptr) {
    close(fd);
    return;
  }
  std::fprintf(out,
               "stall_longest_ms %.1f\nstall_window_cycles %.1f\nstall_wakeups %llu\nstall_realtime %d\n"
               "stall_past_watch %d\nstall_update %llu\nstall_final %d\nstall_text %s\n",
               f.LongestMs(), f.WorstWindowCycles(), static_cast<unsigned long long>(f.wakeups), f.realtime ? 1 : 0,
               f.PastArmWatch() ? 1 : 0, update, final ? 1 : 0, f.Describe().c_str());
  if (std::fclose(out) == 0) (void)std::rename(part.c_str(), file.c_str());
}

int Stalls(int argc, char** argv) {
  const long cycleUs = argc > 3 ? std::atol(argv[2]) : 0;
  if (cycleUs < 100 || cycleUs > 1000000) {
    std::fprintf(stderr, "usage: wakeup_latency --stalls BUS_CYCLE_US (100 to 1000000) FILE [CPU,CPU,...]\n");
    return 2;
  }
  const std::string file = argv[3];
  // The figures replace FILE: only a plain file, or none yet, is replaced (never a device,
  // a FIFO or a folder someone named).
  struct stat st{};
  if (lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "wakeup_latency: refused: %s is not a plain file\n", file.c_str());
    return 2;
  }
  std::vector<int> cpus;
  if (argc > 4) {
    std::istringstream in(argv[4]);
    std::string cpu;
    while (std::getline(in, cpu, ','))
      if (!cpu.empty()) cpus.push_back(std::atoi(cpu.c_str()));
  }
  // The stop signals are taken here alone (the watch's threads inherit the mask).
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  (void)mlockall(MCL_CURRENT | MCL_FUTURE);
  qzv::test::StallWatch watch(cpus, static_cast<std::uint64_t>(cycleUs));
  unsigned long long update = 0;
  // The figures so far every 100 ms, the last ones at the stop.
  const timespec every{0, 100'000'000};
  while (sigtimedwait(&stop, nullptr, &every) < 0) WriteStalls(file, watch.Peek(), ++update, false);
  WriteStalls(file, watch.Stop(), ++update, true);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--stalls") return Stalls(argc, argv);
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
