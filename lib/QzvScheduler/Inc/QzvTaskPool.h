#pragma once
// Background jobs of helmsman on a fixed set of worker threads. A job runs at
// its own priority (capped at the pool's maximum); the worker returns to its
// base priority afterwards. The pool keeps the status of the last failed job
// for the control cycle to read.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QzvSchedTask.h"

namespace qzv {

class TaskPool {
public:
  enum class State : std::int32_t { Created = 1, Started = 2, Stopped = 3 };

  // Builds the process logger first, so that it outlives the pool's shutdown reports at exit.
  TaskPool();
  ~TaskPool();
  TaskPool(TaskPool const&) = delete;
  TaskPool& operator=(TaskPool const&) = delete;

  [[nodiscard]] QzvSt start(std::uint32_t workers, std::int32_t basePriority, std::int32_t maxPriority);
  [[nodiscard]] QzvSt enqueue(std::function<QzvSt()> job, PosixThread::Attr const& attr);
  [[nodiscard]] QzvSt enqueue(std::function<QzvSt()> job, std::string const& name);
  // Workers finish the queued jobs for up to 2 s; then each worker ends after
  // its current job, and jobs that never started are dropped and reported.
  [[nodiscard]] QzvSt stop();

  [[nodiscard]] QzvSt getStatus() const { return m_status.load(); }
  void resetStatus() { m_status.store(QZV_OK); }

  State state() const { return static_cast<State>(m_poolState.load()); }
  std::size_t workerCount() const { return m_workers.size(); }
  SchedTask const* worker(std::size_t i) const { return m_workers[i].get(); }
  std::size_t queuedJobs() const;
  // Names of the jobs that the last stop (or destruction) dropped, in queue order.
  std::vector<std::string> lastDroppedJobs() const;

  // Grace period of stop for draining the queue.
  static constexpr int k_stopGraceMs = 2000;

private:
  struct Job {
    std::function<QzvSt()> fn;
    PosixThread::Attr attr;
  };

  [[nodiscard]] QzvSt workerLoop(std::uint32_t index);
  void dropQueued(std::list<Job>& jobs, char const* when);

  std::uint32_t m_numWorkers = 0;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::unique_ptr<SchedTask>> m_workers;
  std::list<Job> m_queue;
  std::atomic<std::int32_t> m_poolState{static_cast<std::int32_t>(State::Created)};
  bool m_stop = false;
  bool m_drop = false;
  std::int32_t m_basePriority = 1;
  std::int32_t m_maxPriority = 1;
  std::atomic<QzvSt> m_status{QZV_OK};

  std::condition_variable m_cvIdle;  // a worker ended
  std::uint32_t m_liveWorkers = 0;
  std::vector<std::string> m_dropped;
};

}  // namespace qzv
