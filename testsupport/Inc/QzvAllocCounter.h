#pragma once
// Counts heap allocations made by the calling thread while a scope is open.
// Linking this into a test binary (by using it) replaces global operator new and
// the C allocation functions (malloc, calloc, realloc, posix_memalign,
// aligned_alloc, memalign, valloc, ...) with counting versions, so Eigen's heap
// temporaries, which bypass operator new, are counted too; other threads are
// never counted.
#include <cstddef>

namespace qzv::test {

class AllocCounter {
public:
  AllocCounter();   // starts counting on this thread
  ~AllocCounter();  // stops counting
  AllocCounter(const AllocCounter&) = delete;
  AllocCounter& operator=(const AllocCounter&) = delete;
  std::size_t count() const;  // allocations on this thread since construction

  /// Debugging aid, none by default: `hook` is called with the size of every
  /// allocation a counter counts (on the allocating thread, inside the allocation),
  /// e.g. to print a backtrace of an unexpected one. What the hook allocates
  /// itself is counted but not reported to it again. Returns the previous hook;
  /// pass nullptr to remove it.
  using Hook = void (*)(std::size_t bytes);
  static Hook setHook(Hook hook);
private:
  std::size_t m_start;
  bool m_wasActive;
};

}  // namespace qzv::test
