#pragma once
// Holding a primitive's background job in a test, through the task pool's start
// hook: every job whose name begins with a given text that a worker is about
// to run waits before it starts, until the test lets it go (or 10 s passed, so that code which waits
// for the job fails the test instead of hanging it). The job has been taken by
// a worker meanwhile (the pool counts it as running) and still holds whatever
// its closure carries (its owner's token, its slot). One holder at a time; a job
// of another name goes on to the hook installed before (the delay of every job in
// a delayed-jobs run).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "QzvTaskPool.h"

namespace qzv::pttest {

class HeldJobs {
public:
  /// Holds the jobs whose names begin with `name` (at most 63 characters) from now on.
  explicit HeldJobs(const char* name) {
    std::strncpy(state().name, name, sizeof(state().name) - 1);
    state().release.store(false);
    state().reached.store(0);
    state().holding.store(0);
    const TaskPool::JobStartHook previous = TaskPool::setJobStartHook(&hook);
    EXPECT_NE(previous, &hook) << "another holder of jobs is in place";
    state().previous.store(previous == &hook ? nullptr : previous);
  }
  /// Lets every held job go and waits until none is held any more, then removes the hook.
  ~HeldJobs() {
    release();
    while (state().holding.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)TaskPool::setJobStartHook(state().previous.load());
  }
  HeldJobs(const HeldJobs&) = delete;
  HeldJobs& operator=(const HeldJobs&) = delete;

  /// Jobs of such a name that have reached the hook so far.
  std::size_t reached() const { return state().reached.load(); }
  /// Jobs held at the moment.
  std::size_t holding() const { return state().holding.load(); }
  /// Lets the held jobs (and every later one of such a name) go.
  void release() { state().release.store(true); }

private:
  struct State {
    char name[TaskPool::k_jobNameMax + 1] = {};
    std::atomic<bool> release{false};
    std::atomic<std::size_t> reached{0}, holding{0};
    std::atomic<TaskPool::JobStartHook> previous{nullptr};
  };
  static State& state() {
    static State s;
    return s;
  }
  static void hook(const char* name) {
    State& s = state();
    if (std::strncmp(name, s.name, std::strlen(s.name)) != 0) {
      if (const TaskPool::JobStartHook previous = s.previous.load()) previous(name);
      return;
    }
    s.holding.fetch_add(1);
    s.reached.fetch_add(1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s.release.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.holding.fetch_sub(1);
  }
};

}  // namespace qzv::pttest
