#pragma once
// The arm driver parameter file ("arm_driver_param.xml"): the arm driver
// version it was written for, the two DDS topic names and the names of the
// slave parameter files, relative to the file's own folder.
//
//   <arm_driver_param>
//     <arm_driver_version>1.20.1.a</arm_driver_version>
//     <arm_state_topic>..</arm_state_topic> <arm_command_topic>..</arm_command_topic>
//     <user_board_param_file>..</user_board_param_file> ... <joint_1_param_file>..
//   </arm_driver_param>
// Only the first child of each name counts; text is taken as the XML reader
// delivers it (white space preserved). The reader is this program's own and
// follows the same keys and layout as the controller's reader of the file.
#include <memory>
#include <string>

#include "tinyxml2_fwd.h"

namespace zarnik::arm_driver {

constexpr const char* kArmDriverVersion = "1.20.1";
constexpr const char* kArmDriverCode = "a";

class ArmDriverParamParser {
public:
  ArmDriverParamParser();
  ~ArmDriverParamParser();

  // Loads the document; the directory prefix becomes the path up to its last
  // slash or backslash followed by "/", or "./" for a path without a folder.
  void Load(const std::string& path);
  bool IsOpen() const { return root_ != nullptr; }
  // The file's arm_driver_version must read exactly "1.20.1.a".
  bool IsParameterFileCompatible() const;
  static std::string LogPrefix() { return "[Arm Driver Params Parser] "; }

  std::string arm_driver_version() const { return Text("arm_driver_version"); }
  std::string arm_state_topic() const { return Text("arm_state_topic"); }
  std::string arm_command_topic() const { return Text("arm_command_topic"); }
  // Directory prefix + the element's text; "" (no prefix) when the element is missing.
  std::string user_board_param_file() const { return File("user_board_param_file"); }
  std::string safety_board_param_file() const { return File("safety_board_param_file"); }
  std::string safety_functions_param_file() const { return File("safety_functions_param_file"); }
  std::string braking_board_param_file() const { return File("braking_board_param_file"); }
  std::string wrist_sensor_param_file() const { return File("wrist_sensor_param_file"); }
  std::string wrist_interface_board_param_file() const { return File("wrist_interface_board_param_file"); }
  std::string joint_param_file(unsigned n) const { return File("joint_" + std::to_string(n) + "_param_file"); }
  const std::string& directory_prefix() const { return prefix_; }

private:
  std::string Text(const std::string& element) const;
  std::string File(const std::string& element) const;

  std::unique_ptr<tinyxml2::XMLDocument> doc_;
  const tinyxml2::XMLElement* root_ = nullptr;
  std::string prefix_;
};

}  // namespace zarnik::arm_driver
