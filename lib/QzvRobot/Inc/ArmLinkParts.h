#pragma once
// Parts that the two links to the arm driver (protobuf arm messages and IDL arm
// messages) hold alike, whatever message types carry the values: the gripper
// bridge over the link's own arm command and state, and the joint velocities
// merged from the arm's motor and link velocities.
#include <Eigen/Core>

#include "LpfButterworth.h"
#include "QzvIOData.h"
#include "QzvRobotData.h"
#include "QzvStatus.h"
#include "RobotDevices.h"

namespace qzv {

// The gripper bridge of a link whose wrist board fields travel in its arm
// command and arm state messages.
template <class Command, class State>
class ArmMessageDevice : public RobotInternalDeviceInterface {
public:
  // The link's messages the exchange writes and reads.
  QzvSt init(Command* command, State* state) {
    _QZV_ASSERT(command != nullptr, "armCommand != nullptr");
    _QZV_ASSERT(state != nullptr, "armState != nullptr");
    m_armCommand = command;
    m_armState = state;
    return QZV_OK;
  }

  Command* m_armCommand = nullptr;
  State* m_armState = nullptr;
};

// Joint velocities of a link's cycle: the link fills the arm's motor and link
// velocities of its joints, run puts the joint velocities (the filtered motor
// velocity where the link record asks for it, the raw one otherwise), their
// difference quotient as accelerations and the link velocities into the
// sensor record. Nothing allocates after init.
struct JointVelocityMerge {
  // The 10 Hz first-order motor velocity filter and the vectors of n joints.
  QzvSt init(Eigen::Index n);
  QzvSt run(const QzvRobotData& robotData, Eigen::Index n, QzvSensorData& sensor);

  LpfButterworth<Eigen::VectorXd> filter;
  Eigen::VectorXd rawMotorVel;
  Eigen::VectorXd filteredMotorVel;
  Eigen::VectorXd newVel;
  Eigen::VectorXd linkVel;
};

}  // namespace qzv
