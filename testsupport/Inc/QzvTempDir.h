#pragma once
// A fresh, unique folder under the system temporary folder that is removed,
// with everything in it, when the object goes: tests leave nothing behind.
//
//   qzv::test::TempDir dir("params");
//   writeFile(dir + "a.json", ...);   // dir.str() ends in "/"
#include <filesystem>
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
  std::string operator+(const std::string& name) const { return m_dir + name; }

private:
  std::string m_dir;
};

}  // namespace qzv::test
