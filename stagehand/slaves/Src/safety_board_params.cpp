/*
 * Prepares the safety board's parameters: it packs the configuration word, computes a checksum
 * over the geometry and mass entries, and builds a dynamics model from the same records. All of it
 * reads the maps filled by the base class, so parsing comes first. Initialize must then precede
 * WriteAllSdo, because it puts the packed word into the record to be sent, and DynamicsParameters,
 * because it loads the flange pose. The checksum does not depend on Initialize, but on a constant
 * shared by all instances.
 */
#include "safety_board_params.h"

#include <spdlog/spdlog.h>

#include <boost/crc.hpp>
#include <cmath>
#include <cstring>
#include <mutex>

namespace zarnik::arm_driver {

namespace {
// Guards the process-wide constant. The getter returns a copy made under the lock, so CalculateCRC
// uses one and the same text at both ends even if another thread sets a new one meanwhile.
std::mutex g_crcMutex;
std::string g_crcConstant = SafetyBoardParams::kDefaultCrcIntegrityConstant;

std::string Link(int n, const char* what) { return "link" + std::to_string(n) + what; }
}  // namespace

// Eight joints connect nine bodies: joint i leads from body i to body i + 1. DynamicsParameters
// must fill its lists in this order.
DynamicsParams::DynamicsParams()
    : body_names{"base", "link1", "link2", "link3", "link4", "link5", "link6", "link7", "flange"},
      joint_names{"joint1", "joint2", "joint3", "joint4", "joint5", "joint6", "joint7", "link7_to_flange"} {}

SafetyBoardParams::SafetyBoardParams() = default;

void SafetyBoardParams::SetCrcIntegrityConstant(const std::string& constant) {
  std::lock_guard<std::mutex> lock(g_crcMutex);
  g_crcConstant = constant;
}
std::string SafetyBoardParams::CrcIntegrityConstant() {
  std::lock_guard<std::mutex> lock(g_crcMutex);
  return g_crcConstant;
}

// The result depends on the exact sequence: constant, 93 floats, constant. Note that masses and
// centres run through the seven links per quantity, while inertias run through the six terms per
// link; swapping those loops changes the checksum.
std::uint32_t SafetyBoardParams::CalculateCRC() const {
  spdlog::debug("safety board: calculating CRC from safety params");
  const std::string constant = CrcIntegrityConstant();
  boost::crc_32_type crc;
  crc.process_bytes(constant.data(), constant.size());
  float value = 0.0f;  // a missing entry feeds the value before it again (the first: 0)
  auto feed = [&](const std::string& name) {
    (void)ParsedSdo(name, value);  // logged when missing
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    // Fixes the byte order as low byte first on any host: 1.0f, bits 0x3F800000, is fed as 00 00
    // 80 3F.
    const unsigned char bytes[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    crc.process_bytes(bytes, 4);
  };
  feed("sphere_inner_radius");
  feed("sphere_outer_radius");
  for (const char* p : {"mdh_param_a", "mdh_param_d", "mdh_param_alpha"})
    for (int n = 1; n <= 7; ++n) feed(p + std::to_string(n));
  for (const char* p : {"_com_x", "_com_y", "_com_z", "_mass"})
    for (int n = 1; n <= 7; ++n) feed(Link(n, p));
  for (int n = 1; n <= 7; ++n)
    for (const char* p : {"_inertia_Ixx", "_inertia_Iyy", "_inertia_Izz", "_inertia_Ixy", "_inertia_Ixz", "_inertia_Iyz"})
      feed(Link(n, p));
  crc.process_bytes(constant.data(), constant.size());
  return crc.checksum();
}

void SafetyBoardParams::Initialize() {
  std::uint32_t input = 0, plane = 0;
  std::uint16_t activation = 0;
  if (ParsedNonSdo("input_configuration", input) != 0) input = 0;
  if (ParsedNonSdo("plane_configuration", plane) != 0) plane = 0;
  if (ParsedNonSdo("plane_activation", activation) != 0) activation = 0;
  // Activation starts at bit 16, plane at bit 8 and input at bit 0, with the top bit always set:
  // 3, 2 and 1 give 0x80030201. The fields stay separate only while plane and input are below 256.
  config_control_word_ = (static_cast<std::uint32_t>(activation) * 65536u + plane * 256u + input) | 0x80000000u;
  if (auto it = parsed_sdo_.find("config_control_word"); it != parsed_sdo_.end())
    it->second.value = std::to_string(config_control_word_);
  (void)ParsedNonSdo("cat1_cat2_deceleration_time", cat1_cat2_deceleration_time_);  // logged when missing
  float p[3] = {0, 0, 0};
  // Parsing into a local array keeps the member unchanged when the list is incomplete.
  if (ParsedNonSdo("position_flange_in_frame7", p, 3) == 0) position_flange_ = Eigen::Vector3f(p[0], p[1], p[2]);
  float r[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  // An Eigen matrix is column-major by default, so the first three numbers of the text form the
  // first column.
  if (ParsedNonSdo("rotation_flange_in_frame7", r, 9) == 0) rotation_flange_ = Eigen::Map<Eigen::Matrix3f>(r);
}

double SafetyBoardParams::SdoDouble(const std::string& name) const {
  double v = 0.0;  // a missing entry (logged) counts as zero
  (void)ParsedSdo(name, v);
  return v;
}

DynamicsParams SafetyBoardParams::DynamicsParameters() const {
  DynamicsParams d;
  // The sign of the midpoint between the link6 limits tells the arm's side: -0.2 and 3 give 1.4,
  // left. It affects only the log.
  if (parsed_sdo_.count("link6_min_position") != 0 && parsed_sdo_.count("link6_max_position") != 0) {
    const float m = static_cast<float>((SdoDouble("link6_min_position") + SdoDouble("link6_max_position")) * 0.5);
    if (m > 0)
      spdlog::info("[CHIRALITY] Left (normal) arm detected");
    else if (m < 0)
      spdlog::info("[CHIRALITY] Right (mirror) arm detected");
    else
      spdlog::warn("[CHIRALITY] Failed to determine arm chirality");
  }
  d.gravity = Eigen::Vector3d(SdoDouble("gravity_x"), SdoDouble("gravity_y"), SdoDouble("gravity_z"));
  // Entry 0 is the base with fixed values, so that link n sits at index n; the massless flange
  // follows at index 8.
  d.body_masses.push_back(1.0);
  d.body_coms.push_back(Eigen::Vector3d::Zero());
  d.body_inertias.push_back(Eigen::Matrix3d::Identity());
  for (int n = 1; n <= 7; ++n) {
    d.body_masses.push_back(SdoDouble(Link(n, "_mass")));
    d.body_coms.push_back(
        Eigen::Vector3d(SdoDouble(Link(n, "_com_x")), SdoDouble(Link(n, "_com_y")), SdoDouble(Link(n, "_com_z"))));
    const double ixx = SdoDouble(Link(n, "_inertia_Ixx")), iyy = SdoDouble(Link(n, "_inertia_Iyy")),
                 izz = SdoDouble(Link(n, "_inertia_Izz")), ixy = SdoDouble(Link(n, "_inertia_Ixy")),
                 ixz = SdoDouble(Link(n, "_inertia_Ixz")), iyz = SdoDouble(Link(n, "_inertia_Iyz"));
    Eigen::Matrix3d inertia;
    inertia << ixx, ixy, ixz, ixy, iyy, iyz, ixz, iyz, izz;
    d.body_inertias.push_back(inertia);
  }
  d.body_masses.push_back(0.0);
  d.body_coms.push_back(Eigen::Vector3d::Zero());
  d.body_inertias.push_back(Eigen::Matrix3d::Zero());
  // Modified DH: the child frame sits at Trans_x(a) Rot_x(alpha) Trans_z(d)
  // in its parent, so its origin is (a, -sin(alpha) d, cos(alpha) d).
  for (int n = 1; n <= 7; ++n) {
    const std::string s = std::to_string(n);
    const double a = SdoDouble("mdh_param_a" + s), dd = SdoDouble("mdh_param_d" + s),
                 alpha = SdoDouble("mdh_param_alpha" + s);
    const double c = std::cos(alpha), sn = std::sin(alpha);
    Eigen::Matrix3d r;
    // This is the transpose of Rot_x(alpha), so it takes parent coordinates into the child frame,
    // while the translation below is the child's origin in the parent. With alpha = pi/2 and d =
    // 0.3 that origin is (a, -0.3, 0).
    r << 1, 0, 0, 0, c, sn, 0, -sn, c;
    d.joint_rotations.push_back(r);
    d.joint_translations.push_back(Eigen::Vector3d(a, -sn * dd, c * dd));
  }
  // The fixed flange joint comes last, matching "link7_to_flange" in joint_names.
  d.joint_rotations.push_back(rotation_flange_.cast<double>());
  d.joint_translations.push_back(position_flange_.cast<double>());
  return d;
}

}  // namespace zarnik::arm_driver
