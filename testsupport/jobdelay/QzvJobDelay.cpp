// Every task-pool job of a test binary starts late, when QZV_TEST_JOB_DELAY_MS is set:
// "20-50" makes each job wait a pseudo-random 20 to 50 ms on its worker before it runs,
// "30" exactly 30 ms. A test that steps cycles as fast as the processor while a job
// computes in real time then shows whether it waits for the job it depends on.
//
// Object code, linked into the test binaries that the delayed-jobs run covers
// (cmake/QzvHelpers.cmake); its test environment installs the pool's start hook before
// the first test. A test that installs a hook of its own (PtJobHold.h, PtHeldJobs.h)
// passes the jobs it does not hold on to this one, and puts it back when it is done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "QzvTaskPool.h"

namespace qzv::test {
namespace {

std::uint32_t g_minMs = 0, g_spanMs = 0;
std::atomic<std::uint64_t> g_draws{0};
std::uint64_t g_seed = 0;

std::uint64_t mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// On the worker, before the job runs.
void delayJob(const char* /*name*/) {
  std::uint32_t ms = g_minMs;
  if (g_spanMs > 0) ms += static_cast<std::uint32_t>(mix(g_seed + g_draws.fetch_add(1)) % (g_spanMs + 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// "A-B" or "A" (milliseconds, 0 .. 10000, A <= B); false when the text is neither.
bool parseRange(const char* text, std::uint32_t* lo, std::uint32_t* hi) {
  const std::string s(text);
  const auto dash = s.find('-');
  const std::string a = s.substr(0, dash), b = dash == std::string::npos ? a : s.substr(dash + 1);
  auto num = [](const std::string& t, std::uint32_t* v) {
    if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    *v = static_cast<std::uint32_t>(std::stoul(t));
    return *v <= 10000;
  };
  return num(a, lo) && num(b, hi) && *lo <= *hi;
}

class JobDelayEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    const char* text = std::getenv("QZV_TEST_JOB_DELAY_MS");
    if (text == nullptr || *text == '\0') return;
    std::uint32_t lo = 0, hi = 0;
    if (!parseRange(text, &lo, &hi)) {
      std::fprintf(stderr, "QZV_TEST_JOB_DELAY_MS=\"%s\": expected milliseconds as \"A-B\" or \"A\" (0 .. 10000)\n",
                   text);
      std::exit(2);
    }
    g_minMs = lo;
    g_spanMs = hi - lo;
    g_seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const TaskPool::JobStartHook before = TaskPool::setJobStartHook(&delayJob);
    if (before != nullptr && before != &delayJob) {
      std::fprintf(stderr, "QZV_TEST_JOB_DELAY_MS: another task-pool start hook is installed\n");
      std::exit(2);
    }
    std::fprintf(stderr, "[ delay    ] every task-pool job starts %u-%u ms late\n", lo, hi);
  }
};

// Registered during static initialisation, so it is set up before the first test.
const auto* s_env = ::testing::AddGlobalTestEnvironment(new JobDelayEnvironment);

}  // namespace
}  // namespace qzv::test
