// The job guard hands an owner's work to the process task pool: jobs that
// nobody wants any more must not keep the pool's workers from other work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "QzvBackgroundJob.h"
#include "QzvLogger.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

using namespace qzv;

namespace {

class JobPoolEnv : public ::testing::Environment {
public:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    Singleton<QzvLogger>::instance();
    // The binary's first environment starts the pool; a second start changes nothing.
    if (Singleton<TaskPool>::instance()->state() != TaskPool::State::Started) {
      ASSERT_EQ(Singleton<TaskPool>::instance()->start(2, 1, 20), QZV_OK);
    }
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new JobPoolEnv);

bool waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A move's job waits for its trajectory, which is built by another job on the
// same pool. Later activations of the move, each given up at once, queue jobs
// that wait behind the first for the owner's run lock: as many as there are
// workers. None of them is wanted, so the trajectory's job still gets a worker.
TEST(BackgroundJobGuard, JobsGivenUpWhileTheyWaitFreeTheirWorkers) {
  TaskPool& pool = *Singleton<TaskPool>::instance();
  const std::size_t workers = pool.workerCount();
  ASSERT_GE(workers, 1u);
  ASSERT_LT(workers + 1, BackgroundJobGuard::k_tokens);
  BackgroundJobGuard guard;
  std::atomic<bool> started{false}, built{false}, gaveUp{false};
  ASSERT_EQ(guard.enqueue(
                [&] {
                  started.store(true);
                  // Does not poll its cancellation: it ends when the work it waits for is done.
                  if (!waitFor(built, std::chrono::seconds(5))) gaveUp.store(true);
                  return QZV_OK;
                },
                "waits for the trajectory", 1),
            QZV_OK);
  ASSERT_TRUE(waitFor(started, std::chrono::seconds(5)));
  for (std::size_t i = 0; i < workers; ++i) {
    guard.abandon();
    ASSERT_EQ(guard.enqueue([] { return QZV_OK; }, "a later activation", 1), QZV_OK);
  }
  guard.abandon();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the workers take the later jobs
  ASSERT_EQ(pool.enqueueJob([&] { built.store(true); return QZV_OK; }, "the trajectory", 1), QZV_OK);
  EXPECT_TRUE(waitFor(built, std::chrono::seconds(3))) << "no worker was free for the trajectory's job";
  guard.retire();
  EXPECT_FALSE(gaveUp.load());
  // The pool lets go of each job's closure just after the job returns.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!guard.idle() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(guard.idle());
}

}  // namespace
