/*
 * Moves process data between the EtherCAT images and the messages or members of four boards:
 * braking, user, wrist and force/torque sensor. The cyclic copies read input_ and write output_ at
 * fixed byte offsets, so each offset here has to agree with the board's own layout. Parameters
 * take a separate path through params_, which serves the SDO checks, the filter setting and the
 * braking board's chip id. That id can be read from the board or taken from the parsed parameters,
 * and both ways format it alike for comparison.
 */
#include "ec_board_slaves.h"

#include <spdlog/spdlog.h>

#include <cstdio>

namespace zarnik::arm_driver {

namespace {
const SlaveFamilyTexts kBrakingTexts{"b", "{} Could not open: {}", "{} Loading {}",
                                     "{} expected firmware {}, but parameter xml is {}", false, false, false};
const SlaveFamilyTexts kUserTexts{"a", "{} Could not open: {}", "{} Loading: {}",
                                  "{} expected firmware {}, but parameter xml is {}", false, false, false};
const SlaveFamilyTexts kWristTexts{"a", "{} Could not open: {}", "{} Loading {}",
                                   "{} expected firmware {}, but parameter xml is {}", false, false, false};
// The firmware text opens with fixed words and so has two placeholders where the other boards'
// texts have three; arguments are matched to them by position.
const SlaveFamilyTexts kFtTexts{"a", "{} Could not open: {}", "{} Loading {}",
                                "force/torque sensor driver: expected firmware {}, but parameter xml is {}", false,
                                true, true};
}  // namespace

// ---------------------------------------------------------------- braking board
EcBrakingBoardSlave::EcBrakingBoardSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record)
    : EcBoardCommon(slaveIndex, record, "[BRAKING BOARD]", kBrakingTexts) {}

void EcBrakingBoardSlave::CopyPDOFromEthercatToProtobuf(pdo::BrakingBoardEthercatRead& m) {
  using namespace image;
  // The image is packed: a two-byte word at 0, then ten floats four bytes apart from 2 to 38, so
  // the copy reads up to byte 41 and the floats are not aligned to four bytes.
  m.set_status_word(get_uint16(input_, record_, 0));
  m.set_acc_x(get_float(input_, record_, 2));
  m.set_acc_y(get_float(input_, record_, 6));
  m.set_acc_z(get_float(input_, record_, 10));
  m.set_gyro_x(get_float(input_, record_, 14));
  m.set_gyro_y(get_float(input_, record_, 18));
  m.set_gyro_z(get_float(input_, record_, 22));
  m.set_imu_temperature(get_float(input_, record_, 26));
  m.set_bus_voltage(get_float(input_, record_, 30));
  m.set_bus_current(get_float(input_, record_, 34));
  m.set_resistor_temperature(get_float(input_, record_, 38));
}
void EcBrakingBoardSlave::CopyPDOFromProtobufToEthercat(const pdo::BrakingBoardEthercatWrite& m) {
  // Only the low 16 bits are sent: a control word of 0x12345 goes out as 0x2345.
  image::set_uint16(output_, record_, 0, static_cast<std::uint16_t>(static_cast<std::uint32_t>(m.control_word()) & 0xFFFFu));
}
int EcBrakingBoardSlave::WriteAllSdoParameter() {
  family::LogWriting(log_prefix_);
  // The results are added rather than joined with a logical operator, so both indices are checked
  // whatever the first one returns.
  return params_.CheckSdo(kCheckIndices[0]) + params_.CheckSdo(kCheckIndices[1]);
}
std::string EcBrakingBoardSlave::UniqueIdText(const std::uint32_t parts[4]) {
  // Four words of eight hex digits and the terminating zero take 33 characters. Leading zeros are
  // kept, so parts 1, 2, 3, 4 give "00000001000000020000000300000004" and different ids cannot run
  // together into the same text.
  char text[33];
  std::snprintf(text, sizeof(text), "%08x%08x%08x%08x", parts[0], parts[1], parts[2], parts[3]);
  return text;
}
std::string EcBrakingBoardSlave::ReadUniqueId() const {
  std::uint32_t parts[4] = {0, 0, 0, 0};
  bool ok = true;
  // The read stands before "&& ok", so the remaining parts are still requested after one has
  // failed. The entry names count from 1, the array from 0.
  for (int n = 0; n < 4; ++n)
    ok = params_.ReadSdo("unique_chip_id_part_" + std::to_string(n + 1), parts[n]) == 0 && ok;
  // A part that could not be read never identifies the arm.
  return ok ? UniqueIdText(parts) : std::string("unreadable");
}
std::string EcBrakingBoardSlave::ParsedUniqueId() const {
  std::uint32_t parts[4] = {0, 0, 0, 0};
  bool ok = true;
  // The loop goes on after a bad part, so one call logs each missing or malformed entry.
  for (int n = 0; n < 4; ++n) {
    const std::string name = "unique_chip_id_part_" + std::to_string(n + 1);
    const auto it = params_.parsed_sdo().find(name);
    if (it == params_.parsed_sdo().end()) {
      spdlog::error("SDO {} does not exist", name);
      ok = false;
    } else if (!params_.Str2NumChecked(it->second.value, parts[n])) {
      spdlog::error("SDO {} value \"{}\" is not a UDINT value", name, it->second.value);
      ok = false;
    }
  }
  // This placeholder differs from the "unreadable" of ReadUniqueId, so two failed lookups do not
  // compare as equal ids.
  return ok ? UniqueIdText(parts) : std::string("not recorded");
}

// ---------------------------------------------------------------- user board
EcUserBoardSlave::EcUserBoardSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record)
    : EcBoardCommon(slaveIndex, record, "[USER BOARD]", kUserTexts) {}

void EcUserBoardSlave::CopyPDOFromEthercatToProtobuf(pdo::UserBoardEthercatRead& m) {
  m.set_digital_in(image::get_uint16(input_, record_, 0));
  // The switch is reported inverted: a word of 0 becomes 1, and 1 becomes 0.
  m.set_wifi_switch(1u - static_cast<std::uint32_t>(image::get_uint16(input_, record_, 2)));
}
void EcUserBoardSlave::CopyPDOFromProtobufToEthercat(const pdo::UserBoardEthercatWrite& m) {
  // The five words lie two bytes apart from 0 to 8, and each value is cut to its low 16 bits.
  image::set_uint16(output_, record_, 0, static_cast<std::uint16_t>(m.digital_out()));
  image::set_uint16(output_, record_, 2, static_cast<std::uint16_t>(m.led_w()));
  image::set_uint16(output_, record_, 4, static_cast<std::uint16_t>(m.led_r()));
  image::set_uint16(output_, record_, 6, static_cast<std::uint16_t>(m.led_g()));
  image::set_uint16(output_, record_, 8, static_cast<std::uint16_t>(m.led_b()));
}
int EcUserBoardSlave::WriteAllSdoParameter() {
  family::LogWriting(log_prefix_);
  return params_.CheckSdo(kCheckIndex);
}

// ---------------------------------------------------------------- wrist board
EcWristBoardSlave::EcWristBoardSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record)
    : EcBoardCommon(slaveIndex, record, "[WIB BOARD]", kWristTexts) {}

void EcWristBoardSlave::CopyPDOFromEthercatToProtobuf(pdo::WristBoardEthercatRead& m) {
  constexpr std::size_t n = pdo::kWristRegisterCount;
  // The entries below are set by index, not appended, so the caller must have sized all three
  // lists beforehand. A message with a short list is left untouched and only counted.
  if (static_cast<std::size_t>(m.input_register_update_status_size()) < n || static_cast<std::size_t>(m.holding_register_update_status_size()) < n ||
      static_cast<std::size_t>(m.input_register_value_size()) < n) {
    ++refused_copies_;
    return;
  }
  for (unsigned i = 0; i < n; ++i) {
    // Three blocks of 16-bit words start at bytes 0, 32 and 64, which leaves room for sixteen
    // words in each of the first two. Register 3, for example, is read from 6, 38 and 70.
    m.set_input_register_update_status(static_cast<int>(i), image::get_uint16(input_, record_, 2 * i));
    m.set_holding_register_update_status(static_cast<int>(i), image::get_uint16(input_, record_, 32 + 2 * i));
    m.set_input_register_value(static_cast<int>(i), image::get_uint16(input_, record_, 64 + 2 * i));
  }
}
void EcWristBoardSlave::CopyPDOFromProtobufToEthercat(const pdo::WristBoardEthercatWrite& m) {
  // The size is tested before the first write, so a refused message leaves the output image
  // exactly as it was, with no mix of old and new fields.
  if (static_cast<std::size_t>(m.holding_register_value_size()) < pdo::kWristRegisterCount) {
    ++refused_copies_;
    return;
  }
  image::set_uint16(output_, record_, 0, static_cast<std::uint16_t>(m.slave_address()));
  image::set_uint16(output_, record_, 2, static_cast<std::uint16_t>(m.input_register_update_flag()));
  image::set_uint16(output_, record_, 4, static_cast<std::uint16_t>(m.holding_register_update_flag()));
  // The registers start at byte 6 and the brightness word follows at 38, so sixteen registers fill
  // the gap exactly; a larger count would run into the fields behind them.
  for (unsigned i = 0; i < pdo::kWristRegisterCount; ++i)
    image::set_uint16(output_, record_, 6 + 2 * i, static_cast<std::uint16_t>(m.holding_register_value(static_cast<int>(i))));
  image::set_uint16(output_, record_, 38, static_cast<std::uint16_t>(m.led_brightness()));
  image::set_uint32(output_, record_, 40, m.modbus_baudrate());
  image::set_uint32(output_, record_, 44, m.input_register_starting_address());
  image::set_uint32(output_, record_, 48, m.holding_register_starting_address());
}
int EcWristBoardSlave::WriteAllSdoParameter() {
  family::LogWriting(log_prefix_);
  return params_.CheckSdo(kCheckIndex);
}

// ---------------------------------------------------------------- force/torque sensor
EcFTSensorSlave::EcFTSensorSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record)
    : EcBoardCommon(slaveIndex, record, "[Force Torque Sensor]", kFtTexts) {}

void EcFTSensorSlave::SetFilter(float cutoff) {
  (void)params_.WriteSdo("cutoff_frequency", cutoff);  // a missing entry or failed download is logged
}
void EcFTSensorSlave::ProcessEthercatMISOData() {
  using namespace image;
  // The values are decoded into members and stay there until the next call: six channel words at 2
  // to 12, three accelerations at 14 to 22, three angular rates at 26 to 34, then the two
  // temperatures.
  input_word = get_uint16(input_, record_, 0);
  for (unsigned i = 0; i < 6; ++i) channel[i] = get_uint16(input_, record_, 2 + 2 * i);
  for (unsigned i = 0; i < 3; ++i) linear_acceleration[i] = get_float(input_, record_, 14 + 4 * i);
  for (unsigned i = 0; i < 3; ++i) angular_velocity[i] = get_float(input_, record_, 26 + 4 * i);
  imu_temperature = get_float(input_, record_, 38);
  ambient_temperature = get_float(input_, record_, 42);
}
// The image takes output_word as it stands at this moment; a later change to the member reaches
// the image only with the next call.
void EcFTSensorSlave::ProcessEthercatMOSIData() { image::set_uint16(output_, record_, 0, output_word); }
int EcFTSensorSlave::WriteAllSdoParameter() {
  family::LogWriting(log_prefix_);
  return params_.CheckSdo(kCheckIndex);
}

}  // namespace zarnik::arm_driver
