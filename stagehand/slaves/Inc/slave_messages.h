#pragma once
// Plain per-slave process-data records of the slave layer: one read record
// per slave kind (what the slave reports each cycle) and one write record per
// kind that takes commands. Field names, meanings and widths are those of the
// arm's per-slave messages; the arm driver core moves them into and out of its
// arm messages. Repeated fields are vectors, so a record that came with fewer
// entries than the board has can be told apart and refused.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarnik::arm_driver::pdo {

struct JointEthercatRead {
  std::uint32_t status_word = 0;  // number of the StatusWord value, not decoded
  std::uint32_t fault_code = 0;
  float torque = 0.0f;
  float torque_dot = 0.0f;
  float motor_current = 0.0f;
  float link_position = 0.0f;
  float link_velocity = 0.0f;
  float motor_position = 0.0f;
  float motor_velocity = 0.0f;
  float estimated_friction = 0.0f;
  std::uint32_t spdu_header = 0;
  std::uint32_t crc_signature = 0;
  std::uint32_t torque_sensor_channel_a = 0;  // acyclic
  std::uint32_t torque_sensor_channel_b = 0;  // acyclic
  std::uint32_t motor_temperature = 0;        // acyclic
  std::uint32_t mcu_temperature = 0;          // acyclic
};

struct JointEthercatWrite {
  std::uint32_t control_word = 0;
  std::uint32_t brightness_desired = 0;
  float torque_desired = 0.0f;
  float position_desired = 0.0f;
  float gain_kt = 0.0f;
  float gain_ks = 0.0f;
  float gain_kp = 0.0f;
  float gain_kd = 0.0f;
  float gain_fr = 0.0f;
  float velocity_desired = 0.0f;
  float feedforward_torque = 0.0f;
};

struct SafetyBoardEthercatRead {
  std::uint32_t status_word = 0;
  std::uint32_t system_state = 0;
  std::uint32_t robot_fault = 0;
  std::uint32_t system_fault = 0;
  std::uint32_t user_input_a = 0;
  std::uint32_t user_output_a = 0;
  std::uint32_t user_input_b = 0;
  std::uint32_t user_output_b = 0;
  std::uint32_t safety_input = 0;
  std::uint32_t joint_position_min_limit = 0;
  std::uint32_t joint_position_max_limit = 0;
  std::uint32_t joint_velocity_limit = 0;
  std::uint32_t joint_torque_limit = 0;
  std::uint32_t joint_sequence_number_mismatch = 0;
  std::uint32_t joint_crc_signature_mismatch = 0;
  std::uint32_t safety_plane_limit = 0;
  std::uint32_t tcp_limit = 0;
  std::uint32_t energy_limit = 0;
  std::uint32_t safety_input_mismatch = 0;  // acyclic
};
constexpr std::uint32_t kSafetyStateSync = 8;

struct SafetyBoardEthercatWrite {
  std::uint32_t control_word = 0;
};

struct BrakingBoardEthercatRead {
  std::uint32_t status_word = 0;
  float acc_x = 0.0f, acc_y = 0.0f, acc_z = 0.0f;
  float gyro_x = 0.0f, gyro_y = 0.0f, gyro_z = 0.0f;
  float imu_temperature = 0.0f;
  float bus_voltage = 0.0f;
  float bus_current = 0.0f;
  float resistor_temperature = 0.0f;
};

struct BrakingBoardEthercatWrite {
  static constexpr std::uint32_t CONTROL_WORD_NONE = 0;
  static constexpr std::uint32_t CONTROL_WORD_DISCHARGE = 16;
  std::uint32_t control_word = CONTROL_WORD_NONE;
};

struct UserBoardEthercatRead {
  std::uint32_t digital_in = 0;
  std::uint32_t wifi_switch = 0;
};

struct UserBoardEthercatWrite {
  std::uint32_t digital_out = 0;
  std::uint32_t led_w = 0, led_r = 0, led_g = 0, led_b = 0;
};

constexpr std::size_t kWristRegisterCount = 16;

struct WristBoardEthercatRead {
  std::vector<std::uint32_t> input_register_update_status;
  std::vector<std::uint32_t> holding_register_update_status;
  std::vector<std::uint32_t> input_register_value;
  // Sized to the board's 16 registers (done once, outside the cycle).
  void Resize() {
    input_register_update_status.resize(kWristRegisterCount);
    holding_register_update_status.resize(kWristRegisterCount);
    input_register_value.resize(kWristRegisterCount);
  }
};

struct WristBoardEthercatWrite {
  std::uint32_t slave_address = 0;
  std::uint32_t input_register_update_flag = 0;
  std::uint32_t holding_register_update_flag = 0;
  std::vector<std::uint32_t> holding_register_value;
  std::uint32_t led_brightness = 0;
  std::uint32_t modbus_baudrate = 0;
  std::uint32_t input_register_starting_address = 0;
  std::uint32_t holding_register_starting_address = 0;
};

// Tool data of the arm command that the safety board monitors.
struct ArmTool {
  float mass = 0.0f;
  float com_x = 0.0f, com_y = 0.0f, com_z = 0.0f;
  float tcp_x = 0.0f, tcp_y = 0.0f, tcp_z = 0.0f;
};

// What the safety board slave takes from the cycle's arm state and command.
struct ArmState {
  std::vector<JointEthercatRead> joints;  // joint order, sized once
};
struct ArmCommand {
  bool has_tool = false;  // a command without a tool carries the default tool
  ArmTool tool;
};

}  // namespace zarnik::arm_driver::pdo
