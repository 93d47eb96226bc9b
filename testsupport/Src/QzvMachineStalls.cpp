/*
 * Measures how long threads of this process are kept from running, to tell whether a failed timing
 * test can be blamed on the machine. StallWatch starts one probe thread per listed CPU; each
 * sleeps to successive absolute deadlines and hands its lateness to its own StallTally, which
 * keeps the longest stall and the costliest window. The probes publish these figures through
 * atomics, which Peek() merges into one MachineStalls. StalledRuns wraps a watch around each
 * attempt: call Next(), do the run, then ask Stalled(), and use SkipReason() once no attempt is
 * left.
 */
#include "QzvMachineStalls.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace qzv::test {

namespace {

// The arm's watch: 5 missing commands in a row, 20 in any 100 bus cycles.
constexpr std::uint64_t kInARow = 5;
constexpr std::uint64_t kInWindow = 20;
constexpr std::uint64_t kWindowCycles = 100;
constexpr std::uint64_t kPeriodNs = 1'000'000;

std::uint64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The deadline is absolute, so a sleep resumed after a signal still ends at the same time. It must
// be on the clock NowNs() reads, as lateness is the difference of the two.
void SleepUntil(std::uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000ull), static_cast<long>(ns % 1'000'000'000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

// Both limits are inclusive. With a 2 ms bus cycle, one stall of 8 ms is enough (8 + 2 = 5 * 2),
// and so are costs adding up to 40 ms within a window.
bool MachineStalls::PastArmWatch() const {
  // One stall that costs the watch's cycles in a row (with the answer's own cycle), or
  // stalls that cost the window's count within it.
  return longestNs + busCycleNs >= kInARow * busCycleNs || worstWindowNs >= kInWindow * busCycleNs;
}

std::string MachineStalls::Describe() const {
  char text[200];
  std::snprintf(text, sizeof text,
                "longest stall %.1f ms, %.1f bus cycles of %llu us lost in the worst %llu (%llu wake-ups%s)",
                LongestMs(), WorstWindowCycles(), static_cast<unsigned long long>(busCycleNs / 1000),
                static_cast<unsigned long long>(kWindowCycles), static_cast<unsigned long long>(wakeups),
                realtime ? "" : ", FIFO priority refused");
  return text;
}

StallTally::StallTally(std::uint64_t periodNs, std::uint64_t busCycleNs)
    : period_(periodNs == 0 ? 1 : periodNs), cycle_(busCycleNs == 0 ? 1 : busCycleNs) {
  // One bucket per deadline in the window: a 2 ms cycle and a 1 ms period give 200. Rounding up
  // leaves at least one, so the modulo in Add() never divides by zero.
  bucket_.assign(static_cast<std::size_t>((kWindowCycles * cycle_ + period_ - 1) / period_), 0);
  figures_.busCycleNs = cycle_;
}

// Keeps a running sum over a ring of buckets, so the window's cost needs no full rescan at each
// wake-up.
void StallTally::Add(std::uint64_t deadlineIndex, std::uint64_t lateNs) {
  const std::uint64_t n = bucket_.size();
  if (any_ && deadlineIndex > last_) {
    // The deadlines that left the window since the last wake-up.
    if (deadlineIndex - last_ >= n) {
      std::fill(bucket_.begin(), bucket_.end(), 0);
      windowNs_ = 0;
    } else {
      // Indexes the probe skipped are cleared too: going from 10 to 15 empties the slots of 11 to
      // 15, which held costs from n deadlines earlier.
      for (std::uint64_t i = last_ + 1; i <= deadlineIndex; ++i) {
        windowNs_ -= bucket_[i % n];
        bucket_[i % n] = 0;
      }
    }
  }
  any_ = true;
  last_ = std::max(last_, deadlineIndex);
  // A wake-up late by half a bus cycle or more costs the stall and the answer's cycle.
  const std::uint64_t cost = 2 * lateNs >= cycle_ ? lateNs + cycle_ : 0;
  bucket_[deadlineIndex % n] += cost;
  windowNs_ += cost;
  ++figures_.wakeups;
  figures_.longestNs = std::max(figures_.longestNs, lateNs);
  figures_.worstWindowNs = std::max(figures_.worstWindowNs, windowNs_);
}

struct StallWatch::Probe {
  StallTally tally;  // the probe's thread's alone
  std::atomic<bool> realtime{false};
  // The tally's figures as of its last wake-up, for Peek().
  std::atomic<std::uint64_t> wakeups{0}, longestNs{0}, worstWindowNs{0};
  std::thread thread;
  explicit Probe(std::uint64_t busCycleNs) : tally(kPeriodNs, busCycleNs) {}
};

StallWatch::StallWatch(const std::vector<int>& cpus, std::uint64_t busCycleUs, int priority)
    : busCycleNs_(busCycleUs == 0 ? 1 : busCycleUs * 1000) {
  std::vector<int> list = cpus;
  // No CPU given: a single probe runs unpinned, since -1 skips the affinity call.
  if (list.empty()) list.push_back(-1);
  for (int cpu : list) {
    probes_.push_back(std::make_unique<Probe>(busCycleNs_));
    Probe* p = probes_.back().get();
    // The thread keeps the raw pointers p and this. The Probe stays at its address when the vector
    // grows, and Stop() joins the thread before either goes away.
    p->thread = std::thread([this, p, cpu, priority] {
      if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
      }
      sched_param sp{};
      sp.sched_priority = priority;
      p->realtime = priority > 0 && pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
      const std::uint64_t start = NowNs();
      ready_.fetch_add(1);
      std::uint64_t k = 1;
      do {  // at least one wake-up, however soon it is stopped
        const std::uint64_t deadline = start + k * kPeriodNs;
        SleepUntil(deadline);
        const std::uint64_t now = NowNs();
        // The comparison keeps the unsigned subtraction from wrapping.
        p->tally.Add(k, now > deadline ? now - deadline : 0);
        const MachineStalls f = p->tally.Figures();
        p->longestNs.store(f.longestNs, std::memory_order_relaxed);
        p->worstWindowNs.store(f.worstWindowNs, std::memory_order_relaxed);
        // Stored last with release, and loaded first with acquire in Peek(), so a reader that sees
        // this count also sees maxima at least as recent.
        p->wakeups.store(f.wakeups, std::memory_order_release);
        // Deadlines a stall passed are skipped: each stall is counted once.
        k = std::max(k + 1, (now - start) / kPeriodNs + 1);
      } while (!stop_.load(std::memory_order_relaxed));
    });
  }
  // The watch covers what follows its construction: every thread is at its priority.
  while (ready_.load() < static_cast<int>(probes_.size())) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

StallWatch::~StallWatch() { (void)Stop(); }

// May be called while the probes run. Wake-ups are summed, but the stall figures are those of the
// worst probe, not a total over CPUs; one probe without FIFO priority clears realtime.
MachineStalls StallWatch::Peek() const {
  MachineStalls m;
  m.busCycleNs = busCycleNs_;
  for (const auto& p : probes_) {
    m.wakeups += p->wakeups.load(std::memory_order_acquire);
    m.longestNs = std::max(m.longestNs, p->longestNs.load(std::memory_order_relaxed));
    m.worstWindowNs = std::max(m.worstWindowNs, p->worstWindowNs.load(std::memory_order_relaxed));
    m.realtime = m.realtime && p->realtime.load();
  }
  return m;
}

// The flag is raised for all probes before the first join, so they wind down together, each after
// its current wake-up. Joining before Peek() makes the result final; later calls return the same
// figures.
MachineStalls StallWatch::Stop() {
  if (stopped_) return merged_;
  stopped_ = true;
  stop_ = true;
  for (auto& p : probes_)
    if (p->thread.joinable()) p->thread.join();
  merged_ = Peek();
  return merged_;
}

StalledRuns::StalledRuns(int attempts, std::uint64_t busCycleUs, std::vector<int> cpus, int priority)
    : attempts_(attempts < 1 ? 1 : attempts), busCycleUs_(busCycleUs), cpus_(std::move(cpus)), priority_(priority) {}

// The previous watch is ended first, so its probes never overlap those of the new run.
bool StalledRuns::Next() {
  watch_.reset();
  if (run_ >= attempts_) return false;
  ++run_;
  watch_ = std::make_unique<StallWatch>(cpus_, busCycleUs_, priority_);
  return true;
}

// Ends the run's watch, so a second call in the same run returns false. Despite its name, worst_
// holds the latest stalled run.
bool StalledRuns::Stalled() {
  if (!watch_) return false;
  last_ = watch_->Stop();
  watch_.reset();
  if (!last_.PastArmWatch()) return false;
  worst_ = last_.Describe();
  std::printf("machine stalled past the arm's watch of 5 missing commands in a row, 20 in 100 (%s): no verdict on "
              "this run; %s (%d of %d)\n",
              worst_.c_str(), run_ < attempts_ ? "run again" : "no run left", run_, attempts_);
  std::fflush(stdout);
  return true;
}

// The text holds only after Next() has returned false with every run stalled.
std::string StalledRuns::SkipReason() const {
  return "the machine stalled past the arm's watch (5 missing commands in a row, 20 in 100 bus cycles) in each of " +
         std::to_string(attempts_) + " runs, last: " + worst_ + "; no verdict on this machine now";
}

// Empty if the affinity cannot be read, which StallWatch takes as one unpinned probe.
std::vector<int> AllowedCpus() {
  std::vector<int> out;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
  return out;
}

}  // namespace qzv::test
