// Where the guard counts allocations only (sanitizer builds), a test that relies on
// the other kinds must be reported as skipped with the reason, never as passed,
// while a failed allocation check still fails it. The cases run in a child run of
// this program (they are registered only there) and the child's report is read.
#include "QzvCycleGuard.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using qzv::test::CycleCounts;
using qzv::test::CycleGuard;

extern char** environ;

namespace {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAllocationsOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAllocationsOnly = true;
#else
constexpr bool kAllocationsOnly = false;
#endif
#else
constexpr bool kAllocationsOnly = false;
#endif

constexpr const char* kChildVariable = "QZV_CYCLE_GUARD_SKIP_CHILD";
constexpr const char* kReason = "only allocations were checked";
void* volatile g_sink = nullptr;

CycleCounts guardedNothing() {
  CycleGuard guard;
  return guard.counts();
}
CycleCounts guardedMalloc() {
  CycleGuard guard;
  g_sink = std::malloc(16);
  std::free(g_sink);
  return guard.counts();
}

// The child's cases, and how each is reported in a plain build and where only
// allocations are counted, with whether the reason is given (once per run).
struct Report {
  const char* verdict;  // "OK", "SKIPPED" or "FAILED"
  bool reason;
};
struct ChildCase {
  const char* name;
  void (*body)();
  Report plain;
  Report allocationsOnly;
};
const ChildCase k_childCases[] = {
    {"JudgesCleanCounts",
     [] {
       const CycleCounts c = guardedNothing();
       for (int i = 0; i < 3; ++i) EXPECT_TRUE(c.clean()) << c.describe();  // the reason given once
     },
     {"OK", false}, {"SKIPPED", true}},
    {"JudgesCountsWithAnAllocation",
     [] {
       const CycleCounts c = guardedMalloc();
       EXPECT_TRUE(c.clean()) << c.describe();
     },
     {"FAILED", false}, {"FAILED", true}},
    {"AsksWhetherSupported",
     [] {
       if (CycleGuard::supported()) {
         const CycleCounts c = guardedNothing();
         EXPECT_TRUE(c.clean()) << c.describe();
       }
     },
     {"OK", false}, {"SKIPPED", true}},
    {"SumsCountsThenJudges",
     [] {
       CycleCounts sum;
       sum += guardedNothing();
       EXPECT_TRUE(sum.clean()) << sum.describe();
     },
     {"OK", false}, {"SKIPPED", true}},
    {"ChecksAllocationsOnly",  // relies on nothing a sanitizer build cannot count
     [] { EXPECT_EQ(guardedNothing().allocations, 0u); }, {"OK", false}, {"OK", false}},
    {"MarkedAllocationsOnly",  // the mark alone is enough, in any build
     [] {
       CycleCounts c;
       c.allocationsOnly = true;
       EXPECT_TRUE(c.clean());
     },
     {"SKIPPED", true}, {"SKIPPED", true}},
    {"MarkedAllocationsOnlyWithAnAllocation",
     [] {
       CycleCounts c;
       c.allocationsOnly = true;
       c.allocations = 1;
       EXPECT_TRUE(c.clean());
     },
     {"FAILED", true}, {"FAILED", true}},
};

class ChildTest : public ::testing::Test {
public:
  explicit ChildTest(void (*body)()) : m_body(body) {}
  void TestBody() override { m_body(); }

private:
  void (*m_body)();
};

[[maybe_unused]] const bool g_childCasesRegistered = [] {
  if (std::getenv(kChildVariable) == nullptr) return false;
  for (const ChildCase& c : k_childCases) {
    void (*body)() = c.body;
    ::testing::RegisterTest("CycleGuardSkipChild", c.name, nullptr, nullptr, __FILE__, __LINE__,
                            [body]() -> ::testing::Test* { return new ChildTest(body); });
  }
  return true;
}();

// Runs this program again with the child's cases only; its output and exit status.
bool runChild(const std::vector<std::string>& args, std::string* output, int* status) {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)  // the parent's GoogleTest settings (output file, ...) stay its own
    if (std::strncmp(*e, "GTEST_", 6) != 0) env.emplace_back(*e);
  env.push_back(std::string(kChildVariable) + "=1");
  std::vector<char*> argv{const_cast<char*>("/proc/self/exe")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return false;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  return ::waitpid(pid, status, 0) == pid;
}

// Each run of the case `name` in the child's output: its verdict ("OK", "SKIPPED",
// "FAILED") and how often the reason was given in it.
struct ChildRun {
  std::string verdict;
  std::size_t reasons;
};
std::vector<ChildRun> runsOf(const std::string& out, const std::string& name) {
  std::vector<ChildRun> runs;
  const std::string test = "CycleGuardSkipChild." + name;
  const std::string start = "[ RUN      ] " + test + "\n";
  const std::pair<const char*, const char*> ends[] = {
      {"OK", "[       OK ] "}, {"SKIPPED", "[  SKIPPED ] "}, {"FAILED", "[  FAILED  ] "}};
  for (std::size_t p = out.find(start); p != std::string::npos; p = out.find(start, p + 1)) {
    std::size_t endAt = std::string::npos;
    const char* verdict = nullptr;
    for (const auto& [v, marker] : ends) {
      const std::size_t e = out.find(marker + test + " (", p);
      if (e < endAt) {
        endAt = e;
        verdict = v;
      }
    }
    if (verdict == nullptr) break;
    std::size_t reasons = 0;
    for (std::size_t q = out.find(kReason, p); q < endAt; q = out.find(kReason, q + 1)) ++reasons;
    runs.push_back({verdict, reasons});
  }
  return runs;
}

// The child's report quoted in a failure message, with its skip markers defused so the
// test runner does not read this test as skipped.
std::string quoted(std::string s) {
  for (std::size_t p; (p = s.find("[  SKIPPED ]")) != std::string::npos;) s.replace(p, 12, "[ (skipped) ]");
  return s;
}
}  // namespace

TEST(CycleGuard, ReportsJudgingUncountedKindsAsSkippedAndFailedAllocationsAsFailed) {
  if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP() << "inside the child run";
  std::string out;
  int status = 0;
  ASSERT_TRUE(runChild({"--gtest_filter=CycleGuardSkipChild.*", "--gtest_repeat=2"}, &out, &status));
  ASSERT_TRUE(WIFEXITED(status)) << quoted(out);
  EXPECT_EQ(WEXITSTATUS(status), 1) << quoted(out);  // some cases fail
  for (const ChildCase& c : k_childCases) {
    const Report& want = kAllocationsOnly ? c.allocationsOnly : c.plain;
    const std::vector<ChildRun> runs = runsOf(out, c.name);
    ASSERT_EQ(runs.size(), 2u) << c.name << ":\n" << quoted(out);  // each repetition alike
    for (const ChildRun& r : runs) {
      EXPECT_EQ(r.verdict, want.verdict) << c.name << ":\n" << quoted(out);
      EXPECT_EQ(r.reasons, want.reason ? 1u : 0u) << c.name << ":\n" << quoted(out);  // once per run
    }
  }
}
