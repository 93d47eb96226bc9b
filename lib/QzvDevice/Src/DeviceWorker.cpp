/*
 * Stops and joins a worker thread and gives it waits that can be cut short: pauseFor and
 * pauseUntil return true after the full wait and false once stop has set m_stop.
 */
#include "DeviceWorker.h"

namespace qzv {

void DeviceWorker::stop(std::atomic<bool>* alsoCleared) {
  {
    std::lock_guard<std::mutex> g(m_waitLock);
    // Set under the wait lock, so a worker between testing the flag and going to sleep cannot miss
    // the notification.
    m_stop = true;
    if (alsoCleared != nullptr) *alsoCleared = false;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool DeviceWorker::pauseFor(int ms) {
  std::unique_lock<std::mutex> lock(m_waitLock);
  return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

bool DeviceWorker::pauseUntil(std::chrono::steady_clock::time_point t) {
  std::unique_lock<std::mutex> lock(m_waitLock);
  return !m_wake.wait_until(lock, t, [this] { return m_stop.load(); });
}

}  // namespace qzv
