#pragma once
// A task of helmsman on a thread of its own: free-running (its function runs
// once) or periodic (its function runs once per release). Releases come from
// the scheduler's tick through a counting semaphore, so the tick never waits
// for a task and a release during a run is kept for the next run.
//
// Tasks stop cooperatively: triggerExit raises the task's exit request (and
// wakes a periodic task), waitForExit joins the thread. A free-running
// function that loops polls SchedTask::exitRequested() and returns once it
// is set.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "QzvPosixThread.h"
#include "QzvTimeUtilities.h"

namespace qzv {

class SchedTaskLatency : public QzvTimeStatistics {
public:
  explicit SchedTaskLatency(std::string const& name) : QzvTimeStatistics(name) {}
  ~SchedTaskLatency() override = default;
  // When the task was last released, seconds (written by the ticking thread).
  void setReleaseTime(double t) { m_releaseTime.store(t, std::memory_order_relaxed); }
  double releaseTime() const { return m_releaseTime.load(std::memory_order_relaxed); }
  double m_wakeTime = 0.0;
  double m_latency = 0.0;

private:
  std::atomic<double> m_releaseTime{0.0};
};

class PeriodStat : public QzvTimeStatistics {
public:
  explicit PeriodStat(std::string const& name) : QzvTimeStatistics(name) {}
  ~PeriodStat() override = default;
  double m_startTime = 0.0;
  double m_endTime = 0.0;
};

class SchedTask : public PosixThread {
public:
  enum class Type : std::int32_t { NoPeriod = 0, Periodic = 1 };

  // One statistic as another thread sees it.
  struct StatView {
    double cur = 0.0, max = 0.0, min = 0.0, avg = 0.0;
    std::uint64_t count = 0, maxIndex = 0, minIndex = 0;
  };

  SchedTask(std::function<QzvSt()> fn, PosixThread::Attr const& attr, Type type);
  SchedTask(std::function<QzvSt()> fn, std::string const& name, Type type);
  // A thread still running is asked to exit and joined, so that it never
  // outlives the object it runs on.
  ~SchedTask() override;

  [[nodiscard]] QzvSt start();
  [[nodiscard]] QzvSt trigger(double releaseTime);
  [[nodiscard]] QzvSt triggerExit();
  [[nodiscard]] QzvSt waitForExit();
  void waitForRunning();
  void printStatistics() const;

  bool isRunning() const { return m_running.load(); }
  Type type() const { return static_cast<Type>(m_type); }
  bool isExitRequested() const { return m_exitRequested.load(); }
  // The statistics themselves, written by the task's thread: read them there or
  // once the task has ended. Other threads take statistics().
  SchedTaskLatency const& latency() const { return m_latency; }
  PeriodStat const& timeCost() const { return m_timeCost; }
  // A consistent copy of the time-cost and latency statistics of the last run, from any
  // thread, without waiting for the task (published after every run).
  void statistics(StatView* timeCost, StatView* latency) const;

  // True inside a task's thread once its owner asked it to exit.
  static bool exitRequested();

private:
  [[nodiscard]] QzvSt periodicTask();
  [[nodiscard]] QzvSt noPeriodicTask();
  [[nodiscard]] QzvSt body();
  void leaveBody();

  std::atomic<bool> m_running{false};
  std::function<QzvSt()> m_task;
  std::int32_t m_type;
  Semaphore m_sem;
  std::atomic<std::int32_t> m_runState{1};
  SchedTaskLatency m_latency;
  PeriodStat m_timeCost;
  std::atomic<bool> m_exitRequested{false};
  // Hand-over of the statistics: a sequence count (odd while the task thread writes)
  // and the published values, each an atomic so that a reader never races the writer.
  struct PublishedStat {
    std::atomic<double> cur{0.0}, max{0.0}, min{0.0}, avg{0.0};
    std::atomic<std::uint64_t> count{0}, maxIndex{0}, minIndex{0};
  };
  std::atomic<std::uint32_t> m_statSeq{0};
  PublishedStat m_pubTimeCost, m_pubLatency;
  void publishStatistics();
  std::atomic<bool> m_threadAlive{false};
  bool m_semReady = false;
};

}  // namespace qzv
