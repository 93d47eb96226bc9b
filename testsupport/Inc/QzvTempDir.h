#pragma once
// A fresh, unique folder under the system temporary folder that is removed,
// with everything in it, when the object goes: tests leave nothing behind.
//
//   qzv::test::TempDir dir("params");
//   writeFile(dir + "a.json", ...);   // dir.str() ends in "/"
//   const std::string cfg = dir.file("robot.cfg", "dof: 7\n");
//
//   qzv::test::TempWorkDir cwd("cali");  // also the working directory meanwhile
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "QzvTestTmp.h"

namespace qzv::test {

class TempDir {
public:
  explicit TempDir(const std::string& tag) : m_dir(makeTempDir(tag) + "/") {}
  ~TempDir() {
    std::error_code ec;  // a folder already gone is fine
    std::filesystem::remove_all(m_dir, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path, ending in "/".
  const std::string& str() const { return m_dir; }
  // The folder's path without the final "/".
  std::string path() const { return m_dir.substr(0, m_dir.size() - 1); }
  std::string operator+(const std::string& name) const { return m_dir + name; }

  // Writes `text` to the file `name` in the folder (replacing it) and returns its path.
  std::string file(const std::string& name, const std::string& text) const {
    const std::string path = m_dir + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  // The text of the file `name` in the folder (empty when it cannot be read).
  std::string read(const std::string& name) const {
    std::ifstream in(m_dir + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

private:
  std::string m_dir;
};

// A TempDir that is the working directory for its lifetime, for code that writes
// to "./"; the previous working directory comes back before the folder goes.
class TempWorkDir : public TempDir {
public:
  explicit TempWorkDir(const std::string& tag) : TempDir(tag), m_old(std::filesystem::current_path()) {
    std::filesystem::current_path(str());
  }
  ~TempWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(m_old, ec);
  }

private:
  std::filesystem::path m_old;
};

}  // namespace qzv::test
