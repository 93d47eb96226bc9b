/*
 * Runs a function on its own thread, either once or once per semaphore post, and for the periodic
 * kind measures the latency and run time of each release. start makes a new semaphore and the
 * thread; trigger stores the release time and posts; the thread then wakes in periodicTask, runs
 * the function and publishes its figures. To end a task, triggerExit must come before waitForExit,
 * since a periodic task otherwise keeps waiting for releases and the join does not return.
 */
#include "QzvSchedTask.h"

#include <time.h>

#include <cerrno>

namespace qzv {

namespace {
// Lets exitRequested find the task from inside its function; null on threads that are not running
// a task.
thread_local SchedTask* t_currentTask = nullptr;
constexpr std::int32_t k_runStateCreated = 1;
constexpr std::int32_t k_runStateStarted = 2;
constexpr std::int32_t k_runStateExiting = 3;

void sleepUs(long us) {
  // tv_nsec must stay below one second, hence the split: 1500000 us becomes 1 s and 500000000 ns.
  timespec ts{us / 1000000, (us % 1000000) * 1000};
  nanosleep(&ts, nullptr);
}
}  // namespace

SchedTask::SchedTask(std::function<QzvSt()> fn, PosixThread::Attr const& attr, Type type)
    : PosixThread(attr),
      m_task(std::move(fn)),
      m_type(static_cast<std::int32_t>(type)),
      m_latency(attr.name + "][latency"),
      m_timeCost(attr.name + "][timeCost") {}

// Priority 1 is the lowest of SCHED_FIFO, and -1 leaves the CPU affinity alone.
SchedTask::SchedTask(std::function<QzvSt()> fn, std::string const& name, Type type)
    : SchedTask(std::move(fn), PosixThread::Attr{name, 1, -1}, type) {}

// Ends the thread while the members it uses still exist, so destruction blocks until the task's
// function returns. The semaphore goes last because the thread may be waiting on it.
SchedTask::~SchedTask() {
  // A destructor has no caller to hand a failure to; each step reports its own.
  if (hasThread()) {
    (void)triggerExit();
    (void)waitForExit();
  }
  if (m_semReady) (void)m_sem.uninit();
}

// For a long-running function to poll; false when called outside a task's thread.
bool SchedTask::exitRequested() { return t_currentTask != nullptr && t_currentTask->m_exitRequested.load(); }

QzvSt SchedTask::start() {
  // m_threadAlive covers the time between create and the thread setting m_running. Without it, a
  // second start in that gap would go on to join a thread that is waiting for its first release.
  if (m_running.load() || (m_threadAlive.load() && !m_exitRequested.load())) {
    _QZV_INFO("[Scheduler] Task [{:s}] is already running", name());
    return QZV_OK;
  }
  // A thread that has ended is collected before a new one starts.
  if (hasThread()) {
    QzvSt st = join();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  _QZV_INFO("[Scheduler] Initiating task [{:s}] ...", name());
  // A new semaphore starts at 0. Posts left on the old one, such as the one from triggerExit,
  // would release the new thread at once.
  if (m_semReady) {
    // The old semaphore is replaced whatever its release reports (it reports itself).
    (void)m_sem.uninit();
    m_semReady = false;
  }
  QzvSt st = m_sem.init();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_semReady = true;
  m_exitRequested.store(false);
  if (m_type == static_cast<std::int32_t>(Type::Periodic) || m_type == static_cast<std::int32_t>(Type::NoPeriod)) {
    m_runState.store(k_runStateStarted);
    // Set before create: a short task may already have ended and cleared the flag by the time
    // create returns.
    m_threadAlive.store(true);
    st = create([this]() { return body(); });
    if (st != QZV_OK) {
      m_threadAlive.store(false);
      return _QZV_ERROR(st);
    }
  } else {
    return _QZV_ERROR(QZV_FAULT, "[Scheduler] Task trigger type: {:d} is not supported", m_type);
  }
  // Gives the new thread a brief chance to come up; start may still return before m_running is
  // set.
  if (!m_running.load()) sleepUs(100);
  _QZV_INFO("[Scheduler] Task [{:s}] initiated", name());
  return QZV_OK;
}

QzvSt SchedTask::body() {
  t_currentTask = this;
  QzvSt st = (m_type == static_cast<std::int32_t>(Type::Periodic)) ? periodicTask() : noPeriodicTask();
  t_currentTask = nullptr;
  m_threadAlive.store(false);
  return st;
}

// The thread is marked ended before the running flag drops, so whoever sees
// the flag clear can start the task again at once.
void SchedTask::leaveBody() {
  m_threadAlive.store(false);
  m_running.store(false);
}

// Posts are counted, so triggers that arrive during a run lead to further runs back to back. A
// NoPeriod task never waits on the semaphore and is refused.
QzvSt SchedTask::trigger(double releaseTime) {
  if (m_type == static_cast<std::int32_t>(Type::NoPeriod)) {
    return _QZV_ERROR(QZV_FAULT, "[Scheduler] Periodic task is not allowed under current configuration");
  }
  // Stored before the post, because the woken thread reads it to compute its latency.
  m_latency.setReleaseTime(releaseTime);
  return m_sem.post();
}

// Only asks. A function that is already running finishes unless it polls exitRequested itself.
QzvSt SchedTask::triggerExit() {
  _QZV_INFO("[Scheduler] Terminating task [{:s}] ...", name());
  // Set before the post: the woken thread checks it first and leaves without running the function
  // again.
  m_exitRequested.store(true);
  if (m_runState.load() == k_runStateStarted) m_runState.store(k_runStateExiting);
  // Wakes a periodic task that waits for its next release.
  if (m_semReady && m_type == static_cast<std::int32_t>(Type::Periodic) && m_threadAlive.load() &&
      m_sem.post() != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot wake task [{:s}] to exit", name());
  return QZV_OK;
}

QzvSt SchedTask::waitForExit() {
  // A task that is slow to notice its exit request is waited for, with a
  // reminder in the log every few seconds.
  if (hasThread()) {
    int waitedS = 0;
    while (true) {
      timespec deadline{};
      // pthread_timedjoin_np takes an absolute CLOCK_REALTIME time, so the deadline is computed
      // anew in each round.
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec += 2;
      int rc = pthread_timedjoin_np(m_thread, nullptr, &deadline);
      if (rc == 0) {
        // The thread was collected here without join, so the flag that join would clear is cleared
        // by hand.
        m_hasThread = false;
        break;
      }
      if (rc != ETIMEDOUT) {
        QzvSt st = join();
        if (st != QZV_OK) return _QZV_ERROR(st);
        break;
      }
      waitedS += 2;
      _QZV_WARNING("[Scheduler] Task [{:s}] still running {:d} s after its exit request", name(), waitedS);
    }
  }
  m_running.store(false);
  _QZV_INFO("[Scheduler] Task [{:s}] terminated", name());
  return QZV_OK;
}

namespace {
// Reads the plain statistics fields, so it belongs on the task's own thread. The relaxed stores
// get their order from the sequence count in publishStatistics.
void storeStat(const QzvTimeStatistics& s, std::atomic<double>& cur, std::atomic<double>& max, std::atomic<double>& min,
               std::atomic<double>& avg, std::atomic<std::uint64_t>& count, std::atomic<std::uint64_t>& maxIndex,
               std::atomic<std::uint64_t>& minIndex) {
  cur.store(s.m_cur, std::memory_order_relaxed);
  max.store(s.m_max, std::memory_order_relaxed);
  min.store(s.m_min, std::memory_order_relaxed);
  avg.store(s.m_avg, std::memory_order_relaxed);
  count.store(s.m_count, std::memory_order_relaxed);
  maxIndex.store(s.m_maxIndex, std::memory_order_relaxed);
  minIndex.store(s.m_minIndex, std::memory_order_relaxed);
}
}  // namespace

void SchedTask::publishStatistics() {
  // Single writer (the task's thread): odd count while writing.
  const std::uint32_t seq = m_statSeq.load(std::memory_order_relaxed);
  // With a count of 4, readers see 5 during the write and 6 after it. The fence below keeps the
  // new figures from showing before the odd count.
  m_statSeq.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  auto& t = m_pubTimeCost;
  auto& l = m_pubLatency;
  storeStat(m_timeCost, t.cur, t.max, t.min, t.avg, t.count, t.maxIndex, t.minIndex);
  storeStat(m_latency, l.cur, l.max, l.min, l.avg, l.count, l.maxIndex, l.minIndex);
  m_statSeq.store(seq + 2, std::memory_order_release);
}

// Copies both sets of figures from the same run, without a lock; either pointer may be null. A
// copy that began at count 4 and ends at 6 is thrown away and read again.
void SchedTask::statistics(StatView* timeCost, StatView* latency) const {
  auto load = [](const PublishedStat& p, StatView* v) {
    if (!v) return;
    v->cur = p.cur.load(std::memory_order_relaxed);
    v->max = p.max.load(std::memory_order_relaxed);
    v->min = p.min.load(std::memory_order_relaxed);
    v->avg = p.avg.load(std::memory_order_relaxed);
    v->count = p.count.load(std::memory_order_relaxed);
    v->maxIndex = p.maxIndex.load(std::memory_order_relaxed);
    v->minIndex = p.minIndex.load(std::memory_order_relaxed);
  };
  for (;;) {
    const std::uint32_t before = m_statSeq.load(std::memory_order_acquire);
    if (before & 1u) continue;  // being written: a few stores, try again
    load(m_pubTimeCost, timeCost);
    load(m_pubLatency, latency);
    // Keeps the second look at the count after the reads of the figures.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (m_statSeq.load(std::memory_order_relaxed) == before) return;
  }
}

void SchedTask::waitForRunning() {
  if (!m_running.load()) sleepUs(100);
}

// Makes one pass per post. When the function fails the loop ends, and later triggers run nothing
// until the task is started again.
QzvSt SchedTask::periodicTask() {
  m_running.store(true);
  while (m_runState.load() == k_runStateStarted) {
    if (m_sem.wait() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (m_exitRequested.load()) break;
    double wake = _Clock_CurrentTime();
    double lat = wake - m_latency.releaseTime();
    // An early wake-up of up to 1e-6 passes without a warning; an earlier one is logged but still
    // counted in the statistics.
    if (lat < -1e-6) _QZV_WARNING("get latency {:f} less than 0.0", lat);
    m_latency.m_wakeTime = wake;
    m_latency.m_latency = lat;
    m_latency.setCurAndCalc(lat);
    m_timeCost.m_startTime = _Clock_CurrentTime();
    QzvSt st = m_task();
    m_timeCost.m_endTime = _Clock_CurrentTime();
    m_timeCost.setCurAndCalc(m_timeCost.m_endTime - m_timeCost.m_startTime);
    // Published before the status is checked, so a failing run shows in the figures too.
    publishStatistics();
    if (st != QZV_OK) {
      leaveBody();
      return _QZV_ERROR(QZV_FAULT);
    }
  }
  leaveBody();
  return QZV_OK;
}

// Calls the function once, without statistics. No post can wake it, so a long function has to
// watch exitRequested to end early.
QzvSt SchedTask::noPeriodicTask() {
  m_running.store(true);
  QzvSt st = m_task();
  leaveBody();
  if (st != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

void SchedTask::printStatistics() const {
  if (m_type != static_cast<std::int32_t>(Type::NoPeriod)) {
    m_latency.printStatistics("\t");
    m_timeCost.printStatistics("\t");
  } else {
    _QZV_INFO("[Scheduler] \t[{:s}] is NoPeriod task", name());
  }
  _QZV_INFO("[Scheduler] \t\t [tid] {:d}, [pri] {:d}, [cpu] {:d}", tid(), attr().priority, attr().cpu);
}

}  // namespace qzv
