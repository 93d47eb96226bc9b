// The cycle guard must see each thing a 1 ms cycle must not do, in its own field,
// on the arming thread only, and only while armed; a guard blind to one kind
// would let a cycle that locks, sleeps or reads a file pass as clean.
#include "QzvCycleGuard.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QzvTempDir.h"

using qzv::test::CycleCounts;
using qzv::test::CycleGuard;

namespace {
void* volatile g_sink = nullptr;
volatile double g_sinkD = 0.0;
std::mutex g_mutex;
std::condition_variable g_cv;
std::string g_path;     // a small file, written before the cases run
char g_read[4] = {};   // what the file case read
int g_socketFd = -1;
Eigen::VectorXd g_v;
std::vector<int>* g_earlier = nullptr;  // made before the guard, deleted under it
std::vector<double> g_earlierVector;

CycleCounts expect(std::size_t allocations, std::size_t locks, std::size_t waits, std::size_t sleeps,
                   std::size_t io) {
  CycleCounts c;
  c.allocations = allocations;
  c.locks = locks;
  c.waits = waits;
  c.sleeps = sleeps;
  c.io = io;
  return c;
}
constexpr std::size_t kAny = static_cast<std::size_t>(-1);  // allocations not checked

int g_statResult = -1;  // what the path look-ups answered (0: found)
struct stat g_stat {};
struct statx g_statx {};

void plantIo() {
  std::ifstream in(g_path, std::ios::binary);
  in.read(g_read, 3);
}
}  // namespace

TEST(CycleGuard, CountsEachPlantedKindInItsOwnField) {
  qzv::test::TempDir dir("cycle_guard");
  g_path = dir.file("state.txt", "abcdef");
  g_v = Eigen::VectorXd::Ones(7);
  g_earlier = new std::vector<int>();  // no storage of its own: one block
  g_earlierVector.assign(100, 1.0);
  struct Case {
    const char* name;
    void (*plant)();
    CycleCounts want;  // allocations == kAny: not checked
    bool needsInterposition;
  };
  const Case cases[] = {
      {"std::mutex::lock", [] { g_mutex.lock(); g_mutex.unlock(); }, expect(0, 1, 0, 0, 0), true},
      {"std::mutex::try_lock",
       [] {
         if (g_mutex.try_lock()) g_mutex.unlock();
       },
       expect(0, 0, 0, 0, 0), true},
      {"condition_variable::wait_for",
       [] {
         std::unique_lock<std::mutex> lock(g_mutex);  // the lock, then the wait
         g_cv.wait_for(lock, std::chrono::microseconds(200));
       },
       expect(0, 1, 1, 0, 0), true},
      {"sleep_for", [] { std::this_thread::sleep_for(std::chrono::microseconds(50)); }, expect(0, 0, 0, 1, 0), true},
      {"ifstream open, read and close", &plantIo, expect(kAny, 0, 0, 0, 3), true},  // closed as it goes
      {"stat", [] { g_statResult = ::stat(g_path.c_str(), &g_stat); }, expect(0, 0, 0, 0, 1), true},
      {"lstat", [] { g_statResult |= ::lstat(g_path.c_str(), &g_stat); }, expect(0, 0, 0, 0, 1), true},
      {"fstatat", [] { g_statResult |= ::fstatat(AT_FDCWD, g_path.c_str(), &g_stat, 0); }, expect(0, 0, 0, 0, 1),
       true},
      {"statx", [] { g_statResult |= ::statx(AT_FDCWD, g_path.c_str(), 0, STATX_TYPE, &g_statx); },
       expect(0, 0, 0, 0, 1), true},
      {"access", [] { g_statResult |= ::access(g_path.c_str(), R_OK); }, expect(0, 0, 0, 0, 1), true},
      {"faccessat", [] { g_statResult |= ::faccessat(AT_FDCWD, g_path.c_str(), R_OK, 0); }, expect(0, 0, 0, 0, 1),
       true},
      {"std::filesystem::is_regular_file",
       [] {
         std::error_code ec;
         if (!std::filesystem::is_regular_file(g_path, ec)) g_statResult = -1;
       },
       expect(kAny, 0, 0, 0, 1), true},
      {"socket", [] { g_socketFd = ::socket(AF_INET, SOCK_DGRAM, 0); }, expect(0, 0, 0, 0, 1), true},
      {"malloc",
       [] {
         g_sink = std::malloc(24);
         std::free(g_sink);
       },
       expect(2, 0, 0, 0, 0), false},  // the allocation and its free
      {"Eigen heap temporary", [] { g_sinkD = (g_v * 2.0).eval().sum(); }, expect(2, 0, 0, 0, 0), false},
      {"delete of an object made before the guard", [] { delete g_earlier; }, expect(1, 0, 0, 0, 0), false},
      {"a vector given back its storage", [] { std::vector<double>().swap(g_earlierVector); }, expect(1, 0, 0, 0, 0),
       false},
  };
  for (const Case& c : cases) {
    if (c.needsInterposition && !CycleGuard::supported()) continue;  // sanitizer build: allocations only
    CycleCounts got;
    {
      CycleGuard guard;
      c.plant();
      got = guard.counts();
    }
    if (c.want.allocations != kAny) {
      EXPECT_EQ(got.allocations, c.want.allocations) << c.name << ": " << got.describe();
    }
    EXPECT_EQ(got.locks, c.want.locks) << c.name << ": " << got.describe();
    EXPECT_EQ(got.waits, c.want.waits) << c.name << ": " << got.describe();
    EXPECT_EQ(got.sleeps, c.want.sleeps) << c.name << ": " << got.describe();
    EXPECT_EQ(got.io, c.want.io) << c.name << ": " << got.describe();
    EXPECT_EQ(got.clean(), c.want.allocations == 0 && c.want.locks + c.want.waits + c.want.sleeps + c.want.io == 0)
        << c.name;
  }
  // The replaced functions still do their work.
  if (CycleGuard::supported()) {
    EXPECT_EQ(std::string(g_read, 3), "abc");
    EXPECT_GE(g_socketFd, 0);
    EXPECT_EQ(g_statResult, 0);  // every look-up found the file
    EXPECT_TRUE(S_ISREG(g_stat.st_mode));
    ::close(g_socketFd);
  }
}

TEST(CycleGuard, CountsOnlyTheArmingThreadAndNestedGuardsAddUp) {
  if (!CycleGuard::supported()) GTEST_SKIP() << "sanitizer build: only allocations are counted";
  std::atomic<int> step{0};
  std::thread other([&] {
    while (step.load() != 1) std::this_thread::yield();
    for (int i = 0; i < 10; ++i) {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_sink = std::malloc(32);
      std::free(g_sink);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(10));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd >= 0) ::close(fd);
    step.store(2);
  });
  CycleCounts outer;
  CycleCounts inner;
  {
    CycleGuard guard;
    step.store(1);
    while (step.load() != 2) std::this_thread::yield();  // sched_yield is not counted
    {
      CycleGuard nested;
      g_mutex.lock();
      g_mutex.unlock();
      inner = nested.counts();
    }
    outer = guard.counts();
  }
  other.join();
  EXPECT_EQ(inner.locks, 1u) << inner.describe();
  EXPECT_EQ(outer.locks, 1u) << outer.describe();
  inner.locks = outer.locks = 0;
  EXPECT_TRUE(inner.clean()) << inner.describe();
  EXPECT_TRUE(outer.clean()) << outer.describe();
}

namespace {
const char* g_kinds[16] = {};
std::atomic<int> g_kindCount{0};
void recordKind(const char* kind) {
  const int i = g_kindCount.fetch_add(1);
  if (i < 16) g_kinds[i] = kind;
  std::lock_guard<std::mutex> lock(g_mutex);  // the hook's own lock is counted, not reported again
}
}  // namespace

// The debugging hook names each counted kind on the offending thread, is silent
// while no guard is armed, and is gone once removed.
TEST(CycleGuard, HookNamesEachKindOnlyWhileArmed) {
  if (!CycleGuard::supported()) GTEST_SKIP() << "sanitizer build: only allocations are counted";
  g_kindCount = 0;
  EXPECT_EQ(CycleGuard::setHook(&recordKind), nullptr);
  auto plantAll = [] {
    g_mutex.lock();
    g_mutex.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(10));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    g_sink = std::malloc(8);
    std::free(g_sink);
    return fd;
  };
  ::close(plantAll());  // unarmed: neither counted nor reported
  EXPECT_EQ(g_kindCount.load(), 0);
  CycleCounts got;
  int fd = -1;
  {
    CycleGuard guard;
    fd = plantAll();
    got = guard.counts();
  }
  ::close(fd);
  EXPECT_EQ(CycleGuard::setHook(nullptr), &recordKind);
  ASSERT_EQ(g_kindCount.load(), 5);
  EXPECT_STREQ(g_kinds[0], "lock");
  EXPECT_STREQ(g_kinds[1], "sleep");
  EXPECT_STREQ(g_kinds[2], "io");
  EXPECT_STREQ(g_kinds[3], "alloc");
  EXPECT_STREQ(g_kinds[4], "free");
  EXPECT_EQ(got.locks, 1u + 5u) << got.describe();  // the planted one and the hook's own five
  EXPECT_EQ(got.allocations, 2u) << got.describe();
  EXPECT_EQ(got.frees, 1u) << got.describe();
  {
    CycleGuard guard;
    ::close(plantAll());  // hook removed
  }
  EXPECT_EQ(g_kindCount.load(), 5);
}

TEST(CycleGuard, DescribesItsCounts) {
  CycleCounts a = expect(2, 51, 0, 0, 1);
  EXPECT_EQ(a.describe(), "allocations 2, locks 51, waits 0, sleeps 0, io 1");
  a += expect(1, 1, 1, 1, 1);
  EXPECT_EQ(a.describe(), "allocations 3, locks 52, waits 1, sleeps 1, io 2");
  EXPECT_FALSE(a.clean());
  CycleCounts freed;
  freed.allocations = 1;
  freed.frees = 1;
  EXPECT_EQ(freed.describe(), "allocations 1 (1 of them frees), locks 0, waits 0, sleeps 0, io 0");
  EXPECT_FALSE(freed.clean());
  a += freed;
  EXPECT_EQ(a.describe(), "allocations 4 (1 of them frees), locks 52, waits 1, sleeps 1, io 2");
  EXPECT_TRUE(CycleCounts{}.clean());
}
