#pragma once
// Start-up of the arm while the safety board reports STATE_STARTUP: every
// joint into normal operation, then the safety board loads its parameters,
// then the operator's power-on confirmation goes to the board. Once "System
// ready" it stays there for the life of the process.
#include <cstdint>
#include <string>
#include <vector>

#include "arm_clock.h"
#include "arm_messages.h"

namespace zarnik::arm_driver {

class ArmDriverFSM;
class ArmLED;

class StartupFSM {
public:
  enum State : int { INVALID = 0, JOINT_STARTUP = 1, LOAD_PARAMETERS = 2, WAIT_FOR_CONFIRMATION = 3, READY = 4 };

  explicit StartupFSM(ArmDriverFSM* owner);
  ~StartupFSM();
  void Init(ArmState* state, ArmCommand* command, ArmEthercatWrite* pdo, ArmLED* led);
  State state() const { return state_; }
  void Reset();
  void Run();
  void SetClock(ClockFn clock) { clock_ = clock; }

  void JointStartup();
  bool CheckJointStartupTimeout();
  void LoadSafetyBoardParameters();
  void WaitForUserConfirmation();
  void Ready() {}

private:
  std::vector<std::string> texts_;
  State state_ = JOINT_STARTUP;
  State last_reported_ = INVALID;
  ArmDriverFSM* owner_;
  ArmState* arm_state_ = nullptr;
  ArmCommand* command_ = nullptr;
  ArmEthercatWrite* pdo_ = nullptr;
  ArmLED* led_ = nullptr;
  std::int64_t start_time_ = 0;
  bool timeout_reported_ = false;
  bool last_confirmation_ = false;
  std::int64_t joint_startup_timeout_ms_ = 3000;
  std::int64_t parameter_loading_delay_ms_ = 500;
  ClockFn clock_ = &SystemClockMicros;
};

}  // namespace zarnik::arm_driver
