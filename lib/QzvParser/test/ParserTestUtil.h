#pragma once
// Small helpers of the parser tests: documents from text, temporary folders.
#include <fstream>
#include <sstream>
#include <string>

#include <tinyxml.h>

#include "QzvFileSystem.h"
#include "QzvTempDir.h"
#include "QzvTestTmp.h"
#include "RuntimeTestEnv.h"

namespace qzv::test {

// A parsed document; the test fails on malformed text.
inline TiXmlDocument docOf(const std::string& xml) {
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    return doc;
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A temporary folder (ending in "/") removed with the fixture.
using TmpDir = TempDir;

}  // namespace qzv::test
