#pragma once
// One link of the robot and the joint that moves it, as loaded from the robot
// model configuration. The robot model is its main reader.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"

namespace qzv {

// One graphic element of a link (defined with the configuration readers).
struct GraphicParams;

struct QzvRobotLinkParams {
  std::string linkName;                  // "link_name"
  std::string parentLinkName;            // "parent_link_name"
  QzvFrame poseInParent;                 // joint frame in the parent link's frame
  std::int32_t jointIndex = -1;          // link id: -1 for the base link, then 0, 1, ... in list order
  double mass = 0.0;                     // kg
  Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();       // kg m^2 about the centre of mass, link axes
  Eigen::Vector3d centerOfMass = Eigen::Vector3d::Zero();  // m, link frame
  std::string jointName;                 // "joint_name"
  std::int32_t jointType = 0;            // index into QzvJntTypeName
  const QzvRobotLinkParams* parentLink = nullptr;         // not owned; inside the robot data's link list
  std::vector<const QzvRobotLinkParams*> childLinks;      // not owned
  double jointMaxVel = 0.0;              // rad/s
  double jointMaxTorque = 0.0;           // Nm
  double jointMaxTorqueDiff = 0.0;
  double jointLimitUpper = 0.0;          // rad (m for prismatic joints)
  double jointLimitLower = 0.0;
  double preferJointPosition = 0.0;
  double gravityJointPosition = 0.0;
  double jointOffset = 0.0;
  bool velFilter = false;
  std::int32_t torqueDirection = 1;
  std::int32_t jointDirection = 1;
  double coulombFriction = 0.0;          // Nm
  double stictionFactor = 1.0;
  double viscousFriction = 0.0;          // Nm s/rad
  std::string jointPositionModeTorqueCmdCutoff;
  std::vector<std::shared_ptr<GraphicParams>> graphics;

  // Sets jointType from a joint type name ("rx" ... "fixed"), compared whole and with case.
  QzvSt setJointType(std::string_view name) {
    for (std::size_t i = 0; i < QzvJntTypeName.size(); ++i) {
      if (QzvJntTypeName[i] == name) {
        jointType = static_cast<std::int32_t>(i);
        return QZV_OK;
      }
    }
    return _QZV_ERROR(QZV_FAULT, "cannot find the joint type {:s}", std::string(name));
  }
};

}  // namespace qzv
