#pragma once
// Holding the task pool's workers in a test: a job queued behind them never
// starts, and one released worker runs the next job while the others stay held.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv::pttest {

/// Holds every worker of the task pool, each until its own release (or the end of the scope).
class EachWorkerHeld {
public:
  EachWorkerHeld() : m_count(Singleton<TaskPool>::instance()->workerCount()) {
    m_release = std::make_unique<std::atomic<bool>[]>(m_count);
    for (std::size_t w = 0; w < m_count; ++w) {
      m_release[w].store(false);
      const QzvSt st = Singleton<TaskPool>::instance()->enqueue(
          [this, w]() -> QzvSt {
            ++m_held;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!m_release[w].load() && std::chrono::steady_clock::now() < end)
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --m_held;
            return QZV_OK;
          },
          std::string("HoldWorker"));
      if (st == QZV_OK) ++m_queued;
    }
  }
  ~EachWorkerHeld() {
    for (std::size_t w = 0; w < m_count; ++w) m_release[w].store(true);
    while (m_held.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EachWorkerHeld(const EachWorkerHeld&) = delete;
  EachWorkerHeld& operator=(const EachWorkerHeld&) = delete;
  /// Every worker runs a holding job (so every job queued before has ended).
  bool allHeld() const { return m_queued == m_count && m_held.load() == m_count; }
  std::size_t held() const { return m_held.load(); }
  void release(std::size_t w) { m_release[w].store(true); }
  void releaseAll() {
    for (std::size_t w = 0; w < m_count; ++w) m_release[w].store(true);
  }
  std::size_t count() const { return m_count; }

private:
  std::size_t m_count;
  std::unique_ptr<std::atomic<bool>[]> m_release;
  std::atomic<std::size_t> m_held{0};
  std::size_t m_queued = 0;
};

}  // namespace qzv::pttest
