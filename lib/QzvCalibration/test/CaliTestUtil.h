#pragma once
// A fresh working folder for calibration tests: the time-stamped files go to
// the working directory, so each test runs inside its own temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "QzvFileSystem.h"
#include "QzvTestTmp.h"

namespace qzv::test {

struct CaliWorkDir {
  explicit CaliWorkDir(const std::string& tag) : path(makeTempDir(tag) + "/") {
    char buf[PATH_MAX];
    old = ::getcwd(buf, sizeof(buf)) ? buf : ".";
    EXPECT_EQ(::chdir(path.c_str()), 0);
  }
  ~CaliWorkDir() {
    (void)::chdir(old.c_str());
    (void)filesystem::_RemovePath(path);
  }
  // Files directly in the folder (names only), sorted.
  std::vector<std::string> files(const std::string& sub = "") const {
    std::vector<std::string> full, names;
    EXPECT_EQ(filesystem::_ListFilesAndFolders(path + sub, &full, &names, nullptr, false), QZV_OK);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string read(const std::string& name) const {
    std::string text;
    EXPECT_EQ(filesystem::_ReadFile(path + name, &text), QZV_OK) << name;
    return text;
  }
  void write(const std::string& name, const std::string& text) const {
    ASSERT_EQ(filesystem::_WriteFileAtomic(path + name, text), QZV_OK);
  }
  std::string path;
  std::string old;
};

inline bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace qzv::test
