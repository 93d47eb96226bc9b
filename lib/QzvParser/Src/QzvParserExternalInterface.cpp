// The external interface section and the interface file it names.
#include "QzvLoaderShared.h"
#include "QzvParser.h"

namespace qzv {

using namespace loader;

// Reads the "external_interface" section and, when it is enabled, the interface file it names
// through parseInterfaceConfig. A disabled interface is a success that leaves params untouched and
// does not need a file name.
QzvSt QzvParser::parseExternalInterfaceData(const TiXmlHandle& root, const std::string& folder,
                                            QzvExternalInterfaceParams* params) const {
    if (params == nullptr) return _QZV_ERROR(QZV_FAULT);
    const TiXmlHandle h = root.FirstChildElement("external_interface");
    if (h.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the configuration of external_interface.");
    bool enable = false;
    if (!valueOf(*this, h, "enable", &enable)) {
        return _QZV_ERROR(QZV_FAULT, "did not specify the enable flag of external_interface");
    }
    if (!enable) {
        _QZV_INFO("did not enable external interface");
        return QZV_OK;
    }
    std::string file;
    if (parseValue(h, "interface_config_file", &file) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (parseInterfaceConfig(folder, file, params) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // Set after the interface file has been parsed, so a file that fails does not switch the
    // interface on.
    params->enabled = true;
    return QZV_OK;
}

// Loads the interface type and the list of configuration parameters from folder + file. The two
// strings are joined as they are, so folder has to end with its separator.
QzvSt QzvParser::parseInterfaceConfig(const std::string& folder, const std::string& file,
                                      QzvExternalInterfaceParams* params) const {
    if (params == nullptr) return _QZV_ERROR(QZV_FAULT, "interface parameters has not been initialized");
    const std::string path = folder + file;
    TiXmlDocument doc;
    if (const QzvSt st = loadFile(&doc, path, "interface config file"); st != QZV_OK) return st;
    const TiXmlHandle root = rootOf(&doc);
    std::string type;
    if (parseValue(root, "interface_type", &type) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const int32_t slot = slotOf(ExternalInterfaceTypeName, type);
    if (slot < 0) return _QZV_ERROR(QZV_FAULT, "did not implement the external interface for [{:s}]", type);
    // Stored before the parameter list is read, so it is already changed if that list fails.
    params->interfaceType = slot;
    // The failure text is built before the call, whether or not it is needed. The lambda lets the
    // shared list reader use this parser's parseConfigParams for an entry.
    return readParamList(root, "external_par_config", &params->configParams,
                         fmt::format("external interface [{:s}] failed to parse the config parameters", type),
                         [this](const TiXmlHandle& h, ParamConfig* p) { return parseConfigParams(h, p); });
}

}  // namespace qzv
