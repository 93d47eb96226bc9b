#include "QzvBackgroundJob.h"

#include <chrono>
#include <thread>

#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {

namespace {
// How often a job waiting behind an earlier job of its owner looks whether it is still wanted.
constexpr std::chrono::microseconds k_runWaitPoll{200};

// The token of the job that runs on this thread (none outside a job).
thread_local const void* t_runningToken = nullptr;

struct RunningTokenScope {
  explicit RunningTokenScope(const void* token) : previous(t_runningToken) { t_runningToken = token; }
  ~RunningTokenScope() { t_runningToken = previous; }
  RunningTokenScope(const RunningTokenScope&) = delete;
  RunningTokenScope& operator=(const RunningTokenScope&) = delete;
  const void* previous;
};
}  // namespace

BackgroundJobGuard::BackgroundJobGuard() : m_shared(std::make_shared<Shared>()) {
  for (std::shared_ptr<Token>& t : m_tokens) {
    t = std::make_shared<Token>();
    t->shared = m_shared;
  }
}

bool BackgroundJobGuard::takeFreeToken() {
  for (std::size_t k = 0; k < k_tokens; ++k) {
    const std::size_t i = (m_current + k) % k_tokens;
    // Only this thread gives a token to a job: none holding it means none will until this
    // thread queues one, and what the last one did is seen here.
    if (!unheld(*m_tokens[i])) continue;
    m_tokens[i]->cancelled.store(false, std::memory_order_release);
    m_tokens[i]->alive.store(true, std::memory_order_release);
    m_current = i;
    m_hasToken = true;
    return true;
  }
  m_hasToken = false;
  return false;
}

QzvSt BackgroundJobGuard::enqueue(Work work, std::string_view name, int priority) {
  if (!m_hasToken && !takeFreeToken()) {
    return _QZV_ERROR(QZV_FAULT, "job [{:s}] refused: {} earlier jobs of its owner are still queued or running", name,
                      k_tokens);
  }
  // Copying the token only counts a reference: nothing here allocates.
  auto job = [token = CountedHold<Token>(m_tokens[m_current]), work = std::move(work)]() mutable -> QzvSt {
    // A job that is no longer wanted ends without waiting, and one that waits
    // behind an earlier job of its owner gives its worker back as soon as it is
    // retired or abandoned: the earlier job may itself be waiting for work
    // queued on this pool, which needs a free worker.
    if (!token->alive.load(std::memory_order_acquire)) return QZV_OK;
    std::unique_lock<std::mutex> lock(token->shared->run, std::defer_lock);
    while (!lock.try_lock()) {
      if (!token->alive.load(std::memory_order_acquire)) return QZV_OK;
      std::this_thread::sleep_for(k_runWaitPoll);
    }
    if (!token->alive.load(std::memory_order_acquire)) return QZV_OK;  // retired, abandoned or the owner is gone
    RunningTokenScope running(&*token);
    return work();
  };
  return Singleton<TaskPool>::instance()->enqueueJob(std::move(job), name, priority);
}

void BackgroundJobGuard::cancel() {
  if (m_hasToken) m_tokens[m_current]->cancelled.store(true, std::memory_order_release);
}

bool BackgroundJobGuard::cancelled() const {
  for (const std::shared_ptr<Token>& t : m_tokens) {
    if (t.get() == t_runningToken) return t->cancelled.load(std::memory_order_acquire);
  }
  return !m_hasToken || m_tokens[m_current]->cancelled.load(std::memory_order_acquire);
}

bool BackgroundJobGuard::idle() const {
  for (const std::shared_ptr<Token>& t : m_tokens) {
    if (!unheld(*t)) return false;
  }
  return true;
}

void BackgroundJobGuard::abandon() {
  if (m_hasToken) {
    Token& old = *m_tokens[m_current];
    old.cancelled.store(true, std::memory_order_release);
    old.alive.store(false, std::memory_order_release);
  }
  (void)takeFreeToken();  // none free: enqueue refuses until one is
}

void BackgroundJobGuard::retire() {
  for (const std::shared_ptr<Token>& t : m_tokens) {
    t->cancelled.store(true, std::memory_order_release);
    t->alive.store(false, std::memory_order_release);
  }
  // A job that saw its token alive before the stores above holds the run lock until it ends.
  // The lock is taken even when no job holds it: this is a blocking call, and a cycle guard
  // on the calling thread counts it as one whether or not a job happens to run.
  std::lock_guard<std::mutex> wait(m_shared->run);
}

void BackgroundJobGuard::rearm() {
  abandon();
  // Blocking whether or not a job runs (see retire).
  std::lock_guard<std::mutex> wait(m_shared->run);
}

}  // namespace qzv
