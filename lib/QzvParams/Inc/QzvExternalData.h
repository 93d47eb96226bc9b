#pragma once
// Records exchanged every control cycle between the controller and the
// external-control interfaces (digital IO, fieldbus, Ethernet SDK server).
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"

namespace qzv {

// What the external-control interfaces deliver.
class QzvExternalIn {
public:
    using Vector6d = Eigen::Matrix<double, 6, 1>;
    using Vector7d = Eigen::Matrix<double, 7, 1>;

    QzvExternalIn() = default;
    QzvExternalIn(const QzvExternalIn&) = default;
    QzvExternalIn& operator=(const QzvExternalIn&) = default;
    QzvExternalIn(QzvExternalIn&&) = default;
    QzvExternalIn& operator=(QzvExternalIn&&) = default;
    virtual ~QzvExternalIn() = default;

    // Sizes the streamed joint targets to dof zeros and clears the Cartesian,
    // teleoperation and gripper commands; the joint limit vectors stay as they are.
    QzvSt init(uint32_t dof);

    double gripperTargetWidth = 0.0;
    double gripperTargetForce = 0.0;
    double gripperTargetVel = 0.0;
    int32_t gripperCtrlMode = 0;     // 0 current, 1 width and speed, 2 force
    bool startProgram = false;
    bool stopProgram = false;
    bool cmdMotorOn = false;
    bool enableMove = false;
    int32_t planIndex = -1;          // -1 when not given
    int32_t speedRatio = -1;         // -1 when not given
    std::string planName;
    bool programValid = false;
    zarnik::ControlMode ctrlMode = zarnik::ControlMode::NoMode;   // requested over Ethernet
    Eigen::VectorXd jointPosition;
    Eigen::VectorXd jointVelocity;
    Eigen::VectorXd jointAcceleration;
    Eigen::VectorXd maxJntVel;
    Eigen::VectorXd maxJntAcc;
    Eigen::VectorXd maxJntJerk;
    double time = 0.0;
    uint64_t sequence = 0;
    Eigen::VectorXd jointTorque;
    bool gravityCompensation = true;
    int32_t toolIndex = 0;
    QzvFrame tcpPose;
    Vector6d tcpVel = Vector6d::Zero();
    Vector6d tcpAcc = Vector6d::Zero();
    Vector6d tcpWrench = Vector6d::Zero();
    Vector6d cartStiffness = Vector6d::Zero();
    double swivelAngle = 0.0;
    QzvFrame waypoint;
    std::vector<Vector7d> jointPath;
    double maxLinearVelocity = 0.0;
    double maxLinearAcceleration = 0.0;
    double maxAngularVelocity = 0.0;
    double maxAngularAcceleration = 0.0;
    int32_t level = 0;
    bool stateChannelActive = false;
    bool motionChannelActive = false;
    bool auxChannelActive = false;
    bool commandChannelActive = false;
    bool auxFlag = false;            // not written by any interface
    bool clearFault = false;
    std::string primitiveCmd;
    uint64_t primitiveCmdIndex = 0;
    double powerReflected = 0.0;
    Vector6d ctrlWrench = Vector6d::Zero();
    Vector6d waveVariable = Vector6d::Zero();
    Vector6d wvParamB = Vector6d::Zero();
    Vector6d energyTransferred = Vector6d::Zero();
};

// What the controller offers to the external-control interfaces.
class QzvExternalOut {
public:
    using Vector6d = Eigen::Matrix<double, 6, 1>;

    QzvExternalOut() = default;
    QzvExternalOut(const QzvExternalOut&) = default;
    QzvExternalOut& operator=(const QzvExternalOut&) = default;
    QzvExternalOut(QzvExternalOut&&) = default;
    QzvExternalOut& operator=(QzvExternalOut&&) = default;
    virtual ~QzvExternalOut() = default;

    // Sizes the per-joint states to dof zeros and clears the teleoperation states.
    QzvSt init(uint32_t dof);

    zarnik::ControlMode curCtrlMode = zarnik::ControlMode::NoMode;  // served (Ethernet only)
    bool emergencyStop = false;
    bool faultState = false;
    bool externalActive = false;
    bool programRequest = false;
    bool programRunning = false;
    bool reachedTarget = false;
    bool robotIfFlag = false;
    bool motorOn = false;
    Eigen::VectorXd linkPosition;
    Eigen::VectorXd motorPosition;
    Eigen::VectorXd linkVelocity;
    Eigen::VectorXd motorVelocity;
    double time = 0.0;
    Eigen::VectorXd jointTorque;
    Eigen::VectorXd jointTorqueDot;
    Eigen::VectorXd jointTorqueDes;
    Eigen::VectorXd jointExtTorque;
    QzvFrame tcpPose;
    QzvFrame tcpPoseDes;
    Vector6d tcpVel = Vector6d::Zero();
    QzvFrame cameraPose;
    QzvFrame flangePose;
    QzvFrame endLinkPose;
    Vector6d tcpWrench = Vector6d::Zero();
    Vector6d rawTcpWrench = Vector6d::Zero();
    std::vector<std::string> planNameList;
    bool planNameListValid = false;
    std::string errorMessage;
    int32_t systemState = -1;
    std::string primitiveName;
    std::string nodeName;
    std::string nodePath;
    std::string nodePathTimePeriod;
    std::string nodePathNumber;
    std::string assignedPlanName;
    double velocityScale = 1.0;
    bool statusFlag = false;
    std::vector<std::string> ptStates;
    QzvFrame modelPose;
    Vector6d modelVelocity = Vector6d::Zero();
    double powerReflected = 0.0;
    Vector6d ctrlWrench = Vector6d::Zero();
    Vector6d waveVariable = Vector6d::Zero();
    Vector6d wvParamB = Vector6d::Zero();
    Vector6d energyTransferred = Vector6d::Zero();
    Eigen::VectorXd commandedJointAcceleration;
};

}  // namespace qzv
