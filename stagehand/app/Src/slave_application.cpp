/*
 * Adapts a SlaveManager to the application hooks of the master: most methods forward to the one
 * manager owned here. Setup does the real work, turning the slaves the manager found into a
 * SlaveHandOver that it keeps in hand_over_ and passes to OnSlavesReady. Set-up failures leave by
 * two ways: a failed scan or verification ends the process, while a missing safety board comes
 * back as an error code.
 */
#include "slave_application.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

namespace stagehand {

using namespace zarnik::arm_driver;

namespace {
// Ends the process at once with the status (slave set-up failures).
[[noreturn]] void EndProcess(CAtEmLogging* log, int status) {
  if (log != nullptr) log->Flush();
  std::fflush(stdout);
  spdlog::default_logger()->flush();
  // std::_Exit runs no destructors or atexit handlers and need not write out buffered streams, so
  // the three flushes above must come first or the last messages could be lost.
  std::_Exit(status);
}
}  // namespace

SlaveManagerSettings ProgramSlaveManagerSettings() {
  SlaveManagerSettings s;
  const char* versionFile = std::getenv("STAGEHAND_VERSION_FILE");
  // An unset and an empty variable count the same: both keep the default of version_file.
  if (versionFile != nullptr && versionFile[0] != '\0') s.version_file = versionFile;
  return s;
}

SlaveManagerApplication::SlaveManagerApplication() : SlaveManagerApplication(ProgramSlaveManagerSettings()) {}
SlaveManagerApplication::SlaveManagerApplication(SlaveManagerSettings settings)
    : manager_(std::make_unique<SlaveManager>(std::move(settings))) {}
SlaveManagerApplication::~SlaveManagerApplication() = default;

bool SlaveManagerApplication::Init(const std::string& paramFile, CAtEmLogging*) { return manager_->Init(paramFile); }

EC_T_DWORD SlaveManagerApplication::Prepare(CAtEmLogging* log, EC_T_DWORD) {
  manager_->SetLoggerPointer(log);
  return EC_E_NOERROR;
}

EC_T_DWORD SlaveManagerApplication::RunFirmwareUpdate() {
  return static_cast<EC_T_DWORD>(manager_->RunFirmwareUpdateFSM());
}

EC_T_DWORD SlaveManagerApplication::Setup(CAtEmLogging* log, EC_T_DWORD, EC_T_DWORD) {
  // A failure here never reaches the caller as a return code, because EndProcess does not return.
  if (!manager_->ScanAndApplyConfigParamsOfSlaves()) EndProcess(log, 1);
  (void)manager_->OutputVersionInfo();  // a failed write is logged; the controller then waits for the file
  if (!manager_->VerifySlaveInfo()) EndProcess(log, 1);

  SlaveHandOver h;
  const auto users = manager_->GetUserBoardSlave();
  const auto safeties = manager_->GetSafetyBoardSlave();
  const auto brakings = manager_->GetBrakingBoardSlave();
  const auto sensors = manager_->GetFTSensorSlave();
  const auto wrists = manager_->GetWristBoardSlave();
  auto logError = [log](const char* format, std::size_t n) {
    if (log != nullptr) log->LogError(format, static_cast<unsigned>(n));
  };
  // A wrong count does not stop the set-up: with 0 or 2 user boards the error is logged and
  // h.user_board keeps its initial value.
  if (users.size() == 1)
    h.user_board = users.front();
  else
    logError("Number of user board slave should be 1, but found %u", users.size());
  if (safeties.size() == 1)
    h.safety_board = safeties.front();
  else
    logError("Number of safety board slave should be 1, but found %u", safeties.size());
  // Zero is a valid count for this optional board, so only two or more are logged.
  if (brakings.size() == 1)
    h.braking_board = brakings.front();
  else if (brakings.size() > 1)
    logError("Number of braking board slave should be 0 or 1, but found %u", brakings.size());
  for (auto* j : manager_->GetJointSlaves()) h.joints.push_back(j);
  if (sensors.size() == 1)
    h.ft_sensor = sensors.front();
  else if (sensors.size() > 1)
    logError("Number of force torque sensor slave should be 0 or 1, but found %u", sensors.size());
  if (wrists.size() == 1)
    h.wrist_board = wrists.front();
  else if (wrists.size() > 1)
    logError("Number of wrist board slave should be 0 or 1, but found %u", wrists.size());
  h.arm_state_topic = manager_->ArmStateTopic();
  h.arm_command_topic = manager_->ArmCommandTopic();
  if (safeties.empty()) {
    // The arm model comes from the safety board's parameters; without it the
    // arm cannot be driven.
    if (log != nullptr) log->LogError("No safety board: the arm model has no source");
    return EC_E_NOTFOUND;
  }
  h.dynamics = safeties.front()->Params()->DynamicsParameters();
  // Stored only after the safety board check, so the EC_E_NOTFOUND return leaves the earlier
  // hand_over_ untouched.
  hand_over_ = std::move(h);
  OnSlavesReady(hand_over_);
  // Set after OnSlavesReady returns, so during that call has_joints_ still holds its earlier
  // value.
  has_joints_ = !hand_over_.joints.empty();
  return EC_E_NOERROR;
}

void SlaveManagerApplication::SetPdoPointer(const EC_T_BYTE* input, EC_T_BYTE* output) {
  manager_->SetPdoPointer(input, output);
}

}  // namespace stagehand
