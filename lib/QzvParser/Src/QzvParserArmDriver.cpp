// The arm driver section: the arm driver's parameter, safety and joint files,
// and the EtherCAT link to the arm driver.
#include "QzvLoaderShared.h"
#include "QzvParser.h"
#include "QzvParserSettings.h"
#include "QzvSystemRobotCfgParser.h"
#include "ZarnikBotParser.h"

namespace qzv {

using namespace loader;

// Joins several sources into rd->system_robot_cfg: the file names of the arm_driver_params
// section, the driver's own file chosen by serial number, the joint conversion from the robot
// file, and the two safety files. rd->robot_config_file must be filled in before the call. The
// section is mandatory here, while parseEtherCATData accepts its absence.
QzvSt QzvParser::parseArmDriverParams(const TiXmlHandle& root, QzvRobotData* rd) const {
    if (rd == nullptr) return _QZV_ERROR(QZV_FAULT, "robot data pointer is NULL");
    const TiXmlHandle h = root.FirstChildElement("arm_driver_params");
    if (h.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT);
    std::string serial, applied, boundary, jointParams;
    // The first missing element stops the chain, and its status is the one returned.
    QzvSt st = parseValue(h, "serial_num", &serial);
    if (st == QZV_OK) st = parseValue(h, "safety_applied_linux", &applied);
    if (st == QZV_OK) st = parseValue(h, "safety_boundary", &boundary);
    if (st == QZV_OK) st = parseValue(h, "joint_params", &jointParams);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // The serial number is a folder name: "A12" gives programsDir + "A12/" + the parameter file.
    // programsDir has to end in a slash.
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
    // A configuration without this section is valid; the link settings in rd stay as they were.
    if (h.ToElement() == nullptr) return QZV_OK;
    std::string comm;
    if (!firstWordOf(h, "comm_type", &comm)) {
        return _QZV_ERROR(QZV_FAULT, "did not specify the communication type of ethercat");
    }
    // slotOf gives -1 for an unknown word, and max turns that into 0, so an unknown name and the
    // name in slot 0 are both refused below. A name in slot 2 is stored as 2. Without the clamp,
    // -1 would be cast into the enum.
    const int32_t slot = std::max<int32_t>(0, slotOf(EDCommTypeName, comm));
    rd->comm_type = static_cast<EDCommType>(slot);
    if (slot == 0) return _QZV_ERROR(QZV_FAULT, "cannot identify the communication type of ethercat");
    if (parseValue(h, "serial_num", &rd->serial_num) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // Fractions are accepted, so "2.5" is valid; an absent element keeps the present timeout.
    if (optionalNumberIn(h, "arm_state_timeout_ms", 1, 60000, false, &rd->arm_state_timeout_ms) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    return QZV_OK;
}

}  // namespace qzv
