#include "QzvTaskPool.h"

#include "QzvLogger.h"
#include "QzvSingleton.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qzv {

TaskPool::TaskPool(std::size_t slots) : m_slots(std::max<std::size_t>(slots, 1)) {
  Singleton<QzvLogger>::instance();
  m_free.reserve(m_slots.size());
  for (std::size_t i = m_slots.size(); i > 0; --i) m_free.push_back(static_cast<std::uint32_t>(i - 1));
  m_ring.assign(m_slots.size(), 0);
}

TaskPool::~TaskPool() {
  if (m_poolState.load() == static_cast<std::int32_t>(State::Started)) (void)stop();  // reports its own failure
  std::vector<std::string> rest;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    rest = takeQueuedLocked();
  }
  if (!rest.empty()) reportDropped(std::move(rest), "destruction");
  m_workers.clear();
}

std::uint32_t TaskPool::popLocked() {
  const std::uint32_t index = m_ring[m_head];
  m_head = (m_head + 1) % m_ring.size();
  --m_queued;
  return index;
}

std::vector<std::string> TaskPool::takeQueuedLocked() {
  std::vector<std::string> names;
  names.reserve(m_queued);
  while (m_queued > 0) {
    const std::uint32_t index = popLocked();
    Slot& slot = m_slots[index];
    names.emplace_back(slot.name);
    slot.fn.reset();
    m_free.push_back(index);
  }
  return names;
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

QzvSt TaskPool::enqueueJob(Job job, std::string_view name, std::int32_t priority) {
  if (!job) return _QZV_ERROR(QZV_FAULT, "[TaskPool] job [{:s}] has nothing to run", name);
  const double t0 = _Clock_CurrentTime();
  double t1 = 0.0, t2 = 0.0;
  {
    std::unique_lock<std::mutex> lk(m_mutex);
    t1 = _Clock_CurrentTime();
    if (m_free.empty()) {
      lk.unlock();
      return _QZV_ERROR(QZV_FAULT, "[TaskPool] all {:d} job slots are taken: job [{:s}] was not queued",
                        m_slots.size(), name);
    }
    const std::uint32_t index = m_free.back();
    m_free.pop_back();
    Slot& slot = m_slots[index];
    slot.fn = std::move(job);
    slot.priority = priority;
    const std::size_t n = std::min(name.size(), k_jobNameMax);
    std::memcpy(slot.name, name.data(), n);
    slot.name[n] = '\0';
    m_ring[(m_head + m_queued) % m_ring.size()] = index;
    ++m_queued;
    t2 = _Clock_CurrentTime();
  }
  m_cv.notify_one();
  const double t3 = _Clock_CurrentTime();
  const double totalUs = (t3 - t0) * 1000000.0;
  if (totalUs > 100.0) {
    _QZV_WARNING("[TaskPool::enqueue] [{:s}] timecost : {:.5f} us over 100.0 us", name, totalUs);
    _QZV_WARNING("[TaskPool::enqueue] mutex : {:.5f} us, emplace() : {:.5f} us, notify_one() : {:.5f} us",
                 (t1 - t0) * 1000000.0, (t2 - t1) * 1000000.0, (t3 - t2) * 1000000.0);
  }
  return QZV_OK;
}

QzvSt TaskPool::enqueue(std::function<QzvSt()> job, PosixThread::Attr const& attr) {
  if (!job) return _QZV_ERROR(QZV_FAULT, "[TaskPool] job [{:s}] has nothing to run", attr.name);
  return enqueueJob(Job(std::move(job)), attr.name, attr.priority);
}

QzvSt TaskPool::enqueue(std::function<QzvSt()> job, std::string const& name) {
  if (!job) return _QZV_ERROR(QZV_FAULT, "[TaskPool] job [{:s}] has nothing to run", name);
  return enqueueJob(Job(std::move(job)), name, 1);
}

std::size_t TaskPool::queuedJobs() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_queued;
}

std::vector<std::string> TaskPool::lastDroppedJobs() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_dropped;
}

QzvSt TaskPool::workerLoop(std::uint32_t index) {
  std::string const workerName = "worker_" + std::to_string(index);
  while (true) {
    std::unique_lock<std::mutex> lk(m_mutex);
    m_cv.wait(lk, [this]() { return m_stop || m_drop || m_queued > 0; });
    if (m_queued == 0 || m_drop) {
      --m_liveWorkers;
      lk.unlock();
      m_cvIdle.notify_all();
      return QZV_OK;
    }
    // The slot is this worker's until it goes back to the free list.
    const std::uint32_t index = popLocked();
    lk.unlock();
    Slot& job = m_slots[index];

    std::int32_t p = job.priority;
    if (p > m_maxPriority) {
      p = m_maxPriority;
      _QZV_WARNING("[{:s}] limit [{:s}]'s priority to {:d}", workerName, job.name, m_maxPriority);
    }
    if (p != m_basePriority && QZV_OK != PosixThread::setPriority(p)) {
      _QZV_ERROR(QZV_FAULT, "[{:s}] failed to set [{:s}]'s priority to {:d}", workerName, job.name, p);
    }
    QzvSt st = job.fn();
    if (st != QZV_OK) {
      m_status.store(st);
      _QZV_ERROR(QZV_FAULT, "[{:s}] [{:s}] didn't return QZV_OK", workerName, job.name);
    }
    job.fn.reset();  // what the closure owns is freed here, off the queuing thread
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_free.push_back(index);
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

void TaskPool::reportDropped(std::vector<std::string> names, char const* when) {
  for (auto const& name : names) _QZV_WARNING("[TaskPool] {:s} dropped job [{:s}] before it ran", when, name);
  _QZV_WARNING("[TaskPool] {:s} dropped {:d} queued job(s)", when, names.size());
  std::lock_guard<std::mutex> lk(m_mutex);
  m_dropped = std::move(names);
}

QzvSt TaskPool::stop() {
  std::int32_t state = m_poolState.load();
  if (state == static_cast<std::int32_t>(State::Stopped)) return QZV_OK;
  if (state == static_cast<std::int32_t>(State::Created)) return _QZV_ERROR(QZV_FAULT, "need to start task pool first");
  _QZV_ASSERT(static_cast<std::int32_t>(State::Started) == m_poolState.load());

  std::vector<std::string> rest;
  {
    std::unique_lock<std::mutex> lk(m_mutex);
    m_stop = true;
    m_cv.notify_all();
    // The workers work through the queue and end once it is empty.
    m_cvIdle.wait_for(lk, std::chrono::milliseconds(k_stopGraceMs), [this]() { return m_liveWorkers == 0; });
    // What is still queued now never runs; running jobs finish first.
    m_drop = true;
    rest = takeQueuedLocked();
    m_dropped.clear();
  }
  m_cv.notify_all();
  for (auto& w : m_workers) {
    QzvSt st = w->triggerExit();
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = w->waitForExit();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  if (!rest.empty()) reportDropped(std::move(rest), "stop");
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
