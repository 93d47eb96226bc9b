/*
 * Checks whether an arm state comes from a supported driver and permits commands, and converts
 * joint values between two coordinate conventions. The conversion uses one direction and offset
 * per joint, loaded from the robot's URDF in the order of its movable joints. States are converted
 * one way and commands the other, both in place, so a message must be converted only once.
 */
#include "ZarnikArmMsgsUtility.h"
#include "QzvFileSystem.h"

#include <algorithm>
#include <cstring>

#include <tinyxml2.h>

namespace zarnik_arm_msgs {

// Both numbers must match exactly: 3.0 passes, while 3.1 and 2.0 do not.
bool IsArmDriverCompatible(const msg::ArmState& state) {
  return state.arm_driver().major_version() == 3 && state.arm_driver().minor_version() == 0;
}

bool IsCommandAllowed(const msg::ArmState& state) {
  switch (state.safety_board().system_state()) {
    case 9:
    case 10:
    case 12:
    case 14:
      return true;
    default:
      return false;
  }
}

void TransformMdhToRcaCoordinates(const std::vector<MdhToRcaCoordinateTransform>& table, msg::ArmState& state) {
  // Joints without a table entry keep their values, and surplus table entries are ignored.
  const std::size_t n = std::min(table.size(), msg::k_jointCount);
  for (std::size_t j = 0; j < n; ++j) {
    const float d = table[j].direction;
    const float o = table[j].offset;
    msg::JointState& s = state.joint()[j];
    s.joint_torque(d * s.joint_torque());
    s.motor_torque(d * s.motor_torque());
    // Positions take direction and offset, while velocities and torques take the direction alone.
    // With direction -1 and offset 0.5, a position of 0.2 becomes 0.3.
    s.link_position(d * s.link_position() + o);
    s.motor_position(d * s.motor_position() + o);
    s.link_velocity(d * s.link_velocity());
    s.motor_velocity(d * s.motor_velocity());
    s.estimated_friction(d * s.estimated_friction());
  }
}

void TransformRcaToMdhCoordinates(const std::vector<MdhToRcaCoordinateTransform>& table, msg::ArmCommand& command) {
  const std::size_t n = std::min(table.size(), msg::k_jointCount);
  for (std::size_t j = 0; j < n; ++j) {
    const float d = table[j].direction;
    const float o = table[j].offset;
    msg::JointCommand& c = command.joint()[j];
    // Undoes the state conversion by subtracting the offset first: 0.3 becomes -1 * (0.3 - 0.5) =
    // 0.2. Multiplying by the direction inverts it only when the direction is 1 or -1.
    c.position_desired(d * (c.position_desired() - o));
    c.velocity_desired(d * c.velocity_desired());
    c.torque_desired(d * c.torque_desired());
    c.feedforward_torque(d * c.feedforward_torque());
    c.gravity_compensation(d * c.gravity_compensation());
  }
}

// Fills the table with one entry per non-fixed joint, in document order. The table is emptied at
// the start and again on a parse error, so a failed load leaves no partial result.
QzvSt LoadMdhToRcaCoordinatesFromUrdf(const std::string& path, std::vector<MdhToRcaCoordinateTransform>& table) {
  table.clear();
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  std::string text, why;
  if (qzv::filesystem::_ReadNamedFile(path, qzv::filesystem::k_maxReadFileBytes, &text, &why) != QZV_OK)
    return _QZV_ERROR(QZV_FATAL, "failed to load the urdf file {:s}: {:s}", path, why);
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
    return _QZV_ERROR(QZV_FATAL, "failed to load the urdf file {:s}: {:s}", path, doc.ErrorStr());
  const tinyxml2::XMLElement* robot = doc.RootElement();
  if (robot == nullptr || std::strcmp(robot->Name(), "robot") != 0)
    return _QZV_ERROR(QZV_FATAL, "failed to parse the urdf file {:s}: the root element is not robot", path);
  int index = 0;
  // The index counts fixed joints too, so it gives the position among the joint elements and not
  // the table index. An unnamed third joint is reported as "#2".
  for (const tinyxml2::XMLElement* joint = robot->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint"), ++index) {
    const char* type = joint->Attribute("type");
    const char* name = joint->Attribute("name");
    const std::string label = name != nullptr ? std::string(name) : fmt::format("#{}", index);
    if (type == nullptr) {
      table.clear();
      return _QZV_ERROR(QZV_FATAL, "failed to parse the urdf file {:s}: joint {:s} has no type", path, label);
    }
    // Fixed joints have no moving coordinate, and an entry for one would shift the transforms of
    // the joints after it.
    if (std::strcmp(type, "fixed") == 0) continue;
    const tinyxml2::XMLElement* tr = joint->FirstChildElement("zarnik");
    // A missing element at either level leaves null, which the check below turns into one error
    // for the joint.
    if (tr != nullptr) tr = tr->FirstChildElement("mdh_to_rca_coordinate_transform");
    const tinyxml2::XMLElement* dir = tr != nullptr ? tr->FirstChildElement("direction") : nullptr;
    const tinyxml2::XMLElement* off = tr != nullptr ? tr->FirstChildElement("offset") : nullptr;
    MdhToRcaCoordinateTransform t;
    if (dir == nullptr || off == nullptr || dir->QueryFloatText(&t.direction) != tinyxml2::XML_SUCCESS ||
        off->QueryFloatText(&t.offset) != tinyxml2::XML_SUCCESS) {
      table.clear();
      return _QZV_ERROR(QZV_FATAL,
                        "failed to parse the urdf file {:s}: joint {:s} lacks a numeric "
                        "zarnik/mdh_to_rca_coordinate_transform direction and offset",
                        path, label);
    }
    table.push_back(t);
  }
  return QZV_OK;
}

}  // namespace zarnik_arm_msgs
