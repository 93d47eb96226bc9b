#include "QzvBackgroundJob.h"

#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {

QzvSt BackgroundJobGuard::enqueue(std::function<QzvSt()> work, const std::string& name, int priority) {
  std::shared_ptr<Token> token = m_token;
  auto job = [token, work = std::move(work)]() -> QzvSt {
    std::lock_guard<std::mutex> lock(token->mutex);
    if (!token->alive) return QZV_OK;  // the owner is gone
    return work();
  };
  PosixThread::Attr attr;
  attr.name = name;
  attr.priority = priority;
  attr.cpu = -1;
  return Singleton<TaskPool>::instance()->enqueue(std::move(job), attr);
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
