/*
 * Steps the arm through start-up, one state per Run: bring the joints to normal operation, wait
 * for the parameter loading delay, wait for the user's confirmation, then stay ready. Progress is
 * read from the arm state and the command, and control words go out through the shared write
 * message. Init must come before the first Run, since Run uses the stored pointers without
 * checking them. A slow joint start-up is reported but does not stop the sequence.
 */
#include "startup_fsm.h"

#include <spdlog/spdlog.h>

#include "Logging.h"
#include "arm_driver_fsm.h"
#include "arm_led.h"

namespace zarnik::arm_driver {

// Run uses the state's numeric value as index into these texts, so their order has to follow the
// state values, with the invalid text at 0.
StartupFSM::StartupFSM(ArmDriverFSM* owner)
    : texts_{"Invalid state", "Initializing joints", "Loading parameters", "Waiting for power-on confirmation",
             "System ready"},
      owner_(owner) {}

StartupFSM::~StartupFSM() = default;

void StartupFSM::Init(ArmState* state, ArmCommand* command, ArmEthercatWrite* pdo, ArmLED* led) {
  arm_state_ = state;
  command_ = command;
  pdo_ = pdo;
  led_ = led;
  Reset();
}

void StartupFSM::Reset() {
  state_ = JOINT_STARTUP;
  // INVALID differs from the starting state, so the next Run reports a state even if the same one
  // was reported before the reset.
  last_reported_ = INVALID;
  timeout_reported_ = false;
}

void StartupFSM::Run() {
  switch (state_) {
    case JOINT_STARTUP:
      JointStartup();
      // The LED follows the state the cycle began in: when the step moves on to a new state, that
      // state's LED mode appears one cycle later.
      led_->Run(ArmLED::OFF);
      break;
    case LOAD_PARAMETERS:
      LoadSafetyBoardParameters();
      led_->Run(ArmLED::OFF);
      break;
    case WAIT_FOR_CONFIRMATION:
      WaitForUserConfirmation();
      led_->Run(ArmLED::IDLE);
      break;
    case READY:
      Ready();
      led_->Run(ArmLED::ON);
      break;
    default:
      // The check keeps the error from being logged on each cycle while a fault stands, and leaves
      // an earlier fault in place.
      if (!owner_->IsFaultTriggered()) {
        spdlog::error("Unknown startup state {}", static_cast<int>(state_));
        owner_->TriggerFault(ArmDriverMsg::FAULT_UNKNOWN_STARTUP_STATE);
      }
      break;
  }
  // Compared after the step, so a transition is reported in the cycle that makes it. If the joints
  // are all ready in the very first Run, "Loading parameters" is the first text and "Initializing
  // joints" does not appear.
  if (state_ != last_reported_) {
    const int index = (state_ >= JOINT_STARTUP && state_ <= READY) ? static_cast<int>(state_) : 0;
    QnxInfoMsgHandler("[SYSTEM INIT] %s", texts_[static_cast<std::size_t>(index)].c_str());
    last_reported_ = state_;
  }
}

void StartupFSM::JointStartup() {
  const int n = arm_state_->joint_size();
  // Starts true and is cleared by any joint not yet in normal operation, so an arm with no joints
  // passes at once.
  bool all_ready = true;
  for (int i = 0; i < n; ++i) {
    // Only the low 16 bits are compared; a value of 0x10237 is treated as 0x0237.
    const std::uint32_t sw = static_cast<std::uint32_t>(arm_state_->joint(i).status_word()) & 0xFFFFu;
    // The write message may hold fewer joints than the state. Such a joint gets no control word
    // but still has to reach normal operation before start-up goes on.
    auto* w = i < pdo_->joint_size() ? pdo_->mutable_joint(i) : nullptr;
    switch (sw) {
      case JointEthercatRead::STATUS_READY_TO_SWITCH_ON:
        if (w != nullptr) w->set_control_word(JointEthercatWrite::CONTROL_WORD_SWITCH_ON);
        all_ready = false;
        break;
      case JointEthercatRead::STATUS_SWITCH_ON:
        if (w != nullptr) w->set_control_word(JointEthercatWrite::CONTROL_WORD_ENABLE_OP);
        all_ready = false;
        break;
      case JointEthercatRead::STATUS_NORMAL_OPERATION:
        break;
      case JointEthercatRead::STATUS_FAULT:
        all_ready = false;
        break;
      default:
        if (!owner_->IsFaultTriggered()) {
          spdlog::error("[JOINT STATE] [A{}/{}] Unknown status word {}", i + 1, n, sw);
          owner_->TriggerFault(ArmDriverMsg::FAULT_UNKNOWN_JOINT_STATUS_WORD);
        }
        all_ready = false;
        break;
    }
  }
  if (all_ready) {
    pdo_->mutable_safety_board()->set_control_word(SafetyBoardEthercatWrite::CONTROL_WORD_LOAD_PARAMS);
    // From here start_time_ marks the beginning of parameter loading, the use
    // LoadSafetyBoardParameters makes of it.
    start_time_ = clock_();
    state_ = LOAD_PARAMETERS;
    return;
  }
  if (!timeout_reported_) (void)CheckJointStartupTimeout();  // the time-out only reports
}

bool StartupFSM::CheckJointStartupTimeout() {
  if (timeout_reported_) return true;
  // Zero means not started, so the first check starts the measurement and later ones compare
  // against it. Elapsed time equal to the limit does not count as a time-out yet.
  if (start_time_ == 0) start_time_ = clock_();
  const std::int64_t elapsed = ElapsedMs(clock_, start_time_);
  if (elapsed <= joint_startup_timeout_ms_) return false;
  QnxWarningMsgHandler("Joint startup timeout at %zu ms", static_cast<std::size_t>(elapsed));
  const int n = arm_state_->joint_size();
  for (int i = 0; i < n; ++i) {
    const auto sw = arm_state_->joint(i).status_word();
    const std::string& name = JointEthercatRead::StatusWord_Name(sw);
    QnxInfoMsgHandler("A%u/%i, status word = %s", static_cast<unsigned>(i + 1), n, name.c_str());
  }
  timeout_reported_ = true;
  return true;
}

void StartupFSM::LoadSafetyBoardParameters() {
  // The transition rests on time alone; no answer from the safety board is examined here.
  if (ElapsedMs(clock_, start_time_) > parameter_loading_delay_ms_) state_ = WAIT_FOR_CONFIRMATION;
}

void StartupFSM::WaitForUserConfirmation() {
  const bool confirm = command_->confirm_estop_release();
  // Acts on a change of the confirmation, not on its level. For false, true, true the enable word
  // is written once, at the second value.
  if (confirm != last_confirmation_) {
    if (confirm) {
      pdo_->mutable_safety_board()->set_control_word(SafetyBoardEthercatWrite::CONTROL_WORD_ENABLE);
      state_ = READY;
    }
    last_confirmation_ = confirm;
  }
}

}  // namespace zarnik::arm_driver
