#pragma once
// The clock of helmsman: a fixed tick (1 ms) from the scheduler's own timer
// thread or from an outside event, releasing the periodic tasks whose period
// has elapsed. Every task runs on its own thread as a SchedTask.
//
// An outside tick source can fall silent (the arm driver ends): with a stand-in
// set (setStandInAfterMs), once the source has ticked and then stays silent
// that long, the external timer's own thread ticks at the scheduler's period
// until the source ticks again, so the periodic tasks keep running and can
// notice the loss.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "QzvSchedTask.h"
#include "QzvTimeUtilities.h"

namespace qzv {

class SchedulerTimer : public QzvTimeStatistics {
public:
  explicit SchedulerTimer(std::string const& name) : QzvTimeStatistics(name) {}
  ~SchedulerTimer() override = default;
  [[nodiscard]] virtual QzvSt init() = 0;
  [[nodiscard]] virtual QzvSt uninit() = 0;
  [[nodiscard]] virtual QzvSt enable() {
    m_enabled.store(true);
    return QZV_OK;
  }
  virtual bool isEnabled() const { return m_enabled.load(); }
  [[nodiscard]] virtual QzvSt disable() {
    m_enabled.store(false);
    return QZV_OK;
  }
  virtual bool isRunning() const = 0;
  [[nodiscard]] virtual QzvSt onTimerSignal() = 0;

  std::function<QzvSt()> m_onTimer;

protected:
  std::atomic<bool> m_flag{false};  // internal: deadline armed; external: initialised
  std::atomic<bool> m_enabled{false};
  double m_timeBefore = 0.0;
  double m_timeAfter = 0.0;
};

class SchedulerTimerInternal : public SchedulerTimer {
public:
  SchedulerTimerInternal(PosixThread::Attr const& attr, std::uint32_t periodMs, std::function<QzvSt()> onTimer);
  ~SchedulerTimerInternal() override;
  [[nodiscard]] QzvSt init() override;
  [[nodiscard]] QzvSt uninit() override;
  bool isRunning() const override;
  [[nodiscard]] QzvSt onTimerSignal() override { return QZV_OK; }

private:
  [[nodiscard]] QzvSt timerLoop();
  [[nodiscard]] QzvSt waitTimer();

  PosixThread::Attr m_attr;
  std::unique_ptr<SchedTask> m_task;
  std::uint32_t m_periodMs;
  LoopTimer m_loopTimer;
};

class SchedulerTimerExternal : public SchedulerTimer {
public:
  SchedulerTimerExternal(PosixThread::Attr const& attr, std::function<QzvSt()> onTimer);
  ~SchedulerTimerExternal() override;
  [[nodiscard]] QzvSt init() override;
  [[nodiscard]] QzvSt uninit() override;
  [[nodiscard]] QzvSt enable() override;
  [[nodiscard]] QzvSt disable() override;
  bool isRunning() const override { return m_running.load(); }
  // One tick, on the caller's thread; nothing while the timer is disabled.
  [[nodiscard]] QzvSt onTimerSignal() override;

  // Silence of the outside source after which the timer ticks on its own (0: never,
  // the default). Takes effect at the next enable.
  void setStandInAfterMs(std::uint32_t silenceMs) { m_standInAfterMs.store(silenceMs); }
  std::uint32_t standInAfterMs() const { return m_standInAfterMs.load(); }
  // True while the timer ticks in place of its silent source.
  bool isStandingIn() const { return m_standingIn.load(); }
  // Ticks the stand-in made since the timer was built.
  std::uint64_t standInTicks() const { return m_standInTicks.load(); }
  // Ticks left out because the other source was ticking at that moment (the outside
  // source coming back while the stand-in ticks).
  std::uint64_t overlappingTicks() const { return m_overlappingTicks.load(); }

private:
  void standInLoop(std::uint32_t silenceMs);
  void stopStandIn();
  [[nodiscard]] QzvSt tick();

  PosixThread::Attr m_attr;
  std::atomic<bool> m_running{false};
  bool m_firstSignal = true;
  double m_prevSignalTime = 0.0;
  double m_curSignalTime = 0.0;
  // Outside ticks and stand-in ticks never run at once: whoever finds the other
  // ticking leaves its tick out, so the outside source never waits for the stand-in.
  std::atomic<bool> m_ticking{false};
  std::atomic<std::uint64_t> m_overlappingTicks{0};
  std::atomic<std::uint32_t> m_standInAfterMs{0};
  std::atomic<std::int64_t> m_lastSignalNs{0};  // 0 until the source ticked once
  std::atomic<bool> m_standingIn{false};
  std::atomic<std::uint64_t> m_standInTicks{0};
  std::thread m_standIn;
  std::mutex m_standInMutex;  // guards m_standIn and m_standInStop's wake-up
  std::condition_variable m_standInWake;
  bool m_standInStop = false;
};

class Scheduler {
public:
  struct Attr {
    std::int32_t priority = 48;
    std::int32_t cpu = 2;
  };
  struct TaskTriggerInfo {
    std::shared_ptr<SchedTask> task;
    PosixThread::Attr attr;
    std::int32_t triggerCounter = 0;
    std::int32_t triggerLimit = 0;
  };
  // Capacity of the task table; it never reallocates, so tasks can be added
  // while the tick walks it.
  static constexpr std::size_t k_maxTasks = 64;

  Scheduler();
  virtual ~Scheduler();
  Scheduler(Scheduler const&) = delete;
  Scheduler& operator=(Scheduler const&) = delete;

  // External timer (the tick comes from onTimerSignal of the timer).
  [[nodiscard]] QzvSt init(Attr const& attr);
  // Internal timer thread with the given period.
  [[nodiscard]] QzvSt init(Attr const& attr, std::uint32_t periodMs);
  [[nodiscard]] QzvSt init(std::uint32_t periodMs);
  [[nodiscard]] QzvSt uninit();

  // Each addTask reports and returns null when the task table is full or the task's
  // thread cannot be started; adding a periodic task before init or with a period
  // shorter than the tick is a programming error and aborts.
  std::shared_ptr<SchedTask> addTask(std::function<QzvSt()> fn, PosixThread::Attr const& attr);
  std::shared_ptr<SchedTask> addTask(std::function<QzvSt()> fn, std::string const& name);
  std::shared_ptr<SchedTask> addTask(std::function<QzvSt()> fn, PosixThread::Attr const& attr, std::uint32_t periodMs);
  std::shared_ptr<SchedTask> addTask(std::function<QzvSt()> fn, std::string const& name, std::uint32_t periodMs);
  std::shared_ptr<SchedTask> addTask(std::function<void()> fn, std::string const& name, std::uint32_t periodMs,
                                     std::int32_t priority);

  [[nodiscard]] QzvSt start(bool block);
  [[nodiscard]] QzvSt stop();
  [[nodiscard]] QzvSt join();
  bool isInitialized() const { return m_initialized.load(); }
  bool isStarted() const { return m_started.load(); }

  // The tick; bound to the timer.
  [[nodiscard]] QzvSt triggerTasks();

  // Pre-faults heap memory and the calling thread's stack before real-time work:
  // allocates the blocks of 1 MiB, writes one byte per page of each, and frees
  // them; after lockMemory the pages stay in the process, locked, for later
  // allocations. Also writes the next k_stackPrefaultBytes of the caller's stack.
  static void preAllocateMem(std::uint32_t sizeMb);
  static constexpr std::size_t k_stackPrefaultBytes = 256 * 1024;
  // Locks the process's memory, present and future (mlockall), and keeps freed
  // heap memory in the process instead of handing it back, so what preAllocateMem
  // faulted in stays. Logged either way; false (and the process carries on) when
  // the machine refuses, or in a sanitizer build, whose shadow memory cannot be locked.
  static bool lockMemory();
  void printStatistics() const;

  std::uint32_t periodMs() const { return m_periodMs; }
  std::size_t taskCount() const { return m_taskCount.load(); }
  TaskTriggerInfo const& taskInfo(std::size_t i) const { return m_table[i]; }
  // The tick source; an outside event calls timer()->onTimerSignal(), or signalTimer().
  std::shared_ptr<SchedulerTimer> timer() const;
  // The timer's onTimerSignal() for an outside event (the arrival of an arm state),
  // without a lock: what the receiving thread calls every cycle. QZV_OK without a timer.
  [[nodiscard]] QzvSt signalTimer();
  // With the external timer: its stand-in after that silence of the source
  // (SchedulerTimerExternal::setStandInAfterMs); false with the internal timer or none.
  bool setExternalStandInAfterMs(std::uint32_t silenceMs);

private:
  [[nodiscard]] QzvSt replaceTimer(std::shared_ptr<SchedulerTimer> timer, Attr const& attr, std::uint32_t periodMs);
  std::shared_ptr<SchedTask> appendTask(std::shared_ptr<SchedTask> task, PosixThread::Attr const& attr,
                                        std::int32_t limit);

  std::shared_ptr<SchedulerTimer> m_timer;
  std::unique_ptr<Attr> m_schedAttr;
  std::uint32_t m_periodMs = 1;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_initialized{false};
  std::array<TaskTriggerInfo, k_maxTasks> m_table{};
  std::atomic<std::size_t> m_taskCount{0};

  mutable std::mutex m_mutex;     // timer, attribute and appends to the table
  std::atomic<bool> m_tableLive{true};
  std::atomic<int> m_ticksInFlight{0};
  // The timer as signalTimer finds it, and the signals using it now: a replaced
  // timer is kept until none is.
  std::atomic<SchedulerTimer*> m_signalTarget{nullptr};
  std::atomic<int> m_signalsInFlight{0};
};

}  // namespace qzv
