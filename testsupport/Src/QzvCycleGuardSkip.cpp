// Where the cycle guard counts allocations only (sanitizer builds), a GoogleTest test
// that relies on its other counts is recorded as skipped with the reason, once per
// run of the test, and goes on: its assertions still count, and GoogleTest reports a
// test with a failed assertion as failed, skip or not.
#include <gtest/gtest.h>

#include <atomic>

namespace qzv::test::detail {
bool pauseAllocCounting();
void resumeAllocCounting(bool wasCounting);
}  // namespace qzv::test::detail

namespace {
std::atomic<bool> g_recorded{false};  // for the running test

// Each test (each repetition of it too) starts unrecorded.
class ResetAtTestStart : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { g_recorded.store(false); }
};

[[maybe_unused]] const bool g_listening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetAtTestStart);
  return true;
}();
}  // namespace

namespace qzv::test::detail {

void reportAllocationsOnly() {
  if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) return;  // not inside a test
  if (g_recorded.exchange(true)) return;
  const bool wasCounting = pauseAllocCounting();
  [] { GTEST_SKIP() << "locks, waits, sleeps and io are not counted under a sanitizer: only allocations were checked"; }();
  resumeAllocCounting(wasCounting);
}

}  // namespace qzv::test::detail
