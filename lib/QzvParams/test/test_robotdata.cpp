#include <gtest/gtest.h>

#include <memory>

#include "GraphicParams.h"
#include "ParamFactory.h"
#include "QzvObjParams.h"
#include "QzvRobotData.h"

namespace qzv {
namespace {

// Three links (base, link1, link2) wired as the loader wires them.
void addChain(QzvRobotData* data) {
    data->links.resize(3);
    const char* names[] = {"base", "link1", "link2"};
    for (int i = 0; i < 3; ++i) {
        data->links[i].linkName = names[i];
        data->links[i].jointIndex = i - 1;
        if (i > 0) {
            data->links[i].parentLink = &data->links[i - 1];
            data->links[i - 1].childLinks.push_back(&data->links[i]);
        }
    }
    auto mesh = std::make_shared<GraphicParams>();
    mesh->meshPath = "link1.stl";
    data->links[1].graphics.push_back(mesh);
    data->flange.parent_link_name = "link2";
    data->flange.parent_link = &data->links[2];
    data->cameras.resize(2);
    data->cameras[0].parentLink = &data->links[1];  // the second camera is fixed in the world
    QzvDeviceParams tool;
    tool.m_toolName = "gripper";
    tool.m_graphics.push_back(std::make_shared<GraphicParams>(*mesh));
    ParamConfig maxWidth;
    maxWidth.m_name = "maxWidth";
    maxWidth.m_type = ParamType::DOUBLE;
    maxWidth.m_data.reset(ParamFactory::getInstance().createParam(ParamType::DOUBLE));
    const double width = 0.085;
    EXPECT_EQ(maxWidth.m_data->setData(&width), QZV_OK);
    tool.m_configParams.push_back(maxWidth);
    data->tools.push_back(tool);
    QzvGPIOParams gpio;
    gpio.cmdParams.push_back(maxWidth);
    data->gpios.push_back(gpio);
    data->external_interface.configParams.push_back(maxWidth);
}

double valueOf(const ParamConfig& c) {
    double v = -1.0;
    EXPECT_EQ(c.m_data->getData(&v), QZV_OK);
    return v;
}

TEST(QzvRobotData, DefaultsOfAFreshRecord) {
    const QzvRobotData d;
    EXPECT_TRUE(d.show_graphics);
    EXPECT_FALSE(d.log_console);
    EXPECT_EQ(d.reduced_speed_scale, 1.0);
    EXPECT_EQ(d.manual_speed_scale, 1.0);
    EXPECT_EQ(d.simulate_torque_control_period, 0.0002);
    EXPECT_EQ(d.simulate_joint_flexibility_period, 2e-05);
    EXPECT_EQ(d.controlbox_led_duty_cycle, (std::array<double, 4>{0.4, 0.04, 0.9, 0.51}));
    EXPECT_FALSE(d.simulate_joint_friction);
    EXPECT_FALSE(d.simulate_joint_flexibility);
    EXPECT_EQ(d.dof, 0);
    EXPECT_EQ(d.robot_type, QzvRobotType::Unknown);
    EXPECT_EQ(d.comm_type, EDCommType::Unknown);
    EXPECT_EQ(d.max_payload_limit, 0.0);
    EXPECT_TRUE(d.gravity.isZero());
    EXPECT_TRUE(d.base_angles.isZero());
    EXPECT_EQ(d.default_joint_positions.size(), 0);
    EXPECT_TRUE(d.link_encoder_sine_fit_params.empty());
    EXPECT_TRUE(d.links.empty());
    EXPECT_TRUE(d.map_pose.m_rot.isIdentity());
    EXPECT_TRUE(d.map_pose.m_pos.isZero());

    EXPECT_EQ(d.flange.parent_link, nullptr);
    EXPECT_TRUE(d.flange.pose_in_link.m_rot.isIdentity());
    EXPECT_EQ(d.force_sensor.mass, 0.0);
    EXPECT_TRUE(d.force_sensor.inertia.isZero());
    EXPECT_FALSE(d.force_sensor.enable);
    EXPECT_FALSE(d.force_sensor.enable_temp_comp);
    EXPECT_EQ(d.motion_bar.type, -1);
    EXPECT_TRUE(d.motion_bar.path.empty());

    // Nested records at their own defaults.
    const TrajectoryOptConfig& t = d.trajectory_opt_config;
    EXPECT_EQ(t.trajFileType, 0);
    EXPECT_EQ(t.breakNum, 10);
    EXPECT_EQ(t.gridNum, 20);
    EXPECT_EQ(t.horizonSize, 5);
    EXPECT_EQ(t.cuspThreshold, 1.0);
    EXPECT_EQ(t.colinearThreshold, 1e-6);
    EXPECT_NEAR(t.lengthThreshold, 3.0 * 0.017453292519943295, 1e-15);
    EXPECT_EQ(t.zeroStartVel, 0.5);
    EXPECT_EQ(t.zeroStartAcc, 0.01);
    EXPECT_EQ(t.zeroStartJerk, 1.0);
    EXPECT_EQ(t.auxScale, 10.0);
    EXPECT_EQ(t.timeStep, 0.001);
    const QzvObserverData& o = d.observer_data;
    EXPECT_EQ(o.tauExtType, 0);
    EXPECT_EQ(o.jntFilterType, 1);
    EXPECT_EQ(o.cartWrenchFilterType, 1);
    EXPECT_EQ(o.ftSensorFilterType, 1);
    EXPECT_EQ(o.finiteTimeOrder1, 1.0);
    EXPECT_EQ(o.momentumKoName, "Ko");
    EXPECT_EQ(o.slidingModeS2Name, "S2");
    EXPECT_EQ(o.extendedMomentumKoName, "Ko");
    EXPECT_EQ(d.external_interface.interfaceType, -1);
    EXPECT_FALSE(d.external_interface.enabled);
    EXPECT_TRUE(d.system_robot_cfg.m_safetyFunctionsParamFile.empty());
}

TEST(QzvRobotData, ListEntryDefaults) {
    const QzvCamConfig cam;
    EXPECT_EQ(cam.parentLink, nullptr);
    EXPECT_EQ(cam.cameraType, 0);
    EXPECT_EQ(cam.cameraId, QzvCameraId::UNKNOWN);
    EXPECT_EQ(cam.pyramidSize, 1.0);
    EXPECT_EQ(cam.intrParams.width, 0u);
    EXPECT_EQ(cam.intrParams.depthScale, 1.0f);
    EXPECT_FALSE(cam.showFrame);
    EXPECT_FALSE(cam.solidFov);
    EXPECT_TRUE(cam.poseInLink.m_rot.isIdentity());
    const QzvLedRingParams ring;
    EXPECT_TRUE(ring.poseInParent.m_rot.isIdentity());
    EXPECT_EQ(ring.graphics.scaling, Eigen::Vector3d::Ones());
    const QzvObjParams obj;
    EXPECT_EQ(obj.frameSize, 0.05);
    EXPECT_EQ(obj.frameRate, 30.0);
    EXPECT_EQ(obj.connectionType, 4);
    EXPECT_FALSE(obj.enablePhysics);
    EXPECT_EQ(obj.motion, nullptr);
    const QzvGPIOParams gpio;
    EXPECT_FALSE(gpio.enable);
    EXPECT_TRUE(gpio.cmdParams.empty());
    const QzvSystemRobotCfg cfg;
    EXPECT_EQ(QzvSystemRobotCfg::DOF, 7);
    EXPECT_EQ(cfg.m_safetyParamsApplied.maxNormalLinearSpeed, 0.0f);
    EXPECT_TRUE(cfg.m_jointParams.empty());
    const SysJointParam joint;
    EXPECT_TRUE(joint.serialNumber.empty());
    EXPECT_EQ(joint.springConstant, 0.0f);
}

TEST(QzvRobotData, InitSizesPerJointMembers) {
    for (int32_t dof : {0, 1, 7}) {
        SCOPED_TRACE(dof);
        QzvRobotData d;
        addChain(&d);
        d.enable_disturbance_ff = {true, false};
        d.disturbance_cutoff = {"FREQ_20"};
        // A first init, values written, then a second init resets them.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(d.init(dof), QZV_OK);
            EXPECT_EQ(d.dof, dof);
            for (const Eigen::VectorXd* v :
                 {&d.default_joint_positions, &d.gravity_joint_positions, &d.joint_torque_sensor_offsets,
                  &d.manual_joint_speed_limits, &d.auto_joint_speed_limits, &d.rm_joint_speed_limits,
                  &d.position_kp, &d.position_kd, &d.position_ki, &d.max_disturbance_torque}) {
                ASSERT_EQ(v->size(), dof);
                EXPECT_TRUE(v->isZero());
            }
            ASSERT_EQ(d.link_encoder_sine_fit_params.size(), static_cast<std::size_t>(dof));
            for (const auto& s : d.link_encoder_sine_fit_params) {
                EXPECT_EQ(s.amplitude, 0.0);
                EXPECT_EQ(s.phase, 0.0);
                EXPECT_EQ(s.offset, 0.0);
            }
            // Lists that the loader fills are kept.
            EXPECT_EQ(d.links.size(), 3u);
            EXPECT_EQ(d.tools.size(), 1u);
            EXPECT_EQ(d.cameras.size(), 2u);
            EXPECT_EQ(d.enable_disturbance_ff.size(), 2u);
            EXPECT_EQ(d.disturbance_cutoff.size(), 1u);
            EXPECT_EQ(d.flange.parent_link, &d.links[2]);

            d.position_kp.setConstant(5.0);
            d.gravity_joint_positions.setConstant(1.0);
            d.link_encoder_sine_fit_params.push_back(SineFitParams(1.0, 2.0, 3.0));
        }
    }
}

TEST(QzvRobotData, InitRefusesNegativeJointCount) {
    QzvRobotData d;
    ASSERT_EQ(d.init(3), QZV_OK);
    EXPECT_EQ(d.init(-1), QZV_FAULT);
    EXPECT_EQ(d.dof, 3);
    EXPECT_EQ(d.position_kp.size(), 3);
}

// The copy must designate its own links and share nothing with the source.
void expectOwnReferences(const QzvRobotData& copy, const QzvRobotData* source) {
    ASSERT_EQ(copy.links.size(), 3u);
    EXPECT_EQ(copy.flange.parent_link, &copy.links[2]);
    EXPECT_EQ(copy.cameras[0].parentLink, &copy.links[1]);
    EXPECT_EQ(copy.cameras[1].parentLink, nullptr);
    EXPECT_EQ(copy.links[0].parentLink, nullptr);
    EXPECT_EQ(copy.links[1].parentLink, &copy.links[0]);
    EXPECT_EQ(copy.links[2].parentLink, &copy.links[1]);
    ASSERT_EQ(copy.links[0].childLinks.size(), 1u);
    EXPECT_EQ(copy.links[0].childLinks[0], &copy.links[1]);
    ASSERT_EQ(copy.links[1].graphics.size(), 1u);
    EXPECT_EQ(copy.links[1].graphics[0]->meshPath, "link1.stl");
    ASSERT_EQ(copy.tools.size(), 1u);
    ASSERT_EQ(copy.tools[0].m_graphics.size(), 1u);
    const ParamConfig* values[] = {&copy.tools[0].m_configParams.at(0), &copy.gpios.at(0).cmdParams.at(0),
                                   &copy.external_interface.configParams.at(0)};
    for (const ParamConfig* c : values) {
        EXPECT_EQ(valueOf(*c), 0.085);
    }
    if (source != nullptr) {
        EXPECT_NE(copy.links[1].graphics[0].get(), source->links[1].graphics[0].get());
        EXPECT_NE(copy.tools[0].m_graphics[0].get(), source->tools[0].m_graphics[0].get());
        EXPECT_NE(copy.tools[0].m_configParams[0].m_data.get(), source->tools[0].m_configParams[0].m_data.get());
        EXPECT_NE(copy.gpios[0].cmdParams[0].m_data.get(), source->gpios[0].cmdParams[0].m_data.get());
        EXPECT_NE(copy.external_interface.configParams[0].m_data.get(),
                  source->external_interface.configParams[0].m_data.get());
    }
}

TEST(QzvRobotData, CopiesAreDeepAndDesignateTheirOwnLinks) {
    enum class How { Construct, Assign };
    for (How how : {How::Construct, How::Assign}) {
        SCOPED_TRACE(how == How::Construct ? "copy construction" : "copy assignment");
        auto source = std::make_unique<QzvRobotData>();
        addChain(source.get());
        ASSERT_EQ(source->init(2), QZV_OK);
        source->position_kp << 1.0, 2.0;
        source->robot_name = "arm";
        source->link_encoder_sine_fit_params[1] = SineFitParams(0.1, 0.2, 0.3);

        std::unique_ptr<QzvRobotData> target;
        if (how == How::Construct) {
            target = std::make_unique<QzvRobotData>(*source);
        } else {
            target = std::make_unique<QzvRobotData>();
            target->links.resize(5);  // a different list before the assignment
            *target = *source;
        }
        const QzvRobotData& copy = *target;
        expectOwnReferences(copy, source.get());

        // Changing the source does not reach the copy.
        source->position_kp(0) = 9.0;
        source->links[2].linkName = "changed";
        source->links[1].graphics[0]->meshPath = "changed.stl";
        const double other = 1.0;
        for (ParamConfig* c : {&source->tools[0].m_configParams[0], &source->gpios[0].cmdParams[0],
                               &source->external_interface.configParams[0]}) {
            ASSERT_EQ(c->m_data->setData(&other), QZV_OK);
        }
        EXPECT_EQ(copy.position_kp(0), 1.0);
        EXPECT_EQ(copy.flange.parent_link->linkName, "link2");

        // The copy outlives its source.
        source.reset();
        expectOwnReferences(copy, nullptr);
        EXPECT_EQ(copy.robot_name, "arm");
        EXPECT_EQ(copy.link_encoder_sine_fit_params[1].phase, 0.2);
        EXPECT_EQ(copy.flange.parent_link->linkName, "link2");
        EXPECT_EQ(copy.links[1].graphics[0]->meshPath, "link1.stl");
    }
}

TEST(QzvRobotData, CopyWithoutParentLinkHasNone) {
    QzvRobotData source;
    source.links.resize(2);
    source.flange.parent_link_name = "missing";
    QzvRobotData copy(source);
    EXPECT_EQ(copy.flange.parent_link, nullptr);
}

TEST(QzvRobotData, SelfAssignmentAndMoveKeepReferences) {
    QzvRobotData d;
    addChain(&d);
    const QzvRobotData& alias = d;
    d = alias;
    expectOwnReferences(d, nullptr);

    QzvRobotData moved(std::move(d));
    expectOwnReferences(moved, nullptr);
}

}  // namespace
}  // namespace qzv
