#pragma once
// Counts the heap calls made by the calling thread while a scope is open: each
// allocation, and each free of a block, which takes the allocator's locks and may
// give pages back to the system as an allocation may take them (a 1 ms cycle must
// do neither). Linking this into a test binary (by using it) replaces global
// operator new and delete and the C allocation functions (malloc, calloc, realloc,
// posix_memalign, aligned_alloc, memalign, valloc, free, ...) with counting
// versions, so Eigen's heap temporaries, which bypass operator new, are counted
// too; other threads are never counted.
#include <cstddef>

namespace qzv::test {

class AllocCounter {
public:
  AllocCounter();   // starts counting on this thread
  ~AllocCounter();  // stops counting
  AllocCounter(const AllocCounter&) = delete;
  AllocCounter& operator=(const AllocCounter&) = delete;
  /// Allocations and frees on this thread since construction: operator new and
  /// delete in all their forms, malloc & kin, free of a block (not of nullptr), and a
  /// realloc counts as an allocation plus a free when it moves the block, as a free
  /// when it frees it.
  std::size_t count() const;
  std::size_t frees() const;  // the frees among count()

  /// Debugging aid, none by default: `hook` is called with the size of every
  /// allocation a counter counts (on the allocating thread, inside the allocation),
  /// e.g. to print a backtrace of an unexpected one. What the hook allocates
  /// itself is counted but not reported to it again. Returns the previous hook;
  /// pass nullptr to remove it.
  using Hook = void (*)(std::size_t bytes);
  static Hook setHook(Hook hook);
  /// The same for every counted free (called inside the free, before the block is
  /// given back).
  using FreeHook = void (*)();
  static FreeHook setFreeHook(FreeHook hook);
private:
  std::size_t m_start;
  std::size_t m_startFrees;
  bool m_wasActive;
};

}  // namespace qzv::test
