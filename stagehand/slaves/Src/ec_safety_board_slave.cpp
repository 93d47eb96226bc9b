/*
 * Supplies the safety board with the joint and tool data it monitors, decodes its status, and
 * verifies its parameters when they are loaded. UpdateMonitoredStates fills the output image
 * behind the control word, first with per-joint values and then with the tool. Tool data is first
 * moved from the flange frame to frame 7 and held in members, then packed as scaled integers.
 * After a load whose CRC matches, the same parameters also provide the arm model for the simulated
 * bus.
 */
#include "ec_safety_board_slave.h"

#include "arm_plant.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdlib>

namespace zarnik::arm_driver {

namespace {
// Each of the four joint blocks holds seven four-byte values, 28 bytes, which is why the offsets
// step 2, 30, 58, 86 and the tool follows at 114. Joint index 2 has its torque at 86 + 8 = 94.
constexpr unsigned kPdoEntrySpduHeader = 2;
constexpr unsigned kPdoEntryCrcSignature = 30;
constexpr unsigned kPdoEntryLinkPosition = 58;
constexpr unsigned kPdoEntryJointTorque = 86;
constexpr unsigned kPdoEntryArmTool = 114;

const SlaveFamilyTexts kTexts{"k", "{} Could not open: {}", "{} Loading ",
                              "{} expected firmware version {}, but parameter xml is {}", false, false, false};
}  // namespace

EcSafetyBoardSlave::EcSafetyBoardSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record)
    : EcParamSlave(slaveIndex, record, "[Safety Board]: ", kTexts) {}

void EcSafetyBoardSlave::CopyPDOFromEthercatToProtobuf(pdo::SafetyBoardEthercatRead& read) {
  using namespace image;
  read.set_status_word(static_cast<msg::SafetyBoardEthercatRead::StatusWord>(get_uint16(input_, record_, 0)));
  read.set_user_input_a(get_uint16(input_, record_, 2));
  read.set_user_output_a(get_uint16(input_, record_, 4));
  read.set_user_input_b(get_uint16(input_, record_, 6));
  read.set_user_output_b(get_uint16(input_, record_, 8));
  read.set_robot_fault(get_uint16(input_, record_, 10));
  read.set_system_fault(get_uint16(input_, record_, 12));
  const std::uint8_t state = get_uint8(input_, record_, 16);
  // The sync state is not passed on: the last other state is repeated instead. If the board
  // reports 3, then sync, the message says 3 both times.
  if (state == pdo::kSafetyStateSync) {
    read.set_system_state(static_cast<msg::SafetyBoardEthercatRead::State>(last_system_state_));
  } else {
    read.set_system_state(static_cast<msg::SafetyBoardEthercatRead::State>(state));
    last_system_state_ = state;
  }
  read.set_safety_input(get_uint8(input_, record_, 17));
  read.set_joint_position_min_limit(get_uint8(input_, record_, 22));
  read.set_joint_position_max_limit(get_uint8(input_, record_, 23));
  read.set_joint_velocity_limit(get_uint8(input_, record_, 24));
  read.set_joint_torque_limit(get_uint8(input_, record_, 25));
  read.set_safety_plane_limit(get_uint8(input_, record_, 26));
  read.set_tcp_limit(get_uint8(input_, record_, 27));
  read.set_energy_limit(get_uint8(input_, record_, 28));
  read.set_joint_sequence_number_mismatch(get_uint8(input_, record_, 29));
  read.set_joint_crc_signature_mismatch(get_uint8(input_, record_, 30));
}

void EcSafetyBoardSlave::CopyPDOFromProtobufToEthercat(const pdo::SafetyBoardEthercatWrite& write) {
  image::set_uint16(output_, record_, 0, static_cast<std::uint16_t>(write.control_word() & 0xFFFFu));
}

void EcSafetyBoardSlave::UpdateMonitoredStates(const pdo::ArmState* state, const pdo::ArmCommand* command,
                                               const std::vector<JointSlave*>& joints) {
  CopyJointDataToSafetyBoard(state, joints);
  CopyToolDataToSafetyBoard(command);
}

void EcSafetyBoardSlave::CopyJointDataToSafetyBoard(const pdo::ArmState* state,
                                                    const std::vector<JointSlave*>& joints) {
  // A null state ends the whole process, whereas a null command is accepted further down and
  // stands for the default tool.
  if (state == nullptr) {
    spdlog::error("Null pointer arm state input");
    std::exit(1);
  }
  // The board has room for seven joints; never read past the joint slaves.
  std::size_t n = static_cast<std::size_t>(state->joint_size());
  // The smallest of the three counts wins: seven joint states with six slaves write six joints,
  // and the seventh slot of the image keeps its previous content.
  if (n > joints.size()) n = joints.size();
  if (n > kMaxJoints) n = kMaxJoints;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& j = state->joint(static_cast<int>(i));
    const unsigned o = static_cast<unsigned>(4 * i);
    // With fault_trigger_ set, the header goes out as 0 while the signature beside it remains the
    // one the joint reported.
    image::set_uint32(output_, record_, kPdoEntrySpduHeader + o, fault_trigger_ ? 0u : j.spdu_header());
    image::set_uint32(output_, record_, kPdoEntryCrcSignature + o, j.crc_signature());
    // The raw position comes from the slave object, since the state message may hold a linearized
    // one. State and slave are paired by index, so both lists must be in the same joint order.
    image::set_float(output_, record_, kPdoEntryLinkPosition + o, joints[i]->LinkPositionRaw());
    image::set_float(output_, record_, kPdoEntryJointTorque + o, j.torque());
  }
}

void EcSafetyBoardSlave::UpdateToolSafetyData(const pdo::ArmCommand* command) {
  const pdo::ArmTool& tool =
      (command != nullptr && command->has_tool()) ? command->tool() : pdo::ArmTool::default_instance();
  const Eigen::Vector3f& p = params_.position_flange_in_frame7();
  const Eigen::Matrix3f& r = params_.rotation_flange_in_frame7();
  // The point is rotated first and then shifted by the flange position. With no rotation and p =
  // (0, 0, 0.1), a centre of mass at (0, 0, 0.05) becomes (0, 0, 0.15); a point at the origin
  // lands on p itself.
  const Eigen::Vector3f com = r * Eigen::Vector3f(tool.com_x(), tool.com_y(), tool.com_z()) + p;
  const Eigen::Vector3f tcp = r * Eigen::Vector3f(tool.tcp_x(), tool.tcp_y(), tool.tcp_z()) + p;
  for (int k = 0; k < 3; ++k) {
    tool_com_[k] = com[k];
    tool_tcp_[k] = tcp[k];
  }
  tool_mass_ = tool.mass();
}

std::int16_t EcSafetyBoardSlave::CoordinateWord(float value) {
  const double product = static_cast<double>(value) * 1000.0;
  // Values are sent in thousandths with the fraction dropped, so 0.1075 becomes 107. NaN and
  // anything that does not fit 16 bits, such as 40.0, become INT16_MIN, so the cast below stays
  // defined.
  if (!(product > -32769.0 && product < 32768.0)) return INT16_MIN;
  return static_cast<std::int16_t>(product);
}

void EcSafetyBoardSlave::CopyToolDataToSafetyBoard(const pdo::ArmCommand* command) {
  // This has to come first: the packing below reads the members that it refreshes.
  UpdateToolSafetyData(command);
  const double mass = static_cast<double>(tool_mass_) * 1000.0;
  // The mass is scaled by 1000 too, so 1.5 becomes 1500. The range test protects the cast, and NaN
  // fails it and gives 0.
  const std::int32_t massWord =
      (mass > -2147483649.0 && mass < 2147483648.0) ? static_cast<std::int32_t>(mass) : 0;
  image::set_uint16(output_, record_, kPdoEntryArmTool, static_cast<std::uint16_t>(massWord & 0xFFFF));
  for (unsigned k = 0; k < 3; ++k) {
    // The two points lie one after the other behind the mass word: centre of mass at 116, 118, 120
    // and tcp at 122, 124, 126.
    image::set_int16(output_, record_, kPdoEntryArmTool + 2 + 2 * k, CoordinateWord(tool_com_[k]));
    image::set_int16(output_, record_, kPdoEntryArmTool + 8 + 2 * k, CoordinateWord(tool_tcp_[k]));
  }
}

std::uint32_t EcSafetyBoardSlave::ReadProcessorFaultCode() { return SdoValue<std::uint32_t>("fault_code_processor"); }
std::uint8_t EcSafetyBoardSlave::ReadSafetyInputMismatch() {
  return SdoValue<std::uint8_t>("fault_safety_input_mismatch");
}

int EcSafetyBoardSlave::CheckCrc(const char* format) {
  // Starting from 0 means a file without a reference is still compared, and passes only if the
  // computed CRC is 0 as well.
  std::uint32_t reference = 0;
  (void)params_.ParsedNonSdo("crc_reference", reference);  // missing: 0 (logged)
  const std::uint32_t computed = params_.CalculateCRC();
  if (reference != computed) {
    // The format arrives as a parameter, so it cannot be checked at compile time and needs
    // fmt::runtime. Both callers' texts must take the prefix, the reference and the computed value
    // in that order.
    spdlog::error(fmt::runtime(format), log_prefix_, reference, computed);
    return 1;
  }
  return 0;
}

int EcSafetyBoardSlave::FinishLoad(bool scrambled) {
  if (!IsParameterFileCompatible()) return 1;
  const int r = CheckCrc(scrambled ? "{} crc mismatch in xml parameters. reference value: {}, calculated value: {}"
                                   : "{}crc mismatch in xml parameters. reference value: {}, calculated value: {}");
  // On the simulated bus the arm on the wire is the arm these parameters describe:
  // its weight and inertia load the joints (a model that cannot be built loads none).
  if (r == 0) EcSimSetArmPlant(RigidBodyArmPlant::Make(params_.DynamicsParameters()));
  return r;
}

int EcSafetyBoardSlave::LoadSafetyFunctionsParameterFile(const std::string& path, unsigned slaveIndex,
                                                         const std::string& slaveName) {
  // A parse error is returned with its own code and an incompatible version as 1; in both cases
  // Initialize is not reached.
  const int r = params_.ParseFromXmlFile(path, static_cast<std::uint16_t>(slaveIndex), slaveName);
  if (r != 0) return r;
  if (!IsParameterFileCompatible()) return 1;
  params_.Initialize();
  return 0;
}

int EcSafetyBoardSlave::WriteAllSdoParameter() {
  return WriteAllSdoBetweenChecks(params_.kCheckIndexBeforeWrite, [this] {
    // The two radii are checked by entry name, the rest by index. Results are summed, so one
    // failing check does not stop those after it.
    int sum = params_.CheckSdo(std::string("sphere_inner_radius"));
    sum += params_.CheckSdo(std::string("sphere_outer_radius"));
    for (std::uint16_t index : params_.kCheckIndicesAfterWrite) sum += params_.CheckSdo(index);
    return sum;
  });
}

}  // namespace zarnik::arm_driver
