// The allocation counter must see every way code reaches the heap: a cycle that
// "allocates nothing" by a counter blind to malloc proves nothing, since Eigen's
// dynamic temporaries go through malloc/posix_memalign, not operator new.
#include "QzvAllocCounter.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using qzv::test::AllocCounter;

namespace {
// Keeps the optimiser from removing an allocation whose result is unused.
void* volatile g_sink = nullptr;
}  // namespace

TEST(AllocCounter, SeesEveryCAllocationFunction) {
  struct Case {
    const char* name;
    void* (*alloc)();
  };
  const Case cases[] = {
      {"malloc", [] { return std::malloc(64); }},
      {"calloc", [] { return std::calloc(8, 8); }},
      {"realloc(null)", [] { return std::realloc(nullptr, 64); }},
      {"aligned_alloc", [] { return std::aligned_alloc(64, 128); }},
      {"posix_memalign",
       [] {
         void* p = nullptr;
         return posix_memalign(&p, 32, 64) == 0 ? p : nullptr;
       }},
      {"strdup", [] { return static_cast<void*>(strdup("a text that lives on the heap")); }},
  };
  for (const Case& c : cases) {
    void* p = nullptr;
    std::size_t n = 0;
    {
      AllocCounter counter;
      p = c.alloc();
      g_sink = p;
      n = counter.count();
    }
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(n, 1u) << c.name;
    std::free(p);
  }
}

TEST(AllocCounter, ReallocThatGrowsCountsAndFreeDoesNot) {
  void* p = std::malloc(16);
  AllocCounter counter;
  p = std::realloc(p, 1 << 20);
  g_sink = p;
  EXPECT_EQ(counter.count(), 1u);
  std::free(p);
  EXPECT_EQ(counter.count(), 1u);
}

TEST(AllocCounter, SeesOperatorNewInItsForms) {
  AllocCounter counter;
  auto a = std::make_unique<int>(3);
  auto b = std::make_unique<double[]>(9);
  struct alignas(64) Wide {
    double v[8];
  };
  auto c = std::make_unique<Wide>();
  g_sink = c.get();
  EXPECT_EQ(counter.count(), 3u);
}

TEST(AllocCounter, CatchesAPlantedEigenTemporary) {
  Eigen::MatrixXd m = Eigen::MatrixXd::Identity(7, 7);
  Eigen::VectorXd v = Eigen::VectorXd::Ones(7);
  Eigen::VectorXd out(7);
  {
    AllocCounter counter;
    out.noalias() = m * v;  // into existing storage: no allocation
    EXPECT_EQ(counter.count(), 0u);
  }
  {
    AllocCounter counter;
    out = m.inverse() * (v - 2.0 * v);  // the inverse is a heap temporary
    EXPECT_GE(counter.count(), 1u);
  }
  {
    // Fixed-maximum-size types of the cycle stay on the stack.
    using Vec7 = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 7, 1>;
    using Mat7 = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 7, 7>;
    Mat7 fm = Mat7::Identity(7, 7);
    Vec7 fv = Vec7::Ones(7);
    AllocCounter counter;
    Vec7 r = fm.inverse() * (fv - 2.0 * fv);
    g_sink = r.data();
    EXPECT_EQ(counter.count(), 0u);
  }
  EXPECT_DOUBLE_EQ(out(0), -1.0);
}

TEST(AllocCounter, CountsOnlyTheOpeningThreadAndOnlyWhileOpen) {
  void* before = std::malloc(8);
  AllocCounter counter;
  std::size_t seenByOther = 0;
  std::thread other([&] {
    std::vector<std::string> v(100, std::string(100, 'x'));
    g_sink = v.data();
    seenByOther = v.size();
  });
  std::size_t afterThreadStart = 0;
  other.join();
  afterThreadStart = counter.count();  // std::thread's own state is this thread's
  EXPECT_EQ(seenByOther, 100u);
  EXPECT_LE(afterThreadStart, 2u);
  std::free(before);
  {
    AllocCounter inner;
    g_sink = std::malloc(8);
    std::free(g_sink);
    EXPECT_EQ(inner.count(), 1u);
  }
  EXPECT_EQ(counter.count(), afterThreadStart + 1);  // nested scopes add up
}

namespace {
std::vector<std::size_t> g_hookSizes;  // reserved before the hook is set
void recordSize(std::size_t bytes) {
  g_hookSizes.push_back(bytes);         // within capacity: no allocation of its own
  if (bytes == 4242) g_sink = std::malloc(1);  // an allocation inside the hook is not reported again
  if (bytes == 4242) std::free(g_sink);
}
}  // namespace

// The debugging hook is told of every counted allocation with its size, only
// while a counter is open, never re-entered by its own allocations, and is
// gone once removed.
TEST(AllocCounter, HookSeesEachCountedAllocationOnce) {
  g_hookSizes.clear();
  g_hookSizes.reserve(16);
  EXPECT_EQ(AllocCounter::setHook(&recordSize), nullptr);
  g_sink = std::malloc(11);  // no counter open: not reported
  std::free(g_sink);
  std::size_t counted = 0;
  {
    AllocCounter counter;
    g_sink = std::malloc(300);
    std::free(g_sink);
    g_sink = std::calloc(3, 100);
    std::free(g_sink);
    g_sink = std::malloc(4242);
    std::free(g_sink);
    counted = counter.count();
  }
  EXPECT_EQ(AllocCounter::setHook(nullptr), &recordSize);
  {
    AllocCounter counter;
    g_sink = std::malloc(5);  // hook removed
    std::free(g_sink);
  }
  EXPECT_EQ(counted, 4u);  // the hook's own malloc counts
  EXPECT_EQ(g_hookSizes, (std::vector<std::size_t>{300, 300, 4242}));
}
