#pragma once
// The robot's static configuration after start-up: names and paths of the
// configuration files, the kinematic and dynamic model, speed limits, observer,
// trajectory-optimisation, GPIO, camera and external-interface settings,
// joint-controller gains and simulation switches. Filled once by the
// configuration loader; read-only for the control cycle.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "JointSignal.h"
#include "QzvCamConfig.h"
#include "QzvDeviceParams.h"
#include "QzvExternalInterfaceParams.h"
#include "QzvFrame.h"
#include "QzvGPIOParams.h"
#include "QzvLedRingParams.h"
#include "QzvNameTables.h"
#include "QzvObserverData.h"
#include "QzvRobotLinkParams.h"
#include "QzvStatus.h"
#include "QzvSystemRobotCfg.h"
#include "TrajectoryOptConfig.h"

namespace qzv {

// The robot flange ("robot_flange").
struct QzvFlangeParams {
    std::string parent_link_name;   // "parent_link_name"
    QzvFrame pose_in_link;          // flange pose in its parent link
    // The entry of the robot data's links named parent_link_name; null when
    // none has that name. A copy of the robot data designates its own entry.
    const QzvRobotLinkParams* parent_link = nullptr;
};

// The wrist force/torque sensor ("force_sensor_6DOFs").
struct QzvForceSensorParams {
    double mass = 0.0;
    Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();     // symmetric
    Eigen::Vector3d center_of_mass = Eigen::Vector3d::Zero();
    bool enable = false;            // set only when mass, inertia and centre of mass were read
    bool enable_temp_comp = false;  // "enable_temp_comp"
};

// The hand-held motion bar ("motion_bar").
struct QzvMotionBarParams {
    int32_t type = -1;   // index of MotionBarTypeName; -1 when not configured
    std::string path;    // device path
};

// The router's telnet service unless the robot file names another.
inline constexpr const char* k_inHandRouterDefaultHostPort = "23";

// The in-hand router's settings (the robot file's <inhand_router>): its
// management address and telnet port, and the console's login name and
// password, which have no built-in value (without a login the router is not
// used). The password is never logged.
struct QzvInhandRouterParams {
    std::string host = "192.168.50.1";
    std::string port = k_inHandRouterDefaultHostPort;
    std::string login;
    std::string password;
};

// The members of the robot configuration record, in declared order; plain
// values that copy member by member. QzvRobotData adds the deep-copy rules.
struct QzvRobotDataMembers {
    std::string robot_name;
    std::string robot_config_file;
    std::string robot_urdf;
    std::string robot_controller_file;
    std::string robot_joint_controller_file;
    std::string force_torque_sensor_file;
    std::string robot_coordinate_file;
    std::string work_coordinate_file;
    Eigen::Vector3d gravity = Eigen::Vector3d::Zero();   // m/s^2
    double max_payload_limit = 0.0;                       // kg
    double reduced_speed_scale = 1.0;
    double manual_speed_scale = 1.0;
    double manual_tcp_speed_limit = 0.0;                  // m/s
    double manual_tcp_angular_speed_limit = 0.0;          // rad/s
    Eigen::VectorXd manual_joint_speed_limits;            // rad/s per joint
    double auto_tcp_speed_limit = 0.0;
    double auto_tcp_angular_speed_limit = 0.0;
    Eigen::VectorXd auto_joint_speed_limits;
    double rm_tcp_speed_limit = 0.0;
    double rm_tcp_angular_speed_limit = 0.0;
    Eigen::VectorXd rm_joint_speed_limits;
    double manual_tcp_speed_limit_tol = 0.0;              // m/s
    double manual_tcp_angular_speed_limit_tol = 0.0;      // deg/s
    double manual_joint_speed_limit_tol = 0.0;            // deg/s
    double auto_tcp_speed_limit_tol = 0.0;
    double auto_tcp_angular_speed_limit_tol = 0.0;
    double auto_joint_speed_limit_tol = 0.0;
    Eigen::Vector3d base_angles = Eigen::Vector3d::Zero(); // rad; the third is not used
    int32_t dof = 0;
    std::vector<QzvRobotLinkParams> links;                // base link first
    std::vector<QzvLedRingParams> led_rings;
    QzvFlangeParams flange;
    std::vector<QzvDeviceParams> tools;
    QzvObserverData observer_data;
    TrajectoryOptConfig trajectory_opt_config;
    std::vector<QzvGPIOParams> gpios;
    QzvExternalInterfaceParams external_interface;
    std::vector<QzvCamConfig> cameras;
    QzvForceSensorParams force_sensor;
    QzvMotionBarParams motion_bar;
    Eigen::VectorXd default_joint_positions;
    Eigen::VectorXd gravity_joint_positions;
    Eigen::VectorXd joint_torque_sensor_offsets;
    std::vector<SineFitParams> link_encoder_sine_fit_params;  // one per joint
    std::string dynamics;                                 // "rbdl" or "rbdyn"
    QzvRobotType robot_type = QzvRobotType::Unknown;
    QzvSystemRobotCfg system_robot_cfg;
    bool simulate_joint_friction = false;
    bool simulate_joint_flexibility = false;
    double simulate_torque_control_period = 0.0002;       // s
    double simulate_joint_flexibility_period = 2e-05;     // s
    EDCommType comm_type = EDCommType::Unknown;
    std::string serial_num;
    // No arm state for this long (ms): the arm driver is reported lost and the
    // controller faults ("arm_state_timeout_ms" of the arm driver parameters).
    double arm_state_timeout_ms = 20.0;
    // CPU of the control threads (timer, controller, state publisher) and of the
    // other threads ("control_cpu", "service_cpu"); -1: no affinity.
    std::int32_t control_cpu = -1;
    std::int32_t service_cpu = -1;
    QzvInhandRouterParams inhand_router;
    std::string semanticplanner_rules;
    std::string config_path;
    std::string tool_cfg_file;
    std::string tools_folder;
    std::string robot_config_file_name;
    std::string plans_folder;
    std::string calibration_folder;
    std::string scenes_folder;
    std::string scene_file;
    std::string map_file;
    QzvFrame map_pose;
    std::string objects_folder;
    bool show_graphics = true;
    bool log_console = false;
    Eigen::VectorXd position_kp;
    Eigen::VectorXd position_kd;
    Eigen::VectorXd position_ki;
    std::vector<bool> enable_disturbance_ff;              // one per joint
    std::vector<std::string> disturbance_cutoff;          // one per joint
    Eigen::VectorXd max_disturbance_torque;
    std::array<double, 4> controlbox_led_duty_cycle{0.4, 0.04, 0.9, 0.51};  // each in [0, 1]
};

class QzvRobotData : public QzvRobotDataMembers {
public:
    QzvRobotData();
    // Deep copies: the copy shares nothing with its source (graphic elements
    // and parameter values included), and every reference into the link list
    // (flange, cameras, link tree) designates the copy's own entry at the same
    // position.
    QzvRobotData(const QzvRobotData& other);
    QzvRobotData& operator=(const QzvRobotData& other);
    QzvRobotData(QzvRobotData&& other);
    QzvRobotData& operator=(QzvRobotData&& other);
    virtual ~QzvRobotData();

    // Sets the joint count and sizes every per-joint member to dof zeros.
    // The lists of links, tools, GPIO devices, cameras and the
    // disturbance settings keep their content.
    QzvSt init(int32_t dofCount);

private:
    // Points every reference into other's link list at the entry of the same
    // position in this record's list, and gives this record its own graphic elements.
    void rebindReferences(const QzvRobotData& other);
};

}  // namespace qzv
