/*
 * Builds slave parameter files as XML text from one in-memory arm model and a few options, then
 * writes them scrambled or plain. SafetyModel::Ordered is the hinge: both the checksum and the
 * safety board's entries are taken from its list, so values and reference agree unless Options
 * asks for a mismatch. WriteArmParamSet produces the parameter side, and WriteArmBus the matching
 * simulated bus in a subfolder of its own. The two share no state, only literal chip id values
 * that have to be kept equal by hand.
 */
#pragma once
// Writes a complete parameter set of the simulated arm (stagehand/ecat/
// fixtures/arm_bus.txt) into a folder: the arm driver parameter file and the
// scrambled slave parameter files whose SDO entries match the simulated
// slaves' object dictionaries, with the safety parameters' CRC reference
// computed here independently of the driver (byte by byte with Boost's CRC).
#include <boost/crc.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../ecat/test/EcTestUtil.h"

#include "QzvValueScrambler.h"

namespace armfix {

// Nine significant digits are enough for a float to survive the trip through text with the same
// bits. The checksum depends on this, as it is taken over the bits: 0.2f is written as
// 0.200000003, which reads back as 0.2f, whereas fewer digits could land on a neighbouring float.
inline std::string Num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

// Filled by position throughout this header, so the member order is part of its use: {"gravity_z",
// "-9.81", "REAL", "RW", 3} sets name, value, type, access and subindex. Entries that leave out
// the last two become "RW" at subindex 1.
struct Sdo {
  std::string name, value, type, access = "RW";
  int sub = 1;
};
struct Obj {
  std::string index;
  std::vector<Sdo> entries;
};
// Names and values go into the attributes as they are, without escaping, so callers must pass text
// free of quotes, ampersands and angle brackets. An empty objs gives a file with non_sdo lines
// only.
inline std::string SlaveXml(const std::string& name, const std::vector<Obj>& objs,
                            const std::vector<std::pair<std::string, std::string>>& nonSdo) {
  std::string x = "<?xml version=\"1.0\"?>\n<slave Name=\"" + name + "\">\n";
  for (const auto& o : objs) {
    x += "  <sdo_address Index=\"" + o.index + "\">\n";
    for (const auto& e : o.entries)
      x += "    <sdo Name=\"" + e.name + "\" Value=\"" + e.value + "\" SubIndex=\"" + std::to_string(e.sub) +
           "\" Type=\"" + e.type + "\" Access=\"" + e.access + "\"/>\n";
    x += "  </sdo_address>\n";
  }
  for (const auto& [n, v] : nonSdo) x += "  <non_sdo Name=\"" + n + "\" Value=\"" + v + "\"/>\n";
  return x + "</slave>\n";
}

inline void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// Uses the same getKey() as LoadScrambled, which is what lets the driver side turn the file back
// into this XML.
inline void WriteScrambled(const std::string& path, const std::string& xml) {
  Write(path, zarnik::encryption::encode(xml, zarnik::encryption::getKey()));
}

// The arm model of the safety parameter file, in the order the CRC takes it.
struct SafetyModel {
  float sphere_inner = 0.2f, sphere_outer = 1.2f;
  float a[7] = {0, 0, 0, 0.0825f, -0.0825f, 0, 0.088f};
  float d[7] = {0.333f, 0, 0.316f, 0, 0.384f, 0, 0};
  float alpha[7] = {0, -1.57079633f, 1.57079633f, 1.57079633f, -1.57079633f, 1.57079633f, 1.57079633f};
  // Indexed axis first, then link, the other way round from inertia: com[2][0] is link 1's z
  // value.
  float com[3][7] = {{0.01f, -0.02f, 0.03f, 0.04f, -0.05f, 0.06f, 0.07f},
                     {0.1f, 0.11f, -0.12f, 0.13f, 0.14f, 0.15f, -0.16f},
                     {-0.2f, 0.21f, 0.22f, -0.23f, 0.24f, 0.25f, 0.26f}};
  float mass[7] = {4.97f, 0.65f, 3.23f, 3.59f, 1.23f, 1.67f, 0.74f};
  float inertia[7][6];  // Ixx Iyy Izz Ixy Ixz Iyz
  // Gives each link its own figures, so that swapped links or axes change the result. Link 1 gets
  // Ixx 0.01 and Ixy -0.0004; link 7 gets Izz 0.072.
  SafetyModel() {
    for (int n = 0; n < 7; ++n)
      for (int k = 0; k < 6; ++k) inertia[n][k] = (k < 3 ? 0.01f * (n + 1) + 0.001f * k : -0.0001f * (n + k + 1));
  }
  // The order is a contract: the checksum changes if two differing entries swap places, and
  // SafetyBoardXml sorts entries into objects by their position here. The list holds 93 values: 2
  // radii at 0-1, 21 joint geometry values at 2-22, 21 centres of mass at 23-43, 7 masses at 44-50
  // and 42 inertias at 51-92.
  std::vector<std::pair<std::string, float>> Ordered() const {
    std::vector<std::pair<std::string, float>> v{{"sphere_inner_radius", sphere_inner},
                                                 {"sphere_outer_radius", sphere_outer}};
    for (int n = 0; n < 7; ++n) v.emplace_back("mdh_param_a" + std::to_string(n + 1), a[n]);
    for (int n = 0; n < 7; ++n) v.emplace_back("mdh_param_d" + std::to_string(n + 1), d[n]);
    for (int n = 0; n < 7; ++n) v.emplace_back("mdh_param_alpha" + std::to_string(n + 1), alpha[n]);
    const char* axes[3] = {"_com_x", "_com_y", "_com_z"};
    // Runs through all links for x, then for y, then for z, while the inertias below run through
    // all six terms of one link before the next.
    for (int k = 0; k < 3; ++k)
      for (int n = 0; n < 7; ++n) v.emplace_back("link" + std::to_string(n + 1) + axes[k], com[k][n]);
    for (int n = 0; n < 7; ++n) v.emplace_back("link" + std::to_string(n + 1) + "_mass", mass[n]);
    const char* in[6] = {"_inertia_Ixx", "_inertia_Iyy", "_inertia_Izz", "_inertia_Ixy", "_inertia_Ixz", "_inertia_Iyz"};
    for (int n = 0; n < 7; ++n)
      for (int k = 0; k < 6; ++k) v.emplace_back("link" + std::to_string(n + 1) + in[k], inertia[n][k]);
    return v;
  }
  // The constant is fed in as its characters, not as a parsed number, once before and once after
  // the values. With the default eight characters the checksum covers 8 + 93 * 4 + 8 = 388 bytes.
  std::uint32_t Crc(const std::string& constant) const {
    boost::crc_32_type crc;
    crc.process_bytes(constant.data(), constant.size());
    for (const auto& [name, value] : Ordered()) {
      std::uint32_t bits;
      std::memcpy(&bits, &value, 4);
      // Shifting takes the lowest byte first whatever the host's byte order: 1.0f has the bits
      // 0x3F800000 and goes in as 00, 00, 80, 3F.
      for (int b = 0; b < 4; ++b) crc.process_byte(static_cast<unsigned char>(bits >> (8 * b)));
    }
    crc.process_bytes(constant.data(), constant.size());
    return crc.checksum();
  }
};

struct Options {
  std::string crcConstant = "3C1F0A7E";
  // Makes the stored reference differ from the true checksum while the model values stay intact.
  bool corruptCrc = false;
  // The default equals the value WriteArmBus puts into the simulated braking board; another value
  // makes the parameter set and the bus disagree.
  std::string chipIdPart2 = "11259375";
  // Goes into all seven joint files. IsCompatible looks only at the part after the last dot, here
  // "q".
  std::string jointFirmware = "1.3.0.q";
};

inline std::string SafetyBoardXml(const SafetyModel& m, const Options& o) {
  const auto values = m.Ordered();
  std::vector<Obj> objs{{"0x9000", {{"firmware_version", "2.1.0.k", "STRING", "RO", 1}}},
                        {"0x8001",
                         {{"config_control_word", "0", "UDINT", "RW", 1},
                          {"sphere_inner_radius", Num(m.sphere_inner), "REAL", "RW", 2},
                          {"sphere_outer_radius", Num(m.sphere_outer), "REAL", "RW", 3}}},
                        {"0x8002", {{"cat1_cat2_deceleration_time", "0.7", "REAL", "RW", 1}}}};
  Obj mdh{"0x8003", {}}, com{"0x8004", {}}, inr{"0x8005", {}};
  // Starts at 2 because both radii are already placed in 0x8001 above.
  for (std::size_t i = 2; i < values.size(); ++i) {
    Obj& target = i < 23 ? mdh : (i < 51 ? com : inr);
    // Subindexes restart at 1 in each object: position 2 becomes 0x8003 sub 1, 23 becomes 0x8004
    // sub 1, 50 (the last mass) 0x8004 sub 28, and 92 becomes 0x8005 sub 42. Adding a value to
    // Ordered shifts these limits.
    const int sub = static_cast<int>(i < 23 ? i - 1 : (i < 51 ? i - 22 : i - 50));
    target.entries.push_back({values[i].first, Num(values[i].second), "REAL", "RW", sub});
  }
  objs.push_back(mdh);
  objs.push_back(com);
  objs.push_back(inr);
  objs.push_back({"0x8006",
                  {{"gravity_x", "0", "REAL", "RW", 1},
                   {"gravity_y", "0", "REAL", "RW", 2},
                   {"gravity_z", "-9.81", "REAL", "RW", 3},
                   {"link6_min_position", "-0.0873", "REAL", "RW", 4},
                   {"link6_max_position", "3.75", "REAL", "RW", 5}}});
  objs.push_back({"0x7000",
                  {{"fault_code_processor", "0", "UDINT", "RO", 1},
                   {"fault_safety_input_mismatch", "0", "USINT", "RO", 2}}});
  // Adding 1 changes the reference for every checksum, since the unsigned sum simply wraps to 0 at
  // the top value.
  const std::uint32_t crc = m.Crc(o.crcConstant) + (o.corruptCrc ? 1u : 0u);
  return SlaveXml("SafetyBoard", objs, {{"crc_reference", std::to_string(crc)}});
}

// Only the slave name and connection_id depend on n; the other values are the same for all joints.
// Some names, such as link_position_min and measured_torque_limit, appear both as sdo and as
// non_sdo entries, so a changed limit has to be edited in both lists.
inline std::string JointXml(int n, const Options& o) {
  std::vector<Obj> objs{
      {"0x9000", {{"firmware_version", o.jointFirmware, "STRING", "RO", 1}, {"joint_type", "1", "UINT", "RO", 2}}},
      {"0x8000",
       {{"gear_ratio", "101", "REAL", "RW", 1},
        {"motor_kt", "0.07", "REAL", "RW", 2},
        {"motor_inertia", "2e-05", "REAL", "RW", 3},
        {"joint_stiffness", "20000", "REAL", "RW", 4},
        {"friction_viscous", "0.5", "REAL", "RW", 5}}},
      {"0x8001",
       {{"motor_temperature_limit", "90", "USINT", "RW", 1},
        {"mcu_temperature_limit", "85", "USINT", "RW", 2},
        {"motor_continuous_current_limit", "6.5", "REAL", "RW", 3},
        {"link_velocity_limit", "2.5", "REAL", "RW", 4},
        {"measured_torque_limit", "180", "REAL", "RW", 5}}},
      {"0x8002",
       {{"parameter_update_flag", "256", "UINT", "RW", 1}, {"connection_id", std::to_string(n), "USINT", "RW", 2}}},
      {"0x8003", {{"link_position_min", "-3.05", "REAL", "RW", 1}, {"link_position_max", "3.05", "REAL", "RW", 2}}},
      {"0x7000",
       {{"jcb_processor_fault_code", "0", "UINT", "RO", 1},
        {"jsb_processor_fault_code", "0", "UINT", "RO", 2},
        {"motor_temperature", "35", "USINT", "RO", 3},
        {"mcu_temperature", "40", "USINT", "RO", 4},
        {"torque_sensor_channel_a", "32768", "UINT", "RO", 5},
        {"torque_sensor_channel_b", "32768", "UINT", "RO", 6},
        {"mcu_run_flag", "0", "UINT", "RW", 7}}}};
  return SlaveXml("Joint" + std::to_string(n), objs,
                  {{"joint_type", "KM2"},
                   {"link_position_min", "-3.05"},
                   {"link_position_max", "3.05"},
                   {"position_control_gain_kp", "99.9"},
                   {"position_control_gain_kd", "2"},
                   {"deceleration_damping", "80"},
                   {"measured_torque_limit", "180"},
                   {"mcu_temperature_limit", "85"},
                   {"link_encoder_linearization", "0 0 0 0 1 0"}});
}

// The simulated arm bus in dir/bus: arm_bus.txt, weighted, and the fixture dictionaries,
// with the braking board's chip id set to the parts 1, 11259375, 0 and
// 4294967295 that the parameter set records. Returns the bus file's path.
inline std::string WriteArmBus(const std::string& parent) {
  namespace fs = std::filesystem;
  // The subfolder keeps this safety_board.xml, a simulated dictionary, from overwriting the
  // parameter file of the same name when both sets go into one parent folder.
  const std::string dir = parent + "/bus";
  fs::create_directories(dir);
  const std::string src = ECAT_FIXTURE_DIR;
  for (const char* f : {"joint.xml", "safety_board.xml", "user_board.xml", "wrist_board.xml", "ft_sensor.xml"})
    fs::copy_file(src + "/" + f, dir + "/" + f, fs::copy_options::overwrite_existing);
  Write(dir + "/arm_bus.txt", ectest::Weighted(ectest::ReadFile(src + "/arm_bus.txt")));
  std::ifstream in(src + "/braking_board.xml");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  const char* parts[4][2] = {{"305419896", "1"}, {"2596069104", "11259375"}, {"19088743", "0"},
                             {"2309737967", "4294967295"}};
  for (const auto& p : parts) {
    // Matching the whole quoted attribute keeps a number from being found inside a longer one.
    // Only the first occurrence is replaced, and a value that is not found leaves the text
    // unchanged.
    const std::string from = std::string("Value=\"") + p[0] + "\"";
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), std::string("Value=\"") + p[1] + "\"");
  }
  Write(dir + "/braking_board.xml", text);
  return dir + "/arm_bus.txt";
}

// Writes the set; returns the arm driver parameter file's path.
inline std::string WriteArmParamSet(const std::string& dir, const Options& o = {}) {
  // dir must already exist, because Write opens files but creates no folders.
  const SafetyModel model;
  WriteScrambled(dir + "/safety_board.xml", SafetyBoardXml(model, o));
  // Written as plain XML, unlike the slave files around it. Its cat1_cat2_deceleration_time is
  // 0.5, while safety_board.xml carries 0.7 under the same name, so the two sources can be told
  // apart.
  Write(dir + "/safety_functions.xml",
        SlaveXml("SafetyBoard", {},
                 {{"input_configuration", "1"},
                  {"plane_configuration", "2"},
                  {"plane_activation", "3"},
                  {"cat1_cat2_deceleration_time", "0.5"},
                  {"position_flange_in_frame7", "0 0 0.107"},
                  {"rotation_flange_in_frame7", "1 0 0 0 1 0 0 0 1"}}));
  for (int n = 1; n <= 7; ++n) WriteScrambled(dir + "/joint_" + std::to_string(n) + ".xml", JointXml(n, o));
  WriteScrambled(dir + "/braking_board.xml",
                 SlaveXml("BrakingBoard",
                          {{"0x9000", {{"firmware_version", "1.0.4.b", "STRING", "RO", 1}}},
                           {"0x9001",
                            {{"unique_chip_id_part_1", "1", "UDINT", "RO", 1},
                             {"unique_chip_id_part_2", o.chipIdPart2, "UDINT", "RO", 2},
                             {"unique_chip_id_part_3", "0", "UDINT", "RO", 3},
                             {"unique_chip_id_part_4", "4294967295", "UDINT", "RO", 4}}}},
                          {}));
  WriteScrambled(dir + "/user_board.xml",
                 SlaveXml("UserBoard", {{"0x9000", {{"firmware_version", "1.1.0.a", "STRING", "RO", 1}}}}, {}));
  WriteScrambled(dir + "/wrist_board.xml",
                 SlaveXml("WristBoard", {{"0x9000", {{"firmware_version", "1.0.2.a", "STRING", "RO", 1}}}}, {}));
  WriteScrambled(dir + "/ft_sensor.xml",
                 SlaveXml("FTSensor",
                          {{"0x9000", {{"firmware_version", "1.2.0.a", "STRING", "RO", 1}}},
                           {"0x8000", {{"cutoff_frequency", "200", "REAL", "RW", 1}}}},
                          {}));
  // The names listed here are bare and must match the files written above; renaming one means
  // changing both places.
  std::string p = "<?xml version=\"1.0\"?>\n<arm_driver_param>\n  <arm_driver_version>1.20.1.a</arm_driver_version>\n"
                  "  <arm_state_topic>arm_state</arm_state_topic>\n  <arm_command_topic>arm_command</arm_command_topic>\n"
                  "  <user_board_param_file>user_board.xml</user_board_param_file>\n"
                  "  <safety_board_param_file>safety_board.xml</safety_board_param_file>\n"
                  "  <safety_functions_param_file>safety_functions.xml</safety_functions_param_file>\n"
                  "  <braking_board_param_file>braking_board.xml</braking_board_param_file>\n"
                  "  <wrist_sensor_param_file>ft_sensor.xml</wrist_sensor_param_file>\n"
                  "  <wrist_interface_board_param_file>wrist_board.xml</wrist_interface_board_param_file>\n";
  for (int n = 1; n <= 7; ++n)
    p += "  <joint_" + std::to_string(n) + "_param_file>joint_" + std::to_string(n) + ".xml</joint_" +
         std::to_string(n) + "_param_file>\n";
  p += "</arm_driver_param>\n";
  Write(dir + "/arm_driver_param.xml", p);
  return dir + "/arm_driver_param.xml";
}

}  // namespace armfix
