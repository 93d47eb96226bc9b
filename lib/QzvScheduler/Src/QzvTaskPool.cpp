#include "QzvTaskPool.h"

#include "QzvLogger.h"
#include "QzvSingleton.h"

#include <chrono>

namespace qzv {

TaskPool::TaskPool() { Singleton<QzvLogger>::instance(); }

TaskPool::~TaskPool() {
  if (m_poolState.load() == static_cast<std::int32_t>(State::Started)) (void)stop();  // reports its own failure
  std::list<Job> rest;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    rest.swap(m_queue);
  }
  if (!rest.empty()) dropQueued(rest, "destruction");
  m_workers.clear();
}

QzvSt TaskPool::start(std::uint32_t workers, std::int32_t basePriority, std::int32_t maxPriority) {
  std::lock_guard<std::mutex> lk(m_mutex);
  if (m_poolState.load() == static_cast<std::int32_t>(State::Started)) return QZV_OK;
  m_numWorkers = workers;
  m_basePriority = basePriority;
  m_maxPriority = maxPriority;
  m_workers.clear();
  for (std::uint32_t i = 0; i < workers; ++i) {
    m_workers.push_back(std::make_unique<SchedTask>([this, i]() { return workerLoop(i); },
                                                    PosixThread::Attr{"worker_" + std::to_string(i), basePriority, -1},
                                                    SchedTask::Type::NoPeriod));
  }
  for (std::uint32_t i = 0; i < workers; ++i) {
    QzvSt st = m_workers[i]->start();
    if (st != QZV_OK) return _QZV_ERROR(st);
    ++m_liveWorkers;
  }
  m_poolState.store(static_cast<std::int32_t>(State::Started));
  return QZV_OK;
}

QzvSt TaskPool::enqueue(std::function<QzvSt()> job, PosixThread::Attr const& attr) {
  double t0 = _Clock_CurrentTime();
  double t1, t2;
  {
    std::unique_lock<std::mutex> lk(m_mutex);
    t1 = _Clock_CurrentTime();
    m_queue.push_back(Job{std::move(job), attr});
    t2 = _Clock_CurrentTime();
  }
  m_cv.notify_one();
  double t3 = _Clock_CurrentTime();
  double totalUs = (t3 - t0) * 1000000.0;
  if (totalUs > 100.0) {
    _QZV_WARNING("[TaskPool::enqueue] [{:s}] timecost : {:.5f} us over 100.0 us", attr.name, totalUs);
    _QZV_WARNING("[TaskPool::enqueue] mutex : {:.5f} us, emplace() : {:.5f} us, notify_one() : {:.5f} us",
                 (t1 - t0) * 1000000.0, (t2 - t1) * 1000000.0, (t3 - t2) * 1000000.0);
  }
  return QZV_OK;
}

QzvSt TaskPool::enqueue(std::function<QzvSt()> job, std::string const& name) {
  return enqueue(std::move(job), PosixThread::Attr{name, 1, -1});
}

std::size_t TaskPool::queuedJobs() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_queue.size();
}

std::vector<std::string> TaskPool::lastDroppedJobs() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_dropped;
}

QzvSt TaskPool::workerLoop(std::uint32_t index) {
  std::string const workerName = "worker_" + std::to_string(index);
  while (true) {
    std::unique_lock<std::mutex> lk(m_mutex);
    m_cv.wait(lk, [this]() { return m_stop || m_drop || !m_queue.empty(); });
    if (m_queue.empty() || m_drop) {
      --m_liveWorkers;
      lk.unlock();
      m_cvIdle.notify_all();
      return QZV_OK;
    }
    Job job = std::move(m_queue.front());
    m_queue.pop_front();
    lk.unlock();

    std::int32_t p = job.attr.priority;
    if (p > m_maxPriority) {
      p = m_maxPriority;
      _QZV_WARNING("[{:s}] limit [{:s}]'s priority to {:d}", workerName, job.attr.name, m_maxPriority);
    }
    if (p != m_basePriority && QZV_OK != PosixThread::setPriority(p)) {
      _QZV_ERROR(QZV_FAULT, "[{:s}] failed to set [{:s}]'s priority to {:d}", workerName, job.attr.name, p);
    }
    QzvSt st = job.fn();
    if (st != QZV_OK) {
      m_status.store(st);
      _QZV_ERROR(QZV_FAULT, "[{:s}] [{:s}] didn't return QZV_OK", workerName, job.attr.name);
    }
    if (p != m_basePriority && QZV_OK != PosixThread::setPriority(m_basePriority)) {
      {
        std::lock_guard<std::mutex> g(m_mutex);
        --m_liveWorkers;
      }
      m_cvIdle.notify_all();
      return _QZV_ERROR(QZV_FAULT, "[{:s}] failed to reset priority to {:d}", workerName, m_basePriority);
    }
  }
}

void TaskPool::dropQueued(std::list<Job>& jobs, char const* when) {
  std::vector<std::string> names;
  for (auto const& j : jobs) {
    _QZV_WARNING("[TaskPool] {:s} dropped job [{:s}] before it ran", when, j.attr.name);
    names.push_back(j.attr.name);
  }
  _QZV_WARNING("[TaskPool] {:s} dropped {:d} queued job(s)", when, names.size());
  std::lock_guard<std::mutex> lk(m_mutex);
  m_dropped = std::move(names);
}

QzvSt TaskPool::stop() {
  std::int32_t state = m_poolState.load();
  if (state == static_cast<std::int32_t>(State::Stopped)) return QZV_OK;
  if (state == static_cast<std::int32_t>(State::Created)) return _QZV_ERROR(QZV_FAULT, "need to start task pool first");
  _QZV_ASSERT(static_cast<std::int32_t>(State::Started) == m_poolState.load());

  std::list<Job> rest;
  {
    std::unique_lock<std::mutex> lk(m_mutex);
    m_stop = true;
    m_cv.notify_all();
    // The workers work through the queue and end once it is empty.
    m_cvIdle.wait_for(lk, std::chrono::milliseconds(k_stopGraceMs), [this]() { return m_liveWorkers == 0; });
    // What is still queued now never runs; running jobs finish first.
    m_drop = true;
    rest.swap(m_queue);
    m_dropped.clear();
  }
  m_cv.notify_all();
  for (auto& w : m_workers) {
    QzvSt st = w->triggerExit();
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = w->waitForExit();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  if (!rest.empty()) dropQueued(rest, "stop");
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_stop = false;
    m_drop = false;
    m_liveWorkers = 0;
  }
  m_poolState.store(static_cast<std::int32_t>(State::Stopped));
  m_workers.clear();
  return QZV_OK;
}

}  // namespace qzv
