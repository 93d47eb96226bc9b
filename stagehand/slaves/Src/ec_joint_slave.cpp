/*
 * Translates one joint's process image to and from its messages, and loads and checks that joint's
 * parameters. The read copy consults params_ to linearize the link position, so FinishLoad, which
 * initializes those parameters, belongs before cyclic use. Gains are packed into 16-bit words by
 * GainWord, while torques, positions and velocities travel as floats. Fault codes, temperatures
 * and the torque sensor calibration go through SDO reads and writes instead of the cyclic image.
 */
#include "ec_joint_slave.h"

#include <spdlog/spdlog.h>

#include <cmath>

namespace zarnik::arm_driver {

namespace {
// These are byte offsets into the input image, which is packed: one status byte, a two-byte fault
// code at 1, then four-byte values from 3 to 39. Changing the width of one entry shifts all those
// after it.
constexpr unsigned kPdoEntryStatusWord = 0;
constexpr unsigned kPdoEntryFaultCode = 1;
constexpr unsigned kPdoEntryJointTorque = 3;
constexpr unsigned kPdoEntryMotorCurrent = 7;
constexpr unsigned kPdoEntryLinkPosition = 11;
constexpr unsigned kPdoEntryLinkVelocity = 15;
constexpr unsigned kPdoEntryMotorPosition = 19;
constexpr unsigned kPdoEntryMotorVelocity = 23;
constexpr unsigned kPdoEntryFriction = 27;
constexpr unsigned kPdoEntrySpduHeader = 31;
constexpr unsigned kPdoEntryCrcSignature = 35;
constexpr unsigned kPdoEntryJointTorqueDot = 39;

const SlaveFamilyTexts kTexts{"q", "Could not open: {}", "Loading: {}",
                              "{}expected firmware {}, but parameter xml has firmware {}", true, false, false};
}  // namespace

EcJointSlave::EcJointSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record)
    : EcParamSlave(slaveIndex, record, "[JOINT]", kTexts) {}

void EcJointSlave::CopyPDOFromEthercatToProtobuf(pdo::JointEthercatRead& read) {
  using namespace image;
  read.set_status_word(static_cast<msg::JointEthercatRead::StatusWord>(get_uint8(input_, record_, kPdoEntryStatusWord)));
  read.set_fault_code(get_uint16(input_, record_, kPdoEntryFaultCode));
  read.set_torque(get_float(input_, record_, kPdoEntryJointTorque));
  read.set_motor_current(get_float(input_, record_, kPdoEntryMotorCurrent));
  // The raw reading is kept in a member because the message may carry the linearized value in its
  // place.
  raw_link_position_ = get_float(input_, record_, kPdoEntryLinkPosition);
  read.set_link_position(params_.IsEncoderLinearizationConfigured()
                           ? params_.LinearizedLinkPosition(raw_link_position_)
                           : raw_link_position_);
  read.set_link_velocity(get_float(input_, record_, kPdoEntryLinkVelocity));
  read.set_motor_position(get_float(input_, record_, kPdoEntryMotorPosition));
  read.set_motor_velocity(get_float(input_, record_, kPdoEntryMotorVelocity));
  read.set_estimated_friction(get_float(input_, record_, kPdoEntryFriction));
  read.set_spdu_header(get_uint32(input_, record_, kPdoEntrySpduHeader));
  read.set_crc_signature(get_uint32(input_, record_, kPdoEntryCrcSignature));
  read.set_torque_dot(get_float(input_, record_, kPdoEntryJointTorqueDot));
}

std::uint16_t EcJointSlave::GainWord(float value, double scale) {
  const double product = static_cast<double>(value) * scale;
  // The limits lie one beyond the int32 range because the cast drops the fraction: 2147483647.5
  // still fits. Casting a value outside them would be undefined, so such a value becomes 0.
  if (!(product > -2147483649.0 && product < 2147483648.0)) return 0;  // NaN fails both tests
  const auto whole = static_cast<std::int32_t>(product);             // truncates toward zero
  // Going through uint32 keeps the low 16 bits in two's complement, so -1 is sent as 0xFFFF.
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(whole) & 0xFFFFu);
}

void EcJointSlave::CopyPDOFromProtobufToEthercat(const pdo::JointEthercatWrite& write) {
  using namespace image;
  set_uint8(output_, record_, 0, static_cast<std::uint8_t>(static_cast<std::uint32_t>(write.control_word()) & 0xFFu));
  set_uint16(output_, record_, 1, static_cast<std::uint16_t>(write.brightness_desired() & 0xFFFFu));
  set_float(output_, record_, 3, write.torque_desired());
  set_float(output_, record_, 7, write.position_desired());
  // The first two gains are sent in thousandths, so 0.25 goes out as 250. The other three are sent
  // as whole numbers, so 2.7 goes out as 2.
  set_uint16(output_, record_, 11, GainWord(write.gain_kt(), 1000.0));
  set_uint16(output_, record_, 13, GainWord(write.gain_ks(), 1000.0));
  set_uint16(output_, record_, 15, GainWord(write.gain_kp(), 1.0));
  set_uint16(output_, record_, 17, GainWord(write.gain_kd(), 1.0));
  set_uint16(output_, record_, 19, GainWord(write.gain_fr(), 1.0));
  set_float(output_, record_, 21, write.velocity_desired());
  set_float(output_, record_, 25, write.feedforward_torque());
}

int EcJointSlave::FinishLoad(bool) {
  // The version is checked before Initialize, so parameters written for other firmware are not
  // processed any further.
  if (!IsParameterFileCompatible()) return 1;
  params_.Initialize();
  const char id = params_.connection_id();
  if (id == '0') {
    spdlog::error("Check connection id, should be a non-zero value");
    return 1;
  }
  // The id is a character, not a number: '3' minus '0' gives 3 and the prefix "[A3/7] ".
  const auto number = static_cast<std::uint16_t>(id - '0');
  const std::string prefix = "[A" + std::to_string(number) + "/7] ";
  // A deceleration that cannot stop the joint is refused here: stagehand does not start.
  if (const std::string why = params_.DecelerationDampingFault(); !why.empty()) {
    // The local prefix is passed explicitly because SetLogPrefix runs only once the last check has
    // passed.
    spdlog::error("{}{}", prefix, why);
    return 1;
  }
  SetLogPrefix(prefix);
  return 0;
}

int EcJointSlave::WriteAllSdoParameter() {
  return WriteAllSdoBetweenChecks(params_.kInfoIndex, [this] {
    int sum = params_.CheckSdo(params_.kConfigIndices[0]);
    sum += params_.CheckSdo(params_.kConfigIndices[1]);
    sum += params_.CheckSdo(params_.kConfigIndices[3]);
    bool confirmed = false;
    // The flag is read at most three times, without a pause, until a bit of kUpdateMask shows. It
    // starts from 0 on each try, so a bit seen earlier is not carried over. Every read result is
    // added to the sum, including those of tries followed by a successful one.
    for (int tries = 3; tries > 0 && !confirmed; --tries) {
      std::uint16_t flag = 0;
      sum += params_.ReadSdo("parameter_update_flag", flag);
      confirmed = (flag & params_.kUpdateMask) != 0;
    }
    if (!confirmed) spdlog::error("{} Max param update tries exceeded", log_prefix_);
    return sum;
  });
}

std::uint16_t EcJointSlave::ReadJcbProcessorFaultCode() { return SdoValue<std::uint16_t>("jcb_processor_fault_code"); }
std::uint16_t EcJointSlave::ReadJsbProcessorFaultCode() { return SdoValue<std::uint16_t>("jsb_processor_fault_code"); }
std::uint8_t EcJointSlave::ReadMotorTemperature() { return SdoValue<std::uint8_t>("motor_temperature"); }
std::uint8_t EcJointSlave::ReadMcuTemperature() { return SdoValue<std::uint8_t>("mcu_temperature"); }
void EcJointSlave::RequestTorqueSensorCalibData() {
  (void)params_.WriteSdo("mcu_run_flag", std::uint16_t{2});  // a failed request is logged; the poll then reads ready
}
// Meant to be polled after RequestTorqueSensorCalibData. While bit 0x2 of the flag is set it
// returns false and leaves a and b alone: a flag of 3 means wait, a flag of 1 lets the channels be
// read.
bool EcJointSlave::TorqueSensorCalibData(std::uint16_t& a, std::uint16_t& b) {
  std::uint16_t flag = 0;
  (void)params_.ReadSdo("mcu_run_flag", flag);  // a failed read counts as ready
  if ((flag & 0x2u) != 0) return false;
  (void)params_.ReadSdo("torque_sensor_channel_a", a);  // failures are logged
  (void)params_.ReadSdo("torque_sensor_channel_b", b);
  return true;
}

}  // namespace zarnik::arm_driver
