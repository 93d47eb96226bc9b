#pragma once
// Holding the jobs that the task pool starts, on their workers, before they run:
// a test sees a primitive's job taken by a worker but not yet run for as long as
// it wants (an earlier entry's job "still running" when the primitive is entered
// again). While a hold is on, every job that starts waits in the pool's start
// hook, marked with the hold's current generation, until that generation is let
// go; each held job also lets go by itself after k_bound, so that code waiting
// for a held job fails its test instead of hanging it (`overran()` tells).
//
//   PoolJobHold hold;                  // one at a time per process (it owns the pool's hook)
//   hold.hold(1);
//   pt.enter(...);                     // its job is taken by a worker and held
//   waitUntil([&] { return hold.allQueuedHeldOrDone(); });
//   ...
//   hold.release();                    // every generation
//
// The hold sees only the pool's own count of jobs queued and taken, so it counts
// every job of the process: a test waits for the pool to be idle before it holds.
// A job that the hold does not hold goes on to the hook installed before it (the
// delay of every job in a delayed-jobs run).
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv::pttest {

class PoolJobHold {
public:
  /// A held job lets go by itself after this long.
  static constexpr std::chrono::seconds k_bound{10};
  static constexpr int k_generations = 4;  // 1 .. k_generations - 1

  /// Installs the pool's start hook; nothing is held until `hold`.
  PoolJobHold() {
    State& s = state();
    s.generation.store(0);
    for (auto& r : s.released) r.store(false);
    s.overran.store(false);
    {
      std::lock_guard<std::mutex> lock(s.namesMutex);
      s.names.clear();
    }
    s.previous.store(TaskPool::setJobStartHook(&hook));
  }
  /// Lets every held job go and waits (bounded) until none is in the hook any more.
  ~PoolJobHold() {
    release();
    state().generation.store(0);
    const auto end = std::chrono::steady_clock::now() + k_bound + std::chrono::seconds(5);
    while (heldCount() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)TaskPool::setJobStartHook(state().previous.load());
  }
  PoolJobHold(const PoolJobHold&) = delete;
  PoolJobHold& operator=(const PoolJobHold&) = delete;

  /// Every job that starts from now on is held, in generation `generation` (1 .. k_generations - 1).
  void hold(int generation) {
    State& s = state();
    s.released[static_cast<std::size_t>(generation)].store(false);
    s.generation.store(generation);
  }
  /// Jobs that start from now on run at once; those held stay held.
  void stopHolding() { state().generation.store(0); }
  /// Lets the held jobs of `generation` go, and those that start later in it; 0: every generation.
  void release(int generation = 0) {
    State& s = state();
    for (int g = 1; g < k_generations; ++g) {
      if (generation == 0 || g == generation) s.released[static_cast<std::size_t>(g)].store(true);
    }
  }
  /// Jobs held now, in `generation` (0: in any).
  std::size_t held(int generation = 0) const {
    if (generation != 0) return state().held[static_cast<std::size_t>(generation)].load();
    return heldCount();
  }
  /// Every job queued so far has been taken by a worker and is held now or has ended.
  bool allQueuedHeldOrDone() const {
    const TaskPool& pool = *Singleton<TaskPool>::instance();
    return pool.queuedJobs() == 0 && pool.runningJobs() == heldCount();
  }
  /// A held job was let go by the bound, not by `release`.
  bool overran() const { return state().overran.load(); }
  /// The names of the jobs held since this hold was made, in the order they came.
  std::vector<std::string> names() const {
    std::lock_guard<std::mutex> lock(state().namesMutex);
    return state().names;
  }

  /// No job queued, none running.
  static bool poolIdle() {
    const TaskPool& pool = *Singleton<TaskPool>::instance();
    return pool.queuedJobs() == 0 && pool.runningJobs() == 0;
  }

private:
  struct State {
    std::atomic<int> generation{0};
    std::array<std::atomic<bool>, k_generations> released{};
    std::array<std::atomic<std::size_t>, k_generations> held{};
    std::atomic<bool> overran{false};
    std::atomic<TaskPool::JobStartHook> previous{nullptr};
    std::mutex namesMutex;
    std::vector<std::string> names;
  };
  // One per process, as the pool's hook is.
  static State& state() {
    static State s;
    return s;
  }
  static std::size_t heldCount() {
    std::size_t n = 0;
    for (const auto& h : state().held) n += h.load();
    return n;
  }
  // On the worker, before the job runs.
  static void hook(const char* name) {
    State& s = state();
    const int g = s.generation.load();
    if (g <= 0 || g >= k_generations || s.released[static_cast<std::size_t>(g)].load()) {
      if (const TaskPool::JobStartHook previous = s.previous.load()) previous(name);
      return;
    }
    const auto gi = static_cast<std::size_t>(g);
    s.held[gi].fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(s.namesMutex);
      s.names.emplace_back(name);
    }
    const auto end = std::chrono::steady_clock::now() + k_bound;
    while (!s.released[gi].load()) {
      if (std::chrono::steady_clock::now() >= end) {
        s.overran.store(true);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    s.held[gi].fetch_sub(1);
  }
};

}  // namespace qzv::pttest
