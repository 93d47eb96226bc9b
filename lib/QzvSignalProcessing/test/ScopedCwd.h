#pragma once
// Runs a test inside its own fresh working directory (files that the code
// writes "in the working directory" land there) and returns afterwards:
// testsupport's TempWorkDir with the listing these tests use.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QzvTempDir.h"

namespace qzv::test {

class ScopedCwd : public TempWorkDir {
public:
  explicit ScopedCwd(const std::string& tag) : TempWorkDir(tag), m_path(path()) {}
  // The folder, without the final "/".
  const std::string& dir() const { return m_path; }
  // Names of the regular files in the directory.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(m_path)) out.push_back(e.path().filename().string());
    return out;
  }

private:
  std::string m_path;
};

inline std::string readText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace qzv::test
