#pragma once
// Tool files (one per tool in the tools folder) and the tool list file that
// says which tools are mounted, where, and whether they are enabled.
#include <string>
#include <vector>

#include "QzvDeviceParams.h"
#include "QzvParserBase.h"

namespace qzv {

inline constexpr const char* k_toolFileSuffix = ".xml";

// The path of a tool file inside the tools folder. Refuses a name that is
// empty, "." or "..", or holds a path separator or a NUL byte, so that a name
// from the operator cannot reach outside the folder.
QzvSt _ToolFileInFolder(const std::string& toolsDir, const std::string& fileName, std::string* path);

class QzvToolParser : public QzvParserBase {
public:
    QzvToolParser() = default;
    ~QzvToolParser() override = default;

    // Reads dir + fileName (the name must be a plain file name) into the record.
    QzvSt parseToolConfig(const std::string& dir, const std::string& fileName, QzvDeviceParams* tool) const;
    // Every ".xml" file of the folder, one record each, in sorted order.
    QzvSt parseToolList(const std::string& dir, std::vector<QzvDeviceParams>* tools) const;
    // One tool element of the tool list and the tool file it names.
    QzvSt parseToolData(const TiXmlHandle& handle, const std::string& toolsDir, QzvDeviceParams* tool) const;
    // The tool elements under the tool list's root; disabled ones only with loadAll.
    QzvSt parseMultipleTools(const TiXmlHandle& root, const std::string& toolsDir, bool loadAll,
                             std::vector<QzvDeviceParams>* tools) const;
    // Follows a main configuration file's tool_cfg_file to the tool list.
    QzvSt parseQzvCfgToolList(const std::string& cfgFile, const std::string& toolsDir, bool loadAll,
                              std::vector<QzvDeviceParams>* tools) const;

    // A new tool file from a record. Mesh and collision model paths below the
    // file's folder are written relative to it, as the reader expects them.
    QzvSt createToolXml(const std::string& path, const QzvDeviceParams& tool) const;
    // Rewrites name, type, TCPs, mass, centre of mass and inertia of an
    // existing tool file (and the command and state parameters of a
    // "TOOL_GENERAL_GPIO" tool); everything else in the file stays.
    QzvSt writeToolConfig(const std::string& path, const QzvDeviceParams& tool) const;
    // The same, for a file name taken from outside (operator): the file must
    // lie directly in the tools folder.
    QzvSt createToolXml(const std::string& toolsDir, const std::string& fileName, const QzvDeviceParams& tool) const;
    QzvSt writeToolConfig(const std::string& toolsDir, const std::string& fileName, const QzvDeviceParams& tool) const;
};

}  // namespace qzv
