#pragma once
// Runs a test inside its own fresh working directory (files that the code
// writes "in the working directory" land there) and returns afterwards.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QzvTestTmp.h"

namespace qzv::test {

class ScopedCwd {
public:
  explicit ScopedCwd(const std::string& tag) : m_old(std::filesystem::current_path()), m_dir(makeTempDir(tag)) {
    std::filesystem::current_path(m_dir);
  }
  ~ScopedCwd() {
    std::filesystem::current_path(m_old);
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  const std::string& dir() const { return m_dir; }
  // Names of the regular files in the directory.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) out.push_back(e.path().filename().string());
    return out;
  }

private:
  std::filesystem::path m_old;
  std::string m_dir;
};

inline std::string readText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace qzv::test
