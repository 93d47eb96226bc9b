#pragma once
// Calibration tests: the time-stamped files go to the working directory, so
// each test runs inside its own temporary folder (TempWorkDir).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QzvFileSystem.h"
#include "QzvTempDir.h"

namespace qzv::test {

// Names of the files and folders directly in dir + sub, sorted.
inline std::vector<std::string> fileNames(const TempDir& dir, const std::string& sub = "") {
  std::vector<std::string> full, names;
  EXPECT_EQ(filesystem::_ListFilesAndFolders(dir + sub, &full, &names, nullptr, false), QZV_OK);
  std::sort(names.begin(), names.end());
  return names;
}

inline bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace qzv::test
