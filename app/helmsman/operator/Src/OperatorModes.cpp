// Operator service: operating modes, confirmations, fault reset, step mode,
// the interface's alive signal and the servo state.
#include "OperatorShared.h"
#include "QzvTimeUtilities.h"

namespace qzv {

using namespace operator_service;

namespace {

/// How long clearFault waits, after its request, for the state machine to leave FAULT (ms).
constexpr int k_clearFaultSettleMs = 100;

/// Asks the state machine for a mode switch, to automatic or to external automatic.
void requestModeSwitch(QzvUserInputData& ui, bool externalAuto) {
  // The choice is written before the request. In the reverse order the state machine could see the
  // request while the flag still holds the previous choice, and switch to the wrong automatic
  // mode.
  storeFlag(ui.ext_auto_selected, externalAuto);
  storeFlag(ui.mode_switch_request, true);
}

}  // namespace

// A true result means only that the request flags were stored. The switch itself happens later, in
// the state machine, and its outcome is not reported here.
grpc::Status CommUISyncgRPCServiceImpl::switchAutoMode(Ctx*, const Empty*, pb::switchAutoModeResponse* r) {
  requestModeSwitch(m_db->m_ioData.user_input, false);
  r->set_result(true);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::switchExtAutoMode(Ctx*, const Empty*, pb::switchExtAutoModeResponse* r) {
  requestModeSwitch(m_db->m_ioData.user_input, true);
  r->set_result(true);
  return grpc::Status::OK;
}

// Withdraws a mode switch that is still pending, then puts the two UI state parameters back to
// their fixed names.
grpc::Status CommUISyncgRPCServiceImpl::resetUserConfirmation(Ctx*, const Empty*, pb::resetUserConfirmResponse* r) {
  QzvUserInputData& ui = m_db->m_ioData.user_input;
  storeFlag(ui.ext_auto_selected, false);
  storeFlag(ui.mode_switch_request, false);
  const std::string teach(QzvTeachModeName[3]);
  const std::string confirm(QzvUIConfirmInfoName[0]);
  // Both parameters are written before either result is checked, so a failure of the first does
  // not leave the second one unreset. If both fail, the message names teachMode.
  const bool a = setUiState("teachMode", &teach);
  const bool b = setUiState("caliFSConfirm", &confirm);
  if (!a || !b) {
    return refuseInStatus(r, grpc::StatusCode::FAILED_PRECONDITION, std::string("the UI state parameter ") + (a ? "caliFSConfirm" : "teachMode") +
                              " could not be reset (missing from the UI configuration, or the cycle did not answer)");
  }
  r->set_result(true);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::clearFault(Ctx*, const Empty*, pb::clearFaultResponse* r) {
  QzvUserInputData& ui = m_db->m_ioData.user_input;
  // The state changes on another thread while this call waits, so each use loads it afresh and
  // atomically.
  const auto state = [this] { return std::atomic_ref<SystemState>(m_db->m_curSystemState).load(); };
  // Taken before the request is raised. A call that starts outside FAULT still pulses the request,
  // but skips the wait and succeeds.
  const bool wasFault = state() == SystemState::FAULT;
  // Noted before the request, so that a refusal can tell whether any new snapshot was published in
  // the meantime.
  const std::uint64_t cycleBefore = m_db->m_stateSnapshot.sequence();
  storeFlag(ui.clear_fault_request, true);
  // The request is a pulse: it stays up for 25 ms and is then withdrawn, whatever the state
  // machine did with it.
  LoopTimer::msleep(25);
  storeFlag(ui.clear_fault_request, false);
  _QZV_INFO("received clear fault request");
  // The state machine leaves FAULT in the cycle that has seen the request long
  // enough; a few cycles later it has, unless the fault's cause is still there.
  for (int i = 0; wasFault && state() == SystemState::FAULT && i < k_clearFaultSettleMs; ++i) LoopTimer::msleep(1);
  // With a fault that stays, this point is reached after 25 sleeps' worth of pulse and up to 100
  // waits of 1 ms, so a refusal takes at least about 125 ms.
  if (!wasFault || state() != SystemState::FAULT) {
    r->set_result(true);
    return grpc::Status::OK;
  }
  std::string why;
  QzvRobotHWStatus hw = QzvRobotHWStatus::Unknown;
  m_db->m_stateSnapshot.readWith([&hw](const RobotStateSnapshot& s) { hw = s.sensor.hw_status; });
  // Tested first: with an unchanged sequence the hardware status read above dates from before the
  // request and would explain nothing.
  if (m_db->m_stateSnapshot.sequence() == cycleBefore) {
    why = "the control cycle did not run while the fault was cleared";
  } else if (hw != QzvRobotHWStatus::Running && hw != QzvRobotHWStatus::Stopped) {
    // The index is checked against the name table, so a status value without a name gives
    // "unknown" instead of a read past the end.
    const auto h = static_cast<std::size_t>(hw);
    why = "the arm's hardware status is " +
          std::string(h < QzvRobotHWStatusName.size() ? QzvRobotHWStatusName[h] : "unknown") +
          (hw == QzvRobotHWStatus::Error ? " (the arm driver is lost or reports a fault)" : "");
  } else {
    why = "the fault's cause is still there (see the log)";
  }
  const std::string text = "the robot stays in FAULT: " + why;
  (void)_QZV_ERROR_UI(QZV_FAULT, "clear fault refused: {:s}", text);
  return refuseInStatus(r, grpc::StatusCode::FAILED_PRECONDITION, text);
}

grpc::Status CommUISyncgRPCServiceImpl::setStepMode(Ctx*, const pb::setStepModeRequest* q, pb::setStepModeResponse* r) {
  CPtSystem* pts = m_robot->getPtSystem();
  if (pts == nullptr) return refuseInStatus(r, grpc::StatusCode::UNAVAILABLE, "the primitive system is not running yet");
  pts->setStepMode(q->step_mode());
  r->set_result(true);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setAlive(Ctx*, const Empty*, Empty*) {
  QzvUserInputData& ui = m_db->m_ioData.user_input;
  // The time goes in before the flag, so that the flag is not raised beside an older time.
  storeFlag(ui.interface_alive_time, _Clock_CurrentTime());
  storeFlag(ui.interface_alive, true);
  return grpc::Status::OK;
}

grpc::Status CommUISyncgRPCServiceImpl::setUIConfirmInfo(Ctx*, const pb::uiConfirmInfoRequest* q,
                                                         pb::uiConfirmInfoResponse* r) {
  const std::string info = q->confirm_info();
  // This is the parameter that resetUserConfirmation puts back. The text is passed on without a
  // check here, and a failed write becomes a refusal.
  if (setUiState("caliFSConfirm", &info)) return answer(r, true, k_noError);
  return refuse(r, "failed to set caliFSConfirm");
}

grpc::Status CommUISyncgRPCServiceImpl::setServoState(Ctx*, const pb::setServoStateRequest* q,
                                                      pb::setServoStateResponse* r) {
  RobotInterface* ri = m_robot->getRobotInterface();
  // Each branch only fills the reply and drops the returned status, so that the outcome is logged
  // below in every case. The call ends with an OK status even without a robot interface; the
  // caller has to read the result field.
  if (ri == nullptr) {
    (void)refuse(r, "robot interface is not initialized");
  } else if (q->servo_state()) {
    ri->setEStopConfirmed();
    (void)answer(r, true, " set servo state no error");
  } else {
    // Only an explicit request confirms the release of the emergency stop.
    (void)answer(r, true, " servo state false: emergency stop release not confirmed");
  }
  _QZV_INFO("set servo state result = {}", r->result());
  _QZV_INFO("set servo state error message = {}", r->error_message());
  return grpc::Status::OK;
}

}  // namespace qzv
