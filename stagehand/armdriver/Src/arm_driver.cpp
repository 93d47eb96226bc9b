#include "arm_driver.h"

#include "AsyncLineSink.h"

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace zarnik::arm_driver {


ArmDriver::ArmDriver() : ArmDriver(kDefaultLogFile) {}

ArmDriver::ArmDriver(const std::string& log_file) { InitLog(log_file); }

ArmDriver::~ArmDriver() {
  // What is queued is written out; later lines go straight to the outputs.
  if (log_writer_) log_writer_->Stop();
  logger_.reset();
}

void ArmDriver::InitLog(const std::string& file) {
  spdlog::set_level(spdlog::level::info);
  spdlog::set_pattern("[%H:%M:%S.%e] [%^%l%$] %v");
  // Callers (the job thread among them) only hand their lines to the asynchronous
  // writer, which writes and flushes the console and the daily file on its own thread.
  std::vector<spdlog::sink_ptr> outputs{
      std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic),
      std::make_shared<spdlog::sinks::daily_file_sink_mt>(file, 0, 0, false,
                                                          static_cast<std::uint16_t>(log_files_kept_))};
  if (log_writer_) log_writer_->Stop();
  log_writer_ = std::make_shared<AsyncLineSink>(std::move(outputs));
  auto logger = std::make_shared<spdlog::logger>(kLoggerName, log_writer_);
  spdlog::drop(kLoggerName);  // a second driver in one process takes the name over
  spdlog::initialize_logger(logger);
  spdlog::set_default_logger(logger);
  logger_ = logger;
}

void ArmDriver::SetJointSlaves(const std::vector<JointSlave*>& joints) {
  joints_ = joints;
  ResizeProtobuf(static_cast<std::uint32_t>(joints_.size()));
}

void ArmDriver::SetFTSensorSlave(FTSensorSlave* slave) {
  ft_sensor_ = slave;
  ft_driver_.SetSlave(slave);
  ft_driver_.InitCalibration();
}

void ArmDriver::SetWristBoardSlave(WristBoardSlave* slave) {
  wrist_board_ = slave;
  ResizeWristBoardProtobuf(static_cast<std::uint32_t>(pdo::kWristRegisterCount));
}

void ArmDriver::SetArmStateTopic(const std::string& topic) {
  arm_state_topic_ = topic;
  spdlog::info("[COMM] Arm state topic set to: {}", topic);
}

void ArmDriver::SetArmCommandTopic(const std::string& topic) {
  arm_command_topic_ = topic;
  spdlog::info("[COMM] Arm command topic set to: {}", topic);
}

void ArmDriver::StartPublisherAndSubscriber() {
  publisher_.Open(arm_state_topic_, &arm_state_, ArmState::MAX_BYTES_7DOF);
  subscriber_.Open(arm_command_topic_, &received_, ArmCommand::MAX_BYTES_7DOF);
}

bool ArmDriver::TryInit(const DynamicsParams& params, bool open_topics) {
  if (open_topics) StartPublisherAndSubscriber();
  // Sub-messages the cycle writes into, made here rather than in the first cycle.
  (void)arm_state_.mutable_safety_board();
  (void)arm_state_.mutable_user_board();
  (void)output_.mutable_safety_board();
  (void)output_.mutable_user_board();
  // Every stop writes the braking board's word, with a braking board or without one.
  (void)output_.mutable_braking_board();
  if (braking_board_ != nullptr) (void)arm_state_.mutable_braking_board();
  command_limits_.clear();
  for (JointSlave* j : joints_) command_limits_.push_back(LimitsOfJoint(*j));
  return fsm_.TryInit(&arm_state_, &arm_command_, &output_, joints_, safety_board_, params);
}

void ArmDriver::Init(const DynamicsParams& params) {
  if (!TryInit(params)) std::exit(1);
}

void ArmDriver::ResizeProtobuf(std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    arm_state_.add_joint();
    arm_command_.add_joint();
    output_.add_joint();
  }
}

void ArmDriver::ResizeWristBoardProtobuf(std::uint32_t n) {
  auto* r = arm_state_.mutable_wrist_board();
  r->mutable_input_register_update_status()->Resize(static_cast<int>(n), 0u);
  r->mutable_holding_register_update_status()->Resize(static_cast<int>(n), 0u);
  r->mutable_input_register_value()->Resize(static_cast<int>(n), 0u);
  output_.mutable_wrist_board()->mutable_holding_register_value()->Resize(static_cast<int>(n), 0u);
}

void ArmDriver::CopyPDOFromEthercatToProtobuf() {
  for (std::size_t i = 0; i < joints_.size() && static_cast<int>(i) < arm_state_.joint_size(); ++i)
    joints_[i]->CopyPDOFromEthercatToProtobuf(*arm_state_.mutable_joint(static_cast<int>(i)));
  if (safety_board_ != nullptr) safety_board_->CopyPDOFromEthercatToProtobuf(*arm_state_.mutable_safety_board());
  if (user_board_ != nullptr) user_board_->CopyPDOFromEthercatToProtobuf(*arm_state_.mutable_user_board());
  if (braking_board_ != nullptr) braking_board_->CopyPDOFromEthercatToProtobuf(*arm_state_.mutable_braking_board());
  if (ft_sensor_ != nullptr) {
    ft_driver_.CopyPDOFromEthercatToProtobuf(*arm_state_.mutable_ft_sensor(),
                                             arm_command_.has_ft_sensor() ? arm_command_.ft_sensor()
                                                                          : FTSensorCommand::default_instance());
  }
  if (wrist_board_ != nullptr) wrist_board_->CopyPDOFromEthercatToProtobuf(*arm_state_.mutable_wrist_board());
}

void ArmDriver::CopyPDOFromProtobufToEthercat() {
  for (std::size_t i = 0; i < joints_.size() && static_cast<int>(i) < output_.joint_size(); ++i)
    joints_[i]->CopyPDOFromProtobufToEthercat(output_.joint(static_cast<int>(i)));
  if (safety_board_ != nullptr) safety_board_->CopyPDOFromProtobufToEthercat(output_.safety_board());
  // The user board gets helmsman's outputs as commanded.
  output_.mutable_user_board()->CopyFrom(arm_command_.has_user_board()
                                             ? arm_command_.user_board()
                                             : msg::UserBoardEthercatWrite::default_instance());
  if (user_board_ != nullptr) user_board_->CopyPDOFromProtobufToEthercat(output_.user_board());
  if (braking_board_ != nullptr) braking_board_->CopyPDOFromProtobufToEthercat(output_.braking_board());
  if (ft_sensor_ != nullptr) {
    ft_driver_.CopyPDOFromProtobufToEthercat(
        arm_command_.has_ft_sensor() ? arm_command_.ft_sensor() : FTSensorCommand::default_instance(),
        arm_command_.has_tool() ? arm_command_.tool() : ArmTool::default_instance());
  }
  if (wrist_board_ != nullptr) {
    auto* w = output_.mutable_wrist_board();
    w->CopyFrom(arm_command_.has_wrist_board() ? arm_command_.wrist_board()
                                               : msg::WristBoardEthercatWrite::default_instance());
    // A command with fewer register values than the board has leaves the rest at 0.
    if (w->holding_register_value_size() < static_cast<int>(pdo::kWristRegisterCount))
      w->mutable_holding_register_value()->Resize(static_cast<int>(pdo::kWristRegisterCount), 0u);
    wrist_board_->CopyPDOFromProtobufToEthercat(*w);
  }
}

void ArmDriver::TakeReceivedCommand() {
  bool fresh = false;
  if (command_source_ != nullptr)
    fresh = command_source_->TakeNewest(received_);
  else
    subscriber_.Read(arm_command_topic_, &fresh);
  if (!fresh) return;
  CommandCheckResult check;
  if (received_.joint_size() < static_cast<int>(joints_.size())) {
    check.fault = CommandCheckResult::kJointCount;
  } else {
    check = CheckArmCommand(received_, command_limits_.data(), command_limits_.size());
  }
  if (check.ok()) {
    arm_command_.Swap(&received_);
    return;
  }
  // Refused: the command in force stays, so this one counts as missed.
  ++refused_commands_;
  ++refused_since_report_;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_refusal_log_ < std::chrono::seconds(1)) return;
  last_refusal_log_ = now;
  const std::uint64_t count = refused_since_report_;
  refused_since_report_ = 0;
  if (check.fault == CommandCheckResult::kJointCount) {
    spdlog::error("[{}] [COMM] Refused arm command with {} joints, the arm has {} ({} refused)",
                  arm_state_.servo_cycle(), received_.joint_size(), joints_.size(), count);
  } else if (check.fault == CommandCheckResult::kOutOfRange && check.joint >= 0) {
    spdlog::error("[{}] [COMM] Refused arm command: joint A{} {} {} is {} {} ({} refused)", arm_state_.servo_cycle(),
                  check.joint + 1, check.field, check.value, CommandFaultText(check.fault), check.limit, count);
  } else if (check.joint >= 0) {
    spdlog::error("[{}] [COMM] Refused arm command: joint A{} {} {} is {} ({} refused)", arm_state_.servo_cycle(),
                  check.joint + 1, check.field, check.value, CommandFaultText(check.fault), count);
  } else {
    spdlog::error("[{}] [COMM] Refused arm command: {} {} is {} ({} refused)", arm_state_.servo_cycle(), check.field,
                  check.value, CommandFaultText(check.fault), count);
  }
}

void ArmDriver::Run() {
  CopyPDOFromEthercatToProtobuf();
  TakeReceivedCommand();
  arm_state_.set_servo_cycle(cycle_counter_);
  fsm_.Run();
  (void)publisher_.Publish(arm_state_topic_);  // a failed write is logged by the publisher
  CopyPDOFromProtobufToEthercat();
  if (safety_board_ != nullptr) safety_board_->UpdateMonitoredStates(&arm_state_, &arm_command_, joints_);
  ++cycle_counter_;
}

void ArmDriver::RunTimeSdoTransaction() {
  fsm_.RunTimeSdoTransaction();
  if (ft_sensor_ != nullptr) ft_driver_.SetSDO();
}

}  // namespace zarnik::arm_driver
