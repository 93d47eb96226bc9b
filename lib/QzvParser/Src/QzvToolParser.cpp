/*
 * Reads tool descriptions from XML into QzvDeviceParams and writes them back. Reading can start
 * from a cfg file that names a tool list, from a list already loaded, or from a folder scan; each
 * route ends in parseToolConfig, which loads one tool file. Writing either builds a new document
 * or edits an existing one, and the overloads taking a folder and a file name first pass
 * _ToolFileInFolder. Errors travel up as QzvSt, and parsed data is appended to the caller's
 * object, so parseToolConfig needs a freshly constructed tool.
 */
#include "QzvToolParser.h"
#include "QzvConfigNames.h"
#include "QzvXmlLoad.h"

#include "QzvFileSystem.h"

namespace qzv {
namespace {

// The six values come in the order xx, yy, zz, xy, xz, yz, and each off-diagonal one is used twice
// to make the matrix symmetric. For example 1 2 3 4 5 6 gives the rows 1 4 5, 4 2 6 and 5 6 3.
Eigen::Matrix3d inertiaFromSix(const Eigen::Matrix<double, 6, 1>& v) {
    Eigen::Matrix3d m;
    m << v[0], v[3], v[4],  //
        v[3], v[1], v[5],   //
        v[4], v[5], v[2];
    return m;
}

// Inverse of inertiaFromSix, so the order of the six entries must stay the same in both. Just the
// diagonal and the upper triangle are read; the matrix is taken to be symmetric.
std::string inertiaText(const Eigen::Matrix3d& m) {
    const double v[6] = {m(0, 0), m(1, 1), m(2, 2), m(0, 1), m(0, 2), m(1, 2)};
    return _VecTextGeneral(v, 6);
}

// Strips dir by plain text comparison, so dir should end in a slash: with "tools/" the path
// "tools/mesh/a.stl" becomes "mesh/a.stl", whereas "tools" would also match "tools2/a.stl". A path
// outside dir, or equal to it, comes back unchanged.
std::string relativeTo(const std::string& dir, const std::string& path) {
    if (!dir.empty() && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0) {
        return path.substr(dir.size());
    }
    return path;
}

// Writes the same two element names that parseToolConfig reads for a TCP; rename them in both
// places or saved files no longer load.
QzvSt appendTcp(const QzvParserBase& p, TiXmlElement* tcpElement, const QzvFrame& frame) {
    QzvSt st = p.createParamVecElement("tcp_position", Eigen::Vector3d(frame.m_pos), tcpElement);
    if (st == QZV_OK) st = p.createParamVecElement("tcp_orientation", frame.getQuatVec(), tcpElement);
    return st;
}

// Runs read on every direct child of root with the given name, in document order. No such child is
// a success that leaves out as it was. The first refused element ends the loop, with the earlier
// ones already in out.
template <typename Reader>
QzvSt readParamElements(const TiXmlHandle& root, const char* element, std::vector<ParamConfig>* out, Reader&& read) {
    for (TiXmlElement* e = root.FirstChildElement(element).ToElement(); e != nullptr;
         e = e->NextSiblingElement(element)) {
        // Built anew for each element, so no value carries over from the one before.
        ParamConfig cfg;
        if (read(TiXmlHandle(e), &cfg) != QZV_OK) return QZV_FAULT;
        out->push_back(std::move(cfg));
    }
    return QZV_OK;
}

// Searches from the start again after each removal, because RemoveChild deletes the node and its
// sibling link can't be followed afterwards.
void removeAll(TiXmlElement* root, const char* name) {
    while (TiXmlElement* e = root->FirstChildElement(name)) root->RemoveChild(e);
}

}  // namespace

// Joins folder and name, adding a slash when toolsDir lacks one: "tools" and "a.xml" give
// "tools/a.xml", and an empty toolsDir gives just "a.xml". *path is written only once the name has
// been accepted.
QzvSt _ToolFileInFolder(const std::string& toolsDir, const std::string& fileName, std::string* path) {
    if (path == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the
    // string would end before it and a name with an embedded NUL would pass.
    if (fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        return _QZV_ERROR(QZV_FAULT, "invalid tool file name [{}]: it must name a file inside the tools folder",
                          fileName);
    }
    *path = toolsDir;
    if (!path->empty() && path->back() != '/') *path += '/';
    *path += fileName;
    return QZV_OK;
}

// Requires tool_name, tool_type, at least one tcp, mass, inertia, center_of_mass and graphics,
// while the device_par elements may be absent. A failure part way leaves the values read so far in
// tool, so callers must go by the status.
QzvSt QzvToolParser::parseToolConfig(const std::string& dir, const std::string& fileName,
                                     QzvDeviceParams* tool) const {
    if (tool == nullptr) return _QZV_ERROR(QZV_FAULT, "tool parameters has not been initialized");
    if (fileName.find_first_of("/\\") != std::string::npos || fileName == "." || fileName == "..") {
        return _QZV_ERROR(QZV_FAULT, "invalid tool file name [{}]: it must name a file inside the tools folder",
                          fileName);
    }
    // No separator is added here, so dir has to bring its own trailing slash.
    const std::string path = dir + fileName;
    TiXmlDocument doc(path);
    if (!parser::_LoadXmlChecked(&doc)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "tool file", path));
    tool->m_fileName = fileName;
    TiXmlHandle root = TiXmlHandle(&doc).FirstChildElement("qzv");
    // The name is read first because later error messages quote it.
    QzvSt st = parseString(root, "tool_name", &tool->m_toolName);
    if (st == QZV_OK) st = parseString(root, "tool_type", &tool->m_toolType);
    if (st != QZV_OK) return _QZV_ERROR(st);
    TiXmlElement* tcp = root.FirstChildElement("tcp").ToElement();
    if (tcp == nullptr) return _QZV_ERROR(QZV_FAULT, "didn't define tcp in tool [{:s}]", tool->m_toolName);
    // TCPs keep their document order, and a frame is stored only when both position and
    // orientation were read.
    for (; tcp != nullptr; tcp = tcp->NextSiblingElement("tcp")) {
        QzvFrame frame;
        st = parseVec(TiXmlHandle(tcp), "tcp_position", frame.m_pos);
        if (st == QZV_OK) st = parseOrientation(TiXmlHandle(tcp), "tcp_orientation", &frame);
        if (st != QZV_OK) {
            return _QZV_ERROR(st, "tool [{:s}] has a TCP that is not a pose", tool->m_toolName);
        }
        tool->m_tcps.push_back(frame);
    }
    st = parseValue(root, "mass", &tool->m_mass);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (root.FirstChildElement("inertia").ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot load inertia");
    Eigen::Matrix<double, 6, 1> six = Eigen::Matrix<double, 6, 1>::Zero();
    st = parseVec(root, "inertia", six);
    if (st != QZV_OK) return _QZV_ERROR(st);
    tool->m_inertia = inertiaFromSix(six);
    st = parseVec(root, "center_of_mass", tool->m_centerOfMass);
    if (st != QZV_OK) return _QZV_ERROR(st);
    TiXmlHandle graphics = root.FirstChildElement("graphics");
    if (graphics.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "no tool graphics found");
    st = parseGraphicObjData(dir, graphics, &tool->m_graphics);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // The three readers differ just in the member parser they call, which lets one loop serve
    // config, command and state parameters.
    auto cfgReader = [this](const TiXmlHandle& h, ParamConfig* c) { return parseConfigParams(h, c); };
    auto cmdReader = [this](const TiXmlHandle& h, ParamConfig* c) { return parseCmdParams(h, c); };
    auto stateReader = [this](const TiXmlHandle& h, ParamConfig* c) { return parseStateParams(h, c); };
    if (readParamElements(root, "device_par_config", &tool->m_configParams, cfgReader) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "tool [{:s}] failed to parse the device config parameters", tool->m_toolName);
    }
    if (readParamElements(root, "device_par_command", &tool->m_cmdParams, cmdReader) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "tool [{:s}] failed to parse the device command parameters", tool->m_toolName);
    }
    if (readParamElements(root, "device_par_state", &tool->m_stateParams, stateReader) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "tool [{:s}] failed to parse the device state parameters", tool->m_toolName);
    }
    return QZV_OK;
}

// Loads each file in dir that carries the tool suffix and replaces the contents of tools. An empty
// folder counts as success with a warning, and the first file that fails ends the scan.
QzvSt QzvToolParser::parseToolList(const std::string& dir, std::vector<QzvDeviceParams>* tools) const {
    if (tools == nullptr) _QzvAssertHandler("tools != nullptr", __FILE__, __func__, __LINE__);
    std::vector<std::string> files;
    QzvSt st = getFileNameList(dir, k_toolFileSuffix, &files);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Done after the listing has succeeded, so a failed listing leaves the old tools in place.
    // Clearing before the resize also gives default-constructed entries; reused ones would collect
    // a second set of TCPs and parameters.
    tools->clear();
    if (files.empty()) {
        _QZV_WARNING("Cannot find any tool configuration in the path [{:s}]", dir);
        return QZV_OK;
    }
    tools->resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string folder, name;
        // Only the name part is passed on, since parseToolConfig puts dir in front itself and
        // refuses names with a slash.
        filesystem::_SplitPathAndFilename(files[i], &folder, &name);
        st = parseToolConfig(dir, name, &(*tools)[i]);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    return QZV_OK;
}

// Combines two sources: the list entry says where the tool is mounted, and the file it names says
// what the tool is. parseToolConfig leaves the link name and the mounting pose alone, so the
// values set here survive it.
QzvSt QzvToolParser::parseToolData(const TiXmlHandle& handle, const std::string& toolsDir,
                                   QzvDeviceParams* tool) const {
    if (handle.ToElement() == nullptr || tool == nullptr) return _QZV_ERROR(QZV_FAULT);
    QzvSt st = parseString(handle, "link_name", &tool->m_linkName);
    if (st == QZV_OK) st = parseVec(handle, "position_in_link", tool->m_poseInLink.m_pos);
    if (st == QZV_OK) st = parseOrientation(handle, "orientation_in_link", &tool->m_poseInLink);
    if (st != QZV_OK) return _QZV_ERROR(st);
    std::string fileName;
    st = parseValue(handle, "tool_config_file", &fileName);
    if (st == QZV_OK) st = parseToolConfig(toolsDir, fileName, tool);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

// Appends to tools without clearing it, and on failure keeps the entries already parsed. With
// loadAll false and three entries enabled true, false, true, two tools are added and the middle
// entry's file is never opened.
QzvSt QzvToolParser::parseMultipleTools(const TiXmlHandle& root, const std::string& toolsDir, bool loadAll,
                                        std::vector<QzvDeviceParams>* tools) const {
    if (root.ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (tools == nullptr) _QzvAssertHandler("tools != nullptr", __FILE__, __func__, __LINE__);
    for (TiXmlElement* e = root.FirstChildElement("tool").ToElement(); e != nullptr;
         e = e->NextSiblingElement("tool")) {
        bool enable = false;
        // Read before the loadAll test, so an entry without a readable flag is an error even when
        // everything is to be loaded.
        QzvSt st = parseValue(TiXmlHandle(e), "enable", &enable);
        if (st != QZV_OK) return _QZV_ERROR(st);
        if (!enable && !loadAll) continue;
        // The entry is created first so that parsing fills it in place; tools->back() is valid
        // here because nothing else grows the vector meanwhile.
        tools->emplace_back();
        st = parseToolData(TiXmlHandle(e), toolsDir, &tools->back());
        if (st != QZV_OK) {
            tools->pop_back();  // a refused entry leaves no half-read tool behind
            return _QZV_ERROR(st);
        }
        _QZV_INFO("parsed tool [{}] parameters.", tools->back().m_toolName);
    }
    return QZV_OK;
}

// Follows two steps: the cfg file names the list file, and the list file holds the tool entries.
// The list is looked up beside the cfg file, while toolsDir applies only to the tool files.
QzvSt QzvToolParser::parseQzvCfgToolList(const std::string& cfgFile, const std::string& toolsDir, bool loadAll,
                                         std::vector<QzvDeviceParams>* tools) const {
    TiXmlDocument cfg(cfgFile);
    if (!parser::_LoadXmlChecked(&cfg)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(cfg, "zarnik cfg file", cfgFile));
    TiXmlHandle root = TiXmlHandle(&cfg).FirstChildElement("qzv");
    const TiXmlElement* listElement = root.FirstChildElement("tool_cfg_file").ToElement();
    if (listElement == nullptr) return _QZV_ERROR(QZV_FAULT, "No tool config file specified");
    std::string folder, name;
    filesystem::_SplitPathAndFilename(cfgFile, &folder, &name);
    // Without the dot, "cfg.xml" would lead to "/list.xml" in the file system root instead of
    // "./list.xml". A path that starts with a slash keeps its empty folder, where the root is
    // meant.
    if (folder.empty() && !cfgFile.empty() && cfgFile[0] != '/') folder = ".";  // a bare file name
    // An empty text means the names were accepted. This runs before the list name is used to build
    // a path.
    if (const std::string refusal = parser::_ConfigNameRefusal(cfg); !refusal.empty()) {
        return _QZV_ERROR(QZV_FAULT, "The zarnik cfg file {:s} is refused: {:s}", cfgFile, refusal);
    }
    const std::string listPath = folder + "/" + _FirstWord(_ElementText(listElement));
    TiXmlDocument list(listPath);
    if (!parser::_LoadXmlChecked(&list)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(list, "tool cfg file", listPath));
    const QzvSt st = parseMultipleTools(TiXmlHandle(&list).FirstChildElement("qzv"), toolsDir, loadAll, tools);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

// Builds the document from nothing, so what the file at path held before plays no part. Device
// parameters are not written here.
QzvSt QzvToolParser::createToolXml(const std::string& path, const QzvDeviceParams& tool) const {
    std::string folder, name;
    filesystem::_SplitPathAndFilename(path, &folder, &name);
    // The slash makes relativeTo match whole folder names, and an empty folder stays empty so that
    // paths are stored as given.
    const std::string prefix = folder.empty() ? folder : folder + "/";
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
    // LinkEndChild hands the node to its parent, so doc frees the whole tree on every return. That
    // is why new elements are linked before they are filled.
    auto* root = new TiXmlElement("qzv");
    doc.LinkEndChild(root);
    QzvSt st = createParamSingleElement("tool_name", tool.m_toolName, root);
    if (st == QZV_OK) st = createParamSingleElement("tool_type", tool.m_toolType, root);
    for (const QzvFrame& frame : tool.m_tcps) {
        // Leaves the loop with the failing status still in st; the steps below are then skipped
        // and the check after them reports it.
        if (st != QZV_OK) break;
        auto* tcp = new TiXmlElement("tcp");
        root->LinkEndChild(tcp);
        st = appendTcp(*this, tcp, frame);
    }
    if (st == QZV_OK) st = createParamSingleElement("mass", tool.m_mass, root);
    if (st == QZV_OK) st = createParamVecElement("center_of_mass", Eigen::Vector3d(tool.m_centerOfMass), root);
    if (st == QZV_OK) st = createParamSingleElement("inertia", inertiaText(tool.m_inertia), root);
    if (st != QZV_OK) return _QZV_ERROR(st);
    auto* graphics = new TiXmlElement("graphics");
    root->LinkEndChild(graphics);
    // Null entries are skipped, and collision_model is written only when a path is set. Mesh paths
    // inside the tool file's own folder are stored relative to it.
    for (const auto& g : tool.m_graphics) {
        if (!g) continue;
        auto* obj = new TiXmlElement("obj_file");
        graphics->LinkEndChild(obj);
        st = createParamSingleElement("path", relativeTo(prefix, g->meshPath), obj);
        if (st == QZV_OK && !g->collisionModelPath.empty()) {
            st = createParamSingleElement("collision_model", relativeTo(prefix, g->collisionModelPath), obj);
        }
        if (st == QZV_OK) st = createParamVecElement("position_in_parent", Eigen::Vector3d(g->frameInParent.m_pos), obj);
        if (st == QZV_OK) st = createParamVecElement("orientation_in_parent", g->frameInParent.getQuatVec(), obj);
        if (st == QZV_OK) st = createParamVecElement("scaling", Eigen::Vector3d(g->scaling), obj);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    if (saveMountedFile(doc, path) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "save tool config xml file [{:s}] fail", path);
    return QZV_OK;
}

// Edits the loaded document, so elements not touched here, such as graphics and device_par_config,
// stay as they are. Changes are made in memory and reach the disk only through the save at the
// end; an earlier return leaves the file as it was.
QzvSt QzvToolParser::writeToolConfig(const std::string& path, const QzvDeviceParams& tool) const {
    TiXmlDocument doc(path);
    if (!parser::_LoadXmlChecked(&doc)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "tool file", path));
    TiXmlHandle root = TiXmlHandle(&doc).FirstChildElement("qzv");
    TiXmlElement* rootElement = root.ToElement();
    if (rootElement == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to load qzv");
    QzvSt st = writeParamValue(root, "tool_name", &tool.m_toolName);
    if (st == QZV_OK) st = writeParamValue(root, "tool_type", &tool.m_toolType);
    if (st != QZV_OK) return _QZV_ERROR(st);
    removeAll(rootElement, "tcp");
    // Anchor for the new TCPs, which go directly behind tool_type.
    TiXmlElement* after = rootElement->FirstChildElement("tool_type");
    if (after == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to load tool_type");
    for (const QzvFrame& frame : tool.m_tcps) {
        TiXmlElement tcp("tcp");
        st = appendTcp(*this, &tcp, frame);
        if (st != QZV_OK) return _QZV_ERROR(st);
        // InsertAfterChild stores a copy, so the local tcp may go out of scope. Moving the anchor
        // to that copy keeps the order: two TCPs end up as tool_type, first, second, while a fixed
        // anchor would reverse them.
        after = rootElement->InsertAfterChild(after, tcp)->ToElement();
    }
    st = writeParamValue(root, "mass", &tool.m_mass);
    if (st == QZV_OK) st = writeParamVec(root, "center_of_mass", tool.m_centerOfMass);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (root.FirstChildElement("inertia").ToElement() == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot load inertia");
    const std::string inertia = inertiaText(tool.m_inertia);
    st = writeParamValue(root, "inertia", &inertia);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Only this tool type has its command and state parameters replaced; for other types the
    // elements in the file stay, whatever tool holds.
    if (tool.m_toolType == "TOOL_GENERAL_GPIO") {
        removeAll(rootElement, "device_par_command");
        for (const ParamConfig& p : tool.m_cmdParams) {
            auto* e = new TiXmlElement("device_par_command");
            // The new elements go to the end of the root. Their place among other elements doesn't
            // matter to the reader, which finds them by name, but their order among themselves is
            // kept.
            rootElement->LinkEndChild(e);
            st = createCmd(e, p);
            if (st != QZV_OK) return _QZV_ERROR(st);
        }
        removeAll(rootElement, "device_par_state");
        for (const ParamConfig& p : tool.m_stateParams) {
            auto* e = new TiXmlElement("device_par_state");
            rootElement->LinkEndChild(e);
            st = createState(e, p);
            if (st != QZV_OK) return _QZV_ERROR(st);
        }
    }
    if (saveMountedFile(doc, path) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "save tool config xml file [{:s}] fail", path);
    return QZV_OK;
}

// Checks the name and builds the path, then hands over to the overload that takes a full path.
QzvSt QzvToolParser::createToolXml(const std::string& toolsDir, const std::string& fileName,
                                   const QzvDeviceParams& tool) const {
    std::string path;
    const QzvSt st = _ToolFileInFolder(toolsDir, fileName, &path);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return createToolXml(path, tool);
}

// Same name check as for creating, but the file must already exist because the overload it calls
// loads it first.
QzvSt QzvToolParser::writeToolConfig(const std::string& toolsDir, const std::string& fileName,
                                     const QzvDeviceParams& tool) const {
    std::string path;
    const QzvSt st = _ToolFileInFolder(toolsDir, fileName, &path);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return writeToolConfig(path, tool);
}

}  // namespace qzv
