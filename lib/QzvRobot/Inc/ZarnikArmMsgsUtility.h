#pragma once
// Helpers of the second arm link for the IDL arm messages: the arm driver's
// version test, the safety states in which joint commands are allowed, and the
// conversion of joint values between the arm driver's convention (MDH) and the
// controller's (RCA), joint by joint: rca = direction * mdh + offset for
// positions, rca = direction * mdh for velocities and torques.
#include <string>
#include <vector>

#include "QzvStatus.h"
#include "ZarnikArmIdlMsgs.h"

namespace zarnik_arm_msgs {

struct MdhToRcaCoordinateTransform {
  float direction = 1.0f;
  float offset = 0.0f;
};

// Arm driver 3.0.x.
bool IsArmDriverCompatible(const msg::ArmState& state);
// Safety states RECOVERY (9), REDUCED (10), NORMAL (12) and TRANSITION (14).
bool IsCommandAllowed(const msg::ArmState& state);
// Converts the joints that have a table entry (at most seven), in place.
void TransformMdhToRcaCoordinates(const std::vector<MdhToRcaCoordinateTransform>& table, msg::ArmState& state);
void TransformRcaToMdhCoordinates(const std::vector<MdhToRcaCoordinateTransform>& table, msg::ArmCommand& command);
// Fills the table from the robot's URDF: one entry per joint element of the
// root "robot" whose type is not "fixed", in document order, from its
// zarnik/mdh_to_rca_coordinate_transform/{direction, offset}. A file that
// cannot be read, or a joint entry that is incomplete or not numeric, fails
// with -1 and leaves the table empty.
QzvSt LoadMdhToRcaCoordinatesFromUrdf(const std::string& path, std::vector<MdhToRcaCoordinateTransform>& table);

}  // namespace zarnik_arm_msgs
