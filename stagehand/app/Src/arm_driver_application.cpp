#include "arm_driver_application.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>

#include <spdlog/spdlog.h>

namespace stagehand {

namespace {
// The calling thread at a FIFO priority while it lives (real-time runs only),
// then back to its own scheduling.
class ScopedFifoPriority {
public:
  explicit ScopedFifoPriority(int priority) {
    if (OsIsRealtimeEnabled() == EC_FALSE) return;
    saved_ = pthread_getschedparam(pthread_self(), &policy_, &param_) == 0;
    sched_param p{};
    p.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0)
      spdlog::warn("[THREAD INFO] The DDS threads run without the real-time priority {} (refused)", priority);
    else
      spdlog::info("[THREAD INFO] Opening the DDS topics at priority {}", priority);
  }
  ~ScopedFifoPriority() {
    if (saved_) (void)pthread_setschedparam(pthread_self(), policy_, &param_);  // back to what it was
  }

private:
  bool saved_ = false;
  int policy_ = SCHED_OTHER;
  sched_param param_{};
};

std::string ArmLogFile() {
  const char* env = std::getenv("STAGEHAND_ARM_LOG");
  return env != nullptr && *env != '\0' ? std::string(env) : std::string(zarnik::arm_driver::ArmDriver::kDefaultLogFile);
}
}  // namespace

ArmDriverApplication::ArmDriverApplication() = default;

ArmDriverApplication::~ArmDriverApplication() {
  // The driver goes before the slave manager (the base) that owns the slaves.
  driver_.reset();
}

EC_T_DWORD ArmDriverApplication::Prepare(CAtEmLogging* log, EC_T_DWORD verbosity) {
  if (!driver_) driver_ = std::make_unique<zarnik::arm_driver::ArmDriver>(ArmLogFile());
  return SlaveManagerApplication::Prepare(log, verbosity);
}

void ArmDriverApplication::OnSlavesReady(const SlaveHandOver& s) {
  if (!driver_) driver_ = std::make_unique<zarnik::arm_driver::ArmDriver>(ArmLogFile());
  if (s.user_board == nullptr || s.safety_board == nullptr) {
    // Without both boards the arm cannot be driven; the bring-up has logged the counts.
    spdlog::error("[SLAVE INFO] The arm driver needs one safety board and one user board; the arm cycle stays off");
    return;
  }
  driver_->SetUserBoardSlave(s.user_board);
  driver_->SetSafetyBoardSlave(s.safety_board);
  if (s.braking_board != nullptr) driver_->SetBrakingBoardSlave(s.braking_board);
  driver_->SetJointSlaves(s.joints);
  if (s.ft_sensor != nullptr) driver_->SetFTSensorSlave(s.ft_sensor);
  if (s.wrist_board != nullptr) driver_->SetWristBoardSlave(s.wrist_board);
  driver_->SetArmStateTopic(s.arm_state_topic);
  driver_->SetArmCommandTopic(s.arm_command_topic);
  {
    const ScopedFifoPriority dds(kDdsThreadPriority);
    driver_->Init(s.dynamics);
  }
  driver_->fsm().SetTakeoverGrace(kTakeoverGraceCycles, kTakeoverKeptUpCycles);
  ready_ = true;
}

void ArmDriverApplication::RunArmCycle() {
  if (ready_) driver_->Run();
}

void ArmDriverApplication::RunTimeSdoTransaction() {
  if (ready_) driver_->RunTimeSdoTransaction();
}

}  // namespace stagehand
