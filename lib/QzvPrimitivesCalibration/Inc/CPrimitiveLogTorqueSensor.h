#pragma once
// Holds the arm at its entry posture for "waitTime" seconds, then posts the
// event "LOG_TORQUE_SENSOR" (text "pt_log") on the process event queue; the
// application's history listener records a torque-sensor entry and calls back,
// and the primitive ends two cycles later. A callback that does not come
// within k_callbackTimeLimit fails the primitive.
#include <atomic>
#include <memory>

#include "CPrimitiveBase.h"

namespace qzv {

class QzvEventQueue;

/// Event id of the torque-sensor history record (the application core listens to it).
inline constexpr char k_ptEventIdLogTorqueSensor[] = "LOG_TORQUE_SENSOR";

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
  bool logDone() const { return m_logDone->load(std::memory_order_acquire); }

private:
  // Shared with the posted event: the callback may run after this primitive is gone.
  std::shared_ptr<std::atomic<bool>> m_logDone = std::make_shared<std::atomic<bool>>(false);
  double m_postedAt = 0.0;
};

}  // namespace qzv
