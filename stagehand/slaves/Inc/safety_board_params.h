#pragma once
// The safety board's parameter set: the safety parameter file (scrambled,
// guarded by a CRC-32 over its 93 safety values) and the plain safety
// functions file parsed into one ParamsBase; the configuration control word,
// the flange pose in the frame of link 7, and the arm's rigid-body model.
#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

#include "params_base.h"

namespace zarnik::arm_driver {

// The arm's rigid-body model: 9 bodies, 8 joints; joint i carries body i + 1
// on body i with rotation joint_rotations[i] (the transpose of the usual
// rotation of the child frame in the parent, as the dynamics engine's
// transforms take it) and translation joint_translations[i].
struct DynamicsParams {
  DynamicsParams();
  Eigen::Vector3d gravity = Eigen::Vector3d::Zero();
  std::vector<double> body_masses;
  std::vector<Eigen::Vector3d> body_coms;
  std::vector<Eigen::Matrix3d> body_inertias;
  std::vector<Eigen::Matrix3d> joint_rotations;
  std::vector<Eigen::Vector3d> joint_translations;
  std::vector<std::string> body_names;
  std::vector<std::string> joint_names;
};

class SafetyBoardParams : public ParamsBase {
public:
  SafetyBoardParams();
  ~SafetyBoardParams() override = default;

  // CRC-32/ISO-HDLC over the integrity constant, the 93 safety values as
  // little-endian 32-bit floats, and the constant again.
  std::uint32_t CalculateCRC() const;
  // Configuration control word into "config_control_word", the deceleration
  // time and the flange pose.
  void Initialize();
  DynamicsParams DynamicsParameters() const;

  const Eigen::Vector3f& position_flange_in_frame7() const { return position_flange_; }
  const Eigen::Matrix3f& rotation_flange_in_frame7() const { return rotation_flange_; }
  float cat1_cat2_deceleration_time() const { return cat1_cat2_deceleration_time_; }
  std::uint32_t config_control_word() const { return config_control_word_; }

  // The 8-character integrity constant: a setting that must equal the one
  // the parameter files' "crc_reference" values were made with.
  static void SetCrcIntegrityConstant(const std::string& constant);
  static std::string CrcIntegrityConstant();
  static constexpr const char* kDefaultCrcIntegrityConstant = "3C1F0A7E";

  const std::uint16_t kCheckIndicesAfterWrite[5] = {0x8001, 0x8002, 0x8003, 0x8004, 0x8005};
  const std::uint16_t kCheckIndexBeforeWrite = 0x9000;

private:
  double SdoDouble(const std::string& name) const;
  float cat1_cat2_deceleration_time_ = 0.0f;
  std::uint32_t config_control_word_ = 0;
  Eigen::Vector3f position_flange_ = Eigen::Vector3f::Zero();
  Eigen::Matrix3f rotation_flange_ = Eigen::Matrix3f::Zero();
};

}  // namespace zarnik::arm_driver
