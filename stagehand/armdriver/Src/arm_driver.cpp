#include "arm_driver.h"

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace zarnik::arm_driver {

namespace {
// Field-by-field moves between the arm messages and the slave layer's records.
void ToMsg(const pdo::JointEthercatRead& r, JointEthercatRead& m) {
  m.set_status_word(static_cast<JointEthercatRead::StatusWord>(r.status_word));
  m.set_fault_code(r.fault_code);
  m.set_torque(r.torque);
  m.set_torque_dot(r.torque_dot);
  m.set_motor_current(r.motor_current);
  m.set_link_position(r.link_position);
  m.set_link_velocity(r.link_velocity);
  m.set_motor_position(r.motor_position);
  m.set_motor_velocity(r.motor_velocity);
  m.set_estimated_friction(r.estimated_friction);
  m.set_spdu_header(r.spdu_header);
  m.set_crc_signature(r.crc_signature);
}
void ToPdo(const JointEthercatWrite& m, pdo::JointEthercatWrite& w) {
  w.control_word = static_cast<std::uint32_t>(m.control_word());
  w.brightness_desired = m.brightness_desired();
  w.torque_desired = m.torque_desired();
  w.position_desired = m.position_desired();
  w.gain_kt = m.gain_kt();
  w.gain_ks = m.gain_ks();
  w.gain_kp = m.gain_kp();
  w.gain_kd = m.gain_kd();
  w.gain_fr = m.gain_fr();
  w.velocity_desired = m.velocity_desired();
  w.feedforward_torque = m.feedforward_torque();
}
void ToMsg(const pdo::SafetyBoardEthercatRead& r, SafetyBoardEthercatRead& m) {
  m.set_status_word(static_cast<SafetyBoardEthercatRead::StatusWord>(r.status_word));
  m.set_system_state(static_cast<SafetyBoardEthercatRead::State>(r.system_state));
  m.set_robot_fault(r.robot_fault);
  m.set_system_fault(r.system_fault);
  m.set_user_input_a(r.user_input_a);
  m.set_user_output_a(r.user_output_a);
  m.set_user_input_b(r.user_input_b);
  m.set_user_output_b(r.user_output_b);
  m.set_safety_input(r.safety_input);
  m.set_joint_position_min_limit(r.joint_position_min_limit);
  m.set_joint_position_max_limit(r.joint_position_max_limit);
  m.set_joint_velocity_limit(r.joint_velocity_limit);
  m.set_joint_torque_limit(r.joint_torque_limit);
  m.set_joint_sequence_number_mismatch(r.joint_sequence_number_mismatch);
  m.set_joint_crc_signature_mismatch(r.joint_crc_signature_mismatch);
  m.set_safety_plane_limit(r.safety_plane_limit);
  m.set_tcp_limit(r.tcp_limit);
  m.set_energy_limit(r.energy_limit);
}
void ToMsg(const pdo::BrakingBoardEthercatRead& r, msg::BrakingBoardEthercatRead& m) {
  m.set_status_word(r.status_word);
  m.set_acc_x(r.acc_x);
  m.set_acc_y(r.acc_y);
  m.set_acc_z(r.acc_z);
  m.set_gyro_x(r.gyro_x);
  m.set_gyro_y(r.gyro_y);
  m.set_gyro_z(r.gyro_z);
  m.set_imu_temperature(r.imu_temperature);
  m.set_bus_voltage(r.bus_voltage);
  m.set_bus_current(r.bus_current);
  m.set_resistor_temperature(r.resistor_temperature);
}
void CopyRepeated(const std::vector<std::uint32_t>& from, google::protobuf::RepeatedField<std::uint32_t>* to) {
  to->Resize(static_cast<int>(from.size()), 0u);
  for (std::size_t i = 0; i < from.size(); ++i) to->Set(static_cast<int>(i), from[i]);
}
}  // namespace

ArmDriver::ArmDriver() : ArmDriver(kDefaultLogFile) {}

ArmDriver::ArmDriver(const std::string& log_file) { InitLog(log_file); }

ArmDriver::~ArmDriver() { logger_.reset(); }

void ArmDriver::InitLog(const std::string& file) {
  spdlog::set_level(spdlog::level::info);
  spdlog::set_pattern("[%H:%M:%S.%e] [%^%l%$] %v");
  auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  dist->add_sink(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic));
  dist->add_sink(std::make_shared<spdlog::sinks::daily_file_sink_mt>(file, 0, 0, false,
                                                                     static_cast<std::uint16_t>(log_files_kept_)));
  auto logger = std::make_shared<spdlog::logger>(kLoggerName, dist);
  spdlog::drop(kLoggerName);  // a second driver in one process takes the name over
  spdlog::initialize_logger(logger);
  logger->flush_on(spdlog::level::warn);
  spdlog::flush_every(std::chrono::seconds(5));
  spdlog::set_default_logger(logger);
  logger_ = logger;
}

void ArmDriver::SetJointSlaves(const std::vector<JointSlave*>& joints) {
  joints_ = joints;
  ResizeProtobuf(static_cast<std::uint32_t>(joints_.size()));
  pdo_state_.joints.resize(joints_.size());
}

void ArmDriver::SetFTSensorSlave(FTSensorSlave* slave) {
  ft_sensor_ = slave;
  ft_driver_.SetSlave(slave);
  ft_driver_.InitCalibration();
}

void ArmDriver::SetWristBoardSlave(WristBoardSlave* slave) {
  wrist_board_ = slave;
  ResizeWristBoardProtobuf(static_cast<std::uint32_t>(pdo::kWristRegisterCount));
  wrist_read_.Resize();
  wrist_write_.holding_register_value.assign(pdo::kWristRegisterCount, 0u);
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
  if (braking_board_ != nullptr) {
    (void)arm_state_.mutable_braking_board();
    (void)output_.mutable_braking_board();
  }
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
  for (std::size_t i = 0; i < joints_.size() && static_cast<int>(i) < arm_state_.joint_size(); ++i) {
    joints_[i]->CopyPDOFromEthercatToProtobuf(pdo_state_.joints[i]);
    ToMsg(pdo_state_.joints[i], *arm_state_.mutable_joint(static_cast<int>(i)));
  }
  if (safety_board_ != nullptr) {
    safety_board_->CopyPDOFromEthercatToProtobuf(safety_read_);
    ToMsg(safety_read_, *arm_state_.mutable_safety_board());
  }
  if (user_board_ != nullptr) {
    user_board_->CopyPDOFromEthercatToProtobuf(user_read_);
    auto* u = arm_state_.mutable_user_board();
    u->set_digital_in(user_read_.digital_in);
    u->set_wifi_switch(user_read_.wifi_switch);
  }
  if (braking_board_ != nullptr) {
    braking_board_->CopyPDOFromEthercatToProtobuf(braking_read_);
    ToMsg(braking_read_, *arm_state_.mutable_braking_board());
  }
  if (ft_sensor_ != nullptr) {
    ft_driver_.CopyPDOFromEthercatToProtobuf(*arm_state_.mutable_ft_sensor(),
                                             arm_command_.has_ft_sensor() ? arm_command_.ft_sensor()
                                                                          : FTSensorCommand::default_instance());
  }
  if (wrist_board_ != nullptr) {
    wrist_board_->CopyPDOFromEthercatToProtobuf(wrist_read_);
    auto* w = arm_state_.mutable_wrist_board();
    CopyRepeated(wrist_read_.input_register_update_status, w->mutable_input_register_update_status());
    CopyRepeated(wrist_read_.holding_register_update_status, w->mutable_holding_register_update_status());
    CopyRepeated(wrist_read_.input_register_value, w->mutable_input_register_value());
  }
}

void ArmDriver::CopyPDOFromProtobufToEthercat() {
  for (std::size_t i = 0; i < joints_.size() && static_cast<int>(i) < output_.joint_size(); ++i) {
    ToPdo(output_.joint(static_cast<int>(i)), joint_write_);
    joints_[i]->CopyPDOFromProtobufToEthercat(joint_write_);
  }
  if (safety_board_ != nullptr) {
    safety_write_.control_word = output_.safety_board().control_word();
    safety_board_->CopyPDOFromProtobufToEthercat(safety_write_);
  }
  // The user board gets helmsman's outputs as commanded.
  const auto& user = arm_command_.has_user_board() ? arm_command_.user_board()
                                                   : msg::UserBoardEthercatWrite::default_instance();
  output_.mutable_user_board()->CopyFrom(user);
  if (user_board_ != nullptr) {
    user_write_.digital_out = user.digital_out();
    user_write_.led_w = user.led_w();
    user_write_.led_r = user.led_r();
    user_write_.led_g = user.led_g();
    user_write_.led_b = user.led_b();
    user_board_->CopyPDOFromProtobufToEthercat(user_write_);
  }
  if (braking_board_ != nullptr) {
    braking_write_.control_word = static_cast<std::uint32_t>(output_.braking_board().control_word());
    braking_board_->CopyPDOFromProtobufToEthercat(braking_write_);
  }
  if (ft_sensor_ != nullptr) {
    ft_driver_.CopyPDOFromProtobufToEthercat(
        arm_command_.has_ft_sensor() ? arm_command_.ft_sensor() : FTSensorCommand::default_instance(),
        arm_command_.has_tool() ? arm_command_.tool() : ArmTool::default_instance());
  }
  if (wrist_board_ != nullptr) {
    const auto& w = arm_command_.has_wrist_board() ? arm_command_.wrist_board()
                                                   : msg::WristBoardEthercatWrite::default_instance();
    output_.mutable_wrist_board()->CopyFrom(w);
    wrist_write_.slave_address = w.slave_address();
    wrist_write_.input_register_update_flag = w.input_register_update_flag();
    wrist_write_.holding_register_update_flag = w.holding_register_update_flag();
    wrist_write_.led_brightness = w.led_brightness();
    wrist_write_.modbus_baudrate = w.modbus_baudrate();
    wrist_write_.input_register_starting_address = w.input_register_starting_address();
    wrist_write_.holding_register_starting_address = w.holding_register_starting_address();
    // A command with fewer than 16 register values leaves the rest at 0.
    for (std::size_t i = 0; i < wrist_write_.holding_register_value.size(); ++i)
      wrist_write_.holding_register_value[i] =
          static_cast<int>(i) < w.holding_register_value_size() ? w.holding_register_value(static_cast<int>(i)) : 0u;
    wrist_board_->CopyPDOFromProtobufToEthercat(wrist_write_);
  }
}

void ArmDriver::InjectCommandForTest(const ArmCommand& command) {
  received_.CopyFrom(command);
  injected_ = true;
}

void ArmDriver::TakeReceivedCommand() {
  bool fresh = false;
  subscriber_.Read(arm_command_topic_, &fresh);
  if (injected_) {
    fresh = true;
    injected_ = false;
  }
  if (!fresh) return;
  if (received_.joint_size() < static_cast<int>(joints_.size())) {
    ++refused_commands_;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_refusal_log_ >= std::chrono::seconds(1)) {
      last_refusal_log_ = now;
      spdlog::error("[{}] [COMM] Refused arm command with {} joints, the arm has {}", arm_state_.servo_cycle(),
                    received_.joint_size(), joints_.size());
    }
    return;
  }
  arm_command_.Swap(&received_);
}

void ArmDriver::Run() {
  CopyPDOFromEthercatToProtobuf();
  TakeReceivedCommand();
  arm_state_.set_servo_cycle(cycle_counter_);
  fsm_.Run();
  (void)publisher_.Publish(arm_state_topic_);  // a failed write is logged by the publisher
  CopyPDOFromProtobufToEthercat();
  if (safety_board_ != nullptr) {
    pdo_command_.has_tool = arm_command_.has_tool();
    const ArmTool& t = arm_command_.tool();
    pdo_command_.tool = {t.mass(), t.com_x(), t.com_y(), t.com_z(), t.tcp_x(), t.tcp_y(), t.tcp_z()};
    safety_board_->UpdateMonitoredStates(&pdo_state_, &pdo_command_, joints_);
  }
  ++cycle_counter_;
}

void ArmDriver::RunTimeSdoTransaction() {
  fsm_.RunTimeSdoTransaction();
  if (ft_sensor_ != nullptr) ft_driver_.SetSDO();
}

}  // namespace zarnik::arm_driver
