#include "QzvTaskPool.h"

#include "QzvLogger.h"
#include "QzvSingleton.h"

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstring>

namespace qzv {

namespace {
std::atomic<TaskPool::JobStartHook> g_jobStartHook{nullptr};
}  // namespace

TaskPool::JobStartHook TaskPool::setJobStartHook(JobStartHook hook) { return g_jobStartHook.exchange(hook); }

class TaskPool::Core {
public:
  using State = TaskPool::State;
  static constexpr std::size_t k_jobNameMax = TaskPool::k_jobNameMax;
  static constexpr int k_stopGraceMs = TaskPool::k_stopGraceMs;
  static constexpr int k_stopRunningMs = TaskPool::k_stopRunningMs;

  explicit Core(std::size_t slots);
  ~Core();

  struct Slot {
    Job fn;
    std::int32_t priority = 1;
    char name[k_jobNameMax + 1] = {};
  };
  // One worker of one start: its task, and what the pool's stop reads of it.
  struct Worker {
    std::unique_ptr<SchedTask> task;
    bool ended = false;                      // under m_mutex
    char job[k_jobNameMax + 1] = {};         // the job it runs, empty between jobs; under m_mutex
    std::atomic<bool> retired{false};        // left behind by a stop: ends after its job
  };
  static constexpr std::uint32_t k_noSlot = 0xFFFFFFFFu;
  // A slot's state word: the job's place in the queue (its ticket) above the two phase bits.
  static constexpr std::uint64_t k_phaseFree = 0, k_phaseReady = 1, k_phaseRunning = 2, k_phaseMask = 3;

  // Ends (leaks deliberately) instead of freeing when a worker left behind still runs.
  void destroy();
  [[nodiscard]] QzvSt start(std::uint32_t workers, std::int32_t basePriority, std::int32_t maxPriority);
  [[nodiscard]] QzvSt enqueueJob(Job job, std::string_view name, std::int32_t priority);
  [[nodiscard]] QzvSt stop();
  std::vector<std::string> lastDroppedJobs() const;
  std::vector<std::string> lastStuckJobs() const;

  [[nodiscard]] QzvSt workerLoop(Worker& w);
  // Free list of slots (a lock-free stack with a change count against reuse races).
  std::uint32_t popFree();
  void pushFree(std::uint32_t index);
  // Takes the oldest published job whose ticket is at least `floor` (its slot is then the
  // caller's), or k_noSlot when none waits.
  std::uint32_t claimOldest(std::uint64_t floor);
  // Empties the queue of the jobs from `floor` on: the slots' jobs are destroyed, their
  // names returned in queue order.
  std::vector<std::string> takeQueued(std::uint64_t floor);
  void reportDropped(std::vector<std::string> names, char const* when);
  void workerEnded(Worker& w);
  // Under m_mutex: workers of the present start that have not ended.
  std::uint32_t liveWorkersLocked() const;
  // Joins and frees the workers left behind whose jobs have returned since; under m_controlMutex.
  void reapLeftBehind();

  std::uint32_t m_numWorkers = 0;
  std::vector<std::unique_ptr<Worker>> m_workers;
  // Workers that a stop left inside a job; kept (and their task not joined) until they end.
  std::vector<std::unique_ptr<Worker>> m_leftBehind;
  std::vector<Slot> m_slots;  // made at construction
  // Per slot, dense for the workers' scan: the state word and the free-list link.
  std::unique_ptr<std::atomic<std::uint64_t>[]> m_slotState;
  std::unique_ptr<std::atomic<std::uint32_t>[]> m_nextFree;
  std::atomic<std::uint64_t> m_freeHead{k_noSlot};  // change count << 32 | top slot
  std::atomic<std::uint64_t> m_nextTicket{0};
  // Tickets below it were taken before the last stop ended: that stop accounted for each
  // such job it could see, and the later workers leave the others to their queuing calls,
  // which take them back. Written only by stop while no worker of the present start runs.
  std::atomic<std::uint64_t> m_ticketFloor{0};
  std::atomic<std::int64_t> m_queued{0};
  std::atomic<std::int64_t> m_running{0};
  Semaphore m_wake;  // one post per queued job, and one per worker at stop
  bool m_wakeReady = false;
  std::atomic<std::int32_t> m_poolState{static_cast<std::int32_t>(State::Created)};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_drop{false};
  std::int32_t m_basePriority = 1;
  std::int32_t m_maxPriority = 1;
  std::atomic<QzvSt> m_status{QZV_OK};

  // Held through each start and stop, so that they never overlap; a queuing thread never takes it.
  std::mutex m_controlMutex;
  // Between the workers and start/stop only; a queuing thread never takes it.
  mutable std::mutex m_mutex;
  std::condition_variable m_cvIdle;  // a worker ended
  std::vector<std::string> m_dropped;
  std::vector<std::string> m_stuck;
};

TaskPool::Core::Core(std::size_t slots)
    : m_slots(std::max<std::size_t>(slots, 1)),
      m_slotState(new std::atomic<std::uint64_t>[m_slots.size()]),
      m_nextFree(new std::atomic<std::uint32_t>[m_slots.size()]) {
  for (std::size_t i = 0; i < m_slots.size(); ++i) {
    m_slotState[i].store(k_phaseFree, std::memory_order_relaxed);
    m_nextFree[i].store(i + 1 < m_slots.size() ? static_cast<std::uint32_t>(i + 1) : k_noSlot,
                        std::memory_order_relaxed);
  }
  m_freeHead.store(0, std::memory_order_release);  // slot 0 on top
  m_wakeReady = m_wake.init() == QZV_OK;  // reported by init; without it the pool cannot start
}

TaskPool::Core::~Core() {
  m_workers.clear();
  if (m_wakeReady) (void)m_wake.uninit();
}

void TaskPool::Core::destroy() {
  if (m_poolState.load() == static_cast<std::int32_t>(State::Started)) (void)stop();  // reports its own failure
  // No queuing call runs any more: whatever still waits goes, of every run.
  std::vector<std::string> rest = takeQueued(0);
  if (!rest.empty()) reportDropped(std::move(rest), "destruction");
  std::vector<std::string> still;
  {
    std::lock_guard<std::mutex> control(m_controlMutex);
    {
      std::unique_lock<std::mutex> lk(m_mutex);
      m_cvIdle.wait_for(lk, std::chrono::milliseconds(k_stopRunningMs), [this]() {
        return std::all_of(m_leftBehind.begin(), m_leftBehind.end(), [](auto const& w) { return w->ended; });
      });
      for (auto const& w : m_leftBehind) {
        if (!w->ended) still.emplace_back(w->job);
      }
    }
    if (still.empty()) reapLeftBehind();
  }
  if (still.empty()) {
    delete this;
    return;
  }
  // A worker still inside its job uses this storage when the job returns: it is never freed.
  for (auto const& name : still)
    _QZV_ERROR(QZV_FAULT, "[TaskPool] destroyed while job [{:s}] still runs: its worker and the pool's storage are left to it",
               name);
}

TaskPool::TaskPool(std::size_t slots) : m_core(nullptr) {
  Singleton<QzvLogger>::instance();
  m_core.reset(new Core(slots));
}

TaskPool::~TaskPool() { m_core.release()->destroy(); }

QzvSt TaskPool::start(std::uint32_t workers, std::int32_t basePriority, std::int32_t maxPriority) {
  return m_core->start(workers, basePriority, maxPriority);
}
QzvSt TaskPool::enqueueJob(Job job, std::string_view name, std::int32_t priority) {
  return m_core->enqueueJob(std::move(job), name, priority);
}
QzvSt TaskPool::stop() { return m_core->stop(); }
QzvSt TaskPool::getStatus() const { return m_core->m_status.load(); }
void TaskPool::resetStatus() { m_core->m_status.store(QZV_OK); }
TaskPool::State TaskPool::state() const { return static_cast<State>(m_core->m_poolState.load()); }
std::size_t TaskPool::workerCount() const { return m_core->m_workers.size(); }
SchedTask const* TaskPool::worker(std::size_t i) const { return m_core->m_workers[i]->task.get(); }
std::size_t TaskPool::slotCount() const { return m_core->m_slots.size(); }
std::vector<std::string> TaskPool::lastDroppedJobs() const { return m_core->lastDroppedJobs(); }
std::vector<std::string> TaskPool::lastStuckJobs() const { return m_core->lastStuckJobs(); }

std::uint32_t TaskPool::Core::popFree() {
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

void TaskPool::Core::pushFree(std::uint32_t index) {
  std::uint64_t head = m_freeHead.load(std::memory_order_relaxed);
  while (true) {
    m_nextFree[index].store(static_cast<std::uint32_t>(head), std::memory_order_relaxed);
    const std::uint64_t replacement = (((head >> 32) + 1) << 32) | index;
    if (m_freeHead.compare_exchange_weak(head, replacement, std::memory_order_release, std::memory_order_relaxed))
      return;
  }
}

std::uint32_t TaskPool::Core::claimOldest(std::uint64_t floor) {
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

std::vector<std::string> TaskPool::Core::takeQueued(std::uint64_t floor) {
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

QzvSt TaskPool::Core::start(std::uint32_t workers, std::int32_t basePriority, std::int32_t maxPriority) {
  std::lock_guard<std::mutex> control(m_controlMutex);
  reapLeftBehind();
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
    auto w = std::make_unique<Worker>();
    Worker* const rec = w.get();
    w->task = std::make_unique<SchedTask>([this, rec]() { return workerLoop(*rec); },
                                          PosixThread::Attr{"worker_" + std::to_string(i), basePriority, -1},
                                          SchedTask::Type::NoPeriod);
    w->ended = true;  // until its thread starts
    m_workers.push_back(std::move(w));
  }
  for (std::uint32_t i = 0; i < workers; ++i) {
    m_workers[i]->ended = false;
    QzvSt st = m_workers[i]->task->start();
    if (st != QZV_OK) {
      m_workers[i]->ended = true;
      return _QZV_ERROR(st);
    }
  }
  m_poolState.store(static_cast<std::int32_t>(State::Started));
  return QZV_OK;
}

QzvSt TaskPool::Core::enqueueJob(Job job, std::string_view name, std::int32_t priority) {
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
  Core const* const c = m_core.get();
  return static_cast<std::size_t>(std::max<std::int64_t>(c->m_queued.load(std::memory_order_relaxed), 0));
}

std::size_t TaskPool::runningJobs() const {
  Core const* const c = m_core.get();
  return static_cast<std::size_t>(std::max<std::int64_t>(c->m_running.load(std::memory_order_relaxed), 0));
}

std::vector<std::string> TaskPool::Core::lastDroppedJobs() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_dropped;
}

std::vector<std::string> TaskPool::Core::lastStuckJobs() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_stuck;
}

std::uint32_t TaskPool::Core::liveWorkersLocked() const {
  return static_cast<std::uint32_t>(
      std::count_if(m_workers.begin(), m_workers.end(), [](auto const& w) { return !w->ended; }));
}

void TaskPool::Core::workerEnded(Worker& w) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    w.ended = true;
  }
  m_cvIdle.notify_all();
}

void TaskPool::Core::reapLeftBehind() {
  std::vector<std::unique_ptr<Worker>> done;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    auto it = std::stable_partition(m_leftBehind.begin(), m_leftBehind.end(), [](auto const& w) { return !w->ended; });
    std::move(it, m_leftBehind.end(), std::back_inserter(done));
    m_leftBehind.erase(it, m_leftBehind.end());
  }
  // Each has left its loop: the join waits only for the end of its thread.
  for (auto& w : done) (void)w->task->waitForExit();  // reports its own failure
}

QzvSt TaskPool::Core::workerLoop(Worker& w) {
  std::string const workerName = w.task->name();
  while (true) {
    if (m_wake.wait() != QZV_OK) {  // reported by wait
      workerEnded(w);
      return QZV_FAULT;
    }
    // Runs what is queued, then waits again; every job's own wake-up comes after the
    // job was published, so a worker that finds the queue empty leaves nothing behind.
    // Once the pool stops, a worker ends at the first empty scan that began after it saw
    // the stop: every job accepted before the stop began is visible to that scan.
    const std::uint64_t floor = m_ticketFloor.load(std::memory_order_relaxed);  // fixed while workers run
    while (!m_drop.load() && !w.retired.load()) {
      const bool stopping = m_stop.load();
      const std::uint32_t slotIndex = claimOldest(floor);
      if (slotIndex == k_noSlot) {
        if (stopping) {
          workerEnded(w);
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
      {
        std::lock_guard<std::mutex> lk(m_mutex);  // named to a stop that waits for it
        std::memcpy(w.job, job.name, sizeof(w.job));
      }
      if (const JobStartHook hook = g_jobStartHook.load(std::memory_order_acquire)) hook(job.name);
      QzvSt st = job.fn();
      if (st != QZV_OK) {
        m_status.store(st);
        _QZV_ERROR(QZV_FAULT, "[{:s}] [{:s}] didn't return QZV_OK", workerName, job.name);
      }
      job.fn.reset();  // what the closure owns is freed here, off the queuing thread
      {
        std::lock_guard<std::mutex> lk(m_mutex);
        w.job[0] = '\0';
      }
      m_slotState[slotIndex].store(k_phaseFree, std::memory_order_relaxed);
      pushFree(slotIndex);
      m_running.fetch_sub(1, std::memory_order_relaxed);
      if (p != m_basePriority && QZV_OK != PosixThread::setPriority(m_basePriority)) {
        workerEnded(w);
        return _QZV_ERROR(QZV_FAULT, "[{:s}] failed to reset priority to {:d}", workerName, m_basePriority);
      }
    }
    if (m_drop.load() || w.retired.load()) {
      workerEnded(w);
      return QZV_OK;
    }
  }
}

void TaskPool::Core::reportDropped(std::vector<std::string> names, char const* when) {
  for (auto const& name : names) _QZV_WARNING("[TaskPool] {:s} dropped job [{:s}] before it ran", when, name);
  _QZV_WARNING("[TaskPool] {:s} dropped {:d} queued job(s)", when, names.size());
  std::lock_guard<std::mutex> lk(m_mutex);
  m_dropped = std::move(names);
}

QzvSt TaskPool::Core::stop() {
  std::lock_guard<std::mutex> control(m_controlMutex);
  std::int32_t state = m_poolState.load();
  if (state == static_cast<std::int32_t>(State::Stopped)) return QZV_OK;
  if (state == static_cast<std::int32_t>(State::Created)) return _QZV_ERROR(QZV_FAULT, "need to start task pool first");
  if (state == static_cast<std::int32_t>(State::Stopping))
    return _QZV_ERROR(QZV_FAULT, "[TaskPool] its last stop did not end its workers");
  _QZV_ASSERT(static_cast<std::int32_t>(State::Started) == state);
  reapLeftBehind();
  // From here on new jobs are refused; a queuing call that published its job before it
  // saw this takes the job back or leaves it to the workers and the scan below.
  m_poolState.store(static_cast<std::int32_t>(State::Stopping));
  const std::uint64_t floor = m_ticketFloor.load();

  std::vector<std::string> rest;
  {
    std::unique_lock<std::mutex> lk(m_mutex);
    m_stop.store(true);
    // One wake-up per worker: each works through the queue and ends once it is empty.
    for (std::uint32_t i = liveWorkersLocked(); i > 0; --i) (void)m_wake.post();
    m_cvIdle.wait_for(lk, std::chrono::milliseconds(k_stopGraceMs), [this]() { return liveWorkersLocked() == 0; });
    // What is still queued now never runs; running jobs finish first.
    m_drop.store(true);
    m_dropped.clear();
    m_stuck.clear();
  }
  rest = takeQueued(floor);
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    for (std::uint32_t i = liveWorkersLocked(); i > 0; --i) (void)m_wake.post();
  }
  // Asks the jobs that poll for it to end.
  for (auto& w : m_workers) (void)w->task->triggerExit();  // raises a flag: nothing to fail
  std::vector<std::string> stuck;
  {
    std::unique_lock<std::mutex> lk(m_mutex);
    m_cvIdle.wait_for(lk, std::chrono::milliseconds(k_stopRunningMs), [this]() { return liveWorkersLocked() == 0; });
    for (auto& w : m_workers) {
      if (w->ended) continue;
      w->retired.store(true);  // it ends once its job returns, whatever the pool does meanwhile
      stuck.emplace_back(w->job[0] != '\0' ? w->job : "(between two jobs)");
    }
  }
  for (auto& w : m_workers) {
    if (w->retired.load()) {
      m_leftBehind.push_back(std::move(w));  // never joined while its job runs
      continue;
    }
    QzvSt st = w->task->waitForExit();  // it has left its loop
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
    m_stuck = stuck;
  }
  m_poolState.store(static_cast<std::int32_t>(State::Stopped));
  m_workers.clear();
  if (stuck.empty()) return QZV_OK;
  for (auto const& name : stuck)
    _QZV_ERROR(QZV_FAULT, "[TaskPool] stop: job [{:s}] still runs {:d} ms after the workers were asked to exit; its worker is left to it",
               name, k_stopRunningMs);
  return _QZV_ERROR(QZV_FAULT, "[TaskPool] stopped with {:d} job(s) still running", stuck.size());
}

}  // namespace qzv
