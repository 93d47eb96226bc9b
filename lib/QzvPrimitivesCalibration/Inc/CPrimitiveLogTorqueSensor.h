#pragma once
// Holds the arm at its entry posture for "waitTime" seconds, then posts the
// event "LOG_TORQUE_SENSOR" (text "pt_log") on the process event queue; the
// application's history listener records a torque-sensor entry and calls back,
// and the primitive ends two cycles later. A callback that does not come
// within k_callbackTimeLimit fails the primitive, and so does a post the queue
// refused. The event is made and posted by a task-pool job that the cycle
// queues in place, so no cycle allocates or takes the queue's lock.
#include <atomic>
#include <cstdint>
#include <memory>

#include "CPrimitiveBase.h"
#include "PerfTestSupport.h"

namespace qzv {

class QzvEventQueue;

/// Event id of the torque-sensor history record (the application core listens to it).
inline constexpr char k_ptEventIdLogTorqueSensor[] = "LOG_TORQUE_SENSOR";

// What the posted event shares with its primitive: the latest entry confirmed
// and the latest whose post the queue refused.
struct LogTorqueSensorShared {
  std::atomic<std::uint64_t> confirmed{0};
  std::atomic<std::uint64_t> failed{0};
  /// Raises `value` to `entry` (it never goes back to an earlier entry).
  static void raise(std::atomic<std::uint64_t>& value, std::uint64_t entry) {
    std::uint64_t seen = value.load(std::memory_order_relaxed);
    while (seen < entry && !value.compare_exchange_weak(seen, entry, std::memory_order_acq_rel)) {
    }
  }
};

class CPrimitiveLogTorqueSensor : public CPrimitiveBase {
public:
  static constexpr double k_callbackTimeLimit = 10.0;  // s of primitive time after posting

  CPrimitiveLogTorqueSensor();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  double m_waitTime = 0.0;
  int m_logStage = 0;
  /// The queue events are posted on; the process queue unless a test sets another.
  QzvEventQueue* m_eventQueue = nullptr;
  /// Whether the log of the latest entry was confirmed.
  bool logDone() const { return m_entry != 0 && m_log->confirmed.load(std::memory_order_acquire) == m_entry; }

private:
  /// The job that makes the event of entry `entry` and posts it on `queue`.
  static QzvSt post(std::shared_ptr<LogTorqueSensorShared> log, QzvEventQueue* queue, std::uint64_t entry);

  // Shared with the posted event, which may be called back after this primitive
  // is gone. Each entry has its own number, so a late callback of an earlier
  // entry never finishes this one.
  std::shared_ptr<LogTorqueSensorShared> m_log;
  std::uint64_t m_entry = 0;
  double m_postedAt = 0.0;
  PerfJobTracker m_jobs;  // last: destroyed first, it waits for a post job
};

}  // namespace qzv
