/*
 * Drives the robot configuration loader against a sample tree of files and checks the status it
 * returns, the messages it logs and the records it fills. The case tables work on copies:
 * loadChangedSample copies the tree, lets a callback edit it through removeItem, setItem or
 * addItem, clears the log and loads, and the test then judges the outcome. The calibration tests
 * write generated calibration text into such a copy, or hand files straight to the reader. The log
 * is state shared by the tests, so it has to be cleared before a load whose messages are judged,
 * and read before the next clearing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "QzvCalibrationFileReader.h"
#include "QzvCommData.h"
#include "QzvParserBaseV2.h"
#include "QzvPlanIndexParser.h"
#include "QzvPlanParser.h"
#include "QzvValueScrambler.h"
#include "SampleTree.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// Pi / 180, radians per degree. It carries full double precision because some checks compare with
// EXPECT_EQ, such as 30 * k_d2r for a preferred joint position; a shortened constant could fail
// them.
constexpr double k_d2r = 0.017453292519943295;

// Loads the file, hands the element at a slash-separated path below the
// document's root element (the first of each name; "" the root) to change and
// saves the file.
template <typename Change>
void changeItem(const std::string& file, const std::string& path, Change change) {
    // The assertions here end this helper, not the calling test. After a failed one the test is
    // already marked as failed, the file stays as it was and the caller goes on to load it.
    TiXmlDocument doc(file);
    ASSERT_TRUE(doc.LoadFile()) << file;
    TiXmlElement* e = doc.RootElement();
    std::string rest = path;
    while (e != nullptr && !rest.empty()) {
        // For "robot/base_angles" the first round finds the slash at 5, steps into "robot" and
        // keeps "base_angles". The second round finds no slash, so substr takes the whole rest,
        // and the rest becomes empty, which ends the loop.
        const std::size_t slash = rest.find('/');
        e = e->FirstChildElement(rest.substr(0, slash).c_str());
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
    }
    // A step that finds no element leaves e null and stops the walk. Failing here keeps a mistyped
    // path in a case table from passing as a test of an unchanged file.
    ASSERT_NE(e, nullptr) << file << " " << path;
    change(e);
    ASSERT_TRUE(doc.SaveFile(file.c_str()));
}

// Removes the element at the path; an empty path removes the file.
void removeItem(const std::string& file, const std::string& path) {
    // An empty path stands for the whole file here, while changeItem would take it as the root
    // element, so this case has to be settled before the call.
    if (path.empty()) {
        std::filesystem::remove(file);
        return;
    }
    // RemoveChild deletes the element, so e points to freed memory afterwards. The callback may
    // not touch it again, and changeItem goes on with the document alone.
    changeItem(file, path, [](TiXmlElement* e) { e->Parent()->RemoveChild(e); });
}

// Replaces the text of the element at the path.
void setItem(const std::string& file, const std::string& path, const std::string& text) {
    changeItem(file, path, [&text](TiXmlElement* e) {
        // Clear drops all children, nested elements as well as text, but leaves the attributes. An
        // element with a subtree therefore ends up with nothing but the new text.
        e->Clear();
        // LinkEndChild takes over the node, and the document frees it, which is why the plain new
        // has no matching delete.
        e->LinkEndChild(new TiXmlText(text));
    });
}

// Appends <name>text</name> to the element at parentPath ("" for the root).
void addItem(const std::string& file, const std::string& parentPath, const std::string& name, const std::string& text) {
    // The new element goes behind the existing children. If one of that name is already there, a
    // later walk by changeItem still finds the older one, since it takes the first of each name.
    // The parent must exist, so a nested section is built from the outside in.
    changeItem(file, parentPath, [&](TiXmlElement* e) {
        auto* item = new TiXmlElement(name.c_str());
        item->LinkEndChild(new TiXmlText(text));
        e->LinkEndChild(item);
    });
}

// Loads a copy of the sample tree (folder `name`) after change(copy), with the
// log cleared just before the load; the robot data is what the load left.
template <typename Change>
QzvSt loadChangedSample(const char* name, Change change, QzvRobotData* robot) {
    // The copy and the settings live until the load has returned. The graphics and primitive
    // records are dropped with them; what a caller can judge afterwards is the status, the robot
    // record and the log, which still holds the messages of this load.
    SampleCopy tree(name);
    SampleSettings settings(tree.root(), tree.root());
    change(tree);
    clearLog();
    QzvGraphicsData graphics;
    PtParamsSet pts;
    return loadTree(tree.root(), &graphics, robot, &pts);
}

}  // namespace

// Loads the sample tree itself and not a copy, so nothing in this test may write below
// sampleDir(). The counts and values are those of the sample files: whoever edits a sample file
// has to adjust the matching line here.
TEST(SampleTree, EveryFileLoadsIntoTheRecords) {
    TmpDir scratch("sample_load");
    SampleSettings settings(sampleDir(), scratch.str());
    QzvGraphicsData graphics;
    QzvRobotData robot;
    PtParamsSet pts;
    ASSERT_EQ(loadTree(sampleDir(), &graphics, &robot, &pts), QZV_OK);

    // The arm: a base and seven moving links, limits from the arm's safety configuration.
    const QzvSafetyParams& sp = robot.system_robot_cfg.m_safetyParamsApplied;
    // The two sizes are asserted, not just expected, because the loops below index eight links and
    // seven joints without further checks.
    ASSERT_EQ(robot.dof, 7);
    ASSERT_EQ(robot.links.size(), 8u);
    // The base has no joint and gets -1. Moving link 1 belongs to joint 0, and so on up to link 7
    // with joint 6. The same shift by one appears below wherever links[j + 1] is compared with
    // entry j of a joint array.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(robot.links[i].jointIndex, i - 1);
    // 2 * pi. The safety arrays have entry j for link j + 1 and thus none for the base, whose
    // limit is not taken from them.
    EXPECT_EQ(robot.links[0].jointLimitUpper, 6.283185307179586);
    for (int j = 0; j < 7; ++j) {
        const QzvRobotLinkParams& l = robot.links[j + 1];
        // The parent is held as the address of an element inside robot.links, so that container
        // must not move its elements once the links are tied together.
        EXPECT_EQ(l.parentLink, &robot.links[j]);
        EXPECT_GT(l.mass, 0.0);
        // The limit is the safety value itself, merely widened to double, so exact equality holds.
        // The comparison with degrees further down needs a tolerance instead.
        EXPECT_EQ(l.jointLimitUpper, static_cast<double>(sp.jointMaxPosition[j]));
        EXPECT_EQ(l.jointLimitLower, static_cast<double>(sp.jointMinPosition[j]));
        // The limits by joint: 170 degrees for j = 0, 2 and 4, 120 degrees for j = 1, 3 and 5, and
        // 175 degrees for the last joint.
        EXPECT_NEAR(l.jointLimitUpper, j == 6 ? 175 * k_d2r : (j % 2 ? 120 : 170) * k_d2r, 1e-5);
        // The speed limit for manual mode lies 5 degrees per second, about 0.087 rad/s, under the
        // motor's normal maximum. The next line takes the same margin off the reduced maximum.
        EXPECT_EQ(robot.manual_joint_speed_limits[j], static_cast<double>(sp.motorMaxNormalSpeed[j]) - 5 * k_d2r);
        EXPECT_EQ(robot.rm_joint_speed_limits[j], static_cast<double>(sp.motorMaxReducedSpeed[j]) - 5 * k_d2r);
        // Friction from the joint torque analysis replaces the model's.
        EXPECT_EQ(l.viscousFriction, 0.8);
    }
    EXPECT_NEAR(robot.links[1].jointMaxVel, 2.6, 1e-8);  // the joint's velocity limit, rad/s
    EXPECT_EQ(robot.links[2].preferJointPosition, 30 * k_d2r);
    // The configured tolerance is taken off the speed limit: 0.25 - 0.02 = 0.23 here and 1.0 -
    // 0.05 = 0.95 for automatic mode. A tolerance thus lowers the limit and leaves a margin below
    // it.
    EXPECT_NEAR(robot.manual_tcp_speed_limit, 0.25 - 0.02, 1e-12);
    EXPECT_NEAR(robot.auto_tcp_speed_limit, 1.0 - 0.05, 1e-7);
    EXPECT_EQ(robot.default_joint_positions[3], 60 * k_d2r);
    EXPECT_EQ(robot.flange.parent_link, &robot.links[7]);
    EXPECT_EQ(robot.led_rings.size(), 1u);
    EXPECT_TRUE(robot.force_sensor.enable);
    EXPECT_EQ(robot.motion_bar.type, static_cast<int32_t>(MotionBarType::MotionBarDummy));
    EXPECT_EQ(robot.comm_type, EDCommType::Middleware2);
    EXPECT_EQ(robot.serial_num, "ARM0001");
    // The record holds the full path of the rules file, put together with the folder of the loaded
    // tree.
    EXPECT_EQ(robot.semanticplanner_rules, sampleDir() + "specs/scenes/plannerRules.xml");
    EXPECT_EQ(robot.trajectory_opt_config.splineOrder, 4);
    ASSERT_EQ(robot.tools.size(), 1u);
    EXPECT_EQ(robot.tools[0].m_toolName, "gripper");
    ASSERT_EQ(robot.cameras.size(), 1u);
    EXPECT_EQ(robot.cameras[0].parentLink, &robot.links[7]);
    EXPECT_EQ(robot.cameras[0].poseInLink.m_pos, Eigen::Vector3d(0.0, 0.07, 0.02));
    EXPECT_EQ(robot.observer_data.momentumKo.size(), 7);
    EXPECT_EQ(robot.gpios.size(), 1u);
    EXPECT_TRUE(robot.external_interface.enabled);
    ASSERT_EQ(robot.external_interface.configParams.size(), 15u);  // the mode and fourteen port assignments
    EXPECT_EQ(robot.external_interface.configParams[0].m_name, "externalMode");
    EXPECT_EQ(robot.external_interface.configParams[14].m_type, ParamType::ARRAY_INT);
    EXPECT_EQ(robot.joint_torque_sensor_offsets.size(), 7);
    EXPECT_EQ(robot.link_encoder_sine_fit_params.size(), 7u);
    EXPECT_EQ(robot.position_kp[6], 100.0);
    EXPECT_EQ(robot.disturbance_cutoff.size(), 7u);
    EXPECT_EQ(robot.system_robot_cfg.m_jointParamFiles.size(), 7u);
    EXPECT_EQ(graphics.cameras.size(), 1u);
    EXPECT_EQ(graphics.trajectorySize, 200);
    EXPECT_EQ(graphics.sceneObjects.size(), 1u);

    // Primitives, tools and the system's parameter declarations.
    ASSERT_EQ(pts.m_ptConfigs.size(), 6u);
    // Together with the count of six above, finding these six names shows that no further
    // primitive was loaded. getPtCfg gives null for a name it does not find.
    for (const char* name : {"Hold", "stop", "Plan", "End", "MoveJ", "MoveL"}) EXPECT_NE(pts.getPtCfg(name), nullptr) << name;
    const PtConfigParams& moveL = *pts.getPtCfg("MoveL");
    ASSERT_EQ(moveL.m_taskParams.size(), 2u);
    EXPECT_EQ(moveL.m_taskParams[0].kv.size(), 6);
    EXPECT_EQ(moveL.m_stateParamConfigs.size(), 5u);   // two common, three own
    ASSERT_EQ(moveL.m_inputParamGroups.size(), 1u);
    // The group's second member must be equal to what a lookup by name returns, so the group and
    // the primitive agree on the parameter "vias".
    EXPECT_EQ(moveL.m_inputParamGroups[0].m_members[1].second, moveL.getInputParamConfig("vias"));
    // The second operand of the default transition condition has to be a constant, not a state or
    // another parameter.
    EXPECT_EQ(moveL.m_defaultTransitCondition.m_params.second.m_category, ParamCategory::CONST);
    EXPECT_EQ(moveL.m_icon, "movel.png");
    EXPECT_EQ(moveL.m_menuOptions.size(), 3u);
    EXPECT_EQ(pts.getPtCfg("Hold")->m_ctrlMode, QzvCtrlModeCmd::CMD_CTRL_HOLD);
    EXPECT_EQ(pts.m_toolParams.size(), 1u);
    EXPECT_EQ(pts.m_uiConfig.m_uiStateConfigs.size(), 16u);
    EXPECT_EQ(pts.m_aiConfig.m_aiCmdConfigs.size(), 10u);
    EXPECT_EQ(pts.m_aiConfig.m_aiStateConfigs.size(), 5u);
    EXPECT_EQ(pts.m_sysConfig.m_sysStateConfigs.size(), 27u);  // three of the operator, the cycle's measured quantities
    EXPECT_EQ(pts.m_gpioParams.size(), 1u);
    EXPECT_EQ(pts.m_userCoords.count("table"), 1u);
    EXPECT_EQ(pts.m_workCoords.count("fixture1"), 1u);

    // The files the loader leaves to others, read by their own readers.
    QzvCommData comm;
    EXPECT_EQ(comm.init(sampleDir() + "specs/"), QZV_OK);
    for (int id = 1; id <= 30; ++id) {
        const std::string ep = comm.getPath(static_cast<QzvCommId>(id));
        // rfind with start position 0 can match at the front alone, so this is a test for a
        // prefix. An endpoint has to be a local socket or a TCP port on the loopback address; one
        // that listens on an outside interface would fail here.
        EXPECT_TRUE(ep.rfind("ipc://", 0) == 0 || ep.rfind("tcp://127.0.0.1:", 0) == 0) << ep;
    }
    std::vector<std::string> plans;
    EXPECT_EQ(QzvPlanParser().getPlanFilePath(robot.plans_folder + "plans.xml", robot.plans_folder, &plans), QZV_OK);
    std::map<int32_t, std::string> index;
    ASSERT_EQ(QzvPlanIndexParser().parsePlanIndexMap(robot.plans_folder + "externalPlanIndex.xml", &index), QZV_OK);
    // at throws if plan 1 is not in the map, which fails the test, while operator[] would quietly
    // insert an empty name.
    EXPECT_EQ(index.at(1), "pickAndPlace");
    // The board files that only the arm driver reads decode into name/value documents.
    for (const char* board : {"bub.bin", "bcb.bin"}) {
        // Parse is called without a look at its result. Text that was not decoded properly shows
        // itself at the assertion on the "slave" element, which also guards the chained lookup
        // after it.
        const std::string plain = zarnik::encryption::decode(readText(sampleDir() + "ARM0001/" + board),
                                                              zarnik::encryption::getKey());
        TiXmlDocument doc;
        doc.Parse(plain.c_str());
        parser::ValueMap values;
        ASSERT_NE(doc.FirstChildElement("slave"), nullptr) << board;
        EXPECT_EQ(parser::xml::_GetValueMap(doc.FirstChildElement("slave")->FirstChildElement("sdo_address"), "sdo",
                                            &values),
                  QZV_OK);
        EXPECT_EQ(values.count("watchdog_ms"), 1u) << board;
    }
}

// The configuration files of these paths need not exist. The loader fills in the folder fields
// before it opens the file, so they can be checked after the load has failed.
TEST(Loader, DerivesTheFoldersFromTheConfigurationPath) {
    struct Case {
        std::string path, specs, tools, calibration;
    };
    // The specs folder is the path cut off right behind the text "specs". For /data/specs/cell1/
    // the tools and plans are therefore shared in /data/specs/, while the calibration stays with
    // the cell. The third case shows that the text is searched and not a folder name:
    // /data/myspecsA/ gives /data/myspecs/, yet its calibration folder keeps the full path.
    const Case cases[] = {
        {"/root/mnt/programs/specs/", "/root/mnt/programs/specs/", "/root/mnt/programs/specs/tools/",
         "/root/mnt/programs/specs/calibration/"},
        {"/data/specs/cell1/", "/data/specs/", "/data/specs/tools/", "/data/specs/cell1/calibration/"},
        {"/data/myspecsA/", "/data/myspecs/", "/data/myspecs/tools/", "/data/myspecsA/calibration/"},
    };
    for (const Case& c : cases) {
        clearLog();
        QzvParser parser;
        QzvRobotData robot;
        EXPECT_EQ(parser.readConfigFile(c.path, "zarnikConfig.xml", nullptr, &robot, nullptr), QZV_FAULT);
        EXPECT_TRUE(logContains("Could not open config file " + c.path + "zarnikConfig.xml")) << c.path;
        EXPECT_EQ(parser.specsDir(), c.specs);
        EXPECT_EQ(robot.tools_folder, c.tools);
        EXPECT_EQ(robot.calibration_folder, c.calibration);
        EXPECT_EQ(robot.plans_folder, c.specs + "plans/");
        EXPECT_EQ(robot.config_path, c.path);
    }
    // Neither path contains "specs", and the first is even shorter than that word, so a search
    // that counts back from the end of the path must cope with it. The load stops before any
    // folder is stored, hence the empty config_path.
    for (const std::string path : {"/ab", "/data/cell/"}) {
        clearLog();
        QzvParser parser;
        QzvRobotData robot;
        EXPECT_EQ(parser.readConfigFile(path, "zarnikConfig.xml", nullptr, &robot, nullptr), QZV_FAULT);
        EXPECT_TRUE(logContains("cannot find the specs directory from the file Path = " + path));
        EXPECT_TRUE(robot.config_path.empty());
    }
}

// Each required item of the sample tree in turn: without it the load fails with its message.
TEST(SampleTree, EachRequiredItemMissingFailsWithItsMessage) {
    struct Case {
        const char* file;      // below the tree's root
        // The first element of each name is removed, so "link/mass" takes the mass from one link
        // and leaves the others theirs. The lack in a single link has to be enough to refuse the
        // model.
        const char* element;   // path below the root element; empty: the whole file
        // Part of the expected log text. Empty: the case checks the failed status and leaves the
        // wording open.
        const char* message;
    };
    const char* cfg = "specs/zarnikConfig.xml";
    // Some entries share their message with a wrong value. A missing camera_id, for instance, is
    // reported with the text about CAMID_0 to CAMID_7 that an unsupported id also gets. A file
    // that another file names, such as HoldParams.xml named by Hold.xml, is as necessary as the
    // main one.
    const Case cases[] = {
        {cfg, "", "Could not open config file"},
        {cfg, "robot/base_angles", "did not specify robot base angles"},
        {cfg, "robot/robot_config_file", "did not specify robot configuration file"},
        {cfg, "robot/robot_urdf", "did not specify robot URDF"},
        {cfg, "arm_driver_params/safety_applied_linux", "failed to load safety_applied_linux"},
        {cfg, "arm_driver_params/joint_params", "failed to load joint_params"},
        {cfg, "robot/robot_controller_file", "did not specify controller configuration file"},
        {cfg, "robot/robot_joint_controller_file", "did not specify joint controller configuration file"},
        {cfg, "robot/robot_coordinate_file", "did not specify coordinate frame file"},
        {cfg, "robot/work_coordinate_file", "did not specify workCoordinate frame file"},
        {cfg, "robot/max_payload_limit", "didn't specify the maximum payload"},
        {cfg, "robot/reduced_speed_scale", "did not specify reduced speed scale"},
        {cfg, "robot/manual_speed_scale", "did not specify manual speed scale"},
        {cfg, "robot/manual_tcp_speed_limit_tol", "did not specify manual tcp speed limit tolerance"},
        {cfg, "robot/manual_tcp_angular_speed_limit_tol", "did not specify manual tcp angular speed limit tolerance"},
        {cfg, "robot/auto_tcp_speed_limit_tol", "did not specify auto tcp speed limit tolerance"},
        {cfg, "robot/auto_tcp_angular_speed_limit_tol", "did not specify auto tcp angular speed limit tolerance"},
        {cfg, "robot/rm_tcp_speed_limit_tol", ""},
        {cfg, "robot/rm_tcp_angular_speed_limit_tol", ""},
        {cfg, "robot/robot_type", "did not define robot type"},
        {cfg, "robot/show_graphics", "did not define show graphics flag"},
        {cfg, "robot/log_console", "did not define log console flag"},
        {cfg, "controlbox_led_duty_cycle", "did not specify control box LED duty cycle"},
        {cfg, "robot/manual_joint_speed_limit_tol", "did not specify manual joint speed limit tolerance"},
        {cfg, "robot/auto_joint_speed_limit_tol", "did not specify auto joint speed limit tolerance"},
        {cfg, "robot/rm_joint_speed_limit_tol", ""},
        {cfg, "robot/force_torque_sensor_file", "did not specify ft sensor configuration file"},
        {cfg, "motion_bar", "did not find the configuration of motion bar."},
        {cfg, "motion_bar/path", "did not specify the path of motion bar"},
        {cfg, "calibration_joint_torque_sensors", "No joint torque sensor calibration file specified"},
        {cfg, "calibration_kinematics", "No kinematics calibration file specified"},
        {cfg, "arm_driver_params/comm_type", "did not specify the communication type of ethercat"},
        {cfg, "semanticplanner_rules", "Semantic planner rule file path not defined."},
        {cfg, "trajectory_opt_cfg_file", "failed to load trajectory_opt_cfg_file"},
        {cfg, "tool_cfg_file", "No tool config file specified"},
        {cfg, "robot_camera", "did not specify camera in the config file"},
        {cfg, "robot_camera/camera_id", "Currently we only support camera_id set from CAMID_0 to CAMID_7"},
        {cfg, "robot_camera/calibration", "cannot find camera calibration file"},
        {cfg, "robot_camera/camera_size", "cannot load camera size"},
        {cfg, "disturbance_observer", "did not find the configuration of observer."},
        {cfg, "disturbance_observer/tau_ext_type", "did not specify <tau_ext_type> field for observer"},
        {cfg, "gpio", "did not find the configuration of gpio."},
        {cfg, "external_interface", "did not find the configuration of external_interface."},
        {cfg, "simulator/camera", "need to define at least one graphic camera in the configuration file"},
        {cfg, "simulator/light", "need to define at least one graphic light in the configuration file"},
        {"specs/robot/zk7fs.xml", "", "Could not open file"},
        {"specs/robot/zk7fs.xml", "link/mass", "cannot load mass"},
        {"specs/robot/zk7fs.xml", "link/prefer_joint_position", "cannot load default_joint_position"},
        {"specs/robot/zk7fs.xml", "robot_flange", "did not specify flange in the config file"},
        {"specs/robot/zk7fs.xml", "ring/orientation_in_parent", "cannot load orientation in parent"},
        {"specs/robot/ftSensor.xml", "", "could not open  ft sensor configuration file"},
        {"specs/robot/ftSensor.xml", "enable_temp_comp", "cannot find field enable_temp_comp"},
        {"specs/robot/jointController.xml", "", "Could not open controller file "},
        {"specs/robot/jointController.xml", "task/position_kd", "did not specify position_kd"},
        {"specs/robot/jointController.xml", "task/enable_disturbance_ff", "did not specify enable disturbance ff"},
        {"specs/robot/jointController.xml", "task/disturbance_cutoff",
         "did not find the disturbance_cutoff settings inside observer config file"},
        {"specs/robot/jointController.xml", "task/max_disturbance_torque", "did not specify max disturbance"},
        {"specs/robot/controller.xml", "", "Could not open controller file "},
        {"specs/primitives/Hold.xml", "", "Could not open primitive file"},
        {"specs/primitives/Hold.xml", "primitive/robot_type", "did not define robot type in primitive Hold"},
        {"specs/primitives/Hold.xml", "primitive/param_configs", "did not name its parameter configuration file"},
        {"specs/primitives/MoveJ.xml", "primitive/task/kp", "did not specify the kp"},
        {"specs/primitives/CommonParams.xml", "", "Could not open primitive configuration file"},
        {"specs/primitives/HoldParams.xml", "", "Could not open primitive configuration file"},
        {"specs/primitives/HoldParams.xml", "primitive/input_par_config/par_required",
         "did not specify the parameter required flag"},
        {"specs/primitives/MoveLParams.xml", "primitive/state_par_config", "cannot find the default transition parameter"},
        {"specs/systemConfig/sysConfig.xml", "", "Could not open sys config file"},
        {"specs/systemConfig/uiConfig.xml", "", "Could not open ui config file"},
        {"specs/systemConfig/aiConfig.xml", "", "Could not open ai config file"},
        {"specs/systemConfig/externalInterface.xml", "", "Could not open interface config file"},
        {"specs/systemConfig/externalInterface.xml", "interface_type", "failed to load interface_type"},
        {"specs/optimizers/trajectoryOpt.xml", "trajectory_optimization_params/spline_order", "failed to load spline_order"},
        {"specs/observers/momentumObserver.xml", "", "Could not open observer file"},
        {"specs/observers/momentumObserver.xml", "jnt_deadband",
         "did not find the jnt_deadband settings inside observer config file"},
        {"specs/observers/momentumObserver.xml", "gains", "did not find the gains setting inside observer config file"},
        {"specs/observers/wrenchObserver.xml", "ft_sensor_filter", "<ft_sensor_filter> not found in observer config file"},
        {"specs/toolList.xml", "", "Could not open tool cfg file"},
        {"specs/tools/gripper.xml", "", "Could not open tool file"},
        {"specs/gpios/systemIO.xml", "", "Could not open gpio file"},
        {"specs/robot/userFrames.xml", "", ""},
        {"specs/calibration/kinematics.cali", "", "failed to open calibration file"},
        {"specs/calibration/camera0.cali", "", "failed to open calibration file"},
        {"specs/safety/jointParams.xml", "", ""},
        {"specs/safety/safetyBoundary.xml", "", ""},
        {"ARM0001/arm_driver_param.xml", "", ""},
        {"ARM0001/safety.xml", "", ""},
        {"ARM0001/joint3.bin", "", ""},
        {"run_zarnik_programs.sh", "", ""},
    };
    for (const Case& c : cases) {
        QzvRobotData robot;
        // Each round starts from a fresh copy, so the removals do not add up and a failure belongs
        // to the one item of its case.
        const QzvSt st = loadChangedSample(
            "sample_remove", [&c](const SampleCopy& tree) { removeItem(tree + c.file, c.element); }, &robot);
        EXPECT_EQ(st, QZV_FAULT) << c.file << " " << c.element;
        // Looks at the first character: for an empty message that is the terminating zero, and the
        // log is not searched.
        if (*c.message) {
            EXPECT_TRUE(logContains(c.message)) << c.file << " " << c.element << ": " << c.message;
        }
    }
}

// A configuration names the files helmsman reads as root inside their folders:
// a name that leads out (absolute, ".."), or one whose file is a link or a FIFO,
// is refused at load, naming the entry, even when what it names outside is a
// well-formed file of its kind; nothing of the outside file is taken.
TEST(SampleTree, ANameLeadingOutOfItsFolderIsRefusedNamingTheEntry) {
    struct Case {
        const char* file;     // below the tree's root
        const char* element;  // path below the root element
        const char* name;     // the element's new text; "@" stands for the tree's root
        const char* message;
    };
    const char* cfg = "specs/zarnikConfig.xml";
    // The steps up depend on the folder an entry starts from: ../outside/toolList.xml from specs/
    // and ../../outside/HoldParams.xml from specs/primitives/ both arrive at outside/ under the
    // root. The last two names stay inside the folder, so what has to be refused there is the kind
    // of file and not the path.
    const Case cases[] = {
        {cfg, "tool_cfg_file", "../outside/toolList.xml", "[tool_cfg_file] names [../outside/toolList.xml]"},
        {cfg, "robot/work_coordinate_file", "../outside/workFrames.xml", "[work_coordinate_file] names"},
        {cfg, "robot/robot_coordinate_file", "@outside/userFrames.xml", "absolute path"},
        {cfg, "trajectory_opt_cfg_file", "../../outside/trajectoryOpt.xml", "[trajectory_opt_cfg_file] names"},
        {"specs/primitives/Hold.xml", "primitive/param_configs", "../../outside/HoldParams.xml",
         "[param_configs] names [../../outside/HoldParams.xml]"},
        {cfg, "robot/work_coordinate_file", "robot/link.xml", "a symbolic link lies on its way or at its end"},
        {cfg, "robot/work_coordinate_file", "robot/pipe.xml", "it is not a regular file"},
    };
    for (const Case& c : cases) {
        // Adds the case to every failure in this round, including those of assertions inside the
        // callback and the helpers, which do not know the case.
        SCOPED_TRACE(std::string(c.element) + " = " + c.name);
        QzvRobotData robot;
        const QzvSt st = loadChangedSample(
            "sample_outside",
            [&c](const SampleCopy& tree) {
                std::filesystem::create_directories(tree + "outside");
                for (const char* f : {"specs/toolList.xml", "specs/robot/workFrames.xml", "specs/robot/userFrames.xml",
                                      "specs/optimizers/trajectoryOpt.xml", "specs/primitives/HoldParams.xml"}) {
                    // The files outside are copies of sample files that load. Had the loader
                    // followed the name, it would have found good content, so the expected fault
                    // has to come from the check of the name.
                    std::filesystem::copy_file(tree + f,
                                               tree + ("outside/" + std::filesystem::path(f).filename().string()));
                }
                // The link lies inside specs/robot and its target outside, so the name alone gives
                // nothing away; the loader has to look at the file on the way.
                ASSERT_EQ(::symlink((tree + "outside/workFrames.xml").c_str(), (tree + "specs/robot/link.xml").c_str()),
                          0);
                // Opening a FIFO for reading normally blocks until somebody writes to it. A loader
                // that opened the file before checking its kind would hang here instead of
                // failing.
                ASSERT_EQ(::mkfifo((tree + "specs/robot/pipe.xml").c_str(), 0600), 0);
                std::string name = c.name;
                // An absolute name cannot stand in the table, as the root is known at run time.
                // The root ends with a slash: with the root /tmp/t/, "@outside/userFrames.xml"
                // becomes /tmp/t/outside/userFrames.xml.
                if (name[0] == '@') name = tree.root() + name.substr(1);
                setItem(tree + c.file, c.element, name);
            },
            &robot);
        EXPECT_EQ(st, QZV_FAULT);
        EXPECT_TRUE(logContains(c.message)) << c.message;
    }
}

// A file that is there but is not well-formed XML: the message names the file,
// the line of the fault and the parser's own text, and does not claim it is missing.
TEST(SampleTree, MalformedFileNamesTheFileTheLineAndTheParserText) {
    struct Case {
        const char* file;
        // The loader's word for this kind of file, as it stands between "Could not parse" or
        // "Could not open" and the path.
        const char* what;
    };
    const Case cases[] = {
        {"specs/zarnikConfig.xml", "config file"},
        {"specs/robot/controller.xml", "controller file"},
        {"specs/primitives/Hold.xml", "primitive file"},
        {"specs/systemConfig/sysConfig.xml", "sys config file"},
        {"specs/toolList.xml", "tool cfg file"},
        {"specs/robot/zk7fs.xml", "file"},
    };
    // Line 5 closes an element with the wrong name.
    const std::string broken = "<?xml version=\"1.0\"?>\n<qzv>\n  <robot>\n    <robot_name>x</robot_name>\n"
                               "    <a>1</b>\n  </robot>\n</qzv>\n";
    for (const Case& c : cases) {
        SampleCopy tree("sample_malformed");
        SampleSettings settings(tree.root(), tree.root());
        writeText(tree + c.file, broken);
        clearLog();
        QzvGraphicsData graphics;
        QzvRobotData robot;
        PtParamsSet pts;
        EXPECT_EQ(loadTree(tree.root(), &graphics, &robot, &pts), QZV_FAULT) << c.file;
        const std::string expected = std::string("Could not parse ") + c.what + " " + (tree + c.file) +
                                     ": line 5, column 9: Error reading end tag.";
        EXPECT_TRUE(logContains(expected)) << expected;
        // The same sentence with "open" is what a missing file gets. It must not appear as well,
        // or the user would look for a file that is there.
        EXPECT_FALSE(logContains("Could not open " + std::string(c.what) + " " + (tree + c.file))) << c.file;
    }
    // An empty file is no XML either; it has no line to name.
    SampleCopy tree("sample_empty");
    SampleSettings settings(tree.root(), tree.root());
    writeText(tree + "specs/zarnikConfig.xml", "");
    clearLog();
    QzvRobotData robot;
    EXPECT_EQ(loadTree(tree.root(), nullptr, &robot, nullptr), QZV_FAULT);
    EXPECT_TRUE(logContains("Could not parse config file " + (tree + "specs/zarnikConfig.xml") + ": Error document empty."));
}

// Only an arm with an arm driver (robot type "Zarnik") waits for the firmware
// version file the driver writes; the simulated robot has none to wait for.
TEST(SampleTree, FirmwareVersionsAreAwaitedOnlyFromAnArmDriver) {
    SampleCopy tree("sample_firmware");
    SampleSettings settings(tree.root(), tree.root());
    const std::string versions = parser::getParserSettings().firmwareVersionFile;
    // A version file left from before would be found at once, and the message about the missing
    // file that the test waits for would never come.
    std::filesystem::remove(versions);
    {
        clearLog();
        QzvParser parser;
        QzvRobotData robot;
        // The load returns QZV_OK although the versions are not known yet: a reader in the
        // background keeps trying to find the file. Null for the graphics and the primitives is
        // accepted, so a caller who wants the robot alone can leave them out.
        ASSERT_EQ(parser.readConfigFile(tree + "specs/", "zarnikArmCell.xml", nullptr, &robot, nullptr), QZV_OK);
        EXPECT_TRUE(waitUntil([] { return logContains("firmware.info is not found, try again"); }));
        // Written after the reader has reported the file as missing, so reading it proves that the
        // reader tries again. The value is what follows the colon: "3.2.1".
        writeText(versions, "armdriver_version :3.2.1\n");
        EXPECT_TRUE(waitUntil([&] { return robot.system_robot_cfg.m_firmwareVerInfo.isRead(); }));
        EXPECT_EQ(robot.system_robot_cfg.m_firmwareVerInfo.get().armDriverVersion, "3.2.1");
    }
    // The simulated cell: a reader would find this file at once and fill the versions.
    for (const char* cell : {"zarnikConfig.xml", "simulatedCell.xml"}) {
        clearLog();
        QzvParser parser;
        QzvRobotData robot;
        ASSERT_EQ(parser.readConfigFile(tree + "specs/", cell, nullptr, &robot, nullptr), QZV_OK) << cell;
        EXPECT_EQ(robot.robot_type, QzvRobotType::RirIveZev) << cell;
        // That something does not happen can be seen by waiting alone. A passing run uses up the
        // half second for each of the two cells; a shorter wait could miss a reader that starts
        // late.
        EXPECT_FALSE(waitUntil([&] { return robot.system_robot_cfg.m_firmwareVerInfo.isRead(); },
                               std::chrono::milliseconds(500)))
            << cell << ": no reader runs without an arm driver";
    }
}

TEST(Loader, WorkedExamplesOfTheRobotElement) {
    struct Case {
        const char* file;
        const char* element;
        const char* text;
        const char* message;   // empty: the load succeeds
        // Runs after a refused load too and then shows what the refused value left in the record:
        // a duty cycle of 1.2 is stored although it is out of range, and an unknown communication
        // type becomes Unknown. Null: the status and the message are all there is to check.
        std::function<void(const QzvRobotData&)> check;
    };
    const char* cfg = "specs/zarnikConfig.xml";
    const char* model = "specs/robot/zk7fs.xml";
    // Each text replaces the first element of its path, so the "link" cases change the base,
    // links[0]. Names must match exactly: the lower-case ririvezev, middleware2 and logitechf710
    // are refused. "Unknown" is no valid robot type either, although the enumeration has a value
    // of that name.
    const Case cases[] = {
        {cfg, "robot/base_angles", "90 0", "", [](const QzvRobotData& r) {
             // The file gives degrees and the record holds radians: 90 becomes pi / 2.
             EXPECT_EQ(r.base_angles[0], 1.5707963267948966);
             // Gravity straight down in a base tilted 90 degrees: the base is turned about x.
             EXPECT_NEAR(r.links[0].poseInParent.m_rot(1, 2), -1.0, 1e-12);
         }},
        {cfg, "robot/base_angles", "0 90", "", [](const QzvRobotData& r) {
             // The second angle turns the base about y. Such a rotation has sin 90 = 1 in row 0,
             // column 2, whereas the turn about x in the case before shows as -sin 90 = -1 in row
             // 1, column 2.
             EXPECT_NEAR(r.links[0].poseInParent.m_rot(0, 2), 1.0, 1e-12);
         }},
        {cfg, "robot/gravity", "0 0 9.81", "", [](const QzvRobotData& r) {
             // Gravity that points straight up is opposite to the expected direction. The axis of
             // a half turn between opposite vectors is not determined, so the loader keeps the
             // identity and logs it, and the load still succeeds.
             EXPECT_TRUE(logContains("gravity angle measurement is too close to 180 degrees. Use default identity rotation"));
             EXPECT_EQ(r.links[0].poseInParent.m_rot, Eigen::Matrix3d::Identity());
         }},
        {cfg, "robot/gravity", "0 0 0", "", [](const QzvRobotData& r) {
             // A zero vector has no direction to turn to, so the base stays unrotated and nothing
             // is refused.
             EXPECT_EQ(r.links[0].poseInParent.m_rot, Eigen::Matrix3d::Identity());
         }},
        {cfg, "robot/auto_tcp_speed_limit_tol", "-0.0625", "", [](const QzvRobotData& r) {
             EXPECT_TRUE(logContains("auto_tcp_speed_limit_tol is negative!"));
             // 1.0 - (-0.0625) = 1.0625: a negative tolerance is reported but still applied, and
             // raises the limit. 0.0625 is a power of two, so the sum is exact in binary and
             // EXPECT_EQ can be used.
             EXPECT_EQ(r.auto_tcp_speed_limit, 1.0625);
         }},
        {cfg, "robot/manual_tcp_speed_limit_tol", "0.0625", "", [](const QzvRobotData& r) {
             // 0.25 - 0.0625 = 0.1875, again exact in binary.
             EXPECT_EQ(r.manual_tcp_speed_limit, 0.1875);
         }},
        {cfg, "controlbox_led_duty_cycle", "0 1 0.5 0.5", "", [](const QzvRobotData& r) {
             // The upper bound belongs to the range: 1 is accepted, and 1.2 in the next case is
             // not.
             EXPECT_EQ(r.controlbox_led_duty_cycle[1], 1.0);
         }},
        {cfg, "controlbox_led_duty_cycle", "0 1.2 0.5 0.5", "LED duty cycle should be ranged from 0 to 1",
         [](const QzvRobotData& r) { EXPECT_EQ(r.controlbox_led_duty_cycle[1], 1.2); }},
        {cfg, "robot/robot_type", "ririvezev", "did not find robot type ririvezev", nullptr},
        {cfg, "robot/robot_type", "Unknown", "did not find robot type Unknown",
         [](const QzvRobotData& r) { EXPECT_EQ(r.robot_type, QzvRobotType::Unknown); }},
        {cfg, "robot/robot_name", "ZK7A", "", [](const QzvRobotData& r) {
             // With this robot name the sensor configuration is skipped, and the sensor stays
             // disabled without failing the load.
             EXPECT_TRUE(logContains("ft sensor config parsing skipped"));
             EXPECT_FALSE(r.force_sensor.enable);
         }},
        {cfg, "arm_driver_params/comm_type", "middleware2", "cannot identify the communication type of ethercat",
         [](const QzvRobotData& r) { EXPECT_EQ(r.comm_type, EDCommType::Unknown); }},
        {cfg, "motion_bar/type", "logitechf710", "did not implement the device control interface for [logitechf710]",
         nullptr},
        {cfg, "simulator/trajectory_size", "0", "trajectory size must be >= 1", nullptr},
        {cfg, "robot_camera/parent_link_name", "link6",
         "link name should be the same with <parent_link_name> link6 in xml file, not link7.", nullptr},
        {cfg, "robot_camera/camera_id", "CAMID_8", "Currently we only support camera_id set from CAMID_0 to CAMID_7",
         nullptr},
        {cfg, "external_interface/interface_config_file", "nowhere.xml", "Could not open interface config file", nullptr},
        {cfg, "external_interface/enable", "true", "", [](const QzvRobotData& r) {
             // The text "true" does not switch the interface on. The load succeeds, and the log
             // tells that the interface is not enabled.
             EXPECT_TRUE(logContains("did not enable external interface"));
             EXPECT_FALSE(r.external_interface.enabled);
         }},
        {model, "link/joint_type", "RX", "cannot find the joint type RX", nullptr},
        {model, "link/link_name", "world", "cannot name the link tcp or camera", nullptr},
        {model, "link/inertia", "1 2 3 0.1 0.2 0.3", "", [](const QzvRobotData& r) {
             Eigen::Matrix3d rows;
             // The six numbers are the diagonal first, then xy, xz and yz: 1 2 3 fill the
             // diagonal, 0.1 goes to (0,1), 0.2 to (0,2) and 0.3 to (1,2), each mirrored below the
             // diagonal.
             rows << 1, 0.1, 0.2, 0.1, 2, 0.3, 0.2, 0.3, 3;
             EXPECT_EQ(r.links[0].inertia, rows);
         }},
        {model, "link/joint_max_vel", "180", "", [](const QzvRobotData& r) {
             // 180 degrees per second in the file become pi rad/s in the record.
             EXPECT_EQ(r.links[0].jointMaxVel, 3.141592653589793);
         }},
        {model, "robot_flange/parent_link_name", "link9", "cannot find parent link link9", nullptr},
        // Quaternions are checked as the files hold them (every kind of them in ConfigOrientations).
        {model, "link/orientation_in_parent", "1 1 1 1", "orientation_in_parent [1 1 1 1] is not a unit quaternion",
         nullptr},
        {model, "link/graphics/obj_file/orientation_in_parent", "0.25 0 0 0",
         "orientation_in_parent [0.25 0 0 0] is not a unit quaternion", nullptr},
        {model, "ring/orientation_in_parent", "0 0 0 0", "orientation_in_parent [0 0 0 0] is not a unit quaternion",
         nullptr},
        {model, "robot_flange/orientation_in_link", "2 0 0 0", "orientation_in_link [2 0 0 0] is not a unit quaternion",
         nullptr},
        {"specs/toolList.xml", "tool/orientation_in_link", "1 0 0 1",
         "orientation_in_link [1 0 0 1] is not a unit quaternion", nullptr},
        {model, "robot_flange/orientation_in_link", "0 0.9995 0 0", "", [](const QzvRobotData& r) {
             // A norm of 0.9995 is close enough to 1 to be accepted, and the quaternion is then
             // normalised. Used as it stands it would give 1 - 2 * 0.9995 * 0.9995 = -0.998 at
             // (1,1) instead of -1, and the matrix would not be orthonormal to 1e-12. The refused
             // 1 1 1 1 has a norm of 2.
             EXPECT_NEAR((r.flange.pose_in_link.m_rot.transpose() * r.flange.pose_in_link.m_rot -
                          Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 0.0, 1e-12);
             EXPECT_NEAR(r.flange.pose_in_link.m_rot(1, 1), -1.0, 1e-12);  // a half turn about x
         }},
        {"specs/observers/momentumObserver.xml", "jnt_deadband", "1 1 1 x 1 1 1",
         "One or more joint-space parameter is not the same size as robot DOF", nullptr},
        {"specs/observers/wrenchObserver.xml", "gains/Ko", "1", "", nullptr},   // not read for StaticComp
        {"specs/robot/jointController.xml", "task/position_kp", "1 2 3 4 5", "", [](const QzvRobotData& r) {
             // Five values for seven joints are no error for this entry: the last two gains become
             // 0. The deadband of the observer is stricter and refuses a list of the wrong size.
             EXPECT_EQ(r.position_kp, (Eigen::VectorXd(7) << 1, 2, 3, 4, 5, 0, 0).finished());
         }},
    };
    for (const Case& c : cases) {
        QzvRobotData robot;
        const QzvSt st = loadChangedSample(
            "sample_examples", [&c](const SampleCopy& tree) { setItem(tree + c.file, c.element, c.text); }, &robot);
        const std::string what = std::string(c.element) + " = " + c.text;
        EXPECT_EQ(st, *c.message ? QZV_FAULT : QZV_OK) << what;
        if (*c.message) {
            EXPECT_TRUE(logContains(c.message)) << what << ": " << c.message;
        }
        // An empty std::function converts to false; calling it would throw.
        if (c.check) c.check(robot);
    }
}

namespace {

// Kinematics calibration text: n joint deltas, joint 2 moved dz along its z
// axis, joint 0 with the rotation's w as given.
std::string kinematicsCali(int n, double dz, double w0 = 1.0) {
    // Writes the calibration file's text format by hand, so a test can also produce a wrong number
    // of joints or a quaternion that is not a unit one. With w0 = 0.5 and x, y, z at 0 the norm is
    // 0.5.
    std::string text = "time_stamp: 1765900000\n";
    for (int j = 0; j < n; ++j) {
        // std::to_string writes six decimals: 0.001 becomes 0.001000, but a shift under half a
        // micrometre would come out as 0 and test nothing.
        text += "joint_deltas {\n  pos { x: 0 y: 0 z: " + std::to_string(j == 2 ? dz : 0.0) + " }\n  quat { w: " +
                std::to_string(j == 0 ? w0 : 1.0) + " x: 0 y: 0 z: 0 }\n}\n";
    }
    return text;
}

// Dynamics calibration text: seven links, the first one's mass adjusted.
std::string dynamicsCali(const std::string& version, double mass0) {
    // An empty version leaves the line out altogether, which the loader later reports as version
    // 0.0.
    std::string text = "time_stamp: 1765900000\n" + (version.empty() ? "" : "version: " + version + "\n");
    for (int k = 0; k < 7; ++k) {
        // The values are corrections to the model, so 0 means no change; a link given 0 here keeps
        // the mass of its model.
        text += "link_dynamics {\n  link_mass: " + std::to_string(k == 0 ? mass0 : 0.0) +
                "\n  com_position { x: 0 y: 0 z: 0 }\n  link_inertia { xx: 0 yy: 0 zz: 0 xy: 0 xz: 0 yz: 0 }\n}\n";
    }
    return text;
}

// Loads the robot part with a parser of its own. Null is itself a reader worth testing, namely
// none at all, so the flag has to tell it apart from "keep the reader the parser comes with".
QzvSt loadRobot(const std::string& root, QzvRobotData* robot, std::shared_ptr<QzvCalibrationReader> reader = nullptr,
                bool replaceReader = false) {
    QzvParser parser;
    if (replaceReader) parser.setCalibrationReader(std::move(reader));
    return parser.readConfigFile(root + "specs/", "zarnikConfig.xml", nullptr, robot, nullptr);
}

}  // namespace

// The calibration library's file classes read every calibration file of the sample.
TEST(Calibration, SampleFilesReadThroughTheCalibrationLibrary) {
    const std::string dir = sampleDir() + "specs/calibration/";
    QzvCalibrationFileReader reader;
    std::string link;
    QzvFrame pose;
    // The camera file tells both the link the camera sits on and its pose there. The values are
    // the same ones that the load of the whole sample finds in robot.cameras[0].
    ASSERT_EQ(reader.readCamera(dir + "camera0.cali", &link, &pose), QZV_OK);
    EXPECT_EQ(link, "link7");
    EXPECT_EQ(pose.m_pos, Eigen::Vector3d(0.0, 0.07, 0.02));
    EXPECT_TRUE(pose.m_rot.isApprox(Eigen::Matrix3d::Identity()));
    Eigen::VectorXd offsets;
    ASSERT_EQ(reader.readJointTorqueSensorOffsets(dir + "jointTorqueSensorOffsets.cali", &offsets), QZV_OK);
    EXPECT_EQ(offsets, Eigen::VectorXd::Zero(7));
    std::vector<QzvFrame> deltas;
    ASSERT_EQ(reader.readKinematics(dir + "kinematics.cali", &deltas), QZV_OK);
    ASSERT_EQ(deltas.size(), 7u);
    EXPECT_TRUE(deltas[6].m_rot.isApprox(Eigen::Matrix3d::Identity()));
    std::vector<SineFitParams> sine;
    ASSERT_EQ(reader.readLinkEncoder(dir + "linkEncoder.cali", &sine), QZV_OK);
    EXPECT_EQ(sine.size(), 7u);
    double version = 0.0;
    std::vector<QzvCaliLinkDynamics> links;
    ASSERT_EQ(reader.readDynamics(dir + "dynamics.cali", &version, &links), QZV_OK);
    EXPECT_EQ(version, 1.0);
    EXPECT_EQ(links.size(), 7u);
    std::vector<QzvCaliJointFriction> friction;
    ASSERT_EQ(reader.readJointTorqueAnalysis(dir + "jointTorqueAnalysis.cali", &friction), QZV_OK);
    ASSERT_EQ(friction.size(), 7u);
    // This coefficient is the 0.8 that the load of the whole sample expects as the viscous
    // friction of the links.
    EXPECT_EQ(friction[3].dampingCoefficient, 0.8);
    EXPECT_EQ(friction[3].coulombFriction, 1.5);

    // The library's own reports reach the loader's caller.
    TmpDir tmp("cali_files");
    writeText(tmp + "bad.cali", "joint_deltas { pos { x: oops } }");
    writeText(tmp + "skew.cali", kinematicsCali(7, 0.0, 0.5));
    // One file for each stage of reading: it cannot be opened, it opens but does not parse, it
    // parses but holds a rotation that is no rotation. Each stage has its own message.
    const std::pair<std::string, const char*> bad[] = {
        {tmp + "none.cali", "failed to open calibration file"},
        {tmp + "bad.cali", "failed to parse calibration file"},
        {tmp + "skew.cali", "from kinematic calibration is not a unit quaternion"},
    };
    for (const auto& [path, message] : bad) {
        clearLog();
        EXPECT_EQ(reader.readKinematics(path, &deltas), QZV_FAULT) << path;
        EXPECT_TRUE(logContains(message)) << message;
    }
}

TEST(Calibration, ResultsCorrectTheModel) {
    SampleCopy tree("sample_cali");
    SampleSettings settings(tree.root(), tree.root());
    const std::string kin = tree + "specs/calibration/kinematics.cali";
    const std::string dyn = tree + "specs/calibration/dynamics.cali";
    // Zero deltas make this load the reference, so the differences measured below come from the
    // files written after it.
    writeText(kin, kinematicsCali(7, 0.0));
    QzvRobotData nominal;
    ASSERT_EQ(loadRobot(tree.root(), &nominal), QZV_OK);

    // 100 g more on the first link: added, not substituted; a delta of 1 mm along joint 3's own z axis.
    writeText(dyn, dynamicsCali("1", 0.1));
    writeText(kin, kinematicsCali(7, 0.001));
    QzvRobotData moved;
    ASSERT_EQ(loadRobot(tree.root(), &moved), QZV_OK);
    // This holds as long as the sample's own dynamics file, which the reference load used, adds
    // nothing to the first link's mass.
    EXPECT_NEAR(moved.links[1].mass, nominal.links[1].mass + 0.1, 1e-12);
    const QzvFrame& a = nominal.links[3].poseInParent;
    // Entry 2 of the deltas belongs to links[3]. The shift is along the joint's own axis, so it
    // has to be turned into the parent's frame first: column 2 of the rotation is that z axis seen
    // from the parent. Adding 0.001 to the parent's z would differ as soon as the joint is tilted.
    EXPECT_TRUE((moved.links[3].poseInParent.m_pos - (a.m_pos + a.m_rot.col(2) * 0.001)).norm() < 1e-12);

    struct Case {
        std::string kinematics, dynamics;
        const char* message;
    };
    // In the two refused cases one file is at fault and the other is valid, so the message can be
    // put down to one cause. A missing version counts as 0.0 and is outdated, while version 2,
    // newer than the supported 1.0, is accepted.
    const Case cases[] = {
        {kinematicsCali(6, 0.0), dynamicsCali("1", 0.0),
         "Number of DOFs different in Protobuf calibration data (6) and robot (7)"},
        {kinematicsCali(7, 0.0), dynamicsCali("", 0.0),
         "The dynamics calibration file version 0.0 is outdated, please convert the file to the supported version 1.0."},
        {kinematicsCali(7, 0.0), dynamicsCali("2", 0.0), ""},
    };
    for (const Case& c : cases) {
        // Both files are rewritten in every round, because the tree is shared by the cases and
        // would otherwise keep the previous one's faulty file.
        writeText(kin, c.kinematics);
        writeText(dyn, c.dynamics);
        QzvRobotData robot;
        clearLog();
        EXPECT_EQ(loadRobot(tree.root(), &robot), *c.message ? QZV_FAULT : QZV_OK) << c.message;
        if (*c.message) {
            EXPECT_TRUE(logContains(c.message)) << c.message;
        }
    }
    // Without a reader the calibration files cannot be applied.
    QzvRobotData robot;
    clearLog();
    // The files on disk are those of the last case, which loaded well, so the missing reader is
    // the one reason left for the fault.
    EXPECT_EQ(loadRobot(tree.root(), &robot, nullptr, true), QZV_FAULT);
    EXPECT_TRUE(logContains("no calibration reader to read calibration file"));
}

// The time without arm states after which the arm driver counts as lost, and the
// CPUs of the threads: optional, with defaults (20 ms, no affinity); a value that
// is not a number in range refuses the file.
TEST(Loader, LostArmTimeAndThreadCpus) {
    struct Case {
        const char* parent;
        const char* name;
        const char* text;
        // When false, the three values after it are placeholders that are not compared.
        bool loads;
        double timeoutMs;
        int controlCpu;
        int serviceCpu;
    };
    // The first case adds nothing and shows the defaults; its null parent differs from "", which
    // means the root element. A time may have a fraction, but 0.5 is below the range, and nan,
    // -inf and 1e308 read as numbers and must still be refused, as must trailing text such as
    // 20ms. For a CPU, -1 can be written out to mean no affinity, while -2, 1.5 and 5000 are
    // refused.
    const Case cases[] = {
        {nullptr, "", "", true, 20.0, -1, -1},
        {"arm_driver_params", "arm_state_timeout_ms", "50", true, 50.0, -1, -1},
        {"arm_driver_params", "arm_state_timeout_ms", "12.5", true, 12.5, -1, -1},
        {"arm_driver_params", "arm_state_timeout_ms", "0.5", false, 0, 0, 0},
        {"arm_driver_params", "arm_state_timeout_ms", "nan", false, 0, 0, 0},
        {"arm_driver_params", "arm_state_timeout_ms", "1e308", false, 0, 0, 0},
        {"arm_driver_params", "arm_state_timeout_ms", "-inf", false, 0, 0, 0},
        {"arm_driver_params", "arm_state_timeout_ms", "20ms", false, 0, 0, 0},
        {"", "control_cpu", "2", true, 20.0, 2, -1},
        {"", "service_cpu", "-1", true, 20.0, -1, -1},
        {"", "service_cpu", "3", true, 20.0, -1, 3},
        {"", "control_cpu", "1.5", false, 0, 0, 0},
        {"", "control_cpu", "-2", false, 0, 0, 0},
        {"", "service_cpu", "5000", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        QzvRobotData robot;
        const QzvSt st = loadChangedSample(
            "sample_lost_arm",
            [&c](const SampleCopy& tree) {
                if (c.parent != nullptr) addItem(tree + "specs/zarnikConfig.xml", c.parent, c.name, c.text);
            },
            &robot);
        const std::string what = std::string(c.name) + " = " + c.text;
        // A wrong status ends the whole test and not just this round, as the values below mean
        // nothing without it.
        ASSERT_EQ(st, c.loads ? QZV_OK : QZV_FAULT) << what;
        if (!c.loads) {
            // The message quotes both the entry and its text, for example "[control_cpu] is
            // [1.5]", so a user can find the line to correct.
            EXPECT_TRUE(logContains(std::string("[") + c.name + "] is [" + c.text + "]")) << what;
            continue;
        }
        EXPECT_EQ(robot.arm_state_timeout_ms, c.timeoutMs) << what;
        EXPECT_EQ(robot.control_cpu, c.controlCpu) << what;
        EXPECT_EQ(robot.service_cpu, c.serviceCpu) << what;
    }
}

// The in-hand router's settings: none in the sample (the router is then not
// used), each one taken when given; a port that is not a port refuses the file;
// the password is never written out.
TEST(Loader, InhandRouterSettings) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> items;
        bool loads;
        const char* host;
        const char* port;
        const char* login;
        const char* password;
    };
    // The settings are independent of each other: giving just a login leaves host and port at
    // their defaults. The password contains a space and a "#", so it is compared whole and may not
    // be cut at either. The port stays text in the record but has to be a valid number: "telnet"
    // is none, and 70000 exceeds 65535, the highest port.
    const Case cases[] = {
        {{}, true, "192.168.50.1", "23", "", ""},
        {{{"host", "10.0.0.9"}, {"port", "2323"}, {"login", "admin"}, {"password", "pa ss#1"}}, true, "10.0.0.9", "2323",
         "admin", "pa ss#1"},
        {{{"login", "operator"}}, true, "192.168.50.1", "23", "operator", ""},
        {{{"port", "telnet"}}, false, "", "", "", ""},
        {{{"port", "70000"}}, false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        QzvRobotData robot;
        const QzvSt st = loadChangedSample(
            "sample_router",
            [&c](const SampleCopy& tree) {
                if (c.items.empty()) return;
                const std::string file = tree + "specs/zarnikConfig.xml";
                // The section comes first, with empty text, because addItem can append an item to
                // an existing parent only.
                addItem(file, "", "inhand_router", "");
                for (const auto& [name, text] : c.items) addItem(file, "inhand_router", name, text);
            },
            &robot);
        const std::string what = c.items.empty() ? std::string("none") : std::string(c.items[0].second);
        ASSERT_EQ(st, c.loads ? QZV_OK : QZV_FAULT) << what;
        // Stands before the branch for refused files, so the log of every case is searched. The
        // case that matters is the one that sets this password and loads well.
        EXPECT_FALSE(logContains("pa ss#1")) << what;
        if (!c.loads) {
            EXPECT_TRUE(logContains("[port] is [")) << what;
            continue;
        }
        EXPECT_EQ(robot.inhand_router.host, c.host) << what;
        EXPECT_EQ(robot.inhand_router.port, c.port) << what;
        EXPECT_EQ(robot.inhand_router.login, c.login) << what;
        EXPECT_EQ(robot.inhand_router.password, c.password) << what;
    }
}
