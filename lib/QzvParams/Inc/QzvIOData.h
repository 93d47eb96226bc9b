#pragma once
// Per-cycle records exchanged by the robot interface and the controller: the
// actuator commands, the measured state, the tool and GPIO parameter sets, the
// external-control records and the operator input.
#include <array>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "ParamSet.h"
#include "QzvDeviceParams.h"
#include "QzvExternalData.h"
#include "QzvFrame.h"
#include "QzvGPIOParams.h"
#include "QzvNameTables.h"
#include "QzvObvData.h"
#include "QzvStatus.h"

namespace qzv {

// The controller's output of the cycle (vectors: one entry per joint).
struct QzvActuatorData {
    Eigen::VectorXd torque_part_1;
    Eigen::VectorXd torque_part_2;
    Eigen::VectorXd joint_torque_cmd;
    Eigen::VectorXd feedforward_torques;
    Eigen::VectorXd aux_torques;
    Eigen::VectorXd torque_part_3;
    Eigen::VectorXd desired_joint_positions;      // rad
    Eigen::VectorXd desired_joint_velocities;     // rad/s
    Eigen::VectorXd desired_joint_accelerations;  // rad/s^2
    Eigen::VectorXd led_brightness;               // percent
    QzvRobotHWCmd hw_cmd = QzvRobotHWCmd::Unknown;
    std::vector<QzvCtrlModeCmd> ctrl_modes;       // one per joint
    bool sensor_info_request = false;
};

// The measured state of the cycle (vectors: one entry per joint).
struct QzvSensorData {
    using Vector6d = Eigen::Matrix<double, 6, 1>;

    Eigen::VectorXd joint_positions;
    Eigen::VectorXd motor_positions;
    Eigen::VectorXd joint_velocities;
    Eigen::VectorXd link_velocities;
    Eigen::VectorXd joint_accelerations;
    Eigen::VectorXd joint_torques;
    Eigen::VectorXd joint_torque_derivatives;
    Eigen::VectorXd torque_sensor_channel_a;
    Eigen::VectorXd torque_sensor_channel_b;
    Eigen::VectorXd joint_friction_torques;
    Eigen::VectorXd link_positions;
    Eigen::VectorXd motor_based_positions;
    Eigen::VectorXd motor_currents;
    Eigen::VectorXd motor_temperatures;
    Eigen::VectorXd mcu_temperatures;
    Vector6d ft_wrench = Vector6d::Zero();         // force first
    QzvRobotHWStatus hw_status = QzvRobotHWStatus::Unknown;
    int32_t aux_status = 0;
    std::array<int32_t, 16> digital_inputs{};
    std::array<int32_t, 16> digital_outputs{};
    double time = 0.0;                             // servo_cycle * 0.001 s
    uint64_t servo_cycle = 0;
    bool command_allowed = false;
    int32_t missed_cycles = 0;
    int32_t max_missed_gap = 0;
    int32_t safety_state = -1;
    int32_t safety_mode_bit = -1;
    int32_t safety_field_a = 0;
    int32_t safety_field_b = 0;
    int32_t safety_inputs = 0;
};

// State of the hand-held motion bar, written by its device every cycle.
struct QzvMotionBarData {
    int32_t motion_bar_mode = 0;
    bool is_confirmed = false;
    bool is_confirmed_raw = false;
    bool is_enabled = false;
    bool is_emergency = false;
    bool is_emergency_raw = false;
    bool is_floating = false;
    bool is_connected = false;
    bool is_stepping = false;
};

// Operator and device input of the cycle.
struct QzvUserInputData {
    QzvUserInputData();

    QzvUITeachModeState teach_mode;                 // teach-mode request of the operator application
    bool mode_switch_request = false;               // operator asks to switch the operating mode
    bool clear_fault_request = false;
    bool ext_auto_selected = false;                 // external automatic mode selected
    QzvFrame operator_pose;                         // the operator's Cartesian pose
    OperationMode operation_mode = OperationMode::MANUAL;
    bool teach_in_force = false;                    // set by the robot side while teach mode applies
    bool manual_to_auto_allowed = false;
    Eigen::Vector3d sim_ext_force = Eigen::Vector3d::Zero();        // N, simulated robot only
    Eigen::Vector3d sim_ext_force_point = Eigen::Vector3d::Zero();  // application point
    int32_t sim_ext_force_link = 0;                 // 0 or less: none
    std::array<int32_t, 16> digital_outputs{};      // requested digital outputs
    bool interface_alive = false;
    double interface_alive_time = 0.0;              // s of the monotonic clock
    QzvMotionBarData motion_bar;
};

class QzvIOData {
public:
    QzvIOData() = default;
    QzvIOData(const QzvIOData&) = default;
    QzvIOData& operator=(const QzvIOData&) = default;
    QzvIOData(QzvIOData&&) = default;
    QzvIOData& operator=(QzvIOData&&) = default;
    virtual ~QzvIOData() = default;

    // Sizes every per-joint member to dof, registers each tool in the tool
    // command and state sets, builds the GPIO command and state sets from the
    // devices in order and sizes the external-control records.
    QzvSt init(uint32_t dofCount, const std::vector<QzvDeviceParams>& tools,
               const std::vector<QzvGPIOParams>& gpios);

    uint32_t dof = 0;
    QzvActuatorData actuator;
    QzvSensorData sensor;
    QzvMultiDeviceParamSet tool_cmds;
    QzvMultiDeviceParamSet tool_states;
    ParamSet gpio_cmds;
    ParamSet gpio_states;
    QzvExternalOut external_out;
    QzvExternalIn external_in;
    QzvUserInputData user_input;
};

}  // namespace qzv
