#pragma once
// The repository's sample configuration tree for the loader tests: the parser
// settings that point at it, and a loader run (with its own calibration file
// reader) over a copy or the tree itself.
#include <filesystem>
#include <string>

#include "ParserTestUtil.h"
#include "QzvParser.h"
#include "QzvParserSettings.h"

namespace qzv::test {

inline std::string sampleDir() { return QZV_SAMPLE_CONFIG_DIR; }

// Points the programs folder at root (the sample's layout) and the firmware
// version file at a file of the given folder; restores the defaults at the end.
class SampleSettings {
public:
    SampleSettings(const std::string& root, const std::string& scratch) {
        parser::QzvParserSettings s;
        s.programsDir = root;
        s.firmwareVersionFile = scratch + "firmware.info";
        // The arm system configuration reader leaves a thread waiting for this file.
        writeText(s.firmwareVersionFile, "armdriver_version :1.0.0\n");
        parser::setParserSettings(s);
    }
    ~SampleSettings() { parser::setParserSettings(parser::QzvParserSettings{}); }
};

// The whole tree under root (a copy of the sample or the sample itself).
inline QzvSt loadTree(const std::string& root, QzvGraphicsData* graphics, QzvRobotData* robot, PtParamsSet* pts) {
    QzvParser parser;
    return parser.readConfigFile(root + "specs/", "zarnikConfig.xml", graphics, robot, pts);
}

// A copy of the sample tree in a temporary folder.
class SampleCopy {
public:
    explicit SampleCopy(const std::string& tag) : m_dir(tag) {
        std::filesystem::copy(sampleDir(), m_dir.str(), std::filesystem::copy_options::recursive);
    }
    std::string root() const { return m_dir.str(); }
    std::string operator+(const std::string& rel) const { return m_dir + rel; }

private:
    TmpDir m_dir;
};

}  // namespace qzv::test
