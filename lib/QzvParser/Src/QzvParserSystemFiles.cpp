// The system, UI and AI parameter files of the system configuration folder.
#include "QzvLoaderShared.h"
#include "QzvParser.h"

namespace qzv {

using namespace loader;

// folder is joined to the file name as it stands, with no separator added. The root handle points
// into doc, a local, so whatever is to outlive the call has to reach params before the return.
QzvSt QzvParser::parseSysFile(const std::string& folder, std::vector<ParamConfig>* params) const {
    if (params == nullptr) return _QZV_ERROR(QZV_FAULT);
    TiXmlDocument doc;
    if (const QzvSt st = loadFile(&doc, folder + k_sysConfigFileName, "sys config file"); st != QZV_OK) return st;
    const TiXmlHandle root = rootOf(&doc);
    return readParamList(root, "sys_par_state", params, "failed to parse the system state parameters",
                         [this](const TiXmlHandle& h, ParamConfig* p) { return parseStateParams(h, p); });
}

QzvSt QzvParser::parseUIFile(const std::string& folder, std::vector<ParamConfig>* params) const {
    if (params == nullptr) return _QZV_ERROR(QZV_FAULT);
    TiXmlDocument doc;
    if (const QzvSt st = loadFile(&doc, folder + k_uiConfigFileName, "ui config file"); st != QZV_OK) return st;
    const TiXmlHandle root = rootOf(&doc);
    // The state_set elements are read into the same params vector, so the vector itself marks no
    // border between one set and the next.
    return forEachChild(root, "state_set", [&](TiXmlElement* set) {
        return readParamList(TiXmlHandle(set), "ui_par_state", params, "failed to parse the UI state parameters",
                             [this](const TiXmlHandle& h, ParamConfig* p) { return parseStateParams(h, p); });
    });
}

QzvSt QzvParser::parseAIFile(const std::string& folder, std::vector<ParamConfig>* cmdParams,
                             std::vector<ParamConfig>* stateParams) const {
    // Both outputs are checked before the file is opened, so a null one fails with neither vector
    // touched.
    if (cmdParams == nullptr || stateParams == nullptr) return _QZV_ERROR(QZV_FAULT);
    TiXmlDocument doc;
    if (const QzvSt st = loadFile(&doc, folder + k_aiConfigFileName, "ai config file"); st != QZV_OK) return st;
    const TiXmlHandle root = rootOf(&doc);
    const QzvSt st = readParamList(root, "ai_par_command", cmdParams, "failed to parse the AI command parameters",
                                   [this](const TiXmlHandle& h, ParamConfig* p) { return parseCmdParams(h, p); });
    // Commands come first: when they fail, stateParams has not been touched. When the states fail,
    // the commands have already been read, so after an error the two vectors must not be taken as
    // a pair.
    if (st != QZV_OK) return st;
    return readParamList(root, "ai_par_state", stateParams, "failed to parse the AI state parameters",
                         [this](const TiXmlHandle& h, ParamConfig* p) { return parseStateParams(h, p); });
}

}  // namespace qzv
