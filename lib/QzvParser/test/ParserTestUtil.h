#pragma once
// Small helpers of the parser tests: documents from text, temporary folders.
#include <fstream>
#include <sstream>
#include <string>

#include <tinyxml.h>

#include "QzvFileSystem.h"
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
class TmpDir {
public:
    explicit TmpDir(const std::string& tag) : m_dir(makeTempDir(tag) + "/") {}
    ~TmpDir() { (void)qzv::filesystem::_RemovePath(m_dir); }
    TmpDir(const TmpDir&) = delete;
    TmpDir& operator=(const TmpDir&) = delete;
    const std::string& str() const { return m_dir; }
    std::string operator+(const std::string& name) const { return m_dir + name; }

private:
    std::string m_dir;
};

}  // namespace qzv::test
