// Writers of the main configuration file and the tool list on the operator's request.
#include <cmath>
#include <sstream>

#include "QzvLoaderShared.h"
#include "QzvParser.h"
#include "QzvValueBounds.h"

namespace qzv {

namespace {

// Load step shared by the readers and writers below. A writer changes its fresh document in memory
// and calls save last, so a return before that leaves the file on disk as it was.
QzvSt loadConfig(TiXmlDocument* doc, const std::string& path) {
    return loader::loadFile(doc, path, "robot config file");
}

QzvSt save(const TiXmlDocument& doc, const std::string& path) {
    if (QzvParserBase::saveMountedFile(doc, path) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "save robot config xml file [{:s}] fail", path);
    }
    return QZV_OK;
}

// A text from the operator that becomes one element's text: printable, on one
// line, without markup that the file's readers would take apart.
bool plainText(const std::string& text) {
    // The bytes are taken as unsigned char because a plain char may be signed: the bytes of a
    // UTF-8 letter, 0x80 and up, would then be negative, fall below 0x20 and be refused. An empty
    // text passes, so callers that need content check for it themselves.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// One word: not empty, no blank.
bool oneWord(const std::string& text) {
    return !text.empty() && plainText(text) && text.find(' ') == std::string::npos;
}

// Exactly n numbers separated by blanks, each finite.
bool numbers(const std::string& text, int n) {
    // plainText goes first because >> would otherwise skip tabs and line breaks as separators;
    // here just spaces may part the numbers.
    if (!plainText(text)) return false;
    std::istringstream is(text);
    int count = 0;
    std::string item;
    while (is >> item) {
        std::size_t used = 0;
        double v = 0.0;
        try {
            // stod stops at the first character it cannot use, so used is compared with the whole
            // length: "1.5mm" gives 1.5 with used 3 of 5 and is refused. "abc" and "1e999" make
            // stod throw, while "nan" and "inf" parse and fall to isfinite.
            v = std::stod(item, &used);
        } catch (...) {
            return false;
        }
        if (used != item.size() || !std::isfinite(v)) return false;
        ++count;
    }
    return count == n;
}

// Four numbers "w x y z" of a unit quaternion (bounds::unitQuaternion), as the
// tool list's reader will take them.
bool unitQuaternionText(const std::string& text) {
    // numbers has already settled the count, so the second pass just fills q in text order: "1 0 0
    // 0" gives w = 1 and x = y = z = 0.
    if (!numbers(text, 4)) return false;
    std::istringstream is(text);
    double q[4] = {0.0, 0.0, 0.0, 0.0};
    for (double& v : q) {
        if (!(is >> v)) return false;
    }
    return bounds::unitQuaternion(q[0], q[1], q[2], q[3]);
}

// The first gpio entry of the main file that names gpioFile (null when none).
QzvSt findGpio(const QzvParserBase& p, const TiXmlHandle& root, const std::string& gpioFile, TiXmlElement** found) {
    *found = nullptr;
    // No gpio element at all is an error, but a list without gpioFile returns QZV_OK with *found
    // null, so callers test the pointer as well as the status.
    if (root.FirstChildElement("gpio").ToElement() == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "did not find the configuration of gpio.");
    }
    for (TiXmlElement* e = root.FirstChildElement("gpio").ToElement(); e; e = e->NextSiblingElement("gpio")) {
        std::string file;
        if (p.parseValue(TiXmlHandle(e), "gpio_config_file", &file) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (file == gpioFile) {
            *found = e;
            break;
        }
    }
    return QZV_OK;
}

}  // namespace

void QzvParser::setDirsFromToolList(const std::string& path) {
    // The last "specs" in path marks the place: "/opt/specs/robot.xml" is cut to "/opt/", giving
    // "/opt/specs/" and "/opt/specs/tools/".
    const std::size_t at = path.rfind("specs");
    m_specsDir = (at == std::string::npos ? path : path.substr(0, at)) + "specs/";
    m_toolsDir = m_specsDir + "tools/";
}

QzvSt QzvParser::writeGravityToConfig(const std::string& path, const std::string& name,
                                      const std::string& value) const {
    TiXmlDocument doc;
    if (const QzvSt st = loadConfig(&doc, path); st != QZV_OK) return st;
    if (!plainText(value)) return _QZV_ERROR(QZV_FAULT, "refused to write [{:s}]: the text holds control characters", name);
    // The name "gravity" is held to three numbers, such as "0 0 -9.81"; other names take any text
    // without control characters.
    if (name == "gravity" && !numbers(value, 3)) {
        return _QZV_ERROR(QZV_FAULT, "refused to write [{:s}]: [{:s}] is not three finite numbers", name, value);
    }
    const TiXmlHandle robot = TiXmlHandle(&doc).FirstChildElement("qzv").FirstChildElement("robot");
    if (writeParamValue(robot, name, &value) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (save(doc, path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

QzvSt QzvParser::writeExternalIoToConfig(const std::string& path, bool enable, const std::string& file) const {
    TiXmlDocument doc;
    if (const QzvSt st = loadConfig(&doc, path); st != QZV_OK) return st;
    if (!oneWord(file)) return _QZV_ERROR(QZV_FAULT, "invalid interface file name [{:s}]", file);
    const TiXmlHandle h = TiXmlHandle(&doc).FirstChildElement("qzv").FirstChildElement("external_interface");
    // Both values are set in the document before the one save, so a failure on the second does not
    // leave the file with just the first changed.
    if (writeParamValue(h, "enable", &enable) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (writeParamValue(h, "interface_config_file", &file) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (save(doc, path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

QzvSt QzvParser::parseExternalIoToConfig(const std::string& path, bool* enable, std::string* file) const {
    TiXmlDocument doc;
    if (const QzvSt st = loadConfig(&doc, path); st != QZV_OK) return st;
    const TiXmlHandle h = TiXmlHandle(&doc).FirstChildElement("qzv").FirstChildElement("external_interface");
    if (parseValue(h, "enable", enable) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseValue(h, "interface_config_file", file) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

QzvSt QzvParser::writeAddToolFromConfig(const std::string& path, const std::string& toolName,
                                        const std::string& toolFile, const std::string& linkName,
                                        const std::string& position, const std::string& orientation) {
    TiXmlDocument doc;
    if (const QzvSt st = loadConfig(&doc, path); st != QZV_OK) return st;
    // Set before the checks because _ToolFileInFolder and parseToolData below work with
    // m_toolsDir. The two folder members stay changed even when the call then fails.
    setDirsFromToolList(path);
    // The operator's texts become the tool list's entries: a tool file inside
    // the tools folder, one link name, three and four numbers.
    std::string toolPath;
    if (!plainText(toolName) || toolName.empty()) return _QZV_ERROR(QZV_FAULT, "invalid tool name [{:s}]", toolName);
    if (_ToolFileInFolder(m_toolsDir, toolFile, &toolPath) != QZV_OK || !oneWord(toolFile)) {
        return _QZV_ERROR(QZV_FAULT, "invalid tool file name [{:s}]", toolFile);
    }
    if (!oneWord(linkName)) return _QZV_ERROR(QZV_FAULT, "invalid link name [{:s}]", linkName);
    if (!numbers(position, 3)) return _QZV_ERROR(QZV_FAULT, "invalid tool position [{:s}]: three numbers expected", position);
    if (!unitQuaternionText(orientation)) {
        return _QZV_ERROR(QZV_FAULT, "invalid tool orientation [{:.64s}]: four numbers of a unit quaternion (w x y z) "
                          "expected", orientation);
    }
    TiXmlElement* root = TiXmlHandle(&doc).FirstChildElement("qzv").ToElement();
    if (root == nullptr) return _QZV_ERROR(QZV_FAULT, "Could not open robot config file {:s}", path);
    TiXmlElement* first = root->FirstChildElement("tool");
    // The name to compare comes out of parseToolData, so entries are parsed until one matches, and
    // one that fails to parse stops the addition.
    for (TiXmlElement* e = first; e != nullptr; e = e->NextSiblingElement("tool")) {
        QzvDeviceParams tool;
        if (parseToolData(TiXmlHandle(e), m_toolsDir, &tool) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        // A tool already listed is just enabled: the file, link, position and orientation given
        // here are not written. The call loads the file into its own document, and nothing is lost
        // because doc is still unchanged.
        if (tool.m_toolName == toolName) return writeEnableToolToConfig(path, toolName, true);
    }
    TiXmlElement tool("tool");
    // From here st carries the first failure: once it is not QZV_OK the remaining children are
    // skipped, and the unfinished element never reaches the document.
    QzvSt st = createParamSingleElement("enable", std::string("1"), &tool);
    if (st == QZV_OK) st = createParamSingleElement("tool_config_file", toolFile, &tool);
    if (st == QZV_OK) st = createParamSingleElement("link_name", linkName, &tool);
    if (st == QZV_OK) st = createParamSingleElement("position_in_link", position, &tool);
    if (st == QZV_OK) st = createParamSingleElement("orientation_in_link", orientation, &tool);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Both insert calls store a copy of tool, so a local element is enough. The new entry goes in
    // front of the existing tools, or at the end of the root when there are none.
    if (first != nullptr) {
        root->InsertBeforeChild(first, tool);
    } else {
        root->InsertEndChild(tool);
    }
    if (save(doc, path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

QzvSt QzvParser::writeDelToolFromConfig(const std::string& path, const std::string& toolName, std::string* why) {
    TiXmlDocument doc;
    if (const QzvSt st = loadConfig(&doc, path); st != QZV_OK) return st;
    setDirsFromToolList(path);
    TiXmlElement* root = TiXmlHandle(&doc).FirstChildElement("qzv").ToElement();
    // Shared by the two ways of not finding the tool: no qzv root, and no entry with that name.
    // why may be null, and other failures leave it untouched.
    auto notListed = [&]() {
        if (why != nullptr) *why = fmt::format("tool [{}] is not in the tool list", toolName);
        return _QZV_ERROR(QZV_FAULT, "cannot delete tool [{:s}]: it is not in the tool list {:s}", toolName, path);
    };
    if (root == nullptr) return notListed();
    for (TiXmlElement* e = root->FirstChildElement("tool"); e != nullptr; e = e->NextSiblingElement("tool")) {
        QzvDeviceParams tool;
        if (parseToolData(TiXmlHandle(e), m_toolsDir, &tool) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (tool.m_toolName != toolName) continue;
        const TiXmlHandle h(e);
        for (const char* child : {"enable", "tool_config_file", "link_name", "position_in_link", "orientation_in_link"}) {
            if (writeRemoveValue(h, child) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        }
        // RemoveChild deletes the node, so e and h are dead from here on; the loop must not step
        // on to e's sibling, and the returns below see to that.
        root->RemoveChild(e);
        if (save(doc, path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        return QZV_OK;
    }
    return notListed();
}

QzvSt QzvParser::writeEnableToolToConfig(const std::string& path, const std::string& toolName, bool enable) {
    TiXmlDocument doc;
    if (const QzvSt st = loadConfig(&doc, path); st != QZV_OK) return st;
    setDirsFromToolList(path);
    TiXmlElement* root = TiXmlHandle(&doc).FirstChildElement("qzv").ToElement();
    // A missing root, like a name that matches no entry, returns QZV_OK with the file unwritten,
    // so the status does not tell the caller whether the tool is listed.
    if (root == nullptr) return QZV_OK;
    for (TiXmlElement* e = root->FirstChildElement("tool"); e != nullptr; e = e->NextSiblingElement("tool")) {
        const TiXmlHandle h(e);
        bool current = false;
        if (parseValue(h, "enable", &current) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        QzvDeviceParams tool;
        if (parseToolData(h, m_toolsDir, &tool) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (tool.m_toolName != toolName) continue;
        // An entry already in the wanted state returns here, which spares a rewrite of the file.
        if (current == enable) return QZV_OK;
        if (writeParamValue(h, "enable", &enable) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (save(doc, path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        return QZV_OK;
    }
    return QZV_OK;
}

QzvSt QzvParser::writeGpioEnableToConfig(const std::string& path, const std::string& gpioFile, bool enable) const {
    TiXmlDocument doc;
    if (const QzvSt st = loadConfig(&doc, path); st != QZV_OK) return st;
    TiXmlElement* gpio = nullptr;
    if (const QzvSt st = findGpio(*this, loader::rootOf(&doc), gpioFile, &gpio); st != QZV_OK) return st;
    // With no entry for gpioFile the document stays as loaded; it is still saved, and the result
    // is that of the save.
    if (gpio != nullptr && writeParamValue(TiXmlHandle(gpio), "enable", &enable) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    if (save(doc, path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

QzvSt QzvParser::parseGpioEnableStatusFromConfig(const std::string& path, const std::string& gpioFile,
                                                 bool* enable) const {
    TiXmlDocument doc;
    if (const QzvSt st = loadConfig(&doc, path); st != QZV_OK) return st;
    TiXmlElement* gpio = nullptr;
    if (const QzvSt st = findGpio(*this, loader::rootOf(&doc), gpioFile, &gpio); st != QZV_OK) return st;
    // *enable is left untouched when no entry names gpioFile, and the status is still QZV_OK, so
    // the caller should set a default first.
    if (gpio != nullptr && parseValue(TiXmlHandle(gpio), "enable", enable) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return QZV_OK;
}

}  // namespace qzv
