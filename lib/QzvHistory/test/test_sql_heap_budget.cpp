// SQLite's allocations under a heap bound, through SQLite's own allocation calls.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "SqlHeapBudget.h"

using namespace qzv;

namespace {
constexpr std::int64_t k_limit = 1 << 20;
}  // namespace

TEST(SqlHeapBudget, AnAllocationPastTheBoundFails) {
  ASSERT_TRUE(SqlHeapBudget::installed());
  struct Case {
    char const* what;
    int first;   // held before, 0: none
    int second;  // asked for then
    bool fits;
  } const cases[] = {
      {"one larger than the bound", 0, k_limit + 1, false},
      {"one of less than the bound", 0, k_limit - 4096, true},
      {"one past what another left", k_limit / 2, k_limit / 2 + 4096, false},
      {"one within what another left", k_limit / 2, k_limit / 2 - 4096, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SqlHeapBudget const budget(k_limit);
    void* a = c.first > 0 ? sqlite3_malloc(c.first) : nullptr;
    ASSERT_EQ(a == nullptr, c.first == 0);
    void* b = sqlite3_malloc(c.second);
    EXPECT_EQ(b != nullptr, c.fits);
    EXPECT_EQ(budget.refused(), !c.fits);
    EXPECT_LE(budget.used(), k_limit);
    sqlite3_free(b);
    sqlite3_free(a);
    EXPECT_EQ(budget.used(), 0);
  }
}

TEST(SqlHeapBudget, AReallocPastTheBoundFailsAndKeepsTheBlock) {
  SqlHeapBudget const budget(k_limit);
  auto* p = static_cast<char*>(sqlite3_malloc(1000));
  ASSERT_NE(p, nullptr);
  p[999] = 'k';
  EXPECT_EQ(sqlite3_realloc(p, k_limit + 1), nullptr);
  EXPECT_TRUE(budget.refused());
  EXPECT_EQ(p[999], 'k');  // still the caller's
  // Growth within the bound is taken, and counted at its new size.
  auto* q = static_cast<char*>(sqlite3_realloc(p, k_limit - 4096));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[999], 'k');
  EXPECT_GE(budget.used(), k_limit - 4096);
  EXPECT_EQ(sqlite3_malloc(8192), nullptr);
  // Shrinking gives the rest back.
  q = static_cast<char*>(sqlite3_realloc(q, 1000));
  ASSERT_NE(q, nullptr);
  EXPECT_LT(budget.used(), 4096);
  sqlite3_free(q);
  EXPECT_EQ(budget.used(), 0);
  // Growth counts what it adds, not the block twice: three quarters of the bound
  // grow to seven eighths.
  void* r = sqlite3_malloc(k_limit * 3 / 4);
  ASSERT_NE(r, nullptr);
  void* grown = sqlite3_realloc(r, k_limit * 7 / 8);
  ASSERT_NE(grown, nullptr);
  sqlite3_free(grown);
  EXPECT_EQ(budget.used(), 0);
}

// What is freed is taken off the count: allocations of three quarters of the
// bound, one after the other, all fit.
TEST(SqlHeapBudget, FreedMemoryIsGivenBack) {
  SqlHeapBudget const budget(k_limit);
  for (int i = 0; i < 8; ++i) {
    void* p = sqlite3_malloc(k_limit * 3 / 4);
    ASSERT_NE(p, nullptr) << "allocation " << i;
    sqlite3_free(p);
  }
  EXPECT_FALSE(budget.refused());
  EXPECT_EQ(budget.used(), 0);
}
