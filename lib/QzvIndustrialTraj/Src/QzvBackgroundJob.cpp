#include "QzvBackgroundJob.h"

#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {

QzvSt BackgroundJobGuard::enqueue(Work work, std::string_view name, int priority) {
  // Copying the token only counts a reference: nothing here allocates.
  auto job = [token = m_token, work = std::move(work)]() mutable -> QzvSt {
    std::lock_guard<std::mutex> lock(token->mutex);
    if (!token->alive) return QZV_OK;  // the owner is gone
    return work();
  };
  return Singleton<TaskPool>::instance()->enqueueJob(std::move(job), name, priority);
}

void BackgroundJobGuard::retireToken(Token& token) {
  // Held only by a job that is running now: without one the try-lock succeeds.
  std::unique_lock<std::mutex> lock(token.mutex, std::try_to_lock);
  if (!lock.owns_lock()) lock.lock();  // a job runs: it ends before the owner goes on
  token.alive = false;
}

void BackgroundJobGuard::retire() { retireToken(*m_token); }

namespace {
// Revives a token that no job holds any more (its last job may have ended just now).
template <class Token>
void revive(Token& token) {
  std::unique_lock<std::mutex> lock(token.mutex, std::try_to_lock);
  if (!lock.owns_lock()) lock.lock();  // that job is still leaving its lock
  token.alive = true;
}
}  // namespace

void BackgroundJobGuard::rearm() {
  // Only the owner's thread copies a token (into a queued job): a token no job
  // holds any more cannot be locked by anyone, and serves the next jobs again.
  if (m_token.use_count() == 1) {
    revive(*m_token);
    return;
  }
  retireToken(*m_token);  // the jobs still queued with it return at once
  if (m_spare.use_count() == 1) {
    m_token.swap(m_spare);
    revive(*m_token);
    return;
  }
  m_token = std::make_shared<Token>();  // both tokens still held by queued jobs
}

}  // namespace qzv
