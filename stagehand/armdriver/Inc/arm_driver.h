#pragma once
// The arm cycle of stagehand. Once per bus cycle (job thread, master in OP)
// Run moves the slaves' inputs into the ArmState, takes the newest ArmCommand
// from helmsman over DDS, lets the arm state machine decide the outputs,
// publishes the state and moves the outputs to the slaves. The constructor
// sets up the program's logger "arm driver" (console and a daily file, written
// by an asynchronous writer: callers never wait for them), the default logger
// of all of stagehand.
//
// Commands: a received command with fewer or more joint entries than the arm
// has, or with a value that is not finite or outside its joint's limits (see
// arm_command_check.h), is refused and reported at most once a second with
// the count refused since the last report: the last accepted command stays in
// force, so its old servo_cycle counts as a missed command and the missed
// command watch stops the arm as for any missed command.
//
// Threads: Run on the job thread, lock-free; in active control it allocates
// nothing (what it writes into is made when the slaves are set). The DDS
// receive path parses into a separate message that is swapped in, so a
// refused command never replaces the one in force. RunTimeSdoTransaction runs
// on the main thread beside the cycle (see ArmDriverFSM).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "arm_command_check.h"
#include "arm_driver_fsm.h"
#include "arm_messages.h"
#include "ft_sensor_driver.h"
#include "safety_board_params.h"
#include "slave_interfaces.h"
#include "zarnik/middleware/FastRTPSPublisher.h"
#include "zarnik/middleware/FastRTPSSubscriber.h"

namespace zarnik::arm_driver {

class AsyncLineSink;

// Where the arm cycle takes helmsman's newest command from. The driver's own
// source is the DDS subscriber of the command topic; a bench or a replay that
// feeds the cycle directly sets another one. Called on the job thread once per
// cycle: an implementation must not block or allocate.
class ArmCommandSource {
public:
  virtual ~ArmCommandSource() = default;
  // Moves the newest command that arrived since the last call into `into` and
  // returns true; returns false, leaving `into` as it is, when none arrived.
  virtual bool TakeNewest(ArmCommand& into) = 0;
};

class ArmDriver {
public:
  static constexpr const char* kLoggerName = "arm driver";
  static constexpr const char* kDefaultLogFile = "log/arm_driver.log";

  ArmDriver();
  // Logs to `log_file` (daily file: base name, "_", date, extension).
  explicit ArmDriver(const std::string& log_file);
  ~ArmDriver();
  ArmDriver(const ArmDriver&) = delete;
  ArmDriver& operator=(const ArmDriver&) = delete;

  void InitLog(const std::string& file);
  void SetUserBoardSlave(UserBoardSlave* slave) { user_board_ = slave; }
  void SetSafetyBoardSlave(SafetyBoardSlave* slave) { safety_board_ = slave; }
  void SetBrakingBoardSlave(BrakingBoardSlave* slave) { braking_board_ = slave; }
  void SetJointSlaves(const std::vector<JointSlave*>& joints);
  void SetFTSensorSlave(FTSensorSlave* slave);
  void SetWristBoardSlave(WristBoardSlave* slave);
  void SetArmStateTopic(const std::string& topic);
  void SetArmCommandTopic(const std::string& topic);
  // Takes commands from `source` instead of the command topic (nullptr: the
  // topic again). The source must outlive the driver or be reset first.
  void SetCommandSource(ArmCommandSource* source) { command_source_ = source; }
  // Opens the topics and initialises the state machine; ends the process with
  // status 1 when the dynamics model cannot be built.
  void Init(const DynamicsParams& params);
  // The same, reporting instead of ending the process; without open_topics
  // the cycle runs without DDS (nothing published, no command received).
  [[nodiscard]] bool TryInit(const DynamicsParams& params, bool open_topics = true);
  void StartPublisherAndSubscriber();
  void Run();
  // Main thread: the state machine's SDO reads and a pending filter cut-off.
  void RunTimeSdoTransaction();

  void CopyPDOFromEthercatToProtobuf();
  void CopyPDOFromProtobufToEthercat();
  void ResizeProtobuf(std::uint32_t n);
  void ResizeWristBoardProtobuf(std::uint32_t n);

  const ArmState& arm_state() const { return arm_state_; }
  const ArmCommand& arm_command() const { return arm_command_; }
  const ArmEthercatWrite& output_image() const { return output_; }
  ArmDriverFSM& fsm() { return fsm_; }
  FTSensorDriver& ft_sensor_driver() { return ft_driver_; }
  std::uint32_t cycle_counter() const { return cycle_counter_; }
  const std::string& arm_state_topic() const { return arm_state_topic_; }
  const std::string& arm_command_topic() const { return arm_command_topic_; }
  std::uint64_t refused_commands() const { return refused_commands_; }
protected:
  // Bus cycles counted since start; the state's servo cycle. It wraps at 2^32
  // as the message field does; a derived driver (a replay starting at a
  // recorded cycle) may set it before its first Run.
  std::uint32_t cycle_counter_ = 0;

private:
  void TakeReceivedCommand();

  ArmState arm_state_;
  ArmCommand arm_command_;
  ArmEthercatWrite output_;
  std::string arm_state_topic_ = "arm_state";
  std::string arm_command_topic_ = "arm_command";
  middleware::FastRTPSPublisher publisher_;
  middleware::FastRTPSSubscriber subscriber_;
  UserBoardSlave* user_board_ = nullptr;
  SafetyBoardSlave* safety_board_ = nullptr;
  BrakingBoardSlave* braking_board_ = nullptr;
  std::vector<JointSlave*> joints_;
  FTSensorSlave* ft_sensor_ = nullptr;
  FTSensorDriver ft_driver_;
  WristBoardSlave* wrist_board_ = nullptr;
  ArmDriverFSM fsm_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<AsyncLineSink> log_writer_;  // the writer behind logger_
  int log_files_kept_ = 30;

  // The DDS subscriber parses into this message; an accepted command is
  // swapped into arm_command_.
  ArmCommand received_;
  ArmCommandSource* command_source_ = nullptr;
  std::uint64_t refused_commands_ = 0;
  std::uint64_t refused_since_report_ = 0;
  // Limits of each joint, taken from the joint parameters at TryInit.
  std::vector<JointCommandLimits> command_limits_;
  std::chrono::steady_clock::time_point last_refusal_log_{};
};

}  // namespace zarnik::arm_driver
