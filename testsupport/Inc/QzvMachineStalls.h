#pragma once
// This machine's own stalls during a run of the arm exchange, and whether they alone
// could have stopped the arm: for the end-to-end tests that run both ends of the
// exchange at its bus cycle (they run such a run again, a bounded number of times,
// instead of taking its verdict), and for scripts/run-arm.sh's account of a run that
// ended on missed commands (through wakeup_latency).
//
// The measurement: a thread at a FIFO priority on each CPU the exchange runs on
// sleeps to absolute deadlines 1 ms apart and notes how late each wake-up comes. At
// that priority nothing of the exchange's own work delays it: a late wake-up is time
// the machine (the kernel, another real-time thread, the host of a virtual machine)
// took from that CPU, and a thread of the exchange waiting there then was as late.
//
// The arm's watch: stagehand stops the arm when 5 commands in a row, or 20 in any 100
// bus cycles, are missing. A wake-up late by L (at least half a bus cycle T) is taken to
// cost L + T of the exchange: the stall itself and the cycle the state's answer takes
// anyway. The machine stalled past the watch when one stall costs 5 cycles (L >= 4 T)
// or the stalls within any 100 cycles cost 20.
//
//   qzv::test::StalledRuns runs(3, 4000, {0, 1});   // 3 runs at most, a 4 ms bus cycle, CPUs 0 and 1
//   while (runs.Next()) {
//     ... start both ends, run, end them ...
//     if (runs.Stalled()) continue;                  // its own line in the output; no verdict
//     ... the run's verdict ...
//     return;
//   }
//   GTEST_SKIP() << runs.SkipReason();
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qzv::test {

/// What the machine took in a run.
struct MachineStalls {
  std::uint64_t busCycleNs = 1'000'000;
  std::uint64_t wakeups = 0;
  std::uint64_t longestNs = 0;      // the latest wake-up, after its deadline
  std::uint64_t worstWindowNs = 0;  // the most the stalls cost within any 100 bus cycles
  bool realtime = true;             // every thread had its FIFO priority (else the figures include the queue)
  double LongestMs() const { return static_cast<double>(longestNs) / 1e6; }
  double WorstWindowCycles() const { return static_cast<double>(worstWindowNs) / static_cast<double>(busCycleNs); }
  bool PastArmWatch() const;
  /// "longest stall 6.3 ms, 12.4 bus cycles of 1000 us lost in the worst 100 (N wake-ups)".
  std::string Describe() const;
};

/// The arithmetic of the watch: wake-ups of a thread paced at `periodNs`, each given by
/// the index of its deadline (start + index * period; increasing) and its lateness.
class StallTally {
public:
  StallTally(std::uint64_t periodNs, std::uint64_t busCycleNs);
  void Add(std::uint64_t deadlineIndex, std::uint64_t lateNs);
  MachineStalls Figures() const { return figures_; }

private:
  std::uint64_t period_;
  std::uint64_t cycle_;
  std::vector<std::uint64_t> bucket_;  // cost (ns) per deadline of the last window, by index modulo its size
  std::uint64_t last_ = 0;             // index of the last wake-up added
  bool any_ = false;
  std::uint64_t windowNs_ = 0;
  MachineStalls figures_;
};

/// One measuring thread per CPU (none given: one thread without a CPU of its own) at
/// FIFO `priority` (refused: normal priority, MachineStalls::realtime false), paced at
/// 1 ms, from construction (which returns once every thread runs at its priority) to
/// Stop().
class StallWatch {
public:
  StallWatch(const std::vector<int>& cpus, std::uint64_t busCycleUs, int priority = 99);
  ~StallWatch();
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;
  /// The figures so far, merged over the threads: the worst CPU's (any thread may call it).
  MachineStalls Peek() const;
  /// Ends the threads (each within a wake-up) and gives the figures.
  MachineStalls Stop();

private:
  struct Probe;
  std::atomic<bool> stop_{false};
  std::atomic<int> ready_{0};
  std::vector<std::unique_ptr<Probe>> probes_;
  std::uint64_t busCycleNs_;
  bool stopped_ = false;
  MachineStalls merged_;
};

/// The runs of one end-to-end test: a run in which the machine stalled past the arm's
/// watch is run again, at most `attempts` runs in all; it is never taken as the test's
/// pass nor as its failure.
class StalledRuns {
public:
  StalledRuns(int attempts, std::uint64_t busCycleUs, std::vector<int> cpus, int priority = 99);
  /// Starts the next run's watch; false once `attempts` runs stalled.
  bool Next();
  /// Ends this run's watch. True when the machine stalled past the watch: the run is
  /// then named so on its own line of the output ("machine stalled ...; run again (k of K)").
  bool Stalled();
  /// Why the test is skipped once every run stalled.
  std::string SkipReason() const;
  const MachineStalls& Last() const { return last_; }

private:
  int attempts_;
  int run_ = 0;
  std::uint64_t busCycleUs_;
  std::vector<int> cpus_;
  int priority_;
  std::unique_ptr<StallWatch> watch_;
  MachineStalls last_;
  std::string worst_;
};

/// The CPUs this process may run on, in order.
std::vector<int> AllowedCpus();

}  // namespace qzv::test
