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

void BackgroundJobGuard::retire() {
  std::lock_guard<std::mutex> lock(m_token->mutex);
  m_token->alive = false;
}

void BackgroundJobGuard::rearm() {
  retire();
  // Only the owner's thread copies the token (into a queued job): when no job
  // holds it any more, the same token serves the next jobs, without a new one.
  if (m_token.use_count() == 1) {
    std::lock_guard<std::mutex> lock(m_token->mutex);
    m_token->alive = true;
    return;
  }
  m_token = std::make_shared<Token>();
}

}  // namespace qzv
