#include "QzvParser.h"

#include "ParamFactory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include <Eigen/Geometry>

#include "QzvCalibrationFileReader.h"
#include "QzvSystemRobotCfgParser.h"
#include "QzvParserSettings.h"
#include "ZarnikBotParser.h"

namespace qzv {

namespace {

constexpr double k_pi180 = 0.017453292519943295;
// Largest task or joint controller dimension read from a file: every gain
// vector is sized by it, so a wrong number must not become a huge allocation.
constexpr uint32_t k_maxDof = 64;
constexpr double k_twoPi = 6.283185307179586;

bool has(const TiXmlHandle& h, const char* name) { return h.FirstChildElement(name).ToElement() != nullptr; }

std::string textOf(const TiXmlHandle& h, const char* name) { return _ElementText(h.FirstChildElement(name).ToElement()); }

// An optional whole number of the element `name` in [lo, hi]; absent leaves *out alone.
QzvSt optionalNumberIn(const TiXmlHandle& h, const char* name, double lo, double hi, bool whole, double* out) {
    if (h.FirstChildElement(name).ToElement() == nullptr) return QZV_OK;
    const std::string text = _FirstWord(textOf(h, name));
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v) || v < lo || v > hi ||
        (whole && v != std::floor(v))) {
        return _QZV_ERROR(QZV_FAULT, "[{:s}] is [{:s}]; it takes a {:s} from {} to {}", name, text,
                          whole ? "whole number" : "number", lo, hi);
    }
    *out = v;
    return QZV_OK;
}

// The index of the name in the table (whole word, with case), -1 when none.
template <std::size_t N>
int32_t slotOf(const NameTable<N>& table, const std::string& word) {
    return _FindNameSlot(table, word);
}

// n numbers of a text into a dynamic vector sized n (zeros first).
void readNumbersInto(const std::string& text, Eigen::VectorXd* v, int n) {
    *v = Eigen::VectorXd::Zero(n);
    std::istringstream is(text);
    for (int i = 0; i < n; ++i) {
        double x = 0.0;
        if (!(is >> x)) return;   // the rest stays zero
        (*v)[i] = x;
    }
}

Eigen::Matrix3d inertiaFrom(const Eigen::Matrix<double, 6, 1>& i6) {
    Eigen::Matrix3d m;
    m << i6[0], i6[3], i6[4], i6[3], i6[1], i6[5], i6[4], i6[5], i6[2];
    return m;
}

bool loadDoc(TiXmlDocument* doc, const std::string& path) {
    doc->SetValue(path);
    return doc->LoadFile(path.c_str());
}

}  // namespace

template <typename T>
int32_t QzvParser::parseNumberOfElements(const std::string& text) const {
    std::istringstream is(text);
    int32_t n = 0;
    T v{};
    while (is >> v) ++n;
    return n;
}
template int32_t QzvParser::parseNumberOfElements<double>(const std::string&) const;

QzvParser::QzvParser() : m_caliReader(std::make_shared<QzvCalibrationFileReader>()) {}
QzvParser::~QzvParser() = default;

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------

QzvSt QzvParser::parseVecOfStringElements(const TiXmlHandle& parent, const std::string& name,
                                          std::vector<std::string>* words) const {
    const TiXmlElement* e = parent.FirstChildElement(name).ToElement();
    if (e == nullptr || words == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "did not find the {:s} settings inside observer config file", name);
    }
    std::string word;
    for (char c : _ElementText(e)) {
        if (c == ' ') {
            words->push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    words->push_back(word);
    return QZV_OK;
}

QzvSt QzvParser::parseJointControllerFile(const std::string& path, QzvRobotData* rd) const {
    TiXmlDocument doc;
    if (!loadDoc(&doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "controller file", path));
    TiXmlHandle task = TiXmlHandle(&doc).FirstChildElement("qzv").FirstChildElement("task");
    if (!has(task, "dof")) return _QZV_ERROR(QZV_FAULT, "did not specify the task dof");
    unsigned int n = 0;
    if (parseValue(task, "dof", &n) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (n > k_maxDof) return _QZV_ERROR(QZV_FAULT, "the joint controller dof {:d} is larger than {:d}", n, k_maxDof);
    const int dof = static_cast<int>(n);
    struct Vec { const char* name; Eigen::VectorXd* v; const char* msg; };
    const Vec gains[] = {{"position_kp", &rd->position_kp, "did not specify position_kp"},
                         {"position_kd", &rd->position_kd, "did not specify position_kd"},
                         {"position_ki", &rd->position_ki, "did not specify position_ki"}};
    for (const Vec& g : gains) {
        if (!has(task, g.name)) return _QZV_ERROR(QZV_FAULT, "{:s}", g.msg);
        readNumbersInto(textOf(task, g.name), g.v, dof);
    }
    if (!has(task, "enable_disturbance_ff")) return _QZV_ERROR(QZV_FAULT, "did not specify enable disturbance ff");
    rd->enable_disturbance_ff.clear();
    {
        std::istringstream is(textOf(task, "enable_disturbance_ff"));
        bool ok = true;
        for (int i = 0; i < dof; ++i) {
            long long v = 0;
            if (ok && !(is >> v)) ok = false;
            rd->enable_disturbance_ff.push_back(ok && v != 0);
        }
    }
    rd->disturbance_cutoff.clear();
    if (parseVecOfStringElements(task, "disturbance_cutoff", &rd->disturbance_cutoff) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    if (!has(task, "max_disturbance_torque")) return _QZV_ERROR(QZV_FAULT, "did not specify max disturbance");
    readNumbersInto(textOf(task, "max_disturbance_torque"), &rd->max_disturbance_torque, dof);
    return QZV_OK;
}

QzvSt QzvParser::readConfigFile(const std::string& configPath, const std::string& cfgFileName,
                                QzvGraphicsData* graphics, QzvRobotData* robotData, PtParamsSet* ptSet) {
    _QZV_ASSERT(robotData != nullptr);
    const std::size_t at = configPath.rfind("specs");
    if (at == std::string::npos) {
        return _QZV_ERROR(QZV_FAULT, "cannot find the specs directory from the file Path = {:s}", configPath);
    }
    m_configPath = configPath;
    m_specsDir = configPath.substr(0, at) + "specs/";
    m_systemConfigDir = m_specsDir + "systemConfig/";
    m_toolsDir = m_specsDir + "tools/";
    m_gpiosDir = m_specsDir + "gpios/";
    m_objectsDir = m_specsDir + "objects/";
    m_scenesDir = m_specsDir + "scenes/";
    m_primitivesDir = m_specsDir + "primitives/";
    m_safetyDir = m_specsDir + "safety/";
    m_observersDir = m_specsDir + "observers/";
    m_optimizersDir = m_specsDir + "optimizers/";

    QzvRobotData& rd = *robotData;
    rd.config_path = configPath;
    rd.tools_folder = m_toolsDir;
    rd.robot_config_file_name = cfgFileName;
    rd.plans_folder = m_specsDir + "plans/";
    rd.calibration_folder = configPath + "calibration/";
    rd.scenes_folder = m_scenesDir;
    rd.objects_folder = m_objectsDir;

    const std::string cfgPath = configPath + cfgFileName;
    TiXmlDocument doc;
    if (!loadDoc(&doc, cfgPath)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "config file", cfgPath));
    _QZV_INFO("successfully loaded configuration file [{:s}]", cfgPath);
    const TiXmlHandle root = TiXmlHandle(&doc).FirstChildElement("qzv");

    std::string mapPath;
    QzvFrame mapPose;
    m_sceneFileName.clear();
    if (graphics != nullptr) {
        if (m_sceneObjectsParser.parseSceneFileElement(root, m_scenesDir, m_objectsDir, &m_sceneFileName,
                                                       &graphics->sceneObjects, &mapPath, &mapPose) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
        if (parseSimulatorData(root, graphics) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    }
    rd.scene_file = m_sceneFileName;
    if (!mapPath.empty()) {
        rd.map_file = mapPath;
        rd.map_pose = mapPose;
    }
    if (parseRobotConfigData(root, &rd) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseRobotCalibrationData(root, &rd) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseEtherCATData(root, &rd) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    {
        // CPUs of the control threads and of the service threads; absent: no affinity.
        double control = rd.control_cpu, service = rd.service_cpu;
        if (optionalNumberIn(root, "control_cpu", -1, 1023, true, &control) != QZV_OK ||
            optionalNumberIn(root, "service_cpu", -1, 1023, true, &service) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
        rd.control_cpu = static_cast<std::int32_t>(control);
        rd.service_cpu = static_cast<std::int32_t>(service);
    }
    if (parseSemanticPlannerRules(root, &rd) != QZV_OK) return _QZV_ERROR(QZV_FAULT);

    std::string optFile;
    if (parseValue(root, "trajectory_opt_cfg_file", &optFile) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseTrajectoryOptConfig(m_optimizersDir, optFile, &rd.trajectory_opt_config) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }

    if (!has(root, "tool_cfg_file")) return _QZV_ERROR(QZV_FAULT, "No tool config file specified");
    rd.tool_cfg_file = _FirstWord(textOf(root, "tool_cfg_file"));
    {
        const std::string toolListPath = configPath + rd.tool_cfg_file;
        TiXmlDocument toolDoc;
        if (!loadDoc(&toolDoc, toolListPath)) {
            return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(toolDoc, "tool cfg file", toolListPath));
        }
        if (parseMultipleTools(TiXmlHandle(&toolDoc).FirstChildElement("qzv"), m_toolsDir, false, &rd.tools) !=
            QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
    }
    if (parseCameraData(root, rd.links, &rd.cameras) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseObserverData(root, m_observersDir, &rd.observer_data, static_cast<uint32_t>(rd.dof)) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    if (m_gpioParser.parseGPIOData(root, m_gpiosDir, &rd.gpios) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (ptSet != nullptr && m_gpioParser.parseGPIOData(root, m_gpiosDir, &ptSet->m_gpioParams) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    if (parseExternalInterfaceData(root, m_systemConfigDir, &rd.external_interface) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    if (ptSet == nullptr) return QZV_OK;

    {
        TiXmlDocument ctrlDoc;
        if (!loadDoc(&ctrlDoc, rd.robot_controller_file)) {
            return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(ctrlDoc, "controller file", rd.robot_controller_file));
        }
        if (parsePtSystemData(rd.robot_type, TiXmlHandle(&ctrlDoc).FirstChildElement("qzv"), ptSet) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
    }
    if (parseJointControllerFile(rd.robot_joint_controller_file, &rd) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (m_coordFrameParser.parseCoordinateConfig(rd.robot_coordinate_file, &ptSet->m_userCoords) != QZV_OK ||
        m_coordFrameParser.parseCoordinateConfig(rd.work_coordinate_file, &ptSet->m_workCoords) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    return QZV_OK;
}

// ---------------------------------------------------------------------------
// Robot element
// ---------------------------------------------------------------------------

QzvSt QzvParser::parseRobotConfigData(const TiXmlHandle& root, QzvRobotData* rdp) const {
    if (rdp == nullptr) return _QZV_ERROR(QZV_FAULT, "robot data pointer is NULL");
    QzvRobotData& rd = *rdp;
    const TiXmlHandle robot = root.FirstChildElement("robot");
    if (has(robot, "robot_name")) rd.robot_name = _FirstWord(textOf(robot, "robot_name"));
    if (has(robot, "gravity") && parseVec(robot, "gravity", rd.gravity) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (!has(robot, "base_angles")) return _QZV_ERROR(QZV_FAULT, "did not specify robot base angles");
    {
        Eigen::Vector2d a = Eigen::Vector2d::Zero();
        (void)parseVec(robot, "base_angles", a);
        rd.base_angles[0] = a[0] * k_pi180;
        rd.base_angles[1] = a[1] * k_pi180;
    }
    struct FileEl { const char* name; std::string* field; const char* msg; };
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
    if (has(robot, "dynamics")) rd.dynamics = _FirstWord(textOf(robot, "dynamics"));
    if (has(robot, "simulate_joint_friction")) (void)parseValue(robot, "simulate_joint_friction", &rd.simulate_joint_friction);
    if (has(robot, "simulate_joint_flexibility")) {
        (void)parseValue(robot, "simulate_joint_flexibility", &rd.simulate_joint_flexibility);
    }
    if (has(robot, "simulate_torque_control_period")) {
        (void)parseValue(robot, "simulate_torque_control_period", &rd.simulate_torque_control_period);
    }
    if (has(robot, "simulate_joint_flexibility_period")) {
        (void)parseValue(robot, "simulate_joint_flexibility_period", &rd.simulate_joint_flexibility_period);
    }
    struct NumEl { const char* name; double* field; const char* msg; };
    const NumEl nums[] = {{"max_payload_limit", &rd.max_payload_limit, "didn't specify the maximum payload"},
                          {"reduced_speed_scale", &rd.reduced_speed_scale, "did not specify reduced speed scale"},
                          {"manual_speed_scale", &rd.manual_speed_scale, "did not specify manual speed scale"}};
    for (const NumEl& n : nums) {
        if (!has(robot, n.name)) return _QZV_ERROR(QZV_FAULT, "{:s}", n.msg);
        (void)parseValue(robot, n.name, n.field);
    }

    const QzvSafetyParams& sp = rd.system_robot_cfg.m_safetyParamsApplied;
    const double maxLin = static_cast<double>(sp.maxNormalLinearSpeed);
    const double maxAng = static_cast<double>(sp.maxNormalAngularSpeed);
    // Reads one tolerance; warns when it is negative.
    auto tol = [&](const char* name, const char* missing, double* out) -> QzvSt {
        if (!has(robot, name)) {
            if (missing == nullptr) return _QZV_ERROR(QZV_FAULT);
            return _QZV_ERROR(QZV_FAULT, "{:s}", missing);
        }
        (void)parseValue(robot, name, out);
        if (*out < 0.0) _QZV_WARNING("{:s} is negative!", name);
        return QZV_OK;
    };
    double t = 0.0;
    if (tol("manual_tcp_speed_limit_tol", "did not specify manual tcp speed limit tolerance", &t) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    rd.manual_tcp_speed_limit_tol = t;
    rd.manual_tcp_speed_limit = std::min(maxLin, 0.25) - t;
    if (tol("manual_tcp_angular_speed_limit_tol", "did not specify manual tcp angular speed limit tolerance", &t) !=
        QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    rd.manual_tcp_angular_speed_limit_tol = t;
    rd.manual_tcp_angular_speed_limit = maxAng - t * k_pi180;
    if (tol("auto_tcp_speed_limit_tol", "did not specify auto tcp speed limit tolerance", &t) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    rd.auto_tcp_speed_limit_tol = t;
    rd.auto_tcp_speed_limit = maxLin - t;
    if (tol("auto_tcp_angular_speed_limit_tol", "did not specify auto tcp angular speed limit tolerance", &t) !=
        QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    rd.auto_tcp_angular_speed_limit_tol = t;
    rd.auto_tcp_angular_speed_limit = maxAng - t * k_pi180;
    if (tol("rm_tcp_speed_limit_tol", nullptr, &t) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    rd.rm_tcp_speed_limit = static_cast<double>(sp.maxReducedLinearSpeed) - t;
    if (tol("rm_tcp_angular_speed_limit_tol", nullptr, &t) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    rd.rm_tcp_angular_speed_limit = static_cast<double>(sp.maxReducedAngularSpeed) - t * k_pi180;

    if (!has(robot, "robot_type")) return _QZV_ERROR(QZV_FAULT, "did not define robot type");
    {
        const std::string word = _FirstWord(textOf(robot, "robot_type"));
        const int32_t slot = std::max<int32_t>(0, slotOf(QzvRobotTypeName, word));
        rd.robot_type = static_cast<QzvRobotType>(slot);
        if (slot == 0) return _QZV_ERROR(QZV_FAULT, "did not find robot type {:s}", word);
    }
    if (!has(robot, "show_graphics")) return _QZV_ERROR(QZV_FAULT, "did not define show graphics flag");
    (void)parseValue(robot, "show_graphics", &rd.show_graphics);
    if (!has(robot, "log_console")) return _QZV_ERROR(QZV_FAULT, "did not define log console flag");
    (void)parseValue(robot, "log_console", &rd.log_console);

    TiXmlDocument modelDoc;
    if (!loadDoc(&modelDoc, rd.robot_config_file)) {
        return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(modelDoc, "robot configuration file", rd.robot_config_file));
    }
    const TiXmlHandle model = TiXmlHandle(&modelDoc).FirstChildElement("qzv");
    const std::string baseName(_EnumName(SpecialLinkName, SpecialLink::base));
    const std::size_t safetyJoints = sp.jointMaxPosition.size();
    std::vector<QzvRobotLinkParams> links;
    std::size_t joint = 0;
    for (TiXmlElement* e = model.FirstChildElement("link").ToElement(); e != nullptr;
         e = e->NextSiblingElement("link")) {
        QzvRobotLinkParams link;
        if (parseRobotLinkData(TiXmlHandle(e), &link) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (link.linkName == baseName) {
            link.jointLimitUpper = k_twoPi;
            link.jointLimitLower = -k_twoPi;
        } else {
            // The arm's safety configuration knows a fixed number of joints;
            // a model with more moving links than that cannot be limited.
            if (joint >= safetyJoints) {
                return _QZV_ERROR(QZV_FAULT, "the robot model has more joints than the arm's {:d}",
                                  static_cast<int>(safetyJoints));
            }
            link.jointLimitUpper = static_cast<double>(sp.jointMaxPosition[joint]);
            link.jointLimitLower = static_cast<double>(sp.jointMinPosition[joint]);
            ++joint;
        }
        links.push_back(std::move(link));
    }
    if (links.empty()) return _QZV_ERROR(QZV_FAULT, "the robot model file defines no link");
    rd.links = std::move(links);
    for (QzvRobotLinkParams& l : rd.links) {
        for (QzvRobotLinkParams& p : rd.links) {
            if (p.linkName == l.parentLinkName) {
                l.parentLink = &p;
                p.childLinks.push_back(&l);
                break;
            }
        }
    }
    for (std::size_t p = 0; p < rd.links.size(); ++p) rd.links[p].jointIndex = static_cast<int32_t>(p) - 1;
    (void)updateRobotBaseLinkWithMountAngles(rd.gravity, rd.base_angles, &rd.links.front());
    for (TiXmlElement* e = model.FirstChildElement("ring").ToElement(); e != nullptr;
         e = e->NextSiblingElement("ring")) {
        QzvLedRingParams ring;
        if (parseLedRingParam(TiXmlHandle(e), &ring) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        rd.led_rings.push_back(std::move(ring));
    }
    const int32_t dof = static_cast<int32_t>(rd.links.size()) - 1;
    if (rd.init(dof) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseFlangeData(model, rd.links, &rd.flange) != QZV_OK) return _QZV_ERROR(QZV_FAULT);

    if (!has(root, "controlbox_led_duty_cycle")) {
        return _QZV_ERROR(QZV_FAULT, "did not specify control box LED duty cycle");
    }
    {
        Eigen::Vector4d d(rd.controlbox_led_duty_cycle[0], rd.controlbox_led_duty_cycle[1],
                          rd.controlbox_led_duty_cycle[2], rd.controlbox_led_duty_cycle[3]);
        (void)parseVec(root, "controlbox_led_duty_cycle", d);
        bool ok = true;
        for (int i = 0; i < 4; ++i) {
            rd.controlbox_led_duty_cycle[i] = d[i];
            if (!(d[i] >= 0.0 && d[i] <= 1.0)) ok = false;
        }
        if (!ok) return _QZV_ERROR(QZV_FAULT, "LED duty cycle should be ranged from 0 to 1");
    }
    auto jointLimits = [&](const auto& speeds, double tolDeg, Eigen::VectorXd* out) {
        *out = Eigen::VectorXd::Zero(dof);
        for (int32_t i = 0; i < dof && static_cast<std::size_t>(i) < speeds.size(); ++i) {
            (*out)[i] = static_cast<double>(speeds[i]) - tolDeg * k_pi180;
        }
    };
    if (tol("manual_joint_speed_limit_tol", "did not specify manual joint speed limit tolerance", &t) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    rd.manual_joint_speed_limit_tol = t;
    jointLimits(sp.motorMaxNormalSpeed, t, &rd.manual_joint_speed_limits);
    if (tol("auto_joint_speed_limit_tol", "did not specify auto joint speed limit tolerance", &t) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    rd.auto_joint_speed_limit_tol = t;
    jointLimits(sp.motorMaxNormalSpeed, t, &rd.auto_joint_speed_limits);
    if (tol("rm_joint_speed_limit_tol", nullptr, &t) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    jointLimits(sp.motorMaxReducedSpeed, t, &rd.rm_joint_speed_limits);

    rd.default_joint_positions = Eigen::VectorXd::Zero(dof);
    rd.gravity_joint_positions = Eigen::VectorXd::Zero(dof);
    for (int32_t i = 0; i < dof; ++i) {
        rd.default_joint_positions[i] = rd.links[i + 1].preferJointPosition;
        rd.gravity_joint_positions[i] = rd.links[i + 1].gravityJointPosition;
    }

    if (!has(robot, "force_torque_sensor_file")) {
        return _QZV_ERROR(QZV_FAULT, "did not specify ft sensor configuration file");
    }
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
    if (l == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!has(h, "link_name")) return _QZV_ERROR(QZV_FAULT, "cannot load link name");
    l->linkName = _FirstWord(textOf(h, "link_name"));
    for (SpecialLink s : {SpecialLink::tcp, SpecialLink::camera, SpecialLink::world}) {
        if (l->linkName == _EnumName(SpecialLinkName, s)) {
            return _QZV_ERROR(QZV_FAULT, "cannot name the link tcp or camera");
        }
    }
    if (!has(h, "joint_name")) return _QZV_ERROR(QZV_FAULT, "cannot load joint name");
    l->jointName = _FirstWord(textOf(h, "joint_name"));
    if (!has(h, "joint_type")) return _QZV_ERROR(QZV_FAULT, "cannot load joint type");
    if (l->setJointType(_FirstWord(textOf(h, "joint_type"))) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (!has(h, "parent_link_name")) return _QZV_ERROR(QZV_FAULT, "cannot load parent link name");
    l->parentLinkName = _FirstWord(textOf(h, "parent_link_name"));
    if (!has(h, "position_in_parent")) return _QZV_ERROR(QZV_FAULT, "cannot load position in parent");
    (void)parseVec(h, "position_in_parent", l->poseInParent.m_pos);
    if (!has(h, "orientation_in_parent")) return _QZV_ERROR(QZV_FAULT, "cannot load orientation in parent");
    {
        Eigen::Vector4d q(1, 0, 0, 0);
        (void)parseVec(h, "orientation_in_parent", q);
        l->poseInParent.setRotVec(q);
    }
    if (!has(h, "mass")) return _QZV_ERROR(QZV_FAULT, "cannot load mass");
    (void)parseValue(h, "mass", &l->mass);
    if (!has(h, "inertia")) return _QZV_ERROR(QZV_FAULT, "cannot load inertia");
    {
        Eigen::Matrix<double, 6, 1> i6 = Eigen::Matrix<double, 6, 1>::Zero();
        (void)parseVec(h, "inertia", i6);
        l->inertia = inertiaFrom(i6);
    }
    if (!has(h, "center_of_mass")) return _QZV_ERROR(QZV_FAULT, "cannot load center_of_mass");
    (void)parseVec(h, "center_of_mass", l->centerOfMass);
    struct NumEl { const char* name; double* field; const char* msg; double scale; };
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
        if (!has(h, n.name)) return _QZV_ERROR(QZV_FAULT, "{:s}", n.msg);
        double v = 0.0;
        (void)parseValue(h, n.name, &v);
        *n.field = v * n.scale;
    }
    if (has(h, "vel_filter")) (void)parseValue(h, "vel_filter", &l->velFilter);
    if (!has(h, "torque_direction")) return _QZV_ERROR(QZV_FAULT, "cannot load torque_direction");
    (void)parseValue(h, "torque_direction", &l->torqueDirection);
    if (!has(h, "joint_direction")) return _QZV_ERROR(QZV_FAULT, "cannot load joint_direction");
    (void)parseValue(h, "joint_direction", &l->jointDirection);
    if (!has(h, "joint_position_mode_torque_cmd_cutoff")) {
        return _QZV_ERROR(QZV_FAULT, "cannot load joint_position_mode_torque_cmd_cutoff");
    }
    l->jointPositionModeTorqueCmdCutoff = _FirstWord(textOf(h, "joint_position_mode_torque_cmd_cutoff"));
    if (has(h, "coulomb_friction")) (void)parseValue(h, "coulomb_friction", &l->coulombFriction);
    if (has(h, "stiction_factor")) (void)parseValue(h, "stiction_factor", &l->stictionFactor);
    if (has(h, "viscous_friction")) (void)parseValue(h, "viscous_friction", &l->viscousFriction);
    if (has(h, "graphics")) {
        if (parseGraphicObjData(m_configPath, h.FirstChildElement("graphics"), &l->graphics) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
    }
    return QZV_OK;
}

QzvSt QzvParser::parseFlangeData(const TiXmlHandle& root, const std::vector<QzvRobotLinkParams>& links,
                                 QzvFlangeParams* flange) const {
    if (flange == nullptr) return _QZV_ERROR(QZV_FAULT, "flange pointer is NULL");
    const TiXmlHandle f = root.FirstChildElement("robot_flange");
    if (f.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "did not specify flange in the config file");
    if (!has(f, "parent_link_name")) return _QZV_ERROR(QZV_FAULT, "cannot load parent link name");
    const std::string parent = _FirstWord(textOf(f, "parent_link_name"));
    const QzvRobotLinkParams* found = nullptr;
    for (const QzvRobotLinkParams& l : links) {
        if (l.linkName == parent) found = &l;
    }
    if (found == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find parent link {:s}", parent);
    flange->parent_link = found;
    flange->parent_link_name = parent;
    if (!has(f, "position_in_link")) return _QZV_ERROR(QZV_FAULT, "cannot load position in link");
    (void)parseVec(f, "position_in_link", flange->pose_in_link.m_pos);
    if (!has(f, "orientation_in_link")) return _QZV_ERROR(QZV_FAULT, "cannot load orientation in link");
    Eigen::Vector4d q(1, 0, 0, 0);
    (void)parseVec(f, "orientation_in_link", q);
    flange->pose_in_link.setRotVec(q);
    return QZV_OK;
}

QzvSt QzvParser::updateRobotBaseLinkWithMountAngles(const Eigen::Vector3d& g, const Eigen::Vector3d& angles,
                                                    QzvRobotLinkParams* base) {
    if (base == nullptr) return QZV_OK;
    const Eigen::Vector3d h = g.squaredNorm() > 0.0 ? Eigen::Vector3d(g / g.norm()) : g;
    const double ta0 = std::tan(angles[0]);
    const double ta1 = std::tan(angles[1]);
    const double t = std::sqrt(1.0 + ta0 * ta0 + ta1 * ta1);
    const Eigen::Vector3d d(ta1 / t, -ta0 / t, -1.0 / t);
    const double c = d.dot(h);
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    if (std::abs(1.0 + c) < 1e-9) {
        _QZV_WARNING("gravity angle measurement is too close to 180 degrees. Use default identity rotation");
    } else {
        const Eigen::Vector3d v = d.cross(h);
        Eigen::Matrix3d K;
        K << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
        R = Eigen::Matrix3d::Identity() + K + K * K / (1.0 + c);
    }
    QzvFrame& pose = base->poseInParent;
    if (pose.m_rot.hasNaN()) {
        _QZV_WARNING("Rotation of poseInParent of base link invalid. Use default value (identity)");
        pose.m_rot.setIdentity();
    }
    if (pose.m_pos.hasNaN()) {
        _QZV_WARNING("Position of poseInParent of base link invalid. Use default value (zero)");
        pose.m_pos.setZero();
    }
    const QzvFrame mount(Eigen::Vector3d::Zero(), R);
    pose = mount * pose;
    pose.orthonormalizeRotationMatrix();
    pose.updateUserEulerAngle();
    return QZV_OK;
}

// ---------------------------------------------------------------------------
// Calibration results
// ---------------------------------------------------------------------------

QzvSt QzvParser::calibrationReader(const std::string& path, const QzvCalibrationReader** reader) const {
    if (!m_caliReader) return _QZV_ERROR(QZV_FAULT, "no calibration reader to read calibration file [{:s}]", path);
    *reader = m_caliReader.get();
    return QZV_OK;
}

namespace {

constexpr double k_supportedDCVersion = 0.999999;

QzvSt checkDofCount(std::size_t fileCount, int32_t dof) {
    if (static_cast<int64_t>(fileCount) != dof) {
        return _QZV_ERROR(QZV_FAULT, "Number of DOFs different in Protobuf calibration data ({:d}) and robot ({:d})",
                          static_cast<int>(fileCount), dof);
    }
    return QZV_OK;
}

}  // namespace

QzvSt QzvParser::parseRobotCalibrationData(const TiXmlHandle& root, QzvRobotData* rdp) const {
    if (rdp == nullptr) return _QZV_ERROR(QZV_FAULT, "robot data pointer is NULL");
    QzvRobotData& rd = *rdp;
    const QzvCalibrationReader* reader = nullptr;
    const int32_t dof = rd.dof;
    // Link k (1..dof) is the k-th link after the base.
    const bool linksFit = static_cast<int64_t>(rd.links.size()) == static_cast<int64_t>(dof) + 1;
    if (!has(root, "calibration_joint_torque_sensors")) {
        return _QZV_ERROR(QZV_FAULT, "No joint torque sensor calibration file specified");
    }
    {
        const std::string path = m_configPath + _FirstWord(textOf(root, "calibration_joint_torque_sensors"));
        if (calibrationReader(path, &reader) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (reader->readJointTorqueSensorOffsets(path, &rd.joint_torque_sensor_offsets) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
    }
    if (!has(root, "calibration_kinematics")) return _QZV_ERROR(QZV_FAULT, "No kinematics calibration file specified");
    {
        const std::string path = m_configPath + _FirstWord(textOf(root, "calibration_kinematics"));
        if (calibrationReader(path, &reader) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        std::vector<QzvFrame> deltas;
        if (reader->readKinematics(path, &deltas) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (checkDofCount(deltas.size(), dof) != QZV_OK || !linksFit) return _QZV_ERROR(QZV_FAULT);
        for (int32_t k = 1; k <= dof; ++k) {
            QzvFrame& pose = rd.links[k].poseInParent;
            pose = pose * deltas[k - 1];
            pose.updateUserEulerAngle();
        }
    }
    if (!has(root, "calibration_joint_position_link_encoder")) {
        _QZV_INFO("No position correction file specified. Using default parameters");
    } else {
        const std::string path = m_configPath + _FirstWord(textOf(root, "calibration_joint_position_link_encoder"));
        if (calibrationReader(path, &reader) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        std::vector<SineFitParams> params;
        if (reader->readLinkEncoder(path, &params) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (checkDofCount(params.size(), dof) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        rd.link_encoder_sine_fit_params = std::move(params);
    }
    if (!has(root, "calibration_dynamics")) {
        _QZV_INFO("No dynamics calibration file specified. Using default parameters");
    } else {
        const std::string path = m_configPath + _FirstWord(textOf(root, "calibration_dynamics"));
        if (calibrationReader(path, &reader) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        double version = 0.0;
        std::vector<QzvCaliLinkDynamics> adj;
        if (reader->readDynamics(path, &version, &adj) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (version < k_supportedDCVersion) {
            return _QZV_ERROR(QZV_FAULT,
                              "The dynamics calibration file version {:.1f} is outdated, please convert the file to the "
                              "supported version {:.1f}.",
                              version, k_supportedDCVersion);
        }
        if (checkDofCount(adj.size(), dof) != QZV_OK || !linksFit) return _QZV_ERROR(QZV_FAULT);
        for (int32_t k = 1; k <= dof; ++k) {
            QzvRobotLinkParams& l = rd.links[k];
            const QzvCaliLinkDynamics& a = adj[k - 1];
            l.mass += a.mass;
            l.centerOfMass += a.centerOfMass;
            l.inertia += inertiaFrom(a.inertia);
        }
    }
    if (!has(root, "calibration_joint_torque_analysis")) {
        _QZV_INFO("No joint torque analysis calibration file specified. Using default parameters");
        return QZV_OK;
    }
    const std::string path = m_configPath + _FirstWord(textOf(root, "calibration_joint_torque_analysis"));
    if (calibrationReader(path, &reader) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    std::vector<QzvCaliJointFriction> results;
    if (reader->readJointTorqueAnalysis(path, &results) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (checkDofCount(results.size(), dof) != QZV_OK || !linksFit) return _QZV_ERROR(QZV_FAULT);
    for (int32_t k = 1; k <= dof; ++k) {
        rd.links[k].viscousFriction = results[k - 1].dampingCoefficient;
        rd.links[k].coulombFriction = results[k - 1].coulombFriction;
    }
    return QZV_OK;
}

// ---------------------------------------------------------------------------
// Force sensor, motion bar, LED rings, simulator view, cameras
// ---------------------------------------------------------------------------

QzvSt QzvParser::parseForceSensorData(const TiXmlHandle& doc, const QzvRobotData* /*robotData*/,
                                      QzvForceSensorParams* s) const {
    if (s == nullptr) return _QZV_ERROR(QZV_FAULT, "force sensor is NULL");
    const TiXmlHandle h = doc.FirstChildElement("force_sensor_6DOFs");
    if (h.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the configuration of 6D force sensor");
    if (!has(h, "enable")) return _QZV_ERROR(QZV_FAULT, "cannot find field enable");
    bool enable = false;
    (void)parseValue(h, "enable", &enable);
    if (enable) {
        if (!has(h, "enable_temp_comp")) return _QZV_ERROR(QZV_FAULT, "cannot find field enable_temp_comp");
        (void)parseValue(h, "enable_temp_comp", &s->enable_temp_comp);
        if (!has(h, "mass")) return _QZV_ERROR(QZV_FAULT, "cannot load sensor mass");
        (void)parseValue(h, "mass", &s->mass);
        if (!has(h, "inertia")) return _QZV_ERROR(QZV_FAULT, "cannot load inertia");
        Eigen::Matrix<double, 6, 1> i6 = Eigen::Matrix<double, 6, 1>::Zero();
        (void)parseVec(h, "inertia", i6);
        s->inertia = inertiaFrom(i6);
        if (!has(h, "center_of_mass")) return _QZV_ERROR(QZV_FAULT, "cannot load center_of_mass");
        (void)parseVec(h, "center_of_mass", s->center_of_mass);
        s->enable = true;
        _QZV_INFO("force-torque sensor enabled");
    } else {
        _QZV_INFO("force-torque sensor disabled");
    }
    if (s->enable_temp_comp) {
        _QZV_INFO("force-torque sensor temperature compensation enabled");
    } else {
        _QZV_INFO("force-torque sensor temperature compensation disabled");
    }
    return QZV_OK;
}

QzvSt QzvParser::parseMotionBarData(const TiXmlHandle& root, QzvMotionBarParams* bar) const {
    if (bar == nullptr) return _QZV_ERROR(QZV_FAULT, "motion bar is NULL");
    const TiXmlHandle h = root.FirstChildElement("motion_bar");
    if (h.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the configuration of motion bar.");
    if (!has(h, "type")) return _QZV_ERROR(QZV_FAULT, "did not specify the type of motion bar");
    const std::string type = _FirstWord(textOf(h, "type"));
    const int32_t slot = slotOf(MotionBarTypeName, type);
    if (slot < 0) return _QZV_ERROR(QZV_FAULT, "did not implement the device control interface for [{:s}]", type);
    bar->type = slot;
    if (!has(h, "path")) return _QZV_ERROR(QZV_FAULT, "did not specify the path of motion bar");
    const std::string path = _FirstWord(textOf(h, "path"));
    if (!path.empty()) bar->path = path;
    return QZV_OK;
}

QzvSt QzvParser::parseLedRingParam(const TiXmlHandle& h, QzvLedRingParams* r) const {
    if (r == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (parseValue(h, "ring_name", &r->ringName) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseValue(h, "parent_link_name", &r->parentLinkName) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseVec(h, "position_in_parent", r->poseInParent.m_pos) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (!has(h, "orientation_in_parent")) return _QZV_ERROR(QZV_FAULT, "cannot load orientation in parent");
    Eigen::Vector4d q(1, 0, 0, 0);
    (void)parseVec(h, "orientation_in_parent", q);
    r->poseInParent.setRotVec(q);
    const TiXmlHandle obj = h.FirstChildElement("graphics").FirstChildElement("obj_file");
    if (obj.ToElement() == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "LED ring [{:s}] has no graphics object", r->ringName);
    }
    if (parseGraphicObjData(m_configPath, obj, &r->graphics) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

QzvSt QzvParser::parseSimulatorData(const TiXmlHandle& root, QzvGraphicsData* g) const {
    if (g == nullptr) return _QZV_ERROR(QZV_FAULT, "graphics data is NULL");
    const TiXmlHandle sim = root.FirstChildElement("simulator");
    if (has(sim, "trajectory_size")) {
        int size = 0;
        (void)parseValue(sim, "trajectory_size", &size);
        if (size < 1) return _QZV_ERROR(QZV_FAULT, "trajectory size must be >= 1");
        g->trajectorySize = size;
    } else {
        _QZV_WARNING("optional param trajectory_size not found, using default value");
        g->trajectorySize = 100;
    }
    if (has(sim, "env_cam_frame")) {
        (void)parseValue(sim, "env_cam_frame", &g->envCamFrame);
    } else {
        _QZV_WARNING("optional param env_cam_frame not found, using default value");
        g->envCamFrame = false;
    }
    auto vec = [this](const TiXmlHandle& h, const char* name, auto& v) {
        if (has(h, name)) (void)parseVec(h, name, v);
    };
    std::size_t cams = 0;
    for (TiXmlElement* e = sim.FirstChildElement("camera").ToElement(); e; e = e->NextSiblingElement("camera")) {
        const TiXmlHandle h(e);
        GraphicsCameraParams c;
        vec(h, "pos", c.pos);
        vec(h, "target", c.target);
        vec(h, "up", c.up);
        vec(h, "clip", c.clip);
        g->cameras.push_back(c);
        ++cams;
    }
    std::size_t lights = 0;
    for (TiXmlElement* e = sim.FirstChildElement("light").ToElement(); e; e = e->NextSiblingElement("light")) {
        const TiXmlHandle h(e);
        GraphicsLightParams l;
        vec(h, "pos", l.pos);
        vec(h, "target", l.target);
        g->lights.push_back(l);
        ++lights;
    }
    if (cams == 0) return _QZV_ERROR(QZV_FAULT, "need to define at least one graphic camera in the configuration file");
    if (lights == 0) return _QZV_ERROR(QZV_FAULT, "need to define at least one graphic light in the configuration file");
    return QZV_OK;
}

// ---------------------------------------------------------------------------
// Observers
// ---------------------------------------------------------------------------

QzvSt QzvParser::parseObserverData(const TiXmlHandle& root, const std::string& folder, QzvObserverData* data,
                                   uint32_t dof) const {
    if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "observer parameters has not been initialized");
    const TiXmlHandle h = root.FirstChildElement("disturbance_observer");
    if (h.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the configuration of observer.");
    if (!has(h, "tau_ext_type")) return _QZV_ERROR(QZV_FAULT, "did not specify <tau_ext_type> field for observer");
    data->tauExtType = std::max<int32_t>(0, slotOf(TauExtObserverTypeName, _FirstWord(textOf(h, "tau_ext_type"))));
    if (!has(h, "wrench_ext_type")) return _QZV_ERROR(QZV_FAULT, "did not specify <wrench_ext_type> field for observer");
    data->wrenchExtType =
        std::max<int32_t>(0, slotOf(WrenchExtObserverTypeName, _FirstWord(textOf(h, "wrench_ext_type"))));
    std::string tauFile, wrenchFile;
    if (parseValue(h, "tau_ext_config_file", &tauFile) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseTauExtObserverConfig(folder, tauFile, data, dof) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseValue(h, "wrench_ext_config_file", &wrenchFile) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseWrenchExtObserverConfig(folder, wrenchFile, data, dof) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

namespace {

void appendCutoffs(const std::vector<std::string>& words, std::vector<CutoffFreqType>* out) {
    for (const std::string& w : words) {
        out->push_back(static_cast<CutoffFreqType>(std::max<int32_t>(0, _FindNameSlot(CutoffFreqTypeName, w))));
    }
}

}  // namespace

QzvSt QzvParser::parseTauExtObserverConfig(const std::string& folder, const std::string& file,
                                           QzvObserverData* d, uint32_t dof) const {
    if (d == nullptr) return _QZV_ERROR(QZV_FAULT, "observer parameters has not been initialized");
    const std::string path = folder + file;
    TiXmlDocument doc;
    if (!loadDoc(&doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "observer file", path));
    const TiXmlHandle root = TiXmlHandle(&doc).FirstChildElement("qzv");
    // A vector as long as the text's leading numbers.
    auto numbers = [this, &root](const TiXmlHandle& parent, const std::string& name, Eigen::VectorXd* v) -> QzvSt {
        const TiXmlElement* e = parent.FirstChildElement(name).ToElement();
        if (e == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the {:s} settings inside observer config file", name);
        *v = Eigen::VectorXd::Zero(parseNumberOfElements<double>(_ElementText(e)));
        (void)root;
        return parseVec(parent, name, *v);
    };
    for (const char* filter : {"jnt_filter", "cart_ext_wrench_filter"}) {
        const TiXmlHandle f = root.FirstChildElement(filter);
        if (f.ToElement() == nullptr) {
            return _QZV_ERROR(QZV_FAULT, "did not find the {:s} settings inside observer config file", filter);
        }
        std::vector<std::string> words;
        if (parseVecOfStringElements(f, "cutoff_freq", &words) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        const bool joint = std::string(filter) == "jnt_filter";
        appendCutoffs(words, joint ? &d->jntFilterCutoffs : &d->cartWrenchFilterCutoffs);
        if (parseValue(f, "type", joint ? &d->jntFilterType : &d->cartWrenchFilterType) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
    }
    if (numbers(root, "jnt_deadband", &d->jntDeadband) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (numbers(root, "jnt_collision_threshold", &d->jntCollisionThreshold) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const TiXmlHandle gains = root.FirstChildElement("gains");
    if (gains.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the gains setting inside observer config file");
    std::vector<const Eigen::VectorXd*> sized;
    switch (static_cast<TauExtObserverType>(d->tauExtType)) {
        case TauExtObserverType::MomentumBased:
            if (numbers(gains, d->momentumKoName, &d->momentumKo) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
            sized = {&d->momentumKo};
            break;
        case TauExtObserverType::FiniteTime:
            if (numbers(gains, d->finiteTimeGain1Name, &d->finiteTimeGain1) != QZV_OK ||
                numbers(gains, d->finiteTimeGain2Name, &d->finiteTimeGain2) != QZV_OK ||
                parseValue(gains, d->finiteTimeOrder1Name, &d->finiteTimeOrder1) != QZV_OK ||
                parseValue(gains, d->finiteTimeOrder2Name, &d->finiteTimeOrder2) != QZV_OK) {
                return _QZV_ERROR(QZV_FAULT);
            }
            sized = {&d->finiteTimeGain1, &d->finiteTimeGain2};
            break;
        case TauExtObserverType::SlidingMode:
            if (numbers(gains, d->slidingModeT1Name, &d->slidingModeT1) != QZV_OK ||
                numbers(gains, d->slidingModeT2Name, &d->slidingModeT2) != QZV_OK ||
                numbers(gains, d->slidingModeS1Name, &d->slidingModeS1) != QZV_OK ||
                numbers(gains, d->slidingModeS2Name, &d->slidingModeS2) != QZV_OK) {
                return _QZV_ERROR(QZV_FAULT);
            }
            sized = {&d->slidingModeT1, &d->slidingModeT2, &d->slidingModeS1, &d->slidingModeS2};
            break;
        default:
            break;
    }
    if (!sized.empty()) {
        bool ok = d->jntDeadband.size() == dof && d->jntFilterCutoffs.size() == dof &&
                  d->jntCollisionThreshold.size() == dof;
        for (const Eigen::VectorXd* v : sized) ok = ok && v->size() == dof;
        if (!ok) return _QZV_ERROR(QZV_FAULT, "One or more joint-space parameter is not the same size as robot DOF");
    }
    if (d->cartWrenchFilterCutoffs.size() != 6) {
        return _QZV_ERROR(QZV_FAULT, "cartesian external wrench filter cutoff freq is not 6");
    }
    return QZV_OK;
}

QzvSt QzvParser::parseWrenchExtObserverConfig(const std::string& folder, const std::string& file,
                                              QzvObserverData* d, uint32_t dof) const {
    if (d == nullptr) return _QZV_ERROR(QZV_FAULT, "observer parameters has not been initialized");
    const std::string path = folder + file;
    TiXmlDocument doc;
    if (!loadDoc(&doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "observer file", path));
    const TiXmlHandle root = TiXmlHandle(&doc).FirstChildElement("qzv");
    const TiXmlHandle f = root.FirstChildElement("ft_sensor_filter");
    if (f.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "<ft_sensor_filter> not found in observer config file");
    std::string cutoff;
    if (parseString(f, "cutoff_freq", &cutoff) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    d->ftSensorFilterCutoff = static_cast<CutoffFreqType>(std::max<int32_t>(0, _FindNameSlot(CutoffFreqTypeName, cutoff)));
    if (parseValue(f, "type", &d->ftSensorFilterType) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const TiXmlHandle gains = root.FirstChildElement("gains");
    if (gains.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "<gains> not found in observer config file");
    if (static_cast<WrenchExtObserverType>(d->wrenchExtType) == WrenchExtObserverType::ExtendedMomentum) {
        const TiXmlElement* e = gains.FirstChildElement(d->extendedMomentumKoName).ToElement();
        if (e == nullptr) return _QZV_ERROR(QZV_FAULT, "<{}> not found in observer config file", d->extendedMomentumKoName);
        d->extendedMomentumKo = Eigen::VectorXd::Zero(parseNumberOfElements<double>(_ElementText(e)));
        (void)parseVec(gains, d->extendedMomentumKoName, d->extendedMomentumKo);
        if (d->extendedMomentumKo.size() != static_cast<Eigen::Index>(dof) + 6) {
            return _QZV_ERROR(QZV_FAULT, "Wrong size of extended momentum observer gain");
        }
    }
    return QZV_OK;
}

// ---------------------------------------------------------------------------
// Trajectory optimiser, external interface
// ---------------------------------------------------------------------------

QzvSt QzvParser::parseTrajectoryOptConfig(const std::string& folder, const std::string& file,
                                          TrajectoryOptConfig* c) const {
    if (c == nullptr) return _QZV_ERROR(QZV_FAULT, "trajOptCfg has not been initialized");
    const std::string path = folder + file;
    TiXmlDocument doc;
    if (!loadDoc(&doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "interface config file", path));
    const TiXmlHandle h = TiXmlHandle(&doc).FirstChildElement("qzv").FirstChildElement("trajectory_optimization_params");
    QzvSt st = parseValue(h, "break_num", &c->breakNum);
    if (st == QZV_OK) st = parseValue(h, "grid_num", &c->gridNum);
    if (st == QZV_OK) st = parseValue(h, "horizon_size", &c->horizonSize);
    if (st == QZV_OK) st = parseValue(h, "cusp_threshold", &c->cuspThreshold);
    if (st == QZV_OK) st = parseValue(h, "colinear_threshold", &c->colinearThreshold);
    if (st == QZV_OK) st = parseValue(h, "length_threshold", &c->lengthThreshold);
    if (st == QZV_OK) st = parseValue(h, "zero_start_vel", &c->zeroStartVel);
    if (st == QZV_OK) st = parseValue(h, "zero_start_acc", &c->zeroStartAcc);
    if (st == QZV_OK) st = parseValue(h, "zero_start_jerk", &c->zeroStartJerk);
    if (st == QZV_OK) st = parseValue(h, "spline_order", &c->splineOrder);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

QzvSt QzvParser::parseExternalInterfaceData(const TiXmlHandle& root, const std::string& folder,
                                            QzvExternalInterfaceParams* params) const {
    if (params == nullptr) return _QZV_ERROR(QZV_FAULT);
    const TiXmlHandle h = root.FirstChildElement("external_interface");
    if (h.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the configuration of external_interface.");
    if (!has(h, "enable")) return _QZV_ERROR(QZV_FAULT, "did not specify the enable flag of external_interface");
    bool enable = false;
    (void)parseValue(h, "enable", &enable);
    if (!enable) {
        _QZV_INFO("did not enable external interface");
        return QZV_OK;
    }
    std::string file;
    if (parseValue(h, "interface_config_file", &file) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseInterfaceConfig(folder, file, params) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    params->enabled = true;
    return QZV_OK;
}

QzvSt QzvParser::parseInterfaceConfig(const std::string& folder, const std::string& file,
                                      QzvExternalInterfaceParams* params) const {
    if (params == nullptr) return _QZV_ERROR(QZV_FAULT, "interface parameters has not been initialized");
    const std::string path = folder + file;
    TiXmlDocument doc;
    if (!loadDoc(&doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "interface config file", path));
    const TiXmlHandle root = TiXmlHandle(&doc).FirstChildElement("qzv");
    std::string type;
    if (parseValue(root, "interface_type", &type) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const int32_t slot = slotOf(ExternalInterfaceTypeName, type);
    if (slot < 0) return _QZV_ERROR(QZV_FAULT, "did not implement the external interface for [{:s}]", type);
    params->interfaceType = slot;
    for (TiXmlElement* e = root.FirstChildElement("external_par_config").ToElement(); e;
         e = e->NextSiblingElement("external_par_config")) {
        params->configParams.emplace_back();
        if (parseConfigParams(TiXmlHandle(e), &params->configParams.back()) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT, "external interface [{:s}] failed to parse the config parameters", type);
        }
    }
    return QZV_OK;
}

// ---------------------------------------------------------------------------
// Arm driver, EtherCAT, planner rules
// ---------------------------------------------------------------------------

QzvSt QzvParser::parseArmDriverParams(const TiXmlHandle& root, QzvRobotData* rd) const {
    if (rd == nullptr) return _QZV_ERROR(QZV_FAULT, "robot data pointer is NULL");
    const TiXmlHandle h = root.FirstChildElement("arm_driver_params");
    if (h.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT);
    std::string serial, applied, boundary, jointParams;
    QzvSt st = parseValue(h, "serial_num", &serial);
    if (st == QZV_OK) st = parseValue(h, "safety_applied_linux", &applied);
    if (st == QZV_OK) st = parseValue(h, "safety_boundary", &boundary);
    if (st == QZV_OK) st = parseValue(h, "joint_params", &jointParams);
    if (st != QZV_OK) return _QZV_ERROR(st);
    const std::string armDriverFile = parser::getParserSettings().programsDir + serial + "/" + k_armDriverParamFile;
    ZarnikBotParser bot;
    if (bot.loadFrom(rd->robot_config_file) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    std::vector<JntPosMDHConvertInfo> convert;
    if (bot.getJntPosMDHConvertInfo(&convert) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // Only the arm of robot type "Zarnik" has an arm driver that writes its firmware versions.
    const bool armDriver = _FirstWord(textOf(root.FirstChildElement("robot"), "robot_type")) ==
                           QzvRobotTypeName.names[static_cast<int>(QzvRobotType::Zarnik)];
    QzvSystemRobotCfgParser cfgParser;
    if (cfgParser.readConfigFile(armDriverFile, m_safetyDir + boundary, m_safetyDir + jointParams, convert,
                                 &rd->system_robot_cfg, armDriver) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    return QZV_OK;
}

QzvSt QzvParser::parseEtherCATData(const TiXmlHandle& root, QzvRobotData* rd) const {
    if (rd == nullptr) return _QZV_ERROR(QZV_FAULT, "robot data pointer is NULL");
    const TiXmlHandle h = root.FirstChildElement("arm_driver_params");
    if (h.ToElement() == nullptr) return QZV_OK;
    if (!has(h, "comm_type")) return _QZV_ERROR(QZV_FAULT, "did not specify the communication type of ethercat");
    const int32_t slot = std::max<int32_t>(0, slotOf(EDCommTypeName, _FirstWord(textOf(h, "comm_type"))));
    rd->comm_type = static_cast<EDCommType>(slot);
    if (slot == 0) return _QZV_ERROR(QZV_FAULT, "cannot identify the communication type of ethercat");
    if (parseValue(h, "serial_num", &rd->serial_num) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (optionalNumberIn(h, "arm_state_timeout_ms", 1, 60000, false, &rd->arm_state_timeout_ms) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    return QZV_OK;
}

QzvSt QzvParser::parseSemanticPlannerRules(const TiXmlHandle& root, QzvRobotData* rd) const {
    if (rd == nullptr) return _QZV_ERROR(QZV_FAULT, "robot data pointer is NULL");
    if (!has(root, "semanticplanner_rules")) return _QZV_ERROR(QZV_FAULT, "Semantic planner rule file path not defined.");
    rd->semanticplanner_rules = m_scenesDir + _FirstWord(textOf(root, "semanticplanner_rules"));
    return QZV_OK;
}

QzvSt QzvParser::parseCameraData(const TiXmlHandle& root, const std::vector<QzvRobotLinkParams>& links,
                                 std::vector<QzvCamConfig>* cameras) const {
    if (cameras == nullptr) return _QZV_ERROR(QZV_FAULT, "camera pointer is NULL");
    if (!has(root, "robot_camera")) return _QZV_ERROR(QZV_FAULT, "did not specify camera in the config file");
    std::set<int32_t> seen;
    for (TiXmlElement* e = root.FirstChildElement("robot_camera").ToElement(); e;
         e = e->NextSiblingElement("robot_camera")) {
        const TiXmlHandle h(e);
        QzvCamConfig cam;
        if (parseValue(h, "enable", &cam.enable) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (!has(h, "camera_type")) return _QZV_ERROR(QZV_FAULT, "cannot load camera type");
        {
            const std::string type = _FirstWord(textOf(h, "camera_type"));
            const int32_t slot = slotOf(QzvCameraDataTypeName, type);
            if (slot < 0) return _QZV_ERROR(QZV_FAULT, "cannot find the camera type {:s}", type);
            cam.cameraType = slot;
        }
        const int32_t id = slotOf(QzvCameraIdName, _FirstWord(textOf(h, "camera_id")));
        if (id < 0 || id > 7) {
            return _QZV_ERROR(QZV_FAULT, "Currently we only support camera_id set from CAMID_0 to CAMID_7");
        }
        if (!seen.insert(id).second) return _QZV_ERROR(QZV_FAULT, "camera with id as {} is already defined.", id);
        cam.cameraId = static_cast<QzvCameraId>(id);
        if (!has(h, "parent_link_name")) return _QZV_ERROR(QZV_FAULT, "cannot load parent link name");
        const std::string parent = _FirstWord(textOf(h, "parent_link_name"));
        for (const QzvRobotLinkParams& l : links) {
            if (l.linkName == parent) cam.parentLink = &l;
        }
        if (cam.parentLink == nullptr && parent != _EnumName(SpecialLinkName, SpecialLink::world)) {
            return _QZV_ERROR(QZV_FAULT, "cannot find parent link {:s}", parent);
        }
        if (!has(h, "calibration")) return _QZV_ERROR(QZV_FAULT, "cannot find camera calibration file");
        {
            const std::string path = m_configPath + _FirstWord(textOf(h, "calibration"));
            const QzvCalibrationReader* reader = nullptr;
            if (calibrationReader(path, &reader) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
            std::string fileLink;
            if (reader->readCamera(path, &fileLink, &cam.poseInLink) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
            if (fileLink != parent) {
                return _QZV_ERROR(QZV_FAULT,
                                  "link name should be the same with <parent_link_name> {:s} in xml file, not {:s}.",
                                  parent, fileLink);
            }
        }
        if (!has(h, "camera_size")) return _QZV_ERROR(QZV_FAULT, "cannot load camera size");
        (void)parseVec(h, "camera_size", cam.cameraSize);
        if (has(h, "show_frame")) {
            (void)parseValue(h, "show_frame", &cam.showFrame);
        } else {
            _QZV_WARNING("optional param show_frame for robot_camera not found, using default value");
        }
        if (has(h, "intr_params")) {
            std::istringstream is(textOf(h, "intr_params"));
            float fx = 0, fy = 0, cx = 0, cy = 0;
            uint32_t w = 0, hgt = 0;
            is >> fx >> fy >> cx >> cy >> w >> hgt;
            cam.intrParams = CameraIntrParams(fx, fy, cx, cy, w, hgt, 0.0f);
            _QZV_INFO("cam intr params found as fx={}, fy={}, cx={}, cy={}, width={}, height={}", fx, fy, cx, cy, w, hgt);
        }
        if (has(h, "pyramid_size")) {
            (void)parseValue(h, "pyramid_size", &cam.pyramidSize);
            _QZV_INFO("found pyramid size: {}", cam.pyramidSize);
        }
        if (has(h, "solid_fov")) {
            (void)parseValue(h, "solid_fov", &cam.solidFov);
            _QZV_INFO("solid fov flag is {}", cam.solidFov);
        }
        cameras->push_back(cam);
    }
    std::stable_sort(cameras->begin(), cameras->end(),
                     [](const QzvCamConfig& a, const QzvCamConfig& b) { return a.cameraId < b.cameraId; });
    return QZV_OK;
}

// ---------------------------------------------------------------------------
// Primitive specifications
// ---------------------------------------------------------------------------

QzvSt QzvParser::parsePtSystemData(QzvRobotType robotType, const TiXmlHandle& root, PtParamsSet* set) const {
    if (set == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive system pointer is NULL");
    if (!has(root, "primitive_file")) return _QZV_ERROR(QZV_FAULT, "did not define any primitive file");
    std::size_t count = 0;
    for (TiXmlElement* e = root.FirstChildElement("primitive_file").ToElement(); e;
         e = e->NextSiblingElement("primitive_file")) {
        ++count;
    }
    set->m_ptConfigs.assign(count, PtConfigParams{});
    std::size_t i = 0;
    for (TiXmlElement* e = root.FirstChildElement("primitive_file").ToElement(); e;
         e = e->NextSiblingElement("primitive_file"), ++i) {
        const std::string path = m_configPath + _FirstWord(_ElementText(e));
        TiXmlDocument doc;
        if (!loadDoc(&doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "primitive file", path));
        std::vector<std::string> open{path};
        const QzvSt st = parsePtDataGuarded(robotType, TiXmlHandle(&doc).FirstChildElement("qzv"),
                                            &set->m_ptConfigs[i], &open);
        if (st != QZV_OK) return st;
    }
    QzvSt st = parseToolList(m_toolsDir, &set->m_toolParams);
    if (st != QZV_OK) return st;
    st = parseAIFile(m_systemConfigDir, &set->m_aiConfig.m_aiCmdConfigs, &set->m_aiConfig.m_aiStateConfigs);
    if (st != QZV_OK) return st;
    st = parseUIFile(m_systemConfigDir, &set->m_uiConfig.m_uiStateConfigs);
    if (st != QZV_OK) return st;
    return parseSysFile(m_systemConfigDir, &set->m_sysConfig.m_sysStateConfigs);
}

QzvSt QzvParser::parsePtData(QzvRobotType robotType, const TiXmlHandle& root, PtConfigParams* pt) const {
    std::vector<std::string> open;
    return parsePtDataGuarded(robotType, root, pt, &open);
}

QzvSt QzvParser::parsePtDataGuarded(QzvRobotType robotType, const TiXmlHandle& root, PtConfigParams* pt,
                                    std::vector<std::string>* open) const {
    if (pt == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive pointer is NULL!");
    const TiXmlHandle p = root.FirstChildElement("primitive");
    if (!has(p, "primitive_name")) return _QZV_ERROR(QZV_FAULT, "cannot find primitive name");
    pt->m_name = _FirstWord(textOf(p, "primitive_name"));
    if (!has(p, "robot_type")) return _QZV_ERROR(QZV_FAULT, "did not define robot type in primitive {:s}", pt->m_name);
    {
        const std::string word = _FirstWord(textOf(p, "robot_type"));
        const int32_t t = std::max<int32_t>(0, slotOf(QzvRobotTypeName, word));
        const int32_t cfg = static_cast<int32_t>(robotType);
        const bool ok = t == cfg || (t == static_cast<int32_t>(QzvRobotType::Bullet) &&
                                     cfg == static_cast<int32_t>(QzvRobotType::RirIveZev));
        if (!ok) {
            return _QZV_ERROR(QZV_FAULT,
                              "primitive ({:s})'s robot type {:s} is not compatible with the robot type {:s} defined "
                              "in config file",
                              pt->m_name, word, std::string(_EnumName(QzvRobotTypeName, robotType)));
        }
    }
    if (!has(p, "primitive_type")) return _QZV_ERROR(QZV_FAULT, "cannot find primitive type");
    pt->m_type = _FirstWord(textOf(p, "primitive_type"));
    if (has(p, "sub_primitives")) {
        const TiXmlHandle subs = p.FirstChildElement("sub_primitives");
        if (!has(subs, "primitive_file")) {
            return _QZV_ERROR(QZV_FAULT, "did not define any sub-primitive file in {:s}", pt->m_name);
        }
        for (TiXmlElement* e = subs.FirstChildElement("primitive_file").ToElement(); e;
             e = e->NextSiblingElement("primitive_file")) {
            const std::string path = m_configPath + _FirstWord(_ElementText(e));
            // A file that is already being read further up would be followed without end.
            if (std::find(open->begin(), open->end(), path) != open->end()) {
                return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] refers to its own primitive file {:s} as sub-primitive",
                                  pt->m_name, path);
            }
            TiXmlDocument doc;
            if (!loadDoc(&doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "primitive controller file", path));
            pt->m_subPtConfigs.emplace_back();
            open->push_back(path);
            const QzvSt st = parsePtDataGuarded(robotType, TiXmlHandle(&doc).FirstChildElement("qzv"),
                                                &pt->m_subPtConfigs.back(), open);
            open->pop_back();
            if (st != QZV_OK) return st;
        }
    } else if (pt->m_type != "PLAN") {
        for (TiXmlElement* e = p.FirstChildElement("task").ToElement(); e; e = e->NextSiblingElement("task")) {
            QzvTaskParams task;
            if (parseCtrlTaskParams(TiXmlHandle(e), &task) != QZV_OK) {
                return _QZV_ERROR(QZV_FAULT, "Primitive [{:s}] failed to parse the task parameters", pt->m_name);
            }
            pt->m_taskParams.push_back(std::move(task));
        }
    }
    {
        const std::string mode = has(p, "control_mode") ? _FirstWord(textOf(p, "control_mode"))
                                                        : std::string("CMD_CTRL_POS_SENSOR");
        // An unknown name is reported by the record itself.
        if (pt->setCtrlMode(mode) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    }
    if (has(p, "dithering_sine_frequency")) {
        readNumbersInto(textOf(p, "dithering_sine_frequency"), &pt->m_ditheringSineFrequency, 7);
    }
    if (has(p, "dithering_sine_amplitude")) {
        readNumbersInto(textOf(p, "dithering_sine_amplitude"), &pt->m_ditheringSineAmplitude, 7);
    }
    {
        const std::string path = m_primitivesDir + k_commonParamsFileName;
        TiXmlDocument doc;
        if (!loadDoc(&doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "primitive configuration file", path));
        const QzvSt st = parsePtParams(TiXmlHandle(&doc).FirstChildElement("qzv").FirstChildElement("primitive"), pt);
        if (st != QZV_OK) return st;
    }
    if (!has(p, "param_configs")) {
        return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] did not name its parameter configuration file", pt->m_name);
    }
    const std::string path = m_primitivesDir + _FirstWord(textOf(p, "param_configs"));
    TiXmlDocument doc;
    if (!loadDoc(&doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "primitive configuration file", path));
    const TiXmlHandle cfg = TiXmlHandle(&doc).FirstChildElement("qzv").FirstChildElement("primitive");
    if (has(cfg, "pt_desc") && parseString(cfg, "pt_desc", &pt->m_ptDesc) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (has(cfg, "pt_plan_name") && parseString(cfg, "pt_plan_name", &pt->m_ptPlanName) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    return parsePtParams(cfg, pt);
}

namespace {

bool isArrayType(ParamType t) {
    const int v = static_cast<int>(t);
    return v >= static_cast<int>(ParamType::ARRAY_VEC_3d) && v <= static_cast<int>(ParamType::ARRAY_TYPE);
}

bool hasName(const std::vector<ParamConfig>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const ParamConfig& p) { return p.m_name == name; });
}

std::shared_ptr<ParamBase> newParam(ParamType type) {
    return std::shared_ptr<ParamBase>(ParamFactory::getInstance().createParam(type));
}

QzvSt loadText(ParamBase& p, const std::string& text) {
    std::stringstream ss(text);
    return p.loadStreamData(ss);
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream is(text);
    std::vector<std::string> out;
    std::string w;
    while (is >> w) out.push_back(w);
    return out;
}

}  // namespace

QzvSt QzvParser::parsePtParams(const TiXmlHandle& h, PtConfigParams* pt) const {
    if (pt == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (has(h, "ui_par_config")) {
        const QzvSt st = parsePtUIParams(h.FirstChildElement("ui_par_config"), pt);
        if (st != QZV_OK) return st;
    }
    // Groups of an earlier file refer to inputs by address; keep their
    // positions so they can be pointed at the list again once it has grown.
    std::vector<std::vector<std::size_t>> memberSlots;
    memberSlots.reserve(pt->m_inputParamGroups.size());
    for (const ParamGroupConfig& g : pt->m_inputParamGroups) {
        memberSlots.emplace_back();
        for (const auto& m : g.m_members) {
            memberSlots.back().push_back(static_cast<std::size_t>(m.second - pt->m_inputParamConfigs.data()));
        }
    }
    struct Rebind {
        PtConfigParams* pt;
        const std::vector<std::vector<std::size_t>>& slots;
        ~Rebind() {
            for (std::size_t g = 0; g < slots.size(); ++g) {
                for (std::size_t m = 0; m < slots[g].size(); ++m) {
                    pt->m_inputParamGroups[g].m_members[m].second = &pt->m_inputParamConfigs[slots[g][m]];
                }
            }
        }
    } rebind{pt, memberSlots};
    // Reads every element of one kind of parameter into its list; names are unique per list.
    using ParseFn = QzvSt (QzvParser::*)(const TiXmlHandle&, ParamConfig*) const;
    auto readConfigs = [&](const char* tag, std::vector<ParamConfig>& list, ParseFn parse, const char* kind) -> QzvSt {
        for (TiXmlElement* e = h.FirstChildElement(tag).ToElement(); e; e = e->NextSiblingElement(tag)) {
            std::string name;
            const QzvSt st = parseString(TiXmlHandle(e), "par_name", &name);
            if (st != QZV_OK) return st;
            if (hasName(list, name)) {
                return _QZV_ERROR(QZV_FAULT, "the parameter [{}] already existed in primitive [{}]", name, pt->m_name);
            }
            list.emplace_back();
            if ((this->*parse)(TiXmlHandle(e), &list.back()) != QZV_OK) {
                return _QZV_ERROR(QZV_FAULT, "Primitive [{:s}] failed to parse the {:s} parameters", pt->m_name, kind);
            }
        }
        return QZV_OK;
    };
    if (const QzvSt st = readConfigs("input_par_config", pt->m_inputParamConfigs, &QzvParser::parseInputParamConfig, "input");
        st != QZV_OK) {
        return st;
    }
    for (TiXmlElement* e = h.FirstChildElement("input_par_group").ToElement(); e;
         e = e->NextSiblingElement("input_par_group")) {
        const TiXmlHandle g(e);
        if (!has(g, "group_name")) return _QZV_ERROR(QZV_FAULT, "cannot find the group name in primitive [{}]", pt->m_name);
        ParamGroupConfig group;
        if (parseString(g, "group_name", &group.m_groupName) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        pt->m_inputParamGroups.push_back(group);
        ParamGroupConfig& added = pt->m_inputParamGroups.back();
        if (!has(g, "par_name")) {
            return _QZV_ERROR(QZV_FAULT, "the group [{}] in primitive [{}] didn't specify any parameter",
                              added.m_groupName, pt->m_name);
        }
        for (TiXmlElement* m = g.FirstChildElement("par_name").ToElement(); m; m = m->NextSiblingElement("par_name")) {
            const std::string word = _FirstWord(_ElementText(m));
            std::size_t idx = 0;
            while (idx < pt->m_inputParamConfigs.size() && pt->m_inputParamConfigs[idx].m_name != word) ++idx;
            if (idx == pt->m_inputParamConfigs.size()) {
                return _QZV_ERROR(QZV_FAULT, "cannot find the input parameter[{}] in primitive {}", word, pt->m_name);
            }
            if (!isArrayType(pt->m_inputParamConfigs[idx].m_type)) {
                return _QZV_ERROR(QZV_FAULT, "the parameter [{}] in primitive [{}] is not array type", word, pt->m_name);
            }
            added.m_members.emplace_back(word, &pt->m_inputParamConfigs[idx]);
        }
        if (added.m_members.size() < 2) {
            return _QZV_ERROR(QZV_FAULT, "the parameter number of group [{}] in primitive [{}] cannot be less than 2",
                              added.m_groupName, pt->m_name);
        }
    }
    if (const QzvSt st = readConfigs("output_par_config", pt->m_outputParamConfigs, &QzvParser::parseOutputParamConfig, "output");
        st != QZV_OK) {
        return st;
    }
    if (const QzvSt st = readConfigs("state_par_config", pt->m_stateParamConfigs, &QzvParser::parseStateParamConfig, "state");
        st != QZV_OK) {
        return st;
    }
    if (has(h, "default_transition_condition")) {
        return parsePtDefaultTransParams(h.FirstChildElement("default_transition_condition"), pt);
    }
    return QZV_OK;
}

namespace {

// Name, description, type and unit: the part every kind of parameter shares.
QzvSt parseCommonParam(const QzvParserBase& p, const TiXmlHandle& h, ParamConfig* param, const char* kind) {
    QzvSt st = p.parseString(h, "par_name", &param->m_name);
    if (st == QZV_OK) st = p.parseString(h, "par_desc", &param->m_desc);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (!has(h, "par_type")) return _QZV_ERROR(QZV_FAULT, "did not specify the parameter type");
    const std::string typeWord = _FirstWord(textOf(h, "par_type"));
    const ParamType type = _GetParamType(typeWord);
    if (static_cast<int>(type) < 0) {
        return _QZV_ERROR(QZV_FAULT, "failed to parse parameters {:s} , type = {:s}", param->m_name, typeWord);
    }
    param->m_type = type;
    if (!has(h, "par_unit")) {
        return _QZV_ERROR(QZV_FAULT, "did not specify the unit for {:s} parameter [{}]", kind, param->m_name);
    }
    const std::string unitText = textOf(h, "par_unit");
    const QzvUnit unit = _GetQzvUnit(unitText);
    if (unit == QzvUnit::unknown) {
        return _QZV_ERROR(QZV_FAULT, "cannot recognize the unit [{}] in parameter [{}]", unitText, param->m_name);
    }
    param->m_unit = unit;
    return QZV_OK;
}

// par_default into a new object of the parameter's type; absence is left to the caller.
QzvSt parseDefaultData(const TiXmlHandle& h, ParamConfig* param, bool inputMessage) {
    std::shared_ptr<ParamBase> data = newParam(param->m_type);
    if (!data) return _QZV_ERROR(QZV_FAULT);
    if (loadText(*data, textOf(h, "par_default")) != QZV_OK) {
        if (inputMessage) return _QZV_ERROR(QZV_FAULT, "failed to parse default data [{}].", param->m_name);
        return _QZV_ERROR(QZV_FAULT);
    }
    param->m_data = data;
    return QZV_OK;
}

}  // namespace

QzvSt QzvParser::parseInputParamConfig(const TiXmlHandle& h, ParamConfig* param) const {
    if (param == nullptr) return _QZV_ERROR(QZV_FAULT);
    param->m_category = ParamCategory::PT_INPUT;
    if (parseCommonParam(*this, h, param, "input") != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (!has(h, "par_required")) return _QZV_ERROR(QZV_FAULT, "did not specify the parameter required flag");
    (void)parseValue(h, "par_required", &param->m_required);
    if (has(h, "par_default")) {
        if (parseDefaultData(h, param, true) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    } else if (!param->m_required && !isArrayType(param->m_type)) {
        return _QZV_ERROR(QZV_FAULT,
                          "did not specify the default data. It is required to defined the default data if the "
                          "parameter is optional");
    }
    if (parseParamsLimit(h, param->m_name, param->m_type, "par_max", param->m_max) != QZV_OK ||
        parseParamsLimit(h, param->m_name, param->m_type, "par_min", param->m_min) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    const ParamType t = param->m_type;
    if ((t == ParamType::COORD || t == ParamType::TYPE || t == ParamType::FILE || t == ParamType::ARRAY_COORD ||
         t == ParamType::ARRAY_TYPE) &&
        has(h, "par_option")) {
        for (std::string& w : wordsOf(textOf(h, "par_option"))) param->m_options.push_back(std::move(w));
    }
    if (has(h, "par_freedrive")) (void)parseValue(h, "par_freedrive", &param->m_freeDrive);
    return QZV_OK;
}

QzvSt QzvParser::parseOutputParamConfig(const TiXmlHandle& h, ParamConfig* param) const {
    if (param == nullptr) return _QZV_ERROR(QZV_FAULT);
    param->m_category = ParamCategory::PT_OUTPUT;
    if (parseCommonParam(*this, h, param, "output") != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (has(h, "par_default") && parseDefaultData(h, param, false) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

QzvSt QzvParser::parseStateParamConfig(const TiXmlHandle& h, ParamConfig* param) const {
    if (param == nullptr) return _QZV_ERROR(QZV_FAULT);
    param->m_category = ParamCategory::PT_STATE;
    if (parseCommonParam(*this, h, param, "state") != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (has(h, "par_default") && parseDefaultData(h, param, false) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (param->m_type == ParamType::TYPE && has(h, "par_option")) {
        for (std::string& w : wordsOf(textOf(h, "par_option"))) param->m_options.push_back(std::move(w));
    }
    if (parseParamsLimit(h, param->m_name, param->m_type, "par_max", param->m_max) != QZV_OK ||
        parseParamsLimit(h, param->m_name, param->m_type, "par_min", param->m_min) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    return QZV_OK;
}

QzvSt QzvParser::parsePtUIParams(const TiXmlHandle& h, PtConfigParams* pt) const {
    _QZV_ASSERT(pt != nullptr);
    if (has(h, "icon")) pt->m_icon = textOf(h, "icon");
    if (has(h, "block_edit_color")) pt->m_blockEditColor = textOf(h, "block_edit_color");
    if (has(h, "block_execute_color")) pt->m_blockExecuteColor = textOf(h, "block_execute_color");
    if (has(h, "menu_option")) {
        pt->m_menuOptions.clear();
        for (const std::string& w : wordsOf(textOf(h, "menu_option"))) {
            const int32_t slot = slotOf(PtUIActionName, w);
            if (slot < 0) return _QZV_ERROR(QZV_FAULT, "cannot identify the primitive UI action [{}]", w);
            pt->m_menuOptions.push_back(static_cast<PtUIAction>(slot));
        }
    }
    if (has(h, "menu_exe_option")) {
        pt->m_menuExeOptions.clear();
        for (const std::string& w : wordsOf(textOf(h, "menu_exe_option"))) {
            const int32_t slot = slotOf(PtUIRunModeActionName, w);
            if (slot < 0) return _QZV_ERROR(QZV_FAULT, "cannot identify the primitive UI execute action [{}]", w);
            pt->m_menuExeOptions.push_back(static_cast<PtUIRunModeAction>(slot));
        }
    }
    if (has(h, "app_option")) {
        for (const std::string& w : wordsOf(textOf(h, "app_option"))) {
            const int32_t slot = slotOf(UIPtAppName, w);
            if (slot < 0) return _QZV_ERROR(QZV_FAULT, "cannot identify the primitive UI action [{}]", w);
            pt->m_appOption = slot;
        }
    }
    if (has(h, "block_shortcut")) {
        pt->m_blockShortcuts.clear();
        for (const std::string& w : wordsOf(textOf(h, "block_shortcut"))) {
            pt->m_blockShortcuts.push_back(w);
            _QZV_INFO("primitive [{}] added block shortcut [{}]", pt->m_name, w);
        }
    }
    return QZV_OK;
}

QzvSt QzvParser::parsePtDefaultTransParams(const TiXmlHandle& h, PtConfigParams* pt) const {
    _QZV_ASSERT(pt != nullptr);
    TCParamsConfig& tc = pt->m_defaultTransitCondition;
    ParamConfig& lhs = tc.m_params.first;
    ParamConfig& rhs = tc.m_params.second;
    std::string text;
    if (parseString(h, "condition_type", &text) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const int32_t type = std::max<int32_t>(0, slotOf(TCTypeName, text));
    tc.m_type = static_cast<TCType>(type);
    if (type == 0) {
        return _QZV_ERROR(QZV_FAULT, "cannot find the condition type [{}] for primitive default transition condition.",
                          text);
    }
    if (parseString(h, "lhs_param_name", &lhs.m_name) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseString(h, "lhs_param_category", &text) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    lhs.m_category = static_cast<ParamCategory>(std::max<int32_t>(0, slotOf(ParamCategoryName, text)));
    if (lhs.m_category != ParamCategory::PT_STATE) {
        return _QZV_ERROR(QZV_FAULT, "LHS category can only be primitive state for now");
    }
    const ParamConfig* state = pt->getStateParamConfig(lhs.m_name);
    if (state == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "cannot find the default transition parameter [{}] in primitive type [{}]",
                          lhs.m_name, pt->m_type);
    }
    lhs.m_type = state->m_type;
    if (has(h, "rhs_param_name") && parseString(h, "rhs_param_name", &rhs.m_name) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    if (parseString(h, "rhs_param_category", &text) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const int32_t cat = std::max<int32_t>(0, slotOf(ParamCategoryName, text));
    rhs.m_category = static_cast<ParamCategory>(cat);
    if (cat == 0) return _QZV_ERROR(QZV_FAULT, "RHS category cannot be unknown");
    rhs.m_type = lhs.m_type;
    if (has(h, "rhs_param_data")) {
        std::shared_ptr<ParamBase> data = newParam(lhs.m_type);
        if (!data) return _QZV_ERROR(QZV_FAULT);
        if (loadText(*data, textOf(h, "rhs_param_data")) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        rhs.m_data = data;
    }
    return QZV_OK;
}

QzvSt QzvParser::parseCtrlTaskParams(const TiXmlHandle& h, QzvTaskParams* t) const {
    if (t == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!has(h, "task_name")) return _QZV_ERROR(QZV_FAULT, "did not specify the task name");
    t->name = _FirstWord(textOf(h, "task_name"));
    if (!has(h, "task_type")) return _QZV_ERROR(QZV_FAULT, "did not specify the task type");
    {
        const std::string word = _FirstWord(textOf(h, "task_type"));
        const int32_t slot = slotOf(QzvTaskTypeName, word);
        if (slot < 0) {
            (void)_QZV_ERROR(QZV_FAULT, "cannot find the task type {:s}", word);
            return _QZV_ERROR(QZV_FAULT);
        }
        t->type = static_cast<QzvTaskType>(slot);
    }
    if (has(h, "link_name")) t->linkName = _FirstWord(textOf(h, "link_name"));
    if (has(h, "pos_in_parent")) {
        Eigen::VectorXd v;
        readNumbersInto(textOf(h, "pos_in_parent"), &v, 3);
        t->posInParent = v;
    }
    if (!has(h, "dof")) return _QZV_ERROR(QZV_FAULT, "did not specify the task dof");
    (void)parseValue(h, "dof", &t->dof);
    if (t->dof > k_maxDof) return _QZV_ERROR(QZV_FAULT, "the task dof {:d} is larger than {:d}", t->dof, k_maxDof);
    if (!has(h, "priority")) return _QZV_ERROR(QZV_FAULT, "did not specify the task priority");
    (void)parseValue(h, "priority", &t->priority);
    const int n = static_cast<int>(t->dof);
    t->kp = Eigen::VectorXd::Zero(n);
    if (!has(h, "kp")) return _QZV_ERROR(QZV_FAULT, "did not specify the kp");
    readNumbersInto(textOf(h, "kp"), &t->kp, n);
    struct V { const char* name; Eigen::VectorXd* v; bool zerosWhenAbsent; };
    const V vecs[] = {{"kv", &t->kv, true},           {"ki", &t->ki, true},
                      {"force_kp", &t->forceKp, false}, {"force_kv", &t->forceKv, false},
                      {"force_ki", &t->forceKi, false}, {"cop_kp", &t->copKp, false},
                      {"cop_kv", &t->copKv, false},     {"cop_ki", &t->copKi, false},
                      {"max_iForce", &t->maxIForce, true}, {"forceDeadband", &t->forceDeadband, false}};
    for (const V& v : vecs) {
        if (has(h, v.name)) {
            readNumbersInto(textOf(h, v.name), v.v, n);
        } else if (v.zerosWhenAbsent) {
            *v.v = Eigen::VectorXd::Zero(n);
        }
    }
    if (has(h, "friction_compensation")) (void)parseValue(h, "friction_compensation", &t->frictionCompensation);
    return QZV_OK;
}

// ---------------------------------------------------------------------------
// System, UI and AI parameter files
// ---------------------------------------------------------------------------

QzvSt QzvParser::parseSysFile(const std::string& folder, std::vector<ParamConfig>* params) const {
    if (params == nullptr) return _QZV_ERROR(QZV_FAULT);
    const std::string path = folder + k_sysConfigFileName;
    TiXmlDocument doc;
    if (!loadDoc(&doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "sys config file", path));
    const TiXmlHandle root = TiXmlHandle(&doc).FirstChildElement("qzv");
    for (TiXmlElement* e = root.FirstChildElement("sys_par_state").ToElement(); e;
         e = e->NextSiblingElement("sys_par_state")) {
        params->emplace_back();
        if (parseStateParams(TiXmlHandle(e), &params->back()) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT, "failed to parse the system state parameters");
        }
    }
    return QZV_OK;
}

QzvSt QzvParser::parseUIFile(const std::string& folder, std::vector<ParamConfig>* params) const {
    if (params == nullptr) return _QZV_ERROR(QZV_FAULT);
    const std::string path = folder + k_uiConfigFileName;
    TiXmlDocument doc;
    if (!loadDoc(&doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "ui config file", path));
    const TiXmlHandle root = TiXmlHandle(&doc).FirstChildElement("qzv");
    for (TiXmlElement* s = root.FirstChildElement("state_set").ToElement(); s; s = s->NextSiblingElement("state_set")) {
        for (TiXmlElement* e = s->FirstChildElement("ui_par_state"); e; e = e->NextSiblingElement("ui_par_state")) {
            params->emplace_back();
            if (parseStateParams(TiXmlHandle(e), &params->back()) != QZV_OK) {
                return _QZV_ERROR(QZV_FAULT, "failed to parse the UI state parameters");
            }
        }
    }
    return QZV_OK;
}

QzvSt QzvParser::parseAIFile(const std::string& folder, std::vector<ParamConfig>* cmdParams,
                             std::vector<ParamConfig>* stateParams) const {
    if (cmdParams == nullptr || stateParams == nullptr) return _QZV_ERROR(QZV_FAULT);
    const std::string path = folder + k_aiConfigFileName;
    TiXmlDocument doc;
    if (!loadDoc(&doc, path)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "ai config file", path));
    const TiXmlHandle root = TiXmlHandle(&doc).FirstChildElement("qzv");
    for (TiXmlElement* e = root.FirstChildElement("ai_par_command").ToElement(); e;
         e = e->NextSiblingElement("ai_par_command")) {
        cmdParams->emplace_back();
        if (parseCmdParams(TiXmlHandle(e), &cmdParams->back()) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT, "failed to parse the AI command parameters");
        }
    }
    for (TiXmlElement* e = root.FirstChildElement("ai_par_state").ToElement(); e;
         e = e->NextSiblingElement("ai_par_state")) {
        stateParams->emplace_back();
        if (parseStateParams(TiXmlHandle(e), &stateParams->back()) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT, "failed to parse the AI state parameters");
        }
    }
    return QZV_OK;
}

}  // namespace qzv
