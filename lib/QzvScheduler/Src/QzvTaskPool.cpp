#include "QzvTaskPool.h"

#include "QzvLogger.h"
#include "QzvSingleton.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qzv {

namespace {
std::atomic<TaskPool::JobStartHook> g_jobStartHook{nullptr};
}  // namespace

TaskPool::JobStartHook TaskPool::setJobStartHook(JobStartHook hook) { return g_jobStartHook.exchange(hook); }

TaskPool::TaskPool(std::size_t slots)
    : m_slots(std::max<std::size_t>(slots, 1)),
      m_slotState(new std::atomic<std::uint64_t>[m_slots.size()]),
      m_nextFree(new std::atomic<std::uint32_t>[m_slots.size()]) {
  Singleton<QzvLogger>::instance();
  for (std::size_t i = 0; i < m_slots.size(); ++i) {
    m_slotState[i].store(k_phaseFree, std::memory_order_relaxed);
    m_nextFree[i].store(i + 1 < m_slots.size() ? static_cast<std::uint32_t>(i + 1) : k_noSlot,
                        std::memory_order_relaxed);
  }
  m_freeHead.store(0, std::memory_order_release);  // slot 0 on top
  m_wakeReady = m_wake.init() == QZV_OK;  // reported by init; without it the pool cannot start
}

TaskPool::~TaskPool() {
  if (m_poolState.load() == static_cast<std::int32_t>(State::Started)) (void)stop();  // reports its own failure
  // No queuing call runs any more: whatever still waits goes, of every run.
  std::vector<std::string> rest = takeQueued(0);
  if (!rest.empty()) reportDropped(std::move(rest), "destruction");
  m_workers.clear();
  if (m_wakeReady) (void)m_wake.uninit();
}

std::uint32_t TaskPool::popFree() {
  std::uint64_t head = m_freeHead.load(std::memory_order_acquire);
  while (true) {
    const auto index = static_cast<std::uint32_t>(head);
    if (index == k_noSlot) return k_noSlot;
    // Stale when another thread took this slot meanwhile; the change count then fails the exchange.
    const std::uint32_t next = m_nextFree[index].load(std::memory_order_relaxed);
    const std::uint64_t replacement = (((head >> 32) + 1) << 32) | next;
    if (m_freeHead.compare_exchange_weak(head, replacement, std::memory_order_acq_rel, std::memory_order_acquire))
      return index;
  }
}

void TaskPool::pushFree(std::uint32_t index) {
  std::uint64_t head = m_freeHead.load(std::memory_order_relaxed);
  while (true) {
    m_nextFree[index].store(static_cast<std::uint32_t>(head), std::memory_order_relaxed);
    const std::uint64_t replacement = (((head >> 32) + 1) << 32) | index;
    if (m_freeHead.compare_exchange_weak(head, replacement, std::memory_order_release, std::memory_order_relaxed))
      return;
  }
}

std::uint32_t TaskPool::claimOldest(std::uint64_t floor) {
  const std::size_t n = m_slots.size();
  while (true) {
    std::uint32_t best = k_noSlot;
    std::uint64_t bestWord = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Sequentially consistent, as the publication and the state checks of enqueueJob:
      // a scan that begins after a stop began sees every job whose queuing call found
      // the pool still accepting after it published the job.
      const std::uint64_t word = m_slotState[i].load();
      if ((word & k_phaseMask) == k_phaseReady && (word >> 2) >= floor && (best == k_noSlot || word < bestWord)) {
        best = static_cast<std::uint32_t>(i);
        bestWord = word;
      }
    }
    if (best == k_noSlot) return k_noSlot;
    // Another worker may take it first: then look again.
    if (m_slotState[best].compare_exchange_strong(bestWord, k_phaseRunning, std::memory_order_acq_rel)) {
      m_running.fetch_add(1, std::memory_order_relaxed);  // counted before it leaves the queue's count
      m_queued.fetch_sub(1, std::memory_order_relaxed);
      return best;
    }
  }
}

std::vector<std::string> TaskPool::takeQueued(std::uint64_t floor) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(std::max<std::int64_t>(m_queued.load(), 0)));
  for (std::uint32_t index = claimOldest(floor); index != k_noSlot; index = claimOldest(floor)) {
    Slot& slot = m_slots[index];
    names.emplace_back(slot.name);
    slot.fn.reset();
    m_slotState[index].store(k_phaseFree, std::memory_order_relaxed);
    pushFree(index);
    m_running.fetch_sub(1, std::memory_order_relaxed);
  }
  return names;
}

QzvSt TaskPool::start(std::uint32_t workers, std::int32_t basePriority, std::int32_t maxPriority) {
  std::lock_guard<std::mutex> control(m_controlMutex);
  std::lock_guard<std::mutex> lk(m_mutex);
  const std::int32_t state = m_poolState.load();
  if (state == static_cast<std::int32_t>(State::Started)) return QZV_OK;
  // Only a stop that failed to end its workers leaves the pool stopping.
  if (state == static_cast<std::int32_t>(State::Stopping))
    return _QZV_ERROR(QZV_FAULT, "[TaskPool] cannot start: its last stop did not end its workers");
  if (!m_wakeReady) return _QZV_ERROR(QZV_FAULT, "[TaskPool] has no semaphore to wake its workers");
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
  // The ticket (the job's place in the queue) is taken before the state is checked, so a
  // call that finds the pool accepting has a ticket below the floor that the next stop
  // sets: workers of a later start never take its job (see below). A refused call leaves
  // a gap in the tickets, which orders nothing.
  const std::uint64_t ticket = m_nextTicket.fetch_add(1);
  const std::int32_t before = m_poolState.load();
  if (before == static_cast<std::int32_t>(State::Stopping) || before == static_cast<std::int32_t>(State::Stopped)) {
    return _QZV_ERROR(QZV_FAULT, "[TaskPool] is {:s}: job [{:s}] was not queued",
                      before == static_cast<std::int32_t>(State::Stopping) ? "stopping" : "stopped", name);
  }
  const std::uint32_t index = popFree();
  const double t1 = _Clock_CurrentTime();
  if (index == k_noSlot) {
    return _QZV_ERROR(QZV_FAULT, "[TaskPool] all {:d} job slots are taken: job [{:s}] was not queued",
                      m_slots.size(), name);
  }
  // The slot is this thread's until it is published.
  Slot& slot = m_slots[index];
  slot.fn = std::move(job);
  slot.priority = priority;
  const std::size_t n = std::min(name.size(), k_jobNameMax);
  std::memcpy(slot.name, name.data(), n);
  slot.name[n] = '\0';
  m_queued.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t word = (ticket << 2) | k_phaseReady;
  m_slotState[index].store(word);
  // A stop may have begun since the check above and emptied the queue before the job was
  // published, or even ended (and the pool started again: its workers leave tickets below
  // the floor alone). Then the job is taken back and refused, unless a worker took it first
  // (it runs) or the stop did (it is listed as dropped). The ticket, the state checks, the
  // publication and the stop's scans are sequentially consistent: when this check finds
  // the pool accepting and the ticket not below the floor, the job was published before
  // the next stop began, and that stop's workers or its scan see it.
  const std::int32_t after = m_poolState.load();
  if (after == static_cast<std::int32_t>(State::Stopping) || after == static_cast<std::int32_t>(State::Stopped) ||
      ticket < m_ticketFloor.load()) {
    std::uint64_t expected = word;
    if (m_slotState[index].compare_exchange_strong(expected, k_phaseFree)) {
      slot.fn.reset();
      pushFree(index);
      m_queued.fetch_sub(1, std::memory_order_relaxed);
      return _QZV_ERROR(QZV_FAULT, "[TaskPool] began to stop while job [{:s}] was queued: it was not queued",
                        name);
    }
    return QZV_OK;  // taken already: no wake-up needed
  }
  const double t2 = _Clock_CurrentTime();
  // A post never blocks; the job is published, so a failed post leaves it for the next wake-up.
  (void)m_wake.post();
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
  return static_cast<std::size_t>(std::max<std::int64_t>(m_queued.load(std::memory_order_relaxed), 0));
}

std::size_t TaskPool::runningJobs() const {
  return static_cast<std::size_t>(std::max<std::int64_t>(m_running.load(std::memory_order_relaxed), 0));
}

std::vector<std::string> TaskPool::lastDroppedJobs() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_dropped;
}

void TaskPool::workerEnded() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    --m_liveWorkers;
  }
  m_cvIdle.notify_all();
}

QzvSt TaskPool::workerLoop(std::uint32_t index) {
  std::string const workerName = "worker_" + std::to_string(index);
  while (true) {
    if (m_wake.wait() != QZV_OK) {  // reported by wait
      workerEnded();
      return QZV_FAULT;
    }
    // Runs what is queued, then waits again; every job's own wake-up comes after the
    // job was published, so a worker that finds the queue empty leaves nothing behind.
    // Once the pool stops, a worker ends at the first empty scan that began after it saw
    // the stop: every job accepted before the stop began is visible to that scan.
    const std::uint64_t floor = m_ticketFloor.load(std::memory_order_relaxed);  // fixed while workers run
    while (!m_drop.load()) {
      const bool stopping = m_stop.load();
      const std::uint32_t slotIndex = claimOldest(floor);
      if (slotIndex == k_noSlot) {
        if (stopping) {
          workerEnded();
          return QZV_OK;
        }
        break;
      }
      // The slot is this worker's until it goes back to the free list.
      Slot& job = m_slots[slotIndex];
      std::int32_t p = job.priority;
      if (p > m_maxPriority) {
        p = m_maxPriority;
        _QZV_WARNING("[{:s}] limit [{:s}]'s priority to {:d}", workerName, job.name, m_maxPriority);
      }
      if (p != m_basePriority && QZV_OK != PosixThread::setPriority(p)) {
        _QZV_ERROR(QZV_FAULT, "[{:s}] failed to set [{:s}]'s priority to {:d}", workerName, job.name, p);
      }
      if (const JobStartHook hook = g_jobStartHook.load(std::memory_order_acquire)) hook(job.name);
      QzvSt st = job.fn();
      if (st != QZV_OK) {
        m_status.store(st);
        _QZV_ERROR(QZV_FAULT, "[{:s}] [{:s}] didn't return QZV_OK", workerName, job.name);
      }
      job.fn.reset();  // what the closure owns is freed here, off the queuing thread
      m_slotState[slotIndex].store(k_phaseFree, std::memory_order_relaxed);
      pushFree(slotIndex);
      m_running.fetch_sub(1, std::memory_order_relaxed);
      if (p != m_basePriority && QZV_OK != PosixThread::setPriority(m_basePriority)) {
        workerEnded();
        return _QZV_ERROR(QZV_FAULT, "[{:s}] failed to reset priority to {:d}", workerName, m_basePriority);
      }
    }
    if (m_drop.load()) {
      workerEnded();
      return QZV_OK;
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
  std::lock_guard<std::mutex> control(m_controlMutex);
  std::int32_t state = m_poolState.load();
  if (state == static_cast<std::int32_t>(State::Stopped)) return QZV_OK;
  if (state == static_cast<std::int32_t>(State::Created)) return _QZV_ERROR(QZV_FAULT, "need to start task pool first");
  if (state == static_cast<std::int32_t>(State::Stopping))
    return _QZV_ERROR(QZV_FAULT, "[TaskPool] its last stop did not end its workers");
  _QZV_ASSERT(static_cast<std::int32_t>(State::Started) == state);
  // From here on new jobs are refused; a queuing call that published its job before it
  // saw this takes the job back or leaves it to the workers and the scan below.
  m_poolState.store(static_cast<std::int32_t>(State::Stopping));
  const std::uint64_t floor = m_ticketFloor.load();

  std::vector<std::string> rest;
  {
    std::unique_lock<std::mutex> lk(m_mutex);
    m_stop.store(true);
    // One wake-up per worker: each works through the queue and ends once it is empty.
    for (std::uint32_t i = 0; i < m_liveWorkers; ++i) (void)m_wake.post();
    m_cvIdle.wait_for(lk, std::chrono::milliseconds(k_stopGraceMs), [this]() { return m_liveWorkers == 0; });
    // What is still queued now never runs; running jobs finish first.
    m_drop.store(true);
    m_dropped.clear();
  }
  rest = takeQueued(floor);
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    for (std::uint32_t i = 0; i < m_liveWorkers; ++i) (void)m_wake.post();
  }
  for (auto& w : m_workers) {
    QzvSt st = w->triggerExit();
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = w->waitForExit();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  // Every ticket taken so far belongs to this run: a job of this run that is published
  // only now is taken back by its queuing call, never run by the workers of a later start.
  m_ticketFloor.store(m_nextTicket.load());
  if (!rest.empty()) reportDropped(std::move(rest), "stop");
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_stop.store(false);
    m_drop.store(false);
    m_liveWorkers = 0;
  }
  m_poolState.store(static_cast<std::int32_t>(State::Stopped));
  m_workers.clear();
  return QZV_OK;
}

}  // namespace qzv
