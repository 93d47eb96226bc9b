// The configuration loader's driver: the folders of the specs tree and the
// order in which the sections of the main configuration file are read.
#include <cstdlib>
#include <string>

#include "QzvParser.h"

#include "QzvCalibrationFileReader.h"
#include "QzvLoaderShared.h"
#include "QzvRobotConfigFile.h"

namespace qzv {

using namespace loader;

QzvParser::QzvParser() : m_caliReader(std::make_shared<QzvCalibrationFileReader>()) {}
QzvParser::~QzvParser() = default;

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------

QzvSt QzvParser::parseVecOfStringElements(const TiXmlHandle& parent, const std::string& name,
                                          std::vector<std::string>* words) const {
    // Words are appended to what the vector already holds. Each blank ends a word, so "a b" gives
    // "a" and "b", two blanks in a row give an empty word between them, and an element without
    // text gives one empty word.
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
    // The last word has no blank after it and is added here.
    words->push_back(word);
    return QZV_OK;
}

// Sections write straight into *robotData as they are read, so after a failure it holds a mix of
// new and old values and should not be used. graphics and ptSet may be null, and their sections
// are then left out; robotData must be set. configPath has to end in a slash, because file and
// folder names are appended to it directly.
QzvSt QzvParser::readConfigFile(const std::string& configPath, const std::string& cfgFileName,
                                QzvGraphicsData* graphics, QzvRobotData* robotData, PtParamsSet* ptSet) {
    _QZV_ASSERT(robotData != nullptr);
    // The last "specs" in the path counts: "/opt/specs/arm/" gives the specs folder "/opt/specs/".
    const std::size_t at = configPath.rfind("specs");
    if (at == std::string::npos) {
        return _QZV_ERROR(QZV_FAULT, "cannot find the specs directory from the file Path = {:s}", configPath);
    }
    m_configPath = configPath;
    // The folder members are set before any section is read, because the section readers below
    // receive them or, like parseArmDriverParams, use them directly.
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

    const std::string cfgPath = robotConfigFilePath(configPath, cfgFileName);
    TiXmlDocument doc;
    // loadFile also refuses a document with an unacceptable file name, so the sections below do
    // not start on one.
    if (const QzvSt st = loadFile(&doc, cfgPath, "config file"); st != QZV_OK) return st;
    _QZV_INFO("successfully loaded configuration file [{:s}]", cfgPath);
    // The handle points into doc, which therefore has to live until the last section is read.
    const TiXmlHandle root = rootOf(&doc);

    std::string mapPath;
    QzvFrame mapPose;
    // The name is a member and would otherwise survive from an earlier load; without graphics,
    // scene_file then ends up empty.
    m_sceneFileName.clear();
    if (graphics != nullptr) {
        if (m_sceneObjectsParser.parseSceneFileElement(root, m_scenesDir, m_objectsDir, &m_sceneFileName,
                                                       &graphics->sceneObjects, &mapPath, &mapPose) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
        if (parseSimulatorData(root, graphics) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    }
    rd.scene_file = m_sceneFileName;
    // Without a map in the scene, the map fields of rd keep their previous values.
    if (!mapPath.empty()) {
        rd.map_file = mapPath;
        rd.map_pose = mapPose;
    }
    // The robot section comes before the cameras and observers, which are handed rd.links and
    // rd.dof, and before the controller files, whose paths are taken from rd.
    if (parseRobotConfigData(root, &rd) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseRobotCalibrationData(root, &rd) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseEtherCATData(root, &rd) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    {
        // CPUs of the control threads and of the service threads; absent: no affinity.
        double control = rd.control_cpu, service = rd.service_cpu;
        // An absent element leaves the number alone, so the current CPU is written back unchanged.
        // "3" is accepted, while "2.5" and "1024" are refused.
        if (optionalNumberIn(root, "control_cpu", -1, 1023, true, &control) != QZV_OK ||
            optionalNumberIn(root, "service_cpu", -1, 1023, true, &service) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
        rd.control_cpu = static_cast<std::int32_t>(control);
        rd.service_cpu = static_cast<std::int32_t>(service);
    }
    {
        // The in-hand router's settings; without a login the router is not used.
        const TiXmlHandle r = root.FirstChildElement("inhand_router");
        if (r.ToElement() != nullptr) {
            // The port is kept as text but checked as a number: "8080" passes and is stored as
            // "8080", "70000" is refused, and an absent element writes the present number back.
            double port = std::strtod(rd.inhand_router.port.c_str(), nullptr);
            if (optionalNumberIn(r, "port", 1, 65535, true, &port) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
            rd.inhand_router.port = std::to_string(static_cast<int>(port));
            (void)firstWordOf(r, "host", &rd.inhand_router.host);
            (void)firstWordOf(r, "login", &rd.inhand_router.login);
            // Taken as written, never reported.
            if (has(r, "password")) rd.inhand_router.password = textOf(r, "password");
        }
    }
    if (parseSemanticPlannerRules(root, &rd) != QZV_OK) return _QZV_ERROR(QZV_FAULT);

    std::string optFile;
    if (parseValue(root, "trajectory_opt_cfg_file", &optFile) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseTrajectoryOptConfig(m_optimizersDir, optFile, &rd.trajectory_opt_config) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }

    // The name is relative to configPath, which is put in front of it when the file is loaded
    // below.
    if (!firstWordOf(root, "tool_cfg_file", &rd.tool_cfg_file)) {
        return _QZV_ERROR(QZV_FAULT, "No tool config file specified");
    }
    {
        TiXmlDocument toolDoc;
        if (const QzvSt st = loadFile(&toolDoc, configPath + rd.tool_cfg_file, "tool cfg file"); st != QZV_OK) {
            return st;
        }
        if (parseMultipleTools(rootOf(&toolDoc), m_toolsDir, false, &rd.tools) !=
            QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
    }
    if (parseCameraData(root, rd.links, &rd.cameras) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseObserverData(root, m_observersDir, &rd.observer_data, static_cast<uint32_t>(rd.dof)) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    if (m_gpioParser.parseGPIOData(root, m_gpiosDir, &rd.gpios) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // The gpio section is read a second time, so that rd and ptSet each own a complete list.
    if (ptSet != nullptr && m_gpioParser.parseGPIOData(root, m_gpiosDir, &ptSet->m_gpioParams) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    if (parseExternalInterfaceData(root, m_systemConfigDir, &rd.external_interface) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    // Without ptSet the load ends successfully here; the controller, joint controller and
    // coordinate files are not opened, so problems in them go unnoticed in this mode.
    if (ptSet == nullptr) return QZV_OK;

    {
        TiXmlDocument ctrlDoc;
        // This path is used as it stands in rd, without configPath in front.
        if (const QzvSt st = loadFile(&ctrlDoc, rd.robot_controller_file, "controller file"); st != QZV_OK) {
            return st;
        }
        if (parsePtSystemData(rd.robot_type, rootOf(&ctrlDoc), ptSet) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT);
        }
    }
    if (parseJointControllerFile(rd.robot_joint_controller_file, &rd) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // The second file is read only when the first succeeded. Frames are added to the maps without
    // clearing them, and names already present win.
    if (m_coordFrameParser.parseCoordinateConfig(rd.robot_coordinate_file, &ptSet->m_userCoords) != QZV_OK ||
        m_coordFrameParser.parseCoordinateConfig(rd.work_coordinate_file, &ptSet->m_workCoords) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    return QZV_OK;
}

}  // namespace qzv
