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

TEST(AllocCounter, ReallocCountsAsAnAllocationAndAsAFreeWhenItMovesTheBlock) {
  // Grown far beyond its block (the neighbour keeps it from growing in place): moved.
  void* p = std::malloc(16);
  void* neighbour = std::malloc(16);
  std::size_t moved = 0, movedFrees = 0;
  {
    AllocCounter counter;
    void* q = std::realloc(p, 1 << 20);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q, p);
    p = q;
    moved = counter.count();
    movedFrees = counter.frees();
  }
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(movedFrees, 1u);
  // Shrunk within its block: an allocation, no free.
  void* small = std::malloc(256);
  std::size_t shrunk = 0, shrunkFrees = 0;
  {
    AllocCounter counter;
    void* q = std::realloc(small, 64);
    ASSERT_EQ(q, small);
    small = q;
    shrunk = counter.count();
    shrunkFrees = counter.frees();
  }
  EXPECT_EQ(shrunk, 1u);
  EXPECT_EQ(shrunkFrees, 0u);
  // realloc(p, 0) frees p and allocates nothing.
  std::size_t freed = 0, freedFrees = 0;
  {
    AllocCounter counter;
    g_sink = std::realloc(small, 0);
    freed = counter.count();
    freedFrees = counter.frees();
  }
  EXPECT_EQ(freed, 1u);
  EXPECT_EQ(freedFrees, 1u);
  std::free(g_sink);
  std::free(p);
  std::free(neighbour);
}

// Giving a block back takes the allocator as taking one does: free and operator
// delete in each form count, free(nullptr) and delete of a null pointer do not.
TEST(AllocCounter, SeesEveryFree) {
  struct alignas(64) Wide {
    double v[8];
  };
  // delete[] of objects with a destructor gives the sized array form the block's size.
  struct WithDtor {
    ~WithDtor() { g_sink = this; }
    int v = 0;
  };
  struct Case {
    const char* name;
    void* (*make)();
    void (*release)(void*);
  };
  const Case cases[] = {
      {"free", [] { return std::malloc(64); }, [](void* p) { std::free(p); }},
      {"delete", [] { return static_cast<void*>(new int(3)); }, [](void* p) { delete static_cast<int*>(p); }},
      {"delete[]", [] { return static_cast<void*>(new double[9]); }, [](void* p) { delete[] static_cast<double*>(p); }},
      {"aligned delete", [] { return static_cast<void*>(new Wide()); }, [](void* p) { delete static_cast<Wide*>(p); }},
      {"delete[] of objects with a destructor", [] { return static_cast<void*>(new WithDtor[5]); },
       [](void* p) { delete[] static_cast<WithDtor*>(p); }},
      {"operator delete", [] { return ::operator new(40); }, [](void* p) { ::operator delete(p); }},
      {"sized operator delete", [] { return ::operator new(40); }, [](void* p) { ::operator delete(p, 40); }},
      {"nothrow operator delete", [] { return ::operator new(40, std::nothrow); },
       [](void* p) { ::operator delete(p, std::nothrow); }},
      {"aligned operator delete[]", [] { return ::operator new[](256, std::align_val_t(128)); },
       [](void* p) { ::operator delete[](p, std::align_val_t(128)); }},
      {"unique_ptr<std::string>",
       [] { return static_cast<void*>(new std::string("a text longer than the short string buffer")); },
       [](void* p) { std::unique_ptr<std::string> gone(static_cast<std::string*>(p)); }},
  };
  for (const Case& c : cases) {
    void* p = c.make();
    g_sink = p;
    std::size_t n = 0, frees = 0;
    {
      AllocCounter counter;
      c.release(p);
      n = counter.count();
      frees = counter.frees();
    }
    const std::size_t blocks = std::string(c.name) == "unique_ptr<std::string>" ? 2u : 1u;  // the text's own block
    EXPECT_EQ(n, blocks) << c.name;
    EXPECT_EQ(frees, blocks) << c.name;
  }
  AllocCounter counter;
  std::free(nullptr);
  int* none = nullptr;
  delete none;
  EXPECT_EQ(counter.count(), 0u);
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
  void* volatile before = std::malloc(8);  // volatile: the optimiser may not drop the pair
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
  std::free(before);  // a block made before the counter, freed while it is open: counted
  {
    AllocCounter inner;
    g_sink = std::malloc(8);
    std::free(g_sink);
    EXPECT_EQ(inner.count(), 2u);
    EXPECT_EQ(inner.frees(), 1u);
  }
  EXPECT_EQ(counter.count(), afterThreadStart + 3);  // nested scopes add up
  EXPECT_EQ(counter.frees(), 2u);
}

namespace {
std::vector<std::size_t> g_hookSizes;  // reserved before the hook is set
int g_hookFrees = 0;
void recordFree() { ++g_hookFrees; }
void recordSize(std::size_t bytes) {
  g_hookSizes.push_back(bytes);         // within capacity: no allocation of its own
  if (bytes == 4242) g_sink = std::malloc(1);  // an allocation inside the hook is not reported again
  if (bytes == 4242) std::free(g_sink);
}
}  // namespace

// The debugging hooks are told of every counted allocation with its size and of
// every counted free, only while a counter is open, never re-entered by their
// own heap calls, and are gone once removed.
TEST(AllocCounter, HookSeesEachCountedAllocationOnce) {
  g_hookSizes.clear();
  g_hookSizes.reserve(16);
  g_hookFrees = 0;
  EXPECT_EQ(AllocCounter::setHook(&recordSize), nullptr);
  EXPECT_EQ(AllocCounter::setFreeHook(&recordFree), nullptr);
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
  EXPECT_EQ(AllocCounter::setFreeHook(nullptr), &recordFree);
  {
    AllocCounter counter;
    g_sink = std::malloc(5);  // hook removed
    std::free(g_sink);
  }
  EXPECT_EQ(counted, 8u);  // three allocations, three frees, and the hook's own malloc and free
  EXPECT_EQ(g_hookSizes, (std::vector<std::size_t>{300, 300, 4242}));
  EXPECT_EQ(g_hookFrees, 3);
}
