/*
 * Checks that four threads racing for a singleton get one object built once, that a throwing
 * constructor leaves the next call free to try again, and that the logger set up by the test
 * helper is the shared instance.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "QzvLogCapture.h"
#include "QzvLogger.h"
#include "QzvSingleton.h"

namespace {

struct SlowService {
  static inline std::atomic<int> s_constructions{0};
  SlowService() {
    ++s_constructions;
    // Keeps the first construction open long enough for the other threads to ask during it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int value = 5;
};

struct FlakyService {
  static inline int s_attempts = 0;
  FlakyService() {
    // The count rises before the throw, so attempt 1 fails and attempt 2 succeeds.
    if (++s_attempts == 1) throw std::runtime_error("first construction fails");
  }
};

}  // namespace

TEST(QzvSingleton, ConcurrentFirstUseConstructsOnce) {
  std::atomic<bool> go{false};
  SlowService* seen[4] = {};
  std::thread threads[4];
  for (int i = 0; i < 4; ++i) {
    threads[i] = std::thread([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = qzv::Singleton<SlowService>::instance();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (auto* p : seen) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(p->value, 5);
  }
  EXPECT_EQ(SlowService::s_constructions.load(), 1);
}

TEST(QzvSingleton, ThrowingConstructorIsRetried) {
  if (FlakyService::s_attempts != 0) GTEST_SKIP() << "the instance exists already (repeated run)";
  EXPECT_THROW(qzv::Singleton<FlakyService>::instance(), std::runtime_error);
  FlakyService* p = nullptr;
  EXPECT_NO_THROW(p = qzv::Singleton<FlakyService>::instance());
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(qzv::Singleton<FlakyService>::instance(), p);
  // One failed and one successful construction; the third call built nothing.
  EXPECT_EQ(FlakyService::s_attempts, 2);
}

TEST(QzvSingleton, LoggerInitialisationSetsUpTheSharedFacade) {
  qzv::test::initTestLogger();
  EXPECT_TRUE(qzv::Singleton<qzv::QzvLogger>::instance()->isInitialized());
}
