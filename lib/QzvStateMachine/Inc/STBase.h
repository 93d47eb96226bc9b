#pragma once
// Base of the operating states. `execute` first sets the next state to the
// state's own and then may overwrite it with the target of the first
// transition test that holds.
#include "QzvExternalCtrl.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"
#include "SystemFlags.h"

namespace qzv {

class STBase {
public:
  explicit STBase(SystemState own) : m_state(own) {}
  virtual ~STBase() = default;
  STBase(const STBase&) = delete;
  STBase& operator=(const STBase&) = delete;

  [[nodiscard]] virtual QzvSt enter(const SystemFlags& flags, const QzvExternalCtrl& ext);
  [[nodiscard]] virtual QzvSt execute(const SystemFlags& flags, const QzvExternalCtrl& ext);

  SystemState state() const { return m_state; }
  SystemState nextState() const { return m_nextState; }

protected:
  SystemState m_state;
  SystemState m_nextState = SystemState::UNKNOWN;
};

// Shared tests of the flags.
namespace st {
inline bool manual(const SystemFlags& f) { return f.operationMode == static_cast<int>(OperationMode::MANUAL); }
inline bool autoMode(const SystemFlags& f) { return f.operationMode == static_cast<int>(OperationMode::AUTO); }
inline bool hw(const SystemFlags& f, QzvRobotHWStatus s) { return f.hwStatus == static_cast<int>(s); }
inline bool safety(const SystemFlags& f, SafetyBoardState s) { return f.safetyState == static_cast<int>(s); }
/// The safety state is none of STARTUP, RECOVERY, RELEASE_BRAKE and CAT_1_STOP.
inline bool safetySettled(const SystemFlags& f) {
  return !safety(f, SafetyBoardState::STARTUP) && !safety(f, SafetyBoardState::RECOVERY) &&
         !safety(f, SafetyBoardState::RELEASE_BRAKE) && !safety(f, SafetyBoardState::CAT_1_STOP);
}
/// CAT_1_STOP or CAT_2_STOP.
inline bool stopCategory(const SystemFlags& f) {
  return safety(f, SafetyBoardState::CAT_1_STOP) || safety(f, SafetyBoardState::CAT_2_STOP);
}
/// Confirm click ends a run: any click without step mode, or a click while
/// the active primitive has not terminated in step mode.
inline bool confirmEndsRun(const SystemFlags& f) {
  return f.stepMode ? (f.confirmClicked && !f.activePtTerminated) : f.confirmClicked;
}
}  // namespace st

}  // namespace qzv
