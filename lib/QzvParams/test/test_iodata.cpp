/*
 * Checks how the data record shared by sensors, actuators, tools and GPIO devices starts out, is
 * sized and is copied. A test builds tool or GPIO descriptions with the small helpers, passes them
 * with a joint count to init, and then reads the resulting parameter sets by name. Fresh records
 * have empty joint vectors, so init has to run before a joint value is written by index. The
 * external in and out records are tested on their own as well, with old values set first to show
 * what init clears and what it leaves.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ParamFactory.h"
#include "QzvIOData.h"

namespace qzv {
namespace {

// A DOUBLE parameter reference, with a value when one is given.
ParamConfig doubleConfig(const std::string& name, const double* value = nullptr) {
    ParamConfig c;
    c.m_name = name;
    c.m_type = ParamType::DOUBLE;
    if (value != nullptr) {
        // The factory hands back a raw pointer and reset makes m_data its owner. Without a value
        // this step is skipped, and the config carries just a name and a type.
        c.m_data.reset(ParamFactory::getInstance().createParam(ParamType::DOUBLE));
        EXPECT_EQ(c.m_data->setData(value), QZV_OK);
    }
    return c;
}

// Keeps the order of the set, so comparing the result with a list checks registration order as
// well as content.
std::vector<std::string> namesOf(const ParamSet& set) {
    std::vector<std::string> names;
    for (const ParamBase* p : set.params()) names.push_back(p->m_name);
    return names;
}

// The parameters get no value here. Commands and states are separate lists, so one name may stand
// in both, as "position" does for the rail below.
QzvDeviceParams tool(const std::string& name, std::vector<std::string> cmds, std::vector<std::string> states) {
    QzvDeviceParams t;
    t.m_toolName = name;
    for (const auto& c : cmds) t.m_cmdParams.push_back(doubleConfig(c));
    for (const auto& s : states) t.m_stateParams.push_back(doubleConfig(s));
    return t;
}

QzvGPIOParams gpio(const std::string& name, std::vector<std::string> cmds, std::vector<std::string> states) {
    QzvGPIOParams g;
    g.name = name;
    g.enable = true;
    for (const auto& c : cmds) g.cmdParams.push_back(doubleConfig(c));
    for (const auto& s : states) g.stateParams.push_back(doubleConfig(s));
    return g;
}

// The joint count is zero and the vectors are empty until init runs. Several fields start at -1 or
// Unknown instead of zero, so "not reported yet" can be told from a real zero.
TEST(QzvIOData, FreshRecordDefaults) {
    const QzvIOData io;
    EXPECT_EQ(io.dof, 0u);
    EXPECT_EQ(io.sensor.joint_positions.size(), 0);
    EXPECT_EQ(io.sensor.hw_status, QzvRobotHWStatus::Unknown);
    EXPECT_EQ(io.sensor.safety_state, -1);
    EXPECT_EQ(io.sensor.safety_mode_bit, -1);
    EXPECT_EQ(io.sensor.servo_cycle, 0u);
    EXPECT_FALSE(io.sensor.command_allowed);
    EXPECT_TRUE(io.sensor.ft_wrench.isZero());
    EXPECT_EQ(io.actuator.hw_cmd, QzvRobotHWCmd::Unknown);
    EXPECT_TRUE(io.actuator.ctrl_modes.empty());
    EXPECT_EQ(static_cast<int>(io.user_input.teach_mode.mode), -1);
    EXPECT_EQ(io.user_input.motion_bar.motion_bar_mode, 0);
    EXPECT_FALSE(io.user_input.motion_bar.is_enabled);
    EXPECT_EQ(io.gpio_cmds.size(), 0u);
    EXPECT_TRUE(io.tool_cmds.m_devices.empty());
}

TEST(QzvIOData, InitSizesEveryPerJointMember) {
    // Zero joints is a valid size: init must succeed and leave empty vectors. The isZero and all
    // checks hold for an empty vector, so the same body serves both counts.
    for (uint32_t dof : {0u, 7u}) {
        SCOPED_TRACE(dof);
        QzvIOData io;
        ASSERT_EQ(io.init(dof, {}, {}), QZV_OK);
        EXPECT_EQ(io.dof, dof);
        const QzvSensorData& s = io.sensor;
        // The loop goes over pointers to the members, so no vector is copied. A new per-joint
        // member has to be added to this list to be covered.
        for (const Eigen::VectorXd* v :
             {&s.joint_positions, &s.motor_positions, &s.joint_velocities, &s.link_velocities,
              &s.joint_accelerations, &s.joint_torques, &s.joint_torque_derivatives, &s.torque_sensor_channel_a,
              &s.torque_sensor_channel_b, &s.joint_friction_torques, &s.link_positions, &s.motor_based_positions,
              &s.motor_currents, &s.motor_temperatures, &s.mcu_temperatures}) {
            ASSERT_EQ(v->size(), dof);
            EXPECT_TRUE(v->isZero());
        }
        const QzvActuatorData& a = io.actuator;
        for (const Eigen::VectorXd* v :
             {&a.torque_part_1, &a.torque_part_2, &a.joint_torque_cmd, &a.feedforward_torques, &a.aux_torques,
              &a.torque_part_3, &a.desired_joint_positions, &a.desired_joint_velocities,
              &a.desired_joint_accelerations}) {
            ASSERT_EQ(v->size(), dof);
            EXPECT_TRUE(v->isZero());
        }
        ASSERT_EQ(a.led_brightness.size(), dof);
        // Brightness is the exception among the actuator vectors: it starts at 100 for each joint,
        // not at zero.
        EXPECT_TRUE((a.led_brightness.array() == 100.0).all());
        ASSERT_EQ(a.ctrl_modes.size(), dof);
        for (QzvCtrlModeCmd m : a.ctrl_modes) EXPECT_EQ(m, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
        EXPECT_FALSE(a.sensor_info_request);

        const QzvUITeachModeState& t = io.user_input.teach_mode;
        // The Cartesian flags number six whatever the joint count, while the joint flags follow
        // dof. All of them start enabled.
        EXPECT_EQ(t.cart_enable_flags, std::vector<bool>(6, true));
        EXPECT_EQ(t.joint_enable_flags, std::vector<bool>(dof, true));
        EXPECT_EQ(t.joint_target.size(), dof);
        EXPECT_TRUE(t.cartJogVel.isZero());

        EXPECT_EQ(io.gpio_cmds.size(), 0u);
        EXPECT_EQ(io.gpio_states.size(), 0u);
        EXPECT_TRUE(io.tool_cmds.m_devices.empty());
        EXPECT_EQ(io.external_out.linkPosition.size(), dof);
        EXPECT_EQ(io.external_in.jointPosition.size(), dof);
    }
}

TEST(QzvIOData, InitRegistersToolsInCommandAndStateSets) {
    QzvIOData io;
    const std::vector<QzvDeviceParams> tools = {tool("gripper", {"targetWidth", "targetVel"}, {"width"}),
                                                tool("rail", {"position"}, {"position", "moving"})};
    ASSERT_EQ(io.init(6, tools, {}), QZV_OK);
    ASSERT_EQ(io.tool_cmds.m_devices.size(), 2u);
    ASSERT_EQ(io.tool_states.m_devices.size(), 2u);
    // Tools are keyed by device name, and each device has its own parameter set. The names must
    // come out in the order in which they were described.
    EXPECT_EQ(namesOf(io.tool_cmds.m_devices.at("gripper")), (std::vector<std::string>{"targetWidth", "targetVel"}));
    EXPECT_EQ(namesOf(io.tool_states.m_devices.at("gripper")), (std::vector<std::string>{"width"}));
    EXPECT_EQ(namesOf(io.tool_cmds.m_devices.at("rail")), (std::vector<std::string>{"position"}));
    EXPECT_EQ(namesOf(io.tool_states.m_devices.at("rail")), (std::vector<std::string>{"position", "moving"}));

    // Commands are written and states read by device and parameter name.
    const double width = 0.04;
    // The value goes in and out through a pointer, so the variable behind it must have the type of
    // the parameter, here double for DOUBLE.
    ASSERT_EQ(io.tool_cmds.setData("gripper", "targetWidth", &width), QZV_OK);
    double back = 0.0;
    ASSERT_EQ(io.tool_cmds.getData("gripper", "targetWidth", &back), QZV_OK);
    EXPECT_EQ(back, width);
    // The gripper's state set holds just "width". A command name must not be found there, which
    // shows that the two sides are kept apart.
    EXPECT_EQ(io.tool_states.getData("gripper", "targetWidth", &back), QZV_FAULT);
}

TEST(QzvIOData, DuplicateToolNameFailsInit) {
    QzvIOData io;
    // The two grippers use different parameter names, so the check after init can tell which of
    // them is registered.
    const std::vector<QzvDeviceParams> tools = {tool("gripper", {"a"}, {"b"}), tool("gripper", {"c"}, {"d"})};
    // The fault does not empty the record: the lookup below still finds the first gripper. A
    // caller that sees QZV_FAULT therefore has a partly filled record.
    EXPECT_EQ(io.init(6, tools, {}), QZV_FAULT);
    // The first registration stays untouched.
    EXPECT_EQ(namesOf(io.tool_cmds.m_devices.at("gripper")), (std::vector<std::string>{"a"}));
}

TEST(QzvIOData, GpioSetsHoldTheDevicesInOrder) {
    QzvIOData io;
    // Unlike tools, GPIO parameters of all devices go into one flat set. Two commands from
    // "system" and one from "coupler" give do1, do2, do3, in the order of the devices and then of
    // their parameters.
    const std::vector<QzvGPIOParams> gpios = {gpio("system", {"do1", "do2"}, {"di1"}),
                                              gpio("coupler", {"do3"}, {"di2", "di3"})};
    ASSERT_EQ(io.init(7, {}, gpios), QZV_OK);
    EXPECT_EQ(namesOf(io.gpio_cmds), (std::vector<std::string>{"do1", "do2", "do3"}));
    EXPECT_EQ(namesOf(io.gpio_states), (std::vector<std::string>{"di1", "di2", "di3"}));
}

TEST(QzvIOData, GpioParameterOfUnknownKindFailsInit) {
    QzvIOData io;
    QzvGPIOParams bad = gpio("system", {"do1"}, {});
    // 99 is not the number of a parameter kind, so no parameter can be made for it. init has to
    // pass this on as a fault instead of leaving the command out.
    bad.cmdParams.back().m_type = static_cast<ParamType>(99);
    EXPECT_EQ(io.init(7, {}, {bad}), QZV_FAULT);
}

TEST(QzvIOData, CopiesAreDeep) {
    QzvIOData io;
    // This value travels inside the config. Reading 1.0 back from the original at the end shows
    // both that init took it over and that the copy's write did not reach it.
    const double one = 1.0;
    QzvGPIOParams g = gpio("system", {}, {});
    g.cmdParams.push_back(doubleConfig("do1", &one));
    ASSERT_EQ(io.init(3, {tool("gripper", {"targetWidth"}, {})}, {g}), QZV_OK);
    // Eigen's comma initializer needs a vector that already has exactly three entries, so this
    // line must come after init(3).
    io.sensor.joint_positions << 0.1, 0.2, 0.3;

    QzvIOData copy(io);
    const double two = 2.0;
    // From here on the writes go to the copy alone, one for each kind of storage: GPIO set, tool
    // set and Eigen vector.
    ASSERT_EQ(copy.gpio_cmds.setData("do1", &two), QZV_OK);
    ASSERT_EQ(copy.tool_cmds.setData("gripper", "targetWidth", &two), QZV_OK);
    copy.sensor.joint_positions(0) = 5.0;

    double v = 0.0;
    ASSERT_EQ(io.gpio_cmds.getData("do1", &v), QZV_OK);
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(io.sensor.joint_positions(0), 0.1);
    // Different addresses prove that the copy owns its own parameter objects. With shared pointers
    // to the same objects, the write of 2.0 would show up in the original too.
    EXPECT_NE(io.gpio_cmds.getParams("do1"), copy.gpio_cmds.getParams("do1"));
    EXPECT_NE(io.tool_cmds.m_devices.at("gripper").getParams("targetWidth"),
              copy.tool_cmds.m_devices.at("gripper").getParams("targetWidth"));
}

TEST(QzvExternalRecords, FreshAndSizedInRecord) {
    QzvExternalIn in;
    EXPECT_EQ(in.planIndex, -1);
    EXPECT_EQ(in.speedRatio, -1);
    EXPECT_EQ(in.ctrlMode, zarnik::ControlMode::NoMode);
    EXPECT_TRUE(in.gravityCompensation);
    EXPECT_EQ(in.toolIndex, 0);
    EXPECT_EQ(in.jointPosition.size(), 0);
    EXPECT_TRUE(in.tcpPose.m_rot.isIdentity());

    // Values left from a previous cycle: init clears the commands it owns only.
    in.maxJntVel = Eigen::VectorXd::Ones(3);
    in.tcpVel.setOnes();
    in.ctrlWrench.setOnes();
    in.gripperCtrlMode = 2;
    in.gripperTargetForce = 5.0;
    in.swivelAngle = 0.3;
    // 4 differs from the default of -1, so the last check can tell "kept by init" from "reset to
    // default".
    in.planIndex = 4;
    ASSERT_EQ(in.init(7), QZV_OK);
    for (const Eigen::VectorXd* v : {&in.jointPosition, &in.jointVelocity, &in.jointAcceleration, &in.jointTorque}) {
        ASSERT_EQ(v->size(), 7);
        EXPECT_TRUE(v->isZero());
    }
    // The limit vectors are not sized by init. maxJntVel keeps its three entries although there
    // are seven joints, and the other two stay empty, so their length must not be taken from the
    // joint count.
    EXPECT_EQ(in.maxJntVel.size(), 3);
    EXPECT_EQ(in.maxJntAcc.size(), 0);
    EXPECT_EQ(in.maxJntJerk.size(), 0);
    EXPECT_TRUE(in.tcpVel.isZero());
    EXPECT_EQ(in.gripperCtrlMode, 0);
    EXPECT_EQ(in.gripperTargetForce, 0.0);
    EXPECT_EQ(in.swivelAngle, 0.0);
    EXPECT_EQ(in.planIndex, 4);
}

TEST(QzvExternalRecords, FreshAndSizedOutRecord) {
    QzvExternalOut out;
    EXPECT_EQ(out.curCtrlMode, zarnik::ControlMode::NoMode);
    EXPECT_EQ(out.systemState, -1);
    // The scale starts at 1.0, so a fresh record stands for full speed and not for standstill.
    EXPECT_EQ(out.velocityScale, 1.0);
    EXPECT_FALSE(out.planNameListValid);
    // Nonzero values are set before init, since on a fresh record a zero afterwards would prove
    // nothing.
    out.tcpWrench.setOnes();
    out.powerReflected = 2.0;
    ASSERT_EQ(out.init(6), QZV_OK);
    for (const Eigen::VectorXd* v :
         {&out.linkPosition, &out.motorPosition, &out.linkVelocity, &out.motorVelocity, &out.jointTorque,
          &out.jointTorqueDot, &out.jointTorqueDes, &out.jointExtTorque, &out.commandedJointAcceleration}) {
        ASSERT_EQ(v->size(), 6);
        EXPECT_TRUE(v->isZero());
    }
    EXPECT_TRUE(out.tcpWrench.isZero());
    EXPECT_EQ(out.powerReflected, 0.0);

    // Covers a standard vector and an Eigen vector: growing or writing either one in the copy must
    // leave the source alone.
    QzvExternalOut copy(out);
    copy.planNameList.push_back("plan");
    copy.linkPosition(0) = 1.0;
    EXPECT_TRUE(out.planNameList.empty());
    EXPECT_EQ(out.linkPosition(0), 0.0);
}

}  // namespace
}  // namespace qzv
