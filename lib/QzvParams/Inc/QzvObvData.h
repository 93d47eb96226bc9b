#pragma once
// Observer commands and observer state of the control cycle, and the
// teach-mode configuration from the operator application.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"
#include "JointSignal.h"
#include "QzvManipulability.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"

namespace qzv {

// Commands that the controller and the primitives give to the state observer.
struct QzvObvCmdData {
    using Vector6d = Eigen::Matrix<double, 6, 1>;

    bool collision_detection = false;
    QzvObvCmd obv_cmd = QzvObvCmd::Idle;
    Vector6d ft_sensor_offset = Vector6d::Zero();
    Eigen::VectorXd tau_ext_offset;            // per joint
    Eigen::VectorXd cmd_vector;                // per joint
    std::vector<SineFitParams> sine_fit_params;
    std::string frame_name;
    QzvFrame frame;
    std::vector<std::pair<std::string, QzvFrame>> named_frames;
};

// Everything the observer estimates each cycle.
struct QzvObvStateData {
    using Vector6d = Eigen::Matrix<double, 6, 1>;

    // Sizes the camera poses to the number of cameras and the per-joint members
    // to dof, zeroing the wrenches and torques.
    QzvSt init(uint32_t cameras, uint32_t dof);

    Vector6d jnt_wrench_a = Vector6d::Zero();
    Vector6d jnt_wrench_b = Vector6d::Zero();
    Vector6d ext_wrench_a = Vector6d::Zero();
    Vector6d ext_wrench = Vector6d::Zero();       // external wrench at the TCP
    QzvManipulability manipulability;
    std::vector<QzvFrame> camera_poses;           // one per camera
    QzvFrame flange_pose;
    QzvFrame tcp_pose;
    QzvFrame tcp_pose_des;
    QzvFrame frame_b;
    Vector6d tcp_vel = Vector6d::Zero();          // TCP twist
    Vector6d tcp_aux = Vector6d::Zero();
    QzvFrame end_link_pose;
    std::vector<QzvFrame> link_poses;             // one per joint
    bool collision_detected = false;
    Eigen::VectorXd jnt_torque_offsets;
    QzvJointTorqueSensorOffsetState jnt_torque_offset_state = QzvJointTorqueSensorOffsetState::Default;
    std::vector<SineFitParams> link_encoder_fit;  // one per joint
    QzvJointPositionLinkEncoderCorrectionState link_encoder_state =
        QzvJointPositionLinkEncoderCorrectionState::Uncalibrated;
    QzvForceSensorState force_sensor_state = QzvForceSensorState::Uncalibrated;
    std::string aux_name;
    QzvFrame aux_frame;
    Eigen::VectorXd tau_ext;                      // external joint torques
    Eigen::VectorXd tau_ext_ff;                   // filtered feed-forward torques
    Eigen::VectorXd tau_ext_sum;
};

// Teach-mode configuration requested by the operator application.
struct QzvUITeachModeState {
    using Vector6d = Eigen::Matrix<double, 6, 1>;

    QzvTeachMode mode = static_cast<QzvTeachMode>(-1);  // -1 none
    std::vector<bool> cart_enable_flags;    // six, free axes in Cartesian admittance
    std::vector<bool> joint_enable_flags;   // per joint, free joints in floating
    Eigen::VectorXd joint_target;           // joint-jogging target
    QzvFrame cart_target;                   // Cartesian-jogging target
    CoordinateType coordType = CoordinateType::UNKNOWN;
    std::string coordName;
    int32_t jogIndex = 0;
    int32_t jogDir = 0;
    double stepSize = 0.0;
    double velScale = 0.0;
    double auxValue = 0.0;                  // not filled from the teach request
    std::string floating_frame;             // not filled from the teach request
    Vector6d cartJogVel = Vector6d::Zero();
    bool cartFloatingJntEnable = false;     // joint floating in Cartesian hand guiding (operator)
    int32_t cartFloatingCoordType = 3;
    std::string cartFloatingFrameName = "tcp";
};

}  // namespace qzv
