#pragma once
// SQLite's heap, as one thread uses it: while a scope of SqlHeapBudget is open on a
// thread, the allocations SQLite makes on that thread count against the scope's
// bound, and one that would pass it fails (SQLite then ends the statement, or its
// preparation, with "out of memory"). What is freed or shrunk is taken off the count.
// The history database opens one around each query, its connection included; scopes
// do not nest.
#include <cstdint>

namespace qzv {

class SqlHeapBudget {
public:
  explicit SqlHeapBudget(std::int64_t limit);
  ~SqlHeapBudget();
  SqlHeapBudget(SqlHeapBudget const&) = delete;
  SqlHeapBudget& operator=(SqlHeapBudget const&) = delete;

  // An allocation was refused since the scope began.
  bool refused() const { return m_refused; }
  // Bytes SQLite's allocator holds for this scope now.
  std::int64_t used() const { return m_used; }

  // False when SQLite had started before the bound could be installed (then no
  // allocation is counted).
  static bool installed();

private:
  friend struct SqlHeapBudgetAccess;
  std::int64_t m_used = 0;
  std::int64_t m_limit = 0;
  bool m_refused = false;
};

}  // namespace qzv
