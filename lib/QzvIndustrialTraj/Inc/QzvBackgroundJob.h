#pragma once
// Lets an object hand work to the process task pool without the job outliving it.
//
// The job holds a shared token; the owner's destructor (or `retire`) takes the
// token's lock, which waits for a job that is running, and marks the owner gone,
// so that a job that starts later returns at once instead of touching freed memory.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "QzvStatus.h"

namespace qzv {

class BackgroundJobGuard {
public:
  BackgroundJobGuard() : m_token(std::make_shared<Token>()) {}
  ~BackgroundJobGuard() { retire(); }
  BackgroundJobGuard(const BackgroundJobGuard&) = delete;
  BackgroundJobGuard& operator=(const BackgroundJobGuard&) = delete;

  // Queues `work` on the process task pool under `name` (priority, no CPU affinity).
  QzvSt enqueue(std::function<QzvSt()> work, const std::string& name, int priority);
  // Waits for a running job and keeps every later one from running.
  void retire();
  // Retires the jobs queued so far and accepts new ones.
  void rearm();

private:
  struct Token {
    std::mutex mutex;
    bool alive = true;
  };
  std::shared_ptr<Token> m_token;
};

}  // namespace qzv
