/*
 * Owns the registered states and drives one of them per call of run. init registers the states and
 * selects INIT. run then checks for a forced FAULT, executes the current state, reads its
 * nextState and, on a change, switches and calls enter on the new state. m_curSt points to an
 * object held by m_states, so growth of the vector does not invalidate it. An error leaves run
 * before the result is published, and the caller's state variable keeps its old value.
 */
#include "QzvStateMachine.h"
#include "QzvTransitionReport.h"

#include <atomic>
#include <string>

#include "QzvStates.h"

namespace qzv {

namespace {
// A state without an entry in the table reads as UNKNOWN, so a message can still be built for it.
std::string_view nameOf(SystemState s) {
  auto it = SystemStateName.find(s);
  return it == SystemStateName.end() ? std::string_view("UNKNOWN") : it->second;
}
}  // namespace

QzvStateMachine::~QzvStateMachine() = default;

QzvSt QzvStateMachine::init() {
  STBase* states[] = {new STInit, new STStoppedManual, new STStoppedAuto, new STStoppedExternalAuto,
                      new STWorkingAutoExecute, new STWorkingExternalAuto, new STWorkingManualExecute,
                      new STFreeDriveManual, new STFreeDriveAuto, new STFault, new STRecovery};
  std::size_t i = 0;
  // registerState owns the state it is given even when it refuses it, so after a failure at i only
  // the states from i + 1 on are deleted here. A second init fails at i = 0, because INIT is
  // already registered, and deletes the ten others.
  for (; i < std::size(states); ++i) {
    QzvSt rt = registerState(states[i]);
    if (rt != QZV_OK) {
      for (std::size_t k = i + 1; k < std::size(states); ++k) delete states[k];
      return _QZV_ERROR(rt, "failed to register the operating states");
    }
  }
  // Selects INIT without calling its enter.
  QzvSt rt = transitToNextState(SystemState::INIT);
  if (rt != QZV_OK) return _QZV_ERROR(rt, "failed to enter INIT");
  return QZV_OK;
}

SystemState QzvStateMachine::getCurState() const {
  _QZV_ASSERT(m_curSt != nullptr);
  return m_curSt->state();
}

QzvSt QzvStateMachine::registerState(STBase* state) {
  std::unique_ptr<STBase> owned(state);
  if (!owned) return _QZV_ERROR(QZV_FAULT, "cannot register a null state");
  for (const auto& s : m_states) {
    if (s->state() == owned->state()) {
      return _QZV_ERROR(QZV_FAULT, "state [{:s}] has been registered", nameOf(owned->state()));
    }
  }
  m_states.push_back(std::move(owned));
  return QZV_OK;
}

// Only looks up the target and switches to it; calling enter is left to the caller. With an
// unregistered target the current state stays as it was.
QzvSt QzvStateMachine::transitToNextState(SystemState next) {
  for (const auto& s : m_states) {
    if (s->state() == next) {
      _QZV_INFO_TRANSITION("[State Machine] Transit system state from [{}] to [{}]",
                nameOf(m_curSt ? m_curSt->state() : SystemState::UNKNOWN), nameOf(next));
      m_curSt = s.get();
      return QZV_OK;
    }
  }
  return _QZV_ERROR(QZV_FAULT, "cannot find the state [{:s}]", nameOf(next));
}

QzvSt QzvStateMachine::forceFault(const SystemFlags& f, const QzvExternalCtrl& e) {
  QzvSt rt = transitToNextState(SystemState::FAULT);
  if (rt != QZV_OK) return _QZV_ERROR(rt, "failed to transit to FAULT");
  rt = m_curSt->enter(f, e);
  if (rt != QZV_OK) return _QZV_ERROR(rt, "failed to enter FAULT");
  return QZV_OK;
}

QzvSt QzvStateMachine::run(const SystemFlags& f, const QzvExternalCtrl& e, SystemState* state) {
  if (m_curSt == nullptr || state == nullptr) return _QZV_ERROR(QZV_FAULT, "state machine not ready or no output");
  const SystemState cur = m_curSt->state();
  // A machine already in FAULT skips these checks, so a lasting fault does not enter the state
  // anew in each cycle.
  if (cur != SystemState::FAULT) {
    bool fault = false;
    if (f.systemFault || st::hw(f, QzvRobotHWStatus::Error) || st::safety(f, SafetyBoardState::CAT_0_STOP)) {
      fault = true;
    } else if (cur != SystemState::INIT && f.enablingPressed) {
      const bool manualState = cur == SystemState::STOPPED_MANUAL || cur == SystemState::WORKING_MANUAL_EXECUTE ||
                               cur == SystemState::FREEDRIVE_MANUAL || cur == SystemState::RECOVERY;
      if (manualState && st::autoMode(f)) {
        (void)_QZV_ERROR_UI(QZV_FAULT, "cannot switch to AUTO while holding enabling button");
        fault = true;
      } else if (!manualState && st::manual(f)) {
        (void)_QZV_ERROR_UI(QZV_FAULT, "cannot switch to MANUAL while holding enabling button");
        fault = true;
      }
    }
    if (fault) {
      QzvSt rt = forceFault(f, e);
      if (rt != QZV_OK) return rt;
    }
  }
  // After a forced FAULT this already executes STFault, so its clear-fault trackers see the inputs
  // of this cycle.
  QzvSt rt = m_curSt->execute(f, e);
  if (rt != QZV_OK) return _QZV_ERROR(rt, "failed to execute state [{:s}]", nameOf(m_curSt->state()));
  const SystemState next = m_curSt->nextState();
  if (next != m_curSt->state()) {
    rt = transitToNextState(next);
    if (rt != QZV_OK) return _QZV_ERROR(rt, "failed to transit state");
    // enter gets the same flags and record that caused the change; STStoppedExternalAuto uses them
    // to note the start level on entry.
    rt = m_curSt->enter(f, e);
    if (rt != QZV_OK) return _QZV_ERROR(rt, "failed to enter state [{:s}]", nameOf(next));
  }
  // Other threads (operator services, primitives' jobs) read the published
  // state without the cycle's help: the store is atomic.
  std::atomic_ref<SystemState>(*state).store(m_curSt->state(), std::memory_order_release);
  return QZV_OK;
}

}  // namespace qzv
