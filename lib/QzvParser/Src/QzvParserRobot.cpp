// The robot element of the main configuration file: the robot model file with
// its links, LED rings and flange, speed limits and the force-torque sensor;
// the base link turned by the mounting angles.
#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include "QzvLoaderShared.h"
#include "QzvParser.h"

namespace qzv {

using namespace loader;

// Fills rdp in place, step by step, and stops at the first required element that is missing or
// bad, so after a failure it holds a mix of new and earlier values and should not be used. The
// order matters: arm driver parameters come before the speed limits, links before the flange, and
// the joint count before any per-joint vector.
QzvSt QzvParser::parseRobotConfigData(const TiXmlHandle& root, QzvRobotData* rdp) const {
    if (rdp == nullptr) return _QZV_ERROR(QZV_FAULT, "robot data pointer is NULL");
    QzvRobotData& rd = *rdp;
    // TinyXML gives an empty handle for an absent element instead of failing here, so a missing
    // robot element shows up only in the reads below.
    const TiXmlHandle robot = root.FirstChildElement("robot");
    (void)firstWordOf(robot, "robot_name", &rd.robot_name);
    // Gravity is optional: when absent, the value already in rd stays and is later used to turn
    // the base link. When present but unreadable, it ends the parse.
    if (has(robot, "gravity") && parseVec(robot, "gravity", rd.gravity) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    {
        // The file gives two angles in degrees and rd keeps them in radians, so 90 is stored as
        // about 1.5708. The third component of base_angles is not written here, and the mounting
        // computation does not read it.
        Eigen::Vector2d a = Eigen::Vector2d::Zero();
        if (!vecOf(*this, robot, "base_angles", a)) return _QZV_ERROR(QZV_FAULT, "did not specify robot base angles");
        rd.base_angles[0] = a[0] * k_pi180;
        rd.base_angles[1] = a[1] * k_pi180;
    }
    struct FileEl { const char* name; std::string* field; const char* msg; };
    // The table is split in two around parseArmDriverParams, so these two paths are set in rd
    // before that call and the other four after it. Each path is m_configPath directly followed by
    // the word from the file; no separator is inserted, so m_configPath has to end with one if it
    // names a directory.
    const FileEl before[] = {{"robot_config_file", &rd.robot_config_file, "did not specify robot configuration file"},
                             {"robot_urdf", &rd.robot_urdf, "did not specify robot URDF"}};
    for (const FileEl& f : before) {
        if (!has(robot, f.name)) return _QZV_ERROR(QZV_FAULT, "{:s}", f.msg);
        *f.field = m_configPath + _FirstWord(textOf(robot, f.name));
    }
    if (parseArmDriverParams(root, &rd) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const FileEl after[] = {
        {"robot_controller_file", &rd.robot_controller_file, "did not specify controller configuration file"},
        {"robot_joint_controller_file", &rd.robot_joint_controller_file,
         "did not specify joint controller configuration file"},
        {"robot_coordinate_file", &rd.robot_coordinate_file, "did not specify coordinate frame file"},
        {"work_coordinate_file", &rd.work_coordinate_file, "did not specify workCoordinate frame file"}};
    for (const FileEl& f : after) {
        if (!has(robot, f.name)) return _QZV_ERROR(QZV_FAULT, "{:s}", f.msg);
        *f.field = m_configPath + _FirstWord(textOf(robot, f.name));
    }
    (void)firstWordOf(robot, "dynamics", &rd.dynamics);
    (void)valueOf(*this, robot, "simulate_joint_friction", &rd.simulate_joint_friction);
    (void)valueOf(*this, robot, "simulate_joint_flexibility", &rd.simulate_joint_flexibility);
    (void)valueOf(*this, robot, "simulate_torque_control_period", &rd.simulate_torque_control_period);
    (void)valueOf(*this, robot, "simulate_joint_flexibility_period", &rd.simulate_joint_flexibility_period);
    struct NumEl { const char* name; double* field; const char* msg; };
    // These three have no default: a missing or unreadable one ends the parse with its own
    // message.
    const NumEl nums[] = {{"max_payload_limit", &rd.max_payload_limit, "didn't specify the maximum payload"},
                          {"reduced_speed_scale", &rd.reduced_speed_scale, "did not specify reduced speed scale"},
                          {"manual_speed_scale", &rd.manual_speed_scale, "did not specify manual speed scale"}};
    for (const NumEl& n : nums) {
        if (!valueOf(*this, robot, n.name, n.field)) return _QZV_ERROR(QZV_FAULT, "{:s}", n.msg);
    }

    // A reference into rd, not a copy. The two maxima below are read from it at once, so
    // system_robot_cfg must be filled before this point.
    const QzvSafetyParams& sp = rd.system_robot_cfg.m_safetyParamsApplied;
    const double maxLin = static_cast<double>(sp.maxNormalLinearSpeed);
    const double maxAng = static_cast<double>(sp.maxNormalAngularSpeed);
    // Reads one tolerance; warns when it is negative.
    auto tol = [&](const char* name, const char* missing, double* out) -> QzvSt {
        // Only a missing or unreadable element fails. Rows without a message return a plain error,
        // and a negative value is reported and then used as read.
        if (!valueOf(*this, robot, name, out)) {
            if (missing == nullptr) return _QZV_ERROR(QZV_FAULT);
            return _QZV_ERROR(QZV_FAULT, "{:s}", missing);
        }
        if (*out < 0.0) _QZV_WARNING("{:s} is negative!", name);
        return QZV_OK;
    };
    // Each Cartesian speed limit is the safety limit less its tolerance (an
    // angular tolerance in degrees); the tolerance is kept where it has a field.
    struct SpeedTol {
        const char* name;
        const char* missing;
        double limit;
        double unit;
        double* tolField;
        double* limitField;
    };
    // The manual linear limit starts from at most 0.25, whatever the safety limit allows: with
    // maxLin 1.0 and a tolerance of 0.01 it becomes 0.24. Angular rows scale the tolerance to
    // radians first: a limit of 3.0 less 2 degrees gives about 2.965. The two rm rows have no
    // field for the tolerance, so only their limit is kept.
    const SpeedTol speedTols[] = {
        {"manual_tcp_speed_limit_tol", "did not specify manual tcp speed limit tolerance", std::min(maxLin, 0.25), 1.0,
         &rd.manual_tcp_speed_limit_tol, &rd.manual_tcp_speed_limit},
        {"manual_tcp_angular_speed_limit_tol", "did not specify manual tcp angular speed limit tolerance", maxAng,
         k_pi180, &rd.manual_tcp_angular_speed_limit_tol, &rd.manual_tcp_angular_speed_limit},
        {"auto_tcp_speed_limit_tol", "did not specify auto tcp speed limit tolerance", maxLin, 1.0,
         &rd.auto_tcp_speed_limit_tol, &rd.auto_tcp_speed_limit},
        {"auto_tcp_angular_speed_limit_tol", "did not specify auto tcp angular speed limit tolerance", maxAng, k_pi180,
         &rd.auto_tcp_angular_speed_limit_tol, &rd.auto_tcp_angular_speed_limit},
        {"rm_tcp_speed_limit_tol", nullptr, static_cast<double>(sp.maxReducedLinearSpeed), 1.0, nullptr,
         &rd.rm_tcp_speed_limit},
        {"rm_tcp_angular_speed_limit_tol", nullptr, static_cast<double>(sp.maxReducedAngularSpeed), k_pi180, nullptr,
         &rd.rm_tcp_angular_speed_limit}};
    // Shared by this loop and the joint loop further down. A failed read returns before t is used,
    // so a value never carries over from one row to the next.
    double t = 0.0;
    for (const SpeedTol& s : speedTols) {
        if (tol(s.name, s.missing, &t) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (s.tolField != nullptr) *s.tolField = t;
        *s.limitField = s.limit - t * s.unit;
    }

    if (!has(robot, "robot_type")) return _QZV_ERROR(QZV_FAULT, "did not define robot type");
    {
        const std::string word = _FirstWord(textOf(robot, "robot_type"));
        // A negative slot is raised to 0 and slot 0 is refused, so only entries from 1 up are
        // accepted as a robot type. The field is assigned before the check and therefore holds the
        // value 0 after a refusal.
        const int32_t slot = std::max<int32_t>(0, slotOf(QzvRobotTypeName, word));
        rd.robot_type = static_cast<QzvRobotType>(slot);
        if (slot == 0) return _QZV_ERROR(QZV_FAULT, "did not find robot type {:s}", word);
    }
    if (!valueOf(*this, robot, "show_graphics", &rd.show_graphics)) {
        return _QZV_ERROR(QZV_FAULT, "did not define show graphics flag");
    }
    if (!valueOf(*this, robot, "log_console", &rd.log_console)) {
        return _QZV_ERROR(QZV_FAULT, "did not define log console flag");
    }

    // The model handle taken from this document points into its nodes, so the document has to stay
    // alive until the rings and the flange have been read.
    TiXmlDocument modelDoc;
    if (const QzvSt st = loadFile(&modelDoc, rd.robot_config_file, "robot configuration file"); st != QZV_OK) {
        return st;
    }
    const TiXmlHandle model = rootOf(&modelDoc);
    const std::string baseName(_EnumName(SpecialLinkName, SpecialLink::base));
    const std::size_t safetyJoints = sp.jointMaxPosition.size();
    std::vector<QzvRobotLinkParams> links;
    // Counts moving links only. The base link takes no slot, so for a file listing base, A, B,
    // link A gets safety entry 0 and B gets entry 1.
    std::size_t joint = 0;
    for (TiXmlElement* e = model.FirstChildElement("link").ToElement(); e != nullptr;
         e = e->NextSiblingElement("link")) {
        QzvRobotLinkParams link;
        if (parseRobotLinkData(TiXmlHandle(e), &link) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (link.linkName == baseName) {
            // The base link has no entry in the safety configuration and gets a fixed range of one
            // full turn either way.
            link.jointLimitUpper = k_twoPi;
            link.jointLimitLower = -k_twoPi;
        } else {
            // The arm's safety configuration knows a fixed number of joints;
            // a model with more moving links than that cannot be limited.
            if (joint >= safetyJoints) {
                return _QZV_ERROR(QZV_FAULT, "the robot model has more joints than the arm's {:d}",
                                  static_cast<int>(safetyJoints));
            }
            // Position limits come from the safety parameters by order in the file, not by joint
            // name. Reordering link elements in the model therefore gives the joints different
            // limits.
            link.jointLimitUpper = static_cast<double>(sp.jointMaxPosition[joint]);
            link.jointLimitLower = static_cast<double>(sp.jointMinPosition[joint]);
            ++joint;
        }
        links.push_back(std::move(link));
    }
    if (links.empty()) return _QZV_ERROR(QZV_FAULT, "the robot model file defines no link");
    // The list is moved into rd before any pointer between links is taken. Linking while it was
    // still growing would leave pointers into storage the vector had given up; for the same reason
    // rd.links must not be resized afterwards.
    rd.links = std::move(links);
    for (QzvRobotLinkParams& l : rd.links) {
        for (QzvRobotLinkParams& p : rd.links) {
            // The first link with the wanted name becomes the parent, so with duplicate names the
            // later ones get no children. If no name matches, as for a base whose parent lies
            // outside the model, parentLink is left as it was.
            if (p.linkName == l.parentLinkName) {
                l.parentLink = &p;
                p.childLinks.push_back(&l);
                break;
            }
        }
    }
    // The base link must come first in the file: it gets index -1 and the joints count from 0, so
    // eight links give -1 to 6. The cast comes before the subtraction because an unsigned 0 - 1
    // would wrap around.
    for (std::size_t p = 0; p < rd.links.size(); ++p) rd.links[p].jointIndex = static_cast<int32_t>(p) - 1;
    (void)updateRobotBaseLinkWithMountAngles(rd.gravity, rd.base_angles, &rd.links.front());
    // Rings are optional and are appended to those rd already holds; one bad ring ends the parse.
    const QzvSt ringsRead = forEachChild(model, "ring", [&](TiXmlElement* e) -> QzvSt {
        QzvLedRingParams ring;
        if (parseLedRingParam(TiXmlHandle(e), &ring) != QZV_OK) return QZV_FAULT;
        rd.led_rings.push_back(std::move(ring));
        return QZV_OK;
    });
    if (ringsRead != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // One link is the fixed base, so eight links mean seven degrees of freedom. A model with a
    // base alone gives 0 and empty joint vectors.
    const int32_t dof = static_cast<int32_t>(rd.links.size()) - 1;
    if (rd.init(dof) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // The flange keeps a pointer to its parent link, so it must be given rd.links, the final
    // storage, and not the local list that was moved from.
    if (parseFlangeData(model, rd.links, &rd.flange) != QZV_OK) return _QZV_ERROR(QZV_FAULT);

    if (!has(root, "controlbox_led_duty_cycle")) {
        return _QZV_ERROR(QZV_FAULT, "did not specify control box LED duty cycle");
    }
    {
        // Starts from the values in rd because the result of parseVec is dropped; the range check
        // below judges whatever d holds afterwards. The element is looked up under the root, not
        // under robot.
        Eigen::Vector4d d(rd.controlbox_led_duty_cycle[0], rd.controlbox_led_duty_cycle[1],
                          rd.controlbox_led_duty_cycle[2], rd.controlbox_led_duty_cycle[3]);
        (void)parseVec(root, "controlbox_led_duty_cycle", d);
        bool ok = true;
        for (int i = 0; i < 4; ++i) {
            rd.controlbox_led_duty_cycle[i] = d[i];
            // The negated form also catches NaN, for which both comparisons are false. The loop
            // runs on after a bad value, so all four are copied to rd before the error is
            // returned.
            if (!(d[i] >= 0.0 && d[i] <= 1.0)) ok = false;
        }
        if (!ok) return _QZV_ERROR(QZV_FAULT, "LED duty cycle should be ranged from 0 to 1");
    }
    auto jointLimits = [&](const auto& speeds, double tolDeg, Eigen::VectorXd* out) {
        *out = Eigen::VectorXd::Zero(dof);
        // Bounded by both the joint count and the length of the speed list; joints past the end of
        // the list keep a limit of 0. A safety speed of 2.0 less 5 degrees gives about 1.913, in
        // radians per second.
        for (int32_t i = 0; i < dof && static_cast<std::size_t>(i) < speeds.size(); ++i) {
            (*out)[i] = static_cast<double>(speeds[i]) - tolDeg * k_pi180;
        }
    };
    // The joint speed limits: the safety limits less the tolerance in degrees per second.
    struct JointTol {
        const char* name;
        const char* missing;
        // One pointer type serves all rows, so the normal and the reduced speed lists must have
        // the same type.
        const decltype(sp.motorMaxNormalSpeed)* speeds;
        double* tolField;
        Eigen::VectorXd* limits;
    };
    const JointTol jointTols[] = {
        {"manual_joint_speed_limit_tol", "did not specify manual joint speed limit tolerance", &sp.motorMaxNormalSpeed,
         &rd.manual_joint_speed_limit_tol, &rd.manual_joint_speed_limits},
        {"auto_joint_speed_limit_tol", "did not specify auto joint speed limit tolerance", &sp.motorMaxNormalSpeed,
         &rd.auto_joint_speed_limit_tol, &rd.auto_joint_speed_limits},
        {"rm_joint_speed_limit_tol", nullptr, &sp.motorMaxReducedSpeed, nullptr, &rd.rm_joint_speed_limits}};
    // Done apart from the Cartesian limits because the result vectors are sized by dof, which is
    // known only once the model file has been read.
    for (const JointTol& j : jointTols) {
        if (tol(j.name, j.missing, &t) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (j.tolField != nullptr) *j.tolField = t;
        jointLimits(*j.speeds, t, j.limits);
    }

    rd.default_joint_positions = Eigen::VectorXd::Zero(dof);
    rd.gravity_joint_positions = Eigen::VectorXd::Zero(dof);
    for (int32_t i = 0; i < dof; ++i) {
        // Link 0 is the base, so joint i belongs to link i + 1. The positions were already scaled
        // when the link was parsed.
        rd.default_joint_positions[i] = rd.links[i + 1].preferJointPosition;
        rd.gravity_joint_positions[i] = rd.links[i + 1].gravityJointPosition;
    }

    // The element is required for every robot, even those for which the sensor file is not opened.
    if (!has(robot, "force_torque_sensor_file")) {
        return _QZV_ERROR(QZV_FAULT, "did not specify ft sensor configuration file");
    }
    // The choice rests on robot_name, not on robot_type. Only this model loads the sensor file,
    // and for it a file that cannot be opened or parsed is an error.
    if (slotOf(QzvRobotModelName, rd.robot_name) == static_cast<int32_t>(QzvRobotModel::ZK7FS)) {
        rd.force_torque_sensor_file = m_configPath + _FirstWord(textOf(robot, "force_torque_sensor_file"));
        TiXmlDocument ftDoc;
        if (!loadDoc(&ftDoc, rd.force_torque_sensor_file)) {
            return _QZV_ERROR(QZV_FAULT, "could not open  ft sensor configuration file: {:s}",
                              rd.force_torque_sensor_file);
        }
        if (parseForceSensorData(TiXmlHandle(&ftDoc), &rd, &rd.force_sensor) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    } else {
        _QZV_INFO("ft sensor config parsing skipped");
    }
    if (parseMotionBarData(root, &rd.motion_bar) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

// ---------------------------------------------------------------------------
// Links, flange, mounting
// ---------------------------------------------------------------------------

QzvSt QzvParser::parseRobotLinkData(const TiXmlHandle& h, QzvRobotLinkParams* l) const {
    // Fills one link from its element. The base link goes through the same checks as the others,
    // so it too needs a joint name, joint type, parent name and all required numbers. After a
    // failure the link is partly filled; parseRobotConfigData then drops it.
    if (l == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!firstWordOf(h, "link_name", &l->linkName)) return _QZV_ERROR(QZV_FAULT, "cannot load link name");
    // These names are reserved and no model link may carry them. The base name is allowed, since
    // the caller recognises the base link by it.
    for (SpecialLink s : {SpecialLink::tcp, SpecialLink::camera, SpecialLink::world}) {
        if (l->linkName == _EnumName(SpecialLinkName, s)) {
            return _QZV_ERROR(QZV_FAULT, "cannot name the link tcp or camera");
        }
    }
    if (!firstWordOf(h, "joint_name", &l->jointName)) return _QZV_ERROR(QZV_FAULT, "cannot load joint name");
    if (!has(h, "joint_type")) return _QZV_ERROR(QZV_FAULT, "cannot load joint type");
    // Must come before the joint numbers are read, because the type decides how positions are
    // scaled.
    if (l->setJointType(_FirstWord(textOf(h, "joint_type"))) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (!firstWordOf(h, "parent_link_name", &l->parentLinkName)) {
        return _QZV_ERROR(QZV_FAULT, "cannot load parent link name");
    }
    // Position and orientation are taken together, once the orientation is a rotation.
    QzvFrame inParent = l->poseInParent;
    if (!vecOf(*this, h, "position_in_parent", inParent.m_pos)) {
        return _QZV_ERROR(QZV_FAULT, "cannot load position in parent");
    }
    if (!orientationOf(*this, h, "orientation_in_parent", &inParent)) {
        return _QZV_ERROR(QZV_FAULT, "cannot load orientation in parent");
    }
    // Until this assignment the link keeps its old pose, so a bad orientation cannot leave a new
    // position beside an old rotation.
    l->poseInParent = inParent;
    if (!valueOf(*this, h, "mass", &l->mass)) return _QZV_ERROR(QZV_FAULT, "cannot load mass");
    if (!inertiaOf(*this, h, "inertia", &l->inertia)) return _QZV_ERROR(QZV_FAULT, "cannot load inertia");
    if (!vecOf(*this, h, "center_of_mass", l->centerOfMass)) return _QZV_ERROR(QZV_FAULT, "cannot load center_of_mass");
    struct NumEl { const char* name; double* field; const char* msg; double scale; };
    // Types 0 to 2 are taken as revolute and have their positions in degrees: a
    // prefer_joint_position of 90 is stored as about 1.5708. For other types 90 stays 90.
    const bool revolute = l->jointType >= 0 && l->jointType <= 2;
    const double posScale = revolute ? k_pi180 : 1.0;
    const NumEl nums[] = {
        {"joint_max_vel", &l->jointMaxVel, "cannot load joint_max_vel", k_pi180},
        {"joint_max_torque", &l->jointMaxTorque, "cannot load joint_max_torque", 1.0},
        {"joint_max_torque_diff", &l->jointMaxTorqueDiff, "cannot load joint_max_torque_diff", 1.0},
        {"prefer_joint_position", &l->preferJointPosition, "cannot load default_joint_position", posScale},
        {"gravity_joint_position", &l->gravityJointPosition, "cannot load gravity_joint_position", posScale},
        {"joint_offset", &l->jointOffset, "cannot load joint_offset", posScale}};
    for (const NumEl& n : nums) {
        // Read into a local first, so a field changes only when its element was read, and is then
        // stored already scaled.
        double v = 0.0;
        if (!valueOf(*this, h, n.name, &v)) return _QZV_ERROR(QZV_FAULT, "{:s}", n.msg);
        *n.field = v * n.scale;
    }
    (void)valueOf(*this, h, "vel_filter", &l->velFilter);
    if (!valueOf(*this, h, "torque_direction", &l->torqueDirection)) {
        return _QZV_ERROR(QZV_FAULT, "cannot load torque_direction");
    }
    if (!valueOf(*this, h, "joint_direction", &l->jointDirection)) {
        return _QZV_ERROR(QZV_FAULT, "cannot load joint_direction");
    }
    if (!firstWordOf(h, "joint_position_mode_torque_cmd_cutoff", &l->jointPositionModeTorqueCmdCutoff)) {
        return _QZV_ERROR(QZV_FAULT, "cannot load joint_position_mode_torque_cmd_cutoff");
    }
    (void)valueOf(*this, h, "coulomb_friction", &l->coulombFriction);
    (void)valueOf(*this, h, "stiction_factor", &l->stictionFactor);
    (void)valueOf(*this, h, "viscous_friction", &l->viscousFriction);
    // Graphics may be left out, but when the element is there it must parse.
    if (has(h, "graphics")) {
        if (parseGraphicObjData(m_configPath, h.FirstChildElement("graphics"), &l->graphics) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
    }
    return QZV_OK;
}

QzvSt QzvParser::parseFlangeData(const TiXmlHandle& root, const std::vector<QzvRobotLinkParams>& links,
                                 QzvFlangeParams* flange) const {
    // Resolves the parent by name in the given links and stores a pointer to that element, so the
    // vector must outlive the flange and keep its storage. An unknown parent is an error.
    if (flange == nullptr) return _QZV_ERROR(QZV_FAULT, "flange pointer is NULL");
    const TiXmlHandle f = root.FirstChildElement("robot_flange");
    if (f.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "did not specify flange in the config file");
    std::string parent;
    if (!firstWordOf(f, "parent_link_name", &parent)) return _QZV_ERROR(QZV_FAULT, "cannot load parent link name");
    const QzvRobotLinkParams* found = linkNamed(links, parent);
    if (found == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find parent link {:s}", parent);
    flange->parent_link = found;
    flange->parent_link_name = parent;
    // Works on a copy so that pose_in_link changes only when both position and orientation are
    // good. The parent pointer and name are already set by then and remain after a failure.
    QzvFrame inLink = flange->pose_in_link;
    if (!vecOf(*this, f, "position_in_link", inLink.m_pos)) {
        return _QZV_ERROR(QZV_FAULT, "cannot load position in link");
    }
    if (!orientationOf(*this, f, "orientation_in_link", &inLink)) {
        return _QZV_ERROR(QZV_FAULT, "cannot load orientation in link");
    }
    flange->pose_in_link = inLink;
    return QZV_OK;
}

QzvSt QzvParser::updateRobotBaseLinkWithMountAngles(const Eigen::Vector3d& g, const Eigen::Vector3d& angles,
                                                    QzvRobotLinkParams* base) {
    // Turns the base pose by the rotation that carries the direction given by the mounting angles
    // onto the gravity direction. With no base link there is nothing to turn, and that counts as
    // success.
    if (base == nullptr) return QZV_OK;
    // Only the direction of gravity matters. A zero vector is kept as it is to avoid dividing by
    // zero; c and v then become zero and the rotation comes out as identity.
    const Eigen::Vector3d h = g.squaredNorm() > 0.0 ? Eigen::Vector3d(g / g.norm()) : g;
    const double ta0 = std::tan(angles[0]);
    const double ta1 = std::tan(angles[1]);
    const double t = std::sqrt(1.0 + ta0 * ta0 + ta1 * ta1);
    // Dividing by t makes d a unit vector; t is at least 1, so the division is sound. Zero angles
    // give (0, 0, -1), straight down. A first angle of 45 degrees gives about (0, -0.707, -0.707).
    const Eigen::Vector3d d(ta1 / t, -ta0 / t, -1.0 / t);
    const double c = d.dot(h);
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    // Opposite directions give c = -1, where the formula below divides by zero and the cross
    // product names no axis. This happens, for example, with zero angles and gravity along +z; R
    // then stays identity.
    if (std::abs(1.0 + c) < 1e-9) {
        _QZV_WARNING("gravity angle measurement is too close to 180 degrees. Use default identity rotation");
    } else {
        const Eigen::Vector3d v = d.cross(h);
        Eigen::Matrix3d K;
        K << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
        // Rodrigues' formula for the rotation taking d to h, with K the cross-product matrix of v,
        // so no angle has to be computed. For d = (0, -0.707, -0.707) and h = (0, 0, -1), v is
        // (0.707, 0, 0) and R turns by +45 degrees about x.
        R = Eigen::Matrix3d::Identity() + K + K * K / (1.0 + c);
    }
    QzvFrame& pose = base->poseInParent;
    // Checked before the product, since a single NaN would spread through the matrix
    // multiplication. Rotation and position are reset separately, so a good one survives a bad
    // other.
    if (pose.m_rot.hasNaN()) {
        _QZV_WARNING("Rotation of poseInParent of base link invalid. Use default value (identity)");
        pose.m_rot.setIdentity();
    }
    if (pose.m_pos.hasNaN()) {
        _QZV_WARNING("Position of poseInParent of base link invalid. Use default value (zero)");
        pose.m_pos.setZero();
    }
    const QzvFrame mount(Eigen::Vector3d::Zero(), R);
    // The mount stands on the left, so the turn is made in the parent frame and moves the position
    // as well as the orientation. The pose is changed in place: a second call would turn it again.
    pose = mount * pose;
    // Removes the rounding error of the product before the Euler angles are updated, so that they
    // match the corrected matrix.
    pose.orthonormalizeRotationMatrix();
    pose.updateUserEulerAngle();
    return QZV_OK;
}

}  // namespace qzv
