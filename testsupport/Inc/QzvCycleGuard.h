#pragma once
// Counts, on the thread that arms it, everything a 1 ms cycle must never do:
// heap allocations and frees (the AllocCounter's counting); blocking mutex, rwlock, C11
// mutex, semaphore and file-lock acquisitions and spinning on a held spin lock
// (try-locks are not counted); condition, barrier, signal, child-process and
// futex waits, joins, poll/select/epoll; sleeps; and calls that touch a file, a
// descriptor or a socket: opens, closes, reads, writes, seeks, syncs, ioctl and
// fcntl, memory maps, path look-ups and renames, folders, every stream call,
// the system log, local-time conversions (the C library's time-zone lock and
// file) and name look-ups. A raw syscall() counts as what its number does.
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
//
// Under AddressSanitizer or ThreadSanitizer only allocations and frees are counted
// (CycleGuard::supported() is false). A test there that relies on the other kinds,
// by asking supported() or by judging counts with clean(), is reported by
// GoogleTest as skipped, with the reason, instead of passed; its allocation checks
// and every other assertion still fail it when they fail.
#include <cstddef>
#include <string>

#include "QzvAllocCounter.h"

namespace qzv::test {

struct CycleCounts {
  std::size_t allocations = 0;  // heap calls: malloc & kin, every operator new, and every free of a block
                                // (free, operator delete, a realloc that moves or frees), as AllocCounter
  std::size_t frees = 0;        // the frees among allocations (kept apart only to name them)
  std::size_t locks = 0;        // blocking mutex/rwlock/semaphore/file-lock acquisitions, a held spin lock
                                // (try-locks and a free spin lock not counted)
  std::size_t waits = 0;        // condition, barrier, futex, signal and child waits, joins, poll/select/epoll
  std::size_t sleeps = 0;       // nanosleep, clock_nanosleep, usleep, sleep, thrd_sleep (sched_yield not counted)
  std::size_t io = 0;           // file, descriptor and socket calls, memory maps, path look-ups, stream calls,
                                // the system log, local-time conversions, name look-ups
  /// Only allocations could be counted (counts of a guard where supported() is
  /// false; kept by +=): clean() then judges the allocations alone and reports the
  /// running test as skipped.
  bool allocationsOnly = false;
  bool clean() const;            // all zero (see allocationsOnly)
  // "allocations 2, locks 51, waits 0, sleeps 0, io 1", "allocations 3 (1 of them frees), locks 0, ..."
  // (allocates: call it unguarded)
  std::string describe() const;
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
  /// functions, so only allocations are counted there, and asking from a running
  /// GoogleTest test records that test as skipped with the reason (once per test;
  /// its assertions still count, so a failed one still fails it).
  static bool supported();

  /// Debugging aid, none by default: called on the offending thread, inside the
  /// counted call, with the kind ("lock", "wait", "sleep", "io", "alloc", "free"), e.g. to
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
