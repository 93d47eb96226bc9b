/*
 * Defines a plain record of robot values and two channel classes built on QzvNanomsg that carry
 * it. Publisher and subscriber each own one protobuf message: the sending side fills its message
 * from a record, and the receiving side fills a record from the last message received. Filling is
 * separate from the transfer, so a caller can work with the message alone through message().
 */
#pragma once
// Snapshot of the robot published on the RobotStatus channel, and the
// publisher and subscriber that carry it as ProtoRobotState over nanomsg.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvNanomsg.h"

namespace proto {
// A forward declaration keeps the generated protobuf header out of this one. std::unique_ptr needs
// the complete type to delete it, so both channel classes declare their destructors here and
// define them where that type is known.
class ProtoRobotState;
}

namespace qzv {

struct QzvRobotState {
  struct GPIOState {
    std::string name;
    bool isConnected = false;
  };

  // The array length is fixed at 16, and the braces zero the elements.
  std::array<std::int32_t, 16> gpioIn{};
  std::array<std::int32_t, 16> gpioOut{};
  std::vector<GPIOState> gpioStates;
  // Dynamic vectors start with size 0, so check size() before indexing one in a record that has
  // not been filled.
  Eigen::VectorXd jntPos;
  Eigen::VectorXd jntVel;
  Eigen::VectorXd jntAcc;
  Eigen::VectorXd jntTorque;
  Eigen::VectorXd jntExtTorque;
  Eigen::VectorXd jntCurrent;
  Eigen::VectorXd jntTemperature;
  Eigen::VectorXd mcuTemperature;
  // Eigen leaves fixed-size vectors uninitialised by default, hence the explicit Zero() here and
  // on the members like it.
  Vector6d wrenchJntSensors = Vector6d::Zero();
  Vector6d wrenchCartSensors = Vector6d::Zero();
  Vector6d tcpWrench = Vector6d::Zero();
  QzvFrame flangePose;
  QzvFrame tcpPose;
  QzvFrame targetPose;
  Vector6d tcpVel = Vector6d::Zero();
  Vector6d tcpAcc = Vector6d::Zero();
  QzvFrame endLinkPose;
  Eigen::Vector3d maniTrans = Eigen::Vector3d::Zero();
  Eigen::Vector3d maniOri = Eigen::Vector3d::Zero();
  std::string curFlangeTool;
  std::int32_t tcpIndex = 0;
  std::vector<QzvFrame> camRgbPose;
  std::int32_t curSystemState = 0;
  std::string curPtName;
  std::string curNodePath;
  std::string curNodePathTimePeriod;
  std::string curNodePathNum;
  std::string assignedPlanName;
  double assignedPlanVelocityScale = 1.0;
  bool stepMode = false;
  std::string startNodePath;
  std::string pausedNodePath;
  std::int32_t mbarMode = 0;
  bool mbarIsEnabled = false;
  bool mbarIsConfirmed = false;
  bool mbarIsConfirmedRaw = false;
  bool mbarIsFloating = false;
  bool mbarIsEmergency = false;
  bool mbarIsEmergencyRaw = false;
  bool mbarIsConnected = false;
  // Starts at -1, unlike the zero defaults around it, so an unfilled record differs from one that
  // holds state 0.
  std::int32_t safetyBoardState = -1;
  std::int32_t safetyBoardMode = -1;
  std::uint32_t systemFault = 0;
  std::uint32_t robotFault = 0;
  Eigen::VectorXd cmdJntTorque;
  Eigen::VectorXd cmdJntPos;
  Eigen::VectorXd cmdJntVel;
  Eigen::VectorXd cmdJntAcc;
  Eigen::VectorXd cmdJntLed;
  Vector6d cmdTcpWrench = Vector6d::Zero();
  QzvFrame cmdTcpPose;
  Vector6d cmdTcpVel = Vector6d::Zero();
  Vector6d cmdTcpAcc = Vector6d::Zero();
  bool cmdUseSpecifiedFrame = false;
  QzvFrame cmdForceControlFrame;
  bool collided = false;
  double ts = 0.0;
};

class CommRobotStatePub : public QzvNanomsg {
public:
  explicit CommRobotStatePub(std::string const& endpoint);
  ~CommRobotStatePub() override;

  virtual QzvSt init();
  QzvSt publish(QzvRobotState const& state);
  QzvSt publishProtoData();
  // Fills the message from the record without sending it.
  void fillMessage(QzvRobotState const& state);
  // The reference points into the message owned by this object: it dies with the publisher, and
  // its contents change with the next fill.
  proto::ProtoRobotState const& message() const { return *m_msg; }

private:
  std::unique_ptr<proto::ProtoRobotState> m_msg;
  std::string m_buffer;  // serialised message, reused
};

class CommRobotStateSub : public QzvNanomsg {
public:
  explicit CommRobotStateSub(std::string const& endpoint);
  ~CommRobotStateSub() override;

  QzvSt subscribe(QzvRobotState* state);
  QzvSt subscribeProtoData();
  // Fills the record from the last received message. A message with a pose
  // whose quaternion is not a unit quaternion is refused, the record unchanged.
  [[nodiscard]] QzvSt fillRecord(QzvRobotState* state) const;
  proto::ProtoRobotState const& message() const { return *m_msg; }

private:
  std::unique_ptr<proto::ProtoRobotState> m_msg;
};

}  // namespace qzv
