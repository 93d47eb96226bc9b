#pragma once
// Counts, on the thread that arms it, everything a 1 ms cycle must never do:
// heap allocations (the AllocCounter's counting), blocking mutex, rwlock and
// semaphore acquisitions (try-locks are not counted), condition and futex waits,
// poll/select/epoll, sleeps, and file and socket opens, reads, writes, sends,
// receives, connects and accepts.
//
// Using a CycleGuard in a test binary links in thin replacements of those C
// library functions: each checks one thread-local flag and forwards to the C
// library's own function (resolved at start-up, before any guard is armed).
// Binaries that never use a guard keep the C library's functions untouched.
// Other threads are never counted.
//
//   qzv::test::CycleGuard guard;   // after warm-up cycles
//   for (int i = 0; i < 300; ++i) ASSERT_EQ(system.execute(...), QZV_OK);
//   const auto c = guard.counts();
//   EXPECT_TRUE(c.clean()) << c.describe();
//
// For a cycle that runs on another thread, construct the guard in code that runs
// on that thread and copy its counts() out before it is destroyed.
#include <cstddef>
#include <string>

#include "QzvAllocCounter.h"

namespace qzv::test {

struct CycleCounts {
  std::size_t allocations = 0;  // malloc & kin, every operator new (same interposition as AllocCounter)
  std::size_t locks = 0;        // blocking mutex/rwlock/semaphore acquisitions (try-locks not counted)
  std::size_t waits = 0;        // condition-variable waits, futex waits, joins, poll/select/epoll
  std::size_t sleeps = 0;       // nanosleep, clock_nanosleep, usleep, sleep (sched_yield not counted)
  std::size_t io = 0;           // file and socket opens/reads/writes/sends/receives/connects/accepts, and
                                // path look-ups (stat and kin, access)
  bool clean() const;            // all zero
  std::string describe() const;  // "allocations 2, locks 51, waits 0, sleeps 0, io 1" (allocates: call it unguarded)
  CycleCounts& operator+=(const CycleCounts&);
};

class CycleGuard {  // counts on the constructing thread while it lives; guards nest
public:
  CycleGuard();
  ~CycleGuard();
  CycleGuard(const CycleGuard&) = delete;
  CycleGuard& operator=(const CycleGuard&) = delete;
  CycleCounts counts() const;  // since construction, this thread only

  /// True where locks, waits, sleeps and io are counted (plain builds). Under
  /// AddressSanitizer or ThreadSanitizer the sanitizer's runtime owns those
  /// functions, so only allocations are counted there: a test that plants a lock,
  /// a sleep or io must GTEST_SKIP when this is false.
  static bool supported();

  /// Debugging aid, none by default: called on the offending thread, inside the
  /// counted call, with the kind ("lock", "wait", "sleep", "io", "alloc"), e.g. to
  /// print a backtrace. What the hook does itself is counted but not reported to it
  /// again. Returns the previous hook; pass nullptr to remove it.
  using Hook = void (*)(const char* kind);
  static Hook setHook(Hook hook);

private:
  AllocCounter m_allocs;
  std::size_t m_start[4];
  unsigned m_wasDepth;
};

}  // namespace qzv::test
