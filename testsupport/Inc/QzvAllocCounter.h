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
private:
  std::size_t m_start;
  bool m_wasActive;
};

}  // namespace qzv::test
