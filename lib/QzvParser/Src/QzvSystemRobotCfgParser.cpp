/*
 * Loads and stores the arm's configuration: safety XML, scrambled joint XML, the joint parameter
 * list, the start-up script and the firmware version text. readConfigFile takes the paths of the
 * joint and safety files from the arm driver file, then loads each source into one
 * QzvSystemRobotCfg and converts the joint limits from the MDH convention to the software's.
 * writeSafetyParams goes the other way on a copy. Safety files pass through a value map keyed by
 * entry name, while joint files are decrypted, edited as a document and encoded again. The
 * firmware file may appear late, so a detached thread waits for it and publishes the result
 * through shared state.
 */
#include "QzvSystemRobotCfgParser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <tinyxml2.h>

#include "QzvFileSystem.h"
#include "QzvParserBase.h"
#include "QzvParserSettings.h"
#include "QzvValueScrambler.h"
#include "QzvXmlLoad.h"

namespace qzv {
namespace {

using parser::ValueMap;

// One file entry of a safety parameter set: an unsigned word or a float.
struct SafetyEntry {
    // The name under which the value map holds the entry; it has to match the Name in the file.
    std::string name;
    // Exactly one of word and value is set. Users test word and otherwise dereference value, so an
    // entry with both null would crash. Both point into the QzvSafetyParams given to
    // safetyEntries, which must outlive the entry.
    std::uint32_t* word = nullptr;
    float* value = nullptr;
};

// The file entries in the fixed order of reading and writing.
std::vector<SafetyEntry> safetyEntries(QzvSafetyParams& p) {
    // One table serves both reading and writing, so a field added here is handled in both
    // directions. The entries refer to the fields of p itself, not to copies.
    std::vector<SafetyEntry> e;
    // Room enough to avoid regrowth: there are 58 fixed entries and 6 for each joint, so 160
    // covers up to 17 joints.
    e.reserve(160);
    e.push_back({"input_configuration", &p.inputConfiguration, nullptr});
    e.push_back({"plane_configuration", &p.planeConfiguration, nullptr});
    e.push_back({"plane_activation", &p.planeActivation, nullptr});
    for (int j = 0; j < k_jointNumber; ++j) {
        // File names count from 1 and arrays from 0: j = 0 gives "link1_min_position". Positions
        // and torque limits are filed under link, speeds and currents under motor.
        const std::string n = std::to_string(j + 1);
        e.push_back({"link" + n + "_min_position", nullptr, &p.jointMinPosition[j]});
        e.push_back({"link" + n + "_max_position", nullptr, &p.jointMaxPosition[j]});
        e.push_back({"motor" + n + "_max_reduced_speed", nullptr, &p.motorMaxReducedSpeed[j]});
        e.push_back({"motor" + n + "_max_normal_speed", nullptr, &p.motorMaxNormalSpeed[j]});
        e.push_back({"link" + n + "_torque_limit", nullptr, &p.jointTorqueLimit[j]});
        e.push_back({"motor" + n + "_current_limit", nullptr, &p.motorCurrentLimit[j]});
    }
    for (int i = 0; i < 3; ++i) {
        e.push_back({"orientation_x" + std::to_string(i + 1), nullptr, &p.orientationX[i]});
        e.push_back({"orientation_z" + std::to_string(i + 1), nullptr, &p.orientationZ[i]});
    }
    e.push_back({"orientation_xtol", nullptr, &p.orientationXTol});
    e.push_back({"orientation_ztol", nullptr, &p.orientationZTol});
    const char* coeff[4] = {"_a", "_b", "_c", "_d"};
    // Eight planes with four coefficients each, from "safety_plane1_a" (k = 0, c = 0) to
    // "safety_plane8_d" (k = 7, c = 3).
    for (int k = 0; k < 8; ++k) {
        for (int c = 0; c < 4; ++c) {
            e.push_back({"safety_plane" + std::to_string(k + 1) + coeff[c], nullptr, &p.safetyPlanes[k][c]});
        }
    }
    e.push_back({"max_normal_linear_speed", nullptr, &p.maxNormalLinearSpeed});
    e.push_back({"max_normal_angular_speed", nullptr, &p.maxNormalAngularSpeed});
    e.push_back({"max_normal_power", nullptr, &p.maxNormalPower});
    e.push_back({"max_normal_momentum", nullptr, &p.maxNormalMomentum});
    e.push_back({"max_normal_tcp_force", nullptr, &p.maxNormalTcpForce});
    e.push_back({"max_normal_tcp_torque", nullptr, &p.maxNormalTcpTorque});
    e.push_back({"max_reduced_linear_speed", nullptr, &p.maxReducedLinearSpeed});
    e.push_back({"max_reduced_angular_speed", nullptr, &p.maxReducedAngularSpeed});
    e.push_back({"max_reduced_power", nullptr, &p.maxReducedPower});
    e.push_back({"max_reduced_momentum", nullptr, &p.maxReducedMomentum});
    e.push_back({"max_reduced_tcp_force", nullptr, &p.maxReducedTcpForce});
    e.push_back({"max_reduced_tcp_torque", nullptr, &p.maxReducedTcpTorque});
    e.push_back({"gravity_x", nullptr, &p.gravity[0]});
    e.push_back({"gravity_y", nullptr, &p.gravity[1]});
    e.push_back({"gravity_z", nullptr, &p.gravity[2]});
    return e;
}

// The value map of a safety document: sdo of every sdo_address, then non_sdo.
QzvSt safetyValueMap(TiXmlElement* slave, ValueMap* map) {
    // Everything goes into one map, so a value is found by its name alone, whichever sdo_address
    // holds it. _UpdateSafetyFunctionParams walks the same elements when it writes the map back.
    for (TiXmlElement* a = slave->FirstChildElement("sdo_address"); a != nullptr;
         a = a->NextSiblingElement("sdo_address")) {
        const QzvSt st = parser::xml::_GetValueMap(a, "sdo", map);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    const QzvSt st = parser::xml::_GetValueMap(slave, "non_sdo", map);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

// Loads a safety document and its value map; `failed` begins the report of a
// file that does not load or holds no slave element.
QzvSt loadSafetyDoc(const std::string& path, const char* failed, TiXmlDocument* doc, TiXmlElement** slave,
                    ValueMap* map) {
    std::string why;
    if (parser::_LoadXmlFile(path, doc, &why) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "{:s} {}: {}", failed, path, why);
    }
    *slave = doc->FirstChildElement("slave");
    // *slave points into *doc, so the caller must keep the document alive for as long as it uses
    // the element.
    if (*slave == nullptr) return _QZV_ERROR(QZV_FAULT, "{:s} {}: no slave element", failed, path);
    const QzvSt st = safetyValueMap(*slave, map);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

// Rounds to five decimals in single precision, halves away from zero.
float round5(float x) { return std::round(x * 100000.0f) / 100000.0f; }

// Each joint's two position limits through map(offset, direction, limit),
// rounded to five decimals; the smaller is the new lower limit.
template <typename Map>
void mapJointLimits(const std::vector<JntPosMDHConvertInfo>& convertInfo, QzvSafetyParams* params, Map map) {
    if (params == nullptr) return;
    // Joints without conversion data keep their limits unchanged. The parser class checks with
    // checkConvertInfo beforehand that there is one entry for each joint.
    const std::size_t n = std::min<std::size_t>(convertInfo.size(), k_jointNumber);
    for (std::size_t j = 0; j < n; ++j) {
        const float d = static_cast<float>(convertInfo[j].direction);
        const float o = convertInfo[j].offset;
        // Both limits are mapped before either is stored, because the two may change places.
        // Rounding turns 1.234567 into 1.23457.
        const float a = round5(map(o, d, params->jointMinPosition[j]));
        const float b = round5(map(o, d, params->jointMaxPosition[j]));
        // A direction of -1 reverses the range: with offset 0, the limits -1 and 2 map to 1 and
        // -2, and are stored as minimum -2 and maximum 1. Without the min and max the range would
        // be upside down.
        params->jointMinPosition[j] = std::min(a, b);
        params->jointMaxPosition[j] = std::max(a, b);
    }
}

// ---- Scrambled joint parameter files ----

struct JointDoc {
    std::string raw;  // the file as stored (scrambled)
    // Entities are decoded and whitespace inside text is kept, which matters because
    // prepareJointFile prints the document back into the file.
    tinyxml2::XMLDocument doc{true, tinyxml2::PRESERVE_WHITESPACE};
};

// Fills both members: raw keeps the stored bytes, which prepareJointFile hands on as the old text,
// and doc holds the decrypted XML.
QzvSt loadJointDoc(const std::string& path, JointDoc* jd) {
    std::string why;
    if (filesystem::_ReadNamedFile(path, filesystem::k_maxReadFileBytes, &jd->raw, &why) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "Failed to open {}: {}", path, why);
    }
    // Must use the same key as the encode call in prepareJointFile, or a file written there could
    // not be read back.
    const std::string plain = zarnik::encryption::decrypt(jd->raw, zarnik::encryption::getKey());
    // The document keeps its own copy of the text, so plain may go out of scope while pointers
    // into doc stay valid.
    if (jd->doc.Parse(plain.c_str(), plain.size()) != tinyxml2::XML_SUCCESS) {
        return _QZV_ERROR(QZV_FAULT, "Failed to parse xml [{}]", path);
    }
    return QZV_OK;
}

// Never fails: text that does not start with a number gives 0, and a number too large gives the
// maximum, so "70000" reads as 65535. The text must not be null, which forEachSdo ensures for the
// Value attribute.
std::uint16_t readU16(const char* text) {
    std::istringstream is(text);
    std::uint16_t v = 0;
    is >> v;
    return v;
}

// Visits every sdo element (checking Index, Name and Value) of the first slave.
template <typename F>
QzvSt forEachSdo(tinyxml2::XMLDocument& doc, F&& f) {
    tinyxml2::XMLElement* slave = doc.FirstChildElement("slave");
    // A document without a slave element counts as success with no visits, so a caller that needs
    // a value has to notice for itself that none came.
    if (slave == nullptr) return QZV_OK;
    for (tinyxml2::XMLElement* a = slave->FirstChildElement("sdo_address"); a != nullptr;
         a = a->NextSiblingElement("sdo_address")) {
        // Attributes are checked during the walk, not beforehand, so f may already have run for
        // earlier elements when an error is returned. Callers therefore collect into locals and
        // hand them over only after success.
        if (a->Attribute("Index") == nullptr) return _QZV_ERROR(QZV_FAULT, "Could not find attribute <index>");
        for (tinyxml2::XMLElement* s = a->FirstChildElement("sdo"); s != nullptr; s = s->NextSiblingElement("sdo")) {
            if (s->Attribute("Name") == nullptr || s->Attribute("Value") == nullptr) {
                return _QZV_ERROR(QZV_FAULT, "Could not find attribute <Name> or <Value>");
            }
            // The element is passed on as modifiable, so the same walk serves for reading values
            // and for setting them. Name and Value are both known to be present here.
            f(*s, std::string(s->Attribute("Name")));
        }
    }
    return QZV_OK;
}

// A gain in tenths as stored; false when it does not fit 16 bits.
bool gainTenths(float gain, std::uint16_t* out) {
    // A gain of 12.34 becomes 123, which reads back as 12.3. The sum is done in double, so that
    // large gains do not lose their tenths before rounding.
    const double tenths = std::round(static_cast<double>(gain) * 10.0);
    // The largest gain that fits is 6553.5, stored as 65535. The negated form also refuses NaN,
    // and the cast that follows is only defined for values inside this range.
    if (!(tenths >= 0.0 && tenths <= 65535.0)) return false;
    *out = static_cast<std::uint16_t>(tenths);
    return true;
}

// The new scrambled text of one joint file, from its loaded document.
QzvSt prepareJointFile(const std::string& path, const SysJointParam& param, std::string* oldText,
                       std::string* newText) {
    // Writes nothing to disk; it only produces the old and new text. The gains are checked before
    // the file is even read, so a value out of range costs no work.
    std::uint16_t gainA = 0, gainB = 0;
    if (!gainTenths(param.torqueSensorGainA, &gainA) || !gainTenths(param.torqueSensorGainB, &gainB)) {
        return _QZV_ERROR(QZV_FAULT, "torque sensor gains {} and {} for [{}] do not fit 0 to 6553.5",
                          param.torqueSensorGainA, param.torqueSensorGainB, path);
    }
    JointDoc jd;
    QzvSt st = loadJointDoc(path, &jd);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Only these four names are changed; other elements, the serial number among them, go back as
    // they were read. A name that the file lacks is not added.
    st = forEachSdo(jd.doc, [&](tinyxml2::XMLElement& s, const std::string& name) {
        if (name == "torque_sensor_gain_a") s.SetAttribute("Value", static_cast<unsigned>(gainA));
        else if (name == "torque_sensor_gain_b") s.SetAttribute("Value", static_cast<unsigned>(gainB));
        else if (name == "torque_sensor_offset_a") s.SetAttribute("Value", static_cast<unsigned>(param.torqueSensorOffsetA));
        else if (name == "torque_sensor_offset_b") s.SetAttribute("Value", static_cast<unsigned>(param.torqueSensorOffsetB));
    });
    if (st != QZV_OK) return _QZV_ERROR(st);
    tinyxml2::XMLPrinter printer;
    // Prints the whole document, so the new text is a complete replacement for the file and not a
    // patch.
    jd.doc.Print(&printer);
    *oldText = jd.raw;
    *newText = zarnik::encryption::encode(std::string(printer.CStr()), zarnik::encryption::getKey());
    return QZV_OK;
}

// Lines of a text file up to the first one longer than 120 characters.
QzvSt startLine(const std::string& scriptPath, std::string* line) {
    if (!filesystem::_FileExists(scriptPath)) return _QZV_ERROR(QZV_FAULT, "{} is not found", scriptPath);
    std::string text, why;
    if (filesystem::_ReadNamedFile(scriptPath, filesystem::k_maxReadFileBytes, &text, &why) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "fail to open {}: {}", scriptPath, why);
    }
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        // Only the first long line counts: a line of exactly 120 characters is passed over, one of
        // 121 is taken.
        if (l.size() > 120) {
            *line = l;
            return QZV_OK;
        }
    }
    // No line long enough is not an error here. The empty result holds no markers, so
    // serialFromScript reports it.
    line->clear();
    return QZV_OK;
}

// The text between the last open marker and the last close marker after it.
bool between(const std::string& line, const std::string& open, const std::string& close, std::string* out) {
    // Searches from the end, so with several pairs the last one counts: in "<x><y>" with the
    // markers "<" and ">", the result is "y".
    const auto o = line.rfind(open);
    const auto c = line.rfind(close);
    // Also refuses a close marker that comes before the end of the open marker, which would make
    // the length below wrap round. Markers directly side by side are accepted and give an empty
    // text.
    if (o == std::string::npos || c == std::string::npos || c < o + open.size()) return false;
    *out = line.substr(o + open.size(), c - o - open.size());
    return true;
}

// Reads the version file from its descriptor (opened as helmsman's own plain file).
QzvSt readFirmwareFile(int fd, const std::string& path, QzvFirmwareVerInfo* info) {
    // The descriptor is read to its end but stays open; the caller closes it.
    std::string text;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal has not failed and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return _QZV_ERROR(QZV_FAULT, "fail to read {}: {}", path, std::strerror(errno));
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    std::istringstream in(text);
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        // getline strips only the line feed, so files with CRLF endings would otherwise keep a
        // carriage return in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        // The key leaves out the character just before the colon, so a line looks like
        // "bub_frmware_version : 1.2". With the colon at position 0 or 1 no key would remain, and
        // at 0 the subtraction below would wrap round.
        if (colon == std::string::npos || colon < 2) continue;  // no key
        const std::string key = line.substr(0, colon - 1);
        const auto next = line.find(':', colon + 1);
        // The value ends at the next colon, or at the end of the line if there is none: "ab
        // :1.2:x" gives the key "ab" and the value "1.2". Blanks after the colon are kept.
        const std::string value = line.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
        // emplace does not overwrite, so the first line with a given key wins.
        values.emplace(key, value);
    }
    // A key missing from the file gives an empty version and no error.
    auto get = [&values](const std::string& k) {
        const auto it = values.find(k);
        return it == values.end() ? std::string() : it->second;
    };
    // Collected in a local, so *info changes only once it is complete.
    QzvFirmwareVerInfo v;
    v.armDriverVersion = get("armdriver_version");
    v.bubVersion = get("bub_frmware_version");
    v.bcbVersion = get("bcb_frmware_version");
    for (int j = 1; j <= k_jointNumber; ++j) v.jxbVersions.push_back(get("jxb_" + std::to_string(j) + "_frmware_version"));
    v.abbVersion = get("ABB_frmware_version");
    v.wsbVersion = get("WSB_frmware_version");
    v.wibVersion = get("WIB_frmware_version");
    *info = std::move(v);
    return QZV_OK;
}

QzvSt checkConvertInfo(const std::vector<JntPosMDHConvertInfo>& info) {
    // mapJointLimits would silently skip joints without data and leave them in the wrong
    // convention, so a wrong count is refused before any conversion.
    if (info.size() != static_cast<std::size_t>(k_jointNumber)) {
        return _QZV_ERROR(QZV_FAULT, "the MDH conversion needs {} joints, the robot model gives {}", k_jointNumber,
                          info.size());
    }
    return QZV_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// QzvSystemRobotCfgParser
// ---------------------------------------------------------------------------

QzvSt QzvSystemRobotCfgParser::readConfigFile(const std::string& armDriverParamFile,
                                              const std::string& safetyBoundaryFile,
                                              const std::string& jointParamsFile,
                                              const std::vector<JntPosMDHConvertInfo>& convertInfo,
                                              QzvSystemRobotCfg* cfg, bool armDriverPresent) {
    if (cfg == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    // Has to come first, as the joint and safety steps below use the paths it stores. cfg is
    // filled in place, so after a failure it holds whatever the earlier steps produced.
    QzvSt st = parser::arm_driver2::_GetArmDriverFilePaths(armDriverParamFile, &cfg->m_jointParamFiles,
                                                            &cfg->m_safetyFunctionsParamFile);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = parser::script::_GetCbSerialNumberFromScript(parser::runZarnikProgramsScriptPath(), &cfg->m_cbSerialNumber);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Without an arm driver (simulated robot) nothing will write the file.
    if (armDriverPresent) {
        try {
            // The thread may outlive cfg, since it is detached and waits without a time limit. It
            // therefore captures the shared state and a copy of the path by value and never
            // touches cfg itself. Capturing cfg or a reference to it would leave it dangling.
            std::thread([state = cfg->m_firmwareVerInfo.shared(), path = parser::getParserSettings().firmwareVersionFile] {
                QzvFirmwareVerInfo info;
                if (parser::script::_GetFirmwareVersionInfo(path, &info) != QZV_OK) {
                    _QZV_ERROR(QZV_FAULT);
                    return;
                }
                QzvFirmwareVerInfoSlot::publish(*state, std::move(info));
            }).detach();
        } catch (const std::system_error& e) {
            // std::thread throws when the system cannot start one. The versions are only
            // information, so the rest of the configuration is still loaded.
            _QZV_WARNING("cannot start the firmware version reader: {}; the versions stay unknown", e.what());
        }
    }
    st = parser::xml::_GetJntParams(jointParamsFile, cfg->m_jointParamFiles, &cfg->m_jointParams,
                                    &cfg->m_jointSerialNumbers);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Checked before the table is stored and before the two conversions below rely on it.
    st = checkConvertInfo(convertInfo);
    if (st != QZV_OK) return _QZV_ERROR(st);
    cfg->m_jntPosMDHConvertInfo = convertInfo;
    // The safety board's own parameter file, where one is named and present (optional here:
    // the arm driver needs it, the controller only reads the board's stop time from it).
    st = parser::arm_driver2::_GetSafetyBoardParamFile(armDriverParamFile, &cfg->m_safetyBoardParamFile);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = parser::arm_driver2::_GetSafetyFunctionParams(cfg->m_safetyFunctionsParamFile, &cfg->m_safetyParamsApplied);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Converted straight after loading, as the boundary set is below, so both sets in cfg are in
    // the software's convention and can be compared directly. Running it twice on the same set
    // would shift the limits again.
    convertJointPosMDHToSW(convertInfo, &cfg->m_safetyParamsApplied);
    cfg->m_safetyBoundaryParamFile = safetyBoundaryFile;
    st = parser::arm_driver2::_GetSafetyFunctionParams(safetyBoundaryFile, &cfg->m_safetyParamsBoundary);
    if (st != QZV_OK) return _QZV_ERROR(st);
    convertJointPosMDHToSW(convertInfo, &cfg->m_safetyParamsBoundary);
    return QZV_OK;
}

QzvSt QzvSystemRobotCfgParser::writeSafetyParams(const std::string& path,
                                                 const std::vector<JntPosMDHConvertInfo>& convertInfo,
                                                 const QzvSafetyParams& params) {
    QzvSt st = checkConvertInfo(convertInfo);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // The conversion works in place, so it is done on a copy; the caller's parameters stay in the
    // software's convention.
    QzvSafetyParams copy = params;
    convertJointPosSWToMDH(convertInfo, &copy);
    st = parser::arm_driver2::_UpdateSafetyFunctionParams(path, copy);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

void QzvSystemRobotCfgParser::convertJointPosMDHToSW(const std::vector<JntPosMDHConvertInfo>& convertInfo,
                                                     QzvSafetyParams* params) {
    // With offset 0.5 and direction -1, an MDH position of 1 becomes 0.5 - 1 = -0.5.
    mapJointLimits(convertInfo, params, [](float o, float d, float x) { return o + d * x; });
}

void QzvSystemRobotCfgParser::convertJointPosSWToMDH(const std::vector<JntPosMDHConvertInfo>& convertInfo,
                                                     QzvSafetyParams* params) {
    // Undoes the mapping above: (-0.5 - 0.5) * -1 = 1. Multiplying by d instead of dividing is
    // right only because a direction is 1 or -1; any other factor would not come back to the same
    // value.
    mapJointLimits(convertInfo, params, [](float o, float d, float x) { return (x - o) * d; });
}

namespace parser {

// ---------------------------------------------------------------------------
// Arm driver files
// ---------------------------------------------------------------------------

namespace arm_driver2 {

// Either output may be null when the caller does not need it, as in _GetSystemJntParams. The paths
// are built relative to the folder of the arm driver file, not to the working directory.
QzvSt _GetArmDriverFilePaths(const std::string& armDriverParamFile, std::vector<std::string>* jointParamFiles,
                             std::string* safetyFunctionsParamFile) {
    if (!filesystem::_FileExists(armDriverParamFile)) return _QZV_ERROR(QZV_FAULT);
    std::string dir, name;
    filesystem::_SplitPathAndFilename(armDriverParamFile, &dir, &name);
    // Without this, "arm.xml" would leave the folder empty and its files would be sought in the
    // root as "/joint1.xml". For "/arm.xml" the empty folder is right, since adding "/" and the
    // name gives the root path.
    if (dir.empty() && !armDriverParamFile.empty() && armDriverParamFile[0] != '/') dir = ".";  // a bare file name
    TiXmlDocument doc(armDriverParamFile);
    if (!parser::_LoadXmlChecked(&doc)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "file", armDriverParamFile));
    TiXmlHandle root = TiXmlHandle(&doc).FirstChildElement("arm_driver_param");
    if (jointParamFiles != nullptr) {
        jointParamFiles->clear();
        for (int j = 1; j <= k_jointNumber; ++j) {
            std::string file;
            // Elements count from 1, so the file of joint j ends up at index j - 1. Other code
            // relies on this order when it pairs files with joints.
            QzvSt st = QzvParserBaseV2::parseString(root, 0, "joint_" + std::to_string(j) + "_param_file", &file);
            if (st != QZV_OK) return _QZV_ERROR(st);
            const std::string path = dir + "/" + file;
            // Each file must exist at this point, so a wrong name shows up here and not later when
            // the file is opened.
            if (!filesystem::_FileExists(path)) return _QZV_ERROR(QZV_FAULT);
            jointParamFiles->push_back(path);
        }
    }
    if (safetyFunctionsParamFile != nullptr) {
        std::string file;
        const QzvSt st = QzvParserBaseV2::parseString(root, 0, "safety_functions_param_file", &file);
        if (st != QZV_OK) return _QZV_ERROR(st);
        const std::string path = dir + "/" + file;
        if (!filesystem::_FileExists(path)) return _QZV_ERROR(QZV_FAULT);
        *safetyFunctionsParamFile = path;
    }
    return QZV_OK;
}

QzvSt _GetSafetyFunctionParams(const std::string& path, QzvSafetyParams* params) {
    if (params == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    TiXmlDocument doc;
    TiXmlElement* slave = nullptr;
    ValueMap map;
    QzvSt st = loadSafetyDoc(path, "Failed to load file", &doc, &slave, &map);
    // Returned as it is, because loadSafetyDoc has already reported the cause.
    if (st != QZV_OK) return st;
    // The entries point into *params, so each value lands there at once. If one fails, the earlier
    // ones have already been replaced.
    for (const SafetyEntry& e : safetyEntries(*params)) {
        st = e.word ? _GetValue(map, e.name, e.word) : _GetValue(map, e.name, e.value);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    return QZV_OK;
}

QzvSt _GetCat1Cat2DecelerationTime(const std::string& path, double* seconds, bool* found) {
    if (seconds == nullptr || found == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    *found = false;
    TiXmlDocument doc;
    TiXmlElement* slave = nullptr;
    ValueMap map;
    QzvSt st = loadSafetyDoc(path, "Failed to load file", &doc, &slave, &map);
    if (st != QZV_OK) return st;
    static const std::string k_name = "cat1_cat2_deceleration_time";
    // The entry is optional: OK with *found false means that the file does not have it, and
    // *seconds is then untouched. Callers must look at found as well as the status.
    if (map.find(k_name) == map.end()) return QZV_OK;
    float value = 0.0f;
    if ((st = _GetValue(map, k_name, &value)) != QZV_OK) return _QZV_ERROR(st);
    // Zero, negative times and NaN are errors and not treated as absent.
    if (!(value > 0.0f)) return _QZV_ERROR(QZV_FAULT, "{} in {} is not a positive time: {}", k_name, path, value);
    *seconds = static_cast<double>(value);
    *found = true;
    return QZV_OK;
}

QzvSt _GetSafetyBoardParamFile(const std::string& armDriverParamFile, std::string* path) {
    if (path == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    // An empty path with OK means that no board file is named or that the named one does not
    // exist. Errors are kept for an arm driver file that is missing or does not load.
    path->clear();
    if (!filesystem::_FileExists(armDriverParamFile)) return _QZV_ERROR(QZV_FAULT);
    std::string dir, name;
    filesystem::_SplitPathAndFilename(armDriverParamFile, &dir, &name);
    if (dir.empty() && !armDriverParamFile.empty() && armDriverParamFile[0] != '/') dir = ".";  // a bare file name
    TiXmlDocument doc(armDriverParamFile);
    if (!parser::_LoadXmlChecked(&doc)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "file", armDriverParamFile));
    const TiXmlElement* e = TiXmlHandle(&doc).FirstChildElement("arm_driver_param").FirstChildElement("safety_board_param_file").ToElement();
    // The handle chain yields null when any element on the way is missing, so one test covers a
    // missing root, a missing element and an empty one.
    if (e == nullptr || e->GetText() == nullptr || *e->GetText() == '\0') return QZV_OK;
    const std::string file = dir + "/" + e->GetText();
    if (filesystem::_FileExists(file)) *path = file;
    return QZV_OK;
}

// Same contract as _GetCat1Cat2DecelerationTime, but for a scrambled file whose values are
// attributes read through forEachSdo.
QzvSt _GetSafetyBoardCat1Cat2DecelerationTime(const std::string& path, double* seconds, bool* found) {
    if (seconds == nullptr || found == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    *found = false;
    JointDoc jd;  // stored scrambled, as the joints' files
    QzvSt st = loadJointDoc(path, &jd);
    if (st != QZV_OK) return _QZV_ERROR(st, "Failed to load file {}", path);
    static const std::string k_name = "cat1_cat2_deceleration_time";
    // Points into jd.doc, so it is valid only while jd lives. The null test in the callback makes
    // the first match win.
    const char* text = nullptr;
    st = forEachSdo(jd.doc, [&](tinyxml2::XMLElement& s, const std::string& name) {
        if (name == k_name && text == nullptr) text = s.Attribute("Value");
    });
    if (st != QZV_OK) return _QZV_ERROR(st, "in {}", path);
    if (text == nullptr) return QZV_OK;
    // Read as the board reads it, a 32-bit float; the whole text must be the number.
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    // Refuses empty text (end == text), trailing characters as in "0.5s", infinity, NaN, zero and
    // negative values. The message shows at most 40 characters of the text.
    if (end == text || *end != '\0' || !std::isfinite(value) || !(value > 0.0f))
        return _QZV_ERROR(QZV_FAULT, "{} in {} is not a positive time: {}", k_name, path, std::string(text).substr(0, 40));
    *seconds = static_cast<double>(value);
    *found = true;
    return QZV_OK;
}

// Reads the file as it stands, replaces the known entries in the map and writes the map back into
// the same document before saving. Elements outside the entry table therefore keep their values.
QzvSt _UpdateSafetyFunctionParams(const std::string& path, const QzvSafetyParams& params) {
    TiXmlDocument doc;
    TiXmlElement* slave = nullptr;
    ValueMap map;
    QzvSt st = loadSafetyDoc(path, "Could not load file", &doc, &slave, &map);
    if (st != QZV_OK) return st;
    // safetyEntries needs modifiable fields to point at, so a copy of the const parameters is
    // used; it must live as long as the loop.
    QzvSafetyParams copy = params;
    for (const SafetyEntry& e : safetyEntries(copy)) {
        st = e.word ? _UpdateValue(e.name, *e.word, &map) : _UpdateValue(e.name, *e.value, &map);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    // Visits the same elements as safetyValueMap. An element kind added to one of the two must be
    // added to the other, or it would be read but not saved.
    for (TiXmlElement* a = slave->FirstChildElement("sdo_address"); a != nullptr;
         a = a->NextSiblingElement("sdo_address")) {
        st = xml::_UpdateValueMap(a, "sdo", map);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    st = xml::_UpdateValueMap(slave, "non_sdo", map);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (QzvParserBase::saveMountedFile(doc, path) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "Failed to save file {}", path);
    // The replaced files and their folders were synced to storage by the atomic write.
    return QZV_OK;
}

QzvSt _GetSystemJntParams(const std::string& jointParamFile, SysJointParam* param) {
    if (param == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    JointDoc jd;
    QzvSt st = loadJointDoc(jointParamFile, &jd);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Starts from the caller's values, so fields that this file does not carry, such as the gear
    // ratio set by xml::_GetJntParams, are kept. *param is replaced only at the end, so a failed
    // read leaves it unchanged.
    SysJointParam p = *param;
    st = forEachSdo(jd.doc, [&p](tinyxml2::XMLElement& s, const std::string& name) {
        const char* v = s.Attribute("Value");
        // Gains are stored in tenths, the counterpart of gainTenths: a stored 123 is 12.3. Offsets
        // are stored as they are.
        if (name == "torque_sensor_gain_a") p.torqueSensorGainA = static_cast<float>(readU16(v)) / 10.0f;
        else if (name == "torque_sensor_gain_b") p.torqueSensorGainB = static_cast<float>(readU16(v)) / 10.0f;
        else if (name == "torque_sensor_offset_a") p.torqueSensorOffsetA = readU16(v);
        else if (name == "torque_sensor_offset_b") p.torqueSensorOffsetB = readU16(v);
    });
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (tinyxml2::XMLElement* slave = jd.doc.FirstChildElement("slave")) {
        // The serial number sits in a non_sdo element, which forEachSdo does not visit. If there
        // are several, the last one is kept.
        for (tinyxml2::XMLElement* n = slave->FirstChildElement("non_sdo"); n != nullptr;
             n = n->NextSiblingElement("non_sdo")) {
            if (n->Attribute("Name") == nullptr || n->Attribute("Value") == nullptr) {
                return _QZV_ERROR(QZV_FAULT, "Could not find attribute <Name> or <Value>");
            }
            if (std::string(n->Attribute("Name")) == "serial_number") p.serialNumber = n->Attribute("Value");
        }
    }
    *param = std::move(p);
    return QZV_OK;
}

QzvSt _GetSystemJntParams(const std::string& armDriverParamFile, std::vector<SysJointParam>* params) {
    if (params == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    std::vector<std::string> files;
    QzvSt st = _GetArmDriverFilePaths(armDriverParamFile, &files, nullptr);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Cleared only once all paths are known, so a bad arm driver file leaves the old list. A joint
    // that fails later leaves the joints read before it.
    params->clear();
    for (const std::string& f : files) {
        // A fresh object for each joint, so the fields from the joint parameters file keep their
        // initial values; only xml::_GetJntParams merges both sources.
        SysJointParam p;
        st = _GetSystemJntParams(f, &p);
        if (st != QZV_OK) return _QZV_ERROR(st);
        params->push_back(std::move(p));
    }
    return QZV_OK;
}

QzvSt _UpdateJntParams(const std::string& jointParamFile, const SysJointParam& param) {
    std::string oldText, newText;
    // The new text is complete before the file is touched, so a gain out of range or a file that
    // does not parse leaves it as it was.
    QzvSt st = prepareJointFile(jointParamFile, param, &oldText, &newText);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = filesystem::_WriteFileAtomic(jointParamFile, newText);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

QzvSt _UpdateJntParams(const std::vector<std::string>& jointParamFiles, const std::vector<SysJointParam>& params) {
    // Both lists must hold one entry for each joint, in the same order, because the loop below
    // indexes them together.
    if (jointParamFiles.size() != static_cast<std::size_t>(k_jointNumber)) {
        _QzvAssertHandler("k_jointNumber == jntParamsFilePaths.size()", __FILE__, __func__, __LINE__);
    }
    if (params.size() != static_cast<std::size_t>(k_jointNumber)) {
        _QzvAssertHandler("k_jointNumber == params.size()", __FILE__, __func__, __LINE__);
    }
    std::vector<std::string> oldTexts(k_jointNumber), newTexts(k_jointNumber);
    // All files are prepared before the first one is written, so a problem with joint 5 is found
    // while joints 1 to 4 are still unchanged on disk.
    for (int j = 0; j < k_jointNumber; ++j) {
        const QzvSt st = prepareJointFile(jointParamFiles[j], params[j], &oldTexts[j], &newTexts[j]);
        if (st != QZV_OK) return _QZV_ERROR(st, "joint files left unchanged: joint {} cannot be written", j + 1);
    }
    const QzvSt st = filesystem::_WriteFilesAtomic(jointParamFiles, newTexts, oldTexts);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // The replaced files and their folders were synced to storage by the atomic write.
    return QZV_OK;
}

}  // namespace arm_driver2

// ---------------------------------------------------------------------------
// Joint parameters file
// ---------------------------------------------------------------------------

namespace xml {

// Merges two sources for each joint: mechanical and torque constants come from the joint
// parameters file, sensor gains, offsets and serial number from the joint's own scrambled file.
QzvSt _GetJntParams(const std::string& jointParamsFile, const std::vector<std::string>& jointParamFiles,
                    std::vector<SysJointParam>* data, std::vector<std::string>* serialNum) {
    if (data == nullptr) _QzvAssertHandler("nullptr != data", __FILE__, __func__, __LINE__);
    if (serialNum == nullptr) _QzvAssertHandler("nullptr != serialNum", __FILE__, __func__, __LINE__);
    TiXmlDocument doc(jointParamsFile);
    if (!parser::_LoadXmlChecked(&doc)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "file", jointParamsFile));
    data->clear();
    // The order is tied to the assignments from v[0] to v[7] below; moving a name without its
    // assignment would swap parameters unnoticed.
    static const char* k_names[] = {"gear_ratio", "motor_inertia",  "spring_constant", "damping_constant",
                                    "torque_kt",  "torque_ks",      "torque_kp",       "torque_kd"};
    TiXmlHandle params = TiXmlHandle(&doc).FirstChildElement("zarnik").FirstChildElement("joint_parameters");
    for (TiXmlElement* j = params.FirstChildElement("joint").ToElement(); j != nullptr;
         j = j->NextSiblingElement("joint")) {
        float v[8] = {};
        for (int i = 0; i < 8; ++i) {
            const QzvSt st = QzvParserBaseV2::parseValue(TiXmlHandle(j), 0, k_names[i], &v[i]);
            if (st != QZV_OK) return _QZV_ERROR(st);
        }
        SysJointParam p;
        p.gearRatio = v[0];
        p.motorInertia = v[1];
        p.springConstant = v[2];
        p.dampingConstant = v[3];
        p.torqueKt = v[4];
        p.torqueKs = v[5];
        p.torqueKp = v[6];
        p.torqueKd = v[7];
        data->push_back(p);
    }
    // The loop below indexes *data up to DOF, so both a short and a long list are refused first.
    if (data->size() != static_cast<std::size_t>(QzvSystemRobotCfg::DOF)) {
        return _QZV_ERROR(QZV_FAULT, "the joint parameters file {} holds {} joints instead of {}", jointParamsFile,
                          data->size(), QzvSystemRobotCfg::DOF);
    }
    if (jointParamFiles.size() != static_cast<std::size_t>(QzvSystemRobotCfg::DOF)) {
        _QzvAssertHandler("systemJntParamFilePaths.size() == QzvSystemRobotCfg::DOF", __FILE__, __func__, __LINE__);
    }
    for (int j = 0; j < QzvSystemRobotCfg::DOF; ++j) {
        // Passes the entry that was just filled. _GetSystemJntParams starts from its contents, so
        // the constants read above survive; the order of the two steps must stay.
        const QzvSt st = arm_driver2::_GetSystemJntParams(jointParamFiles[j], &(*data)[j]);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    serialNum->clear();
    // Built from *data in joint order, so index j is the same joint in both lists.
    for (const SysJointParam& p : *data) serialNum->push_back(p.serialNumber);
    return QZV_OK;
}

}  // namespace xml

// ---------------------------------------------------------------------------
// Start-up script and firmware version file
// ---------------------------------------------------------------------------

namespace script {

namespace {

// The serial number between the markers of the start-up script's line; `what`
// names the number in the report of a line without it.
QzvSt serialFromScript(const std::string& scriptPath, const char* open, const char* close, const char* what,
                       std::string* out) {
    std::string line;
    QzvSt st = startLine(scriptPath, &line);
    if (st != QZV_OK) return _QZV_ERROR(st);
    std::string serial;
    // Covers a script without a long line as well as a line without the markers. *out is written
    // only after success.
    if (!between(line, open, close, &serial)) {
        return _QZV_ERROR(QZV_FAULT, "fail to parse {:s} serial number from {}", what, line);
    }
    *out = serial;
    return QZV_OK;
}

}  // namespace

// This and the arm variant below search the same script line and differ only in the markers and
// the word used in the error.
QzvSt _GetCbSerialNumberFromScript(const std::string& scriptPath, std::string* cbSerialNumber) {
    if (cbSerialNumber == nullptr) _QzvAssertHandler("nullptr != cbSerialNumber", __FILE__, __func__, __LINE__);
    return serialFromScript(scriptPath, k_cbSerialOpenMarker, k_cbSerialCloseMarker, "controlbox", cbSerialNumber);
}

QzvSt _GetArmSerialNumberFromScript(const std::string& scriptPath, std::string* armSerialNumber) {
    if (armSerialNumber == nullptr) _QzvAssertHandler("nullptr != armSerialNumber", __FILE__, __func__, __LINE__);
    return serialFromScript(scriptPath, k_armSerialOpenMarker, k_armSerialCloseMarker, "arm", armSerialNumber);
}

// Blocks until the file can be opened, with no time limit. It should therefore run on a thread of
// its own, as readConfigFile arranges.
QzvSt _GetFirmwareVersionInfo(const std::string& path, QzvFirmwareVerInfo* info) {
    if (info == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    // Looked for once a second; said at the first miss and then once a minute,
    // so that a long wait does not flood the log.
    // The file lies in a folder every user may write: it counts only when it is
    // helmsman's own plain file (the arm driver runs as the same user). Anything else
    // under its name is ignored, said once and then once a minute, and waited past:
    // the arm driver's write replaces it.
    int fd = -1;
    // Counted apart from waited, so the first ignored file is reported at once even after a long
    // wait for a missing one.
    unsigned ignoredLooks = 0;
    for (unsigned waited = 0;; ++waited) {
        std::string why;
        fd = filesystem::_OpenOwnPlainFile(path, &why);
        if (fd >= 0) break;
        // errno is read straight after the failed open, before another call can change it. ENOENT
        // means that there is no file yet; other values mean that something is there but was not
        // accepted.
        if (errno != ENOENT) {
            if (ignoredLooks++ % k_firmwareWaitReportEvery == 0) {
                _QZV_WARNING("{} is ignored: {}; waiting for the arm driver to write it", path, why);
            }
        } else if (waited == 0) {
            _QZV_WARNING("{} is not found, try again", path);
        } else if (waited % k_firmwareWaitReportEvery == 0) {
            // waited goes up once for each one-second sleep, so it serves both as the report
            // interval and as the number of seconds in the message.
            _QZV_WARNING("{} is still not found after {} s; waiting for the arm driver to write it", path, waited);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // The descriptor belongs to this function and is closed before the status is looked at, so a
    // failed read does not leak it.
    const QzvSt st = readFirmwareFile(fd, path, info);
    ::close(fd);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

}  // namespace script
}  // namespace parser
}  // namespace qzv
