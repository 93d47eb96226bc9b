/*
 * Waits for an external start and validates it. Streaming modes start at once and primitive
 * execution on the level of the start input, while the remaining path needs a rising edge, which
 * arms a counter, and then a valid plan. enter, track and disarm maintain the edge memory and the
 * armed flag between cycles.
 */
#include "QzvStates.h"

namespace qzv {

namespace {
constexpr int k_maxPlanIndex = 255;
bool isMode(const QzvExternalCtrl& e, zarnik::ControlMode m) { return e.m_controlMode == static_cast<int>(m); }
}  // namespace

QzvSt STStoppedExternalAuto::enter(const SystemFlags&, const QzvExternalCtrl& e) {
  m_counter = 0;
  m_armed = false;
  m_prevStart = e.m_startProgram;  // a start input already high on entry is no edge
  return QZV_OK;
}

QzvSt STStoppedExternalAuto::execute(const SystemFlags& f, const QzvExternalCtrl& e) {
  m_nextState = m_state;
  if (transitToWorkingExternalAuto(f, e)) {
    m_nextState = SystemState::WORKING_EXTERNAL_AUTO;
  } else if (st::manual(f)) {
    m_nextState = SystemState::STOPPED_MANUAL;
  }
  return QZV_OK;
}

void STStoppedExternalAuto::track(const QzvExternalCtrl& e) {
  if (e.m_startProgram != m_prevStart) _QZV_INFO("externalCtrl.m_startProgram:{}", e.m_startProgram);
  m_prevStart = e.m_startProgram;
}

bool STStoppedExternalAuto::transitToWorkingExternalAuto(const SystemFlags& f, const QzvExternalCtrl& e) {
  using zarnik::ControlMode;
  // Streaming modes of the SDK need no start input.
  if (f.brakeReleased && e.m_controlMode != -1 && !isMode(e, ControlMode::Idle) &&
      !isMode(e, ControlMode::PlanExecution) && !isMode(e, ControlMode::PrimitiveExecution)) {
    return true;
  }
  if (isMode(e, ControlMode::PrimitiveExecution) && e.m_startProgram) return true;
  if (!f.brakeReleased || !e.m_enableMove || !e.m_programValid || e.m_stopProgram) {
    // The level is still tracked while a gate is closed, so a start raised meanwhile is no edge
    // once the gate opens.
    disarm();
    track(e);
    return false;
  }
  if (e.m_startProgram && !m_prevStart) {
    m_armed = true;
    m_counter = 0;
    track(e);
    return false;
  }
  if (!e.m_startProgram && !m_prevStart) {
    m_prevStart = e.m_startProgram;
    return false;
  }
  if (m_prevStart && m_armed) {
    const int c = m_counter++;
    // c is 0 in the first cycle after the edge, so the test first holds at c = 21.
    if (c > k_startHoldCycles) {
      if (!e.m_planName.empty()) return true;
      // Index 0 without a name is refused silently. Disarming ends the count, so a new edge is
      // needed.
      if (e.m_planIndex == 0) {
        disarm();
        return false;
      }
      if (e.m_planIndex >= 1 && e.m_planIndex <= k_maxPlanIndex) return true;
      _QZV_WARNING_UI("Invaild plan index {:d}!", e.m_planIndex);
      disarm();
      return false;
    }
  }
  track(e);
  return false;
}

}  // namespace qzv
