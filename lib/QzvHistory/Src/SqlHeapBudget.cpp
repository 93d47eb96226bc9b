/*
 * Bounds SQLite's heap per thread by wrapping its allocator. The wrapper is installed during
 * static initialisation; after that, allocations, frees and resizes consult the calling thread's
 * budget and go straight to SQLite's own allocator when there is none. Constructing a budget
 * starts the counting on its thread, and destroying it ends it.
 */
#include "SqlHeapBudget.h"

#include <sqlite3.h>

namespace qzv {

namespace {
thread_local SqlHeapBudget* t_budget = nullptr;
sqlite3_mem_methods g_sqliteMem{};  // SQLite's own allocator, wrapped below
}  // namespace

struct SqlHeapBudgetAccess {
  static void* malloc(int n) {
    SqlHeapBudget* b = t_budget;
    // With a limit of 1000 and 900 used, a request for 100 passes and one for 101 gets null, which
    // SQLite treats as out of memory.
    if (b != nullptr && b->m_used + n > b->m_limit) {
      b->m_refused = true;
      return nullptr;
    }
    void* p = g_sqliteMem.xMalloc(n);
    // Counted by xSize, the measure free subtracts, so both sides balance.
    if (p != nullptr && b != nullptr) b->m_used += g_sqliteMem.xSize(p);
    return p;
  }
  static void free(void* p) {
    if (p != nullptr && t_budget != nullptr) t_budget->m_used -= g_sqliteMem.xSize(p);
    g_sqliteMem.xFree(p);
  }
  static void* realloc(void* p, int n) {
    SqlHeapBudget* b = t_budget;
    if (b == nullptr) return g_sqliteMem.xRealloc(p, n);
    std::int64_t const old = p != nullptr ? g_sqliteMem.xSize(p) : 0;
    // The old size comes off first: a 700-byte block growing to 900 adds 200. A refusal leaves p
    // allocated and counted.
    if (b->m_used - old + n > b->m_limit) {
      b->m_refused = true;
      return nullptr;
    }
    void* q = g_sqliteMem.xRealloc(p, n);
    if (q != nullptr) b->m_used += g_sqliteMem.xSize(q) - old;
    return q;
  }
};

namespace {
int budgetSize(void* p) { return g_sqliteMem.xSize(p); }
int budgetRoundup(int n) { return g_sqliteMem.xRoundup(n); }
int budgetInit(void* a) { return g_sqliteMem.xInit(a); }
void budgetShutdown(void* a) { g_sqliteMem.xShutdown(a); }

// Installed before the first connection of the process (SQLite takes an allocator
// only before it starts); false when SQLite had started already.
bool install() {
  // Must precede the wrapping, since the wrappers forward to the methods fetched here.
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_sqliteMem) != SQLITE_OK) return false;
  static sqlite3_mem_methods wrapped{&SqlHeapBudgetAccess::malloc, &SqlHeapBudgetAccess::free,
                                     &SqlHeapBudgetAccess::realloc, &budgetSize, &budgetRoundup, &budgetInit,
                                     &budgetShutdown, nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapped) == SQLITE_OK;
}
bool const g_installed = install();
}  // namespace

SqlHeapBudget::SqlHeapBudget(std::int64_t limit) : m_limit(limit) { t_budget = this; }
SqlHeapBudget::~SqlHeapBudget() { t_budget = nullptr; }

bool SqlHeapBudget::installed() { return g_installed; }

}  // namespace qzv
