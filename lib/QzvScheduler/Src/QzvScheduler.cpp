#include "QzvScheduler.h"

#include <alloca.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "QzvLogger.h"
#include "QzvSingleton.h"
#include <thread>
#include <vector>

namespace qzv {

// ---------------------------------------------------------------------------
// Internal timer

SchedulerTimerInternal::SchedulerTimerInternal(PosixThread::Attr const& attr, std::uint32_t periodMs,
                                               std::function<QzvSt()> onTimer)
    : SchedulerTimer("InternalTimer"), m_attr(attr), m_periodMs(periodMs) {
  m_onTimer = std::move(onTimer);
}

// The timer thread runs timerLoop() on this object, so it has to be joined before the members go.
SchedulerTimerInternal::~SchedulerTimerInternal() { (void)uninit(); }  // reports its own failure

// Repeating the call while the thread exists changes nothing, so there is one timer thread at a
// time. The thread starts pacing at once, but m_onTimer() is not called until the timer is
// enabled.
QzvSt SchedulerTimerInternal::init() {
  _AdjustClockPeriod();
  if (m_task && m_task->hasThread()) return QZV_OK;
  m_task = std::make_unique<SchedTask>([this]() { return timerLoop(); }, m_attr, SchedTask::Type::NoPeriod);
  QzvSt st = m_task->start();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Asks the loop to leave and then joins it. The loop looks at the request once per round, so the
// wait can last about a period plus a running m_onTimer().
QzvSt SchedulerTimerInternal::uninit() {
  if (m_task && m_task->hasThread()) {
    QzvSt st = m_task->triggerExit();
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = m_task->waitForExit();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

bool SchedulerTimerInternal::isRunning() const { return m_task && m_task->isRunning(); }

QzvSt SchedulerTimerInternal::waitTimer() {
  // On the first wait the loop timer's reference is set to now, so that the time between
  // construction and the first round does not count as part of a period.
  if (!m_flag.load()) {
    m_loopTimer.updateCurrentTime();
    m_flag.store(true);
  }
  m_timeBefore = _Clock_CurrentTime();
  m_loopTimer.sleepInterval(m_periodMs);
  m_timeAfter = _Clock_CurrentTime();
  // The interval handed to the statistics is the sleep alone; the time spent in m_onTimer() lies
  // outside the two clock readings.
  setCurAndCalc(m_timeAfter - m_timeBefore);
  return QZV_OK;
}

QzvSt SchedulerTimerInternal::timerLoop() {
  while (!SchedTask::exitRequested()) {
    if (waitTimer() != QZV_OK) return _QZV_ERROR(QZV_FAULT, "the scheduler timer cannot wait for its period");
    // A disabled timer keeps its thread and its pace and only skips the callback, so enabling it
    // again needs no new thread.
    if (!isEnabled()) continue;
    QzvSt st = m_onTimer();
    // An error from the callback ends this loop and with it the ticks. The external timer differs:
    // it logs the failure and carries on.
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// External timer

SchedulerTimerExternal::SchedulerTimerExternal(PosixThread::Attr const& attr, std::function<QzvSt()> onTimer)
    : SchedulerTimer("ExternalTimer"), m_attr(attr) {
  m_onTimer = std::move(onTimer);
}

SchedulerTimerExternal::~SchedulerTimerExternal() {
  stopStandIn();
  if (m_flag.load()) m_flag.store(false);
}

namespace {
// Steady time, so that a change of the wall clock can neither fake a silence nor hide one. The
// value 0 in m_lastSignalNs means that no signal has come yet.
std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void SchedulerTimerExternal::stopStandIn() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(m_standInMutex);
    m_standInStop = true;
    m_standInWake.notify_all();
    if (m_standIn.joinable() && m_standIn.get_id() != std::this_thread::get_id()) t = std::move(m_standIn);
  }
  // The join happens after the mutex is released, because the loop must take that mutex again
  // before it can leave.
  if (t.joinable()) t.join();
  m_standingIn.store(false);
}

QzvSt SchedulerTimerExternal::tick() {
  if (m_ticking.exchange(true, std::memory_order_acquire)) {
    // The late tick is dropped and counted, not kept for later, and its caller still gets QZV_OK.
    m_overlappingTicks.fetch_add(1, std::memory_order_relaxed);
    return QZV_OK;
  }
  const QzvSt st = isEnabled() && m_onTimer ? m_onTimer() : QZV_OK;
  m_ticking.store(false, std::memory_order_release);
  return st;
}

void SchedulerTimerExternal::standInLoop(std::uint32_t silenceMs) {
  // Same priority as the source it replaces would give the tick; refused is reported once.
  if (PosixThread::setPriority(m_attr.priority) != QZV_OK) {
    _QZV_WARNING("[ExternalTimer] the stand-in tick runs without the priority {}", m_attr.priority);
  }
  if (PosixThread::setCpuAffinity(m_attr.cpu) != QZV_OK) {
    _QZV_WARNING("[ExternalTimer] the stand-in tick runs without its affinity to cpu {}", m_attr.cpu);
  }
  const std::int64_t silenceNs = static_cast<std::int64_t>(silenceMs) * 1000000;
  constexpr std::int64_t k_periodNs = 1000000;
  std::int64_t next = monotonicNs() + k_periodNs;
  std::unique_lock<std::mutex> lk(m_standInMutex);
  while (!m_standInStop) {
    const std::int64_t wait = next - monotonicNs();
    if (wait > 0) m_standInWake.wait_for(lk, std::chrono::nanoseconds(wait));
    if (m_standInStop) break;
    const std::int64_t now = monotonicNs();
    // A condition variable may wake without cause or early; the grid time decides, so no tick
    // comes ahead of its time.
    if (now < next) continue;
    next += k_periodNs;
    // Example in ms: next was 10 and the thread wakes at 15. The step gives 11, which is already
    // past, so next becomes 16 and the missed ticks are skipped.
    if (next < now) next = now + k_periodNs;  // no burst of ticks after a stall
    const std::int64_t last = m_lastSignalNs.load();
    const bool silent = last != 0 && now - last >= silenceNs;
    if (!silent) {
      // The exchange reports each change of state once, not on each round.
      if (m_standingIn.exchange(false)) _QZV_INFO("[ExternalTimer] the outside tick is back");
      // While the source ticks, look again only when it could first count as silent.
      if (last != 0 && last + silenceNs > next) next = last + silenceNs;
      continue;
    }
    if (!m_standingIn.exchange(true)) {
      _QZV_WARNING("[ExternalTimer] no outside tick for {} ms; the timer ticks on its own", (now - last) / 1000000);
    }
    // The mutex is free while the tick runs, so stopStandIn() can set its flag meanwhile; the loop
    // sees it right after relocking.
    lk.unlock();
    m_standInTicks.fetch_add(1);
    if (tick() != QZV_OK) _QZV_WARNING("[ExternalTimer] m_onTimer() failed");
    lk.lock();
  }
}

QzvSt SchedulerTimerExternal::init() {
  m_flag.store(true);
  return QZV_OK;
}

QzvSt SchedulerTimerExternal::uninit() {
  stopStandIn();
  m_flag.store(false);
  return QZV_OK;
}

QzvSt SchedulerTimerExternal::enable() {
  m_enabled.store(true);
  m_running.store(true);
  const std::uint32_t silence = m_standInAfterMs.load();
  if (silence == 0) return QZV_OK;
  std::lock_guard<std::mutex> lk(m_standInMutex);
  if (m_standIn.joinable()) return QZV_OK;
  m_standInStop = false;
  try {
    m_standIn = std::thread([this, silence] { standInLoop(silence); });
  } catch (const std::system_error& e) {
    return _QZV_ERROR(QZV_FAULT, "[ExternalTimer] cannot start the stand-in tick: {}", e.what());
  }
  return QZV_OK;
}

QzvSt SchedulerTimerExternal::disable() {
  m_enabled.store(false);
  m_running.store(false);
  stopStandIn();
  return QZV_OK;
}

// Entry of the outside tick, run on the caller's thread. A failed callback is logged and not
// returned, so the source cannot learn of it from the result.
QzvSt SchedulerTimerExternal::onTimerSignal() {
  if (!isEnabled()) return QZV_OK;
  m_lastSignalNs.store(monotonicNs());
  if (tick() != QZV_OK) _QZV_WARNING("[ExternalTimer] m_onTimer() failed");
  // The first signal has no predecessor to measure from; it only sets the reference, and intervals
  // are counted from the second one on.
  if (m_firstSignal) {
    m_prevSignalTime = _Clock_CurrentTime();
    m_firstSignal = false;
  } else {
    m_curSignalTime = _Clock_CurrentTime();
    setCurAndCalc(m_curSignalTime - m_prevSignalTime);
    m_prevSignalTime = m_curSignalTime;
  }
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Scheduler

// The process logger is built first so that it outlives the reports of the
// scheduler's shutdown at exit.
Scheduler::Scheduler() { Singleton<QzvLogger>::instance(); }

Scheduler::~Scheduler() { (void)uninit(); }  // reports its own failure

// Hands out a shared copy, so callers can use the timer without holding m_mutex and it stays alive
// even if it is replaced meanwhile.
std::shared_ptr<SchedulerTimer> Scheduler::timer() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_timer;
}

QzvSt Scheduler::signalTimer() {
  // The count goes up before the target is read. replaceTimer() does the reverse, storing the new
  // target and then waiting for a count of zero, so a signal either sees the new timer or is
  // waited for. Swapping the two lines here would let a signal use a timer that is already
  // destroyed.
  m_signalsInFlight.fetch_add(1);
  SchedulerTimer* const t = m_signalTarget.load();
  const QzvSt st = t != nullptr ? t->onTimerSignal() : QZV_OK;
  m_signalsInFlight.fetch_sub(1);
  return st;
}

// Returns false when there is no timer yet or when it is the internal one, which has no outside
// source to stand in for.
bool Scheduler::setExternalStandInAfterMs(std::uint32_t silenceMs) {
  auto external = std::dynamic_pointer_cast<SchedulerTimerExternal>(timer());
  if (!external) return false;
  external->setStandInAfterMs(silenceMs);
  return true;
}

// Installs a timer in a fixed order: stop the old one, publish the new one, wait for signals still
// under way, then init(). It must not be called from within signalTimer(), because it would wait
// for its own caller to finish.
QzvSt Scheduler::replaceTimer(std::shared_ptr<SchedulerTimer> timer, Attr const& attr, std::uint32_t periodMs) {
  std::shared_ptr<SchedulerTimer> old;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    old = m_timer;
  }
  // A timer being replaced stops first, so that no second timer thread is left behind.
  if (old) {
    QzvSt st = old->disable();
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = old->uninit();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_schedAttr = std::make_unique<Attr>(attr);
    m_periodMs = periodMs;
    m_timer = timer;
  }
  // m_timer already owns the object here, so the raw pointer handed to the signal path stays valid
  // until the next replacement.
  m_signalTarget.store(timer.get());
  // A signal that still holds the old timer ends before the old timer can go.
  while (m_signalsInFlight.load() != 0) std::this_thread::yield();
  QzvSt st = timer->init();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_initialized.store(true);
  return QZV_OK;
}

QzvSt Scheduler::init(Attr const& attr) {
  auto t = std::make_shared<SchedulerTimerExternal>(PosixThread::Attr{"Timer", attr.priority, attr.cpu},
                                                    [this]() { return triggerTasks(); });
  // The tick length is taken as 1 ms, so a task's period in ms equals a number of signals: a 5 ms
  // task runs on every fifth signal, whatever the real spacing of the signals.
  QzvSt st = replaceTimer(t, attr, 1);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt Scheduler::init(Attr const& attr, std::uint32_t periodMs) {
  // addTask() divides by this period, so zero is turned away here.
  if (periodMs == 0) return _QZV_ERROR(QZV_FAULT, "period should NOT be 0!");
  auto t = std::make_shared<SchedulerTimerInternal>(PosixThread::Attr{"Timer", attr.priority, attr.cpu}, periodMs,
                                                    [this]() { return triggerTasks(); });
  QzvSt st = replaceTimer(t, attr, periodMs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt Scheduler::init(std::uint32_t periodMs) { return init(Attr{48, 2}, periodMs); }

// Stops the parts in the order in which they feed each other: first the timer, then the task
// threads, then the table. An error returns at once and leaves the table as it is. The timer
// object itself stays in m_timer.
QzvSt Scheduler::uninit() {
  if (!m_initialized.load()) return QZV_OK;
  std::shared_ptr<SchedulerTimer> t = timer();
  if (t) {
    QzvSt st = t->disable();
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = t->uninit();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  bool started = m_started.load();
  std::size_t n = m_taskCount.load();
  for (std::size_t i = 0; i < n; ++i) {
    auto& task = m_table[i].task;
    if (!started && task->type() == SchedTask::Type::Periodic) continue;
    if (!task->hasThread()) continue;
    QzvSt st = task->triggerExit();
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = task->waitForExit();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  // No tick may walk the table while it is emptied.
  m_tableLive.store(false);
  while (m_ticksInFlight.load() != 0) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    for (std::size_t i = 0; i < n; ++i) m_table[i] = TaskTriggerInfo{};
    m_taskCount.store(0);
  }
  // Reopened only once the count is zero, so later ticks find an empty table that can be filled
  // again.
  m_tableLive.store(true);
  m_started.store(false);
  return QZV_OK;
}

// Adds an entry at the end of the table. Entries stay at their index until uninit() empties the
// whole table, so the tick can read them without m_mutex.
std::shared_ptr<SchedTask> Scheduler::appendTask(std::shared_ptr<SchedTask> task, PosixThread::Attr const& attr,
                                                 std::int32_t limit) {
  std::lock_guard<std::mutex> lk(m_mutex);
  std::size_t n = m_taskCount.load();
  if (n >= k_maxTasks) {
    // A runtime condition, not a programming error: refuse the task (its thread is ended).
    // The refused task's destructor ends and joins its thread.
    _QZV_ERROR(QZV_FAULT, "scheduler task table is full ({} tasks), task [{}] refused", k_maxTasks, attr.name);
    return nullptr;
  }
  TaskTriggerInfo& e = m_table[n];
  e.task = task;
  e.attr = attr;
  // The counter starts full, so the first release comes after one whole period and not on the next
  // tick.
  e.triggerCounter = limit;
  e.triggerLimit = limit;
  // Publishing the count makes the filled entry visible to the tick.
  m_taskCount.store(n + 1, std::memory_order_release);
  return task;
}

// A task without a period gets its thread at once, whether or not the scheduler has started. Its
// limit of 0 is never counted, because the tick passes over this type.
std::shared_ptr<SchedTask> Scheduler::addTask(std::function<QzvSt()> fn, PosixThread::Attr const& attr) {
  auto t = std::make_shared<SchedTask>(std::move(fn), attr, SchedTask::Type::NoPeriod);
  if (t->start() != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "the thread of task [{}] cannot be started, task refused", attr.name);
    return nullptr;
  }
  return appendTask(t, attr, 0);
}

std::shared_ptr<SchedTask> Scheduler::addTask(std::function<QzvSt()> fn, std::string const& name) {
  return addTask(std::move(fn), PosixThread::Attr{name, 1, -1});
}

std::shared_ptr<SchedTask> Scheduler::addTask(std::function<QzvSt()> fn, PosixThread::Attr const& attr,
                                              std::uint32_t periodMs) {
  std::uint32_t tick = 0;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    _QZV_ASSERT(nullptr != m_schedAttr, "should add periodic task after set schedule attribute by init()");
    tick = m_periodMs;
  }
  // Whole ticks only, rounded down: with a 10 ms tick, 25 ms gives a limit of 2 and the task runs
  // every 20 ms, while 5 ms gives 0 and fails the assertion below.
  std::uint32_t limit = periodMs / tick;
  _QZV_ASSERT(0 != limit, "period ({:d} ms) should greater than sched period ({:d} ms)", periodMs, tick);
  if (periodMs % tick != 0) {
    _QZV_WARNING(
        "period should be N times of sched period. the input period ({:d} ms) would be considered as ({:d} x {:d} "
        "ms)",
        periodMs, limit, tick);
  }
  auto t = std::make_shared<SchedTask>(std::move(fn), attr, SchedTask::Type::Periodic);
  // Before start() the thread is left to start(). Afterwards it is started here, ahead of
  // appendTask(), so the tick does not meet an entry whose thread was never started.
  if (m_started.load() && t->start() != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "the thread of task [{}] cannot be started, task refused", attr.name);
    return nullptr;
  }
  return appendTask(t, attr, static_cast<std::int32_t>(limit));
}

std::shared_ptr<SchedTask> Scheduler::addTask(std::function<QzvSt()> fn, std::string const& name,
                                              std::uint32_t periodMs) {
  return addTask(std::move(fn), PosixThread::Attr{name, 1, -1}, periodMs);
}

std::shared_ptr<SchedTask> Scheduler::addTask(std::function<void()> fn, std::string const& name,
                                              std::uint32_t periodMs, std::int32_t priority) {
  return addTask(
      std::function<QzvSt()>([f = std::move(fn)]() {
        f();
        return QZV_OK;
      }),
      PosixThread::Attr{name, priority, -1}, periodMs);
}

// Brings the tasks up first and enables the timer last, so that ticks do not run ahead of the
// threads they release. With block set it returns only when the timer is gone or no longer
// enabled.
QzvSt Scheduler::start(bool block) {
  if (!m_initialized.load()) return _QZV_ERROR(QZV_FAULT, "Scheduler not initialized");
  std::size_t n = m_taskCount.load();
  for (std::size_t i = 0; i < n; ++i) {
    QzvSt st = m_table[i].task->start();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  // The first ticks find the periodic tasks waiting for their release (a release
  // before that would be kept anyway); a task slow to come up is reported, not waited for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (std::size_t i = 0; i < n; ++i) {
    SchedTask& task = *m_table[i].task;
    if (task.type() != SchedTask::Type::Periodic) continue;
    while (!task.isRunning() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!task.isRunning()) _QZV_WARNING("[Scheduler] task [{}] is not running yet at the first tick", task.name());
  }
  std::shared_ptr<SchedulerTimer> t = timer();
  QzvSt st = t->enable();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_started.store(true);
  if (!block) return QZV_OK;
  while (true) {
    // Fetched anew in each round, so that a timer installed meanwhile is the one being watched.
    t = timer();
    if (!t || !t->isEnabled()) break;
    LoopTimer::usleep(m_periodMs * 1000);
  }
  return QZV_OK;
}

// Silences the timer only. The task threads and the table stay as they are until uninit(), and
// m_started stays true.
QzvSt Scheduler::stop() {
  if (!m_started.load()) return QZV_OK;
  std::shared_ptr<SchedulerTimer> t = timer();
  if (t && t->isRunning()) return t->disable();
  return QZV_OK;
}

QzvSt Scheduler::join() {
  if (!m_started.load()) return QZV_OK;
  while (true) {
    std::shared_ptr<SchedulerTimer> t = timer();
    if (!t || !t->isRunning()) break;
    LoopTimer::usleep(m_periodMs * 1000);
  }
  return QZV_OK;
}

QzvSt Scheduler::triggerTasks() {
  // Counted before m_tableLive is read; uninit() depends on this order to know when nobody walks
  // the table. Each way out has to lower the count again, or uninit() would wait forever.
  m_ticksInFlight.fetch_add(1);
  if (!m_tableLive.load()) {
    m_ticksInFlight.fetch_sub(1);
    return QZV_OK;
  }
  // Read once, so all tasks released by this tick get the same time.
  double now = _Clock_CurrentTime();
  // The acquire pairs with the release in appendTask(): an index below n has a completely filled
  // entry behind it.
  std::size_t n = m_taskCount.load(std::memory_order_acquire);
  QzvSt result = QZV_OK;
  for (std::size_t i = 0; i < n; ++i) {
    TaskTriggerInfo& e = m_table[i];
    if (e.task->type() != SchedTask::Type::Periodic) continue;
    // With a limit of 3 the counter goes 3, 2, 1, 0: the third tick releases the task and refills
    // the counter. A limit of 1 releases it on every tick.
    if (--e.triggerCounter <= 0) {
      e.triggerCounter = e.triggerLimit;
      QzvSt st = e.task->trigger(now);
      if (st != QZV_OK) {
        result = _QZV_ERROR(st);
        // Tasks further down the table are neither counted nor released on this tick.
        break;
      }
    }
  }
  m_ticksInFlight.fetch_sub(1);
  return result;
}

namespace {
// Writes the next `bytes` of the calling thread's stack (fewer where the stack is
// smaller), so that its pages are there before the thread's real-time work.
[[gnu::noinline]] void prefaultStack(std::size_t bytes) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || low == nullptr) return;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const auto bottom = reinterpret_cast<std::uintptr_t>(low);
  constexpr std::size_t k_margin = 64 * 1024;  // left for the frames below this one
  // Also keeps the unsigned subtraction below from wrapping round, and makes its result at least
  // 1.
  if (here <= bottom + k_margin) return;
  // With 256 KB left below this frame, the margin of 64 KB limits the write to 192 KB, even if
  // more was asked for.
  const std::size_t n = std::min(bytes, static_cast<std::size_t>(here - bottom - k_margin));
  auto* p = static_cast<volatile unsigned char*>(alloca(n));
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t i = 0; i < n; i += page) p[i] = 0;
  // The block need not begin on a page boundary, so the stride can miss its last page. With
  // 4096-byte pages, n = 10000 and a start 3000 bytes into a page, the loop ends in the third
  // page, while byte 9999 lies in the fourth.
  p[n - 1] = 0;
}
}  // namespace

// Touches up to 256 blocks of 1 MiB and frees them again, so that later allocations find pages
// already present. This lasts only if the freed memory stays in the process, which the mallopt()
// settings in lockMemory() arrange, so that call belongs before this one.
void Scheduler::preAllocateMem(std::uint32_t sizeMb) {
  // Kept within 1 to 256: 0 becomes 1 and 300 becomes 256.
  std::uint32_t n = sizeMb == 0 ? 1 : (sizeMb > 256 ? 256 : sizeMb);
  constexpr std::size_t k_block = 1048576;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // All blocks are held until the last one is touched; freeing each at once would let malloc()
  // return the same memory again and warm up a single block.
  std::vector<void*> blocks;
  blocks.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    LoopTimer::usleep(10);
    auto* b = static_cast<volatile unsigned char*>(std::malloc(k_block));
    if (b != nullptr) {
      for (std::size_t off = 0; off < k_block; off += page) b[off] = 0;  // faults the page in
    }
    // A failed allocation is stored as null, which free() ignores.
    blocks.push_back(const_cast<unsigned char*>(b));
  }
  for (void* b : blocks) {
    LoopTimer::usleep(10);
    std::free(b);
  }
  // Reaches the stack of the calling thread only; other threads are not warmed up by it.
  prefaultStack(k_stackPrefaultBytes);
  _QZV_INFO("Pre-allocate {} MB", n);
}

// Returns whether the pages are locked. A refused mallopt() setting is only logged and still gives
// true.
bool Scheduler::lockMemory() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  _QZV_WARNING("the memory is not locked: a sanitizer build cannot lock its shadow memory");
  return false;
#else
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    // Saved first, because the logging call may overwrite errno before the text is made.
    const int err = errno;
    _QZV_WARNING("the memory cannot be locked (mlockall: {:s}); pages may be faulted in or swapped out during "
                 "cycles, the start-up carries on",
                 std::strerror(err));
    return false;
  }
  // Freed heap memory stays in the process (locked, already faulted in): no trimming,
  // and large blocks come from the heap rather than from mappings of their own.
  const bool kept = mallopt(M_TRIM_THRESHOLD, -1) == 1 && mallopt(M_MMAP_MAX, 0) == 1;
  if (!kept) _QZV_WARNING("the memory is locked, but freed heap memory may go back to the system");
  _QZV_INFO("the memory is locked (mlockall: current and future pages)");
  return true;
#endif
}

void Scheduler::printStatistics() const {
  if (!m_started.load()) _QZV_WARNING("Scheduler has NOT been started yet");
  _QZV_INFO("");
  std::shared_ptr<SchedulerTimer> t;
  Attr attr{-1, -1};
  {
    // Timer and attributes are copied under the lock and printed after it, so slow logging does
    // not hold up other users of m_mutex. The -1 values are shown when init() has not run.
    std::lock_guard<std::mutex> lk(m_mutex);
    t = m_timer;
    if (m_schedAttr) attr = *m_schedAttr;
  }
  _QZV_INFO("[SCHED] interval: {:d} ms, priority: {:d}, affinity: {:d}", m_periodMs, attr.priority, attr.cpu);
  if (t) t->printStatistics("");
  std::size_t n = m_taskCount.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n; ++i) {
    TaskTriggerInfo const& e = m_table[i];
    SchedTask const& task = *e.task;
    if (!task.isRunning()) {
      _QZV_INFO("\t[{}] is not running", task.name());
    } else if (task.type() == SchedTask::Type::Periodic) {
      _QZV_INFO("\t[{:s}]\t[period] {:02d} ms [tid] {:d} [pri] {:d} [cpu] {:d}", task.name(),
                static_cast<std::uint32_t>(e.triggerLimit) * m_periodMs, task.tid(), e.attr.priority, e.attr.cpu);
      // The task's thread keeps writing its statistics: take its published copy.
      SchedTask::StatView c, l;
      task.statistics(&c, &l);
      _QZV_INFO("\t\t[timecost][total: {:08d}] max: {:f} at {:d}, min: {:f} at {:d}, avg: {:f}, cur: {:f}", c.count,
                c.max, c.maxIndex, c.min, c.minIndex, c.avg, c.cur);
      _QZV_INFO("\t\t[latency] [total: {:08d}] max: {:f} at {:d}, min: {:f} at {:d}, avg: {:f}, cur: {:f}", l.count,
                l.max, l.maxIndex, l.min, l.minIndex, l.avg, l.cur);
    } else if (task.type() == SchedTask::Type::NoPeriod) {
      _QZV_INFO("\t[{:s}]\t[no period] [tid] {:d} [pri] {:d} [cpu] {:d}", task.name(), task.tid(), e.attr.priority,
                e.attr.cpu);
    } else {
      _QZV_WARNING("[{:s}] triggerType is not supported", task.name());
    }
  }
}

}  // namespace qzv
