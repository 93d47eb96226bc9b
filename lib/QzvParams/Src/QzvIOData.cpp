/*
 * Prepares the I/O data for a given number of joints and given lists of tools and GPIO devices.
 * init sizes the joint vectors, sets the starting commands, registers each tool once for commands
 * and once for states, and merges the parameters of the GPIO devices into one command set and one
 * state set. The first step that fails ends init with its status.
 */
#include "QzvIOData.h"

#include "QzvTimeUtilities.h"

namespace qzv {

QzvUserInputData::QzvUserInputData() : interface_alive_time(_Clock_CurrentTime()) {}

QzvSt QzvIOData::init(uint32_t dofCount, const std::vector<QzvDeviceParams>& tools,
                      const std::vector<QzvGPIOParams>& gpios) {
    dof = dofCount;
    const Eigen::Index n = static_cast<Eigen::Index>(dofCount);

    for (Eigen::VectorXd* v :
         {&sensor.joint_positions, &sensor.motor_positions, &sensor.joint_velocities, &sensor.link_velocities,
          &sensor.joint_accelerations, &sensor.joint_torques, &sensor.joint_torque_derivatives,
          &sensor.torque_sensor_channel_a, &sensor.torque_sensor_channel_b, &sensor.joint_friction_torques,
          &sensor.link_positions, &sensor.motor_based_positions, &sensor.motor_currents,
          &sensor.motor_temperatures, &sensor.mcu_temperatures}) {
        v->setZero(n);
    }
    for (Eigen::VectorXd* v :
         {&actuator.torque_part_1, &actuator.torque_part_2, &actuator.joint_torque_cmd,
          &actuator.feedforward_torques, &actuator.aux_torques, &actuator.torque_part_3,
          &actuator.desired_joint_positions, &actuator.desired_joint_velocities,
          &actuator.desired_joint_accelerations, &actuator.led_brightness}) {
        v->setZero(n);
    }
    actuator.ctrl_modes.assign(dofCount, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
    // Replaces the zeros written by the loop above. That loop must run first, because setConstant
    // with only a value fills the vector at its current size.
    actuator.led_brightness.setConstant(100.0);
    actuator.sensor_info_request = false;

    QzvUITeachModeState& teach = user_input.teach_mode;
    // The Cartesian flags number six whatever the robot, while the joint flags follow dofCount:
    // seven joints give 6 and 7 entries.
    teach.cart_enable_flags.assign(6, true);
    teach.joint_enable_flags.assign(dofCount, true);
    teach.joint_target.setZero(n);
    teach.cartJogVel.setZero();

    for (const QzvDeviceParams& tool : tools) {
        // Commands and states are kept in separate registries under the same tool name.
        // registerDevice refuses an empty or already registered name, so the names in the list
        // have to be unique.
        QzvSt st = tool_cmds.registerDevice(tool.m_toolName, tool.m_cmdParams);
        if (st != QZV_OK) {
            return _QZV_ERROR(st, "cannot register the commands of tool [{}]", tool.m_toolName);
        }
        st = tool_states.registerDevice(tool.m_toolName, tool.m_stateParams);
        if (st != QZV_OK) {
            return _QZV_ERROR(st, "cannot register the states of tool [{}]", tool.m_toolName);
        }
    }

    for (std::size_t i = 0; i < gpios.size(); ++i) {
        const QzvGPIOParams& gpio = gpios[i];
        // The first device creates the set and later ones extend it: three devices give create,
        // append, append. An empty list makes neither call.
        QzvSt st = (i == 0) ? gpio_cmds.createParamsSet(gpio.cmdParams) : gpio_cmds.appendParamsSet(gpio.cmdParams);
        if (st != QZV_OK) {
            return _QZV_ERROR(st, "cannot build the commands of GPIO device [{}]", gpio.name);
        }
        st = (i == 0) ? gpio_states.createParamsSet(gpio.stateParams)
                      : gpio_states.appendParamsSet(gpio.stateParams);
        if (st != QZV_OK) {
            return _QZV_ERROR(st, "cannot build the states of GPIO device [{}]", gpio.name);
        }
    }

    QzvSt st = external_out.init(dofCount);
    if (st != QZV_OK) {
        return _QZV_ERROR(st);
    }
    st = external_in.init(dofCount);
    if (st != QZV_OK) {
        return _QZV_ERROR(st);
    }
    return QZV_OK;
}

}  // namespace qzv
