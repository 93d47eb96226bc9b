/*
 * Checks the file names that an XML configuration document holds. A table lists the tags whose
 * text names a file, and a depth-first walk looks up each element of the document in it.
 * _ConfigNameRefusal judges the name alone, while _ConfigFilesRefusal runs that check first and
 * then opens the files marked for it, in the folders ConfigFolders holds. Results are strings:
 * empty means no objection, otherwise the text names the element, the word and the reason, and the
 * walk stops there.
 */
#include "QzvConfigNames.h"

#include <unistd.h>

#include <iterator>

#include "QzvExcerpt.h"
#include "QzvFileSystem.h"
#include "QzvParserBase.h"
#include "QzvXmlLoad.h"

namespace qzv::parser {

namespace {

// A row holds a tag, a folder below specs/ and the readAtLoad flag. An empty folder means the
// directory of the configuration itself. A folder that is set ends in a slash, because the file
// name is appended directly. Rows with false get the name check but are not opened by
// _ConfigFilesRefusal.
constexpr FileNamingElement k_fileNamingElements[] = {
    {"robot_config_file", "", true},
    {"robot_urdf", "", false},
    {"robot_controller_file", "", true},
    {"robot_joint_controller_file", "", true},
    {"robot_coordinate_file", "", true},
    {"work_coordinate_file", "", true},
    {"force_torque_sensor_file", "", true},
    {"tool_cfg_file", "", true},
    {"calibration_joint_torque_sensors", "", true},
    {"calibration_kinematics", "", true},
    {"calibration_joint_position_link_encoder", "", true},
    {"calibration_dynamics", "", true},
    {"calibration_joint_torque_analysis", "", true},
    {"calibration", "", true},
    {"primitive_file", "", true},
    {"trajectory_opt_cfg_file", "optimizers/", true},
    {"tau_ext_config_file", "observers/", true},
    {"wrench_ext_config_file", "observers/", true},
    {"gpio_config_file", "gpios/", true},
    {"interface_config_file", "systemConfig/", true},
    {"scene_file", "scenes/", true},
    {"semanticplanner_rules", "scenes/", false},
    {"tool_config_file", "tools/", true},
    {"param_configs", "primitives/", true},
    {"safety_applied_linux", "safety/", false},
    {"safety_boundary", "safety/", true},
    {"joint_params", "safety/", true},
};

// The match is exact and with case. The result points into the static table, so it stays valid and
// must not be freed; null means the tag names no file.
const FileNamingElement* namingOf(const char* tag) {
    for (const FileNamingElement& e : k_fileNamingElements) {
        if (std::string_view(e.element) == tag) return &e;
    }
    return nullptr;
}

// Visits every element below node, depth first, until visit gives a refusal.
template <typename Visit>
std::string eachElement(const TiXmlNode& node, Visit&& visit) {
    for (const TiXmlNode* n = node.FirstChild(); n != nullptr; n = n->NextSibling()) {
        const TiXmlElement* e = n->ToElement();
        // Comments and text nodes are not elements and have no tag to look up.
        if (e == nullptr) continue;
        if (std::string refusal = visit(*e); !refusal.empty()) return refusal;
        if (std::string refusal = eachElement(*e, visit); !refusal.empty()) return refusal;
    }
    return {};
}

std::string refusalOf(const TiXmlElement& e, const std::string& word, const std::string& why) {
    return fmt::format("[{}] names [{}], which helmsman does not read: {}", e.ValueStr(), excerpt(word, 256), why);
}

// The named file's problem as helmsman reads it, empty when there is none.
std::string fileProblem(const std::string& folder, const std::string& word) {
    std::string why;
    // The descriptor only proves that the file opens; nothing is read through it.
    const int fd = filesystem::_OpenFileBeneath(folder, word, &why);
    if (fd < 0) return why;
    ::close(fd);
    const std::string suffix = ".xml";
    // The size test comes first, so the subtraction cannot wrap for names shorter than the suffix.
    // "a.xml" is compared from position 1 and then parsed; "a.yaml" only has to open.
    if (word.size() >= suffix.size() && word.compare(word.size() - suffix.size(), suffix.size(), suffix) == 0) {
        TiXmlDocument named;
        if (_LoadXmlFile(folder + word, &named, &why) != QZV_OK) return "it is not a well-formed XML file: " + why;
    }
    return {};
}

}  // namespace

const FileNamingElement* _FileNamingElements(std::size_t* count) {
    *count = std::size(k_fileNamingElements);
    return k_fileNamingElements;
}

bool ConfigFolders::of(const std::string& path, ConfigFolders* folders) {
    const std::size_t slash = path.find_last_of('/');
    // "/opt/specs/arm/main.xml" gives config "/opt/specs/arm/" and specs "/opt/specs/". A path
    // without a slash becomes "./", which holds no "specs", so the call returns false and leaves
    // *folders untouched.
    const std::string config = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    const std::size_t at = config.rfind("specs");
    if (at == std::string::npos) return false;
    folders->config = config;
    folders->specs = config.substr(0, at) + "specs/";
    return true;
}

std::string _ConfigNameRefusal(const TiXmlNode& doc) {
    return eachElement(doc, [](const TiXmlElement& e) -> std::string {
        if (namingOf(e.Value()) == nullptr) return {};
        const std::string word = _FirstWord(_ElementText(&e));
        if (std::string why = filesystem::_BeneathNameRefusal(word); !why.empty()) return refusalOf(e, word, why);
        return {};
    });
}

std::string _ConfigFilesRefusal(const TiXmlNode& doc, const ConfigFolders& folders) {
    // The names of the whole document are judged before the first file is opened, so a refused
    // name stops the check without touching the disk through fileProblem.
    if (std::string refusal = _ConfigNameRefusal(doc); !refusal.empty()) return refusal;
    return eachElement(doc, [&](const TiXmlElement& e) -> std::string {
        const FileNamingElement* naming = namingOf(e.Value());
        if (naming == nullptr || !naming->readAtLoad) return {};
        const std::string word = _FirstWord(_ElementText(&e));
        const std::string folder = *naming->folder == '\0' ? folders.config : folders.specs + naming->folder;
        if (std::string why = fileProblem(folder, word); !why.empty()) return refusalOf(e, word, why);
        return {};
    });
}

}  // namespace qzv::parser
