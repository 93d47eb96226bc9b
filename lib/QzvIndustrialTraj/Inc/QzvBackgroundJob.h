#pragma once
// Lets an object hand work to the process task pool without the job outliving it.
//
// The job holds a shared token; the owner's destructor (or `retire`) takes the
// token's lock, which waits for a job that is running, and marks the owner gone,
// so that a job that starts later returns at once instead of touching freed memory.
// Queuing allocates nothing: the work's closure is built in place (up to
// Work::k_capacity bytes) and the pool keeps it in a preallocated slot.
//
// The owner's calls run on the control cycle (a primitive's entry and exit):
// while no job of the owner runs, `retire` and `rearm` only try-lock the token
// and allocate nothing (a second token, made with the guard, takes over while
// queued jobs still hold the first). Only an owner whose job is running at that
// moment waits for it, as it must before it changes what the job uses.
#include <memory>
#include <mutex>
#include <string_view>

#include "QzvInplaceJob.h"
#include "QzvStatus.h"

namespace qzv {

class BackgroundJobGuard {
public:
  BackgroundJobGuard() : m_token(std::make_shared<Token>()), m_spare(std::make_shared<Token>()) {}
  ~BackgroundJobGuard() { retire(); }
  BackgroundJobGuard(const BackgroundJobGuard&) = delete;
  BackgroundJobGuard& operator=(const BackgroundJobGuard&) = delete;

  /// The work a job runs (a lambda or a std::function converts to it).
  using Work = InplaceJob<128>;
  // Queues `work` on the process task pool under `name` (priority, no CPU affinity).
  QzvSt enqueue(Work work, std::string_view name, int priority);
  // Waits for a running job and keeps every later one from running.
  void retire();
  // Retires the jobs queued so far and accepts new ones.
  void rearm();

private:
  struct Token {
    std::mutex mutex;
    bool alive = true;
  };
  // Marks the token dead: try-lock first, the blocking lock only while a job runs.
  static void retireToken(Token& token);
  std::shared_ptr<Token> m_token;
  std::shared_ptr<Token> m_spare;  // the other token: free again once the jobs holding it are done
};

}  // namespace qzv
